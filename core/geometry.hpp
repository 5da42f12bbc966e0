#pragma once
// Small value types shared by configuration sections and metadata records.
#include <array>
#include <cstdint>
#include <string_view>

#include "core/record.hpp"

namespace tapeloom {

// A rectangle in fractions of a reference area that the holding record names
// (0.0 is its left or top edge, 1.0 its right or bottom edge). Readers take
// any number; nothing here checks the range.
struct NormalizedRect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  friend bool operator==(const NormalizedRect&, const NormalizedRect&) = default;
};

// A point in fractions of the page viewport.
struct Vec2 {
  double x = 0;
  double y = 0;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

// Margins in pixels of the captured frame, cut off every frame before it is
// composed. Declared order top, left, bottom, right (also the array form).
struct WindowCropInsets {
  std::uint32_t top = 0;
  std::uint32_t left = 0;
  std::uint32_t bottom = 0;
  std::uint32_t right = 0;
  friend bool operator==(const WindowCropInsets&, const WindowCropInsets&) = default;
};

// How tightly the camera frames a target rectangle, tightest first.
enum class Framing { super_close_up, close_up, medium, wide, cover, contain };

template <>
struct RecordTraits<NormalizedRect> {
  static const RecordSpec<NormalizedRect>& spec();
};
template <>
struct RecordTraits<Vec2> {
  static const RecordSpec<Vec2>& spec();
};
template <>
struct RecordTraits<WindowCropInsets> {
  static const RecordSpec<WindowCropInsets>& spec();
};
template <>
struct EnumTraits<Framing> {
  static constexpr std::array<std::string_view, 6> names{"super-close-up", "close-up", "medium",
                                                         "wide",           "cover",    "contain"};
};

}  // namespace tapeloom
