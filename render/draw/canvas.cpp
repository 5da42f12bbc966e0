/*
 * Allocates, fills, crops and copies the RGBA images that the drawing code works on. Sizes pass
 * through rgba_byte_size before memory is requested, and create and copy_image both get their
 * buffer from reshape. Views only borrow pixels, so a reshape of the canvas behind one can leave
 * it dangling.
 */
#include "render/draw/canvas.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tapeloom {

Result<std::size_t> rgba_byte_size(std::uint64_t width, std::uint64_t height) {
  std::uint64_t pixels = 0;
  std::uint64_t bytes = 0;
  // Both products are checked for wrapping before the limit is compared. 16384 x 16384 gives
  // exactly 2^30 bytes and passes; one more column fails.
  if (__builtin_mul_overflow(width, height, &pixels) || __builtin_mul_overflow(pixels, std::uint64_t{4}, &bytes) ||
      bytes > kMaxImageBytes) {
    return fail(fmt::format("image of {}x{} pixels is too large (limit {} MiB)", width, height,
                            kMaxImageBytes >> 20));
  }
  return static_cast<std::size_t>(bytes);
}

Result<Canvas> Canvas::create(std::uint32_t width, std::uint32_t height) {
  Canvas c;
  if (auto st = c.reshape(width, height); !st) return fail(std::move(st.error()));
  std::fill(c.pixels.begin(), c.pixels.end(), std::uint8_t{0});
  return c;
}

Status Canvas::reshape(std::uint32_t w, std::uint32_t h) {
  auto bytes = rgba_byte_size(w, h);
  if (!bytes) return fail(std::move(bytes.error()));
  try {
    // The size fields change only after this succeeds, so a failed reshape leaves the old image
    // intact.
    pixels.resize(*bytes);
  } catch (const std::bad_alloc&) {
    return fail(fmt::format("out of memory for an image of {}x{} pixels", w, h));
  }
  width = w;
  height = h;
  return {};
}

void Canvas::fill(std::uint32_t colour) {
  std::uint8_t px[4] = {red_of(colour), green_of(colour), blue_of(colour), alpha_of(colour)};
  if (pixels.empty()) return;
  std::memcpy(pixels.data(), px, 4);
  // Doubling copies fill the buffer in log2(n) memcpy calls.
  std::size_t done = 4;
  while (done < pixels.size()) {
    // Never more than what is already filled, so source and target do not overlap. Five pixels
    // grow as 4, 8, 16, 20 bytes.
    std::size_t n = std::min(done, pixels.size() - done);
    std::memcpy(pixels.data() + done, pixels.data(), n);
    done += n;
  }
}

ImageView ImageView::crop(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) const {
  // The corner is clamped first so that width - x cannot wrap. In a view 100 wide, x = 90 with w =
  // 20 leaves 10 columns, and x = 120 leaves none.
  x = std::min(x, width);
  y = std::min(y, height);
  w = std::min(w, width - x);
  h = std::min(h, height - y);
  if (w == 0 || h == 0) return ImageView(data, 0, 0, stride);
  return ImageView(data + y * stride + std::size_t{x} * 4, w, h, stride);
}

std::uint32_t read_pixel(const std::uint8_t* p) { return rgba_word(p[0], p[1], p[2], p[3]); }

void write_pixel(std::uint8_t* p, std::uint32_t colour) {
  p[0] = red_of(colour);
  p[1] = green_of(colour);
  p[2] = blue_of(colour);
  p[3] = alpha_of(colour);
}

// One alpha below 255 clears a bit that no later AND can set again. A count of 0 gives true.
bool pixels_opaque(const std::uint8_t* p, std::size_t count) {
  std::size_t x = 0;
  std::uint8_t acc = 255;
#if defined(__SSE2__)
  // Every byte ANDed together per byte position: the alpha positions hold
  // the AND of all alphas.
  __m128i all = _mm_set1_epi32(-1);
  for (; x + 4 <= count; x += 4) all = _mm_and_si128(all, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x * 4)));
  alignas(16) std::uint8_t bytes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(bytes), all);
  for (int i = 3; i < 16; i += 4) acc &= bytes[i];
#endif
  for (; x < count; ++x) acc &= p[x * 4 + 3];
  return acc == 255;
}

bool is_opaque(ImageView img) {
  // Goes row by row because a crop's stride can be larger than its width in bytes.
  for (std::uint32_t y = 0; y < img.height; ++y)
    if (!pixels_opaque(img.row(y), img.width)) return false;
  return true;
}

// `source` must not view dest's own pixels: reshape may move them, and memcpy needs separate
// ranges.
Status copy_image(ImageView source, Canvas& dest) {
  if (auto st = dest.reshape(source.width, source.height); !st) return st;
  const std::size_t row_bytes = std::size_t{source.width} * 4;
  if (source.stride == row_bytes) {
    if (row_bytes * source.height != 0) std::memcpy(dest.pixels.data(), source.data, row_bytes * source.height);
    return {};
  }
  for (std::uint32_t y = 0; y < source.height; ++y) std::memcpy(dest.row(y), source.row(y), row_bytes);
  return {};
}

}  // namespace tapeloom
