#pragma once
// Runs a program of the build with extra environment and returns its exit
// status, standard output and standard error.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/test_env.hpp"

namespace tapeloom::testing {

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// The lines of `output` (with their line feeds) on which the tool says it
// could not read a line its runner sent: the cue on it is lost, and the
// video lacks it whatever the run reports.
inline std::string refused_cues(std::string_view output) {
  std::string refused;
  while (!output.empty()) {
    const auto nl = output.find('\n');
    const std::string_view line = output.substr(0, nl);
    output.remove_prefix(nl == std::string_view::npos ? output.size() : nl + 1);
    if (line.find("failed to parse client message") != std::string_view::npos) (refused += line) += '\n';
  }
  return refused;
}

// Whether every runner that `command` and the environment name with
// TAPELOOM_RUNNER is the project's own dist/runner/index.js (as a build
// outside the source tree names it), or none is named.
inline bool runs_own_runner(std::string_view command) {
  const auto own = [](std::string_view path) {
    std::error_code ec;
    return std::filesystem::equivalent(std::filesystem::path(path), source_dir() / "dist/runner/index.js", ec);
  };
  if (const char* named = std::getenv("TAPELOOM_RUNNER"); named && !own(named)) return false;
  constexpr std::string_view kName = "TAPELOOM_RUNNER=";
  for (auto at = command.find(kName); at != std::string_view::npos; at = command.find(kName, at + 1)) {
    const std::string_view value = command.substr(at + kName.size());
    if (!own(value.substr(0, value.find_first_of(" \t'\";")))) return false;
  }
  return true;
}

// `command` is a shell command line (programs of the build by full path);
// `env_prefix` is put before it, e.g. "NO_COLOR=1 BROWSER=/x". A run with the
// project's own runner (no other one named by TAPELOOM_RUNNER, as the tests
// that send malformed lines on purpose do) fails the calling test when the
// tool refused any line of it.
inline ProgramRun run_program(const std::string& command, const std::string& env_prefix = "") {
  TempDir dir;
  ProgramRun r;
  run_shell("cd " + dir.path().string() + " && " + env_prefix + " " + command + " >" + (dir / "out").string() +
                " 2>" + (dir / "err").string() + " </dev/null; echo $? >" + (dir / "status").string(),
            nullptr);
  r.status = std::stoi(read_file(dir / "status"));
  r.out = read_file(dir / "out");
  r.err = read_file(dir / "err");
  if (const std::string refused = refused_cues(r.out + r.err);
      !refused.empty() && runs_own_runner(env_prefix + " " + command)) {
    ADD_FAILURE() << "tapeloom refused what its runner sent, so the video lacks it:\n" << refused;
  }
  return r;
}

inline std::string tapeloom_bin() { return (build_dir() / "bin" / "tapeloom").string(); }
inline std::string fake_tapeloom_bin() { return (tools_dir() / "fake_tapeloom").string(); }

// Whether the script runner is built.
inline bool runner_built() { return std::filesystem::exists(source_dir() / "dist/runner/index.js"); }

// Whether `tapeloom record` can drive a browser here: Chromium is installed
// and the runner is built.
inline bool can_record() { return std::filesystem::exists("/usr/bin/chromium") && runner_built(); }

// Whether the output of a `tapeloom record` run (without colour) reports only
// sessions whose capture did not start because, in every one of the product's
// attempts, the window's first frame was not written within the product's
// limit: what a machine too busy to hand the frame over in time makes it say.
// An attempt failed by TAPELOOM_TEST_CAPTURE_START_FAIL is the test's own doing
// and counts as neither. Any other failure a session reports (a display that
// cannot be reached, a window that cannot be grabbed, a wedged capture layer,
// a script error) is a real one, and then the run was not starved.
inline bool capture_start_starved(std::string_view output) {
  constexpr std::string_view kHeader = "  capture failed after ";
  constexpr std::string_view kStarved = "X11 capture produced no frames within ";
  constexpr std::string_view kInjected = "(injected test fault, attempt ";
  auto next_line = [&output]() {
    const auto nl = output.find('\n');
    const std::string_view line = output.substr(0, nl);
    output.remove_prefix(nl == std::string_view::npos ? output.size() : nl + 1);
    return line;
  };
  // Each failed session is a block: "✗ <session>", then its error's lines
  // indented by two spaces.
  bool starved = false;
  while (!output.empty()) {
    if (!next_line().starts_with("✗ ")) continue;
    std::string_view line = next_line();
    if (!line.starts_with(kHeader)) return false;
    line.remove_prefix(kHeader.size());
    int attempts = 0;
    if (std::from_chars(line.data(), line.data() + line.size(), attempts).ec != std::errc{}) return false;
    bool any_starved = false;
    for (int i = 1; i <= attempts; ++i) {
      std::string_view attempt = next_line();
      const std::string number = "    [" + std::to_string(i) + "] ";
      if (!attempt.starts_with(number)) return false;
      attempt.remove_prefix(number.size());
      if (attempt.starts_with(kStarved)) any_starved = true;
      else if (attempt.find(kInjected) == std::string_view::npos) return false;
    }
    if (!any_starved) return false;
    starved = true;
  }
  return starved;
}

// How many times in all a test runs a whole `tapeloom record` whose capture
// start was starved, before it takes the last run's outcome as it is.
inline constexpr int kRecordRuns = 3;

// `record()` runs a whole `tapeloom record`; while its run fails with a
// starved capture start (and only then), `clear()` removes what the run left
// and `record()` runs again, at most kRecordRuns times in all.
inline ProgramRun record_until_started(const std::function<ProgramRun()>& record,
                                       const std::function<void()>& clear = [] {}) {
  ProgramRun run = record();
  for (int runs = 1; runs < kRecordRuns && run.status != 0 && capture_start_starved(run.out + run.err); ++runs) {
    std::cerr << "[ retry    ] the capture start was starved of its first frame; recording again:\n"
              << run.out << run.err;
    clear();
    run = record();
  }
  return run;
}

// Removes the session directories and videos that a run of record_kept (or
// one given the same --sessions-dir and --out-dir) left in `dir`.
inline void clear_recordings(const std::filesystem::path& dir) {
  std::filesystem::remove_all(dir / "sessions");
  std::filesystem::remove_all(dir / "videos");
}

// `tapeloom record` of `scripts` (taken from `dir` when relative) on
// `display`, keeping the session directories under dir/sessions and writing
// the videos to dir/videos; `options` go on the command line (`--fps 30`
// unless they give one).
inline ProgramRun record_kept(const std::filesystem::path& dir, const std::vector<std::filesystem::path>& scripts,
                              const std::string& display, const std::string& options = "") {
  std::string paths;
  for (const auto& script : scripts) paths += " " + (dir / script).string();
  const std::string fps = options.find("--fps") == std::string::npos ? " --fps 30" : "";
  return record_until_started(
      [&] {
        return run_program(tapeloom_bin() + " record" + paths + " --keep-intermediate" + fps + " --sessions-dir " +
                               (dir / "sessions").string() + " --out-dir " + (dir / "videos").string() + " " +
                               options,
                           "NO_COLOR=1 DISPLAY=" + display);
      },
      [&] { clear_recordings(dir); });
}

// The same for one script at `fps` frames a second.
inline ProgramRun record_kept(const std::filesystem::path& dir, const std::filesystem::path& script,
                              const std::string& display, int fps = 30) {
  return record_kept(dir, std::vector{script}, display, "--fps " + std::to_string(fps));
}

}  // namespace tapeloom::testing
