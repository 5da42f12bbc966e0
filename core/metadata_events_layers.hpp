#pragma once
// Records of the visual layers a script adds: masks, overlays and background
// changes. `props` and `target` are free JSON values the render layers
// interpret.
#include <array>
#include <cstdint>
#include <string>

#include "core/geometry.hpp"
#include "core/json_value.hpp"
#include "core/metadata_events_session.hpp"
#include "core/overlay_config.hpp"
#include "core/record.hpp"

namespace tapeloom::events {

struct MaskCreate {
  std::uint64_t frame = 0;
  std::string id;
  NormalizedRect rect;
  std::array<double, 4> border_radius = {};
  Rgba8 color = {};
  double blur = 0.0;
  double distance = 0.0;
  double feather = 0.0;
  bool inverted = false;
  double z = 0.0;
  bool operator==(const MaskCreate&) const = default;
};

struct MaskKeyframe {
  std::uint64_t frame = 0;
  std::string id;
  JsonValue props;
  std::uint32_t transition_ms = 0;
  bool operator==(const MaskKeyframe&) const = default;
};

struct OverlayCreate {
  std::uint64_t frame = 0;
  std::string id;
  OverlaySource source;
  OverlayAnchor anchor = OverlayAnchor::sticky;
  NormalizedRect rect;
  double z = 0.0;
  bool fixed_size = false;
  std::array<double, 2> anchor_at = {0.0, 0.0};
  std::array<double, 2> anchor_margin_norm = {0.0, 0.0};
  double anchor_size = 0.0;
  bool operator==(const OverlayCreate&) const = default;
};

struct OverlayKeyframe {
  std::uint64_t frame = 0;
  std::string id;
  JsonValue props;
  std::uint32_t transition_ms = 0;
  bool operator==(const OverlayKeyframe&) const = default;
};

struct BackgroundChange {
  std::uint64_t frame = 0;
  JsonValue target;  // a whole or partial background, merged by the render layers
  std::uint32_t transition_ms = 0;
  bool operator==(const BackgroundChange&) const = default;
};

}  // namespace tapeloom::events

namespace tapeloom {

// Member tables, in declared order (the order of the array form and of the
// written line).
template <>
struct RecordTraits<events::MaskCreate> {
  static const RecordSpec<events::MaskCreate>& spec();
};
template <>
struct RecordTraits<events::MaskKeyframe> {
  static const RecordSpec<events::MaskKeyframe>& spec();
};
template <>
struct RecordTraits<events::OverlayCreate> {
  static const RecordSpec<events::OverlayCreate>& spec();
};
template <>
struct RecordTraits<events::OverlayKeyframe> {
  static const RecordSpec<events::OverlayKeyframe>& spec();
};
template <>
struct RecordTraits<events::BackgroundChange> {
  static const RecordSpec<events::BackgroundChange>& spec();
};

}  // namespace tapeloom
