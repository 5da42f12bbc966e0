#include "render/audio/audio_mix.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <limits>
#include <memory>
#include <queue>
#include <system_error>

#include <fmt/format.h>

#include "core/child_process.hpp"
#include "core/ctrl_c_paths.hpp"
#include "core/numeric.hpp"
#include "core/output_tail.hpp"
#include "core/text.hpp"
#include "render/audio/audio_time.hpp"
#include "render/video/ffmpeg.hpp"
#include "render/audio/unicode_props.hpp"
#include "render/video/video_probe.hpp"

namespace tapeloom {
namespace {

constexpr std::uint64_t kRate = 48000;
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

// Samples at 48 kHz of a millisecond count.
std::uint64_t samples(std::uint64_t ms) { return mul_ms(graph_ms(ms), kRate / 1000); }

// The rate a clip's samples are relabelled to before they are brought back
// to 48 kHz: the pitch in steps of a thousandth (under a cent, far below what
// an ear tells apart), so that clips of one file at one pitch share one
// resampler; thousands of individually varied clicks need only a few hundred.
std::int64_t pitch_rate(float pitch) {
  return round_to<std::int64_t>(static_cast<double>(pitch) * 1000.0) * static_cast<std::int64_t>(kRate / 1000);
}

bool changes_pitch(float pitch) { return std::fabs(static_cast<double>(pitch) - 1.0) > kPitchTolerance; }

// The resampling rate of a clip, 0 when it plays as recorded.
std::int64_t clip_rate(const AudioClip& clip) {
  float pitch = clamp_pitch(clip.pitch);
  if (!changes_pitch(pitch)) return 0;
  std::int64_t rate = pitch_rate(pitch);
  return rate == static_cast<std::int64_t>(kRate) ? 0 : rate;
}

// Room a clip's sound is given beyond its computed length: the resampler may
// end a little later than the arithmetic says.
constexpr std::uint64_t kClipSlackSamples = 1024;

// How many samples a clip sounds for at 48 kHz, or none when its file's
// length is unknown. A container's length may be an estimate (an MP3 without
// a header gives one from its bit rate), so the length the cue recorded
// counts when it is longer.
std::optional<std::uint64_t> clip_samples(const AudioClip& clip) {
  if (!clip.source_seconds || !std::isfinite(*clip.source_seconds) || *clip.source_seconds < 0) return std::nullopt;
  const double seconds = std::max(*clip.source_seconds, static_cast<double>(graph_ms(clip.duration_ms)) / 1000.0);
  std::int64_t r = clip_rate(clip);
  double rate = r != 0 ? static_cast<double>(r) : double(kRate);
  double n = std::ceil(seconds * kRate * (kRate / rate));
  if (!(n < 1e15)) return std::nullopt;
  return static_cast<std::uint64_t>(n) + kClipSlackSamples;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ",") + p;
  return out.empty() ? "anull" : out;
}

// A clip's filters after its (pitched) source: fades on its own time, gain.
std::vector<std::string> clip_filters(const AudioClip& clip) {
  std::vector<std::string> f;
  if (clip.fade_in_ms > 0) f.push_back("afade=t=in:st=0.000:d=" + seconds(clip.fade_in_ms));
  if (clip.fade_out_ms > 0)
    f.push_back("afade=t=out:st=" + seconds(sub_ms(clip.duration_ms, clip.fade_out_ms)) +
                ":d=" + seconds(clip.fade_out_ms));
  float gain = clamp_gain_db(clip.gain_db);
  if (gain != 0.0f) f.push_back("volume=" + gain_text(gain) + "dB");
  return f;
}

// A segment's filters after its source: the stretch of the source, its
// envelope on its own time, its fades. A source played once is followed by
// silence, so the stretch always lasts len_ms, even past the source's end
// (an empty stretch would end its lane early).
std::vector<std::string> segment_filters(const MusicSegment& s) {
  std::vector<std::string> f;
  if (!s.looped) f.push_back("apad");
  f.push_back("atrim=start=" + seconds(s.offset_ms) + ":end=" + seconds(add_ms(s.offset_ms, s.len_ms)));
  f.push_back("asetpts=N/SR/TB");
  f.push_back(envelope_filter(s.envelope));
  if (s.fade_in_ms > 0) f.push_back("afade=t=in:st=0.000:d=" + seconds(s.fade_in_ms) + ":curve=qsin");
  if (s.fade_out_ms > 0)
    f.push_back("afade=t=out:st=" + seconds(sub_ms(s.len_ms, s.fade_out_ms)) + ":d=" + seconds(s.fade_out_ms) +
                ":curve=qsin");
  return f;
}

// One sound on the output timeline, in samples: clips first, then segments.
struct Placed {
  std::size_t index = 0;  // clip i, or segment (index - number of clips)
  std::uint64_t start = 0;
  std::uint64_t length = 0;  // kMaxMs: unknown, nothing may follow it
};

// Lanes of sounds that do not overlap, each in start order: a sound joins
// the lane that fell free first, when that lane is free by its start.
std::vector<std::vector<Placed>> lay_lanes(std::vector<Placed> sounds) {
  std::stable_sort(sounds.begin(), sounds.end(), [](const Placed& a, const Placed& b) { return a.start < b.start; });
  std::vector<std::vector<Placed>> lanes;
  using Free = std::pair<std::uint64_t, std::size_t>;  // (end, lane)
  std::priority_queue<Free, std::vector<Free>, std::greater<>> free;
  for (const Placed& p : sounds) {
    std::size_t lane;
    if (!free.empty() && free.top().first <= p.start) {
      lane = free.top().second;
      free.pop();
    } else {
      lane = lanes.size();
      lanes.emplace_back();
    }
    lanes[lane].push_back(p);
    free.push({add_ms(p.start, p.length), lane});
  }
  return lanes;
}


std::size_t input_of(const std::vector<MixInput>& inputs, const MixInput& key) {
  return static_cast<std::size_t>(std::find(inputs.begin(), inputs.end(), key) - inputs.begin());
}

}  // namespace

