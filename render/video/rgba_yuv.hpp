#pragma once
// Rendered RGBA frames turned into what the encoder takes: planar 4:2:0 in
// BT.709 limited range (Y 16..235, U and V 16..240), the very bytes ffmpeg's
// own conversion of the same frame gives when each U and V sample is made
// from its 2x2 block (its "area" scaler with exact rounding). Luma in one
// rounding step; chroma first for each horizontal pair of a row in 1/64
// steps, then the two rows' pairs added and rounded. Alpha is never read:
// the frame is taken as opaque, as ffmpeg takes it.
#include <cstddef>
#include <cstdint>

#include "core/cpu_features.hpp"
#include "core/yuv420_layout.hpp"

namespace tapeloom {

// Converts the row pairs [begin, end) of `rgba` (width x height x 4 bytes,
// rows without padding) into `yuv`, laid out as yuv420_layout gives: rows
// 2 x begin up to 2 x end of the Y plane and rows begin up to end of the U
// and V planes, nothing else, so that several threads can share one frame.
// A lone last row, or an odd last column, makes its chroma from itself.
// `kernel` must be supported.
void rgba_to_yuv420_rows(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::uint8_t* yuv,
                         std::uint32_t begin, std::uint32_t end, PixelKernel kernel = best_pixel_kernel());

// The whole frame.
inline void rgba_to_yuv420(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::uint8_t* yuv,
                           PixelKernel kernel = best_pixel_kernel()) {
  rgba_to_yuv420_rows(rgba, width, height, yuv, 0, static_cast<std::uint32_t>(yuv420_layout(width, height).chroma_height),
                      kernel);
}

}  // namespace tapeloom
