/*
 * Checks the drawing routines pixel by pixel on small canvases: single-pixel and image blending,
 * contrast choice, rounded rectangles, thick lines, discs and touch circles. Each test draws onto
 * a canvas of known colour and reads back pixels on both sides of an expected edge. Blending is
 * held to the floating-point straight-alpha formula, and shapes are pushed past the canvas borders
 * to show that clipping holds. One test also bounds the CPU time, since a loop over a huge shape's
 * full extent would still give the right pixels.
 */
#include "render/draw/draw.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "render/pixel_fixtures.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

using testing::pixel_at;
using testing::solid_canvas;

TEST(BlendPixel, StraightAlphaSourceOver) {
  struct Case {
    std::uint32_t dst, src, want;
  };
  // In the last case the result alpha is 0.502 + 0.502 * 0.498 = 0.752, or 192. Red is 255 * 0.502
  // / 0.752 = 170 and blue is 255 * 0.502 * 0.498 / 0.752 = 85. In the first case the result alpha
  // is 0, where that division has no meaning, so the pixel becomes all zero.
  const Case cases[] = {
      {0, rgba_word(200, 100, 50, 0), 0},                                          // nothing over nothing
      {rgba_word(1, 2, 3, 4), rgba_word(200, 100, 50, 255), rgba_word(200, 100, 50, 255)},
      {rgba_word(0, 0, 0, 255), rgba_word(255, 255, 255, 128), rgba_word(128, 128, 128, 255)},
      {rgba_word(0, 0, 0, 0), rgba_word(255, 0, 0, 128), rgba_word(255, 0, 0, 128)},  // colour is not darkened
      {rgba_word(0, 0, 255, 128), rgba_word(255, 0, 0, 128), rgba_word(170, 0, 85, 192)},
  };
  for (const Case& c : cases) {
    std::uint8_t p[4];
    write_pixel(p, c.dst);
    blend_pixel(p, c.src);
    EXPECT_EQ(read_pixel(p), c.want) << std::hex << c.dst << " + " << c.src;
  }
}

TEST(BlendPixel, OverAnOpaquePixelMatchesTheFloatingPointFormulaForEveryInput) {
  // The opaque fast path rounds in integers; every source channel, canvas
  // channel and alpha must give what the straight-alpha formula gives.
  for (std::uint32_t a = 0; a < 256; ++a) {
    // The canvas alpha is 1 here, so `out` is 1 up to rounding and the division below hardly
    // matters. It is kept so that the expression matches the general formula.
    const double sa = a / 255.0, out = sa + 1.0 * (1.0 - sa);
    for (std::uint32_t cs = 0; cs < 256; ++cs) {
      for (std::uint32_t cd = 0; cd < 256; ++cd) {
        std::uint8_t p[4] = {static_cast<std::uint8_t>(cd), 0, 0, 255};
        // One channel is enough to cover every combination of source, canvas and alpha, 256 * 256
        // * 256 in total.
        blend_pixel(p, rgba_word(static_cast<std::uint8_t>(cs), 0, 0, static_cast<std::uint8_t>(a)));
        const double want = std::clamp(std::round((cs * sa + cd * 1.0 * (1.0 - sa)) / out), 0.0, 255.0);
        ASSERT_EQ(p[0], want) << cs << " over " << cd << " at " << a;
        ASSERT_EQ(p[3], 255);
      }
    }
  }
}

