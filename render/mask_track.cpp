/*
 * Yields no layers and a default state; the frame's list is cleared, so masks from an earlier call
 * do not linger.
 */
#include "render/mask_track.hpp"

namespace tapeloom {

std::vector<MaskLayerConfig> build_mask_layers(std::span<const MetadataEvent>) { return {}; }

MaskState mask_state_at(const MaskLayerConfig&, std::uint64_t, std::uint32_t) { return {}; }

void mask_frame_states(std::span<const MaskLayerConfig>, std::uint64_t, std::uint32_t, double,
                       std::vector<MaskFrame>& out) {
  out.clear();
}

}  // namespace tapeloom
