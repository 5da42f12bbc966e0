// The render's conversion of a composed 1920x1080 frame into the encoder's
// planar 4:2:0, by kernel (0 scalar, 1 SSE2, 2 AVX2), on one thread and over
// the render's row bands; and the way back, a decoded 1920x1080 recording
// frame into RGBA, by kernel (0 scalar, 1 SSE2, 2 AVX2) on one thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/noise.hpp"
#include "render/draw/canvas.hpp"
#include "render/draw/row_bands.hpp"
#include "render/video/rgba_yuv.hpp"
#include "render/video/yuv_rgba.hpp"

namespace {

using namespace tapeloom;

void BM_RgbaToYuv420(benchmark::State& state) {
  const auto kernel = static_cast<PixelKernel>(state.range(0));
  if (!pixel_kernel_supported(kernel)) return state.SkipWithError("kernel not supported on this CPU");
  constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
  const std::vector<std::uint8_t> frame = noise_bytes(std::size_t{kWidth} * kHeight * 4);
  std::vector<std::uint8_t> out(yuv420_layout(kWidth, kHeight).size());
  RowBands bands(state.range(1) ? RowBands::default_threads() : 0);
  const auto pairs = static_cast<std::uint32_t>(yuv420_layout(kWidth, kHeight).chroma_height);
  for (auto _ : state) {
    bands.run(pairs, [&](std::uint32_t b, std::uint32_t e) {
      rgba_to_yuv420_rows(frame.data(), kWidth, kHeight, out.data(), b, e, kernel);
    });
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_RgbaToYuv420)
    ->ArgNames({"kernel", "bands"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_Yuv420ToRgba(benchmark::State& state) {
  const auto kernel = static_cast<PixelKernel>(state.range(0));
  if (!pixel_kernel_supported(kernel)) return state.SkipWithError("kernel not supported on this CPU");
  constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
  const std::vector<std::uint8_t> planes = noise_bytes(yuv420_layout(kWidth, kHeight).size());
  std::vector<std::uint8_t> rgba(std::size_t{kWidth} * kHeight * 4);
  for (auto _ : state) {
    yuv420_to_rgba(planes.data(), kWidth, kHeight, rgba.data(), kernel);
    benchmark::DoNotOptimize(rgba.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(rgba.size()));
}
BENCHMARK(BM_Yuv420ToRgba)->ArgName("kernel")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
