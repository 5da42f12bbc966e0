#include "render/draw/resize.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/cpu_features.hpp"
#include "core/numeric.hpp"
#include "render/draw/draw.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace tapeloom {
namespace {

// Filter coefficients are fixed point with this many fraction bits; 14 keeps
// the largest Lanczos lobe and any sum of two 8-bit products well inside the
// 16- and 32-bit lanes of the convolution.
constexpr int kPrecision = 14;
constexpr std::int32_t kOne = 1 << kPrecision;
constexpr std::int32_t kHalf = 1 << (kPrecision - 1);

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double a = x * std::numbers::pi;
  return std::sin(a) / a;
}

double kernel(ResampleFilter f, double x) {
  x = std::abs(x);
  switch (f) {
    case ResampleFilter::box:
      return x <= 0.5 ? 1.0 : 0.0;
    case ResampleFilter::bilinear:
      return x < 1.0 ? 1.0 - x : 0.0;
    case ResampleFilter::hamming:
      if (x == 0.0) return 1.0;
      if (x >= 1.0) return 0.0;
      return sinc(x) * (0.54 + 0.46 * std::cos(x * std::numbers::pi));
    case ResampleFilter::catmull_rom: {
      constexpr double a = -0.5;
      if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
      if (x < 2.0) return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
      return 0.0;
    }
    case ResampleFilter::mitchell: {
      constexpr double b = 1.0 / 3.0, c = 1.0 / 3.0;
      if (x < 1.0) return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6.0;
      if (x < 2.0)
        return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x + (8 * b + 24 * c)) / 6.0;
      return 0.0;
    }
    case ResampleFilter::gaussian:
      return x < 3.0 ? std::exp(-x * x / (2 * 0.5 * 0.5)) : 0.0;
    case ResampleFilter::lanczos3:
      return x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
  }
  return 0.0;
}

double support(ResampleFilter f) {
  switch (f) {
    case ResampleFilter::box: return 0.5;
    case ResampleFilter::bilinear:
    case ResampleFilter::hamming: return 1.0;
    case ResampleFilter::catmull_rom:
    case ResampleFilter::mitchell: return 2.0;
    case ResampleFilter::gaussian:
    case ResampleFilter::lanczos3: return 3.0;
  }
  return 1.0;
}

inline std::uint8_t clamp_fixed(std::int32_t acc) {
  return static_cast<std::uint8_t>(std::clamp(acc >> kPrecision, 0, 255));
}

inline std::int32_t coeff_pair(const std::int16_t* k) {
  std::int32_t v;
  std::memcpy(&v, k, 4);
  return v;
}

// Colour channels scaled by alpha / 255, rounded; an opaque pixel stays as
// it is.
void premultiply_row(const std::uint8_t* s, std::uint8_t* d, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x, s += 4, d += 4) {
    const std::uint32_t a = s[3];
    for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((s[c] * a + 127) / 255);
    d[3] = s[3];
  }
}

void premultiply(ImageView src, std::vector<std::uint8_t>& out) {
  const std::size_t row_bytes = std::size_t{src.width} * 4;
  out.resize(row_bytes * src.height);
  for (std::uint32_t y = 0; y < src.height; ++y) premultiply_row(src.row(y), out.data() + y * row_bytes, src.width);
}

void unpremultiply_pixels(std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i, p += 4) {
    const std::uint32_t a = p[3];
    if (a == 255) continue;
    if (a == 0) {
      std::memset(p, 0, 4);
      continue;
    }
    for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::min<std::uint32_t>((p[c] * 255 + a / 2) / a, 255));
  }
}

void unpremultiply(Canvas& img) { unpremultiply_pixels(img.pixels.data(), std::size_t{img.width} * img.height); }

// The horizontal taps of a row as the row kernels read them.
struct RowTaps {
  const std::uint32_t* first;   // first source pixel of each target pixel
  const std::uint32_t* count;   // its number of taps
  const std::int16_t* coeffs;   // `stride` coefficients a target pixel, zero past its taps
  std::uint32_t stride;
  const std::int16_t* paired;   // the same laid out for convolve_row_avx2 (Resizer::Taps::paired)
  std::uint32_t groups;         // taps of every pair there: `groups` fours,
  bool tail;                    // and two more
};

#if defined(__SSE2__)

// Output pixel `x` of a row.
inline void convolve_pixel(const std::uint8_t* src, std::uint8_t* dst, const std::uint32_t* first,
                           const std::uint32_t* count, const std::int16_t* coeffs, std::uint32_t stride,
                           std::uint32_t x) {
  const __m128i zero = _mm_setzero_si128();
  const std::uint8_t* s = src + std::size_t{first[x]} * 4;
  const std::int16_t* k = coeffs + std::size_t{x} * stride;
  const std::uint32_t n = count[x];
  __m128i acc = _mm_set1_epi32(kHalf);
  std::uint32_t j = 0;
  for (; j + 1 < n; j += 2) {
    const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + j * 4)), zero);
    // r0 r1 g0 g1 b0 b1 a0 a1 against k0 k1 in every pair.
    const __m128i pairs = _mm_unpacklo_epi16(p, _mm_srli_si128(p, 8));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(pairs, _mm_set1_epi32(coeff_pair(k + j))));
  }
  if (j < n) {
    std::int32_t one;
    std::memcpy(&one, s + j * 4, 4);
    const __m128i p = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(one), zero), zero);
    acc = _mm_add_epi32(acc, _mm_madd_epi16(p, _mm_set1_epi32(static_cast<std::uint16_t>(k[j]))));
  }
  acc = _mm_srai_epi32(acc, kPrecision);
  acc = _mm_packs_epi32(acc, acc);
  const std::int32_t packed = _mm_cvtsi128_si32(_mm_packus_epi16(acc, acc));
  std::memcpy(dst + std::size_t{x} * 4, &packed, 4);
}

