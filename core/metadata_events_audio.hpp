#pragma once
// Records of the sound track: voice-over lines, music and sound effects.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "core/sfx_manifest.hpp"

namespace tapeloom::events {

struct Say {
  std::uint64_t frame = 0;
  std::uint32_t index = 0;
  std::optional<std::string> id;  // names the line in messages when set
  std::string text;
  std::string audio_path;
  std::uint64_t duration_ms = 0;
  bool operator==(const Say&) const = default;
};

struct VoiceoverMeta {
  bool subtitles = true;  // false: no subtitle file for the session
  bool operator==(const VoiceoverMeta&) const = default;
};

struct MusicStart {
  std::uint64_t frame = 0;
  std::string source_path;
  std::uint64_t source_duration_ms = 0;
  std::uint64_t start_offset_ms = 0;
  bool loop = false;
  std::optional<double> bpm;
  std::optional<float> volume;  // overrides both bed volumes when set
  float bed_volume = 0.0f;      // gain factors, 1.0 the file's own level
  float bed_volume_with_voiceover = 0.0f;
  bool duck_enabled = false;
  float duck_to = 0.0f;
  std::uint64_t duck_ramp_ms = 0;
  std::uint64_t crossfade_ms = 0;
  bool operator==(const MusicStart&) const = default;
};

struct MusicStop {
  std::uint64_t frame = 0;
  std::uint64_t fade_ms = 0;
  bool operator==(const MusicStop&) const = default;
};

struct MusicResume {
  std::uint64_t frame = 0;
  std::uint64_t fade_ms = 0;
  bool operator==(const MusicResume&) const = default;
};

struct SfxManifest {
  std::vector<SfxManifestEntry> entries;
  bool operator==(const SfxManifest&) const = default;
};

struct Sfx {
  std::uint64_t frame = 0;
  std::string path;
  std::uint64_t duration_ms = 0;
  float volume = 1.0f;          // linear gain
  float variation_pitch = 0.0f; // fraction of the normal pitch
  float variation_gain = 0.0f;  // decibels
  bool operator==(const Sfx&) const = default;
};

}  // namespace tapeloom::events

namespace tapeloom {

// Member tables, in declared order (the order of the array form and of the
// written line).
template <>
struct RecordTraits<events::Say> {
  static const RecordSpec<events::Say>& spec();
};
template <>
struct RecordTraits<events::VoiceoverMeta> {
  static const RecordSpec<events::VoiceoverMeta>& spec();
};
template <>
struct RecordTraits<events::MusicStart> {
  static const RecordSpec<events::MusicStart>& spec();
};
template <>
struct RecordTraits<events::MusicStop> {
  static const RecordSpec<events::MusicStop>& spec();
};
template <>
struct RecordTraits<events::MusicResume> {
  static const RecordSpec<events::MusicResume>& spec();
};
template <>
struct RecordTraits<events::SfxManifest> {
  static const RecordSpec<events::SfxManifest>& spec();
};
template <>
struct RecordTraits<events::Sfx> {
  static const RecordSpec<events::Sfx>& spec();
};

}  // namespace tapeloom
