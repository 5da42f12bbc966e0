#include "render/frame_plan.hpp"

#include "render/overlays/dropfile.hpp"
#include "render/masks/mask_track.hpp"
#include "render/overlays/overlay_media.hpp"

namespace tapeloom {

FrameInputs plan_frame(const SessionTracks& tracks, std::uint64_t f, PlanState& state, SessionAssets& assets) {
  FrameInputs in;
  // Cursor and caret positions come first: the camera follows them, in
  // fractions of the canvas. The camera follows the cursor's own track; a
  // carried drop-file card takes the drawn cursor over only afterwards.
  in.cursor = cursor_frame_at(tracks.cursor, f, state.ripples);
  std::optional<Vec2> cursor, caret;
  if (in.cursor.position) cursor = tracks.placement.to_canvas(*in.cursor.position);
  if (auto c = interpolate_path_at(tracks.cursor.caret, f)) caret = tracks.placement.to_canvas(*c);
  in.zoom = zoom_rect_at(tracks.zoom, f, cursor, caret, tracks.fps, state.zoom);
  in.zoom_exact = state.zoom.moved;
  const std::optional<DropFileFrame> drop = dropfile_frame(tracks.dropfiles.gestures, assets.drop_cards, f);
  if (drop) apply_dropfile_cursor(in.cursor, drop->cursor);
  mask_frame_states(tracks.masks, f, tracks.fps, tracks.canvas_scale, state.mask_order, state.masks);
  in.masks = state.masks;
  state.keystrokes = keystrokes_at(tracks.keystrokes, f);
  in.keystrokes = state.keystrokes.badges();
  in.status_bar = &status_bar_at(tracks.status_bar, f, state.status_bar);
  plan_overlays(tracks.overlays, assets.overlays, f, drop ? &drop->card : nullptr, state.overlays);
  in.overlays = state.overlays;
  return in;
}

}  // namespace tapeloom
