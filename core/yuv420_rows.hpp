#pragma once
// The frame shared by the conversions of 32-bit pixels into planar 4:2:0:
// two rows at a time, 32 columns a step with AVX2, then 16 with SSE2, then a
// pair of columns at a time. Each conversion brings its arithmetic as a
// `Matrix` type with
//   static constexpr LumaWeights kLuma;
//   static void block(a, b, c, d, u, v);
//     the chroma of the 2x2 block of pixels a b over c d, written to *u, *v
//   static __m128i block_sse2(const Quad& top, const Quad& bottom);
//     the chroma of the two blocks under four pixels of two rows, in 32-bit
//     lanes: U of the first and second block, then V of both
//   static __m256i block_avx2(const Oct& top, const Oct& bottom);
//     the same in each 128-bit half, for eight pixels
// The fourth byte of a pixel is never read.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/cpu_features.hpp"
#include "core/yuv420_layout.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tapeloom::yuv420_rows {

// A pixel's luma: (w0 × byte 0 + w1 × byte 1 + w2 × byte 2 + round) >> shift,
// all weights positive.
struct LumaWeights {
  int w0, w1, w2, round, shift;
};

// One pair of rows: `r1` and `y1` may be `r0` and `y0` again for a lone last
// row, which then makes its chroma from itself.
struct RowPair {
  const std::uint8_t* r0;
  const std::uint8_t* r1;
  std::uint8_t* y0;
  std::uint8_t* y1;
  std::uint8_t* u;
  std::uint8_t* v;
};

template <class Matrix>
inline std::uint8_t luma(const std::uint8_t* p) {
  constexpr LumaWeights w = Matrix::kLuma;
  return static_cast<std::uint8_t>((w.w0 * p[0] + w.w1 * p[1] + w.w2 * p[2] + w.round) >> w.shift);
}

// Columns from the even column `x` to `width`; an odd last column stands in
// for its missing neighbour.
template <class Matrix>
void columns_scalar(const RowPair& rows, std::uint32_t x, std::uint32_t width) {
  for (; x < width; x += 2) {
    const std::uint32_t x1 = x + 1 < width ? x + 1 : x;
    const std::uint8_t* a = rows.r0 + std::size_t{x} * 4;
    const std::uint8_t* b = rows.r0 + std::size_t{x1} * 4;
    const std::uint8_t* c = rows.r1 + std::size_t{x} * 4;
    const std::uint8_t* d = rows.r1 + std::size_t{x1} * 4;
    rows.y0[x] = luma<Matrix>(a);
    rows.y1[x] = luma<Matrix>(c);
    if (x1 != x) {
      rows.y0[x1] = luma<Matrix>(b);
      rows.y1[x1] = luma<Matrix>(d);
    }
    Matrix::block(a, b, c, d, rows.u + x / 2, rows.v + x / 2);
  }
}

#if defined(__x86_64__)
// Two 16-bit weights side by side, as madd pairs them.
constexpr int weights(int low, int high) {
  return static_cast<int>(static_cast<std::uint16_t>(low) |
                          (static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16));
}

// Four pixels of a row as 16-bit lanes: bytes 0 and 2 of each pixel, then
// bytes 1 and 3.
struct Quad {
  __m128i even;
  __m128i odd;
};

inline Quad load_quad(const std::uint8_t* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return {_mm_and_si128(v, _mm_set1_epi32(0x00FF00FF)), _mm_srli_epi16(v, 8)};
}

// Each even pixel's lanes plus its odd neighbour's, the two pairs' sums in
// the low and again in the high half.
inline __m128i pair_sums(__m128i lanes) {
  return _mm_shuffle_epi32(_mm_add_epi16(lanes, _mm_srli_epi64(lanes, 32)), _MM_SHUFFLE(2, 0, 2, 0));
}

