/*
 * Turns overlay draw records into blended canvas pixels. The two target functions convert a
 * record's fractions into a canvas rectangle, and draw_overlay clips it, takes the visible source
 * pixels either as a crop or from the layer's scaler, and blends them row by row. Each draw builds
 * one lookup table from its opacity, which the vector loop and the scalar loop share so that both
 * round alike. The scaler carries state between draws: its last window and the key that window was
 * made from.
 */
#include "render/overlays/overlay.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "core/numeric.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tapeloom {
namespace {

// Per source alpha, the blend weight in 1/16384 packed with its complement
// (w | (16384 - w) << 16, the operand of a 16-bit multiply-add), and the
// alpha the pixel is raised to, for one opacity.
constexpr int kWeightBits = 14;
constexpr std::uint32_t kWeightOne = 1u << kWeightBits;

struct BlendTable {
  std::array<std::uint32_t, 256> weights;
  std::array<std::uint8_t, 256> alpha;
  bool copies_opaque = false;  // an opaque source pixel replaces the canvas pixel
};

// Needs opacity within 0..1, which draw_overlay ensures. At opacity 0.5 a source alpha of 128
// gives a = 0.251, so w = 4112, its complement is 12272 and the raised alpha is 64.
void fill_blend_table(BlendTable& t, double opacity) {
  for (std::uint32_t sa = 0; sa < 256; ++sa) {
    const double a = sa / 255.0 * opacity;
    const auto w = static_cast<std::uint32_t>(std::lround(a * kWeightOne));
    // Both halves lie in 0..16384, so a signed 16-bit multiply reads them as non-negative. Taking
    // the complement by subtraction keeps their sum at exactly 16384, so blending a colour with
    // itself returns that colour.
    t.weights[sa] = w | (kWeightOne - w) << 16;
    t.alpha[sa] = static_cast<std::uint8_t>(std::clamp(std::round(a * 255.0), 0.0, 255.0));
  }
  t.copies_opaque = opacity >= 1.0;
}

inline void blend_pixel_weighted(std::uint8_t* d, const std::uint8_t* s, const BlendTable& t) {
  const std::uint32_t sa = s[3];
  const std::uint32_t w = t.weights[sa] & 0xffff, k = t.weights[sa] >> 16;
  // A weight that rounds to 0 comes with a table alpha of 0 too, so leaving early skips no alpha
  // change.
  if (w == 0) return;
  // Half of 16384 is added so that the shift rounds to nearest. With w = 4112, source 200 over
  // canvas 100 gives (822400 + 1227200 + 8192) >> 14 = 125.
  for (int c = 0; c < 3; ++c)
    d[c] = static_cast<std::uint8_t>((s[c] * w + d[c] * k + kWeightOne / 2) >> kWeightBits);
  d[3] = std::max(d[3], t.alpha[sa]);
}

// Blends one row of `n` pixels.
void blend_row(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n, const BlendTable& t) {
  // Shared by both loops: the scalar loop carries on at the pixel where the vector loop stopped.
  std::uint32_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i alpha_mask = _mm_set1_epi32(static_cast<int>(0xff000000u));
  const __m128i round = _mm_set1_epi32(kWeightOne / 2);
  const __m128i opaque_weights = _mm_set1_epi32(static_cast<int>(t.weights[255]));
  const __m128i opaque_alpha = _mm_set1_epi32(static_cast<int>(std::uint32_t{t.alpha[255]} << 24));
  for (; i + 4 <= n; i += 4, s += 16, d += 16) {
    const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i alphas = _mm_and_si128(src, alpha_mask);
    const bool opaque = _mm_movemask_epi8(_mm_cmpeq_epi32(alphas, alpha_mask)) == 0xffff;
    // At full opacity an alpha of 255 has weight 16384 and complement 0, so a plain store equals
    // the blend and the canvas need not be read.
    if (opaque && t.copies_opaque) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), src);
      continue;
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(alphas, zero)) == 0xffff) continue;
    const __m128i dst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
    // Per pixel the pairs (source, canvas) of its four channels, times
    // (w, 16384 - w), summed pairwise. A weight of 0 gives the canvas value
    // back exactly.
    const __m128i lo = _mm_unpacklo_epi8(src, dst), hi = _mm_unpackhi_epi8(src, dst);
    // Widening the interleaved bytes with zero puts the source in the low and the canvas in the
    // high 16 bits of each 32-bit lane, the same order as the packed weights.
    __m128i px[4] = {_mm_unpacklo_epi8(lo, zero), _mm_unpackhi_epi8(lo, zero), _mm_unpacklo_epi8(hi, zero),
                     _mm_unpackhi_epi8(hi, zero)};
    __m128i raised;
    if (opaque) {
      // Four opaque pixels at partial opacity share the entry for alpha 255, which saves the
      // lookup per pixel.
      for (__m128i& v : px) v = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(v, opaque_weights), round), kWeightBits);
      raised = opaque_alpha;
    } else {
      for (int p = 0; p < 4; ++p) {
        const __m128i wk = _mm_set1_epi32(static_cast<int>(t.weights[s[p * 4 + 3]]));
        px[p] = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(px[p], wk), round), kWeightBits);
      }
      // _mm_set_epi32 takes the highest lane first, so the fourth pixel's alpha, s[15], leads.
      raised = _mm_set_epi32(static_cast<int>(std::uint32_t{t.alpha[s[15]]} << 24),
                             static_cast<int>(std::uint32_t{t.alpha[s[11]]} << 24),
                             static_cast<int>(std::uint32_t{t.alpha[s[7]]} << 24),
                             static_cast<int>(std::uint32_t{t.alpha[s[3]]} << 24));
    }
    // The sums are already within 0..255, so the saturating packs only narrow them, and they
    // restore the pixel order.
    const __m128i mixed = _mm_packus_epi16(_mm_packs_epi32(px[0], px[1]), _mm_packs_epi32(px[2], px[3]));
    const __m128i alpha = _mm_max_epu8(_mm_and_si128(dst, alpha_mask), raised);
    // The blended alpha byte is masked out and replaced by the larger alpha, as the scalar path
    // does.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(_mm_andnot_si128(alpha_mask, mixed), alpha));
  }
