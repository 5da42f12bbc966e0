/*
 * Expresses a canvas layout's content and window rectangles as fractions of the canvas; a canvas
 * with a zero side yields the default placement, avoiding a division by zero.
 */
#include "render/window/content_placement.hpp"

namespace tapeloom {

ContentPlacement content_placement(const CanvasLayout& l) {
  if (l.canvas_width == 0 || l.canvas_height == 0) return {};
  double w = l.canvas_width, h = l.canvas_height;
  return {.content_x = l.content_x / w, .content_y = l.content_y / h,
          .content_w = l.content_width / w, .content_h = l.content_height / h,
          .window_x = l.window_x / w, .window_y = l.window_y / h,
          .window_w = l.window_width / w, .window_h = l.window_height / h};
}

}  // namespace tapeloom
