/*
 * Supplies the member tables for the session's geometry, its markers and the camera records. Each
 * starts with frame, a frame number counted at the session's fps, and the rest follows the
 * struct's order, which is also the order of the array form. Fields held in a std::optional are
 * given Sort::optional, which keeps an unset value apart from zero or false. The tables are static
 * locals, created on the first call and shared by later ones.
 */
#include "core/metadata_events_session.hpp"

namespace tapeloom {

using namespace events;

// The fallback of 30 for fps matches the struct's initializer and is spelled as std::uint32_t, the
// field's type. Since frame numbers count at this rate, a changed fallback alters the time they
// stand for: frame 90 is 3 seconds at 30 but 1.5 seconds at 60. An unset pointer_coarse or
// mobile_ua means not known, which is not the same as false.
const RecordSpec<Geometry>& RecordTraits<Geometry>::spec() {
  static const RecordSpec<Geometry> s{"Geometry", {
      member("frame", &Geometry::frame),
      member("width", &Geometry::width),
      member("height", &Geometry::height),
      member("scale_factor", &Geometry::scale_factor),
      member("fps", &Geometry::fps, default_to(std::uint32_t{30})),
      member("wall_ms", &Geometry::wall_ms),
      member("viewport_width", &Geometry::viewport_width, Sort::optional),
      member("viewport_height", &Geometry::viewport_height, Sort::optional),
      member("window_crop_insets", &Geometry::window_crop_insets, Sort::optional),
      member("playwright_inner_width_px", &Geometry::playwright_inner_width_px, Sort::optional),
      member("playwright_inner_height_px", &Geometry::playwright_inner_height_px, Sort::optional),
      member("pointer_coarse", &Geometry::pointer_coarse, Sort::optional),
      member("mobile_ua", &Geometry::mobile_ua, Sort::optional),
  }};
  return s;
}

const RecordSpec<PauseStart>& RecordTraits<PauseStart>::spec() {
  static const RecordSpec<PauseStart> s{"PauseStart", {member("frame", &PauseStart::frame)}};
  return s;
}

const RecordSpec<PauseStop>& RecordTraits<PauseStop>::spec() {
  static const RecordSpec<PauseStop> s{"PauseStop", {member("frame", &PauseStop::frame)}};
  return s;
}

const RecordSpec<Navigated>& RecordTraits<Navigated>::spec() {
  static const RecordSpec<Navigated> s{"Navigated", {member("frame", &Navigated::frame)}};
  return s;
}

// An unset color is not black: black is a set value such as [0, 0, 0, 255].
const RecordSpec<StatusBarColor>& RecordTraits<StatusBarColor>::spec() {
  static const RecordSpec<StatusBarColor> s{"StatusBarColor", {
      member("frame", &StatusBarColor::frame),
      member("color", &StatusBarColor::color, Sort::optional),
  }};
  return s;
}

// Has the same members as Zoom, and the record type alone carries the camera's direction. A member
// added to one table does not appear in the other.
const RecordSpec<Frame>& RecordTraits<Frame>::spec() {
  static const RecordSpec<Frame> s{"Frame", {
      member("frame", &Frame::frame),
      member("rect", &Frame::rect),
      member("framing", &Frame::framing),
      member("transition_ms", &Frame::transition_ms, Sort::optional),
      member("easing", &Frame::easing, Sort::optional),
  }};
  return s;
}

const RecordSpec<Zoom>& RecordTraits<Zoom>::spec() {
  static const RecordSpec<Zoom> s{"Zoom", {
      member("frame", &Zoom::frame),
      member("rect", &Zoom::rect),
      member("framing", &Zoom::framing),
      member("transition_ms", &Zoom::transition_ms, Sort::optional),
      member("easing", &Zoom::easing, Sort::optional),
  }};
  return s;
}

// Compared with FollowTypeStart there is no rect, so zoom is the second member here and the third
// there. Code that builds the array form by hand cannot use one layout for both.
const RecordSpec<FollowCursorStart>& RecordTraits<FollowCursorStart>::spec() {
  static const RecordSpec<FollowCursorStart> s{"FollowCursorStart", {
      member("frame", &FollowCursorStart::frame),
      member("zoom", &FollowCursorStart::zoom, Sort::optional),
      member("transition_ms", &FollowCursorStart::transition_ms, Sort::optional),
  }};
  return s;
}

const RecordSpec<FollowCursorStop>& RecordTraits<FollowCursorStop>::spec() {
  static const RecordSpec<FollowCursorStop> s{"FollowCursorStop", {member("frame", &FollowCursorStop::frame)}};
  return s;
}

const RecordSpec<FollowTypeStart>& RecordTraits<FollowTypeStart>::spec() {
  static const RecordSpec<FollowTypeStart> s{"FollowTypeStart", {
      member("frame", &FollowTypeStart::frame),
      member("rect", &FollowTypeStart::rect),
      member("zoom", &FollowTypeStart::zoom, Sort::optional),
      member("transition_ms", &FollowTypeStart::transition_ms, Sort::optional),
  }};
  return s;
}

const RecordSpec<FollowTypeStop>& RecordTraits<FollowTypeStop>::spec() {
  static const RecordSpec<FollowTypeStop> s{"FollowTypeStop", {member("frame", &FollowTypeStop::frame)}};
  return s;
}

}  // namespace tapeloom
