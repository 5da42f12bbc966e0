#pragma once
// Where the redrawn cursor is, how it looks and whether it shows, frame by
// frame, rebuilt from the recorded cues: waypoints it glides between, drags
// that carry it, click ripples, style cues and hide/show switches. Also the
// smoothed caret path that the follow-typing camera reads.
//
// Built once per session on output frame numbers (after the pause remap);
// positions are fractions of the captured frame. Read-only afterwards.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/easing.hpp"
#include "core/geometry.hpp"
#include "core/metadata_event.hpp"
#include "render/cursor/cursor_cues.hpp"
#include "render/window/scroll_indicator.hpp"

namespace tapeloom {

struct CursorWaypoint {
  std::uint64_t frame = 0;
  double x = 0.5;
  double y = 0.5;
  bool operator==(const CursorWaypoint&) const = default;
};

// From `at` (fraction of the drag's duration) on, the drag shows `style`.
struct DragStop {
  double at = 0.0;
  std::uint8_t style = kCursorDrag;
  bool operator==(const DragStop&) const = default;
};

// The cursor carried from `from` to `to` over frames [start, end).
struct DragSegment {
  std::optional<Easing> easing;
  std::vector<DragStop> stops;  // first at 0 with `style`, then the record's stops
  std::uint64_t start = 0;
  std::uint64_t end = 1;
  Vec2 from;
  Vec2 to;
  std::uint8_t style = kCursorDrag;
};

struct VisibilityChange {
  std::uint64_t frame = 0;
  bool visible = true;
  bool operator==(const VisibilityChange&) const = default;
};

struct CaretSample {
  std::uint64_t frame = 0;
  double x = 0;
  double y = 0;
  bool operator==(const CaretSample&) const = default;
};

struct CursorTrack {
  std::vector<CursorWaypoint> waypoints;  // in frame order
  std::vector<DragSegment> drags;         // in record order
  std::vector<ClickRipple> ripples;
  std::vector<CursorStyleCue> cues;
  std::vector<VisibilityChange> visibility;  // sorted by frame
};

// The track of a session's events (file order). `fps` turns drag durations
// into frames. Action coordinates that are not finite count as absent.
CursorTrack build_cursor_track(std::span<const MetadataEvent> events, std::uint32_t fps);

// Adds waypoints (drop-file gestures carry the cursor too) and keeps the list
// in frame order, equal frames in the order they were added.
void append_waypoints(CursorTrack& track, std::span<const CursorWaypoint> more);

// The cursor of one frame, before ripples and the scroll indicator.
struct CursorMotion {
  std::optional<Vec2> position;
  std::uint8_t style = kCursorDefault;
  bool visible = true;
};
CursorMotion cursor_motion_at(const CursorTrack& track, std::uint64_t f);

// Everything the cursor layer draws at one frame. Spans are borrowed from the
// caller's buffers for the frame.
struct CursorFrame {
  std::optional<Vec2> position;  // fractions of the captured frame; none: no sprite
  std::uint8_t style = kCursorDefault;
  bool visible = true;           // hide/show cues; false draws nothing at all
  std::span<const ActiveRipple> ripples;
  ScrollIndicatorFrame scroll;   // inactive unless the page is being scrolled
};

// Whether two cursor frames draw the same pixels, the ripples by content.
// A field added above belongs here too.
inline bool draws_alike(const CursorFrame& a, const CursorFrame& b) {
  return a.position == b.position && a.style == b.style && a.visible == b.visible && a.scroll == b.scroll &&
         std::ranges::equal(a.ripples, b.ripples);
}

// Everything a session's cursor is drawn from, built once before the frame loop.
struct CursorTracks {
  CursorTrack motion;
  ScrollIndicatorTrack scroll;
  std::vector<CaretSample> caret;  // smoothed; the follow-typing camera reads it
  std::uint32_t ripple_frames = 0; // how long a ripple lasts; 0: no ripples
};

// The frame's cursor from the tracks: motion, style, visibility, the ripples
// under way (into `ripples`, whose storage is reused from frame to frame) and
// the scroll indicator.
CursorFrame cursor_frame_at(const CursorTracks& tracks, std::uint64_t f, std::vector<ActiveRipple>& ripples);

// Holds at the previous waypoint, glides (smoothstep) over at most 12 frames
// and rests on the next one for its last 3 frames. None without waypoints.
std::optional<Vec2> cursor_position_at(std::span<const CursorWaypoint> waypoints, std::uint64_t f);

// The open hand shows in the 12 frames before a grab or pan drag and the 15
// after its release.
bool near_grab_drag(std::span<const DragSegment> drags, std::uint64_t f);

std::vector<VisibilityChange> cursor_visibility_changes(std::span<const MetadataEvent> events);
// The last change at or before f wins; visible before the first.
bool cursor_visible_at(std::span<const VisibilityChange> changes, std::uint64_t f);

// Caret samples in record order, not sorted.
std::vector<CaretSample> caret_moves(std::span<const MetadataEvent> events);
// Each sample becomes the mean of itself and window / 2 neighbours on each
// side (fewer at the ends); frames are kept. A window of 0 or 1 copies.
std::vector<CaretSample> smooth_path(std::span<const CaretSample> samples, std::uint32_t window);
// Linear between the samples around f, the end samples beyond them.
std::optional<Vec2> interpolate_path_at(std::span<const CaretSample> samples, std::uint64_t f);

}  // namespace tapeloom
