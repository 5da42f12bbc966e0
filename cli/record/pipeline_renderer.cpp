/*
 * Adapts render_session to the RenderFn signature, showing its progress messages on the caller's
 * line.
 */
#include "render/render_session.hpp"
#include "cli/record/render_task.hpp"

namespace tapeloom {

RenderFn pipeline_renderer() {
  return [](const SessionDir& session, std::shared_ptr<ProgressBar> line, const RenderShare& share) {
    // Capturing the pointer by value lets copies of the callback keep the line alive.
    RenderProgress progress{.label = session.name,
                            .set_message = [line](const std::string& message) { line->set_message(message); }};
    return render_session(session, progress, share);
  };
}

}  // namespace tapeloom
