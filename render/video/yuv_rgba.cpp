#include "render/video/yuv_rgba.hpp"

#include <algorithm>

#include "core/cpu_features.hpp"
#include "core/yuv420_layout.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tapeloom {
namespace {

// BT.601 limited range in 1/8192ths: luma 255/219, red from V, blue from U,
// green from U and from V. Each channel is the sum of its products with 16
// and 128 taken off the samples, rounded to nearest (half a step added, then
// shifted down), as ffmpeg's scaler computes it.
constexpr int kY = 9539, kVR = 13075, kUB = 16525, kUG = -3209, kVG = -6660;
constexpr int kShift = 13, kHalf = 1 << (kShift - 1);

inline std::uint8_t channel(int sum) { return static_cast<std::uint8_t>(std::clamp(sum >> kShift, 0, 255)); }

// Pixels `x` to `width` of one row; `u` and `v` are the row's chroma rows.
void convert_scalar(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint32_t x,
                    std::uint32_t width, std::uint8_t* out) {
  for (; x < width; ++x) {
    const int cu = u[x / 2] - 128, cv = v[x / 2] - 128;
    const int luma = (y[x] - 16) * kY + kHalf;
    std::uint8_t* p = out + std::size_t{x} * 4;
    p[0] = channel(luma + cv * kVR);
    p[1] = channel(luma + cu * kUG + cv * kVG);
    p[2] = channel(luma + cu * kUB);
    p[3] = 255;
  }
}

#if defined(__x86_64__)
// Two 16-bit weights side by side, as madd pairs them.
constexpr int weights(int low, int high) {
  return static_cast<int>(static_cast<std::uint16_t>(low) |
                          (static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16));
}

// The vector kernels take even and odd pixels apart: a row's bytes read as
// 16-bit lanes hold an even pixel's luma low and its odd neighbour's high,
// and both share one chroma pair. Madd makes each luma's term (paired with
// 8, for the rounding) and each chroma pair's terms in 32-bit lanes, and the
// samples come in scaled by 8, so each 32-bit sum is 8 times the channel's
// and holds its result in its high 16 bits: the even pixels' results
// shifted down and the odd ones' masked, put side by side, are in pixel
// order again.
constexpr int kScale = 3;

inline __m128i in_order(__m128i even, __m128i odd) {
  return _mm_or_si128(_mm_srli_epi32(even, 16), _mm_and_si128(odd, _mm_set1_epi32(static_cast<int>(0xffff0000u))));
}

struct Channels {
  __m128i r, g, b;  // 16-bit lanes, eight pixels in order
};

// Eight pixels: the low (or high) four lanes of `ye` and `yo`, the even and
// odd lumas, and of `cu` and `cv`, their chroma. Each luma's term (with the
// rounding) and each chroma pair's terms are made once and added.
template <bool kHigh>
inline Channels channels_sse2(__m128i ye, __m128i yo, __m128i cu, __m128i cv) {
  const auto pair = [](__m128i a, __m128i b) { return kHigh ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b); };
  const __m128i eight = _mm_set1_epi16(1 << kScale), wy = _mm_set1_epi32(weights(kY, kHalf));
  const __m128i le = _mm_madd_epi16(pair(ye, eight), wy), lo = _mm_madd_epi16(pair(yo, eight), wy);
  const __m128i uv = pair(cu, cv);
  const __m128i r = _mm_madd_epi16(uv, _mm_set1_epi32(weights(0, kVR)));
  const __m128i g = _mm_madd_epi16(uv, _mm_set1_epi32(weights(kUG, kVG)));
  const __m128i b = _mm_madd_epi16(uv, _mm_set1_epi32(weights(kUB, 0)));
  return {in_order(_mm_add_epi32(le, r), _mm_add_epi32(lo, r)), in_order(_mm_add_epi32(le, g), _mm_add_epi32(lo, g)),
          in_order(_mm_add_epi32(le, b), _mm_add_epi32(lo, b))};
}