#endif
  // Takes the last 0 to 3 pixels after the vector loop, or the whole row without SSE2.
  for (; i < n; ++i, s += 4, d += 4) {
    if (s[3] == 255 && t.copies_opaque) {
      std::memcpy(d, s, 4);
      continue;
    }
    blend_pixel_weighted(d, s, t);
  }
}

// Blends `src` onto the canvas with its top-left corner at (x, y), which the
// caller has clipped so that all of `src` lands on the canvas.
void blend_rows(Canvas& canvas, ImageView src, std::uint32_t x, std::uint32_t y, const BlendTable& t) {
  for (std::uint32_t r = 0; r < src.height; ++r) blend_row(canvas.at(x, y + r), src.row(r), src.width, t);
}

std::int64_t round_i64(double v) { return round_to<std::int64_t>(v); }
// A sum overflows only when both operands have the same sign, so the sign of b tells which limit
// was passed.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}
std::uint32_t round_u32(double v) { return round_to<std::uint32_t>(v); }

}  // namespace

void OverlayScaler::plan(std::uint32_t w, std::uint32_t h) {
  const auto bytes = rgba_byte_size(w, h);
  planned_bytes_ = bytes ? *bytes : 0;
}

// The plan is kept, but valid_ must drop with the window, or a matching key would return the
// emptied one.
void OverlayScaler::release() {
  window_ = Canvas{};
  valid_ = false;
}

ImageView OverlayScaler::scaled_window(ImageView pixels, std::uint64_t version, std::uint32_t full_width,
                                       std::uint32_t full_height, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                       std::uint32_t h, Resizer& scratch, RowBands* bands) {
  const Key key{pixels.data, pixels.width, pixels.height, pixels.stride, version, full_width, full_height,
                x,           y,            w,             h};
  if (valid_ && key == key_) return window_;
  // Cleared before the window is touched, so a failed reshape cannot leave the old key matching
  // changed contents.
  valid_ = false;
  // The first window takes room for the planned one; pages beyond what it
  // draws stay untouched until a larger window uses them.
  if (window_.pixels.capacity() < planned_bytes_) {
    try {
      window_.pixels.reserve(planned_bytes_);
    } catch (const std::bad_alloc&) {
      // Drawn in what the window itself needs, when that can be had.
    }
  }
  if (!window_.reshape(w, h)) return {};
  scratch.resize_window(pixels, full_width, full_height, x, y, window_, ResampleFilter::catmull_rom,
                        AlphaHandling::alpha_weighted, bands);
  key_ = key;
  valid_ = true;
  return window_;
}

