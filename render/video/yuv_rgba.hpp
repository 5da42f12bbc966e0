#pragma once
// Planar 4:2:0 frames (BT.601 limited range, as the capture stores them)
// turned into RGBA with ffmpeg's own arithmetic for this conversion, so the
// pixels are the very bytes an ffmpeg decoder asked for "rgba" delivers:
// 16-bit fixed point, each chroma sample shared by its 2x2 block without
// interpolation, channels clamped to 0..255, alpha 255.
#include <cstddef>
#include <cstdint>

namespace tapeloom {

// The conversion's implementations; each gives the same bytes.
enum class RgbaKernel { scalar, sse2 };

// Converts the frame in `yuv` (laid out as yuv420_layout gives) into `rgba`
// (width x height x 4 bytes, rows without padding).
void yuv420_to_rgba(const std::uint8_t* yuv, std::uint32_t width, std::uint32_t height, std::uint8_t* rgba,
                    RgbaKernel kernel = RgbaKernel::sse2);

}  // namespace tapeloom
