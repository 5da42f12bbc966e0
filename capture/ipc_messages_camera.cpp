#include "capture/ipc_messages_camera.hpp"

namespace tapeloom {

const RecordSpec<client::Action>& RecordTraits<client::Action>::spec() {
  using M = client::Action;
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

const RecordSpec<client::Frame>& RecordTraits<client::Frame>::spec() {
  using M = client::Frame;
  static const RecordSpec<M> s{"Frame", {
      member("session_id", &M::session_id),
      member("rect", &M::rect),
      member("framing", &M::framing),
      member("transition_ms", &M::transition_ms, Sort::optional),
      member("easing", &M::easing, Sort::optional),
      member("timestamp_ms", &M::timestamp_ms),
  }};
  return s;
}

const RecordSpec<client::Zoom>& RecordTraits<client::Zoom>::spec() {
  using M = client::Zoom;
  static const RecordSpec<M> s{"Zoom", {
      member("session_id", &M::session_id),
      member("rect", &M::rect),
      member("framing", &M::framing),
      member("transition_ms", &M::transition_ms, Sort::optional),
      member("easing", &M::easing, Sort::optional),
      member("timestamp_ms", &M::timestamp_ms),
  }};
  return s;
}

const RecordSpec<client::FollowCursorStart>& RecordTraits<client::FollowCursorStart>::spec() {
  using M = client::FollowCursorStart;
  static const RecordSpec<M> s{"FollowCursorStart", {
      member("session_id", &M::session_id),
      member("zoom", &M::zoom, Sort::optional),
      member("transition_ms", &M::transition_ms, Sort::optional),
      member("timestamp_ms", &M::timestamp_ms),
  }};
  return s;
}

const RecordSpec<client::KeyCombo>& RecordTraits<client::KeyCombo>::spec() {
  using M = client::KeyCombo;
  static const RecordSpec<M> s{"KeyCombo", {
      member("session_id", &M::session_id),
      member("keys", &M::keys),
      member("timestamp_ms", &M::timestamp_ms),
  }};
  return s;
}

const RecordSpec<client::CaretMove>& RecordTraits<client::CaretMove>::spec() {
  using M = client::CaretMove;
  static const RecordSpec<M> s{"CaretMove", {
      member("session_id", &M::session_id),
      member("x", &M::x),
      member("y", &M::y),
      member("timestamp_ms", &M::timestamp_ms),
  }};
  return s;
}

const RecordSpec<client::FollowTypeStart>& RecordTraits<client::FollowTypeStart>::spec() {
  using M = client::FollowTypeStart;
  static const RecordSpec<M> s{"FollowTypeStart", {
      member("session_id", &M::session_id),
      member("rect", &M::rect),
      member("zoom", &M::zoom, Sort::optional),
      member("transition_ms", &M::transition_ms, Sort::optional),
      member("timestamp_ms", &M::timestamp_ms),
  }};
  return s;
}

}  // namespace tapeloom
