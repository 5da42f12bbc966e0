#pragma once
// Masks, overlays and background changes laid over a session. `props` and
// `target` are free JSON values that the render layers interpret.
#include <array>
#include <cstdint>
#include <string>

#include "core/geometry.hpp"
#include "core/json_value.hpp"
#include "core/overlay_config.hpp"
#include "core/record.hpp"

namespace tapeloom::client {

struct MaskCreate {
  std::string session_id;
  std::string id;  // the mask's keyframes name it
  NormalizedRect rect;
  std::array<double, 4> border_radius = {};
  std::array<std::uint8_t, 4> color = {};  // r, g, b, a
  double blur = 0.0;
  double distance = 0.0;
  double feather = 0.0;
  bool inverted = false;
  double z = 0.0;  // stacking order
  std::uint64_t timestamp_ms = 0;
  bool operator==(const MaskCreate&) const = default;
};

struct MaskKeyframe {
  std::string session_id;
  std::string id;
  JsonValue props;
  std::uint32_t transition_ms = 0;
  std::uint64_t timestamp_ms = 0;
  bool operator==(const MaskKeyframe&) const = default;
};

struct OverlayCreate {
  std::string session_id;
  std::string id;  // the overlay's keyframes name it
  OverlaySource source;
  OverlayAnchor anchor = OverlayAnchor::sticky;
  NormalizedRect rect;
  double z = 0.0;
  bool fixed_size = false;
  std::array<double, 2> anchor_at = {0.0, 0.0};
  std::array<double, 2> anchor_margin_norm = {0.0, 0.0};
  double anchor_size = 0.0;
  std::uint64_t timestamp_ms = 0;
  bool operator==(const OverlayCreate&) const = default;
};

struct OverlayKeyframe {
  std::string session_id;
  std::string id;
  JsonValue props;
  std::uint32_t transition_ms = 0;
  std::uint64_t timestamp_ms = 0;
  bool operator==(const OverlayKeyframe&) const = default;
};

struct BackgroundChange {
  std::string session_id;
  JsonValue target;
  std::uint32_t transition_ms = 0;
  std::uint64_t timestamp_ms = 0;
  bool operator==(const BackgroundChange&) const = default;
};

}  // namespace tapeloom::client

// Member tables, in declared order (the order of the array form).
namespace tapeloom {

template <>
struct RecordTraits<client::MaskCreate> {
  static const RecordSpec<client::MaskCreate>& spec();
};
template <>
struct RecordTraits<client::MaskKeyframe> {
  static const RecordSpec<client::MaskKeyframe>& spec();
};
template <>
struct RecordTraits<client::OverlayCreate> {
  static const RecordSpec<client::OverlayCreate>& spec();
};
template <>
struct RecordTraits<client::OverlayKeyframe> {
  static const RecordSpec<client::OverlayKeyframe>& spec();
};
template <>
struct RecordTraits<client::BackgroundChange> {
  static const RecordSpec<client::BackgroundChange>& spec();
};

}  // namespace tapeloom
