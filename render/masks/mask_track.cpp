/*
 * Turns mask records into keyframed layers and answers what each mask looks like at a given frame.
 * build_mask_layers filters the records and groups them into lives, and each life becomes a layer
 * of sparse keyframes. mask_track fills the gaps, so every key carries a full state, and
 * mask_state_at picks or blends two of those keys. mask_frame_states runs that over all tracks
 * each frame, reusing the MaskOrder its caller keeps between frames.
 */
#include "render/masks/mask_track.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/json_codec.hpp"
#include "core/log.hpp"
#include "core/numeric.hpp"
#include "core/text.hpp"
#include "render/layer_lives.hpp"

namespace tapeloom {
namespace {

constexpr std::string_view kLog = "tapeloom::render";

// Below this opacity a mask draws nothing.
constexpr double kMaskVisible = 1e-6;

// A missing property and one of the wrong type both come back unset, so mask_track keeps the
// earlier value instead of falling to zero.
std::optional<double> number_of(const JsonValue* v) {
  if (!v || !v->is_number()) return std::nullopt;
  return v->number();
}

// All or nothing: [255, 0, 0, 256] is rejected whole, so a colour never mixes new channels with
// old ones.
std::optional<std::array<std::uint8_t, 4>> colour_of(const JsonValue* v) {
  if (!v || !v->is_array() || v->as_array().size() != 4) return std::nullopt;
  std::array<std::uint8_t, 4> c{};
  for (std::size_t i = 0; i < 4; ++i) {
    const JsonValue& e = v->as_array()[i];
    if (!e.is_integer() || e.kind() != JsonValue::Kind::unsigned_int || e.as_u64() > 255) return std::nullopt;
    c[i] = static_cast<std::uint8_t>(e.as_u64());
  }
  return c;
}

std::optional<std::array<double, 4>> radii_of(const JsonValue* v) {
  if (!v || !v->is_array() || v->as_array().size() != 4) return std::nullopt;
  std::array<double, 4> r{};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!v->as_array()[i].is_number()) return std::nullopt;
    r[i] = v->as_array()[i].number();
  }
  return r;
}

// Without this check a NaN in the create would pass through mask_track into each later key that
// does not set that property.
bool finite_create(const events::MaskCreate& c) {
  const double numbers[] = {c.rect.x, c.rect.y, c.rect.w, c.rect.h, c.border_radius[0], c.border_radius[1],
                            c.border_radius[2], c.border_radius[3], c.blur, c.distance, c.feather, c.z};
  return std::ranges::all_of(numbers, [](double v) { return std::isfinite(v); });
}

std::uint32_t colour_word(const std::array<std::uint8_t, 4>& c) { return rgba_word(c[0], c[1], c[2], c[3]); }

// Eases with zero slope at both ends: 0.25 gives 0.15625, 0.5 gives 0.5. The clamp keeps the cubic
// inside its 0 to 1 range.
double smoothstep(double u) {
  u = std::clamp(u, 0.0, 1.0);
  return u * u * (3 - 2 * u);
}

// u = 0 gives `p` and u = 1 gives `k`. Colours are mixed per channel, because interpolating the
// packed word would carry between channels.
MaskState blend(const MaskState& p, const MaskState& k, double u) {
  auto mix = [u](double a, double b) { return a + (b - a) * u; };
  auto channel = [u](std::uint8_t a, std::uint8_t b) {
    // Rounded and clamped before narrowing: from 10 to 20 at u = 0.25 is 12.5, stored as 13.
    return static_cast<std::uint8_t>(std::clamp(std::round(a + (double(b) - a) * u), 0.0, 255.0));
  };
  MaskState s;
  s.rect = {mix(p.rect.x, k.rect.x), mix(p.rect.y, k.rect.y), mix(p.rect.w, k.rect.w), mix(p.rect.h, k.rect.h)};
  for (int i = 0; i < 4; ++i) s.radii[i] = mix(p.radii[i], k.radii[i]);
  s.opacity = mix(p.opacity, k.opacity);
  s.blur = mix(p.blur, k.blur);
  s.distance = mix(p.distance, k.distance);
  s.feather = mix(p.feather, k.feather);
  s.z = mix(p.z, k.z);
  s.colour = rgba_word(channel(red_of(p.colour), red_of(k.colour)), channel(green_of(p.colour), green_of(k.colour)),
                       channel(blue_of(p.colour), blue_of(k.colour)), channel(alpha_of(p.colour), alpha_of(k.colour)));
  return s;
}

}  // namespace

