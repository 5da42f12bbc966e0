#include "render/video/yuv_rgba.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "capture/platform/linux/encoder.hpp"
#include "core/yuv420_layout.hpp"
#include "render/video/decoder.hpp"
#include "render/video/ffmpeg.hpp"
#include "render/video/rgba_yuv.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

using testing::TempDir;

// ffmpeg's own RGBA for a planar frame with the scaler flags the decoder
// gives it, run at test time.
std::vector<std::uint8_t> ffmpeg_rgba(const TempDir& dir, const std::vector<std::uint8_t>& yuv, std::uint32_t width,
                                      std::uint32_t height) {
  testing::write_file(dir / "in.yuv", std::string(yuv.begin(), yuv.end()));
  int status = 0;
  const std::string out = testing::run_shell(
      fmt::format("ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s {}x{} -i '{}' -sws_flags {} -f rawvideo "
                  "-pix_fmt rgba '{}' 2>&1",
                  width, height, (dir / "in.yuv").string(), kRgbaScalerFlags, (dir / "out.rgba").string()),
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

// Every kernel against ffmpeg, byte for byte, but for one kind of pixel
// that no legal frame holds: a luma above 235 with a blue-difference far
// above 240 overflows ffmpeg's blue, which comes out 0 where ours is 255.
TEST(YuvToRgba, EveryKernelGivesFfmpegsBytes) {
  struct Case {
    std::uint32_t width, height;
    bool noise;
  } cases[] = {
      {4096, 4096, false},  // every luma with every chroma pair
      {1920, 1080, true}, {1922, 6, true}, {1928, 4, true}, {1366, 8, true}, {1982, 2, true},
      {2, 2, true},       {6, 4, true},    {14, 2, true},   {30, 10, true},  {62, 4, true},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const auto yuv = planes(c.width, c.height, c.noise);
    const auto expected = ffmpeg_rgba(dir, yuv, c.width, c.height);
    ASSERT_EQ(expected.size(), std::size_t{c.width} * c.height * 4);
    const Yuv420Layout layout = yuv420_layout(c.width, c.height);
    for (PixelKernel kernel : {PixelKernel::scalar, PixelKernel::sse2, PixelKernel::avx2}) {
      if (!pixel_kernel_supported(kernel)) continue;
      std::vector<std::uint8_t> rgba(expected.size());
      yuv420_to_rgba(yuv.data(), c.width, c.height, rgba.data(), kernel);
      std::size_t wrong = 0, overflows = 0;
      for (std::size_t i = 0; i < rgba.size(); ++i) {
        if (rgba[i] == expected[i]) continue;
        const std::size_t pixel = i / 4, x = pixel % c.width, y = pixel / c.width;
        const int luma = yuv[pixel], u = yuv[layout.u_offset() + y / 2 * layout.chroma_width + x / 2];
        const bool overflow = i % 4 == 2 && expected[i] == 0 && rgba[i] == 255 && luma > 235 && u > 240;
        ++(overflow ? overflows : wrong);
      }
      EXPECT_EQ(wrong, 0u) << c.width << "x" << c.height << " kernel " << static_cast<int>(kernel);
      if (!c.noise) {
        EXPECT_GT(overflows, 0u) << "the all-colours frame reaches ffmpeg's overflow";
      }
    }
  }
}

// Colours the capture stores come back rounded to nearest, not a step
// darker: the page's #3b5bdb is stored as Y 98, U 189, V 105.
TEST(YuvToRgba, RoundsToNearest) {
  struct Case {
    std::uint8_t y, u, v;
    std::uint8_t r, g, b;
  } cases[] = {
      {98, 189, 105, 59, 90, 219},    {16, 128, 128, 0, 0, 0}, {235, 128, 128, 255, 255, 255},
      {126, 128, 128, 128, 128, 128}, {17, 128, 128, 1, 1, 1}, {81, 90, 240, 254, 0, 0},  // red, 254.4
      {41, 240, 110, 0, 0, 255},      {145, 54, 34, 0, 255, 1},                          // green, blue 0.9
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> yuv(yuv420_layout(34, 2).size(), c.y);
    std::fill(yuv.begin() + 68, yuv.begin() + 85, c.u);
    std::fill(yuv.begin() + 85, yuv.end(), c.v);
    for (PixelKernel kernel : {PixelKernel::scalar, PixelKernel::sse2, PixelKernel::avx2}) {
      if (!pixel_kernel_supported(kernel)) continue;
      std::vector<std::uint8_t> rgba(34 * 2 * 4);
      yuv420_to_rgba(yuv.data(), 34, 2, rgba.data(), kernel);
      for (std::size_t i = 0; i < rgba.size(); i += 4) {
        ASSERT_EQ((std::array<int, 4>{rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]}),
                  (std::array<int, 4>{c.r, c.g, c.b, 255}))
            << "Y " << int{c.y} << " kernel " << static_cast<int>(kernel) << " pixel " << i / 4;
      }
    }
  }
}

TEST(YuvToRgba, KernelsAgreeAtEveryWidthAndOddEdges) {
  // At odd sizes ffmpeg's nearest chroma sample drifts from the pixel's own
  // 2x2 block, so the kernels are only held to each other there: the tail
  // columns and rows share the last chroma sample. The widths pass every
  // step of the vector kernels (16 and 32 pixels) with every tail.
  for (std::uint32_t width = 1; width <= 100; ++width) {
    for (std::uint32_t height : {1u, 3u, 4u}) {
      const auto yuv = planes(width, height, true);
      std::vector<std::uint8_t> scalar(std::size_t{width} * height * 4);
      yuv420_to_rgba(yuv.data(), width, height, scalar.data(), PixelKernel::scalar);
      for (PixelKernel kernel : {PixelKernel::sse2, PixelKernel::avx2}) {
        if (!pixel_kernel_supported(kernel)) continue;
        std::vector<std::uint8_t> vector(scalar.size());
        yuv420_to_rgba(yuv.data(), width, height, vector.data(), kernel);
        EXPECT_EQ(scalar, vector) << width << "x" << height << " kernel " << static_cast<int>(kernel);
      }
    }
  }
}


// A page of solid colours goes the whole way: the capture's conversion into
// the recording, the recording decoded and turned into RGBA, the render's
// conversion into BT.709 and its encoder, then decoded by ffmpeg as the
// stream's colour description says and as a player that ignores it and
// assumes BT.709 limited range decodes it. Every colour comes back within 2
// steps of the page's.
TEST(YuvToRgba, ACapturedPagesColoursComeBackFromTheVideo) {
  struct Colour {
    const char* name;
    std::uint32_t rgb;
  } colours[] = {
      {"blue button", 0x3b5bdb}, {"red", 0xff0000},   {"green", 0x00ff00},      {"blue", 0x0000ff},
      {"black", 0x000000},       {"white", 0xffffff}, {"grey", 0x808080},       {"dark grey", 0x404040},
      {"light grey", 0xc0c0c0},  {"near black", 0x030303}, {"near white", 0xfcfcfc}, {"yellow", 0xffff00},
  };
  // One tile of 64x64 pixels per colour, four tiles a row.
  constexpr std::uint32_t kTile = 64, kColumns = 4, kRows = 3, kWidth = kTile * kColumns, kHeight = kTile * kRows;
  constexpr int kFrames = 8;
  const auto channel = [](std::uint32_t rgb, int c) { return static_cast<int>((rgb >> (16 - 8 * c)) & 0xff); };
  std::vector<std::uint8_t> page(std::size_t{kWidth} * kHeight * 4);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const std::uint32_t rgb = colours[y / kTile * kColumns + x / kTile].rgb;
      std::uint8_t* p = page.data() + (std::size_t{y} * kWidth + x) * 4;
      p[0] = static_cast<std::uint8_t>(channel(rgb, 2));
      p[1] = static_cast<std::uint8_t>(channel(rgb, 1));
      p[2] = static_cast<std::uint8_t>(channel(rgb, 0));
    }
  }
  TempDir dir;
  auto writer = VideoWriter::create(dir / "intermediate.mov", 30, kWidth, kHeight);
  ASSERT_TRUE(writer) << writer.error().chain();
  for (int i = 0; i < kFrames; ++i) {
    auto written = writer->write_frame(page, kWidth, kHeight, std::size_t{kWidth} * 4);
    ASSERT_TRUE(written) << written.error().chain();
  }
  auto finished = writer->finish();
  ASSERT_TRUE(finished) << finished.error().chain();

  auto decoder = VideoDecoder::open((dir / "intermediate.mov").string(), 30.0);
  ASSERT_TRUE(decoder) << decoder.error().chain();
  EXPECT_TRUE(decoder->planar);
  EncoderSettings settings;
  settings.width = kWidth;
  settings.height = kHeight;
  settings.threads = 1;
  settings.provenance = false;
  const std::string output = (dir / "output.mp4").string();
  auto encoder = FfmpegEncoder::spawn(settings, output);
  ASSERT_TRUE(encoder) << encoder.error().chain();
  std::vector<std::uint8_t> rgba(decoder->frame_bytes), planes(yuv420_layout(kWidth, kHeight).size());
  int decoded = 0;
  for (;; ++decoded) {
    auto more = decoder->read_frame(rgba);
    ASSERT_TRUE(more) << more.error().chain();
    if (!*more) break;
    rgba_to_yuv420(rgba.data(), kWidth, kHeight, planes.data());
    auto sent = encoder->write_frame(planes);
    ASSERT_TRUE(sent) << sent.error().chain();
  }
  EXPECT_EQ(decoded, kFrames);
  auto encoded = std::move(*encoder).finish();
  ASSERT_TRUE(encoded) << encoded.error().chain();

  for (const char* decode : {"format=rgb24", "scale=in_color_matrix=bt709:in_range=tv,format=rgb24"}) {
    int status = 0;
    const std::string rgb = testing::run_shell(
        fmt::format("ffmpeg -v error -i 'file:{}' -vf 'select=eq(n\\,4),{}' -frames:v 1 -f rawvideo -pix_fmt rgb24 "
                    "pipe:1",
                    output, decode),
        &status);
    ASSERT_EQ(status, 0) << decode;
    ASSERT_EQ(rgb.size(), std::size_t{kWidth} * kHeight * 3) << decode;
    for (std::size_t tile = 0; tile < std::size(colours); ++tile) {
      // The tile's middle, away from where the encoder blends neighbours.
      const std::size_t x = tile % kColumns * kTile + kTile / 2, y = tile / kColumns * kTile + kTile / 2;
      const std::size_t at = (y * kWidth + x) * 3;
      const std::size_t in_rgba = (y * kWidth + x) * 4;
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(static_cast<unsigned char>(rgb[at + c]), channel(colours[tile].rgb, c), 2)
            << colours[tile].name << ", channel " << c << ", " << decode << "; the render decoded the recording as "
            << int{rgba[in_rgba]} << "," << int{rgba[in_rgba + 1]} << "," << int{rgba[in_rgba + 2]};
      }
    }
  }
}

}  // namespace
}  // namespace tapeloom
