/*
 * Describes the fields of a page action and a caret move as static tables, so that generic record
 * code can reach them by name or by position.
 */
#include "capture/ipc_messages_camera.hpp"

namespace tapeloom {

const RecordSpec<client::Action>& RecordTraits<client::Action>::spec() {
  using M = client::Action;
  // `x` and `y` are optional separately, so one can be present without the other.
  static const RecordSpec<M> s{"Action", {
      member("session_id", &M::session_id),
      member("action", &M::action),
      member("selector", &M::selector),
      member("value", &M::value, Sort::optional),
      member("x", &M::x, Sort::optional),
      member("y", &M::y, Sort::optional),
      member("cursor_style", &M::cursor_style, Sort::optional),
      member("timestamp_ms", &M::timestamp_ms),
  }};
  return s;
}

const RecordSpec<client::CaretMove>& RecordTraits<client::CaretMove>::spec() {
  using M = client::CaretMove;
  // Units differ from `Action`: on a viewport 1280 pixels wide, 640 there is 0.5 here.
  static const RecordSpec<M> s{"CaretMove", {
      member("session_id", &M::session_id),
      member("x", &M::x),
      member("y", &M::y),
      member("timestamp_ms", &M::timestamp_ms),
  }};
  return s;
}

}  // namespace tapeloom
