#pragma once
// Pointer gestures and file drops the script performed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/drag_cursor.hpp"
#include "core/dropfile_token.hpp"
#include "core/easing.hpp"
#include "core/geometry.hpp"
#include "core/record.hpp"

namespace tapeloom::client {

struct ScrollGesture {
  std::string session_id;
  double x = 0.0;   // pointer position, viewport pixels
  double y = 0.0;
  double dx = 0.0;  // amount scrolled; direction and speed follow from it
  double dy = 0.0;
  std::uint64_t timestamp_ms = 0;
  bool operator==(const ScrollGesture&) const = default;
};

struct Drag {
  std::string session_id;
  Vec2 from;  // fractions of the viewport
  Vec2 to;
  std::uint64_t duration_ms = 0;
  std::optional<Easing> easing;
  DragCursor cursor = DragCursor::drag;
  std::vector<CursorStop> cursor_stops;  // empty when not given
  std::uint64_t timestamp_ms = 0;
  bool operator==(const Drag&) const = default;
};

struct DropFile {
  std::string session_id;
  Vec2 start;             // where the card's motion begins, fractions of the viewport
  NormalizedRect target;  // the drop area
  DropFileStyle style = DropFileStyle::materialize;
  std::vector<DropFileToken> files;  // may be empty
  std::uint64_t duration_ms = 0;
  std::optional<Easing> easing;
  std::uint64_t settle_ms = 0;
  std::uint64_t timestamp_ms = 0;
  bool operator==(const DropFile&) const = default;
};

}  // namespace tapeloom::client

// Member tables, in declared order (the order of the array form).
namespace tapeloom {

template <>
struct RecordTraits<client::ScrollGesture> {
  static const RecordSpec<client::ScrollGesture>& spec();
};
template <>
struct RecordTraits<client::Drag> {
  static const RecordSpec<client::Drag>& spec();
};
template <>
struct RecordTraits<client::DropFile> {
  static const RecordSpec<client::DropFile>& spec();
};

}  // namespace tapeloom
