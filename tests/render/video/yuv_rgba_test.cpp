#include "render/video/yuv_rgba.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>
#include <vector>

#include "core/yuv420_layout.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

using testing::TempDir;

// ffmpeg's own RGBA for a planar frame, run at test time.
std::vector<std::uint8_t> ffmpeg_rgba(const TempDir& dir, const std::vector<std::uint8_t>& yuv, std::uint32_t width,
                                      std::uint32_t height) {
  testing::write_file(dir / "in.yuv", std::string(yuv.begin(), yuv.end()));
  int status = 0;
  const std::string out = testing::run_shell(
      fmt::format("ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s {}x{} -i '{}' -f rawvideo -pix_fmt rgba '{}' 2>&1",
                  width, height, (dir / "in.yuv").string(), (dir / "out.rgba").string()),
      &status);
  if (status != 0) ADD_FAILURE() << out;
  const std::string rgba = testing::read_file(dir / "out.rgba");
  return {rgba.begin(), rgba.end()};
}

// Every 2x2 block its own chroma pair and four lumas, cycling through all
// 256 x 256 x 256 combinations when the frame is large enough, with random
// noise over a seed for smaller ones.
std::vector<std::uint8_t> planes(std::uint32_t width, std::uint32_t height, bool noise) {
  const Yuv420Layout layout = yuv420_layout(width, height);
  std::vector<std::uint8_t> yuv(layout.size());
  const auto cw = static_cast<std::uint32_t>(layout.chroma_width), ch = static_cast<std::uint32_t>(layout.chroma_height);
  std::uint8_t* u = yuv.data() + layout.u_offset();
  std::uint8_t* v = yuv.data() + layout.v_offset();
  std::mt19937 random(width * 131 + height);
  for (std::uint32_t by = 0; by < ch; ++by) {
    for (std::uint32_t bx = 0; bx < cw; ++bx) {
      const std::uint32_t block = by * cw + bx;
      u[block] = noise ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>(block);
      v[block] = noise ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>(block >> 8);
      for (std::uint32_t k = 0; k < 4; ++k) {
        const std::uint32_t x = bx * 2 + (k & 1), y = by * 2 + (k >> 1);
        if (x >= width || y >= height) continue;
        yuv[std::size_t{y} * width + x] =
            noise ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>((block >> 16) * 4 + k);
      }
    }
  }
  return yuv;
}

TEST(YuvToRgba, EveryKernelGivesFfmpegsBytes) {
  struct Case {
    std::uint32_t width, height;
    bool noise;
  } cases[] = {
      {4096, 4096, false},  // every luma with every chroma pair
      {1920, 1080, true}, {1922, 6, true}, {1928, 4, true}, {1366, 8, true},
      {2, 2, true},       {6, 4, true},    {14, 2, true},   {30, 10, true},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const auto yuv = planes(c.width, c.height, c.noise);
    const auto expected = ffmpeg_rgba(dir, yuv, c.width, c.height);
    ASSERT_EQ(expected.size(), std::size_t{c.width} * c.height * 4);
    for (RgbaKernel kernel : {RgbaKernel::scalar, RgbaKernel::sse2}) {
      std::vector<std::uint8_t> rgba(expected.size());
      yuv420_to_rgba(yuv.data(), c.width, c.height, rgba.data(), kernel);
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < rgba.size(); ++i) wrong += rgba[i] != expected[i];
      EXPECT_EQ(wrong, 0u) << c.width << "x" << c.height << " kernel " << static_cast<int>(kernel);
    }
  }
}

TEST(YuvToRgba, KernelsAgreeAtEveryWidthAndOddEdges) {
  // Odd sizes never reach ffmpeg's fast conversion, so the kernels are only
  // held to each other there: the tail columns and rows share the last
  // chroma sample.
  for (std::uint32_t width = 1; width <= 70; ++width) {
    for (std::uint32_t height : {1u, 3u, 4u}) {
      const auto yuv = planes(width, height, true);
      std::vector<std::uint8_t> scalar(std::size_t{width} * height * 4), sse2(scalar.size());
      yuv420_to_rgba(yuv.data(), width, height, scalar.data(), RgbaKernel::scalar);
      yuv420_to_rgba(yuv.data(), width, height, sse2.data(), RgbaKernel::sse2);
      EXPECT_EQ(scalar, sse2) << width << "x" << height;
    }
  }
}

}  // namespace
}  // namespace tapeloom
