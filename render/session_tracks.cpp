/*
 * Turns the session's events into the per-frame tracks that the frame loop reads. Zoom, masks and
 * overlays are first written into the caller's configuration, so that validation covers them
 * together with the user's settings, and are then turned into tracks. The other tracks are built
 * after validation has passed. The background timeline is not built here: the render driver makes
 * it earlier and moves it into the result.
 */
#include "render/session_tracks.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "render/masks/mask_track.hpp"
#include "render/session_assets.hpp"
#include "render/video/video_probe.hpp"
#include "render/camera/caret_path.hpp"
#include "render/camera/zoom_track.hpp"

namespace tapeloom {
namespace {

constexpr std::string_view kLog = "tapeloom::render";

}  // namespace

Result<SessionTracks> build_session_tracks(std::span<const MetadataEvent> events, std::uint64_t last_event_frame,
                                           const CanvasLayout& layout, RenderConfig& assembled,
                                           SessionAssets* assets) {
  ProjectConfig& config = assembled.project;
  const OutputConfig& out = config.output;
  SessionTracks tracks;
  tracks.fps = out.fps;
  // A canvas 3840 wide for an output 1920 wide gives 2.0. The zero width is caught here because
  // the configuration is validated only further down.
  tracks.canvas_scale = out.width == 0 ? 1.0 : double(layout.canvas_width) / out.width;
  tracks.placement = content_placement(layout);

  // The initial zoom is the one zoom setting read; keyframes and follow segments are then replaced
  // by those built from the events.
  ZoomTrack zoom = build_zoom_track(events, last_event_frame, tracks.placement, config.zoom.initial_zoom);
  config.zoom.keyframes = std::move(zoom.keyframes);
  config.zoom.follow_segments = std::move(zoom.follow_segments);
  config.masks = build_mask_layers(events);
  log_info(kLog, "Masks: {} layer(s)", config.masks.size());
  config.overlays = build_overlay_layers(events);
  log_info(kLog, "Overlays: {} layer(s)", config.overlays.size());
  tracks.overlays = OverlayTrack::build(config.overlays, out.fps);
  // Must follow the zoom assignments above, because the resampling windows are planned for the
  // largest zoom found in them. Without assets no media are read, and the tracks are still built.
  if (assets) load_overlay_media(*assets, tracks.overlays, out.fps, layout, config.zoom);

  // Placed after the event-built layers are in the configuration, so that they are validated too.
  if (auto valid = config.validate(); !valid)
    return fail(Error::msg(valid.error().message()).context("config validation failed"));
  if (layout.canvas_width != out.width || layout.canvas_height != out.height)
    log_info(kLog, "Project: {}x{} virtual display → {}x{} output @ {} fps", layout.canvas_width,
             layout.canvas_height, out.width, out.height, out.fps);
  else
    log_info(kLog, "Project: {}x{} @ {} fps", out.width, out.height, out.fps);
  log_info(kLog, "Scale factor: {}", shortest_decimal(assembled.geometry.scale_factor));

  // Drag durations become frames at the rate the records were stamped at.
  CursorTracks& cursor = tracks.cursor;
  cursor.motion = build_cursor_track(events, assembled.geometry.capture_fps);
  // Logged before the drop-file waypoints are appended, so the count covers only the cursor's own.
  log_info(kLog, "Cursor: {} waypoints, {} click ripples, {} drags", cursor.motion.waypoints.size(),
           cursor.motion.ripples.size(), cursor.motion.drags.size());
  // Drop-file gestures carry the cursor too; their durations are converted
  // like the drags'.
  tracks.dropfiles = build_dropfile_track(events, assembled.geometry.capture_fps, out.effective_width(),
                                          out.effective_height());
  append_waypoints(cursor.motion, dropfile_cursor_waypoints(tracks.dropfiles));
  log_info(kLog, "DropFile: {} gestures", tracks.dropfiles.gestures.size());
  cursor.caret = follow_caret_path(events);
  log_info(kLog, "Caret: {} position samples",
           std::ranges::count_if(events, [](const MetadataEvent& e) { return std::holds_alternative<events::CaretMove>(e); }));
  tracks.keystrokes = build_keystroke_track(events, config.keyboard);
  log_info(kLog, "Keyboard: {} key combo events", tracks.keystrokes.combos.size());
  const std::vector<ScrollSample> gestures = scroll_gestures(events);
  log_info(kLog, "Scroll: {} gesture events", gestures.size());
  // Unlike the drags, this runs on the output rate and ends by the last event's frame.
  cursor.scroll = scroll_indicator_track(gestures, config.cursor.scroll_indicator.travel_px, out.fps, last_event_frame);
  // With the click effect disabled, `ripple_frames` keeps its default.
  if (config.cursor.click_effect.enabled) cursor.ripple_frames = config.cursor.click_effect.duration_frames;
  tracks.status_bar = build_status_bar_track(events, config.chrome.status_bar_bg);

  // Copied rather than moved, since the configuration stays with the caller and is read again
  // during the frame loop.
  tracks.zoom = config.zoom;
  for (const MaskLayerConfig& layer : config.masks) tracks.masks.push_back(mask_track(layer));
  return tracks;
}

}  // namespace tapeloom