OverlayTarget relative_overlay_target(const OverlayDrawRecord& r, const FramePlacement& placement,
                                      std::uint32_t canvas_width) {
  const OverlayState& s = r.state;
  const std::int64_t cx = placement.content_x, cy = placement.content_y;
  const std::uint32_t cw = placement.content_w, ch = placement.content_h;
  const double fcw = cw, fch = ch;
  if (!r.fixed_size) {
    return {.x = saturating_add(cx, round_i64(s.x * fcw)),
            .y = saturating_add(cy, round_i64(s.y * fch)),
            .width = round_u32(s.w * fcw),
            .height = round_u32(s.h * fch)};
  }
  const double ow = r.anchor_size * canvas_width;
  // A picture of zero width would divide by zero, so it is treated as square.
  const double oh = r.pixels.width == 0 ? ow : ow * r.pixels.height / r.pixels.width;
  const auto [ax, ay] = r.anchor_at;
  const auto [mx, my] = r.anchor_margin_norm;
  auto side = [](double a) { return a < 0.5 ? 1.0 : a > 0.5 ? -1.0 : 0.0; };
  // With content at 100 and 1000 wide, s.x 0.5, s.w 0.2, ax 1, ow 100 and mx 0.01, x is 100 + 500
  // + 200 - 100 - 10 = 690. The right edge lands at 790, one margin inside the rectangle's edge at
  // 800. At ax 0.5 the margin has no effect.
  const double x = static_cast<double>(cx) + s.x * fcw + ax * s.w * fcw - ax * ow + side(ax) * mx * fcw;
  const double y = static_cast<double>(cy) + s.y * fch + ay * s.h * fch - ay * oh + side(ay) * my * fch;
  return {.x = round_i64(x), .y = round_i64(y), .width = round_u32(ow), .height = round_u32(oh)};
}

OverlayTarget sticky_overlay_target(const OverlayState& s, std::uint32_t canvas_width, std::uint32_t canvas_height) {
  const double W = canvas_width, H = canvas_height;
  return {.x = round_i64(s.x * W), .y = round_i64(s.y * H), .width = round_u32(s.w * W), .height = round_u32(s.h * H)};
}

void place_overlay(Canvas& canvas, const OverlayDrawRecord& record, const FramePlacement& placement,
                   Resizer& scratch, RowBands* bands) {
  draw_overlay(canvas, record.pixels, record.version, relative_overlay_target(record, placement, canvas.width),
               record.state.opacity, record.scaler, &scratch, bands);
}

void draw_sticky_overlay(Canvas& canvas, const OverlayDrawRecord& record, Resizer& scratch, RowBands* bands) {
  draw_overlay(canvas, record.pixels, record.version,
               sticky_overlay_target(record.state, canvas.width, canvas.height), record.state.opacity, record.scaler,
               &scratch, bands);
}

void draw_overlay(Canvas& canvas, ImageView pixels, std::uint64_t version, const OverlayTarget& target,
                  double opacity, OverlayScaler* scaler, Resizer* scratch, RowBands* bands) {
  // Written as a negated comparison so that a NaN opacity also draws nothing.
  if (!(opacity > 0) || target.width == 0 || target.height == 0 || pixels.empty() || canvas.empty()) return;
  opacity = std::min(opacity, 1.0);
  // The visible part, in canvas pixels; 128-bit sums since x may be anywhere
  // in the 64-bit range.
  using Wide = __int128;
  // A target at x = -50, 200 wide, on a canvas 120 wide gives x0 = 0 and x1 = 120, hence vw = 120
  // and ox = 50.
  const Wide x0 = std::max<Wide>(target.x, 0), y0 = std::max<Wide>(target.y, 0);
  const Wide x1 = std::min<Wide>(Wide{target.x} + target.width, canvas.width);
  const Wide y1 = std::min<Wide>(Wide{target.y} + target.height, canvas.height);
  if (x1 <= x0 || y1 <= y0) return;
  // Past the emptiness test, 0 <= x0 < x1 <= canvas.width holds, and likewise for y, so the
  // narrowing casts lose nothing.
  const auto vx = static_cast<std::uint32_t>(x0), vy = static_cast<std::uint32_t>(y0);
  const auto vw = static_cast<std::uint32_t>(x1 - x0), vh = static_cast<std::uint32_t>(y1 - y0);
  // Offset of the visible part inside the target.
  const auto ox = static_cast<std::uint32_t>(x0 - target.x), oy = static_cast<std::uint32_t>(y0 - target.y);

  ImageView src;
  if (pixels.width == target.width && pixels.height == target.height) {
    src = pixels.crop(ox, oy, vw, vh);
  } else {
    if (!scaler || !scratch) return;
    src = scaler->scaled_window(pixels, version, target.width, target.height, ox, oy, vw, vh, *scratch, bands);
  }
  // Also catches the empty view that scaled_window returns when its window cannot be allocated;
  // the overlay is then left out.
  if (src.width != vw || src.height != vh) return;
  BlendTable table;
  fill_blend_table(table, opacity);
  blend_rows(canvas, src, vx, vy, table);
}

}  // namespace tapeloom
