/*
 * Checks the arithmetic that places a captured page, with its title bar and padding, on the output
 * canvas. window_layout combines the output size, chrome style, cursor scale and source geometry
 * into a layout or an error, and source_crop_insets works out how much of the captured frame to
 * cut away. The helpers set only the fields a test varies, so the expected numbers also rest on
 * the config defaults. Beyond ordinary sizes, the tests cover shrinking, oversized crops and
 * inputs without a sensible answer.
 */
#include "render/window/window_layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tapeloom {
namespace {

OutputConfig output(std::uint32_t w, std::uint32_t h) {
  OutputConfig o;
  o.width = w;
  o.height = h;
  return o;
}

ChromeConfig chrome(ChromeStyle style) {
  ChromeConfig c;
  c.style = style;
  return c;
}

// Sizes are in captured pixels, and k of them make one canvas pixel at fit 1: 2560 at k = 2 is
// 1280 wide.
SourceGeometry source(std::uint32_t w, std::uint32_t h, double k) {
  return {.width = w, .height = h, .scale_factor = k};
}

TEST(WindowLayout, MacosDefaultOnFullHd) {
  // The page is 2560 / 2 by 1440 / 2 = 1280x720, and the 28 pixel bar makes the window 748 high.
  // Centring gives x = (1920 - 1280) / 2 = 320 and y = (1080 - 748) / 2 = 166, so the content
  // starts at 166 + 28 = 194. The native diameter is in captured pixels: 2 * 10 * 2 = 40.
  auto l = window_layout(output(1920, 1080), chrome(ChromeStyle::macos), 1.5, source(2560, 1440, 2));
  // Ends the test on an error, since the lines below read the layout out of l.
  ASSERT_TRUE(l) << l.error().chain();
  EXPECT_EQ(l->canvas_width, 1920u);
  EXPECT_EQ(l->canvas_height, 1080u);
  EXPECT_DOUBLE_EQ(l->fit, 1.0);
  EXPECT_EQ(l->window_width, 1280u);
  EXPECT_EQ(l->window_height, 748u);
  EXPECT_EQ(l->bar_height, 28u);
  EXPECT_EQ(l->content_width, 1280u);
  EXPECT_EQ(l->content_height, 720u);
  EXPECT_EQ(l->window_x, 320u);
  EXPECT_EQ(l->window_y, 166u);
  EXPECT_EQ(l->content_x, 320u);
  EXPECT_EQ(l->content_y, 194u);
  EXPECT_EQ(l->corner_radius, 10u);
  EXPECT_EQ(l->native_radius, 10u);
  EXPECT_EQ(l->native_source_diameter, 40u);
  EXPECT_DOUBLE_EQ(l->cursor_scale, 1.5);
  EXPECT_EQ(l->crop, WindowCropInsets{});
}

TEST(WindowLayout, PaddingFollowsCanvasSizeUpToFullHd) {
  // A page too large for any of these canvases, so the fit shows the padding.
  struct Case {
    std::uint32_t w, h;
    std::uint32_t window_y;  // top padding when the page fills the height
  };
  // The padding is 60 at a height of 1080 and shrinks in proportion below it, 60 * 540 / 1080 =
  // 30, but does not grow above it.
  const Case cases[] = {{1920, 1080, 60}, {3840, 2160, 60}, {960, 540, 30}};
  for (const Case& c : cases) {
    // A square page on a wider canvas is limited by its height, and without a title bar the window
    // height is exactly the canvas less both paddings.
    auto l = window_layout(output(c.w, c.h), chrome(ChromeStyle::none), 1, source(8000, 8000, 1));
    ASSERT_TRUE(l);
    EXPECT_EQ(l->window_y, c.window_y) << c.w << "x" << c.h;
    EXPECT_EQ(l->window_height, c.h - 2 * c.window_y) << c.w << "x" << c.h;
  }
}

TEST(WindowLayout, SmallPagesAreNeverEnlarged) {
  auto l = window_layout(output(1920, 1080), chrome(ChromeStyle::windows), 1, source(800, 600, 1));
  ASSERT_TRUE(l);
  // There is room to grow: 1080 less two paddings of 60 and the bar of 32 leaves 928 rows for 600,
  // but the fit stops at 1.
  EXPECT_DOUBLE_EQ(l->fit, 1.0);
  EXPECT_EQ(l->window_width, 800u);
  EXPECT_EQ(l->window_height, 632u);
  EXPECT_EQ(l->bar_height, 32u);
  EXPECT_EQ(l->corner_radius, 0u);  // windows has square corners
}

TEST(WindowLayout, CornerRadiusByStyleAndCustomImage) {
  struct Case {
    ChromeStyle style;
    bool image;
    std::uint32_t radius;
    std::uint32_t bar;
  };
  // macos and windows bring their own radius, 10 and 0, and ignore the configured 7. It counts for
  // the style without a bar and whenever a custom image is set. The bar height follows the style
  // either way.
  const Case cases[] = {
      {ChromeStyle::macos, false, 10, 28},  {ChromeStyle::windows, false, 0, 32}, {ChromeStyle::none, false, 7, 0},
      {ChromeStyle::macos, true, 7, 28},    {ChromeStyle::windows, true, 7, 32},
  };
  for (const Case& c : cases) {
    ChromeConfig ch = chrome(c.style);
    ch.corner_radius = 7;
    if (c.image) ch.image = "/some/bar.png";
    auto l = window_layout(output(1920, 1080), ch, 1, source(1000, 700, 1));
    ASSERT_TRUE(l);
    EXPECT_EQ(l->corner_radius, c.radius) << static_cast<int>(c.style) << " image " << c.image;
    EXPECT_EQ(l->bar_height, c.bar);
  }
  // Shrinking to fit scales the radii with the window.
  ChromeConfig none = chrome(ChromeStyle::none);
  none.corner_radius = 20;
  // Both directions halve the page: (1920 - 120) / 3600 and (1080 - 120) / 1920 are 0.5. The radii
  // 20 and 10 and the cursor scale 2 are then halved as well.
  auto half = window_layout(output(1920, 1080), none, 2, source(3600, 1920, 1));
  ASSERT_TRUE(half);
  EXPECT_DOUBLE_EQ(half->fit, 0.5);
  EXPECT_EQ(half->corner_radius, 10u);
  EXPECT_EQ(half->native_radius, 5u);
  EXPECT_DOUBLE_EQ(half->cursor_scale, 1.0);
}

TEST(WindowLayout, CropInsetsFromInnerSizeInsetsOrViewport) {
  struct Case {
    SourceGeometry src;
    WindowCropInsets want;
  };
  // Worked numbers: an inner size of 2540x1300 gives left 2560 - 2540 + 2 = 22 and top 1440 - 1300
  // + 2 = 142. Insets of 50 and 50 on 10 rows are first cut to 10 each, then shrink to 4 and 5. A
  // viewport of 2500x1340 leaves 60 across, 30 per side, and 100 down, of which the bottom takes
  // the same 30 and the top the other 70.
  const Case cases[] = {
      // Inner size equal to the frame: no crop, no extra pixel.
      {{.width = 2560, .height = 1440, .scale_factor = 2, .inner_width = 2560, .inner_height = 1440}, {}},
      // Inner size smaller: the difference plus round(k) when k >= 2.
      {{.width = 2560, .height = 1440, .scale_factor = 2, .inner_width = 2540, .inner_height = 1300},
       {.top = 142, .left = 22}},
      {{.width = 1280, .height = 720, .scale_factor = 1.25, .inner_width = 1270, .inner_height = 600},
       {.top = 121, .left = 11}},
      // Inner size wins over the recorded insets.
      {{.width = 100, .height = 100, .scale_factor = 1, .crop_insets = WindowCropInsets{5, 5, 5, 5},
        .inner_width = 100, .inner_height = 100},
       {}},
      {{.width = 100, .height = 80, .scale_factor = 1, .crop_insets = WindowCropInsets{3, 4, 5, 6}},
       {.top = 3, .left = 4, .bottom = 5, .right = 6}},
      // Insets covering everything shrink from the larger side until one row remains.
      {{.width = 100, .height = 10, .scale_factor = 1, .crop_insets = WindowCropInsets{9, 0, 4, 0}},
       {.top = 5, .left = 0, .bottom = 4, .right = 0}},
      {{.width = 100, .height = 10, .scale_factor = 1, .crop_insets = WindowCropInsets{50, 200, 50, 0}},
       {.top = 4, .left = 99, .bottom = 5, .right = 0}},
      // Viewport: horizontal difference split, the vertical one mostly on top.
      {{.width = 2560, .height = 1440, .scale_factor = 2, .viewport_width = 2500, .viewport_height = 1340},
       {.top = 70, .left = 30, .bottom = 30, .right = 30}},
      {{.width = 2560, .height = 1440, .scale_factor = 2, .viewport_width = 2561, .viewport_height = 1441}, {}},
  };
  for (const Case& c : cases) {
    const WindowCropInsets got = source_crop_insets(c.src);
    EXPECT_EQ(got, c.want) << "got top " << got.top << " left " << got.left << " bottom " << got.bottom
                           << " right " << got.right;
  }
}

// The insets rule shrinks one pixel at a time; compare the shortcut with it.
TEST(WindowLayout, InsetShrinkingMatchesOnePixelSteps) {
  for (std::uint32_t size : {0u, 1u, 2u, 7u}) {
    // Running up to 11 goes past the largest size, 7, so insets bigger than the frame are compared
    // too.
    for (std::uint32_t a = 0; a < 12; ++a) {
      for (std::uint32_t b = 0; b < 12; ++b) {
        std::uint32_t top = std::min(a, size), bottom = std::min(b, size);
        // The second condition ends the loop for size 0, where 0 + 0 >= 0 stays true and a further
        // step would wrap the unsigned value.
        while (top + bottom >= size && !(top == 0 && bottom == 0)) {
          // A tie takes from the top, which is why equal insets can end with the bottom one
          // larger.
          if (top >= bottom) --top;
          else --bottom;
        }
        const SourceGeometry src{.width = 5, .height = size, .scale_factor = 1,
                                 .crop_insets = WindowCropInsets{a, 0, b, 0}};
        const WindowCropInsets got = source_crop_insets(src);
        ASSERT_EQ(got.top, top) << size << " " << a << " " << b;
        ASSERT_EQ(got.bottom, bottom) << size << " " << a << " " << b;
      }
    }
  }
}

TEST(WindowLayout, DegenerateInputsAreHandled) {
  // The automatic style has to be resolved to a concrete one beforehand; otherwise the call
  // returns an error and no layout.
  auto automatic = window_layout(output(1920, 1080), chrome(ChromeStyle::automatic), 1, source(100, 100, 1));
  ASSERT_FALSE(automatic);
  EXPECT_EQ(automatic.error().chain(),
            "internal error: entered unreachable code: ChromeStyle::Auto must be resolved via resolve_auto() before "
            "render");
  // A canvas too large to allocate is a clear error, not a wrapped size.
  OutputConfig huge = output(1920, 1080);
  // The virtual display size takes the place of 1920x1080 here. 4e9 * 4e9 = 1.6e19 pixels still
  // fits in 64 unsigned bits, but several bytes per pixel would wrap.
  huge.virtual_display_width = 4000000000u;
  huge.virtual_display_height = 4000000000u;
  auto too_big = window_layout(huge, chrome(ChromeStyle::macos), 1, source(100, 100, 1));
  ASSERT_FALSE(too_big);
  EXPECT_NE(too_big.error().chain().find("too large"), std::string::npos);
  // Scale factors of 0 or NaN and an empty source give some layout, never UB.
  for (double k : {0.0, std::nan(""), -1.0, std::numeric_limits<double>::infinity()}) {
    for (auto src : {source(1280, 720, k), source(0, 0, k)}) {
      auto l = window_layout(output(1920, 1080), chrome(ChromeStyle::macos), 1, src);
      ASSERT_TRUE(l);
      // Widened to 64 bits so that a huge width cannot wrap round and pass. The bound is loose,
      // allowing a whole canvas width beyond the right edge.
      EXPECT_LE(std::uint64_t{l->window_x} + l->window_width, 1920u + 1920u);
    }
  }
}

}  // namespace
}  // namespace tapeloom
