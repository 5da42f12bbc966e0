#include "render/overlay.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/numeric.hpp"

namespace tapeloom {
namespace {

// Per source alpha, the blend weight in 1/65536 and the alpha the pixel is
// raised to, for one opacity.
struct BlendTable {
  std::array<std::uint32_t, 256> weight;
  std::array<std::uint8_t, 256> alpha;
};

void fill_blend_table(BlendTable& t, double opacity) {
  for (std::uint32_t sa = 0; sa < 256; ++sa) {
    const double a = sa / 255.0 * opacity;
    t.weight[sa] = static_cast<std::uint32_t>(std::lround(a * 65536.0));
    t.alpha[sa] = static_cast<std::uint8_t>(std::clamp(std::round(a * 255.0), 0.0, 255.0));
  }
}

// Blends `src` onto the canvas with its top-left corner at (x, y), which the
// caller has clipped so that all of `src` lands on the canvas.
void blend_rows(Canvas& canvas, ImageView src, std::uint32_t x, std::uint32_t y, const BlendTable& t) {
  for (std::uint32_t r = 0; r < src.height; ++r) {
    const std::uint8_t* s = src.row(r);
    std::uint8_t* d = canvas.at(x, y + r);
    for (std::uint32_t i = 0; i < src.width; ++i, s += 4, d += 4) {
      const std::uint32_t w = t.weight[s[3]];
      if (w == 0) continue;
      if (w == 65536) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
        continue;
      }
      const std::uint32_t k = 65536 - w;
      d[0] = static_cast<std::uint8_t>((s[0] * w + d[0] * k + 32768) >> 16);
      d[1] = static_cast<std::uint8_t>((s[1] * w + d[1] * k + 32768) >> 16);
      d[2] = static_cast<std::uint8_t>((s[2] * w + d[2] * k + 32768) >> 16);
      d[3] = std::max(d[3], t.alpha[s[3]]);
    }
  }
}

std::int64_t round_i64(double v) { return round_to<std::int64_t>(v); }
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}
std::uint32_t round_u32(double v) { return round_to<std::uint32_t>(v); }

}  // namespace

void OverlayScaler::reserve(std::uint32_t w, std::uint32_t h) {
  if (window_.reshape(w, h)) valid_ = false;
}

ImageView OverlayScaler::scaled_window(ImageView pixels, std::uint64_t version, std::uint32_t full_width,
                                       std::uint32_t full_height, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                       std::uint32_t h) {
  const Key key{pixels.data, pixels.width, pixels.height, pixels.stride, version, full_width, full_height,
                x,           y,            w,             h};
  if (valid_ && key == key_) return window_;
  valid_ = false;
  if (!window_.reshape(w, h)) return {};
  resizer_.resize_window(pixels, full_width, full_height, x, y, window_, ResampleFilter::catmull_rom);
  key_ = key;
  valid_ = true;
  return window_;
}

OverlayTarget relative_overlay_target(const OverlayDrawRecord& r, std::int64_t cx, std::int64_t cy,
                                      std::uint32_t cw, std::uint32_t ch, std::uint32_t canvas_width) {
  const OverlayState& s = r.state;
  const double fcw = cw, fch = ch;
  if (!r.fixed_size) {
    return {.x = saturating_add(cx, round_i64(s.x * fcw)),
            .y = saturating_add(cy, round_i64(s.y * fch)),
            .width = round_u32(s.w * fcw),
            .height = round_u32(s.h * fch)};
  }
  const double ow = r.anchor_size * canvas_width;
  const double oh = r.pixels.width == 0 ? ow : ow * r.pixels.height / r.pixels.width;
  const auto [ax, ay] = r.anchor_at;
  const auto [mx, my] = r.anchor_margin_norm;
  auto side = [](double a) { return a < 0.5 ? 1.0 : a > 0.5 ? -1.0 : 0.0; };
  const double x = static_cast<double>(cx) + s.x * fcw + ax * s.w * fcw - ax * ow + side(ax) * mx * fcw;
  const double y = static_cast<double>(cy) + s.y * fch + ay * s.h * fch - ay * oh + side(ay) * my * fch;
  return {.x = round_i64(x), .y = round_i64(y), .width = round_u32(ow), .height = round_u32(oh)};
}

OverlayTarget sticky_overlay_target(const OverlayState& s, std::uint32_t canvas_width, std::uint32_t canvas_height) {
  const double W = canvas_width, H = canvas_height;
  return {.x = round_i64(s.x * W), .y = round_i64(s.y * H), .width = round_u32(s.w * W), .height = round_u32(s.h * H)};
}

void place_overlay(Canvas& canvas, const OverlayDrawRecord& record, std::int64_t cx, std::int64_t cy,
                   std::uint32_t cw, std::uint32_t ch) {
  draw_overlay(canvas, record.pixels, record.version, relative_overlay_target(record, cx, cy, cw, ch, canvas.width),
               record.state.opacity, record.scaler);
}

void draw_sticky_overlay(Canvas& canvas, const OverlayDrawRecord& record) {
  draw_overlay(canvas, record.pixels, record.version,
               sticky_overlay_target(record.state, canvas.width, canvas.height), record.state.opacity, record.scaler);
}

void draw_overlay(Canvas& canvas, ImageView pixels, std::uint64_t version, const OverlayTarget& target,
                  double opacity, OverlayScaler* scaler) {
  if (!(opacity > 0) || target.width == 0 || target.height == 0 || pixels.empty() || canvas.empty()) return;
  opacity = std::min(opacity, 1.0);
  // The visible part, in canvas pixels; 128-bit sums since x may be anywhere
  // in the 64-bit range.
  using Wide = __int128;
  const Wide x0 = std::max<Wide>(target.x, 0), y0 = std::max<Wide>(target.y, 0);
  const Wide x1 = std::min<Wide>(Wide{target.x} + target.width, canvas.width);
  const Wide y1 = std::min<Wide>(Wide{target.y} + target.height, canvas.height);
  if (x1 <= x0 || y1 <= y0) return;
  const auto vx = static_cast<std::uint32_t>(x0), vy = static_cast<std::uint32_t>(y0);
  const auto vw = static_cast<std::uint32_t>(x1 - x0), vh = static_cast<std::uint32_t>(y1 - y0);
  // Offset of the visible part inside the target.
  const auto ox = static_cast<std::uint32_t>(x0 - target.x), oy = static_cast<std::uint32_t>(y0 - target.y);

  ImageView src;
  if (pixels.width == target.width && pixels.height == target.height) {
    src = pixels.crop(ox, oy, vw, vh);
  } else {
    if (!scaler) return;
    src = scaler->scaled_window(pixels, version, target.width, target.height, ox, oy, vw, vh);
  }
  if (src.width != vw || src.height != vh) return;
  BlendTable table;
  fill_blend_table(table, opacity);
  blend_rows(canvas, src, vx, vy, table);
}

}  // namespace tapeloom
