#include "render/masks/mask.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/numeric.hpp"

namespace tapeloom {
namespace {

// Sizes a scratch buffer to `bytes`. One that must grow past the size it
// first took grows to `most` (the canvas's size) at once, so a mask whose
// window grows frame after frame (an animated rectangle, a zoom) allocates
// once more, not every frame.
template <class T>
void size_scratch(std::vector<T>& buffer, std::size_t size, std::size_t most) {
  if (size > buffer.capacity() && buffer.capacity() != 0) buffer.reserve(std::max(size, most));
  buffer.resize(size);
}

// The row scratch of the blur's running sums grows, once, to rows this wide.
constexpr std::size_t kWidestRow = std::size_t{8192} * 4;

// Copies `bytes` from `from` into a scratch buffer sized as above.
void keep_copy(std::vector<std::uint8_t>& buffer, const std::uint8_t* from, std::size_t bytes, std::size_t most) {
  size_scratch(buffer, bytes, most);
  std::memcpy(buffer.data(), from, bytes);
}

// Whether the canvas's w x h pixels at (x, y) are still `before` (rows of
// w pixels, tight); if so they become `after` and h is returned, else the
// first row that differs. Each row is compared and replaced while it is in
// the cache. The rows above the first that differs are left replaced (they
// are `before`'s rows where the canvas holds `after`'s) unless `restore`
// puts them back, leaving the canvas as it was.
std::uint32_t replace_if_unchanged(Canvas& canvas, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                   std::uint32_t h, const std::uint8_t* before, const std::uint8_t* after,
                                   bool restore = true) {
  const std::size_t row_bytes = std::size_t{w} * 4;
  for (std::uint32_t i = 0; i < h; ++i) {
    std::uint8_t* row = canvas.at(x, y + i);
    if (std::memcmp(row, before + i * row_bytes, row_bytes) != 0) {
      if (restore)
        for (std::uint32_t j = 0; j < i; ++j) std::memcpy(canvas.at(x, y + j), before + j * row_bytes, row_bytes);
      return i;
    }
    std::memcpy(row, after + i * row_bytes, row_bytes);
  }
  return h;
}

constexpr double kEpsilon = 1e-6;

double smoothstep(double u) {
  u = std::clamp(u, 0.0, 1.0);
  return u * u * (3 - 2 * u);
}

// floor(sum / n) for a running sum of n bytes. Windows up to kFloatWindow
// pixels divide in single precision as trunc((sum + 0.5) × (1 / n)): the
// quotient's relative error stays below 2^-23, under 2^-15 absolute for
// quotients up to 256, while the nearest integer lies at least 0.5 / n away,
// so the result is exact for n below 2^14. Wider windows (regions wider than
// 16384 pixels) sum in 64 bits and divide.
constexpr std::uint64_t kFloatWindow = 16383;

#if defined(__SSE2__)
// Four bytes (one pixel) as four floats, and back (truncated).
inline __m128 load4(const std::uint8_t* p) {
  std::int32_t word;
  std::memcpy(&word, p, 4);
  const __m128i zero = _mm_setzero_si128();
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero));
}
inline void store4(std::uint8_t* p, __m128 v) {
  __m128i q = _mm_cvttps_epi32(v);
  q = _mm_packus_epi16(_mm_packs_epi32(q, q), q);
  const std::int32_t word = _mm_cvtsi128_si32(q);
  std::memcpy(p, &word, 4);
}
#endif

#if defined(__SSE2__)
// The horizontal running average of K rows at once: the K running sums are
// independent chains, so their additions overlap instead of waiting on each
// other. The sums hold whole numbers below 2^24, so every float addition is
// exact and the order of additions does not matter.
template <int K>
void blur_row_group(const std::uint8_t* in, std::uint8_t* out, std::uint32_t w, std::uint32_t first_row,
                    std::uint32_t r, const float* inv) {
  const __m128 half = _mm_set1_ps(0.5f);
  const std::uint8_t* src[K];
  std::uint8_t* dst[K];
  __m128 sum[K];
  for (int k = 0; k < K; ++k) {
    src[k] = in + std::size_t{first_row + k} * w * 4;
    dst[k] = out + std::size_t{first_row + k} * w * 4;
    sum[k] = _mm_setzero_ps();
  }
  const std::uint64_t first = std::min<std::uint64_t>(std::uint64_t{r} + 1, w);
  for (std::uint64_t j = 0; j < first; ++j)
    for (int k = 0; k < K; ++k) sum[k] = _mm_add_ps(sum[k], load4(src[k] + j * 4));
  // The window is [max(j - r, 0), min(j + r + 1, w)): it holds 2r + 1
  // pixels in the middle of the row, where no edge cuts it.
  const std::uint64_t mid_begin = std::min<std::uint64_t>(r, w);
  const std::uint64_t mid_end = w > 2ull * r ? w - r - 1 : mid_begin;
  auto edge = [&](std::uint64_t j) {
    const std::uint64_t lo = j > r ? j - r : 0, hi = std::min<std::uint64_t>(j + r + 1, w);
    const __m128 m = _mm_set1_ps(inv[hi - lo]);
    for (int k = 0; k < K; ++k) {
      store4(dst[k] + j * 4, _mm_mul_ps(_mm_add_ps(sum[k], half), m));
      if (j + r + 1 < w) sum[k] = _mm_add_ps(sum[k], load4(src[k] + (j + r + 1) * 4));
      if (j >= r) sum[k] = _mm_sub_ps(sum[k], load4(src[k] + (j - r) * 4));
    }
  };
  std::uint64_t j = 0;
  for (; j < mid_begin; ++j) edge(j);
  const __m128 m = _mm_set1_ps(inv[std::min<std::uint64_t>(2ull * r + 1, w)]);
  for (; j < mid_end; ++j) {
    for (int k = 0; k < K; ++k) {
      store4(dst[k] + j * 4, _mm_mul_ps(_mm_add_ps(sum[k], half), m));
      sum[k] = _mm_add_ps(sum[k], _mm_sub_ps(load4(src[k] + (j + r + 1) * 4), load4(src[k] + (j - r) * 4)));
    }
  }
  for (; j < w; ++j) edge(j);
}
#endif

