/*
 * Lists the fields of scrolls, drags and file drops in tables that are created on first call and
 * then reused.
 */
#include "capture/ipc_messages_pointer.hpp"

namespace tapeloom {

const RecordSpec<client::ScrollGesture>& RecordTraits<client::ScrollGesture>::spec() {
  using M = client::ScrollGesture;
  static const RecordSpec<M> s{"ScrollGesture", {
      member("session_id", &M::session_id),
      member("x", &M::x),
      member("y", &M::y),
      member("dx", &M::dx),
      member("dy", &M::dy),
      member("timestamp_ms", &M::timestamp_ms),
  }};
  return s;
}

const RecordSpec<client::Drag>& RecordTraits<client::Drag>::spec() {
  using M = client::Drag;
  // `from` and `to` are fractions: going from x 0.25 to 0.75 on a viewport 1000 pixels wide covers
  // 500 pixels. `easing` can record that it was absent, while `cursor_stops` is a plain vector,
  // marked defaulted, where absent and empty look the same.
  static const RecordSpec<M> s{"Drag", {
      member("session_id", &M::session_id),
      member("from", &M::from),
      member("to", &M::to),
      member("duration_ms", &M::duration_ms),
      member("easing", &M::easing, Sort::optional),
      member("cursor", &M::cursor),
      member("cursor_stops", &M::cursor_stops, Sort::defaulted),
      member("timestamp_ms", &M::timestamp_ms),
  }};
  return s;
}

const RecordSpec<client::DropFile>& RecordTraits<client::DropFile>::spec() {
  using M = client::DropFile;
  // `files` may be empty but is not marked defaulted, unlike `cursor_stops` in `Drag`.
  static const RecordSpec<M> s{"DropFile", {
      member("session_id", &M::session_id),
      member("start", &M::start),
      member("target", &M::target),
      member("style", &M::style),
      member("files", &M::files),
      member("duration_ms", &M::duration_ms),
      member("easing", &M::easing, Sort::optional),
      member("settle_ms", &M::settle_ms),
      member("timestamp_ms", &M::timestamp_ms),
  }};
  return s;
}

}  // namespace tapeloom
