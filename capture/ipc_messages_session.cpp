/*
 * Holds the tables for the messages that start, stop and abort a session, and for the status bar
 * colour. A field added to one of these structs also needs an entry here, since the language does
 * not link the two.
 */
#include "capture/ipc_messages_session.hpp"

#include "capture/verbatim_json.hpp"

namespace tapeloom {

const RecordSpec<client::Start>& RecordTraits<client::Start>::spec() {
  using M = client::Start;
  // The three unmarked entries come first and the seven optional ones follow. `session_id` is
  // third here but first in the other tables. `config` uses `VerbatimJsonOpt` because its field is
  // an optional JSON value.
  static const RecordSpec<M> s{"Start", {
      member("window_handle", &M::window_handle),
      member("fps", &M::fps),
      member("session_id", &M::session_id),
      member("name", &M::name, Sort::optional),
      member("out_dir", &M::out_dir, Sort::optional),
      member_with<VerbatimJsonOpt>("config", &M::config, Sort::optional),
      member("playwright_inner_width", &M::playwright_inner_width, Sort::optional),
      member("playwright_inner_height", &M::playwright_inner_height, Sort::optional),
      member("pointer_coarse", &M::pointer_coarse, Sort::optional),
      member("mobile_ua", &M::mobile_ua, Sort::optional),
  }};
  return s;
}

const RecordSpec<client::Stop>& RecordTraits<client::Stop>::spec() {
  using M = client::Stop;
  static const RecordSpec<M> s{"Stop", {
      member("session_id", &M::session_id),
  }};
  return s;
}

const RecordSpec<client::Abort>& RecordTraits<client::Abort>::spec() {
  using M = client::Abort;
  static const RecordSpec<M> s{"Abort", {
      member("session_id", &M::session_id),
      member("error", &M::error),
  }};
  return s;
}

const RecordSpec<client::StatusBarColor>& RecordTraits<client::StatusBarColor>::spec() {
  using M = client::StatusBarColor;
  // `value` is listed as plain text, so this table does not limit it to colours.
  static const RecordSpec<M> s{"StatusBarColor", {
      member("session_id", &M::session_id),
      member("value", &M::value),
      member("timestamp_ms", &M::timestamp_ms),
  }};
  return s;
}

}  // namespace tapeloom
