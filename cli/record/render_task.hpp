#pragma once
// Rendering one captured session: waits for a permit of the script's render
// semaphore, shows a spinner while the render runs, copies <name>.mp4 (and
// <name>.srt) into the session's output directory, adds the video to the run
// totals and prints the result lines.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "render/render_session.hpp"
#include "cli/terminal.hpp"
#include "cli/ui.hpp"
#include "core/error.hpp"
#include "core/fifo_semaphore.hpp"
#include "core/session_dir.hpp"

namespace tapeloom {


// Renders a session directory into its output/<name>.mp4, reporting progress
// on `line` (a hidden line when the display is not shown).
using RenderFn = std::function<Result<RenderOutput>(const SessionDir& session, std::shared_ptr<ProgressBar> line,
                                                    const RenderShare& share)>;

// The render pipeline.
RenderFn pipeline_renderer();

// "✓ name.mp4 · 1920x1080 · 30fps · 4.2 MB" (coloured with ×).
std::string render_result_line(const std::string& name, const RenderOutput& video, bool use_color);
// The destination as shown below the result line: relative to `cwd` when
// inside it ("./videos/a.mp4"), else absolute.
std::string render_path_text(const std::filesystem::path& destination, const std::filesystem::path& cwd);

// The task body. The error has already been shown as an error block.
Result<std::string> render_session_task(SessionDir session, std::filesystem::path out_dir,
                                        std::shared_ptr<FifoSemaphore> semaphore, UiHandle ui,
                                        const RenderFn& render, const RenderShare& share = {});

}  // namespace tapeloom
