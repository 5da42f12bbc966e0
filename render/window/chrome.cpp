/*
 * Draws a window's title bar into a fresh canvas: either a custom image stretched over it, or a
 * flat coloured bar with controls. draw_window_chrome fills the bar first, then cuts the top
 * corners into its alpha, then lays the style's controls on top, the helpers all writing into that
 * one canvas. Sizes are stated for a bar 28 or 32 pixels high and multiplied by the ratio of the
 * real height to that. A custom image that fails to load falls through to the drawn bar.
 */
#include "render/window/chrome.hpp"

#include <algorithm>
#include <cmath>

#include "core/log.hpp"
#include "core/numeric.hpp"
#include "render/draw/draw.hpp"
#include "render/draw/image_load.hpp"
#include "render/draw/resize.hpp"

namespace tapeloom {
namespace {

constexpr std::string_view kLogTarget = "tapeloom_render::chrome";

std::uint32_t bar_colour(ChromeTheme theme) {
  return theme == ChromeTheme::dark ? rgba_word(31, 31, 31) : rgba_word(243, 243, 243);
}
std::uint32_t glyph_colour(ChromeTheme theme) {
  return theme == ChromeTheme::dark ? rgba_word(240, 240, 240) : rgba_word(50, 50, 50);
}

// The corner radius before scaling. macos, windows and phone have their own, so the configured
// radius counts for them only when `use_configured` is set, which draw_window_chrome does after a
// custom image failed to load.
std::uint32_t radius_base(const ChromeConfig& chrome, bool use_configured) {
  if (use_configured) return chrome.corner_radius;
  switch (chrome.style) {
    case ChromeStyle::macos: return 10;
    case ChromeStyle::windows:
    case ChromeStyle::phone: return 0;
    case ChromeStyle::none:
    case ChromeStyle::automatic: return chrome.corner_radius;
  }
  return 0;
}

// Only pixels within r of the left or right end of the top rows change, each judged by the
// distance from its centre to that of the corner's circle. The edge fades over one pixel: with r =
// 10, pixel (3, 2) lies 9.92 from (10, 10), so its alpha becomes 0.58 x 255, about 147, while (0,
// 0) at 13.4 is cleared.
void round_top_corners(Canvas& bar, double r, std::uint32_t fill) {
  if (bar.width == 0 || r <= 0) return;
  const double w = bar.width;
  const std::uint32_t rows = std::min(bar.height, saturate_cast<std::uint32_t>(std::ceil(r)));
  for (std::uint32_t y = 0; y < rows; ++y) {
    if (y >= r) break;
    for (std::uint32_t x = 0; x < bar.width; ++x) {
      const double cx = x + 0.5, cy = y + 0.5;
      double ax;
      if (x < r) ax = r;
      else if (x >= w - r) ax = w - r;
      else continue;
      const double d = std::hypot(cx - ax, cy - r);
      std::uint8_t* p = bar.at(x, y);
      if (d > r + 0.5) write_pixel(p, fill & 0x00ffffff);
      else if (d > r - 0.5) p[3] = round_to<std::uint8_t>(std::clamp(r + 0.5 - d, 0.0, 1.0) * 255);
    }
  }
}

void draw_disc(Canvas& bar, std::int32_t cx, std::int32_t cy, std::int32_t R, std::uint32_t colour) {
  const std::int64_t y0 = std::max<std::int64_t>(std::int64_t{cy} - R - 1, 0);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{cy} + R + 2, bar.height);
  const std::int64_t x0 = std::max<std::int64_t>(std::int64_t{cx} - R - 1, 0);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{cx} + R + 2, bar.width);
  for (std::int64_t y = y0; y < y1; ++y) {
    for (std::int64_t x = x0; x < x1; ++x) {
      const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      std::uint8_t* p = bar.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      if (d <= R - 0.5) {
        write_pixel(p, colour | 0xff000000u);
      } else if (d < R + 0.5) {
        const double a = std::clamp(R + 0.5 - d, 0.0, 1.0);
        for (int c = 0; c < 3; ++c) {
          const double src = (colour >> (8 * c)) & 0xff;
          p[c] = static_cast<std::uint8_t>(std::clamp(std::round(p[c] * (1 - a) + src * a), 0.0, 255.0));
        }
        p[3] = 255;
      }
    }
  }
}

void set_if_inside(Canvas& bar, std::int64_t x, std::int64_t y, std::uint32_t colour) {
  if (x < 0 || y < 0 || x >= bar.width || y >= bar.height) return;
  write_pixel(bar.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)), colour);
}

