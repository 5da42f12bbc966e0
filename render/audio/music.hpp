#pragma once
// Background music: the start, stop and resume cues of a session turned into
// the segments the mix plays, with crossfades at a switch (waiting for the
// next bar when the playing track has a tempo and the new cue gives one), pauses that keep the source clock
// running, and a level envelope that ducks the music under voice-over.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/metadata_event.hpp"
#include "render/audio/audio_mix.hpp"
#include "render/audio/voiceover.hpp"

namespace tapeloom {

enum class MusicCueKind { start, stop, resume };

// One music record in milliseconds. Only `start` cues carry the track fields.
struct MusicCue {
  MusicCueKind kind = MusicCueKind::start;
  std::uint64_t frame = 0;
  std::uint64_t time_ms = 0;
  std::uint64_t fade_ms = 0;  // stop and resume
  std::string path;
  std::uint64_t source_duration_ms = 0;
  std::uint64_t start_offset_ms = 0;
  bool looped = false;
  std::optional<double> bpm;   // beats per minute as recorded; only a finite one above 0 divides
  std::optional<float> volume; // replaces both bed volumes when set
  float bed_volume = 0.0f;
  float bed_volume_with_voiceover = 0.0f;
  bool duck_enabled = false;
  float duck_to = 0.0f;  // the level under voice-over, not a factor
  std::uint64_t duck_ramp_ms = 0;
  std::uint64_t crossfade_ms = 0;
  bool operator==(const MusicCue&) const = default;
};

// The music records in record order, times at `fps` (raised to 1 when 0).
std::vector<MusicCue> music_events_ms(std::span<const MetadataEvent> events, std::uint32_t fps);
// Stable sort by frame.
void sort_music_cues(std::vector<MusicCue>& cues);

// The segments of the sorted cues, in the order they close, none starting at
// or after `video_ms` and each cut there.
std::vector<MusicSegment> music_segments(std::span<const MusicCue> cues, std::span<const VoiceoverInterval> voiceover,
                                         std::uint64_t video_ms, bool has_voiceover);

// The level of a segment `len_ms` long starting at `start_ms`: `level`,
// falling to `duck` over `ramp_ms` before each (merged) voice-over interval
// and rising back over `ramp_ms` after it (a step when `ramp_ms` is 0); a
// line reaching the segment's end stays ducked to that end.
std::vector<EnvelopePoint> duck_envelope(std::uint64_t ramp_ms, std::uint64_t start_ms, std::uint64_t len_ms,
                                         std::span<const VoiceoverInterval> voiceover, float level, float duck);

}  // namespace tapeloom
