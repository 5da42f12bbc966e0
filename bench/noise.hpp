#pragma once
// Frames of noise for the conversion benchmarks: the same bytes on every run,
// and nothing a kernel could take a shortcut on.
#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<std::uint8_t> noise_bytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t seed = 1;
  for (auto& b : bytes) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  return bytes;
}
