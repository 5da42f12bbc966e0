/*
 * Draws images, discs, rounded rectangles, touch circles and lines straight into a Canvas. Each
 * routine first clips its area to the canvas, or tests each pixel as draw_thick_line does, so
 * shapes may lie partly or wholly outside. Images are blended, copied over, or copied around a
 * rectangle that is left alone. Soft shapes turn a pixel centre's distance from the edge into an
 * alpha and hand the colour to blend_pixel; draw_touch_circle builds on contrast_color and
 * fill_soft_disc.
 */
#include "render/draw/draw.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/numeric.hpp"

namespace tapeloom {
namespace {

std::uint8_t clamp_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

// One pixel of blend_image: straight-alpha source-over with each channel's
// fraction dropped, computed exactly in integers (an opaque pixel stays
// opaque, which float rounding would break).
inline void blend_over_truncating(std::uint8_t* d, const std::uint8_t* s) {
  const std::uint32_t a = s[3];
  if (a == 0) return;
  if (a == 255) {
    std::memcpy(d, s, 4);
    return;
  }
  const std::uint32_t b = d[3];
  // Output alpha times 255^2.
  const std::uint32_t out = a * 255 + b * (255 - a);
  if (out == 0) return;
  // Source 200 at alpha 128 over an opaque 100: out is 65025 and the channel 150.2, stored as 150,
  // with alpha 65025 / 255 = 255. The numerator stays at or below 255^3, which fits 32 bits.
  for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((s[c] * a * 255 + d[c] * b * (255 - a)) / out);
  d[3] = static_cast<std::uint8_t>(out / 255);
}

// The pixels of the square of half-size `half` around (cx, cy) that lie on the
// canvas, inclusive bounds; empty (x1 < x0) when none. Computed in doubles so
// that no radius, however large, overflows an integer.
struct PixelBox {
  std::int64_t x0 = 0, x1 = -1, y0 = 0, y1 = -1;
};
PixelBox clip_square(double cx, double cy, double half, const Canvas& canvas) {
  // An infinite half-size is accepted and covers the canvas; a centre that is not finite gives the
  // empty box. On a canvas 100 wide, cx = 200 with half 10 gives x0 = 190 and x1 = 99, which is
  // empty too.
  if (!std::isfinite(cx) || !std::isfinite(cy) || std::isnan(half) || canvas.empty()) return {};
  return {saturate_cast<std::int64_t>(std::max(cx - half, 0.0)),
          saturate_cast<std::int64_t>(std::min(cx + half, double(canvas.width) - 1)),
          saturate_cast<std::int64_t>(std::max(cy - half, 0.0)),
          saturate_cast<std::int64_t>(std::min(cy + half, double(canvas.height) - 1))};
}

// floor(sqrt(n)) for n >= 0, exact in 64 bits.
std::int64_t isqrt(std::int64_t n) {
  // A double carries 53 bits, so for a large n the first guess can be off; the two loops step it
  // to the exact root.
  auto h = static_cast<std::int64_t>(std::sqrt(static_cast<double>(n)));
  while (h > 0 && h * h > n) --h;
  while ((h + 1) * (h + 1) <= n) ++h;
  return h;
}

}  // namespace

double smoothstep01(double t) {
  // Callers rely on this clamp: they pass values outside 0 to 1 for pixels beyond either end of a
  // fade.
  t = std::clamp(t, 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// Source-over for straight alpha: the colours are weighted by their alphas and divided by the
// resulting alpha. Over a fully transparent pixel the source colour therefore comes out unchanged,
// not darkened.
void blend_onto_translucent(std::uint8_t* p, std::uint32_t colour) {
  const double sa = alpha_of(colour) / 255.0;
  const double da = p[3] / 255.0;
  const double out = sa + da * (1.0 - sa);
  // Reached only when both alphas are 0, since the smallest other one is 1 / 255. It keeps the
  // division below from dividing by zero.
  if (out < 1e-8) {
    std::memset(p, 0, 4);
    return;
  }
  const std::uint8_t src[3] = {red_of(colour), green_of(colour), blue_of(colour)};
  for (int c = 0; c < 3; ++c) p[c] = clamp_byte((src[c] * sa + p[c] * da * (1.0 - sa)) / out);
  p[3] = clamp_byte(out * 255.0);
}

void blend_image(Canvas& canvas, ImageView source, std::int64_t x, std::int64_t y) {
  // begin and end count canvas columns, while skip is the number of source columns passed over
  // before the first one drawn.
  const Span xs = clip_span(x, source.width, canvas.width);
  const Span ys = clip_span(y, source.height, canvas.height);
  for (std::uint32_t cy = ys.begin; cy < ys.end; ++cy) {
    const std::uint8_t* s = source.row(ys.skip + (cy - ys.begin)) + std::size_t{xs.skip} * 4;
    std::uint8_t* d = canvas.at(xs.begin, cy);
    for (std::uint32_t cx = xs.begin; cx < xs.end; ++cx, s += 4, d += 4) blend_over_truncating(d, s);
  }
}

// Overwrites the canvas, alpha included, without blending. Each row written depends on one source
// row only, so bands can be handled separately as long as the source does not view this canvas.
void copy_image_at(Canvas& canvas, ImageView source, std::int64_t x, std::int64_t y, RowBands* bands) {
  const Span xs = clip_span(x, source.width, canvas.width);
  const Span ys = clip_span(y, source.height, canvas.height);
  if (xs.end == xs.begin || ys.end == ys.begin) return;
  const std::size_t bytes = std::size_t{xs.end - xs.begin} * 4;
  run_in_bands(bands, ys.end - ys.begin, [&](std::uint32_t begin, std::uint32_t end) {
    // Bands count from 0 within the clipped rows, hence the ys.begin added to both ends.
    for (std::uint32_t cy = ys.begin + begin; cy < ys.begin + end; ++cy)
      std::memcpy(canvas.at(xs.begin, cy), source.row(ys.skip + (cy - ys.begin)) + std::size_t{xs.skip} * 4, bytes);
  });
}

// Copies the source to the same position on the canvas, except for the rectangle at (x, y), whose
// pixels keep what the canvas held. Only the area common to both images is touched.
void copy_image_around(Canvas& canvas, ImageView source, std::int64_t x, std::int64_t y, std::uint32_t width,
                       std::uint32_t height, RowBands* bands) {
  const std::uint32_t w = std::min(canvas.width, source.width), h = std::min(canvas.height, source.height);
  const Span xs = clip_span(x, width, w);
  const Span ys = clip_span(y, height, h);
  run_in_bands(bands, h, [&](std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t row = begin; row < end; ++row) {
      std::uint8_t* d = canvas.row(row);
      const std::uint8_t* s = source.row(row);
      if (row < ys.begin || row >= ys.end || xs.begin == xs.end) {
        std::memcpy(d, s, std::size_t{w} * 4);
        continue;
      }
      // The row is copied in two pieces. With w = 100 and a rectangle over columns 20 to 59, these
      // are 20 pixels on the left and 40 on the right.
      std::memcpy(d, s, std::size_t{xs.begin} * 4);
      std::memcpy(d + std::size_t{xs.end} * 4, s + std::size_t{xs.end} * 4, std::size_t{w - xs.end} * 4);
    }
  });
}

// Averages the brightness of the square around (x, y) and picks black on light ground, white on
// dark. The returned colour has alpha 0, so the caller can OR in its own.
std::pair<std::uint32_t, double> contrast_color(const Canvas& canvas, std::int32_t x, std::int32_t y,
                                                std::int32_t r) {
  r = std::max(r, 2);
  // Widened to 64 bits because y - r and y + r can leave the 32-bit range.
  const std::int64_t y0 = std::max<std::int64_t>(0, std::int64_t{y} - r);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{canvas.height} - 1, std::int64_t{y} + r);
  const std::int64_t x0 = std::max<std::int64_t>(0, std::int64_t{x} - r);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{canvas.width} - 1, std::int64_t{x} + r);
  double sum = 0;
  std::uint64_t n = 0;
  for (std::int64_t py = y0; py <= y1; ++py) {
    for (std::int64_t px = x0; px <= x1; ++px) {
      const std::uint8_t* p = canvas.at(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py));
      sum += 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
      ++n;
    }
  }
  constexpr std::uint32_t kBlack = 0x000000, kWhite = 0xffffff;
  // The square missed the canvas, so there is nothing to average and no divisor.
  if (n == 0) return {kWhite, 0.5};
  const double mean = sum / static_cast<double>(n) / 255.0;
  // The channel weights add up to 1, so a uniform grey of 200 gives 200 / 255 = 0.78 and black. A
  // mean of exactly 0.5 gives white.
  return {mean > 0.5 ? kBlack : kWhite, mean};
}

