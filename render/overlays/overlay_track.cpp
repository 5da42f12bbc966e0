/*
 * Turns overlay records into layers whose keyframes state only what changes, then fills every
 * keyframe in, so that the state at a given frame needs at most two neighbouring keyframes.
 * build_overlay_layers refuses bad numbers as records come in, which keeps the interpolation and
 * the later sort by z on finite values. OverlayTrack::build runs the filling step once per layer,
 * and the frame lookup and the show span read only those dense lists. The lists stay in record
 * order throughout, and both readers have to allow for frames that go backwards.
 */
#include "render/overlays/overlay_track.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "core/json_codec.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "render/draw/draw.hpp"
#include "render/layer_lives.hpp"

namespace tapeloom {
namespace {

constexpr std::string_view kLog = "tapeloom::render";

// Opacity and z far beyond any sensible value would overflow to infinity in
// a transition (and then to NaN, which has no place in a sort).
constexpr double kMaxOverlayScalar = 1e12;

// The bound itself is accepted, so an extent of exactly 100 or -100 passes, while NaN and both
// infinities fail.
bool within(double v, double bound) { return std::isfinite(v) && std::abs(v) <= bound; }

// One bad number refuses the whole record, because the create supplies the base values that later
// keyframes inherit. A keyframe loses only its bad member.
bool create_usable(const events::OverlayCreate& c) {
  bool ok = overlay_rect_usable(c.rect) && within(c.z, kMaxOverlayScalar) && within(c.anchor_size, kMaxOverlayExtent);
  for (double v : c.anchor_at) ok = ok && within(v, kMaxOverlayExtent);
  for (double v : c.anchor_margin_norm) ok = ok && within(v, kMaxOverlayExtent);
  return ok;
}

// A number member of keyframe props: absent when missing or not a number,
// and ignored with a warning when out of range.
std::optional<double> keyframe_number(const JsonValue& props, std::string_view name, const std::string& id) {
  const JsonValue* v = props.find(name);
  // No value means "unchanged": dense_overlay_keyframes then carries the value of the keyframe
  // before.
  if (!v || !v->is_number()) return std::nullopt;
  const double n = v->number();
  if (within(n, kMaxOverlayScalar)) return n;
  log_warn(kLog, "overlay {}: keyframe {} {} is out of range; ignoring it", quote_value(id, "'", "'"), name, n);
  return std::nullopt;
}

std::optional<NormalizedRect> keyframe_rect(const JsonValue& props, const std::string& id) {
  const JsonValue* v = props.find("rect");
  if (!v) return std::nullopt;
  auto rect = read_json<NormalizedRect>(*v);
  // A member that does not read as a rectangle is dropped silently; only one that reads but lies
  // out of range is warned about.
  if (!rect) return std::nullopt;
  if (overlay_rect_usable(*rect)) return *rect;
  log_warn(kLog, "overlay {}: keyframe rect ({}, {}, {}, {}) is not finite or out of range; ignoring it",
           quote_value(id, "'", "'"),
           rect->x, rect->y, rect->w, rect->h);
  return std::nullopt;
}

}  // namespace

bool overlay_rect_usable(const NormalizedRect& r) {
  return within(r.x, kMaxOverlayExtent) && within(r.y, kMaxOverlayExtent) && within(r.w, kMaxOverlayExtent) &&
         within(r.h, kMaxOverlayExtent);
}

OverlayLayerConfig overlay_layer_from_events(const events::OverlayCreate& create,
                                             std::span<const events::OverlayKeyframe* const> keyframes) {
  OverlayLayerConfig layer{.id = create.id,
                           .source = create.source,
                           .anchor = create.anchor,
                           .keyframes = {},
                           .fixed_size = create.fixed_size,
                           .anchor_at = create.anchor_at,
                           .anchor_margin_norm = create.anchor_margin_norm,
                           .anchor_size = create.anchor_size};
  layer.keyframes.reserve(keyframes.size() + 1);
  // This keyframe sets rectangle, opacity and z together, so the carrying in
  // dense_overlay_keyframes starts from a full state. With opacity 0 the layer stays invisible
  // until a later keyframe raises it.
  layer.keyframes.push_back(
      {.frame = create.frame, .opacity = 0.0, .rect = create.rect, .z = create.z, .transition_ms = 0});
  for (const events::OverlayKeyframe* k : keyframes) {
    OverlayKeyframeConfig kf{.frame = k->frame, .transition_ms = k->transition_ms};
    // Props that are not an object still give a keyframe, and it matters even without values: it
    // takes over at its frame and ends the transition before it. If a fade to 1 runs from frame 0
    // to 30 and an empty keyframe sits at 10, opacity is 1 from frame 10 on.
    if (k->props.is_object()) {
      kf.opacity = keyframe_number(k->props, "opacity", create.id);
      kf.rect = keyframe_rect(k->props, create.id);
      kf.z = keyframe_number(k->props, "z", create.id);
    }
    layer.keyframes.push_back(kf);
  }
  return layer;
}

std::vector<OverlayLayerConfig> build_overlay_layers(std::span<const MetadataEvent> events) {
  LayerLives<events::OverlayCreate, events::OverlayKeyframe> lives;
  for (const MetadataEvent& e : events) {
    if (const auto* c = std::get_if<events::OverlayCreate>(&e)) {
      if (!create_usable(*c)) {
        log_warn(kLog,
                 "overlay {}: rect ({}, {}, {}, {}), z {} or anchor values are not finite or out of range; "
                 "ignoring this overlay_create",
                 quote_value(c->id, "'", "'"), c->rect.x, c->rect.y, c->rect.w, c->rect.h, c->z);
        continue;
      }
      lives.add_create(*c);
    } else if (const auto* k = std::get_if<events::OverlayKeyframe>(&e)) {
      lives.add_keyframe(*k);
    }
  }
  // A later create of an id starts a new overlay (source, anchoring,
  // rectangle) from its own frame; the one before is gone from that frame
  // on. Each life is a layer of its own, in the id's place.
  std::vector<OverlayLayerConfig> layers;
  lives.for_each([&](const std::string&, const auto& life) {
    layers.push_back(overlay_layer_from_events(*life.create, life.keyframes));
    // Only opacity is set, so rectangle and z carry over. Being last in the list, this keyframe is
    // the first one the backward search meets, and so it wins from its frame on even over
    // keyframes with later frames.
    if (life.ends_at) layers.back().keyframes.push_back({.frame = *life.ends_at, .opacity = 0.0, .transition_ms = 0});
  });
  return layers;
}

std::vector<DenseOverlayKeyframe> dense_overlay_keyframes(const OverlayLayerConfig& layer, std::uint32_t fps) {
  std::vector<DenseOverlayKeyframe> dense;
  dense.reserve(layer.keyframes.size());
  OverlayState carried;
  for (const OverlayKeyframeConfig& k : layer.keyframes) {
    if (k.rect) {
      carried.x = k.rect->x;
      carried.y = k.rect->y;
      carried.w = k.rect->w;
      carried.h = k.rect->h;
    }
    if (k.opacity) carried.opacity = *k.opacity;
    if (k.z) carried.z = *k.z;
    // Widened to 64 bits before multiplying, so that the product does not wrap at 32. Adding 500
    // rounds to the nearest frame: 30 fps for 250 ms is 7500, giving 8 frames, while 60 fps for 8
    // ms is 480, giving 0. The eased test at 500 is true exactly when at least one frame results,
    // so overlay_state_at never divides by zero.
    const std::uint64_t product = std::uint64_t{fps} * k.transition_ms;
    dense.push_back({.frame = k.frame,
                     .values = carried,
                     .transition_frames = (product + 500) / 1000,
                     .eased = product >= 500});
  }
  return dense;
}

OverlayState overlay_state_at(std::span<const DenseOverlayKeyframe> keyframes, std::uint64_t f) {
  if (keyframes.empty()) return {};
  if (f < keyframes.front().frame) return keyframes.front().values;
  std::size_t k = keyframes.size() - 1;
  while (k > 0 && keyframes[k].frame > f) --k;
  // Here q.frame is at or before f, so f - q.frame cannot wrap. Take opacity 0 at frame 0, then 1
  // at frame 10 over 8 frames: frame 10 still gives 0, frame 14 gives smoothstep of 4/8, which is
  // 0.5, and frame 18 gives 1.
  const DenseOverlayKeyframe& q = keyframes[k];
  // Keyframes keep record order, which need not be frame order: the search
  // runs backwards and ends at the first keyframe at the latest.
  if (k == 0 || !q.eased || f - q.frame >= q.transition_frames) return q.values;
  // The start is the full target of the keyframe before, even if that one's own transition was
  // still running when this one took over.
  const OverlayState& p = keyframes[k - 1].values;
  const double s = smoothstep01(static_cast<double>(f - q.frame) / static_cast<double>(q.transition_frames));
  auto mix = [s](double a, double b) { return a + (b - a) * s; };
  return {.x = mix(p.x, q.values.x),
          .y = mix(p.y, q.values.y),
          .w = mix(p.w, q.values.w),
          .h = mix(p.h, q.values.h),
          .opacity = mix(p.opacity, q.values.opacity),
          .z = mix(p.z, q.values.z)};
}

// Collects the stretches in which opacity can be above 0 and returns the one span that encloses
// them, so hidden gaps between two stretches count as showing. The span may be too wide but must
// not be too narrow, as media are closed after its last frame.
OverlayShowSpan overlay_show_span(std::span<const DenseOverlayKeyframe> keyframes) {
  constexpr std::uint64_t kForever = std::numeric_limits<std::uint64_t>::max();
  // Equal frames count as ordered. Once frames go backwards, a keyframe's reign no longer ends at
  // its successor's frame, and the stretches below would be wrong.
  const bool ordered = std::ranges::is_sorted(keyframes, {}, &DenseOverlayKeyframe::frame);
  if (!ordered) return {.first = 0, .last = kForever};
  OverlayShowSpan span{.first = kForever, .last = 0};
  bool shows = false;
  auto add = [&](std::uint64_t begin, std::uint64_t end) {  // [begin, end), end kForever: open
    // Two keyframes at the same frame leave the earlier one an empty reign, which must not widen
    // the span.
    if (end <= begin) return;
    shows = true;
    span.first = std::min(span.first, begin);
    span.last = std::max(span.last, end == kForever ? kForever : end - 1);
  };
  for (std::size_t k = 0; k < keyframes.size(); ++k) {
    const DenseOverlayKeyframe& q = keyframes[k];
    // Keyframe k rules from its frame to the next one's (a later keyframe at
    // the same frame takes over at once); the first also before its frame.
    const std::uint64_t begin = k == 0 ? 0 : q.frame;
    const std::uint64_t end = k + 1 < keyframes.size() ? keyframes[k + 1].frame : kForever;
    // A fade in counts from its first frame, although opacity there is still 0.
    if (q.values.opacity > 0) {
      add(begin, end);
    } else if (k > 0 && q.eased && keyframes[k - 1].values.opacity > 0) {
      // A fade out shows until its transition ends or the next keyframe takes over. At frame 40
      // over 8 frames it shows through 47, but with another keyframe at 45 only through 44. The
      // comparison keeps the sum from wrapping near the 64-bit limit.
      const std::uint64_t fade_end = q.frame > kForever - q.transition_frames ? kForever : q.frame + q.transition_frames;
      add(begin, std::min(fade_end, end));
    }
  }
  if (!shows) return {.first = 1, .last = 0};
  return span;
}

// Rebuilds the dense list on each call, so repeated lookups are cheaper through
// OverlayTrack::state_at.
OverlayState overlay_state_at(const OverlayLayerConfig& layer, std::uint64_t f, std::uint32_t fps) {
  return overlay_state_at(dense_overlay_keyframes(layer, fps), f);
}

OverlayTrack OverlayTrack::build(std::vector<OverlayLayerConfig> layers, std::uint32_t fps) {
  OverlayTrack t;
  t.keyframes.reserve(layers.size());
  // Entry i of keyframes belongs to layer i, which state_at relies on. The layers are moved only
  // after this loop has read them.
  for (const OverlayLayerConfig& l : layers) t.keyframes.push_back(dense_overlay_keyframes(l, fps));
  t.layers = std::move(layers);
  return t;
}

}  // namespace tapeloom