// The sums of the row kernel's pair p (below), shifted down to whole values.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i sum_pair(const std::uint8_t* src, const RowTaps& t,
                                                                    std::uint32_t p, __m256i spread01,
                                                                    __m256i spread23) {
  const std::uint8_t* s0 = src + std::size_t{t.first[2 * p]} * 4;
  const std::uint8_t* s1 = src + std::size_t{t.first[2 * p + 1]} * 4;
  const std::size_t per_pair = t.groups * 2 + (t.tail ? 1 : 0);  // in 256-bit vectors
  const __m256i* k = reinterpret_cast<const __m256i*>(t.paired) + p * per_pair;
  __m256i acc = _mm256_set1_epi32(kHalf);
  for (std::uint32_t g = 0; g < t.groups; ++g, s0 += 16, s1 += 16, k += 2) {
    const __m256i raw =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s0))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1)), 1);
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi8(raw, spread01), _mm256_loadu_si256(k)));
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi8(raw, spread23), _mm256_loadu_si256(k + 1)));
  }
  if (t.tail) {
    const __m256i raw =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s0))),
                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s1)), 1);
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi8(raw, spread01), _mm256_loadu_si256(k)));
  }
  return _mm256_srai_epi32(acc, kPrecision);
}

// Two output pixels of a row at once, one in each 128-bit half, over four
// taps at a time: every pair takes `groups` × 4 taps (and two more with
// `tail`), those past a pixel's own having zero coefficients that add
// nothing, so the sums are those of convolve_pixel and the pixels the same.
// One shuffle spreads four source pixels into the tap pairs of a
// multiply-add, and the coefficients come laid out for it. A pair whose taps
// would read past the row's `in` pixels (at its right edge), and an odd last
// pixel, go one at a time.
[[gnu::target("avx2")]] void convolve_row_avx2(const std::uint8_t* src, std::uint8_t* dst, const RowTaps& t,
                                               std::uint32_t out, std::uint32_t in) {
  // From four RGBA pixels, per half: the channels of pixels 0 and 1 side by
  // side as 16-bit values (r0 r1 g0 g1 b0 b1 a0 a1), and of pixels 2 and 3.
  const __m256i spread01 = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1,  //
                                            0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
  const __m256i spread23 = _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1,  //
                                            8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
  const std::uint32_t reach = t.groups * 4 + (t.tail ? 2 : 0);
  const auto fits = [&](std::uint32_t p) { return t.first[2 * p] + reach <= in && t.first[2 * p + 1] + reach <= in; };
  // Two pairs at a time, their sums independent: halves (x, x + 2) and
  // (x + 1, x + 3) once packed, put in order by one permutation. First
  // samples never go back along a row, so when pair p + 1 fits, p does.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 0, 4, 1, 5);
  const std::uint32_t pairs = out / 2;
  std::uint32_t p = 0;
  for (; p + 1 < pairs && fits(p + 1); p += 2) {
    const __m256i a = sum_pair(src, t, p, spread01, spread23), b = sum_pair(src, t, p + 1, spread01, spread23);
    const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_setzero_si256());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + std::size_t{p} * 8),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(packed, order)));
  }
  for (; p < pairs; ++p) {
    const std::uint32_t x = 2 * p;
    if (!fits(p)) {
      convolve_pixel(src, dst, t.first, t.count, t.coeffs, t.stride, x);
      convolve_pixel(src, dst, t.first, t.count, t.coeffs, t.stride, x + 1);
      continue;
    }
    __m256i acc = _mm256_packs_epi32(sum_pair(src, t, p, spread01, spread23), _mm256_setzero_si256());
    acc = _mm256_packus_epi16(acc, acc);
    const std::int32_t a = _mm256_cvtsi256_si32(acc);
    const std::int32_t b = _mm_cvtsi128_si32(_mm256_extracti128_si256(acc, 1));
    std::memcpy(dst + std::size_t{x} * 4, &a, 4);
    std::memcpy(dst + std::size_t{x} * 4 + 4, &b, 4);
  }
  if (out % 2 != 0) convolve_pixel(src, dst, t.first, t.count, t.coeffs, t.stride, out - 1);
}

