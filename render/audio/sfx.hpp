#pragma once
// Sound effects: the sounds a session's manifest attaches to kinds of action
// (click, navigate, key, type, scroll), placed at every matching recorded
// action, and the sounds placed explicitly by sfx records. Repeated one-shot
// sounds vary slightly in level and pitch along a low-discrepancy sequence,
// so a run of clicks does not sound mechanical yet renders the same each time.
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/metadata_event.hpp"
#include "core/sfx_manifest.hpp"
#include "render/audio/audio_mix.hpp"

namespace tapeloom {

// The entries of the first sfx_manifest record; none without one.
std::vector<SfxManifestEntry> sfx_manifest_entries(std::span<const MetadataEvent> events);

// Whether some entry sounds for some recorded event.
bool has_sfx_actions(std::span<const SfxManifestEntry> entries, std::span<const MetadataEvent> events);

struct SfxCues {
  std::vector<AudioClip> clips;         // click, navigate, key, then sfx records
  std::vector<MusicSegment> segments;   // looped typing, then scrolling bursts
};

// `video_ms` is the picture's length; times are frame × 1000 / fps (fps
// raised to 1 when 0).
SfxCues build_sfx_cues(std::span<const MetadataEvent> events, std::span<const SfxManifestEntry> entries,
                       std::uint64_t video_ms, std::uint32_t fps);

// Point n of the R2 sequence: (frac(0.5 + n/p), frac(0.5 + n/p²)), p the
// plastic number.
std::pair<double, double> r2_point(std::uint64_t n);

// 20 × log10(volume) for a positive volume, else -100 dB.
float volume_db(float volume);

// The warnings for sfx records ending more than 250 ms after `video_ms`.
std::vector<std::string> sfx_overrun_warnings(std::span<const MetadataEvent> events, std::uint64_t video_ms,
                                              std::uint32_t fps);

}  // namespace tapeloom
