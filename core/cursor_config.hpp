#pragma once
// How the redrawn mouse cursor looks: visibility, size, click ripples, the
// scroll indicator, and the picture of each cursor style.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/drag_cursor.hpp"
#include "core/tagged.hpp"

namespace tapeloom {

// The built-in vector pictures.
enum class CursorShape { arrow, ibeam, circle, pointer, openhand, grabbinghand, plus, fillcross, pressedcircle };

// Fractions of the picture's width and height (0,0 is its top-left corner).
struct Hotspot {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const Hotspot&) const = default;
};

// The hotspot a shape uses when its spec gives none.
Hotspot default_hotspot(CursorShape shape);

// The `shape` of a cursor spec has three distinct states: not given (the
// member is absent), none (null: the style draws no picture at all), or a
// shape.
struct CursorSpecShape {
  enum class State { not_given, none, shape };
  State state = State::not_given;
  CursorShape shape = CursorShape::arrow;  // meaningful only in State::shape

  static CursorSpecShape not_given() { return {}; }
  static CursorSpecShape none() { return {.state = State::none}; }
  static CursorSpecShape of(CursorShape s) { return {.state = State::shape, .shape = s}; }
  bool operator==(const CursorSpecShape&) const = default;
};

// The picture of one cursor style. A set `image` wins over `shape`.
struct CursorSpec {
  CursorSpecShape shape;
  std::optional<std::string> image;
  std::optional<Hotspot> hotspot;
  std::optional<double> scale;  // unset: 1.0
  bool operator==(const CursorSpec&) const = default;
};

// The eight cursor styles, in their fixed order; DragCursor names styles 3..6.
enum class CursorStyle { default_style, typing, pointer, drag, pan, move, fill, open_hand };

CursorStyle cursor_style_for(DragCursor drag);

// One picture per style; an unset style shows the default style's picture.
struct CursorPresetSpec {
  CursorSpec default_style;  // JSON member "default"
  std::optional<CursorSpec> typing;
  std::optional<CursorSpec> pointer;
  std::optional<CursorSpec> drag;
  std::optional<CursorSpec> pan;
  std::optional<CursorSpec> move;
  std::optional<CursorSpec> fill;
  std::optional<CursorSpec> open_hand;

  // The built-in set of a preset name: "mobile" (exactly) gives the touch set,
  // every other name the desktop set.
  static CursorPresetSpec named(std::string_view name);

  // The cursor spec of a style as stored; null for an unset style (never for the
  // default style).
  const CursorSpec* style(CursorStyle s) const;
  bool operator==(const CursorPresetSpec&) const = default;
};

// A preset name ("auto", "mobile", "default"; any other name means the desktop
// set) or a complete preset that replaces the built-in set.
struct CursorPresetSel {
  using Choice = std::variant<std::string, CursorPresetSpec>;
  Choice value;

  static CursorPresetSel name(std::string n) { return {std::move(n)}; }
  static CursorPresetSel spec(CursorPresetSpec s) { return {std::move(s)}; }
  const std::string* as_name() const { return std::get_if<std::string>(&value); }
  const CursorPresetSpec* as_spec() const { return std::get_if<CursorPresetSpec>(&value); }
  // The picture set this selection stands for.
  CursorPresetSpec resolve() const;
  bool operator==(const CursorPresetSel&) const = default;
};

enum class ClickEffectKind { ripple };

struct ClickEffectConfig {
  bool enabled = true;
  ClickEffectKind type = ClickEffectKind::ripple;
  std::string color = "#ffffff40";  // carried only, never parsed
  std::uint32_t duration_frames = 20;  // 0 draws no ripples
  std::uint32_t radius = 30;
  bool operator==(const ClickEffectConfig&) const = default;
};

struct ScrollIndicatorConfig {
  bool enabled = true;
  std::uint32_t duration_frames = 24;  // carried only
  std::string color = "#ffffffaa";     // carried only, never parsed
  std::uint32_t travel_px = 10;
  bool operator==(const ScrollIndicatorConfig&) const = default;
};

struct CursorConfig {
  bool visible = true;  // false: no cursor, ripples or scroll indicator
  std::uint32_t smoothing = 5;  // carried only
  double scale = 1.0;  // multiplies every picture's natural size
  ClickEffectConfig click_effect;
  std::optional<CursorPresetSel> preset;  // unset: automatic choice
  ScrollIndicatorConfig scroll_indicator;
  bool operator==(const CursorConfig&) const = default;
};

template <>
struct EnumTraits<CursorShape> {
  static constexpr std::array<std::string_view, 9> names{"arrow",        "ibeam", "circle",    "pointer",      "openhand",
                                                         "grabbinghand", "plus",  "fillcross", "pressedcircle"};
};
template <>
struct EnumTraits<ClickEffectKind> {
  static constexpr std::array<std::string_view, 1> names{"ripple"};
};
template <>
struct RecordTraits<Hotspot> {
  static const RecordSpec<Hotspot>& spec();
};
template <>
struct RecordTraits<CursorSpec> {
  static const RecordSpec<CursorSpec>& spec();
};
template <>
struct RecordTraits<CursorPresetSpec> {
  static const RecordSpec<CursorPresetSpec>& spec();
};
// A string is a preset name; anything else must read as a preset spec.
template <>
struct UntaggedTraits<CursorPresetSel::Choice> {
  static constexpr std::string_view name = "CursorPresetSel";
};
template <>
struct JsonCodec<CursorPresetSel> {
  using Inner = JsonCodec<CursorPresetSel::Choice>;
  static Status read(const JsonValue& v, CursorPresetSel& out, ReadMode mode) { return Inner::read(v, out.value, mode); }
  static JsonValue to_tree(const CursorPresetSel& p) { return Inner::to_tree(p.value); }
  static void write_text(std::string& out, const CursorPresetSel& p) { Inner::write_text(out, p.value); }
};
template <>
struct RecordTraits<ClickEffectConfig> {
  static const RecordSpec<ClickEffectConfig>& spec();
};
template <>
struct RecordTraits<ScrollIndicatorConfig> {
  static const RecordSpec<ScrollIndicatorConfig>& spec();
};
template <>
struct RecordTraits<CursorConfig> {
  static const RecordSpec<CursorConfig>& spec();
};

}  // namespace tapeloom