// One horizontal running average of the rows [row_begin, row_end) of `in`
// (w pixels wide, RGBA) into `out`; `inv[n]` is 1 / n.
void blur_rows(const std::uint8_t* in, std::uint8_t* out, std::uint32_t w, std::uint32_t row_begin,
               std::uint32_t row_end, std::uint32_t r, const float* inv) {
#if defined(__SSE2__)
  std::uint32_t i = row_begin;
  for (; i + 4 <= row_end; i += 4) blur_row_group<4>(in, out, w, i, r, inv);
  for (; i < row_end; ++i) blur_row_group<1>(in, out, w, i, r, inv);
#else
  for (std::uint32_t i = row_begin; i < row_end; ++i) {
    const std::uint8_t* src = in + std::size_t{i} * w * 4;
    std::uint8_t* dst = out + std::size_t{i} * w * 4;
    const std::uint32_t first = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{r} + 1, w));
    float sum[4] = {};
    for (std::uint32_t j = 0; j < first; ++j)
      for (int c = 0; c < 4; ++c) sum[c] += src[std::size_t{j} * 4 + c];
    for (std::uint32_t j = 0; j < w; ++j) {
      const std::uint64_t lo = j > r ? j - r : 0, hi = std::min<std::uint64_t>(std::uint64_t{j} + r + 1, w);
      for (int c = 0; c < 4; ++c) {
        dst[std::size_t{j} * 4 + c] = static_cast<std::uint8_t>((sum[c] + 0.5f) * inv[hi - lo]);
        if (std::uint64_t add = std::uint64_t{j} + r + 1; add < w) sum[c] += src[add * 4 + c];
        if (j >= r) sum[c] -= src[std::size_t{j - r} * 4 + c];
      }
    }
  }
#endif
}

// One vertical running average of `in` into `out` over the bytes [begin,
// end) of every row: a running sum per column byte (`sums`, w × 4 floats),
// written out and moved on by one row in one sweep.
void blur_columns(const std::uint8_t* in, std::uint8_t* out, std::uint32_t w, std::uint32_t h, std::size_t begin,
                  std::size_t end, std::uint32_t r, const float* inv, float* sums) {
  const std::size_t row = std::size_t{w} * 4;
  std::fill(sums + begin, sums + end, 0.0f);
  const std::uint32_t first = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{r} + 1, h));
  for (std::uint32_t i = 0; i < first; ++i)
    for (std::size_t k = begin; k < end; ++k) sums[k] += in[i * row + k];
  static const std::uint8_t kNone[16] = {};
  for (std::uint32_t i = 0; i < h; ++i) {
    const std::uint64_t lo = i > r ? i - r : 0, hi = std::min<std::uint64_t>(std::uint64_t{i} + r + 1, h);
    const float m = inv[hi - lo];
    std::uint8_t* dst = out + i * row;
    const std::uint64_t add_row = std::uint64_t{i} + r + 1;
    const std::uint8_t* add = add_row < h ? in + add_row * row : nullptr;
    const std::uint8_t* sub = i >= r ? in + (i - r) * row : nullptr;
    std::size_t k = begin;
#if defined(__SSE2__)
    const __m128 half = _mm_set1_ps(0.5f), scale = _mm_set1_ps(m);
    const __m128i zero = _mm_setzero_si128();
    // The change of 16 column sums: the bytes entering minus the bytes
    // leaving, as 16-bit differences, then as four float vectors.
    auto change = [&](const std::uint8_t* in_row, const std::uint8_t* out_row, __m128* f) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in_row));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out_row));
      const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
      const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
      f[0] = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(lo, lo), 16));
      f[1] = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(lo, lo), 16));
      f[2] = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(hi, hi), 16));
      f[3] = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(hi, hi), 16));
    };
    for (; k + 16 <= end; k += 16) {
      __m128 s[4], d[4];
      for (int q = 0; q < 4; ++q) s[q] = _mm_loadu_ps(sums + k + q * 4);
      __m128i word[4];
      for (int q = 0; q < 4; ++q) word[q] = _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(s[q], half), scale));
      const __m128i packed =
          _mm_packus_epi16(_mm_packs_epi32(word[0], word[1]), _mm_packs_epi32(word[2], word[3]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), packed);
      change(add ? add + k : kNone, sub ? sub + k : kNone, d);
      for (int q = 0; q < 4; ++q) _mm_storeu_ps(sums + k + q * 4, _mm_add_ps(s[q], d[q]));
    }
#endif
    for (; k < end; ++k) {
      dst[k] = static_cast<std::uint8_t>((sums[k] + 0.5f) * m);
      if (add) sums[k] += add[k];
      if (sub) sums[k] -= sub[k];
    }
  }
}

#if defined(__SSE2__)
// floor(x / n) for 16-bit x by one multiply-high and shifts (the rounding-
// up method of exact division by a constant): n a power of two shifts;
// otherwise with l = ceil(log2 n) and m = floor(2^16 (2^l - n) / n) + 1,
// q = (x m) >> 16 and the quotient is (((x - q) >> 1) + q) >> (l - 1).
struct Divide16 {
  __m128i multiplier;
  __m128i shift;  // the final shift (l - 1, or log2 n for a power of two)
  bool power_of_two;

  static Divide16 by(std::uint32_t n) {
    int l = 0;
    while ((1u << l) < n) ++l;
    if ((1u << l) == n)
      return {.multiplier = _mm_setzero_si128(), .shift = _mm_cvtsi32_si128(l), .power_of_two = true};
    const std::uint32_t m = static_cast<std::uint32_t>((std::uint64_t{1} << 16) * ((1u << l) - n) / n + 1);
    return {.multiplier = _mm_set1_epi16(static_cast<std::int16_t>(static_cast<std::uint16_t>(m))),
            .shift = _mm_cvtsi32_si128(l - 1),
            .power_of_two = false};
  }
  __m128i operator()(__m128i x) const {
    if (power_of_two) return _mm_srl_epi16(x, shift);
    const __m128i q = _mm_mulhi_epu16(x, multiplier);
    return _mm_srl_epi16(_mm_add_epi16(_mm_srli_epi16(_mm_sub_epi16(x, q), 1), q), shift);
  }
};

