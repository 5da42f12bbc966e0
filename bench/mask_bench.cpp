// Masks over a 1920x1080 canvas on one core: a spotlight (everything outside
// a rectangle blurred and dimmed, blur 1: a 96-pixel radius), a blur mask over
// a third of the frame, and the box blur alone at small and large radii
// (running sums: the cost should not follow the radius). Each frame changes
// one pixel under the mask, so its blur is computed afresh; the "_still"
// cases repeat one frame, whose blur the mask keeps from the frame before.
#include <benchmark/benchmark.h>

#include "render/masks/mask.hpp"

namespace {

using namespace tapeloom;

Canvas make_canvas() {
  Canvas c = *Canvas::create(1920, 1080);
  for (std::uint32_t y = 0; y < c.height; ++y)
    for (std::uint32_t x = 0; x < c.width; ++x)
      write_pixel(c.at(x, y), rgba_word(static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 3), 200, 255));
  return c;
}

const FramePlacement kContent{.content_x = 320, .content_y = 166, .content_w = 1280, .content_h = 720};

// Starts the next frame (untimed): the original again, with one pixel in the
// middle changed unless the page holds still.
void next_frame(benchmark::State& state, Canvas& original, Canvas& c, std::uint8_t& n, bool still) {
  state.PauseTiming();
  if (!still) original.at(960, 540)[0] = ++n;
  std::copy(original.pixels.begin(), original.pixels.end(), c.pixels.begin());
  state.ResumeTiming();
}

void BM_Mask(benchmark::State& state, MaskFrame mask, FramePlacement placement = kContent, bool still = false) {
  Canvas original = make_canvas();
  Canvas c = original;
  MaskScratch scratch;
  std::uint8_t n = 0;
  for (auto _ : state) {
    next_frame(state, original, c, n, still);
    apply_mask(c, mask, placement, scratch);
    benchmark::DoNotOptimize(c.pixels.data());
  }
}

void BM_BoxBlur(benchmark::State& state) {
  Canvas original = make_canvas();
  Canvas c = original;
  MaskScratch scratch;
  std::uint8_t n = 0;
  for (auto _ : state) {
    next_frame(state, original, c, n, false);
    box_blur_region(c, 0, 0, c.width, c.height, static_cast<std::uint64_t>(state.range(0)), scratch);
    benchmark::DoNotOptimize(c.pixels.data());
  }
}

const MaskFrame kSpotlight{.state = {.rect = {0.3, 0.3, 0.4, 0.3}, .radii = {0.05, 0.05, 0.05, 0.05}, .opacity = 1,
                                     .blur = 1, .feather = 12, .colour = rgba_word(0, 0, 0, 128)},
                           .inverted = true};
const MaskFrame kBlurMask{.state = {.rect = {0.1, 0.1, 0.5, 0.4}, .radii = {0.05, 0.05, 0.05, 0.05}, .opacity = 1,
                                    .blur = 0.3, .feather = 4, .colour = rgba_word(20, 20, 20, 80)}};

// The spotlight of render_bench's zoom-and-spotlight session: a lighter
// blur, whose passes spread a changed pixel over fewer rows.
const MaskFrame kLightSpotlight{.state = {.rect = {0.35, 0.4, 0.3, 0.2}, .radii = {0.1, 0.1, 0.1, 0.1}, .opacity = 1,
                                          .blur = 0.2, .feather = 24, .colour = rgba_word(0, 0, 0, 140)},
                                .inverted = true};

BENCHMARK_CAPTURE(BM_Mask, spotlight, kSpotlight)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mask, light_spotlight, kLightSpotlight)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mask, spotlight_still, kSpotlight, kContent, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mask, blur_mask, kBlurMask)->Unit(benchmark::kMillisecond);
// The render benchmark's mask: the page zoomed 2.16 times (content 1663 x 935
// on the canvas, enlarged around its middle), a third of it blurred.
const MaskFrame kZoomedMask{.state = {.rect = {0.32, 0.4, 0.3, 0.2}, .radii = {0.1, 0.1, 0.1, 0.1}, .opacity = 1,
                                      .blur = 0.5, .feather = 6, .colour = rgba_word(0, 0, 0, 60)}};
BENCHMARK_CAPTURE(BM_Mask, zoomed_blur_mask, kZoomedMask,
                  FramePlacement{.content_x = -836, .content_y = -469, .content_w = 3592, .content_h = 2020,
                                 .magnification = 2.16})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mask, zoomed_blur_mask_still, kZoomedMask,
                  FramePlacement{.content_x = -836, .content_y = -469, .content_w = 3592, .content_h = 2020,
                                 .magnification = 2.16},
                  true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoxBlur)->Arg(2)->Arg(96)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
