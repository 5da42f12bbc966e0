/*
 * Checks what the user gets to see when the program fails: the wording, the colour and the exit
 * status. print_error and report_error are called in process while CaptureFd collects standard
 * error. The last test runs the executable given by fake_tapeloom_bin on small script files and
 * compares status and standard error for each outcome.
 */
#include "cli/cli.hpp"

#include <gtest/gtest.h>

#include "cli/capture_output.hpp"
#include "cli/run_program.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

using testing::CaptureFd;
using testing::ScopedEnv;

struct ReportCase {
  std::string message;
  bool color;
  std::string expected;
};

// The message is split at its first line break. The head follows the red label in bold, and the
// rest is dimmed as one block. A line break at the very end adds no empty rest, so "head\n" prints
// a single line.
TEST(ErrorReport, UserErrorsPrintHeadAndRest) {
  const std::string red_bold = "\x1b[31;1m", reset = "\x1b[0m", bold = "\x1b[1m", dim = "\x1b[2m";
  const ReportCase cases[] = {
      {"script not found: a.mjs", false, "error: script not found: a.mjs\n"},
      {"head\n", false, "error: head\n"},
      {"head\n  help: x\n  example: y", false, "error: head\n  help: x\n  example: y\n"},
      {"plain", true, red_bold + "error:" + reset + " " + bold + "plain" + reset + "\n"},
      {"head\nb\nc", true, red_bold + "error:" + reset + " " + bold + "head" + reset + "\n" + dim + "b\nc" + reset + "\n"},
  };
  for (const auto& c : cases) {
    // Presence alone counts: an empty FORCE_COLOR forces colour into a file,
    // an empty NO_COLOR turns it off.
    ScopedEnv force("FORCE_COLOR", c.color ? std::optional<std::string>("") : std::nullopt);
    // Set in every case, so the coloured ones also prove that FORCE_COLOR wins over NO_COLOR.
    ScopedEnv no("NO_COLOR", "");
    CaptureFd err(2);
    print_error(c.message);
    EXPECT_EQ(err.take(), c.expected);
  }
}

// A system error prints its context and the system's text behind a plain "Error:", even though
// colour is forced. A user error takes the coloured form of print_error and drops the context
// added to it.
TEST(ErrorReport, OtherErrorsPrintTheirChain) {
  ScopedEnv force("FORCE_COLOR", "");
  CaptureFd err(2);
  report_error(Error::sys("failed to read current working directory for --out-dir", ENOENT));
  report_error(Error::user("a\nb").context("ignored context"));
  EXPECT_EQ(err.take(),
            "Error: failed to read current working directory for --out-dir: No such file or directory\n"
            "\x1b[31;1merror:\x1b[0m \x1b[1ma\x1b[0m\n\x1b[2mb\x1b[0m\n");
}

// The env text holds further assignments for the env command that starts the program.
struct ExitCase {
  std::string script;
  std::string env;
  int status;
  std::string err;  // standard error exactly, or a part of it when `contains`
  bool contains = false;
};

// The script files are empty, so the outcome hangs on the name alone, and missing.mjs is
// deliberately not created. A panic ends with status 101 and prints nothing unless TAPELOOM_LOG is
// present, even if empty.
TEST(ProcessExit, StatusAndFinalReportPerOutcome) {
  testing::TempDir dir;
  for (const char* name : {"ok.mjs", "fail.mjs", "user.mjs", "panic.mjs"}) testing::write_file(dir / name, "");
  const ExitCase cases[] = {
      {"ok.mjs", "", 0, ""},
      {"fail.mjs", "", 1, "Error: failed to spawn runner: No such file or directory\n"},
      {"user.mjs", "NO_COLOR=1", 1, "error: Playwright script failed\n"},
      {"panic.mjs", "", 101, ""},
      {"panic.mjs", "TAPELOOM_LOG=", 101, "thread 'main' panicked:\ninvariant broken in panic.mjs\n", true},
      {"missing.mjs", "NO_COLOR=1", 1, "error: script not found: missing.mjs\n"},
      // One line, and no runner started to find out.
      {"ok.mjs", "NO_COLOR=1 DISPLAY=", 1,
       "error: no X display to record on: DISPLAY is empty; set DISPLAY to a running X server, or unset it and set "
       "TAPELOOM_XVFB=1 to start a private Xvfb\n"},
  };
  for (const auto& c : cases) {
    // The fake recorder needs no display, but the run wants one named.
    std::string env = "env -u TAPELOOM_LOG -u CI -u TAPELOOM_XVFB DISPLAY=:fake " + c.env;
    // The change of directory lets the bare script names resolve. Later assignments win in env, so
    // a case with "DISPLAY=" replaces the :fake set before it.
    auto run = testing::run_program("cd " + dir.path().string() + " && " + env + " " + testing::fake_tapeloom_bin() +
                                    " record " + c.script);
    EXPECT_EQ(run.status, c.status) << c.script << " " << c.env;
    if (c.contains) EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    else EXPECT_EQ(run.err, c.err) << c.script << " " << c.env;
  }
}

}  // namespace
}  // namespace tapeloom
