#pragma once
// Records of what the page's pointer and keyboard do. Positions are fractions
// of the page viewport.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/drag_cursor.hpp"
#include "core/dropfile_token.hpp"
#include "core/easing.hpp"
#include "core/geometry.hpp"
#include "core/record.hpp"

namespace tapeloom::events {

// One interaction of the script with the page. `action`, `selector`, `value`
// and `cursor_style` are the script's own texts, carried unchanged.
struct Action {
  std::uint64_t frame = 0;
  std::string action;
  std::string selector;
  std::optional<std::string> value;
  std::optional<double> x;
  std::optional<double> y;
  std::optional<std::string> cursor_style;
  bool operator==(const Action&) const = default;
};

struct KeyCombo {
  std::uint64_t frame = 0;
  std::vector<std::string> keys;  // one badge, in the script's order
  bool operator==(const KeyCombo&) const = default;
};

struct CaretMove {
  std::uint64_t frame = 0;
  double x = 0.0;
  double y = 0.0;
  std::uint64_t wall_ms = 0;
  bool operator==(const CaretMove&) const = default;
};

struct Drag {
  std::uint64_t frame = 0;
  Vec2 from;
  Vec2 to;
  std::uint64_t duration_ms = 0;
  std::optional<Easing> easing;
  DragCursor cursor = DragCursor::drag;
  std::vector<CursorStop> cursor_stops;
  std::uint64_t wall_ms = 0;
  bool operator==(const Drag&) const = default;
};

struct DropFile {
  std::uint64_t frame = 0;
  Vec2 start;
  NormalizedRect target;
  DropFileStyle style = DropFileStyle::materialize;
  std::vector<DropFileToken> files;
  std::uint64_t duration_ms = 0;  // travel from `start` to the target's centre
  std::optional<Easing> easing;
  std::uint64_t settle_ms = 0;
  std::uint64_t wall_ms = 0;
  bool operator==(const DropFile&) const = default;
};

struct CursorHidden {
  std::uint64_t frame = 0;
  bool operator==(const CursorHidden&) const = default;
};

struct CursorVisible {
  std::uint64_t frame = 0;
  bool operator==(const CursorVisible&) const = default;
};

struct ScrollGesture {
  std::uint64_t frame = 0;
  double x = 0.0;
  double y = 0.0;
  double dir_x = 0.0;  // (dir_x, dir_y): unit direction of the scroll
  double dir_y = 0.0;
  double speed = 0.0;  // length of the cue's scroll delta
  std::uint64_t wall_ms = 0;
  bool operator==(const ScrollGesture&) const = default;
};

}  // namespace tapeloom::events

namespace tapeloom {

// Member tables, in declared order (the order of the array form and of the
// written line).
template <>
struct RecordTraits<events::Action> {
  static const RecordSpec<events::Action>& spec();
};
template <>
struct RecordTraits<events::KeyCombo> {
  static const RecordSpec<events::KeyCombo>& spec();
};
template <>
struct RecordTraits<events::CaretMove> {
  static const RecordSpec<events::CaretMove>& spec();
};
template <>
struct RecordTraits<events::Drag> {
  static const RecordSpec<events::Drag>& spec();
};
template <>
struct RecordTraits<events::DropFile> {
  static const RecordSpec<events::DropFile>& spec();
};
template <>
struct RecordTraits<events::CursorHidden> {
  static const RecordSpec<events::CursorHidden>& spec();
};
template <>
struct RecordTraits<events::CursorVisible> {
  static const RecordSpec<events::CursorVisible>& spec();
};
template <>
struct RecordTraits<events::ScrollGesture> {
  static const RecordSpec<events::ScrollGesture>& spec();
};

}  // namespace tapeloom
