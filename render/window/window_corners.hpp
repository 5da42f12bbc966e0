#pragma once
// Rounding the window's corners after the title bar and content were pasted
// as sharp rectangles: the background is put back outside the corner arcs,
// with a one-pixel anti-aliased edge.
#include <cstdint>

#include "render/draw/canvas.hpp"
#include "render/draw/shapes.hpp"

namespace tapeloom {

struct WindowRadii {
  std::uint32_t corner = 0;  // the window's corners, canvas pixels
  std::uint32_t native = 0;  // the captured window's own corners, canvas pixels
};

// Canvas rectangle of the window (title bar plus content).
struct WindowRect {
  std::int64_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

// `background` is at least the canvas size; `scale` multiplies both radii (1
// unzoomed, the zoom scale otherwise). The native radius applies at the
// bottom corners, and at all four when there is no title bar. Gives the
// corners it cut (window_outline).
RoundedOutline round_window_corners(const WindowRadii& radii, Canvas& canvas, ImageView background, const WindowRect& rect,
                          std::uint32_t bar_height, double scale);

}  // namespace tapeloom
