#pragma once
// The background behind the window, drawn on the CPU: solid colours,
// gradients mixed in linear light with ordered dithering, stretched images.
#include <cstdint>
#include <span>
#include <string_view>

#include "core/background_config.hpp"
#include "render/draw/canvas.hpp"

namespace tapeloom {

// Colour text ("#rgb", "#rgba", "#rrggbb", "#rrggbbaa", surrounding white
// space and any number of leading "#" allowed) as a colour word. Unreadable
// channels are 0 (an unreadable alpha too); any other length is opaque black.
std::uint32_t parse_hex_color(std::string_view text);

// An sRGB byte in linear light (0..1), and back (0..1, not clamped), in
// single precision.
float srgb_to_linear(std::uint8_t byte);
float linear_to_srgb(float linear);

// The gradient's colour at parameter t for pixel (x, y); the pixel selects
// the ordered-dither offset. Stops are used in list order, never sorted.
std::uint32_t sample_gradient(std::span<const GradientStop> stops, std::uint32_t x, std::uint32_t y, double t);

class RowBands;

// Draws `config` over all of `out` (its size is the canvas size). An image
// that cannot be read leaves the canvas opaque black and logs a warning.
// With `bands`, gradient rows are split over its threads (same result).
// Gradients of up to 16 stops allocate nothing.
void render_background_cpu(const BackgroundConfig& config, Canvas& out, RowBands* bands = nullptr);

// The same into a new canvas; an empty canvas when the size cannot be
// allocated.
Canvas render_background_cpu(std::uint32_t width, std::uint32_t height, const BackgroundConfig& config);

}  // namespace tapeloom
