#pragma once
// Rendering one captured session directory into its finished video.
#include "core/error.hpp"
#include "core/session_dir.hpp"
#include "render/render_progress.hpp"
#include "render/session_steps.hpp"

namespace tapeloom {

// Reads the session's metadata.jsonl and intermediate.mov and writes
// output/<name>.mp4. Runs every step on the calling thread (the ffmpeg
// children run beside it) and shares nothing with other calls, so sessions
// may render in parallel on different threads. Logs to "tapeloom::render";
// the progress line gets "<label> · <p>%" messages.
// How much of the machine one render takes when several run at once.
struct RenderShare {
  std::uint32_t encoder_threads = 0;    // the encoder's worker threads; 0: ffmpeg's own choice
  std::uint32_t encoder_lookahead = 0;  // frames the encoder looks ahead; 0: its own choice
};

Result<RenderOutput> render_session(const SessionDir& session, const RenderProgress& progress,
                                    const RenderShare& share = {});

}  // namespace tapeloom
