#include "render/audio/audio_mix.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "core/child_process.hpp"
#include "core/numeric.hpp"
#include "core/output_tail.hpp"
#include "render/audio/audio_time.hpp"
#include "render/video/ffmpeg.hpp"
#include "render/audio/unicode_props.hpp"
#include "render/video/video_probe.hpp"

namespace tapeloom {
namespace {

constexpr std::string_view kStereo48k = "aformat=sample_rates=48000:channel_layouts=stereo";
constexpr double kPitchTolerance = 0.000001;
constexpr float kMinPitch = 0.25f;
constexpr float kMaxPitch = 4.0f;

// ffmpeg keeps times in 64-bit microseconds; a millisecond count beyond
// about 31 years is written as that (the mix ends with the picture anyway).
constexpr std::uint64_t kMaxGraphMs = 1'000'000'000'000;
std::uint64_t graph_ms(std::uint64_t ms) { return std::min(ms, kMaxGraphMs); }

// Milliseconds as seconds with exactly three decimals: 1500 → "1.500".
std::string seconds(std::uint64_t ms) {
  ms = graph_ms(ms);
  return fmt::format("{}.{:03}", ms / 1000, ms % 1000);
}

// A linear level with exactly four decimals: 0.25 → "0.2500".
std::string level_text(float level) { return fmt::format("{:.4f}", clamp_level(level)); }

// The shortest decimal that reads back as the same 32-bit value, never with
// an exponent: -6 → "-6", 1.5 → "1.5".
std::string gain_text(float gain_db) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, clamp_gain_db(gain_db), std::chars_format::fixed);
  if (ec != std::errc{}) return "0";
  return std::string(buf, end);
}

// Linear pieces between neighbouring breakpoints, the first level before the
// first point and the last level after the last one, as one expression of the
// segment's own time t (seconds).
std::string envelope_filter(const std::vector<EnvelopePoint>& points) {
  if (points.empty()) return "volume=" + level_text(1.0f);
  if (points.size() == 1) return "volume=" + level_text(points[0].level);
  std::string e = level_text(points.back().level);
  for (std::size_t i = points.size() - 1; i >= 1; --i) {
    const EnvelopePoint& p0 = points[i - 1];
    const EnvelopePoint& p1 = points[i];
    std::string t0 = seconds(p0.time_ms), t1 = seconds(p1.time_ms);
    std::string l0 = level_text(p0.level), l1 = level_text(p1.level);
    // Whole milliseconds: equal times are the only span shorter than 1e-9 s.
    std::string piece = p0.time_ms == p1.time_ms
                            ? l1
                            : l0 + "+(" + l1 + "-" + l0 + ")*(t-" + t0 + ")/(" + t1 + "-" + t0 + ")";
    e = "if(lt(t," + t1 + ")," + piece + "," + e + ")";
  }
  e = "if(lt(t," + seconds(points.front().time_ms) + ")," + level_text(points.front().level) + "," + e + ")";
  return "volume=eval=frame:volume='" + e + "'";
}

std::string clip_chain(const AudioClip& clip, std::size_t i, bool has_segments) {
  std::string c = "[" + std::to_string(i + 1) + ":a]";
  float pitch = clamp_pitch(clip.pitch);
  if (std::fabs(static_cast<double>(pitch) - 1.0) > kPitchTolerance)
    c += fmt::format("aresample=48000,asetrate={},aresample=48000,",
                     round_to<std::int64_t>(static_cast<double>(pitch) * 48000.0));
  c += "adelay=" + std::to_string(graph_ms(clip.delay_ms)) + ":all=1";
  if (clip.fade_in_ms > 0) c += ",afade=t=in:st=" + seconds(clip.delay_ms) + ":d=" + seconds(clip.fade_in_ms);
  if (clip.fade_out_ms > 0) {
    std::uint64_t st = sub_ms(add_ms(clip.delay_ms, clip.duration_ms), clip.fade_out_ms);
    c += ",afade=t=out:st=" + seconds(st) + ":d=" + seconds(clip.fade_out_ms);
  }
  float gain = clamp_gain_db(clip.gain_db);
  if (gain != 0.0f) c += ",volume=" + gain_text(gain) + "dB";
  if (has_segments) c += "," + std::string(kStereo48k);
  return c + "[a" + std::to_string(i) + "];";
}

}  // namespace

float clamp_gain_db(float gain_db) {
  if (std::isnan(gain_db)) return 0.0f;
  return std::clamp(gain_db, kMinGainDb, kMaxGainDb);
}

float clamp_level(float level) {
  if (std::isnan(level)) return 0.0f;
  return std::clamp(level, 0.0f, kMaxLevel);
}

