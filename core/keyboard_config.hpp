#pragma once
// The keystroke badges drawn for the script's key cues.
#include <cstdint>

#include "core/record.hpp"

namespace tapeloom {

enum class KeyboardTheme {
  automatic,  // light or dark from the brightness behind the badges
  light,
  dark,
};

struct KeyboardConfig {
  bool enabled = true;
  std::uint32_t fade_duration_frames = 45;  // a badge stays this long after its cue
  double scale = 5.0;                       // multiplies the badge's base sizes
  KeyboardTheme theme = KeyboardTheme::automatic;
  bool operator==(const KeyboardConfig&) const = default;
};

template <>
struct EnumTraits<KeyboardTheme> {
  static constexpr std::array<std::string_view, 3> names{"auto", "light", "dark"};
};
template <>
struct RecordTraits<KeyboardConfig> {
  static const RecordSpec<KeyboardConfig>& spec();
};

}  // namespace tapeloom
