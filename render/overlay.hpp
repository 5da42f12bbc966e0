#pragma once
// Image and video overlays, and the drop-file cards that travel with them.
// Drawing is not built yet: place_overlay and draw_overlay draw nothing.
#include <cstdint>

#include "core/geometry.hpp"
#include "core/overlay_config.hpp"
#include "render/canvas.hpp"
#include "render/frame_placement.hpp"

namespace tapeloom {

// One overlay to draw in one frame.
struct OverlayDrawRecord {
  NormalizedRect rect;  // sticky: fractions of the canvas; relative: of the content
  double opacity = 1.0;
  double z = 0.0;
  ImageView pixels;     // owned by the overlay's media, alive for the frame
  // sticky: on the whole canvas, above everything else; relative: inside the
  // content rectangle, under the cursor.
  OverlayAnchor anchor = OverlayAnchor::sticky;
};

// A relative record inside the placement's content rectangle.
void place_overlay(Canvas& canvas, const OverlayDrawRecord& record, const FramePlacement& placement);

// Pixels stretched over the canvas rectangle at the given opacity.
void draw_overlay(Canvas& canvas, std::int64_t x, std::int64_t y, std::uint32_t width, std::uint32_t height,
                  ImageView pixels, double opacity);

}  // namespace tapeloom
