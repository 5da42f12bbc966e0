#pragma once
// Masks over the captured content: blurred, tinted or filled rectangles, or
// their inverse. Drawing is not built yet: apply_mask draws nothing.
#include <array>
#include <cstdint>

#include "core/geometry.hpp"
#include "render/canvas.hpp"

namespace tapeloom {

// One mask layer's look at one frame.
struct MaskState {
  NormalizedRect rect;                     // fractions of the captured content
  std::array<double, 4> radii{};           // top-left, top-right, bottom-right, bottom-left
  double opacity = 1.0;
  double blur = 0.0;
  double distance = 0.0;                   // canvas pixels the rectangle grows by
  double feather = 0.0;                    // canvas pixels
  double z = 0.0;
  std::uint32_t colour = rgba_word(0, 0, 0, 255);
};

// One frame's mask: its state and whether the layer is inverted.
struct MaskFrame {
  MaskState state;
  bool inverted = false;
};

// (cx, cy, cw, ch): where the captured content lies on the canvas, pixels.
void apply_mask(Canvas& canvas, const MaskState& state, bool inverted, std::int64_t cx, std::int64_t cy,
                std::uint32_t cw, std::uint32_t ch);

}  // namespace tapeloom