// The vertical running average for windows of at most kShortWindow rows:
// a sum of that many bytes fits 16 bits, so eight sums move per
// instruction (wrapping on the way is harmless: the sum itself always fits).
constexpr std::uint64_t kShortWindow = 257;
void blur_columns_short(const std::uint8_t* in, std::uint8_t* out, std::uint32_t w, std::uint32_t h,
                        std::size_t begin, std::size_t end, std::uint32_t r, std::uint16_t* sums) {
  const std::size_t row = std::size_t{w} * 4;
  std::fill(sums + begin, sums + end, std::uint16_t{0});
  const std::uint32_t first = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{r} + 1, h));
  for (std::uint32_t i = 0; i < first; ++i)
    for (std::size_t k = begin; k < end; ++k) sums[k] = static_cast<std::uint16_t>(sums[k] + in[i * row + k]);
  static const std::uint8_t kNone[16] = {};
  const __m128i zero = _mm_setzero_si128();
  std::uint64_t divisor_of = 0;
  Divide16 divide = Divide16::by(1);
  for (std::uint32_t i = 0; i < h; ++i) {
    const std::uint64_t lo = i > r ? i - r : 0, hi = std::min<std::uint64_t>(std::uint64_t{i} + r + 1, h);
    if (hi - lo != divisor_of) {
      divisor_of = hi - lo;
      divide = Divide16::by(static_cast<std::uint32_t>(divisor_of));
    }
    std::uint8_t* dst = out + i * row;
    const std::uint64_t add_row = std::uint64_t{i} + r + 1;
    const std::uint8_t* add = add_row < h ? in + add_row * row : nullptr;
    const std::uint8_t* sub = i >= r ? in + (i - r) * row : nullptr;
    std::size_t k = begin;
    for (; k + 16 <= end; k += 16) {
      __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + k));
      __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + k + 8));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), _mm_packus_epi16(divide(s0), divide(s1)));
      const __m128i in_bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(add ? add + k : kNone));
      const __m128i out_bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sub ? sub + k : kNone));
      s0 = _mm_sub_epi16(_mm_add_epi16(s0, _mm_unpacklo_epi8(in_bytes, zero)), _mm_unpacklo_epi8(out_bytes, zero));
      s1 = _mm_sub_epi16(_mm_add_epi16(s1, _mm_unpackhi_epi8(in_bytes, zero)), _mm_unpackhi_epi8(out_bytes, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + k), s0);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + k + 8), s1);
    }
    for (; k < end; ++k) {
      dst[k] = static_cast<std::uint8_t>(sums[k] / divisor_of);
      sums[k] = static_cast<std::uint16_t>(sums[k] + (add ? add[k] : 0) - (sub ? sub[k] : 0));
    }
  }
}
#endif

// The same in 64-bit integers, for windows too wide for single precision.
void blur_rows_wide(const std::uint8_t* in, std::uint8_t* out, std::uint32_t w, std::uint32_t h, std::uint32_t r) {
  for (std::uint32_t i = 0; i < h; ++i) {
    const std::uint8_t* src = in + std::size_t{i} * w * 4;
    std::uint8_t* dst = out + std::size_t{i} * w * 4;
    for (int c = 0; c < 4; ++c) {
      std::uint64_t sum = 0;
      const std::uint64_t first = std::min<std::uint64_t>(std::uint64_t{r} + 1, w);
      for (std::uint64_t j = 0; j < first; ++j) sum += src[j * 4 + c];
      for (std::uint64_t j = 0; j < w; ++j) {
        const std::uint64_t lo = j > r ? j - r : 0, hi = std::min<std::uint64_t>(j + r + 1, w);
        dst[j * 4 + c] = static_cast<std::uint8_t>(sum / (hi - lo));
        if (j + r + 1 < w) sum += src[(j + r + 1) * 4 + c];
        if (j >= r) sum -= src[(j - r) * 4 + c];
      }
    }
  }
}
void blur_columns_wide(const std::uint8_t* in, std::uint8_t* out, std::uint32_t w, std::uint32_t h, std::uint32_t r,
                       std::uint64_t* sums) {
  const std::size_t row = std::size_t{w} * 4;
  std::fill(sums, sums + row, 0);
  const std::uint64_t first = std::min<std::uint64_t>(std::uint64_t{r} + 1, h);
  for (std::uint64_t i = 0; i < first; ++i)
    for (std::size_t k = 0; k < row; ++k) sums[k] += in[i * row + k];
  for (std::uint64_t i = 0; i < h; ++i) {
    const std::uint64_t lo = i > r ? i - r : 0, hi = std::min<std::uint64_t>(i + r + 1, h);
    for (std::size_t k = 0; k < row; ++k) out[i * row + k] = static_cast<std::uint8_t>(sums[k] / (hi - lo));
    if (i + r + 1 < h)
      for (std::size_t k = 0; k < row; ++k) sums[k] += in[(i + r + 1) * row + k];
    if (i >= r)
      for (std::size_t k = 0; k < row; ++k) sums[k] -= in[(i - r) * row + k];
  }
}

// The rounded rectangle of a mask on the canvas and the signed distance of a
// pixel's centre to its edge (negative inside).
struct RoundedRect {
  double cx, cy, hw, hh;
  std::array<double, 4> radius;  // top-left, top-right, bottom-right, bottom-left, each cut to the half sizes

  // The distance from how far the pixel's centre lies beyond the half sizes
  // (dx, dy) and the radius of its corner. Well inside a corner's arc, where
  // the root would come out below the radius by far more than its rounding,
  // it is -1 instead: inside, the weights depend only on the sign.
  static double distance_by(double dx, double dy, double r) {
    if (dx > -r && dy > -r) {
      const double ox = std::max(dx + r, 0.0), oy = std::max(dy + r, 0.0);
      const double s = ox * ox + oy * oy;
      if (s < r * r * (1 - 1e-9)) return -1;
      return std::sqrt(s) - r;
    }
    return std::max(dx, dy);
  }
};

// One pixel row of a mask's rectangle. A pixel whose dx is at most -r lies
// between the row's two corner arcs, so its distance is max(dx, dy); when dx
// is also at most dy that is dy itself, the same for the whole stretch of the
// row between the arcs (on the rows past the straight sides). Such pixels
// take a weight worked out once per row.
struct MaskRow {
  double dy;                // how far the row's centre lies beyond the half height
  double r_left, r_right;  // the radii of the row's two corners

  MaskRow(const RoundedRect& shape, std::int64_t py) {
    const double y = double(py) + 0.5;
    const bool above = y < shape.cy;
    dy = std::abs(y - shape.cy) - shape.hh;
    r_left = shape.radius[above ? 0 : 3];
    r_right = shape.radius[above ? 1 : 2];
  }
  // The pixel's dx and radius; true when its distance is dy.
  bool at_row_distance(const RoundedRect& shape, std::int64_t px, double& dx, double& r) const {
    const double x = double(px) + 0.5;
    r = x < shape.cx ? r_left : r_right;
    dx = std::abs(x - shape.cx) - shape.hw;
    return !(dx > -r) && dx <= dy;
  }
};

inline void blend_colour(std::uint8_t* p, std::uint32_t colour, double a) {
  const double keep = 1 - a;
  p[0] = round_to_byte(p[0] * keep + red_of(colour) * a);
  p[1] = round_to_byte(p[1] * keep + green_of(colour) * a);
  p[2] = round_to_byte(p[2] * keep + blue_of(colour) * a);
  p[3] = 255;
}

