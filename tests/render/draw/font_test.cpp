#include "render/draw/font.hpp"

#include <gtest/gtest.h>

#include "render/draw/draw.hpp"
#include "render/draw/shapes.hpp"
#include "render/pixel_fixtures.hpp"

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
  font.draw_text(tiny, "WWW", 30, -10, -12, rgba_word(255, 0, 0, 255));
  font.draw_text(tiny, "WWW", 30, 4, 3, rgba_word(255, 0, 0, 255));
}

// Text cut by an edge draws exactly the pixels it draws on a larger canvas
// where those edges lie inside: nothing shifted, nothing lost, whichever
// edges cut it.
TEST(Font, TextCutByTheCanvasEdgesDrawsThePixelsOfUncutText) {
  auto font = std::move(*Font::embedded());
  const std::uint32_t colour = rgba_word(20, 40, 200, 230);
  Canvas whole = testing::solid_canvas(160, 60, rgba_word(250, 250, 240, 255));
  font.draw_text(whole, "Wag Hj", 28, 40, 18, colour);
  // Windows of the whole canvas: cutting the text at the left, top, right,
  // bottom, and all round.
  const PixelRect windows[] = {{55, 0, 105, 60}, {0, 25, 160, 35}, {0, 0, 70, 60}, {0, 0, 160, 30}, {48, 22, 40, 14}};
  for (const PixelRect& w : windows) {
    Canvas cut = testing::solid_canvas(static_cast<std::uint32_t>(w.width), static_cast<std::uint32_t>(w.height),
                                       rgba_word(250, 250, 240, 255));
    font.draw_text(cut, "Wag Hj", 28, static_cast<std::int32_t>(40 - w.x), static_cast<std::int32_t>(18 - w.y),
                   colour);
    for (std::uint32_t y = 0; y < cut.height; ++y)
      for (std::uint32_t x = 0; x < cut.width; ++x)
        ASSERT_EQ(testing::pixel_at(cut, x, y),
                  testing::pixel_at(whole, x + static_cast<std::uint32_t>(w.x), y + static_cast<std::uint32_t>(w.y)))
            << "window at " << w.x << "," << w.y << ", pixel " << x << "," << y;
  }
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
      {"\xc0\xaf", {0xfffd, 0xfffd}},    // overlong '/'
      {"\xed\xa0\x80", {0xfffd, 0xfffd, 0xfffd}},  // a surrogate
      {"\xf4\x90\x80\x80", {0xfffd, 0xfffd, 0xfffd, 0xfffd}},  // beyond U+10FFFF
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> got;
    for (std::size_t pos = 0; pos < c.text.size();) got.push_back(next_code_point(c.text, pos));
    EXPECT_EQ(got, c.code_points) << c.text;
  }
}

