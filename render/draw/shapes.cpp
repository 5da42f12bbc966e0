#include "render/draw/shapes.hpp"

#include <algorithm>
#include <cmath>

#include "core/numeric.hpp"

namespace tapeloom {
namespace {

// The part [begin, end) of [pos, pos + len) that lies inside [0, limit).
struct Visible {
  std::int64_t begin = 0, end = 0;
  bool empty() const { return end <= begin; }
};
Visible visible(std::int64_t pos, std::uint32_t len, std::uint32_t limit) {
  return {std::max<std::int64_t>(pos, 0), std::min<std::int64_t>(pos + len, limit)};
}

// Radius clamped to half the shorter side (whole pixels, sides signed so that
// an inset rectangle of negative size gives 0).
double clamped_radius(std::int64_t radius, std::int64_t width, std::int64_t height) {
  return static_cast<double>(std::max<std::int64_t>(0, std::min({radius, width / 2, height / 2})));
}

std::uint8_t mix_channel(std::uint8_t old, std::uint8_t c, double cov) {
  return static_cast<std::uint8_t>(std::clamp(std::round(old * (1.0 - cov) + c * cov), 0.0, 255.0));
}

// Moves all four channels of the pixel towards `colour` by `cov`.
void mix_pixel(std::uint8_t* p, std::uint32_t colour, double cov) {
  if (cov >= 1.0) {
    write_pixel(p, colour);
    return;
  }
  p[0] = mix_channel(p[0], red_of(colour), cov);
  p[1] = mix_channel(p[1], green_of(colour), cov);
  p[2] = mix_channel(p[2], blue_of(colour), cov);
  p[3] = mix_channel(p[3], alpha_of(colour), cov);
}

void scale_alpha(std::uint8_t* p, double cov) {
  p[3] = static_cast<std::uint8_t>(std::min(std::round(cov * p[3]), 255.0));
}

// Whether the local coordinate lies in the straight band of its axis.
bool in_band(double g, double len, double r) { return g >= r && g <= len - r; }

// The part of the pixel centred at local coordinate g that lies inside
// [0, len), for len of at least one pixel.
double edge_coverage(double g, double len) { return std::clamp(std::min(g, len - g) + 0.5, 0.0, 1.0); }

// The pixels a shape covers at least in part along one axis: one more
// when it is shifted by a fraction.
std::uint32_t covered(std::uint32_t len, double shift) { return shift > 0 ? len + 1 : len; }

// Applies `corner(pixel, coverage)` to every pixel of the rectangle's four
// corner squares that lies inside the image and has coverage below 1.
template <class F>
void for_each_corner_pixel(Canvas& image, PixelRect rect, double r, F&& corner) {
  if (r <= 0) return;
  const auto edge = static_cast<std::int64_t>(std::ceil(r));
  const double w = rect.width, h = rect.height;
  auto rows_from = [&](std::int64_t local_begin, std::int64_t local_end) {
    const Visible ys = visible(rect.y + local_begin, static_cast<std::uint32_t>(local_end - local_begin), image.height);
    for (std::int64_t y = ys.begin; y < ys.end; ++y) {
      const double gy = static_cast<double>(y - rect.y) + 0.5;
      if (in_band(gy, h, r)) continue;
      for (const std::int64_t lx : {std::int64_t{0}, std::int64_t{rect.width} - edge}) {
        const Visible xs = visible(rect.x + lx, static_cast<std::uint32_t>(edge), image.width);
        for (std::int64_t x = xs.begin; x < xs.end; ++x) {
          const double gx = static_cast<double>(x - rect.x) + 0.5;
          const double cov = rounded_rect_coverage(gx, gy, w, h, r);
          if (cov < 1.0) corner(image.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)), cov);
        }
      }
    }
  };
  // The corner squares are edge x edge; when they meet (edge > half a side)
  // the two ranges are kept apart so that no pixel is visited twice.
  const std::int64_t top = std::min<std::int64_t>(edge, rect.height);
  rows_from(0, top);
  rows_from(std::max<std::int64_t>(top, std::int64_t{rect.height} - edge), rect.height);
}

}  // namespace

