#pragma once
// Where the captured page, its title bar and the window sit on the output
// canvas, worked out once per session from the configuration and the
// captured frame's geometry.
#include <cstdint>
#include <optional>

#include "core/chrome_config.hpp"
#include "core/error.hpp"
#include "core/geometry.hpp"
#include "core/metadata_events_session.hpp"
#include "core/output_config.hpp"
#include "render/window/phone.hpp"

namespace tapeloom {

// What the session's geometry record says about the captured frames.
struct SourceGeometry {
  std::uint32_t width = 0;  // captured frame, device pixels
  std::uint32_t height = 0;
  double scale_factor = 1.0;  // device pixels per CSS pixel
  // viewport_width and viewport_height, when the record carries both.
  std::optional<std::uint32_t> viewport_width, viewport_height;
  std::optional<WindowCropInsets> crop_insets;
  // playwright_inner_width_px and playwright_inner_height_px, when both given.
  std::optional<std::uint32_t> inner_width, inner_height;

};

// The pixels cut from the captured frame: from the page's inner size when
// known, else the recorded insets (shrunk until a row and a column remain),
// else the viewport size centred horizontally, else none.
WindowCropInsets source_crop_insets(const SourceGeometry& source);

// Whole canvas pixels, origin at the top-left corner.
struct CanvasLayout {
  std::uint32_t canvas_width = 0, canvas_height = 0;
  WindowCropInsets crop;
  std::uint32_t content_x = 0, content_y = 0, content_width = 0, content_height = 0;
  std::uint32_t window_x = 0, window_y = 0, window_width = 0, window_height = 0;  // bar + content
  std::uint32_t bar_height = 0;
  std::uint32_t corner_radius = 0;
  std::uint32_t native_radius = 0;           // the captured window's own corners, on the canvas
  std::uint32_t native_source_diameter = 0;  // twice the native radius in captured pixels
  double fit = 1.0;                          // CSS pixels to canvas pixels (a window never above 1)
  double cursor_scale = 1.0;
  // The phone frame, for the phone style: then the content rectangle is the
  // phone's and the window rectangle its body (origins clamped to 0), with no
  // title bar, corner radii or native corners.
  std::optional<PhoneLayout> phone;
};

// The desktop-window layout: the page at its CSS size shrunk (never
// enlarged) to fit inside the padding with its title bar, centred; or, for
// the phone style, the phone frame fitted inside the padding. The chrome
// style must be resolved (not automatic).
Result<CanvasLayout> window_layout(const OutputConfig& output, const ChromeConfig& chrome, double cursor_scale,
                                   const SourceGeometry& source);

}  // namespace tapeloom
