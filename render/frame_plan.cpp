#include "render/frame_plan.hpp"

#include "render/mask_track.hpp"

namespace tapeloom {

FrameInputs plan_frame(const SessionTracks& tracks, std::uint64_t f, PlanState& state, SessionAssets&) {
  FrameInputs in;
  // Cursor and caret positions (fractions of the canvas) come first: the
  // camera follows them.
  std::optional<Vec2> cursor = in.cursor.position;
  std::optional<Vec2> caret;
  in.zoom = zoom_rect_at(tracks.zoom, f, cursor, caret, tracks.fps, state.zoom);
  mask_frame_states(tracks.masks, f, tracks.fps, tracks.canvas_scale, state.masks);
  in.masks = state.masks;
  return in;
}

}  // namespace tapeloom
