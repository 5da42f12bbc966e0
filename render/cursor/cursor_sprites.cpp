#include "render/cursor/cursor_sprites.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "core/log.hpp"
#include "core/numeric.hpp"
#include "render/draw/draw.hpp"
#include "render/draw/image_load.hpp"
#include "render/draw/resize.hpp"

namespace tapeloom {
namespace {

constexpr std::string_view kLog = "tapeloom::render";

// Height in pixels of an image cursor at scale 1.
constexpr double kImageCursorHeight = 35.0;
// Longest side a prepared image cursor may have: far beyond any real cursor,
// it keeps a freakishly wide file from becoming a huge sprite.
constexpr double kMaxImageSpriteSide = 2048.0;
// Longest side an image cursor's picture is kept at. Under camera zoom the
// picture is resampled every frame, so a large photo is shrunk once on
// loading; 256 pixels still exceed a 35-pixel cursor at scale 2 enlarged 3.5
// times, and keep the resampling of a zoomed frame well under a millisecond.
constexpr std::uint32_t kMaxImageSourceSide = 256;

struct Pt {
  double x, y;
};

// Outlines in outline units, closed polygons in drawing order.
constexpr Pt kArrow[] = {{0, 0}, {0, 26}, {6, 20}, {10, 30}, {13.5, 28.5}, {9.5, 18.5}, {17, 17.5}};
constexpr Pt kIbeam[] = {{0, 0},   {9, 0},   {9, 3},  {5.5, 3},   {5.5, 23}, {9, 23},
                         {9, 26},  {0, 26},  {0, 23}, {3.5, 23},  {3.5, 3},  {0, 3}};
constexpr Pt kPlus[] = {{9, 0},   {17, 0},  {17, 9}, {26, 9}, {26, 17}, {17, 17},
                        {17, 26}, {9, 26},  {9, 17}, {0, 17}, {0, 9},   {9, 9}};
constexpr Pt kFillcross[] = {{9, 0},   {13, 0}, {13, 9}, {22, 9}, {22, 13}, {13, 13},
                             {13, 22}, {9, 22}, {9, 13}, {0, 13}, {0, 9},   {9, 9}};
constexpr Pt kPointer[] = {
    {8.21, 0},      {9.39, 0.3},    {9.76, 1.11},   {9.83, 13.98},  {10.5, 14.49},  {11.54, 14.05}, {11.68, 9.09},
    {13.01, 8.87},  {13.68, 9.17},  {14.12, 9.91},  {14.12, 14.2},  {14.64, 15.01}, {15.31, 15.16}, {16.05, 14.57},
    {16.12, 10.94}, {16.56, 10.8},  {17.67, 10.8},  {18.41, 11.39}, {18.56, 15.01}, {19.08, 15.68}, {19.89, 15.75},
    {20.41, 15.31}, {20.48, 12.87}, {21.67, 13.16}, {22.7, 14.71},  {23, 16.34},    {23, 21.37},    {22.26, 25.07},
    {21.15, 27.21}, {19.82, 28.69}, {16.64, 30.39}, {14.71, 30.76}, {10.8, 30.54},  {7.84, 29.36},  {6.36, 28.25},
    {5.18, 26.92},  {3.62, 24.18},  {0.07, 14.27},  {0, 13.46},     {0.52, 12.72},  {1.92, 12.79},  {4.88, 19.15},
    {5.69, 19.74},  {6.58, 19.67},  {7.1, 19.15},   {7.25, 1.04},   {7.54, 0.37}};
constexpr Pt kOpenhand[] = {
    {13.53, 0},     {14.34, 0.22},  {14.86, 0.96},  {14.79, 12.72}, {15.3, 13.46},  {16.27, 13.53}, {16.78, 12.86},
    {18.48, 2.88},  {19.15, 2},     {20.26, 2},     {20.92, 2.74},  {19.3, 13.16},  {19.67, 14.12}, {20.55, 14.34},
    {21.07, 13.97}, {23.66, 6.8},   {24.92, 6.28},  {25.73, 7.02},  {23.59, 20.33}, {22.4, 24.25},  {20.92, 26.69},
    {19.3, 28.17},  {17.15, 29.13}, {15.01, 29.5},  {12.27, 29.43}, {10.2, 28.91},  {7.98, 27.73},  {6.51, 26.39},
    {3.92, 22.33},  {0, 12.64},     {0.44, 11.39},  {1.77, 11.39},  {5.47, 17.74},  {6.36, 18.41},  {7.47, 18.26},
    {7.98, 17.6},   {8.06, 16.71},  {5.99, 2.88},   {7.02, 2.07},   {8.06, 2.51},   {10.35, 12.86}, {10.72, 13.38},
    {11.68, 13.53}, {12.27, 12.94}, {12.35, 1.11},  {12.86, 0.22}};
constexpr Pt kGrabbinghand[] = {
    {10.29, 0},     {11.63, 0.44},  {11.85, 2.59},  {12.74, 3.33},  {13.92, 2.96},  {14.81, 0.89},  {15.62, 0.74},
    {16.51, 1.11},  {16.88, 1.7},   {16.51, 4.37},  {17.33, 5.18},  {18.44, 5.04},  {19.7, 3.63},   {20.51, 3.7},
    {21.03, 4.22},  {20.95, 6.81},  {20.14, 11.03}, {18.44, 15.55}, {15.85, 18.14}, {13.7, 19.03},  {11.11, 19.4},
    {7.48, 19.03},  {5.48, 18.22},  {3.7, 16.96},   {1.33, 13.77},  {0.52, 11.63},  {0, 8.66},      {0.15, 5.92},
    {1.41, 4.66},   {2.59, 4.74},   {3.41, 7.77},   {4.29, 8},      {5.04, 7.4},    {4.07, 2},      {4.37, 1.18},
    {5.33, 0.74},   {6.15, 0.89},   {6.96, 2.81},   {8.22, 3.33},   {9.11, 2.67},   {9.26, 0.59}};

constexpr std::uint32_t kDark = rgba_word(30, 30, 30), kLight = rgba_word(255, 255, 255);

struct Outline {
  std::span<const Pt> points;
  std::uint32_t outline = kLight;
  std::uint32_t fill = kDark;
  bool rounded = false;  // hands and pointer get soft corners
};

Outline outline_of(CursorShape shape) {
  switch (shape) {
    case CursorShape::arrow: return {kArrow};
    case CursorShape::ibeam: return {kIbeam};
    case CursorShape::fillcross: return {kFillcross};
    case CursorShape::plus: return {kPlus, kDark, kLight};
    case CursorShape::pointer: return {kPointer, kDark, kLight, true};
    case CursorShape::openhand: return {kOpenhand, kDark, kLight, true};
    case CursorShape::grabbinghand: return {kGrabbinghand, kDark, kLight, true};
    case CursorShape::circle:
    case CursorShape::pressedcircle: break;
  }
  return {kArrow};
}

// Every vertex becomes a quadratic Bézier of 7 points between the points
// 2.2 units (at most half an edge) before and after it.
std::vector<Pt> round_corners(std::span<const Pt> pts) {
  std::vector<Pt> out;
  out.reserve(pts.size() * 7);
  const std::size_t n = pts.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Pt p = pts[(i + n - 1) % n], v = pts[i], q = pts[(i + 1) % n];
    const double lp = std::hypot(p.x - v.x, p.y - v.y), lq = std::hypot(q.x - v.x, q.y - v.y);
    if (lp == 0 || lq == 0) {
      out.push_back(v);
      continue;
    }
    const double r = std::min({2.2, lp / 2, lq / 2});
    const Pt a{v.x + (p.x - v.x) * r / lp, v.y + (p.y - v.y) * r / lp};
    const Pt b{v.x + (q.x - v.x) * r / lq, v.y + (q.y - v.y) * r / lq};
    for (int k = 0; k <= 6; ++k) {
      const double t = k / 6.0, u = 1 - t;
      out.push_back({u * u * a.x + 2 * u * t * v.x + t * t * b.x, u * u * a.y + 2 * u * t * v.y + t * t * b.y});
    }
  }
  return out;
}

// Squared distance from q to the segment a-b.
double segment_distance2(Pt a, Pt b, Pt q) {
  const double ex = b.x - a.x, ey = b.y - a.y;
  const double len2 = ex * ex + ey * ey;
  const double t = std::clamp(len2 > 0 ? ((q.x - a.x) * ex + (q.y - a.y) * ey) / len2 : 0.0, 0.0, 1.0);
  const double dx = q.x - (a.x + t * ex), dy = q.y - (a.y + t * ey);
  return dx * dx + dy * dy;
}

// Signed distances to a polygon's outline (negative inside, even-odd rule)
// along one horizontal line of sample points, for points whose distance is
// below `reach`; farther points get +-infinity. Per line, only the edges
// within `reach` of it are measured, and inside-ness comes from the line's
// crossings with the outline.
class OutlineDistance {
 public:
  OutlineDistance(std::span<const Pt> poly, double reach) : poly_(poly), reach_(reach) {}

