#pragma once
// The camera: zoom keyframes and follow segments built once per session from
// the framing cues, and the zoom rectangle of every output frame. Every
// rectangle and point here is in fractions of the canvas (the composed
// frame), not of the captured frame.
#include <cstddef>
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
  static constexpr std::size_t kNoSegment = static_cast<std::size_t>(-1);

  bool active = false;  // a follow view is shown or being handed back
  NormalizedRect rect;  // the last follow view
  // The rectangle given for the previous frame (none before the first).
  std::optional<NormalizedRect> shown;
  // The follow segment last followed (an index into the track's segments),
  // and the view its blend-in starts from: where the camera was when that
  // segment took over.
  std::size_t segment = kNoSegment;
  NormalizedRect entry;
  std::uint64_t entry_frame = 0;  // the blend-in's progress counts from here
  // The keyframe the hand-back moves to (an index into the track's
  // keyframes), and the view its move starts from: the last follow view, or
  // where the camera was when a later keyframe's move began and took the
  // hand-back over. Its progress counts from handback_start and is whole at
  // handback_end.
  std::size_t handback = kNoSegment;
  NormalizedRect handback_from;
  std::uint64_t handback_start = 0, handback_end = 0;
  // The view given for the previous frame was that of the frame before it
  // (or the first): the camera was at rest.
  bool still = true;
  // The camera has moved since the session began: from then on it is drawn
  // at its exact, fractional place, so that it glides instead of stepping
  // whole pixels and comes to rest where its motion left it. A camera that
  // has never moved is drawn on whole pixels.
  bool moved = false;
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
// from the last follow view, else the keyframes. A segment blends in from
// where the camera is: the keyframes' view, or the view an earlier follow
// left, so one follow leads into the next without going back out. A
// hand-back never starts before its segment has ended, and ends where the
// keyframes are: a keyframe whose move begins while it is on its way takes
// it over from where the camera is. A move that takes over from a camera in
// motion is one frame in at its first frame, so a moving camera never shows
// one view for two frames.
NormalizedRect zoom_rect_at(const ZoomConfig& zoom, std::uint64_t f, std::optional<Vec2> cursor,
                            std::optional<Vec2> caret, std::uint32_t fps, ZoomFollowState& state);

}  // namespace tapeloom
