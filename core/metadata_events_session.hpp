#pragma once
// Records that describe the session itself and the camera. Every `frame` is a
// frame number of the session (frame_for_ms of the cue's time at the
// session's fps).
#include <array>
#include <cstdint>
#include <optional>

#include "core/easing.hpp"
#include "core/geometry.hpp"
#include "core/json_value.hpp"
#include "core/record.hpp"

namespace tapeloom::events {

// [r, g, b, a]
using Rgba8 = std::array<std::uint8_t, 4>;

// The captured window and the page inside it; the first record of every
// session.
struct Geometry {
  std::uint64_t frame = 0;
  std::uint32_t width = 0;   // captured window, as the window system reports it
  std::uint32_t height = 0;
  double scale_factor = 1.0;
  std::uint32_t fps = 30;    // the rate every `frame` of the session counts at
  std::uint64_t wall_ms = 0;
  std::optional<std::uint32_t> viewport_width;
  std::optional<std::uint32_t> viewport_height;
  std::optional<WindowCropInsets> window_crop_insets;  // pixels
  std::optional<std::uint32_t> playwright_inner_width_px;
  std::optional<std::uint32_t> playwright_inner_height_px;
  std::optional<bool> pointer_coarse;
  std::optional<bool> mobile_ua;
  bool operator==(const Geometry&) const = default;
};

// The script's configuration overrides, as sent. Reading always yields an
// object; writing refuses anything but an object or null.
struct Config {
  JsonValue value;
  bool operator==(const Config&) const = default;
};

struct PauseStart {
  std::uint64_t frame = 0;
  bool operator==(const PauseStart&) const = default;
};

struct PauseStop {
  std::uint64_t frame = 0;
  bool operator==(const PauseStop&) const = default;
};

struct Navigated {
  std::uint64_t frame = 0;
  bool operator==(const Navigated&) const = default;
};

struct StatusBarColor {
  std::uint64_t frame = 0;
  std::optional<Rgba8> color;  // unset for "auto", "off" and unparsable texts
  bool operator==(const StatusBarColor&) const = default;
};

// The camera moves to `rect` (a zoom keyframe of direction "backward").
struct Frame {
  std::uint64_t frame = 0;
  NormalizedRect rect;  // fractions of the captured frame
  Framing framing = Framing::wide;
  std::optional<std::uint32_t> transition_ms;
  std::optional<Easing> easing;
  bool operator==(const Frame&) const = default;
};

// As `Frame`, direction "forward".
struct Zoom {
  std::uint64_t frame = 0;
  NormalizedRect rect;
  Framing framing = Framing::wide;
  std::optional<std::uint32_t> transition_ms;
  std::optional<Easing> easing;
  bool operator==(const Zoom&) const = default;
};

struct FollowCursorStart {
  std::uint64_t frame = 0;
  std::optional<Framing> zoom;
  std::optional<std::uint32_t> transition_ms;
  bool operator==(const FollowCursorStart&) const = default;
};

struct FollowCursorStop {
  std::uint64_t frame = 0;
  bool operator==(const FollowCursorStop&) const = default;
};

struct FollowTypeStart {
  std::uint64_t frame = 0;
  NormalizedRect rect;
  std::optional<Framing> zoom;
  std::optional<std::uint32_t> transition_ms;
  bool operator==(const FollowTypeStart&) const = default;
};

struct FollowTypeStop {
  std::uint64_t frame = 0;
  bool operator==(const FollowTypeStop&) const = default;
};

}  // namespace tapeloom::events

namespace tapeloom {

// Member tables, in declared order (the order of the array form and of the
// written line).
template <>
struct RecordTraits<events::Geometry> {
  static const RecordSpec<events::Geometry>& spec();
};
template <>
struct RecordTraits<events::PauseStart> {
  static const RecordSpec<events::PauseStart>& spec();
};
template <>
struct RecordTraits<events::PauseStop> {
  static const RecordSpec<events::PauseStop>& spec();
};
template <>
struct RecordTraits<events::Navigated> {
  static const RecordSpec<events::Navigated>& spec();
};
template <>
struct RecordTraits<events::StatusBarColor> {
  static const RecordSpec<events::StatusBarColor>& spec();
};
template <>
struct RecordTraits<events::Frame> {
  static const RecordSpec<events::Frame>& spec();
};
template <>
struct RecordTraits<events::Zoom> {
  static const RecordSpec<events::Zoom>& spec();
};
template <>
struct RecordTraits<events::FollowCursorStart> {
  static const RecordSpec<events::FollowCursorStart>& spec();
};
template <>
struct RecordTraits<events::FollowCursorStop> {
  static const RecordSpec<events::FollowCursorStop>& spec();
};
template <>
struct RecordTraits<events::FollowTypeStart> {
  static const RecordSpec<events::FollowTypeStart>& spec();
};
template <>
struct RecordTraits<events::FollowTypeStop> {
  static const RecordSpec<events::FollowTypeStop>& spec();
};

}  // namespace tapeloom
