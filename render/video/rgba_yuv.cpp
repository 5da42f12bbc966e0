#include "render/video/rgba_yuv.hpp"

#include <algorithm>
#include <initializer_list>

#include "core/cpu_features.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tapeloom {
namespace {

// ffmpeg's BT.709 limited-range weights, in 1/32768ths: its inverse of the
// decoding table it keeps for that matrix. Each chroma row sums to about 0,
// so grey has U = V = 128.
constexpr int kYR = 5983, kYG = 20127, kYB = 2032;
constexpr int kUR = -3298, kUG = -11094, kUB = 14392;
constexpr int kVR = 14392, kVG = -13073, kVB = -1320;
// Luma: 16 where the range starts, then ffmpeg's two roundings (to 1/64
// steps, then to whole steps) folded into one.
constexpr int kLumaShift = 15;
constexpr int kLumaRound = (16 << kLumaShift) + (1 << 8) + (1 << 14);
// Chroma of a horizontal pair, from the sums of its two pixels, in 1/64
// steps: 128 twice where the range centres, and half a 1/64 step.
constexpr int kPairShift = 10;
constexpr int kPairRound = (256 << 15) + (1 << 9);
// Two rows' pairs in 1/64 steps, added: whole steps, rounded.
constexpr int kBlockShift = 7;
constexpr int kBlockRound = 1 << 6;

// One pair of rows: `r1` and `y1` may be `r0` and `y0` again for a lone
// last row, which then makes its chroma from itself.
struct RowPair {
  const std::uint8_t* r0;
  const std::uint8_t* r1;
  std::uint8_t* y0;
  std::uint8_t* y1;
  std::uint8_t* u;
  std::uint8_t* v;
};

inline std::uint8_t luma(const std::uint8_t* p) {
  return static_cast<std::uint8_t>((kYR * p[0] + kYG * p[1] + kYB * p[2] + kLumaRound) >> kLumaShift);
}

inline int pair_chroma(const std::uint8_t* a, const std::uint8_t* b, int wr, int wg, int wb) {
  return (wr * (a[0] + b[0]) + wg * (a[1] + b[1]) + wb * (a[2] + b[2]) + kPairRound) >> kPairShift;
}

// Columns from the even column `x` to `width`; an odd last column stands in
// for its missing neighbour.
void convert_columns_scalar(const RowPair& rows, std::uint32_t x, std::uint32_t width) {
  for (; x < width; x += 2) {
    const std::uint32_t x1 = x + 1 < width ? x + 1 : x;
    const std::uint8_t* a = rows.r0 + std::size_t{x} * 4;
    const std::uint8_t* b = rows.r0 + std::size_t{x1} * 4;
    const std::uint8_t* c = rows.r1 + std::size_t{x} * 4;
    const std::uint8_t* d = rows.r1 + std::size_t{x1} * 4;
    rows.y0[x] = luma(a);
    rows.y1[x] = luma(c);
    if (x1 != x) {
      rows.y0[x1] = luma(b);
      rows.y1[x1] = luma(d);
    }
    const int u = pair_chroma(a, b, kUR, kUG, kUB) + pair_chroma(c, d, kUR, kUG, kUB);
    const int v = pair_chroma(a, b, kVR, kVG, kVB) + pair_chroma(c, d, kVR, kVG, kVB);
    rows.u[x / 2] = static_cast<std::uint8_t>((u + kBlockRound) >> kBlockShift);
    rows.v[x / 2] = static_cast<std::uint8_t>((v + kBlockRound) >> kBlockShift);
  }
}

void convert_row_pair_scalar(const RowPair& rows, std::uint32_t width) { convert_columns_scalar(rows, 0, width); }

#if defined(__x86_64__)
// Two 16-bit weights side by side, as madd pairs them.
constexpr int weights(int low, int high) {
  return static_cast<int>(static_cast<std::uint16_t>(low) |
                          (static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16));
}

// Four pixels of a row as 16-bit lanes: red and blue of each pixel, then
// green and alpha.
struct Quad {
  __m128i rb;
  __m128i ga;
};

inline Quad load_quad(const std::uint8_t* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return {_mm_and_si128(v, _mm_set1_epi32(0x00FF00FF)), _mm_srli_epi16(v, 8)};
}

// The four pixels' luma in 32-bit lanes.
inline __m128i luma_sse2(const Quad& q) {
  const __m128i sum = _mm_add_epi32(_mm_madd_epi16(q.rb, _mm_set1_epi32(weights(kYR, kYB))),
                                    _mm_madd_epi16(q.ga, _mm_set1_epi32(weights(kYG, 0))));
  return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(kLumaRound)), kLumaShift);
}

// Each even pixel's lanes plus its odd neighbour's, the two pairs' sums in
// the low and again in the high half.
inline __m128i pair_sums(__m128i lanes) {
  return _mm_shuffle_epi32(_mm_add_epi16(lanes, _mm_srli_epi64(lanes, 32)), _MM_SHUFFLE(2, 0, 2, 0));
}

