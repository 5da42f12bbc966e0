#pragma once
// A session directory together with what this run added to it, so removing
// the session takes away only what the run made: a sessions directory given
// with --sessions-dir may already hold a directory of the same name, and its
// earlier contents are not ours to delete. The directory is locked for as
// long as the session is in use, so a second run given the same sessions
// directory and session name is refused instead of writing into it.
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/error.hpp"
#include "core/session_dir.hpp"

namespace tapeloom {

// An exclusive flock(2) on a session directory, held from the session's start
// until its render and clean-up have ended (the last copy of the owning
// OwnedSessionDir goes). The descriptor is close-on-exec, so no child keeps
// the lock after this run lets it go.
class SessionDirLock {
 public:
  explicit SessionDirLock(int fd) : fd_(fd) {}
  ~SessionDirLock();
  SessionDirLock(const SessionDirLock&) = delete;
  SessionDirLock& operator=(const SessionDirLock&) = delete;

 private:
  int fd_;
};

struct OwnedSessionDir {
  SessionDir dir;
  bool created_dir = false;     // the session directory itself is new
  bool created_chrome = false;  // chrome/ is new
  bool created_output = false;  // output/ is new
  // Null only where the file system cannot lock a directory.
  std::shared_ptr<const SessionDirLock> lock;
};

// The text of the refusal when another run holds the session directory.
std::string session_dir_in_use_text(const std::filesystem::path& dir);

// SessionDir::create, noting which directories did not exist before, with
// the session directory locked before anything inside it is made. A
// directory another run holds fails with session_dir_in_use_text and is left
// as it is.
Result<OwnedSessionDir> create_owned_session_dir(const std::filesystem::path& run_dir, std::string_view name);

// Refuses a session name whose files could not be written: the longest name
// a session gives a file is its video's, <name>.mp4 (its subtitles, <name>.srt,
// are as long), written in <run_dir>/<name>/output/ and copied into `out_dir`;
// each must fit the file-name limit of its file system, and its path the
// limit for paths. Checked at the session's start, so a name that is too long
// is not found only after the whole recording, at the render's last write.
Status check_session_file_names(std::string_view name, const std::filesystem::path& run_dir,
                                 const std::filesystem::path& out_dir);

// A directory this run created goes with everything in it; in one that was
// there before, only the files a recording and its render write are removed
// (metadata.jsonl, intermediate.mov, video_only.mp4, output/<name>.mp4 and
// .srt) with the subdirectories the run created. Errors are ignored.
void remove_session_files(const OwnedSessionDir& session);

}  // namespace tapeloom
