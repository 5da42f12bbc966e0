#pragma once
#include <cstdint>

namespace tapeloom {

// A paused stretch of the captured video: frames start ≤ n < end.
struct PauseRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t length() const { return end - start; }
  bool contains(std::uint64_t n) const { return start <= n && n < end; }
};

}  // namespace tapeloom
