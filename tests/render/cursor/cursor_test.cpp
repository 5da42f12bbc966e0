#include "render/cursor/cursor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "render/pixel_fixtures.hpp"
#include "render/compositor.hpp"
#include "render/draw/draw.hpp"
#include "render/draw/resize.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

using testing::pixel_at;
using testing::solid_canvas;

constexpr std::uint32_t kGrey = rgba_word(128, 128, 128), kWhite = rgba_word(255, 255, 255),
                        kNight = rgba_word(10, 10, 30), kFill = rgba_word(30, 30, 30);

// The content fills a 400 x 300 canvas from (0, 0) unless said otherwise.
FramePlacement place(std::int64_t ox = 0, std::int64_t oy = 0, std::uint32_t w = 400, std::uint32_t h = 300,
                     double g = 1.0) {
  return {.content_x = ox, .content_y = oy, .content_w = w, .content_h = h, .magnification = g};
}

// The cursor at canvas pixel (x, y) of the default placement.
CursorFrame at_pixel(double x, double y, std::uint8_t style = kCursorDefault) {
  return {.position = Vec2{x / 400, y / 300}, .style = style};
}

CursorConfig preset(const char* name) {
  CursorConfig c;
  c.preset = CursorPresetSel::name(name);
  return c;
}

struct Box {
  std::int64_t left = std::numeric_limits<std::int64_t>::max(), top = left, right = -1, bottom = -1;
};
// The smallest rectangle holding every pixel that differs from `colour`.
Box changed(const Canvas& c, std::uint32_t colour) {
  Box b;
  for (std::uint32_t y = 0; y < c.height; ++y)
    for (std::uint32_t x = 0; x < c.width; ++x)
      if (pixel_at(c, x, y) != colour) {
        b.left = std::min<std::int64_t>(b.left, x), b.right = std::max<std::int64_t>(b.right, x);
        b.top = std::min<std::int64_t>(b.top, y), b.bottom = std::max<std::int64_t>(b.bottom, y);
      }
  return b;
}

TEST(DrawCursor, TheArrowsTipLandsOnTheClick) {
  // The arrow's hotspot is its tip: the dark fill starts one pixel right of
  // and below the click, the light rim straddles it, and three pixels up or
  // left nothing is drawn. Also where the sprite is cut by the canvas edge.
  const CursorConfig config;
  CursorSprites sprites = CursorSprites::build(config, 1.0);
  struct Case {
    double x, y;
  };
  for (const Case c : {Case{200, 150}, Case{3, 3}, Case{395, 290}, Case{57, 211}}) {
    Canvas canvas = solid_canvas(400, 300, kGrey);
    draw_cursor(canvas, at_pixel(c.x, c.y), place(), config, sprites);
    const auto px = [&](int dx, int dy) { return pixel_at(canvas, c.x + dx, c.y + dy); };
    EXPECT_EQ(px(2, 6), kFill) << c.x << "," << c.y;
    if (c.y + 8 < 300) {
      EXPECT_EQ(px(1, 8), kFill) << c.x << "," << c.y;
    }
    EXPECT_EQ(px(-3, 0), kGrey) << c.x << "," << c.y;
    EXPECT_EQ(px(0, -3), kGrey) << c.x << "," << c.y;
    EXPECT_GT(red_of(px(-1, 1)), 200) << "the rim along the left edge";
  }
}