// Buttons take equal slots counted from the right edge, and one is drawn only if its whole slot
// fits. At s = 1 a slot is 46 wide and a glyph reaches 5 pixels each way from its centre, so an
// 800-pixel bar has close at x 777, maximise at 731 and minimise at 685.
void draw_windows_controls(Canvas& bar, double s, std::uint32_t colour) {
  const std::int64_t W = bar.width;
  const std::int64_t cy = bar.height / 2;
  const std::int64_t bw = std::max<std::int64_t>(round_to<std::int64_t>(46 * s), 1);
  const std::int64_t h = std::max<std::int64_t>(round_to<std::int64_t>(10 * s), 2) / 2;
  const std::int64_t t = std::max<std::int64_t>(round_to<std::int64_t>(s), 1);
  auto i32 = [](std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); };
  if (W >= bw) {
    const std::int64_t cx = W - bw / 2;
    draw_thick_line(bar, i32(cx - h), i32(cy - h), i32(cx + h), i32(cy + h), i32(t), colour);
    draw_thick_line(bar, i32(cx - h), i32(cy + h), i32(cx + h), i32(cy - h), i32(t), colour);
  }
  if (W >= 2 * bw) {
    const std::int64_t cx = W - 3 * bw / 2;
    // Each pass draws the square's outline one pixel further in, so a thicker stroke grows inwards
    // and the outer size stays the same.
    for (std::int64_t i = 0; i < t; ++i) {
      for (std::int64_t x = cx - h; x <= cx + h; ++x) {
        set_if_inside(bar, x, cy - h + i, colour);
        set_if_inside(bar, x, cy + h - i, colour);
      }
      for (std::int64_t y = cy - h; y <= cy + h; ++y) {
        set_if_inside(bar, cx - h + i, y, colour);
        set_if_inside(bar, cx + h - i, y, colour);
      }
    }
  }
  if (W >= 3 * bw) {
    const std::int64_t cx = W - 5 * bw / 2;
    for (std::int64_t y = cy - t / 2; y <= cy + (t - t / 2) - 1; ++y)
      for (std::int64_t x = cx - h; x <= cx + h; ++x) set_if_inside(bar, x, y, colour);
  }
}

}  // namespace

std::uint32_t title_bar_css_height(ChromeStyle style) {
  switch (style) {
    case ChromeStyle::macos: return 28;
    case ChromeStyle::windows: return 32;
    default: return 0;
  }
}

Canvas draw_window_chrome(const ChromeConfig& chrome, std::uint32_t width, std::uint32_t height) {
  auto created = Canvas::create(width, height);
  if (!created || height == 0) return Canvas{.width = width, .height = 0, .pixels = {}};
  Canvas bar = std::move(*created);
  bool image_failed = false;
  if (chrome.image) {
    auto image = load_image_rgba(*chrome.image);
    if (image) {
      Resizer resizer;
      resizer.resize(*image, bar, ResampleFilter::lanczos3, AlphaHandling::straight);
      return bar;
    }
    log_warn(kLogTarget, "Failed to load custom chrome image '{}': {}", *chrome.image, image.error().chain());
    image_failed = true;
  }
  const std::uint32_t fill = bar_colour(chrome.theme);
  bar.fill(fill);
  // Scales the design sizes to the real height. A macos bar 56 high has s = 2: corner radius 20,
  // discs of radius 12 centred at x 40, 80 and 120. The configured radius is scaled too.
  const double s = height / (chrome.style == ChromeStyle::windows ? 32.0 : 28.0);
  const double r = round_half_away(radius_base(chrome, image_failed) * s);
  round_top_corners(bar, r, fill);
  if (chrome.style == ChromeStyle::macos) {
    const std::int32_t cy = static_cast<std::int32_t>(height / 2);
    const std::int32_t R = std::max(round_to<std::int32_t>(6 * s), 1);
    const std::uint32_t colours[3] = {rgba_word(255, 95, 87), rgba_word(255, 189, 46), rgba_word(39, 201, 63)};
    for (int i = 0; i < 3; ++i) draw_disc(bar, round_to<std::int32_t>(20.0 * (i + 1) * s), cy, R, colours[i] & 0xffffff);
  } else if (chrome.style == ChromeStyle::windows) {
    draw_windows_controls(bar, s, glyph_colour(chrome.theme));
  }
  return bar;
}

}  // namespace tapeloom
