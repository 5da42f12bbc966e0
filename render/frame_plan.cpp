#include "render/frame_plan.hpp"

#include "render/dropfile.hpp"
#include "render/mask_track.hpp"
#include "render/overlay_media.hpp"

namespace tapeloom {

FrameInputs plan_frame(const SessionTracks& tracks, std::uint64_t f, PlanState& state, SessionAssets& assets) {
  FrameInputs in;
  // Cursor and caret positions (fractions of the canvas) come first: the
  // camera follows them. A carried drop-file card then takes the cursor
  // over, whatever the cursor's own track says.
  const std::optional<DropFileFrame> drop = dropfile_frame(tracks.dropfiles.gestures, assets.drop_cards, f);
  if (drop) apply_dropfile_cursor(in.cursor, drop->cursor, tracks.placement);
  std::optional<Vec2> cursor = in.cursor.position;
  std::optional<Vec2> caret;
  in.zoom = zoom_rect_at(tracks.zoom, f, cursor, caret, tracks.fps, state.zoom);
  mask_frame_states(tracks.masks, f, tracks.fps, tracks.canvas_scale, state.masks);
  in.masks = state.masks;
  plan_overlays(tracks.overlays, assets.overlays, f, drop ? &drop->card : nullptr, state.overlays);
  in.overlays = state.overlays;
  return in;
}

}  // namespace tapeloom
