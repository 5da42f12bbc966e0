#pragma once
// The redrawn mouse cursor of one frame: sprite, click ripples and scroll
// indicator. The frame composition calls draw_cursor after the content,
// masks and relative overlays. Drawing is not built yet: draw_cursor draws
// nothing.
#include <cstdint>
#include <optional>
#include <span>

#include "core/cursor_config.hpp"
#include "core/geometry.hpp"
#include "render/canvas.hpp"
#include "render/cursor_cues.hpp"

namespace tapeloom {

// What the frame loop works out for the cursor of one frame.
struct CursorFrame {
  std::optional<Vec2> position;  // fractions of the canvas; none: no cursor
  std::uint8_t style = kCursorDefault;
  bool visible = true;
  std::span<const ActiveRipple> ripples;  // x, y in fractions of the captured frame
};

// Where the content lies on the canvas being drawn, in canvas pixels, and the
// zoom that enlarges it.
struct CursorPlacement {
  double offset_x = 0, offset_y = 0;   // content origin
  double extent_w = 0, extent_h = 0;   // content size
  double magnification = 1.0;          // 1 unzoomed, the zoom scale otherwise
  double base_scale = 1.0;             // the compositor's cursor scale
  std::int32_t travel = 0;             // scroll indicator travel, pixels
};

void draw_cursor(Canvas& canvas, const CursorFrame& cursor, const CursorPlacement& placement,
                 const CursorConfig& config);

}  // namespace tapeloom
