/*
 * Turns the configuration and the captured frame's geometry into whole canvas pixels. The crop
 * comes first, because the page's CSS size is what remains of the frame divided by its scale
 * factor. Padding then bounds the room available, and the chrome style decides between the phone
 * frame and a centred window. Subtractions stop at 0 and conversions saturate, so degenerate sizes
 * give empty or extreme rectangles instead of wrapping round.
 */
#include "render/window/window_layout.hpp"

#include <algorithm>
#include <cmath>

#include "core/numeric.hpp"
#include "render/draw/canvas.hpp"
#include "render/window/chrome.hpp"

namespace tapeloom {
namespace {

// a - b on unsigned values, 0 when b > a.
std::uint32_t minus(std::uint64_t a, std::uint64_t b) { return b > a ? 0 : static_cast<std::uint32_t>(a - b); }

std::uint32_t to_u32(double v) { return saturate_cast<std::uint32_t>(v); }
std::uint32_t round_u32(double v) { return saturate_cast<std::uint32_t>(std::round(v)); }

// Shrinks the larger of two opposite insets (the first when equal) one pixel
// at a time until they leave at least one pixel of `size`.
void fit_pair(std::uint32_t& first, std::uint32_t& second, std::uint32_t size) {
  // With both insets at most `size`, a zero size leaves two zeros and returns below.
  first = std::min(first, size);
  second = std::min(second, size);
  // Each step removes one pixel; jump straight to the end state instead of
  // looping up to 2^32 times.
  const std::uint64_t sum = std::uint64_t{first} + second;
  if (sum < size || (first == 0 && second == 0)) return;
  // The sum must come down to size - 1. Insets 5 and 3 on size 6 have an excess of 3: two pixels
  // level them at 3 and 3, and the odd one comes off the first, giving 2 and 3.
  std::uint64_t excess = sum - (size == 0 ? 0 : size - 1);
  // Take from the larger until both are equal, then alternately (first when equal).
  const std::uint32_t diff = first > second ? first - second : second - first;
  std::uint32_t& big = first >= second ? first : second;
  const std::uint64_t from_big = std::min<std::uint64_t>(excess, diff);
  big -= static_cast<std::uint32_t>(from_big);
  excess -= from_big;
  first -= static_cast<std::uint32_t>((excess + 1) / 2);
  second -= static_cast<std::uint32_t>(excess / 2);
}

}  // namespace

WindowCropInsets source_crop_insets(const SourceGeometry& s) {
  WindowCropInsets c;
  // The inner size puts the whole difference at the left and top, plus a margin of one CSS pixel
  // in device pixels (at least 1). Width 1300, inner width 1280 and scale 2 give a left inset of
  // 22. The margin is added only where something was cut and a pixel still remains after it.
  if (s.inner_width && s.inner_height) {
    const double k = std::round(s.scale_factor);
    const std::uint32_t m = k >= 2 ? to_u32(k) : 1;
    const std::uint32_t iw = *s.inner_width, ih = *s.inner_height;
    c.left = minus(s.width, iw);
    if (iw < s.width && std::uint64_t{c.left} + m < s.width) c.left += m;
    c.top = minus(s.height, ih);
    if (ih < s.height && std::uint64_t{c.top} + m < s.height) c.top += m;
    return c;
  }
  if (s.crop_insets) {
    c = *s.crop_insets;
    fit_pair(c.top, c.bottom, s.height);
    fit_pair(c.left, c.right, s.width);
    return c;
  }
  if (s.viewport_width && s.viewport_height) {
    const std::uint32_t dx = minus(s.width, *s.viewport_width), dy = minus(s.height, *s.viewport_height);
    c.left = dx / 2;
    c.right = dx - c.left;
    // The bottom border is taken to be as thick as the left one and the top gets the rest: dx 21
    // and dy 100 give left 10, right 11, bottom 10, top 90.
    c.bottom = std::min(c.left, dy);
    c.top = dy - c.bottom;
  }
  return c;
}

namespace {

// The phone style: the phone frame decides where the content and the body
// (the "window") lie.
CanvasLayout phone_canvas_layout(CanvasLayout l, const ChromeConfig& chrome, double cursor_scale, double cw0,
                                 double ch0, std::uint32_t pl, std::uint32_t pt, std::uint32_t avail_w,
                                 std::uint32_t avail_h) {
  const bool band = chrome.status_bar_bg.kind != StatusBarBg::Kind::off;
  const PhoneLayout p = phone_layout(chrome.theme, band, cw0, ch0, avail_w, avail_h, pl, pt);
  const auto origin = [](std::int64_t v) { return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, UINT32_MAX)); };
  l.content_x = origin(p.content.x);
  l.content_y = origin(p.content.y);
  l.content_width = p.content.width;
  l.content_height = p.content.height;
  l.window_x = origin(p.device.x);
  l.window_y = origin(p.device.y);
  l.window_width = p.device.width;
  l.window_height = p.device.height;
  l.bar_height = l.corner_radius = l.native_radius = l.native_source_diameter = 0;
  // At least 1, and 1 for a non-finite width, so the division below stays defined.
  const double css_width = std::isfinite(cw0) ? std::max(cw0, 1.0) : 1.0;
  l.fit = p.content.width / css_width;
  l.cursor_scale = l.fit * cursor_scale;
  // Keeps the phone's own origins, before the clamping to 0 above.
  l.phone = p;
  return l;
}

}  // namespace

