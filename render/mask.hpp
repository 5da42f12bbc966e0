#pragma once
// Masks over the captured content: blurred, tinted or filled rectangles, or
// their inverse. Drawing is not built yet: apply_mask draws nothing.
#include <array>
#include <cstdint>
#include <vector>

#include "core/geometry.hpp"
#include "render/canvas.hpp"
#include "render/frame_placement.hpp"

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

// Work buffers of the blur, kept by the compositor for the session so a
// frame after the first allocates nothing.
struct MaskScratch {
  std::vector<std::uint8_t> region, pass, copy;
};

// Draws one mask onto the canvas; the placement says where the captured
// content lies on it.
void apply_mask(Canvas& canvas, const MaskFrame& mask, const FramePlacement& placement, MaskScratch& scratch);

}  // namespace tapeloom
