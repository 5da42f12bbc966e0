#pragma once
// Turning a ZPixmap image of the X server into BGRA rows: 4 bytes per pixel
// (blue, green, red, alpha 255), rows 4 x width bytes apart. The grabber
// needs this for every layout but the common 24-bit one, which it takes as
// it stands.
#include <xcb/xcb.h>

#include <cstdint>
#include <span>

#include "core/error.hpp"

namespace tapeloom {

// How the server lays out one ZPixmap image of a drawable.
struct ImageFormat {
  std::uint8_t bits_per_pixel = 32;
  std::uint8_t scanline_pad = 32;  // bits a row is padded to
  bool lsb_first = true;           // image byte order
  std::uint32_t red_mask = 0x00FF0000;
  std::uint32_t green_mask = 0x0000FF00;
  std::uint32_t blue_mask = 0x000000FF;

  // Bytes from one row of a `width` pixel image to the next.
  std::size_t stride(std::uint32_t width) const;
  // The 24-bit true-colour layout whose bytes already are BGRA but for alpha.
  bool is_bgrx() const;
};

// The image format of a drawable of `depth` shown through `visual`; fails
// with "X11 image parse: " when the server has no pixmap format for `depth`.
Result<ImageFormat> image_format(const xcb_setup_t* setup, std::uint8_t depth, const xcb_visualtype_t& visual);

// The visual type `id` among the screen's allowed depths (first match).
const xcb_visualtype_t* find_visual(const xcb_screen_t* screen, xcb_visualid_t id);

// Converts `width` x `height` pixels of `image` into `out` (4 x width x
// height bytes). `image` may be `out` itself for the BGRX layout, which is
// then only given its alpha bytes.
Status convert_to_bgra(std::span<const std::uint8_t> image, const ImageFormat& format, std::uint32_t width,
                       std::uint32_t height, std::span<std::uint8_t> out);

}  // namespace tapeloom
