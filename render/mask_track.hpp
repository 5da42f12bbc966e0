#pragma once
// Mask layers built once per session from the mask records, and the state of
// every layer at an output frame.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/mask_config.hpp"
#include "core/metadata_event.hpp"
#include "render/mask.hpp"

namespace tapeloom {

// One layer per id that has a mask_create, in the order the ids were first
// created.
std::vector<MaskLayerConfig> build_mask_layers(std::span<const MetadataEvent> events);

MaskState mask_state_at(const MaskLayerConfig& layer, std::uint64_t f, std::uint32_t fps);

// The masks of frame `f` in drawing order (ascending z, equal z in layer
// order) into `out`, which keeps its capacity; distance and feather are
// multiplied by `scale` (canvas width ÷ output width).
void mask_frame_states(std::span<const MaskLayerConfig> layers, std::uint64_t f, std::uint32_t fps, double scale,
                       std::vector<MaskFrame>& out);

}  // namespace tapeloom
