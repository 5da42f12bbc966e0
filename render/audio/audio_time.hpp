#pragma once
// Millisecond arithmetic of the sound track. Times come from scripts and may
// be anything a 64-bit count holds, so sums and products saturate at the
// largest value instead of wrapping, and differences stop at 0.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/numeric.hpp"

namespace tapeloom {

inline constexpr std::uint64_t kMaxMs = std::numeric_limits<std::uint64_t>::max();

constexpr std::uint64_t add_ms(std::uint64_t a, std::uint64_t b) { return a > kMaxMs - b ? kMaxMs : a + b; }
constexpr std::uint64_t sub_ms(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
constexpr std::uint64_t mul_ms(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > kMaxMs / b ? kMaxMs : a * b;
}

// A tempo that can be used: finite and above 0; anything else counts as absent.
inline bool usable_bpm(const std::optional<double>& bpm) { return bpm && std::isfinite(*bpm) && *bpm > 0.0; }

}  // namespace tapeloom
