#pragma once
// Small pixel operations shared by the render layers. All clip silently at
// the canvas edges and allocate nothing.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "render/draw/canvas.hpp"
#include "render/draw/row_bands.hpp"

namespace tapeloom {

// Canvas-space span [begin, end) of an image placed at `pos` with `len`
// pixels, clipped to [0, limit); `skip` is how many image pixels lie before 0.
struct Span {
  std::uint32_t begin = 0, end = 0, skip = 0;
};
inline Span clip_span(std::int64_t pos, std::uint32_t len, std::uint32_t limit) {
  const std::int64_t b = std::max<std::int64_t>(pos, 0);
  const std::int64_t e = std::min<std::int64_t>(pos + len, limit);
  if (e <= b) return {};
  return {static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(e), static_cast<std::uint32_t>(b - pos)};
}

// blend_pixel into a pixel known to be opaque: it stays opaque and each
// channel is (s a + d (255 - a)) / 255 rounded; a fraction of exactly one
// half cannot occur with the odd divisor, so adding 127 rounds it.
inline void blend_onto_opaque(std::uint8_t* p, std::uint32_t colour) {
  const std::uint32_t a = alpha_of(colour), keep = 255 - a;
  p[0] = static_cast<std::uint8_t>((red_of(colour) * a + p[0] * keep + 127) / 255);
  p[1] = static_cast<std::uint8_t>((green_of(colour) * a + p[1] * keep + 127) / 255);
  p[2] = static_cast<std::uint8_t>((blue_of(colour) * a + p[2] * keep + 127) / 255);
}

// blend_pixel into a pixel that is not opaque.
void blend_onto_translucent(std::uint8_t* p, std::uint32_t colour);

// Source-over of a colour word into one pixel, rounding each channel:
// out alpha = sa + da (1 - sa), colour = (cs sa + cd da (1 - sa)) / out alpha.
inline void blend_pixel(std::uint8_t* p, std::uint32_t colour) {
  if (p[3] == 255) blend_onto_opaque(p, colour);
  else blend_onto_translucent(p, colour);
}

// Source-over of a whole image at canvas position (x, y), the way images are
// layered onto the canvas: a source alpha of 0 leaves the pixel, 255 replaces
// it, anything else mixes and drops the fraction of each channel.
void blend_image(Canvas& canvas, ImageView source, std::int64_t x, std::int64_t y);

// Copies an image onto the canvas at (x, y) without blending, clipped; the
// rows split over `bands` when given.
void copy_image_at(Canvas& canvas, ImageView source, std::int64_t x, std::int64_t y, RowBands* bands = nullptr);

// Copies a canvas-sized `source` onto the canvas except inside the
// rectangle (x, y, width, height), which the caller fills itself.
void copy_image_around(Canvas& canvas, ImageView source, std::int64_t x, std::int64_t y, std::uint32_t width,
                       std::uint32_t height, RowBands* bands = nullptr);

// Black or white, whichever reads better over the square of half-size r
// (raised to 2) around (x, y), and the square's mean luminance in 0..1.
std::pair<std::uint32_t, double> contrast_color(const Canvas& canvas, std::int32_t x, std::int32_t y,
                                                std::int32_t r);

// Anti-aliased disc of an RGB word at the given alpha; the edge fades over
// +-1.2 pixels around the radius.
void fill_soft_disc(Canvas& canvas, std::uint32_t rgb, std::uint8_t alpha, double cx, double cy, double radius);

// Hard-edged disc: `ring` colour in the outer band of `ring_width`, `inner`
// inside. Integer pixel offsets, no anti-aliasing.
void fill_disc(Canvas& canvas, std::int32_t cx, std::int32_t cy, std::int32_t r, std::uint32_t inner,
               std::uint32_t ring, std::int32_t ring_width);

// Blends `sprite` so that its point (fx * width, fy * height) lands on (x, y).
void composite_over(Canvas& canvas, ImageView sprite, std::int32_t x, std::int32_t y, double fx, double fy);

// Anti-aliased rounded rectangle in a colour word (its alpha scales coverage).
void fill_rounded_rect(Canvas& canvas, std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                       std::uint32_t radius, std::uint32_t colour);

// The touch cursor: soft shadow, fill at `fill_alpha` and ring, in the
// legibility colour of what lies under it; s scales it.
void draw_touch_circle(Canvas& canvas, std::int32_t cx, std::int32_t cy, std::uint8_t fill_alpha, double s);

// Bresenham line whose every point stamps a thickness x thickness square of
// `colour` (overwritten, not blended). Thickness <= 0 draws nothing.
void draw_thick_line(Canvas& canvas, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                     std::int32_t thickness, std::uint32_t colour);

// S(t) = t^2 (3 - 2t) with t clamped to 0..1.
double smoothstep01(double t);

}  // namespace tapeloom
