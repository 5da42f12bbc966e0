// A session's render against its floor, side by side in one run: the floor
// is our decoder feeding our encoder with the same settings and only the
// copy and RGB conversion between them. Also the peak memory of a render for
// two video lengths (each render in its own child process), which must not
// grow with the length (the render process itself; the ffmpeg children are
// separate processes).
//
// The session (1920x1080, 30 fps, default configuration) is made once with
// ffmpeg's lavfi test source and kept under the build directory.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "cli/render.hpp"
#include "core/project_config.hpp"
#include "render/canvas.hpp"
#include "render/decoder.hpp"
#include "render/ffmpeg.hpp"
#include "render/frame_loop.hpp"

namespace {

using namespace tapeloom;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920, kHeight = 1080, kFps = 30;

fs::path fixtures_dir() {
  const char* env = std::getenv("TAPELOOM_BENCH_FIXTURES");
  return env && *env ? fs::path(env) : fs::read_symlink("/proc/self/exe").parent_path() / "render_bench_fixtures";
}

// A session directory holding `seconds` of captured video and a metadata
// file with its geometry record, made on first use.
SessionDir session_of(int seconds) {
  SessionDir s{.name = fmt::format("bench-{}s", seconds), .path = fixtures_dir() / fmt::format("bench-{}s", seconds)};
  fs::create_directories(s.path);
  if (!fs::exists(s.intermediate_path())) {
    std::string cmd = fmt::format(
        "ffmpeg -v error -y -f lavfi -i testsrc2=size={}x{}:rate={}:duration={} -c:v libx264 -preset ultrafast "
        "-pix_fmt yuv420p '{}.tmp.mov' && mv '{}.tmp.mov' '{}'",
        kWidth, kHeight, kFps, seconds, s.intermediate_path().string(), s.intermediate_path().string(),
        s.intermediate_path().string());
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot make the bench video");
  }
  std::ofstream(s.metadata_path()) << fmt::format(
      "{{\"type\":\"geometry\",\"frame\":0,\"width\":{},\"height\":{},\"scale_factor\":1.0,\"fps\":{},\"wall_ms\":0}}\n",
      kWidth, kHeight, kFps);
  return s;
}

// Decode → copy → RGB24 → encode, with the render's encoder settings.
double floor_seconds(const SessionDir& s) {
  auto start = Clock::now();
  OutputConfig out = ProjectConfig::defaults(kFps).output;
  auto decoder = VideoDecoder::open(s.intermediate_path().string(), kFps);
  if (!decoder) throw std::runtime_error(decoder.error().chain());
  EncoderSettings settings{.codec = out.codec, .preset = out.preset, .width = decoder->width,
                           .height = decoder->height, .fps = out.fps, .quality = out.quality,
                           .provenance = out.provenance};
  auto encoder = FfmpegEncoder::spawn(settings, (s.path / "floor.mp4").string());
  if (!encoder) throw std::runtime_error(encoder.error().chain());
  Canvas frame = *Canvas::create(decoder->width, decoder->height);
  Canvas copy;
  std::vector<std::uint8_t> rgb(std::size_t{decoder->width} * decoder->height * 3);
  while (*decoder->read_frame(frame.pixels)) {
    (void)copy_image(frame, copy);
    rgba_to_rgb24_into(copy, rgb);
    if (!encoder->write_frame(rgb)) throw std::runtime_error("floor encoder failed");
  }
  if (!std::move(*encoder).finish()) throw std::runtime_error("floor encoder failed");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double render_seconds(const SessionDir& s) {
  auto start = Clock::now();
  auto out = render_session(s, RenderProgress{.label = s.name});
  if (!out) throw std::runtime_error(out.error().chain());
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_RenderVsFloor(benchmark::State& state) {
  ::signal(SIGPIPE, SIG_IGN);
  SessionDir s = session_of(20);
  double floor_total = 0, render_total = 0;
  for (auto _ : state) {
    double f = floor_seconds(s);
    double r = render_seconds(s);
    floor_total += f;
    render_total += r;
    state.SetIterationTime(r);
  }
  state.counters["floor_s"] = floor_total / static_cast<double>(state.iterations());
  state.counters["render_s"] = render_total / static_cast<double>(state.iterations());
  state.counters["ratio"] = render_total / floor_total;
}
BENCHMARK(BM_RenderVsFloor)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(2);

// The peak resident memory of the render process itself (the ffmpeg
// children not counted), in kB.
long own_peak_rss_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return 0;
}

// Peak resident memory of one render of a `state.range(0)`-second session,
// measured in a fresh process (this program started again with
// "--render-only") so that nothing else of this run counts.
void BM_RenderPeakMemory(benchmark::State& state) {
  SessionDir s = session_of(static_cast<int>(state.range(0)));
  long peak_kb = 0;
  for (auto _ : state) {
    std::string cmd = fmt::format("'{}' --render-only '{}'", fs::read_symlink("/proc/self/exe").string(), s.path.string());
    FILE* child = ::popen(cmd.c_str(), "r");
    if (!child || std::fscanf(child, "%ld", &peak_kb) != 1) state.SkipWithError("render failed");
    if (child && ::pclose(child) != 0) state.SkipWithError("render failed");
  }
  state.counters["peak_rss_mb"] = static_cast<double>(peak_kb) / 1024.0;
}
BENCHMARK(BM_RenderPeakMemory)->Arg(10)->Arg(20)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--render-only") {
    ::signal(SIGPIPE, SIG_IGN);
    fs::path dir = argv[2];
    auto out = render_session(SessionDir{.name = dir.filename().string(), .path = dir}, RenderProgress{});
    if (!out) {
      std::fprintf(stderr, "%s\n", out.error().chain().c_str());
      return 1;
    }
    std::printf("%ld\n", own_peak_rss_kb());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
