#pragma once
// Masks over the captured content: a rounded rectangle blurred and covered
// with a colour (to hide what lies under it), or, inverted, a spotlight:
// everything outside the rectangle blurred and tinted, the inside sharp.
#include <array>
#include <cstdint>
#include <vector>

#include "core/geometry.hpp"
#include "render/draw/canvas.hpp"
#include "render/frame_placement.hpp"
#include "render/draw/row_bands.hpp"

namespace tapeloom {

// One mask layer's look at one frame.
struct MaskState {
  NormalizedRect rect;            // fractions of the captured content
  // Corner radii top-left, top-right, bottom-right, bottom-left, each a
  // fraction of the rectangle's larger side in canvas pixels.
  std::array<double, 4> radii{};
  double opacity = 0.0;           // 0..1; below 1e-6 nothing is drawn
  double blur = 0.0;              // strength: radius = blur × opacity × the canvas's larger side × 0.05 pixels
  double distance = 0.0;          // canvas pixels the rectangle grows by on every side
  double feather = 0.0;           // canvas pixels of soft edge
  double z = 0.0;
  std::uint32_t colour = 0;       // its alpha scales the fill or tint, not the blur
  friend bool operator==(const MaskState&, const MaskState&) = default;
};

// One frame's mask: its state and whether the layer is inverted.
struct MaskFrame {
  MaskState state;
  bool inverted = false;
  bool operator==(const MaskFrame&) const = default;
};

// Work buffers of the blur, kept by the compositor for the session so a
// frame after the first allocates nothing.
// A blurred region kept from an earlier frame: while the pixels under a mask
// hold still (a still page under a still camera), its blur is copied instead
// of computed again.
struct BlurMemo {
  struct Key {
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
    std::uint64_t radius = 0;
    bool operator==(const Key&) const = default;
  } key;
  std::vector<std::uint8_t> in, out;  // the region before and after the blur
  std::uint64_t used = 0;
  bool valid = false;   // the key above was seen
  bool stored = false;  // and `in`, `out` hold its pixels (from its second sighting on)
};

// A plain mask drawn on an earlier frame: what the pixels it touches were
// before and after. The same mask over the same pixels draws the same, so
// while the page and the camera hold still it is copied, not drawn again.
struct MaskMemo {
  struct Key {
    MaskState state;
    std::int64_t content_x = 0, content_y = 0;
    std::uint32_t content_w = 0, content_h = 0, canvas_w = 0, canvas_h = 0;
    double shift_x = 0, shift_y = 0;
    RoundedOutline outline;
    std::uint32_t x = 0, y = 0, w = 0, h = 0;  // the pixels it touches, canvas pixels
    bool operator==(const Key&) const = default;
  } key;
  std::vector<std::uint8_t> in, out;
  std::uint64_t used = 0;
  bool valid = false;   // the key above was seen
  bool stored = false;  // and `in`, `out` hold its pixels (from its second sighting on)
};

struct MaskScratch {
  std::vector<std::uint8_t> region, pass, copy;
  std::vector<std::uint8_t> cut;  // what a plain mask found in the page's cut-away corners
  std::array<BlurMemo, 4> memos;  // one per mask drawn, for a few masks at once
  std::array<MaskMemo, 4> drawn;  // one per plain mask drawn, for a few masks at once
  std::uint64_t clock = 0;
  std::vector<float> sums;
  std::vector<std::uint16_t> short_sums;  // column sums of windows up to 257 rows
  std::vector<std::uint64_t> wide_sums;  // windows wider than single precision divides exactly
  std::vector<float> inverse;            // 1 / n for every window size n
};

// Draws one mask onto the canvas; the placement says where the captured
// content lies on it. A plain mask touches only its rectangle (grown by its
// distance and feather) inside the content, and there no pixel the page's
// rounded corners cut away (one the page shows in by less than half a level
// of a channel); a spotlight touches the whole canvas.
// `bands`, when given, shares the work out over its threads (same result).
void apply_mask(Canvas& canvas, const MaskFrame& mask, const FramePlacement& placement, MaskScratch& scratch,
                RowBands* bands = nullptr);

// Three box blurs of `radius` pixels (each a horizontal then a vertical
// running average, windows cut at the region's edges, every channel alpha
// included, remainders dropped) over the region (x, y, w, h), in place. The
// cost does not depend on the radius; a radius beyond the region's size
// gives the same as the region's size.
void box_blur_region(Canvas& canvas, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                     std::uint64_t radius, MaskScratch& scratch, RowBands* bands = nullptr);

}  // namespace tapeloom
