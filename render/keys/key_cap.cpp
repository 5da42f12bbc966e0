#include "render/keys/key_cap.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/cpu_features.hpp"
#include "render/draw/draw.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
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


// An opaque pixel's channels after blending colour k at alpha a[k] over it,
// bottom layer first; an alpha of 0 leaves a channel as it is. Per channel
// over_opaque, in the form the vector paths use: (y + (y >> 8)) >> 8 for
// y = value × (255 - a) + source × a + 128.
std::uint32_t over_opaque_chain(std::uint32_t px, const std::array<std::uint32_t, KeyCapPainter::kLayers>& colours,
                                const std::uint8_t* a) {
  std::uint32_t out = 0xff000000u;
  for (int c = 0; c < 3; ++c) {
    std::uint32_t v = (px >> (8 * c)) & 0xff;
    for (std::size_t k = 0; k < KeyCapPainter::kLayers; ++k) {
      const std::uint32_t y = v * (255 - a[k]) + ((colours[k] >> (8 * c)) & 0xff) * a[k] + 128;
      v = (y + (y >> 8)) >> 8;
    }
    out |= v << (8 * c);
  }
  return out;
}

#if defined(__x86_64__)
// One layer's blend of the channels in 16-bit lanes: (y + (y >> 8)) >> 8
// for y = value × keep + add.
[[gnu::target("avx2")]] inline __m256i blend_lanes_avx2(__m256i v, __m256i keep, __m256i add) {
  const __m256i y = _mm256_add_epi16(_mm256_mullo_epi16(v, keep), add);
  return _mm256_srli_epi16(_mm256_add_epi16(y, _mm256_srli_epi16(y, 8)), 8);
}

// Eight opaque pixels from `p` on, every layer of `layers` (indices into
// keep/add, each two pixels' lanes) at its whole alpha; returns how many
// pixels were done (it stops at the first group of eight holding a pixel
// that is not opaque).
[[gnu::target("avx2")]] std::int64_t full_run_avx2(std::uint8_t* p, std::int64_t n,
                                                   const std::array<std::uint16_t, 8>* keep,
                                                   const std::array<std::uint16_t, 8>* add, const std::size_t* layers,
                                                   std::size_t count) {
  const __m256i zero = _mm256_setzero_si256(), opaque = _mm256_set1_epi32(static_cast<int>(0xff000000u));
  __m256i k[KeyCapPainter::kLayers], d[KeyCapPainter::kLayers];
  for (std::size_t i = 0; i < count; ++i) {
    k[i] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(keep[layers[i]].data())));
    d[i] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(add[layers[i]].data())));
  }
  std::int64_t x = 0;
  for (; x + 8 <= n; x += 8) {
    std::uint8_t* q = p + x * 4;
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(px, opaque), opaque)) != -1) break;
    __m256i lo = _mm256_unpacklo_epi8(px, zero), hi = _mm256_unpackhi_epi8(px, zero);
    for (std::size_t i = 0; i < count; ++i) {
      lo = blend_lanes_avx2(lo, k[i], d[i]);
      hi = blend_lanes_avx2(hi, k[i], d[i]);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), _mm256_or_si256(_mm256_packus_epi16(lo, hi), opaque));
  }
  return x;
}