std::uint64_t blur_radius(const MaskState& s, const Canvas& canvas) {
  const double r = std::max(s.blur * s.opacity * std::max(canvas.width, canvas.height) * 0.05, 1.0);
  return saturate_cast<std::uint64_t>(r);
}

// Distances and feathers beyond this many pixels draw what this one draws (a
// rectangle grown past every canvas, a soft edge whose weight rounds to the
// full one), and keep the pixel arithmetic far from overflow; one that is
// not a number (a transition between infinities) counts as 0.
constexpr double kMaxMaskReach = 1e12;
double bounded_reach(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, -kMaxMaskReach, kMaxMaskReach); }

std::int64_t floor_i64(double v) { return saturate_cast<std::int64_t>(std::floor(v)); }
std::int64_t ceil_i64(double v) { return saturate_cast<std::int64_t>(std::ceil(v)); }

// Each byte value blended with one colour channel at a fixed weight.
struct TintTable {
  std::array<std::array<std::uint8_t, 256>, 3> channel;
  // `spans`: runs of pixels will be tinted too (apply_span).
  TintTable(std::uint32_t colour, double a, bool spans = false) {
    const std::uint8_t c[3] = {red_of(colour), green_of(colour), blue_of(colour)};
    for (int k = 0; k < 3; ++k)
      for (int v = 0; v < 256; ++v)
        channel[k][v] = round_to_byte(v * (1 - a) + c[k] * a);
#if defined(__SSE2__)
    if (spans) prepare_vector(c, a);
#else
    (void)spans;
#endif
  }
  void apply(std::uint8_t* p) const {
    p[0] = channel[0][p[0]];
    p[1] = channel[1][p[1]];
    p[2] = channel[2][p[2]];
    p[3] = 255;
  }
  // The n pixels from p on.
  void apply_span(std::uint8_t* p, std::size_t n) const {
    std::size_t i = 0;
#if defined(__SSE2__)
    if (vector_) {
      const __m128i zero = _mm_setzero_si128();
      auto blend = [&](__m128i v) {
        return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(v), keep_), add_));
      };
      for (; i + 4 <= n; i += 4) {
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i * 4));
        const __m128i lo = _mm_unpacklo_epi8(px, zero), hi = _mm_unpackhi_epi8(px, zero);
        const __m128i a = _mm_packs_epi32(blend(_mm_unpacklo_epi16(lo, zero)), blend(_mm_unpackhi_epi16(lo, zero)));
        const __m128i b = _mm_packs_epi32(blend(_mm_unpacklo_epi16(hi, zero)), blend(_mm_unpackhi_epi16(hi, zero)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i * 4), _mm_packus_epi16(a, b));
      }
    }
#endif
    for (; i < n; ++i) apply(p + i * 4);
  }

 private:
#if defined(__SSE2__)
  // The blend in single precision, a whole pixel per vector: v × keep + add,
  // truncated, alpha made 255 (a keep of 0 and an add of 255.5). Used only
  // when it gives every table entry exactly, checked here with the same
  // single-precision operations the vectors perform.
  void prepare_vector(const std::uint8_t* c, double a) {
    const float keep = static_cast<float>(1 - a);
    if (!std::isfinite(keep)) return;
    float add[3];
    for (int k = 0; k < 3; ++k) {
      const float first = static_cast<float>(c[k] * a + 0.5);
      bool found = false;
      for (float candidate : {first, std::nextafter(first, 0.0f), std::nextafter(first, 256.0f)}) {
        bool exact = std::isfinite(candidate);
        for (int v = 0; v < 256 && exact; ++v) {
          const float x = static_cast<float>(v) * keep + candidate;
          exact = x >= 0.0f && x < 256.0f && static_cast<int>(x) == channel[k][v];
        }
        if (exact) {
          add[k] = candidate;
          found = true;
          break;
        }
      }
      if (!found) return;
    }
    keep_ = _mm_setr_ps(keep, keep, keep, 0.0f);
    add_ = _mm_setr_ps(add[0], add[1], add[2], 255.5f);
    vector_ = true;
  }
  bool vector_ = false;
  __m128 keep_ = _mm_setzero_ps(), add_ = _mm_setzero_ps();
#endif
};

// A pixel the page covers by less than this shows it by under half a level
// of any channel: it is the background's (or the phone frame's), and a plain
// mask leaves it as it was. Any pixel the page covers more is the page's
// and is masked whole, so that nothing of what it hides shows in the
// blended edge of a rounded corner or of a page drawn between whole pixels.
constexpr double kCutAway = 0.5 / 255;

