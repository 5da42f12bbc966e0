#pragma once
// Rendering one captured session directory into its finished video.
#include "core/error.hpp"
#include "core/session_dir.hpp"
#include "render/render_progress.hpp"
#include "render/session_steps.hpp"

namespace tapeloom {

// How much of the machine one render takes when several run at once.
struct RenderShare {
  std::uint32_t encoder_threads = 0;    // the encoder's worker threads; 0: ffmpeg's own choice
  std::uint32_t encoder_lookahead = 0;  // frames the encoder looks ahead; 0: its own choice
};

// Reads the session's metadata.jsonl and intermediate.mov and writes
// output/<name>.mp4. Runs its steps on the calling thread (the ffmpeg
// children, the decoding, writing and row-band threads of the frame loop and
// the opening of the GPU background renderer run beside it, owned by the
// call) and shares nothing with other calls, so sessions may render in
// parallel on different threads. Logs to "tapeloom::render"; the progress
// line gets "<label> · <p>%" messages.
Result<RenderOutput> render_session(const SessionDir& session, const RenderProgress& progress,
                                    const RenderShare& share = {});

}  // namespace tapeloom
