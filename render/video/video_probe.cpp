/*
 * Finds the ffmpeg programs along PATH, runs ffprobe as a child process and turns its text output
 * into sizes, rates and durations. Each probe looks ffprobe up, runs it on the first video stream
 * and gives the captured text to small parsers that touch no process. Unreadable values become
 * absent or take a default. The check of a finished file takes a path of its own: its child runs
 * under a deadline that grows with the frame count, whereas the other probes wait as long as
 * ffprobe takes.
 */
#include "render/video/video_probe.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/child_process.hpp"
#include "core/output_tail.hpp"
#include "core/text.hpp"

namespace tapeloom {
namespace {

// The whole text must be a number: "25" reads as 25, while "25 fps" and "N/A" give none. A leading
// plus is taken off first because from_chars accepts none. "inf" and "nan" do read as numbers, so
// callers that need a finite value test for it themselves.
std::optional<double> parse_double(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// As parse_double, for whole numbers: "-1" gives none, and so does 4294967296, one past the
// largest 32-bit value.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Calls `fn(key, value)` for every "key=value" line, both trimmed.
template <class Fn>
void for_each_entry(std::string_view text, Fn&& fn) {
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    auto eq = line.find('=');
    // Lines without an equals sign, blank ones among them, are passed over.
    if (eq == std::string_view::npos) continue;
    fn(trim_ascii_space(line.substr(0, eq)), trim_ascii_space(line.substr(eq + 1)));
  }
}

// Tries the directories in PATH order and returns the first match, as a shell would.
Result<std::string> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path || !*path) return fail("PATH is not set");
  std::string_view rest = path;
  while (true) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // An empty entry (a leading, trailing or doubled colon) stands for the current directory.
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    struct stat st {};
    // The test for a regular file is needed because directories usually carry the execute bit too.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return fail("no executable named " + name + " in any PATH directory");
}

struct ProbeRun {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Runs ffprobe with `args`, capturing both output streams. The error stream
// is drained on its own thread so neither pipe can fill up and stall the child.
Result<ProbeRun> run_ffprobe(const std::string& program, std::vector<std::string> args) {
  SpawnOptions o{.program = program, .args = std::move(args)};
  o.out = Stdio::pipe;
  o.err = Stdio::pipe;
  auto child = spawn(o);
  if (!child) return fail(std::move(child.error()));
  // The tail must be reading before read_all blocks on the output stream. Errors are looked at
  // only after the wait and the join, so a failed read still leaves the child waited for.
  OutputTail err(child->take_stderr(), 64 * 1024);
  auto out = read_all(child->take_stdout());
  auto status = child->wait();
  std::string err_text = err.join();
  if (!out) return fail(std::move(out.error()));
  if (!status) return fail(std::move(status.error()));
  return ProbeRun{*status, std::move(*out), std::move(err_text)};
}

}  // namespace

Result<std::string> find_ffmpeg() { return with_context(find_on_path("ffmpeg"), "ffmpeg not found in PATH"); }
Result<std::string> find_ffprobe() { return with_context(find_on_path("ffprobe"), "ffprobe not found in PATH"); }

// "30000/1001" gives about 29.97. An unreadable numerator counts as 30 and an unreadable
// denominator as 1; a denominator that is not above zero gives 30 whatever the numerator. "0/1"
// gives 0, so callers that divide by the rate must check it.
double parse_frame_rate(std::string_view value) {
  auto slash = value.find('/');
  if (slash == std::string_view::npos) return parse_double(value).value_or(30.0);
  double num = parse_double(value.substr(0, slash)).value_or(30.0);
  double den = parse_double(value.substr(slash + 1)).value_or(1.0);
  return den > 0 ? num / den : 30.0;
}

// Lines may come in any order; unknown keys are ignored, and the last of a repeated key wins.
StreamProbe parse_stream_probe(std::string_view text) {
  StreamProbe p;
  for_each_entry(text, [&](std::string_view key, std::string_view value) {
    if (key == "width") p.width = parse_u32(value);
    else if (key == "height") p.height = parse_u32(value);
    else if (key == "r_frame_rate") p.frame_rate = parse_frame_rate(value);
    else if (key == "pix_fmt") p.pix_fmt = value;
    else if (key == "color_space") p.color_space = value;
    else if (key == "color_range") p.color_range = value;
  });
  return p;
}

// Takes the largest timestamp rather than the last one listed, since packets come in decoding
// order and B-frames put their pts out of sequence. With pts 0, 0.12, 0.04 and 0.08 at 25 fps the
// result is 0.12 + 0.04 = 0.16 seconds.
std::optional<double> duration_from_packets(std::string_view text, double source_rate) {
  std::optional<double> pts, dts;
  for_each_entry(text, [&](std::string_view key, std::string_view value) {
    std::optional<double>* slot = key == "pts_time" ? &pts : key == "dts_time" ? &dts : nullptr;
    if (!slot) return;
    auto v = parse_double(value);
    if (!v || !std::isfinite(*v)) return;
    if (!*slot || *v > **slot) *slot = *v;
  });
  // One readable pts anywhere is enough to set every dts aside; the two are never mixed.
  std::optional<double> last = pts ? pts : dts;
  if (!last) return std::nullopt;
  // A rate of zero or below adds nothing, which also avoids the division.
  return *last + (source_rate > 0 ? 1.0 / source_rate : 0.0);
}