// The part of the canvas where the page shows, [x0, x1) × [y0, y1) in canvas
// pixels: every pixel the content rectangle, shifted as drawn, covers by
// kCutAway or more, cut to the canvas. A plain mask draws nothing outside it
// (the title bar, the phone's frame, the background).
struct VisiblePage {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

VisiblePage visible_page(const FramePlacement& p, const Canvas& canvas) {
  const std::int64_t W = canvas.width, H = canvas.height;
  const double left = double(p.content_x) + p.shift.x, top = double(p.content_y) + p.shift.y;
  VisiblePage v;
  v.x0 = std::clamp<std::int64_t>(floor_i64(left + kCutAway), 0, W);
  v.y0 = std::clamp<std::int64_t>(floor_i64(top + kCutAway), 0, H);
  v.x1 = std::clamp<std::int64_t>(ceil_i64(left + p.content_w - kCutAway), v.x0, W);
  v.y1 = std::clamp<std::int64_t>(ceil_i64(top + p.content_h - kCutAway), v.y0, H);
  return v;
}

// How much of pixel (px, py) the content rectangle, shifted as drawn, covers.
double shifted_rect_coverage(const FramePlacement& p, std::int64_t px, std::int64_t py) {
  const auto along = [](std::int64_t pixel, double begin, double length) {
    const double at = double(pixel);
    return std::clamp(std::min(at + 1, begin + length) - std::max(at, begin), 0.0, 1.0);
  };
  return along(px, double(p.content_x) + p.shift.x, p.content_w) *
         along(py, double(p.content_y) + p.shift.y, p.content_h);
}

// Calls `f(pixel)` for every pixel of the box [x0, x1) × [y0, y1) that a
// corner of the page's outline cuts away (where the corner and the edges of
// a page between whole pixels together leave less than kCutAway of it), in
// the same order every time (a pixel in two corners' squares twice); gives
// their number.
template <class F>
std::size_t for_each_cut_pixel(Canvas& canvas, const FramePlacement& p, std::int64_t x0, std::int64_t y0,
                               std::int64_t x1, std::int64_t y1, F&& f) {
  std::size_t n = 0;
  for (const OutlineCorner& c : p.outline.corners) {
    if (!(c.inset > 0)) continue;
    // The columns and rows whose centres lie less than `inset` inside the
    // corner's edges.
    const std::int64_t cx0 = c.right ? std::max(x0, floor_i64(c.x - c.inset - 0.5) + 1) : x0;
    const std::int64_t cx1 = c.right ? x1 : std::min(x1, ceil_i64(c.x + c.inset - 0.5));
    const std::int64_t cy0 = c.bottom ? std::max(y0, floor_i64(c.y - c.inset - 0.5) + 1) : y0;
    const std::int64_t cy1 = c.bottom ? y1 : std::min(y1, ceil_i64(c.y + c.inset - 0.5));
    for (std::int64_t py = cy0; py < cy1; ++py)
      for (std::int64_t px = cx0; px < cx1; ++px)
        if (c.coverage(px, py) * shifted_rect_coverage(p, px, py) < kCutAway) {
          f(canvas.at(std::uint32_t(px), std::uint32_t(py)));
          ++n;
        }
  }
  return n;
}

void apply_plain(Canvas& canvas, const MaskState& s, const RoundedRect& shape, double rx, double ry, double rw,
                 double rh, const FramePlacement& p, MaskScratch& scratch, RowBands* bands) {
  const std::int64_t W = canvas.width, H = canvas.height;
  const VisiblePage page = visible_page(p, canvas);
  if (s.blur * s.opacity > kEpsilon) {
    // The blur neither reaches past the page nor reads what lies around it;
    // a pixel the rectangle covers in part is blurred whole.
    const std::int64_t x0 = std::max(floor_i64(std::max(rx, 0.0)), page.x0);
    const std::int64_t y0 = std::max(floor_i64(std::max(ry, 0.0)), page.y0);
    const std::int64_t x1 = std::min(ceil_i64(std::min(rx + rw, double(W))), page.x1);
    const std::int64_t y1 = std::min(ceil_i64(std::min(ry + rh, double(H))), page.y1);
    if (x1 > x0 && y1 > y0)
      box_blur_region(canvas, std::uint32_t(x0), std::uint32_t(y0), std::uint32_t(x1 - x0), std::uint32_t(y1 - y0),
                      blur_radius(s, canvas), scratch, bands);
  }
  const double q = s.opacity * alpha_of(s.colour) / 255.0;
  if (q < kEpsilon) return;
  const double F = s.feather;
  // A negative feather narrows the visited window by as much on every side.
  const double grow = F;
  // Rows and columns within the feather of the rectangle, inside the content:
  // a pixel covered in part counts.
  const std::int64_t y_begin = std::max(floor_i64(std::max(ry - grow, 0.0)), page.y0);
  const std::int64_t y_end = std::min(ceil_i64(ry + rh + grow), page.y1);
  const std::int64_t x_begin = std::max(floor_i64(std::max(rx - grow, 0.0)), page.x0);
  const std::int64_t x_end = std::min(ceil_i64(rx + rw + grow), page.x1);
  if (y_end <= y_begin || x_end <= x_begin) return;
  // Inside the rectangle away from its rounded corners the weight is q
  // everywhere: those pixels blend through a table, and so does any other
  // pixel of that weight (everywhere inside the edge).
  const double full = std::min(q, 1.0);
  const TintTable inner(s.colour, full, true);
  const double r_max = std::max({shape.radius[0], shape.radius[1], shape.radius[2], shape.radius[3]});
  const double in_w = shape.hw - r_max, in_h = shape.hh - r_max;
  // The weight at distance g from the edge; 0 draws nothing. Inside (g < 0)
  // it is always the full weight, (F - g) / F being at least 1.
  auto weight = [&](double g) {
    if (g < 0) return full;
    double a;
    if (F > 0) a = smoothstep((F - g) / F) * q;
    else if (g <= 0.5) a = q;
    else return 0.0;
    return a < kEpsilon ? 0.0 : std::min(a, 1.0);
  };
  auto rows = [&](std::uint32_t begin, std::uint32_t end) {
    for (std::int64_t py = y_begin + begin; py < y_begin + end; ++py) {
      std::uint8_t* row = canvas.row(std::uint32_t(py));
      // The columns whose pixel centres lie within in_w of the centre, on
      // a row within in_h of it.
      std::int64_t inner_begin = x_end, inner_end = x_end;
      if (std::abs(py + 0.5 - shape.cy) <= in_h && in_w >= 0) {
        inner_begin = std::clamp(ceil_i64(shape.cx - in_w - 0.5), x_begin, x_end);
        inner_end = std::clamp(floor_i64(shape.cx + in_w - 0.5) + 1, inner_begin, x_end);
      }
      if (inner_end > inner_begin) inner.apply_span(row + inner_begin * 4, std::size_t(inner_end - inner_begin));
      const MaskRow mrow(shape, py);
      const double row_weight = weight(mrow.dy);
      // The row's own table, made when a pixel first needs it.
      std::optional<TintTable> row_table;
      const bool has_inner = inner_end > inner_begin;
      for (std::int64_t px = x_begin; px < x_end;) {
        if (px == inner_begin && has_inner) {
          px = inner_end;
          continue;
        }
        double dx, r;
        if (mrow.at_row_distance(shape, px, dx, r)) {
          // The run of pixels at the row's distance, short of the inner columns.
          const std::int64_t stop = has_inner && px < inner_begin ? inner_begin : x_end;
          std::int64_t run_end = px + 1;
          while (run_end < stop && mrow.at_row_distance(shape, run_end, dx, r)) ++run_end;
          const auto n = std::size_t(run_end - px);
          if (row_weight == full) {
            inner.apply_span(row + px * 4, n);
          } else if (row_weight != 0) {
            if (!row_table) row_table.emplace(s.colour, row_weight);
            row_table->apply_span(row + px * 4, n);
          }
          px = run_end;
          continue;
        }
        const double a = weight(RoundedRect::distance_by(dx, mrow.dy, r));
        if (a == full) inner.apply(row + px * 4);
        else if (a != 0) blend_colour(row + px * 4, s.colour, a);
        ++px;
      }
    }
  };
  const auto count = static_cast<std::uint32_t>(y_end - y_begin);
  run_in_bands(bands, count, rows);
}

void apply_spotlight(Canvas& canvas, const MaskState& s, const RoundedRect& shape, const FramePlacement& p,
                     MaskScratch& scratch, RowBands* bands) {
  const std::uint32_t W = canvas.width, H = canvas.height;
  const bool blurred = s.blur * s.opacity > kEpsilon;
  const double F = s.feather;
  const double grow = std::max(F, 0.0);
  // The rows and columns near the rectangle (grown by the feather) inside
  // the content: only there is a pixel's weight worked out.
  const std::int64_t cx0 = std::max<std::int64_t>(p.content_x, 0), cy0 = std::max<std::int64_t>(p.content_y, 0);
  const std::int64_t cx1 = std::min<std::int64_t>(p.content_x + std::int64_t{p.content_w}, W);
  const std::int64_t cy1 = std::min<std::int64_t>(p.content_y + std::int64_t{p.content_h}, H);
  const std::int64_t bx0 = std::max(cx0, floor_i64(shape.cx - shape.hw - grow));
  const std::int64_t bx1 = std::min(cx1, ceil_i64(shape.cx + shape.hw + grow + 1));
  const std::int64_t by0 = std::max(cy0, floor_i64(shape.cy - shape.hh - grow));
  const std::int64_t by1 = std::min(cy1, ceil_i64(shape.cy + shape.hh + grow + 1));
  if (blurred) {
    // The sharp pixels are read back only near the rectangle: only those are
    // kept, where they lie in a canvas-sized buffer.
    scratch.copy.resize(canvas.pixels.size());
    const std::int64_t x0 = std::clamp<std::int64_t>(bx0, 0, W), x1 = std::max(bx1, x0);
    for (std::int64_t py = std::max<std::int64_t>(by0, 0); py < std::min<std::int64_t>(by1, H) && x1 > x0; ++py)
      std::memcpy(scratch.copy.data() + std::size_t(py) * canvas.stride() + x0 * 4, canvas.row(std::uint32_t(py)) + x0 * 4,
                  std::size_t(x1 - x0) * 4);
    box_blur_region(canvas, 0, 0, W, H, blur_radius(s, canvas), scratch, bands);
  }
  const double tint = s.opacity * alpha_of(s.colour) / 255.0;
  // Outside the content, and inside it beyond the rectangle grown by the
  // feather, the outside weight is 1: the blurred pixel stays and takes the
  // whole tint, the same for every pixel.
  const bool tinted = tint >= kEpsilon;
  const TintTable full(s.colour, std::min(tint, 1.0), true);
  // The outside weight at distance g from the edge: 0 inside, 1 beyond the
  // feather. A pixel of weight 0 is the sharp one, untinted (its blend with
  // the blurred one gives exactly it); of weight 1 the blurred one with the
  // whole tint.
  auto outside = [&](double g) {
    if (g < 0) return 0.0;
    return F > 0 ? smoothstep(g / F) : (g >= 0 ? 1.0 : 0.0);
  };
  auto rows = [&](std::uint32_t begin, std::uint32_t end) {
  for (std::uint32_t py = begin; py < end; ++py) {
    std::uint8_t* row = canvas.row(py);
    const bool near_row = py >= by0 && py < by1;
    const std::int64_t x0 = near_row ? std::clamp<std::int64_t>(bx0, 0, W) : W, x1 = near_row ? std::max(bx1, x0) : W;
    if (tinted) {
      full.apply_span(row, std::size_t(x0));
      full.apply_span(row + x1 * 4, std::size_t(W - x1));
    }
    const std::uint8_t* orig = blurred ? scratch.copy.data() + std::size_t{py} * canvas.stride() : nullptr;
    if (x1 <= x0) continue;
    const MaskRow mrow(shape, py);
    const double row_o = outside(mrow.dy);
    for (std::int64_t px = x0; px < x1; ++px) {
      double dx, r;
      const double o =
          mrow.at_row_distance(shape, px, dx, r) ? row_o : outside(RoundedRect::distance_by(dx, mrow.dy, r));
      std::uint8_t* q = row + px * 4;
      if (o == 0) {
        // Inside: the sharp pixel, untinted.
        if (blurred) {
          std::memcpy(q, orig + px * 4, 3);
          q[3] = 255;
        }
        continue;
      }
      if (o == 1) {
        // Beyond the feather: the blurred pixel, wholly tinted.
        if (tinted) full.apply(q);
        continue;
      }
      if (blurred && 1 - o > kEpsilon) {
        const std::uint8_t* u = orig + px * 4;
        for (int c = 0; c < 3; ++c)
          q[c] = round_to_byte(q[c] * o + u[c] * (1 - o));
        q[3] = 255;
      }
      const double a = tint * o;
      if (a >= kEpsilon) blend_colour(q, s.colour, std::min(a, 1.0));
    }
  }
  };
  run_in_bands(bands, H, rows);
}

void blur_in_place(std::uint8_t* a, std::uint8_t* b, std::uint32_t w, std::uint32_t h, std::uint32_t r,
                   MaskScratch& scratch, RowBands* bands);

// Whether reblur_changed_rows is worth trying for a region h rows high with
// a radius of r: a band reaches 6r rows past its changed rows each way
// (less only where the region ends), so where 12r rows are most of the
// region it seldom pays for comparing the rows below the first change.
bool could_reblur_rows(std::uint32_t h, std::uint32_t r) { return std::uint64_t{r} * 12 * 4 <= std::uint64_t{h} * 3; }

// A remembered region inside the canvas whose pixels changed in some rows
// only, the first of them `first` (the rows above it already hold the
// remembered blur, replace_if_unchanged's work): each of the three passes
// spreads a change r rows up and down, so the blur differs from the
// remembered one only within 3r rows of the changed ones. Those rows are
// blurred again from a band reaching 3r rows further (where the band's own
// cut edges no longer reach them), the rest copied from the memo, which then
// holds this frame's pixels. False (the canvas untouched) when the band
// would be most of the region. Worth a try only where could_reblur_rows says
// so.
bool reblur_changed_rows(Canvas& canvas, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                         std::uint32_t r, std::uint32_t first, BlurMemo& memo, MaskScratch& scratch,
                         RowBands* bands) {
  const std::size_t row_bytes = std::size_t{w} * 4;
  auto same = [&](std::uint32_t i) {
    return std::memcmp(canvas.at(x, y + i), memo.in.data() + i * row_bytes, row_bytes) == 0;
  };
  std::uint32_t last = h;
  while (last > first + 1 && same(last - 1)) --last;
  const auto reach = static_cast<std::int64_t>(3ull * r);
  const auto clip = [&](std::int64_t row) { return static_cast<std::uint32_t>(std::clamp<std::int64_t>(row, 0, h)); };
  const std::uint32_t out0 = clip(std::int64_t{first} - reach), out1 = clip(std::int64_t{last} + reach);
  const std::uint32_t band0 = clip(std::int64_t{out0} - reach), band1 = clip(std::int64_t{out1} + reach);
  const std::uint32_t band_h = band1 - band0;
  if (std::uint64_t{band_h} * 4 > std::uint64_t{h} * 3) return false;
  const std::size_t bytes = row_bytes * band_h;
  size_scratch(scratch.region, bytes, canvas.pixels.size());
  size_scratch(scratch.pass, bytes, canvas.pixels.size());
  std::uint8_t* band = scratch.region.data();
  // The memo takes this frame's changed rows; the band reads its rows from
  // it, as the rows above `first` no longer hold the input on the canvas.
  for (std::uint32_t i = first; i < last; ++i)
    std::memcpy(memo.in.data() + i * row_bytes, canvas.at(x, y + i), row_bytes);
  std::memcpy(band, memo.in.data() + band0 * row_bytes, bytes);
  blur_in_place(band, scratch.pass.data(), w, band_h, r, scratch, bands);
  for (std::uint32_t i = out0; i < out1; ++i)
    std::memcpy(memo.out.data() + i * row_bytes, band + (i - band0) * row_bytes, row_bytes);
  for (std::uint32_t i = out0; i < h; ++i)
    std::memcpy(canvas.at(x, y + i), memo.out.data() + i * row_bytes, row_bytes);
  return true;
}

// The memo that remembers `key` (`seen`), or else the one used longest ago
// (which the caller then fills); marked as used now.
template <class Memo>
struct Recalled {
  Memo* memo;
  bool seen;
};
template <class Memo, std::size_t N>
Recalled<Memo> recall(std::array<Memo, N>& memos, const typename Memo::Key& key, std::uint64_t& clock) {
  Memo* oldest = &memos[0];
  for (Memo& m : memos) {
    if (m.valid && m.key == key) {
      m.used = ++clock;
      return {&m, true};
    }
    if (m.used < oldest->used) oldest = &m;
  }
  oldest->used = ++clock;
  return {oldest, false};
}

}  // namespace

