#include "core/cursor_config.hpp"

namespace tapeloom {

Hotspot default_hotspot(CursorShape shape) {
  switch (shape) {
    case CursorShape::arrow: return {0.0, 0.0};
    // The tip of the pointing finger in the pointer outline.
    case CursorShape::pointer: return {0.35695652173913045, 0.0};
    default: return {0.5, 0.5};
  }
}

CursorStyle cursor_style_for(DragCursor drag) {
  switch (drag) {
    case DragCursor::drag: return CursorStyle::drag;
    case DragCursor::pan: return CursorStyle::pan;
    case DragCursor::move: return CursorStyle::move;
    case DragCursor::fill: return CursorStyle::fill;
  }
  return CursorStyle::drag;
}

CursorPresetSpec CursorPresetSpec::named(std::string_view name) {
  auto shape = [](CursorShape s) { return CursorSpec{.shape = CursorSpecShape::of(s)}; };
  if (name == "mobile") {
    // Touch: typing and pointer fall back to the default circle.
    return {
        .default_style = shape(CursorShape::circle),
        .drag = shape(CursorShape::pressedcircle),
        .pan = shape(CursorShape::pressedcircle),
        .move = shape(CursorShape::pressedcircle),
        .fill = shape(CursorShape::pressedcircle),
        .open_hand = shape(CursorShape::circle),
    };
  }
  return {
      .default_style = shape(CursorShape::arrow),
      .typing = shape(CursorShape::ibeam),
      .pointer = shape(CursorShape::pointer),
      .drag = shape(CursorShape::grabbinghand),
      .pan = shape(CursorShape::grabbinghand),
      .move = shape(CursorShape::plus),
      .fill = shape(CursorShape::fillcross),
      .open_hand = shape(CursorShape::openhand),
  };
}

const CursorSpec* CursorPresetSpec::style(CursorStyle s) const {
  auto get = [](const std::optional<CursorSpec>& o) { return o ? &*o : nullptr; };
  switch (s) {
    case CursorStyle::default_style: return &default_style;
    case CursorStyle::typing: return get(typing);
    case CursorStyle::pointer: return get(pointer);
    case CursorStyle::drag: return get(drag);
    case CursorStyle::pan: return get(pan);
    case CursorStyle::move: return get(move);
    case CursorStyle::fill: return get(fill);
    case CursorStyle::open_hand: return get(open_hand);
  }
  return &default_style;
}

CursorPresetSpec CursorPresetSel::resolve() const {
  if (const auto* s = as_spec()) return *s;
  return CursorPresetSpec::named(*as_name());
}

}  // namespace tapeloom
