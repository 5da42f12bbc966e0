/*
 * Builds, completes, checks and declares the JSON form of the settings a session is rendered with.
 * A configuration comes from defaults() or is read through the member table at the end;
 * resolve_auto() settles its open choices in place, and validate() returns the first broken rule
 * as a value that message() puts into words. Reading through the table does not call validate(),
 * so the caller has to.
 */
#include "core/project_config.hpp"

#include <fmt/format.h>

#include "core/json_text.hpp"
#include "core/text.hpp"

namespace tapeloom {
namespace {

bool in_unit_range(double v) { return v >= 0.0 && v <= 1.0; }  // false for NaN

}  // namespace

std::string ValidationError::message() const {
  // Without a default label a compiler can warn when a new Kind has no text here; only a value
  // outside the enumeration reaches the last return.
  switch (kind) {
    case Kind::invalid_version: return fmt::format("version must be 1, got {}", version);
    case Kind::invalid_dimensions: return "output dimensions must be positive";
    case Kind::odd_dimensions: return fmt::format("output dimensions must be even, got {}x{}", width, height);
    // The limit is written out here, while validate() compares with kMaxFps: change both together.
    case Kind::invalid_fps: return "fps must be between 1 and 120";
    case Kind::rect_out_of_range:
      return fmt::format("zoom rect values must be in 0.0\u20131.0: {} = {}", field,
                         quote_value(format_plain_shortest(value)));
    case Kind::unsorted_keyframes: return "zoom keyframes must be sorted by frame";
  }
  return "invalid configuration";
}

ProjectConfig ProjectConfig::defaults(std::uint32_t fps, std::vector<ZoomKeyframe> keyframes,
                                      std::vector<FollowSegment> follow_segments) {
  ProjectConfig c;
  c.version = 1;
  c.output = OutputConfig{.fps = fps};
  c.background = BackgroundConfig{BackgroundConfig::Gradient{GradientConfig{
      .type = GradientKind::linear,
      .angle = 135.0,
      .stops = {{"#1a1a2e", 0.0}, {"#16213e", 1.0}},
  }}};
  c.chrome = ChromeConfig{};
  c.cursor = CursorConfig{};
  c.keyboard = KeyboardConfig{};
  // Masks and overlays are not set, so both lists stay empty.
  c.zoom = ZoomConfig{
      .default_easing = Easing::ease(),
      .default_transition_ms = 600,
      .initial_zoom = Framing::wide,
      .keyframes = std::move(keyframes),
      .follow_segments = std::move(follow_segments),
  };
  return c;
}

void ProjectConfig::resolve_auto(bool is_mobile) {
  // Settled before the cursor, whose choice reads the resulting style: a style already set to
  // phone gives "mobile" even when is_mobile is false.
  if (chrome.style == ChromeStyle::automatic) chrome.style = is_mobile ? ChromeStyle::phone : ChromeStyle::macos;
  const std::string* name = cursor.preset ? cursor.preset->as_name() : nullptr;
  if (!cursor.preset || (name && *name == "auto")) {
    cursor.preset = CursorPresetSel::name(chrome.style == ChromeStyle::phone ? "mobile" : "default");
  }
}

std::expected<void, ValidationError> ProjectConfig::validate() const {
  using Kind = ValidationError::Kind;
  if (version != 1) return std::unexpected(ValidationError{.kind = Kind::invalid_version, .version = version});
  // Tested before parity, because 0 % 2 is 0 and a zero size would pass as even.
  if (output.width == 0 || output.height == 0) return std::unexpected(ValidationError{.kind = Kind::invalid_dimensions});
  if (output.width % 2 != 0 || output.height % 2 != 0) {
    return std::unexpected(
        ValidationError{.kind = Kind::odd_dimensions, .width = output.width, .height = output.height});
  }
  if (output.fps < 1 || output.fps > kMaxFps) return std::unexpected(ValidationError{.kind = Kind::invalid_fps});
  for (const ZoomKeyframe& k : zoom.keyframes) {
    const std::pair<const char*, double> values[] = {{"x", k.rect.x}, {"y", k.rect.y}, {"w", k.rect.w}, {"h", k.rect.h}};
    for (const auto& [field, value] : values) {
      // Each value is tested by itself, never a sum: x = 0.8 with w = 0.5 passes.
      if (!in_unit_range(value)) {
        return std::unexpected(ValidationError{.kind = Kind::rect_out_of_range, .field = field, .value = value});
      }
    }
  }
  // Starting at 1 lets empty and single-entry lists pass. Equal frames are accepted: 10, 10, 20
  // passes, while 10, 30, 20 fails at i = 2.
  for (std::size_t i = 1; i < zoom.keyframes.size(); ++i) {
    if (zoom.keyframes[i].frame < zoom.keyframes[i - 1].frame) {
      return std::unexpected(ValidationError{.kind = Kind::unsorted_keyframes});
    }
  }
  return {};
}

const RecordSpec<ProjectConfig>& RecordTraits<ProjectConfig>::spec() {
  using P = ProjectConfig;
  // The order is also that of the array form. Since zoom is required, an array needs at least
  // seven elements, and only masks and overlays can be cut off its end.
  static const RecordSpec<P> s{"ProjectConfig",
                               {
                                   member("version", &P::version),
                                   member("output", &P::output),
                                   member("background", &P::background),
                                   member("chrome", &P::chrome),
                                   member("cursor", &P::cursor),
                                   member("keyboard", &P::keyboard, Sort::defaulted),
                                   member("zoom", &P::zoom),
                                   member("masks", &P::masks, Sort::defaulted),
                                   member("overlays", &P::overlays, Sort::defaulted),
                               }};
  return s;
}

}  // namespace tapeloom
