#include "render/video/rgba_yuv.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>
#include <vector>

#include "support/test_env.hpp"

namespace tapeloom {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::TempDir;

constexpr PixelKernel kKernels[] = {PixelKernel::scalar, PixelKernel::sse2, PixelKernel::avx2};

// A frame of noise, or with `every_colour` each pixel its own colour in
// order (all 2^24 of them in a 4096x4096 frame); the alpha bytes are noise
// either way, which nothing may read.
Bytes frame(std::uint32_t width, std::uint32_t height, bool every_colour) {
  Bytes rgba(std::size_t{width} * height * 4);
  std::mt19937 random(width * 131 + height);
  for (std::size_t i = 0; i < rgba.size() / 4; ++i) {
    const std::uint32_t c = every_colour ? static_cast<std::uint32_t>(i) : random();
    rgba[i * 4] = static_cast<std::uint8_t>(c);
    rgba[i * 4 + 1] = static_cast<std::uint8_t>(c >> 8);
    rgba[i * 4 + 2] = static_cast<std::uint8_t>(c >> 16);
    rgba[i * 4 + 3] = static_cast<std::uint8_t>(random());
  }
  return rgba;
}

Bytes convert(const Bytes& rgba, std::uint32_t width, std::uint32_t height, PixelKernel kernel) {
  Bytes yuv(yuv420_layout(width, height).size());
  rgba_to_yuv420(rgba.data(), width, height, yuv.data(), kernel);
  return yuv;
}

// ffmpeg's own conversion of the frame, run at test time. Its scaler flags:
// "area" makes each chroma sample from its 2x2 block, and "accurate_rnd"
// keeps its vector code on exact rounding (without it some chroma samples
// of a frame of noise, about one in sixteen, come out one step off).
Bytes ffmpeg_yuv420(const TempDir& dir, const Bytes& rgba, std::uint32_t width, std::uint32_t height) {
  testing::write_file(dir / "in.rgba", std::string(rgba.begin(), rgba.end()));
  int status = 0;
  const std::string out = testing::run_shell(
      fmt::format("ffmpeg -v error -y -f rawvideo -pix_fmt rgba -s {}x{} -i 'file:{}' "
                  "-vf scale=out_color_matrix=bt709:out_range=tv:flags=area+accurate_rnd,format=yuv420p "
                  "-f rawvideo 'file:{}' 2>&1",
                  width, height, (dir / "in.rgba").string(), (dir / "out.yuv").string()),
      &status);
  if (status != 0) ADD_FAILURE() << out;
  const std::string yuv = testing::read_file(dir / "out.yuv");
  return {yuv.begin(), yuv.end()};
}

// Even sizes of at least four rows: with two, ffmpeg's chroma filter over a
// single output row is not the 2x2 mean.
TEST(RgbaToYuv, EveryKernelGivesFfmpegsBytes) {
  struct Case {
    std::uint32_t width, height;
    bool every_colour;
  } cases[] = {
      {4096, 4096, true},  // every colour's luma, and chroma of neighbouring colours
      {1920, 1080, false}, {1922, 6, false}, {1928, 4, false}, {1366, 8, false},
      {6, 4, false},       {34, 4, false},   {30, 10, false},  {2, 8, false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const Bytes rgba = frame(c.width, c.height, c.every_colour);
    const Bytes expected = ffmpeg_yuv420(dir, rgba, c.width, c.height);
    ASSERT_EQ(expected.size(), yuv420_layout(c.width, c.height).size());
    for (PixelKernel kernel : kKernels) {
      if (!pixel_kernel_supported(kernel)) continue;
      const Bytes yuv = convert(rgba, c.width, c.height, kernel);
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < yuv.size(); ++i) wrong += yuv[i] != expected[i];
      EXPECT_EQ(wrong, 0u) << c.width << "x" << c.height << " kernel " << static_cast<int>(kernel);
    }
  }
}

TEST(RgbaToYuv, PrimariesGreyBlackAndWhiteTakeTheirBt709LimitedRangeValues) {
  struct Case {
    std::uint8_t r, g, b;
    std::uint8_t y, u, v;
  } cases[] = {
      {0, 0, 0, 16, 128, 128},       {255, 255, 255, 235, 128, 128}, {128, 128, 128, 126, 128, 128},
      {255, 0, 0, 63, 102, 240},     {0, 255, 0, 173, 42, 26},       {0, 0, 255, 32, 240, 118},
      {0x3b, 0x5b, 0xdb, 96, 187, 109},
  };
  for (PixelKernel kernel : kKernels) {
    if (!pixel_kernel_supported(kernel)) continue;
    for (const Case& c : cases) {
      Bytes rgba(40 * 4 * 4);
      for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = c.r;
        rgba[i + 1] = c.g;
        rgba[i + 2] = c.b;
      }
      const Bytes yuv = convert(rgba, 40, 4, kernel);
      Bytes expected(40 * 4, c.y);
      expected.insert(expected.end(), 20 * 2, c.u);
      expected.insert(expected.end(), 20 * 2, c.v);
      EXPECT_EQ(yuv, expected) << int{c.r} << "," << int{c.g} << "," << int{c.b} << " kernel "
                               << static_cast<int>(kernel);
    }
  }
}

// The vector kernels cover sixteen or thirty-two columns a step and leave the
// rest to narrower code; every width around those steps and odd heights give
// the scalar kernel's bytes, and so does a frame converted in pieces of row
// pairs, each writing its own rows only.
TEST(RgbaToYuv, EveryKernelGivesTheScalarBytesAtEverySizeAndInPieces) {
  for (std::uint32_t width = 1; width <= 70; ++width) {
    for (std::uint32_t height : {1u, 2u, 3u, 5u, 6u}) {
      const Bytes rgba = frame(width, height, false);
      const Bytes scalar = convert(rgba, width, height, PixelKernel::scalar);
      const auto pairs = static_cast<std::uint32_t>(yuv420_layout(width, height).chroma_height);
      for (PixelKernel kernel : kKernels) {
        if (!pixel_kernel_supported(kernel)) continue;
        EXPECT_EQ(convert(rgba, width, height, kernel), scalar)
            << width << "x" << height << " kernel " << static_cast<int>(kernel);
        Bytes pieces(scalar.size() + 16, 0xee);
        for (std::uint32_t p = pairs; p > 0; --p)
          rgba_to_yuv420_rows(rgba.data(), width, height, pieces.data(), p - 1, p, kernel);
        Bytes expected = scalar;
        expected.resize(pieces.size(), 0xee);  // nothing written past the frame
        EXPECT_EQ(pieces, expected) << width << "x" << height << " kernel " << static_cast<int>(kernel) << " in pieces";
      }
    }
  }
}

}  // namespace
}  // namespace tapeloom
