// One frame of an animated background at 1920x1080 (a linear gradient whose
// angle turns a little every frame, and a radial one whose stops move): the
// GPU renderer against the CPU rasteriser on 1 and on 4 threads (the caller
// and three row-band workers, as the compositor runs it).
//
// The GPU is whatever device the Vulkan loader offers first (hardware before
// software); point VK_DRIVER_FILES at Mesa's lvp_icd json to measure
// lavapipe. The device's name is printed in the label.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "render/background/background.hpp"
#include "render/background/gpu_bg.hpp"
#include "render/draw/row_bands.hpp"

namespace {

using namespace tapeloom;

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;

// 60 frames of a transition, made before timing so that only drawing counts.
std::vector<BackgroundConfig> animation(GradientKind kind) {
  std::vector<BackgroundConfig> frames;
  for (int i = 0; i < 60; ++i) {
    const double t = i / 59.0;
    frames.push_back({.kind = BackgroundConfig::Gradient{
                          {.type = kind,
                           .angle = 135 + 45 * t,
                           .stops = {{"#1e3a8a", 0.0}, {"#9333ea", 0.4 + 0.3 * t}, {"#f9731680", 1.0}}}}});
  }
  return frames;
}

void BM_AnimatedBackgroundCpu(benchmark::State& state, GradientKind kind) {
  const unsigned threads = static_cast<unsigned>(state.range(0));
  RowBands bands(threads - 1);
  state.SetLabel(std::to_string(threads) + " thread(s)");
  const std::vector<BackgroundConfig> frames = animation(kind);
  Canvas out = *Canvas::create(kWidth, kHeight);
  std::size_t i = 0;
  for (auto _ : state) {
    render_background_cpu(frames[i++ % frames.size()], out, &bands);
    benchmark::DoNotOptimize(out.pixels.data());
  }
}

void BM_AnimatedBackgroundGpu(benchmark::State& state, GradientKind kind) {
  auto gpu = GpuBackground::create(kWidth, kHeight);
  if (!gpu) {
    state.SkipWithError(gpu.error().chain().c_str());
    return;
  }
  state.SetLabel((*gpu)->device_name());
  const std::vector<BackgroundConfig> frames = animation(kind);
  Canvas out;
  std::size_t i = 0;
  for (auto _ : state) {
    auto drawn = (*gpu)->draw(frames[i++ % frames.size()], out);
    if (!drawn) {
      state.SkipWithError(drawn.error().chain().c_str());
      return;
    }
    benchmark::DoNotOptimize(out.pixels.data());
  }
}

BENCHMARK_CAPTURE(BM_AnimatedBackgroundCpu, linear, GradientKind::linear)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_AnimatedBackgroundCpu, radial, GradientKind::radial)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_AnimatedBackgroundGpu, linear, GradientKind::linear)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_AnimatedBackgroundGpu, radial, GradientKind::radial)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
