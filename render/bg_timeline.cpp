/*
 * Makes a timeline of one keyframe holding the initial background, and answers any frame with the
 * list's first keyframe, without a transition.
 */
#include "render/bg_timeline.hpp"

namespace tapeloom {

std::vector<BgKeyframe> build_bg_timeline(std::span<const MetadataEvent>, const BackgroundConfig& initial,
                                          std::uint32_t) {
  return {BgKeyframe{.config = initial}};
}

BgFrameState bg_at_frame(std::span<const BgKeyframe> keyframes, std::uint64_t, std::uint32_t, BackgroundConfig&) {
  // With no keyframes `to` stays null, so callers must test it before reading.
  if (keyframes.empty()) return {};
  return {.to = &keyframes.front().config};
}

}  // namespace tapeloom
