#pragma once
// Every per-session track of a render: pure data built once from the
// session's events and configuration, read by the per-frame plan. All frame
// numbers are output frames (paused stretches removed).
#include <cstdint>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "core/mask_config.hpp"
#include "core/metadata_event.hpp"
#include "core/zoom_config.hpp"
#include "render/background/bg_timeline.hpp"
#include "render/window/content_placement.hpp"
#include "render/masks/mask_track.hpp"
#include "render/cursor/cursor_track.hpp"
#include "render/overlays/dropfile.hpp"
#include "render/keys/keyboard.hpp"
#include "render/overlays/overlay_track.hpp"
#include "render/render_config.hpp"
#include "render/window/status_bar.hpp"
#include "render/window/window_layout.hpp"

namespace tapeloom {

struct SessionTracks {
  std::uint32_t fps = 30;       // output.fps: the rate of every per-frame lookup
  double canvas_scale = 1.0;    // canvas width ÷ output width (1 for an output width of 0)
  ContentPlacement placement;   // maps cue positions (fractions of the captured frame) onto the canvas
  ZoomConfig zoom;              // keyframes and follow segments from the framing cues
  std::vector<MaskTrack> masks;  // one per mask layer, in creation order
  std::vector<BgKeyframe> background;  // seed first; filled by the frame background's set-up
  OverlayTrack overlays;        // layers in creation order with their dense keyframes
  DropFileTrack dropfiles;      // drop gestures; their waypoints are merged into the cursor's
  CursorTracks cursor;          // motion, ripples, caret path, scroll indicator
  KeystrokeTrack keystrokes;
  StatusBarTrack status_bar;
};

struct SessionAssets;

// Builds the tracks in their logged order, writes the zoom and mask tracks
// into the configuration's sections, validates it ("config validation
// failed") and logs the "Masks: ", "Project: " and "Scale factor: " lines.
// With `assets`, the overlay media are loaded right after the "Overlays: "
// line, so that their warnings follow it.
Result<SessionTracks> build_session_tracks(std::span<const MetadataEvent> events, std::uint64_t last_event_frame,
                                           const CanvasLayout& layout, RenderConfig& config,
                                           SessionAssets* assets = nullptr);

}  // namespace tapeloom