Result<CanvasLayout> window_layout(const OutputConfig& output, const ChromeConfig& chrome, double cursor_scale,
                                   const SourceGeometry& source) {
  if (chrome.style == ChromeStyle::automatic)
    return fail(
        "internal error: entered unreachable code: ChromeStyle::Auto must be resolved via resolve_auto() before "
        "render");
  CanvasLayout l;
  l.canvas_width = output.effective_width();
  l.canvas_height = output.effective_height();
  // Refuses a canvas whose pixel buffer size cannot be computed, before anything is laid out on
  // it.
  if (auto size = rgba_byte_size(l.canvas_width, l.canvas_height); !size)
    return fail(std::move(size.error()).context("output canvas"));
  const double W = l.canvas_width, H = l.canvas_height;
  l.crop = source_crop_insets(source);
  const double k = source.scale_factor;
  const double cw0 = minus(source.width, std::uint64_t{l.crop.left} + l.crop.right) / k;
  const double ch0 = minus(source.height, std::uint64_t{l.crop.top} + l.crop.bottom) / k;

  // Padding is given in pixels of a 1920 x 1080 canvas: smaller canvases
  // shrink it, larger ones keep it.
  const double wu = W / 1920;
  // A 1280 x 720 canvas gives 2/3, so a padding of 60 becomes 40.
  const double u = std::min({std::isnan(wu) ? H / 1080 : wu, H / 1080, 1.0});
  const std::uint32_t pt = round_u32(chrome.padding.top * u), pr = round_u32(chrome.padding.right * u);
  const std::uint32_t pb = round_u32(chrome.padding.bottom * u), pl = round_u32(chrome.padding.left * u);
  const std::uint32_t avail_w = minus(l.canvas_width, std::uint64_t{pl} + pr);
  const std::uint32_t avail_h = minus(l.canvas_height, std::uint64_t{pt} + pb);
  if (chrome.style == ChromeStyle::phone) return phone_canvas_layout(l, chrome, cursor_scale, cw0, ch0, pl, pt, avail_w, avail_h);
  const double bar = title_bar_css_height(chrome.style);

  // Stays 1 when the padding leaves no room in either direction.
  double f = 1.0;
  if (H > double(pt) + pb && W > double(pl) + pr) {
    const double fw = avail_w / cw0, fh = avail_h / (ch0 + bar);
    // A NaN in first place would win std::min, as no comparison with it is true, so the height's
    // ratio replaces it.
    f = std::min({std::isnan(fw) ? fh : fw, fh, 1.0});
  }
  // A zero-sized page or scale factor gives inf/NaN terms; the saturating
  // conversions below turn them into 0 or the largest size, never UB.
  l.fit = f;
  l.content_width = round_u32(cw0 * f);
  // The height is rounded as a whole and then split, so bar and content always add up to it. A
  // 1280 x 760 page with a 40 bar in 960 x 600 has fit 0.75: window 600, bar 30, content 570.
  l.window_height = round_u32((ch0 + bar) * f);
  l.bar_height = ch0 + bar > 0 ? round_u32(l.window_height * bar / (ch0 + bar)) : 0;
  l.content_height = minus(l.window_height, l.bar_height);
  l.window_width = l.content_width;
  // Half the spare width, rounded down; content wider than the room starts at the left padding.
  l.window_x = l.content_x = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      pl + std::uint64_t{minus(avail_w, l.content_width) / 2}, UINT32_MAX));
  l.window_y = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(pt + std::uint64_t{minus(avail_h, l.window_height) / 2}, UINT32_MAX));
  l.content_y = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{l.window_y} + l.bar_height, UINT32_MAX));

  std::uint32_t base = chrome.corner_radius;
  // Without a chrome image the style's own radius replaces the configured one.
  if (!chrome.image) {
    switch (chrome.style) {
      case ChromeStyle::macos: base = 10; break;
      case ChromeStyle::windows: base = 0; break;
      case ChromeStyle::phone: base = 0; break;
      default: break;
    }
  }
  l.corner_radius = round_u32(base * f);
  l.native_radius = round_u32(chrome.native_corner_radius * f);
  // Measured in captured pixels, so it uses the source scale and not the fit: radius 10 at scale 2
  // gives 40.
  l.native_source_diameter = round_u32(2 * k * chrome.native_corner_radius);
  l.cursor_scale = cursor_scale * f;
  return l;
}

}  // namespace tapeloom