  // Prepares the line y; then at(x) for increasing x.
  void start_line(double y) {
    y_ = y;
    near_.clear();
    crossings_.clear();
    const std::size_t n = poly_.size();
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
      const Pt a = poly_[j], b = poly_[i];
      if (std::min(a.y, b.y) - reach_ < y && y < std::max(a.y, b.y) + reach_) near_.push_back(j);
      if ((a.y > y) != (b.y > y)) crossings_.push_back(a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y));
    }
    std::sort(crossings_.begin(), crossings_.end());
    passed_ = 0;
  }

  double at(double x) {
    // A point is inside when an odd number of crossings lie to its right.
    while (passed_ < crossings_.size() && crossings_[passed_] <= x) ++passed_;
    const bool inside = (crossings_.size() - passed_) % 2 == 1;
    double best = reach_ * reach_;
    const std::size_t n = poly_.size();
    for (std::size_t j : near_) best = std::min(best, segment_distance2(poly_[j], poly_[(j + 1) % n], {x, y_}));
    if (best >= reach_ * reach_) return inside ? -INFINITY : INFINITY;
    const double d = std::sqrt(best);
    return inside ? -d : d;
  }

 private:
  std::span<const Pt> poly_;
  double reach_;
  double y_ = 0;
  std::vector<std::size_t> near_;   // first points of the edges near the line
  std::vector<double> crossings_;   // sorted
  std::size_t passed_ = 0;          // crossings at or left of the last point
};