void fill_soft_disc(Canvas& canvas, std::uint32_t rgb, std::uint8_t alpha, double cx, double cy, double radius) {
  // Written as a negation so that a NaN radius is turned away as well.
  if (!(radius > 0) || alpha == 0) return;
  // The margin covers the 1.2 of fade outside the radius, up to 0.5 from rounding the centre and
  // 0.5 from edge to pixel centre.
  const PixelBox box = clip_square(std::round(cx), std::round(cy), std::ceil(radius + 2.7), canvas);
  // Fully covered inside radius - 1.2, untouched beyond radius + 1.2: only
  // the band between needs its distance.
  const double outer = radius + 1.2, inner = std::max(radius - 1.2, 0.0);
  const double outer2 = outer * outer, inner2 = inner * inner;
  const std::uint32_t solid = (rgb & 0xffffff) | std::uint32_t{alpha} << 24;
  for (std::int64_t j = box.y0; j <= box.y1; ++j) {
    const double dy = j + 0.5 - cy;
    for (std::int64_t i = box.x0; i <= box.x1; ++i) {
      const double dx = i + 0.5 - cx;
      const double d2 = dx * dx + dy * dy;
      if (d2 >= outer2) continue;
      std::uint8_t* p = canvas.at(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j));
      // Below a radius of 1.2 `inner` is held at 0, and a pixel right on the centre would pass the
      // first test without being fully covered: at radius 0.6 its coverage is 1 -
      // smoothstep01(0.25) = 0.84.
      if (d2 <= inner2 && radius >= 1.2) {
        blend_pixel(p, solid);
        continue;
      }
      // The fade is 2.4 pixels wide and centred on the radius. For radius 10 and alpha 200,
      // distance 8.8 gives 200, distance 10 gives 100 and distance 11.2 gives 0.
      const double coverage = 1.0 - smoothstep01((std::sqrt(d2) - (radius - 1.2)) / 2.4);
      const std::uint8_t a = clamp_byte(coverage * alpha);
      if (a == 0) continue;
      blend_pixel(p, (rgb & 0xffffff) | std::uint32_t{a} << 24);
    }
  }
}