double rounded_rect_coverage(double gx, double gy, double w, double h, double r) {
  const double fx = std::clamp(gx, r, w - r), fy = std::clamp(gy, r, h - r);
  if (gx == fx || gy == fy) return edge_coverage(gx, w) * edge_coverage(gy, h);
  return std::clamp(r + 0.5 - std::hypot(gx - fx, gy - fy), 0.0, 1.0);
}

double OutlineCorner::coverage(std::int64_t px, std::int64_t py) const {
  if (inset <= 0) return 1.0;
  const double cx = static_cast<double>(px) + 0.5, cy = static_cast<double>(py) + 0.5;
  const double u = right ? x - cx : cx - x, v = bottom ? y - cy : cy - y;
  if (u >= inset || v >= inset) return 1.0;
  return std::clamp(radius + 0.5 - std::hypot(u - inset, v - inset), 0.0, 1.0);
}

double RoundedOutline::coverage(std::int64_t px, std::int64_t py) const {
  double least = 1.0;
  for (const OutlineCorner& c : corners) least = std::min(least, c.coverage(px, py));
  return least;
}

RoundedOutline rounded_rect_outline(PixelRect rect, std::uint32_t radius, Subpixel shift) {
  const double r = clamped_radius(radius, rect.width, rect.height);
  const double x0 = static_cast<double>(rect.x) + shift.x, y0 = static_cast<double>(rect.y) + shift.y;
  const double x1 = x0 + rect.width, y1 = y0 + rect.height;
  RoundedOutline o;
  o.corners = {{{.x = x0, .y = y0, .inset = r, .radius = r},
                {.x = x1, .y = y0, .right = true, .inset = r, .radius = r},
                {.x = x1, .y = y1, .right = true, .bottom = true, .inset = r, .radius = r},
                {.x = x0, .y = y1, .bottom = true, .inset = r, .radius = r}}};
  return o;
}

void fill_rounded_rect_aa(Canvas& image, PixelRect rect, std::uint32_t radius, std::uint32_t colour,
                          Subpixel shift) {
  if (rect.empty()) return;
  const double r = clamped_radius(radius, rect.width, rect.height);
  const double w = rect.width, h = rect.height;
  const Visible xs = visible(rect.x, covered(rect.width, shift.x), image.width);
  const Visible ys = visible(rect.y, covered(rect.height, shift.y), image.height);
  if (xs.empty() || ys.empty()) return;
  for (std::int64_t y = ys.begin; y < ys.end; ++y) {
    const double gy = static_cast<double>(y - rect.y) + 0.5 - shift.y;
    std::uint8_t* p = image.at(static_cast<std::uint32_t>(xs.begin), static_cast<std::uint32_t>(y));
    if (in_band(gy, h, r) && edge_coverage(gy, h) >= 1.0) {
      // A row between the corners is covered whole but for the two columns
      // a shift leaves in part.
      const std::int64_t first = shift.x > 0 ? rect.x : xs.begin - 1, last = shift.x > 0 ? rect.x + rect.width : xs.end;
      for (std::int64_t x = xs.begin; x < xs.end; ++x, p += 4) {
        if (x != first && x != last) write_pixel(p, colour);
        else mix_pixel(p, colour, edge_coverage(static_cast<double>(x - rect.x) + 0.5 - shift.x, w));
      }
      continue;
    }
    for (std::int64_t x = xs.begin; x < xs.end; ++x, p += 4) {
      const double gx = static_cast<double>(x - rect.x) + 0.5 - shift.x;
      const double cov = rounded_rect_coverage(gx, gy, w, h, r);
      if (cov > 0) mix_pixel(p, colour, cov);
    }
  }
}