// Sixteen pixels at a time; returns where the scalar tail starts.
std::uint32_t convert_sse2(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint32_t width,
                           std::uint8_t* out) {
  const __m128i zero = _mm_setzero_si128(), opaque = _mm_set1_epi8(static_cast<char>(0xff));
  const __m128i low = _mm_set1_epi16(0xff);
  const __m128i yoff = _mm_set1_epi16(16 << kScale), coff = _mm_set1_epi16(128 << kScale);
  std::uint32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i lumas = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
    const __m128i ye = _mm_sub_epi16(_mm_slli_epi16(_mm_and_si128(lumas, low), kScale), yoff);
    const __m128i yo = _mm_sub_epi16(_mm_slli_epi16(_mm_srli_epi16(lumas, 8), kScale), yoff);
    const __m128i u8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2));
    const __m128i v8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2));
    const __m128i cu = _mm_sub_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(u8, zero), kScale), coff);
    const __m128i cv = _mm_sub_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(v8, zero), kScale), coff);
    const Channels first = channels_sse2<false>(ye, yo, cu, cv);
    const Channels second = channels_sse2<true>(ye, yo, cu, cv);
    const __m128i r = _mm_packus_epi16(first.r, second.r), g = _mm_packus_epi16(first.g, second.g);
    const __m128i b = _mm_packus_epi16(first.b, second.b);
    const __m128i rg0 = _mm_unpacklo_epi8(r, g), rg1 = _mm_unpackhi_epi8(r, g);
    const __m128i ba0 = _mm_unpacklo_epi8(b, opaque), ba1 = _mm_unpackhi_epi8(b, opaque);
    std::uint8_t* p = out + std::size_t{x} * 4;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_unpacklo_epi16(rg0, ba0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), _mm_unpackhi_epi16(rg0, ba0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), _mm_unpacklo_epi16(rg1, ba1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 48), _mm_unpackhi_epi16(rg1, ba1));
  }
  return x;
}

// The same steps on 32 pixels at a time. Each 128-bit half of a register
// works as the SSE2 code does, the first half on pixels 0 to 15 and the
// second on 16 to 31; the stores put the halves' pixels in order.
struct Channels256 {
  __m256i r, g, b;
};

[[gnu::target("avx2")]] inline __m256i in_order_avx2(__m256i even, __m256i odd) {
  return _mm256_or_si256(_mm256_srli_epi32(even, 16),
                         _mm256_and_si256(odd, _mm256_set1_epi32(static_cast<int>(0xffff0000u))));
}

template <bool kHigh>
[[gnu::target("avx2")]] inline __m256i pair_avx2(__m256i a, __m256i b) {
  return kHigh ? _mm256_unpackhi_epi16(a, b) : _mm256_unpacklo_epi16(a, b);
}

template <bool kHigh>
[[gnu::target("avx2")]] inline Channels256 channels_avx2(__m256i ye, __m256i yo, __m256i cu, __m256i cv) {
  constexpr auto pair = pair_avx2<kHigh>;
  const __m256i eight = _mm256_set1_epi16(1 << kScale), wy = _mm256_set1_epi32(weights(kY, kHalf));
  const __m256i le = _mm256_madd_epi16(pair(ye, eight), wy), lo = _mm256_madd_epi16(pair(yo, eight), wy);
  const __m256i uv = pair(cu, cv);
  const __m256i r = _mm256_madd_epi16(uv, _mm256_set1_epi32(weights(0, kVR)));
  const __m256i g = _mm256_madd_epi16(uv, _mm256_set1_epi32(weights(kUG, kVG)));
  const __m256i b = _mm256_madd_epi16(uv, _mm256_set1_epi32(weights(kUB, 0)));
  return {in_order_avx2(_mm256_add_epi32(le, r), _mm256_add_epi32(lo, r)),
          in_order_avx2(_mm256_add_epi32(le, g), _mm256_add_epi32(lo, g)),
          in_order_avx2(_mm256_add_epi32(le, b), _mm256_add_epi32(lo, b))};
}

