/*
 * Supplies the member tables for masks, overlays and background changes. Most fields go through
 * the plain member() form, while the free JSON fields name FreeJsonCodec explicitly, so their
 * content is not described by a table here. As in the other event tables, each one is built once
 * on first use and its order is that of the array form.
 */
#include "core/metadata_events_layers.hpp"

#include "core/free_json.hpp"

namespace tapeloom {

using namespace events;

const RecordSpec<MaskCreate>& RecordTraits<MaskCreate>::spec() {
  static const RecordSpec<MaskCreate> s{"MaskCreate", {
      member("frame", &MaskCreate::frame),
      member("id", &MaskCreate::id),
      member("rect", &MaskCreate::rect),
      member("border_radius", &MaskCreate::border_radius),
      member("color", &MaskCreate::color),
      member("blur", &MaskCreate::blur),
      member("distance", &MaskCreate::distance),
      member("feather", &MaskCreate::feather),
      member("inverted", &MaskCreate::inverted),
      member("z", &MaskCreate::z),
  }};
  return s;
}

// The same four members in the same order as OverlayKeyframe; only the record type tells the two
// apart. props is held as a JsonValue, so this table does not constrain which properties a
// keyframe names.
const RecordSpec<MaskKeyframe>& RecordTraits<MaskKeyframe>::spec() {
  static const RecordSpec<MaskKeyframe> s{"MaskKeyframe", {
      member("frame", &MaskKeyframe::frame),
      member("id", &MaskKeyframe::id),
      member_with<FreeJsonCodec>("props", &MaskKeyframe::props),
      member("transition_ms", &MaskKeyframe::transition_ms),
  }};
  return s;
}

// The last four members carry fallbacks equal to the struct's initializers: false, two pairs of
// zeros and 0.0. Keep both places in step, or a default-constructed overlay and the table's
// fallback will disagree. The pairs spell out std::array<double, 2> because a bare braced list has
// no type of its own.
const RecordSpec<OverlayCreate>& RecordTraits<OverlayCreate>::spec() {
  static const RecordSpec<OverlayCreate> s{"OverlayCreate", {
      member("frame", &OverlayCreate::frame),
      member("id", &OverlayCreate::id),
      member("source", &OverlayCreate::source),
      member("anchor", &OverlayCreate::anchor),
      member("rect", &OverlayCreate::rect),
      member("z", &OverlayCreate::z),
      member("fixed_size", &OverlayCreate::fixed_size, default_to(false)),
      member("anchor_at", &OverlayCreate::anchor_at, default_to(std::array<double, 2>{0.0, 0.0})),
      member("anchor_margin_norm", &OverlayCreate::anchor_margin_norm, default_to(std::array<double, 2>{0.0, 0.0})),
      member("anchor_size", &OverlayCreate::anchor_size, default_to(0.0)),
  }};
  return s;
}

const RecordSpec<OverlayKeyframe>& RecordTraits<OverlayKeyframe>::spec() {
  static const RecordSpec<OverlayKeyframe> s{"OverlayKeyframe", {
      member("frame", &OverlayKeyframe::frame),
      member("id", &OverlayKeyframe::id),
      member_with<FreeJsonCodec>("props", &OverlayKeyframe::props),
      member("transition_ms", &OverlayKeyframe::transition_ms),
  }};
  return s;
}

// There is no id here, unlike the mask and overlay keyframes, so transition_ms is the third member
// and not the fourth.
const RecordSpec<BackgroundChange>& RecordTraits<BackgroundChange>::spec() {
  static const RecordSpec<BackgroundChange> s{"BackgroundChange", {
      member("frame", &BackgroundChange::frame),
      member_with<FreeJsonCodec>("target", &BackgroundChange::target),
      member("transition_ms", &BackgroundChange::transition_ms),
  }};
  return s;
}

}  // namespace tapeloom
