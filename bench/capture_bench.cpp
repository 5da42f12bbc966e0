// Recording a 1920x1080 window that redraws itself at the capture rate, for
// 10 s, side by side with `ffmpeg -f x11grab` doing the same job with the
// same encoder settings, on one private Xvfb. Arguments: the rate (30 or 60)
// and a load: that many busy loops (one process each, at nice 10, as a
// `nice make -jN` keeps the cores busy) running through both recordings.
//
// Counters: fresh_ratio (ticks that delivered a new grab) and
// fresh_after_1s_min (a floor of that share after the first second), tool_cpu_s (this
// process plus its ffmpeg encoder), x11grab_cpu_s and cpu_ratio (tool /
// x11grab; the goal is at most 0.9); capture_cpu_s and encoder_cpu_s split
// the tool's figure. Xvfb and the animating client are left out of both.
// From the two output files, frame by frame: repeats_first_s and
// x11grab_repeats_first_s (frames repeating the one before in the first
// second: start-up stalls), and out_fresh_after_1s and
// x11grab_out_fresh_after_1s (share of later frames that are new; the
// window changes every frame, so a repeat is a missed tick).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/noise.hpp"
#include "capture/platform/linux/capture.hpp"
#include "capture/platform/linux/yuv420.hpp"
#include "core/child_process.hpp"

