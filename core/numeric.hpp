#pragma once
// Number conversions used across the tool. Every float-to-integer conversion
// goes through `saturate_cast`: NaN becomes 0 and out-of-range values clamp to
// the target type's limits instead of being undefined behaviour.
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace tapeloom {

template <std::integral T>
constexpr T saturate_cast(double v) {
  if (std::isnan(v)) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
  if (v <= lo) return std::numeric_limits<T>::min();
  // `hi` may round up past the maximum (2^64 for uint64_t), so compare with >=.
  if (v >= hi) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

// A 64-bit float rounded to the nearest 32-bit float, as IEEE 754 rounds:
// values beyond the 32-bit range become infinities of their sign (a plain
// cast of such a value is undefined behaviour); NaN stays NaN.
constexpr float narrow_to_f32(double v) {
  constexpr double max = std::numeric_limits<float>::max();
  // Half a unit in the last place above the largest float: from here on the
  // nearest float is infinity (the tie goes to the even side, infinity).
  constexpr double overflow = max + 0x1p103;
  if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
  if (v >= overflow) return std::numeric_limits<float>::infinity();
  if (v <= -overflow) return -std::numeric_limits<float>::infinity();
  if (v > max) return std::numeric_limits<float>::max();
  if (v < -max) return -std::numeric_limits<float>::max();
  return static_cast<float>(v);
}

// Rounds half away from zero (2.5 -> 3, -2.5 -> -3).
inline double round_half_away(double v) { return std::round(v); }

// A blended channel value as a byte: rounded half away from zero and clamped
// to 0..255, what static_cast<uint8_t>(clamp(round(v), 0, 255)) gives, but
// without the library call std::round makes on baseline x86-64 (it sits in
// per-pixel loops). Adding the largest double below one half and truncating
// rounds every value from 0 to 2^52 as std::round does. NaN gives 0.
inline std::uint8_t round_to_byte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(v + 0.49999999999999994));
}

// Rounds half away from zero and saturates into T.
template <std::integral T>
constexpr T round_to(double v) {
  return saturate_cast<T>(std::round(v));
}

// A time in milliseconds as a frame number: (ms * fps + 500) / 1000, computed
// in 128-bit so no product overflows; saturates at the u64 maximum.
constexpr std::uint64_t frame_for_ms(std::uint64_t ms, std::uint32_t fps) {
  unsigned __int128 f = (static_cast<unsigned __int128>(ms) * fps + 500) / 1000;
  if (f > std::numeric_limits<std::uint64_t>::max()) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(f);
}

// A frame number as milliseconds: frame * 1000 / fps; fps 0 gives 0.
constexpr std::uint64_t ms_for_frame(std::uint64_t frame, std::uint32_t fps) {
  if (fps == 0) return 0;
  unsigned __int128 ms = static_cast<unsigned __int128>(frame) * 1000 / fps;
  if (ms > std::numeric_limits<std::uint64_t>::max()) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

}  // namespace tapeloom
