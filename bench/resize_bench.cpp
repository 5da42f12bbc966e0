// Resizing a 2560x1440 frame to 1920x1080: our resampler against libswscale
// (bicubic with B = 0, C = 0.5, full chroma, accurate rounding; and Lanczos),
// side by side in one run.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <vector>

#include "render/draw/canvas.hpp"
#include "render/draw/resize.hpp"

namespace {

using tapeloom::Canvas;

// Both axes shrink by the same 4:3, so every four source pixels become three.
constexpr std::uint32_t kSrcW = 2560, kSrcH = 1440, kDstW = 1920, kDstH = 1080;

// A busy opaque test picture: diagonal gradients with a fine checker.
Canvas make_source() {
  Canvas c = *Canvas::create(kSrcW, kSrcH);
  for (std::uint32_t y = 0; y < kSrcH; ++y) {
    for (std::uint32_t x = 0; x < kSrcW; ++x) {
      std::uint8_t* p = c.at(x, y);
      // The ramp stays within a byte: x = 2559 gives 2559 * 255 / 2560 = 254.
      p[0] = static_cast<std::uint8_t>(x * 255 / kSrcW);
      p[1] = static_cast<std::uint8_t>(y * 255 / kSrcH);
      // Squares of 3x3 pixels alternate by the parity of their column plus row: (0,0) gives 30,
      // (3,0) gives 220 and (3,3) gives 30 again.
      p[2] = ((x / 3 + y / 3) & 1) ? 220 : 30;
      p[3] = 255;
    }
  }
  return c;
}

// Frames and the resizer are set up before the loop, so only the resize calls are timed and one
// Resizer serves all iterations.
void BM_Ours(benchmark::State& state, tapeloom::ResampleFilter filter) {
  const Canvas src = make_source();
  Canvas dst = *Canvas::create(kDstW, kDstH);
  tapeloom::Resizer resizer;
  for (auto _ : state) {
    resizer.resize(src, dst, filter);
    // Keeps the compiler from treating the output as unused and dropping the work being timed.
    benchmark::DoNotOptimize(dst.pixels.data());
  }
}

void BM_Swscale(benchmark::State& state, int flags, double param0, double param1) {
  const Canvas src = make_source();
  Canvas dst = *Canvas::create(kDstW, kDstH);
  const double params[2] = {param0, param1};
  SwsContext* ctx = sws_getContext(kSrcW, kSrcH, AV_PIX_FMT_RGBA, kDstW, kDstH, AV_PIX_FMT_RGBA,
                                   flags | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_ACCURATE_RND, nullptr,
                                   nullptr, params);
  if (!ctx) {
    // Marks this case as failed in the report; returning here keeps the null context away from
    // sws_scale.
    state.SkipWithError("sws_getContext failed");
    return;
  }
  const std::uint8_t* in[1] = {src.pixels.data()};
  const int in_stride[1] = {static_cast<int>(src.stride())};
  std::uint8_t* out[1] = {dst.pixels.data()};
  const int out_stride[1] = {static_cast<int>(dst.stride())};
  for (auto _ : state) {
    // Row 0 and height kSrcH hand over the whole frame as a single slice.
    sws_scale(ctx, in, in_stride, 0, kSrcH, out, out_stride);
    benchmark::DoNotOptimize(dst.pixels.data());
  }
  sws_freeContext(ctx);
}

BENCHMARK_CAPTURE(BM_Ours, catmull_rom, tapeloom::ResampleFilter::catmull_rom)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ours, lanczos3, tapeloom::ResampleFilter::lanczos3)->Unit(benchmark::kMillisecond);
// The two parameters are B and C of the cubic; 0 and 0.5 make it Catmull-Rom, the counterpart of
// our catmull_rom case.
BENCHMARK_CAPTURE(BM_Swscale, bicubic_b0_c05, SWS_BICUBIC, 0.0, 0.5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Swscale, lanczos, SWS_LANCZOS, SWS_PARAM_DEFAULT, SWS_PARAM_DEFAULT)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
