#pragma once
// Cues of what the script did on the page and where the camera goes.
// Positions are fractions of the page's viewport unless a member says otherwise.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/ipc_cue.hpp"
#include "core/easing.hpp"
#include "core/geometry.hpp"
#include "core/metadata_events_input.hpp"
#include "core/metadata_events_session.hpp"
#include "core/record.hpp"

namespace tapeloom::client {

struct Action {
  std::string session_id;
  std::string action;    // as the runner names it
  std::string selector;  // the element addressed; may be empty
  std::optional<std::string> value;
  std::optional<double> x;  // viewport pixels; the recording scales and clamps it
  std::optional<double> y;  // viewport pixels
  std::optional<std::string> cursor_style;
  std::uint64_t timestamp_ms = 0;
  bool operator==(const Action&) const = default;
};

// Camera moves and keys: each carries its record's payload.
using Frame = Cue<events::Frame>;
using Zoom = Cue<events::Zoom>;
using FollowCursorStart = Cue<events::FollowCursorStart>;
using KeyCombo = Cue<events::KeyCombo>;

struct CaretMove {
  std::string session_id;
  double x = 0.0;  // any number; the recording clamps it to 0..1
  double y = 0.0;
  std::uint64_t timestamp_ms = 0;
  bool operator==(const CaretMove&) const = default;
};

using FollowTypeStart = Cue<events::FollowTypeStart>;

}  // namespace tapeloom::client

// Member tables, in declared order (the order of the array form).
namespace tapeloom {

template <>
struct RecordTraits<client::Action> {
  static const RecordSpec<client::Action>& spec();
};
template <>
struct RecordTraits<client::CaretMove> {
  static const RecordSpec<client::CaretMove>& spec();
};

}  // namespace tapeloom
