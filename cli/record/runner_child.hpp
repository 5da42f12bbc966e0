#pragma once
// The script runner child: which files it can run, where the runner program
// lies, and starting it for one script.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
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

// Starts `node <runner> <script> [--only P]... [--skip P]... --max-parallel N`
// with TAPELOOM_SOCK set to `socket_path`, standard input from /dev/null and
// both output streams piped. The child leads its own process group, so the
// browsers it launches can be ended with it; it is registered for Ctrl-C.
Result<Child> spawn_runner(const std::filesystem::path& script, const std::filesystem::path& socket_path,
                           const std::vector<std::string>& only, const std::vector<std::string>& skip,
                           std::uint64_t max_parallel);

// Ends the runner and everything in its process group: SIGTERM, then SIGKILL
// once `grace` has passed, and reaps it. A runner that has already exited
// (and been reaped) still has what is left of its group ended the same way.
void end_runner(Child& runner, std::chrono::milliseconds grace = std::chrono::milliseconds(150));

}  // namespace tapeloom
