/*
 * Defines both overlay drawing calls with empty bodies, so the canvas stays unchanged.
 */
#include "render/overlay.hpp"

namespace tapeloom {

void place_overlay(Canvas&, const OverlayDrawRecord&, const FramePlacement&) {}

void draw_overlay(Canvas&, std::int64_t, std::int64_t, std::uint32_t, std::uint32_t, ImageView, double) {}

}  // namespace tapeloom
