#include "render/mask.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/numeric.hpp"

namespace tapeloom {
namespace {

constexpr double kEpsilon = 1e-6;

double smoothstep(double u) {
  u = std::clamp(u, 0.0, 1.0);
  return u * u * (3 - 2 * u);
}

// floor(sum / n) as (sum × m) >> 40 with m = floor(2^40 / n) + 1: exact while
// sum × n < 2^40, which holds for sums of n bytes (at most 255 n²) while n is
// at most kLargestFastWindow. Larger windows (a region wider than 65536
// pixels) sum in 64 bits and divide.
constexpr int kShift = 40;
constexpr std::uint64_t kLargestFastWindow = 65536;
void fill_divisors(std::vector<std::uint64_t>& d, std::uint64_t largest) {
  d.resize(largest + 1);
  d[0] = 0;
  for (std::uint64_t n = 1; n <= largest; ++n) d[n] = ((std::uint64_t{1} << kShift) / n) + 1;
}

struct FastDivide {
  const std::uint64_t* m;
  std::uint8_t operator()(std::uint64_t sum, std::uint64_t n) const {
    return static_cast<std::uint8_t>((sum * m[n]) >> kShift);
  }
};
struct PlainDivide {
  std::uint8_t operator()(std::uint64_t sum, std::uint64_t n) const { return static_cast<std::uint8_t>(sum / n); }
};

// One horizontal running average of every row of `in` (w × h RGBA) into `out`.
template <class Sum, class Divide>
void blur_rows(const std::uint8_t* in, std::uint8_t* out, std::uint32_t w, std::uint32_t h, std::uint32_t r,
               Divide divide) {
  for (std::uint32_t i = 0; i < h; ++i) {
    const std::uint8_t* src = in + std::size_t{i} * w * 4;
    std::uint8_t* dst = out + std::size_t{i} * w * 4;
    Sum s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    const std::uint32_t first = std::min<std::uint64_t>(std::uint64_t{r} + 1, w);
    for (std::uint32_t j = 0; j < first; ++j) {
      s0 += src[j * 4];
      s1 += src[j * 4 + 1];
      s2 += src[j * 4 + 2];
      s3 += src[j * 4 + 3];
    }
    for (std::uint32_t j = 0; j < w; ++j) {
      // The window is [max(j - r, 0), min(j + r + 1, w)).
      const std::uint64_t lo = j > r ? j - r : 0, hi = std::min<std::uint64_t>(std::uint64_t{j} + r + 1, w);
      const std::uint64_t n = hi - lo;
      dst[j * 4] = divide(s0, n);
      dst[j * 4 + 1] = divide(s1, n);
      dst[j * 4 + 2] = divide(s2, n);
      dst[j * 4 + 3] = divide(s3, n);
      if (std::uint64_t add = std::uint64_t{j} + r + 1; add < w) {
        s0 += src[add * 4];
        s1 += src[add * 4 + 1];
        s2 += src[add * 4 + 2];
        s3 += src[add * 4 + 3];
      }
      if (j >= r) {
        const std::size_t sub = j - r;
        s0 -= src[sub * 4];
        s1 -= src[sub * 4 + 1];
        s2 -= src[sub * 4 + 2];
        s3 -= src[sub * 4 + 3];
      }
    }
  }
}

// One vertical running average of `in` into `out`: a running sum per column
// (`sums`, w × 4), updated a row at a time.
template <class Sum, class Divide>
void blur_columns(const std::uint8_t* in, std::uint8_t* out, std::uint32_t w, std::uint32_t h, std::uint32_t r,
                  Divide divide, Sum* sums) {
  const std::size_t row = std::size_t{w} * 4;
  std::fill(sums, sums + row, Sum{0});
  const std::uint32_t first = std::min<std::uint64_t>(std::uint64_t{r} + 1, h);
  for (std::uint32_t i = 0; i < first; ++i) {
    const std::uint8_t* src = in + i * row;
    for (std::size_t k = 0; k < row; ++k) sums[k] += src[k];
  }
  for (std::uint32_t i = 0; i < h; ++i) {
    const std::uint64_t lo = i > r ? i - r : 0, hi = std::min<std::uint64_t>(std::uint64_t{i} + r + 1, h);
    const std::uint64_t n = hi - lo;
    std::uint8_t* dst = out + i * row;
    for (std::size_t k = 0; k < row; ++k) dst[k] = divide(sums[k], n);
    if (std::uint64_t add = std::uint64_t{i} + r + 1; add < h) {
      const std::uint8_t* src = in + add * row;
      for (std::size_t k = 0; k < row; ++k) sums[k] += src[k];
    }
    if (i >= r) {
      const std::uint8_t* src = in + (i - r) * row;
      for (std::size_t k = 0; k < row; ++k) sums[k] -= src[k];
    }
  }
}

// The rounded rectangle of a mask on the canvas and the signed distance of a
// pixel's centre to its edge (negative inside).
struct RoundedRect {
  double cx, cy, hw, hh;
  std::array<double, 4> radius;  // top-left, top-right, bottom-right, bottom-left, each cut to the half sizes

