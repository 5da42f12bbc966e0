// Composing one 1920x1080 frame of a phone session (a 1170x2532 capture at
// scale 3, the page's header sampled for the status band) with one row of
// keystroke badges at the default scale: unzoomed, zoomed by 2 so that the
// screen reaches past the canvas, zoomed by 1.1 so that the whole screen is
// in view, and either camera gliding at its exact place (a fifth of a canvas
// pixel a frame).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "render/compositor.hpp"

namespace {

using namespace tapeloom;

void BM_ComposePhoneFrame(benchmark::State& state, NormalizedRect zoom, bool gliding) {
  OutputConfig output;
  BackgroundConfig background{.kind = BackgroundConfig::Solid{"#1e3a8a"}};
  ChromeConfig chrome;
  chrome.style = ChromeStyle::phone;
  const SourceGeometry source{.width = 1170, .height = 2532, .scale_factor = 3.0};
  Compositor compositor =
      std::move(*Compositor::create(output, background, chrome, CursorConfig{}, KeyboardConfig{}, source));
  Canvas frame = *Canvas::create(1170, 2532);
  for (std::uint32_t y = 0; y < frame.height; ++y)
    for (std::uint32_t x = 0; x < frame.width; ++x)
      write_pixel(frame.at(x, y), y < 150 ? rgba_word(250, 250, 252) : rgba_word(static_cast<std::uint8_t>(x), 90, 200));
  SessionAssets assets = load_session_assets(ProjectConfig{}, compositor.layout());
  StatusBarState status = StatusBarState::initial(chrome.status_bar_bg);
  const std::vector<std::string> keys{"\xe2\x8c\x98", "K"};
  const KeystrokeBadge badge{keys, 0.2};
  Canvas out;
  CompositeTimings timings{};
  FrameInputs in{.frame = frame, .zoom = zoom, .zoom_exact = gliding, .keystrokes = {&badge, 1}, .status_bar = &status};
  int k = 0;
  for (auto _ : state) {
    if (gliding) in.zoom.x = zoom.x + 0.0001 * (k++ % 100);
    if (!compositor.compose_frame(in, assets, out, timings)) state.SkipWithError("compose failed");
    benchmark::DoNotOptimize(out.pixels.data());
  }
  // Milliseconds per frame of each stage.
  for (std::size_t i = 0; i < timings.size(); ++i)
    state.counters[std::string(kCompositeStages[i])] =
        benchmark::Counter(static_cast<double>(timings[i].count()) / 1e6 / static_cast<double>(state.iterations()));
}

BENCHMARK_CAPTURE(BM_ComposePhoneFrame, unzoomed, NormalizedRect{0, 0, 1, 1}, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ComposePhoneFrame, zoomed, NormalizedRect{0.25, 0.1, 0.5, 0.5}, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ComposePhoneFrame, zoomed_gliding, NormalizedRect{0.25, 0.1, 0.5, 0.5}, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ComposePhoneFrame, whole_screen_zoomed, NormalizedRect{0.05, 0.05, 0.9, 0.9}, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ComposePhoneFrame, whole_screen_gliding, NormalizedRect{0.05, 0.05, 0.9, 0.9}, true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