void stroke_rounded_rect_aa(Canvas& image, PixelRect rect, std::uint32_t radius, std::uint32_t thickness,
                            std::uint32_t colour, Subpixel shift) {
  if (rect.empty()) return;
  const std::int64_t t = std::max<std::uint32_t>(thickness, 1);
  const double ro = clamped_radius(radius, rect.width, rect.height);
  // The inner rectangle may have no area (or a negative one) when the ring
  // is thicker than half the shape: then nothing is cut out of it.
  const std::int64_t iw = std::int64_t{rect.width} - 2 * t, ih = std::int64_t{rect.height} - 2 * t;
  const double ri = clamped_radius(std::int64_t{radius} - t, iw, ih);
  const double w = rect.width, h = rect.height, dt = static_cast<double>(t);
  const Visible xs = visible(rect.x, covered(rect.width, shift.x), image.width);
  const Visible ys = visible(rect.y, covered(rect.height, shift.y), image.height);
  for (std::int64_t y = ys.begin; y < ys.end; ++y) {
    const double gy = static_cast<double>(y - rect.y) + 0.5 - shift.y;
    for (std::int64_t x = xs.begin; x < xs.end; ++x) {
      const double gx = static_cast<double>(x - rect.x) + 0.5 - shift.x;
      const double outer = rounded_rect_coverage(gx, gy, w, h, ro);
      const double sx = gx - dt, sy = gy - dt;
      // Pixel centres lie on halves (plus the shift): those within half a
      // pixel outside the inner rectangle are covered by it in part.
      double inner = 0.0;
      if (iw > 0 && ih > 0 && sx > -0.5 && sy > -0.5 && sx < static_cast<double>(iw) + 0.5 &&
          sy < static_cast<double>(ih) + 0.5)
        inner = rounded_rect_coverage(sx, sy, static_cast<double>(iw), static_cast<double>(ih), ri);
      const double a = std::clamp(outer * (1.0 - inner), 0.0, 1.0);
      if (a > 0) mix_pixel(image.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)), colour, a);
    }
  }
}

void round_image_corners(Canvas& image, std::uint32_t radius) {
  if (image.empty()) return;
  const PixelRect whole{0, 0, image.width, image.height};
  for_each_corner_pixel(image, whole, clamped_radius(radius, image.width, image.height), scale_alpha);
}

void round_corners_at(Canvas& image, PixelRect rect, std::uint32_t radius, Subpixel shift) {
  if (image.empty()) return;
  const Visible xs = visible(rect.x, covered(rect.width, shift.x), image.width);
  const Visible ys = visible(rect.y, covered(rect.height, shift.y), image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::uint8_t* row = image.row(y);
    if (y < ys.begin || y >= ys.end || xs.empty()) {
      for (std::uint32_t x = 0; x < image.width; ++x) row[std::size_t{x} * 4 + 3] = 0;
      continue;
    }
    for (std::int64_t x = 0; x < xs.begin; ++x) row[x * 4 + 3] = 0;
    for (std::int64_t x = xs.end; x < image.width; ++x) row[x * 4 + 3] = 0;
  }
  if (xs.empty() || ys.empty()) return;
  const double r = clamped_radius(radius, rect.width, rect.height);
  if (shift.none()) {
    for_each_corner_pixel(image, rect, r, scale_alpha);
    return;
  }
  // Shifted, every edge pixel is covered in part too: in a row along an
  // edge or through a corner every pixel is looked at, in the rows between
  // only the first and last column.
  const double w = rect.width, h = rect.height;
  for (std::int64_t y = ys.begin; y < ys.end; ++y) {
    const double gy = static_cast<double>(y - rect.y) + 0.5 - shift.y;
    const bool between = in_band(gy, h, r) && edge_coverage(gy, h) >= 1.0;
    for (std::int64_t x = xs.begin; x < xs.end; x = between && x + 1 < xs.end - 1 ? xs.end - 1 : x + 1) {
      const double gx = static_cast<double>(x - rect.x) + 0.5 - shift.x;
      const double cov = rounded_rect_coverage(gx, gy, w, h, r);
      if (cov < 1.0) scale_alpha(image.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)), cov);
    }
  }
}

