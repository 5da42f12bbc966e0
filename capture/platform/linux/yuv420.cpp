#include "capture/platform/linux/yuv420.hpp"

#include <initializer_list>

#include "core/cpu_features.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tapeloom {
namespace {

// BT.601 limited range in fixed point: luma weights in 1/32768ths, chroma
// weights in 1/32768ths of the sum of a 2x2 block (so 1/131072ths of its
// mean). Each row of chroma weights sums to 0, so grey has U = V = 128.
constexpr int kYR = 8414, kYG = 16519, kYB = 3208;
constexpr int kUR = -4857, kUG = -9535, kUB = 14392;
constexpr int kVR = 14392, kVG = -12052, kVB = -2340;
constexpr int kLumaShift = 15, kChromaShift = 17;
// 16 and 128 where the ranges start, and the rounding: half a step, and a
// little more for luma. With these our luma equals ffmpeg's for every
// colour, and every value is the nearest to the exact one but where the exact
// one lies within a hundredth of a step of halfway.
constexpr int kLumaOffset = (16 << kLumaShift) + (1 << (kLumaShift - 1)) + (1 << (kLumaShift - 7));
constexpr int kChromaOffset = (128 << kChromaShift) + (1 << (kChromaShift - 1));

struct Planes {
  std::uint8_t* y;
  std::uint8_t* u;
  std::uint8_t* v;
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

inline std::uint8_t luma(const std::uint8_t* p) {
  return static_cast<std::uint8_t>((kYB * p[0] + kYG * p[1] + kYR * p[2] + kLumaOffset) >> kLumaShift);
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
    const int sb = a[0] + b[0] + c[0] + d[0];
    const int sg = a[1] + b[1] + c[1] + d[1];
    const int sr = a[2] + b[2] + c[2] + d[2];
    rows.u[x / 2] = static_cast<std::uint8_t>((kUB * sb + kUG * sg + kUR * sr + kChromaOffset) >> kChromaShift);
    rows.v[x / 2] = static_cast<std::uint8_t>((kVB * sb + kVG * sg + kVR * sr + kChromaOffset) >> kChromaShift);
  }
}

#if defined(__x86_64__)
// Two 16-bit weights side by side, as madd pairs them.
constexpr int weights(int low, int high) {
  return static_cast<int>(static_cast<std::uint16_t>(low) |
                          (static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16));
}

// Four pixels of a row as 16-bit lanes: blue and red of each pixel, then
// green and the unused byte.
struct Quad {
  __m128i br;
  __m128i gx;
};

inline Quad load_quad(const std::uint8_t* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return {_mm_and_si128(v, _mm_set1_epi32(0x00FF00FF)), _mm_srli_epi16(v, 8)};
}

// The four pixels' luma in 32-bit lanes.
inline __m128i luma_sse2(const Quad& q) {
  const __m128i sum = _mm_add_epi32(_mm_madd_epi16(q.br, _mm_set1_epi32(weights(kYB, kYR))),
                                    _mm_madd_epi16(q.gx, _mm_set1_epi32(weights(kYG, 0))));
  return _mm_srli_epi32(_mm_add_epi32(sum, _mm_set1_epi32(kLumaOffset)), kLumaShift);
}

// The chroma of the two 2x2 blocks under four pixels of two rows, in 32-bit
// lanes: U of the first and second block, then V of both.
inline __m128i chroma_sse2(const Quad& top, const Quad& bottom) {
  // Column sums, then each even pixel's lanes add its odd neighbour's.
  __m128i br = _mm_add_epi16(top.br, bottom.br);
  __m128i gx = _mm_add_epi16(top.gx, bottom.gx);
  br = _mm_add_epi16(br, _mm_srli_epi64(br, 32));
  gx = _mm_add_epi16(gx, _mm_srli_epi64(gx, 32));
  br = _mm_shuffle_epi32(br, _MM_SHUFFLE(2, 0, 2, 0));
  gx = _mm_shuffle_epi32(gx, _MM_SHUFFLE(2, 0, 2, 0));
  const __m128i w_br = _mm_setr_epi32(weights(kUB, kUR), weights(kUB, kUR), weights(kVB, kVR), weights(kVB, kVR));
  const __m128i w_gx = _mm_setr_epi32(weights(kUG, 0), weights(kUG, 0), weights(kVG, 0), weights(kVG, 0));
  const __m128i sum = _mm_add_epi32(_mm_madd_epi16(br, w_br), _mm_madd_epi16(gx, w_gx));
  return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(kChromaOffset)), kChromaShift);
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
  __m256i br;
  __m256i gx;
};