TEST(BlendImage, DropsFractionsAndClips) {
  Canvas canvas = solid_canvas(4, 4, rgba_word(0, 0, 0, 255));
  const Canvas src = solid_canvas(3, 3, rgba_word(255, 255, 255, 128));
  // At x = -1 the source's first column falls off the left edge and the other two land on columns
  // 0 and 1. From y = 2 just two of its three rows fit.
  blend_image(canvas, src, -1, 2);
  EXPECT_EQ(pixel_at(canvas, 0, 2), rgba_word(128, 128, 128, 255));
  EXPECT_EQ(pixel_at(canvas, 1, 3), rgba_word(128, 128, 128, 255));
  EXPECT_EQ(pixel_at(canvas, 2, 2), rgba_word(0, 0, 0, 255));
  EXPECT_EQ(pixel_at(canvas, 0, 1), rgba_word(0, 0, 0, 255));
  // Alpha 0 leaves, 255 replaces; far outside does nothing.
  blend_image(canvas, solid_canvas(1, 1, rgba_word(9, 9, 9, 0)), 3, 3);
  EXPECT_EQ(pixel_at(canvas, 3, 3), rgba_word(0, 0, 0, 255));
  blend_image(canvas, solid_canvas(1, 1, rgba_word(9, 9, 9, 255)), 3, 3);
  EXPECT_EQ(pixel_at(canvas, 3, 3), rgba_word(9, 9, 9, 255));
  blend_image(canvas, src, 1000, -1000);
}

TEST(ContrastColor, PicksBlackOnlyAboveHalfLuminance) {
  EXPECT_EQ(contrast_color(solid_canvas(8, 8, 0), 4, 4, 3), std::make_pair(0xffffffu, 0.0));
  EXPECT_EQ(contrast_color(solid_canvas(8, 8, rgba_word(255, 255, 255)), 4, 4, 3).first, 0u);
  // Exactly 0.5 mean luminance: white (the test is strictly greater).
  Canvas half = solid_canvas(2, 1, rgba_word(0, 0, 0));
  write_pixel(half.at(1, 0), rgba_word(255, 255, 255));
  // The sampled area is clipped to the two pixels that exist, black and white, so the mean is (0 +
  // 1) / 2.
  const auto [colour, lum] = contrast_color(half, 0, 0, 2);
  EXPECT_DOUBLE_EQ(lum, 0.5);
  EXPECT_EQ(colour, 0xffffffu);
  // No pixel lies in reach, so there is nothing to average, and the result falls back to 0.5 and
  // white.
  EXPECT_EQ(contrast_color(half, 500, 500, 2), std::make_pair(0xffffffu, 0.5));
}

TEST(FillRoundedRect, RadiusZeroIsPlainAndCornersAreCut) {
  Canvas plain = solid_canvas(6, 6, 0);
  fill_rounded_rect(plain, 1, 1, 4, 3, 0, rgba_word(255, 0, 0, 255));
  EXPECT_EQ(pixel_at(plain, 1, 1), rgba_word(255, 0, 0, 255));
  EXPECT_EQ(pixel_at(plain, 4, 3), rgba_word(255, 0, 0, 255));
  EXPECT_EQ(pixel_at(plain, 5, 3), 0u);
  Canvas round = solid_canvas(20, 20, 0);
  // Starting at x = -2, a width of 20 ends at column 17. That makes (17, 0) the top right corner,
  // which the radius cuts away.
  fill_rounded_rect(round, -2, 0, 20, 20, 8, rgba_word(0, 255, 0, 255));
  EXPECT_EQ(alpha_of(pixel_at(round, 17, 0)), 0);
  EXPECT_EQ(pixel_at(round, 8, 10), rgba_word(0, 255, 0, 255));
  fill_rounded_rect(round, 0, 0, 20, 20, 8, rgba_word(0, 0, 255, 0));  // alpha 0: nothing
  EXPECT_EQ(pixel_at(round, 8, 10), rgba_word(0, 255, 0, 255));
}

TEST(DrawThickLine, StampsSquaresAlongBresenham) {
  Canvas c = solid_canvas(10, 10, 0);
  draw_thick_line(c, 1, 1, 8, 8, 1, rgba_word(1, 1, 1, 255));
  for (std::uint32_t i = 1; i <= 8; ++i) EXPECT_EQ(pixel_at(c, i, i), rgba_word(1, 1, 1, 255));
  // A diagonal step moves x and y together, and a thickness of 1 stamps a single pixel, so the
  // neighbours stay clear.
  EXPECT_EQ(pixel_at(c, 2, 1), 0u);
  Canvas thick = solid_canvas(10, 10, 0);
  draw_thick_line(thick, 5, 0, 5, 9, 3, rgba_word(2, 2, 2, 255));  // offsets -1..1
  EXPECT_EQ(pixel_at(thick, 4, 5), rgba_word(2, 2, 2, 255));
  EXPECT_EQ(pixel_at(thick, 6, 5), rgba_word(2, 2, 2, 255));
  EXPECT_EQ(pixel_at(thick, 7, 5), 0u);
  Canvas none = solid_canvas(4, 4, 0);
  draw_thick_line(none, 0, 0, 3, 3, 0, rgba_word(3, 3, 3, 255));
  draw_thick_line(none, -50, -50, -40, -45, 4, rgba_word(3, 3, 3, 255));
  for (std::uint8_t b : none.pixels) EXPECT_EQ(b, 0);
}