void draw_signal_bars(Canvas& image, PixelRect rect, std::uint32_t colour, Subpixel shift) {
  if (rect.empty()) return;
  const std::int64_t width = rect.width, height = rect.height;
  const std::int64_t gap = std::max<std::int64_t>(round_to<std::int64_t>(0.16 * width), 1);
  const std::int64_t bar = std::max<std::int64_t>((width - 3 * gap) / 4, 1);
  const auto bar_radius = saturate_cast<std::uint32_t>(std::max(std::round(0.42 * bar), 1.0));
  constexpr double kFractions[3] = {0.42, 0.6133333333333333, 0.8066666666666666};
  for (std::int64_t k = 0; k < 4; ++k) {
    const std::int64_t bar_height =
        k < 3 ? std::max<std::int64_t>(round_to<std::int64_t>(kFractions[k] * height), 2) : std::max<std::int64_t>(height, 2);
    fill_rounded_rect_aa(image,
                         {rect.x + k * (gap + bar), rect.y + height - bar_height, static_cast<std::uint32_t>(bar),
                          static_cast<std::uint32_t>(bar_height)},
                         bar_radius, colour, shift);
  }
}

void draw_battery(Canvas& image, PixelRect rect, std::uint32_t colour, double level, Subpixel shift) {
  if (rect.empty()) return;
  const std::int64_t width = rect.width, h = rect.height;
  const double hd = static_cast<double>(h);
  const auto outline_radius = saturate_cast<std::uint32_t>(std::max(std::round(0.34 * hd), 1.0));
  const std::int64_t t = std::max<std::int64_t>(round_to<std::int64_t>(0.1 * hd), 1);
  stroke_rounded_rect_aa(image, rect, outline_radius, static_cast<std::uint32_t>(t), colour, shift);

  // Inset arithmetic is signed: a battery smaller than its outline has no
  // inner area instead of a huge one.
  const std::int64_t inset = t + std::max<std::int64_t>(round_to<std::int64_t>(0.07 * hd), 1);
  const std::int64_t inner_w = std::max<std::int64_t>(width - 2 * inset, 0), inner_h = h - 2 * inset;
  const double fraction = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
  const std::int64_t fill_w = std::max<std::int64_t>(round_to<std::int64_t>(fraction * static_cast<double>(inner_w)), 0);
  if (inner_h > 0 && fill_w > 0)
    fill_rounded_rect_aa(image,
                         {rect.x + inset, rect.y + inset, saturate_cast<std::uint32_t>(static_cast<double>(fill_w)),
                          saturate_cast<std::uint32_t>(static_cast<double>(inner_h))},
                         saturate_cast<std::uint32_t>(std::max(std::round(0.35 * static_cast<double>(inner_h)), 0.0)),
                         colour, shift);

  const std::int64_t nub_w = std::max<std::int64_t>(round_to<std::int64_t>(0.13 * hd), 1);
  const std::int64_t nub_h = std::max<std::int64_t>(round_to<std::int64_t>(0.4 * hd), 1);
  const std::int64_t gap = std::max<std::int64_t>(round_to<std::int64_t>(0.04 * hd), 0);
  fill_rounded_rect_aa(image,
                       {rect.x + width + gap, rect.y + (h - nub_h) / 2, static_cast<std::uint32_t>(nub_w),
                        static_cast<std::uint32_t>(nub_h)},
                       saturate_cast<std::uint32_t>(std::max(std::round(0.45 * static_cast<double>(nub_w)), 0.0)),
                       colour, shift);
}

}  // namespace tapeloom