// The four pixels' luma in 32-bit lanes.
template <class Matrix>
inline __m128i luma_sse2(const Quad& q) {
  constexpr LumaWeights w = Matrix::kLuma;
  const __m128i sum = _mm_add_epi32(_mm_madd_epi16(q.even, _mm_set1_epi32(weights(w.w0, w.w2))),
                                    _mm_madd_epi16(q.odd, _mm_set1_epi32(weights(w.w1, 0))));
  return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(w.round)), w.shift);
}

// Sixteen columns a step from the even column `x`, the rest by the scalar
// code.
template <class Matrix>
void columns_sse2(const RowPair& rows, std::uint32_t x, std::uint32_t width) {
  for (; x + 16 <= width; x += 16) {
    const std::uint8_t* p0 = rows.r0 + std::size_t{x} * 4;
    const std::uint8_t* p1 = rows.r1 + std::size_t{x} * 4;
    const Quad a0 = load_quad(p0), a1 = load_quad(p0 + 16), a2 = load_quad(p0 + 32), a3 = load_quad(p0 + 48);
    const Quad b0 = load_quad(p1), b1 = load_quad(p1 + 16), b2 = load_quad(p1 + 32), b3 = load_quad(p1 + 48);
    const __m128i y0 = _mm_packus_epi16(_mm_packs_epi32(luma_sse2<Matrix>(a0), luma_sse2<Matrix>(a1)),
                                        _mm_packs_epi32(luma_sse2<Matrix>(a2), luma_sse2<Matrix>(a3)));
    const __m128i y1 = _mm_packus_epi16(_mm_packs_epi32(luma_sse2<Matrix>(b0), luma_sse2<Matrix>(b1)),
                                        _mm_packs_epi32(luma_sse2<Matrix>(b2), luma_sse2<Matrix>(b3)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.y0 + x), y0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.y1 + x), y1);
    const __m128i c0 = Matrix::block_sse2(a0, b0), c1 = Matrix::block_sse2(a1, b1);
    const __m128i c2 = Matrix::block_sse2(a2, b2), c3 = Matrix::block_sse2(a3, b3);
    const __m128i u = _mm_packs_epi32(_mm_unpacklo_epi64(c0, c1), _mm_unpacklo_epi64(c2, c3));
    const __m128i v = _mm_packs_epi32(_mm_unpackhi_epi64(c0, c1), _mm_unpackhi_epi64(c2, c3));
    const __m128i uv = _mm_packus_epi16(u, v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.u + x / 2), uv);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.v + x / 2), _mm_srli_si128(uv, 8));
  }
  columns_scalar<Matrix>(rows, x, width);
}

// The same steps on eight pixels at a time. Each 128-bit half of a register
// works as the SSE2 code does; the packs interleave the halves, which one
// permutation per store puts back in order.
struct Oct {
  __m256i even;
  __m256i odd;
};

[[gnu::target("avx2")]] inline Oct load_oct(const std::uint8_t* p) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return {_mm256_and_si256(v, _mm256_set1_epi32(0x00FF00FF)), _mm256_srli_epi16(v, 8)};
}

[[gnu::target("avx2")]] inline __m256i pair_sums_avx2(__m256i lanes) {
  return _mm256_shuffle_epi32(_mm256_add_epi16(lanes, _mm256_srli_epi64(lanes, 32)), _MM_SHUFFLE(2, 0, 2, 0));
}

template <class Matrix>
[[gnu::target("avx2")]] inline __m256i luma_avx2(const Oct& q) {
  constexpr LumaWeights w = Matrix::kLuma;
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(q.even, _mm256_set1_epi32(weights(w.w0, w.w2))),
                                       _mm256_madd_epi16(q.odd, _mm256_set1_epi32(weights(w.w1, 0))));
  return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(w.round)), w.shift);
}