// A hard-edged disc decided in whole numbers by squared distance. With r = 5 and ring_width = 2
// the inside reaches 3: offset (3, 0) has 9 and takes `inner`, offset (3, 1) has 10 and takes
// `ring`. A radius of 0 draws the centre pixel in `inner`.
void fill_disc(Canvas& canvas, std::int32_t cx, std::int32_t cy, std::int32_t r, std::uint32_t inner,
               std::uint32_t ring, std::int32_t ring_width) {
  if (r < 0) return;
  const std::int64_t r64 = r;
  const std::int64_t band = std::max<std::int64_t>(0, r64 - ring_width);
  const std::int64_t outer_limit = r64 * r64, inner_limit = band * band;
  // A transparent inside leaves its pixels as they are: only the ring is visited.
  const bool skip_inside = alpha_of(inner) == 0;
  const PixelBox box = clip_square(cx, cy, static_cast<double>(r64), canvas);
  for (std::int64_t py = box.y0; py <= box.y1; ++py) {
    const std::int64_t dy2 = (py - cy) * (py - cy);
    // The box keeps py within r of the centre, so the argument is not negative. For r = 5, three
    // rows off centre, the row reaches isqrt(16) = 4 pixels to each side.
    const std::int64_t half = isqrt(outer_limit - dy2);
    const std::int64_t x0 = std::max(box.x0, cx - half), x1 = std::min(box.x1, cx + half);
    std::int64_t hole0 = 1, hole1 = 0;  // the skipped inside of this row, empty by default
    if (skip_inside && dy2 <= inner_limit) {
      const std::int64_t ih = isqrt(inner_limit - dy2);
      hole0 = cx - ih;
      hole1 = cx + ih;
    }
    for (std::int64_t px = x0; px <= x1; ++px) {
      if (px >= hole0 && px <= hole1) {
        // The loop's own increment then lands on the first pixel after the hole.
        px = hole1;
        continue;
      }
      const std::int64_t q = (px - cx) * (px - cx) + dy2;
      blend_pixel(canvas.at(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py)), q > inner_limit ? ring : inner);
    }
  }
}

void composite_over(Canvas& canvas, ImageView sprite, std::int32_t x, std::int32_t y, double fx, double fy) {
  const std::int64_t x0 = round_to<std::int64_t>(x - sprite.width * fx);
  const std::int64_t y0 = round_to<std::int64_t>(y - sprite.height * fy);
  const Span xs = clip_span(x0, sprite.width, canvas.width);
  const Span ys = clip_span(y0, sprite.height, canvas.height);
  for (std::uint32_t cy = ys.begin; cy < ys.end; ++cy) {
    const std::uint8_t* s = sprite.row(ys.skip + (cy - ys.begin)) + std::size_t{xs.skip} * 4;
    std::uint8_t* d = canvas.at(xs.begin, cy);
    for (std::uint32_t cx = xs.begin; cx < xs.end; ++cx, s += 4, d += 4)
      if (s[3] != 0) blend_pixel(d, read_pixel(s));
  }
}

