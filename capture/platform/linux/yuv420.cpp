#include "capture/platform/linux/yuv420.hpp"

#include "core/yuv420_rows.hpp"

namespace tapeloom {
namespace {

using namespace yuv420_rows;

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

// Pixels are blue, green, red and a byte never read. Chroma is weighted from
// the sums of each 2x2 block.
struct Bt601FromBgrx {
  static constexpr LumaWeights kLuma{kYB, kYG, kYR, kLumaOffset, kLumaShift};

  static void block(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c, const std::uint8_t* d,
                    std::uint8_t* u, std::uint8_t* v) {
    const int sb = a[0] + b[0] + c[0] + d[0];
    const int sg = a[1] + b[1] + c[1] + d[1];
    const int sr = a[2] + b[2] + c[2] + d[2];
    *u = static_cast<std::uint8_t>((kUB * sb + kUG * sg + kUR * sr + kChromaOffset) >> kChromaShift);
    *v = static_cast<std::uint8_t>((kVB * sb + kVG * sg + kVR * sr + kChromaOffset) >> kChromaShift);
  }

#if defined(__x86_64__)
  static __m128i block_sse2(const Quad& top, const Quad& bottom) {
    const __m128i br = pair_sums(_mm_add_epi16(top.even, bottom.even));
    const __m128i gx = pair_sums(_mm_add_epi16(top.odd, bottom.odd));
    const __m128i w_br = _mm_setr_epi32(weights(kUB, kUR), weights(kUB, kUR), weights(kVB, kVR), weights(kVB, kVR));
    const __m128i w_gx = _mm_setr_epi32(weights(kUG, 0), weights(kUG, 0), weights(kVG, 0), weights(kVG, 0));
    const __m128i sum = _mm_add_epi32(_mm_madd_epi16(br, w_br), _mm_madd_epi16(gx, w_gx));
    return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(kChromaOffset)), kChromaShift);
  }

  [[gnu::target("avx2")]] static __m256i block_avx2(const Oct& top, const Oct& bottom) {
    const __m256i br = pair_sums_avx2(_mm256_add_epi16(top.even, bottom.even));
    const __m256i gx = pair_sums_avx2(_mm256_add_epi16(top.odd, bottom.odd));
    const __m256i w_br = _mm256_setr_epi32(weights(kUB, kUR), weights(kUB, kUR), weights(kVB, kVR), weights(kVB, kVR),
                                           weights(kUB, kUR), weights(kUB, kUR), weights(kVB, kVR), weights(kVB, kVR));
    const __m256i w_gx = _mm256_setr_epi32(weights(kUG, 0), weights(kUG, 0), weights(kVG, 0), weights(kVG, 0),
                                           weights(kUG, 0), weights(kUG, 0), weights(kVG, 0), weights(kVG, 0));
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(br, w_br), _mm256_madd_epi16(gx, w_gx));
    return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(kChromaOffset)), kChromaShift);
  }
#endif
};

}  // namespace

void bgrx_to_yuv420(const std::uint8_t* bgrx, std::size_t stride, std::uint32_t width, std::uint32_t height,
                    std::uint8_t* out, PixelKernel kernel) {
  convert<Bt601FromBgrx>(bgrx, stride, width, height, out, 0,
                         static_cast<std::uint32_t>(yuv420_layout(width, height).chroma_height), kernel);
}

}  // namespace tapeloom
