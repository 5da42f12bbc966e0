#include "capture/platform/linux/yuv420.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/test_env.hpp"

namespace tapeloom {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::TempDir;

struct Rgb {
  std::uint8_t r, g, b;
};

// A BGRX frame whose fourth bytes are noise: nothing may read them.
Bytes make_frame(std::uint32_t w, std::uint32_t h, const std::function<Rgb(std::uint32_t, std::uint32_t)>& colour) {
  Bytes f(std::size_t{w} * h * 4);
  std::minstd_rand noise(7);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgb c = colour(x, y);
      std::uint8_t* p = f.data() + (std::size_t{y} * w + x) * 4;
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
      p[3] = static_cast<std::uint8_t>(noise());
    }
  }
  return f;
}

Bytes convert(const Bytes& frame, std::uint32_t w, std::uint32_t h, PixelKernel kernel = best_pixel_kernel()) {
  Bytes out(yuv420_layout(w, h).size());
  bgrx_to_yuv420(frame.data(), std::size_t{w} * 4, w, h, out.data(), kernel);
  return out;
}

// ffmpeg's own conversion of the frame (its fourth bytes made opaque), with
// `scale` flags as given or ffmpeg's defaults when empty.
Bytes ffmpeg_yuv420(Bytes frame, std::uint32_t w, std::uint32_t h, const std::string& flags) {
  for (std::size_t i = 3; i < frame.size(); i += 4) frame[i] = 255;
  TempDir dir;
  std::string in(frame.begin(), frame.end());
  testing::write_file(dir / "in.bgra", in);
  const std::string filter = flags.empty() ? "" : "-vf scale=flags=" + flags;
  int status = 0;
  testing::run_shell(fmt::format("ffmpeg -v error -f rawvideo -pix_fmt bgra -s {}x{} -i 'file:{}' {} -pix_fmt yuv420p "
                                 "-f rawvideo -y 'file:{}'",
                                 w, h, (dir / "in.bgra").string(), filter, (dir / "out.yuv").string()),
                     &status);
  EXPECT_EQ(status, 0);
  const std::string out = testing::read_file(dir / "out.yuv");
  return Bytes(out.begin(), out.end());
}

// The largest difference in each plane, Y, U and V.
std::array<int, 3> plane_differences(const Bytes& a, const Bytes& b, std::uint32_t w, std::uint32_t h) {
  std::array<int, 3> worst{1000, 1000, 1000};
  if (a.size() != b.size() || a.size() != yuv420_layout(w, h).size()) return worst;
  worst = {0, 0, 0};
  const std::size_t luma = std::size_t{w} * h;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int plane = i < luma ? 0 : i < luma + (a.size() - luma) / 2 ? 1 : 2;
    worst[plane] = std::max(worst[plane], std::abs(int{a[i]} - int{b[i]}));
  }
  return worst;
}

Rgb pure(std::uint32_t i) {
  static constexpr Rgb kColours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0},
                                     {0, 255, 255}, {255, 0, 255}, {0, 0, 0}, {255, 255, 255}};
  return kColours[i % 8];
}

// Every frame against ffmpeg's conversion with 2x2 means for chroma ("area")
// and exact rounding: the same luma, chroma within one step (ffmpeg rounds
// its intermediate sums a little differently; ours is the nearest, as
// EveryColourRoundsToNearest shows). Against the conversion ffmpeg does by
// default (which the encoder did before it took planar frames) only where
// colour does not change between rows: the default filters chroma over four
// rows and overshoots at an edge across rows (by up to 12 steps at red over
// blue), where the 2x2 mean does not.
TEST(Yuv420, MatchesFfmpegsConversionWithinOneStep) {
  std::mt19937 random(3);
  struct Case {
    const char* name;
    std::uint32_t w, h;
    std::function<Rgb(std::uint32_t, std::uint32_t)> colour;
    bool rows_alike;
  } cases[] = {
      {"pure colours in columns", 48, 16, [](auto x, auto) { return pure(x / 6); }, true},
      {"pure colours in odd columns", 50, 6, [](auto x, auto) { return pure(x / 3); }, true},
      {"grey ramp", 256, 4, [](auto x, auto) { auto v = static_cast<std::uint8_t>(x); return Rgb{v, v, v}; }, true},
      {"red and blue ramps", 256, 4,
       [](auto x, auto) { return Rgb{static_cast<std::uint8_t>(x), 40, static_cast<std::uint8_t>(255 - x)}; }, true},
      {"two-dimensional ramps", 64, 64,
       [](auto x, auto y) {
         return Rgb{static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 4),
                    static_cast<std::uint8_t>((x + y) * 2)};
       },
       false},
      {"pure colours in a checkerboard of 2x2 cells", 40, 24, [](auto x, auto y) { return pure(x / 2 + y / 2 * 3); },
       false},
      {"pure colours in a checkerboard of single pixels", 40, 24, [](auto x, auto y) { return pure(x + y * 3); },
       false},
      {"edges across blocks", 38, 22, [](auto x, auto y) { return pure((x + 1) / 3 + (y + 1) / 5); }, false},
      {"noise", 70, 30,
       [&](auto, auto) {
         return Rgb{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                    static_cast<std::uint8_t>(random())};
       },
       false},
  };
  for (const auto& c : cases) {
    const Bytes frame = make_frame(c.w, c.h, c.colour);
    const Bytes ours = convert(frame, c.w, c.h);
    const auto area = plane_differences(ours, ffmpeg_yuv420(frame, c.w, c.h, "area+accurate_rnd"), c.w, c.h);
    EXPECT_EQ(area[0], 0) << c.name;
    EXPECT_LE(std::max({area[1], area[2]}), 1)
        << c.name << ": Y, U, V off by " << area[0] << ", " << area[1] << ", " << area[2];
    if (c.rows_alike) {
      const auto d = plane_differences(ours, ffmpeg_yuv420(frame, c.w, c.h, ""), c.w, c.h);
      EXPECT_LE(std::max({d[0], d[1], d[2]}), 1)
          << c.name << " against the default conversion: Y, U, V off by " << d[0] << ", " << d[1] << ", " << d[2];
    }
  }
}