std::uint32_t with_alpha(std::uint32_t rgb, double alpha) {
  return (rgb & 0xffffff) | std::uint32_t{round_to<std::uint8_t>(std::clamp(alpha, 0.0, 255.0))} << 24;
}

CursorSprite rasterize_outline(const Outline& o, double s) {
  double minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
  for (const Pt& p : o.points) {
    minx = std::min(minx, p.x), miny = std::min(miny, p.y);
    maxx = std::max(maxx, p.x), maxy = std::max(maxy, p.y);
  }
  std::vector<Pt> pts(o.points.begin(), o.points.end());
  for (Pt& p : pts) p = {p.x - minx, p.y - miny};
  if (o.rounded) pts = round_corners(pts);

  const double a = std::max(1.6 * s, 1.0);  // outline width
  const double b = std::max(1.1 * s, 1.0);  // shadow offset
  const double m = std::ceil(a + b + 0.8 + 2.0);
  CursorSprite sprite{.extent_w = (maxx - minx) * s, .extent_h = (maxy - miny) * s, .margin = m};
  const auto w = saturate_cast<std::uint32_t>(std::max(1.0, std::ceil(2 * m + sprite.extent_w)));
  const auto h = saturate_cast<std::uint32_t>(std::max(1.0, std::ceil(2 * m + sprite.extent_h)));
  auto image = Canvas::create(w, h);
  if (!image) return sprite;
  sprite.image = std::move(*image);
  for (Pt& p : pts) p = {p.x * s + m, p.y * s + m};

  // Beyond a + 0.8 outside nothing is drawn, and as far inside every pass is
  // at full strength, so exact distances are needed only within that reach.
  OutlineDistance body(pts, a + 0.8), shade(pts, a + 0.8);
  for (std::uint32_t y = 0; y < h; ++y) {
    body.start_line(y + 0.5);
    shade.start_line(y + 0.5 - b);
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = sprite.image.at(x, y);
      const double shadow_d = shade.at(x + 0.5 - b);
      const double d = body.at(x + 0.5);
      const double shadow = std::round(90 * (1 - smoothstep01((shadow_d - (a - 0.8)) / 1.6)));
      const double edge = std::round(255 * (1 - smoothstep01((d - (a - 0.8)) / 1.6)));
      const double fill = std::round(255 * (1 - smoothstep01((d + 0.8) / 1.6)));
      if (shadow > 0) blend_pixel(px, with_alpha(0, shadow));
      if (edge > 0) blend_pixel(px, with_alpha(o.outline, edge));
      if (fill > 0) blend_pixel(px, with_alpha(o.fill, fill));
    }
  }
  return sprite;
}

CursorSprite rasterize_touch_circle(bool pressed, double s) {
  const std::int32_t R = std::max(3, round_to<std::int32_t>(20 * s));
  const std::int32_t m = 2 * std::max(1, round_to<std::int32_t>(2 * s));
  const auto q = static_cast<std::uint32_t>(std::max(1, 2 * (R + m)));
  CursorSprite sprite{.extent_w = 2.0 * R, .extent_h = 2.0 * R, .margin = double(m)};
  auto image = Canvas::create(q, q);
  if (!image) return sprite;
  sprite.image = std::move(*image);
  draw_touch_circle(sprite.image, R + m, R + m, pressed ? 165 : 90, s);
  return sprite;
}