Status write_text_file(const std::filesystem::path& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wbe");
  if (!f) return fail(Error::sys("failed to create " + path.string(), errno));
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  int write_errno = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    write_errno = errno;
  }
  if (!ok) return fail(Error::sys("failed to write " + path.string(), write_errno));
  return {};
}

Result<std::filesystem::path> write_fresh_text_file(const std::filesystem::path& stem, const std::string& text) {
  std::string name = stem.string() + "XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail(Error::sys("failed to create " + name, errno));
  std::size_t done = 0;
  int write_errno = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      write_errno = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && write_errno == 0 && errno != EINTR) write_errno = errno;
  if (write_errno != 0) {
    ::unlink(name.c_str());
    return fail(Error::sys("failed to write " + name, write_errno));
  }
  return std::filesystem::path(std::move(name));
}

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

std::string music_filter_chain(const MusicSegment& s, std::string_view source, std::size_t index) {
  return std::string(source) + join(segment_filters(s)) + "[m" + std::to_string(index) + "]";
}

std::vector<MixInput> mix_inputs(std::span<const AudioClip> clips, std::span<const MusicSegment> segments) {
  std::vector<MixInput> inputs;
  auto add = [&](MixInput in) {
    if (std::find(inputs.begin(), inputs.end(), in) == inputs.end()) inputs.push_back(std::move(in));
  };
  for (const AudioClip& c : clips) add({c.path, false});
  for (const MusicSegment& s : segments) add({s.path, s.looped});
  return inputs;
}