TEST(DrawCursor, OtherShapesAndImagesPlaceTheirHotspot) {
  // The touch circle is centred on the click: its ring reaches R + 1 = 21
  // pixels up and left of it (its shadow falls right and down).
  {
    const CursorConfig config = preset("mobile");
    CursorSprites sprites = CursorSprites::build(config, 1.0);
    Canvas canvas = solid_canvas(400, 300, kGrey);
    draw_cursor(canvas, at_pixel(100, 120), place(), config, sprites);
    const Box b = changed(canvas, kGrey);
    EXPECT_EQ(b.left, 100 - 21);
    EXPECT_EQ(b.top, 120 - 21);
    EXPECT_LE(b.right, 100 + 24);
  }
  // An image with its hotspot at the top-left corner starts at the click,
  // 35 pixels high at scale 1; doubled under a zoom of 2.
  {
    testing::TempDir dir;
    const auto path = dir / "red.png";
    int status = 0;
    testing::run_shell("ffmpeg -v error -y -f lavfi -i color=c=red:s=40x70,format=rgb24 -frames:v 1 '" + path.string() +
                           "' 2>&1",
                       &status);
    ASSERT_EQ(status, 0);
    CursorConfig config;
    config.preset = CursorPresetSel::spec({.default_style = CursorSpec{.image = path.string()}});
    CursorSprites sprites = CursorSprites::build(config, 1.0);
    for (double g : {1.0, 2.0}) {
      Canvas canvas = solid_canvas(400, 300, kGrey);
      draw_cursor(canvas, at_pixel(50, 60), place(0, 0, 400, 300, g), config, sprites);
      const Box b = changed(canvas, kGrey);
      EXPECT_EQ(b.left, 50) << g;
      EXPECT_EQ(b.top, 60) << g;
      EXPECT_EQ(b.right, 50 + 20 * g - 1) << g;
      EXPECT_EQ(b.bottom, 60 + 35 * g - 1) << g;
      EXPECT_NEAR(red_of(pixel_at(canvas, 60, 80)), 255, 1) << g;
      EXPECT_NEAR(green_of(pixel_at(canvas, 60, 80)), 0, 1) << g;
    }
  }
}

TEST(DrawCursor, AnImageCursorUnderZoomBlendsLikeThePreparedOne) {
  // A half-transparent picture, resized for a zoom of 2 and pasted with each
  // channel rounded, as at a zoom of 1.
  testing::TempDir dir;
  const auto path = dir / "glass.png";
  int status = 0;
  testing::run_shell("ffmpeg -v error -y -f lavfi -i color=c=0x3366CC@0.5:s=20x35,format=rgba -frames:v 1 '" +
                         path.string() + "' 2>&1",
                     &status);
  ASSERT_EQ(status, 0);
  CursorConfig config;
  config.preset = CursorPresetSel::spec({.default_style = CursorSpec{.image = path.string()}});
  CursorSprites sprites = CursorSprites::build(config, 1.0);
  const Canvas page = solid_canvas(400, 300, rgba_word(101, 150, 77));
  Canvas canvas = page;
  draw_cursor(canvas, at_pixel(50, 60), place(0, 0, 400, 300, 2.0), config, sprites);
  const Canvas picture = sprites.set().slot(kCursorDefault).image() ? *sprites.set().slot(kCursorDefault).image() : Canvas{};
  ASSERT_FALSE(picture.empty());
  Canvas want = page;
  composite_over(want, resize_rgba(picture, 40, 70, ResampleFilter::lanczos3), 50, 60, 0, 0);
  EXPECT_EQ(canvas.pixels, want.pixels);
}

TEST(DrawCursor, OneScaleCapForSpriteRipplesAndTouchSwipe) {
  // The style's size is min(slot scale × session scale, 16) for all three:
  // the ripples are those of a plain slot at that session scale.
  auto ring = [](double slot, double session) {
    CursorConfig config;
    config.preset = CursorPresetSel::spec(
        {.default_style = CursorSpec{.shape = CursorSpecShape::of(CursorShape::arrow), .scale = slot}});
    config.click_effect.radius = 2;
    CursorSprites sprites = CursorSprites::build(config, session);
    const std::vector<ActiveRipple> ripples{{0.5, 0.5, 0.5}};
    Canvas canvas = solid_canvas(400, 300, kWhite);
    draw_cursor(canvas, {.position = Vec2{-1, -1}, .ripples = ripples}, place(), config, sprites);
    return changed(canvas, kWhite).right;
  };
  struct Case {
    double slot, session, size;
  };
  for (const Case c : {Case{0.5, 32, 16}, Case{2, 10, 16}, Case{0.5, 8, 4}, Case{0.25, 100, 16}})
    EXPECT_EQ(ring(c.slot, c.session), ring(1, c.size)) << c.slot << " x " << c.session;
  // A touch circle of slot scale 0.5 while the page scrolls: the same size,
  // here at a magnification of 1/16 (a radius of 20 × that size / 16, its
  // ring one pixel further).
  CursorConfig touch;
  touch.preset = CursorPresetSel::spec(
      {.default_style = CursorSpec{.shape = CursorSpecShape::of(CursorShape::circle), .scale = 0.5}});
  for (const auto& [session, reach] : {std::pair{32.0, 21}, std::pair{16.0, 11}}) {
    CursorSprites sprites = CursorSprites::build(touch, session);
    CursorFrame frame = at_pixel(200, 150);
    frame.scroll = {.active = true, .intensity = 1, .direction = {0, 0}};
    Canvas canvas = solid_canvas(400, 300, kGrey);
    draw_cursor(canvas, frame, place(0, 0, 400, 300, 1.0 / 16), touch, sprites);
    EXPECT_EQ(changed(canvas, kGrey).left, 200 - reach) << session;
  }
}

