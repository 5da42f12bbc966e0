#pragma once
// The background behind the window, drawn on the CPU: solid colours,
// gradients mixed in linear light with ordered dithering, stretched images.
#include <cstdint>
#include <span>
#include <string_view>

#include "core/background_config.hpp"
#include "render/background_renderer.hpp"
#include "render/canvas.hpp"

namespace tapeloom {

// Colour text ("#rgb", "#rgba", "#rrggbb", "#rrggbbaa", surrounding white
// space and any number of leading "#" allowed) as a colour word. Unreadable
// channels are 0 (an unreadable alpha too); any other length is opaque black.
std::uint32_t parse_hex_color(std::string_view text);

// An sRGB byte in linear light, in single precision (byte / 255 = c;
// c <= 0.04045 gives c / 12.92, else ((c + 0.055) / 1.055)^2.4).
float linear_from_srgb_byte(std::uint8_t byte);

// The gradient's colour at parameter t for pixel (x, y); the pixel selects
// the ordered-dither offset. Stops are used in list order, never sorted.
std::uint32_t sample_gradient(std::span<const GradientStop> stops, std::uint32_t x, std::uint32_t y, double t);

// Draws `config` over all of `out` (its size is the canvas size). An image
// that cannot be read leaves the canvas opaque black and logs a warning.
// With `bands`, gradient rows are split over its threads (same result).
// Gradients of up to 16 stops allocate nothing.
void render_background_cpu(const BackgroundConfig& config, Canvas& out, RowBands* bands = nullptr);

// The same into a new canvas; an empty canvas when the size cannot be
// allocated.
Canvas render_background_cpu(std::uint32_t width, std::uint32_t height, const BackgroundConfig& config);

// The CPU side of the two background renderers: draws every kind and never
// fails (except when the canvas cannot be allocated).
class CpuBackground final : public BackgroundRenderer {
 public:
  // `bands` may be null; it must outlive this renderer.
  CpuBackground(std::uint32_t width, std::uint32_t height, RowBands* bands)
      : width_(width), height_(height), bands_(bands) {}
  Result<BackgroundDrawn> draw(const BackgroundConfig& config, Canvas& out) override;

 private:
  std::uint32_t width_, height_;
  RowBands* bands_;
};

}  // namespace tapeloom
