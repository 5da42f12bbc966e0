#include "render/draw/canvas.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace tapeloom {
namespace {

TEST(Canvas, SizesAreCheckedInSixtyFourBits) {
  constexpr auto u32max = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(*rgba_byte_size(1920, 1080), 1920u * 1080 * 4);
  EXPECT_EQ(*rgba_byte_size(0, u32max), 0u);
  EXPECT_EQ(*rgba_byte_size(16384, 16384), kMaxImageBytes);
  // 65536 x 65536 x 4 wraps to 0 in 32 bits; it must be refused, not allocated empty.
  for (auto [w, h] : {std::pair<std::uint64_t, std::uint64_t>{65536, 65536}, {u32max, u32max}, {16385, 16384}}) {
    auto size = rgba_byte_size(w, h);
    ASSERT_FALSE(size) << w << "x" << h;
    EXPECT_NE(size.error().text().find("too large"), std::string::npos);
  }
  EXPECT_FALSE(Canvas::create(u32max, 2));
}

TEST(Canvas, CreateClearsAndReshapeKeepsTheBuffer) {
  Canvas c = *Canvas::create(3, 2);
  EXPECT_EQ(c.pixels.size(), 24u);
  for (std::uint8_t b : c.pixels) EXPECT_EQ(b, 0);
  c.fill(rgba_word(1, 2, 3, 4));
  EXPECT_EQ(read_pixel(c.at(2, 1)), rgba_word(1, 2, 3, 4));
  const std::uint8_t* before = c.pixels.data();
  ASSERT_TRUE(c.reshape(2, 3));
  EXPECT_EQ(c.pixels.data(), before);
  EXPECT_EQ(c.width, 2u);
  ASSERT_FALSE(c.reshape(70000, 70000));
  EXPECT_EQ(c.width, 2u);  // a refused size leaves the image as it was
  EXPECT_EQ(c.height, 3u);
}

TEST(ImageView, CropClipsToTheView) {
  Canvas c = *Canvas::create(10, 6);
  const ImageView v = ImageView(c).crop(8, 4, 5, 5);
  EXPECT_EQ(v.width, 2u);
  EXPECT_EQ(v.height, 2u);
  EXPECT_EQ(v.data, c.at(8, 4));
  EXPECT_TRUE(ImageView(c).crop(10, 0, 3, 3).empty());
}

TEST(Canvas, OpacityLooksAtEveryAlphaAndNothingElse) {
  // Row widths around the four-pixel steps of the scan, with the one
  // translucent pixel at every place in turn.
  for (std::uint32_t width : {1u, 3u, 4u, 5u, 8u, 9u, 17u}) {
    std::vector<std::uint8_t> row(std::size_t{width} * 4, 255);
    // Colour bytes of zero say nothing about opacity.
    for (std::size_t i = 0; i < row.size(); i += 4) row[i] = row[i + 1] = row[i + 2] = 0;
    EXPECT_TRUE(pixels_opaque(row.data(), width)) << width;
    for (std::uint32_t x = 0; x < width; ++x) {
      row[std::size_t{x} * 4 + 3] = 254;
      EXPECT_FALSE(pixels_opaque(row.data(), width)) << width << " at " << x;
      Canvas c = *Canvas::create(width, 2);
      std::memcpy(c.pixels.data() + std::size_t{width} * 4, row.data(), row.size());
      std::fill_n(c.pixels.begin(), std::size_t{width} * 4, std::uint8_t{255});
      EXPECT_FALSE(is_opaque(c)) << width << " at " << x;
      row[std::size_t{x} * 4 + 3] = 255;
    }
  }
}

}  // namespace
}  // namespace tapeloom
