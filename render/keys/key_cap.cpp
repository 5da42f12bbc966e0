#include "render/keys/key_cap.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "render/draw/draw.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tapeloom {
namespace {

// A channel of an opaque pixel after blending `source` at alpha `a` over it:
// what blend_pixel computes there, in integers.
std::uint8_t over_opaque(std::uint32_t source, std::uint32_t value, std::uint32_t a) {
  return static_cast<std::uint8_t>((2 * (source * a + value * (255 - a)) + 255) / 510);
}

// One layer's share of one canvas row: the columns it touches and, inside
// them, the columns it covers fully (f0 >= f1: none), both clipped.
struct RowCover {
  bool on = false;
  std::int64_t t0 = 0, t1 = 0, f0 = 0, f1 = 0;
};

// The coverage fill_rounded_rect gives a corner pixel whose centre lies (dx,
// dy) from the corner circle's centre; -1 where it leaves the pixel alone.
double corner_coverage(double dx, double dy, double rad) {
  const double d = std::hypot(dx, dy);
  if (d > rad + 0.5) return -1;
  if (d > rad - 0.5) return std::clamp(rad + 0.5 - d, 0.0, 1.0);
  return 1;
}

int alpha_for(double coverage, std::uint8_t a) {
  if (coverage < 0) return -1;
  return static_cast<int>(std::clamp(std::round(coverage * a), 0.0, 255.0));
}

void blend_at(std::uint8_t* p, std::uint32_t colour, std::uint32_t a) {
  if (p[3] != 255) {
    blend_pixel(p, (colour & 0xffffff) | a << 24);
    return;
  }
  const std::uint8_t r = over_opaque(red_of(colour), p[0], a), g = over_opaque(green_of(colour), p[1], a),
                     b = over_opaque(blue_of(colour), p[2], a);
  p[0] = r, p[1] = g, p[2] = b;
}

}  // namespace

const KeyCapPainter::Corner& KeyCapPainter::corner(std::uint32_t radius) {
  for (const Corner& c : corners_)
    if (c.radius == radius) return c;
  Corner c{radius, std::vector<double>(std::size_t{radius} * radius)};
  const double rad = radius;
  for (std::uint32_t j = 0; j < radius; ++j)
    for (std::uint32_t i = 0; i < radius; ++i)
      c.coverage[std::size_t{j} * radius + i] = corner_coverage(i + 0.5 - rad, j + 0.5 - rad, rad);
  corners_.push_back(std::move(c));
  return corners_.back();
}

void KeyCapPainter::prepare_tables(const std::array<std::uint32_t, kLayers>& colours) {
  if (tables_ready_ && colours == colours_) return;
  colours_ = colours;
  tables_ready_ = true;
  for (int c = 0; c < 3; ++c) {
    for (std::uint32_t v = 0; v < 256; ++v) luts_[0][c][v] = static_cast<std::uint8_t>(v);
    for (std::size_t k = 0; k < kLayers; ++k) {
      const std::uint32_t source = (colours_[k] >> (8 * c)) & 0xff, a = alpha_of(colours_[k]);
      for (std::uint32_t v = 0; v < 256; ++v) luts_[std::size_t{1} << k][c][v] = over_opaque(source, v, a);
    }
    for (std::size_t k = 0; k < kLayers; ++k) {
      const std::uint32_t source = (colours_[k] >> (8 * c)) & 0xff, a = alpha_of(colours_[k]);
      for (int half = 0; half < 2; ++half) {
        keep_[k][4 * half + c] = static_cast<std::uint16_t>(255 - a);
        add_[k][4 * half + c] = static_cast<std::uint16_t>(source * a + 128);
      }
    }
    // A mask's table is its lower layers' table followed by its top layer's.
    for (std::size_t mask = 1; mask < luts_.size(); ++mask) {
      const std::size_t top = std::size_t{1} << (std::bit_width(mask) - 1), rest = mask & ~top;
      if (rest == 0) continue;
      for (std::uint32_t v = 0; v < 256; ++v) luts_[mask][c][v] = luts_[top][c][luts_[rest][c][v]];
    }
  }
}

