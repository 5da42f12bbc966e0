#pragma once
// The orchestrator's record of each recording session of one script run.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/metadata_writer.hpp"
#include "cli/record/capture_layer.hpp"
#include "cli/record/owned_session_dir.hpp"
#include "core/error.hpp"

namespace tapeloom {

// An open session, from its `start` to its `stop`, `abort` or discard. Owned
// by the script's task; nothing else touches it.
struct ActiveSession {
  OwnedSessionDir dir;
  MetadataWriter writer;  // metadata.jsonl
  std::filesystem::path out_dir;  // receives the finished files
  std::chrono::steady_clock::time_point started_at;
  std::unique_ptr<SessionCapture> capture;  // taken at stop or abort
  double page_width = 0;   // turns the runner's pointer positions into fractions
  double page_height = 0;
  std::uint32_t fps = 0;
  // The first failed write of metadata.jsonl, naming the file; later cues
  // are not written. The session then fails at its end, the run goes on.
  std::optional<Error> metadata_error;

  const std::string& name() const { return dir.dir.name; }
};

// A session that stopped with captured frames, waiting for its render.
struct CompletedSession {
  std::string session_id;
  OwnedSessionDir dir;
  std::filesystem::path out_dir;
  std::uint64_t frame_count = 0;
  double duration_s = 0;
};

using SessionMap = std::map<std::string, ActiveSession, std::less<>>;

}  // namespace tapeloom
