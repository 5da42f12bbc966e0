#include "render/window/window_corners.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/numeric.hpp"

namespace tapeloom {
namespace {

void put_background(std::uint8_t* dst, const std::uint8_t* bg) { std::memcpy(dst, bg, 4); }

void blend_with_background(std::uint8_t* dst, const std::uint8_t* bg, double a) {
  for (int c = 0; c < 3; ++c)
    dst[c] = static_cast<std::uint8_t>(std::clamp(std::round(bg[c] * (1 - a) + dst[c] * a), 0.0, 255.0));
  dst[3] = 255;
}

// The corners round_window_corners cuts the window with.
RoundedOutline window_outline(const WindowRadii& radii, const WindowRect& rect, std::uint32_t bar_height,
                              double scale) {
  const std::uint32_t e = saturate_cast<std::uint32_t>(std::round(radii.corner * scale));
  const std::uint32_t g = saturate_cast<std::uint32_t>(std::round(radii.native * scale));
  RoundedOutline o;
  if (e == 0 && g == 0) return o;
  const double x0 = static_cast<double>(rect.x), y0 = static_cast<double>(rect.y);
  const double x1 = x0 + rect.width, y1 = y0 + rect.height;
  o.corners = {{{.x = x0, .y = y0}, {.x = x1, .y = y0, .right = true},
                {.x = x1, .y = y1, .right = true, .bottom = true}, {.x = x0, .y = y1, .bottom = true}}};
  // The window's own radius rounds every corner, and the window's shape then
  // hides whatever the captured window's corners leave. Without it the native
  // radius rounds the corners where the captured window's corners show (the
  // bottom ones, all four without a title bar), by an arc one pixel inside
  // its square. Each corner cuts only between its point and its arc's centre,
  // so a radius smaller than the native one still gives a round corner.
  for (OutlineCorner& c : o.corners) {
    const bool native = g != 0 && (c.bottom || bar_height == 0);
    if (e != 0) {
      c.inset = c.radius = e;
    } else if (native) {
      c.inset = g;
      c.radius = std::max(double(g) - 1, 0.0);
    }
  }
  return o;
}

}  // namespace

RoundedOutline round_window_corners(const WindowRadii& radii, Canvas& canvas, ImageView background,
                                    const WindowRect& rect, std::uint32_t bar_height, double scale) {
  const RoundedOutline outline = window_outline(radii, rect, bar_height, scale);
  const std::int64_t cw = std::min<std::int64_t>(canvas.width, background.width);
  const std::int64_t ch = std::min<std::int64_t>(canvas.height, background.height);
  const std::int64_t x = rect.x, y = rect.y, w = rect.width, h = rect.height;
  // Squares that overlap (a window narrower than two of them) take the
  // corners one after another: top left, top right, bottom left, bottom right.
  for (const int corner : {0, 1, 3, 2}) {
    const OutlineCorner& k = outline.corners[corner];
    if (k.inset <= 0) continue;
    const auto M = static_cast<std::int64_t>(k.inset);
    const std::int64_t sx = k.right ? x + w - M : x, sy = k.bottom ? y + h - M : y;
    const std::int64_t y0 = std::max<std::int64_t>(sy, 0), y1 = std::min<std::int64_t>(sy + M, ch);
    const std::int64_t x0 = std::max<std::int64_t>(sx, 0), x1 = std::min<std::int64_t>(sx + M, cw);
    for (std::int64_t py = y0; py < y1; ++py) {
      for (std::int64_t px = x0; px < x1; ++px) {
        const double cov = k.coverage(px, py);
        if (cov >= 1.0) continue;
        std::uint8_t* dst = canvas.at(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py));
        const std::uint8_t* bg = background.row(static_cast<std::uint32_t>(py)) + px * 4;
        if (cov <= 0.0) put_background(dst, bg);
        else blend_with_background(dst, bg, cov);
      }
    }
  }
  return outline;
}

}  // namespace tapeloom