// Thirty-two bytes of a column at a time, each 128-bit half summed as the
// 128-bit kernel sums its sixteen. Returns the bytes done.
[[gnu::target("avx2")]] std::size_t convolve_column_avx2(const std::uint8_t* src, std::size_t src_stride,
                                                         std::uint32_t first, std::uint32_t n, const std::int16_t* k,
                                                         std::uint8_t* dst, std::size_t bytes) {
  const __m256i zero = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    __m256i acc0 = _mm256_set1_epi32(kHalf), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    const std::uint8_t* s = src + first * src_stride + i;
    std::uint32_t j = 0;
    for (; j + 1 < n; j += 2, s += 2 * src_stride) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + src_stride));
      const __m256i c = _mm256_set1_epi32(coeff_pair(k + j));
      const __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
      acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), c));
      acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), c));
      acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), c));
      acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), c));
    }
    if (j < n) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
      const __m256i c = _mm256_set1_epi32(static_cast<std::uint16_t>(k[j]));
      const __m256i lo = _mm256_unpacklo_epi8(a, zero), hi = _mm256_unpackhi_epi8(a, zero);
      acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi16(lo, zero), c));
      acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi16(lo, zero), c));
      acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi16(hi, zero), c));
      acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi16(hi, zero), c));
    }
    // Per half: bytes 0-3, 4-7, 8-11, 12-15 of its sixteen, packed back in
    // that order.
    const __m256i w0 =
        _mm256_packs_epi32(_mm256_srai_epi32(acc0, kPrecision), _mm256_srai_epi32(acc1, kPrecision));
    const __m256i w1 =
        _mm256_packs_epi32(_mm256_srai_epi32(acc2, kPrecision), _mm256_srai_epi32(acc3, kPrecision));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_packus_epi16(w0, w1));
  }
  return i;
}
#endif

// One row: dst[x] = sum over taps of src[first[x] + j] * k[j]. `in`: the
// pixels of the source row, none of which a tap passes.
void convolve_row(const std::uint8_t* src, std::uint8_t* dst, const RowTaps& t, std::uint32_t out, std::uint32_t in) {
#if defined(__SSE2__)
  if (cpu_has_avx2()) return convolve_row_avx2(src, dst, t, out, in);
  for (std::uint32_t x = 0; x < out; ++x) convolve_pixel(src, dst, t.first, t.count, t.coeffs, t.stride, x);
#else
  (void)in;
  for (std::uint32_t x = 0; x < out; ++x) {
    const std::uint8_t* s = src + std::size_t{t.first[x]} * 4;
    const std::int16_t* k = t.coeffs + std::size_t{x} * t.stride;
    std::int32_t acc[4] = {kHalf, kHalf, kHalf, kHalf};
    for (std::uint32_t j = 0; j < t.count[x]; ++j)
      for (int c = 0; c < 4; ++c) acc[c] += s[j * 4 + c] * k[j];
    for (int c = 0; c < 4; ++c) dst[std::size_t{x} * 4 + c] = clamp_fixed(acc[c]);
  }
#endif
}

// One output row from `n` input rows: dst[i] = sum over j of rows[j][i] * k[j].
void convolve_column(const std::uint8_t* src, std::size_t src_stride, std::uint32_t first, std::uint32_t n,
                     const std::int16_t* k, std::uint8_t* dst, std::size_t bytes) {
  std::size_t i = 0;
#if defined(__SSE2__)
  if (cpu_has_avx2()) i = convolve_column_avx2(src, src_stride, first, n, k, dst, bytes);
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= bytes; i += 16) {
    __m128i acc0 = _mm_set1_epi32(kHalf), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    const std::uint8_t* s = src + first * src_stride + i;
    std::uint32_t j = 0;
    for (; j + 1 < n; j += 2, s += 2 * src_stride) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + src_stride));
      const __m128i c = _mm_set1_epi32(coeff_pair(k + j));
      const __m128i lo = _mm_unpacklo_epi8(a, b), hi = _mm_unpackhi_epi8(a, b);
      acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), c));
      acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), c));
      acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), c));
      acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), c));
    }
    if (j < n) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
      const __m128i c = _mm_set1_epi32(static_cast<std::uint16_t>(k[j]));
      const __m128i lo = _mm_unpacklo_epi8(a, zero), hi = _mm_unpackhi_epi8(a, zero);
      acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi16(lo, zero), c));
      acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi16(lo, zero), c));
      acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi16(hi, zero), c));
      acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi16(hi, zero), c));
    }
    const __m128i w0 = _mm_packs_epi32(_mm_srai_epi32(acc0, kPrecision), _mm_srai_epi32(acc1, kPrecision));
    const __m128i w1 = _mm_packs_epi32(_mm_srai_epi32(acc2, kPrecision), _mm_srai_epi32(acc3, kPrecision));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(w0, w1));
  }
#endif
  for (; i < bytes; ++i) {
    std::int32_t acc = kHalf;
    for (std::uint32_t j = 0; j < n; ++j) acc += src[(first + j) * src_stride + i] * k[j];
    dst[i] = clamp_fixed(acc);
  }
}

}  // namespace

const Resizer::Taps& Resizer::taps_for(std::uint32_t in, std::uint32_t out, ResampleFilter filter,
                                       std::uint32_t begin, std::uint32_t count) {
  if (count == 0) count = out - begin;
  return lookup(tables_, last_used_, in, out, filter, begin, count, static_cast<double>(in) / out, 0.0);
}

const Resizer::Taps& Resizer::taps_mapped(std::uint32_t in, std::uint32_t count, AxisMap map,
                                          ResampleFilter filter) {
  return lookup(mapped_, mapped_used_, in, count, filter, 0, count, map.scale, map.offset);
}