TEST(DrawCursor, UnderZoomTheArrowGrowsAndKeepsItsTip) {
  // The content placed at (-300, -200) and enlarged 2.5 times: the click's
  // page point stays under the tip, and the fill reaches twice as far down.
  const CursorConfig config;
  CursorSprites sprites = CursorSprites::build(config, 1.0);
  Canvas canvas = solid_canvas(400, 300, kGrey);
  const FramePlacement p = place(-300, -200, 1000, 750, 2.5);
  // Canvas point (150, 100).
  draw_cursor(canvas, {.position = Vec2{0.45, 0.4}}, p, config, sprites);
  EXPECT_NEAR(red_of(pixel_at(canvas, 160, 130)), 30, 6);  // (4, 12) outline units
  EXPECT_EQ(pixel_at(canvas, 150 - 14, 100 + 20), kGrey);
  EXPECT_EQ(pixel_at(canvas, 150, 100 - 14), kGrey);
  Canvas plain = solid_canvas(400, 300, kGrey);
  draw_cursor(plain, at_pixel(150, 100), place(), config, sprites);
  // Within the resampling filter's reach of three source pixels.
  EXPECT_NEAR(changed(canvas, kGrey).bottom - 100, 2.5 * (changed(plain, kGrey).bottom - 100), 8);
}

TEST(DrawCursor, MagnificationAndScaleThatMakeNoSense) {
  const CursorConfig config;
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const std::vector<ActiveRipple> ripple{{0.5, 0.5, 0.5}};
  // Nothing at all for a scale or magnification of 0, below 0 or not finite.
  for (double bad : {0.0, -2.0, nan, inf}) {
    for (bool as_scale : {true, false}) {
      CursorSprites sprites = CursorSprites::build(config, as_scale ? bad : 1.0);
      Canvas canvas = solid_canvas(400, 300, kGrey);
      CursorFrame frame = at_pixel(200, 150);
      frame.ripples = ripple;
      draw_cursor(canvas, frame, place(0, 0, 400, 300, as_scale ? 1.0 : bad), config, sprites);
      EXPECT_EQ(changed(canvas, kGrey).right, -1) << bad << (as_scale ? " as scale" : " as magnification");
    }
  }
  // A zoom rectangle of almost nothing would make the arrow gigabytes large:
  // it is drawn at most 100 times enlarged, and only its visible part is
  // resampled.
  CursorSprites sprites = CursorSprites::build(config, 1.0);
  Canvas canvas = solid_canvas(400, 300, kGrey);
  const auto cpu = testing::thread_cpu_time();
  // The tip far above the canvas: the canvas shows outline units 2..6 x 9..12.
  draw_cursor(canvas, at_pixel(-200, -900), place(0, 0, 400, 300, 1e9), config, sprites);
  EXPECT_LT(testing::thread_cpu_time() - cpu, std::chrono::seconds(5)) << "the whole enlarged arrow was resampled";
  EXPECT_NEAR(red_of(pixel_at(canvas, 200, 200)), 30, 2) << "deep inside the enlarged arrow";
  EXPECT_NEAR(red_of(pixel_at(canvas, 0, 0)), 30, 2);
  // A huge cursor scale is drawn 16 times the natural size.
  CursorConfig arrow_only;
  arrow_only.preset = CursorPresetSel::spec({.default_style = CursorSpec{.shape = CursorSpecShape::of(CursorShape::arrow)}});
  CursorSprites huge = CursorSprites::build(arrow_only, 1e12);
  Canvas big = solid_canvas(1000, 1000, kGrey);
  draw_cursor(big, {.position = Vec2{0.1, 0.1}}, place(0, 0, 1000, 1000), arrow_only, huge);
  const Box b = changed(big, kGrey);
  EXPECT_NEAR(b.bottom - 100, 30 * 16 + 44, 3) << "outline, shadow and their soft edges included";
}

