#pragma once
// The one ffmpeg run that puts a session's sound under its finished picture:
// the picture-only file is input 0, every clip and every segment one further
// input, all combined in a single filter graph; the video stream is copied and
// the mixed sound encoded as AAC (brought to 48 kHz stereo whenever a segment
// takes part; clips alone keep the format ffmpeg negotiates for them).
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace tapeloom {

// One sound placed once on the output timeline (a voice-over line, a one-shot
// sound effect). Times are milliseconds on the output timeline.
struct AudioClip {
  std::string path;
  std::uint64_t delay_ms = 0;
  std::uint64_t duration_ms = 0;  // places the fade-out only
  std::uint64_t fade_in_ms = 0;   // 0: none
  std::uint64_t fade_out_ms = 0;  // 0: none; ends at delay_ms + duration_ms
  float gain_db = 0.0f;           // 0: unchanged
  float pitch = 1.0f;             // playback-rate factor (pitch and speed together)
  bool operator==(const AudioClip&) const = default;
};

// A linear gain breakpoint, `time_ms` relative to its segment's start.
struct EnvelopePoint {
  std::uint64_t time_ms = 0;
  float level = 1.0f;
  bool operator==(const EnvelopePoint&) const = default;
};

// One stretch of a source file on the output timeline (music, looped typing
// and scrolling sounds), its level shaped by `envelope` (never empty, times
// never decrease).
struct MusicSegment {
  std::string path;
  std::vector<EnvelopePoint> envelope;
  std::uint64_t start_ms = 0;   // on the output timeline
  std::uint64_t len_ms = 0;
  std::uint64_t offset_ms = 0;  // position in the source where the segment begins
  std::uint64_t fade_in_ms = 0;   // ≤ len_ms; 0: none
  std::uint64_t fade_out_ms = 0;  // ≤ len_ms; 0: none
  bool looped = false;  // the source repeats, so offset + len may pass its end
  bool operator==(const MusicSegment&) const = default;
};

// Levels and gains as they reach the graph: a script can send any number, and
// ffmpeg refuses (or deafens with) "volume=infdB". Gains are kept within
// [-100, 40] dB, levels within [0, 100] (40 dB), a NaN gain is dropped (0 dB)
// and a NaN level is silence; a playback rate is kept within [0.25, 4] so the
// resampler always gets a positive rate, a NaN one is 1.
inline constexpr float kMinGainDb = -100.0f;
inline constexpr float kMaxGainDb = 40.0f;
inline constexpr float kMaxLevel = 100.0f;
float clamp_gain_db(float gain_db);
float clamp_level(float level);
float clamp_pitch(float pitch);

// "file:" and the absolute path: ffmpeg then never reads a name as a protocol
// ("concat:…") or an option ("-…").
std::string ffmpeg_file_arg(const std::filesystem::path& path);

// The filter chain of segment `input` (its input number) ending in "[m<input>]".
std::string music_filter_chain(const MusicSegment& segment, std::size_t input);

// The filter graph text: one chain per clip ("[a<i>]"), one per segment, then
// the mixer summing every label into "[aout]".
std::string audio_filter_graph(std::span<const AudioClip> clips, std::span<const MusicSegment> segments);

// The whole ffmpeg argument list. `video` and `output` go to ffmpeg as given
// (callers pass `ffmpeg_file_arg` texts); clip and segment paths are turned
// into `ffmpeg_file_arg`. The output ends at `video_ms`, the picture's length,
// so sounds running past the picture are cut there.
std::vector<std::string> build_audio_graph(const std::string& video, std::span<const AudioClip> clips,
                                           std::span<const MusicSegment> segments, const std::string& output,
                                           bool provenance, std::uint64_t video_ms);

// Runs the mix and waits for it. ffmpeg reads /dev/null as its input (a key
// pressed in the terminal cannot stop it) and its error output is kept for
// the error text. Errors: "mux_tracks called with no clips", the ffmpeg
// lookup's, "non-utf8 video path", "non-utf8 output path", "failed to spawn
// ffmpeg for audio mux", "ffmpeg audio mux exited with status: …" over what
// ffmpeg last printed.
Status mux_tracks(const std::filesystem::path& video, std::span<const AudioClip> clips,
                  std::span<const MusicSegment> segments, const std::filesystem::path& output, bool provenance,
                  std::uint64_t video_ms);

}  // namespace tapeloom
