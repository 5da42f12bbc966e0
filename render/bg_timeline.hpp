#pragma once
// The background over time: keyframes built once per session from the
// background_change records, and what to draw at every output frame.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/background_config.hpp"
#include "core/metadata_event.hpp"

namespace tapeloom {

struct BgKeyframe {
  BackgroundConfig config;
  std::uint64_t frame = 0;
  std::uint32_t transition_ms = 0;  // the move from the previous keyframe's background starts at `frame`
};

// What frame f shows: `to` alone (t = 1, no `from`), or a transition from
// `from` to `to` at t in [0, 1). The pointers are into the keyframe list;
// `mixed` is set when the two ends blend into one configuration (solids,
// gradients of one kind and stop count) and points into the caller's
// scratch.
struct BgFrameState {
  const BackgroundConfig* from = nullptr;
  const BackgroundConfig* to = nullptr;
  double t = 1.0;
  const BackgroundConfig* mixed = nullptr;
  bool is_transition() const { return from != nullptr; }
};

// Never fails: a change that cannot be merged is logged and skipped.
std::vector<BgKeyframe> build_bg_timeline(std::span<const MetadataEvent> events, const BackgroundConfig& initial,
                                          std::uint32_t fps);

// `scratch` holds the mixed configuration of a transition; it keeps its
// buffers from frame to frame.
BgFrameState bg_at_frame(std::span<const BgKeyframe> keyframes, std::uint64_t frame, std::uint32_t fps,
                         BackgroundConfig& scratch);

}  // namespace tapeloom
