#pragma once
// After the runner has finished: every session that stopped with captured
// frames is rendered by its own task, at most `concurrency` at once; then the
// session directories are tidied and the script's status line printed.
#include <cstdint>
#include <vector>

#include "cli/record/active_session.hpp"
#include "cli/record/render_task.hpp"
#include "cli/ui.hpp"
#include "core/error.hpp"

namespace tapeloom {

// Each of `sessions` renders when at most `concurrency` run at once on
// `cores`: one render alone leaves its encoder ffmpeg's own thread count;
// several share the cores between their encoders (each one and a half threads
// per core of its part) and look ahead kSharedLookahead frames, which
// otherwise each start threads and frame buffers for every core and crowd
// each other out.
inline constexpr std::uint32_t kSharedLookahead = 10;
RenderShare render_share(std::uint64_t concurrency, std::size_t sessions, unsigned cores);

// Fails with "<n> session(s) failed to render" when any render failed; the
// directories of those sessions are kept and the error names them, so the
// recordings are not lost.
// Without `print_status_line` the caller prints it.
Status render_completed_sessions(const std::vector<CompletedSession>& completed, std::uint64_t concurrency,
                                 bool keep_intermediate, const UiHandle& ui, const RenderFn& render,
                                 bool print_status_line = true);

}  // namespace tapeloom
