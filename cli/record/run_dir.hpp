#pragma once
// Where one script run keeps its session directories, and the guard that
// tidies that directory when the run ends.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "cli/ui.hpp"
#include "core/error.hpp"

namespace tapeloom {

// The option's value when given (0 included); else the processors available.
std::uint64_t default_concurrency(std::optional<std::uint64_t> option);

// Absolute text unchanged, any other joined to `cwd`; then lexically
// normalised.
std::filesystem::path resolve_out_dir(std::string_view text, const std::filesystem::path& cwd);

// XDG_CACHE_HOME when absolute, else <home>/.cache (HOME when non-empty, else
// the password entry's directory); without a home, TMPDIR as given, else /tmp.
std::filesystem::path user_cache_dir();

// <cache>/tapeloom/<local time %Y-%m-%dT%H-%M-%S.mmm>-<pid>.
std::filesystem::path default_run_dir(std::chrono::system_clock::time_point now, pid_t pid);

// Whether a session's folder can be made in the existing directory `dir`, as
// a session's start makes it: a probe folder is made there and removed. An
// error names the directory and the cause ("Read-only file system").
Status check_run_dir_writable(const std::filesystem::path& dir);

// Held for a whole script run. At its end a run directory that this run made
// up and created is removed when empty, or named when the intermediate files
// are kept; a directory given by the user, or one that existed already, is
// left alone.
class RunDirGuard {
 public:
  RunDirGuard(std::filesystem::path path, bool auto_created, bool keep, UiHandle ui)
      : path_(std::move(path)), auto_created_(auto_created), keep_(keep), ui_(std::move(ui)) {}
  ~RunDirGuard();
  RunDirGuard(const RunDirGuard&) = delete;
  RunDirGuard& operator=(const RunDirGuard&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool auto_created_;
  bool keep_;
  UiHandle ui_;
};

}  // namespace tapeloom
