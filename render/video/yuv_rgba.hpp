#pragma once
// Planar 4:2:0 frames (BT.601 limited range, as the capture stores them)
// turned into RGBA with ffmpeg's arithmetic for this conversion when it
// rounds to nearest, so the pixels are the very bytes an ffmpeg decoder asked
// for "rgba" with the scaler flags below delivers: weights in 1/8192ths, each
// channel rounded to nearest and clamped to 0..255, each chroma sample shared
// by its 2x2 block without interpolation, alpha 255. ffmpeg's own rounding
// for this conversion (without the flags) truncates, which leaves every colour
// up to a step darker.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/cpu_features.hpp"

namespace tapeloom {

// The scaler flags that make ffmpeg's own conversion to RGBA give these
// bytes: nearest chroma sample ("neighbor"), chroma at full resolution and
// rounding to nearest. One difference remains: where a luma above 235 meets a
// blue-difference far above 240 (never in a legal frame), ffmpeg's blue
// overflows its intermediate and comes out 0; here it is 255.
inline constexpr std::string_view kRgbaScalerFlags = "neighbor+accurate_rnd+full_chroma_int";

// Converts the frame in `yuv` (laid out as yuv420_layout gives) into `rgba`
// (width x height x 4 bytes, rows without padding). `kernel` must be
// supported.
void yuv420_to_rgba(const std::uint8_t* yuv, std::uint32_t width, std::uint32_t height, std::uint8_t* rgba,
                    PixelKernel kernel = best_pixel_kernel());
// The same for rows [row_begin, row_end) only; the other rows of `rgba` are
// left as they are.
void yuv420_to_rgba_rows(const std::uint8_t* yuv, std::uint32_t width, std::uint32_t height, std::uint8_t* rgba,
                         std::uint32_t row_begin, std::uint32_t row_end, PixelKernel kernel = best_pixel_kernel());

}  // namespace tapeloom
