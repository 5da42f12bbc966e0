#pragma once
// What is on screen at output frame f: pure lookups in the session's tracks,
// apart from drawing so they can be tested without pixels.
#include <cstdint>
#include <vector>

#include "render/frame_inputs.hpp"
#include "render/masks/mask.hpp"
#include "render/masks/mask_track.hpp"
#include "render/session_assets.hpp"
#include "render/session_tracks.hpp"
#include "render/camera/zoom_track.hpp"

namespace tapeloom {

// What the plan carries from frame to frame, and the storage the spans of
// the FrameInputs it gives point into (kept for the session, so a frame after
// the first allocates nothing). Frames must be planned in increasing order.
struct PlanState {
  ZoomFollowState zoom;
  MaskOrder mask_order;
  std::vector<MaskFrame> masks;
  std::vector<ActiveRipple> ripples;
  ActiveKeystrokes keystrokes;
  StatusBarProgress status_bar;
  std::vector<OverlayDrawRecord> overlays;  // layers by z, then the drop-file card
};

// The inputs of frame `f` (all but the decoded frame and the per-frame
// background, which the frame loop adds). The spans point into `state` and
// stay valid until the next call.
FrameInputs plan_frame(const SessionTracks& tracks, std::uint64_t f, PlanState& state, SessionAssets& assets);

}  // namespace tapeloom