// The slot of one spec; an unreadable image falls back as from_config says.
std::optional<CursorSlot> slot_from_spec(const CursorSpec& spec, bool is_default) {
  CursorSlot slot;
  slot.scale = spec.scale.value_or(1.0);
  if (spec.image) {
    auto image = load_image_rgba(*spec.image);
    if (!image) {
      log_warn(kLog, "Cursor image could not be read, {}: {}",
               is_default ? "drawing the arrow instead" : "this style shows the default cursor",
               image.error().chain());
      if (!is_default) return std::nullopt;
      return CursorSlot{.source = CursorShape::arrow, .hotspot = default_hotspot(CursorShape::arrow), .scale = 1.0};
    }
    const std::uint32_t longest = std::max(image->width, image->height);
    if (longest > kMaxImageSourceSide) {
      const double f = double(kMaxImageSourceSide) / longest;
      slot.source = resize_rgba(*image, std::max(1u, round_to<std::uint32_t>(image->width * f)),
                                std::max(1u, round_to<std::uint32_t>(image->height * f)), ResampleFilter::lanczos3);
    } else {
      slot.source = std::move(*image);
    }
    slot.hotspot = spec.hotspot.value_or(Hotspot{0.0, 0.0});
    return slot;
  }
  if (spec.shape.state == CursorSpecShape::State::shape) {
    slot.source = spec.shape.shape;
    slot.hotspot = spec.hotspot.value_or(default_hotspot(spec.shape.shape));
    return slot;
  }
  slot.hotspot = spec.hotspot.value_or(Hotspot{0.0, 0.0});
  return slot;
}

}  // namespace

std::optional<double> sane_cursor_scale(double scale) {
  if (!std::isfinite(scale) || !(scale > 0)) return std::nullopt;
  return std::min(scale, kMaxCursorScale);
}

CursorSet CursorSet::from_config(const std::optional<CursorPresetSel>& preset) {
  const CursorPresetSpec spec = preset ? preset->resolve() : CursorPresetSpec::named("default");
  CursorSet set;
  for (std::size_t i = 0; i < kSlots; ++i) {
    const CursorSpec* s = spec.style(static_cast<CursorStyle>(i));
    if (s) set.slots_[i] = slot_from_spec(*s, i == 0);
  }
  return set;
}

const CursorSlot& CursorSet::slot(std::uint8_t style) const {
  static const CursorSlot kNothing;
  if (style < kSlots && slots_[style]) return *slots_[style];
  return slots_[0] ? *slots_[0] : kNothing;
}

ImageCursorSize image_cursor_size(std::uint32_t width, std::uint32_t height, double s, double max_side) {
  ImageCursorSize r;
  if (width == 0 || height == 0) return r;
  r.factor = kImageCursorHeight * s / height;
  const double longest = std::max(width, height) * r.factor;
  if (longest > max_side) r.factor *= max_side / longest;
  r.width = std::max<std::uint32_t>(1, saturate_cast<std::uint32_t>(std::round(width * r.factor)));
  r.height = std::max<std::uint32_t>(1, saturate_cast<std::uint32_t>(std::round(height * r.factor)));
  return r;
}

CursorSet build_cursor_sprite(CursorSet set, double scale) {
  for (std::size_t i = 0; i < CursorSet::kSlots; ++i) {
    std::optional<CursorSlot>& slot = set.stored(i);
    if (!slot) continue;
    slot->sprite.reset();
    const std::optional<double> s = sane_cursor_scale(slot->scale * scale);
    if (!s) continue;
    if (const CursorShape* shape = slot->shape()) {
      slot->sprite = rasterize_cursor_shape(*shape, *s);
    } else if (const Canvas* image = slot->image()) {
      const ImageCursorSize size = image_cursor_size(image->width, image->height, *s, kMaxImageSpriteSide);
      slot->sprite = CursorSprite{.image = resize_rgba(*image, size.width, size.height, ResampleFilter::lanczos3)};
    }
  }
  return set;
}

CursorSprite rasterize_cursor_shape(CursorShape shape, double s) {
  if (shape == CursorShape::circle || shape == CursorShape::pressedcircle)
    return rasterize_touch_circle(shape == CursorShape::pressedcircle, s);
  return rasterize_outline(outline_of(shape), s);
}

}  // namespace tapeloom
