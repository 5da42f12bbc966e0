#pragma once
// Keystroke badges near the bottom of the frame. Drawing is not built yet:
// draw_keyboard_overlay draws nothing.
#include <span>
#include <string>
#include <vector>

#include "core/keyboard_config.hpp"
#include "render/canvas.hpp"

namespace tapeloom {

// One key combination on screen at one frame.
struct KeystrokeBadge {
  std::vector<std::string> keys;
  double age = 0.0;  // 0 when pressed, towards 1 as it fades
};

void draw_keyboard_overlay(Canvas& canvas, std::span<const KeystrokeBadge> badges, const KeyboardConfig& config);

}  // namespace tapeloom
