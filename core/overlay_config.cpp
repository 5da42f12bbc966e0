/*
 * Describes the overlay records to the JSON codec and offers named functions to read and write
 * them. Each spec ties JSON names to struct fields, and some members carry a `Sort`; the readers
 * and the writer leave the work to the generic codec, which finds the specs through
 * `RecordTraits`. Configuration trees are read in the default mode, members gathered from a
 * metadata record in `ReadMode::collected`.
 */
#include "core/overlay_config.hpp"

namespace tapeloom {

const RecordSpec<OverlayImage>& RecordTraits<OverlayImage>::spec() {
  // Built on the first call and shared from then on; the language makes this initialisation
  // thread-safe, and the returned reference stays valid.
  static const RecordSpec<OverlayImage> s{"OverlayImage", {member("path", &OverlayImage::path)}};
  return s;
}

const RecordSpec<OverlayVideo>& RecordTraits<OverlayVideo>::spec() {
  static const RecordSpec<OverlayVideo> s{"OverlayVideo",
                                          {
                                              member("path", &OverlayVideo::path),
                                              member("on_end", &OverlayVideo::on_end, Sort::defaulted),
                                          }};
  return s;
}

const RecordSpec<OverlayKeyframeConfig>& RecordTraits<OverlayKeyframeConfig>::spec() {
  using K = OverlayKeyframeConfig;
  // The strings are the names used in the JSON, so changing one changes the format, while a C++
  // field can be renamed freely. `opacity`, `rect` and `z` are optionals, which keeps an unset
  // value distinct from 0.
  static const RecordSpec<K> s{"OverlayKeyframeConfig",
                               {
                                   member("frame", &K::frame),
                                   member("opacity", &K::opacity, Sort::optional),
                                   member("rect", &K::rect, Sort::optional),
                                   member("z", &K::z, Sort::optional),
                                   member("transition_ms", &K::transition_ms),
                               }};
  return s;
}

const RecordSpec<OverlayLayerConfig>& RecordTraits<OverlayLayerConfig>::spec() {
  using L = OverlayLayerConfig;
  // The four defaulted members concern relative overlays only.
  static const RecordSpec<L> s{"OverlayLayerConfig",
                               {
                                   member("id", &L::id),
                                   member("source", &L::source),
                                   member("anchor", &L::anchor),
                                   member("keyframes", &L::keyframes),
                                   member("fixed_size", &L::fixed_size, Sort::defaulted),
                                   member("anchor_at", &L::anchor_at, Sort::defaulted),
                                   member("anchor_margin_norm", &L::anchor_margin_norm, Sort::defaulted),
                                   member("anchor_size", &L::anchor_size, Sort::defaulted),
                               }};
  return s;
}

Result<std::vector<OverlayLayerConfig>> deserialize_overlay_layers(const JsonValue& value) {
  return read_json<std::vector<OverlayLayerConfig>>(value);
}
// The codec of `OverlaySource` forwards to its variant, so the value's tag selects image or video.
Result<OverlaySource> deserialize_overlay_source(const JsonValue& value) { return read_json<OverlaySource>(value); }
Result<OverlayAnchor> deserialize_overlay_anchor(const JsonValue& value) { return read_json<OverlayAnchor>(value); }

Result<OverlaySource> deserialize_overlay_source_content(const JsonValue& value) {
  return read_json<OverlaySource>(value, ReadMode::collected);
}
Result<OverlayAnchor> deserialize_overlay_anchor_content(const JsonValue& value) {
  return read_json<OverlayAnchor>(value, ReadMode::collected);
}
// Has no counterpart for configuration trees, where `on_end` is read as a member of
// `OverlayVideo`.
Result<VideoOnEnd> deserialize_video_on_end_content(const JsonValue& value) {
  return read_json<VideoOnEnd>(value, ReadMode::collected);
}

void serialize_overlay_layers(const std::vector<OverlayLayerConfig>& layers, JsonValue& project) {
  // An empty list is not treated apart: the member is set then too.
  project.set("overlays", to_json_tree(layers));
}

}  // namespace tapeloom
