#include "render/session_assets.hpp"

namespace tapeloom {

SessionAssets load_session_assets(const ProjectConfig& config, const CanvasLayout& layout) {
  return SessionAssets{.cursor = CursorSprites::build(config.cursor, layout.cursor_scale)};
}

}  // namespace tapeloom
