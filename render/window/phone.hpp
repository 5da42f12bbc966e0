#pragma once
// The phone frame: the captured page shown on the screen of a drawn phone, a
// rounded body in the theme colour with a camera island and, in portrait, a
// status band (clock, signal bars, battery) whose colour follows the page.
//
// phone_layout fixes the geometry once per session; per frame the compositor
// draws the body, then the screen (draw_phone_screen), its masks and
// overlays, then the island and status items (draw_phone_status), then the
// cursor. All rectangles are canvas pixels.
#include <cstdint>
#include <optional>
#include <utility>

#include "core/chrome_config.hpp"
#include "render/draw/canvas.hpp"
#include "render/draw/font.hpp"
#include "render/draw/resize.hpp"
#include "render/draw/row_bands.hpp"
#include "render/draw/shapes.hpp"
#include "render/window/status_bar.hpp"

namespace tapeloom {

struct PhoneLayout {
  PixelRect device;   // the phone body
  PixelRect screen;   // the display inside the bezel
  PixelRect content;  // where the captured page shows, inside the screen
  PixelRect island;   // the camera island, a black pill
  std::uint32_t device_radius = 0;
  std::uint32_t screen_radius = 0;
  std::uint32_t body_colour = 0;
  std::uint32_t status_bar_height = 0;  // 0: no status band
  bool letterboxed = false;             // the page's aspect was outside the phone's range
  bool operator==(const PhoneLayout&) const = default;
};

// Lays the phone out in the area avail_w x avail_h whose top-left corner is
// (pad_left, pad_top). The page is cw0 x ch0 CSS pixels; its aspect decides
// portrait or landscape and, clamped to 17:9 .. 21:9, the screen's aspect.
// `status_bar`: whether a portrait, not letterboxed phone has a status band.
PhoneLayout phone_layout(ChromeTheme theme, bool status_bar, double cw0, double ch0, double avail_w, double avail_h,
                         double pad_left, double pad_top);

// The layout of a zoomed frame whose camera origin is (origin_x, origin_y)
// and whose magnification is `scale` (the horizontal factor, used for both
// axes so that the phone keeps its shape).
PhoneLayout scale_phone_layout(const PhoneLayout& layout, double origin_x, double origin_y, double scale);

// A zoomed frame's layout where an exact camera puts it (origin and scale as
// for scale_phone_layout, fractions allowed). The page lies where the camera
// exactly puts it; the frame's parts keep whole-pixel places and sizes
// relative to the page's content rectangle, as the scale alone gives them,
// so that nothing in the frame moves against the page while the camera
// pans. The whole frame lies `shift` right of and below its rectangles.
struct PlacedPhoneLayout {
  PhoneLayout layout;
  Subpixel shift;
  PlacedRect page;  // layout.content, shifted, at the page's exact size
};
PlacedPhoneLayout place_phone_layout(const PhoneLayout& layout, double origin_x, double origin_y, double scale);

// Draws the phone body onto a canvas that holds the background, `shift`
// right of and below its rectangle.
void draw_phone_body(Canvas& canvas, const PhoneLayout& layout, Subpixel shift = {});

// This frame's two band colours (left, right): the page's top rows sampled
// near both ends and debounced through `state`. Only for layouts with a
// status band.
std::pair<std::uint32_t, std::uint32_t> phone_status_colours(ImageView content, StatusBarState& state);

// Buffers of draw_phone_screen, sized at the first frame and reused.
struct PhoneScreenScratch {
  Canvas layer;    // the screen, its visible part, or the band's row
  Canvas resized;  // the page at its size on the screen
  Canvas piece;    // scratch of paste_scaled_clipped
};

// Draws the screen: black, the status band (a gradient between `band`'s two
// colours, when the layout has a band), the page resized into its content
// rectangle, clipped to the rounded screen. A screen reaching past the
// canvas (zoomed frames) builds and resamples only its visible part.
// `content_opaque`: the caller knows every pixel of `content` is opaque
// (else a content at its size on the screen is looked at). `placed`: an
// exact camera's placement of `layout`, the screen and the page lying its
// shift right of and below the layout's rectangles; the page is then sampled
// at its place, and a content already of the size of the pixels it covers
// is taken as sampled there.
void draw_phone_screen(Canvas& canvas, const PhoneLayout& layout, ImageView content,
                       std::pair<std::uint32_t, std::uint32_t> band, PhoneScreenScratch& scratch, Resizer& resizer,
                       RowBands* bands = nullptr, bool content_opaque = false,
                       const PlacedPhoneLayout* placed = nullptr);

// The camera island and, for portrait layouts with a status band when
// `show_status_items` is set, the clock "13:37" (left out without a font),
// signal bars and a 70 % battery, in black or white for legibility; all
// `shift` right of and below their whole-pixel places.
void draw_phone_status(Canvas& canvas, const PhoneLayout& layout, bool show_status_items, Font* font,
                       Subpixel shift = {});

}  // namespace tapeloom
