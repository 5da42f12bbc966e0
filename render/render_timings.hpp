#pragma once
// Where a session's render spent its time, and the two report texts logged
// at its end.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tapeloom {

using Nanos = std::chrono::nanoseconds;

struct RenderTimings {
  Nanos decode{0};         // every decoder read, paused frames included
  Nanos composite{0};      // every frame composition
  Nanos downscale_rgb{0};  // resizing to the output size and conversion to the encoder's planes
  Nanos encode_write{0};   // every frame write to the encoder
  Nanos encode_flush{0};   // the encoder's finish
  Nanos total{0};          // from the encoder's start to the report

  // total minus the five stages, 0 when they add up to more.
  Nanos other() const;
};

// The composition stages, in report order.
inline constexpr std::array<std::string_view, 9> kCompositeStages = {
    "src_crop", "background", "chrome", "content_resize", "overlay", "rounded_corners", "masks", "cursor", "keyboard"};

// "Render timing (N frames, T.TTs total):" and its rows.
std::string render_timing_report(const RenderTimings& t, std::uint64_t frames);
// "Composite breakdown (W.WWs composite work, N frames):" and its rows, one
// per entry of kCompositeStages.
std::string composite_breakdown_report(const std::array<Nanos, 9>& stages, std::uint64_t frames);

}  // namespace tapeloom