std::string audio_filter_graph(std::span<const AudioClip> clips, std::span<const MusicSegment> segments,
                               std::uint64_t video_ms) {
  const std::vector<MixInput> inputs = mix_inputs(clips, segments);
  const std::size_t n = clips.size() + segments.size();
  // Every sound reads a split of its input: the clips of one input at one
  // pitch share a split (and its resampler), every other sound has its own.
  // user[x] is sound x's split of its input; a pitched clip's pitch group is
  // split again among its clips.
  std::vector<std::size_t> input(n), user(n), member(n, 0);
  std::vector<std::size_t> users(inputs.size(), 0);
  struct PitchGroup {
    std::size_t input, user;
    std::int64_t rate;
    std::size_t members = 0;
  };
  std::vector<PitchGroup> groups;
  std::vector<std::optional<std::size_t>> group_of(n);
  for (std::size_t i = 0; i < clips.size(); ++i) {
    input[i] = input_of(inputs, {clips[i].path, false});
    std::int64_t rate = clip_rate(clips[i]);
    if (rate == 0) {
      user[i] = users[input[i]]++;
      continue;
    }
    auto g = std::find_if(groups.begin(), groups.end(),
                          [&](const PitchGroup& p) { return p.input == input[i] && p.rate == rate; });
    if (g == groups.end()) g = groups.insert(groups.end(), {input[i], users[input[i]]++, rate});
    group_of[i] = static_cast<std::size_t>(g - groups.begin());
    user[i] = g->user;
    member[i] = g->members++;
  }
  for (std::size_t j = 0; j < segments.size(); ++j) {
    std::size_t x = clips.size() + j;
    input[x] = input_of(inputs, {segments[j].path, segments[j].looped});
    user[x] = users[input[x]]++;
  }

  std::vector<Placed> sounds;
  for (std::size_t i = 0; i < clips.size(); ++i)
    sounds.push_back({i, samples(clips[i].delay_ms), clip_samples(clips[i]).value_or(kMaxMs)});
  for (std::size_t j = 0; j < segments.size(); ++j)
    sounds.push_back({clips.size() + j, samples(segments[j].start_ms), samples(segments[j].len_ms)});
  const std::vector<std::vector<Placed>> lanes = lay_lanes(std::move(sounds));
  // Each sound but a lane's last is padded with silence up to the next start.
  std::vector<std::optional<std::uint64_t>> pad(n);
  for (const auto& lane : lanes)
    for (std::size_t p = 0; p + 1 < lane.size(); ++p) pad[lane[p].index] = lane[p + 1].start - lane[p].start;

  std::string g;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    g += "[" + std::to_string(k + 1) + ":a]" + std::string(kStereo48k);
    if (users[k] > 1) {
      g += ",asplit=" + std::to_string(users[k]);
      for (std::size_t u = 0; u < users[k]; ++u) g += fmt::format("[s{}_{}]", k + 1, u);
    } else {
      g += fmt::format("[s{}_0]", k + 1);
    }
    g += ";";
  }
  for (std::size_t p = 0; p < groups.size(); ++p) {
    const PitchGroup& grp = groups[p];
    g += fmt::format("[s{}_{}]asetrate={},aresample={}", grp.input + 1, grp.user, grp.rate, kRate);
    if (grp.members > 1) {
      g += ",asplit=" + std::to_string(grp.members);
      for (std::size_t m = 0; m < grp.members; ++m) g += fmt::format("[r{}_{}]", p, m);
    } else {
      g += fmt::format("[r{}_0]", p);
    }
    g += ";";
  }
  auto source = [&](std::size_t sound) {
    if (group_of[sound]) return fmt::format("[r{}_{}]", *group_of[sound], member[sound]);
    return fmt::format("[s{}_{}]", input[sound] + 1, user[sound]);
  };
  auto padded = [&](std::vector<std::string> filters, std::size_t sound) {
    // Exactly up to the next start: a sound longer than its file said loses
    // its tail rather than pushing every later sound on its lane off its frame.
    if (pad[sound])
      filters.push_back(fmt::format("apad=whole_len={0},atrim=end_sample={0}", *pad[sound]));
    return join(filters);
  };
  for (std::size_t i = 0; i < clips.size(); ++i)
    g += source(i) + padded(clip_filters(clips[i]), i) + "[a" + std::to_string(i) + "];";
  for (std::size_t j = 0; j < segments.size(); ++j)
    g += source(clips.size() + j) + padded(segment_filters(segments[j]), clips.size() + j) + "[m" +
         std::to_string(j) + "];";
  auto label = [&](std::size_t sound) {
    return sound < clips.size() ? fmt::format("[a{}]", sound) : fmt::format("[m{}]", sound - clips.size());
  };
  for (std::size_t l = 0; l < lanes.size(); ++l) {
    std::vector<std::string> filters;
    for (const Placed& p : lanes[l]) g += label(p.index);
    if (lanes[l].size() > 1) filters.push_back("concat=n=" + std::to_string(lanes[l].size()) + ":v=0:a=1");
    if (lanes[l].front().start > 0)
      filters.push_back("adelay=delays=" + std::to_string(lanes[l].front().start) + "S:all=1");
    g += join(filters) + "[l" + std::to_string(l) + "];";
  }
  for (std::size_t l = 0; l < lanes.size(); ++l) g += "[l" + std::to_string(l) + "]";
  return g + "amix=inputs=" + std::to_string(lanes.size()) + ":normalize=0,atrim=end=" + seconds(video_ms) +
         "[aout]";
}