TEST(DrawCursor, RipplesAreRingsThatWidenAndFade) {
  // Progress 0.5 with a maximum radius of 40: radius 20, alpha 51, 3 pixels
  // wide, in the legible colour; the inside is left alone.
  CursorConfig config;
  config.click_effect.radius = 40;
  CursorSprites sprites = CursorSprites::build(config, 1.0);
  const std::vector<ActiveRipple> ripples{{0.5, 0.5, 0.5}, {0.0, 0.25, 0.25}};
  struct Case {
    std::uint32_t page;
    std::uint8_t ring;
  };
  for (const Case c : {Case{kWhite, 204}, Case{kNight, 59}}) {
    Canvas canvas = solid_canvas(400, 300, c.page);
    // The cursor itself off the canvas, so that only the rings show.
    draw_cursor(canvas, {.position = Vec2{-1, -1}, .ripples = ripples}, place(), config, sprites);
    EXPECT_EQ(red_of(pixel_at(canvas, 200 + 19, 150)), c.ring);
    EXPECT_EQ(red_of(pixel_at(canvas, 200 - 20, 150)), c.ring);
    EXPECT_EQ(pixel_at(canvas, 200 + 16, 150), c.page) << "inside the ring";
    EXPECT_EQ(pixel_at(canvas, 200 + 21, 150), c.page) << "outside the ring";
    EXPECT_EQ(pixel_at(canvas, 100, 75), c.page) << "a ripple at progress 0 has no radius";
  }
  // Off: no rings; without a position: neither sprite nor rings.
  config.click_effect.enabled = false;
  Canvas off = solid_canvas(400, 300, kWhite);
  draw_cursor(off, {.position = Vec2{-1, -1}, .ripples = ripples}, place(), config, sprites);
  EXPECT_EQ(changed(off, kWhite).right, -1);
  config.click_effect.enabled = true;
  Canvas nowhere = solid_canvas(400, 300, kWhite);
  draw_cursor(nowhere, {.ripples = ripples}, place(), config, sprites);
  EXPECT_EQ(changed(nowhere, kWhite).right, -1);
}

TEST(DrawCursor, HiddenMeansNothingAtAll) {
  CursorConfig config;
  CursorSprites sprites = CursorSprites::build(config, 1.0);
  const std::vector<ActiveRipple> ripples{{0.5, 0.5, 0.5}};
  CursorFrame frame = at_pixel(200, 150);
  frame.ripples = ripples;
  frame.scroll = {.active = true, .intensity = 1, .position = {0.5, 0.5}, .direction = {0, 1}};
  frame.visible = false;
  Canvas canvas = solid_canvas(400, 300, kWhite);
  draw_cursor(canvas, frame, place(), config, sprites);
  EXPECT_EQ(changed(canvas, kWhite).right, -1) << "hidden by a cue";
  frame.visible = true;
  config.visible = false;
  draw_cursor(canvas, frame, place(), config, sprites);
  EXPECT_EQ(changed(canvas, kWhite).right, -1) << "hidden by the configuration";
}

