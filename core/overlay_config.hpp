#pragma once
// Overlay layers: an image or video drawn over the composed frame at a
// rectangle that changes through sparse keyframes.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/geometry.hpp"
#include "core/tagged.hpp"

namespace tapeloom {

// What a video overlay shows once the video has no frame left.
enum class VideoOnEnd {
  hold,  // the last frame stays
  loop,  // start again from the first frame
  hide,  // the overlay is no longer drawn
};

struct OverlayImage {
  std::string path;
  bool operator==(const OverlayImage&) const = default;
};
struct OverlayVideo {
  std::string path;
  VideoOnEnd on_end = VideoOnEnd::hold;
  bool operator==(const OverlayVideo&) const = default;
};

// Tagged by "type": "image" or "video".
struct OverlaySource {
  using Image = OverlayImage;
  using Video = OverlayVideo;
  using Kind = std::variant<Image, Video>;
  Kind kind;

  const std::string& path() const {
    return std::visit([](const auto& k) -> const std::string& { return k.path; }, kind);
  }
  bool operator==(const OverlaySource&) const = default;
};

enum class OverlayAnchor {
  // Rectangles are fractions of the whole composed frame; drawn last, above
  // the cursor and the keystroke badges.
  sticky,
  // Rectangles are fractions of the recorded content area; drawn after the
  // masks and before the cursor, sized by `fixed_size`.
  relative,
};

struct OverlayKeyframeConfig {
  std::uint64_t frame = 0;
  std::optional<double> opacity;
  std::optional<NormalizedRect> rect;
  std::optional<double> z;  // overlays draw in ascending z, then list order
  std::uint32_t transition_ms = 0;
  bool operator==(const OverlayKeyframeConfig&) const = default;
};

struct OverlayLayerConfig {
  std::string id;
  OverlaySource source;
  OverlayAnchor anchor = OverlayAnchor::sticky;
  std::vector<OverlayKeyframeConfig> keyframes;
  // Relative overlays only: keep the image's aspect ratio, `anchor_size` wide
  // (fraction of the composed frame's width), placed inside the rectangle at
  // `anchor_at` (fractions of the rectangle) moved inwards by
  // `anchor_margin_norm` (fractions of the content area).
  bool fixed_size = false;
  std::array<double, 2> anchor_at = {0.0, 0.0};
  std::array<double, 2> anchor_margin_norm = {0.0, 0.0};
  double anchor_size = 0.0;
  bool operator==(const OverlayLayerConfig&) const = default;
};

// Readers of a configuration value tree.
Result<std::vector<OverlayLayerConfig>> deserialize_overlay_layers(const JsonValue& value);
Result<OverlaySource> deserialize_overlay_source(const JsonValue& value);
Result<OverlayAnchor> deserialize_overlay_anchor(const JsonValue& value);
// Readers of the collected members of a metadata record.
Result<OverlaySource> deserialize_overlay_source_content(const JsonValue& value);
Result<OverlayAnchor> deserialize_overlay_anchor_content(const JsonValue& value);
Result<VideoOnEnd> deserialize_video_on_end_content(const JsonValue& value);
// Sets the member "overlays" of the project object `project`.
void serialize_overlay_layers(const std::vector<OverlayLayerConfig>& layers, JsonValue& project);

template <>
struct EnumTraits<VideoOnEnd> {
  static constexpr std::array<std::string_view, 3> names{"hold", "loop", "hide"};
};
template <>
struct EnumTraits<OverlayAnchor> {
  static constexpr std::array<std::string_view, 2> names{"sticky", "relative"};
};
template <>
struct RecordTraits<OverlayImage> {
  static const RecordSpec<OverlayImage>& spec();
};
template <>
struct RecordTraits<OverlayVideo> {
  static const RecordSpec<OverlayVideo>& spec();
};
template <>
struct TaggedTraits<OverlaySource::Kind> {
  static constexpr std::string_view name = "OverlaySource";
  static constexpr std::array<std::string_view, 2> tags{"image", "video"};
};
template <>
struct JsonCodec<OverlaySource> {
  using Inner = JsonCodec<OverlaySource::Kind>;
  static Status read(const JsonValue& v, OverlaySource& out, ReadMode mode) { return Inner::read(v, out.kind, mode); }
  static JsonValue to_tree(const OverlaySource& s) { return Inner::to_tree(s.kind); }
  static void write_text(std::string& out, const OverlaySource& s) { Inner::write_text(out, s.kind); }
};
template <>
struct RecordTraits<OverlayKeyframeConfig> {
  static const RecordSpec<OverlayKeyframeConfig>& spec();
};
template <>
struct RecordTraits<OverlayLayerConfig> {
  static const RecordSpec<OverlayLayerConfig>& spec();
};

}  // namespace tapeloom
