// Sessions whose layers once cost far more than their pictures: a looping
// one-frame video overlay (its decoder re-opened at every wrap), 500 small
// image overlays at 1080p (a canvas-sized buffer each), 20,000 masks that
// never show (sorted every frame), 300 overlays of one video clip (a
// decoder child each), 200 canvas-sized overlays of a canvas-sized picture
// at 1080p (resampling buffers for pictures that need none) and six
// looping 640x360 clips of 4 s (each held in memory whole). Each is
// rendered whole by a fresh
// process of this program ("--render-only"), which reports its wall time
// and its own peak resident memory (the ffmpeg children not counted).
//
// Targets: the loop renders 3 s of video in under 5 s; the 500 overlays
// peak under 500 MB; the hidden masks render 90 frames in under 10 s; the
// 200 canvas-sized overlays and the six looping clips each peak under
// 250 MB.
// The sessions are made with ffmpeg's lavfi sources under the build
// directory on first use.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "bench/render_child.hpp"
#include "render/render_session.hpp"

namespace {

using namespace tapeloom;
namespace fs = std::filesystem;

fs::path fixtures_dir() { return fs::read_symlink("/proc/self/exe").parent_path() / "layers_bench_fixtures"; }

void run(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

// A session of `seconds` of ffmpeg's test picture at width x height, 30 fps,
// with `records` after its geometry and config records.
SessionDir session(const std::string& name, int width, int height, int seconds, const std::string& records) {
  SessionDir s{.name = name, .path = fixtures_dir() / name};
  fs::create_directories(s.path);
  if (!fs::exists(s.intermediate_path()))
    run(fmt::format("ffmpeg -v error -y -f lavfi -i testsrc=size={}x{}:rate=30:duration={} -c:v libx264 -preset "
                    "ultrafast -pix_fmt yuv420p '{}'",
                    width, height, seconds, s.intermediate_path().string()));
  std::ofstream(s.metadata_path()) << fmt::format(
      "{{\"type\":\"geometry\",\"frame\":0,\"width\":{0},\"height\":{1},\"scale_factor\":1.0,\"fps\":30,"
      "\"wall_ms\":0,\"playwright_inner_width_px\":{0},\"playwright_inner_height_px\":{1}}}\n"
      "{{\"type\":\"config\",\"output\":{{\"width\":{0},\"height\":{1},\"preset\":\"ultrafast\"}}}}\n{2}",
      width, height, records);
  return s;
}

std::string overlay(const std::string& id, const std::string& source, double x, double y, double w, double h) {
  return fmt::format(
      "{{\"type\":\"overlay_create\",\"frame\":0,\"id\":\"{0}\",\"source\":{1},\"anchor\":\"sticky\","
      "\"rect\":{{\"x\":{2},\"y\":{3},\"w\":{4},\"h\":{5}}},\"z\":0,\"fixed_size\":false,\"anchor_at\":[0,0],"
      "\"anchor_margin_norm\":[0,0],\"anchor_size\":0}}\n"
      "{{\"type\":\"overlay_keyframe\",\"frame\":0,\"id\":\"{0}\",\"props\":{{\"opacity\":1}},\"transition_ms\":0}}\n",
      id, source, x, y, w, h);
}

SessionDir looping_one_frame_overlay() {
  const fs::path clip = fixtures_dir() / "one-frame.mp4";
  fs::create_directories(fixtures_dir());
  if (!fs::exists(clip))
    run(fmt::format("ffmpeg -v error -y -f lavfi -i testsrc=size=320x180:rate=30 -frames:v 1 -pix_fmt yuv420p '{}'",
                    clip.string()));
  const std::string source = fmt::format(R"({{"type":"video","path":"{}","on_end":"loop"}})", clip.string());
  return session("loop-one-frame", 640, 360, 3, overlay("clip", source, 0.1, 0.1, 0.4, 0.4));
}

SessionDir small_overlays() {
  const fs::path picture = fixtures_dir() / "small.png";
  fs::create_directories(fixtures_dir());
  if (!fs::exists(picture))
    run(fmt::format("ffmpeg -v error -y -f lavfi -i testsrc=size=64x64 -frames:v 1 '{}'", picture.string()));
  const std::string source = fmt::format(R"({{"type":"image","path":"{}"}})", picture.string());
  std::string records;
  for (int i = 0; i < 500; ++i)
    records += overlay(fmt::format("o{}", i), source, (i % 25) * 0.04, (i / 25) * 0.05, 64.0 / 1920, 64.0 / 1080);
  return session("small-overlays-1080p", 1920, 1080, 1, records);
}

SessionDir video_overlays() {
  const fs::path clip = fixtures_dir() / "two-seconds.mp4";
  fs::create_directories(fixtures_dir());
  if (!fs::exists(clip))
    run(fmt::format("ffmpeg -v error -y -f lavfi -i testsrc=size=64x64:rate=30:duration=2 -pix_fmt yuv420p '{}'",
                    clip.string()));
  const std::string source = fmt::format(R"({{"type":"video","path":"{}","on_end":"hold"}})", clip.string());
  std::string records;
  for (int i = 0; i < 300; ++i)
    records += overlay(fmt::format("v{}", i), source, (i % 20) * 0.05, (i / 20) * 0.06, 0.05, 0.06);
  return session("video-overlays", 640, 360, 3, records);
}

SessionDir canvas_sized_overlays() {
  const fs::path picture = fixtures_dir() / "canvas.png";
  fs::create_directories(fixtures_dir());
  if (!fs::exists(picture))
    run(fmt::format("ffmpeg -v error -y -f lavfi -i testsrc=size=1920x1080 -frames:v 1 '{}'", picture.string()));
  const std::string source = fmt::format(R"({{"type":"image","path":"{}"}})", picture.string());
  std::string records;
  for (int i = 0; i < 200; ++i) records += overlay(fmt::format("o{}", i), source, 0, 0, 1, 1);
  return session("canvas-sized-overlays-1080p", 1920, 1080, 1, records);
}

SessionDir looping_clips() {
  const fs::path clip = fixtures_dir() / "four-seconds.mp4";
  fs::create_directories(fixtures_dir());
  if (!fs::exists(clip))
    run(fmt::format("ffmpeg -v error -y -f lavfi -i testsrc=size=640x360:rate=30:duration=4 -pix_fmt yuv420p '{}'",
                    clip.string()));
  const std::string source = fmt::format(R"({{"type":"video","path":"{}","on_end":"loop"}})", clip.string());
  std::string records;
  // Created a frame apart: six clips of their own, not one shared.
  for (int i = 0; i < 6; ++i) {
    std::string layer = overlay(fmt::format("c{}", i), source, (i % 3) * 0.33, (i / 3) * 0.5, 0.33, 0.5);
    for (std::size_t at = layer.find("\"frame\":0"); at != std::string::npos; at = layer.find("\"frame\":0", at + 1))
      layer.replace(at, 9, fmt::format("\"frame\":{}", i));
    records += layer;
  }
  return session("looping-clips", 640, 360, 5, records);
}

SessionDir hidden_masks() {
  std::string records;
  for (int i = 0; i < 20000; ++i)
    records += fmt::format(
        "{{\"type\":\"mask_create\",\"frame\":0,\"id\":\"m{}\",\"rect\":{{\"x\":0.1,\"y\":0.1,\"w\":0.2,\"h\":0.2}},"
        "\"border_radius\":[0,0,0,0],\"color\":[0,0,0,255],\"blur\":0.5,\"distance\":0,\"feather\":0,"
        "\"inverted\":false,\"z\":{}}}\n",
        i, 20000 - i);
  return session("hidden-masks", 640, 360, 3, records);
}

// Renders `s` in a fresh process: wall seconds and its peak memory.
void render_in_child(benchmark::State& state, const SessionDir& s) {
  long peak_kb = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::string cmd =
        fmt::format("'{}' --render-only '{}'", fs::read_symlink("/proc/self/exe").string(), s.path.string());
    FILE* child = ::popen(cmd.c_str(), "r");
    if (!child || std::fscanf(child, "%ld", &peak_kb) != 1) state.SkipWithError("render failed");
    if (child && ::pclose(child) != 0) state.SkipWithError("render failed");
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
  }
  state.counters["wall_s"] = seconds;
  state.counters["peak_rss_mb"] = static_cast<double>(peak_kb) / 1024.0;
}

void BM_LoopingOneFrameOverlay(benchmark::State& state) { render_in_child(state, looping_one_frame_overlay()); }
void BM_FiveHundredSmallOverlays1080p(benchmark::State& state) { render_in_child(state, small_overlays()); }
void BM_TwentyThousandHiddenMasks(benchmark::State& state) { render_in_child(state, hidden_masks()); }
void BM_ThreeHundredVideoOverlays(benchmark::State& state) { render_in_child(state, video_overlays()); }
void BM_TwoHundredCanvasSizedOverlays1080p(benchmark::State& state) {
  render_in_child(state, canvas_sized_overlays());
}
void BM_SixLoopingClips(benchmark::State& state) { render_in_child(state, looping_clips()); }
BENCHMARK(BM_LoopingOneFrameOverlay)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_FiveHundredSmallOverlays1080p)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_TwentyThousandHiddenMasks)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ThreeHundredVideoOverlays)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_TwoHundredCanvasSizedOverlays1080p)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_SixLoopingClips)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (const int status = bench::render_only_main(argc, argv); status >= 0) return status;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