// The chroma of the two pairs of four pixels of one row in 1/64 steps, in
// 32-bit lanes: U of the first and second pair, then V of both.
inline __m128i pair_chroma_sse2(const Quad& q) {
  const __m128i w_rb = _mm_setr_epi32(weights(kUR, kUB), weights(kUR, kUB), weights(kVR, kVB), weights(kVR, kVB));
  const __m128i w_ga = _mm_setr_epi32(weights(kUG, 0), weights(kUG, 0), weights(kVG, 0), weights(kVG, 0));
  const __m128i sum = _mm_add_epi32(_mm_madd_epi16(pair_sums(q.rb), w_rb), _mm_madd_epi16(pair_sums(q.ga), w_ga));
  return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(kPairRound)), kPairShift);
}

// The chroma of the two 2x2 blocks under four pixels of two rows, laid out
// as pair_chroma_sse2 gives it.
inline __m128i chroma_sse2(const Quad& top, const Quad& bottom) {
  const __m128i sum = _mm_add_epi32(pair_chroma_sse2(top), pair_chroma_sse2(bottom));
  return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(kBlockRound)), kBlockShift);
}

// Sixteen columns a step from the even column `x`, the rest by the scalar
// code.
void convert_columns_sse2(const RowPair& rows, std::uint32_t x, std::uint32_t width) {
  for (; x + 16 <= width; x += 16) {
    const std::uint8_t* p0 = rows.r0 + std::size_t{x} * 4;
    const std::uint8_t* p1 = rows.r1 + std::size_t{x} * 4;
    const Quad a0 = load_quad(p0), a1 = load_quad(p0 + 16), a2 = load_quad(p0 + 32), a3 = load_quad(p0 + 48);
    const Quad b0 = load_quad(p1), b1 = load_quad(p1 + 16), b2 = load_quad(p1 + 32), b3 = load_quad(p1 + 48);
    const __m128i y0 = _mm_packus_epi16(_mm_packs_epi32(luma_sse2(a0), luma_sse2(a1)),
                                        _mm_packs_epi32(luma_sse2(a2), luma_sse2(a3)));
    const __m128i y1 = _mm_packus_epi16(_mm_packs_epi32(luma_sse2(b0), luma_sse2(b1)),
                                        _mm_packs_epi32(luma_sse2(b2), luma_sse2(b3)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.y0 + x), y0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.y1 + x), y1);
    const __m128i c0 = chroma_sse2(a0, b0), c1 = chroma_sse2(a1, b1);
    const __m128i c2 = chroma_sse2(a2, b2), c3 = chroma_sse2(a3, b3);
    const __m128i u = _mm_packs_epi32(_mm_unpacklo_epi64(c0, c1), _mm_unpacklo_epi64(c2, c3));
    const __m128i v = _mm_packs_epi32(_mm_unpackhi_epi64(c0, c1), _mm_unpackhi_epi64(c2, c3));
    const __m128i uv = _mm_packus_epi16(u, v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.u + x / 2), uv);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.v + x / 2), _mm_srli_si128(uv, 8));
  }
  convert_columns_scalar(rows, x, width);
}

void convert_row_pair_sse2(const RowPair& rows, std::uint32_t width) { convert_columns_sse2(rows, 0, width); }

// The same steps on eight pixels at a time. Each 128-bit half of a register
// works as the SSE2 code does; the packs interleave the halves, which one
// permutation per store puts back in order.
struct Oct {
  __m256i rb;
  __m256i ga;
};

[[gnu::target("avx2")]] inline Oct load_oct(const std::uint8_t* p) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return {_mm256_and_si256(v, _mm256_set1_epi32(0x00FF00FF)), _mm256_srli_epi16(v, 8)};
}

[[gnu::target("avx2")]] inline __m256i luma_avx2(const Oct& q) {
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(q.rb, _mm256_set1_epi32(weights(kYR, kYB))),
                                       _mm256_madd_epi16(q.ga, _mm256_set1_epi32(weights(kYG, 0))));
  return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(kLumaRound)), kLumaShift);
}

[[gnu::target("avx2")]] inline __m256i pair_sums_avx2(__m256i lanes) {
  return _mm256_shuffle_epi32(_mm256_add_epi16(lanes, _mm256_srli_epi64(lanes, 32)), _MM_SHUFFLE(2, 0, 2, 0));
}

[[gnu::target("avx2")]] inline __m256i pair_chroma_avx2(const Oct& q) {
  const __m256i w_rb = _mm256_setr_epi32(weights(kUR, kUB), weights(kUR, kUB), weights(kVR, kVB), weights(kVR, kVB),
                                         weights(kUR, kUB), weights(kUR, kUB), weights(kVR, kVB), weights(kVR, kVB));
  const __m256i w_ga = _mm256_setr_epi32(weights(kUG, 0), weights(kUG, 0), weights(kVG, 0), weights(kVG, 0),
                                         weights(kUG, 0), weights(kUG, 0), weights(kVG, 0), weights(kVG, 0));
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(pair_sums_avx2(q.rb), w_rb),
                                       _mm256_madd_epi16(pair_sums_avx2(q.ga), w_ga));
  return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(kPairRound)), kPairShift);
}

