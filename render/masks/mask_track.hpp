#pragma once
// Mask layers built once per session from the mask records, and the state of
// every layer at an output frame.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/mask_config.hpp"
#include "core/metadata_event.hpp"
#include "render/masks/mask.hpp"

namespace tapeloom {

// One layer per mask_create, the ids in the order they were first created.
// A later mask_create of an id starts a new mask from its own frame, with
// the keyframes recorded after it; the earlier mask of that id ends there
// (a layer of its own, right before the new one). Keyframes recorded before
// an id's first create belong to it; those of ids never created are
// dropped. A mask_create holding a number that is not finite, or a
// mask_keyframe holding one no 64-bit float holds, is dropped with a
// warning.
std::vector<MaskLayerConfig> build_mask_layers(std::span<const MetadataEvent> events);

// The creation keyframe (invisible: opacity 0) and one keyframe per record,
// in record order; properties that do not read are left unset.
MaskLayerConfig mask_layer_from_events(const std::string& id, const events::MaskCreate& create,
                                       std::span<const events::MaskKeyframe* const> keyframes);

// A layer's keyframes with every property filled in from the keyframe
// before, built once so a frame's lookup is a scan without allocation.
struct MaskTrack {
  struct Key {
    std::uint64_t frame = 0;
    std::uint32_t transition_ms = 0;
    MaskState state;
  };
  bool inverted = false;
  std::vector<Key> keys;
};
MaskTrack mask_track(const MaskLayerConfig& layer);

MaskState mask_state_at(const MaskTrack& track, std::uint64_t f, std::uint32_t fps);
MaskState mask_state_at(const MaskLayerConfig& layer, std::uint64_t f, std::uint32_t fps);

// The drawing order of a session's masks, carried from frame to frame: the
// layers sorted by (z, layer index) at the last frame, sorted again only
// when a z moved out of order. Sized at the first frame.
struct MaskOrder {
  std::vector<MaskState> states;     // per layer, this frame
  std::vector<double> z;             // per layer: its z as a sort key (NaN counts as 0)
  std::vector<std::uint32_t> order;  // layer indexes in drawing order
};

// The visible masks of frame `f` (opacity at least 1e-6: the others draw
// nothing) in drawing order (ascending z, equal z in layer order) into
// `out`, which keeps its capacity; distance and feather are multiplied by
// `scale` (canvas width ÷ output width). Frames after the first allocate
// nothing.
void mask_frame_states(std::span<const MaskTrack> tracks, std::uint64_t f, std::uint32_t fps, double scale,
                       MaskOrder& order, std::vector<MaskFrame>& out);

}  // namespace tapeloom
