/*
 * Looks up how the server stores pixels for a given depth and visual, and rewrites such an image
 * as opaque blue, green, red, alpha bytes. find_visual supplies the visual that image_format
 * combines with the server's format list, and the resulting ImageFormat steers convert_to_bgra.
 * The conversion takes one of three paths: a copy that only fills in alpha, a mask extraction for
 * other 32-bit little-endian layouts, and a general loop that honours row padding and byte order.
 * Every check comes before the first output byte is written, and nothing is kept between calls.
 */
#include "capture/platform/linux/pixel_format.hpp"

#include <array>
#include <bit>
#include <cstring>

#include <fmt/format.h>

namespace tapeloom {
namespace {

// One colour channel of a pixel value: where it lies and how wide it is.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;

  // The channel's value scaled to 16 bits, of which the high byte is kept.
  std::uint8_t byte_of(std::uint32_t pixel) const {
    // The product is taken in 64 bits because a wide channel times 65535 overflows 32. A 5-bit
    // channel holding 16 gives 16 * 65535 / 31 = 33824, whose high byte is 132; a full 31 gives
    // 255. `max` is at least 1 because channel_of refuses an empty mask.
    std::uint64_t v = (pixel & mask) >> shift;
    std::uint64_t max = (std::uint64_t{1} << bits) - 1;
    return static_cast<std::uint8_t>((v * 65535u / max) >> 8);
  }
};

Result<Channel> channel_of(std::uint32_t mask, const char* name) {
  if (mask == 0) return fail(fmt::format("pixel layout: visual has no {} mask", name));
  Channel c;
  c.mask = mask;
  c.shift = std::countr_zero(mask);
  c.bits = std::popcount(mask);
  // A solid run of ones plus one shares no bit with itself: mask 0x7E0 shifts down to 0x3F, and
  // 0x3F & 0x40 is 0. A mask with a hole, such as 0x5, leaves 0x5 & 0x6 = 0x4 and is refused,
  // since byte_of could not scale it.
  std::uint32_t run = mask >> c.shift;
  if ((run & (run + 1)) != 0) return fail(fmt::format("pixel layout: {} mask 0x{:x} is not contiguous", name, mask));
  return c;
}

// The red, green and blue channels of a format, in that order.
Result<std::array<Channel, 3>> rgb_channels_of(const ImageFormat& format) {
  auto r = channel_of(format.red_mask, "red");
  if (!r) return fail(std::move(r.error()));
  auto g = channel_of(format.green_mask, "green");
  if (!g) return fail(std::move(g.error()));
  auto b = channel_of(format.blue_mask, "blue");
  if (!b) return fail(std::move(b.error()));
  return std::array<Channel, 3>{*r, *g, *b};
}

std::uint32_t read_pixel(const std::uint8_t* p, int bytes, bool lsb_first) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    // Bytes 0x12, 0x34 read as 0x3412 with the low byte first and as 0x1234 otherwise.
    int shift = lsb_first ? 8 * i : 8 * (bytes - 1 - i);
    v |= std::uint32_t{p[i]} << shift;
  }
  return v;
}

// Runs on every captured frame, so it works on 16 bytes (4 pixels) at a time.
void set_alpha_opaque(std::span<std::uint8_t> bgra) {
  using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
  const Bytes16 alpha = {0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF};
  std::uint8_t* p = bgra.data();
  std::size_t i = 0;
  for (; i + 16 <= bgra.size(); i += 16) {
    // Going through memcpy lets the buffer start at any address, with no 16-byte alignment
    // required.
    Bytes16 w;
    std::memcpy(&w, p + i, 16);
    w |= alpha;
    std::memcpy(p + i, &w, 16);
  }
  // `i` is a multiple of 16 here, so adding 3 lands on the first leftover pixel's alpha: for 24
  // bytes the loop covers 0 to 15 and this sets bytes 19 and 23.
  for (i += 3; i < bgra.size(); i += 4) p[i] = 0xFF;
}

Status too_short(std::size_t have, std::size_t need) {
  return fail(fmt::format("X11 image data too short: have {} bytes, need {}", have, need));
}

}  // namespace

std::size_t ImageFormat::stride(std::uint32_t width) const {
  std::size_t pad = scanline_pad ? scanline_pad : 8;
  std::size_t bits = std::size_t{width} * bits_per_pixel;
  // Rounds the row up to whole pad units, then to bytes: 5 pixels of 24 bits are 120 bits, padded
  // to 128 with a pad of 32, so 16 bytes.
  return (bits + pad - 1) / pad * pad / 8;
}

