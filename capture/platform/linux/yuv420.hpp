#pragma once
// Captured frames as the encoder takes them: planar 4:2:0, BT.601 limited
// range (Y 16..235, U and V 16..240), the matrix and range ffmpeg itself
// picks when it turns BGRA into yuv420p. Each U and V sample is made from the
// mean colour of its 2x2 block of pixels. The fourth byte of a pixel is never
// read, so frames straight from the X server (whose fourth byte carries
// nothing) need no alpha pass.
#include <cstddef>
#include <cstdint>

#include "core/cpu_features.hpp"
#include "core/yuv420_layout.hpp"

namespace tapeloom {

// Converts `width` x `height` pixels of `bgrx` (blue, green, red, any byte;
// rows `stride` bytes apart) into `out`, laid out as yuv420_layout gives. An
// odd last column or row makes its chroma from the pixels it has. `kernel`
// must be supported.
void bgrx_to_yuv420(const std::uint8_t* bgrx, std::size_t stride, std::uint32_t width, std::uint32_t height,
                    std::uint8_t* out, PixelKernel kernel = best_pixel_kernel());

}  // namespace tapeloom
