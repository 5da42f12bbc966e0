/*
 * Lays out a phone around a captured page and draws it. phone_layout fits body, screen, page and
 * island into the space given; scale_phone_layout and place_phone_layout carry that layout through
 * a zoom, the latter keeping the leftover fraction of a pixel as one shift for all parts. Drawing
 * goes body, screen, status: the screen's rounded corners blend with the body already on the
 * canvas, and the status items take their colour from the canvas below them. phone_status_colours
 * supplies the band's two end colours to draw_phone_screen, which works in the caller's scratch
 * buffers.
 */
#include "render/window/phone.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/numeric.hpp"
#include "render/draw/draw.hpp"

namespace tapeloom {
namespace {

// The screen's aspect (long side over short side) stays within these; pages
// outside them are letterboxed.
constexpr double kMinAspect = 17.0 / 9.0, kMaxAspect = 21.0 / 9.0;
constexpr double kMinBezel = 6;
constexpr std::uint32_t kDarkBody = rgba_word(26, 26, 28), kLightBody = rgba_word(222, 222, 226);
constexpr double kBatteryLevel = 0.7;
constexpr std::string_view kClock = "13:37";

std::int64_t round_i64(double v) { return round_to<std::int64_t>(v); }
std::uint32_t round_u32(double v) { return round_to<std::uint32_t>(v); }
// Stops at 0 instead of wrapping, so a bezel wider than the device's corner radius gives the
// screen square corners and not a huge radius.
std::uint32_t minus(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

// A page size in CSS pixels made usable: at least 1, and finite.
double page_side(double v) { return std::isfinite(v) ? std::clamp(v, 1.0, 1e7) : (v > 0 ? 1e7 : 1.0); }

// The band's colour at screen column `column` of a screen `screen_w` wide.
std::uint32_t band_colour_at(std::int64_t column, std::uint32_t screen_w, std::pair<std::uint32_t, std::uint32_t> band) {
  // The gradient ends exactly on the last column: on a screen 101 wide, column 50 gives 0.5 and
  // column 100 gives 1. Columns beyond the screen, such as a shifted layer's extra one, repeat the
  // end colour.
  const double span = std::max<double>(double(screen_w) - 1, 1);
  const double t = screen_w < 2 ? 0.0 : std::clamp(double(column) / span, 0.0, 1.0);
  return status_band_color(band.first, band.second, t);
}

// Fills rows [row_begin, row_end) of the layer with the band gradient; layer
// column i lies at screen column i + column_offset of a screen `screen_w`
// wide.
void fill_band(Canvas& layer, std::uint32_t row_begin, std::uint32_t row_end, std::int64_t column_offset,
               std::uint32_t screen_w, std::pair<std::uint32_t, std::uint32_t> band) {
  if (row_end <= row_begin) return;
  std::uint8_t* first = layer.row(row_begin);
  for (std::uint32_t i = 0; i < layer.width; ++i)
    write_pixel(first + std::size_t{i} * 4, band_colour_at(std::int64_t{i} + column_offset, screen_w, band));
  for (std::uint32_t y = row_begin + 1; y < row_end; ++y) std::memcpy(layer.row(y), first, layer.stride());
}

// Moves the pixel from `under` towards what it holds by `cov`.
void cover_pixel(std::uint8_t* p, std::uint32_t under, double cov) {
  const std::uint8_t u[4] = {red_of(under), green_of(under), blue_of(under), alpha_of(under)};
  for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(std::clamp(std::round(u[k] + (p[k] - u[k]) * cov), 0.0, 255.0));
}

// The edges of a shifted page that lie inside the screen (below the band,
// around a letterboxed page) cover their row or column of the layer in
// part: the band or the black under the page shows through the rest. The
// layer's pixel (0, 0) is canvas pixel (x0, y0).
void feather_page_edges(Canvas& layer, const PhoneLayout& l, std::int64_t x0, std::int64_t y0, Subpixel shift,
                        std::pair<std::uint32_t, std::uint32_t> band) {
  const PixelRect& s = l.screen;
  const PixelRect& c = l.content;
  const auto row = [&](std::int64_t y, double cov, bool over_band) {
    if (y - y0 < 0 || y - y0 >= layer.height || cov >= 1.0) return;
    for (std::int64_t x = std::max<std::int64_t>(c.x, x0); x < std::min<std::int64_t>(c.x + c.width + 1, x0 + layer.width); ++x)
      cover_pixel(layer.at(static_cast<std::uint32_t>(x - x0), static_cast<std::uint32_t>(y - y0)),
                  over_band ? band_colour_at(x - s.x, s.width, band) : kOpaqueBlack, cov);
  };
  const auto column = [&](std::int64_t x, double cov) {
    if (x - x0 < 0 || x - x0 >= layer.width || cov >= 1.0) return;
    for (std::int64_t y = std::max<std::int64_t>(c.y, y0); y < std::min<std::int64_t>(c.y + c.height + 1, y0 + layer.height); ++y)
      cover_pixel(layer.at(static_cast<std::uint32_t>(x - x0), static_cast<std::uint32_t>(y - y0)), kOpaqueBlack, cov);
  };
  // A shift of 0.25 leaves the page covering 0.75 of its first row and 0.25 of the row after its
  // last, and likewise for columns. Page edges flush with the screen's are skipped here, since
  // rounding the layer with the same shift blends those. Only the top edge can border the band;
  // the others border black.
  if (c.y > s.y) row(c.y, 1.0 - shift.y, l.status_bar_height != 0);
  if (shift.y > 0 && c.y + c.height < s.y + s.height) row(c.y + c.height, shift.y, false);
  if (c.x > s.x) column(c.x, 1.0 - shift.x);
  if (shift.x > 0 && c.x + c.width < s.x + s.width) column(c.x + c.width, shift.x);
}

// draw_phone_screen for a screen and page `shift` right of and below the
// layout's rectangles: the layer covers the screen's visible part and one
// more column and row, and its edges blend as its corners do.
void draw_shifted_screen(Canvas& canvas, const PlacedPhoneLayout& placed, ImageView content,
                         std::pair<std::uint32_t, std::uint32_t> band, PhoneScreenScratch& scratch, Resizer& resizer,
                         RowBands* bands) {
  const PhoneLayout& l = placed.layout;
  const Subpixel shift = placed.shift;
  const PixelRect& s = l.screen;
  const PixelRect& c = l.content;
  // One more column and row whatever the shift (covered not at all at none),
  // so that the buffers keep their size while the camera glides.
  const std::int64_t ex = 1, ey = 1;
  const std::int64_t x0 = std::max<std::int64_t>(s.x, 0), x1 = std::min<std::int64_t>(s.x + s.width + ex, canvas.width);
  const std::int64_t y0 = std::max<std::int64_t>(s.y, 0), y1 = std::min<std::int64_t>(s.y + s.height + ey, canvas.height);
  if (x1 <= x0 || y1 <= y0) return;
  Canvas& layer = scratch.layer;
  if (!layer.reshape(static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0))) return;
  layer.fill(kOpaqueBlack);
  // The band reaches the page's top edge, whose row it shares.
  if (l.status_bar_height != 0 && c.y > s.y) {
    const std::int64_t band_end = std::clamp<std::int64_t>(c.y + ey - y0, 0, layer.height);
    fill_band(layer, 0, static_cast<std::uint32_t>(band_end), x0 - s.x, s.width, band);
  }
  if (c.width != 0 && c.height != 0) {
    const PixelRect area{c.x - x0, c.y - y0, static_cast<std::uint32_t>(c.width + ex),
                         static_cast<std::uint32_t>(c.height + ey)};
    if (content.width == area.width && content.height == area.height)
      blend_image(layer, content, area.x, area.y);
    else
      paste_placed(content, {placed.page.x - double(x0), placed.page.y - double(y0), placed.page.width,
                             placed.page.height},
                   area, layer, ResampleFilter::catmull_rom, resizer, scratch.piece, bands);
    // Must follow the page, because it mixes the page's pixels already in the layer with what lay
    // beneath, and precede the rounding, which cuts the finished layer to the screen's outline.
    feather_page_edges(layer, l, x0, y0, shift, band);
  }
  round_corners_at(layer, {s.x - x0, s.y - y0, s.width, s.height}, l.screen_radius, shift);
  blend_image(canvas, layer, x0, y0);
}

// The screen wholly on the canvas with an opaque page at its size: every
// layer pixel the page covers is the page's, every other one the band's or
// black, all opaque but the rounded corners. So the rows go straight onto the
// canvas, and only the corner pixels are blended (as the layer would be).
void compose_opaque_screen(Canvas& canvas, const PhoneLayout& l, ImageView page, std::int64_t band_rows,
                           const Canvas& band_row) {
  const PixelRect& s = l.screen;
  const std::int64_t sw = s.width, sh = s.height;
  // The radius is capped at half of each side, so opposite corners never overlap. It is a whole
  // number here, so `corner` is exactly the count of rows and columns a corner takes up.
  const double r = std::min<double>({double(l.screen_radius), double(s.width / 2), double(s.height / 2)});
  const auto corner = static_cast<std::int64_t>(r);
  // The page's part of the screen, in screen pixels.
  const std::int64_t ox = l.content.x - s.x, oy = l.content.y - s.y;
  const std::int64_t px0 = std::clamp<std::int64_t>(ox, 0, sw), px1 = std::clamp<std::int64_t>(ox + page.width, 0, sw);
  const std::int64_t py0 = std::clamp<std::int64_t>(oy, 0, sh), py1 = std::clamp<std::int64_t>(oy + page.height, 0, sh);

  for (std::int64_t j = 0; j < sh; ++j) {
    std::uint8_t* row = canvas.at(static_cast<std::uint32_t>(s.x), static_cast<std::uint32_t>(s.y + j));
    const bool on_page = j >= py0 && j < py1;
    const std::uint8_t* page_row = on_page ? page.row(static_cast<std::uint32_t>(j - oy)) : nullptr;
    const bool on_band = j < band_rows;
    // Screen pixel i of this row as the layer holds it before rounding.
    const auto layer_pixel = [&](std::int64_t i) -> const std::uint8_t* {
      static constexpr std::uint8_t kBlack[4] = {0, 0, 0, 255};
      if (on_page && i >= px0 && i < px1) return page_row + (i - ox) * 4;
      return on_band ? band_row.pixels.data() + i * 4 : kBlack;
    };
    const auto fill_span = [&](std::int64_t i0, std::int64_t i1) {
      if (i1 <= i0) return;
      if (on_band) {
        std::memcpy(row + i0 * 4, band_row.pixels.data() + i0 * 4, static_cast<std::size_t>(i1 - i0) * 4);
        return;
      }
      for (std::int64_t i = i0; i < i1; ++i) write_pixel(row + i * 4, kOpaqueBlack);
    };
    // In a corner row only the middle, from `corner` to sw - corner, is copied directly; its ends
    // are left for the blending loop below. Other rows are copied over their full width.
    const bool corner_row = j < corner || j >= sh - corner;
    const std::int64_t m0 = corner_row ? corner : 0, m1 = corner_row ? sw - corner : sw;
    if (on_page) {
      const std::int64_t a = std::clamp(px0, m0, m1), b = std::clamp(px1, m0, m1);
      fill_span(m0, a);
      if (b > a) std::memcpy(row + a * 4, page_row + (a - ox) * 4, static_cast<std::size_t>(b - a) * 4);
      fill_span(b, m1);
    } else {
      fill_span(m0, m1);
    }
    if (!corner_row) continue;
    // Visits just the two ends: with sw = 100 and corner = 10, i runs 0 to 9, then jumps to 90 and
    // ends at 99. Each pixel's alpha is scaled by its coverage and blended singly, so what the
    // canvas held shows through outside the curve.
    for (std::int64_t i = 0; i < sw; i = i + 1 == corner ? std::max(sw - corner, corner) : i + 1) {
      const double cov = rounded_rect_coverage(i + 0.5, j + 0.5, double(sw), double(sh), r);
      std::uint8_t px[4];
      std::memcpy(px, layer_pixel(i), 4);
      if (cov < 1.0) px[3] = static_cast<std::uint8_t>(std::min(std::round(cov * px[3]), 255.0));
      blend_image(canvas, ImageView(px, 1, 1, 4), s.x + i, s.y + j);
    }
  }
}

}  // namespace

// Works in fractions of a pixel throughout and rounds each rectangle only at the end. The screen
// takes the page's aspect, held within the limits, and a page turned on its side swaps the roles
// of width and height.
PhoneLayout phone_layout(ChromeTheme theme, bool status_bar, double cw0, double ch0, double avail_w, double avail_h,
                         double pad_left, double pad_top) {
  const double Cw = page_side(cw0), Ch = page_side(ch0);
  const bool portrait = Ch >= Cw;
  const double ratio = portrait ? Ch / Cw : Cw / Ch;
  const double a = std::clamp(ratio, kMinAspect, kMaxAspect);
  PhoneLayout l;
  l.letterboxed = std::abs(ratio - a) > 1e-6;

  double b, sw, sh, S;
  if (portrait) {
    // The bezel is 3% of the screen's short side S, so the device measures 1.06 S by (a + 0.06) S,
    // and the tighter of the two limits gives S. For a 400 x 800 page in 1060 x 2060, a = 2, S =
    // 1000, the bezel is 30 and the screen 1000 x 2000. Once the minimum bezel applies, the screen
    // size is still fitted to what the bezel leaves.
    b = std::max(0.03 * std::min(avail_w / 1.06, avail_h / (a + 0.06)), kMinBezel);
    sw = std::max(std::min(avail_w - 2 * b, (avail_h - 2 * b) / a), 1.0);
    sh = a * sw;
    S = sw;
  } else {
    b = std::max(0.03 * std::min(avail_h / 1.06, avail_w / (a + 0.06)), kMinBezel);
    sh = std::max(std::min((avail_w - 2 * b) / a, avail_h - 2 * b), 1.0);
    sw = a * sh;
    S = sh;
  }
  const double dw = sw + 2 * b, dh = sh + 2 * b;
  const double dx = pad_left + (avail_w - dw) / 2, dy = pad_top + (avail_h - dh) / 2;
  const double sx = dx + b, sy = dy + b;

  // A letterboxed page keeps its own aspect and fills the screen in one direction. A square page
  // gets a = 17/9, so on a screen 900 x 1700 it is 900 x 900 with 400 black rows above and below.
  double cwp = sw, chp = sh;
  if (l.letterboxed) {
    const double cr = Cw / Ch;
    if (sw / sh > cr) cwp = cr * sh, chp = sh;
    else cwp = sw, chp = sw / cr;
  }

  // The island is a share of the short side: for S = 1000 it is 300 x 85, set 50 in from the edge.
  // Upright it is centred along the top; in landscape it is turned and centred along the left.
  const double iw = std::max(std::round(0.3 * S), 1.0), ih = std::max(std::round(0.085 * S), 1.0);
  const double io = std::round(0.05 * S);
  if (portrait)
    l.island = {round_i64(sx + (sw - iw) / 2), round_i64(sy + io), round_u32(iw), round_u32(ih)};
  else
    l.island = {round_i64(sx + io), round_i64(sy + (sh - iw) / 2), round_u32(ih), round_u32(iw)};

  // The band reaches from the screen's top to 2% of S below the island: 20 + 50 + 85 = 155 for S =
  // 1000. It is rounded before use, so the page starts as many rows down as status_bar_height
  // says, and the page's height shrinks by the same amount.
  const double hb = portrait && status_bar && !l.letterboxed ? double(round_u32(std::max(0.02 * S + io + ih, 0.0))) : 0;
  l.status_bar_height = static_cast<std::uint32_t>(hb);
  l.content = {round_i64(sx + (sw - cwp) / 2), round_i64(sy + (sh - chp) / 2 + hb),
               round_u32(std::max(std::round(cwp), 1.0)), round_u32(std::max(std::round(chp - hb), 1.0))};
  l.device = {round_i64(dx), round_i64(dy), round_u32(dw), round_u32(dh)};
  l.screen = {round_i64(sx), round_i64(sy), round_u32(sw), round_u32(sh)};
  l.device_radius = round_u32(std::max(std::round(0.14 * S), 0.0));
  l.screen_radius = minus(l.device_radius, round_u32(b));
  l.body_colour = theme == ChromeTheme::dark ? kDarkBody : kLightBody;
  return l;
}

// Positions are taken relative to the origin and then scaled; sizes are rounded apart from
// positions, so a rectangle's size does not depend on where the origin lies. Colour and
// letterboxing carry over unchanged.
PhoneLayout scale_phone_layout(const PhoneLayout& l, double origin_x, double origin_y, double s) {
  const auto rect = [&](const PixelRect& r) {
    return PixelRect{round_i64((double(r.x) - origin_x) * s), round_i64((double(r.y) - origin_y) * s),
                     round_u32(r.width * s), round_u32(r.height * s)};
  };
  PhoneLayout z = l;
  z.device = rect(l.device);
  z.screen = rect(l.screen);
  z.content = rect(l.content);
  z.island = rect(l.island);
  z.device_radius = round_u32(l.device_radius * s);
  z.screen_radius = round_u32(l.screen_radius * s);
  z.status_bar_height = round_u32(l.status_bar_height * s);
  return z;
}

// Scales about the page's own corner, so the rounded sizes and gaps between parts stay fixed while
// the origin glides, then moves every part by the same whole pixels. Flooring keeps the shift in 0
// to 1 for negative positions too: 10.25 becomes 10 and 0.25, -0.25 becomes -1 and 0.75. `page`
// keeps the unrounded rectangle for resampling.
PlacedPhoneLayout place_phone_layout(const PhoneLayout& l, double origin_x, double origin_y, double s) {
  const PixelRect& c = l.content;
  double px = (double(c.x) - origin_x) * s, py = (double(c.y) - origin_y) * s;
  if (!std::isfinite(px)) px = 0;
  if (!std::isfinite(py)) py = 0;
  const double wx = std::floor(px), wy = std::floor(py);
  PlacedPhoneLayout placed{.layout = scale_phone_layout(l, double(c.x), double(c.y), s), .shift = {px - wx, py - wy}};
  const std::int64_t dx = saturate_cast<std::int64_t>(wx), dy = saturate_cast<std::int64_t>(wy);
  for (PixelRect* r : {&placed.layout.device, &placed.layout.screen, &placed.layout.content, &placed.layout.island}) {
    r->x += dx;
    r->y += dy;
  }
  placed.page = {px, py, c.width * s, c.height * s};
  return placed;
}

void draw_phone_body(Canvas& canvas, const PhoneLayout& layout, Subpixel shift) {
  fill_rounded_rect_aa(canvas, layout.device, layout.device_radius, layout.body_colour, shift);
}

// Samples the page 6% of its width in from either side, at least 2 pixels, with a sample size of
// 2% held to 2..12. A page 1000 wide is sampled at columns 60 and 939 with size 12. The caller's
// `state` then takes part in choosing the pair returned.
std::pair<std::uint32_t, std::uint32_t> phone_status_colours(ImageView content, StatusBarState& state) {
  const std::int64_t w = content.width;
  const std::int64_t px = std::max<std::int64_t>(round_i64(0.06 * double(w)), 2);
  const auto q = static_cast<std::uint32_t>(std::clamp<std::int64_t>(round_i64(0.02 * double(w)), 2, 12));
  const std::uint32_t left = sample_status_bar_color(content, px, q);
  const std::uint32_t right = sample_status_bar_color(content, w - 1 - px, q);
  return update_status_bar_auto(state, left, right);
}

// Takes one of four routes: a placed layout goes to draw_shifted_screen and `l` is not used; a
// screen wholly on the canvas is copied row by row if its page is opaque, or else built in the
// layer and blended; a screen partly off the canvas is built only for its visible part.
void draw_phone_screen(Canvas& canvas, const PhoneLayout& l, ImageView content,
                       std::pair<std::uint32_t, std::uint32_t> band, PhoneScreenScratch& scratch, Resizer& resizer,
                       RowBands* bands, bool content_opaque, const PlacedPhoneLayout* placed) {
  if (placed) {
    draw_shifted_screen(canvas, *placed, content, band, scratch, resizer, bands);
    return;
  }
  const PixelRect& s = l.screen;
  const PixelRect& c = l.content;
  const std::int64_t W = canvas.width, H = canvas.height;
  Canvas& layer = scratch.layer;
  // Screen rows above the content carry the band.
  const std::int64_t band_rows = l.status_bar_height != 0 ? std::max<std::int64_t>(c.y - s.y, 0) : 0;

  if (s.x >= 0 && s.y >= 0 && s.x + s.width <= W && s.y + s.height <= H) {
    const std::uint32_t cw = std::max(c.width, 1u), ch = std::max(c.height, 1u);
    ImageView page;
    bool opaque = false;
    if (content.width == cw && content.height == ch) {
      page = content;
      // `content_opaque` spares the scan of every pixel, but it must be true of the page: the
      // opaque route copies the page's bytes as they are, so a transparent pixel would land on the
      // canvas unblended.
      opaque = content_opaque || is_opaque(content);
    } else if (scratch.resized.reshape(cw, ch)) {
      opaque = resizer.resize(content, scratch.resized, ResampleFilter::catmull_rom, AlphaHandling::alpha_weighted,
                              bands);
      page = scratch.resized;
    }
    if (opaque && !s.empty()) {
      // The opaque route needs the band as a single row, which it copies wherever the band shows.
      // Without band rows it never reads the layer, so old contents do no harm.
      if (band_rows > 0 && layer.reshape(s.width, 1)) fill_band(layer, 0, 1, 0, s.width, band);
      compose_opaque_screen(canvas, l, page, band_rows, layer);
      return;
    }
    if (!layer.reshape(std::max(s.width, 1u), std::max(s.height, 1u))) return;
    layer.fill(kOpaqueBlack);
    fill_band(layer, 0, static_cast<std::uint32_t>(std::min<std::int64_t>(band_rows, layer.height)), 0, s.width, band);
    if (!page.empty()) blend_image(layer, page, c.x - s.x, c.y - s.y);
    round_image_corners(layer, l.screen_radius);
    blend_image(canvas, layer, s.x, s.y);
    return;
  }

  const std::int64_t x0 = std::max<std::int64_t>(s.x, 0), x1 = std::min<std::int64_t>(s.x + s.width, W);
  const std::int64_t y0 = std::max<std::int64_t>(s.y, 0), y1 = std::min<std::int64_t>(s.y + s.height, H);
  if (x1 <= x0 || y1 <= y0) return;
  if (!layer.reshape(static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0))) return;
  layer.fill(kOpaqueBlack);
  // Layer row j is screen row y0 - s.y + j.
  const std::int64_t band_end = std::clamp<std::int64_t>(s.y + band_rows - y0, 0, layer.height);
  // With the screen at y = -40 and 60 band rows, only the 20 still on the canvas are filled. The
  // column offset keeps the gradient spread over the whole screen, not over its visible part.
  fill_band(layer, 0, static_cast<std::uint32_t>(band_end), x0 - s.x, s.width, band);
  if (c.width != 0 && c.height != 0)
    paste_scaled_clipped(content, c.width, c.height, c.x - x0, c.y - y0, layer, ResampleFilter::catmull_rom, resizer,
                         scratch.piece, bands);
  round_corners_at(layer, {s.x - x0, s.y - y0, s.width, s.height}, l.screen_radius);
  blend_image(canvas, layer, x0, y0);
}

