#pragma once
// The one ffmpeg run that puts a session's sound under its finished picture:
// the picture-only file is input 0 and every distinct sound file one further
// input, split inside a single filter graph (read from a file beside the
// picture) among the clips and segments that play it. The video stream is
// copied and the mixed sound, 48 kHz stereo, encoded as AAC and cut at the
// picture's end.
//
// Sounds are laid end to end on "lanes": each lane is one stream that places
// its sounds one after another, each padded with silence up to the next one's
// start, and only the lanes are mixed. Placing a sound therefore costs its own
// length, not silence from the start of the video, so thousands of clicks mix
// in seconds.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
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
  // The sound file's own length, when known: how long the clip sounds, so
  // the next sound on its lane can follow it. Unknown: nothing follows it.
  std::optional<double> source_seconds;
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

// No filter of the graph splits, joins or mixes more than kMaxMixFanOut
// streams: more are handled in trees of them, written so that few labels
// wait for their reader at any point of the text. ffmpeg looks through all
// filters of a graph for each step it runs, so beyond kMaxGroupSounds clips
// the clips are placed, in start order (a file at one pitch played often
// apart from the rest), in groups by graphs of their own (lavfi sources read
// with amovie, which read their sound files with amovie), and the main graph
// lays those out like sounds: the mix then grows with the number of sounds,
// not with its square.
inline constexpr std::size_t kMaxMixFanOut = 32;
inline constexpr std::size_t kMaxGroupSounds = 256;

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

// Writes `text` as the whole of the file at `path` (created or truncated,
// close-on-exec); the error names the path and the cause.
Status write_text_file(const std::filesystem::path& path, const std::string& text);

// Writes `text` to a new file named `stem` and six characters no file there
// has: created exclusively (never through a link or over a file that was
// there), close-on-exec, readable by its owner only. Gives its path; a file
// left half-written is removed. The error names the stem and the cause.
Result<std::filesystem::path> write_fresh_text_file(const std::filesystem::path& stem, const std::string& text);

// The filter chain of one segment from `source` (an input's or a split's
// label, "[3:a]"): trimmed from the source, its envelope, its fades, 48 kHz
// stereo, ending in "[m<index>]". Where it plays is the lane's business.
std::string music_filter_chain(const MusicSegment& segment, std::string_view source, std::size_t index);

// The sound files in input order (from input 1): every distinct path of the
// clips, then of the segments, a looped segment's file apart from the same
// file played once.
struct MixInput {
  std::string path;
  bool looped = false;
  bool operator==(const MixInput&) const = default;
};
std::vector<MixInput> mix_inputs(std::span<const AudioClip> clips, std::span<const MusicSegment> segments);

// The clips of one group graph, in start order, their delays from the
// group's start on the output timeline.
struct ClipGroup {
  std::uint64_t start_ms = 0;
  std::vector<AudioClip> clips;
};
// The group graphs of the mix as audio_filter_graph builds them; none for up
// to kMaxGroupSounds clips, which the main graph places itself.
std::vector<ClipGroup> clip_groups(std::span<const AudioClip> clips);

// How many sound files the mix holds open at once: every input of its
// command line (mix_inputs), and again every distinct file of each group
// graph, which reads its files itself.
std::size_t mix_open_files(std::span<const AudioClip> clips, std::span<const MusicSegment> segments);

// The filter graph text, in the sounds' start order: every input brought to
// 48 kHz stereo and split among its users ("[s<input>_<n>]"), a pitch's
// resampler split among its clips ("[r<group>_<n>]"); one chain per clip
// ("[a<i>]") and per segment ("[m<j>]"); the lanes ("[l<k>]"); the mixer
// summing the lanes, cut at `video_ms`, into "[aout]". Beyond kMaxGroupSounds
// clips, the clips' groups are sounds of the main graph ("[g<n>]"), each read
// by amovie from a graph of its own that ends in "[out0]".
std::string audio_filter_graph(std::span<const AudioClip> clips, std::span<const MusicSegment> segments,
                               std::uint64_t video_ms);

// The whole ffmpeg argument list, the graph read from `graph_script`.
// `video` and `output` go to ffmpeg as given (callers pass `ffmpeg_file_arg`
// texts); sound files are turned into `ffmpeg_file_arg`.
std::vector<std::string> build_audio_graph(const std::string& video, std::span<const AudioClip> clips,
                                           std::span<const MusicSegment> segments, const std::string& output,
                                           bool provenance, const std::string& graph_script);

// How long the mix may run before it counts as hung: five minutes, twice the
// picture's length and 20 ms per sound. A mix reads the picture once and its
// sounds a few at a time, far faster than they play; a mix still running then
// reads an input that never ends (a sound file replaced by a pipe).
std::chrono::milliseconds mix_deadline(std::uint64_t video_ms, std::size_t sounds);

// Runs the mix and waits for it, at most `deadline` (mix_deadline when none).
// The graph is written to a fresh "<picture>.filtergraph…" beside the picture
// (write_fresh_text_file). ffmpeg reads /dev/null as its input (a key pressed
// in the terminal cannot stop it) and prints errors only. On every way out
// the graph is removed, and so is the output unless ffmpeg ended well; both
// are listed for Ctrl-C meanwhile. Errors: "mux_tracks called with no clips",
// the ffmpeg lookup's, "non-utf8 video path", "non-utf8 output path",
// "failed to write the audio filter graph", "failed to spawn ffmpeg for audio
// mux", "ffmpeg audio mux exited with status: …" over the line ffmpeg printed
// that says why, "ffmpeg audio mux did not write a whole file" over the line
// saying its write failed (it may exit with status 0 then), "ffmpeg audio mux
// did not finish within … s and was stopped". Whether the output holds the
// whole picture is the caller's to probe.
Status mux_tracks(const std::filesystem::path& video, std::span<const AudioClip> clips,
                  std::span<const MusicSegment> segments, const std::filesystem::path& output, bool provenance,
                  std::uint64_t video_ms, std::optional<std::chrono::milliseconds> deadline = std::nullopt);

}  // namespace tapeloom
