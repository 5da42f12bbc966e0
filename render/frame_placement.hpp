#pragma once
// Where the captured content lies on the canvas of one frame.
#include <cstdint>

#include "render/draw/shapes.hpp"

namespace tapeloom {

// The content rectangle on the canvas being drawn, after the camera, in
// canvas pixels, and how much the camera enlarges it (1 unzoomed, the zoom
// scale otherwise). Computed once per frame by the compositor, for the
// window and the phone alike, and handed to every layer's draw function.
struct FramePlacement {
  std::int64_t content_x = 0, content_y = 0;  // left of or above the canvas when the camera cuts it
  std::uint32_t content_w = 0, content_h = 0;
  double magnification = 1.0;
  // How far right of and below the content rectangle the page is drawn (a
  // zoomed phone under a gliding camera, drawn at its fractional place): it
  // then covers one more column and row in part, and the first in part only.
  Subpixel shift;
  // The rounded corners the frame cuts the page with (the window's, the
  // phone screen's): the page shows in a pixel of its rectangle only as far
  // as they cover it, the background or the phone's frame in the rest.
  RoundedOutline outline;
};

}  // namespace tapeloom
