#pragma once
// A session directory together with what this run added to it, so removing
// the session takes away only what the run made: a sessions directory given
// with --sessions-dir may already hold a directory of the same name, and its
// earlier contents are not ours to delete.
#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "core/session_dir.hpp"

namespace tapeloom {

struct OwnedSessionDir {
  SessionDir dir;
  bool created_dir = false;     // the session directory itself is new
  bool created_chrome = false;  // chrome/ is new
  bool created_output = false;  // output/ is new
};

// SessionDir::create, noting which directories did not exist before.
Result<OwnedSessionDir> create_owned_session_dir(const std::filesystem::path& run_dir, std::string_view name);

// A directory this run created goes with everything in it; in one that was
// there before, only the files a recording and its render write are removed
// (metadata.jsonl, intermediate.mov, video_only.mp4, output/<name>.mp4 and
// .srt) with the subdirectories the run created. Errors are ignored.
void remove_session_files(const OwnedSessionDir& session);

}  // namespace tapeloom
