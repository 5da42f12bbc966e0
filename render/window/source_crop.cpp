/*
 * Cuts a frame view down by its insets and repaints dark grey pixels at the rounded corners and
 * borders with lighter neighbours. crop_source makes a view, while the cleaning functions write
 * into the pixels in place, so the order of the walks affects the result: corner squares first,
 * then columns, rows and diagonals. clean_band does the same work for one end of the page and
 * clean_row_edges for the rows between. The needs_cleaning functions and cleaning_band_rows
 * describe which pixels those walks can reach and must change together with them.
 */
#include "render/window/source_crop.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tapeloom {
namespace {

// Subtraction that stops at 0. b has 64 bits so that the sum of two insets arrives without
// wrapping.
std::uint32_t sat_sub(std::uint32_t a, std::uint64_t b) { return b > a ? 0 : static_cast<std::uint32_t>(a - b); }

bool inside(const PixelSpan& c, std::int64_t x, std::int64_t y) {
  return x >= 0 && y >= 0 && x < c.width && y < c.height;
}

std::uint8_t* pixel(const PixelSpan& c, std::int64_t x, std::int64_t y) {
  return c.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
}

struct CornerSquare {
  std::uint32_t x0, y0;
  double cx, cy;
};

}  // namespace

// Grey is judged by channel spread: an opaque (40, 42, 45) has spread 5 and matches, (40, 42, 47)
// has spread 7 and does not.
bool is_dark_neutral(const std::uint8_t* p) {
  const std::uint8_t hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
  return p[3] > 200 && hi <= 160 && hi - lo <= 6;
}

bool needs_cleaning(ImageView img, std::uint32_t D, ChromeStyle style) {
  return needs_cleaning_rows(img, D, style, 0, img.height);
}

// Returns true at the first dark neutral pixel in a place the cleaning may write. This errs
// towards true, since such a pixel may have no lighter one within reach and stay as it is.
bool needs_cleaning_rows(ImageView img, std::uint32_t D, ChromeStyle style, std::uint32_t first, std::uint32_t last) {
  const std::uint32_t W = img.width, H = img.height;
  last = std::min(last, H);
  // Whether a dark neutral pixel lies in columns [x0, x1) of the rows
  // [y0, y1) that are also in [first, last).
  auto dark_in = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
    for (std::uint32_t y = std::max(y0, first); y < std::min(y1, last); ++y) {
      const std::uint8_t* p = img.row(y) + std::size_t{x0} * 4;
      for (std::uint32_t x = x0; x < x1; ++x, p += 4)
        if (is_dark_neutral(p)) return true;
    }
    return false;
  };
  // The same size condition as in clean_corner_squares: the squares are skipped when D is 0 or two
  // of them do not fit side by side.
  if (D != 0 && 2 * std::uint64_t{D} <= W && 2 * std::uint64_t{D} <= H) {
    if (dark_in(0, H - D, D, H) || dark_in(W - D, H - D, W, H)) return true;
    if (style == ChromeStyle::none && (dark_in(0, 0, D, D) || dark_in(W - D, 0, W, D))) return true;
  }
  if (W < 5 || H < 5) return false;
  // Edge walks write only the walk's start and the two pixels after it.
  constexpr std::uint32_t kBand = 3;
  // The side strips leave out the top and bottom rows already searched. The diagonal walks need no
  // search of their own, as their three writable pixels lie inside these strips.
  return dark_in(0, 0, W, kBand) || dark_in(0, H - kBand, W, H) || dark_in(0, kBand, kBand, H - kBand) ||
         dark_in(W - kBand, kBand, W, H - kBand);
}

// For D = 10 on an 800 x 600 page the band is 3 * 10 + 1 = 31 rows; without corner squares it is
// 4. The result never exceeds the height.
std::uint32_t cleaning_band_rows(std::uint32_t width, std::uint32_t height, std::uint32_t D) {
  // The edge walks reach the fourth row from an edge; a corner square's
  // walks start in its D rows and go up to 2D further.
  // Narrower than 8, the walks from the left and the right edge meet.
  if (width < 8) return height;
  std::uint64_t rows = 4;
  if (D != 0 && 2 * std::uint64_t{D} <= width && 2 * std::uint64_t{D} <= height)
    rows = std::max<std::uint64_t>(rows, 3 * std::uint64_t{D} + 1);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, height));
}

// The origin and the size are limited separately, so insets larger than the frame give an empty
// view: width 100 with left 30 and right 80 starts at column 30 with width 0.
ImageView crop_source(ImageView frame, const WindowCropInsets& in) {
  const std::uint32_t ws = frame.width, hs = frame.height;
  const std::uint32_t left = std::min(in.left, ws), top = std::min(in.top, hs);
  const std::uint32_t w = std::min(ws - left, sat_sub(ws, std::uint64_t{in.left} + in.right));
  const std::uint32_t h = std::min(hs - top, sat_sub(hs, std::uint64_t{in.top} + in.bottom));
  return frame.crop(left, top, w, h);
}

