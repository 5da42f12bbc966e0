// Composing one 1920x1080 frame from a 2560x1440 capture (scale factor 2)
// with a gradient background and the macos title bar: unzoomed, and zoomed by
// 1.6 around the middle, with every row of the capture changing from frame to
// frame or only 40 (a still page); and zoomed with the camera gliding.
#include <benchmark/benchmark.h>

#include <algorithm>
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

// `changed_rows`: how many rows of the capture differ between successive
// frames (a still page changes a few, scrolling or video all of them).
// `glide`: how far the camera moves right each frame, in fractions of the
// canvas (a camera following the caret); `exact`: drawn at its fractional
// place rather than on whole pixels.
void BM_ComposeFrame(benchmark::State& state, NormalizedRect zoom, std::uint32_t changed_rows, double glide = 0,
                     bool exact = false) {
  Compositor compositor = make_compositor();
  Canvas frames[2] = {make_frame(), make_frame()};
  for (std::uint32_t y = 0; y < std::min(changed_rows, frames[1].height); ++y)
    for (std::uint32_t x = 0; x < frames[1].width; ++x) frames[1].at(x, y)[2] = 50;
  Canvas out;
  CompositeTimings timings{};
  SessionAssets assets;
  std::size_t n = 0;
  for (auto _ : state) {
    NormalizedRect camera = zoom;
    camera.x += glide * static_cast<double>(n % 200);
    if (!compositor.compose_frame({.frame = frames[n++ % 2], .zoom = camera, .zoom_exact = exact}, assets, out,
                                  timings))
      state.SkipWithError("compose failed");
    benchmark::DoNotOptimize(out.pixels.data());
  }
  // Milliseconds per frame of each stage.
  for (std::size_t i = 0; i < timings.size(); ++i)
    state.counters[std::string(kCompositeStages[i])] =
        benchmark::Counter(static_cast<double>(timings[i].count()) / 1e6 / static_cast<double>(state.iterations()));
}

BENCHMARK_CAPTURE(BM_ComposeFrame, unzoomed_every_row_changes, NormalizedRect{0, 0, 1, 1}, 1440u)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ComposeFrame, unzoomed_40_rows_change, NormalizedRect{0, 0, 1, 1}, 40u)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ComposeFrame, zoomed, NormalizedRect{0.2, 0.2, 0.625, 0.625}, 1440u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ComposeFrame, zoomed_40_rows_change, NormalizedRect{0.2, 0.2, 0.625, 0.625}, 40u)
    ->Unit(benchmark::kMillisecond);
// Following the caret: the camera moves one and a half canvas pixels a
// frame, on whole pixels and at its exact place; and an exact camera holding
// still.
BENCHMARK_CAPTURE(BM_ComposeFrame, zoomed_gliding_whole_pixels, NormalizedRect{0.1, 0.2, 0.625, 0.625}, 40u,
                  1.5 / 1920, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ComposeFrame, zoomed_gliding_exact, NormalizedRect{0.1, 0.2, 0.625, 0.625}, 40u, 1.5 / 1920,
                  true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ComposeFrame, zoomed_exact_40_rows_change, NormalizedRect{0.2, 0.2, 0.625, 0.625}, 40u, 0.0,
                  true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
