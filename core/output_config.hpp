#pragma once
// Size, frame rate and encoder settings of the rendered video.
#include <cstdint>
#include <optional>
#include <string>

#include "core/record.hpp"

namespace tapeloom {

// The highest frame rate anything is recorded or rendered at: a higher rate
// would be refused by the render after the whole recording.
inline constexpr std::uint32_t kMaxFps = 120;

struct OutputConfig {
  std::uint32_t width = 1920;  // encoded size, pixels
  std::uint32_t height = 1080;
  std::uint32_t fps = 30;
  std::string codec = "libx264";
  float quality = 0.8f;  // 0..1, mapped to the encoder's own scale
  std::string preset = "medium";
  // A virtual display the output size is fitted into; the fitted size is the
  // size of the composed canvas.
  std::optional<std::uint32_t> virtual_display_width;
  std::optional<std::uint32_t> virtual_display_height;
  bool provenance = true;  // add the provenance comment to the finished file

  // The canvas size: width x height scaled, keeping its aspect ratio, until it
  // touches the virtual display on one side (up or down). Without a complete,
  // non-zero virtual display it is width x height. Not rounded to even.
  std::uint32_t effective_width() const;
  std::uint32_t effective_height() const;

  bool operator==(const OutputConfig&) const = default;
};

template <>
struct RecordTraits<OutputConfig> {
  static const RecordSpec<OutputConfig>& spec();
};

}  // namespace tapeloom
