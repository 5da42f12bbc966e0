#pragma once
// The desktop window's title bar, drawn once per session.
#include <cstdint>

#include "core/chrome_config.hpp"
#include "render/draw/canvas.hpp"

namespace tapeloom {

// Title-bar height in CSS pixels for a resolved style (macos 28, windows 32,
// none and phone 0).
std::uint32_t title_bar_css_height(ChromeStyle style);

// The title bar as a width x height image: the custom `image` stretched over
// it when set and readable (a warning and the drawn bar otherwise), else a
// flat bar in the theme's colour with rounded top corners and the style's
// controls (three discs for macos; minimise, maximise and close glyphs for
// windows). A height of 0 gives an empty image; a size that cannot be
// allocated too.
Canvas draw_window_chrome(const ChromeConfig& chrome, std::uint32_t width, std::uint32_t height);

}  // namespace tapeloom
