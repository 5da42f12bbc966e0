#pragma once
// Decoding image files (PNG, JPEG, GIF, BMP, TGA, PSD, HDR, PNM, WebP, TIFF)
// into 8-bit RGBA.
#include <cstdint>
#include <filesystem>

#include "core/error.hpp"
#include "render/draw/canvas.hpp"

namespace tapeloom {

// Pictures larger than this are refused before any pixel is decoded.
inline constexpr std::uint32_t kMaxImageSide = 16384;
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 27;

// Decodes the regular file at `path`; the format is recognised from its
// first bytes. Errors name the path and the cause (not a regular file,
// unreadable, unknown format, too large, corrupt).
Result<Canvas> load_image_rgba(const std::filesystem::path& path);

// The same for an image already in memory; `name` appears in errors.
Result<Canvas> decode_image_rgba(const std::uint8_t* data, std::size_t size, const std::string& name);

}  // namespace tapeloom
