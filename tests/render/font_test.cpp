/*
 * Measures, parses and draws text with the embedded font, then decodes UTF-8 by hand. The drawing
 * test scans the canvas for dark pixels and checks their bounding box against the line box and the
 * measured width, so drawing and measuring have to agree. Loading a font returns a result that can
 * carry an error.
 */
#include "render/font.hpp"

#include <gtest/gtest.h>

#include "pixel_fixtures.hpp"

namespace tapeloom {
namespace {

TEST(Font, EmbeddedFontParsesAndMeasures) {
  EXPECT_GT(embedded_font_bytes().size(), 100000u);
  auto font = Font::embedded();
  ASSERT_TRUE(font) << font.error().chain();
  EXPECT_EQ(font->measure_text("", 20), 0.0f);
  const float one = font->measure_text("M", 20);
  EXPECT_GT(one, 5.0f);
  EXPECT_LT(one, 25.0f);
  // Four glyphs at twice the size span 4 * 2 = 8 times one glyph; the tolerance allows for small
  // rounding.
  EXPECT_NEAR(font->measure_text("MMMM", 40), 8 * one, 0.5);
  // Unknown characters still advance (by the missing-glyph box).
  EXPECT_GT(font->measure_text("\xe2\x8c\x98", 20), 0.0f);
}

TEST(Font, BrokenFontDataIsAnError) {
  const std::uint8_t junk[64] = {1, 2, 3};
  EXPECT_FALSE(Font::parse(junk));
}

TEST(Font, DrawsGlyphsInsideTheLineBoxAndClipsAtTheEdges) {
  auto font = std::move(*Font::embedded());
  Canvas c = testing::solid_canvas(120, 40, rgba_word(255, 255, 255, 255));
  font.draw_text(c, "", 24, 10, 5, rgba_word(0, 0, 0, 255));
  for (std::size_t i = 0; i < c.pixels.size(); ++i) ASSERT_EQ(c.pixels[i], 255);

  font.draw_text(c, "Hi", 24, 10, 5, rgba_word(0, 0, 0, 255));
  std::uint32_t dark = 0, min_x = 999, max_x = 0, min_y = 999, max_y = 0;
  for (std::uint32_t y = 0; y < c.height; ++y) {
    for (std::uint32_t x = 0; x < c.width; ++x) {
      // Red falls to 128 or less where black covers about half a white pixel, so fainter edge
      // pixels stay out of the box.
      if (c.at(x, y)[0] > 128) continue;
      ++dark;
      min_x = std::min(min_x, x), max_x = std::max(max_x, x), min_y = std::min(min_y, y), max_y = std::max(max_y, y);
    }
  }
  EXPECT_GT(dark, 40u);
  EXPECT_GE(min_x, 10u);
  EXPECT_LE(max_x, 10u + static_cast<std::uint32_t>(font.measure_text("Hi", 24)) + 1);
  EXPECT_GE(min_y, 5u);
  EXPECT_LE(max_y, 5u + 24u);
  EXPECT_EQ(c.at(11, 2)[3], 255);  // alpha of the canvas is kept opaque

  // Text hanging over every edge must not write outside the canvas.
  Canvas tiny = testing::solid_canvas(6, 6, 0);
  // Starts left of and above the canvas; the next call runs past the right and bottom edges.
  font.draw_text(tiny, "WWW", 30, -10, -12, rgba_word(255, 0, 0, 255));
  font.draw_text(tiny, "WWW", 30, 4, 3, rgba_word(255, 0, 0, 255));
}

TEST(Font, Utf8DecodingReplacesMalformedBytes) {
  struct Case {
    std::string text;
    std::vector<std::uint32_t> code_points;
  };
  const Case cases[] = {
      {"A\xc3\xa9", {'A', 0xe9}},
      {"\xe2\x8c\x98", {0x2318}},
      {"\xf0\x9f\x98\x80", {0x1f600}},
      {"\xff" "b", {0xfffd, 'b'}},
      {"\xe2\x8c", {0xfffd, 0xfffd}},  // truncated sequence
      {"\xc3(", {0xfffd, '('}},        // bad continuation byte
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> got;
    // next_code_point moves pos itself. A malformed sequence costs one byte per U+FFFD, so the two
    // bytes e2 8c give two and the parenthesis after c3 survives.
    for (std::size_t pos = 0; pos < c.text.size();) got.push_back(next_code_point(c.text, pos));
    EXPECT_EQ(got, c.code_points) << c.text;
  }
}

}  // namespace
}  // namespace tapeloom
