/*
 * Turns a session's recorded events into the cursor's position, style and visibility at a given
 * frame, and into the caret path. build_cursor_track runs once and spreads the events over the
 * lists of a CursorTrack; cursor_frame_at then reads those lists for one frame number, where an
 * active drag decides position and style before waypoints and cues do. The lookups in waypoints
 * and visibility changes bisect, so both lists have to be in frame order.
 */
#include "render/cursor/cursor_track.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/numeric.hpp"

namespace tapeloom {
namespace {

// Clicks closer than this many frames to the last ripple start none.
constexpr std::uint64_t kRippleGap = 15;
// The glide into a waypoint starts at most this many frames before it and
// arrives this many frames early.
constexpr std::uint64_t kGlideLead = 15, kRestFrames = 3;
// Open hand before a grab and after a release, in frames.
constexpr std::uint64_t kGrabLead = 12, kReleaseTail = 15;

// Comparing a with the room left above b avoids the wrap of a + b; a sum past the 64-bit limit
// stays at the limit.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
std::uint64_t sub_floor0(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Index of the first element whose frame is greater than f, by bisection;
// lists assumed in frame order (anything else gives some index in range).
template <class T>
std::size_t first_after(std::span<const T> list, std::uint64_t f) {
  // In an ordered list everything before lo is at or before f and everything from hi on is after
  // it. Frames 10, 20, 20, 30 with f = 20 give 3, so the element before the result is the last of
  // equal frames.
  std::size_t lo = 0, hi = list.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (list[mid].frame <= f) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

void sort_waypoints(std::vector<CursorWaypoint>& w) {
  std::stable_sort(w.begin(), w.end(), [](const CursorWaypoint& a, const CursorWaypoint& b) { return a.frame < b.frame; });
}

DragSegment drag_segment(const events::Drag& d, std::uint32_t fps) {
  DragSegment s;
  s.easing = d.easing;
  s.start = d.frame;
  // A duration that comes out as 0 frames counts as one, so the drag covers a frame and
  // drag_progress has a divisor above 0.
  s.end = add_saturating(d.frame, std::max<std::uint64_t>(frame_for_ms(d.duration_ms, fps), 1));
  s.from = d.from;
  s.to = d.to;
  s.style = static_cast<std::uint8_t>(static_cast<std::uint8_t>(d.cursor) + kCursorDrag);
  // With a stop at 0 in front, the walk in cursor_motion_at finds a style at every progress.
  s.stops.push_back({0.0, s.style});
  for (const CursorStop& stop : d.cursor_stops) {
    // std::clamp passes NaN through, so NaN is turned into the start of the drag first.
    const double at = std::isnan(stop.at) ? 0.0 : std::clamp(stop.at, 0.0, 1.0);
    s.stops.push_back({at, static_cast<std::uint8_t>(static_cast<std::uint8_t>(stop.cursor) + kCursorDrag)});
  }
  return s;
}

// The end frame no longer belongs to the drag; the waypoint stored for it takes over there. Of
// overlapping drags the first in the list wins.
const DragSegment* active_drag(std::span<const DragSegment> drags, std::uint64_t f) {
  for (const DragSegment& d : drags)
    if (d.start <= f && f < d.end) return &d;
  return nullptr;
}

double drag_progress(const DragSegment& d, std::uint64_t f) {
  return static_cast<double>(f - d.start) / static_cast<double>(d.end - d.start);
}

}  // namespace

CursorTrack build_cursor_track(std::span<const MetadataEvent> events, std::uint32_t fps) {
  CursorTrack t;
  // The cursor starts in the middle of the frame, so the list is never empty and the first action
  // has a point to glide from.
  t.waypoints.push_back({0, 0.5, 0.5});
  for (const MetadataEvent& e : events) {
    if (const auto* a = std::get_if<events::Action>(&e)) {
      // Stored before the coordinate check: an action without a position still changes the style.
      t.cues.push_back({a->frame, a->action, a->cursor_style});
      if (!a->x || !a->y || !std::isfinite(*a->x) || !std::isfinite(*a->y)) continue;
      t.waypoints.push_back({a->frame, *a->x, *a->y});
      if (a->action == "hover") continue;
      // The gap counts from the last ripple kept, not the last click. After a ripple at 100,
      // clicks at 110 and 115 add none and one at 116 does.
      if (t.ripples.empty() || add_saturating(t.ripples.back().frame, kRippleGap) < a->frame)
        t.ripples.push_back({a->frame, *a->x, *a->y});
    } else if (const auto* d = std::get_if<events::Drag>(&e)) {
      DragSegment s = drag_segment(*d, fps);
      t.waypoints.push_back({s.start, s.from.x, s.from.y});
      t.waypoints.push_back({s.end, s.to.x, s.to.y});
      t.drags.push_back(std::move(s));
    }
  }
  // A drag's end waypoint can lie after the events that follow it in the list, so the order has to
  // be restored before any lookup.
  if (!t.drags.empty()) sort_waypoints(t.waypoints);
  t.visibility = cursor_visibility_changes(events);
  return t;
}

// `more` must not view track.waypoints itself, since the insert may reallocate that storage.
void append_waypoints(CursorTrack& track, std::span<const CursorWaypoint> more) {
  track.waypoints.insert(track.waypoints.end(), more.begin(), more.end());
  sort_waypoints(track.waypoints);
}

std::optional<Vec2> cursor_position_at(std::span<const CursorWaypoint> w, std::uint64_t f) {
  if (w.empty()) return std::nullopt;
  if (f < w.front().frame) return Vec2{w.front().x, w.front().y};
  if (f >= w.back().frame) return Vec2{w.back().x, w.back().y};
  const std::size_t next_index = first_after(w, f);
  if (next_index == 0 || next_index >= w.size()) return Vec2{w.back().x, w.back().y};
  const CursorWaypoint& prev = w[next_index - 1];
  const CursorWaypoint& next = w[next_index];
  // For waypoints at 0 and 100 the glide runs from 85 to 97; at 91 x is 6 / 12 = 0.5, halfway. A
  // previous waypoint less than 15 frames back shortens the glide to start at its own frame.
  const std::uint64_t glide = std::max(prev.frame, sub_floor0(next.frame, kGlideLead));
  const std::uint64_t arrive = sub_floor0(next.frame, kRestFrames);
  if (f < glide) return Vec2{prev.x, prev.y};
  // Tested before the division: past this line glide <= f < arrive, so the divisor is above 0.
  // Waypoints 3 frames apart or closer make the cursor jump.
  if (f >= arrive) return Vec2{next.x, next.y};
  const double x = static_cast<double>(f - glide) / static_cast<double>(arrive - glide);
  const double s = x * x * (3 - 2 * x);
  return Vec2{prev.x + (next.x - prev.x) * s, prev.y + (next.y - prev.y) * s};
}

bool near_grab_drag(std::span<const DragSegment> drags, std::uint64_t f) {
  for (const DragSegment& d : drags) {
    if (d.style != kCursorDrag && d.style != kCursorPan) continue;
    // A drag starting at 100 matches frames 88 to 99, and one ending at 130 matches 130 to 144.
    if (f < d.start && d.start <= add_saturating(f, kGrabLead)) return true;
    if (d.end <= f && f < add_saturating(d.end, kReleaseTail)) return true;
  }
  return false;
}

CursorMotion cursor_motion_at(const CursorTrack& track, std::uint64_t f) {
  CursorMotion m;
  m.visible = cursor_visible_at(track.visibility, f);
  if (const DragSegment* d = active_drag(track.drags, f)) {
    const double p = drag_progress(*d, f);
    const double t = d->easing ? cubic_bezier_eval(*d->easing, p) : p;
    m.position = Vec2{d->from.x + (d->to.x - d->from.x) * t, d->from.y + (d->to.y - d->from.y) * t};
    // Stops are compared with the plain share of time, not the eased one. The small margin keeps
    // rounding from delaying a stop by a frame.
    const double at = p + 1e-9;
    for (const DragStop& s : d->stops) {
      if (s.at > at) break;
      m.style = s.style;
    }
    return m;
  }
  m.position = cursor_position_at(track.waypoints, f);
  m.style = near_grab_drag(track.drags, f) ? std::uint8_t{kCursorOpenHand} : cursor_style_at(track.cues, f);
  return m;
}

CursorFrame cursor_frame_at(const CursorTracks& tracks, std::uint64_t f, std::vector<ActiveRipple>& ripples) {
  const CursorMotion motion = cursor_motion_at(tracks.motion, f);
  // Cleared even when ripples are off; otherwise the returned span would show those of an earlier
  // frame. That span is valid until the caller next changes the buffer.
  ripples.clear();
  if (tracks.ripple_frames != 0) active_click_ripples(tracks.motion.ripples, f, tracks.ripple_frames, ripples);
  return {.position = motion.position,
          .style = motion.style,
          .visible = motion.visible,
          .ripples = ripples,
          .scroll = tracks.scroll.at(f)};
}

std::vector<VisibilityChange> cursor_visibility_changes(std::span<const MetadataEvent> events) {
  std::vector<VisibilityChange> out;
  for (const MetadataEvent& e : events) {
    if (const auto* h = std::get_if<events::CursorHidden>(&e)) out.push_back({h->frame, false});
    else if (const auto* v = std::get_if<events::CursorVisible>(&e)) out.push_back({v->frame, true});
  }
  // Stability matters for a hide and a show on the same frame: the later record stays last, and
  // cursor_visible_at picks the last.
  std::stable_sort(out.begin(), out.end(), [](const VisibilityChange& a, const VisibilityChange& b) { return a.frame < b.frame; });
  return out;
}

bool cursor_visible_at(std::span<const VisibilityChange> changes, std::uint64_t f) {
  const std::size_t i = first_after(changes, f);
  return i == 0 ? true : changes[i - 1].visible;
}

std::vector<CaretSample> caret_moves(std::span<const MetadataEvent> events) {
  std::vector<CaretSample> out;
  for (const MetadataEvent& e : events)
    if (const auto* c = std::get_if<events::CaretMove>(&e)) out.push_back({c->frame, c->x, c->y});
  return out;
}

std::vector<CaretSample> smooth_path(std::span<const CaretSample> samples, std::uint32_t window) {
  std::vector<CaretSample> out(samples.begin(), samples.end());
  if (window <= 1 || samples.empty()) return out;
  // Windows 4 and 5 both give 2 neighbours per side. The sums read `samples`, not `out`, so means
  // already written do not feed into later ones.
  const std::size_t n = window / 2, count = samples.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t lo = i > n ? i - n : 0, hi = std::min(count - 1, i + n);
    double sx = 0, sy = 0;
    for (std::size_t k = lo; k <= hi; ++k) sx += samples[k].x, sy += samples[k].y;
    const double len = static_cast<double>(hi - lo + 1);
    out[i].x = sx / len;
    out[i].y = sy / len;
  }
  return out;
}

std::optional<Vec2> interpolate_path_at(std::span<const CaretSample> s, std::uint64_t f) {
  if (s.empty()) return std::nullopt;
  if (f <= s.front().frame) return Vec2{s.front().x, s.front().y};
  if (f >= s.back().frame) return Vec2{s.back().x, s.back().y};
  const std::size_t i = first_after(s, f);
  if (i == 0 || i >= s.size()) return Vec2{s.back().x, s.back().y};
  const CaretSample& a = s[i - 1];
  const CaretSample& b = s[i];
  // Out-of-order samples: nothing to interpolate between.
  if (b.frame <= a.frame || f < a.frame) return Vec2{a.x, a.y};
  // Samples at frames 10 and 20 with x 0.2 and 0.6 give t = 0.5 and x = 0.4 at frame 15.
  const double t = static_cast<double>(f - a.frame) / static_cast<double>(b.frame - a.frame);
  return Vec2{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

}  // namespace tapeloom
