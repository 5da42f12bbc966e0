#pragma once
// Draws the redrawn mouse cursor of one frame: the sprite of its style with
// the hotspot on the cursor position, the click ripples under way, and, while
// the page scrolls, the scroll indicator in place of both. The frame
// composition calls draw_cursor after the content, masks and relative
// overlays, so legibility colours come from what is already on the canvas.
#include <cstdint>

#include "core/cursor_config.hpp"
#include "render/draw/canvas.hpp"
#include "render/cursor/cursor_sprites.hpp"
#include "render/cursor/cursor_track.hpp"
#include "render/frame_placement.hpp"
#include "render/draw/resize.hpp"

namespace tapeloom {

// Largest enlargement of the cursor under camera zoom; a stronger zoom draws
// it at this size (a zoom rectangle of 1% of the canvas gives 100).
inline constexpr double kMaxCursorMagnification = 100.0;

// The session's cursor pictures, prepared once at its cursor scale, and the
// buffers a magnified sprite is resampled into (reused from frame to frame).
// Owned by the render's thread.
class CursorSprites {
 public:
  CursorSprites() = default;
  // Reads the preset (image files included) and rasterises every slot.
  static CursorSprites build(const CursorConfig& config, double cursor_scale);
  CursorSprites(CursorSet set, double cursor_scale);

  const CursorSet& set() const { return set_; }
  double cursor_scale() const { return cursor_scale_; }

 private:
  friend void draw_cursor(Canvas&, const CursorFrame&, const FramePlacement&, const CursorConfig&,
                          CursorSprites&);
  CursorSet set_;
  double cursor_scale_ = 1.0;
  Resizer resizer_;
  Canvas piece_;
};

// A position (x, y) in fractions of the captured frame lands on canvas pixel
// (content_x + content_w x, content_y + content_h y) of the placement, and
// the cursor is enlarged by its magnification (at most
// kMaxCursorMagnification); the scroll indicator travels
// round(travel_px × magnification) pixels. Draws nothing unless both the
// frame's visibility and `config.visible` hold, nor when the cursor scale or
// the magnification is zero, negative or not finite. Touches only the pixels
// under the sprite, rings and indicator.
void draw_cursor(Canvas& canvas, const CursorFrame& cursor, const FramePlacement& placement,
                 const CursorConfig& config, CursorSprites& sprites);

// Pastes a shape sprite so that its hotspot (fractions of the outline's
// extent) lands on canvas point (x, y), enlarged by g; when enlarged, only the
// part inside the canvas is resampled.
void draw_cursor_image(Canvas& canvas, const CursorSprite& sprite, double x, double y, double g, Hotspot hotspot,
                       Resizer& resizer, Canvas& scratch);

}  // namespace tapeloom