const Resizer::Taps& Resizer::lookup(std::span<Taps> tables, std::span<std::uint64_t> used, std::uint32_t in,
                                     std::uint32_t out, ResampleFilter filter, std::uint32_t begin,
                                     std::uint32_t count, double scale, double offset) {
  ++clock_;
  std::size_t oldest = 0;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    Taps& t = tables[i];
    if (t.in == in && t.out == out && t.filter == filter && t.begin == begin && t.first.size() == count &&
        t.scale == scale && t.offset == offset && !t.first.empty()) {
      used[i] = clock_;
      return t;
    }
    if (used[i] < used[oldest]) oldest = i;
  }
  compute(tables[oldest], in, out, begin, count, scale, offset, filter);
  used[oldest] = clock_;
  return tables[oldest];
}

void Resizer::compute(Taps& t, std::uint32_t in, std::uint32_t out, std::uint32_t begin, std::uint32_t count,
                      double scale, double offset, ResampleFilter filter) {
  const double filter_scale = std::max(scale, 1.0);
  const double reach = support(filter) * filter_scale;
  std::uint32_t stride = static_cast<std::uint32_t>(std::ceil(reach)) * 2 + 2;
  stride += stride & 1;
  t.in = in;
  t.out = out;
  t.begin = begin;
  t.filter = filter;
  t.scale = scale;
  t.offset = offset;
  t.stride = stride;
  t.first.assign(count, 0);
  t.count.assign(count, 0);
  t.coeffs.assign(std::size_t{count} * stride, 0);
  std::vector<double>& w = weights_;
  w.resize(stride);
  for (std::uint32_t o = 0; o < count; ++o) {
    const double centre = (o + begin + 0.5) * scale + offset;
    const std::int64_t lo = std::max<std::int64_t>(saturate_cast<std::int64_t>(centre - reach + 0.5), 0);
    const std::int64_t hi = std::min<std::int64_t>(saturate_cast<std::int64_t>(centre + reach + 0.5), in);
    std::uint32_t n = static_cast<std::uint32_t>(std::clamp<std::int64_t>(hi - lo, 0, stride));
    double sum = 0;
    for (std::uint32_t j = 0; j < n; ++j) {
      w[j] = kernel(filter, (j + lo - centre + 0.5) / filter_scale);
      sum += w[j];
    }
    if (n == 0 || sum == 0.0) {
      // No kernel weight reaches a sample (box filter exactly between two):
      // take the nearest source sample.
      const std::int64_t nearest = std::clamp<std::int64_t>(static_cast<std::int64_t>(centre), 0, std::int64_t{in} - 1);
      t.first[o] = static_cast<std::uint32_t>(nearest);
      t.count[o] = 1;
      t.coeffs[std::size_t{o} * stride] = static_cast<std::int16_t>(kOne);
      continue;
    }
    std::int16_t* k = t.coeffs.data() + std::size_t{o} * stride;
    std::int32_t fixed_sum = 0;
    std::uint32_t biggest = 0;
    for (std::uint32_t j = 0; j < n; ++j) {
      k[j] = static_cast<std::int16_t>(std::lround(w[j] / sum * kOne));
      fixed_sum += k[j];
      if (k[j] > k[biggest]) biggest = j;
    }
    // Exact unity gain keeps flat areas flat.
    k[biggest] = static_cast<std::int16_t>(k[biggest] + (kOne - fixed_sum));
    t.first[o] = static_cast<std::uint32_t>(lo);
    t.count[o] = n;
  }
  t.paired_ready = false;
}

namespace {

// The row kernel's layout of a table's coefficients (Resizer::Taps::paired),
// made the first time a row pass asks for it.
template <class Taps>
void pair_coefficients(const Taps& t) {
  std::uint32_t most = 0;
  for (const std::uint32_t n : t.count) most = std::max(most, n);
  // Fours, and a pair of taps for one or two left over.
  t.groups = most / 4 + (most % 4 == 3 ? 1 : 0);
  t.tail = most % 4 == 1 || most % 4 == 2;
  const std::size_t per_pair = std::size_t{t.groups} * 32 + (t.tail ? 16 : 0);
  const std::size_t pairs = t.count.size() / 2;
  t.paired.assign(pairs * per_pair, 0);
  for (std::size_t p = 0; p < pairs; ++p) {
    for (std::uint32_t g = 0; g < t.groups + (t.tail ? 1 : 0); ++g) {
      std::int16_t* d = t.paired.data() + p * per_pair + std::size_t{g} * 32;
      for (std::uint32_t half = 0; half < 2; ++half) {
        const std::size_t o = 2 * p + half;
        const std::int16_t* k = t.coeffs.data() + o * t.stride;
        const auto tap = [&](std::uint32_t j) { return j < t.count[o] ? k[j] : std::int16_t{0}; };
        for (int i = 0; i < 4; ++i) {
          d[half * 8 + i * 2] = tap(4 * g);
          d[half * 8 + i * 2 + 1] = tap(4 * g + 1);
          // A tail has its first two taps only.
          if (g == t.groups) continue;
          d[16 + half * 8 + i * 2] = tap(4 * g + 2);
          d[16 + half * 8 + i * 2 + 1] = tap(4 * g + 3);
        }
      }
    }
  }
  t.paired_ready = true;
}

// A table as the row kernels read it, with `first` in place of its own
// first samples (a window's are relative to its crop). Only the vector
// kernel reads the paired layout.
template <class Taps>
RowTaps row_taps(const Taps& t, const std::uint32_t* first) {
  if (cpu_has_avx2() && !t.paired_ready) pair_coefficients(t);
  return {first, t.count.data(), t.coeffs.data(), t.stride, t.paired.data(), t.groups, t.tail};
}

}  // namespace

