#include "render/window/phone.hpp"

#include <gtest/gtest.h>

#include "render/pixel_fixtures.hpp"
#include "render/draw/draw.hpp"

namespace tapeloom {
namespace {

using testing::canvas_from;
using testing::pixel_at;
using testing::solid_canvas;

constexpr std::uint32_t kBackground = rgba_word(30, 60, 90), kDarkBody = rgba_word(26, 26, 28);

// A 1920 x 1080 canvas with the default padding of 60.
PhoneLayout default_layout(double cw0, double ch0, bool status_bar = true, ChromeTheme theme = ChromeTheme::dark) {
  return phone_layout(theme, status_bar, cw0, ch0, 1800, 960, 60, 60);
}

TEST(PhoneLayout, AnInRangePortraitPageFillsTheScreenBelowTheBand) {
  const PhoneLayout l = default_layout(390, 844);  // aspect 2.164
  EXPECT_FALSE(l.letterboxed);
  EXPECT_EQ(l.device, (PixelRect{731, 60, 458, 960}));
  EXPECT_EQ(l.screen, (PixelRect{744, 73, 432, 934}));
  EXPECT_EQ(l.island, (PixelRect{896, 95, 129, 37}));
  EXPECT_EQ(l.status_bar_height, 68u);
  EXPECT_EQ(l.content, (PixelRect{744, 73 + 68, 432, 934 - 68}));
  EXPECT_EQ(l.device_radius, 60u);
  EXPECT_EQ(l.screen_radius, 47u);
  EXPECT_EQ(l.body_colour, kDarkBody);
  EXPECT_EQ(default_layout(390, 844, true, ChromeTheme::light).body_colour, rgba_word(222, 222, 226));
  // 1080 x 2340 (2.167) is in range too.
  const PhoneLayout tall = default_layout(1080, 2340);
  EXPECT_FALSE(tall.letterboxed);
  EXPECT_EQ(tall.content.y, tall.screen.y + tall.status_bar_height);
  EXPECT_EQ(tall.content.width, tall.screen.width);
}

TEST(PhoneLayout, PagesOutsideTheAspectRangeAreLetterboxedWithoutBand) {
  // 1080 x 1920 (1.778 < 17/9): the screen keeps 17:9, the page is centred.
  const PhoneLayout l = default_layout(1080, 1920);
  EXPECT_TRUE(l.letterboxed);
  EXPECT_EQ(l.screen, (PixelRect{714, 75, 493, 930}));
  EXPECT_EQ(l.content, (PixelRect{714, 102, 493, 876}));
  EXPECT_EQ(l.status_bar_height, 0u);
  EXPECT_EQ(l.island, (PixelRect{886, 100, 148, 42}));

  // Landscape: the island stands upright on the left edge; no band.
  const PhoneLayout wide = default_layout(1280, 720);
  EXPECT_TRUE(wide.letterboxed);
  EXPECT_EQ(wide.screen, (PixelRect{105, 87, 1711, 906}));
  EXPECT_EQ(wide.island, (PixelRect{150, 404, 77, 272}));
  EXPECT_EQ(wide.status_bar_height, 0u);
  const PhoneLayout in_range = default_layout(2340, 1080);
  EXPECT_FALSE(in_range.letterboxed);
  EXPECT_EQ(in_range.status_bar_height, 0u);
  EXPECT_GT(in_range.island.height, in_range.island.width);
}

TEST(PhoneLayout, StatusBandCanBeSwitchedOffAndTheBezelHasAFloor) {
  const PhoneLayout off = default_layout(390, 844, false);
  EXPECT_EQ(off.status_bar_height, 0u);
  EXPECT_EQ(off.content, off.screen);
  EXPECT_FALSE(off.island.empty());

  const PhoneLayout tiny = phone_layout(ChromeTheme::dark, true, 390, 844, 20, 20, 0, 0);
  EXPECT_EQ(tiny.device, (PixelRect{2, 0, 16, 20}));
  EXPECT_EQ(tiny.screen, (PixelRect{8, 6, 4, 8}));  // a bezel of 6 on each side

  // Pages of no size, or of a size that is not a number, lay out as 1 x 1.
  for (double bad : {0.0, -5.0, std::nan("")}) {
    const PhoneLayout l = default_layout(bad, bad);
    EXPECT_TRUE(l.letterboxed);
    EXPECT_GE(l.content.width, 1u);
    EXPECT_GE(l.content.height, 1u);
  }
}

TEST(PhoneLayout, ZoomScalesEverythingByTheHorizontalFactor) {
  const PhoneLayout l = default_layout(390, 844);
  const PhoneLayout z = scale_phone_layout(l, 700, 50, 2.0);
  EXPECT_EQ(z.device, (PixelRect{62, 20, 916, 1920}));
  EXPECT_EQ(z.screen, (PixelRect{88, 46, 864, 1868}));
  EXPECT_EQ(z.status_bar_height, 136u);
  EXPECT_EQ(z.device_radius, 120u);
  EXPECT_EQ(z.screen_radius, 94u);
  EXPECT_EQ(z.body_colour, l.body_colour);
}

// The page: a light-blue header of 40 rows over red content.
Canvas page_image(std::uint32_t w, std::uint32_t h) {
  return canvas_from(w, h, [](std::uint32_t, std::uint32_t y) {
    return y < 40 ? rgba_word(200, 220, 255) : rgba_word(220, 30, 30);
  });
}

struct Drawn {
  Canvas canvas;
  PhoneLayout layout;
};

Drawn draw_phone(double cw0, double ch0, bool status_items, bool status_bar = true) {
  Drawn d{solid_canvas(1920, 1080, kBackground), default_layout(cw0, ch0, status_bar)};
  const Canvas page = page_image(static_cast<std::uint32_t>(cw0), static_cast<std::uint32_t>(ch0));
  StatusBarState state = StatusBarState::initial(StatusBarBg::automatic());
  PhoneScreenScratch scratch;
  Resizer resizer;
  draw_phone_body(d.canvas, d.layout);
  const auto band = d.layout.status_bar_height ? phone_status_colours(page, state) : std::pair{0u, 0u};
  draw_phone_screen(d.canvas, d.layout, page, band, scratch, resizer);
  auto font = Font::embedded();
  draw_phone_status(d.canvas, d.layout, status_items, &*font);
  return d;
}

// Pixels in the rectangle that are (near) black.
std::uint32_t dark_pixels(const Canvas& c, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  std::uint32_t n = 0;
  for (std::int64_t j = y; j < y + h; ++j)
    for (std::int64_t i = x; i < x + w; ++i)
      n += red_of(pixel_at(c, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j))) < 60;
  return n;
}

TEST(PhoneFrame, BodyScreenAndIslandAreDrawnWithRoundedCorners) {
  const Drawn d = draw_phone(390, 844, true);
  const PhoneLayout& l = d.layout;
  const auto at = [&](std::int64_t x, std::int64_t y) {
    return pixel_at(d.canvas, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
  };
  // Body: the bezel beside the screen, the background at the body's corner.
  EXPECT_EQ(at(l.device.x + 3, l.device.y + 480), kDarkBody);
  EXPECT_EQ(at(l.device.x, l.device.y), kBackground);
  EXPECT_EQ(at(l.device.x + l.device.width - 1, l.device.y + l.device.height - 1), kBackground);
  EXPECT_EQ(at(l.device.x - 1, l.device.y + 480), kBackground);
  // Screen: its corner is rounded off (body colour shows), the page inside.
  EXPECT_EQ(at(l.screen.x + 5, l.screen.y + l.screen.height - 5), kDarkBody);
  EXPECT_EQ(at(l.content.x + 200, l.content.y + 400), rgba_word(220, 30, 30));
  // Island: a black pill with round ends.
  EXPECT_EQ(at(l.island.x + l.island.width / 2, l.island.y + l.island.height / 2), rgba_word(0, 0, 0));
  EXPECT_NE(at(l.island.x, l.island.y), rgba_word(0, 0, 0));
}

TEST(PhoneFrame, StatusBandTakesThePageColourAndHoldsTheStatusItems) {
  const Drawn d = draw_phone(390, 844, true);
  const PhoneLayout& l = d.layout;
  const auto at = [&](std::int64_t x, std::int64_t y) {
    return pixel_at(d.canvas, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
  };
  const std::uint32_t header = rgba_word(200, 220, 255);
  EXPECT_EQ(at(l.screen.x + 60, l.screen.y + 4), header);                        // band, left of the island
  EXPECT_EQ(at(l.screen.x + 216, l.content.y - 1), header);                      // band, last row
  EXPECT_EQ(at(l.content.x + 216, l.content.y + 10), rgba_word(200, 220, 255));  // the page's own header
  EXPECT_EQ(at(l.content.x + 216, l.content.y + 100), rgba_word(220, 30, 30));

  // On the light band the items are black: the clock at the left (from
  // m = 30 on), battery and signal bars at the right.
  const std::int64_t yc = l.island.y + l.island.height / 2;
  const std::int64_t S = l.screen.width;
  EXPECT_GT(dark_pixels(d.canvas, l.screen.x + 30, yc - 12, 80, 24), 40u);   // "13:37"
  const std::int64_t battery_x = l.screen.x + S - (5 + 30 + 26);
  EXPECT_GT(dark_pixels(d.canvas, battery_x, yc - 7, 26, 14), 40u);
  EXPECT_GT(dark_pixels(d.canvas, battery_x - 32, yc - 8, 22, 16), 20u);     // signal bars

  // Without status items the band keeps its colour and holds nothing.
  const Drawn plain = draw_phone(390, 844, false);
  EXPECT_EQ(dark_pixels(plain.canvas, l.screen.x + 30, yc - 12, 80, 24), 0u);
  EXPECT_EQ(dark_pixels(plain.canvas, battery_x - 32, yc - 8, 58, 16), 0u);
  EXPECT_EQ(pixel_at(plain.canvas, static_cast<std::uint32_t>(l.screen.x + 60), static_cast<std::uint32_t>(l.screen.y + 4)),
            header);
}

TEST(PhoneFrame, WithoutAFontTheClockIsLeftOutAndTheRestDrawn) {
  const PhoneLayout l = default_layout(390, 844);
  Canvas c = solid_canvas(1920, 1080, rgba_word(230, 230, 230));
  draw_phone_status(c, l, true, nullptr);
  const std::int64_t yc = l.island.y + l.island.height / 2;
  const std::int64_t battery_x = l.screen.x + l.screen.width - (5 + 30 + 26);
  EXPECT_EQ(dark_pixels(c, l.screen.x + 30, yc - 12, 80, 24), 0u);
  EXPECT_GT(dark_pixels(c, battery_x, yc - 7, 26, 14), 40u);
  EXPECT_GT(dark_pixels(c, battery_x - 32, yc - 8, 22, 16), 20u);
  EXPECT_EQ(pixel_at(c, static_cast<std::uint32_t>(l.island.x + l.island.width / 2), static_cast<std::uint32_t>(yc)),
            rgba_word(0, 0, 0));
}

TEST(PhoneFrame, LetterboxedAndSwitchedOffLayoutsShowNoBand) {
  struct Case {
    Drawn drawn;
    std::uint32_t screen_top;  // beside the island: a letterbox bar, or the page itself
  };
  for (const Case& c : {Case{draw_phone(1080, 1920, true), rgba_word(0, 0, 0)},
                        Case{draw_phone(390, 844, true, false), rgba_word(200, 220, 255)}}) {
    const PhoneLayout& l = c.drawn.layout;
    EXPECT_EQ(l.status_bar_height, 0u);
    EXPECT_EQ(pixel_at(c.drawn.canvas, static_cast<std::uint32_t>(l.screen.x + 60), static_cast<std::uint32_t>(l.screen.y + 4)),
              c.screen_top);
    // No clock beside the island, though status items are asked for.
    const std::int64_t yc = l.island.y + l.island.height / 2;
    EXPECT_EQ(dark_pixels(c.drawn.canvas, l.screen.x + 30, yc - 12, 80, 24), 0u);
    EXPECT_EQ(pixel_at(c.drawn.canvas, static_cast<std::uint32_t>(l.island.x + l.island.width / 2),
                       static_cast<std::uint32_t>(yc)),
              rgba_word(0, 0, 0));
  }
}

TEST(PhoneFrame, AnOpaquePageGoesStraightOntoTheCanvasAsTheScreenLayerWould) {
  // The plain way: a black screen layer with the band, the page blended in,
  // the corners rounded, the layer blended onto the canvas.
  const PhoneLayout l = phone_layout(ChromeTheme::dark, true, 100, 216, 300, 500, 7, 3);
  ASSERT_NE(l.status_bar_height, 0u);
  const std::pair band{rgba_word(250, 10, 10), rgba_word(10, 10, 250, 128)};
  const Canvas page = canvas_from(l.content.width, l.content.height, [](std::uint32_t x, std::uint32_t y) {
    return rgba_word(static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y), 77);
  });
  const Canvas base = canvas_from(320, 510, [](std::uint32_t x, std::uint32_t y) {
    return rgba_word(static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x), 9);
  });
  Canvas layer = canvas_from(l.screen.width, l.screen.height, [&](std::uint32_t x, std::uint32_t y) {
    const double t = double(x) / (l.screen.width - 1);
    return std::int64_t{y} < l.content.y - l.screen.y ? status_band_color(band.first, band.second, t) : kOpaqueBlack;
  });
  blend_image(layer, page, l.content.x - l.screen.x, l.content.y - l.screen.y);
  round_image_corners(layer, l.screen_radius);
  Canvas want = base;
  blend_image(want, layer, l.screen.x, l.screen.y);

  for (bool known_opaque : {false, true}) {
    Canvas got = base;
    PhoneScreenScratch scratch;
    Resizer resizer;
    draw_phone_screen(got, l, page, band, scratch, resizer, nullptr, known_opaque);
    ASSERT_EQ(got.pixels, want.pixels) << known_opaque;
  }
}

TEST(PhoneFrame, AScreenReachingPastTheCanvasIsDrawnClipped) {
  // The same phone drawn whole on a large canvas and shifted so that it
  // hangs over the top-left corner of a small one: the visible part matches,
  // rounded corner included.
  const PhoneLayout whole = phone_layout(ChromeTheme::dark, true, 100, 200, 300, 500, 0, 0);
  const PhoneLayout shifted = scale_phone_layout(whole, 40, 30, 1.0);
  const Canvas page = solid_canvas(100, 200, rgba_word(220, 30, 30));
  const std::pair band{rgba_word(10, 200, 10), rgba_word(10, 10, 200)};
  Resizer resizer;
  PhoneScreenScratch scratch;
  Canvas big = solid_canvas(300, 500, kBackground);
  draw_phone_screen(big, whole, page, band, scratch, resizer);
  Canvas small = solid_canvas(150, 150, kBackground);
  draw_phone_screen(small, shifted, page, band, scratch, resizer);
  ASSERT_LT(shifted.screen.x, 0);
  ASSERT_LT(shifted.screen.y, 0);
  for (std::uint32_t y = 0; y < small.height; ++y)
    for (std::uint32_t x = 0; x < small.width; ++x)
      ASSERT_EQ(pixel_at(small, x, y), pixel_at(big, x + 40, y + 30)) << x << "," << y;

  // A screen wholly off the canvas draws nothing.
  Canvas away = solid_canvas(50, 50, kBackground);
  draw_phone_screen(away, scale_phone_layout(whole, -400, 0, 1.0), page, band, scratch, resizer);
  EXPECT_EQ(away.pixels, solid_canvas(50, 50, kBackground).pixels);
}

}  // namespace
}  // namespace tapeloom
