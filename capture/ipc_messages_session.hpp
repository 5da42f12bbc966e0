#pragma once
// Messages that open, end and mark a recording session. `session_id` is the
// runner's name for the session, chosen in its `start`; `timestamp_ms` is a
// cue's moment on the session's timeline (0: the first captured frame).
#include <cstdint>
#include <optional>
#include <string>

#include "capture/ipc_cue.hpp"
#include "core/json_value.hpp"
#include "core/metadata_events_input.hpp"
#include "core/metadata_events_session.hpp"
#include "core/record.hpp"

namespace tapeloom::client {

struct Start {
  std::string window_handle;  // the browser's process id in decimal, read by the window lookup
  std::uint32_t fps = 0;      // 0 keeps the frame rate of the fps option
  std::string session_id;
  std::optional<std::string> name;     // carried, never used: sessions are named by session_id
  std::optional<std::string> out_dir;  // relative to the script's directory unless absolute
  std::optional<JsonValue> config;     // the session's project configuration, unread here
  std::optional<std::uint32_t> playwright_inner_width;   // CSS pixels
  std::optional<std::uint32_t> playwright_inner_height;  // CSS pixels
  std::optional<bool> pointer_coarse;
  std::optional<bool> mobile_ua;
  bool operator==(const Start&) const = default;
};

struct Stop {
  std::string session_id;
  bool operator==(const Stop&) const = default;
};

struct Abort {
  std::string session_id;
  std::string error;  // the runner's account, shown to the user
  bool operator==(const Abort&) const = default;
};

// Marks on the timeline: each carries its record's payload, the time alone.
using Pause = Cue<events::PauseStart>;
using Resume = Cue<events::PauseStop>;
using Navigated = Cue<events::Navigated>;
using FollowCursorStop = Cue<events::FollowCursorStop>;
using FollowTypeStop = Cue<events::FollowTypeStop>;
using CursorHidden = Cue<events::CursorHidden>;
using CursorVisible = Cue<events::CursorVisible>;

struct StatusBarColor {
  std::string session_id;
  std::string value;  // "auto", "off" or "#rrggbb[aa]"; any text is carried
  std::uint64_t timestamp_ms = 0;
  bool operator==(const StatusBarColor&) const = default;
};

}  // namespace tapeloom::client

// Member tables, in declared order (the order of the array form).
namespace tapeloom {

template <>
struct RecordTraits<client::Start> {
  static const RecordSpec<client::Start>& spec();
};
template <>
struct RecordTraits<client::Stop> {
  static const RecordSpec<client::Stop>& spec();
};
template <>
struct RecordTraits<client::Abort> {
  static const RecordSpec<client::Abort>& spec();
};
template <>
struct RecordTraits<client::StatusBarColor> {
  static const RecordSpec<client::StatusBarColor>& spec();
};

}  // namespace tapeloom
