#pragma once
// The complete rendering configuration of one recorded session.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/background_config.hpp"
#include "core/chrome_config.hpp"
#include "core/cursor_config.hpp"
#include "core/keyboard_config.hpp"
#include "core/mask_config.hpp"
#include "core/output_config.hpp"
#include "core/overlay_config.hpp"
#include "core/zoom_config.hpp"

namespace tapeloom {

struct ValidationError {
  enum class Kind {
    invalid_version,
    invalid_dimensions,
    // Width or height odd: the encoder writes 4:2:0 video, which needs both even.
    odd_dimensions,
    invalid_fps,
    rect_out_of_range,
    unsorted_keyframes,
  };
  Kind kind = Kind::invalid_version;
  std::uint32_t version = 0;               // invalid_version
  std::uint32_t width = 0, height = 0;     // odd_dimensions
  std::string field;                       // rect_out_of_range: "x", "y", "w" or "h"
  double value = 0.0;                      // rect_out_of_range

  std::string message() const;
  bool operator==(const ValidationError&) const = default;
};

struct ProjectConfig {
  std::uint32_t version = 1;
  OutputConfig output;
  BackgroundConfig background;
  ChromeConfig chrome;
  CursorConfig cursor;
  KeyboardConfig keyboard;
  ZoomConfig zoom;
  std::vector<MaskLayerConfig> masks;
  std::vector<OverlayLayerConfig> overlays;

  // The defaults of a session recorded at `fps`; the lists are taken over.
  static ProjectConfig defaults(std::uint32_t fps, std::vector<ZoomKeyframe> keyframes = {},
                                std::vector<FollowSegment> follow_segments = {});

  // Replaces the automatic choices: chrome style auto becomes phone on a
  // mobile browser, macos otherwise; an unset cursor preset or the name
  // "auto" becomes "mobile" under the phone frame, "default" otherwise.
  void resolve_auto(bool is_mobile);

  // The first problem found, checked in this order: version, output size,
  // fps, zoom keyframe rectangles (all keyframes), zoom keyframe order.
  std::expected<void, ValidationError> validate() const;

  bool operator==(const ProjectConfig&) const = default;
};

template <>
struct RecordTraits<ProjectConfig> {
  static const RecordSpec<ProjectConfig>& spec();
};

}  // namespace tapeloom