[[gnu::target("avx2")]] inline Oct load_oct(const std::uint8_t* p) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return {_mm256_and_si256(v, _mm256_set1_epi32(0x00FF00FF)), _mm256_srli_epi16(v, 8)};
}

[[gnu::target("avx2")]] inline __m256i luma_avx2(const Oct& q) {
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(q.br, _mm256_set1_epi32(weights(kYB, kYR))),
                                       _mm256_madd_epi16(q.gx, _mm256_set1_epi32(weights(kYG, 0))));
  return _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(kLumaOffset)), kLumaShift);
}

// The chroma of the four 2x2 blocks under eight pixels of two rows: U of
// the four blocks in the low half, V in the high half.
[[gnu::target("avx2")]] inline __m256i chroma_avx2(const Oct& top, const Oct& bottom) {
  __m256i br = _mm256_add_epi16(top.br, bottom.br);
  __m256i gx = _mm256_add_epi16(top.gx, bottom.gx);
  br = _mm256_add_epi16(br, _mm256_srli_epi64(br, 32));
  gx = _mm256_add_epi16(gx, _mm256_srli_epi64(gx, 32));
  br = _mm256_shuffle_epi32(br, _MM_SHUFFLE(2, 0, 2, 0));
  gx = _mm256_shuffle_epi32(gx, _MM_SHUFFLE(2, 0, 2, 0));
  const __m256i w_br = _mm256_setr_epi32(weights(kUB, kUR), weights(kUB, kUR), weights(kVB, kVR), weights(kVB, kVR),
                                         weights(kUB, kUR), weights(kUB, kUR), weights(kVB, kVR), weights(kVB, kVR));
  const __m256i w_gx = _mm256_setr_epi32(weights(kUG, 0), weights(kUG, 0), weights(kVG, 0), weights(kVG, 0),
                                         weights(kUG, 0), weights(kUG, 0), weights(kVG, 0), weights(kVG, 0));
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(br, w_br), _mm256_madd_epi16(gx, w_gx));
  const __m256i uv = _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(kChromaOffset)), kChromaShift);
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

void convert_row_pair_scalar(const RowPair& rows, std::uint32_t width) { convert_columns_scalar(rows, 0, width); }

}  // namespace

bool yuv420_kernel_supported(Yuv420Kernel kernel) {
  switch (kernel) {
    case Yuv420Kernel::scalar:
      return true;
#if defined(__x86_64__)
    case Yuv420Kernel::sse2:
      return true;
    case Yuv420Kernel::avx2:
      return cpu_has_avx2();
#endif
    default:
      return false;
  }
}

Yuv420Kernel best_yuv420_kernel() {
  static const Yuv420Kernel best = [] {
    for (Yuv420Kernel k : {Yuv420Kernel::avx2, Yuv420Kernel::sse2}) {
      if (yuv420_kernel_supported(k)) return k;
    }
    return Yuv420Kernel::scalar;
  }();
  return best;
}

void bgrx_to_yuv420(const std::uint8_t* bgrx, std::size_t stride, std::uint32_t width, std::uint32_t height,
                    std::uint8_t* out, [[maybe_unused]] Yuv420Kernel kernel) {
  void (*convert_row_pair)(const RowPair&, std::uint32_t) = convert_row_pair_scalar;
#if defined(__x86_64__)
  if (kernel == Yuv420Kernel::sse2) convert_row_pair = convert_row_pair_sse2;
  if (kernel == Yuv420Kernel::avx2) convert_row_pair = convert_row_pair_avx2;
#endif
  const Yuv420Layout layout = yuv420_layout(width, height);
  const std::size_t chroma_width = layout.chroma_width;
  const Planes planes{out, out + layout.u_offset(), out + layout.v_offset()};
  for (std::size_t cy = 0; cy < layout.chroma_height; ++cy) {
    const std::size_t y0 = 2 * cy;
    const std::size_t y1 = y0 + 1 < height ? y0 + 1 : y0;
    convert_row_pair({bgrx + y0 * stride, bgrx + y1 * stride, planes.y + y0 * width, planes.y + y1 * width,
                      planes.u + cy * chroma_width, planes.v + cy * chroma_width},
                     width);
  }
}

}  // namespace tapeloom