// Eight pixels from `p` on with every layer at its own alpha per pixel
// (`alpha[k][i]`, 0 where the layer leaves the pixel alone), if all eight
// are opaque; false (nothing written) otherwise. `colour[k]` holds the
// layer's channels in 16-bit lanes.
[[gnu::target("avx2")]] bool partial_eight_avx2(std::uint8_t* p, const std::uint8_t* const* alpha,
                                                const __m256i* colour) {
  const __m256i zero = _mm256_setzero_si256(), opaque = _mm256_set1_epi32(static_cast<int>(0xff000000u));
  const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(px, opaque), opaque)) != -1) return false;
  // unpacklo takes pixels 0, 1 and 4, 5; unpackhi 2, 3 and 6, 7. Each
  // pixel's alpha is spread over its four 16-bit lanes alike.
  const __m256i spread_lo = _mm256_setr_epi8(0, -1, 0, -1, 0, -1, 0, -1, 1, -1, 1, -1, 1, -1, 1, -1,  //
                                             4, -1, 4, -1, 4, -1, 4, -1, 5, -1, 5, -1, 5, -1, 5, -1);
  const __m256i spread_hi = _mm256_setr_epi8(2, -1, 2, -1, 2, -1, 2, -1, 3, -1, 3, -1, 3, -1, 3, -1,  //
                                             6, -1, 6, -1, 6, -1, 6, -1, 7, -1, 7, -1, 7, -1, 7, -1);
  const __m256i full = _mm256_set1_epi16(255), round = _mm256_set1_epi16(128);
  __m256i lo = _mm256_unpacklo_epi8(px, zero), hi = _mm256_unpackhi_epi8(px, zero);
  for (std::size_t k = 0; k < KeyCapPainter::kLayers; ++k) {
    std::int64_t eight;
    std::memcpy(&eight, alpha[k], 8);
    const __m256i a = _mm256_set1_epi64x(eight);
    const __m256i a_lo = _mm256_shuffle_epi8(a, spread_lo), a_hi = _mm256_shuffle_epi8(a, spread_hi);
    const __m256i add_lo = _mm256_add_epi16(_mm256_mullo_epi16(colour[k], a_lo), round);
    const __m256i add_hi = _mm256_add_epi16(_mm256_mullo_epi16(colour[k], a_hi), round);
    lo = blend_lanes_avx2(lo, _mm256_sub_epi16(full, a_lo), add_lo);
    hi = blend_lanes_avx2(hi, _mm256_sub_epi16(full, a_hi), add_hi);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_or_si256(_mm256_packus_epi16(lo, hi), opaque));
  return true;
}

[[gnu::target("avx2")]] void layer_lanes_avx2(const std::array<std::uint32_t, KeyCapPainter::kLayers>& colours,
                                             __m256i* out) {
  for (std::size_t k = 0; k < KeyCapPainter::kLayers; ++k) {
    const auto r = static_cast<short>(red_of(colours[k])), g = static_cast<short>(green_of(colours[k])),
               b = static_cast<short>(blue_of(colours[k]));
    out[k] = _mm256_setr_epi16(r, g, b, 0, r, g, b, 0, r, g, b, 0, r, g, b, 0);
  }
}
#endif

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
#if defined(__x86_64__)
  const bool avx2 = cpu_has_avx2();
  __m256i lanes[kLayers];
  if (avx2) layer_lanes_avx2(colours_, lanes);
