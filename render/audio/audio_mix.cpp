#include "render/audio/audio_mix.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <functional>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <set>
#include <system_error>
#include <tuple>
#include <utility>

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
  std::size_t lane = 0;
};

// Lanes of sounds that do not overlap: a sound joins the lane that fell free
// first, when that lane is free by its start. Gives the sounds in start order,
// each with its lane, and the number of lanes.
std::size_t lay_lanes(std::vector<Placed>& sounds) {
  std::stable_sort(sounds.begin(), sounds.end(), [](const Placed& a, const Placed& b) { return a.start < b.start; });
  std::size_t lanes = 0;
  using Free = std::pair<std::uint64_t, std::size_t>;  // (end, lane)
  std::priority_queue<Free, std::vector<Free>, std::greater<>> free;
  for (Placed& p : sounds) {
    if (!free.empty() && free.top().first <= p.start) {
      p.lane = free.top().second;
      free.pop();
    } else {
      p.lane = lanes++;
    }
    free.push({add_ms(p.start, p.length), p.lane});
  }
  return lanes;
}

// Copies of one stream, handed out by number through a tree of splits of at
// most kMaxMixFanOut outputs, each split written just before its first copy
// is taken. ffmpeg looks a label up among those not yet used, and a split
// hands every frame to each of its outputs: neither may grow with the
// number of sounds. Copy i of a single copy is the stream itself; of more,
// "[<name>_<i>]".
class Copies {
 public:
  Copies(std::string name, std::size_t count) : name_(std::move(name)), count_(count) {}
  bool started() const { return !head_.empty(); }
  // What the root reads: a label, or a label and filters.
  void start(std::string head) { head_ = std::move(head); }

  std::string take(std::size_t i, std::string& g) {
    std::size_t lo = 0, hi = count_;
    std::string label = head_;
    for (;;) {
      if (hi - lo == 1) {
        if (count_ == 1 && written_.insert({lo, hi}).second) g += head_ + leaf(lo) + ";";
        return leaf(lo);
      }
      const std::size_t step = (hi - lo + kMaxMixFanOut - 1) / kMaxMixFanOut;
      if (written_.insert({lo, hi}).second) {
        g += label + (label.ends_with(']') ? "" : ",") + "asplit=" + std::to_string((hi - lo + step - 1) / step);
        for (std::size_t c = lo; c < hi; c += step) g += node(c, std::min(hi, c + step));
        g += ";";
      }
      const std::size_t c = lo + (i - lo) / step * step;
      label = node(c, std::min(hi, c + step));
      lo = c;
      hi = std::min(hi, c + step);
    }
  }

 private:
  std::string leaf(std::size_t i) const { return fmt::format("[{}_{}]", name_, i); }
  std::string node(std::size_t lo, std::size_t hi) const {
    return hi - lo == 1 ? leaf(lo) : fmt::format("[{}_{}to{}]", name_, lo, hi);
  }
  std::string name_;
  std::size_t count_;
  std::string head_;
  std::set<std::pair<std::size_t, std::size_t>> written_;
};

// A lane's sounds joined end to end through concatenations of at most
// kMaxMixFanOut streams, each written as soon as its streams are.
class Lane {
 public:
  explicit Lane(std::size_t number) : number_(number) {}
  void add(std::string label, std::string& g) { add_at(0, std::move(label), g); }
  // The streams left to join, at most kMaxMixFanOut of them, in order.
  std::vector<std::string> finish(std::string& g) {
    std::optional<std::string> carry;
    for (std::size_t level = 0; level < levels_.size(); ++level) {
      std::vector<std::string>& v = levels_[level];
      if (carry) v.push_back(*std::exchange(carry, std::nullopt));
      if (level + 1 == levels_.size()) return v;
      if (!v.empty()) carry = v.size() == 1 ? v.front() : concat(v, g);
    }
    return {};
  }

