#include "render/compositor.hpp"

#include <gtest/gtest.h>

#include "alloc_counter.hpp"
#include "pixel_fixtures.hpp"

using tapeloom::testing::allocations;
using tapeloom::testing::counting;
using tapeloom::testing::kCountsAllocations;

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

}  // namespace
}  // namespace tapeloom