TEST(Font, TextIsCutByCharactersNeverBytes) {
  struct Case {
    std::string text;
    std::size_t count;
    std::string cut;
  };
  const Case cases[] = {
      {"document.pdf", 4, "docu"},
      {"\xc3\xa9t\xc3\xa9", 2, "\xc3\xa9t"},                 // "été": no half character
      {"\xe2\x8c\x98K", 1, "\xe2\x8c\x98"},                   // a three-byte symbol is one character
      {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 1, "\xf0\x9f\x98\x80"},
      {"ab", 5, "ab"},
      {"", 3, ""},
      {"\xff\xfe" "ab", 3, "\xff\xfe" "a"},  // malformed bytes count one each
      {"abc", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(first_code_points(c.text, c.count), c.cut) << c.text << " " << c.count;
}

TEST(Font, MalformedUtf8DrawsAsTheReplacementCharacter) {
  auto font = std::move(*Font::embedded());
  const std::string replacement = "\xef\xbf\xbd";
  for (const std::string bad : {"\xff", "\xc0\xaf", "\xe2\x8c"}) {
    std::string expected;
    for (std::size_t pos = 0; pos < bad.size();) {
      next_code_point(bad, pos);
      expected += replacement;
    }
    EXPECT_EQ(font.measure_text("a" + bad + "b", 20), font.measure_text("a" + expected + "b", 20));
    Canvas drawn = testing::solid_canvas(120, 30, rgba_word(255, 255, 255));
    Canvas wanted = drawn;
    font.draw_text(drawn, "a" + bad + "b", 20, 2, 2, rgba_word(0, 0, 0));
    font.draw_text(wanted, "a" + expected + "b", 20, 2, 2, rgba_word(0, 0, 0));
    EXPECT_EQ(drawn.pixels, wanted.pixels);
  }
}

TEST(Font, CachedGlyphsDrawExactlyWhatAFreshFontDraws) {
  // One font draws many texts at many sizes and positions (filling and
  // emptying its cache several times), then the first text again; a font that
  // never drew anything must give the same pixels.
  auto used = std::move(*Font::embedded());
  Canvas scratch = testing::solid_canvas(200, 60, rgba_word(255, 255, 255));
  for (int i = 0; i < 400; ++i)
    used.draw_text(scratch, "Wave " + std::to_string(i * 7919), 10.0f + static_cast<float>(i % 37) * 0.7f, i % 13,
                   i % 5, rgba_word(0, 0, 0));
  auto fresh = std::move(*Font::embedded());
  for (float size : {18.0f, 90.0f}) {
    Canvas a = testing::solid_canvas(300, 120, rgba_word(240, 240, 240));
    Canvas b = a;
    used.draw_text(a, "\xe2\x8c\x98 Shift", size, 3, 4, rgba_word(20, 22, 28, 240));
    fresh.draw_text(b, "\xe2\x8c\x98 Shift", size, 3, 4, rgba_word(20, 22, 28, 240));
    EXPECT_EQ(a.pixels, b.pixels) << size;
    used.draw_text(a, "\xe2\x8c\x98 Shift", size, 3, 4, rgba_word(20, 22, 28, 240));
    fresh.draw_text(b, "\xe2\x8c\x98 Shift", size, 3, 4, rgba_word(20, 22, 28, 240));
    EXPECT_EQ(a.pixels, b.pixels) << size;
  }
}

TEST(Font, EachGlyphPixelBlendsAsBlendPixelBlendsItsCoverage) {
  // Opaque white text on a transparent canvas leaves each pixel's coverage
  // in its alpha; the text drawn over any canvas must be those coverages
  // blended one by one, over opaque and translucent pixels alike.
  auto font = std::move(*Font::embedded());
  Canvas coverage = testing::solid_canvas(160, 60, 0);
  font.draw_text(coverage, "Ctrl \xe2\x87\xa7 W", 40, 2, 3, rgba_word(255, 255, 255, 255));
  const Canvas opaque = testing::canvas_from(160, 60, [](std::uint32_t x, std::uint32_t y) {
    return rgba_word(static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y * 4), 77);
  });
  const Canvas translucent = testing::canvas_from(160, 60, [](std::uint32_t x, std::uint32_t y) {
    return rgba_word(static_cast<std::uint8_t>(x), 50, static_cast<std::uint8_t>(y),
                     static_cast<std::uint8_t>(x * y % 256));
  });
  const std::uint32_t colour = rgba_word(20, 22, 28, 255);
  for (const Canvas* base : {&opaque, &translucent}) {
    Canvas want = *base, got = *base;
    for (std::uint32_t y = 0; y < want.height; ++y)
      for (std::uint32_t x = 0; x < want.width; ++x)
        if (const std::uint8_t a = coverage.at(x, y)[3]; a != 0)
          blend_pixel(want.at(x, y), (colour & 0xffffff) | std::uint32_t{a} << 24);
    font.draw_text(got, "Ctrl \xe2\x87\xa7 W", 40, 2, 3, colour);
    EXPECT_EQ(got.pixels, want.pixels) << (base == &opaque ? "opaque" : "translucent");
  }
}

}  // namespace
}  // namespace tapeloom