namespace {

// clean_corners for the corners first..last - 1 of top-left, top-right,
// bottom-left, bottom-right.
void clean_corner_squares(PixelSpan img, std::uint32_t D, ChromeStyle style, int first, int last) {
  const std::uint64_t W = img.width, H = img.height;
  if (D == 0 || 2 * std::uint64_t{D} > W || 2 * std::uint64_t{D} > H) return;
  const double r = D / 2.0;
  const std::uint32_t right = img.width - D, bottom = img.height - D;
  // Each centre is the middle of its square. With W = 100 and D = 10 the right squares cover
  // columns 90 to 99 and their centre is at x = 95.
  const CornerSquare all[4] = {{0, 0, r, r},
                               {right, 0, W - r, r},
                               {0, bottom, r, H - r},
                               {right, bottom, W - r, H - r}};
  // With a title bar the loop starts at index 2, which leaves the two top squares untouched.
  const bool with_top = style == ChromeStyle::none;
  for (int k = std::max(first, with_top ? 0 : 2); k < last; ++k) {
    const CornerSquare& sq = all[k];
    for (std::uint32_t y = sq.y0; y < sq.y0 + D; ++y) {
      for (std::uint32_t x = sq.x0; x < sq.x0 + D; ++x) {
        std::uint8_t* p = img.at(x, y);
        if (!is_dark_neutral(p)) continue;
        const double px = x + 0.5, py = y + 0.5;
        const double d = std::hypot(sq.cx - px, sq.cy - py);
        // With an odd D the middle pixel lies exactly on the centre, where the direction would be
        // a division by zero.
        if (d < 0.001) continue;
        const double ux = (sq.cx - px) / d, uy = (sq.cy - py) / d;
        // Steps of one pixel that go on past the centre, up to 2D, so a dark area covering the
        // centre can still find a lighter pixel beyond it.
        for (std::uint64_t j = 1; j <= 2 * std::uint64_t{D}; ++j) {
          const double sx = px + j * ux, sy = py + j * uy;
          if (sx < 0 || sy < 0 || sx >= W || sy >= H) break;
          const std::uint8_t* q = img.at(static_cast<std::uint32_t>(sx), static_cast<std::uint32_t>(sy));
          if (!is_dark_neutral(q)) {
            // Written in place: a pixel repainted here can be the source for one visited later, so
            // the scan order is part of the result.
            std::memcpy(p, q, 4);
            break;
          }
        }
      }
    }
  }
}

}  // namespace

void clean_corners(PixelSpan img, std::uint32_t D, ChromeStyle style) { clean_corner_squares(img, D, style, 0, 4); }

// If pixels 0 and 1 are dark and pixel 2 is not, k reaches 2 and both take the colour of pixel 2.
// If all three pixels after the start are dark, nothing is written, which keeps larger dark areas
// of the page.
void clean_frame_edges(PixelSpan img, std::int64_t x, std::int64_t y, int dx, int dy) {
  for (int k = 1; k <= 3; ++k) {
    const std::int64_t qx = x + k * dx, qy = y + k * dy;
    if (!inside(img, qx, qy)) return;
    const std::uint8_t* q = pixel(img, qx, qy);
    if (is_dark_neutral(q)) continue;
    std::uint8_t fill[4];
    std::memcpy(fill, q, 4);
    for (int i = 0; i < k; ++i) {
      std::uint8_t* p = pixel(img, x + i * dx, y + i * dy);
      // The start pixel was not tested by the loop above and may already be light, in which case
      // it keeps its colour.
      if (is_dark_neutral(p)) std::memcpy(p, fill, 4);
    }
    return;
  }
}

// Each walk sees what the earlier ones wrote, so clean_band has to keep this order to arrive at
// the same pixels.
void clean_edges(PixelSpan img) {
  if (img.width < 5 || img.height < 5) return;
  const std::int64_t W = img.width, H = img.height;
  for (std::int64_t x = 0; x < W; ++x) {
    clean_frame_edges(img, x, 0, 0, 1);
    clean_frame_edges(img, x, H - 1, 0, -1);
  }
  clean_row_edges(img, 0, img.height);
  clean_frame_edges(img, 0, 0, 1, 1);
  clean_frame_edges(img, W - 1, 0, -1, 1);
  clean_frame_edges(img, 0, H - 1, 1, -1);
  clean_frame_edges(img, W - 1, H - 1, -1, -1);
}

void clean_band(PixelSpan img, std::uint32_t D, ChromeStyle style, bool top) {
  // The steps of clean_corners and clean_edges that touch this band, in
  // their order; the other band's steps never read or write these rows.
  clean_corner_squares(img, D, style, top ? 0 : 2, top ? 2 : 4);
  if (img.width < 5 || img.height < 5) return;
  const std::int64_t W = img.width, H = img.height;
  const std::int64_t rows = cleaning_band_rows(img.width, img.height, D);
  for (std::int64_t x = 0; x < W; ++x) {
    if (top) clean_frame_edges(img, x, 0, 0, 1);
    else clean_frame_edges(img, x, H - 1, 0, -1);
  }
  // The top band covers rows [0, rows) and the bottom band [H - rows, H), the rows whose pixels
  // the vertical and corner walks may have changed before.
  clean_row_edges(img, static_cast<std::uint32_t>(top ? 0 : H - rows), static_cast<std::uint32_t>(top ? rows : H));
  if (top) {
    clean_frame_edges(img, 0, 0, 1, 1);
    clean_frame_edges(img, W - 1, 0, -1, 1);
  } else {
    clean_frame_edges(img, 0, H - 1, 1, -1);
    clean_frame_edges(img, W - 1, H - 1, -1, -1);
  }
}

// A horizontal walk reads and writes its own row alone, so a range of rows can be split into
// several calls without changing the result. An end past the image is cut to its height.
void clean_row_edges(PixelSpan img, std::uint32_t begin, std::uint32_t end) {
  if (img.width < 5 || img.height < 5) return;
  const std::int64_t W = img.width;
  for (std::int64_t y = begin; y < std::min(end, img.height); ++y) {
    clean_frame_edges(img, 0, y, 1, 0);
    clean_frame_edges(img, W - 1, y, -1, 0);
  }
}

}  // namespace tapeloom
