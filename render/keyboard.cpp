/*
 * Takes a frame's keystroke badges and returns with the canvas unchanged.
 */
#include "render/keyboard.hpp"

namespace tapeloom {

void draw_keyboard_overlay(Canvas&, std::span<const KeystrokeBadge>, const KeyboardConfig&) {}

}  // namespace tapeloom
