/*
 * Supplies the member tables for the pointer and keyboard records. Each table opens with frame and
 * then follows the struct's declaration, because position carries meaning in the array form. The
 * tables are static locals built on first use and live until the program ends, so the returned
 * references can be kept.
 */
#include "core/metadata_events_input.hpp"

namespace tapeloom {

using namespace events;

// x and y are optional one by one, so an action without a position differs from one at 0.0, the
// viewport's edge. The quoted names are separate from the C++ identifiers: renaming a field leaves
// its member name as it was.
const RecordSpec<Action>& RecordTraits<Action>::spec() {
  static const RecordSpec<Action> s{"Action", {
      member("frame", &Action::frame),
      member("action", &Action::action),
      member("selector", &Action::selector),
      member("value", &Action::value, Sort::optional),
      member("x", &Action::x, Sort::optional),
      member("y", &Action::y, Sort::optional),
      member("cursor_style", &Action::cursor_style, Sort::optional_default_unset),
  }};
  return s;
}

const RecordSpec<KeyCombo>& RecordTraits<KeyCombo>::spec() {
  static const RecordSpec<KeyCombo> s{"KeyCombo", {
      member("frame", &KeyCombo::frame),
      member("keys", &KeyCombo::keys),
  }};
  return s;
}

const RecordSpec<CaretMove>& RecordTraits<CaretMove>::spec() {
  static const RecordSpec<CaretMove> s{"CaretMove", {
      member("frame", &CaretMove::frame),
      member("x", &CaretMove::x),
      member("y", &CaretMove::y),
      member("wall_ms", &CaretMove::wall_ms),
  }};
  return s;
}

// cursor_stops is a plain vector, not a std::optional, so no stops and an empty list are the same
// value. It stands before wall_ms, which keeps the eighth place in the declared order.
const RecordSpec<Drag>& RecordTraits<Drag>::spec() {
  static const RecordSpec<Drag> s{"Drag", {
      member("frame", &Drag::frame),
      member("from", &Drag::from),
      member("to", &Drag::to),
      member("duration_ms", &Drag::duration_ms),
      member("easing", &Drag::easing, Sort::optional_default_unset),
      member("cursor", &Drag::cursor),
      // Left out of the line when empty (see KindBody<Drag>).
      member("cursor_stops", &Drag::cursor_stops, Sort::defaulted),
      member("wall_ms", &Drag::wall_ms),
  }};
  return s;
}

const RecordSpec<DropFile>& RecordTraits<DropFile>::spec() {
  static const RecordSpec<DropFile> s{"DropFile", {
      member("frame", &DropFile::frame),
      member("start", &DropFile::start),
      member("target", &DropFile::target),
      member("style", &DropFile::style),
      member("files", &DropFile::files),
      member("duration_ms", &DropFile::duration_ms),
      member("easing", &DropFile::easing, Sort::optional_default_unset),
      member("settle_ms", &DropFile::settle_ms),
      member("wall_ms", &DropFile::wall_ms),
  }};
  return s;
}

const RecordSpec<CursorHidden>& RecordTraits<CursorHidden>::spec() {
  static const RecordSpec<CursorHidden> s{"CursorHidden", {member("frame", &CursorHidden::frame)}};
  return s;
}

const RecordSpec<CursorVisible>& RecordTraits<CursorVisible>::spec() {
  static const RecordSpec<CursorVisible> s{"CursorVisible", {member("frame", &CursorVisible::frame)}};
  return s;
}

// Direction and length are kept apart: a scroll delta of (3, 4) has the length 5, giving dir_x
// 0.6, dir_y 0.8 and speed 5. The fallback for speed, 0.0, equals the field's initializer; change
// the two together.
const RecordSpec<ScrollGesture>& RecordTraits<ScrollGesture>::spec() {
  static const RecordSpec<ScrollGesture> s{"ScrollGesture", {
      member("frame", &ScrollGesture::frame),
      member("x", &ScrollGesture::x),
      member("y", &ScrollGesture::y),
      member("dir_x", &ScrollGesture::dir_x),
      member("dir_y", &ScrollGesture::dir_y),
      member("speed", &ScrollGesture::speed, default_to(0.0)),
      member("wall_ms", &ScrollGesture::wall_ms),
  }};
  return s;
}

}  // namespace tapeloom
