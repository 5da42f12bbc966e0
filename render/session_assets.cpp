#include "render/session_assets.hpp"

namespace tapeloom {

SessionAssets load_session_assets(const ProjectConfig&, const CanvasLayout& layout) {
  return SessionAssets{.cursor_scale = layout.cursor_scale};
}

}  // namespace tapeloom
