/*
 * Ties mask layers and their keyframes to named members through two static tables, and moves a
 * whole list of layers between structs and a value tree.
 */
#include "core/mask_config.hpp"

namespace tapeloom {

const RecordSpec<MaskKeyframeConfig>& RecordTraits<MaskKeyframeConfig>::spec() {
  using K = MaskKeyframeConfig;
  // The entries marked Sort::optional are the struct's std::optional fields, so the table keeps
  // "not set at this keyframe" apart from a set zero; frame and transition_ms are plain values.
  static const RecordSpec<K> s{"MaskKeyframeConfig",
                               {
                                   member("frame", &K::frame),
                                   member("opacity", &K::opacity, Sort::optional),
                                   member("rect", &K::rect, Sort::optional),
                                   member("border_radius", &K::border_radius, Sort::optional),
                                   member("color", &K::color, Sort::optional),
                                   member("blur", &K::blur, Sort::optional),
                                   member("distance", &K::distance, Sort::optional),
                                   member("feather", &K::feather, Sort::optional),
                                   member("z", &K::z, Sort::optional),
                                   member("transition_ms", &K::transition_ms),
                               }};
  return s;
}

const RecordSpec<MaskLayerConfig>& RecordTraits<MaskLayerConfig>::spec() {
  static const RecordSpec<MaskLayerConfig> s{"MaskLayerConfig",
                                             {
                                                 member("id", &MaskLayerConfig::id),
                                                 member("inverted", &MaskLayerConfig::inverted),
                                                 member("keyframes", &MaskLayerConfig::keyframes),
                                             }};
  return s;
}

// Takes the list itself, not the project object around it, unlike serialize_mask_layers.
Result<std::vector<MaskLayerConfig>> deserialize_mask_layers(const JsonValue& value) {
  return read_json<std::vector<MaskLayerConfig>>(value);
}

void serialize_mask_layers(const std::vector<MaskLayerConfig>& layers, JsonValue& project) {
  // An existing "masks" is replaced, and the member is set even for an empty list. A null project
  // becomes an object first; otherwise it must be an object already sorted by name, because set
  // finds the place by binary search.
  project.set("masks", to_json_tree(layers));
}

}  // namespace tapeloom
