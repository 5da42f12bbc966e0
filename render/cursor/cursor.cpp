#include "render/cursor/cursor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/numeric.hpp"
#include "render/draw/draw.hpp"
#include "render/window/scroll_indicator.hpp"

namespace tapeloom {
namespace {

// Ring width of a click ripple in canvas pixels; not scaled.
constexpr std::int32_t kRippleRing = 3;
// Alpha of a ripple's ring at its start; it fades to 0 over its duration.
constexpr double kRippleAlpha = 102;
// Fill alpha of the resting touch circle.
constexpr std::uint8_t kTouchFill = 90;

std::int32_t round_i32(double v) { return round_to<std::int32_t>(v); }

std::uint32_t with_alpha(std::uint32_t rgb, double alpha) {
  const double a = std::isnan(alpha) ? 0.0 : std::clamp(std::round(alpha), 0.0, 255.0);
  return (rgb & 0xffffff) | std::uint32_t{static_cast<std::uint8_t>(a)} << 24;
}

// The touch cursor while the page scrolls: the circle pushed back against the
// scroll direction with a fading trail ahead of it and a faint halo.
void draw_touch_swipe(Canvas& canvas, std::int32_t X, std::int32_t Y, double s, double intensity, Vec2 dir) {
  const double k = std::isnan(intensity) ? 0.0 : std::clamp(intensity, 0.0, 1.0);
  if (k == 0) return;
  const double R = std::max(3, round_i32(20 * s));
  const double len = std::hypot(dir.x, dir.y);
  if (!(len >= 1e-6) || !std::isfinite(len)) {
    draw_touch_circle(canvas, X, Y, kTouchFill, s);
    return;
  }
  const double ux = dir.x / len, uy = dir.y / len;
  const double bx = X - ux * 0.7 * R * k, by = Y - uy * 0.7 * R * k;
  const std::int32_t bix = round_i32(bx), biy = round_i32(by);
  const std::uint32_t colour = contrast_color(canvas, bix, biy, round_i32(R)).first;
  fill_soft_disc(canvas, colour, static_cast<std::uint8_t>(std::min(std::round(24 * k), 255.0)), bx, by, 1.8 * R);
  const double L = 3.4 * R * k;
  for (int i = 20; i >= 1; --i) {
    const double t = i / 20.0;
    const std::uint32_t c = with_alpha(colour, std::pow(1 - t, 1.4) * 58 * k);
    if (alpha_of(c) == 0) continue;
    fill_soft_disc(canvas, colour, alpha_of(c), bx + t * L * ux, by + t * L * uy, std::max(R * (1 - 0.82 * t), 1.0));
  }
  draw_touch_circle(canvas, bix, biy, kTouchFill, s);
}

// An image cursor at canvas point (x, y): the prepared sprite as it is, or
// the source resampled to the magnified size, only where it is visible.
void draw_image_cursor(Canvas& canvas, const CursorSlot& slot, const Canvas& source, double x, double y, double g,
                       double w, Resizer& resizer, Canvas& scratch) {
  const std::int32_t X = round_i32(x), Y = round_i32(y);
  if (std::abs(g - 1) < 1e-6 && slot.sprite) {
    composite_over(canvas, slot.sprite->image, X, Y, slot.hotspot.x, slot.hotspot.y);
    return;
  }
  const ImageCursorSize size =
      image_cursor_size(source.width, source.height, g * w, std::numeric_limits<std::uint32_t>::max());
  const auto x0 = round_to<std::int64_t>(X - size.width * slot.hotspot.x);
  const auto y0 = round_to<std::int64_t>(Y - size.height * slot.hotspot.y);
  // Resampled only where visible, then blended as the prepared sprite is:
  // each channel rounded.
  const ScaledPiece piece = resample_scaled_clipped(source, size.width, size.height, x0, y0, canvas.width,
                                                    canvas.height, ResampleFilter::lanczos3, resizer, scratch);
  if (piece.drawn)
    composite_over(canvas, scratch, saturate_cast<std::int32_t>(piece.x), saturate_cast<std::int32_t>(piece.y), 0, 0);
}

void draw_ripples(Canvas& canvas, std::span<const ActiveRipple> ripples, const FramePlacement& p, double size) {
  const double ox = double(p.content_x), oy = double(p.content_y), ew = p.content_w, eh = p.content_h;
  const std::int64_t rmax = round_to<std::int64_t>(size);
  for (const ActiveRipple& rp : ripples) {
    const auto r = saturate_cast<std::int32_t>(std::trunc(rp.progress * static_cast<double>(rmax)));
    const std::uint32_t ring = with_alpha(0, kRippleAlpha * (1 - rp.progress));
    if (r <= 0 || alpha_of(ring) == 0) continue;
    const std::int32_t cx = round_i32(ox + ew * rp.x);
    const std::int32_t cy = round_i32(oy + eh * rp.y);
    const std::uint32_t colour = contrast_color(canvas, cx, cy, 8).first;
    fill_disc(canvas, cx, cy, r, 0, colour | (ring & 0xff000000), kRippleRing);
  }
}

}  // namespace

CursorSprites CursorSprites::build(const CursorConfig& config, double cursor_scale) {
  return CursorSprites(CursorSet::from_config(config.preset), cursor_scale);
}

CursorSprites::CursorSprites(CursorSet set, double cursor_scale)
    : set_(build_cursor_sprite(std::move(set), cursor_scale)), cursor_scale_(cursor_scale) {}

void draw_cursor_image(Canvas& canvas, const CursorSprite& sprite, double x, double y, double g, Hotspot hotspot,
                       Resizer& resizer, Canvas& scratch) {
  if (sprite.image.empty()) return;
  const auto x0 = round_to<std::int64_t>(x - (sprite.extent_w * hotspot.x + sprite.margin) * g);
  const auto y0 = round_to<std::int64_t>(y - (sprite.extent_h * hotspot.y + sprite.margin) * g);
  if (std::abs(g - 1) < 1e-6) {
    blend_image(canvas, sprite.image, x0, y0);
    return;
  }
  const auto width = std::max<std::uint32_t>(1, round_to<std::uint32_t>(sprite.image.width * g));
  const auto height = std::max<std::uint32_t>(1, round_to<std::uint32_t>(sprite.image.height * g));
  paste_scaled_clipped(sprite.image, width, height, x0, y0, canvas, ResampleFilter::lanczos3, resizer, scratch);
}

void draw_cursor(Canvas& canvas, const CursorFrame& cursor, const FramePlacement& p, const CursorConfig& config,
                 CursorSprites& sprites) {
  if (!cursor.visible || !config.visible || canvas.empty()) return;
  const double ox = double(p.content_x), oy = double(p.content_y), ew = p.content_w, eh = p.content_h;
  const std::optional<double> h = sane_cursor_scale(sprites.cursor_scale_);
  double g = p.magnification;
  if (!h || !std::isfinite(g) || !(g > 0)) return;
  g = std::min(g, kMaxCursorMagnification);
  const CursorSlot& slot = sprites.set_.slot(cursor.style);
  // The style's own size, capped as its sprite was prepared: the slot scale
  // times the session's, at most kMaxCursorScale. A slot scale that makes no
  // sense leaves that style without sprite, ripples or touch swipe (the
  // capsule does not use it).
  const std::optional<double> w = sane_cursor_scale(slot.scale * sprites.cursor_scale_);

  if (config.scroll_indicator.enabled && cursor.scroll.active) {
    const Vec2 at = cursor.position.value_or(cursor.scroll.position);
    const std::int32_t X = round_i32(ox + ew * at.x), Y = round_i32(oy + eh * at.y);
    const CursorShape* shape = slot.shape();
    if (shape && *shape == CursorShape::circle) {
      if (w) draw_touch_swipe(canvas, X, Y, g * *w, cursor.scroll.intensity, cursor.scroll.direction);
    } else {
      const std::int32_t travel = round_i32(config.scroll_indicator.travel_px * g);
      draw_scroll_indicator(canvas, X, Y, travel, cursor.scroll.direction.x, cursor.scroll.direction.y, g * *h,
                            cursor.scroll.offset, cursor.scroll.intensity);
    }
    return;
  }
  if (!cursor.position || !w) return;

  const double x = ox + ew * cursor.position->x;
  const double y = oy + eh * cursor.position->y;
  if (std::isfinite(x) && std::isfinite(y)) {
    if (const CursorShape* shape = slot.shape()) {
      if (slot.sprite) {
        draw_cursor_image(canvas, *slot.sprite, x, y, g, slot.hotspot, sprites.resizer_, sprites.piece_);
      } else {
        const CursorSprite once = rasterize_cursor_shape(*shape, *w);
        draw_cursor_image(canvas, once, x, y, g, slot.hotspot, sprites.resizer_, sprites.piece_);
      }
    } else if (const Canvas* image = slot.image()) {
      draw_image_cursor(canvas, slot, *image, x, y, g, *w, sprites.resizer_, sprites.piece_);
    }
  }

  const ClickEffectConfig& click = config.click_effect;
  if (click.enabled && !cursor.ripples.empty()) draw_ripples(canvas, cursor.ripples, p, g * *w * click.radius);
}

}  // namespace tapeloom