// Bytes of packus(packs(a, b), packs(c, d)) in the order of a, b, c, d when
// each holds its values low half first.
[[gnu::target("avx2")]] inline __m256i pack_in_order(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
  return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// The chroma of the four 2x2 blocks under eight pixels of two rows: U of
// the four blocks in the low half, V in the high half.
template <class Matrix>
[[gnu::target("avx2")]] inline __m256i chroma_avx2(const Oct& top, const Oct& bottom) {
  // U0 U1 V0 V1 | U2 U3 V2 V3  ->  U0 U1 U2 U3 | V0 V1 V2 V3
  return _mm256_permute4x64_epi64(Matrix::block_avx2(top, bottom), _MM_SHUFFLE(3, 1, 2, 0));
}

// Thirty-two columns a step from the even column `x`, the rest by the SSE2
// code.
template <class Matrix>
[[gnu::target("avx2")]] void columns_avx2(const RowPair& rows, std::uint32_t x, std::uint32_t width) {
  for (; x + 32 <= width; x += 32) {
    const std::uint8_t* p0 = rows.r0 + std::size_t{x} * 4;
    const std::uint8_t* p1 = rows.r1 + std::size_t{x} * 4;
    const Oct a0 = load_oct(p0), a1 = load_oct(p0 + 32), a2 = load_oct(p0 + 64), a3 = load_oct(p0 + 96);
    const Oct b0 = load_oct(p1), b1 = load_oct(p1 + 32), b2 = load_oct(p1 + 64), b3 = load_oct(p1 + 96);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows.y0 + x),
                        pack_in_order(luma_avx2<Matrix>(a0), luma_avx2<Matrix>(a1), luma_avx2<Matrix>(a2),
                                      luma_avx2<Matrix>(a3)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows.y1 + x),
                        pack_in_order(luma_avx2<Matrix>(b0), luma_avx2<Matrix>(b1), luma_avx2<Matrix>(b2),
                                      luma_avx2<Matrix>(b3)));
    const __m256i c0 = chroma_avx2<Matrix>(a0, b0), c1 = chroma_avx2<Matrix>(a1, b1);
    const __m256i c2 = chroma_avx2<Matrix>(a2, b2), c3 = chroma_avx2<Matrix>(a3, b3);
    const __m256i uv = pack_in_order(_mm256_permute2x128_si256(c0, c1, 0x20), _mm256_permute2x128_si256(c2, c3, 0x20),
                                     _mm256_permute2x128_si256(c0, c1, 0x31), _mm256_permute2x128_si256(c2, c3, 0x31));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.u + x / 2), _mm256_castsi256_si128(uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.v + x / 2), _mm256_extracti128_si256(uv, 1));
  }
  columns_sse2<Matrix>(rows, x, width);
}
#endif

// Converts the row pairs [begin, end) of `pixels` (`width` x `height`, rows
// `stride` bytes apart) into `out`, laid out as yuv420_layout gives: rows
// 2 x begin up to 2 x end of the Y plane and rows begin up to end of the U
// and V planes, nothing else. `kernel` must be supported.
template <class Matrix>
void convert(const std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
             std::uint8_t* out, std::uint32_t begin, std::uint32_t end, [[maybe_unused]] PixelKernel kernel) {
  void (*row_pair)(const RowPair&, std::uint32_t, std::uint32_t) = columns_scalar<Matrix>;
#if defined(__x86_64__)
  if (kernel == PixelKernel::sse2) row_pair = columns_sse2<Matrix>;
  if (kernel == PixelKernel::avx2) row_pair = columns_avx2<Matrix>;
#endif
  const Yuv420Layout layout = yuv420_layout(width, height);
  std::uint8_t* const u = out + layout.u_offset();
  std::uint8_t* const v = out + layout.v_offset();
  end = static_cast<std::uint32_t>(std::min<std::size_t>(end, layout.chroma_height));
  for (std::size_t cy = begin; cy < end; ++cy) {
    const std::size_t y0 = 2 * cy;
    const std::size_t y1 = y0 + 1 < height ? y0 + 1 : y0;
    row_pair({pixels + y0 * stride, pixels + y1 * stride, out + y0 * width, out + y1 * width,
              u + cy * layout.chroma_width, v + cy * layout.chroma_width},
             0, width);
  }
}

}  // namespace tapeloom::yuv420_rows