float clamp_pitch(float pitch) {
  if (std::isnan(pitch)) return 1.0f;
  return std::clamp(pitch, kMinPitch, kMaxPitch);
}

std::string ffmpeg_file_arg(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  return "file:" + (ec ? path : abs).string();
}

std::string music_filter_chain(const MusicSegment& s, std::size_t input) {
  std::string k = std::to_string(input);
  std::string c = "[" + k + ":a]atrim=start=" + seconds(s.offset_ms) + ":end=" + seconds(add_ms(s.offset_ms, s.len_ms)) +
                  ",asetpts=N/SR/TB," + envelope_filter(s.envelope);
  if (s.fade_in_ms > 0) c += ",afade=t=in:st=0.000:d=" + seconds(s.fade_in_ms) + ":curve=qsin";
  if (s.fade_out_ms > 0)
    c += ",afade=t=out:st=" + seconds(sub_ms(s.len_ms, s.fade_out_ms)) + ":d=" + seconds(s.fade_out_ms) +
         ":curve=qsin";
  return c + ",adelay=" + std::to_string(graph_ms(s.start_ms)) + ":all=1," + std::string(kStereo48k) + "[m" + k + "]";
}

std::string audio_filter_graph(std::span<const AudioClip> clips, std::span<const MusicSegment> segments) {
  std::string g;
  for (std::size_t i = 0; i < clips.size(); ++i) g += clip_chain(clips[i], i, !segments.empty());
  for (std::size_t j = 0; j < segments.size(); ++j) g += music_filter_chain(segments[j], clips.size() + 1 + j) + ";";
  for (std::size_t i = 0; i < clips.size(); ++i) g += "[a" + std::to_string(i) + "]";
  for (std::size_t j = 0; j < segments.size(); ++j) g += "[m" + std::to_string(clips.size() + 1 + j) + "]";
  return g + "amix=inputs=" + std::to_string(clips.size() + segments.size()) + ":normalize=0[aout]";
}

std::vector<std::string> build_audio_graph(const std::string& video, std::span<const AudioClip> clips,
                                           std::span<const MusicSegment> segments, const std::string& output,
                                           bool provenance, std::uint64_t video_ms) {
  std::vector<std::string> args{"-y", "-i", video};
  for (const AudioClip& c : clips) args.insert(args.end(), {"-i", ffmpeg_file_arg(c.path)});
  for (const MusicSegment& s : segments) {
    if (s.looped) args.insert(args.end(), {"-stream_loop", "-1"});
    args.insert(args.end(), {"-i", ffmpeg_file_arg(s.path)});
  }
  args.insert(args.end(), {"-filter_complex", audio_filter_graph(clips, segments)});
  args.insert(args.end(), {"-map", "0:v:0", "-map", "[aout]", "-c:v", "copy", "-c:a", "aac", "-b:a", "192k"});
  args.insert(args.end(), {"-t", seconds(video_ms)});
  for (auto& a : metadata_comment_args(provenance)) args.push_back(std::move(a));
  args.push_back(output);
  return args;
}

Status mux_tracks(const std::filesystem::path& video, std::span<const AudioClip> clips,
                  std::span<const MusicSegment> segments, const std::filesystem::path& output, bool provenance,
                  std::uint64_t video_ms) {
  if (clips.empty() && segments.empty()) return fail("mux_tracks called with no clips");
  auto ffmpeg = find_ffmpeg();
  if (!ffmpeg) return fail(std::move(ffmpeg.error()));
  if (!is_well_formed_utf8(video.native())) return fail("non-utf8 video path");
  if (!is_well_formed_utf8(output.native())) return fail("non-utf8 output path");

  SpawnOptions o{.program = *ffmpeg,
                 .args = build_audio_graph(ffmpeg_file_arg(video), clips, segments, ffmpeg_file_arg(output),
                                           provenance, video_ms)};
  o.in = Stdio::null;
  o.out = Stdio::null;
  o.err = Stdio::pipe;
  auto child = spawn(o);
  if (!child) return fail(std::move(child.error()).context("failed to spawn ffmpeg for audio mux"));
  OutputTail stderr_tail(child->take_stderr());
  auto status = child->wait();
  std::string tail = stderr_tail.join();
  if (!status) return fail(std::move(status.error()).context("failed to wait for ffmpeg audio mux"));
  if (!status->success()) {
    std::string head = "ffmpeg audio mux exited with status: " + status->describe();
    return fail(tail.empty() ? Error::msg(head) : Error::msg(tail).context(head));
  }
  return {};
}

}  // namespace tapeloom