MaskLayerConfig mask_layer_from_events(const std::string& id, const events::MaskCreate& create,
                                       std::span<const events::MaskKeyframe* const> keyframes) {
  MaskLayerConfig layer{.id = id, .inverted = create.inverted, .keyframes = {}};
  // Sets every property mask_track reads, so later keyframes have something to inherit. With
  // opacity 0 the mask stays unseen until a keyframe raises it.
  layer.keyframes.push_back({.frame = create.frame, .opacity = 0.0, .rect = create.rect,
                             .border_radius = create.border_radius, .color = create.color, .blur = create.blur,
                             .distance = create.distance, .feather = create.feather, .z = create.z,
                             .transition_ms = 0});
  for (const events::MaskKeyframe* k : keyframes) {
    MaskKeyframeConfig key{.frame = k->frame, .transition_ms = k->transition_ms};
    // Props that are not an object still give a keyframe. It changes no property, but it becomes
    // the current key from its frame on, which ends any transition still running.
    if (k->props.is_object()) {
      const JsonValue& props = k->props;
      key.opacity = number_of(props.find("opacity"));
      key.blur = number_of(props.find("blur"));
      key.distance = number_of(props.find("distance"));
      key.feather = number_of(props.find("feather"));
      key.z = number_of(props.find("z"));
      key.color = colour_of(props.find("color"));
      key.border_radius = radii_of(props.find("border_radius"));
      if (const JsonValue* rect = props.find("rect")) {
        auto read = read_json<NormalizedRect>(*rect);
        if (read) key.rect = *read;
      }
    }
    layer.keyframes.push_back(key);
  }
  return layer;
}

std::vector<MaskLayerConfig> build_mask_layers(std::span<const MetadataEvent> events) {
  LayerLives<events::MaskCreate, events::MaskKeyframe> lives;
  for (const MetadataEvent& e : events) {
    if (const auto* c = std::get_if<events::MaskCreate>(&e)) {
      // Skipped before `lives` sees it, so a dropped create neither starts a mask nor ends the one
      // before it.
      if (!finite_create(*c)) {
        log_warn(kLog, "mask_create {} at frame {} dropped: a number in it is not finite", quote_value(c->id, "'", "'"),
                 c->frame);
        continue;
      }
      lives.add_create(*c);
    } else if (const auto* k = std::get_if<events::MaskKeyframe>(&e)) {
      // One bad number drops the whole keyframe, not just the property holding it.
      if (Status finite = refuse_out_of_range(k->props); !finite) {
        log_warn(kLog, "mask_keyframe {} at frame {} dropped: {}", quote_value(k->id, "'", "'"), k->frame,
                 finite.error().chain());
        continue;
      }
      lives.add_keyframe(*k);
    }
  }
  // A later create of an id starts a new mask from its own frame; the one
  // before is gone from that frame on. Each life is a layer of its own, in
  // the id's place.
  std::vector<MaskLayerConfig> layers;
  lives.for_each([&](const std::string& name, const auto& life) {
    layers.push_back(mask_layer_from_events(name, *life.create, life.keyframes));
    // The closing key hides the old mask at the frame where its successor begins; with no
    // transition it cuts out instead of fading.
    if (life.ends_at) layers.back().keyframes.push_back({.frame = *life.ends_at, .opacity = 0.0, .transition_ms = 0});
  });
  return layers;
}