bool Resizer::resize(ImageView source, Canvas& dest, ResampleFilter filter, AlphaHandling alpha, RowBands* bands) {
  if (dest.empty()) return true;
  if (source.empty()) {
    std::fill(dest.pixels.begin(), dest.pixels.end(), std::uint8_t{0});
    return false;
  }
  const bool opaque = is_opaque(source);
  const bool weighted = alpha == AlphaHandling::alpha_weighted && !opaque;
  ImageView src = source;
  if (weighted) {
    premultiply(source, weighted_);
    src = ImageView(weighted_.data(), source.width, source.height, std::size_t{source.width} * 4);
  }
  const std::uint32_t out_w = dest.width, out_h = dest.height;

  // Horizontal pass into the intermediate rows (or straight through when the
  // width does not change).
  ImageView rows = src;
  if (out_w != src.width) {
    const Taps& h = taps_for(src.width, out_w, filter);
    const RowTaps row = row_taps(h, h.first.data());
    intermediate_.resize(std::size_t{out_w} * src.height * 4);
    const std::size_t stride = std::size_t{out_w} * 4;
    run_in_bands(bands, src.height, [&](std::uint32_t begin, std::uint32_t end) {
      for (std::uint32_t y = begin; y < end; ++y)
        convolve_row(src.row(y), intermediate_.data() + y * stride, row, out_w, src.width);
    });
    rows = ImageView(intermediate_.data(), out_w, src.height, stride);
  }

  if (out_h != rows.height) {
    const Taps& v = taps_for(rows.height, out_h, filter);
    run_in_bands(bands, out_h, [&](std::uint32_t begin, std::uint32_t end) {
      for (std::uint32_t y = begin; y < end; ++y)
        convolve_column(rows.data, rows.stride, v.first[y], v.count[y], v.coeffs.data() + std::size_t{y} * v.stride,
                        dest.row(y), dest.stride());
    });
  } else {
    for (std::uint32_t y = 0; y < out_h; ++y) std::memcpy(dest.row(y), rows.row(y), dest.stride());
  }
  if (weighted) unpremultiply(dest);
  return opaque;
}

bool Resizer::resize_window(ImageView source, std::uint32_t full_width, std::uint32_t full_height, std::uint32_t x,
                            std::uint32_t y, Canvas& dest, ResampleFilter filter, AlphaHandling alpha,
                            RowBands* bands) {
  if (dest.empty()) return true;
  if (source.empty() || x >= full_width || y >= full_height || dest.width > full_width - x ||
      dest.height > full_height - y) {
    std::fill(dest.pixels.begin(), dest.pixels.end(), std::uint8_t{0});
    return false;
  }
  const Taps& v = taps_for(source.height, full_height, filter, y, dest.height);
  const Taps& h = taps_for(source.width, full_width, filter, x, dest.width);
  return resize_taps(source, h, v, dest, alpha, bands);
}

bool Resizer::resize_mapped(ImageView source, Canvas& dest, AxisMap x, AxisMap y, ResampleFilter filter,
                            AlphaHandling alpha, RowBands* bands) {
  if (dest.empty()) return true;
  if (source.empty()) {
    std::fill(dest.pixels.begin(), dest.pixels.end(), std::uint8_t{0});
    return false;
  }
  const Taps& v = taps_mapped(source.height, dest.height, y, filter);
  const Taps& h = taps_mapped(source.width, dest.width, x, filter);
  return resize_taps(source, h, v, dest, alpha, bands);
}

bool Resizer::resize_taps(ImageView source, const Taps& h, const Taps& v, Canvas& dest, AlphaHandling alpha,
                          RowBands* bands) {
  const std::uint32_t out_w = dest.width, out_h = dest.height;
  // The source columns and rows under the window.
  std::uint32_t row0 = v.first[0], row1 = 0;
  for (std::uint32_t o = 0; o < out_h; ++o) {
    row0 = std::min(row0, v.first[o]);
    row1 = std::max(row1, v.first[o] + v.count[o]);
  }
  std::uint32_t col0 = h.first[0], col1 = 0;
  for (std::uint32_t o = 0; o < out_w; ++o) {
    col0 = std::min(col0, h.first[o]);
    col1 = std::max(col1, h.first[o] + h.count[o]);
  }
  window_first_.resize(out_w);
  for (std::uint32_t o = 0; o < out_w; ++o) window_first_[o] = h.first[o] - col0;

  ImageView src = source.crop(col0, row0, col1 - col0, row1 - row0);
  const bool opaque = is_opaque(src);
  const bool weighted = alpha == AlphaHandling::alpha_weighted && !opaque;
  if (weighted) {
    premultiply(src, weighted_);
    src = ImageView(weighted_.data(), src.width, src.height, std::size_t{src.width} * 4);
  }
  const RowTaps row = row_taps(h, window_first_.data());
  const std::size_t stride = std::size_t{out_w} * 4;
  // A window that glides reaches a row more or less from frame to frame:
  // room for two more keeps it from growing the buffer again.
  if (intermediate_.capacity() < stride * src.height) intermediate_.reserve(stride * (src.height + 2));
  intermediate_.resize(stride * src.height);
  run_in_bands(bands, src.height, [&](std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t r = begin; r < end; ++r)
      convolve_row(src.row(r), intermediate_.data() + r * stride, row, out_w, src.width);
  });
  run_in_bands(bands, out_h, [&](std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t o = begin; o < end; ++o)
      convolve_column(intermediate_.data(), stride, v.first[o] - row0, v.count[o],
                      v.coeffs.data() + std::size_t{o} * v.stride, dest.row(o), dest.stride());
  });
  if (weighted) unpremultiply(dest);
  return opaque;
}