[[gnu::target("avx2")]] std::uint32_t convert_avx2(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                                                   std::uint32_t width, std::uint8_t* out) {
  const __m256i opaque = _mm256_set1_epi8(static_cast<char>(0xff));
  const __m256i low = _mm256_set1_epi16(0xff);
  const __m256i yoff = _mm256_set1_epi16(16 << kScale), coff = _mm256_set1_epi16(128 << kScale);
  std::uint32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    const __m256i lumas = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + x));
    const __m256i ye = _mm256_sub_epi16(_mm256_slli_epi16(_mm256_and_si256(lumas, low), kScale), yoff);
    const __m256i yo = _mm256_sub_epi16(_mm256_slli_epi16(_mm256_srli_epi16(lumas, 8), kScale), yoff);
    // Chroma samples 0 to 7 in the first half, 8 to 15 in the second.
    const __m256i u16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2)));
    const __m256i v16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2)));
    const __m256i cu = _mm256_sub_epi16(_mm256_slli_epi16(u16, kScale), coff);
    const __m256i cv = _mm256_sub_epi16(_mm256_slli_epi16(v16, kScale), coff);
    const Channels256 first = channels_avx2<false>(ye, yo, cu, cv);
    const Channels256 second = channels_avx2<true>(ye, yo, cu, cv);
    const __m256i r = _mm256_packus_epi16(first.r, second.r), g = _mm256_packus_epi16(first.g, second.g);
    const __m256i b = _mm256_packus_epi16(first.b, second.b);
    const __m256i rg0 = _mm256_unpacklo_epi8(r, g), rg1 = _mm256_unpackhi_epi8(r, g);
    const __m256i ba0 = _mm256_unpacklo_epi8(b, opaque), ba1 = _mm256_unpackhi_epi8(b, opaque);
    const __m256i p0 = _mm256_unpacklo_epi16(rg0, ba0), p1 = _mm256_unpackhi_epi16(rg0, ba0);
    const __m256i p2 = _mm256_unpacklo_epi16(rg1, ba1), p3 = _mm256_unpackhi_epi16(rg1, ba1);
    std::uint8_t* p = out + std::size_t{x} * 4;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_permute2x128_si256(p0, p1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), _mm256_permute2x128_si256(p2, p3, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 64), _mm256_permute2x128_si256(p0, p1, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 96), _mm256_permute2x128_si256(p2, p3, 0x31));
  }
  return x + convert_sse2(y + x, u + x / 2, v + x / 2, width - x, out + std::size_t{x} * 4);
}
#endif

}  // namespace

void yuv420_to_rgba(const std::uint8_t* yuv, std::uint32_t width, std::uint32_t height, std::uint8_t* rgba,
                    PixelKernel kernel) {
  yuv420_to_rgba_rows(yuv, width, height, rgba, 0, height, kernel);
}

void yuv420_to_rgba_rows(const std::uint8_t* yuv, std::uint32_t width, std::uint32_t height, std::uint8_t* rgba,
                         std::uint32_t row_begin, std::uint32_t row_end, [[maybe_unused]] PixelKernel kernel) {
  const Yuv420Layout layout = yuv420_layout(width, height);
  const std::size_t cw = layout.chroma_width;
  const std::uint8_t* u_plane = yuv + layout.u_offset();
  const std::uint8_t* v_plane = yuv + layout.v_offset();
  for (std::uint32_t row = row_begin; row < std::min(row_end, height); ++row) {
    const std::uint8_t* y = yuv + std::size_t{row} * width;
    const std::uint8_t* u = u_plane + std::size_t{row / 2} * cw;
    const std::uint8_t* v = v_plane + std::size_t{row / 2} * cw;
    std::uint8_t* out = rgba + std::size_t{row} * width * 4;
    std::uint32_t x = 0;
#if defined(__x86_64__)
    if (kernel == PixelKernel::sse2) x = convert_sse2(y, u, v, width, out);
    if (kernel == PixelKernel::avx2) x = convert_avx2(y, u, v, width, out);
#endif
    convert_scalar(y, u, v, x, width, out);
  }
}

}  // namespace tapeloom
