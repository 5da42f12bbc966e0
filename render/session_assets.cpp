/*
 * Fills a session's assets in two stages. The cursor pictures and the font need only the
 * configuration and the canvas layout, so they come first; overlay media and drop-file cards
 * depend on the tracks built from the events and are added later to the same object.
 */
#include "render/session_assets.hpp"

#include <algorithm>
#include <cmath>

#include "core/log.hpp"
#include "render/draw/font.hpp"

namespace tapeloom {
namespace {

constexpr std::string_view kLog = "tapeloom::render";

}  // namespace

SessionAssets load_session_assets(const ProjectConfig& config, const CanvasLayout& layout) {
  SessionAssets assets{.cursor = CursorSprites::build(config.cursor, layout.cursor_scale)};
  if (auto font = Font::embedded()) assets.font = std::move(*font);
  else log_warn(kLog, "{}; keystroke badges, the phone clock and drop-file cards are left out", font.error().chain());
  return assets;
}

// How many times the camera can enlarge the canvas at most: its narrowest
// view, a keyframe's or a followed point's.
double largest_zoom(const ZoomConfig& zoom) {
  // Starting at 1 keeps the result from falling below the unzoomed size. Sides are fractions of
  // the canvas: a view 0.5 wide and 0.25 high gives max(2, 4) = 4. Zero, negative and non-finite
  // sides are passed over.
  double g = 1.0;
  auto view = [&g](double w, double h) {
    for (double side : {w, h})
      if (side > 0 && std::isfinite(side)) g = std::max(g, 1.0 / side);
  };
  for (const ZoomKeyframe& k : zoom.keyframes) view(k.rect.w, k.rect.h);
  for (const FollowSegment& s : zoom.follow_segments) view(s.viewport_w, s.viewport_h);
  return g;
}

void load_overlay_media(SessionAssets& assets, const OverlayTrack& overlays, std::uint32_t fps,
                        const CanvasLayout& layout, const ZoomConfig& zoom) {
  // The sources are loaded first because the window planning works on the loaded entries.
  assets.overlays = load_overlay_sources(overlays.layers, fps);
  plan_overlay_windows(assets.overlays, overlays, layout.canvas_width, layout.canvas_height, layout.content_width,
                       layout.content_height, largest_zoom(zoom));
}

void load_overlay_assets(SessionAssets& assets, const SessionTracks& tracks, const CanvasLayout& layout) {
  // Equal counts stand for "already loaded": build_session_tracks loads the media itself when it
  // is given assets, and this avoids reading them a second time. Without layers both counts are 0
  // and nothing is loaded.
  if (assets.overlays.size() != tracks.overlays.layers.size())
    load_overlay_media(assets, tracks.overlays, tracks.fps, layout, tracks.zoom);
  if (assets.font) assets.drop_cards = build_dropfile_card_pictures(tracks.dropfiles.gestures, *assets.font);
}

}  // namespace tapeloom
