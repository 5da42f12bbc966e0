#pragma once
// The script runner child: which files it can run, where the runner program
// lies, and starting it for one script.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/child_process.hpp"
#include "core/error.hpp"

namespace tapeloom {

// True when the path's last component has an extension (the text after its
// last "."; a name whose only "." is its first character has none) that is
// valid UTF-8 and, ignoring ASCII case, is "ts", "js" or "mjs". Reads nothing
// from the file system.
bool is_supported_script(const std::filesystem::path& path);

inline constexpr std::string_view kRunnerNotFoundText =
    "Could not locate the tapeloom runner (dist/runner/index.js). Build the TS side (`npm run build:ts`) or set "
    "TAPELOOM_RUNNER=/path/to/dist/runner/index.js.";

// TAPELOOM_RUNNER when set (unchecked, as given); else dist/runner/index.js
// three levels above `executable` (<root>/build/bin/tapeloom -> <root>/dist/...)
// when something exists there.
Result<std::filesystem::path> locate_runner(const std::filesystem::path& executable);

// The runner's arguments after the program name (`node`).
std::vector<std::string> runner_args(const std::filesystem::path& runner, const std::filesystem::path& script,
                                     const std::vector<std::string>& only, const std::vector<std::string>& skip,
                                     std::uint64_t max_parallel);

// The longest TMPDIR with which chromium starts: it makes its single-instance
// socket at $TMPDIR/org.chromium.Chromium.XXXXXX/SingletonSocket and stops at
// once when that does not fit a socket address (107 bytes and a NUL).
inline constexpr std::size_t kLongestBrowserTmpdir =
    107 - std::string_view("/org.chromium.Chromium.XXXXXX/SingletonSocket").size();

// The folder a runner gets as its TMPDIR, where the browser keeps its
// profile: made by us ("tapeloom-runner-XXXXXX") under TMPDIR, or under /tmp
// when a folder under TMPDIR would be too long for the browser, and listed
// for Ctrl-C (and so for the reaper) while it exists. Releasing it ends every
// process that still works in it (a browser outlives a killed runner for
// about a second, in a session of its own, writing its profile as it goes)
// and then removes it with everything in it.
class RunnerTempDir {
 public:
  static Result<RunnerTempDir> create();
  RunnerTempDir(RunnerTempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  RunnerTempDir& operator=(RunnerTempDir&&) = delete;
  ~RunnerTempDir() { release(); }
  const std::filesystem::path& path() const { return path_; }
  void release();

 private:
  explicit RunnerTempDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;  // empty once released
};

// Starts `node <runner> <script> [--only P]... [--skip P]... --max-parallel N`
// with TAPELOOM_SOCK set to `socket_path`, TMPDIR to `temp_dir`, standard
// input from /dev/null and both output streams piped. The child leads its own
// process group, so what it starts in it can be ended with it; it is
// registered for Ctrl-C.
Result<Child> spawn_runner(const std::filesystem::path& script, const std::filesystem::path& socket_path,
                           const std::filesystem::path& temp_dir, const std::vector<std::string>& only,
                           const std::vector<std::string>& skip, std::uint64_t max_parallel);

// Ends the runner and everything in its process group: SIGTERM, then SIGKILL
// once `grace` has passed, and reaps it. A runner that has already exited
// (and been reaped) still has what is left of its group ended the same way.
void end_runner(Child& runner, std::chrono::milliseconds grace = std::chrono::milliseconds(150));

}  // namespace tapeloom
