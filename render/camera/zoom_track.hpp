#pragma once
// The camera: zoom keyframes and follow segments built once per session from
// the framing cues, and the zoom rectangle of every output frame. Every
// rectangle and point here is in fractions of the canvas (the composed
// frame), not of the captured frame.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/geometry.hpp"
#include "core/metadata_event.hpp"
#include "core/zoom_config.hpp"
#include "render/window/content_placement.hpp"

namespace tapeloom {

struct ZoomTrack {
  std::vector<ZoomKeyframe> keyframes;         // sorted by frame, equal frames in record order
  std::vector<FollowSegment> follow_segments;  // in the order the segments closed
};

// What the camera remembers between frames; frames must be asked for in
// increasing order.
struct ZoomFollowState {
  bool active = false;  // a follow view is shown or being handed back
  NormalizedRect rect;  // the last follow view
};

// A square (in fractions, so of the canvas's aspect) rectangle framing
// `target` (fractions of the captured frame) as `framing` says; the whole
// frame frames the window instead.
NormalizedRect framing_zoom_rect(const NormalizedRect& target, Framing framing, const ContentPlacement& placement);

// `end_frame` closes a follow segment still open after the last record.
ZoomTrack build_zoom_track(std::span<const MetadataEvent> events, std::uint64_t end_frame,
                           const ContentPlacement& placement, Framing initial_zoom);

// The zoom rectangle at `f` from the keyframes alone.
NormalizedRect keyframe_zoom_rect_at(const ZoomConfig& zoom, std::uint64_t f, std::uint32_t fps);

// The zoom rectangle at `f`: the follow view inside a follow segment whose
// point (cursor or caret, fractions of the canvas) is known, the hand-back
// from the last follow view, else the keyframes.
NormalizedRect zoom_rect_at(const ZoomConfig& zoom, std::uint64_t f, std::optional<Vec2> cursor,
                            std::optional<Vec2> caret, std::uint32_t fps, ZoomFollowState& state);

}  // namespace tapeloom