const KeyCapPainter::CornerAlpha& KeyCapPainter::corner_alpha(std::size_t k, std::uint32_t radius) {
  CornerAlpha& t = corner_alpha_[k];
  const std::uint8_t a = alpha_of(colours_[k]);
  if (t.ready && t.radius == radius && t.alpha == a) return t;
  const Corner& c = corner(radius);
  t.table.resize(c.coverage.size());
  for (std::size_t i = 0; i < c.coverage.size(); ++i) t.table[i] = static_cast<std::int16_t>(alpha_for(c.coverage[i], a));
  t.radius = radius;
  t.alpha = a;
  t.ready = true;
  return t;
}

void KeyCapPainter::paint(Canvas& canvas, const std::array<std::uint32_t, kLayers>& colours,
                          const std::array<CapLayer, kLayers>& layers) {
  prepare_tables(colours);
  const std::int64_t W = canvas.width, H = canvas.height;
  std::array<bool, kLayers> active{};
  std::array<const CornerAlpha*, kLayers> corners{};
  std::int64_t top = H, bottom = 0;
  for (std::size_t k = 0; k < kLayers; ++k) {
    const CapLayer& l = layers[k];
    active[k] = alpha_of(colours_[k]) != 0 && l.width != 0 && l.height != 0;
    if (!active[k]) continue;
    // The corner table serves when the four corner squares do not overlap.
    if (std::uint64_t{l.radius} * 2 <= l.width && std::uint64_t{l.radius} * 2 <= l.height)
      corners[k] = &corner_alpha(k, l.radius);
    top = std::min<std::int64_t>(top, std::max<std::int64_t>(l.y, 0));
    bottom = std::max<std::int64_t>(bottom, std::min<std::int64_t>(std::int64_t{l.y} + l.height, H));
  }

  // Alpha of layer k at a canvas pixel it touches but does not cover fully,
  // as fill_rounded_rect computes it; -1 where it leaves the pixel alone.
  auto corner_pixel_alpha = [&](std::size_t k, std::int64_t x, std::int64_t y) -> int {
    const CapLayer& l = layers[k];
    const std::int64_t col = x - l.x, row = y - l.y, rad = l.radius;
    if (const CornerAlpha* t = corners[k]) {
      const std::int64_t i = col < rad ? col : std::int64_t{l.width} - 1 - col;
      const std::int64_t j = row < rad ? row : std::int64_t{l.height} - 1 - row;
      return t->table[static_cast<std::size_t>(j * rad + i)];
    }
    const std::uint8_t a = alpha_of(colours_[k]);
    const double r = l.radius, w = l.width, h = l.height;
    const double u = static_cast<double>(col) + 0.5, v = static_cast<double>(row) + 0.5;
    if (!((u < r || u > w - r) && (v < r || v > h - r))) return a;
    return alpha_for(corner_coverage(u - (u < r ? r : w - r), v - (v < r ? r : h - r), r), a);
  };
  // The layers of `mask` blended in order at their whole alphas over one
  // pixel: through the combined table when the pixel is opaque.
  auto blend_full = [&](std::uint8_t* p, std::size_t mask) {
    const auto& lut = luts_[mask];
    // Whole-pixel loads and stores: byte stores into a pixel whose next byte
    // is loaded right after stall the store buffer.
    std::uint32_t px;
    std::memcpy(&px, p, 4);
    if (px >> 24 == 255) {
      px = std::uint32_t{lut[0][px & 0xff]} | std::uint32_t{lut[1][(px >> 8) & 0xff]} << 8 |
           std::uint32_t{lut[2][(px >> 16) & 0xff]} << 16 | 0xff000000u;
      std::memcpy(p, &px, 4);
      return;
    }
    for (std::size_t k = 0; k < kLayers; ++k)
      if (mask & (std::size_t{1} << k)) blend_pixel(p, colours_[k]);
  };
  for (std::int64_t y = top; y < bottom; ++y) {
    std::array<RowCover, kLayers> cover{};
    std::array<std::int64_t, 4 * kLayers> cuts{};
    std::size_t ncuts = 0;
    for (std::size_t k = 0; k < kLayers; ++k) {
      const CapLayer& l = layers[k];
      if (!active[k] || y < l.y || y >= std::int64_t{l.y} + l.height) continue;
      RowCover& c = cover[k];
      c.t0 = std::max<std::int64_t>(l.x, 0);
      c.t1 = std::min<std::int64_t>(std::int64_t{l.x} + l.width, W);
      if (c.t1 <= c.t0) continue;
      c.on = true;
      const double v = static_cast<double>(y - l.y) + 0.5, rad = l.radius;
      const bool corner_row = v < rad || v > double(l.height) - rad;
      c.f0 = corner_row ? std::max(c.t0, std::int64_t{l.x} + l.radius) : c.t0;
      c.f1 = corner_row ? std::min(c.t1, std::int64_t{l.x} + l.width - l.radius) : c.t1;
      for (std::int64_t cut : {c.t0, c.t1, c.f0, c.f1}) cuts[ncuts++] = std::clamp(cut, c.t0, c.t1);
    }
    if (ncuts == 0) continue;
    std::sort(cuts.begin(), cuts.begin() + static_cast<std::ptrdiff_t>(ncuts));
    std::uint8_t* row = canvas.row(static_cast<std::uint32_t>(y));

    for (std::size_t i = 0; i + 1 < ncuts; ++i) {
      const std::int64_t x0 = cuts[i], x1 = cuts[i + 1];
      if (x1 <= x0) continue;
      // Every layer covers this stretch alike: not at all, fully or partly.
      std::size_t full = 0;
      bool partial = false;
      for (std::size_t k = 0; k < kLayers; ++k) {
        const RowCover& c = cover[k];
        if (!c.on || x0 < c.t0 || x0 >= c.t1) continue;
        if (x0 >= c.f0 && x0 < c.f1) full |= std::size_t{1} << k;
        else partial = true;
      }
      if (!partial) {
        if (full == 0) continue;
        auto one = [&](std::int64_t x) { blend_full(row + x * 4, full); };
        std::int64_t x = x0;
#if defined(__SSE2__)
        // Four opaque pixels at a time, the layers' blends in order in
        // integers: over_opaque is floor((m + 127) / 255) for m = source ×
        // alpha + value × (255 - alpha) (2m + 255 is odd, so no multiple of
        // 510 lies between it and 2m + 254), and floor(y' / 255) for y' up
        // to 65152 is (y + (y >> 8)) >> 8 with y = y' + 1, all within 16 bits.
        const __m128i zero = _mm_setzero_si128(), opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
        for (; x + 4 <= x1; x += 4) {
          std::uint8_t* p = row + x * 4;
          const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
          if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(px, opaque), opaque)) != 0xffff) {
            for (int j = 0; j < 4; ++j) one(x + j);
            continue;
          }
          __m128i lo = _mm_unpacklo_epi8(px, zero), hi = _mm_unpackhi_epi8(px, zero);
          for (std::size_t k = 0; k < kLayers; ++k) {
            if (!(full & (std::size_t{1} << k))) continue;
            const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keep_[k].data()));
            const __m128i add = _mm_loadu_si128(reinterpret_cast<const __m128i*>(add_[k].data()));
            const __m128i y_lo = _mm_add_epi16(_mm_mullo_epi16(lo, keep), add);
            const __m128i y_hi = _mm_add_epi16(_mm_mullo_epi16(hi, keep), add);
            lo = _mm_srli_epi16(_mm_add_epi16(y_lo, _mm_srli_epi16(y_lo, 8)), 8);
            hi = _mm_srli_epi16(_mm_add_epi16(y_hi, _mm_srli_epi16(y_hi, 8)), 8);
          }
          _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(_mm_packus_epi16(lo, hi), opaque));
        }
#endif
        for (; x < x1; ++x) one(x);
        continue;
      }
      for (std::int64_t x = x0; x < x1; ++x) {
        std::uint8_t* p = row + x * 4;
        // Where every layer on the pixel blends at its whole alpha (inside
        // the corner arcs), the blends collapse as over a fully covered run.
        std::array<int, kLayers> alpha{};
        std::size_t whole = 0;
        bool fractional = false;
        for (std::size_t k = 0; k < kLayers; ++k) {
          const RowCover& c = cover[k];
          alpha[k] = -1;
          if (!c.on || x < c.t0 || x >= c.t1) continue;
          const int a = full & (std::size_t{1} << k) ? alpha_of(colours_[k]) : corner_pixel_alpha(k, x, y);
          alpha[k] = a;
          if (a == alpha_of(colours_[k])) whole |= std::size_t{1} << k;
          else if (a >= 0) fractional = true;
        }
        if (!fractional) {
          if (whole != 0) blend_full(p, whole);
          continue;
        }
        for (std::size_t k = 0; k < kLayers; ++k)
          if (alpha[k] >= 0) blend_at(p, colours_[k], static_cast<std::uint32_t>(alpha[k]));
      }
    }
  }
}

}  // namespace tapeloom