// The chroma of the four 2x2 blocks under eight pixels of two rows: U of
// the four blocks in the low half, V in the high half.
[[gnu::target("avx2")]] inline __m256i chroma_avx2(const Oct& top, const Oct& bottom) {
  const __m256i sum = _mm256_add_epi32(pair_chroma_avx2(top), pair_chroma_avx2(bottom));
  const __m256i uv = _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(kBlockRound)), kBlockShift);
  // U0 U1 V0 V1 | U2 U3 V2 V3  ->  U0 U1 U2 U3 | V0 V1 V2 V3
  return _mm256_permute4x64_epi64(uv, _MM_SHUFFLE(3, 1, 2, 0));
}

// Bytes of packus(packs(a, b), packs(c, d)) in the order of a, b, c, d when
// each holds its values low half first.
[[gnu::target("avx2")]] inline __m256i pack_in_order(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
  return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Thirty-two columns a step, the rest by the SSE2 code.
[[gnu::target("avx2")]] void convert_row_pair_avx2(const RowPair& rows, std::uint32_t width) {
  std::uint32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    const std::uint8_t* p0 = rows.r0 + std::size_t{x} * 4;
    const std::uint8_t* p1 = rows.r1 + std::size_t{x} * 4;
    const Oct a0 = load_oct(p0), a1 = load_oct(p0 + 32), a2 = load_oct(p0 + 64), a3 = load_oct(p0 + 96);
    const Oct b0 = load_oct(p1), b1 = load_oct(p1 + 32), b2 = load_oct(p1 + 64), b3 = load_oct(p1 + 96);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows.y0 + x),
                        pack_in_order(luma_avx2(a0), luma_avx2(a1), luma_avx2(a2), luma_avx2(a3)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows.y1 + x),
                        pack_in_order(luma_avx2(b0), luma_avx2(b1), luma_avx2(b2), luma_avx2(b3)));
    const __m256i c0 = chroma_avx2(a0, b0), c1 = chroma_avx2(a1, b1);
    const __m256i c2 = chroma_avx2(a2, b2), c3 = chroma_avx2(a3, b3);
    const __m256i uv = pack_in_order(_mm256_permute2x128_si256(c0, c1, 0x20), _mm256_permute2x128_si256(c2, c3, 0x20),
                                     _mm256_permute2x128_si256(c0, c1, 0x31), _mm256_permute2x128_si256(c2, c3, 0x31));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.u + x / 2), _mm256_castsi256_si128(uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.v + x / 2), _mm256_extracti128_si256(uv, 1));
  }
  convert_columns_sse2(rows, x, width);
}
#endif

}  // namespace

bool yuv_kernel_supported(YuvKernel kernel) {
  switch (kernel) {
    case YuvKernel::scalar:
      return true;
#if defined(__x86_64__)
    case YuvKernel::sse2:
      return true;
    case YuvKernel::avx2:
      return cpu_has_avx2();
#endif
    default:
      return false;
  }
}

YuvKernel best_yuv_kernel() {
  static const YuvKernel best = [] {
    for (YuvKernel k : {YuvKernel::avx2, YuvKernel::sse2}) {
      if (yuv_kernel_supported(k)) return k;
    }
    return YuvKernel::scalar;
  }();
  return best;
}

void rgba_to_yuv420_rows(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::uint8_t* yuv,
                         std::uint32_t begin, std::uint32_t end, [[maybe_unused]] YuvKernel kernel) {
  void (*convert_row_pair)(const RowPair&, std::uint32_t) = convert_row_pair_scalar;
#if defined(__x86_64__)
  if (kernel == YuvKernel::sse2) convert_row_pair = convert_row_pair_sse2;
  if (kernel == YuvKernel::avx2) convert_row_pair = convert_row_pair_avx2;
#endif
  const Yuv420Layout layout = yuv420_layout(width, height);
  const std::size_t stride = std::size_t{width} * 4;
  std::uint8_t* const u = yuv + layout.u_offset();
  std::uint8_t* const v = yuv + layout.v_offset();
  end = static_cast<std::uint32_t>(std::min<std::size_t>(end, layout.chroma_height));
  for (std::size_t cy = begin; cy < end; ++cy) {
    const std::size_t y0 = 2 * cy;
    const std::size_t y1 = y0 + 1 < height ? y0 + 1 : y0;
    convert_row_pair({rgba + y0 * stride, rgba + y1 * stride, yuv + y0 * width, yuv + y1 * width,
                      u + cy * layout.chroma_width, v + cy * layout.chroma_width},
                     width);
  }
}

}  // namespace tapeloom
