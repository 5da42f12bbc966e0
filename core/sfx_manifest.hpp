#pragma once
// One sound-effect declaration of a session: which sound goes with which kind
// of recorded action ("click", "key", "type", "scroll", "navigate"; other verbs
// are kept but match nothing).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"

namespace tapeloom {

struct SfxManifestEntry {
  std::string verb;
  std::string path;               // the sound file
  std::uint64_t duration_ms = 0;  // length of each cue made from the entry
  float volume = 1.0f;            // linear gain; 0 or less is silence (-100 dB)
  float variation_pitch = 0.0f;   // largest pitch change between cues, fraction of normal
  float variation_gain = 0.0f;    // largest loudness change between cues, in dB
  // For "type": typing-sound length per typed character; unset means 65 ms.
  std::optional<std::uint64_t> type_ms_per_char;
  bool operator==(const SfxManifestEntry&) const = default;
};


template <>
struct RecordTraits<SfxManifestEntry> {
  static const RecordSpec<SfxManifestEntry>& spec();
};

// The `entries` list of a manifest record, read from its collected members.
Result<std::vector<SfxManifestEntry>> deserialize_sfx_manifest_entry_content(const JsonValue& value);

}  // namespace tapeloom
