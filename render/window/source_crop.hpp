#pragma once
// Cutting the captured frame down to the page and cleaning the desktop's dark
// pixels out of its rounded corners and edges, on captured pixels before any
// scaling.
#include <cstdint>

#include "core/chrome_config.hpp"
#include "core/geometry.hpp"
#include "render/draw/canvas.hpp"

namespace tapeloom {

// The part of `frame` left after the insets (never larger than the frame).
ImageView crop_source(ImageView frame, const WindowCropInsets& insets);

// Repaints dark neutral pixels (alpha > 200, max(R, G, B) <= 160, channel
// spread <= 6) inside the corner squares of side `native_diameter` with the
// first lighter pixel found walking towards the corner's centre. Styles with
// a title bar clean only the bottom corners.
void clean_corners(PixelSpan content, std::uint32_t native_diameter, ChromeStyle style);

// One edge walk from (x, y) in direction (dx, dy): the first of the next three
// pixels that is not dark neutral paints over the dark neutral pixels before it.
void clean_frame_edges(PixelSpan content, std::int64_t x, std::int64_t y, int dx, int dy);

// Every edge walk of the border: columns, rows, then the four corners
// diagonally. Images smaller than 5 pixels either way are left alone.
void clean_edges(PixelSpan content);

bool is_dark_neutral(const std::uint8_t* pixel);

// How many rows at the top and at the bottom of a width x height page the
// cleaning reads and writes together: a row in one of these bands comes out
// of clean_corners and clean_edges depending on the other rows of its band;
// any other row depends on its own pixels only, and cleaning it again
// changes nothing. Half the height or more: the page is one band.
std::uint32_t cleaning_band_rows(std::uint32_t width, std::uint32_t height, std::uint32_t native_diameter);

// What clean_corners then clean_edges do to the top (or bottom) band of
// cleaning_band_rows rows, alone: the same pixels there, on a page more than
// twice as high as the band.
void clean_band(PixelSpan content, std::uint32_t native_diameter, ChromeStyle style, bool top);

// The walks from the left and the right edge of rows [begin, end) alone:
// what clean_edges does to rows outside the bands.
void clean_row_edges(PixelSpan content, std::uint32_t begin, std::uint32_t end);

// Whether clean_corners and clean_edges would leave `image` unchanged: no
// pixel they may write (the three-pixel border, the corner squares) is dark
// neutral. Lets a clean frame be used without copying it.
bool needs_cleaning(ImageView image, std::uint32_t native_diameter, ChromeStyle style);
// The same for the pixels of rows [first, last) alone.
bool needs_cleaning_rows(ImageView image, std::uint32_t native_diameter, ChromeStyle style, std::uint32_t first,
                         std::uint32_t last);

}  // namespace tapeloom
