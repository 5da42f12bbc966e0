#pragma once
// The frame drawn around the recorded page (desktop window, phone body or
// nothing), its look, the padding to the canvas edges and the status bar.
#include <cstdint>
#include <optional>
#include <string>

#include "core/status_bar_bg.hpp"
#include "core/record.hpp"

namespace tapeloom {

enum class ChromeStyle {
  macos,    // title bar with three round buttons
  windows,  // title bar with caption glyphs
  none,     // no frame
  phone,    // phone body with status bar
  // Phone or macos, chosen by `ProjectConfig::resolve_auto`; never reaches
  // the render layers.
  automatic,
};

enum class ChromeTheme { light, dark };

// Pixels between the canvas edges and the window.
struct Padding {
  std::uint32_t top = 60;
  std::uint32_t right = 60;
  std::uint32_t bottom = 60;
  std::uint32_t left = 60;
  bool operator==(const Padding&) const = default;
};

struct ChromeConfig {
  ChromeStyle style = ChromeStyle::automatic;
  ChromeTheme theme = ChromeTheme::dark;
  std::string title = "App";
  std::uint32_t corner_radius = 10;  // pixels
  bool shadow = true;
  Padding padding;
  std::optional<std::string> image;  // replaces the drawn title bar
  std::uint32_t native_corner_radius = 10;  // the captured window's own corners
  bool status_bar = true;  // phone frame only
  StatusBarBg status_bar_bg;
  bool operator==(const ChromeConfig&) const = default;
};

template <>
struct EnumTraits<ChromeStyle> {
  static constexpr std::array<std::string_view, 5> names{"macos", "windows", "none", "phone", "auto"};
};
template <>
struct EnumTraits<ChromeTheme> {
  static constexpr std::array<std::string_view, 2> names{"light", "dark"};
};
template <>
struct RecordTraits<Padding> {
  static const RecordSpec<Padding>& spec();
};
template <>
struct RecordTraits<ChromeConfig> {
  static const RecordSpec<ChromeConfig>& spec();
};

}  // namespace tapeloom