bool FrameResizer::resize(ImageView source, Canvas& dest, ResampleFilter filter, RowBands* bands,
                          RowVersions versions) {
  return run(source, dest, std::nullopt, filter, bands, versions);
}

bool FrameResizer::resize(ImageView source, Canvas& dest, AxisMap x, AxisMap y, ResampleFilter filter,
                          RowBands* bands, RowVersions versions) {
  return run(source, dest, std::pair{x, y}, filter, bands, versions);
}

bool FrameResizer::run(ImageView source, Canvas& dest, const std::optional<std::pair<AxisMap, AxisMap>>& maps,
                       ResampleFilter filter, RowBands* bands, RowVersions versions) {
  if (dest.empty()) return true;
  if (source.empty()) {
    std::fill(dest.pixels.begin(), dest.pixels.end(), std::uint8_t{0});
    valid_ = false;
    return false;
  }
  const std::uint32_t in_w = source.width, in_h = source.height, out_w = dest.width, out_h = dest.height;
  // Versions of another length than the source's rows cannot be trusted.
  if (versions.rows.size() != in_h) versions = {};
  const bool versioned = versions.known();
  // Rows are known to be unchanged by comparing them with previous_, or by
  // their versions; on a switch from one to the other neither is known.
  const bool fresh = !valid_ || in_w != in_w_ || in_h != in_h_ || out_w != out_w_ || out_h != out_h_ ||
                     filter != filter_ || maps != maps_ || dest.pixels.data() != dest_ || versioned != versioned_ ||
                     (versioned && (versions.serial < seen_ || source.data != source_ ||
                                    source.stride != source_stride_));
  const std::size_t in_bytes = std::size_t{in_w} * 4, mid_bytes = std::size_t{out_w} * 4;
  if (fresh) {
    // Marked invalid until this call has filled every buffer, so that a
    // failed allocation never leaves half-updated rows to be trusted.
    valid_ = false;
    if (!versioned) previous_.resize(in_bytes * in_h);
    weighted_.resize(in_bytes * in_h);
    rows_.resize(mid_bytes * in_h);
    changed_.assign(in_h, 1);
    opaque_.assign(in_h, 1);
  }
  // Without maps an axis of unchanged size is copied; with them every axis
  // is resampled where its map places it.
  const Resizer::Taps* h = maps                ? &resizer_.taps_mapped(in_w, out_w, maps->first, filter)
                           : out_w != in_w ? &resizer_.taps_for(in_w, out_w, filter)
                                           : nullptr;
  const Resizer::Taps* v = maps                ? &resizer_.taps_mapped(in_h, out_h, maps->second, filter)
                           : out_h != in_h ? &resizer_.taps_for(in_h, out_h, filter)
                                           : nullptr;

  const RowTaps row = h ? row_taps(*h, h->first.data()) : RowTaps{};
  // Source rows: which changed, their opacity, and their horizontal pass.
  run_in_bands(bands, in_h, [&](std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t y = begin; y < end; ++y) {
      const std::uint8_t* s = source.row(y);
      if (versioned) {
        if (!fresh && versions.rows[y] <= seen_) {
          changed_[y] = 0;
          continue;
        }
      } else {
        std::uint8_t* prev = previous_.data() + y * in_bytes;
        if (!fresh && std::memcmp(s, prev, in_bytes) == 0) {
          changed_[y] = 0;
          continue;
        }
        std::memcpy(prev, s, in_bytes);
      }
      changed_[y] = 1;
      const bool opaque = pixels_opaque(s, in_w);
      opaque_[y] = opaque;
      const std::uint8_t* w = s;
      if (!opaque) {
        premultiply_row(s, weighted_.data() + y * in_bytes, in_w);
        w = weighted_.data() + y * in_bytes;
      }
      if (h) convolve_row(w, rows_.data() + y * mid_bytes, row, out_w, in_w);
      else std::memcpy(rows_.data() + y * mid_bytes, w, mid_bytes);
    }
  });

  // Output rows whose source rows within reach changed.
  run_in_bands(bands, out_h, [&](std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t y = begin; y < end; ++y) {
      const std::uint32_t first = v ? v->first[y] : y, count = v ? v->count[y] : 1;
      bool stale = fresh, opaque = true;
      for (std::uint32_t j = first; j < first + count; ++j) {
        stale |= changed_[j] != 0;
        opaque &= opaque_[j] != 0;
      }
      if (!stale) continue;
      if (v) convolve_column(rows_.data(), mid_bytes, first, count, v->coeffs.data() + std::size_t{y} * v->stride,
                             dest.row(y), dest.stride());
      else std::memcpy(dest.row(y), rows_.data() + y * mid_bytes, mid_bytes);
      if (!opaque) unpremultiply_pixels(dest.row(y), out_w);
    }
  });

  in_w_ = in_w;
  in_h_ = in_h;
  out_w_ = out_w;
  out_h_ = out_h;
  filter_ = filter;
  maps_ = maps;
  dest_ = dest.pixels.data();
  versioned_ = versioned;
  seen_ = versions.serial;
  source_ = source.data;
  source_stride_ = source.stride;
  valid_ = true;
  return std::all_of(opaque_.begin(), opaque_.end(), [](std::uint8_t o) { return o != 0; });
}

