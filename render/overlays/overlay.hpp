#pragma once
// Drawing image and video overlays, and the drop-file cards that travel as
// overlays: stretched over a canvas rectangle (sticky overlays), or placed
// inside the content rectangle (relative overlays), at an opacity.
//
// Only the part of an overlay that lands on the canvas is resampled, so an
// overlay many canvases large costs no more than one that fits; the resampled
// part is kept in the layer's OverlayScaler while picture, size and visible
// window stay the same, so a still overlay is resampled once. A layer keeps
// only that window, allocated the first time it is drawn resampled (never
// for a picture drawn at its own size); the filter tables and the scratch
// rows of resampling are one Resizer that every layer borrows in turn.
#include <array>
#include <cstdint>

#include "core/overlay_config.hpp"
#include "render/draw/canvas.hpp"
#include "render/frame_placement.hpp"
#include "render/overlays/overlay_track.hpp"
#include "render/draw/resize.hpp"
#include "render/draw/row_bands.hpp"

namespace tapeloom {

// One overlay layer's resampled window, kept between frames (one per layer
// or card; used on the render's thread only).
class OverlayScaler {
 public:
  // The window (x, y, w, h) of `pixels` scaled to full_width x full_height,
  // Catmull-Rom, alpha-weighted, resampled with `scratch` (on the threads
  // of `bands` when given). `version` names the pixels' content: the same
  // data pointer with a new version is resampled again. An empty view when
  // the window cannot be allocated.
  ImageView scaled_window(ImageView pixels, std::uint64_t version, std::uint32_t full_width,
                          std::uint32_t full_height, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                          std::uint32_t h, Resizer& scratch, RowBands* bands = nullptr);

  // The largest window the layer can need, w x h pixels. Nothing is
  // allocated now: the first window drawn sets aside room for this much at
  // once, so that a window that grows later within it allocates nothing.
  void plan(std::uint32_t w, std::uint32_t h);
  // Gives the window's memory back (the layer will not be drawn again).
  void release();
  // Bytes set aside for the window now, and the most the plan lets it take.
  std::size_t reserved_bytes() const { return window_.pixels.capacity(); }
  std::size_t planned_bytes() const { return planned_bytes_; }

 private:
  struct Key {
    const std::uint8_t* data = nullptr;
    std::uint32_t width = 0, height = 0;
    std::size_t stride = 0;
    std::uint64_t version = 0;
    std::uint32_t full_width = 0, full_height = 0, x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };
  Key key_;
  bool valid_ = false;
  Canvas window_;
  std::size_t planned_bytes_ = 0;
};

// One overlay to draw in one frame; the pixels and the scaler belong to the
// layer's media (or the drop-file gesture) and outlive the frame.
struct OverlayDrawRecord {
  OverlayState state;  // rectangle in fractions of the canvas (sticky) or the content (relative)
  std::array<double, 2> anchor_at = {0.0, 0.0};
  std::array<double, 2> anchor_margin_norm = {0.0, 0.0};
  double anchor_size = 0.0;
  ImageView pixels;
  std::uint64_t version = 0;  // changes when the content behind `pixels` changes (video frames)
  OverlayScaler* scaler = nullptr;
  // sticky: on the whole canvas, above everything else; relative: inside the
  // content rectangle, under the cursor.
  OverlayAnchor anchor = OverlayAnchor::sticky;
  bool fixed_size = false;
};

// Whether two records draw the same pixels: every field alike, the picture
// by its place and version (a video's frames come into the same pixels
// under a new version). A field added above belongs here too.
inline bool draws_alike(const OverlayDrawRecord& a, const OverlayDrawRecord& b) {
  return a.state == b.state && a.anchor_at == b.anchor_at && a.anchor_margin_norm == b.anchor_margin_norm &&
         a.anchor_size == b.anchor_size && a.pixels.data == b.pixels.data && a.pixels.width == b.pixels.width &&
         a.pixels.height == b.pixels.height && a.pixels.stride == b.pixels.stride && a.version == b.version &&
         a.scaler == b.scaler && a.anchor == b.anchor && a.fixed_size == b.fixed_size;
}

// A target rectangle on the canvas, in canvas pixels.
struct OverlayTarget {
  std::int64_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const OverlayTarget&, const OverlayTarget&) = default;
};

// Where a relative record lands, with the placement's content rectangle on
// a canvas `canvas_width` wide. Not fixed-size: its rectangle scaled into the
// content. Fixed-size: anchor_size of the canvas width wide at the picture's
// aspect ratio, its point anchor_at on the same point of the rectangle,
// pushed away from the nearer edge by the margin.
OverlayTarget relative_overlay_target(const OverlayDrawRecord& record, const FramePlacement& placement,
                                      std::uint32_t canvas_width);

// A sticky record's rectangle on a canvas_width x canvas_height canvas.
OverlayTarget sticky_overlay_target(const OverlayState& state, std::uint32_t canvas_width,
                                    std::uint32_t canvas_height);

// Draws a relative record inside the placement's content rectangle;
// `scratch` resamples it (see draw_overlay).
void place_overlay(Canvas& canvas, const OverlayDrawRecord& record, const FramePlacement& placement,
                   Resizer& scratch, RowBands* bands = nullptr);

// Draws a sticky record over the whole canvas.
void draw_sticky_overlay(Canvas& canvas, const OverlayDrawRecord& record, Resizer& scratch,
                         RowBands* bands = nullptr);

// Draws `pixels` stretched to `target` at `opacity` (clamped to 1; nothing at
// 0 or below). Each covered canvas pixel becomes source * a + canvas * (1 - a)
// with a = source alpha / 255 * opacity, and its alpha the larger of its own
// and a. Pixels drawn at another size are resampled into the layer's
// `scaler` with `scratch` (the render's one Resizer for every overlay);
// without either only pixels that need no resampling are drawn. Resampling
// runs on the threads of `bands` when given.
void draw_overlay(Canvas& canvas, ImageView pixels, std::uint64_t version, const OverlayTarget& target,
                  double opacity, OverlayScaler* scaler, Resizer* scratch, RowBands* bands = nullptr);

}  // namespace tapeloom
