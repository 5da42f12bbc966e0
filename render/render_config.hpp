#pragma once
// The configuration a session renders with: the facts of its geometry
// record, and the defaults for its frame rate with its first config record
// merged over them and the automatic choices resolved for the device.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/error.hpp"
#include "core/geometry.hpp"
#include "core/metadata_event.hpp"
#include "core/project_config.hpp"
#include "render/window/window_layout.hpp"

namespace tapeloom {

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What the first geometry record says about the recording; the defaults
// without one.
struct GeometryValues {
  std::uint32_t capture_fps = 30;
  double scale_factor = 2.0;
  std::optional<PixelSize> viewport;    // both viewport members present
  std::optional<PixelSize> inner_size;  // both Playwright inner sizes present and non-zero
  std::optional<WindowCropInsets> crop_insets;
  std::optional<bool> pointer_coarse;
  std::optional<bool> mobile_ua;

  bool is_mobile() const { return pointer_coarse.value_or(false) || mobile_ua.value_or(false); }
};

GeometryValues geometry_values(std::span<const MetadataEvent> events);

// The decoded frames' size with what the geometry record says, as the window
// layout reads it: the one place a geometry record becomes a source geometry.
SourceGeometry source_geometry(const GeometryValues& geometry, std::uint32_t frame_width,
                               std::uint32_t frame_height);

struct RenderConfig {
  GeometryValues geometry;
  ProjectConfig project;
};

// Assembles the configuration and logs its "Device profile: " line. Fails
// with "failed to apply config overrides" when the merged configuration does
// not read back.
Result<RenderConfig> assemble_render_config(std::span<const MetadataEvent> events);

// The assembly above followed by the configuration's validation, as the
// render runs them; the error is what the render would fail with.
Result<RenderConfig> check_render_config(std::span<const MetadataEvent> events);

// "Device profile: pointer_coarse=Some(true) mobile_ua=None → is_mobile=true (chrome=Phone)".
std::string device_profile_line(const GeometryValues& geometry, ChromeStyle style);

}  // namespace tapeloom
