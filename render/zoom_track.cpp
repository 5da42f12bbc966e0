/*
 * Answers each zoom query with the fixed rectangle {0, 0, 1, 1} and builds a value-initialised
 * track, whatever the events, placement or framing.
 */
#include "render/zoom_track.hpp"

namespace tapeloom {

NormalizedRect framing_zoom_rect(const NormalizedRect&, Framing, const ContentPlacement&) { return {0, 0, 1, 1}; }

ZoomTrack build_zoom_track(std::span<const MetadataEvent>, std::uint64_t, const ContentPlacement&, Framing) {
  return {};
}

NormalizedRect keyframe_zoom_rect_at(const ZoomConfig&, std::uint64_t, std::uint32_t) { return {0, 0, 1, 1}; }

// Defers to the keyframe rectangle; both optional points are ignored and the follow state stays
// unchanged.
NormalizedRect zoom_rect_at(const ZoomConfig& zoom, std::uint64_t f, std::optional<Vec2>, std::optional<Vec2>,
                            std::uint32_t fps, ZoomFollowState&) {
  return keyframe_zoom_rect_at(zoom, f, fps);
}

}  // namespace tapeloom