// Every colour, as a 2x2 block of its own, comes out as the nearest Y, U and
// V to the exact BT.601 limited-range values; only where an exact value lies
// within a hundredth of a step of halfway may it go the other way (luma there
// as ffmpeg rounds it).
TEST(Yuv420, EveryColourRoundsToNearest) {
  constexpr std::uint32_t kBlocks = 4096, w = kBlocks * 2, h = 2;
  Bytes frame(std::size_t{w} * h * 4), out(yuv420_layout(w, h).size());
  std::array<double, 3> worst{0, 0, 0};
  for (std::uint32_t high = 0; high < (1u << 24) / kBlocks; ++high) {
    for (std::uint32_t i = 0; i < kBlocks; ++i) {
      const std::uint32_t colour = high * kBlocks + i;
      for (std::uint32_t k = 0; k < 4; ++k) {
        std::uint8_t* p = frame.data() + ((k >> 1) * std::size_t{w} + i * 2 + (k & 1)) * 4;
        p[0] = static_cast<std::uint8_t>(colour);
        p[1] = static_cast<std::uint8_t>(colour >> 8);
        p[2] = static_cast<std::uint8_t>(colour >> 16);
      }
    }
    bgrx_to_yuv420(frame.data(), std::size_t{w} * 4, w, h, out.data());
    for (std::uint32_t i = 0; i < kBlocks; ++i) {
      const std::uint32_t colour = high * kBlocks + i;
      const double r = colour >> 16, g = (colour >> 8) & 255, b = colour & 255;
      const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
      const std::array<double, 3> exact{16 + 219 * luma / 255, 128 + 224 * (b - luma) / (1.772 * 255),
                                        128 + 224 * (r - luma) / (1.402 * 255)};
      const std::array<int, 3> got{out[i * 2], out[std::size_t{w} * h + i], out[std::size_t{w} * h + w / 2 + i]};
      for (int plane = 0; plane < 3; ++plane) worst[plane] = std::max(worst[plane], std::abs(got[plane] - exact[plane]));
    }
  }
  for (int plane = 0; plane < 3; ++plane) EXPECT_LE(worst[plane], 0.51) << "plane " << plane;
}

TEST(Yuv420, BlackWhiteAndGreyHitTheRangesExactly) {
  struct Case {
    Rgb colour;
    std::uint8_t y, u, v;
  } cases[] = {
      {{0, 0, 0}, 16, 128, 128},
      {{255, 255, 255}, 235, 128, 128},
      {{128, 128, 128}, 126, 128, 128},
      {{1, 1, 1}, 17, 128, 128},
      {{255, 0, 0}, 81, 90, 240},
      {{0, 0, 255}, 41, 240, 110},
  };
  for (PixelKernel kernel : {PixelKernel::scalar, PixelKernel::sse2, PixelKernel::avx2}) {
    if (!pixel_kernel_supported(kernel)) continue;
    for (const auto& c : cases) {
      const Bytes out = convert(make_frame(34, 4, [&](auto, auto) { return c.colour; }), 34, 4, kernel);
      const std::size_t luma = 34 * 4, chroma = 17 * 2;
      for (std::size_t i = 0; i < luma; ++i) ASSERT_EQ(out[i], c.y) << int{c.colour.r} << " at " << i;
      for (std::size_t i = 0; i < chroma; ++i) {
        ASSERT_EQ(out[luma + i], c.u) << int{c.colour.r} << " at " << i;
        ASSERT_EQ(out[luma + chroma + i], c.v) << int{c.colour.r} << " at " << i;
      }
    }
  }
}

// The vector kernels cover sixteen or more columns a step and leave the rest
// to the scalar code; every size around those steps, odd ones and padded rows
// give the scalar kernel's bytes.
TEST(Yuv420, EveryKernelGivesTheScalarBytes) {
  std::mt19937 random(11);
  for (PixelKernel kernel : {PixelKernel::sse2, PixelKernel::avx2}) {
    if (!pixel_kernel_supported(kernel)) continue;
    for (std::uint32_t w = 1; w <= 70; ++w) {
      for (std::uint32_t h : {1u, 2u, 3u, 6u}) {
        for (std::size_t pad : {0u, 12u}) {
          const std::size_t stride = std::size_t{w} * 4 + pad;
          Bytes frame(stride * h);
          for (auto& b : frame) b = static_cast<std::uint8_t>(random());
          Bytes scalar(yuv420_layout(w, h).size()), vector(yuv420_layout(w, h).size());
          bgrx_to_yuv420(frame.data(), stride, w, h, scalar.data(), PixelKernel::scalar);
          bgrx_to_yuv420(frame.data(), stride, w, h, vector.data(), kernel);
          ASSERT_EQ(vector, scalar) << "kernel " << static_cast<int>(kernel) << ", " << w << "x" << h << ", pad " << pad;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tapeloom