Result<std::optional<double>> probe_duration(const std::string& path, std::string_view entry) {
  auto ffprobe = find_ffprobe();
  if (!ffprobe) return fail(std::move(ffprobe.error()));
  auto run = run_ffprobe(*ffprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries", std::string(entry),
                                    "-of", "csv=p=0", ffmpeg_file_arg(path)});
  if (!run) return fail(std::move(run.error()).context("failed to run ffprobe for duration"));
  // A non-zero exit means "no duration", not an error; errors are kept for an ffprobe that could
  // not be found or run.
  if (!run->status.success()) return std::optional<double>();
  std::string_view all = trim_ascii_space(run->out);
  // Only the first line counts, should ffprobe print several.
  std::string_view first = trim_ascii_space(all.substr(0, all.find('\n')));
  auto v = parse_double(first);
  if (!v || !std::isfinite(*v) || *v <= 0) return std::optional<double>();
  return v;
}

Result<StreamProbe> probe_stream(const std::string& path) {
  auto ffprobe = find_ffprobe();
  if (!ffprobe) return fail(std::move(ffprobe.error()));
  auto run = run_ffprobe(*ffprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                    "stream=width,height,nb_frames,r_frame_rate,pix_fmt,color_space,color_range", "-of",
                                    "default=noprint_wrappers=1", ffmpeg_file_arg(path)});
  if (!run) return fail(std::move(run.error()).context("failed to run ffprobe"));
  if (!run->status.success()) return fail("ffprobe failed: " + std::string(trim_ascii_space(run->err)));
  return parse_stream_probe(run->out);
}

// The packet probe comes last because it has to read through the file's packets, while the
// stream's duration is a single stored value.
std::optional<double> find_duration_past_container(const std::string& path, double source_rate) {
  auto d = probe_duration(path, "stream=duration");
  if (!d) return std::nullopt;
  if (*d) return *d;
  auto ffprobe = find_ffprobe();
  if (!ffprobe) return std::nullopt;
  auto run = run_ffprobe(*ffprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                    "packet=pts_time,dts_time", "-of", "default=noprint_wrappers=1", ffmpeg_file_arg(path)});
  if (!run || !run->status.success()) return std::nullopt;
  return duration_from_packets(run->out, source_rate);
}

// 1,800 frames give 31.8 seconds. The cap of 2^30 frames keeps the cast and the sum within range
// for any count.
std::chrono::milliseconds written_video_deadline(std::uint64_t frames) {
  // Half a minute, and a millisecond per frame (an hour at 60 fps: 4 more minutes).
  return std::chrono::milliseconds(30'000 + static_cast<std::int64_t>(std::min<std::uint64_t>(frames, 1u << 30)));
}

Status check_written_video(const std::string& path, std::uint64_t frames) {
  auto ffprobe = find_ffprobe();
  if (!ffprobe) return fail(std::move(ffprobe.error()));
  SpawnOptions o{.program = *ffprobe,
                 .args = {"-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                          "stream=nb_read_packets", "-of", "csv=p=0", ffmpeg_file_arg(path)}};
  o.out = Stdio::pipe;
  o.err = Stdio::pipe;
  const std::chrono::milliseconds deadline = written_video_deadline(frames);
  auto run = run_child(o, deadline);
  if (!run) return fail(std::move(run.error()).context("failed to run ffprobe"));
  // An absent status means that the deadline passed before the child ended.
  if (!run->status)
    return fail(fmt::format("ffprobe did not finish counting the frames of {} within {} s and was stopped", path,
                            static_cast<double>(deadline.count()) / 1000.0));
  if (!run->status->success()) {
    std::string reason = cause_line(run->err);
    // "file:/abs/path: Invalid data found when processing input"
    if (reason.starts_with("file:")) {
      // Searching from the end keeps a path that itself contains ": " from cutting the reason
      // short: "file:/a: b.mp4: Invalid data" leaves "Invalid data".
      if (auto sep = reason.rfind(": "); sep != std::string::npos) reason.erase(0, sep + 2);
    }
    return fail(fmt::format("{} does not open: {}", path,
                            reason.empty() ? "ffprobe ended with " + run->status->describe() : reason));
  }
  std::string_view answer = trim_ascii_space(run->out);
  std::uint64_t packets = 0;
  auto [end, ec] = std::from_chars(answer.data(), answer.data() + answer.size(), packets);
  // An answer that is not entirely a number counts as 0 packets, dropping whatever digits were
  // read before the stray text.
  if (answer.empty() || ec != std::errc() || end != answer.data() + answer.size()) packets = 0;
  if (packets != frames) return fail(fmt::format("{} holds {} of {} frames", path, packets, frames));
  return {};
}

// If the absolute path cannot be worked out, the path is used as given, still behind "file:".
std::string ffmpeg_file_arg(const std::string& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return "file:" + (ec ? path : absolute.string());
}

std::string shortest_decimal(double value) {
  // Fixed notation writes out every zero, so the largest doubles take 309 digits and the tiniest
  // well over 300 characters; 400 holds them all.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

}  // namespace tapeloom
