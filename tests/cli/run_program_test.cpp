// A recording test runs `tapeloom record` again only when the product said its
// capture start was starved of the window's first frame; any other failure
// stands at the first run.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "run_program.hpp"

namespace tapeloom {
namespace {

// The product's words for an attempt whose first frame came too late, and for
// one failed on purpose by TAPELOOM_TEST_CAPTURE_START_FAIL.
const std::string kStarved =
    "X11 capture produced no frames within 5s. Ensure the target window is visible and Xvfb is running if headless.";
std::string injected(int attempt) {
  return "macOS API error: startCapture timed out (injected test fault, attempt " + std::to_string(attempt) + ")";
}

// A session's failed start as the run prints it.
std::string failed_start(const std::string& session, const std::vector<std::string>& attempts) {
  std::string text = "✗ " + session + "\n  capture failed after " + std::to_string(attempts.size()) + " attempt(s):\n";
  for (std::size_t i = 0; i < attempts.size(); ++i) text += "    [" + std::to_string(i + 1) + "] " + attempts[i] + "\n";
  return text;
}

TEST(RecordUntilStarted, OnlyACaptureStartStarvedOfItsFirstFrameCountsAsStarved) {
  const std::string kHint = "  Is another recording running on this machine?\n";
  const std::string kRetrying = "⚠ capture didn't start (attempt 1/3) — retrying in 2.4s\n";
  struct Case {
    const char* what;
    std::string output;
    bool starved;
  } cases[] = {
      {"every attempt starved", kRetrying + failed_start("clip", {kStarved, kStarved, kStarved}) + "\nFailed\n",
       true},
      {"an injected attempt, then starved ones, in two sessions",
       failed_start("first", {injected(1), kStarved, kStarved}) + kHint +
           failed_start("second", {injected(1), kStarved, kStarved}) + kHint +
           "error: 2 videos failed:\n    first: capture_start_failed: capture failed after 3 attempt(s):   [1] " +
           injected(1) + "\n",
       true},
      {"every attempt injected", failed_start("clip", {injected(1), injected(2), injected(3)}) + kHint, false},
      {"a display that went away",
       failed_start("clip", {kStarved, "X11 capture failed at startup: X11 connect failed: connection refused",
                             kStarved}),
       false},
      {"a frame size the encoder refuses",
       failed_start("clip", {"X11 capture failed before producing a frame: ffmpeg exited with exit status: 1: ",
                             kStarved, kStarved}),
       false},
      {"a starved session beside one refused for good",
       failed_start("a", {kStarved, kStarved, kStarved}) + "✗ b\n  Permission denied by the X server\n", false},
      {"a starved session beside a script error",
       "✗ b\n  TypeError: s.clik is not a function\n" + failed_start("a", {kStarved, kStarved, kStarved}), false},
      {"a permission refused at once", "✗ clip\n  Permission denied by the X server\n", false},
      {"a wedged capture layer", "✗ clip\n  capture startup watchdog fired after 60s — capture layer wedged\n",
       false},
      {"a start retried before the script failed", kRetrying + "✗ clip\n  TypeError: s.clik is not a function\n",
       false},
      {"a list of attempts cut short", "✗ clip\n  capture failed after 3 attempt(s):\n    [1] " + kStarved + "\n",
       false},
      {"no failed session", kRetrying + "✓ clip\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::capture_start_starved(c.output), c.starved) << c.what << "\n" << c.output;
  }
}

TEST(RecordUntilStarted, RecordsAgainAfterAStarvedStartAndNeverAfterAnyOtherFailure) {
  const testing::ProgramRun starved{1, failed_start("clip", {kStarved, kStarved, kStarved}), "error: clip\n"};
  const testing::ProgramRun done{0, "✓ clip\n", ""};
  const testing::ProgramRun broken{1, "✗ clip\n  TypeError: s.clik is not a function\n", ""};
  struct Case {
    const char* what;
    std::vector<testing::ProgramRun> runs;
    int recorded;  // how many runs are made
  } cases[] = {
      {"recorded at once", {done}, 1},
      {"a script error", {broken, done}, 1},
      {"starved once", {starved, done}, 2},
      {"starved, then a script error", {starved, broken, done}, 2},
      {"starved every time", {starved, starved, starved, done}, testing::kRecordRuns},
  };
  for (const Case& c : cases) {
    int recorded = 0, cleared = 0;
    const auto run = testing::record_until_started(
        [&] {
          ++recorded;
          EXPECT_EQ(cleared, recorded - 1) << c.what << ": a run after one that was not cleared";
          return c.runs[recorded - 1];
        },
        [&] { ++cleared; });
    EXPECT_EQ(recorded, c.recorded) << c.what;
    EXPECT_EQ(run.out, c.runs[c.recorded - 1].out) << c.what << ": the last run's outcome is the test's";
  }
}

// A line of the runner's that the tool could not read fails the test whose
// run it was, quoting the tool's words, unless the run named a runner of its
// own (which may send such lines on purpose). The project's own runner named
// in the environment, as a build outside the source tree needs, keeps the
// check.
TEST(RunProgram, ARunWhoseRunnerSentALineTheToolRefusedFailsItsTest) {
  const std::string refused =
      "WARN tapeloom_capture::ipc_server: IPC: failed to parse client message: invalid type: floating point "
      "`1310.7001953125`, expected u64";
  const std::string tool = "printf '%s\\n' '✓ clip' '" + refused + "' >&2";
  const std::string own = (testing::source_dir() / "dist/runner/index.js").string();
  const std::string own_again = (testing::source_dir() / "dist/runner/../runner/index.js").string();
  for (const std::optional<std::string>& named : {std::optional<std::string>(), std::optional(own),
                                                   std::optional(own_again)}) {
    if (named && !testing::runner_built()) continue;
    SCOPED_TRACE(named.value_or("no runner named"));
    const testing::ScopedEnv env("TAPELOOM_RUNNER", named);
    EXPECT_NONFATAL_FAILURE(testing::run_program(tool), refused);
    EXPECT_NONFATAL_FAILURE(testing::run_program(tool, "NO_COLOR=1"), "so the video lacks it:\n" + refused + "\n");
    EXPECT_NONFATAL_FAILURE(testing::run_program("TAPELOOM_RUNNER=" + own_again + " " + tool), refused);
    testing::run_program(tool, "TAPELOOM_RUNNER=/x/fake_runner.mjs");
    testing::run_program("TAPELOOM_RUNNER=/x/fake_runner.mjs " + tool);
    testing::run_program("printf '%s\\n' 'WARN tapeloom_capture::ipc_server: IPC: connection closed' >&2");
  }
  const testing::ScopedEnv foreign("TAPELOOM_RUNNER", "/x/fake_runner.mjs");
  testing::run_program(tool);
}

}  // namespace
}  // namespace tapeloom