TEST(SoftShapes, DiscsAndTouchCircleStayInsideTheCanvas) {
  Canvas c = solid_canvas(40, 40, rgba_word(255, 255, 255));
  // Red sits in the lowest byte of the colour, which is why 0x0000ff reads back as red.
  fill_soft_disc(c, 0x0000ff, 255, 20, 20, 8);
  EXPECT_EQ(pixel_at(c, 20, 20), rgba_word(255, 0, 0));
  EXPECT_EQ(pixel_at(c, 20, 35), rgba_word(255, 255, 255));
  fill_soft_disc(c, 0, 255, 20, 20, 0);  // radius 0: nothing
  fill_disc(c, 5, 5, 3, rgba_word(0, 255, 0), rgba_word(0, 0, 255), 1);
  EXPECT_EQ(pixel_at(c, 5, 5), rgba_word(0, 255, 0));
  // The outline is drawn inside the radius: the pixel 3 away from the centre has the outline
  // colour, not the fill.
  EXPECT_EQ(pixel_at(c, 8, 5), rgba_word(0, 0, 255));
  draw_touch_circle(c, 0, 39, 120, 1.0);
  draw_touch_circle(c, -100, -100, 120, 3.0);
}

TEST(SoftShapes, HugeOrFarShapesOnlyVisitTheCanvas) {
  // Radii and centres at the ends of their ranges: squared distances need 64
  // bits, and the loops must be clipped before they start.
  const Canvas white = solid_canvas(40, 30, rgba_word(255, 255, 255));
  Canvas c = white;
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max(), kMin = std::numeric_limits<std::int32_t>::min();
  // CPU time, not elapsed time, so that waiting on a busy machine doesn't count towards the limit.
  const auto cpu = testing::thread_cpu_time();
  fill_disc(c, 20, 15, kMax, 0, rgba_word(0, 0, 0, 255), 3);
  EXPECT_EQ(c.pixels, white.pixels) << "the canvas lies inside the ring's transparent middle";
  fill_disc(c, kMin, kMax, kMax, rgba_word(1, 2, 3), rgba_word(0, 0, 0), 3);
  fill_soft_disc(c, 0, 255, 1e300, -1e300, 1e300);
  fill_soft_disc(c, 0, 255, std::numeric_limits<double>::quiet_NaN(), 3, 5);
  draw_touch_circle(c, kMax, kMin, 90, 1e6);
  draw_touch_circle(c, 20, 15, 90, std::numeric_limits<double>::infinity());
  // Milliseconds of work; walking the shapes' whole extent would take hours.
  EXPECT_LT(testing::thread_cpu_time() - cpu, std::chrono::seconds(5));
  // A ring of radius 1000 around a point just off the canvas crosses it.
  fill_disc(c, -990, 15, 1000, 0, rgba_word(0, 0, 0, 255), 3);
  // The outer edge is at -990 + 1000 = 10 and the outline is 3 wide, covering columns 8 to 10.
  // Column 7 is in the transparent middle and column 11 is outside.
  EXPECT_EQ(pixel_at(c, 8, 15), rgba_word(0, 0, 0));
  EXPECT_EQ(pixel_at(c, 10, 15), rgba_word(0, 0, 0));
  EXPECT_EQ(pixel_at(c, 7, 15), rgba_word(255, 255, 255));
  EXPECT_EQ(pixel_at(c, 11, 15), rgba_word(255, 255, 255));
}

}  // namespace
}  // namespace tapeloom