TEST(DrawCursor, WhileScrollingTheIndicatorReplacesCursorAndRipples) {
  CursorConfig config;
  config.click_effect.radius = 40;
  CursorSprites sprites = CursorSprites::build(config, 1.0);
  const std::vector<ActiveRipple> ripples{{0.5, 0.5, 0.5}};
  CursorFrame frame = at_pixel(100, 100);
  frame.ripples = ripples;
  frame.scroll = {.active = true, .intensity = 1, .position = {0.9, 0.9}, .direction = {0, 1}};
  Canvas canvas = solid_canvas(400, 300, kWhite);
  draw_cursor(canvas, frame, place(), config, sprites);
  EXPECT_EQ(pixel_at(canvas, 103, 112), kWhite) << "no arrow";
  EXPECT_EQ(pixel_at(canvas, 219, 150), kWhite) << "no ripple";
  EXPECT_LT(red_of(pixel_at(canvas, 111, 100)), 120) << "the capsule at the cursor";
  EXPECT_EQ(changed(canvas, kWhite).right, 100 + 13);

  // Without a cursor position the indicator sits where the page scrolled.
  Canvas there = solid_canvas(400, 300, kWhite);
  draw_cursor(there, {.scroll = frame.scroll}, place(), config, sprites);
  EXPECT_LT(red_of(pixel_at(there, 360 + 11, 270)), 120);

  // Switched off, the cursor is drawn as usual.
  config.scroll_indicator.enabled = false;
  Canvas plain = solid_canvas(400, 300, kWhite);
  draw_cursor(plain, frame, place(), config, sprites);
  EXPECT_EQ(pixel_at(plain, 103, 112), kFill);
}

TEST(DrawCursor, TheTouchCursorSwipes) {
  const CursorConfig config = preset("mobile");
  CursorSprites sprites = CursorSprites::build(config, 1.0);
  CursorFrame frame = at_pixel(200, 150);
  // Intensity 0: nothing that frame.
  frame.scroll = {.active = true, .intensity = 0, .direction = {0, 1}};
  Canvas none = solid_canvas(400, 300, kGrey);
  draw_cursor(none, frame, place(), config, sprites);
  EXPECT_EQ(changed(none, kGrey).right, -1);
  // No direction: the plain circle where the cursor is.
  frame.scroll = {.active = true, .intensity = 1, .direction = {0, 0}};
  Canvas still = solid_canvas(400, 300, kGrey);
  draw_cursor(still, frame, place(), config, sprites);
  const Box s = changed(still, kGrey);
  EXPECT_EQ(s.left, 200 - 21);
  EXPECT_EQ(s.top, 150 - 21);
  // Scrolling down: the circle is pushed up by 0.7 R and its trail reaches
  // down the page.
  frame.scroll = {.active = true, .intensity = 1, .direction = {0, 1}};
  Canvas swipe = solid_canvas(400, 300, kGrey);
  draw_cursor(swipe, frame, place(), config, sprites);
  const Box b = changed(swipe, kGrey);
  EXPECT_LE(b.top, 150 - 14 - 21);
  EXPECT_GE(b.bottom, 150 - 14 + 60);
}

TEST(DrawCursor, AnUnsetStyleDrawsTheDefaultAndNoneDrawsNothing) {
  CursorConfig config;
  config.preset = CursorPresetSel::spec({.default_style = CursorSpec{.shape = CursorSpecShape::of(CursorShape::arrow)}});
  CursorSprites sprites = CursorSprites::build(config, 1.0);
  Canvas dragged = solid_canvas(400, 300, kGrey), rest = solid_canvas(400, 300, kGrey);
  draw_cursor(dragged, at_pixel(80, 90, kCursorDrag), place(), config, sprites);
  draw_cursor(rest, at_pixel(80, 90, kCursorDefault), place(), config, sprites);
  EXPECT_EQ(dragged.pixels, rest.pixels);
  EXPECT_EQ(pixel_at(rest, 82, 96), kFill);

  config.preset = CursorPresetSel::spec({.default_style = CursorSpec{.shape = CursorSpecShape::none()}});
  CursorSprites nothing = CursorSprites::build(config, 1.0);
  Canvas canvas = solid_canvas(400, 300, kGrey);
  draw_cursor(canvas, at_pixel(80, 90, kCursorTyping), place(), config, nothing);
  EXPECT_EQ(changed(canvas, kGrey).right, -1);
}

