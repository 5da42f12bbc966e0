#pragma once
// Cues of what the script did on the page and where the camera goes.
// Positions are fractions of the page's viewport unless a member says otherwise.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/easing.hpp"
#include "core/geometry.hpp"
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

// A camera move to `rect`; "frame" and "zoom" carry the same members.
struct Frame {
  std::string session_id;
  NormalizedRect rect;
  Framing framing = Framing::medium;
  std::optional<std::uint32_t> transition_ms;
  std::optional<Easing> easing;
  std::uint64_t timestamp_ms = 0;
  bool operator==(const Frame&) const = default;
};
struct Zoom {
  std::string session_id;
  NormalizedRect rect;
  Framing framing = Framing::medium;
  std::optional<std::uint32_t> transition_ms;
  std::optional<Easing> easing;
  std::uint64_t timestamp_ms = 0;
  bool operator==(const Zoom&) const = default;
};

struct FollowCursorStart {
  std::string session_id;
  std::optional<Framing> zoom;
  std::optional<std::uint32_t> transition_ms;
  std::uint64_t timestamp_ms = 0;
  bool operator==(const FollowCursorStart&) const = default;
};

struct KeyCombo {
  std::string session_id;
  std::vector<std::string> keys;  // in the order pressed; may be empty
  std::uint64_t timestamp_ms = 0;
  bool operator==(const KeyCombo&) const = default;
};

struct CaretMove {
  std::string session_id;
  double x = 0.0;  // any number; the recording clamps it to 0..1
  double y = 0.0;
  std::uint64_t timestamp_ms = 0;
  bool operator==(const CaretMove&) const = default;
};

struct FollowTypeStart {
  std::string session_id;
  NormalizedRect rect;
  std::optional<Framing> zoom;
  std::optional<std::uint32_t> transition_ms;
  std::uint64_t timestamp_ms = 0;
  bool operator==(const FollowTypeStart&) const = default;
};

}  // namespace tapeloom::client

// Member tables, in declared order (the order of the array form).
namespace tapeloom {

template <>
struct RecordTraits<client::Action> {
  static const RecordSpec<client::Action>& spec();
};
template <>
struct RecordTraits<client::Frame> {
  static const RecordSpec<client::Frame>& spec();
};
template <>
struct RecordTraits<client::Zoom> {
  static const RecordSpec<client::Zoom>& spec();
};
template <>
struct RecordTraits<client::FollowCursorStart> {
  static const RecordSpec<client::FollowCursorStart>& spec();
};
template <>
struct RecordTraits<client::KeyCombo> {
  static const RecordSpec<client::KeyCombo>& spec();
};
template <>
struct RecordTraits<client::CaretMove> {
  static const RecordSpec<client::CaretMove>& spec();
};
template <>
struct RecordTraits<client::FollowTypeStart> {
  static const RecordSpec<client::FollowTypeStart>& spec();
};

}  // namespace tapeloom
