#pragma once
// What the layers of a session need once per session and read every frame:
// built before the frame loop, beside the compositor, and handed to the
// plan and to the composition of every frame. Only the render's thread
// touches it.
#include <optional>
#include <vector>

#include "core/project_config.hpp"
#include "render/cursor/cursor.hpp"
#include "render/overlays/dropfile.hpp"
#include "render/draw/font.hpp"
#include "render/keys/key_cap.hpp"
#include "render/overlays/overlay_media.hpp"
#include "render/session_tracks.hpp"
#include "render/window/window_layout.hpp"

namespace tapeloom {

struct SessionAssets {
  // The cursor pictures, rasterised at the cursor section's scale × how much
  // the window (or the phone's page) was scaled to fit the canvas.
  CursorSprites cursor;
  // The embedded font, parsed once, with the glyph bitmaps it has drawn:
  // keystroke badges, the phone clock and the drop-file cards. Absent when
  // it does not parse (they are then left out).
  std::optional<Font> font;
  // Corner and blend tables of the keystroke badges' caps.
  KeyCapPainter key_caps;
  // One per overlay layer, in layer order: the decoded image, or the video
  // with its decoder child. The frame's draw records point into them.
  std::vector<OverlayMedia> overlays;
  // One card picture per drop-file gesture, in gesture order.
  std::vector<DropFileCard> drop_cards;
};

// Loads and prepares the assets of `config` for a canvas laid out as
// `layout`. Media that cannot be read fall back (with a warning) inside
// their layer; nothing here fails.
SessionAssets load_session_assets(const ProjectConfig& config, const CanvasLayout& layout);

// Loads the overlay layers' media at the output frame rate (each file read
// once; a video's decoder child runs only while its layer shows) and plans
// each layer's resampled window for the most it can cover of a canvas laid
// out as `layout` under the camera `zoom` (taken when first drawn
// resampled). Unreadable media become a transparent placeholder with one
// warning each.
void load_overlay_media(SessionAssets& assets, const OverlayTrack& overlays, std::uint32_t fps,
                        const CanvasLayout& layout, const ZoomConfig& zoom);

// The overlay media (when not loaded yet) and the drop-file card pictures,
// for the tracks built from the events.
void load_overlay_assets(SessionAssets& assets, const SessionTracks& tracks, const CanvasLayout& layout);

}  // namespace tapeloom
