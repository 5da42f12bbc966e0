#pragma once
// The background over time: keyframes built once per session from the
// background_change records, and what to draw at every output frame. Log
// lines go to "tapeloom_render::bg_timeline".
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/background_config.hpp"
#include "core/error.hpp"
#include "core/json_value.hpp"
#include "core/metadata_event.hpp"

namespace tapeloom {

struct BgKeyframe {
  BackgroundConfig config;
  std::uint64_t frame = 0;
  // The move from the previous keyframe's background to this one starts at
  // `frame` and lasts (fps × transition_ms + 500) / 1000 frames.
  std::uint32_t transition_ms = 0;
  std::string key;  // the configuration's JSON text: what the background shows when static
};

// What one frame shows: `to` alone (no `from`), or a transition from `from`
// to `to` at t in [0, 1). `from` and `to` point into the keyframe list;
// `mixed`, set when the two ends blend into one configuration (two solids,
// or two gradients of one kind and stop count), points to the caller's
// scratch. Without `mixed` the two ends are drawn and their pixels blended.
struct BgFrameState {
  const BackgroundConfig* from = nullptr;
  const BackgroundConfig* to = nullptr;
  const std::string* from_key = nullptr;  // their JSON texts
  const std::string* to_key = nullptr;
  double t = 1.0;
  const BackgroundConfig* mixed = nullptr;
  bool is_transition() const { return from != nullptr; }
};

// One (target, frame, transition_ms) per background_change record, in record
// order.
struct BackgroundChangeCue {
  const JsonValue* target;
  std::uint64_t frame;
  std::uint32_t transition_ms;
};
std::vector<BackgroundChangeCue> background_changes(std::span<const MetadataEvent> events);

// The keyframes, seed {initial, frame 0} first, ordered by frame. Never
// fails: a change that cannot be merged is logged and skipped, and later
// changes merge into the last good background; one holding a number no
// 64-bit float holds is dropped with a warning.
std::vector<BgKeyframe> build_bg_timeline(std::span<const MetadataEvent> events, const BackgroundConfig& initial,
                                          std::uint32_t fps);

// `target` (a whole or partial background as JSON) merged into `active`;
// `active` is never changed. The errors say which member or type does not
// fit and how to fix the cue.
Result<BackgroundConfig> merge_background_target(const BackgroundConfig& active, const JsonValue& target);

// Merges `patch` into `base` in place: objects member by member, recursively;
// anything else (arrays too, and null) replaces the base value.
void merge_json(JsonValue& base, const JsonValue& patch);

// The background of `frame`. `scratch` receives a transition's mixed
// configuration; it keeps its buffers from frame to frame, so once a
// transition's shape has been seen nothing allocates.
BgFrameState bg_at_frame(std::span<const BgKeyframe> keyframes, std::uint64_t frame, std::uint32_t fps,
                         BackgroundConfig& scratch);

// "#rrggbbaa" (lower case) of the colour texts a and b mixed at t: red,
// green and blue in linear light (single precision), alpha linearly.
std::string mix_hex_colors(std::string_view a, std::string_view b, double t);

}  // namespace tapeloom
