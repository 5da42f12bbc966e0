// One 1920x1080 picture drawn as an overlay on a 1920x1080 canvas per frame:
// at its own size (opaque, and half-transparent during a fade), scaled to a
// smaller rectangle (still, so the scaled picture is kept; and moving, so it
// is resampled every frame), and stretched far beyond the canvas, where only
// the visible part is resampled.
#include <benchmark/benchmark.h>

#include "render/overlays/overlay.hpp"

namespace {

using namespace tapeloom;

Canvas make_picture(bool opaque) {
  Canvas c = *Canvas::create(1920, 1080);
  for (std::uint32_t y = 0; y < c.height; ++y)
    for (std::uint32_t x = 0; x < c.width; ++x)
      write_pixel(c.at(x, y), rgba_word(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 90,
                                        opaque ? 255 : static_cast<std::uint8_t>(x + y)));
  return c;
}

struct Draw {
  OverlayTarget target;
  double opacity;
  bool opaque;
  bool moving;  // a new target width every frame
};

void BM_Overlay1080p(benchmark::State& state, Draw d, unsigned threads) {
  RowBands bands(threads);
  const Canvas picture = make_picture(d.opaque);
  Canvas canvas = *Canvas::create(1920, 1080);
  canvas.fill(rgba_word(20, 40, 60));
  OverlayScaler scaler;
  scaler.plan(1920, 1080);
  Resizer scratch;
  std::uint32_t frame = 0;
  for (auto _ : state) {
    OverlayTarget t = d.target;
    if (d.moving) t.width += frame++ % 2;
    draw_overlay(canvas, picture, 0, t, d.opacity, &scaler, &scratch, &bands);
    benchmark::DoNotOptimize(canvas.pixels.data());
  }
}

BENCHMARK_CAPTURE(BM_Overlay1080p, own_size_opaque, Draw{{0, 0, 1920, 1080}, 1.0, true, false}, 0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Overlay1080p, own_size_fading, Draw{{0, 0, 1920, 1080}, 0.5, true, false}, 0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Overlay1080p, own_size_translucent, Draw{{0, 0, 1920, 1080}, 1.0, false, false}, 0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Overlay1080p, scaled_still, Draw{{320, 180, 1280, 720}, 0.8, true, false}, 0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Overlay1080p, scaled_moving, Draw{{320, 180, 1280, 720}, 0.8, true, true}, 0)
    ->Unit(benchmark::kMillisecond);
// The compositor's row bands, as the render uses them.
BENCHMARK_CAPTURE(BM_Overlay1080p, scaled_moving_banded, Draw{{320, 180, 1280, 720}, 0.8, true, true},
                  RowBands::default_threads())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Overlay1080p, stretched_100x_moving, Draw{{-95000, -53000, 192000, 108000}, 1.0, true, true}, 0)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