void box_blur_region(Canvas& canvas, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                     std::uint64_t radius, MaskScratch& scratch, RowBands* bands) {
  if (radius == 0 || w == 0 || h == 0 || canvas.empty()) return;
  // Beyond the region's size every window already holds the whole row or
  // column, so a larger radius changes nothing.
  const std::uint32_t r = static_cast<std::uint32_t>(std::min<std::uint64_t>(radius, std::max(w, h)));
  const std::size_t bytes = std::size_t{w} * h * 4;
  // The whole canvas is blurred where it lies; a part of it is copied out.
  const bool whole = x == 0 && y == 0 && w == canvas.width && h == canvas.height;
  // The same region with the same pixels blurs to what it blurred to before.
  const BlurMemo::Key key{x, y, w, h, r};
  auto [memo, remembered] = recall(scratch.memos, key, scratch.clock);
  // A part inside the canvas (or all of it) is compared where it lies, and
  // a remembered blur copied straight back.
  const bool inside = std::uint64_t{x} + w <= canvas.width && std::uint64_t{y} + h <= canvas.height;
  if (remembered && memo->stored && inside) {
    // Rows above a change are left replaced only for a band to start from.
    const bool band = could_reblur_rows(h, r);
    const std::uint32_t first =
        replace_if_unchanged(canvas, x, y, w, h, memo->in.data(), memo->out.data(), /*restore=*/!band);
    if (first == h) return;
    if (band) {
      if (reblur_changed_rows(canvas, x, y, w, h, r, first, *memo, scratch, bands)) return;
      // Blurred afresh below: the rows replaced above go back to the input.
      const std::size_t row_bytes = std::size_t{w} * 4;
      for (std::uint32_t i = 0; i < first; ++i)
        std::memcpy(canvas.at(x, y + i), memo->in.data() + i * row_bytes, row_bytes);
    }
  }
  if (!whole) size_scratch(scratch.region, bytes, canvas.pixels.size());
  size_scratch(scratch.pass, bytes, canvas.pixels.size());
  std::uint8_t* a = whole ? canvas.pixels.data() : scratch.region.data();
  std::uint8_t* b = scratch.pass.data();
  if (!whole) {
    // Columns and rows past the canvas repeat its last ones.
    const std::uint32_t on_canvas = x < canvas.width ? std::min(w, canvas.width - x) : 0;
    for (std::uint32_t i = 0; i < h; ++i) {
      const std::uint32_t sy = std::min(y + i, canvas.height - 1);
      std::uint8_t* d = a + std::size_t{i} * w * 4;
      if (on_canvas != 0) std::memcpy(d, canvas.at(x, sy), std::size_t{on_canvas} * 4);
      for (std::uint32_t j = on_canvas; j < w; ++j) std::memcpy(d + std::size_t{j} * 4, canvas.at(canvas.width - 1, sy), 4);
    }
  }
  if (remembered && memo->stored && !inside && std::memcmp(memo->in.data(), a, bytes) == 0) {
    std::memcpy(a, memo->out.data(), bytes);
  } else if (remembered) {
    // Seen before: a region that holds still is worth keeping. A whole
    // canvas takes its band scratch now, so that a later frame blurring
    // only its changed rows again allocates nothing.
    if (whole) size_scratch(scratch.region, bytes, canvas.pixels.size());
    keep_copy(memo->in, a, bytes, canvas.pixels.size());
    blur_in_place(a, b, w, h, r, scratch, bands);
    keep_copy(memo->out, a, bytes, canvas.pixels.size());
    memo->stored = true;
  } else {
    // A region seen for the first time (a moving mask shows a new one every
    // frame) is only noted; copying its pixels would cost more than it saves.
    blur_in_place(a, b, w, h, r, scratch, bands);
    memo->key = key;
    memo->valid = true;
    memo->stored = false;
  }
  if (whole) return;
  for (std::uint32_t i = 0; i < h && y + i < canvas.height; ++i) {
    const std::uint32_t n = std::min(w, canvas.width > x ? canvas.width - x : 0);
    std::memcpy(canvas.at(x, y + i), a + std::size_t{i} * w * 4, std::size_t{n} * 4);
  }
}