// `s` accumulates over the loop and each key stores a snapshot. Opacity 0, then 1, then a keyframe
// with only blur gives the third key opacity 1.
MaskTrack mask_track(const MaskLayerConfig& layer) {
  MaskTrack track{.inverted = layer.inverted, .keys = {}};
  MaskState s;
  for (const MaskKeyframeConfig& k : layer.keyframes) {
    if (k.rect) s.rect = *k.rect;
    if (k.border_radius) s.radii = *k.border_radius;
    if (k.opacity) s.opacity = *k.opacity;
    if (k.blur) s.blur = *k.blur;
    if (k.distance) s.distance = *k.distance;
    if (k.feather) s.feather = *k.feather;
    if (k.z) s.z = *k.z;
    if (k.color) s.colour = colour_word(*k.color);
    track.keys.push_back({.frame = k.frame, .transition_ms = k.transition_ms, .state = s});
  }
  return track;
}

// Scans back to the last key in the list whose frame has been reached, so of several keys on one
// frame the latest recorded wins.
MaskState mask_state_at(const MaskTrack& track, std::uint64_t f, std::uint32_t fps) {
  const auto& keys = track.keys;
  if (keys.empty()) return {};
  // Frames before the first key get its state, which for layers built from records has opacity 0.
  if (f < keys.front().frame) return keys.front().state;
  std::size_t i = keys.size() - 1;
  while (i > 0 && keys[i].frame > f) --i;
  const MaskTrack::Key& k = keys[i];
  const std::uint64_t t = frame_for_ms(k.transition_ms, fps);
  // The transition starts at the key's own frame: a key at frame 100 with t = 10 is halfway at 105
  // and settled at 110. The subtraction cannot wrap, since the scan stops above index 0 only on a
  // key with frame <= f. The blend starts from the full state of the key before.
  if (i > 0 && t > 0 && f - k.frame < t) return blend(keys[i - 1].state, k.state, smoothstep(double(f - k.frame) / double(t)));
  return k.state;
}

MaskState mask_state_at(const MaskLayerConfig& layer, std::uint64_t f, std::uint32_t fps) {
  // Builds the whole track on each call; per-frame work should keep a MaskTrack and use the other
  // overload.
  return mask_state_at(mask_track(layer), f, fps);
}

void mask_frame_states(std::span<const MaskTrack> tracks, std::uint64_t f, std::uint32_t fps, double scale,
                       MaskOrder& order, std::vector<MaskFrame>& out) {
  out.clear();
  const std::size_t n = tracks.size();
  // Only a changed layer count resets the order. Any permutation of the indexes is a valid
  // starting point, as states and z are rewritten below each frame.
  if (order.order.size() != n) {
    order.states.resize(n);
    order.z.resize(n);
    order.order.resize(n);
    for (std::size_t i = 0; i < n; ++i) order.order[i] = static_cast<std::uint32_t>(i);
    out.reserve(n);
  }
  for (std::size_t i = 0; i < n; ++i) {
    order.states[i] = mask_state_at(tracks[i], f, fps);
    const double z = order.states[i].z;
    // NaN compares false with everything, which would break the strict ordering that the sort
    // requires.
    order.z[i] = std::isnan(z) ? 0.0 : z;
  }
  // A strict order (ties broken by the layer index), so an unstable sort
  // gives the stable one; most frames find the last frame's order intact.
  auto before = [&z = order.z](std::uint32_t a, std::uint32_t b) { return z[a] < z[b] || (z[a] == z[b] && a < b); };
  if (!std::ranges::is_sorted(order.order, before)) std::ranges::sort(order.order, before);
  for (std::uint32_t i : order.order) {
    const MaskState& s = order.states[i];
    // Written as a negated >= so that a NaN opacity is skipped too.
    if (!(s.opacity >= kMaskVisible)) continue;
    MaskFrame m{.state = s, .inverted = tracks[i].inverted};
    m.state.distance *= scale;
    m.state.feather *= scale;
    out.push_back(m);
  }
}

}  // namespace tapeloom