 private:
  void add_at(std::size_t level, std::string label, std::string& g) {
    if (levels_.size() <= level) levels_.resize(level + 1);
    levels_[level].push_back(std::move(label));
    if (levels_[level].size() < kMaxMixFanOut) return;
    std::string joined = concat(levels_[level], g);
    levels_[level].clear();
    add_at(level + 1, std::move(joined), g);
  }
  std::string concat(const std::vector<std::string>& labels, std::string& g) {
    std::string out = fmt::format("[l{}_{}]", number_, made_++);
    for (const std::string& l : labels) g += l;
    g += "concat=n=" + std::to_string(labels.size()) + ":v=0:a=1" + out + ";";
    return out;
  }
  std::size_t number_;
  std::size_t made_ = 0;
  std::vector<std::vector<std::string>> levels_;
};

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

namespace {

// Clips of one file at one pitch have groups of their own when there are at
// least this many of them: a resampler holds some hundred kB, and the graph
// of such a group spans more of the video, its silence read like sound.
constexpr std::size_t kMinOwnGroup = 64;

// A stream placed like a sound: a group's own graph, read whole.
struct Block {
  std::string source;  // a source filter and its options
  std::uint64_t start = 0, length = 0;  // in samples; length kMaxMs: unknown
};

// The sounds laid on lanes and mixed: clips, then segments, then blocks;
// input k of `inputs` is read as `input_head(k)`, and the mixer's output
// ends in `tail`.
std::string lanes_graph(std::span<const AudioClip> clips, std::span<const MusicSegment> segments,
                        std::span<const Block> blocks, const std::vector<MixInput>& inputs,
                        const std::function<std::string(std::size_t)>& input_head, std::string_view tail) {
  std::map<MixInput, std::size_t, decltype([](const MixInput& a, const MixInput& b) {
             return std::tie(a.path, a.looped) < std::tie(b.path, b.looped);
           })>
      input_number;
  for (std::size_t k = 0; k < inputs.size(); ++k) input_number.emplace(inputs[k], k);
  const std::size_t n = clips.size() + segments.size() + blocks.size();
  const std::size_t first_block = clips.size() + segments.size();

  std::vector<Placed> sounds;
  sounds.reserve(n);
  for (std::size_t i = 0; i < clips.size(); ++i)
    sounds.push_back({i, samples(clips[i].delay_ms), clip_samples(clips[i]).value_or(kMaxMs)});
  for (std::size_t j = 0; j < segments.size(); ++j)
    sounds.push_back({clips.size() + j, samples(segments[j].start_ms), samples(segments[j].len_ms)});
  for (std::size_t b = 0; b < blocks.size(); ++b) sounds.push_back({first_block + b, blocks[b].start, blocks[b].length});
  const std::size_t lane_count = lay_lanes(sounds);

  // The graph is written in the sounds' start order. Every sound reads a copy
  // of its input: the clips of one input at one pitch share a copy (and its
  // resampler) whose own copies they read, every other sound has its own.
  // Copies are numbered in the order they are read; each sound but a lane's
  // last is padded with silence up to the next start on its lane.
  std::vector<std::size_t> input(n), copy(n);
  std::vector<std::optional<std::size_t>> group_of(n);
  std::vector<std::optional<std::uint64_t>> pad(n);
  std::vector<std::size_t> copies_of_input(inputs.size(), 0);
  struct PitchGroup {
    std::size_t input_copy;
    std::int64_t rate;
    std::size_t members = 0;
  };
  std::vector<PitchGroup> groups;
  std::map<std::pair<std::size_t, std::int64_t>, std::size_t> group_number;  // (input, rate) → group
  std::vector<std::optional<Placed>> lane_last(lane_count);
  for (const Placed& p : sounds) {
    const std::size_t x = p.index;
    if (const auto& last = lane_last[p.lane]) pad[last->index] = p.start - last->start;
    lane_last[p.lane] = p;
    if (x >= first_block) continue;
    const bool is_clip = x < clips.size();
    input[x] = input_number.at(is_clip ? MixInput{clips[x].path, false}
                                       : MixInput{segments[x - clips.size()].path,
                                                  segments[x - clips.size()].looped});
    const std::int64_t rate = is_clip ? clip_rate(clips[x]) : 0;
    if (rate == 0) {
      copy[x] = copies_of_input[input[x]]++;
      continue;
    }
    auto [g, added] = group_number.try_emplace({input[x], rate}, groups.size());
    if (added) groups.push_back({copies_of_input[input[x]]++, rate});
    group_of[x] = g->second;
    copy[x] = groups[g->second].members++;
  }

  std::vector<Copies> input_copies, group_copies;
  for (std::size_t k = 0; k < inputs.size(); ++k)
    input_copies.emplace_back(fmt::format("s{}", k + 1), copies_of_input[k]);
  for (std::size_t p = 0; p < groups.size(); ++p) group_copies.emplace_back(fmt::format("r{}", p), groups[p].members);

  std::string g;
  auto input_copy = [&](std::size_t k, std::size_t c) {
    if (!input_copies[k].started()) input_copies[k].start(input_head(k));
    return input_copies[k].take(c, g);
  };
  auto source = [&](std::size_t x) {
    if (!group_of[x]) return input_copy(input[x], copy[x]);
    const std::size_t p = *group_of[x];
    if (!group_copies[p].started())
      group_copies[p].start(input_copy(input[x], groups[p].input_copy) +
                            fmt::format("asetrate={},aresample={}", groups[p].rate, kRate));
    return group_copies[p].take(copy[x], g);
  };
  auto padded = [&](std::vector<std::string> filters, std::size_t x) {
    // Exactly up to the next start: a sound longer than its file said loses
    // its tail rather than pushing every later sound on its lane off its frame.
    if (pad[x]) filters.push_back(fmt::format("apad=whole_len={0},atrim=end_sample={0}", *pad[x]));
    return join(filters);
  };
  std::vector<Lane> lanes;
  for (std::size_t l = 0; l < lane_count; ++l) lanes.emplace_back(l);
  std::vector<std::uint64_t> lane_start(lane_count, kMaxMs);
  for (const Placed& p : sounds) {
    const std::size_t x = p.index;
    lane_start[p.lane] = std::min(lane_start[p.lane], p.start);
    std::string text;
    std::string label;
    if (x >= first_block) {
      text = blocks[x - first_block].source + "," + padded({}, x);
      label = fmt::format("[g{}]", x - first_block);
    } else if (x < clips.size()) {
      text = source(x);
      text += padded(clip_filters(clips[x]), x);
      label = fmt::format("[a{}]", x);
    } else {
      text = source(x);
      text += padded(segment_filters(segments[x - clips.size()]), x);
      label = fmt::format("[m{}]", x - clips.size());
    }
    g += text + label + ";";
    lanes[p.lane].add(std::move(label), g);
  }
  std::vector<std::string> mixed;
  for (std::size_t l = 0; l < lane_count; ++l) {
    const std::vector<std::string> parts = lanes[l].finish(g);
    std::vector<std::string> filters;
    for (const std::string& part : parts) g += part;
    if (parts.size() > 1) filters.push_back("concat=n=" + std::to_string(parts.size()) + ":v=0:a=1");
    if (lane_start[l] > 0) filters.push_back("adelay=delays=" + std::to_string(lane_start[l]) + "S:all=1");
    mixed.push_back("[l" + std::to_string(l) + "]");
    g += join(filters) + mixed.back() + ";";
  }
  // More lanes than one mixer takes are summed in groups first.
  for (std::size_t round = 0; mixed.size() > kMaxMixFanOut; ++round) {
    std::vector<std::string> sums;
    for (std::size_t at = 0; at < mixed.size(); at += kMaxMixFanOut) {
      const std::size_t count = std::min(kMaxMixFanOut, mixed.size() - at);
      if (count == 1) {
        sums.push_back(mixed[at]);
        continue;
      }
      sums.push_back(fmt::format("[x{}_{}]", round, sums.size()));
      for (std::size_t i = at; i < at + count; ++i) g += mixed[i];
      g += "amix=inputs=" + std::to_string(count) + ":normalize=0" + sums.back() + ";";
    }
    mixed = std::move(sums);
  }
  for (const std::string& m : mixed) g += m;
  return g + "amix=inputs=" + std::to_string(mixed.size()) + ":normalize=0" + std::string(tail);
}

// A text as one value of a filter's options in a graph: each character that
// ends or quotes a value, a filter or a label, or that would be trimmed, is
// escaped for the graph's parser and again for the options' parser.
std::string graph_value(std::string_view text) {
  auto escape = [](std::string_view in) {
    std::string out;
    out.reserve(in.size() + in.size() / 4);
    for (char c : in) {
      if (std::string_view("\\':[],; \t\r\n").find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
    return out;
  };
  return escape(escape(text));
}

}  // namespace

std::vector<ClipGroup> clip_groups(std::span<const AudioClip> clips) {
  if (clips.size() <= kMaxGroupSounds) return {};
  // ffmpeg looks through every filter of a graph for the next one to run, so
  // one graph of a filter or three per sound costs the square of the sounds.
  // The clips go in start order in groups to graphs of their own (each a
  // lavfi source read by amovie, its files read by amovie in turn), placed
  // on the lanes of the main graph like sounds. A file at one pitch played
  // often has groups of its own, so that a group's graph holds one resampler
  // and not one of every pitch; the clips of those played rarely share groups.
  std::vector<std::size_t> order(clips.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return clips[a].delay_ms < clips[b].delay_ms; });
  std::map<std::pair<std::string_view, std::int64_t>, std::vector<std::size_t>> by_pitch;  // places in `order`
  for (std::size_t at = 0; at < order.size(); ++at)
    by_pitch[{clips[order[at]].path, clip_rate(clips[order[at]])}].push_back(at);
  std::vector<std::vector<std::size_t>> runs;  // each in start order
  std::vector<std::size_t> rare;
  for (auto& [pitch, places] : by_pitch) {
    if (places.size() < kMinOwnGroup)
      rare.insert(rare.end(), places.begin(), places.end());
    else
      runs.push_back(std::move(places));
  }
  std::sort(rare.begin(), rare.end());
  runs.push_back(std::move(rare));
  std::vector<ClipGroup> groups;
  for (const std::vector<std::size_t>& run : runs) {
    for (std::size_t from = 0; from < run.size(); from += kMaxGroupSounds) {
      ClipGroup& group = groups.emplace_back();
      group.start_ms = clips[order[run[from]]].delay_ms;
      for (std::size_t i = from; i < std::min(run.size(), from + kMaxGroupSounds); ++i) {
        AudioClip c = clips[order[run[i]]];
        c.delay_ms -= group.start_ms;
        group.clips.push_back(std::move(c));
      }
    }
  }
  return groups;
}

std::size_t mix_open_files(std::span<const AudioClip> clips, std::span<const MusicSegment> segments) {
  std::size_t files = mix_inputs(clips, segments).size();
  for (const ClipGroup& group : clip_groups(clips)) files += mix_inputs(group.clips, {}).size();
  return files;
}

std::string audio_filter_graph(std::span<const AudioClip> clips, std::span<const MusicSegment> segments,
                               std::uint64_t video_ms) {
  const std::vector<MixInput> inputs = mix_inputs(clips, segments);
  auto input = [](std::size_t k) { return "[" + std::to_string(k + 1) + ":a]" + std::string(kStereo48k); };
  const std::string tail = ",atrim=end=" + seconds(video_ms) + "[aout]";
  if (clips.size() <= kMaxGroupSounds) return lanes_graph(clips, segments, {}, inputs, input, tail);

  std::vector<Block> blocks;
  for (const ClipGroup& group : clip_groups(clips)) {
    std::uint64_t end = 0;
    for (const AudioClip& c : group.clips) {
      const std::optional<std::uint64_t> length = clip_samples(c);
      end = length ? std::max(end, add_ms(samples(c.delay_ms), *length)) : kMaxMs;
    }
    const std::vector<MixInput> files = mix_inputs(group.clips, {});
    auto file = [&](std::size_t k) {
      return "amovie=filename=" + graph_value(ffmpeg_file_arg(files[k].path)) + "," + std::string(kStereo48k);
    };
    const std::string graph = lanes_graph(group.clips, {}, {}, files, file, "[out0]");
    blocks.push_back({"amovie=filename=" + graph_value(graph) + ":f=lavfi", samples(group.start_ms), end});
  }
  return lanes_graph({}, segments, blocks, inputs, input, tail);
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
