/*
 * Ties each member of the zoom structs to a text name and a Sort, one table per struct. A table is
 * built when its spec() is first called, and every later call returns that same object.
 */
#include "core/zoom_config.hpp"

namespace tapeloom {

const RecordSpec<ZoomKeyframe>& RecordTraits<ZoomKeyframe>::spec() {
  using K = ZoomKeyframe;
  // A function-local static is initialised once, even with concurrent first calls, and outlives
  // the call; a plain local would leave the returned reference dangling.
  static const RecordSpec<K> s{"ZoomKeyframe",
                               {
                                   member("frame", &K::frame),
                                   member("rect", &K::rect),
                                   // Written as null when unset, unlike other optional members.
                                   member("easing", &K::easing, Sort::optional).null_when_unset(),
                                   member("transition_ms", &K::transition_ms, Sort::optional),
                                   member("direction", &K::direction, Sort::defaulted),
                               }};
  return s;
}

const RecordSpec<FollowSegment>& RecordTraits<FollowSegment>::spec() {
  using F = FollowSegment;
  // transition_ms has the same C++ type as in ZoomKeyframe but another Sort, so the two entries
  // are not interchangeable.
  static const RecordSpec<F> s{"FollowSegment",
                               {
                                   member("start_frame", &F::start_frame),
                                   member("end_frame", &F::end_frame),
                                   member("viewport_w", &F::viewport_w),
                                   member("viewport_h", &F::viewport_h),
                                   member("source", &F::source, Sort::defaulted),
                                   member("transition_ms", &F::transition_ms, Sort::optional_default_unset),
                               }};
  return s;
}

const RecordSpec<ZoomConfig>& RecordTraits<ZoomConfig>::spec() {
  using Z = ZoomConfig;
  // An initialiser in the struct does not by itself make a member defaulted here:
  // default_transition_ms starts at 600 yet is listed without a Sort, while initial_zoom names
  // Sort::defaulted.
  static const RecordSpec<Z> s{"ZoomConfig",
                               {
                                   member("default_easing", &Z::default_easing),
                                   member("default_transition_ms", &Z::default_transition_ms),
                                   member("initial_zoom", &Z::initial_zoom, Sort::defaulted),
                                   member("keyframes", &Z::keyframes),
                                   member("follow_segments", &Z::follow_segments, Sort::defaulted),
                               }};
  return s;
}

}  // namespace tapeloom
