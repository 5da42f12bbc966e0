#pragma once
// What the layers of a session need once per session and read every frame:
// built before the frame loop, beside the compositor, and handed to the
// plan and to the composition of every frame. Only the render's thread
// touches it.
#include "core/project_config.hpp"
#include "render/window_layout.hpp"

namespace tapeloom {

struct SessionAssets {
  // The scale the cursor sprites are drawn at: the cursor section's scale ×
  // how much the window was shrunk to fit the canvas.
  double cursor_scale = 1.0;
  // Cursor sprites, the parsed font and its glyph cache, drop-file card
  // pictures and overlay sources join here as their layers land.
};

// Loads and prepares the assets of `config` for a canvas laid out as
// `layout`. Media that cannot be read fall back (with a warning) inside
// their layer; nothing here fails.
SessionAssets load_session_assets(const ProjectConfig& config, const CanvasLayout& layout);

}  // namespace tapeloom
