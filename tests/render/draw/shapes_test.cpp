#include "render/draw/shapes.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "render/pixel_fixtures.hpp"

namespace tapeloom {
namespace {

using testing::pixel_at;
using testing::solid_canvas;

constexpr std::uint32_t kWhite = rgba_word(255, 255, 255), kRed = rgba_word(255, 0, 0), kBlack = rgba_word(0, 0, 0);

// Pixels of `c` that differ from `background`, as a bounding box; all 0 when none.
struct Ink {
  std::uint32_t count = 0;
  std::int64_t x0 = -1, y0 = -1, x1 = -1, y1 = -1;  // inclusive
};
Ink ink(const Canvas& c, std::uint32_t background) {
  Ink k;
  for (std::uint32_t y = 0; y < c.height; ++y) {
    for (std::uint32_t x = 0; x < c.width; ++x) {
      if (pixel_at(c, x, y) == background) continue;
      if (k.count++ == 0) k.x0 = k.x1 = x, k.y0 = k.y1 = y;
      k.x0 = std::min<std::int64_t>(k.x0, x), k.x1 = std::max<std::int64_t>(k.x1, x);
      k.y0 = std::min<std::int64_t>(k.y0, y), k.y1 = std::max<std::int64_t>(k.y1, y);
    }
  }
  return k;
}

TEST(RoundedShapes, RadiusZeroIsSharpAndAnOversizedRadiusMakesAPill) {
  Canvas sharp = solid_canvas(12, 8, kWhite);
  fill_rounded_rect_aa(sharp, {2, 2, 6, 4}, 0, kRed);
  const Ink box = ink(sharp, kWhite);
  EXPECT_EQ(box.count, 24u);
  EXPECT_EQ(pixel_at(sharp, 2, 2), kRed);
  EXPECT_EQ(pixel_at(sharp, 7, 5), kRed);

  // Radius 100 on a 10 x 4 rectangle is clamped to 2: the corner pixel's
  // centre lies 2.12 from the corner circle's centre, coverage 0.379.
  Canvas pill = solid_canvas(10, 4, kWhite);
  fill_rounded_rect_aa(pill, {0, 0, 10, 4}, 100, kRed);
  const double cov = 2.5 - std::hypot(1.5, 1.5);
  const auto g = static_cast<std::uint8_t>(std::round(255 * (1 - cov)));
  EXPECT_EQ(pixel_at(pill, 0, 0), rgba_word(255, g, g));
  EXPECT_EQ(pixel_at(pill, 9, 3), rgba_word(255, g, g));
  EXPECT_EQ(pixel_at(pill, 2, 0), kRed);                  // the straight top edge
  EXPECT_EQ(pixel_at(pill, 5, 1), kRed);
}

TEST(RoundedShapes, FillBlendsAlphaTooSoATransparentColourClears) {
  Canvas c = solid_canvas(6, 6, kWhite);
  fill_rounded_rect_aa(c, {1, 1, 4, 4}, 0, rgba_word(0, 0, 0, 0));
  EXPECT_EQ(pixel_at(c, 2, 2), 0u);
  EXPECT_EQ(pixel_at(c, 0, 0), kWhite);
}

TEST(RoundedShapes, ShapesHangingOverTheEdgesAreClipped) {
  Canvas c = solid_canvas(8, 8, kWhite);
  fill_rounded_rect_aa(c, {-4, -4, 8, 8}, 2, kRed);
  fill_rounded_rect_aa(c, {6, 6, 100, 100}, 3, kRed);
  stroke_rounded_rect_aa(c, {-3, 5, 20, 20}, 4, 2, kRed);
  draw_battery(c, {5, -2, 40, 6}, kRed, 0.5);
  draw_signal_bars(c, {-5, 4, 12, 12}, kRed);
  EXPECT_EQ(pixel_at(c, 0, 0), kRed);
  EXPECT_EQ(pixel_at(c, 7, 7), kRed);
  EXPECT_EQ(pixel_at(c, 4, 3), kWhite);
}

TEST(RoundedShapes, EmptyShapesDrawNothing) {
  Canvas c = solid_canvas(16, 16, kWhite);
  fill_rounded_rect_aa(c, {2, 2, 0, 5}, 1, kRed);
  fill_rounded_rect_aa(c, {2, 2, 5, 0}, 1, kRed);
  stroke_rounded_rect_aa(c, {2, 2, 0, 5}, 1, 1, kRed);
  stroke_rounded_rect_aa(c, {2, 2, 5, 0}, 1, 1, kRed);
  draw_signal_bars(c, {2, 2, 0, 8}, kRed);
  draw_signal_bars(c, {2, 2, 8, 0}, kRed);
  draw_battery(c, {2, 2, 0, 8}, kRed, 1.0);
  draw_battery(c, {2, 2, 8, 0}, kRed, 1.0);
  EXPECT_EQ(ink(c, kWhite).count, 0u);
}

TEST(RoundedShapes, StrokeDrawsARingAndFillsWhenThickerThanHalfTheShape) {
  Canvas ring = solid_canvas(12, 12, kWhite);
  stroke_rounded_rect_aa(ring, {1, 1, 10, 10}, 0, 2, kRed);
  EXPECT_EQ(pixel_at(ring, 1, 1), kRed);
  EXPECT_EQ(pixel_at(ring, 2, 6), kRed);
  EXPECT_EQ(pixel_at(ring, 3, 6), kWhite);
  EXPECT_EQ(pixel_at(ring, 6, 6), kWhite);
  EXPECT_EQ(pixel_at(ring, 10, 10), kRed);
  EXPECT_EQ(ink(ring, kWhite).count, 100u - 36u);

  // A 4 x 4 ring 3 thick has an inner size of -2: nothing is cut out (the
  // inner size must not wrap around into a huge rectangle that cuts
  // everything out).
  Canvas full = solid_canvas(6, 6, kWhite);
  stroke_rounded_rect_aa(full, {1, 1, 4, 4}, 0, 3, kRed);
  EXPECT_EQ(ink(full, kWhite).count, 16u);
  // Thickness 0 draws as 1.
  Canvas thin = solid_canvas(6, 6, kWhite);
  stroke_rounded_rect_aa(thin, {1, 1, 4, 4}, 0, 0, kRed);
  EXPECT_EQ(ink(thin, kWhite).count, 12u);
}

TEST(RoundedShapes, RoundImageCornersScalesOnlyCornerAlpha) {
  Canvas c = solid_canvas(20, 10, rgba_word(10, 20, 30, 200));
  round_image_corners(c, 4);
  EXPECT_EQ(pixel_at(c, 0, 0) & 0xffffff, rgba_word(10, 20, 30) & 0xffffff);  // colour stays
  EXPECT_EQ(alpha_of(pixel_at(c, 0, 0)), 0);
  EXPECT_LT(alpha_of(pixel_at(c, 1, 1)), 200);
  EXPECT_GT(alpha_of(pixel_at(c, 1, 1)), 0);
  EXPECT_EQ(alpha_of(pixel_at(c, 19, 9)), 0);
  EXPECT_EQ(alpha_of(pixel_at(c, 4, 0)), 200);  // straight edge
  EXPECT_EQ(alpha_of(pixel_at(c, 0, 4)), 200);
  EXPECT_EQ(alpha_of(pixel_at(c, 10, 5)), 200);
}

TEST(RoundedShapes, RoundCornersAtKeepsOnlyTheRoundedRectangle) {
  Canvas c = solid_canvas(20, 20, kRed);
  round_corners_at(c, {4, 5, 10, 8}, 3);
  EXPECT_EQ(alpha_of(pixel_at(c, 3, 8)), 0);
  EXPECT_EQ(alpha_of(pixel_at(c, 14, 8)), 0);
  EXPECT_EQ(alpha_of(pixel_at(c, 8, 4)), 0);
  EXPECT_EQ(alpha_of(pixel_at(c, 8, 13)), 0);
  EXPECT_EQ(alpha_of(pixel_at(c, 4, 5)), 0);  // the corner pixel lies outside the arc
  EXPECT_EQ(alpha_of(pixel_at(c, 8, 5)), 255);
  EXPECT_EQ(alpha_of(pixel_at(c, 4, 8)), 255);
  EXPECT_EQ(alpha_of(pixel_at(c, 13, 12)), 0);

  // Partly outside the image: the visible corner is rounded.
  Canvas part = solid_canvas(10, 10, kRed);
  round_corners_at(part, {-5, 2, 12, 30}, 4);
  EXPECT_EQ(alpha_of(pixel_at(part, 3, 5)), 255);
  EXPECT_EQ(alpha_of(pixel_at(part, 6, 2)), 0);
  EXPECT_EQ(alpha_of(pixel_at(part, 8, 5)), 0);
  EXPECT_EQ(alpha_of(pixel_at(part, 3, 1)), 0);

  Canvas missed = solid_canvas(8, 8, kRed);
  round_corners_at(missed, {20, 20, 5, 5}, 1);
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 8; ++x) ASSERT_EQ(alpha_of(pixel_at(missed, x, y)), 0) << x << "," << y;
}

// Heights of the coloured runs of each column.
std::vector<std::uint32_t> column_heights(const Canvas& c, std::uint32_t background) {
  std::vector<std::uint32_t> h(c.width, 0);
  for (std::uint32_t x = 0; x < c.width; ++x)
    for (std::uint32_t y = 0; y < c.height; ++y) h[x] += pixel_at(c, x, y) != background;
  return h;
}

TEST(StatusIcons, SignalBarsRiseToTheIconHeight) {
  // 10 wide: gap 2, bars 1 pixel wide at 0, 3, 6, 9; heights 5, 7, 10, 12.
  Canvas c = solid_canvas(12, 14, kWhite);
  draw_signal_bars(c, {0, 1, 10, 12}, kBlack);
  EXPECT_EQ(column_heights(c, kWhite), (std::vector<std::uint32_t>{5, 0, 0, 7, 0, 0, 10, 0, 0, 12, 0, 0}));
  EXPECT_EQ(pixel_at(c, 9, 1), kBlack);
  EXPECT_EQ(pixel_at(c, 9, 13), kWhite);

  // Too narrow for three gaps: bars stay 1 wide instead of wrapping around
  // into bars wider than the canvas.
  Canvas narrow = solid_canvas(40, 10, kWhite);
  draw_signal_bars(narrow, {0, 0, 2, 8}, kBlack);
  const Ink k = ink(narrow, kWhite);
  EXPECT_EQ(k.x1, 6);  // last bar at 3 * (gap 1 + bar 1)
  EXPECT_EQ(column_heights(narrow, kWhite)[1], 0u);
}

TEST(StatusIcons, BatteryFillsItsLevelOfTheInnerWidth) {
  // 40 x 16: outline 2 thick, fill inset 3, inner width 34; the terminal is 2
  // wide, 1 pixel to the right.
  struct Case {
    double level;
    std::int64_t fill_end;  // first column of the middle row after the fill; -1: no fill
  };
  for (const Case& k : {Case{0.0, -1}, Case{0.7, 8 + 24}, Case{1.0, 8 + 34}, Case{std::nan(""), -1}, Case{5.0, 42}}) {
    Canvas c = solid_canvas(52, 26, kWhite);
    draw_battery(c, {5, 5, 40, 16}, kBlack, k.level);
    const std::uint32_t mid = 13;
    EXPECT_EQ(pixel_at(c, 5, mid), kBlack) << k.level;   // outline
    EXPECT_EQ(pixel_at(c, 44, mid), kBlack) << k.level;
    EXPECT_EQ(pixel_at(c, 46, mid), kBlack) << k.level;  // terminal
    EXPECT_EQ(pixel_at(c, 45, mid), kWhite) << k.level;
    EXPECT_EQ(pixel_at(c, 7, mid), kWhite) << k.level;   // gap between outline and fill
    if (k.fill_end < 0) {
      EXPECT_EQ(pixel_at(c, 8, mid), kWhite) << k.level;
    } else {
      EXPECT_EQ(pixel_at(c, 8, mid), kBlack) << k.level;
      EXPECT_EQ(pixel_at(c, static_cast<std::uint32_t>(k.fill_end - 1), mid), kBlack) << k.level;
      EXPECT_EQ(pixel_at(c, static_cast<std::uint32_t>(k.fill_end), mid), kWhite) << k.level;
    }
  }
}

TEST(StatusIcons, ABatteryTooLowForItsInsetsHasNoFill) {
  // 10 x 3: the inner height is 3 - 2 * 2 = -1; as an unsigned number it
  // would fill a huge rectangle below the icon.
  Canvas c = solid_canvas(20, 20, kWhite);
  draw_battery(c, {2, 2, 10, 3}, kBlack, 1.0);
  const Ink k = ink(c, kWhite);
  EXPECT_LE(k.y1, 4);
  EXPECT_EQ(pixel_at(c, 6, 3), kWhite);
}

}  // namespace
}  // namespace tapeloom