namespace {

// Three box-blur passes over the w x h pixels at `a`, rows then columns each
// time, `b` holding the rows' result.
void blur_in_place(std::uint8_t* a, std::uint8_t* b, std::uint32_t w, std::uint32_t h, std::uint32_t r,
                   MaskScratch& scratch, RowBands* bands) {
  const std::uint64_t largest_window = std::min<std::uint64_t>(2ull * r + 1, std::max(w, h));
  if (largest_window <= kFloatWindow) {
    size_scratch(scratch.sums, std::size_t{w} * 4, kWidestRow);
    size_scratch(scratch.short_sums, std::size_t{w} * 4, kWidestRow);
    if (scratch.inverse.size() < largest_window + 1) {
      size_scratch(scratch.inverse, largest_window + 1, kWidestRow);
      for (std::size_t n = 1; n <= largest_window; ++n) scratch.inverse[n] = 1.0f / static_cast<float>(n);
    }
    const float* inv = scratch.inverse.data();
    float* sums = scratch.sums.data();
    // Rows blur independently; columns in groups of 16 bytes, each group
    // with its own part of the running sums.
    const std::size_t row_bytes = std::size_t{w} * 4;
    const std::uint32_t groups = static_cast<std::uint32_t>((row_bytes + 15) / 16);
    for (int pass = 0; pass < 3; ++pass) {
      auto rows = [&](std::uint32_t begin, std::uint32_t end) { blur_rows(a, b, w, begin, end, r, inv); };
      auto columns = [&](std::uint32_t begin, std::uint32_t end) {
        const std::size_t from = std::size_t{begin} * 16, to = std::min(std::size_t{end} * 16, row_bytes);
#if defined(__SSE2__)
        if (largest_window <= kShortWindow) {
          blur_columns_short(b, a, w, h, from, to, r, scratch.short_sums.data());
          return;
        }
#endif
        blur_columns(b, a, w, h, from, to, r, inv, sums);
      };
      run_in_bands(bands, h, rows);
      run_in_bands(bands, groups, columns);
    }
  } else {
    size_scratch(scratch.wide_sums, std::size_t{w} * 4, kWidestRow);
    for (int pass = 0; pass < 3; ++pass) {
      blur_rows_wide(a, b, w, h, r);
      blur_columns_wide(b, a, w, h, r, scratch.wide_sums.data());
    }
  }
}

}  // namespace

