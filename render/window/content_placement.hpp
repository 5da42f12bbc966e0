#pragma once
// Where the captured content and its window lie on a session's canvas, as
// fractions of the canvas: what turns a cue's position (fractions of the
// captured frame) into a canvas position.
#include "core/geometry.hpp"
#include "render/window/window_layout.hpp"

namespace tapeloom {

struct ContentPlacement {
  double content_x = 0, content_y = 0, content_w = 1, content_h = 1;
  double window_x = 0, window_y = 0, window_w = 1, window_h = 1;

  // A position in fractions of the captured frame, in fractions of the canvas.
  Vec2 to_canvas(Vec2 p) const { return {p.x * content_w + content_x, p.y * content_h + content_y}; }
};

// The layout's rectangles divided by the canvas size (x and widths by its
// width, y and heights by its height); an empty canvas gives the identity.
ContentPlacement content_placement(const CanvasLayout& layout);

}  // namespace tapeloom
