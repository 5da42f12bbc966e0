#pragma once
// Anti-aliased rounded rectangles and the small icons built from them: the
// phone body, its screen clip and camera island, and the status-bar signal
// bars and battery. Everything draws in place on RGBA images, clipping
// silently at the image edges, and allocates nothing.
//
// Coverage of a rounded rectangle w x h with radius r (clamped to half the
// shorter side, in whole pixels) at a point (gx, gy) relative to its top-left
// corner: in the straight middle bands the part of the pixel centred there
// that lies inside (1 for a pixel wholly inside), else r + 0.5 minus the
// distance to the nearest corner-circle centre, clamped to 0..1. Pixel
// (i, j) is tested at its centre (i + 0.5, j + 0.5).
//
// A shape may be drawn a fraction of a pixel right of and below its
// whole-pixel rectangle (Subpixel): it then covers one more column and row
// in part, and its edges blend as its corners do.
#include <array>
#include <cstdint>

#include "render/draw/canvas.hpp"

namespace tapeloom {

// A rectangle in image pixels. The origin may lie outside the image; a
// rectangle of zero width or height is empty and draws nothing.
struct PixelRect {
  std::int64_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  bool empty() const { return width == 0 || height == 0; }
  bool operator==(const PixelRect&) const = default;
};

// How far right of and below its whole-pixel rectangle a shape lies, each
// in [0, 1) pixels.
struct Subpixel {
  double x = 0, y = 0;
  bool none() const { return x == 0 && y == 0; }
};

// Coverage (0..1) of the rounded rectangle w x h with radius r at (gx, gy);
// r must already be clamped to [0, min(w / 2, h / 2)].
double rounded_rect_coverage(double gx, double gy, double w, double h, double r);

// One corner of a rounded outline: its arc of `radius` is centred `inset`
// pixels inside both of the corner's edges. A pixel whose centre lies
// between the corner's point and the arc's centre (less than `inset` pixels
// inside both edges) is covered as far as the arc reaches: radius + 0.5
// minus the centre's distance to the arc's centre, clamped to 0..1. Every
// other pixel inside the outline is covered whole; an inset of 0 leaves the
// corner sharp.
struct OutlineCorner {
  double x = 0, y = 0;  // the corner's point, image pixels
  bool right = false, bottom = false;
  double inset = 0, radius = 0;
  double coverage(std::int64_t px, std::int64_t py) const;
  bool operator==(const OutlineCorner&) const = default;
};

// The corners of a rectangle as a frame rounds them, top-left, top-right,
// bottom-right, bottom-left; all sharp by default.
struct RoundedOutline {
  std::array<OutlineCorner, 4> corners{};
  // Coverage of a pixel inside the rectangle: the least its corners give.
  double coverage(std::int64_t px, std::int64_t py) const;
  bool operator==(const RoundedOutline&) const = default;
};

// The corners fill_rounded_rect_aa and round_corners_at give `rect`.
RoundedOutline rounded_rect_outline(PixelRect rect, std::uint32_t radius, Subpixel shift = {});

// Fills the rounded rectangle: every channel, alpha included, moves towards
// the colour by the pixel's coverage (so a transparent colour at full
// coverage makes the pixels transparent).
void fill_rounded_rect_aa(Canvas& image, PixelRect rect, std::uint32_t radius, std::uint32_t colour,
                          Subpixel shift = {});

// The outline ring of `thickness` (at least 1) inside the rectangle's edge;
// the inner corners follow radius - thickness. A ring thicker than half the
// rectangle fills it.
void stroke_rounded_rect_aa(Canvas& image, PixelRect rect, std::uint32_t radius, std::uint32_t thickness,
                            std::uint32_t colour, Subpixel shift = {});

// Scales the alpha of the image's corner pixels by the coverage of a rounded
// rectangle spanning the whole image; colour channels stay.
void round_image_corners(Canvas& image, std::uint32_t radius);

// Keeps only the rounded rectangle `rect` of the image: alpha 0 outside it,
// alpha scaled by coverage on its corner arcs (and its edges, when shifted). A rectangle that misses the
// image clears all of it.
void round_corners_at(Canvas& image, PixelRect rect, std::uint32_t radius, Subpixel shift = {});

// Four rounded bars of rising height, the last as tall as the icon.
void draw_signal_bars(Canvas& image, PixelRect rect, std::uint32_t colour, Subpixel shift = {});

// A battery outline with its terminal on the right (outside `rect`) and a
// fill of `level` (0..1; NaN counts as empty) of the inner width.
void draw_battery(Canvas& image, PixelRect rect, std::uint32_t colour, double level, Subpixel shift = {});

}  // namespace tapeloom
