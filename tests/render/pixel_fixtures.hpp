/*
 * Builds canvases from one colour or from a function of x and y, and reads single pixels back as
 * 32-bit values. Canvas::create is dereferenced unchecked, so pass only sizes it accepts.
 */
#pragma once
// Small image builders shared by the render tests.
#include <cstdint>
#include <functional>

#include "render/draw/canvas.hpp"

namespace tapeloom::testing {

inline Canvas solid_canvas(std::uint32_t w, std::uint32_t h, std::uint32_t colour) {
  Canvas c = *Canvas::create(w, h);
  c.fill(colour);
  return c;
}

inline Canvas canvas_from(std::uint32_t w, std::uint32_t h,
                          const std::function<std::uint32_t(std::uint32_t, std::uint32_t)>& colour_at) {
  Canvas c = *Canvas::create(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) write_pixel(c.at(x, y), colour_at(x, y));
  return c;
}

inline std::uint32_t pixel_at(const Canvas& c, std::uint32_t x, std::uint32_t y) { return read_pixel(c.at(x, y)); }
inline std::uint32_t pixel_at(ImageView v, std::uint32_t x, std::uint32_t y) {
  // A pixel takes 4 bytes, so x = 3 starts at byte 12 of its row. Widening x first keeps the
  // product from wrapping at 32 bits.
  return read_pixel(v.row(y) + std::size_t{x} * 4);
}

}  // namespace tapeloom::testing