Canvas resize_rgba(ImageView source, std::uint32_t width, std::uint32_t height, ResampleFilter filter,
                   AlphaHandling alpha) {
  auto out = Canvas::create(width, height);
  if (!out) return Canvas{};
  Resizer resizer;
  resizer.resize(source, *out, filter, alpha);
  return std::move(*out);
}

namespace {

// `resize(piece, dest)` resamples and says whether the result is opaque.
template <class Resize>
ScaledPiece resample_scaled_clipped_with(ImageView source, std::uint32_t width, std::uint32_t height,
                                         std::int64_t x, std::int64_t y, std::uint32_t canvas_width,
                                         std::uint32_t canvas_height, Canvas& scratch, Resize&& resize) {
  if (width == 0 || height == 0) return {};
  const std::int64_t cw = canvas_width, ch = canvas_height;
  if (x >= 0 && y >= 0 && x + width <= cw && y + height <= ch) {
    if (!scratch.reshape(width, height)) return {};
    const bool opaque = resize(source, scratch);
    return {.x = x, .y = y, .drawn = true, .opaque = opaque};
  }
  const std::int64_t X0 = std::max<std::int64_t>(x, 0), X1 = std::min<std::int64_t>(x + width, cw);
  const std::int64_t Y0 = std::max<std::int64_t>(y, 0), Y1 = std::min<std::int64_t>(y + height, ch);
  if (X1 <= X0 || Y1 <= Y0) return {};
  const double rx = static_cast<double>(source.width) / width;
  const double ry = static_cast<double>(source.height) / height;
  const double sx0 = std::max((X0 - x) * rx - 2 * rx, 0.0), sx1 = std::min((X1 - x) * rx + 2 * rx, double(source.width));
  const double sy0 = std::max((Y0 - y) * ry - 2 * ry, 0.0), sy1 = std::min((Y1 - y) * ry + 2 * ry, double(source.height));
  if (sx0 >= sx1 || sy0 >= sy1) return {};
  const std::uint32_t fx0 = saturate_cast<std::uint32_t>(std::floor(sx0));
  const std::uint32_t fy0 = saturate_cast<std::uint32_t>(std::floor(sy0));
  const std::uint32_t ex = std::min(saturate_cast<std::uint32_t>(std::ceil(sx1)), source.width);
  const std::uint32_t ey = std::min(saturate_cast<std::uint32_t>(std::ceil(sy1)), source.height);
  const std::uint32_t crop_w = std::max<std::uint32_t>(ex > fx0 ? ex - fx0 : 0, 1);
  const std::uint32_t crop_h = std::max<std::uint32_t>(ey > fy0 ? ey - fy0 : 0, 1);
  const std::uint32_t dw = saturate_cast<std::uint32_t>(std::max(std::round(crop_w / rx), 1.0));
  const std::uint32_t dh = saturate_cast<std::uint32_t>(std::max(std::round(crop_h / ry), 1.0));
  const ImageView piece = source.crop(fx0, fy0, crop_w, crop_h);
  if (!scratch.reshape(dw, dh)) return {};
  const std::int64_t px = x + round_to<std::int64_t>(fx0 / rx);
  const std::int64_t py = y + round_to<std::int64_t>(fy0 / ry);
  const bool opaque = resize(piece, scratch);
  return {.x = px, .y = py, .drawn = true, .opaque = opaque};
}

}  // namespace

void paste_scaled_clipped(ImageView source, std::uint32_t width, std::uint32_t height, std::int64_t x,
                          std::int64_t y, Canvas& canvas, ResampleFilter filter, Resizer& resizer,
                          Canvas& scratch, RowBands* bands) {
  const ScaledPiece where = resample_scaled_clipped_with(
      source, width, height, x, y, canvas.width, canvas.height, scratch, [&](ImageView piece, Canvas& dest) {
        return resizer.resize(piece, dest, filter, AlphaHandling::alpha_weighted, bands);
      });
  place_scaled_piece(canvas, scratch, where);
}

ScaledPiece resample_scaled_clipped(ImageView source, std::uint32_t width, std::uint32_t height, std::int64_t x,
                                    std::int64_t y, std::uint32_t canvas_width, std::uint32_t canvas_height,
                                    ResampleFilter filter, FrameResizer& resizer, Canvas& scratch, RowBands* bands,
                                    RowVersions versions) {
  return resample_scaled_clipped_with(
      source, width, height, x, y, canvas_width, canvas_height, scratch, [&](ImageView piece, Canvas& dest) {
        return resizer.resize(piece, dest, filter, bands, crop_versions(source, piece, versions));
      });
}

