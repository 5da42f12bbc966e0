/*
 * Turns background-change events into a sorted list of keyframes, then answers what a given frame
 * shows. Building sorts the cues by frame, merges each one as JSON into the last accepted
 * configuration and decodes the result, so a partial target keeps the members it does not name. A
 * cue that lands inside a running transition first gets a still keyframe of the picture at that
 * moment, which the builder obtains from the same lookup that serves drawing. The lookup relies on
 * that frame order and returns pointers into the list and the caller's scratch, so both must
 * outlive the returned state.
 */
#include "render/background/bg_timeline.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/json_codec.hpp"
#include "core/log.hpp"
#include "core/numeric.hpp"
#include "core/text.hpp"
#include "render/background/background.hpp"

namespace tapeloom {
namespace {

constexpr std::string_view kLog = "tapeloom_render::bg_timeline";
constexpr int kMaxTargetDepth = 16;

// The count is rounded to the nearest frame: 250 ms at 30 fps gives (7500 + 500) / 1000 = 8. A
// very short move can round to 0 frames, which the lookup treats as an immediate change.
std::uint64_t transition_frames(std::uint32_t ms, std::uint32_t fps) { return frame_for_ms(ms, fps); }

// The deepest nesting of `v`, the value itself counting 1; stops counting
// past `limit`.
int depth_of(const JsonValue& v, int limit) {
  // A scalar or an empty container is 1, so [[1]] is 3. The limit shrinks by one per level, so a
  // child that is too deep also ends the loops of the containers around it, and their remaining
  // members are not visited.
  int deepest = 1;
  if (v.is_array()) {
    for (const JsonValue& e : v.as_array()) {
      deepest = std::max(deepest, 1 + depth_of(e, limit - 1));
      if (deepest > limit) break;
    }
  } else if (v.is_object()) {
    for (const JsonMember& m : v.as_object()) {
      deepest = std::max(deepest, 1 + depth_of(m.value, limit - 1));
      if (deepest > limit) break;
    }
  }
  return deepest;
}

// The result points into `v` and is valid only while that member stays unchanged. A member that is
// missing and one that is not a string both give null.
const std::string* string_member(const JsonValue& v, std::string_view name) {
  const JsonValue* m = v.find(name);
  return m && m->is_string() ? &m->as_string() : nullptr;
}

// The spans refer to static arrays, so they stay valid after the return. "type" is listed for each
// kind because a patch may repeat the active type; an unknown type gets an empty list, which
// refuses every member.
std::span<const std::string_view> allowed_fields(std::string_view type) {
  static constexpr std::string_view kSolid[] = {"type", "color"};
  static constexpr std::string_view kGradient[] = {"type", "gradient"};
  static constexpr std::string_view kImage[] = {"type", "path"};
  if (type == "solid") return kSolid;
  if (type == "gradient") return kGradient;
  if (type == "image") return kImage;
  return {};
}

BgKeyframe keyframe(BackgroundConfig config, std::uint64_t frame, std::uint32_t transition_ms) {
  // The text must be taken before `config` is moved from in the next statement.
  std::string key = serialize_background(config);
  return {.config = std::move(config), .frame = frame, .transition_ms = transition_ms, .key = std::move(key)};
}

// Writes the colour text of a and b mixed at t into `out`, reusing its buffer.
void mix_into(std::string& out, std::string_view a, std::string_view b, double t) {
  // Both colours are parsed before `out` is written. Halfway from #000000ff to #ffffffff each
  // channel is 0.5 in linear light, about 0.735 once encoded, so the byte is 188 (bc), not 128.
  // Alpha skips that conversion: 0 to 255 at 0.5 rounds to 128.
  const std::uint32_t x = parse_hex_color(a), y = parse_hex_color(b);
  const float tf = narrow_to_f32(t);
  auto channel = [&](std::uint8_t p, std::uint8_t q) {
    const float lp = srgb_to_linear(p), lq = srgb_to_linear(q);
    const float l = std::clamp(lp + (lq - lp) * tf, 0.0f, 1.0f);
    return static_cast<std::uint8_t>(std::clamp(std::round(linear_to_srgb(l) * 255.0f), 0.0f, 255.0f));
  };
  const double ax = alpha_of(x), ay = alpha_of(y);
  const auto alpha = static_cast<std::uint8_t>(std::clamp(std::round(ax + (ay - ax) * t), 0.0, 255.0));
  char text[10];
  fmt::format_to(text, "#{:02x}{:02x}{:02x}{:02x}", channel(red_of(x), red_of(y)), channel(green_of(x), green_of(y)),
                 channel(blue_of(x), blue_of(y)), alpha);
  out.assign(text, 9);
}

// The one configuration that shows p and k mixed at t, written into
// `scratch`; false when the two cannot be mixed as a configuration.
bool mix_configs(const BackgroundConfig& p, const BackgroundConfig& k, double t, BackgroundConfig& scratch) {
  // A refusal returns before `scratch` is touched. On success the alternative held by `scratch` is
  // replaced only if it is of the other kind, because assigning a new one would throw away the
  // string and stop buffers kept for reuse.
  if (const auto* a = std::get_if<SolidBackground>(&p.kind)) {
    const auto* b = std::get_if<SolidBackground>(&k.kind);
    if (!b) return false;
    if (!std::holds_alternative<SolidBackground>(scratch.kind)) scratch.kind = SolidBackground{};
    mix_into(std::get<SolidBackground>(scratch.kind).color, a->color, b->color, t);
    return true;
  }
  const auto* a = std::get_if<GradientBackground>(&p.kind);
  const auto* b = std::get_if<GradientBackground>(&k.kind);
  if (!a || !b || a->gradient.type != b->gradient.type || a->gradient.stops.size() != b->gradient.stops.size())
    return false;
  if (!std::holds_alternative<GradientBackground>(scratch.kind)) scratch.kind = GradientBackground{};
  GradientConfig& g = std::get<GradientBackground>(scratch.kind).gradient;
  const GradientConfig &ga = a->gradient, &gb = b->gradient;
  g.type = ga.type;
  // Angles mix as plain numbers, not along the shorter arc: from 350 to 10 at t = 0.5 gives 180.
  g.angle = ga.angle + (gb.angle - ga.angle) * t;
  g.stops.resize(ga.stops.size());
  for (std::size_t i = 0; i < g.stops.size(); ++i) {
    mix_into(g.stops[i].color, ga.stops[i].color, gb.stops[i].color, t);
    g.stops[i].position = ga.stops[i].position + (gb.stops[i].position - ga.stops[i].position) * t;
  }
  return true;
}

// Static storage lets the lookup hand out pointers to this configuration and its key when there
// are no keyframes.
const BackgroundConfig& black() {
  static const BackgroundConfig kBlack{.kind = SolidBackground{"#000000"}};
  return kBlack;
}
const std::string& black_key() {
  static const std::string kKey = serialize_background(black());
  return kKey;
}

}  // namespace

// Each cue points at the target inside its event, so `events` must outlive the returned list.
std::vector<BackgroundChangeCue> background_changes(std::span<const MetadataEvent> events) {
  std::vector<BackgroundChangeCue> out;
  for (const MetadataEvent& e : events)
    if (const auto* c = std::get_if<events::BackgroundChange>(&e))
      out.push_back({.target = &c->target, .frame = c->frame, .transition_ms = c->transition_ms});
  return out;
}

void merge_json(JsonValue& base, const JsonValue& patch) {
  if (base.is_object() && patch.is_object()) {
    for (const JsonMember& m : patch.as_object()) {
      // Members the patch does not name survive: {"gradient":{"angle":90}} changes the angle and
      // leaves the stops as they were. A null in the patch is stored as a value and does not
      // remove the member.
      if (JsonValue* existing = base.find(m.name)) merge_json(*existing, m.value);
      else base.set(m.name, m.value);
    }
    return;
  }
  base = patch;
}

Result<BackgroundConfig> merge_background_target(const BackgroundConfig& active, const JsonValue& raw_target) {
  if (!raw_target.is_object())
    return fail("target must be a JSON object, got " + quote_value(to_json_text(raw_target)));
  // A depth of 16 passes and 17 is refused. Checking here bounds the recursion of merge_json,
  // which descends only as far as the patch does.
  if (depth_of(raw_target, kMaxTargetDepth) > kMaxTargetDepth)
    return fail(fmt::format("background_change target exceeds maximum nesting depth ({}). A typical config is at "
                            "most 4 levels deep — check for accidentally self-referencing or deeply-nested objects.",
                            kMaxTargetDepth));
  // Members in ascending byte order of their names, the last of a repeated
  // name kept.
  const JsonValue target = to_value_tree(raw_target);
  JsonValue current = to_value_tree(JsonCodec<BackgroundConfig>::to_tree(active));
  const std::string* current_type = string_member(current, "type");
  const std::string* target_type = string_member(target, "type");

  // A change of type takes nothing from the active background, so the target must decode as a
  // complete configuration by itself.
  if (current_type && target_type && *current_type != *target_type) {
    auto whole = deserialize_background_config(target);
    if (!whole)
      return fail(fmt::format("type switch from `{}` to {} failed — target is not a complete {} config: {}",
                              *current_type, quote_value(*target_type, "`", "`"), quote_value(*target_type, "`", "`"),
                              whole.error().chain()));
    return whole;
  }
  if (!current_type && target_type) {
    auto whole = deserialize_background_config(target);
    if (!whole) return fail("target is not a complete config: " + whole.error().chain());
    return whole;
  }
  // Copied because `current_type` points into `current`, which the merge below modifies, while the
  // name is still needed for the last error text.
  const std::string type = current_type ? *current_type : std::string();
  const auto allowed = allowed_fields(type);
  // Only top-level names are checked here. As the members are sorted, the first offender in byte
  // order is the one reported, whatever its place in the cue.
  for (const JsonMember& m : target.as_object()) {
    if (std::ranges::find(allowed, m.name) != allowed.end()) continue;
    std::string list = "[";
    for (std::size_t i = 0; i < allowed.size(); ++i) fmt::format_to(std::back_inserter(list), "{}\"{}\"", i ? ", " : "", allowed[i]);
    list += "]";
    return fail(fmt::format("field {} does not match the active background type `{}`. Allowed fields are {}. If you "
                            "intended to switch types, pass a full config including `type`.",
                            quote_value(m.name, "`", "`"), type, list));
  }
  merge_json(current, target);
  auto merged = deserialize_background_config(current);
  if (!merged)
    return fail(fmt::format("merged config does not match the active background type (`{}`). Merged JSON was: {}. "
                            "Deserialization error: {}",
                            type, quote_value(to_json_text(current)), merged.error().chain()));
  return merged;
}

std::vector<BgKeyframe> build_bg_timeline(std::span<const MetadataEvent> events, const BackgroundConfig& initial,
                                          std::uint32_t fps) {
  std::vector<BgKeyframe> list;
  list.push_back(keyframe(initial, 0, 0));
  BackgroundConfig active = initial;
  std::vector<BackgroundChangeCue> changes = background_changes(events);
  // Stability matters for cues on the same frame: they merge in record order, so the later record
  // builds on the earlier one.
  std::ranges::stable_sort(changes, {}, &BackgroundChangeCue::frame);
  BackgroundConfig scratch;
  for (const BackgroundChangeCue& change : changes) {
    // This test comes before anything is appended, so a dropped cue leaves neither a still nor a
    // target keyframe.
    if (Status finite = refuse_out_of_range(*change.target); !finite) {
      log_warn(kLog, "background_change at frame {} dropped: {}", change.frame, finite.error().chain());
      continue;
    }
    // The reference is good only until the first push_back below, which may move the list's
    // storage.
    const BgKeyframe& prev = list.back();
    const std::uint64_t prev_frames = transition_frames(prev.transition_ms, fps);
    // True only strictly inside the previous move. With 1000 ms at 30 fps from frame 10, the move
    // covers 30 frames; a cue at 25 finds t = 0.5 and freezes that mix as a keyframe without a
    // transition, so the new move starts from what is on screen.
    if (prev.transition_ms != 0 && prev.frame < change.frame && change.frame - prev.frame < prev_frames) {
      const BgFrameState s = bg_at_frame(list, change.frame, fps, scratch);
      if (s.is_transition() && s.mixed) {
        list.push_back(keyframe(*s.mixed, change.frame, 0));
      } else if (s.is_transition()) {
        log_warn(kLog,
                 "background_change at frame {} fires mid cross-type transition — snapping to previous target (no "
                 "`BackgroundConfig` representation for a pixel-blended frame)",
                 change.frame);
        // Copied first because `s.to` points into `list`, which is about to grow.
        BackgroundConfig to = *s.to;
        list.push_back(keyframe(std::move(to), change.frame, 0));
      }
    }
    // The merge starts from `active`, the full goal of the last accepted cue, and not from a
    // frozen mix. A partial cue therefore inherits the final values of an interrupted move.
    auto merged = merge_background_target(active, *change.target);
    if (!merged) {
      log_error(kLog,
                "background_change at frame {} could not be applied: {}. The most common cause is calling `animateBg` "
                "with a partial shape (e.g. `{{ gradient: {{ angle: 90 }} }}`) on a background of a different type. "
                "Pass a full config to switch types.",
                change.frame, merged.error().chain());
      continue;
    }
    active = *merged;
    list.push_back(keyframe(std::move(*merged), change.frame, change.transition_ms));
  }
  return list;
}

BgFrameState bg_at_frame(std::span<const BgKeyframe> keyframes, std::uint64_t frame, std::uint32_t fps,
                         BackgroundConfig& scratch) {
  if (keyframes.empty()) return {.to = &black(), .to_key = &black_key()};
  if (keyframes.size() == 1 || frame < keyframes[1].frame)
    return {.to = &keyframes[0].config, .to_key = &keyframes[0].key};
  // Finds the last keyframe at or before `frame`; among equal frames the later entry wins. The
  // early return above guarantees that at least one step is taken, so k - 1 below is a valid
  // index.
  std::size_t k = 0;
  while (k + 1 < keyframes.size() && keyframes[k + 1].frame <= frame) ++k;
  const BgKeyframe& key = keyframes[k];
  const std::uint64_t frames = transition_frames(key.transition_ms, fps);
  if (frames == 0 || frame - key.frame >= frames) return {.to = &key.config, .to_key = &key.key};
  // A move of 8 frames from frame 40 has t = 0 at 40, still showing the previous background, and
  // 0.875 at 47. Frame 48 has already returned above as static.
  const double t = std::min(static_cast<double>(frame - key.frame) / static_cast<double>(frames), 1.0);
  const BgKeyframe& prev = keyframes[k - 1];
  BgFrameState s{.from = &prev.config, .to = &key.config, .from_key = &prev.key, .to_key = &key.key, .t = t};
  if (mix_configs(prev.config, key.config, t, scratch)) s.mixed = &scratch;
  return s;
}

std::string mix_hex_colors(std::string_view a, std::string_view b, double t) {
  std::string out;
  mix_into(out, a, b, t);
  return out;
}

}  // namespace tapeloom
