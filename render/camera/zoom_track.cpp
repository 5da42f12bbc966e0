#include "render/camera/zoom_track.hpp"

#include <algorithm>
#include <cmath>

#include "core/easing.hpp"
#include "core/numeric.hpp"

namespace tapeloom {
namespace {

// How much of the target's larger side a framing leaves around it (the zoom
// size is that side divided by the factor); cover and contain have none.
double framing_factor(Framing f) {
  switch (f) {
    case Framing::super_close_up: return 1.2;
    case Framing::close_up: return 0.95;
    case Framing::medium: return 0.75;
    case Framing::wide: return 0.5;
    case Framing::cover:
    case Framing::contain: break;
  }
  return 1.0;
}

// The follow view's width as a fraction of the content width.
double follow_size(Framing f) {
  switch (f) {
    case Framing::super_close_up: return 0.2;
    case Framing::close_up: return 0.35;
    case Framing::medium: return 0.55;
    case Framing::wide:
    case Framing::cover:
    case Framing::contain: break;
  }
  return 0.8;
}

double clamp_origin(double v, double size) { return std::clamp(v, 0.0, std::max(1.0 - size, 0.0)); }

double smoothstep(double u) {
  u = std::clamp(u, 0.0, 1.0);
  return u * u * (3 - 2 * u);
}

NormalizedRect mix(const NormalizedRect& a, const NormalizedRect& b, double s) {
  return {a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s, a.w + (b.w - a.w) * s, a.h + (b.h - a.h) * s};
}

// A rectangle safe to magnify: width and height at least 0.01 (so the camera
// enlarges at most 100 times), numbers that are not numbers replaced.
NormalizedRect bounded(NormalizedRect r) {
  r.x = std::isnan(r.x) ? 0 : r.x;
  r.y = std::isnan(r.y) ? 0 : r.y;
  r.w = std::isnan(r.w) ? 1 : std::max(r.w, 0.01);
  r.h = std::isnan(r.h) ? 1 : std::max(r.h, 0.01);
  return r;
}

std::uint64_t frames_of(std::optional<std::uint32_t> ms, const ZoomConfig& zoom, std::uint32_t fps) {
  return frame_for_ms(ms.value_or(zoom.default_transition_ms), fps);
}

double ease(const ZoomKeyframe& k, const ZoomConfig& zoom, double u) {
  return cubic_bezier_eval(k.easing.value_or(zoom.default_easing), std::min(u, 1.0));
}

// The frame whose view a move that starts at `start` blends from, seen at
// frame f: the start itself, or the frame before when the move starts from
// the view a camera in motion gave that frame (its first frame would show
// that view again).
std::uint64_t move_origin(std::uint64_t start, std::uint64_t f, const ZoomFollowState& state) {
  return f == start && start > 0 && !state.still ? start - 1 : start;
}

// A move's progress at f, counted from `origin` to `end`; whole from `end` on.
double progress(std::uint64_t f, std::uint64_t origin, std::uint64_t end) {
  return f >= end ? 1.0 : smoothstep(double(f - origin) / double(end - origin));
}

struct OpenSegment {
  FollowSource source;
  std::uint64_t start;
  double size;
  std::optional<std::uint32_t> transition_ms;
};

}  // namespace

NormalizedRect framing_zoom_rect(const NormalizedRect& target, Framing framing, const ContentPlacement& p) {
  double a, b, cx, cy;
  if (target.x < 0.01 && target.y < 0.01 && target.w > 0.99 && target.h > 0.99) {
    a = p.window_w;
    b = p.window_h;
    cx = p.window_x + p.window_w / 2;
    cy = p.window_y + p.window_h / 2;
  } else {
    a = target.w * p.content_w;
    b = target.h * p.content_h;
    cx = p.content_x + (target.x + target.w / 2) * p.content_w;
    cy = p.content_y + (target.y + target.h / 2) * p.content_h;
  }
  double size = framing == Framing::cover     ? std::min(a, b)
                : framing == Framing::contain ? std::max(a, b)
                                              : std::max(a, b) / framing_factor(framing);
  size = std::clamp(size, 0.01, 1.0);
  return {clamp_origin(cx - size / 2, size), clamp_origin(cy - size / 2, size), size, size};
}

ZoomTrack build_zoom_track(std::span<const MetadataEvent> events, std::uint64_t end_frame,
                           const ContentPlacement& placement, Framing initial_zoom) {
  ZoomTrack track;
  track.keyframes.push_back(
      {.frame = 0, .rect = framing_zoom_rect({0, 0, 1, 1}, initial_zoom, placement), .direction = ZoomDirection::backward});
  std::optional<OpenSegment> open;
  auto close = [&](std::uint64_t end) {
    track.follow_segments.push_back({.start_frame = open->start, .end_frame = end, .viewport_w = open->size,
                                     .viewport_h = open->size, .source = open->source,
                                     .transition_ms = open->transition_ms});
    open.reset();
  };
  auto framed = [&](std::uint64_t frame, const NormalizedRect& rect, Framing framing,
                    std::optional<std::uint32_t> ms, std::optional<Easing> easing, ZoomDirection direction) {
    track.keyframes.push_back({.frame = frame, .rect = framing_zoom_rect(rect, framing, placement),
                               .easing = easing, .transition_ms = ms, .direction = direction});
  };
  for (const MetadataEvent& e : events) {
    if (const auto* r = std::get_if<events::Frame>(&e)) {
      framed(r->frame, r->rect, r->framing, r->transition_ms, r->easing, ZoomDirection::backward);
    } else if (const auto* r = std::get_if<events::Zoom>(&e)) {
      framed(r->frame, r->rect, r->framing, r->transition_ms, r->easing, ZoomDirection::forward);
    } else if (const auto* r = std::get_if<events::FollowCursorStart>(&e)) {
      const NormalizedRect last = track.keyframes.back().rect;
      double size = last.w;
      if (r->zoom) {
        size = std::clamp(follow_size(*r->zoom) * placement.content_w, 0.01, 1.0);
        const double cx = last.x + last.w / 2, cy = last.y + last.h / 2;
        track.keyframes.push_back({.frame = r->frame,
                                   .rect = {clamp_origin(cx - size / 2, size), clamp_origin(cy - size / 2, size),
                                            size, size},
                                   .transition_ms = r->transition_ms,
                                   .direction = ZoomDirection::backward});
      }
      open = OpenSegment{FollowSource::cursor, r->frame, size, r->transition_ms};
    } else if (const auto* r = std::get_if<events::FollowTypeStart>(&e)) {
      const double size =
          std::clamp(follow_size(r->zoom.value_or(Framing::super_close_up)) * placement.content_w, 0.01, 1.0);
      open = OpenSegment{FollowSource::caret, r->frame, size, r->transition_ms};
    } else if (const auto* r = std::get_if<events::FollowCursorStop>(&e)) {
      if (open) close(r->frame);
    } else if (const auto* r = std::get_if<events::FollowTypeStop>(&e)) {
      if (open) close(r->frame);
    }
  }
  if (open) close(end_frame);
  if (std::any_of(track.keyframes.begin() + 1, track.keyframes.end(), [](const ZoomKeyframe& k) { return k.frame == 0; }))
    track.keyframes.erase(track.keyframes.begin());
  std::ranges::stable_sort(track.keyframes, {}, &ZoomKeyframe::frame);
  return track;
}

NormalizedRect keyframe_zoom_rect_at(const ZoomConfig& zoom, std::uint64_t f, std::uint32_t fps) {
  const std::vector<ZoomKeyframe>& ks = zoom.keyframes;
  if (ks.empty()) return {0, 0, 1, 1};
  if (ks.size() == 1 || f <= ks.front().frame) return ks.front().rect;
  const ZoomKeyframe& last = ks.back();
  if (f >= last.frame) {
    const std::uint64_t t = frames_of(last.transition_ms, zoom, fps);
    if (last.direction == ZoomDirection::forward && t > 0 && f - last.frame < t)
      return mix(ks[ks.size() - 2].rect, last.rect, ease(last, zoom, double(f - last.frame) / double(t)));
    return last.rect;
  }
  std::size_t i = 0;
  while (i + 1 < ks.size() && ks[i + 1].frame <= f) ++i;
  const ZoomKeyframe& k = ks[i];
  const ZoomKeyframe& m = ks[i + 1];
  const std::uint64_t tm = frames_of(m.transition_ms, zoom, fps);
  const std::uint64_t m_start = m.frame > tm ? m.frame - tm : 0;
  if (m.direction == ZoomDirection::backward && tm > 0 && f >= m_start)
    return mix(k.rect, m.rect, ease(m, zoom, double(f - m_start) / double(tm)));
  const std::uint64_t tk = frames_of(k.transition_ms, zoom, fps);
  if (k.direction == ZoomDirection::forward && f - k.frame < tk) {
    const ZoomKeyframe& before = i == 0 ? k : ks[i - 1];
    return mix(before.rect, k.rect, ease(k, zoom, double(f - k.frame) / double(tk)));
  }
  return k.rect;
}

namespace {

NormalizedRect camera_rect_at(const ZoomConfig& zoom, std::uint64_t f, std::optional<Vec2> cursor,
                              std::optional<Vec2> caret, std::uint32_t fps, ZoomFollowState& state) {
  // Following: the first segment that covers f, when its point is known.
  const std::vector<FollowSegment>& segments = zoom.follow_segments;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const FollowSegment& s = segments[i];
    if (!(s.start_frame <= f && f < s.end_frame)) continue;
    const std::optional<Vec2> point = s.source == FollowSource::caret ? caret : cursor;
    if (!point) break;
    state.handback = ZoomFollowState::kNoSegment;
    if (state.segment != i) {
      // Taking over from a follow view (held, or on its way back) starts
      // from that view, not from the keyframes behind it: the camera moves
      // from one follow to the next instead of cutting out and back in.
      state.segment = i;
      const bool from_shown = state.active && state.shown;
      state.entry = from_shown ? *state.shown : keyframe_zoom_rect_at(zoom, s.start_frame, fps);
      state.entry_frame = from_shown ? move_origin(s.start_frame, f, state) : s.start_frame;
    }
    const double w = s.viewport_w, h = s.viewport_h;
    NormalizedRect view{clamp_origin(point->x - w / 2, w), clamp_origin(point->y - h / 2, h), w, h};
    const std::uint64_t end = s.start_frame + frames_of(s.transition_ms, zoom, fps);
    if (f < end) view = mix(state.entry, view, progress(f, state.entry_frame, end));
    state.active = true;
    state.rect = bounded(view);
    return state.rect;
  }
  if (!state.active) return bounded(keyframe_zoom_rect_at(zoom, f, fps));

