#pragma once
// Mask layers: a rounded rectangle of the recorded content that is blurred and
// filled with a colour, or, inverted, everything outside it (a spotlight).
// Keyframes are sparse: each sets only the properties that change at its frame;
// the mask layer carries the others forward.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/geometry.hpp"
#include "core/record.hpp"

namespace tapeloom {

struct MaskKeyframeConfig {
  std::uint64_t frame = 0;  // where the keyframe applies and its transition starts
  std::optional<double> opacity;          // strength of the whole effect, 0..1
  std::optional<NormalizedRect> rect;     // fractions of the recorded content area
  // Corner radii top-left, top-right, bottom-right, bottom-left, each a fraction
  // of the rectangle's longer side in pixels.
  std::optional<std::array<double, 4>> border_radius;
  std::optional<std::array<std::uint8_t, 4>> color;  // r, g, b, a
  std::optional<double> blur;
  std::optional<double> distance;  // output pixels the rectangle grows by on every side
  std::optional<double> feather;   // output pixels of soft edge outside the border
  std::optional<double> z;         // masks apply in ascending z, then list order
  std::uint32_t transition_ms = 0;
  bool operator==(const MaskKeyframeConfig&) const = default;
};

struct MaskLayerConfig {
  std::string id;
  bool inverted = false;  // true: the effect applies outside the rectangle
  std::vector<MaskKeyframeConfig> keyframes;
  bool operator==(const MaskLayerConfig&) const = default;
};

// The `masks` member of a configuration value tree.
Result<std::vector<MaskLayerConfig>> deserialize_mask_layers(const JsonValue& value);
// Sets the member "masks" of the project object `project`.
void serialize_mask_layers(const std::vector<MaskLayerConfig>& layers, JsonValue& project);

template <>
struct RecordTraits<MaskKeyframeConfig> {
  static const RecordSpec<MaskKeyframeConfig>& spec();
};
template <>
struct RecordTraits<MaskLayerConfig> {
  static const RecordSpec<MaskLayerConfig>& spec();
};

}  // namespace tapeloom
