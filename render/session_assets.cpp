#include "render/session_assets.hpp"

#include "core/log.hpp"

namespace tapeloom {
namespace {

constexpr std::string_view kLog = "tapeloom::render";

}  // namespace

SessionAssets load_session_assets(const ProjectConfig& config, const CanvasLayout& layout) {
  SessionAssets assets{.cursor = CursorSprites::build(config.cursor, layout.cursor_scale)};
  if (auto font = Font::embedded()) assets.font = std::move(*font);
  else log_warn(kLog, "{}; keystroke badges and the phone clock are left out", font.error().chain());
  return assets;
}

}  // namespace tapeloom
