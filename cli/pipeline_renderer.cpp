/*
 * Supplies a render function that fails for every session, naming the session's directory path.
 */
#include "cli/render_task.hpp"

namespace tapeloom {

RenderFn pipeline_renderer() {
  return [](const SessionDir& session, std::shared_ptr<ProgressBar>) -> Result<RenderedVideo> {
    return fail("rendering is not available in this build: " + session.path.string());
  };
}

}  // namespace tapeloom