std::vector<std::string> build_audio_graph(const std::string& video, std::span<const AudioClip> clips,
                                           std::span<const MusicSegment> segments, const std::string& output,
                                           bool provenance, const std::string& graph_script) {
  std::vector<std::string> args{"-hide_banner", "-v", "error", "-y", "-i", video};
  for (const MixInput& in : mix_inputs(clips, segments)) {
    if (in.looped) args.insert(args.end(), {"-stream_loop", "-1"});
    args.insert(args.end(), {"-i", ffmpeg_file_arg(in.path)});
  }
  args.insert(args.end(), {"-filter_complex_script", graph_script});
  args.insert(args.end(), {"-map", "0:v:0", "-map", "[aout]", "-c:v", "copy", "-c:a", "aac", "-b:a", "192k"});
  for (auto& a : metadata_comment_args(provenance)) args.push_back(std::move(a));
  args.push_back(output);
  return args;
}

std::chrono::milliseconds mix_deadline(std::uint64_t video_ms, std::size_t sounds) {
  constexpr std::uint64_t kBaseMs = 5 * 60 * 1000, kPerSoundMs = 20;
  // Bounded far beyond any real mix, so the count fits the clock's type.
  constexpr std::uint64_t kLongestMs = 1'000'000'000'000;
  const std::uint64_t ms = add_ms(add_ms(kBaseMs, mul_ms(video_ms, 2)), mul_ms(sounds, kPerSoundMs));
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, kLongestMs)));
}

Status mux_tracks(const std::filesystem::path& video, std::span<const AudioClip> clips,
                  std::span<const MusicSegment> segments, const std::filesystem::path& output, bool provenance,
                  std::uint64_t video_ms, std::optional<std::chrono::milliseconds> deadline) {
  if (clips.empty() && segments.empty()) return fail("mux_tracks called with no clips");
  auto ffmpeg = find_ffmpeg();
  if (!ffmpeg) return fail(std::move(ffmpeg.error()));
  if (!is_well_formed_utf8(video.native())) return fail("non-utf8 video path");
  if (!is_well_formed_utf8(output.native())) return fail("non-utf8 output path");

  // The graph grows with every sound; on the command line thousands of them
  // would pass the system's limit on argument length. It takes a name of its
  // own, so a graph left by an earlier run, or a link put where it goes, is
  // neither read nor written through.
  std::filesystem::path stem = video;
  stem += ".filtergraph-";
  auto script = write_fresh_text_file(stem, audio_filter_graph(clips, segments, video_ms));
  if (!script) return fail(std::move(script.error()).context("failed to write the audio filter graph"));
  // The graph goes on every way out; the output too unless ffmpeg ended
  // well: a mix stopped half-way leaves a file that looks like the video.
  struct Leftovers {
    std::filesystem::path script, output;
    bool keep_output = false;
    Leftovers(std::filesystem::path s, std::filesystem::path o) : script(std::move(s)), output(std::move(o)) {
      remove_on_ctrl_c(script);
      remove_on_ctrl_c(output);
    }
    ~Leftovers() {
      std::error_code ignored;
      std::filesystem::remove(script, ignored);
      if (!keep_output) std::filesystem::remove(output, ignored);
      forget_on_ctrl_c(script);
      forget_on_ctrl_c(output);
    }
  } leftovers(*script, output);

  SpawnOptions o{.program = *ffmpeg,
                 .args = build_audio_graph(ffmpeg_file_arg(video), clips, segments, ffmpeg_file_arg(output),
                                           provenance, ffmpeg_file_arg(*script))};
  o.in = Stdio::null;
  o.out = Stdio::null;
  o.err = Stdio::pipe;
  const std::chrono::milliseconds limit = deadline.value_or(mix_deadline(video_ms, clips.size() + segments.size()));
  auto run = run_child(o, limit);
  if (!run) return fail(std::move(run.error()).context("failed to spawn ffmpeg for audio mux"));
  if (!run->status)
    return fail(fmt::format("ffmpeg audio mux did not finish within {} s and was stopped",
                            static_cast<double>(limit.count()) / 1000.0));
  if (!run->status->success()) {
    std::string head = "ffmpeg audio mux exited with status: " + run->status->describe();
    std::string cause = cause_line(run->err);
    return fail(cause.empty() ? Error::msg(head) : Error::msg(std::move(cause)).context(head));
  }
  if (auto failed_write = write_failure_line(run->err))
    return fail(Error::msg(std::move(*failed_write)).context("ffmpeg audio mux did not write a whole file"));
  leftovers.keep_output = true;
  return {};
}

}  // namespace tapeloom