#endif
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

    // A stretch that every layer covers fully or not at all takes the
    // combined blends; the corner arcs and the short stretches between them
    // gather into one span whose pixels blend one by one, every layer at
    // its own alpha.
    auto blend_span = [&](std::int64_t x0, std::int64_t x1) {
      constexpr std::int64_t kChunk = 64;
      for (std::int64_t c0 = x0; c0 < x1; c0 += kChunk) {
        const std::int64_t n = std::min(kChunk, x1 - c0);
        std::array<std::array<std::int16_t, kChunk>, kLayers> alpha;
        // The same, 0 for -1, and 0 for the eight pixels after the chunk: an
        // opaque pixel blended at alpha 0 keeps its value, so a last group of
        // eight may reach past the chunk's end.
        std::array<std::array<std::uint8_t, kChunk + 8>, kLayers> over;
        for (std::size_t k = 0; k < kLayers; ++k) {
          const RowCover& c = cover[k];
          alpha[k].fill(-1);  // whole arrays: short fixed-size stores
          over[k].fill(0);
          if (!c.on) continue;
          // The layer's pixels in this chunk: corner, covered, corner.
          const std::int64_t lo = std::clamp(c.t0, c0, c0 + n), hi = std::clamp(c.t1, lo, c0 + n);
          const std::int64_t m0 = std::clamp(c.f0, lo, hi), m1 = std::clamp(c.f1, m0, hi);
          auto put = [&](std::int64_t x, int a) {
            alpha[k][static_cast<std::size_t>(x - c0)] = static_cast<std::int16_t>(a);
            over[k][static_cast<std::size_t>(x - c0)] = static_cast<std::uint8_t>(std::max(a, 0));
          };
          for (std::int64_t x = m0; x < m1; ++x) put(x, alpha_of(colours_[k]));
          if (lo == m0 && m1 == hi) continue;
          const CapLayer& l = layers[k];
          if (const CornerAlpha* t = corners[k]) {
            // The row of the corner table this canvas row reads, forwards on
            // the left and backwards on the right.
            const std::int64_t row_in = y - l.y, rad = l.radius;
            const std::int64_t j = row_in < rad ? row_in : std::int64_t{l.height} - 1 - row_in;
            const std::int16_t* arc = t->table.data() + j * rad;
            for (std::int64_t x = lo; x < m0; ++x) put(x, arc[x - l.x]);
            for (std::int64_t x = m1; x < hi; ++x) put(x, arc[std::int64_t{l.width} - 1 - (x - l.x)]);
            continue;
          }
          for (std::int64_t x = lo; x < m0; ++x) put(x, corner_pixel_alpha(k, x, y));
          for (std::int64_t x = m1; x < hi; ++x) put(x, corner_pixel_alpha(k, x, y));
        }
        // Over a pixel that is not opaque each layer blends on its own, as
        // fill_rounded_rect blends it.
        auto one = [&](std::int64_t i) {
          std::uint8_t* p = row + (c0 + i) * 4;
          const auto u = static_cast<std::size_t>(i);
          std::uint32_t px;
          std::memcpy(&px, p, 4);
          if (px >> 24 == 255) {
            const std::uint8_t a[kLayers] = {over[0][u], over[1][u], over[2][u]};
            px = over_opaque_chain(px, colours_, a);
            std::memcpy(p, &px, 4);
            return;
          }
          for (std::size_t k = 0; k < kLayers; ++k)
            if (alpha[k][u] >= 0) blend_pixel(p, (colours_[k] & 0xffffff) | std::uint32_t(alpha[k][u]) << 24);
        };
        std::int64_t i = 0;
#if defined(__x86_64__)
        if (avx2) {
          for (; i < n && c0 + i + 8 <= W; i += 8) {
            const std::size_t u = static_cast<std::size_t>(i);
            const std::uint8_t* a[kLayers] = {over[0].data() + u, over[1].data() + u, over[2].data() + u};
            if (!partial_eight_avx2(row + (c0 + i) * 4, a, lanes))
              for (std::int64_t j = i; j < std::min(i + 8, n); ++j) one(j);
          }
        }
#endif
        for (; i < n; ++i) one(i);
      }
    };
    auto blend_covered = [&](std::int64_t x0, std::int64_t x1, std::size_t full) {
      auto one = [&](std::int64_t x) { blend_full(row + x * 4, full); };
      std::int64_t x = x0;
#if defined(__x86_64__)
      if (avx2) {
        std::array<std::size_t, kLayers> list{};
        std::size_t count = 0;
        for (std::size_t k = 0; k < kLayers; ++k)
          if (full & (std::size_t{1} << k)) list[count++] = k;
        while (x + 8 <= x1) {
          x += full_run_avx2(row + x * 4, x1 - x, keep_.data(), add_.data(), list.data(), count);
          if (x + 8 > x1) break;
          // Eight pixels of which one at least is not opaque.
          for (int j = 0; j < 8; ++j) one(x + j);
          x += 8;
        }
      }
#endif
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
    };
    std::int64_t span0 = 0, span1 = 0;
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
      constexpr std::int64_t kShortStretch = 16;
      if (partial || (full != 0 && x1 - x0 < kShortStretch)) {
        if (span1 != x0) {
          if (span1 > span0) blend_span(span0, span1);
          span0 = x0;
        }
        span1 = x1;
        continue;
      }
      if (span1 > span0) blend_span(span0, span1);
      span0 = span1 = 0;
      if (full != 0) blend_covered(x0, x1, full);
    }
    if (span1 > span0) blend_span(span0, span1);
  }
}

}  // namespace tapeloom
