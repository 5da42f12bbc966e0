#include "render/session_assets.hpp"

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

void load_overlay_assets(SessionAssets& assets, const SessionTracks& tracks, const CanvasLayout& layout) {
  assets.overlays = load_overlay_sources(tracks.overlays.layers, tracks.fps);
  // A layer's visible part never exceeds the canvas: set its buffer aside
  // now, so that a moving overlay allocates nothing mid-render.
  for (OverlayMedia& m : assets.overlays)
    if (m.kind != OverlayMedia::Kind::placeholder) m.scaler.reserve(layout.canvas_width, layout.canvas_height);
  if (assets.font) assets.drop_cards = build_dropfile_card_pictures(tracks.dropfiles.gestures, *assets.font);
}

}  // namespace tapeloom
