#pragma once
// Overlay layers over time: the layers built from a session's overlay_create
// and overlay_keyframe records, and each layer's rectangle, opacity and
// stacking value at any output frame. Pure data, built once per session;
// loading and drawing the pictures is render/overlays/overlay_media and render/overlays/overlay.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/metadata_event.hpp"
#include "core/overlay_config.hpp"

namespace tapeloom {

// One layer's values at one frame. The rectangle is in fractions of the area
// the layer is placed in: the canvas for sticky layers, the content for
// relative ones.
struct OverlayState {
  double x = 0, y = 0, w = 0, h = 0;
  double opacity = 0;
  double z = 0;
  friend bool operator==(const OverlayState&, const OverlayState&) = default;
};

// Rectangle members beyond this many widths or heights of their area are
// refused: no overlay is meant to be drawn a hundred screens away, and the
// bound keeps every derived pixel size far inside 32 bits.
inline constexpr double kMaxOverlayExtent = 100.0;

// Whether every member of `rect` is finite and within kMaxOverlayExtent.
bool overlay_rect_usable(const NormalizedRect& rect);

// The layers of a session, one per overlay_create, the ids in the order in
// which each was first created. A later overlay_create of an id starts a new
// overlay (source, anchoring, rectangle) from its own frame, with the
// keyframes recorded after it; the earlier overlay of that id ends there (a
// layer of its own, right before the new one). Keyframes recorded before an
// id's first create belong to it; those of ids never created are ignored.
// A create record whose
// rectangle, z or anchor numbers are not finite or out of range is ignored
// with a warning, as is such a member of a keyframe (its other members
// still apply).
std::vector<OverlayLayerConfig> build_overlay_layers(std::span<const MetadataEvent> events);

// One layer from its create record and its keyframe records in record order:
// a first keyframe at the create frame with the create rectangle and z and
// opacity 0, then one keyframe per record.
OverlayLayerConfig overlay_layer_from_events(const events::OverlayCreate& create,
                                             std::span<const events::OverlayKeyframe* const> keyframes);

// A keyframe with every value filled in from the keyframes before it.
struct DenseOverlayKeyframe {
  std::uint64_t frame = 0;
  OverlayState values;
  std::uint64_t transition_frames = 0;  // (fps * ms + 500) / 1000
  bool eased = false;                   // fps * ms >= 500: the change is a transition
};

// The keyframes of one layer made dense, once per session.
std::vector<DenseOverlayKeyframe> dense_overlay_keyframes(const OverlayLayerConfig& layer, std::uint32_t fps);

// The state at output frame `f`: the first keyframe's values before it, else
// those of the last keyframe at or before `f`, reached from the previous
// keyframe's values along smoothstep during its transition frames. All zero
// without keyframes.
OverlayState overlay_state_at(std::span<const DenseOverlayKeyframe> keyframes, std::uint64_t f);
OverlayState overlay_state_at(const OverlayLayerConfig& layer, std::uint64_t f, std::uint32_t fps);

// The frames in which a layer may show (opacity above 0), first to last
// inclusive; `last` is the largest 64-bit value when it never goes away and
// `first` > `last` when it never shows. Keyframes out of frame order give
// the whole timeline.
struct OverlayShowSpan {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  bool empty() const { return first > last; }
};
OverlayShowSpan overlay_show_span(std::span<const DenseOverlayKeyframe> keyframes);

// The session's layers with their dense keyframes.
struct OverlayTrack {
  std::vector<OverlayLayerConfig> layers;
  std::vector<std::vector<DenseOverlayKeyframe>> keyframes;  // one list per layer

  static OverlayTrack build(std::vector<OverlayLayerConfig> layers, std::uint32_t fps);
  OverlayState state_at(std::size_t layer, std::uint64_t f) const { return overlay_state_at(keyframes[layer], f); }
};

}  // namespace tapeloom