ScaledPiece resample_scaled_clipped(ImageView source, std::uint32_t width, std::uint32_t height, std::int64_t x,
                                    std::int64_t y, std::uint32_t canvas_width, std::uint32_t canvas_height,
                                    ResampleFilter filter, Resizer& resizer, Canvas& scratch, RowBands* bands) {
  return resample_scaled_clipped_with(
      source, width, height, x, y, canvas_width, canvas_height, scratch, [&](ImageView piece, Canvas& dest) {
        return resizer.resize(piece, dest, filter, AlphaHandling::alpha_weighted, bands);
      });
}

void place_scaled_piece(Canvas& canvas, ImageView piece, const ScaledPiece& where) {
  if (!where.drawn) return;
  if (where.opaque) copy_image_at(canvas, piece, where.x, where.y);
  else blend_image(canvas, piece, where.x, where.y);
}

namespace {

// What a picture at a fractional place puts on the canvas: the pixels of
// `area` that are on it, the source rectangle their filter taps reach (so
// that only it is resampled) and where each pixel samples that rectangle.
struct PlacedPiece {
  std::int64_t x = 0, y = 0;        // canvas position of the first pixel
  std::uint32_t width = 0, height = 0;
  ImageView source;                 // the part of the picture under them
  AxisMap map_x, map_y;             // from the pixels to `source`
};

// One axis: the pixels [p0, p1) of a picture placed at `at` with `size`
// canvas pixels over `in` source pixels. Gives the first source pixel and
// the count under them, and the map relative to that first pixel.
void placed_axis(std::int64_t p0, std::int64_t p1, double at, double size, std::uint32_t in, double reach_per_pixel,
                 std::uint32_t& first, std::uint32_t& count, AxisMap& map) {
  const double scale = in / size;
  const double reach = reach_per_pixel * std::max(scale, 1.0) + 1;
  const double lo = (static_cast<double>(p0) + 0.5 - at) * scale - reach;
  const double hi = (static_cast<double>(p1) - 0.5 - at) * scale + reach;
  // As many source pixels wherever the fraction falls, so that a picture
  // gliding at one scale keeps the buffers of its first frame.
  const std::uint32_t span = saturate_cast<std::uint32_t>(std::ceil(hi - lo)) + 1;
  first = std::min(saturate_cast<std::uint32_t>(std::max(std::floor(lo), 0.0)), in - 1);
  count = std::clamp<std::uint32_t>(span, 1, in - first);
  map = {scale, (static_cast<double>(p0) - at) * scale - first};
}

std::optional<PlacedPiece> placed_piece(ImageView source, const PlacedRect& place, const PixelRect& area,
                                        std::uint32_t canvas_width, std::uint32_t canvas_height,
                                        ResampleFilter filter) {
  if (source.empty() || area.empty()) return std::nullopt;
  if (!std::isfinite(place.x) || !std::isfinite(place.y) || !(place.width > 0) || !(place.height > 0) ||
      !std::isfinite(place.width) || !std::isfinite(place.height))
    return std::nullopt;
  const std::int64_t x0 = std::max<std::int64_t>(area.x, 0);
  const std::int64_t x1 = std::min<std::int64_t>(area.x + area.width, canvas_width);
  const std::int64_t y0 = std::max<std::int64_t>(area.y, 0);
  const std::int64_t y1 = std::min<std::int64_t>(area.y + area.height, canvas_height);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  PlacedPiece p{.x = x0, .y = y0, .width = static_cast<std::uint32_t>(x1 - x0),
                .height = static_cast<std::uint32_t>(y1 - y0)};
  std::uint32_t fx = 0, fy = 0, cw = 0, ch = 0;
  placed_axis(x0, x1, place.x, place.width, source.width, support(filter), fx, cw, p.map_x);
  placed_axis(y0, y1, place.y, place.height, source.height, support(filter), fy, ch, p.map_y);
  p.source = source.crop(fx, fy, cw, ch);
  return p;
}

}  // namespace

ScaledPiece resample_placed(ImageView source, const PlacedRect& place, const PixelRect& area,
                            std::uint32_t canvas_width, std::uint32_t canvas_height, ResampleFilter filter,
                            FrameResizer& resizer, Canvas& scratch, RowBands* bands, RowVersions versions) {
  const std::optional<PlacedPiece> p = placed_piece(source, place, area, canvas_width, canvas_height, filter);
  if (!p || !scratch.reshape(p->width, p->height)) return {};
  const bool opaque = resizer.resize(p->source, scratch, p->map_x, p->map_y, filter, bands,
                                     crop_versions(source, p->source, versions));
  return {.x = p->x, .y = p->y, .drawn = true, .opaque = opaque};
}

void paste_placed(ImageView source, const PlacedRect& place, const PixelRect& area, Canvas& canvas,
                  ResampleFilter filter, Resizer& resizer, Canvas& scratch, RowBands* bands) {
  const std::optional<PlacedPiece> p = placed_piece(source, place, area, canvas.width, canvas.height, filter);
  if (!p || !scratch.reshape(p->width, p->height)) return;
  const bool opaque =
      resizer.resize_mapped(p->source, scratch, p->map_x, p->map_y, filter, AlphaHandling::alpha_weighted, bands);
  place_scaled_piece(canvas, scratch, {.x = p->x, .y = p->y, .drawn = true, .opaque = opaque});
}

}  // namespace tapeloom