void fill_rounded_rect(Canvas& canvas, std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                       std::uint32_t radius, std::uint32_t colour) {
  const std::uint8_t a = alpha_of(colour);
  if (a == 0 || width == 0 || height == 0) return;
  const double rad = radius, w = width, h = height;
  const Span xs = clip_span(x, width, canvas.width);
  const Span ys = clip_span(y, height, canvas.height);
  const std::uint32_t rgb = colour & 0xffffff;
  for (std::uint32_t cy = ys.begin; cy < ys.end; ++cy) {
    // Measured from the rectangle's own corner, not the canvas edge, so a clipped rectangle keeps
    // its corners where they belong.
    const double v = (ys.skip + (cy - ys.begin)) + 0.5;
    for (std::uint32_t cx = xs.begin; cx < xs.end; ++cx) {
      const double u = (xs.skip + (cx - xs.begin)) + 0.5;
      std::uint8_t pa = a;
      // Only the four corner squares need a distance; elsewhere the pixel is fully inside.
      if ((u < rad || u > w - rad) && (v < rad || v > h - rad)) {
        const double ccx = u < rad ? rad : w - rad;
        const double ccy = v < rad ? rad : h - rad;
        const double d = std::hypot(u - ccx, v - ccy);
        if (d > rad + 0.5) continue;
        // Coverage falls from 1 to 0 over the pixel around the arc. With radius 8, the pixel at
        // (2, 2) lies 7.78 from the corner's centre, so it gets 0.72 of the alpha.
        if (d > rad - 0.5) pa = clamp_byte(std::clamp(rad + 0.5 - d, 0.0, 1.0) * a);
      }
      blend_pixel(canvas.at(cx, cy), rgb | std::uint32_t{pa} << 24);
    }
  }
}

void draw_touch_circle(Canvas& canvas, std::int32_t cx, std::int32_t cy, std::uint8_t fill_alpha, double s) {
  if (!std::isfinite(s)) return;
  const std::int32_t R = std::max(3, round_to<std::int32_t>(20 * s));
  // Sampled before anything is drawn, as the shadow and fill below would otherwise shift the
  // measured brightness.
  const std::uint32_t colour = contrast_color(canvas, cx, cy, R).first;
  const double g2 = std::max(2 * s, 1.0);
  fill_soft_disc(canvas, 0x000000, 70, cx + g2, cy + g2, R);
  // h is half the ring's width and e the radius of its middle line, so the ring's outer edge falls
  // on R. At s = 1, R is 20, h is 1.5 and e is 18.5.
  const double h = std::max(3 * s, 1.5) / 2;
  const double e = R - h;
  fill_soft_disc(canvas, colour, fill_alpha, cx, cy, std::max(e, 1.0));
  if (e <= 0) return;
  const PixelBox box = clip_square(cx, cy, std::ceil(h + e + 2.5), canvas);
  for (std::int64_t j = box.y0; j <= box.y1; ++j) {
    for (std::int64_t i = box.x0; i <= box.x1; ++i) {
      const double d = std::hypot(i + 0.5 - cx, j + 0.5 - cy);
      // Full strength up to h - 1 from the middle line, half at h, nothing from h + 1 on. At s = 1
      // that is 0.5, 1.5 and 2.5 pixels.
      const double t = (std::abs(d - e) - (h - 1)) / 2;
      const std::uint8_t a = clamp_byte(235 * (1 - smoothstep01(t)));
      if (a == 0) continue;
      blend_pixel(canvas.at(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)), colour | std::uint32_t{a} << 24);
    }
  }
}

// Steps from one end to the other with Bresenham's integer method and stamps a square at each
// point, both ends included. Pixels are overwritten, not blended, so overlapping stamps do not
// build up a translucent colour.
void draw_thick_line(Canvas& canvas, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                     std::int32_t thickness, std::uint32_t colour) {
  if (thickness <= 0) return;
  // A thickness of 3 covers offsets -1 to 1; a thickness of 4 covers -2 to 1, one more to the left
  // and top.
  const std::int64_t o = -(std::int64_t{thickness} / 2);
  auto stamp = [&](std::int64_t px, std::int64_t py) {
    for (std::int64_t j = o; j < o + thickness; ++j) {
      for (std::int64_t i = o; i < o + thickness; ++i) {
        const std::int64_t qx = px + i, qy = py + j;
        if (qx < 0 || qy < 0 || qx >= canvas.width || qy >= canvas.height) continue;
        write_pixel(canvas.at(static_cast<std::uint32_t>(qx), static_cast<std::uint32_t>(qy)), colour);
      }
    }
  };
  std::int64_t x = x0, y = y0;
  const std::int64_t dx = std::abs(std::int64_t{x1} - x0), dy = std::abs(std::int64_t{y1} - y0);
  const std::int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  std::int64_t err = dx - dy;
  while (true) {
    stamp(x, y);
    if (x == x1 && y == y1) break;
    // Taken once for both tests, so the x step does not influence the y step, and both together
    // make a diagonal move. From (0, 0) to (4, 2) the points are (0, 0), (1, 1), (2, 1), (3, 2),
    // (4, 2).
    const std::int64_t e2 = 2 * err;
    if (e2 >= -dy) {
      err -= dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

}  // namespace tapeloom
