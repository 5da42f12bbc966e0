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

}  // namespace

void round_window_corners(const WindowRadii& radii, Canvas& canvas, ImageView background, const WindowRect& rect,
                          std::uint32_t bar_height, double scale) {
  const std::uint32_t e = saturate_cast<std::uint32_t>(std::round(radii.corner * scale));
  const std::uint32_t g = saturate_cast<std::uint32_t>(std::round(radii.native * scale));
  if (e == 0 && g == 0) return;
  const std::int64_t M = std::max(e, g);
  const std::int64_t x = rect.x, y = rect.y, w = rect.width, h = rect.height;
  const double ed = e, gd = g;
  const double gr = std::max(gd - 1, 0.0);
  struct Corner {
    std::int64_t sx, sy;        // square's top-left
    double ecx, ecy, gcx, gcy;  // arc centres
    bool bottom;
  };
  const Corner corners[4] = {
      {x, y, x + ed, y + ed, x + gd, y + gd, false},
      {x + w - M, y, x + w - ed, y + ed, x + w - gd, y + gd, false},
      {x, y + h - M, x + ed, y + h - ed, x + gd, y + h - gd, true},
      {x + w - M, y + h - M, x + w - ed, y + h - ed, x + w - gd, y + h - gd, true},
  };
  const std::int64_t cw = std::min<std::int64_t>(canvas.width, background.width);
  const std::int64_t ch = std::min<std::int64_t>(canvas.height, background.height);
  for (const Corner& k : corners) {
    const bool native = g != 0 && (k.bottom || bar_height == 0);
    const std::int64_t y0 = std::max<std::int64_t>(k.sy, 0), y1 = std::min<std::int64_t>(k.sy + M, ch);
    const std::int64_t x0 = std::max<std::int64_t>(k.sx, 0), x1 = std::min<std::int64_t>(k.sx + M, cw);
    for (std::int64_t py = y0; py < y1; ++py) {
      for (std::int64_t px = x0; px < x1; ++px) {
        std::uint8_t* dst = canvas.at(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py));
        const std::uint8_t* bg = background.row(static_cast<std::uint32_t>(py)) + px * 4;
        const double cx = px + 0.5, cy = py + 0.5;
        const double de = std::hypot(cx - k.ecx, cy - k.ecy);
        if (native && !(e != 0 && de <= ed + 0.5)) {
          const double dg = std::hypot(cx - k.gcx, cy - k.gcy);
          if (dg > gr + 0.5) put_background(dst, bg);
          else if (dg > gr - 0.5) blend_with_background(dst, bg, std::clamp(gr + 0.5 - dg, 0.0, 1.0));
        }
        if (e != 0) {
          if (de > ed + 0.5) put_background(dst, bg);
          else if (de > ed - 0.5) blend_with_background(dst, bg, std::clamp(ed + 0.5 - de, 0.0, 1.0));
        }
      }
    }
  }
}

}  // namespace tapeloom
