#pragma once
// The RGBA image every render layer draws on.
//
// 8 bits per channel in the byte order R, G, B, A with straight (not
// premultiplied) alpha; rows top to bottom without gaps; pixel (x, y) is
// column x, row y from the top-left corner and its centre lies at
// (x + 0.5, y + 0.5).
//
// A colour word packs one pixel as R | G << 8 | B << 16 | A << 24, so writing
// it little-endian into a pixel gives the bytes R, G, B, A.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/error.hpp"

namespace tapeloom {

// Largest image the renderer allocates: 2^30 bytes (a 16384 x 16384 canvas).
inline constexpr std::uint64_t kMaxImageBytes = std::uint64_t{1} << 30;

// Bytes of a width x height RGBA image, computed in 64 bits; an error when the
// product overflows or exceeds kMaxImageBytes.
Result<std::size_t> rgba_byte_size(std::uint64_t width, std::uint64_t height);

struct Canvas {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

  // A transparent-black image; fails with a clear error when the size does
  // not fit (see rgba_byte_size) or cannot be allocated.
  static Result<Canvas> create(std::uint32_t width, std::uint32_t height);

  // Makes this image width x height, reusing the buffer when it is large
  // enough; pixel contents are unspecified afterwards. Fails like create.
  Status reshape(std::uint32_t width, std::uint32_t height);

  bool empty() const { return width == 0 || height == 0; }
  std::size_t stride() const { return std::size_t{width} * 4; }
  std::uint8_t* row(std::uint32_t y) { return pixels.data() + y * stride(); }
  const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + y * stride(); }
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return row(y) + std::size_t{x} * 4; }
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return row(y) + std::size_t{x} * 4; }

  void fill(std::uint32_t colour);
};

// A writable rectangle of pixels inside some RGBA buffer (a whole canvas or
// a part of one); `stride` is in bytes.
struct PixelSpan {
  std::uint8_t* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;

  PixelSpan() = default;
  PixelSpan(Canvas& c) : data(c.pixels.data()), width(c.width), height(c.height), stride(c.stride()) {}  // NOLINT
  PixelSpan(std::uint8_t* d, std::uint32_t w, std::uint32_t h, std::size_t s) : data(d), width(w), height(h), stride(s) {}

  bool empty() const { return width == 0 || height == 0; }
  std::uint8_t* row(std::uint32_t y) const { return data + y * stride; }
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return row(y) + std::size_t{x} * 4; }
};

// A read-only rectangle of pixels inside some RGBA buffer (a whole canvas or a
// crop of one); `stride` is in bytes.
struct ImageView {
  const std::uint8_t* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;

  ImageView() = default;
  ImageView(const Canvas& c) : data(c.pixels.data()), width(c.width), height(c.height), stride(c.stride()) {}  // NOLINT
  ImageView(PixelSpan p) : data(p.data), width(p.width), height(p.height), stride(p.stride) {}  // NOLINT
  ImageView(const std::uint8_t* d, std::uint32_t w, std::uint32_t h, std::size_t s)
      : data(d), width(w), height(h), stride(s) {}

  bool empty() const { return width == 0 || height == 0; }
  const std::uint8_t* row(std::uint32_t y) const { return data + y * stride; }
  // The part of this view inside (x, y, w, h), clipped to the view.
  ImageView crop(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) const;
};

constexpr std::uint32_t rgba_word(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  return std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 | std::uint32_t{a} << 24;
}
constexpr std::uint8_t red_of(std::uint32_t c) { return c & 0xff; }
constexpr std::uint8_t green_of(std::uint32_t c) { return (c >> 8) & 0xff; }
constexpr std::uint8_t blue_of(std::uint32_t c) { return (c >> 16) & 0xff; }
constexpr std::uint8_t alpha_of(std::uint32_t c) { return c >> 24; }

std::uint32_t read_pixel(const std::uint8_t* p);
void write_pixel(std::uint8_t* p, std::uint32_t colour);

// Whether every pixel's alpha is 255.
bool is_opaque(ImageView image);
// Whether each of `count` RGBA pixels from `p` has alpha 255.
bool pixels_opaque(const std::uint8_t* p, std::size_t count);

// Copies `source` into `dest`, reusing dest's buffer when it is large enough.
Status copy_image(ImageView source, Canvas& dest);

}  // namespace tapeloom
