#include "render/video/yuv_rgba.hpp"

#include <algorithm>
#include <cstring>

#include "core/yuv420_layout.hpp"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace tapeloom {
namespace {

// The weights in 1/65536ths of a sample scaled by 8: luma 255/219, red from
// V, blue from U, green from U and from V. The samples are scaled by 8, the
// offsets (16 and 128) taken off, and each product keeps its high 16 bits,
// rounded down.
constexpr int kY = 9539, kVR = 13075, kUB = 16525, kUG = -3209, kVG = -6660;
constexpr int kYOffset = 16 << 3, kCOffset = 128 << 3;

constexpr int high16(int a, int b) { return (a * b) >> 16; }

inline std::uint8_t channel(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Pixels `x` to `width` of one row; `u` and `v` are the row's chroma rows.
void convert_scalar(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint32_t x,
                    std::uint32_t width, std::uint8_t* out) {
  for (; x < width; ++x) {
    const int cu = (u[x / 2] << 3) - kCOffset, cv = (v[x / 2] << 3) - kCOffset;
    const int luma = high16((y[x] << 3) - kYOffset, kY);
    std::uint8_t* p = out + std::size_t{x} * 4;
    p[0] = channel(luma + high16(cv, kVR));
    p[1] = channel(luma + high16(cu, kUG) + high16(cv, kVG));
    p[2] = channel(luma + high16(cu, kUB));
    p[3] = 255;
  }
}

#if defined(__x86_64__)
// Eight pixels at a time; returns where the scalar tail starts.
std::uint32_t convert_sse2(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint32_t width,
                           std::uint8_t* out) {
  const __m128i zero = _mm_setzero_si128(), opaque = _mm_set1_epi8(static_cast<char>(0xff));
  const __m128i wy = _mm_set1_epi16(kY), wvr = _mm_set1_epi16(kVR), wub = _mm_set1_epi16(kUB);
  const __m128i wug = _mm_set1_epi16(kUG), wvg = _mm_set1_epi16(kVG);
  const __m128i yoff = _mm_set1_epi16(kYOffset), coff = _mm_set1_epi16(kCOffset);
  std::uint32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    std::int32_t u4, v4;
    std::memcpy(&u4, u + x / 2, 4);
    std::memcpy(&v4, v + x / 2, 4);
    // Each chroma sample twice, for its two pixels.
    __m128i cu = _mm_cvtsi32_si128(u4), cv = _mm_cvtsi32_si128(v4);
    cu = _mm_unpacklo_epi8(_mm_unpacklo_epi8(cu, cu), zero);
    cv = _mm_unpacklo_epi8(_mm_unpacklo_epi8(cv, cv), zero);
    cu = _mm_sub_epi16(_mm_slli_epi16(cu, 3), coff);
    cv = _mm_sub_epi16(_mm_slli_epi16(cv, 3), coff);
    __m128i luma = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + x)), zero);
    luma = _mm_mulhi_epi16(_mm_sub_epi16(_mm_slli_epi16(luma, 3), yoff), wy);
    const __m128i r = _mm_adds_epi16(luma, _mm_mulhi_epi16(cv, wvr));
    const __m128i g = _mm_adds_epi16(luma, _mm_adds_epi16(_mm_mulhi_epi16(cu, wug), _mm_mulhi_epi16(cv, wvg)));
    const __m128i b = _mm_adds_epi16(luma, _mm_mulhi_epi16(cu, wub));
    const __m128i rg = _mm_unpacklo_epi8(_mm_packus_epi16(r, r), _mm_packus_epi16(g, g));
    const __m128i ba = _mm_unpacklo_epi8(_mm_packus_epi16(b, b), opaque);
    std::uint8_t* p = out + std::size_t{x} * 4;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_unpacklo_epi16(rg, ba));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), _mm_unpackhi_epi16(rg, ba));
  }
  return x;
}
#endif

}  // namespace

void yuv420_to_rgba(const std::uint8_t* yuv, std::uint32_t width, std::uint32_t height, std::uint8_t* rgba,
                    RgbaKernel kernel) {
  const Yuv420Layout layout = yuv420_layout(width, height);
  const std::size_t cw = layout.chroma_width;
  const std::uint8_t* u_plane = yuv + layout.u_offset();
  const std::uint8_t* v_plane = yuv + layout.v_offset();
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::uint8_t* y = yuv + std::size_t{row} * width;
    const std::uint8_t* u = u_plane + std::size_t{row / 2} * cw;
    const std::uint8_t* v = v_plane + std::size_t{row / 2} * cw;
    std::uint8_t* out = rgba + std::size_t{row} * width * 4;
    std::uint32_t x = 0;
#if defined(__x86_64__)
    if (kernel == RgbaKernel::sse2) x = convert_sse2(y, u, v, width, out);
#else
    (void)kernel;
#endif
    convert_scalar(y, u, v, x, width, out);
  }
}

}  // namespace tapeloom
