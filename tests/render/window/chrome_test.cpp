/*
 * Draws window title bars and checks single pixels at positions worked out from the expected
 * geometry. The tests cover the macOS and Windows styles, the plain bar, and a custom image with
 * its fallback. Exact colours are compared inside shapes and on the fill, while rounded corners
 * are judged by their alpha.
 */
#include "render/window/chrome.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "render/pixel_fixtures.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

using testing::pixel_at;

ChromeConfig chrome(ChromeStyle style, ChromeTheme theme = ChromeTheme::dark) {
  ChromeConfig c;
  c.style = style;
  c.theme = theme;
  return c;
}

// Samples sit beside disc centres 20 px apart, at x = 20, 40 and 60 in a bar 28 px high.
TEST(WindowChrome, MacosBarHasDiscsAndRoundedTopCorners) {
  const Canvas bar = draw_window_chrome(chrome(ChromeStyle::macos), 300, 28);
  ASSERT_EQ(bar.width, 300u);
  ASSERT_EQ(bar.height, 28u);
  EXPECT_EQ(pixel_at(bar, 19, 14), rgba_word(255, 95, 87));
  EXPECT_EQ(pixel_at(bar, 39, 13), rgba_word(255, 189, 46));
  EXPECT_EQ(pixel_at(bar, 60, 14), rgba_word(39, 201, 63));
  EXPECT_EQ(pixel_at(bar, 27, 14), rgba_word(31, 31, 31));  // 7.5 px from a disc of radius 6
  EXPECT_EQ(pixel_at(bar, 150, 14), rgba_word(31, 31, 31));
  // Radius 10: the corner pixels are clear, the bottom corners square.
  EXPECT_EQ(alpha_of(pixel_at(bar, 0, 0)), 0);
  EXPECT_EQ(alpha_of(pixel_at(bar, 299, 0)), 0);
  // The arc of radius 10 ends at x = 10, so from there on the top row is fully opaque.
  EXPECT_EQ(alpha_of(pixel_at(bar, 10, 0)), 255);
  EXPECT_EQ(pixel_at(bar, 0, 27), rgba_word(31, 31, 31));
  EXPECT_EQ(pixel_at(bar, 299, 27), rgba_word(31, 31, 31));
  // The pixel's centre (2.5, 3.5) lies about 9.9 px from the corner circle's centre (10, 10), so
  // the edge of radius 10 runs through it.
  const std::uint8_t rim = alpha_of(pixel_at(bar, 2, 3));  // on the arc: partly covered
  EXPECT_GT(rim, 0);
  EXPECT_LT(rim, 255);
  // A bar twice as high doubles every measure.
  const Canvas big = draw_window_chrome(chrome(ChromeStyle::macos, ChromeTheme::light), 300, 56);
  // At x = 40 the small bar shows its second disc; here the first disc has moved there from x =
  // 20.
  EXPECT_EQ(pixel_at(big, 40, 28), rgba_word(255, 95, 87));
  EXPECT_EQ(pixel_at(big, 150, 28), rgba_word(243, 243, 243));
}