  double distance(double px, double py) const {
    const double x = px + 0.5, y = py + 0.5;
    const bool left = x < cx, above = y < cy;
    const double r = radius[left ? (above ? 0 : 3) : (above ? 1 : 2)];
    const double dx = std::abs(x - cx) - hw, dy = std::abs(y - cy) - hh;
    if (dx > -r && dy > -r) {
      const double ox = std::max(dx + r, 0.0), oy = std::max(dy + r, 0.0);
      return std::sqrt(ox * ox + oy * oy) - r;
    }
    return std::max(dx, dy);
  }
};

inline void blend_colour(std::uint8_t* p, std::uint32_t colour, double a) {
  const double keep = 1 - a;
  p[0] = static_cast<std::uint8_t>(std::clamp(std::round(p[0] * keep + red_of(colour) * a), 0.0, 255.0));
  p[1] = static_cast<std::uint8_t>(std::clamp(std::round(p[1] * keep + green_of(colour) * a), 0.0, 255.0));
  p[2] = static_cast<std::uint8_t>(std::clamp(std::round(p[2] * keep + blue_of(colour) * a), 0.0, 255.0));
  p[3] = 255;
}

std::uint64_t blur_radius(const MaskState& s, const Canvas& canvas) {
  const double r = std::max(s.blur * s.opacity * std::max(canvas.width, canvas.height) * 0.05, 1.0);
  return saturate_cast<std::uint64_t>(r);
}

std::int64_t ceil_i64(double v) { return saturate_cast<std::int64_t>(std::ceil(v)); }
std::int64_t trunc_i64(double v) { return saturate_cast<std::int64_t>(v); }

void apply_plain(Canvas& canvas, const MaskState& s, const RoundedRect& shape, double rx, double ry, double rw,
                 double rh, const FramePlacement& p, MaskScratch& scratch) {
  const std::int64_t W = canvas.width, H = canvas.height;
  if (s.blur * s.opacity > kEpsilon) {
    const std::int64_t x0 = trunc_i64(std::max(rx, 0.0)), y0 = trunc_i64(std::max(ry, 0.0));
    const std::int64_t x1 = trunc_i64(std::min(rx + rw, double(W))), y1 = trunc_i64(std::min(ry + rh, double(H)));
    if (x1 > x0 && y1 > y0)
      box_blur_region(canvas, std::uint32_t(x0), std::uint32_t(y0), std::uint32_t(x1 - x0), std::uint32_t(y1 - y0),
                      blur_radius(s, canvas), scratch);
  }
  const double q = s.opacity * alpha_of(s.colour) / 255.0;
  if (q < kEpsilon) return;
  const double F = s.feather;
  const double grow = std::max(F, 0.0);
  // Rows and columns within the feather of the rectangle, inside the content.
  const std::int64_t y_begin = std::max({ceil_i64(std::max(ry - grow, 0.0)), p.content_y, std::int64_t{0}});
  const std::int64_t y_end = std::min({H, trunc_i64(ry + rh + grow), p.content_y + std::int64_t{p.content_h}});
  const std::int64_t x_begin = std::max({ceil_i64(std::max(rx - grow, 0.0)), p.content_x, std::int64_t{0}});
  const std::int64_t x_end = std::min({W, trunc_i64(rx + rw + grow), p.content_x + std::int64_t{p.content_w}});
  for (std::int64_t py = y_begin; py < y_end; ++py) {
    std::uint8_t* row = canvas.row(std::uint32_t(py));
    for (std::int64_t px = x_begin; px < x_end; ++px) {
      const double g = shape.distance(double(px), double(py));
      double a;
      if (F > 0) a = smoothstep((F - g) / F) * q;
      else if (g <= 0.5) a = q;
      else continue;
      if (a < kEpsilon) continue;
      blend_colour(row + px * 4, s.colour, std::min(a, 1.0));
    }
  }
}

void apply_spotlight(Canvas& canvas, const MaskState& s, const RoundedRect& shape, const FramePlacement& p,
                     MaskScratch& scratch) {
  const std::uint32_t W = canvas.width, H = canvas.height;
  const bool blurred = s.blur * s.opacity > kEpsilon;
  if (blurred) {
    scratch.copy.assign(canvas.pixels.begin(), canvas.pixels.end());
    box_blur_region(canvas, 0, 0, W, H, blur_radius(s, canvas), scratch);
  }
  const double tint = s.opacity * alpha_of(s.colour) / 255.0;
  const double F = s.feather;
  const std::int64_t cx0 = p.content_x, cy0 = p.content_y;
  const std::int64_t cx1 = cx0 + p.content_w, cy1 = cy0 + p.content_h;
  for (std::uint32_t py = 0; py < H; ++py) {
    std::uint8_t* row = canvas.row(py);
    const std::uint8_t* orig = blurred ? scratch.copy.data() + std::size_t{py} * canvas.stride() : nullptr;
    const bool row_outside = py < cy0 || py >= cy1;
    for (std::uint32_t px = 0; px < W; ++px) {
      double o = 1;
      if (!row_outside && px >= cx0 && px < cx1) {
        const double g = shape.distance(px, py);
        if (F > 0) o = smoothstep(g / F);
        else o = g >= 0 ? 1 : 0;
      }
      std::uint8_t* q = row + std::size_t{px} * 4;
      if (blurred && 1 - o > kEpsilon) {
        const std::uint8_t* u = orig + std::size_t{px} * 4;
        for (int c = 0; c < 3; ++c)
          q[c] = static_cast<std::uint8_t>(std::clamp(std::round(q[c] * o + u[c] * (1 - o)), 0.0, 255.0));
        q[3] = 255;
      }
      const double a = tint * o;
      if (a >= kEpsilon) blend_colour(q, s.colour, std::min(a, 1.0));
    }
  }
}

}  // namespace

void box_blur_region(Canvas& canvas, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                     std::uint64_t radius, MaskScratch& scratch) {
  if (radius == 0 || w == 0 || h == 0 || canvas.empty()) return;
  // Beyond the region's size every window already holds the whole row or
  // column, so a larger radius changes nothing.
  const std::uint32_t r = static_cast<std::uint32_t>(std::min<std::uint64_t>(radius, std::max(w, h)));
  const std::size_t bytes = std::size_t{w} * h * 4;
  scratch.region.resize(bytes);
  scratch.pass.resize(bytes);
  const std::uint64_t largest_window = std::min<std::uint64_t>(2ull * r + 1, std::max(w, h));
  std::uint8_t* a = scratch.region.data();
  std::uint8_t* b = scratch.pass.data();
  for (std::uint32_t i = 0; i < h; ++i) {
    const std::uint32_t sy = std::min(y + i, canvas.height - 1);
    for (std::uint32_t j = 0; j < w; ++j) {
      const std::uint32_t sx = std::min(x + j, canvas.width - 1);
      std::memcpy(a + (std::size_t{i} * w + j) * 4, canvas.at(sx, sy), 4);
    }
  }
  if (largest_window <= kLargestFastWindow) {
    scratch.sums.resize(std::size_t{w} * 4);
    if (scratch.divisors.size() < largest_window + 1) fill_divisors(scratch.divisors, largest_window);
    const FastDivide divide{scratch.divisors.data()};
    for (int pass = 0; pass < 3; ++pass) {
      blur_rows<std::uint32_t>(a, b, w, h, r, divide);
      blur_columns<std::uint32_t>(b, a, w, h, r, divide, scratch.sums.data());
    }
  } else {
    scratch.wide_sums.resize(std::size_t{w} * 4);
    for (int pass = 0; pass < 3; ++pass) {
      blur_rows<std::uint64_t>(a, b, w, h, r, PlainDivide{});
      blur_columns<std::uint64_t>(b, a, w, h, r, PlainDivide{}, scratch.wide_sums.data());
    }
  }
  for (std::uint32_t i = 0; i < h && y + i < canvas.height; ++i) {
    const std::uint32_t n = std::min(w, canvas.width > x ? canvas.width - x : 0);
    std::memcpy(canvas.at(x, y + i), a + std::size_t{i} * w * 4, std::size_t{n} * 4);
  }
}

void apply_mask(Canvas& canvas, const MaskFrame& mask, const FramePlacement& p, MaskScratch& scratch) {
  const MaskState& s = mask.state;
  if (!(s.opacity >= kEpsilon) || canvas.empty()) return;
  const double cw = p.content_w, ch = p.content_h, d = s.distance;
  const double rx = p.content_x + s.rect.x * cw - d, ry = p.content_y + s.rect.y * ch - d;
  const double rw = s.rect.w * cw + 2 * d, rh = s.rect.h * ch + 2 * d;
  RoundedRect shape{.cx = rx + rw / 2, .cy = ry + rh / 2, .hw = rw / 2, .hh = rh / 2, .radius = {}};
  const double side = std::max({s.rect.w * cw, s.rect.h * ch, 1.0});
  for (int i = 0; i < 4; ++i) shape.radius[i] = std::max(std::min({s.radii[i] * side, shape.hw, shape.hh}), 0.0);
  if (mask.inverted) apply_spotlight(canvas, s, shape, p, scratch);
  else apply_plain(canvas, s, shape, rx, ry, rw, rh, p, scratch);
}

}  // namespace tapeloom
