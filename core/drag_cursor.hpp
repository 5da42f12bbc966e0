#pragma once
// The cursor style shown during a drag, and the points along a drag where it
// changes.
#include "core/record.hpp"

namespace tapeloom {

// Each value selects the cursor style of the same name.
enum class DragCursor { drag, pan, move, fill };

struct CursorStop {
  // Fraction of the drag's duration at which `cursor` takes over; any number
  // is kept here, drag rendering clamps it into 0..1.
  double at = 0.0;
  DragCursor cursor = DragCursor::drag;
  bool operator==(const CursorStop&) const = default;
};


template <>
struct EnumTraits<DragCursor> {
  static constexpr std::array<std::string_view, 4> names{"drag", "pan", "move", "fill"};
};
template <>
struct RecordTraits<CursorStop> {
  static const RecordSpec<CursorStop>& spec();
};

}  // namespace tapeloom
