/*
 * Provides the member tables for masks, overlays and background changes, each built once on first
 * use and shared by later callers. Ordinary fields go through `member`, while the free JSON fields
 * name `VerbatimJson` as their handler through `member_with`. The create tables list fixed, typed
 * fields; the keyframe and background tables carry a JSON value with a transition time.
 */
#include "capture/ipc_messages_layers.hpp"

#include "capture/verbatim_json.hpp"

namespace tapeloom {

const RecordSpec<client::MaskCreate>& RecordTraits<client::MaskCreate>::spec() {
  using M = client::MaskCreate;
  // None of the eleven entries is marked optional or defaulted, in contrast to `OverlayCreate`.
  static const RecordSpec<M> s{"MaskCreate", {
      member("session_id", &M::session_id),
      member("id", &M::id),
      member("rect", &M::rect),
      member("border_radius", &M::border_radius),
      member("color", &M::color),
      member("blur", &M::blur),
      member("distance", &M::distance),
      member("feather", &M::feather),
      member("inverted", &M::inverted),
      member("z", &M::z),
      member("timestamp_ms", &M::timestamp_ms),
  }};
  return s;
}

const RecordSpec<client::MaskKeyframe>& RecordTraits<client::MaskKeyframe>::spec() {
  using M = client::MaskKeyframe;
  // `props` has no fixed set of members, so it is handled as one JSON value and its contents are
  // not listed here.
  static const RecordSpec<M> s{"MaskKeyframe", {
      member("session_id", &M::session_id),
      member("id", &M::id),
      member_with<VerbatimJson>("props", &M::props),
      member("transition_ms", &M::transition_ms),
      member("timestamp_ms", &M::timestamp_ms),
  }};
  return s;
}

const RecordSpec<client::OverlayCreate>& RecordTraits<client::OverlayCreate>::spec() {
  using M = client::OverlayCreate;
  // The four defaulted entries stand together in places seven to ten, with `timestamp_ms` after
  // them in place eleven. The time is therefore not the first entry after `z`, which matters
  // wherever entries are matched by position.
  static const RecordSpec<M> s{"OverlayCreate", {
      member("session_id", &M::session_id),
      member("id", &M::id),
      member("source", &M::source),
      member("anchor", &M::anchor),
      member("rect", &M::rect),
      member("z", &M::z),
      member("fixed_size", &M::fixed_size, Sort::defaulted),
      member("anchor_at", &M::anchor_at, Sort::defaulted),
      member("anchor_margin_norm", &M::anchor_margin_norm, Sort::defaulted),
      member("anchor_size", &M::anchor_size, Sort::defaulted),
      member("timestamp_ms", &M::timestamp_ms),
  }};
  return s;
}

const RecordSpec<client::OverlayKeyframe>& RecordTraits<client::OverlayKeyframe>::spec() {
  using M = client::OverlayKeyframe;
  // Matches the `MaskKeyframe` table name for name, but its pointers belong to another type, so a
  // change to one table does not reach the other.
  static const RecordSpec<M> s{"OverlayKeyframe", {
      member("session_id", &M::session_id),
      member("id", &M::id),
      member_with<VerbatimJson>("props", &M::props),
      member("transition_ms", &M::transition_ms),
      member("timestamp_ms", &M::timestamp_ms),
  }};
  return s;
}

const RecordSpec<client::BackgroundChange>& RecordTraits<client::BackgroundChange>::spec() {
  using M = client::BackgroundChange;
  // There is no `id` entry: the change is tied to the session alone.
  static const RecordSpec<M> s{"BackgroundChange", {
      member("session_id", &M::session_id),
      member_with<VerbatimJson>("target", &M::target),
      member("transition_ms", &M::transition_ms),
      member("timestamp_ms", &M::timestamp_ms),
  }};
  return s;
}

}  // namespace tapeloom
