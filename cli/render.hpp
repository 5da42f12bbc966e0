#pragma once
// Rendering one captured session directory into its finished video.
#include <cstdint>
#include <filesystem>

#include "core/error.hpp"
#include "core/session_dir.hpp"
#include "render/render_progress.hpp"

namespace tapeloom {

struct RenderOutput {
  std::filesystem::path output_path;  // <session>/output/<name>.mp4
  std::uint64_t size = 0;             // bytes; 0 when the file cannot be looked at
  std::uint32_t width = 0;            // the encoded frame size (output section)
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
};

// Reads the session's metadata.jsonl and intermediate.mov and writes
// output/<name>.mp4. Runs every step on the calling thread (the ffmpeg
// children run beside it) and shares nothing with other calls, so sessions
// may render in parallel on different threads. Logs to "tapeloom::render";
// the progress line gets "<label> · <p>%" messages.
Result<RenderOutput> render_session(const SessionDir& session, const RenderProgress& progress);

}  // namespace tapeloom
