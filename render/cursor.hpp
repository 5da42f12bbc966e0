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
#include "render/frame_placement.hpp"

namespace tapeloom {

// What the frame loop works out for the cursor of one frame.
struct CursorFrame {
  std::optional<Vec2> position;  // fractions of the canvas; none: no cursor
  std::uint8_t style = kCursorDefault;
  bool visible = true;
  std::span<const ActiveRipple> ripples;  // x, y in fractions of the captured frame
};

// `base_scale`: the scale the session's cursor sprites are prepared at. The
// scroll indicator travels round(travel_px × placement.magnification) pixels.
void draw_cursor(Canvas& canvas, const CursorFrame& cursor, const FramePlacement& placement,
                 const CursorConfig& config, double base_scale);

}  // namespace tapeloom