  // Handing back from the last follow view to the keyframes.
  const FollowSegment* ended = nullptr;
  for (const FollowSegment& s : segments)
    if (s.end_frame <= f && (!ended || s.end_frame > ended->end_frame)) ended = &s;
  if (!ended) {
    state.active = false;
    state.handback = ZoomFollowState::kNoSegment;
    return bounded(keyframe_zoom_rect_at(zoom, f, fps));
  }
  // The hand-back moves to the last keyframe in the list, from the first
  // at or after the segment's end, whose move has begun by f. A forward keyframe
  // moves over [frame, frame + T), a backward one over [frame - T, frame);
  // a move that would have begun while the segment still followed begins
  // when it ends, from the view it left: beginning part-way would cut. A
  // later keyframe whose move begins while the camera is still on its way
  // takes over from where the camera is, so the hand-back ends where the
  // keyframes do, never one keyframe behind them.
  const std::vector<ZoomKeyframe>& ks = zoom.keyframes;
  const auto first = std::ranges::find_if(ks, [&](const ZoomKeyframe& k) { return k.frame >= ended->end_frame; });
  if (first == ks.end()) return state.rect;
  std::size_t target = ZoomFollowState::kNoSegment;
  std::uint64_t target_start = 0;
  for (std::size_t i = static_cast<std::size_t>(first - ks.begin()); i < ks.size(); ++i) {
    const std::uint64_t t = frames_of(ks[i].transition_ms, zoom, fps);
    const std::uint64_t move =
        ks[i].direction == ZoomDirection::forward ? ks[i].frame : (ks[i].frame > t ? ks[i].frame - t : 0);
    const std::uint64_t start = std::max(move, ended->end_frame);
    if (start <= f) target = i, target_start = start;
  }
  if (target == ZoomFollowState::kNoSegment) return state.rect;
  if (target != state.handback) {
    // Either view is the one the camera gave the frame before.
    state.handback_from =
        state.handback == ZoomFollowState::kNoSegment ? state.rect : state.shown.value_or(state.rect);
    state.handback_start = move_origin(target_start, f, state);
    state.handback_end = target_start + frames_of(ks[target].transition_ms, zoom, fps);
    state.handback = target;
  }
  // A move of no frames is over as soon as it starts.
  if (f < state.handback_end)
    return bounded(mix(state.handback_from, ks[target].rect, progress(f, state.handback_start, state.handback_end)));
  state.active = false;
  state.handback = ZoomFollowState::kNoSegment;
  return bounded(keyframe_zoom_rect_at(zoom, f, fps));
}

}  // namespace

NormalizedRect zoom_rect_at(const ZoomConfig& zoom, std::uint64_t f, std::optional<Vec2> cursor,
                            std::optional<Vec2> caret, std::uint32_t fps, ZoomFollowState& state) {
  const NormalizedRect r = camera_rect_at(zoom, f, cursor, caret, fps, state);
  state.still = !state.shown || *state.shown == r;
  if (!state.still) state.moved = true;
  state.shown = r;
  return r;
}

}  // namespace tapeloom