// The three controls are centred 46 px apart, at 23, 69 and 115 px from the right edge, and narrow
// bars drop those that do not fit.
TEST(WindowChrome, WindowsBarControlsDependOnWidth) {
  const std::uint32_t glyph = rgba_word(240, 240, 240), fill = rgba_word(31, 31, 31);
  const Canvas bar = draw_window_chrome(chrome(ChromeStyle::windows), 200, 32);
  // Close cross centred 23 px from the right edge, half-size 5, stroke 1.
  EXPECT_EQ(pixel_at(bar, 177, 16), glyph);
  EXPECT_EQ(pixel_at(bar, 172, 11), glyph);
  EXPECT_EQ(pixel_at(bar, 182, 21), glyph);
  EXPECT_EQ(pixel_at(bar, 172, 21), glyph);
  // Above the centre and between the arms of the cross, so the fill must show through.
  EXPECT_EQ(pixel_at(bar, 177, 12), fill);
  // Maximise square centred at 200 - 69, minimise bar at 200 - 115.
  EXPECT_EQ(pixel_at(bar, 126, 11), glyph);
  EXPECT_EQ(pixel_at(bar, 136, 21), glyph);
  // The square is only an outline, from 126 to 136 across, and its middle stays fill.
  EXPECT_EQ(pixel_at(bar, 131, 16), fill);
  EXPECT_EQ(pixel_at(bar, 85, 16), glyph);
  EXPECT_EQ(pixel_at(bar, 85, 15), fill);
  // No corner rounding.
  EXPECT_EQ(pixel_at(bar, 0, 0), fill);

  // Counts exact matches only, so pixels blended at a glyph's edge are left out.
  auto glyph_count = [&](const Canvas& c) {
    int n = 0;
    for (std::uint32_t y = 0; y < c.height; ++y)
      for (std::uint32_t x = 0; x < c.width; ++x) n += pixel_at(c, x, y) == glyph;
    return n;
  };
  EXPECT_EQ(glyph_count(draw_window_chrome(chrome(ChromeStyle::windows), 45, 32)), 0);
  // A second control appears at 92 px, which is twice the 46 px spacing; one pixel less must still
  // leave the close cross.
  const int close_only = glyph_count(draw_window_chrome(chrome(ChromeStyle::windows), 91, 32));
  EXPECT_GT(close_only, 0);
  EXPECT_GT(glyph_count(draw_window_chrome(chrome(ChromeStyle::windows), 92, 32)), close_only);
}

TEST(WindowChrome, ZeroHeightAndStyleNone) {
  const Canvas none = draw_window_chrome(chrome(ChromeStyle::none), 40, 0);
  EXPECT_EQ(none.height, 0u);
  EXPECT_TRUE(none.pixels.empty());
  ChromeConfig plain = chrome(ChromeStyle::none);
  // With the radius set to 0, the loop can demand the plain fill in the corners too.
  plain.corner_radius = 0;
  const Canvas bar = draw_window_chrome(plain, 40, 10);
  for (std::uint32_t y = 0; y < 10; ++y)
    for (std::uint32_t x = 0; x < 40; ++x) ASSERT_EQ(pixel_at(bar, x, y), rgba_word(31, 31, 31));
}

TEST(WindowChrome, CustomImageIsStretchedOrReplacedWithAWarning) {
  testing::TempDir dir;
  int status = 0;
  testing::run_shell("ffmpeg -v error -y -f lavfi -i color=c=0x0080FF:s=10x4,format=rgb24 -frames:v 1 '" +
                         (dir / "bar.png").string() + "'",
                     &status);
  ASSERT_EQ(status, 0);
  ChromeConfig c = chrome(ChromeStyle::macos);
  c.image = (dir / "bar.png").string();
  const Canvas stretched = draw_window_chrome(c, 120, 28);
  // The corner shows the image's colour, so the rounding of the drawn macOS bar is not applied to
  // a custom image.
  EXPECT_EQ(pixel_at(stretched, 0, 0), rgba_word(0, 0x80, 0xFF));
  EXPECT_EQ(pixel_at(stretched, 20, 14), rgba_word(0, 0x80, 0xFF));  // no discs

  // Capture starts after the successful draw, so the single expected line belongs to the failed
  // load below.
  testing::LogCapture log;
  c.image = (dir / "missing.png").string();
  c.style = ChromeStyle::windows;
  c.corner_radius = 8;
  const Canvas fallback = draw_window_chrome(c, 200, 32);
  EXPECT_EQ(alpha_of(pixel_at(fallback, 0, 0)), 0);  // rounded by corner_radius even for windows
  EXPECT_EQ(pixel_at(fallback, 100, 16), rgba_word(31, 31, 31));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "tapeloom_render::chrome");
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the wording of the load error open.
  EXPECT_EQ(lines[0].message.rfind("Failed to load custom chrome image '" + *c.image + "': ", 0), 0u)
      << lines[0].message;
}

}  // namespace
}  // namespace tapeloom
