// Composing one 1920x1080 frame from a 2560x1440 capture (scale factor 2)
// with a gradient background and the macos title bar: unzoomed, and zoomed by
// 1.6 around the middle.
#include <benchmark/benchmark.h>

#include <string>

#include "render/compositor.hpp"

namespace {

using namespace tapeloom;

Compositor make_compositor() {
  OutputConfig output;
  BackgroundConfig background{.kind = BackgroundConfig::Gradient{
                                  {.type = GradientKind::linear,
                                   .angle = 135,
                                   .stops = {{"#1e3a8a", 0.0}, {"#9333ea", 1.0}}}}};
  ChromeConfig chrome;
  chrome.style = ChromeStyle::macos;
  const SourceGeometry source{.width = 2560, .height = 1440, .scale_factor = 2.0};
  return std::move(*Compositor::create(output, background, chrome, CursorConfig{}, KeyboardConfig{}, source));
}

Canvas make_frame() {
  Canvas c = *Canvas::create(2560, 1440);
  for (std::uint32_t y = 0; y < c.height; ++y)
    for (std::uint32_t x = 0; x < c.width; ++x)
      write_pixel(c.at(x, y), rgba_word(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 200, 255));
  return c;
}

void BM_ComposeFrame(benchmark::State& state, NormalizedRect zoom) {
  Compositor compositor = make_compositor();
  const Canvas frame = make_frame();
  Canvas out;
  CompositeTimings timings{};
  SessionAssets assets;
  for (auto _ : state) {
    if (!compositor.compose_frame({.frame = frame, .zoom = zoom}, assets, out, timings)) state.SkipWithError("compose failed");
    benchmark::DoNotOptimize(out.pixels.data());
  }
  // Milliseconds per frame of each stage.
  for (std::size_t i = 0; i < timings.size(); ++i)
    state.counters[std::string(kCompositeStages[i])] =
        benchmark::Counter(static_cast<double>(timings[i].count()) / 1e6 / static_cast<double>(state.iterations()));
}

BENCHMARK_CAPTURE(BM_ComposeFrame, unzoomed, NormalizedRect{0, 0, 1, 1})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ComposeFrame, zoomed, NormalizedRect{0.2, 0.2, 0.625, 0.625})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