bool ImageFormat::is_bgrx() const {
  return red_mask == 0x00FF0000 && green_mask == 0x0000FF00 && blue_mask == 0x000000FF && bits_per_pixel == 32 &&
         lsb_first;
}

Result<ImageFormat> image_format(const xcb_setup_t* setup, std::uint8_t depth, const xcb_visualtype_t& visual) {
  ImageFormat f;
  f.lsb_first = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  f.red_mask = visual.red_mask;
  f.green_mask = visual.green_mask;
  f.blue_mask = visual.blue_mask;
  // The server's format entries are keyed by depth alone and carry no colour masks, which is why
  // those come from the visual.
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
    if (it.data->depth != depth) continue;
    f.bits_per_pixel = it.data->bits_per_pixel;
    f.scanline_pad = it.data->scanline_pad;
    return f;
  }
  return fail(fmt::format("X11 image parse: no pixmap format for depth {}", depth));
}

const xcb_visualtype_t* find_visual(const xcb_screen_t* screen, xcb_visualid_t id) {
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      // The result points into the connection's setup data, so it must not be used after that
      // connection closes.
      if (v.data->visual_id == id) return v.data;
    }
  }
  return nullptr;
}

Status convert_to_bgra(std::span<const std::uint8_t> image, const ImageFormat& format, std::uint32_t width,
                       std::uint32_t height, std::span<std::uint8_t> out) {
  const std::size_t need = std::size_t{width} * height * 4;
  if (out.size() < need) return fail("X11 image parse: output buffer too small");
  // Cut to the frame, so the alpha pass leaves the rest of a larger buffer untouched.
  out = out.first(need);

  if (format.is_bgrx()) {
    if (image.size() < need) return too_short(image.size(), need);
    // memcpy must not be given overlapping ranges, so an in-place call skips the copy.
    if (image.data() != out.data()) std::memcpy(out.data(), image.data(), need);
    set_alpha_opaque(out);
    return {};
  }

  // Pixels of 32 bits fill X's row padding units exactly, so the image can be read as one gapless
  // run. A zero mask drops to the general path, which ends in an error.
  if (format.bits_per_pixel == 32 && format.lsb_first && format.red_mask && format.green_mask &&
      format.blue_mask) {
    if (image.size() < need) return too_short(image.size(), need);
    auto rgb = rgb_channels_of(format);
    if (!rgb) return fail(std::move(rgb.error()));
    const auto& [r, g, b] = *rgb;
    for (std::size_t i = 0; i < need; i += 4) {
      std::uint32_t p = read_pixel(image.data() + i, 4, true);
      std::uint8_t px[4] = {b.byte_of(p), g.byte_of(p), r.byte_of(p), 0xFF};
      std::memcpy(out.data() + i, px, 4);
    }
    return {};
  }

  const int bpp = format.bits_per_pixel;
  if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
    return fail(fmt::format("X11 image parse: unsupported bits per pixel {}", bpp));
  }
  const std::size_t stride = format.stride(width);
  // The last row may come without its padding: 5 x 2 pixels of 24 bits with a 16-byte stride need
  // 16 + 15 = 31 bytes. Height 0 is handled apart because height - 1 would wrap around.
  const std::size_t image_need = height == 0 ? 0 : stride * (height - 1) + std::size_t{width} * (bpp / 8);
  if (image.size() < image_need) {
    return fail(fmt::format("X11 image parse: image data too short: have {} bytes, need {}", image.size(),
                            image_need));
  }
  auto rgb = rgb_channels_of(format);
  if (!rgb) return fail(std::move(rgb.error()));
  const auto& [r, g, b] = *rgb;
  std::uint8_t* dst = out.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    // Each source row starts from the stride to step over padding, while `dst` simply runs on
    // because the output has none.
    const std::uint8_t* src = image.data() + y * stride;
    for (std::uint32_t x = 0; x < width; ++x, src += bpp / 8, dst += 4) {
      std::uint32_t p = read_pixel(src, bpp / 8, format.lsb_first);
      dst[0] = b.byte_of(p);
      dst[1] = g.byte_of(p);
      dst[2] = r.byte_of(p);
      dst[3] = 0xFF;
    }
  }
  return {};
}

}  // namespace tapeloom
