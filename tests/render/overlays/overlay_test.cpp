/*
 * Checks how overlay pictures are placed, resampled and blended onto a canvas, and how a
 * compositor draws them into whole frames. The first tests call draw_overlay directly, handing it
 * a scaler and a resizer where the target size may differ from the source. The placement tests
 * turn fractions into pixel rectangles. The composition tests build a Scene, pass its records to
 * compose_frame and probe the output canvas. Expected values are either literals or rebuilt in the
 * test, and pixels are compared exactly, so the order of rounding matters.
 */
#include "render/overlays/overlay.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/allocation_counter.hpp"
#include "render/pixel_fixtures.hpp"
#include "render/compositor.hpp"
#include "render/session_assets.hpp"
#include "render/draw/resize.hpp"

namespace tapeloom {
namespace {

using testing::canvas_from;
using testing::pixel_at;
using testing::solid_canvas;

constexpr std::uint32_t kRed = rgba_word(255, 0, 0), kGreen = rgba_word(0, 255, 0), kBlue = rgba_word(0, 0, 255);

// A picture whose every pixel differs, so that a shift shows.
Canvas gradient(std::uint32_t w, std::uint32_t h) {
  // Alpha varies with x as well, so blending is exercised along with position. The casts wrap at
  // 256, first for red at x = 12 (12 * 23 = 276); the largest picture used here is 10 wide, where
  // red ends at 207 and alpha at 173.
  return canvas_from(w, h, [](std::uint32_t x, std::uint32_t y) {
    return rgba_word(static_cast<std::uint8_t>(x * 23), static_cast<std::uint8_t>(y * 19),
                     static_cast<std::uint8_t>((x + y) * 7), static_cast<std::uint8_t>(128 + x * 5));
  });
}

// The weight of the source is its alpha times the opacity, clamped to 1. Colours are mixed by that
// weight even over a transparent canvas, and the resulting alpha is the larger of the canvas alpha
// and the weighted source alpha, not their source-over sum.
TEST(OverlayDrawing, OpacityMixesEachChannelAndRaisesAlpha) {
  struct Case {
    const char* name;
    std::uint32_t source, canvas;
    double opacity;
    std::uint32_t expected;
  };
  // Halves round up: 255 * 0.5 = 127.5 gives 128 and 51 * 0.5 = 25.5 gives 26. Source alpha 51 is
  // a weight of 0.2, so red is 200 * 0.2 = 40 and blue 100 * 0.8 = 80. In the last case
  // source-over would give alpha 51 + 200 * 0.8 = 211, while 200 is expected.
  const Case cases[] = {
      {"opaque at half over opaque: the mean", rgba_word(255, 100, 0), rgba_word(0, 200, 51), 0.5,
       rgba_word(128, 150, 26)},
      {"opaque at half over transparent: half the colour, alpha 127.5 up", rgba_word(255, 100, 0), 0, 0.5,
       rgba_word(128, 50, 0, 128)},
      {"half-transparent source at full opacity", rgba_word(200, 0, 0, 51), rgba_word(0, 0, 100), 1.0,
       rgba_word(40, 0, 80, 255)},
      {"opacity above 1 is 1", rgba_word(10, 20, 30), rgba_word(200, 200, 200), 7.0, rgba_word(10, 20, 30)},
      {"transparent source leaves the canvas", rgba_word(10, 20, 30, 0), rgba_word(1, 2, 3, 4), 1.0,
       rgba_word(1, 2, 3, 4)},
      {"canvas alpha is kept when higher", rgba_word(255, 255, 255, 255), rgba_word(0, 0, 0, 200), 0.2,
       rgba_word(51, 51, 51, 200)},
  };
  for (const Case& c : cases) {
    Canvas canvas = solid_canvas(3, 3, c.canvas);
    const Canvas source = solid_canvas(3, 3, c.source);
    // Source and target are both 3 by 3, so no resampling is needed and the scaler and resizer may
    // be null.
    draw_overlay(canvas, source, 0, {0, 0, 3, 3}, c.opacity, nullptr, nullptr);
    EXPECT_EQ(pixel_at(canvas, 1, 1), c.expected) << c.name;
  }
}

TEST(OverlayDrawing, NothingIsDrawnWithoutOpacityOrArea) {
  const Canvas source = solid_canvas(4, 4, kRed);
  OverlayScaler scaler;
  Resizer scratch;
  struct Case {
    OverlayTarget target;
    double opacity;
  };
  // NaN fails every ordered comparison, so it has to be caught as well as zero and negative
  // opacity. The two extreme x values guard the clipping arithmetic: adding the width 4 to the
  // largest int64 would overflow, and the smallest plus four billion is still far left of the
  // canvas.
  const Case cases[] = {
      {{0, 0, 4, 4}, 0.0},
      {{0, 0, 4, 4}, -1.0},
      {{0, 0, 4, 4}, std::numeric_limits<double>::quiet_NaN()},
      {{0, 0, 0, 4}, 1.0},
      {{0, 0, 4, 0}, 1.0},
      {{8, 0, 4, 4}, 1.0},                                       // right of the canvas
      {{-4, 0, 4, 4}, 1.0},                                      // left of it
      {{std::numeric_limits<std::int64_t>::max(), 0, 4, 4}, 1.0},
      {{std::numeric_limits<std::int64_t>::min(), 0, 4000000000u, 4}, 1.0},
  };
  for (const Case& c : cases) {
    Canvas canvas = solid_canvas(8, 8, kBlue);
    draw_overlay(canvas, source, 0, c.target, c.opacity, &scaler, &scratch);
    for (std::uint32_t y = 0; y < 8; ++y)
      for (std::uint32_t x = 0; x < 8; ++x) ASSERT_EQ(pixel_at(canvas, x, y), kBlue) << c.target.x << " " << c.opacity;
  }
}

// The target spans columns -2 to 1 and rows 4 to 7 of a 6 by 6 canvas. Columns 0 and 1 therefore
// show source columns 2 and 3, and rows 4 and 5 show source rows 0 and 1.
TEST(OverlayDrawing, AnOverlayHalfOutsideTheCanvasDrawsItsVisiblePart) {
  const Canvas source = gradient(4, 4);
  Canvas canvas = solid_canvas(6, 6, 0);
  draw_overlay(canvas, source, 0, {-2, 4, 4, 4}, 1.0, nullptr, nullptr);
  Canvas expected = solid_canvas(6, 6, 0);
  for (std::uint32_t y = 4; y < 6; ++y)
    for (std::uint32_t x = 0; x < 2; ++x) {
      // Each expected pixel goes through draw_overlay too, on a transparent canvas of one pixel.
      // Blending is then the same on both sides, and a mismatch can only come from which source
      // pixel lands where.
      Canvas one = solid_canvas(1, 1, 0);
      draw_overlay(one, ImageView(source).crop(x + 2, y - 4, 1, 1), 0, {0, 0, 1, 1}, 1.0, nullptr, nullptr);
      write_pixel(expected.at(x, y), pixel_at(one, 0, 0));
    }
  EXPECT_EQ(canvas.pixels, expected.pixels);
}

TEST(OverlayDrawing, AScaledOverlayCutByTheCanvasMatchesTheWholeOverlayClipped) {
  const Canvas source = gradient(10, 10);
  struct Case {
    OverlayTarget target;
  };
  // In order: cut at the left and top, cut at the right and bottom, larger than the canvas on all
  // four sides, shrunk and wholly inside, and shrunk across while stretched down with a cut at the
  // left and bottom.
  const Case cases[] = {{{-5, -3, 37, 23}}, {{4, 2, 37, 23}}, {{-30, -40, 60, 70}}, {{3, 3, 5, 4}}, {{-2, 1, 9, 30}}};
  for (const Case& c : cases) {
    OverlayScaler scaler;
    Resizer scratch;
    Canvas drawn = solid_canvas(20, 15, rgba_word(9, 9, 9));
    draw_overlay(drawn, source, 0, c.target, 0.8, &scaler, &scratch);
    // The reference resamples the whole overlay first and clips it while drawing at equal size.
    // Byte equality holds only if the clipped path uses the same filter and the same sample
    // positions, counted from the overlay's own origin and not from the visible part.
    const Canvas whole = resize_rgba(source, c.target.width, c.target.height, ResampleFilter::catmull_rom);
    Canvas expected = solid_canvas(20, 15, rgba_word(9, 9, 9));
    draw_overlay(expected, whole, 0, c.target, 0.8, nullptr, nullptr);
    EXPECT_EQ(drawn.pixels, expected.pixels) << c.target.x << "," << c.target.y;
  }
}

TEST(OverlayDrawing, AnOverlayFarLargerThanTheCanvasResamplesOnlyWhatShows) {
  // Two pixels, red then green, stretched four billion pixels wide: a full
  // resample would need 64 GB. The canvas shows a few pixels around the
  // centre of the red one, then around the centre of the green one.
  const Canvas source = canvas_from(2, 1, [](std::uint32_t x, std::uint32_t) { return x == 0 ? kRed : kGreen; });
  struct Case {
    std::int64_t x;
    std::uint32_t colour;
  };
  // Each source pixel covers two billion columns, so the red centre is at overlay column
  // 1000000000 and the green one at 3000000000. The offsets bring those columns to canvas x = 10.
  // Within ten columns of a centre the other colour's weight is far too small to change a byte.
  for (const Case c : {Case{-1000000000 + 10, kRed}, Case{-3000000000LL + 10, kGreen}}) {
    OverlayScaler scaler;
    Resizer scratch;
    Canvas canvas = solid_canvas(20, 4, 0);
    draw_overlay(canvas, source, 0, {c.x, -1000, 4000000000u, 3000}, 1.0, &scaler, &scratch);
    for (std::uint32_t x : {0u, 9u, 10u, 11u, 19u}) EXPECT_EQ(pixel_at(canvas, x, 2), c.colour) << x;
  }
}

TEST(OverlayDrawing, ANewVersionOfThePixelsIsResampledAgain) {
  Canvas frame = solid_canvas(2, 2, kRed);
  OverlayScaler scaler;
  Resizer scratch;
  Canvas canvas = solid_canvas(8, 8, 0);
  draw_overlay(canvas, frame, 1, {0, 0, 8, 8}, 1.0, &scaler, &scratch);
  EXPECT_EQ(pixel_at(canvas, 4, 4), kRed);
  frame.fill(kBlue);  // a video decodes its next frame into the same buffer
  // Buffer, target, opacity and scaler are those of the first call; the version is the only
  // argument that changes. A caller that rewrites pixels in place must pass a new version, or a
  // scaler that keeps its result could go on showing the old picture.
  draw_overlay(canvas, frame, 2, {0, 0, 8, 8}, 1.0, &scaler, &scratch);
  EXPECT_EQ(pixel_at(canvas, 4, 4), kBlue);
}

TEST(OverlayPlacement, RelativeTargetsFollowTheContentRectangle) {
  const Canvas picture = solid_canvas(200, 100, kRed);
  struct Case {
    const char* name;
    OverlayDrawRecord record;
    std::int64_t cx, cy;
    std::uint32_t cw, ch;
    OverlayTarget expected;
  };
  // Without fixed_size the state is a box in fractions of the content: x = 100 + 0.25 * 800 = 300.
  // With it, the width is anchor_size * 1920 = 384, the height keeps the picture's 2:1 ratio, and
  // anchor_at shares out the space left in the box: centred, x = 960 + 0.5 * (960 - 384) = 1248.
  // The margin pushes inward from the anchored side: at the right, 1920 - 384 - 38.4 = 1497.6,
  // rounded to 1498. A negative size becomes 0.
  const Case cases[] = {
      {"stretched into the content", {.state = {0.25, 0.5, 0.5, 0.25, 1, 0}, .pixels = picture}, 100, 50, 800, 400,
       {300, 250, 400, 100}},
      {"bottom-right anchor with a margin",
       {.state = {0.5, 0.5, 0.5, 0.5, 1, 0},
        .anchor_at = {1, 1},
        .anchor_margin_norm = {0.02, 0.02},
        .anchor_size = 0.2,
        .pixels = picture,
        .fixed_size = true},
       0, 0, 1920, 1080, {1498, 866, 384, 192}},
      {"centred anchor ignores the margin",
       {.state = {0.5, 0.5, 0.5, 0.5, 1, 0},
        .anchor_at = {0.5, 0.5},
        .anchor_margin_norm = {0.3, 0.3},
        .anchor_size = 0.2,
        .pixels = picture,
        .fixed_size = true},
       0, 0, 1920, 1080, {1248, 714, 384, 192}},
      {"top-left anchor pushed right and down",
       {.state = {0.1, 0.1, 0.5, 0.5, 1, 0},
        .anchor_margin_norm = {0.01, 0.02},
        .anchor_size = 0.1,
        .pixels = picture,
        .fixed_size = true},
       10, 20, 1920, 1080, {221, 150, 192, 96}},
      {"a picture without width is square", {.state = {0, 0, 1, 1, 1, 0}, .anchor_size = 0.1, .fixed_size = true},
       0, 0, 1920, 1080, {0, 0, 192, 192}},
      {"not a number lands at 0", {.state = {std::nan(""), 0, -1, 0.5, 1, 0}, .pixels = picture}, 5, 5, 100, 100,
       {5, 5, 0, 50}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(relative_overlay_target(c.record, {c.cx, c.cy, c.cw, c.ch}, 1920), c.expected) << c.name;
  // The right and bottom edges of the anchored overlay sit the margin inside
  // the rectangle's corner.
  const OverlayTarget t = relative_overlay_target(cases[1].record, {0, 0, 1920, 1080}, 1920);
  // Position and size are whole pixels, so the edge may miss the exact margin by a fraction: 1498
  // + 384 = 1882 against 1881.6.
  EXPECT_NEAR(double(t.x + t.width), 1920 - 0.02 * 1920, 1);
  EXPECT_NEAR(double(t.y + t.height), 1080 - 0.02 * 1080, 1);
}

TEST(OverlayPlacement, StickyTargetsAreFractionsOfTheWholeCanvas) {
  EXPECT_EQ(sticky_overlay_target({0.1, 0.1, 0.2, 0.2, 1, 0}, 640, 360), (OverlayTarget{64, 36, 128, 72}));
  // A negative origin is kept, since an overlay may hang off the canvas, but a negative width
  // becomes 0. The y value 0.0125 * 360 = 4.5 rounds up to 5.
  EXPECT_EQ(sticky_overlay_target({-0.5, 0.0125, -1, 0.5, 1, 0}, 640, 360), (OverlayTarget{-320, 5, 0, 180}));
}

// A session whose page fills the canvas without title bar, so that content
// and canvas rectangles are easy to tell apart under zoom.
struct Scene {
  static constexpr std::uint32_t kPage = rgba_word(200, 50, 50);
  Compositor comp;
  Canvas frame = solid_canvas(800, 450, kPage);
  Canvas overlay = solid_canvas(16, 16, kGreen);
  // The records hold pointers to these scalers, so a Scene must outlive its records and stay where
  // it is. One scaler per overlay keeps the two target sizes apart.
  OverlayScaler relative_scaler, sticky_scaler;
  SessionAssets assets;

  // Static because comp is the first member and is initialised before the frame and the overlay
  // exist. The source geometry must match the 800 by 450 frame declared above.
  static Compositor make() {
    OutputConfig output;
    output.width = 640;
    output.height = 360;
    ChromeConfig chrome;
    chrome.style = ChromeStyle::macos;
    auto c = Compositor::create(output, BackgroundConfig{.kind = BackgroundConfig::Solid{"#204060"}}, chrome,
                                CursorConfig{}, KeyboardConfig{}, SourceGeometry{.width = 800, .height = 450});
    EXPECT_TRUE(c) << c.error().chain();
    return std::move(*c);
  }
  Scene() : comp(make()) {}

  // Covers the middle half of the content in both directions, which leaves page pixels on all four
  // sides for the edge probes.
  OverlayDrawRecord relative() {
    return {.state = {0.25, 0.25, 0.5, 0.5, 1, 0}, .pixels = overlay, .scaler = &relative_scaler,
            .anchor = OverlayAnchor::relative};
  }
  OverlayDrawRecord sticky() {
    return {.state = {0.05, 0.05, 0.1, 0.1, 1, 0}, .pixels = overlay, .scaler = &sticky_scaler,
            .anchor = OverlayAnchor::sticky};
  }
};

// Whether the overlay's colour covers exactly the canvas rectangle
// [x0, x1) x [y0, y1) along its middle row and column.
void expect_green_between(const Canvas& out, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
  // The probes also read one pixel outside each edge, so the rectangle must keep a pixel of
  // distance from the canvas border. This also rules out negative values before the casts to
  // unsigned. A failure leaves only this helper, and the calling test goes on.
  ASSERT_TRUE(x0 >= 1 && y0 >= 1 && x1 < out.width && y1 < out.height) << x0 << "," << y0 << " " << x1 << "," << y1;
  const auto my = static_cast<std::uint32_t>((y0 + y1) / 2), mx = static_cast<std::uint32_t>((x0 + x1) / 2);
  EXPECT_EQ(pixel_at(out, static_cast<std::uint32_t>(x0), my), kGreen);
  // x1 and y1 are exclusive: the last green pixel is at x1 - 1, and the one at x1 must already
  // show something else.
  EXPECT_EQ(pixel_at(out, static_cast<std::uint32_t>(x1 - 1), my), kGreen);
  EXPECT_NE(pixel_at(out, static_cast<std::uint32_t>(x0 - 1), my), kGreen);
  EXPECT_NE(pixel_at(out, static_cast<std::uint32_t>(x1), my), kGreen);
  EXPECT_EQ(pixel_at(out, mx, static_cast<std::uint32_t>(y0)), kGreen);
  EXPECT_EQ(pixel_at(out, mx, static_cast<std::uint32_t>(y1 - 1)), kGreen);
  EXPECT_NE(pixel_at(out, mx, static_cast<std::uint32_t>(y0 - 1)), kGreen);
  EXPECT_NE(pixel_at(out, mx, static_cast<std::uint32_t>(y1)), kGreen);
}

TEST(OverlayComposition, ARelativeOverlayMovesWithTheContentUnderZoom) {
  Scene s;
  const OverlayDrawRecord records[] = {s.relative()};
  Canvas out;
  CompositeTimings timings{};
  const CanvasLayout& l = s.comp.layout();
  ASSERT_TRUE(s.comp.compose_frame({.frame = s.frame, .overlays = records}, s.assets, out, timings));
  // The offset is rounded by itself and added to the whole-pixel origin. The size is rounded
  // separately below, so the far edge is the near edge plus a rounded size, not a rounded sum.
  auto edge = [](double origin, double size, double f) { return std::int64_t(origin) + std::llround(f * size); };
  expect_green_between(out, edge(l.content_x, l.content_width, 0.25), edge(l.content_y, l.content_height, 0.25),
                       edge(l.content_x, l.content_width, 0.25) + std::llround(0.5 * l.content_width),
                       edge(l.content_y, l.content_height, 0.25) + std::llround(0.5 * l.content_height));

  const NormalizedRect zoom{0.15, 0.1, 0.8, 0.8};
  ASSERT_TRUE(s.comp.compose_frame({.frame = s.frame, .zoom = zoom, .overlays = records}, s.assets, out, timings));
  const ZoomCamera cam = zoom_camera(zoom, l.canvas_width, l.canvas_height);
  // The expected rectangle is rebuilt in steps: the window goes through the camera by subtracting
  // its origin and scaling, and is then rounded to whole pixels.
  const std::int64_t wx = std::llround((l.window_x - cam.x) * cam.scale_x);
  const std::int64_t wy = std::llround((l.window_y - cam.y) * cam.scale_y);
  const auto ww = static_cast<std::uint32_t>(std::llround(l.window_width * cam.scale_x));
  const auto wh = static_cast<std::uint32_t>(std::llround(l.window_height * cam.scale_y));
  // The bar is rounded before it is taken off the rounded window height. The order shows in the
  // result: a height of 101.4 with a bar of 10.6 gives 101 - 11 = 90, whereas rounding the
  // difference 90.8 would give 91 and move the overlay's edges.
  const auto bar = static_cast<std::uint32_t>(std::llround(l.bar_height * cam.scale_y));
  const std::int64_t cx = wx, cy = wy + bar;
  const std::uint32_t cw = ww, ch = wh - bar;
  // The fractions apply to the zoomed content rectangle in whole pixels, as they did to the
  // layout's content rectangle before the zoom.
  const std::int64_t x0 = cx + std::llround(0.25 * cw), y0 = cy + std::llround(0.25 * ch);
  expect_green_between(out, x0, y0, x0 + std::llround(0.5 * cw), y0 + std::llround(0.5 * ch));
}

TEST(OverlayComposition, AStickyOverlayStaysPutOnTheCanvasAndCoversTheRest) {
  Scene s;
  const OverlayDrawRecord records[] = {s.sticky()};
  Canvas out;
  CompositeTimings timings{};
  for (const NormalizedRect zoom : {NormalizedRect{0, 0, 1, 1}, NormalizedRect{0.3, 0.3, 0.5, 0.5}}) {
    ASSERT_TRUE(s.comp.compose_frame({.frame = s.frame, .zoom = zoom, .overlays = records}, s.assets, out, timings));
    // The state 0.05, 0.05, 0.1, 0.1 on a 640 by 360 canvas gives x = 32, y = 18, width 64 and
    // height 36. The same numbers must hold for both zooms, because the camera has no say in a
    // sticky target.
    expect_green_between(out, 32, 18, 32 + 64, 18 + 36);
  }
}

TEST(OverlayComposition, FramesAfterTheFirstAllocateNothing) {
  if (!kCountsAllocations) GTEST_SKIP() << "allocation counting is off under AddressSanitizer";
  Scene s;
  const OverlayDrawRecord records[] = {s.relative(), s.sticky()};
  Canvas out;
  CompositeTimings timings{};
  const NormalizedRect zoom{0.2, 0.2, 0.5, 0.5};
  // One uncounted frame for each view used below, so that buffers have reached the size both views
  // need before counting starts.
  ASSERT_TRUE(s.comp.compose_frame({.frame = s.frame, .overlays = records}, s.assets, out, timings));
  ASSERT_TRUE(s.comp.compose_frame({.frame = s.frame, .zoom = zoom, .overlays = records}, s.assets, out, timings));
  long allocations = 0;
  {
    testing::AllocationCount count;
    // Alternating the views changes the relative overlay's target from frame to frame, so its
    // resampling has to reuse memory as well; repeating one view would not show that.
    for (int i = 0; i < 3; ++i) {
      (void)s.comp.compose_frame({.frame = s.frame, .overlays = records}, s.assets, out, timings);
      (void)s.comp.compose_frame({.frame = s.frame, .zoom = zoom, .overlays = records}, s.assets, out, timings);
    }
    // Read while the counter is still in scope, and before the expectation, so that only the
    // compose_frame calls fall into the counted span.
    allocations = count.count();
  }
  EXPECT_EQ(allocations, 0);
}

}  // namespace
}  // namespace tapeloom
