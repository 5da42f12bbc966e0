#include "render/video/rgba_yuv.hpp"

#include "core/yuv420_rows.hpp"

namespace tapeloom {
namespace {

using namespace yuv420_rows;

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

inline int pair_chroma(const std::uint8_t* a, const std::uint8_t* b, int wr, int wg, int wb) {
  return (wr * (a[0] + b[0]) + wg * (a[1] + b[1]) + wb * (a[2] + b[2]) + kPairRound) >> kPairShift;
}

#if defined(__x86_64__)
// The chroma of the two pairs of four pixels of one row in 1/64 steps, in
// 32-bit lanes: U of the first and second pair, then V of both.
inline __m128i pair_chroma_sse2(const Quad& q) {
  const __m128i w_rb = _mm_setr_epi32(weights(kUR, kUB), weights(kUR, kUB), weights(kVR, kVB), weights(kVR, kVB));
  const __m128i w_ga = _mm_setr_epi32(weights(kUG, 0), weights(kUG, 0), weights(kVG, 0), weights(kVG, 0));
  const __m128i sum = _mm_add_epi32(_mm_madd_epi16(pair_sums(q.even), w_rb), _mm_madd_epi16(pair_sums(q.odd), w_ga));
  return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(kPairRound)), kPairShift);
}

[[gnu::target("avx2")]] inline __m256i pair_chroma_avx2(const Oct& q) {
  const __m256i w_rb = _mm256_setr_epi32(weights(kUR, kUB), weights(kUR, kUB), weights(kVR, kVB), weights(kVR, kVB),
                                         weights(kUR, kUB), weights(kUR, kUB), weights(kVR, kVB), weights(kVR, kVB));
  const __m256i w_ga = _mm256_setr_epi32(weights(kUG, 0), weights(kUG, 0), weights(kVG, 0), weights(kVG, 0),
                                         weights(kUG, 0), weights(kUG, 0), weights(kVG, 0), weights(kVG, 0));
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(pair_sums_avx2(q.even), w_rb),
                                       _mm256_madd_epi16(pair_sums_avx2(q.odd), w_ga));
  return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(kPairRound)), kPairShift);
}
#endif

// Pixels are red, green, blue and alpha, which is never read. Chroma is made
// per row for each horizontal pair, then the two rows' pairs are added.
struct Bt709FromRgba {
  static constexpr LumaWeights kLuma{kYR, kYG, kYB, kLumaRound, kLumaShift};

  static void block(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c, const std::uint8_t* d,
                    std::uint8_t* u, std::uint8_t* v) {
    const int su = pair_chroma(a, b, kUR, kUG, kUB) + pair_chroma(c, d, kUR, kUG, kUB);
    const int sv = pair_chroma(a, b, kVR, kVG, kVB) + pair_chroma(c, d, kVR, kVG, kVB);
    *u = static_cast<std::uint8_t>((su + kBlockRound) >> kBlockShift);
    *v = static_cast<std::uint8_t>((sv + kBlockRound) >> kBlockShift);
  }

#if defined(__x86_64__)
  static __m128i block_sse2(const Quad& top, const Quad& bottom) {
    const __m128i sum = _mm_add_epi32(pair_chroma_sse2(top), pair_chroma_sse2(bottom));
    return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(kBlockRound)), kBlockShift);
  }

  [[gnu::target("avx2")]] static __m256i block_avx2(const Oct& top, const Oct& bottom) {
    const __m256i sum = _mm256_add_epi32(pair_chroma_avx2(top), pair_chroma_avx2(bottom));
    return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(kBlockRound)), kBlockShift);
  }
#endif
};

}  // namespace

void rgba_to_yuv420_rows(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::uint8_t* yuv,
                         std::uint32_t begin, std::uint32_t end, PixelKernel kernel) {
  convert<Bt709FromRgba>(rgba, std::size_t{width} * 4, width, height, yuv, begin, end, kernel);
}

}  // namespace tapeloom