namespace {

using namespace tapeloom;
namespace fs = std::filesystem;

constexpr auto kDuration = std::chrono::seconds(10);

double cpu_seconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// Reads one line from `fd` (closing it), waiting at most 10 s.
std::string read_line(int fd) {
  std::string line;
  pollfd pfd{fd, POLLIN, 0};
  char c;
  while (::poll(&pfd, 1, 10000) > 0 && ::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

struct Xvfb {
  Child child;
  std::string display;
};

Xvfb start_xvfb() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  SpawnOptions o;
  o.program = "Xvfb";
  o.args = {"-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "+extension", "Composite"};
  o.pass_fd = fds[1];
  o.out = o.err = Stdio::null;
  Xvfb x;
  auto child = spawn(o);
  ::close(fds[1]);
  if (child) x.child = std::move(*child);
  std::string number = child ? read_line(fds[0]) : "";
  ::close(fds[0]);
  if (!number.empty()) x.display = ":" + number;
  return x;
}

// The animating test window, covering the whole screen.
Result<Child> start_animation(xcb_window_t& window, int fps) {
  SpawnOptions o;
  o.program = (fs::canonical("/proc/self/exe").parent_path().parent_path() / "tests" / "bin" / "x_test_window");
  o.args = {"--window", "1920x1080+0+0", "--cell", "64", "--animate", std::to_string(fps)};
  o.out = Stdio::pipe;
  auto child = spawn(o);
  if (!child) return child;
  std::string id = read_line(child->stdout_fd());
  if (id.empty() || read_line(child->stdout_fd()) != "ready") return fail("x_test_window did not start");
  window = static_cast<xcb_window_t>(std::stoul(id));
  return child;
}

// Busy loops standing in for a parallel build; killed with the Child.
std::vector<Child> start_load(int loops) {
  std::vector<Child> load;
  for (int i = 0; i < loops; ++i) {
    SpawnOptions o;
    o.program = "nice";
    o.args = {"-n", "10", "sh", "-c", "while :; do :; done"};
    o.own_process_group = true;
    if (auto child = spawn(o)) load.push_back(std::move(*child));
  }
  return load;
}

// Frames that repeat the one before them (ffmpeg's mpdecimate tells a
// repeat, which the encoder's loss leaves not quite equal, from a new frame)
// in the first second of the video at `path` and after it.
struct Repeats {
  int first_second = 0;
  int later = 0;
  int later_frames = 0;
};

Repeats count_repeats(const fs::path& path) {
  SpawnOptions o;
  o.program = "ffmpeg";
  o.args = {"-hide_banner", "-loglevel", "debug", "-i", "file:" + path.string(), "-vf", "mpdecimate", "-f", "null", "-"};
  o.out = Stdio::null;
  o.err = Stdio::pipe;
  Repeats r;
  auto child = spawn(o);
  if (!child) return r;
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = ::read(child->stderr_fd(), buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  (void)child->wait();
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = std::string_view(text).substr(at, end - at);
    at = end + 1;
    if (!line.starts_with("[Parsed_mpdecimate")) continue;
    const bool drop = line.find(" drop pts:") != std::string_view::npos;
    const std::size_t t = line.find("pts_time:");
    if (!drop && line.find(" keep pts:") == std::string_view::npos) continue;
    if (t == std::string_view::npos) continue;
    const double time = std::strtod(std::string(line.substr(t + 9)).c_str(), nullptr);
    if (time < 1.0) {
      r.first_second += drop;
    } else {
      r.later += drop;
      ++r.later_frames;
    }
  }
  return r;
}

void BM_CaptureVersusX11grab(benchmark::State& state) {
  const int fps = static_cast<int>(state.range(0));
  Xvfb xvfb = start_xvfb();
  if (xvfb.display.empty()) return state.SkipWithError("Xvfb did not start");
  ::setenv("DISPLAY", xvfb.display.c_str(), 1);
  xcb_window_t window = 0;
  auto animation = start_animation(window, fps);
  if (!animation) return state.SkipWithError(animation.error().chain().c_str());
  const fs::path dir = fs::temp_directory_path() / ("tapeloom-capture-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "session");

  std::vector<Child> load = start_load(static_cast<int>(state.range(1)));
  for (auto _ : state) {
    const double self0 = cpu_seconds(RUSAGE_SELF), children0 = cpu_seconds(RUSAGE_CHILDREN);
    auto handle = start_recording(SessionDir{"session", dir / "session"}, window, static_cast<std::uint32_t>(fps), 1920, 1080);
    if (!handle) return state.SkipWithError(handle.error().chain().c_str());
    std::this_thread::sleep_for(kDuration);
    auto stats = stop_capture(std::move(*handle));
    if (!stats) return state.SkipWithError(stats.error().chain().c_str());
    const double self_cpu = cpu_seconds(RUSAGE_SELF) - self0;
    const double encoder_cpu = cpu_seconds(RUSAGE_CHILDREN) - children0;
    const double tool_cpu = self_cpu + encoder_cpu;

    const double grab0 = cpu_seconds(RUSAGE_CHILDREN);
    SpawnOptions o;
    o.program = "ffmpeg";
    o.args = {"-hide_banner", "-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse", "0",
              "-framerate", std::to_string(fps), "-video_size", "1920x1080", "-i", xvfb.display + "+0,0",
              "-t", std::to_string(kDuration.count()), "-an", "-c:v", "libx264", "-preset", "ultrafast",
              "-pix_fmt", "yuv420p", (dir / "x11grab.mov").string()};
    auto grab = spawn(o);
    if (!grab) return state.SkipWithError(grab.error().chain().c_str());
    auto status = grab->wait();
    if (!status || !status->success()) return state.SkipWithError("ffmpeg -f x11grab failed");
    const double grab_cpu = cpu_seconds(RUSAGE_CHILDREN) - grab0;

    const double ticks = static_cast<double>(stats->frames_captured + stats->frames_duplicated + stats->frames_dropped);
    state.SetIterationTime(static_cast<double>(kDuration.count()));
    state.counters["fresh_ratio"] = ticks > 0 ? static_cast<double>(stats->frames_captured) / ticks : 0;
    // At most `fps` new frames fell in the first second, so this is a floor
    // of the share after it.
    const double first = static_cast<double>(fps);
    state.counters["fresh_after_1s_min"] =
        ticks > first ? std::max(0.0, static_cast<double>(stats->frames_captured) - first) / (ticks - first) : 0;
    state.counters["frames_captured"] = static_cast<double>(stats->frames_captured);
    state.counters["frames_duplicated"] = static_cast<double>(stats->frames_duplicated);
    state.counters["frames_dropped"] = static_cast<double>(stats->frames_dropped);
    state.counters["tool_cpu_s"] = tool_cpu;
    state.counters["capture_cpu_s"] = self_cpu;
    state.counters["encoder_cpu_s"] = encoder_cpu;
    state.counters["x11grab_cpu_s"] = grab_cpu;
    state.counters["cpu_ratio"] = grab_cpu > 0 ? tool_cpu / grab_cpu : 0;

    const Repeats ours = count_repeats(dir / "session" / "intermediate.mov");
    const Repeats theirs = count_repeats(dir / "x11grab.mov");
    auto fresh_share = [](const Repeats& r) {
      return r.later_frames > 0 ? 1.0 - static_cast<double>(r.later) / r.later_frames : 0;
    };
    state.counters["repeats_first_s"] = ours.first_second;
    state.counters["x11grab_repeats_first_s"] = theirs.first_second;
    state.counters["out_fresh_after_1s"] = fresh_share(ours);
    state.counters["x11grab_out_fresh_after_1s"] = fresh_share(theirs);
  }
  load.clear();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}
BENCHMARK(BM_CaptureVersusX11grab)
    ->ArgNames({"fps", "busy_loops"})
    ->Args({30, 0})
    ->Args({60, 0})
    ->Args({30, 8})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The encoder's conversion of one 1920x1080 frame, by kernel (0 scalar,
// 1 SSE2, 2 AVX2), on a frame of noise.
void BM_Yuv420Conversion(benchmark::State& state) {
  const auto kernel = static_cast<PixelKernel>(state.range(0));
  if (!pixel_kernel_supported(kernel)) return state.SkipWithError("kernel not supported on this CPU");
  constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
  const std::vector<std::uint8_t> frame = noise_bytes(std::size_t{kWidth} * kHeight * 4);
  std::vector<std::uint8_t> out(yuv420_layout(kWidth, kHeight).size());
  for (auto _ : state) {
    bgrx_to_yuv420(frame.data(), std::size_t{kWidth} * 4, kWidth, kHeight, out.data(), kernel);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_Yuv420Conversion)->ArgName("kernel")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