void apply_mask(Canvas& canvas, const MaskFrame& mask, const FramePlacement& p, MaskScratch& scratch,
                RowBands* bands) {
  if (!(mask.state.opacity >= kEpsilon) || canvas.empty()) return;
  MaskState s = mask.state;
  s.distance = bounded_reach(s.distance);
  s.feather = bounded_reach(s.feather);
  const double cw = p.content_w, ch = p.content_h, d = s.distance;
  const double rx = double(p.content_x) + p.shift.x + s.rect.x * cw - d;
  const double ry = double(p.content_y) + p.shift.y + s.rect.y * ch - d;
  const double rw = s.rect.w * cw + 2 * d, rh = s.rect.h * ch + 2 * d;
  RoundedRect shape{.cx = rx + rw / 2, .cy = ry + rh / 2, .hw = rw / 2, .hh = rh / 2, .radius = {}};
  const double side = std::max({s.rect.w * cw, s.rect.h * ch, 1.0});
  for (int i = 0; i < 4; ++i) shape.radius[i] = std::max(std::min({s.radii[i] * side, shape.hw, shape.hh}), 0.0);
  if (mask.inverted) {
    apply_spotlight(canvas, s, shape, p, scratch, bands);
    return;
  }
  // Every pixel a plain mask can touch: its blurred box and its fill window
  // (the rectangle and its feather), inside the page.
  const VisiblePage page = visible_page(p, canvas);
  const std::int64_t W = canvas.width, H = canvas.height;
  const double grow = s.feather;
  const std::int64_t x0 = std::clamp(std::min(floor_i64(std::max(rx, 0.0)), floor_i64(std::max(rx - grow, 0.0))),
                                     page.x0, page.x1);
  const std::int64_t y0 = std::clamp(std::min(floor_i64(std::max(ry, 0.0)), floor_i64(std::max(ry - grow, 0.0))),
                                     page.y0, page.y1);
  const std::int64_t x1 = std::clamp(std::max(ceil_i64(std::min(rx + rw, double(W))), ceil_i64(rx + rw + grow)),
                                     x0, page.x1);
  const std::int64_t y1 = std::clamp(std::max(ceil_i64(std::min(ry + rh, double(H))), ceil_i64(ry + rh + grow)),
                                     y0, page.y1);
  if (x1 <= x0 || y1 <= y0) return;
  const auto bx = static_cast<std::uint32_t>(x0), by = static_cast<std::uint32_t>(y0);
  const auto bw = static_cast<std::uint32_t>(x1 - x0), bh = static_cast<std::uint32_t>(y1 - y0);
  const std::size_t row_bytes = std::size_t{bw} * 4;
  const MaskMemo::Key key{s, p.content_x, p.content_y, p.content_w, p.content_h, canvas.width, canvas.height,
                          p.shift.x, p.shift.y, p.outline, bx, by, bw, bh};
  auto [memo, seen] = recall(scratch.drawn, key, scratch.clock);
  if (seen && memo->stored && replace_if_unchanged(canvas, bx, by, bw, bh, memo->in.data(), memo->out.data()) == bh)
    return;
  // The blur and the fill go over the whole box; what they did to the
  // pixels the page's corners cut away is undone.
  const auto draw = [&] {
    const std::size_t cut = for_each_cut_pixel(canvas, p, x0, y0, x1, y1, [](std::uint8_t*) {});
    if (cut == 0) {
      apply_plain(canvas, s, shape, rx, ry, rw, rh, p, scratch, bands);
      return;
    }
    size_scratch(scratch.cut, cut * 4, canvas.pixels.size());
    std::uint8_t* at = scratch.cut.data();
    for_each_cut_pixel(canvas, p, x0, y0, x1, y1, [&](std::uint8_t* px) {
      std::memcpy(at, px, 4);
      at += 4;
    });
    apply_plain(canvas, s, shape, rx, ry, rw, rh, p, scratch, bands);
    at = scratch.cut.data();
    for_each_cut_pixel(canvas, p, x0, y0, x1, y1, [&](std::uint8_t* px) {
      std::memcpy(px, at, 4);
      at += 4;
    });
  };
  if (!seen) {
    // An input seen for the first time (a moving mask, or one under a moving
    // camera, gives a new one every frame) is only noted; copying its pixels
    // would cost more than it saves.
    draw();
    memo->key = key;
    memo->valid = true;
    memo->stored = false;
    return;
  }
  size_scratch(memo->in, row_bytes * bh, canvas.pixels.size());
  for (std::uint32_t i = 0; i < bh; ++i) std::memcpy(memo->in.data() + i * row_bytes, canvas.at(bx, by + i), row_bytes);
  draw();
  size_scratch(memo->out, row_bytes * bh, canvas.pixels.size());
  for (std::uint32_t i = 0; i < bh; ++i) std::memcpy(memo->out.data() + i * row_bytes, canvas.at(bx, by + i), row_bytes);
  memo->stored = true;
}

}  // namespace tapeloom
