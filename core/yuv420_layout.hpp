#pragma once
// Where the planes of a planar 4:2:0 frame lie: the Y plane, one byte per
// pixel, then the U and the V plane of ceil(width / 2) x ceil(height / 2)
// samples each, rows without padding. The capture writes frames so laid out
// and the render reads them back.
#include <cstddef>
#include <cstdint>

namespace tapeloom {

struct Yuv420Layout {
  std::size_t width = 0, height = 0;
  std::size_t chroma_width = 0, chroma_height = 0;

  constexpr std::size_t u_offset() const { return width * height; }
  constexpr std::size_t v_offset() const { return u_offset() + chroma_width * chroma_height; }
  constexpr std::size_t size() const { return v_offset() + chroma_width * chroma_height; }
};

constexpr Yuv420Layout yuv420_layout(std::uint32_t width, std::uint32_t height) {
  return {width, height, (std::size_t{width} + 1) / 2, (std::size_t{height} + 1) / 2};
}

}  // namespace tapeloom