// Run this after the screen is drawn, or the screen would cover the island and the items. The
// island is drawn in either orientation; clock, battery and signal bars need an upright screen
// with a band.
void draw_phone_status(Canvas& canvas, const PhoneLayout& l, bool show_status_items, Font* font, Subpixel shift) {
  const PixelRect& island = l.island;
  fill_rounded_rect_aa(canvas, island, std::min(island.width, island.height) / 2, kOpaqueBlack, shift);
  const PixelRect& s = l.screen;
  if (l.status_bar_height == 0 || !show_status_items || s.height <= s.width) return;

  const double S = s.width;
  const std::int64_t m = round_i64(0.07 * S);
  const std::int64_t k = std::max<std::int64_t>(round_i64(0.03 * S), 2);
  const std::int64_t yc = island.y + island.height / 2;
  const auto to_i32 = [](std::int64_t v) { return saturate_cast<std::int32_t>(static_cast<double>(v)); };
  // Sampled near where the clock will start, before any item is drawn, so the glyphs cannot affect
  // their own colour. Battery and signal bars use the same one.
  const std::uint32_t colour =
      contrast_color(canvas, to_i32(s.x + m + k), to_i32(yc), to_i32(k)).first | 0xff000000u;

  if (font) {
    const float z = std::max(static_cast<float>(0.046 * S), 8.0f);
    font->draw_text(canvas, kClock, z, static_cast<float>(double(to_i32(s.x + m)) + shift.x),
                    static_cast<float>(double(to_i32(yc - saturate_cast<std::int64_t>(z) / 2)) + shift.y), colour);
  }

  const std::uint32_t bh = round_u32(std::max(std::round(0.032 * S), 3.0));
  const std::uint32_t bw = round_u32(std::max(std::round(0.06 * S), 6.0));
  // Items are placed from the right edge inwards: on a screen 1000 wide the battery is 60 wide and
  // starts 142 before the edge, and the signal bars, 50 wide, end 22 before the battery. Both are
  // centred on the island's middle row, as the clock is.
  const std::int64_t xb = (s.x + s.width) - (round_i64(0.012 * S) + m + bw);
  draw_battery(canvas, {xb, yc - bh / 2, bw, bh}, colour, kBatteryLevel, shift);

  const std::uint32_t sh = round_u32(std::max(std::round(0.034 * S), 3.0));
  const std::uint32_t sw = round_u32(std::max(std::round(0.05 * S), 6.0));
  draw_signal_bars(canvas, {xb - (sw + round_i64(0.022 * S)), yc - sh / 2, sw, sh}, colour, shift);
}

}  // namespace tapeloom