TEST(DrawCursor, AStyleScaledToNothingDrawsNeitherSpriteNorRipplesButStillTheCapsule) {
  CursorConfig config;
  CursorPresetSpec spec{.default_style = CursorSpec{.shape = CursorSpecShape::of(CursorShape::arrow), .scale = 0.0}};
  config.preset = CursorPresetSel::spec(spec);
  CursorSprites sprites = CursorSprites::build(config, 1.0);
  const std::vector<ActiveRipple> ripples{{0.5, 0.5, 0.5}};
  CursorFrame frame = at_pixel(100, 100);
  frame.ripples = ripples;
  Canvas canvas = solid_canvas(400, 300, kWhite);
  draw_cursor(canvas, frame, place(), config, sprites);
  EXPECT_EQ(changed(canvas, kWhite).right, -1);
  frame.scroll = {.active = true, .intensity = 1, .direction = {0, 1}};
  draw_cursor(canvas, frame, place(), config, sprites);
  EXPECT_EQ(changed(canvas, kWhite).right, 100 + 13);
}

TEST(CursorOnTheCanvas, TheTipStaysOnItsTargetWithAndWithoutZoom) {
  // A page with a blue square ending at its middle, in a window with a title
  // bar on a padded canvas; the cursor clicks the middle. Under a 2x zoom the
  // arrow is twice as large and its tip still on the square's corner.
  OutputConfig output;
  output.width = 640;
  output.height = 360;
  ChromeConfig chrome;
  chrome.style = ChromeStyle::macos;
  const CursorConfig cursor;
  auto made = Compositor::create(output, BackgroundConfig{.kind = BackgroundConfig::Solid{"#204060"}}, chrome, cursor,
                                 KeyboardConfig{}, SourceGeometry{.width = 800, .height = 450, .scale_factor = 1.0});
  ASSERT_TRUE(made);
  Compositor& comp = *made;
  const CanvasLayout& l = comp.layout();
  SessionAssets assets{.cursor = CursorSprites::build(cursor, l.cursor_scale)};
  const Canvas page = testing::canvas_from(800, 450, [](std::uint32_t x, std::uint32_t y) {
    return x >= 380 && x < 400 && y >= 205 && y < 225 ? rgba_word(0, 0, 255) : kGrey;
  });
  auto blue = [](std::uint32_t c) { return blue_of(c) > 150 && red_of(c) < 80; };
  CompositeTimings timings{};
  for (const NormalizedRect zoom : {NormalizedRect{0, 0, 1, 1}, NormalizedRect{0.25, 0.25, 0.5, 0.5}}) {
    const double g = zoom.w < 1 ? 2.0 : 1.0;
    FrameInputs in{.frame = page, .zoom = zoom, .cursor = {.position = Vec2{0.5, 0.5}, .visible = false}};
    Canvas bare, drawn;
    ASSERT_TRUE(comp.compose_frame(in, assets, bare, timings));
    in.cursor.visible = true;
    ASSERT_TRUE(comp.compose_frame(in, assets, drawn, timings));
    // The square's lower right corner on this canvas.
    std::int64_t cx = -1, cy = -1;
    for (std::uint32_t y = 0; y < bare.height; ++y)
      for (std::uint32_t x = 0; x < bare.width; ++x)
        if (blue(pixel_at(bare, x, y))) cx = std::max<std::int64_t>(cx, x), cy = std::max<std::int64_t>(cy, y);
    ASSERT_GE(cx, 0);
    const double k = l.cursor_scale * g;  // canvas pixels per outline unit
    EXPECT_EQ(pixel_at(drawn, cx + std::lround(5 * k), cy + std::lround(13 * k)), kFill) << "zoom " << zoom.w;
    EXPECT_EQ(pixel_at(drawn, cx - std::lround(6 * g), cy - std::lround(6 * g)),
              pixel_at(bare, cx - std::lround(6 * g), cy - std::lround(6 * g)))
        << "up and left of the tip the page shows";
    EXPECT_NE(pixel_at(drawn, cx, cy), pixel_at(bare, cx, cy)) << "the rim at the tip";
  }
}

}  // namespace
}  // namespace tapeloom
