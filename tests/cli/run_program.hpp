#pragma once
// Runs a program of the build with extra environment and returns its exit
// status, standard output and standard error.
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_env.hpp"

namespace tapeloom::testing {

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// `command` is a shell command line (programs of the build by full path);
// `env_prefix` is put before it, e.g. "NO_COLOR=1 BROWSER=/x".
inline ProgramRun run_program(const std::string& command, const std::string& env_prefix = "") {
  TempDir dir;
  ProgramRun r;
  run_shell("cd " + dir.path().string() + " && " + env_prefix + " " + command + " >" + (dir / "out").string() +
                " 2>" + (dir / "err").string() + " </dev/null; echo $? >" + (dir / "status").string(),
            nullptr);
  r.status = std::stoi(read_file(dir / "status"));
  r.out = read_file(dir / "out");
  r.err = read_file(dir / "err");
  return r;
}

inline std::string tapeloom_bin() { return (build_dir() / "bin" / "tapeloom").string(); }
inline std::string fake_tapeloom_bin() { return (tools_dir() / "fake_tapeloom").string(); }

// Whether the script runner is built.
inline bool runner_built() { return std::filesystem::exists(source_dir() / "dist/runner/index.js"); }

// Whether `tapeloom record` can drive a browser here: Chromium is installed
// and the runner is built.
inline bool can_record() { return std::filesystem::exists("/usr/bin/chromium") && runner_built(); }

// `tapeloom record` of `scripts` (taken from `dir` when relative) on
// `display`, keeping the session directories under dir/sessions and writing
// the videos to dir/videos; `options` go on the command line (`--fps 30`
// unless they give one).
inline ProgramRun record_kept(const std::filesystem::path& dir, const std::vector<std::filesystem::path>& scripts,
                              const std::string& display, const std::string& options = "") {
  std::string paths;
  for (const auto& script : scripts) paths += " " + (dir / script).string();
  const std::string fps = options.find("--fps") == std::string::npos ? " --fps 30" : "";
  return run_program(tapeloom_bin() + " record" + paths + " --keep-intermediate" + fps + " --sessions-dir " +
                         (dir / "sessions").string() + " --out-dir " + (dir / "videos").string() + " " + options,
                     "NO_COLOR=1 DISPLAY=" + display);
}

// The same for one script at `fps` frames a second.
inline ProgramRun record_kept(const std::filesystem::path& dir, const std::filesystem::path& script,
                              const std::string& display, int fps = 30) {
  return record_kept(dir, std::vector{script}, display, "--fps " + std::to_string(fps));
}

}  // namespace tapeloom::testing
