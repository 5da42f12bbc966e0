#pragma once
// The virtual camera that pans and zooms over the composed frame.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/easing.hpp"
#include "core/geometry.hpp"
#include "core/record.hpp"

namespace tapeloom {

enum class ZoomDirection {
  backward,  // the move ends at `frame` (it starts transition_ms earlier)
  forward,   // the move starts at `frame`
};

struct ZoomKeyframe {
  std::uint64_t frame = 0;
  NormalizedRect rect;  // the camera view: the part of the composed frame that fills the output
  std::optional<Easing> easing;                // unset: the section's default_easing
  std::optional<std::uint32_t> transition_ms;  // unset: the section's default_transition_ms
  ZoomDirection direction = ZoomDirection::backward;
  bool operator==(const ZoomKeyframe&) const = default;
};

enum class FollowSource { cursor, caret };

// A span [start_frame, end_frame) in which the camera follows a point with a
// view of viewport_w x viewport_h (NormalizedRect units).
struct FollowSegment {
  std::uint64_t start_frame = 0;
  std::uint64_t end_frame = 0;
  double viewport_w = 0.0;
  double viewport_h = 0.0;
  FollowSource source = FollowSource::cursor;
  std::optional<std::uint32_t> transition_ms;  // unset: the section's default_transition_ms
  bool operator==(const FollowSegment&) const = default;
};

struct ZoomConfig {
  Easing default_easing = Easing::ease();
  std::uint32_t default_transition_ms = 600;
  Framing initial_zoom = Framing::wide;
  std::vector<ZoomKeyframe> keyframes;  // non-decreasing frame order (checked by validate)
  std::vector<FollowSegment> follow_segments;  // first in list order wins where they overlap
  bool operator==(const ZoomConfig&) const = default;
};

template <>
struct EnumTraits<ZoomDirection> {
  static constexpr std::array<std::string_view, 2> names{"backward", "forward"};
};
template <>
struct EnumTraits<FollowSource> {
  static constexpr std::array<std::string_view, 2> names{"cursor", "caret"};
};
template <>
struct RecordTraits<ZoomKeyframe> {
  static const RecordSpec<ZoomKeyframe>& spec();
};
template <>
struct RecordTraits<FollowSegment> {
  static const RecordSpec<FollowSegment>& spec();
};
template <>
struct RecordTraits<ZoomConfig> {
  static const RecordSpec<ZoomConfig>& spec();
};

}  // namespace tapeloom
