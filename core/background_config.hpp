#pragma once
// What fills the output canvas behind the captured window: a solid colour, a
// linear or radial gradient, or an image stretched over the canvas. Colours
// and the image path are kept exactly as given; they are interpreted only when
// the background is drawn.
#include <string>
#include <variant>
#include <vector>

#include "core/tagged.hpp"

namespace tapeloom {

enum class GradientKind { linear, radial };

struct GradientStop {
  std::string color;
  // Linear: 0 at the start, 1 at the end. Radial: 0 at the canvas centre, 1 at
  // the distance from the centre to a corner.
  double position = 0.0;
  bool operator==(const GradientStop&) const = default;
};

struct GradientConfig {
  GradientKind type = GradientKind::linear;
  // Degrees, clockwise; 0 runs from bottom to top, 90 from left to right.
  // Unused (but still required) for radial gradients.
  double angle = 0.0;
  std::vector<GradientStop> stops;  // in the order given, any count
  bool operator==(const GradientConfig&) const = default;
};

struct SolidBackground {
  std::string color;
  bool operator==(const SolidBackground&) const = default;
};
struct GradientBackground {
  GradientConfig gradient;
  bool operator==(const GradientBackground&) const = default;
};
struct ImageBackground {
  std::string path;
  bool operator==(const ImageBackground&) const = default;
};

// Tagged by "type": "solid", "gradient" or "image".
struct BackgroundConfig {
  using Solid = SolidBackground;
  using Gradient = GradientBackground;
  using Image = ImageBackground;
  using Kind = std::variant<Solid, Gradient, Image>;
  Kind kind;

  bool operator==(const BackgroundConfig&) const = default;
};

Result<BackgroundConfig> deserialize_background_config(const JsonValue& value);
// Compact JSON text, members in declared order ("type" first). Two backgrounds
// with the same text are the same background.
std::string serialize_background(const BackgroundConfig& background);

template <>
struct EnumTraits<GradientKind> {
  static constexpr std::array<std::string_view, 2> names{"linear", "radial"};
};
template <>
struct RecordTraits<GradientStop> {
  static const RecordSpec<GradientStop>& spec();
};
template <>
struct RecordTraits<GradientConfig> {
  static const RecordSpec<GradientConfig>& spec();
};
template <>
struct RecordTraits<SolidBackground> {
  static const RecordSpec<SolidBackground>& spec();
};
template <>
struct RecordTraits<GradientBackground> {
  static const RecordSpec<GradientBackground>& spec();
};
template <>
struct RecordTraits<ImageBackground> {
  static const RecordSpec<ImageBackground>& spec();
};
template <>
struct TaggedTraits<BackgroundConfig::Kind> {
  static constexpr std::string_view name = "BackgroundConfig";
  static constexpr std::array<std::string_view, 3> tags{"solid", "gradient", "image"};
};
template <>
struct JsonCodec<BackgroundConfig> {
  using Inner = JsonCodec<BackgroundConfig::Kind>;
  static Status read(const JsonValue& v, BackgroundConfig& out, ReadMode mode) { return Inner::read(v, out.kind, mode); }
  static JsonValue to_tree(const BackgroundConfig& b) { return Inner::to_tree(b.kind); }
  static void write_text(std::string& out, const BackgroundConfig& b) { Inner::write_text(out, b.kind); }
};

}  // namespace tapeloom
