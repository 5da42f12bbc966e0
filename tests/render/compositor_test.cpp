#include "render/compositor.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "allocation_counter.hpp"
#include "pixel_fixtures.hpp"
#include "render/camera/zoom_track.hpp"
#include "render/window/content_placement.hpp"
#include "render/window/source_crop.hpp"
#include "render/window/window_corners.hpp"

namespace tapeloom {
namespace {

using testing::pixel_at;
using testing::solid_canvas;

constexpr std::uint32_t kBg = rgba_word(0x20, 0x40, 0x60), kPage = rgba_word(200, 50, 50),
                        kBorder = rgba_word(40, 40, 40), kBar = rgba_word(31, 31, 31);

struct Session {
  OutputConfig output;
  BackgroundConfig background{.kind = BackgroundConfig::Solid{"#204060"}};
  ChromeConfig chrome;
  CursorConfig cursor;
  KeyboardConfig keyboard;
  SourceGeometry source{.width = 800, .height = 450, .scale_factor = 1.0};

  Session() {
    output.width = 640;
    output.height = 360;
    chrome.style = ChromeStyle::macos;
  }
  Compositor make() const {
    auto c = Compositor::create(output, background, chrome, cursor, keyboard, source);
    EXPECT_TRUE(c) << c.error().chain();
    return std::move(*c);
  }
};

// The captured page: one colour inside a one-pixel dark border, as a browser
// window's edge shows it.
Canvas captured_frame(std::uint32_t w, std::uint32_t h) {
  return testing::canvas_from(w, h, [&](std::uint32_t x, std::uint32_t y) {
    return x == 0 || y == 0 || x == w - 1 || y == h - 1 ? kBorder : kPage;
  });
}

bool near(std::uint32_t a, std::uint32_t b, int tol) {
  for (int c = 0; c < 4; ++c)
    if (std::abs(int((a >> (8 * c)) & 0xff) - int((b >> (8 * c)) & 0xff)) > tol) return false;
  return true;
}

TEST(Compositor, ComposesBackgroundTitleBarRoundedWindowAndContent) {
  Compositor comp = Session().make();
  const CanvasLayout& l = comp.layout();
  ASSERT_EQ(l.canvas_width, 640u);
  ASSERT_GT(l.bar_height, 10u);
  ASSERT_GT(l.corner_radius, 3u);
  const Canvas frame = captured_frame(800, 450);
  Canvas out;
  CompositeTimings timings{};
  SessionAssets assets;
  ASSERT_TRUE(comp.compose_frame({.frame = frame}, assets, out, timings));
  ASSERT_EQ(out.width, 640u);
  ASSERT_EQ(out.height, 360u);

  EXPECT_EQ(pixel_at(out, 0, 0), kBg);
  EXPECT_EQ(pixel_at(out, 639, 359), kBg);
  // Rounded window corners show the background.
  EXPECT_EQ(pixel_at(out, l.window_x, l.window_y), kBg);
  EXPECT_EQ(pixel_at(out, l.window_x + l.window_width - 1, l.window_y + l.window_height - 1), kBg);
  // Title bar: its fill in the middle, the red disc near the left.
  EXPECT_EQ(pixel_at(out, l.window_x + l.window_width / 2, l.window_y + l.bar_height / 2), kBar);
  const double s = l.bar_height / 28.0;
  EXPECT_EQ(pixel_at(out, l.window_x + std::uint32_t(std::round(20 * s)), l.window_y + l.bar_height / 2),
            rgba_word(255, 95, 87));
  // Content scaled into its rectangle, the dark border cleaned away.
  EXPECT_EQ(pixel_at(out, l.content_x + l.content_width / 2, l.content_y + l.content_height / 2), kPage);
  EXPECT_TRUE(near(pixel_at(out, l.content_x + l.content_width / 2, l.content_y), kPage, 2));
  EXPECT_TRUE(near(pixel_at(out, l.content_x + l.content_width / 2, l.content_y + l.content_height - 1), kPage, 2));
  EXPECT_EQ(pixel_at(out, l.content_x - 1, l.content_y + l.content_height / 2), kBg);
  EXPECT_EQ(pixel_at(out, l.content_x + l.content_width, l.content_y + l.content_height / 2), kBg);
  for (std::size_t i = 0; i < out.pixels.size(); i += 4) ASSERT_EQ(out.pixels[i + 3], 255) << "pixel " << i / 4;
  EXPECT_GT(timings[std::size_t(CompositeStage::overlay)].count(), 0);
}

// The decoder's buffer may be cleaned where it lies instead of in a copy:
// the frames are the same either way, and a frame not offered for writing is
// left as it was.
TEST(Compositor, CleaningTheDecodedFrameInPlaceGivesWhatACopyGives) {
  struct Case {
    ChromeStyle style;
    NormalizedRect zoom;
    std::optional<WindowCropInsets> crop;  // the page inside the captured frame
  } cases[] = {{ChromeStyle::macos, {0, 0, 1, 1}, {}},
               {ChromeStyle::none, {0, 0, 1, 1}, {}},
               {ChromeStyle::none, {0.2, 0.2, 0.5, 0.5}, {}},
               {ChromeStyle::none, {0, 0, 1, 1}, WindowCropInsets{.top = 30, .left = 6, .bottom = 4, .right = 8}}};
  for (const Case& c : cases) {
    Session session;
    session.chrome.style = c.style;
    session.source.crop_insets = c.crop;
    Compositor copying = session.make(), in_place = session.make();
    Canvas out_copying, out_in_place;
    CompositeTimings timings{};
    SessionAssets assets;
    for (std::uint32_t k = 0; k < 3; ++k) {
      // A bordered page with a dark corner block that moves from frame to frame.
      Canvas frame = captured_frame(800, 450);
      for (std::uint32_t y = 440 - k; y < 450; ++y)
        for (std::uint32_t x = 0; x < 12 + k; ++x) write_pixel(frame.at(x, y), kBorder);
      const Canvas before = frame;
      ASSERT_TRUE(copying.compose_frame({.frame = frame, .zoom = c.zoom}, assets, out_copying, timings));
      EXPECT_EQ(frame.pixels, before.pixels);
      ASSERT_TRUE(in_place.compose_frame({.frame = frame, .writable_frame = frame, .zoom = c.zoom}, assets,
                                         out_in_place, timings));
      EXPECT_NE(frame.pixels, before.pixels);
      EXPECT_EQ(out_in_place.pixels, out_copying.pixels) << "style " << static_cast<int>(c.style) << " frame " << k;
    }
  }
}

// A page kept across frames comes with its rows' versions: its cleaned copy
// is kept too, and only changed rows (and the top and bottom bands the
// cleaning works on together) are cleaned again, or, when most rows changed
// and the page may be written, it is cleaned where it lies and put back.
// Every frame must be what a fresh compositor makes of the same page,
// whichever rows change: middle rows, rows in a band, dark edges appearing
// and going, nothing at all, most of the page.
TEST(Compositor, AKeptPageWithRowVersionsComposesWhatAFreshOneDoes) {
  struct Case {
    ChromeStyle style;
    NormalizedRect zoom;
    std::optional<WindowCropInsets> crop;
    double pan = 0;      // the camera moves down by this much a frame
    bool exact = false;  // drawn where the camera exactly is
  } cases[] = {{ChromeStyle::macos, {0, 0, 1, 1}, {}},
               {ChromeStyle::none, {0, 0, 1, 1}, {}},
               {ChromeStyle::none, {0.2, 0.2, 0.5, 0.5}, {}},
               {ChromeStyle::macos, {0.2, 0.1, 0.5, 0.5}, {}, 0.01},
               {ChromeStyle::macos, {0.2, 0.1, 0.5, 0.5}, {}, 0.0037, true},
               {ChromeStyle::phone, {0, 0, 1, 1}, {}},
               {ChromeStyle::none, {0, 0, 1, 1}, WindowCropInsets{.top = 30, .left = 6, .bottom = 4, .right = 8}},
               // A page so short that its two cleaning bands meet: cleaned as one.
               {ChromeStyle::macos, {0, 0, 1, 1}, WindowCropInsets{.top = 390, .left = 6, .bottom = 0, .right = 8}}};
  const auto fill = [](Canvas& frame, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h,
                       std::uint32_t colour) {
    for (std::uint32_t y = y0; y < std::min(y0 + h, frame.height); ++y)
      for (std::uint32_t x = x0; x < std::min(x0 + w, frame.width); ++x) write_pixel(frame.at(x, y), colour);
  };
  // Each step changes the previous frame.
  const std::function<void(Canvas&)> steps[] = {
      [&](Canvas& f) { fill(f, 100, 200, 300, 3, rgba_word(10, 200, 10)); },    // middle rows
      [&](Canvas& f) { fill(f, 0, 437, 14, 13, kBorder); },                     // a dark block in a bottom corner
      [](Canvas&) {},                                                            // nothing
      [&](Canvas& f) { fill(f, 0, 0, 800, 450, kPage); },                       // no dark edge left: nothing to clean
      [&](Canvas& f) { fill(f, 0, 150, 2, 60, kBorder); },                      // a dark left edge, middle rows only
      [&](Canvas& f) { fill(f, 760, 2, 40, 3, kBorder); },                      // dark rows in the top band
      [&](Canvas& f) { fill(f, 795, 300, 5, 1, rgba_word(90, 90, 90)); },       // one middle row's right edge
      [&](Canvas& f) {                                                           // every row, dark edges again
        f = captured_frame(800, 450);
        fill(f, 1, 1, 798, 448, rgba_word(60, 90, 200));
      },
      [&](Canvas& f) { fill(f, 0, 120, 800, 300, rgba_word(10, 10, 10)); },    // most rows, dark to the edges
  };
  // Offered for writing, the page may be cleaned where it lies when most of
  // it changed, and must be left as it was.
  for (const Case& c : cases) {
    for (bool writable : {false, true}) {
      Session session;
      session.chrome.style = c.style;
      session.source.crop_insets = c.crop;
      Compositor kept = session.make();
      Canvas frame, previous;
      std::vector<std::uint64_t> rows(450, 0);
      std::uint64_t serial = 0;
      Canvas out_kept, out_fresh;
      CompositeTimings timings{};
      SessionAssets assets;
      // The steps run twice; the second time every buffer has grown, and
      // nothing is allocated any more.
      for (int pass = 0; pass < 2; ++pass)
        for (std::size_t k = 0; k <= std::size(steps); ++k) {
          if (k == 0) frame = captured_frame(800, 450);
          else steps[k - 1](frame);
          ++serial;
          for (std::uint32_t y = 0; y < 450; ++y)
            if (previous.empty() || !std::equal(frame.row(y), frame.row(y) + frame.stride(), previous.row(y)))
              rows[y] = serial;
          previous = frame;
          if (kCountsAllocations && pass == 1) {
            allocations = 0;
            counting = true;
          }
          NormalizedRect zoom = c.zoom;
          if (c.pan != 0) zoom.y += c.pan * static_cast<double>(k);
          ASSERT_TRUE(kept.compose_frame({.frame = frame,
                                          .writable_frame = writable ? PixelSpan(frame) : PixelSpan{},
                                          .frame_versions = {rows, serial},
                                          .zoom = zoom,
                                          .zoom_exact = c.exact},
                                         assets, out_kept, timings));
          counting = false;
          const std::string where =
              fmt::format("style {} zoom {} pan {} frame {}{}", static_cast<int>(c.style), c.zoom.w, c.pan, k,
                          writable ? " writable" : "");
          if (kCountsAllocations && pass == 1) {
            EXPECT_EQ(allocations.load(), 0) << where;
          }
          EXPECT_EQ(frame.pixels, previous.pixels) << where;
          Compositor fresh = session.make();
          ASSERT_TRUE(fresh.compose_frame({.frame = frame, .zoom = zoom, .zoom_exact = c.exact}, assets, out_fresh,
                                          timings));
          ASSERT_EQ(out_kept.pixels, out_fresh.pixels) << where;
        }
    }
  }
}

// A frame that would draw the picture of the frame before (the page still by
// its row versions, the same camera, background and layers) leaves the
// canvas as it is; any change to one of them draws it again, as a fresh
// compositor would.
TEST(Compositor, AFrameLikeTheOneBeforeIsNotDrawnAgain) {
  const std::vector<std::string> keys{"Control", "K"};
  const KeystrokeBadge badge{.keys = keys, .age = 0.25};
  const std::array<ActiveRipple, 1> ripple{ActiveRipple{.progress = 0.5, .x = 0.4, .y = 0.4}};
  const std::array<ActiveRipple, 1> later_ripple{ActiveRipple{.progress = 0.6, .x = 0.4, .y = 0.4}};
  const KeystrokeBadge older{.keys = keys, .age = 0.5};
  const Canvas picture = solid_canvas(40, 30, rgba_word(0, 200, 0));
  const OverlayDrawRecord overlay{.state = {.x = 0.1, .y = 0.1, .w = 0.2, .h = 0.2, .opacity = 1}, .pixels = picture,
                                  .version = 1};
  OverlayDrawRecord next_video_frame = overlay;
  next_video_frame.version = 2;
  const MaskFrame mask{.state = {.rect = {0.2, 0.2, 0.3, 0.3}, .opacity = 1, .colour = rgba_word(0, 0, 0, 200)}};
  MaskFrame fainter = mask;
  fainter.state.opacity = 0.5;
  const Canvas other_background = solid_canvas(640, 360, rgba_word(9, 9, 9));

  std::vector<std::uint64_t> rows(450, 1);
  std::vector<std::uint64_t> row_changed = rows;
  row_changed[300] = 2;
  const Canvas frame = captured_frame(800, 450);
  FrameInputs base{.frame = frame, .frame_versions = {rows, 1}};
  base.cursor = {.position = Vec2{0.5, 0.5}, .ripples = ripple};
  base.keystrokes = {&badge, 1};
  base.masks = {&mask, 1};
  base.overlays = {&overlay, 1};

  struct Case {
    const char* name;
    std::function<void(FrameInputs&)> change;
    bool repeated;
  };
  const Case cases[] = {
      {"nothing", [](FrameInputs&) {}, true},
      {"a later serial, no row changed", [&](FrameInputs& in) { in.frame_versions = {rows, 2}; }, true},
      {"a page row", [&](FrameInputs& in) { in.frame_versions = {row_changed, 2}; }, false},
      {"rows not known", [](FrameInputs& in) { in.frame_versions = {}; }, false},
      {"the cursor", [](FrameInputs& in) { in.cursor.position = Vec2{0.5, 0.51}; }, false},
      {"the cursor hidden", [](FrameInputs& in) { in.cursor.visible = false; }, false},
      {"the cursor's style", [](FrameInputs& in) { in.cursor.style = kCursorPointer; }, false},
      {"the scroll indicator",
       [](FrameInputs& in) {
         in.cursor.scroll = {.active = true, .intensity = 1, .position = Vec2{0.5, 0.5}, .direction = Vec2{0, 1}};
       },
       false},
      {"a ripple", [&](FrameInputs& in) { in.cursor.ripples = later_ripple; }, false},
      {"a badge", [&](FrameInputs& in) { in.keystrokes = {&older, 1}; }, false},
      {"a mask", [&](FrameInputs& in) { in.masks = {&fainter, 1}; }, false},
      {"an overlay's video frame", [&](FrameInputs& in) { in.overlays = {&next_video_frame, 1}; }, false},
      {"the camera", [](FrameInputs& in) { in.zoom = {0.1, 0.1, 0.5, 0.5}; }, false},
      {"the background", [&](FrameInputs& in) { in.background = &other_background, in.background_version = 7; },
       false},
  };
  SessionAssets assets;
  CompositeTimings timings{};
  for (const Case& c : cases) {
    Compositor comp = Session().make();
    Canvas out;
    ASSERT_TRUE(comp.compose_frame(base, assets, out, timings));
    EXPECT_FALSE(comp.repeated_last());
    const Canvas first = out;
    ASSERT_TRUE(comp.compose_frame(base, assets, out, timings));
    EXPECT_TRUE(comp.repeated_last());
    EXPECT_EQ(out.pixels, first.pixels);
    FrameInputs changed = base;
    c.change(changed);
    ASSERT_TRUE(comp.compose_frame(changed, assets, out, timings));
    EXPECT_EQ(comp.repeated_last(), c.repeated) << c.name;
    Compositor fresh = Session().make();
    Canvas expected;
    ASSERT_TRUE(fresh.compose_frame(changed, assets, expected, timings));
    EXPECT_EQ(out.pixels, expected.pixels) << c.name;
  }
  // Another canvas than the last one is drawn.
  Compositor comp = Session().make();
  Canvas a, b;
  ASSERT_TRUE(comp.compose_frame(base, assets, a, timings));
  ASSERT_TRUE(comp.compose_frame(base, assets, b, timings));
  EXPECT_FALSE(comp.repeated_last());
  EXPECT_EQ(a.pixels, b.pixels);
  // A per-frame background without a version may have new pixels behind the
  // same pointer: it is always drawn.
  FrameInputs unnamed = base;
  unnamed.background = &other_background;
  unnamed.background_version = 0;
  ASSERT_TRUE(comp.compose_frame(unnamed, assets, a, timings));
  ASSERT_TRUE(comp.compose_frame(unnamed, assets, a, timings));
  EXPECT_FALSE(comp.repeated_last());
}

TEST(Compositor, PageAtItsOwnSizeIsPastedUnscaled) {
  Session session;
  session.source = {.width = 400, .height = 225, .scale_factor = 1.0};
  Compositor comp = session.make();
  const CanvasLayout& l = comp.layout();
  ASSERT_EQ(l.content_width, 400u);
  ASSERT_EQ(l.content_height, 225u);
  const Canvas frame = testing::canvas_from(400, 225, [](std::uint32_t x, std::uint32_t y) {
    return rgba_word(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7);
  });
  Canvas out;
  CompositeTimings timings{};
  SessionAssets assets;
  ASSERT_TRUE(comp.compose_frame({.frame = frame}, assets, out, timings));
  // Every page pixel lands unchanged (the first rows and columns are not
  // dark neutral, so the clean-up leaves them), the background around it.
  for (std::uint32_t y = 0; y < 225; y += 7)
    for (std::uint32_t x = 30; x < 370; x += 11)
      ASSERT_EQ(pixel_at(out, l.content_x + x, l.content_y + y), rgba_word(std::uint8_t(x), std::uint8_t(y), 7));
  EXPECT_EQ(pixel_at(out, l.content_x - 1, l.content_y + 100), kBg);
  EXPECT_EQ(pixel_at(out, l.content_x + 400, l.content_y + 100), kBg);
  EXPECT_EQ(pixel_at(out, l.content_x + 200, l.content_y + 225), kBg);

  // A translucent page is blended over the background instead.
  const Canvas glass = solid_canvas(400, 225, rgba_word(255, 255, 255, 0));
  ASSERT_TRUE(comp.compose_frame({.frame = glass}, assets, out, timings));
  EXPECT_EQ(pixel_at(out, l.content_x + 200, l.content_y + 100), kBg);
}

TEST(Compositor, BackgroundOverrideReplacesTheSessionBackground) {
  Compositor comp = Session().make();
  const Canvas frame = captured_frame(800, 450);
  const Canvas other = solid_canvas(640, 360, rgba_word(9, 99, 199));
  Canvas out;
  CompositeTimings timings{};
  SessionAssets assets;
  ASSERT_TRUE(comp.compose_frame({.frame = frame, .background = &other}, assets, out, timings));
  EXPECT_EQ(pixel_at(out, 0, 0), rgba_word(9, 99, 199));
  EXPECT_EQ(pixel_at(out, comp.layout().window_x, comp.layout().window_y), rgba_word(9, 99, 199));
}

TEST(Compositor, AZoomedPerFrameBackgroundIsEnlargedAgainOnlyWhenItsVersionChanges) {
  // One per-frame background canvas drawn over (as the frame loop's is):
  // frames with the same version reuse the enlargement, a new version is
  // enlarged afresh; each frame is what a fresh compositor makes of it.
  Compositor comp = Session().make();
  const Canvas frame = captured_frame(800, 450);
  Canvas background = testing::canvas_from(640, 360, [](std::uint32_t x, std::uint32_t y) {
    return rgba_word(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 99);
  });
  SessionAssets assets;
  Canvas out;
  CompositeTimings timings{};
  const NormalizedRect zoom{0.2, 0.2, 0.5, 0.5};
  struct Step {
    std::uint64_t version;
    std::uint32_t paint;  // 0: the background is left as it is
  };
  for (const Step step : {Step{1, 0}, Step{1, 0}, Step{2, rgba_word(200, 0, 0)}, Step{2, 0},
                          Step{3, rgba_word(0, 0, 200)}}) {
    if (step.paint != 0) background = solid_canvas(640, 360, step.paint);
    const FrameInputs in{.frame = frame, .zoom = zoom, .background = &background, .background_version = step.version};
    ASSERT_TRUE(comp.compose_frame(in, assets, out, timings));
    Compositor fresh = Session().make();
    Canvas want;
    ASSERT_TRUE(fresh.compose_frame(in, assets, want, timings));
    ASSERT_EQ(out.pixels, want.pixels) << "version " << step.version;
  }
}

TEST(Compositor, ZoomedFramesEnlargeAroundTheCamera) {
  Session session;
  session.source = {.width = 400, .height = 225, .scale_factor = 1.0};
  Compositor comp = session.make();
  const Canvas frame = captured_frame(400, 225);
  Canvas plain, almost, zoomed;
  CompositeTimings t1{}, t2{}, t3{};
  SessionAssets assets;
  ASSERT_TRUE(comp.compose_frame({.frame = frame}, assets, plain, t1));
  ASSERT_TRUE(comp.compose_frame({.frame = frame, .zoom = {0.0005, 0.0005, 0.999, 0.999}}, assets, almost, t2));
  EXPECT_EQ(plain.pixels, almost.pixels);  // 0.999 still counts as unzoomed

  ASSERT_TRUE(comp.compose_frame({.frame = frame, .zoom = {0.1, 0.1, 0.8, 0.8}}, assets, zoomed, t3));
  EXPECT_EQ(t3[std::size_t(CompositeStage::overlay)].count(), 0);  // the zoomed path pastes clipped
  EXPECT_EQ(pixel_at(zoomed, 320, 180), kPage);
  EXPECT_EQ(pixel_at(zoomed, 0, 0), kBg);
  // The window's edges move outwards by the zoom of 1.25 around the centre.
  const CanvasLayout& l = comp.layout();
  const std::int64_t left = std::llround((std::int64_t(l.content_x) - 64) * 1.25);
  const std::int64_t bar_top = std::llround((std::int64_t(l.window_y) - 36) * 1.25);
  ASSERT_GT(left, 2);
  EXPECT_EQ(pixel_at(zoomed, std::uint32_t(left - 2), 180), kBg);
  EXPECT_EQ(pixel_at(zoomed, std::uint32_t(left + 3), 180), kPage);
  EXPECT_EQ(pixel_at(zoomed, 320, std::uint32_t(bar_top + 4)), kBar);
}

TEST(ZoomCamera, StaysInsideTheCanvas) {
  EXPECT_FALSE(is_zoomed({0, 0, 0.999, 0.999}));
  EXPECT_TRUE(is_zoomed({0, 0, 0.9989, 1}));
  EXPECT_TRUE(is_zoomed({0, 0, 1, 0.5}));
  const ZoomCamera centred = zoom_camera({0.25, 0.25, 0.5, 0.5}, 1920, 1080);
  EXPECT_EQ(centred.x, 480);
  EXPECT_EQ(centred.y, 270);
  EXPECT_EQ(centred.scale_x, 2);
  // Beyond the right edge: same size, shifted back inside.
  const ZoomCamera right = zoom_camera({0.8, 0.9, 0.5, 0.5}, 1920, 1080);
  EXPECT_EQ(right.width, 960);
  EXPECT_EQ(right.x, 960);
  EXPECT_EQ(right.y, 540);
  // A zero-sized or broken rectangle never divides by zero or goes NaN.
  for (NormalizedRect r : {NormalizedRect{0.5, 0.5, 0, 0}, NormalizedRect{std::nan(""), 0, std::nan(""), 0.5}}) {
    const ZoomCamera c = zoom_camera(r, 1920, 1080);
    EXPECT_GE(c.width, 1);
    EXPECT_FALSE(std::isnan(c.x) || std::isnan(c.scale_x));
  }
}

TEST(Compositor, StyleNoneRoundsEveryCornerAndHasNoBar) {
  Session s;
  s.chrome.style = ChromeStyle::none;
  s.chrome.corner_radius = 20;
  Compositor comp = s.make();
  EXPECT_EQ(comp.layout().bar_height, 0u);
  EXPECT_TRUE(comp.title_bar().empty());
  const Canvas frame = captured_frame(800, 450);
  Canvas out;
  CompositeTimings timings{};
  SessionAssets assets;
  ASSERT_TRUE(comp.compose_frame({.frame = frame}, assets, out, timings));
  const CanvasLayout& l = comp.layout();
  EXPECT_EQ(pixel_at(out, l.window_x, l.window_y), kBg);
  EXPECT_EQ(pixel_at(out, l.window_x + l.window_width / 2, l.window_y + 1), kPage);
}

TEST(Compositor, AZoomedFrameIsTheSameWhateverFramesCameBefore) {
  const Canvas first = captured_frame(800, 450);
  Canvas second = first;
  for (std::uint32_t y = 100; y < 140; ++y)  // a few rows change
    for (std::uint32_t x = 200; x < 600; ++x) write_pixel(second.at(x, y), rgba_word(x % 256, y % 256, 7));
  const NormalizedRect zoom{0.2, 0.2, 0.5, 0.5};
  Compositor warm = Session().make(), fresh = Session().make();
  Canvas a, b;
  CompositeTimings timings{};
  SessionAssets assets;
  ASSERT_TRUE(warm.compose_frame({.frame = first, .zoom = zoom}, assets, a, timings));
  ASSERT_TRUE(warm.compose_frame({.frame = second, .zoom = zoom}, assets, a, timings));
  ASSERT_TRUE(fresh.compose_frame({.frame = second, .zoom = zoom}, assets, b, timings));
  EXPECT_EQ(a.pixels, b.pixels);
  // The camera moves: everything is resampled afresh.
  ASSERT_TRUE(warm.compose_frame({.frame = first, .zoom = {0.25, 0.2, 0.5, 0.5}}, assets, a, timings));
  Compositor other = Session().make();
  ASSERT_TRUE(other.compose_frame({.frame = first, .zoom = {0.25, 0.2, 0.5, 0.5}}, assets, b, timings));
  EXPECT_EQ(a.pixels, b.pixels);
}

// A zoomed frame the plain way: the enlarged background over the whole
// canvas, then the title bar and the whole page scaled and pasted, then the
// corners rounded.
Canvas straightforward_zoomed(const Compositor& comp, const Session& s, const Canvas& frame,
                              const NormalizedRect& zoom, const Canvas& background) {
  const CanvasLayout& l = comp.layout();
  const ZoomCamera cam = zoom_camera(zoom, l.canvas_width, l.canvas_height);
  Canvas out = resize_rgba(ImageView(background).crop(std::uint32_t(cam.x), std::uint32_t(cam.y),
                                                      std::uint32_t(cam.width), std::uint32_t(cam.height)),
                           l.canvas_width, l.canvas_height, ResampleFilter::catmull_rom);
  const Canvas enlarged = out;
  Canvas page;
  EXPECT_TRUE(copy_image(crop_source(frame, l.crop), page));
  if (needs_cleaning(page, l.native_source_diameter, s.chrome.style)) {
    clean_corners(page, l.native_source_diameter, s.chrome.style);
    clean_edges(page);
  }
  const std::int64_t wx = std::llround((l.window_x - cam.x) * cam.scale_x);
  const std::int64_t wy = std::llround((l.window_y - cam.y) * cam.scale_y);
  const auto ww = std::uint32_t(std::lround(l.window_width * cam.scale_x));
  const auto height = std::uint32_t(std::lround(l.window_height * cam.scale_y));
  const auto bar = std::min(std::uint32_t(std::lround(l.bar_height * cam.scale_y)), height);
  Resizer resizer;
  Canvas scratch;
  if (!comp.title_bar().empty() && bar != 0)
    paste_scaled_clipped(comp.title_bar(), ww, bar, wx, wy, out, ResampleFilter::lanczos3, resizer, scratch);
  if (height > bar)
    paste_scaled_clipped(page, ww, height - bar, wx, wy + bar, out, ResampleFilter::catmull_rom, resizer, scratch);
  round_window_corners({l.corner_radius, l.native_radius}, out, enlarged, {wx, wy, ww, height}, bar, cam.scale_x);
  return out;
}

TEST(Compositor, ZoomedFramesAreWhatThePlainCompositionGives) {
  // The output buffer holds a leftover picture, the background a pattern,
  // so that any pixel left undrawn or drawn from the wrong source shows.
  const Canvas leftover = testing::canvas_from(640, 360, [](std::uint32_t x, std::uint32_t y) {
    return rgba_word(std::uint8_t(x * 5), std::uint8_t(y * 3), 99);
  });
  const Canvas backdrop = testing::canvas_from(640, 360, [](std::uint32_t x, std::uint32_t y) {
    return rgba_word(std::uint8_t(x), std::uint8_t(y), std::uint8_t(x ^ y));
  });
  struct Case {
    const char* name;
    ChromeStyle style;
    NormalizedRect zoom;
    std::uint8_t page_alpha;  // of a band of the page
    bool own_background;      // a per-frame background instead of the session's
  };
  const Case cases[] = {
      {"window inside the canvas", ChromeStyle::macos, {0.02, 0.03, 0.96, 0.95}, 255, false},
      {"window filling the canvas", ChromeStyle::macos, {0.1, 0.1, 0.8, 0.8}, 255, false},
      {"window beyond every edge", ChromeStyle::macos, {0.3, 0.3, 0.4, 0.4}, 255, false},
      {"camera in a corner", ChromeStyle::windows, {0.0, 0.0, 0.5, 0.5}, 255, false},
      {"no title bar", ChromeStyle::none, {0.25, 0.2, 0.5, 0.6}, 255, false},
      {"translucent page", ChromeStyle::macos, {0.3, 0.3, 0.4, 0.4}, 128, false},
      {"per-frame background", ChromeStyle::macos, {0.2, 0.25, 0.6, 0.5}, 255, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    s.chrome.style = c.style;
    Compositor comp = s.make();
    Canvas out = leftover;
    CompositeTimings timings{};
    SessionAssets assets;
    // Frames in which a band of rows changes, so some rows are kept from the
    // frame before and others resampled afresh.
    for (std::uint32_t f = 0; f < 4; ++f) {
      SCOPED_TRACE(f);
      const Canvas frame = testing::canvas_from(800, 450, [&](std::uint32_t x, std::uint32_t y) {
        if (x == 0 || y == 0 || x == 799 || y == 449) return kBorder;
        if (y >= 100 + 60 * f && y < 140 + 60 * f) return rgba_word(std::uint8_t(x), std::uint8_t(f * 50), 7);
        return y >= 300 && y < 320 ? rgba_word(10, 200, 30, c.page_alpha) : kPage;
      });
      const Canvas& background = c.own_background ? backdrop : comp.background();
      FrameInputs in{.frame = frame, .zoom = c.zoom};
      if (c.own_background) in.background = &backdrop;
      ASSERT_TRUE(comp.compose_frame(in, assets, out, timings));
      const Canvas expected = straightforward_zoomed(comp, s, frame, c.zoom, background);
      ASSERT_EQ(out.pixels, expected.pixels);
    }
  }
}

TEST(Compositor, FramesAfterTheFirstAllocateNothing) {
  if (!kCountsAllocations) GTEST_SKIP() << "allocation counting is off under AddressSanitizer";
  Compositor comp = Session().make();
  const Canvas frame = captured_frame(800, 450);
  Canvas out;
  CompositeTimings timings{};
  SessionAssets assets;
  ASSERT_TRUE(comp.compose_frame({.frame = frame}, assets, out, timings));
  ASSERT_TRUE(comp.compose_frame({.frame = frame, .zoom = {0.2, 0.2, 0.5, 0.5}}, assets, out, timings));
  const std::uint8_t* buffer = out.pixels.data();
  allocations = 0;
  counting = true;
  for (int i = 0; i < 3; ++i) {
    (void)comp.compose_frame({.frame = frame}, assets, out, timings);
    (void)comp.compose_frame({.frame = frame, .zoom = {0.2, 0.2, 0.5, 0.5}}, assets, out, timings);
  }
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
  EXPECT_EQ(out.pixels.data(), buffer);
}

// A page with a dark vertical bar from x = 400 to 420 of the capture.
Canvas barred_frame() {
  return testing::canvas_from(800, 450, [](std::uint32_t x, std::uint32_t y) {
    if (x == 0 || y == 0 || x == 799 || y == 449) return kBorder;
    return x >= 400 && x < 420 ? rgba_word(20, 20, 20) : kPage;
  });
}

// Where the red channel along row y first falls below the middle of the
// page's red and the bar's, in canvas pixels with a fraction.
double falling_edge(const Canvas& c, std::uint32_t y) {
  const double mid = (200 + 20) / 2.0;
  for (std::uint32_t x = 0; x + 1 < c.width; ++x) {
    const double a = c.at(x, y)[0], b = c.at(x + 1, y)[0];
    if (a >= mid && b < mid) return x + 0.5 + (a - mid) / (a - b);
  }
  return -1;
}

TEST(Compositor, ACameraHandedBackAndTakenOverByAKeyframeDrawsANewPictureEveryFrameItMoves) {
  // Typing followed over 10..40 with the caret moving along, then two
  // keyframes whose moves overlap (500 ms, 15 frames, each). A picture
  // shown for exactly two frames between two changes is a frame the video
  // shows twice while the camera moves.
  const NormalizedRect corner{0.05, 0.05, 0.2, 0.2}, middle{0.4, 0.4, 0.2, 0.2};
  struct Case {
    const char* name;
    MetadataEvent first, second;
  } cases[] = {
      {"a zoom as the follow ends, another taking over mid-move",
       events::Zoom{.frame = 40, .rect = corner, .framing = Framing::close_up, .transition_ms = 500},
       events::Zoom{.frame = 50, .rect = middle, .framing = Framing::medium, .transition_ms = 500}},
      {"a frame whose move begins during the follow, another taking over",
       events::Frame{.frame = 50, .rect = middle, .framing = Framing::close_up, .transition_ms = 500},
       events::Frame{.frame = 60, .rect = corner, .framing = Framing::medium, .transition_ms = 500}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Compositor comp = Session().make();
    const ContentPlacement placement = content_placement(comp.layout());
    const MetadataEvent events[] = {events::FollowTypeStart{.frame = 10, .zoom = Framing::close_up},
                                    events::FollowTypeStop{.frame = 40}, c.first, c.second};
    const ZoomTrack track = build_zoom_track(events, 90, placement, Framing::wide);
    ZoomConfig zoom;
    zoom.default_transition_ms = 500;
    zoom.keyframes = track.keyframes;
    zoom.follow_segments = track.follow_segments;
    const Canvas page = testing::canvas_from(800, 450, [](std::uint32_t x, std::uint32_t y) {
      return rgba_word(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x ^ y));
    });
    ZoomFollowState state;
    Canvas out;
    CompositeTimings timings{};
    SessionAssets assets;
    std::vector<std::size_t> pictures;
    for (std::uint64_t f = 0; f < 90; ++f) {
      const Vec2 caret = placement.to_canvas({0.3 + 0.004 * double(f), 0.5});
      FrameInputs in{.frame = page, .zoom = zoom_rect_at(zoom, f, std::nullopt, caret, 30, state)};
      in.zoom_exact = state.moved;
      ASSERT_TRUE(comp.compose_frame(in, assets, out, timings));
      pictures.push_back(std::hash<std::string_view>{}(
          std::string_view(reinterpret_cast<const char*>(out.pixels.data()), out.pixels.size())));
    }
    for (std::size_t f = 2; f + 1 < pictures.size(); ++f)
      EXPECT_FALSE(pictures[f] == pictures[f - 1] && pictures[f - 1] != pictures[f - 2] &&
                   pictures[f + 1] != pictures[f])
          << "frame " << f << " repeats frame " << f - 1 << " mid-move";
  }
}

TEST(Compositor, AnExactCameraMovesThePictureByFractionsOfAPixel) {
  Compositor comp = Session().make();
  const Canvas frame = barred_frame();
  Canvas out;
  CompositeTimings timings{};
  SessionAssets assets;
  // 0.0004 of the canvas a frame: 0.256 canvas pixels, 0.512 at a zoom of 2.
  double previous = -1;
  for (int k = 0; k < 12; ++k) {
    const NormalizedRect zoom{0.25 + 0.0004 * k, 0.25, 0.5, 0.5};
    ASSERT_TRUE(comp.compose_frame({.frame = frame, .zoom = zoom, .zoom_exact = true}, assets, out, timings));
    const double edge = falling_edge(out, 180);
    ASSERT_GT(edge, 0);
    if (k > 0) {
      EXPECT_NEAR(previous - edge, 0.512, 0.08) << k;
    }
    previous = edge;
  }
  // Rounded to whole pixels, the same camera stands still and then jumps.
  std::vector<double> rounded;
  for (int k = 0; k < 4; ++k) {
    ASSERT_TRUE(comp.compose_frame({.frame = frame, .zoom = {0.25 + 0.0004 * k, 0.25, 0.5, 0.5}}, assets, out, timings));
    rounded.push_back(falling_edge(out, 180));
  }
  EXPECT_EQ(rounded[0], rounded[1]);
  EXPECT_NE(rounded[1], rounded[3]);
}

TEST(Compositor, AnExactCameraOnWholePixelsDrawsWhatTheRoundedOneDraws) {
  Compositor exact = Session().make(), rounded = Session().make();
  const Canvas frame = barred_frame();
  Canvas a, b;
  CompositeTimings timings{};
  SessionAssets assets;
  // Origin (160, 90), 320 × 180: whole pixels either way.
  for (NormalizedRect zoom : {NormalizedRect{0.25, 0.25, 0.5, 0.5}, NormalizedRect{0.1, 0.05, 0.8, 0.8}}) {
    ASSERT_TRUE(exact.compose_frame({.frame = frame, .zoom = zoom, .zoom_exact = true}, assets, a, timings));
    ASSERT_TRUE(rounded.compose_frame({.frame = frame, .zoom = zoom}, assets, b, timings));
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    EXPECT_LT(sum / a.pixels.size(), 0.5) << zoom.w;
    // The bar's edge where the camera puts it; the rounded camera places
    // the page to within half a pixel.
    const CanvasLayout& l = exact.layout();
    const ZoomCamera cam = zoom_camera(zoom, l.canvas_width, l.canvas_height);
    const double edge = (l.content_x + 400.0 * l.content_width / 800 - cam.x) * cam.scale_x;
    EXPECT_NEAR(falling_edge(a, 180), edge, 0.05) << zoom.w;
    EXPECT_NEAR(falling_edge(b, 180), edge, 0.55) << zoom.w;
  }
}

TEST(Compositor, AnExactCameraDrawsEveryPixelWhereverItIs) {
  // A leftover picture of one colour that nothing else has shows any pixel
  // left undrawn.
  constexpr std::uint32_t kLeftover = rgba_word(255, 0, 255, 7);
  const Canvas backdrop = testing::canvas_from(640, 360, [](std::uint32_t x, std::uint32_t y) {
    return rgba_word(std::uint8_t(x), std::uint8_t(y), 40);
  });
  struct Case {
    const char* name;
    ChromeStyle style;
    NormalizedRect zoom;
    std::uint8_t page_alpha;
    bool own_background;
  } cases[] = {
      {"window inside the canvas", ChromeStyle::macos, {0.0213, 0.0311, 0.9571, 0.9433}, 255, false},
      {"window beyond every edge", ChromeStyle::macos, {0.3017, 0.2983, 0.4011, 0.4011}, 255, false},
      {"camera in a corner", ChromeStyle::windows, {0.0, 0.0, 0.5003, 0.5003}, 255, false},
      {"no title bar", ChromeStyle::none, {0.2511, 0.1987, 0.4999, 0.6001}, 255, false},
      {"translucent page", ChromeStyle::macos, {0.3003, 0.3007, 0.4, 0.4}, 128, false},
      {"per-frame background", ChromeStyle::macos, {0.1993, 0.2521, 0.6, 0.5}, 255, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    s.chrome.style = c.style;
    Compositor comp = s.make();
    const Canvas frame = testing::canvas_from(800, 450, [&](std::uint32_t x, std::uint32_t y) {
      if (x == 0 || y == 0 || x == 799 || y == 449) return kBorder;
      return y >= 300 && y < 320 ? rgba_word(10, 200, 30, c.page_alpha) : kPage;
    });
    Canvas out = testing::solid_canvas(640, 360, kLeftover);
    CompositeTimings timings{};
    SessionAssets assets;
    FrameInputs in{.frame = frame, .zoom = c.zoom, .zoom_exact = true};
    if (c.own_background) in.background = &backdrop;
    ASSERT_TRUE(comp.compose_frame(in, assets, out, timings));
    for (std::uint32_t y = 0; y < 360; ++y)
      for (std::uint32_t x = 0; x < 640; ++x) {
        ASSERT_NE(pixel_at(out, x, y), kLeftover) << x << "," << y;
        ASSERT_EQ(out.at(x, y)[3], 255) << x << "," << y;
      }
    EXPECT_TRUE(near(pixel_at(out, 320, 150), kPage, 2));  // the page under the camera's middle
  }
}

TEST(Compositor, AnExactCameraKeepsUnchangedRowsWhileItHoldsAndAllocatesNothingWhileItMoves) {
  const Canvas first = captured_frame(800, 450);
  Canvas second = first;
  for (std::uint32_t y = 100; y < 140; ++y)
    for (std::uint32_t x = 200; x < 600; ++x) write_pixel(second.at(x, y), rgba_word(x % 256, y % 256, 7));
  const NormalizedRect zoom{0.2013, 0.2207, 0.5, 0.5};
  Compositor warm = Session().make(), fresh = Session().make();
  Canvas a, b;
  CompositeTimings timings{};
  SessionAssets assets;
  ASSERT_TRUE(warm.compose_frame({.frame = first, .zoom = zoom, .zoom_exact = true}, assets, a, timings));
  ASSERT_TRUE(warm.compose_frame({.frame = second, .zoom = zoom, .zoom_exact = true}, assets, a, timings));
  ASSERT_TRUE(fresh.compose_frame({.frame = second, .zoom = zoom, .zoom_exact = true}, assets, b, timings));
  EXPECT_EQ(a.pixels, b.pixels);

  if (!kCountsAllocations) GTEST_SKIP() << "allocation counting is off under AddressSanitizer";
  auto glide = [&](int k) {
    const NormalizedRect z{0.2 + 0.0007 * k, 0.2 + 0.0003 * k, 0.5, 0.5};
    return warm.compose_frame({.frame = k % 2 ? first : second, .zoom = z, .zoom_exact = true}, assets, a, timings);
  };
  ASSERT_TRUE(glide(0));
  allocations = 0;
  counting = true;
  for (int k = 1; k < 8; ++k) (void)glide(k);
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
}

// A phone-sized page: a header of 40 rows over the page body.
constexpr std::uint32_t kHeader = rgba_word(250, 200, 40), kPhoneBody = rgba_word(26, 26, 28);
Canvas phone_page() {
  return testing::canvas_from(390, 844, [](std::uint32_t, std::uint32_t y) { return y < 40 ? kHeader : kPage; });
}
Session phone_session() {
  Session s;
  s.output.width = 1920;
  s.output.height = 1080;
  s.chrome.style = ChromeStyle::phone;
  s.source = {.width = 390, .height = 844, .scale_factor = 1.0};
  return s;
}

// The phone's status band samples the page, so a phone frame is always
// drawn, even one like the frame before.
TEST(Compositor, APhoneFrameIsNeverRepeated) {
  Compositor comp = phone_session().make();
  const Canvas page = phone_page();
  const std::vector<std::uint64_t> rows(page.height, 1);
  const FrameInputs in{.frame = page, .frame_versions = {rows, 1}};
  SessionAssets assets;
  CompositeTimings timings{};
  Canvas out;
  ASSERT_TRUE(comp.compose_frame(in, assets, out, timings));
  ASSERT_TRUE(comp.compose_frame(in, assets, out, timings));
  EXPECT_FALSE(comp.repeated_last());
}

TEST(Compositor, PhoneStyleShowsThePageOnAPhoneWithAStatusBand) {
  Compositor comp = phone_session().make();
  const CanvasLayout& l = comp.layout();
  ASSERT_TRUE(l.phone.has_value());
  // The window rectangle is the body, the content the phone's screen below
  // the band; no title bar.
  EXPECT_EQ(l.window_x, 731u);
  EXPECT_EQ(l.window_width, 458u);
  EXPECT_EQ(l.content_y, 141u);
  EXPECT_EQ(l.content_width, 432u);
  EXPECT_EQ(l.bar_height, 0u);
  EXPECT_TRUE(comp.title_bar().empty());
  EXPECT_DOUBLE_EQ(l.cursor_scale, 432.0 / 390.0);

  const Canvas frame = phone_page();
  Canvas out;
  CompositeTimings timings{};
  SessionAssets assets = load_session_assets(ProjectConfig{}, l);
  StatusBarState status = StatusBarState::initial(StatusBarBg::automatic());
  ASSERT_TRUE(comp.compose_frame({.frame = frame, .status_bar = &status}, assets, out, timings));
  EXPECT_EQ(pixel_at(out, 0, 0), kBg);
  EXPECT_EQ(pixel_at(out, 734, 540), kPhoneBody);              // bezel
  EXPECT_EQ(pixel_at(out, 731, 60), kBg);                      // the body's rounded corner
  EXPECT_EQ(pixel_at(out, 744 + 60, 73 + 4), kHeader);         // the band takes the page's header colour
  EXPECT_EQ(pixel_at(out, 960, 600), kPage);
  EXPECT_EQ(pixel_at(out, 960, 113), rgba_word(0, 0, 0));      // the camera island
  EXPECT_EQ(status.shown_left, kHeader);
  EXPECT_EQ(timings[std::size_t(CompositeStage::background)].count(), 0);
  EXPECT_EQ(timings[std::size_t(CompositeStage::rounded_corners)].count(), 0);
  EXPECT_GT(timings[std::size_t(CompositeStage::chrome)].count(), 0);

  // A configured colour is kept whatever the page shows; without a state in
  // the inputs the compositor keeps its own.
  Session fixed = phone_session();
  fixed.chrome.status_bar_bg = StatusBarBg::rgba(10, 120, 10);
  Compositor fixed_comp = fixed.make();
  ASSERT_TRUE(fixed_comp.compose_frame({.frame = frame}, assets, out, timings));
  EXPECT_EQ(pixel_at(out, 744 + 60, 73 + 4), rgba_word(10, 120, 10));

  // Switched off: no band, the page starts at the top of the screen.
  Session off = phone_session();
  off.chrome.status_bar_bg = StatusBarBg::off();
  Compositor off_comp = off.make();
  EXPECT_EQ(off_comp.layout().content_y, 73u);
  ASSERT_TRUE(off_comp.compose_frame({.frame = frame}, assets, out, timings));
  EXPECT_EQ(pixel_at(out, 744 + 60, 73 + 4), kHeader);
}

TEST(Compositor, ZoomedPhoneScalesByTheHorizontalFactorAndOverridesGetABody) {
  Compositor comp = phone_session().make();
  const Canvas frame = phone_page();
  Canvas out;
  CompositeTimings timings{};
  SessionAssets assets;
  // Camera over the middle half: scale 2 around (960, 540); the body's left
  // edge moves to (731 - 480) * 2 = 502 and the screen's to 528.
  ASSERT_TRUE(comp.compose_frame({.frame = frame, .zoom = {0.25, 0.25, 0.5, 0.5}}, assets, out, timings));
  EXPECT_EQ(pixel_at(out, 960, 540), kPage);
  EXPECT_EQ(pixel_at(out, 510, 540), kPhoneBody);
  EXPECT_EQ(pixel_at(out, 498, 540), kBg);
  EXPECT_EQ(pixel_at(out, 532, 540), kPage);

  const Canvas other = solid_canvas(1920, 1080, rgba_word(9, 99, 199));
  ASSERT_TRUE(comp.compose_frame({.frame = frame, .background = &other}, assets, out, timings));
  EXPECT_EQ(pixel_at(out, 0, 0), rgba_word(9, 99, 199));
  EXPECT_EQ(pixel_at(out, 734, 540), kPhoneBody);
}

// A phone page with a dark bar from x = 195 to 215: on the 1920 × 1080
// canvas its middle lies at 744 + 205 × 432 / 390.
constexpr double kPhoneBarMiddle = 744 + 205 * 432 / 390.0;
Canvas barred_phone_page() {
  return testing::canvas_from(390, 844, [](std::uint32_t x, std::uint32_t y) {
    if (y < 40) return kHeader;
    return x >= 195 && x < 215 ? rgba_word(20, 20, 20) : kPage;
  });
}

// The middle of the dark bar along row y, in canvas pixels with a fraction:
// the mean place of the red it takes from the page, from `reach` pixels
// before its falling edge to `reach` after its rising one, which the
// resampling's overshoot does not pass. Exact wherever the bar falls
// between pixels, since a resampling kernel keeps the mean.
double bar_middle(const Canvas& c, std::uint32_t y, double reach) {
  const double falling = falling_edge(c, y);
  if (falling < 0) return -1;
  auto x = static_cast<std::uint32_t>(falling);
  while (x < c.width && c.at(x, y)[0] >= 110) ++x;  // the first pixel of the bar
  while (x < c.width && c.at(x, y)[0] < 110) ++x;   // the first pixel past it
  const auto begin = static_cast<std::uint32_t>(std::max(falling - reach, 0.0));
  const auto end = static_cast<std::uint32_t>(std::min(x + reach, double(c.width)));
  double weight = 0, moment = 0;
  for (x = begin; x < end; ++x) {
    const double taken = 200 - c.at(x, y)[0];
    weight += taken;
    moment += taken * (x + 0.5);
  }
  return moment / weight;
}

TEST(Compositor, AnExactCameraPansAZoomedPhoneByTheSameFractionEveryFrame) {
  // A pan at a steady speed, as a linear ease gives: the camera's origin
  // moves 0.0001 of the canvas (0.192 canvas pixels) a frame. Rounded to
  // whole canvas pixels, the picture would stand still and then jump by the
  // magnification.
  struct Case {
    const char* name;
    double size;  // of the square zoom rectangle, in fractions of the canvas
  } cases[] = {
      {"close-up: the screen reaches past the canvas", 0.08},
      {"slightly zoomed: the screen wholly on the canvas", 0.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Compositor comp = phone_session().make();
    const Canvas page = barred_phone_page();
    Canvas out, previous;
    CompositeTimings timings{};
    SessionAssets assets;
    const double magnification = 1 / c.size, step = 0.0001 * 1920 * magnification;
    // The camera's middle starts 0.0125 of the canvas (24 pixels) left of the bar's.
    const double x0 = kPhoneBarMiddle / 1920 - 0.0125 - c.size / 2;
    double last_middle = -1;
    for (int k = 0; k < 16; ++k) {
      const NormalizedRect zoom{x0 + 0.0001 * k, 0.5 - c.size / 2, c.size, c.size};
      ASSERT_TRUE(comp.compose_frame({.frame = page, .zoom = zoom, .zoom_exact = true}, assets, out, timings));
      const double middle = bar_middle(out, 540, 3 * magnification + 2);
      EXPECT_NEAR(middle, (kPhoneBarMiddle - zoom.x * 1920) * magnification, 0.05) << k;
      if (k > 0) {
        EXPECT_NE(out.pixels, previous.pixels) << k;
        EXPECT_NEAR(last_middle - middle, step, 0.02) << k;
      }
      last_middle = middle;
      previous = out;
    }
  }
}

// Where the screen's left edge lies along row y, in canvas pixels with a
// fraction, looking right from `from` inside the bezel: the first pixel
// that is not all body mixes the body and the page by how much of it the
// screen covers.
double screen_left_edge(const Canvas& c, std::uint32_t y, std::uint32_t from) {
  const double body = red_of(kPhoneBody), page = red_of(kPage);
  for (std::uint32_t x = from; x < c.width; ++x)
    if (const double v = c.at(x, y)[0]; v > body + 0.5) return x + 1 - (v - body) / (page - body);
  return -1;
}

TEST(Compositor, AnExactCameraPansTheZoomedPhoneFrameWithItsPage) {
  // The page's dark bar against the screen's left edge along a row through
  // the middle of the screen, over 16 frames of a steady pan. Drawn where the
  // camera exactly puts them, the two keep their distance but for the 8-bit
  // rounding of the edge pixel's mix (under 0.01 pixel) and the bar's
  // measure (0.02, as above); a frame on whole pixels under a page between
  // them moves against it by up to a pixel.
  struct Case {
    const char* name;
    double size;   // of the square zoom rectangle, in fractions of the canvas
    double speed;  // of the pan, fractions of the canvas a frame
    double down;   // and downwards
  } cases[] = {
      {"slightly zoomed, a crawl", 0.9, 0.00003, 0},
      {"slightly zoomed, a slow pan", 0.9, 0.0001, 0},
      {"slightly zoomed, a brisk diagonal pan", 0.9, 0.00037, 0.00029},
      {"zoomed by 2, a slow pan", 0.5, 0.0001, 0},
      {"zoomed by 2, a diagonal pan", 0.5, 0.00037, 0.00023},
      {"zoomed by 2, a fast pan", 0.5, 0.0021, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Compositor comp = phone_session().make();
    const Canvas page = barred_phone_page();
    Canvas out;
    CompositeTimings timings{};
    SessionAssets assets = load_session_assets(ProjectConfig{}, comp.layout());
    const double magnification = 1 / c.size;
    // The camera's middle 850 canvas pixels from the left, or its left edge
    // 38: the bezel (731 to 744) and the bar both in view all along.
    const double x0 = std::max(850.0 / 1920 - c.size / 2, 0.02), y0 = 0.5 - c.size / 2;
    double low = 1e9, high = -1e9;
    for (int k = 0; k < 16; ++k) {
      const NormalizedRect zoom{x0 + c.speed * k, y0 + c.down * k, c.size, c.size};
      ASSERT_TRUE(comp.compose_frame({.frame = page, .zoom = zoom, .zoom_exact = true}, assets, out, timings));
      const double bezel_middle = (737.5 - zoom.x * 1920) * magnification;
      const double edge = screen_left_edge(out, 540, static_cast<std::uint32_t>(bezel_middle));
      const double bar = bar_middle(out, 540, 3 * magnification + 2);
      ASSERT_GT(edge, bezel_middle) << k;
      ASSERT_GT(bar, edge) << k;
      low = std::min(low, bar - edge);
      high = std::max(high, bar - edge);
    }
    EXPECT_LE(high - low, 0.05);
  }
}

TEST(Compositor, KeystrokeBadgesDrawWithTheSessionFont) {
  Session s = phone_session();
  s.keyboard.scale = 1.0;
  Compositor comp = s.make();
  const Canvas frame = phone_page();
  const std::vector<std::string> keys{"Ctrl", "K"};
  const KeystrokeBadge badge{keys, 0.0};
  Canvas out;
  CompositeTimings timings{};
  SessionAssets assets = load_session_assets(ProjectConfig{}, comp.layout());
  ASSERT_TRUE(comp.compose_frame({.frame = frame, .keystrokes = {&badge, 1}}, assets, out, timings));
  // Over the blue-grey background the caps are light: 32 rows from 1008.
  EXPECT_NE(pixel_at(out, 960, 1020), kBg);
  EXPECT_EQ(pixel_at(out, 960, 1050), kBg);
  EXPECT_GT(timings[std::size_t(CompositeStage::keyboard)].count(), 0);
  // Without the font the badges are left out.
  SessionAssets bare;
  ASSERT_TRUE(comp.compose_frame({.frame = frame, .keystrokes = {&badge, 1}}, bare, out, timings));
  EXPECT_EQ(pixel_at(out, 960, 1020), kBg);
}

TEST(Compositor, PhoneFramesWithBadgesAfterTheFirstAllocateNothing) {
  if (!kCountsAllocations) GTEST_SKIP() << "allocation counting is off under AddressSanitizer";
  Compositor comp = phone_session().make();
  const Canvas frame = phone_page();
  const std::vector<std::string> keys{"\xe2\x8c\x98", "\xe2\x87\xa7", "P"};
  const KeystrokeBadge badges[] = {{keys, 0.5}, {keys, 0.0}};
  Canvas out;
  CompositeTimings timings{};
  SessionAssets assets = load_session_assets(ProjectConfig{}, comp.layout());
  StatusBarState status = StatusBarState::initial(StatusBarBg::automatic());
  const FrameInputs plain{.frame = frame, .keystrokes = badges, .status_bar = &status};
  FrameInputs zoomed = plain;
  zoomed.zoom = {0.3, 0.0, 0.4, 0.4};  // the screen reaches past the canvas
  ASSERT_TRUE(comp.compose_frame(plain, assets, out, timings));
  ASSERT_TRUE(comp.compose_frame(zoomed, assets, out, timings));
  allocations = 0;
  counting = true;
  for (int i = 0; i < 3; ++i) {
    (void)comp.compose_frame(plain, assets, out, timings);
    (void)comp.compose_frame(zoomed, assets, out, timings);
  }
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
}

TEST(Compositor, AnExactCameraGlidingOverThePhoneAllocatesNothingAfterTheFirstFrame) {
  if (!kCountsAllocations) GTEST_SKIP() << "allocation counting is off under AddressSanitizer";
  // Masks over the page's right and bottom edges, plain and blurred with
  // rounded corners: their scratch takes the canvas's size the first time it
  // must grow, at the second frame.
  const MaskFrame edge_masks[] = {
      {.state = {.rect = {0.55, 0.6, 0.45, 0.4}, .opacity = 1, .colour = rgba_word(255, 0, 255)}},
      {.state = {.rect = {0.6, 0.8, 0.5, 0.3}, .radii = {0.2, 0.2, 0.2, 0.2}, .opacity = 1, .blur = 0.2, .feather = 3,
                 .colour = rgba_word(0, 0, 0, 120)}}};
  struct Case {
    const char* name;
    double size;
    std::span<const MaskFrame> masks;
  } cases[] = {
      {"close-up: the screen reaches past the canvas", 0.08, {}},
      {"slightly zoomed: the screen wholly on the canvas", 0.9, {}},
      {"slightly zoomed, masks over the page's edges", 0.9, edge_masks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Compositor comp = phone_session().make();
    const Canvas page = phone_page();
    Canvas out;
    CompositeTimings timings{};
    SessionAssets assets = load_session_assets(ProjectConfig{}, comp.layout());
    StatusBarState status = StatusBarState::initial(StatusBarBg::automatic());
    // Moving by fractions of a canvas pixel both ways, the page's edges out
    // of view or the whole screen in it, so that what is drawn keeps its size.
    const auto glide = [&](int k) {
      const NormalizedRect zoom{0.5 - c.size / 2 + 0.00037 * k, 0.5 - c.size / 2 + 0.00023 * k, c.size, c.size};
      return comp.compose_frame(
          {.frame = page, .zoom = zoom, .zoom_exact = true, .masks = c.masks, .status_bar = &status}, assets, out,
          timings);
    };
    const int first_counted = c.masks.empty() ? 1 : 2;
    for (int k = 0; k < first_counted; ++k) ASSERT_TRUE(glide(k));
    allocations = 0;
    counting = true;
    for (int k = first_counted; k < 12; ++k) (void)glide(k);
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
  }
}

TEST(Compositor, FramesWithTheCursorAllocateNothingAfterTheFirst) {
  if (!kCountsAllocations) GTEST_SKIP() << "allocation counting is off under AddressSanitizer";
  // Planned and drawn: gliding, clicked with ripples, under zoom, scrolling.
  Session session;
  Compositor comp = session.make();
  SessionAssets assets{.cursor = CursorSprites::build(session.cursor, comp.layout().cursor_scale)};
  const std::vector<MetadataEvent> events{
      events::Action{.frame = 10, .action = "click", .x = 0.3, .y = 0.4},
      events::Action{.frame = 30, .action = "click", .x = 0.6, .y = 0.5, .cursor_style = "pointer"},
      events::ScrollGesture{.frame = 50, .x = 0.5, .y = 0.5, .dir_y = 1, .speed = 500}};
  CursorTracks tracks{.motion = build_cursor_track(events, 30), .ripple_frames = 20};
  tracks.scroll = scroll_indicator_track(scroll_gestures(events), 10, 30, 60);
  std::vector<ActiveRipple> ripples;
  const Canvas frame = captured_frame(800, 450);
  Canvas out;
  CompositeTimings timings{};
  auto compose = [&](std::uint64_t f, NormalizedRect zoom) {
    return comp.compose_frame({.frame = frame, .zoom = zoom, .cursor = cursor_frame_at(tracks, f, ripples)}, assets, out,
                              timings);
  };
  const NormalizedRect whole{0, 0, 1, 1}, zoomed{0.2, 0.2, 0.5, 0.5};
  const std::uint64_t frames[] = {5, 25, 32, 51};
  for (std::uint64_t f : frames) {
    ASSERT_TRUE(compose(f, whole));
    ASSERT_TRUE(compose(f, zoomed));
  }
  allocations = 0;
  counting = true;
  for (int i = 0; i < 2; ++i) {
    for (std::uint64_t f : frames) {
      (void)compose(f, whole);
      (void)compose(f, zoomed);
    }
  }
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
}

// The frames a mask is drawn over: the window with its title bar (its own
// radius rounds its corners), with the captured window's native radius only,
// without a title bar (all four corners of the page rounded), the phone, and
// the window and the phone under a camera between whole pixels (the phone
// magnified by a whole factor and by a fraction).
struct Framing {
  const char* name;
  Session session;
  Canvas frame;
  NormalizedRect zoom{0.0, 0.0, 1.0, 1.0};
};
std::vector<Framing> mask_framings() {
  Session windows, bare, small;
  windows.chrome.style = ChromeStyle::windows;
  bare.chrome.style = ChromeStyle::none;
  small.chrome.style = ChromeStyle::none;
  small.chrome.corner_radius = 4;
  return {{"window", Session(), captured_frame(800, 450)},
          {"window, native corners", windows, captured_frame(800, 450)},
          {"window without a title bar", bare, captured_frame(800, 450)},
          {"window whose corners are smaller than its native ones", small, captured_frame(800, 450)},
          {"phone", phone_session(), phone_page()},
          {"zoomed window", Session(), captured_frame(800, 450), {0.4031, 0.3977, 0.6, 0.6}},
          {"zoomed phone", phone_session(), phone_page(), {0.4513, 0.4987, 0.5, 0.5}},
          {"phone zoomed by a fraction", phone_session(), phone_page(), {0.4413, 0.4487, 0.53, 0.53}}};
}

// One framing's frame without any mask and with `mask`.
struct MaskedFrames {
  Canvas without, with;
  CanvasLayout layout;
};
MaskedFrames compose_masked(const Framing& f, const MaskFrame& mask) {
  Compositor bare = f.session.make(), masked = f.session.make();
  SessionAssets assets;
  CompositeTimings timings{};
  StatusBarState status = StatusBarState::initial(StatusBarBg::automatic());
  MaskedFrames m{.layout = bare.layout()};
  const bool exact = is_zoomed(f.zoom);
  EXPECT_TRUE(bare.compose_frame({.frame = f.frame, .zoom = f.zoom, .zoom_exact = exact, .status_bar = &status},
                                 assets, m.without, timings));
  EXPECT_TRUE(masked.compose_frame({.frame = f.frame, .zoom = f.zoom, .zoom_exact = exact, .masks = {&mask, 1},
                                    .status_bar = &status},
                                   assets, m.with, timings));
  return m;
}

bool on_page(const CanvasLayout& l, std::uint32_t x, std::uint32_t y) {
  return x >= l.content_x && x < l.content_x + l.content_width && y >= l.content_y &&
         y < l.content_y + l.content_height;
}

// A blurred mask over an element scrolled above the page's top, one grown
// past its side, and opaque ones over the page's bottom right and top left
// corners change pixels of the page only: the title bar, the phone's frame
// and status band and the background stay as the frame without them shows
// them, and so do the pixels of the page's rectangle that its rounded
// corners cut away (the background, or the phone's frame, there).
TEST(Compositor, APlainMaskChangesNoPixelAroundThePage) {
  const MaskFrame masks[] = {
      {.state = {.rect = {0.1, -0.4, 0.3, 0.6}, .opacity = 1, .blur = 0.5, .colour = rgba_word(0, 0, 0, 60)}},
      {.state = {.rect = {-0.05, 0.3, 0.2, 0.2}, .opacity = 1, .blur = 0.3, .distance = 12, .feather = 8,
                 .colour = rgba_word(0, 0, 0, 255)}},
      {.state = {.rect = {0.85, 0.85, 0.3, 0.3}, .opacity = 1, .blur = 0.2, .colour = rgba_word(0, 200, 0, 255)}},
      {.state = {.rect = {-0.1, -0.1, 0.25, 0.25}, .opacity = 1, .feather = 3, .colour = rgba_word(0, 200, 0, 255)}},
  };
  for (const Framing& f : mask_framings()) {
    for (const MaskFrame& mask : masks) {
      // The cameras show the page's bottom right corner.
      if (is_zoomed(f.zoom) && mask.state.rect.x < 0.5) continue;
      const MaskedFrames m = compose_masked(f, mask);
      const std::string name = fmt::format("{}, mask at {},{}", f.name, mask.state.rect.x, mask.state.rect.y);
      // Unzoomed, the page's rectangle is the layout's.
      const bool zoomed = is_zoomed(f.zoom);
      int changed = 0, around = 0, cut_away = 0;
      for (std::uint32_t y = 0; y < m.with.height; ++y)
        for (std::uint32_t x = 0; x < m.with.width; ++x) {
          const std::uint32_t before = pixel_at(m.without, x, y);
          const bool differs = pixel_at(m.with, x, y) != before;
          changed += differs;
          if (!zoomed && !on_page(m.layout, x, y)) around += differs;
          else if (before == kBg || before == kPhoneBody) cut_away += differs;
        }
      EXPECT_EQ(around, 0) << name << ": pixels around the page";
      EXPECT_EQ(cut_away, 0) << name << ": pixels the page's rounded corners cut away";
      EXPECT_GT(changed, 0) << name;
    }
  }
}

// An opaque mask over an element at the page's right and bottom edges hides
// all of the page there: the page in two colours gives the same picture from
// the mask's first column and row on, so no pixel past the mask's last one
// shows the page (whole or in part, as a pixel a page between whole pixels
// covers in part does) and none inside it shows what it hides.
TEST(Compositor, NothingOfThePageShowsPastAPlainMaskAtItsEdge) {
  const MaskFrame mask{.state = {.rect = {0.55, 0.6, 0.45, 0.4}, .opacity = 1, .colour = rgba_word(255, 0, 255)}};
  for (const Framing& f : mask_framings()) {
    const auto compose = [&](std::uint32_t colour) {
      Framing g = f;
      g.frame = solid_canvas(f.frame.width, f.frame.height, colour);
      return compose_masked(g, mask).with;
    };
    const Canvas red = compose(kPage), green = compose(rgba_word(40, 220, 90));
    // The mask's first column and row.
    std::uint32_t x0 = red.width, y0 = red.height;
    for (std::uint32_t y = 0; y < red.height; ++y)
      for (std::uint32_t x = 0; x < red.width; ++x)
        if (pixel_at(red, x, y) == mask.state.colour) x0 = std::min(x0, x), y0 = std::min(y0, y);
    ASSERT_LT(x0, red.width) << f.name;
    int shown = 0;
    std::string first;
    for (std::uint32_t y = y0; y < red.height; ++y)
      for (std::uint32_t x = x0; x < red.width; ++x)
        if (pixel_at(red, x, y) != pixel_at(green, x, y) && shown++ == 0)
          first = fmt::format("{},{}: {:08x}", x, y, pixel_at(red, x, y));
    EXPECT_EQ(shown, 0) << f.name << ": pixels showing the page, the first at " << first;
  }
}

// A spotlight blurs and tints everything outside its rectangle: the title
// bar, the phone's frame and the background around the page as well.
TEST(Compositor, ASpotlightTintsAllAroundThePage) {
  const MaskFrame spot{.state = {.rect = {0.4, 0.4, 0.2, 0.2}, .opacity = 1, .blur = 0.3, .feather = 10,
                                 .colour = rgba_word(0, 0, 0, 160)},
                       .inverted = true};
  for (const Framing& f : mask_framings()) {
    if (is_zoomed(f.zoom)) continue;
    const MaskedFrames m = compose_masked(f, spot);
    int around = 0, changed = 0;
    for (std::uint32_t y = 0; y < m.with.height; ++y)
      for (std::uint32_t x = 0; x < m.with.width; ++x) {
        if (on_page(m.layout, x, y)) continue;
        ++around;
        changed += pixel_at(m.with, x, y) != pixel_at(m.without, x, y);
      }
    // All but the phone's island and status items, drawn over the masks.
    EXPECT_GT(changed, around * 99 / 100) << f.name << ": " << changed << " of " << around;
    // The background, solid and so unchanged by the blur, 160/255 black.
    EXPECT_EQ(pixel_at(m.with, 0, 0), rgba_word(12, 24, 36)) << f.name;
  }
}

}  // namespace
}  // namespace tapeloom
