#pragma once
// What the layers of a session need once per session and read every frame:
// built before the frame loop, beside the compositor, and handed to the
// plan and to the composition of every frame. Only the render's thread
// touches it.
#include <optional>

#include "core/project_config.hpp"
#include "render/cursor.hpp"
#include "render/font.hpp"
#include "render/key_cap.hpp"
#include "render/window_layout.hpp"

namespace tapeloom {

struct SessionAssets {
  // The cursor pictures, rasterised at the cursor section's scale × how much
  // the window (or the phone's page) was scaled to fit the canvas.
  CursorSprites cursor;
  // The embedded font, parsed once, with the glyph bitmaps it has drawn:
  // keystroke badges and the phone clock. Absent when it does not parse
  // (both are then left out).
  std::optional<Font> font;
  // Corner and blend tables of the keystroke badges' caps.
  KeyCapPainter key_caps;
  // Drop-file card pictures and overlay sources join here as their layers
  // land.
};

// Loads and prepares the assets of `config` for a canvas laid out as
// `layout`. Media that cannot be read fall back (with a warning) inside
// their layer; nothing here fails.
SessionAssets load_session_assets(const ProjectConfig& config, const CanvasLayout& layout);

}  // namespace tapeloom
