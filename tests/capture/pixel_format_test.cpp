/*
 * Checks how raw X11 image bytes become BGRA with four bytes a pixel. An ImageFormat gives the
 * bits per pixel, byte order, row padding and channel masks; convert_to_bgra uses it to find each
 * pixel, pick out its channels and set alpha to 255. One table covers layouts that convert,
 * another covers input that must be refused with an exact message, and stride() is checked on its
 * own because it decides where a row starts.
 */
#include "capture/platform/linux/pixel_format.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tapeloom {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ConvertToBgra, DecodesEveryLayoutIntoOpaqueBgra) {
  ImageFormat bgrx;  // the common 24-bit true-colour layout
  ImageFormat rgbx = bgrx;
  // Bytes 10, 20, 30, 0 read least significant first give 0x001E140A. The low byte is now red (10)
  // and the third is blue (30), so the output is 30, 20, 10, 255.
  rgbx.red_mask = 0x000000FF;
  rgbx.blue_mask = 0x00FF0000;
  ImageFormat rgb565;
  rgb565.bits_per_pixel = 16;
  rgb565.red_mask = 0xF800;
  rgb565.green_mask = 0x07E0;
  rgb565.blue_mask = 0x001F;
  ImageFormat rgb565_msb = rgb565;
  rgb565_msb.lsb_first = false;
  ImageFormat packed24;  // 3 bytes a pixel, rows padded to 32 bits
  packed24.bits_per_pixel = 24;
  ImageFormat bgrx_msb = bgrx;
  bgrx_msb.lsb_first = false;
  ImageFormat depth30;
  // The bytes 00 00 F8 3F form 0x3FF80000. Green is 0x200 = 512 of 1023, and dropping its two low
  // bits gives 128.
  depth30.red_mask = 0x3FF00000;
  depth30.green_mask = 0x000FFC00;
  depth30.blue_mask = 0x000003FF;

  struct Case {
    const char* name;
    ImageFormat format;
    std::uint32_t width, height;
    // 0xEE marks row padding in the images below. A wrong stride would carry it into the output:
    // one 16-bit pixel takes 2 bytes, yet the next row starts at byte 4.
    Bytes image;
    Bytes want;
  } cases[] = {
      {"bgrx keeps bytes, alpha forced", bgrx, 2, 1, {1, 2, 3, 0, 4, 5, 6, 99}, {1, 2, 3, 255, 4, 5, 6, 255}},
      {"rgbx swaps red and blue", rgbx, 1, 1, {10, 20, 30, 0}, {30, 20, 10, 255}},
      {"565 white and pure red", rgb565, 2, 1, {0xFF, 0xFF, 0x00, 0xF8}, {255, 255, 255, 255, 0, 0, 255, 255}},
      {"565 most significant byte first", rgb565_msb, 1, 1, {0x07, 0xE0}, {0, 255, 0, 255}},
      {"565 rows padded to 32 bits", rgb565, 1, 2, {0x1F, 0x00, 0xEE, 0xEE, 0x00, 0xF8, 0xEE, 0xEE},
       {255, 0, 0, 255, 0, 0, 255, 255}},
      {"packed 24-bit", packed24, 1, 2, {1, 2, 3, 0xEE, 4, 5, 6, 0xEE}, {1, 2, 3, 255, 4, 5, 6, 255}},
      {"32-bit most significant byte first", bgrx_msb, 1, 1, {0, 30, 20, 10}, {10, 20, 30, 255}},
      // 10-bit channels keep their top 8 bits: red 0x3FF, green 0x200, blue 0.
      {"30-bit colour", depth30, 1, 1, {0x00, 0x00, 0xF8, 0x3F}, {0, 128, 255, 255}},
  };
  for (auto& c : cases) {
    // The output rows have no padding, whatever the source has.
    Bytes out(std::size_t{c.width} * c.height * 4);
    auto ok = convert_to_bgra(c.image, c.format, c.width, c.height, out);
    ASSERT_TRUE(ok) << c.name << ": " << ok.error().chain();
    EXPECT_EQ(out, c.want) << c.name;
  }
}

TEST(ConvertToBgra, ConvertsTheCommonLayoutInPlace) {
  Bytes buf = {9, 8, 7, 0, 6, 5, 4, 1};
  // Source and destination are the same buffer. This works for this layout because a pixel keeps
  // its offset and its colour bytes, and only the fourth byte changes.
  ASSERT_TRUE(convert_to_bgra(buf, ImageFormat{}, 2, 1, buf));
  EXPECT_EQ(buf, (Bytes{9, 8, 7, 255, 6, 5, 4, 255}));
}

TEST(ConvertToBgra, RefusesImagesThatDoNotFit) {
  ImageFormat bgrx;
  ImageFormat rgbx = bgrx;
  rgbx.red_mask = 0xFF;
  rgbx.blue_mask = 0xFF0000;
  ImageFormat rgb565;
  rgb565.bits_per_pixel = 16;
  rgb565.red_mask = 0xF800;
  rgb565.green_mask = 0x07E0;
  rgb565.blue_mask = 0x001F;
  ImageFormat pseudo = rgb565;  // a palette visual has no channel masks
  pseudo.bits_per_pixel = 8;
  pseudo.red_mask = pseudo.green_mask = pseudo.blue_mask = 0;
  ImageFormat split = rgb565;
  // 0xF00F has two separate runs of set bits, so no single shift and width describe the channel.
  split.red_mask = 0xF00F;
  ImageFormat mono = rgb565;
  mono.bits_per_pixel = 1;

  struct Case {
    const char* name;
    ImageFormat format;
    // Images are 2x2: 32-bit layouts need 2 * 4 * 2 = 16 bytes and 565 needs 2 * 2 * 2 = 8. The
    // 64-byte cases have bytes to spare, so the format itself must cause the error.
    std::size_t image_bytes;
    const char* error;
  } cases[] = {
      {"bgrx short", bgrx, 15, "X11 image data too short: have 15 bytes, need 16"},
      {"rgbx short", rgbx, 0, "X11 image data too short: have 0 bytes, need 16"},
      {"565 short", rgb565, 7, "X11 image parse: image data too short: have 7 bytes, need 8"},
      {"no masks", pseudo, 64, "pixel layout: visual has no red mask"},
      {"split mask", split, 64, "pixel layout: red mask 0xf00f is not contiguous"},
      {"1 bit per pixel", mono, 64, "X11 image parse: unsupported bits per pixel 1"},
  };
  for (const auto& c : cases) {
    Bytes image(c.image_bytes, 0);
    Bytes out(16, 0);
    auto ok = convert_to_bgra(image, c.format, 2, 2, out);
    ASSERT_FALSE(ok) << c.name;
    EXPECT_EQ(ok.error().chain(), c.error) << c.name;
  }
}

TEST(ImageFormat, PadsRowsToTheScanlinePad) {
  ImageFormat f;
  f.bits_per_pixel = 24;
  f.scanline_pad = 32;
  // 24 bits round up to 32, or 4 bytes; three pixels take 72 bits, which round up to 96, or 12
  // bytes.
  EXPECT_EQ(f.stride(1), 4u);
  EXPECT_EQ(f.stride(3), 12u);
  f.bits_per_pixel = 16;
  EXPECT_EQ(f.stride(3), 8u);
  f.bits_per_pixel = 32;
  EXPECT_EQ(f.stride(801), 3204u);
}

}  // namespace
}  // namespace tapeloom
