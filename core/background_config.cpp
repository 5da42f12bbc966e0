/*
 * Ties the fields of the background records to their JSON names and holds the entry points that
 * read and write a whole background. Both go through JsonCodec<BackgroundConfig>, which passes the
 * variant in kind on to the tagged codec. Each table is a function-local static, built on the
 * first call and handed out by reference afterwards.
 */
#include "core/background_config.hpp"

namespace tapeloom {

const RecordSpec<GradientStop>& RecordTraits<GradientStop>::spec() {
  static const RecordSpec<GradientStop> s{"GradientStop",
                                          {
                                              member("color", &GradientStop::color),
                                              member("position", &GradientStop::position),
                                          }};
  return s;
}

const RecordSpec<GradientConfig>& RecordTraits<GradientConfig>::spec() {
  static const RecordSpec<GradientConfig> s{"GradientConfig",
                                            {
                                                member("type", &GradientConfig::type),
                                                member("angle", &GradientConfig::angle),
                                                member("stops", &GradientConfig::stops),
                                            }};
  return s;
}

const RecordSpec<SolidBackground>& RecordTraits<SolidBackground>::spec() {
  static const RecordSpec<SolidBackground> s{"SolidBackground", {member("color", &SolidBackground::color)}};
  return s;
}

const RecordSpec<GradientBackground>& RecordTraits<GradientBackground>::spec() {
  // The nested record has a "type" of its own: in {"type": "gradient", "gradient": {"type":
  // "radial", ...}} the outer one picks the variant alternative, the inner one the GradientKind.
  static const RecordSpec<GradientBackground> s{"GradientBackground",
                                                {member("gradient", &GradientBackground::gradient)}};
  return s;
}

const RecordSpec<ImageBackground>& RecordTraits<ImageBackground>::spec() {
  static const RecordSpec<ImageBackground> s{"ImageBackground", {member("path", &ImageBackground::path)}};
  return s;
}

Result<BackgroundConfig> deserialize_background_config(const JsonValue& value) {
  return read_json<BackgroundConfig>(value);
}

// The text follows the member order of the tables above, so reordering a table changes the text of
// an unchanged background.
std::string serialize_background(const BackgroundConfig& background) { return to_json_line(background); }

}  // namespace tapeloom
