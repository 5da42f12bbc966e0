#include "cli/record.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "cli/capture_output.hpp"
#include "cli/logging.hpp"
#include "cli/open_issue.hpp"
#include "cli/parallel.hpp"
#include "cli/run_program.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;

// Records every call of the stand-in and answers by the script's name, as
// the fake_tapeloom tool does ("fail", "user", "panic", "slow"). Scripts
// named "slow" end last and beside another: they wait until the `quick`
// other scripts of the run have returned or, in a run of slow scripts only,
// until a second one runs, and then take 300 ms more. However late a loaded
// machine starts a script, neither order nor overlap changes.
class Recorder {
 public:
  // `quick` has to match the number of scripts in the run without "slow" in their name when slow
  // ones run beside them. Set too high, a slow script waits for returns that never come; left at
  // 0, it waits for a second script to be running instead.
  explicit Recorder(int quick = 0) : quick_(quick) {}

  // The returned function keeps a pointer to this Recorder and is called from several threads at
  // once, so the Recorder has to outlive the run.
  RecordScriptFn fn() {
    return [this](const RecordScriptArgs& a) -> Status {
      {
        // Call, count and peak change under one lock, so calls_ holds the order in which scripts
        // started. The block ends before the wait below, whose condition locks the same
        // non-recursive mutex and would deadlock otherwise.
        std::lock_guard lock(mu_);
        calls_.push_back(a);
        active_++;
        max_active_ = std::max(max_active_, active_);
      }
      std::string name = a.script.filename().string();
      const bool slow = name.find("slow") != std::string::npos;
      if (slow) {
        testing::wait_until([&] {
          std::lock_guard lock(mu_);
          // The test is on the peak, which never falls, and not on active_. With four slow scripts
          // and a limit of 2, the first pair releases itself, and the third and fourth pass at
          // once even if they find themselves alone.
          return quick_ > 0 ? quick_returned_ >= quick_ : max_active_ >= 2;
        });
      }
      std::this_thread::sleep_for(slow ? 300ms : 20ms);
      {
        std::lock_guard lock(mu_);
        active_--;
        // Counted before the result is handed back, and also for scripts about to throw or fail. A
        // slow script may therefore be released a moment before the quick one has really returned;
        // its 300 ms sleep covers that gap and keeps it last.
        if (!slow) quick_returned_++;
      }
      // The checks go from top to bottom and the first match decides. "slow" is independent of
      // them, so slow-fail.mjs both waits and fails.
      if (name.find("panic") != std::string::npos) throw std::runtime_error("boom in " + name);
      if (name.find("fail") != std::string::npos) return fail(Error::msg("cause").context("runner failed"));
      if (name.find("user") != std::string::npos) return fail(Error::user("1 video failed:\n    intro: timeout"));
      return {};
    };
  }
  // Hands out a copy taken under the lock, so a test can index it freely.
  std::vector<RecordScriptArgs> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  int max_active() {
    std::lock_guard lock(mu_);
    return max_active_;
  }

 private:
  const int quick_;
  std::mutex mu_;
  std::vector<RecordScriptArgs> calls_;  // guarded by mu_, as the counts below
  int active_ = 0;
  int max_active_ = 0;
  int quick_returned_ = 0;
};

// Gives tests in this process a folder for their scripts and a fixed environment. A test that
// needs another value declares its own ScopedEnv, which is destroyed before the fixture's, so the
// nesting unwinds in the right order.
class RecordDriver : public ::testing::Test {
 protected:
  RecordArgs args_for(std::vector<std::string> names) {
    RecordArgs a;
    for (const auto& n : names) {
      testing::write_file(dir_ / n, "");
      a.scripts.push_back((dir_ / n).string());
    }
    return a;
  }
  // Runs also after a failed ASSERT has left the test body early, so the log sink is reset before
  // the next test.
  void TearDown() override { set_log_sink({}); }

  testing::TempDir dir_;
  ScopedEnv display_{"DISPLAY", ":0"};  // no private server unless a test asks
  ScopedEnv log_{kLogEnvVar, std::nullopt};
  ScopedEnv no_color_{"NO_COLOR", "1"};
};

// The third argument is the number of scripts in the run. A lone script gets a name without an
// index; with three, even the first carries its index, "-0".
TEST(SocketPaths, OnePerScript) {
  EXPECT_EQ(socket_path_for(4242, 0, 1), "/tmp/tapeloom-4242.sock");
  EXPECT_EQ(socket_path_for(4242, 0, 3), "/tmp/tapeloom-4242-0.sock");
  EXPECT_EQ(socket_path_for(4242, 2, 3), "/tmp/tapeloom-4242-2.sock");
}

TEST_F(RecordDriver, OneScriptRunsInPlaceWithItsOwnResult) {
  // Unset, 0 and 6 all have to reach a lone script unchanged: the limit on parallel scripts does
  // not apply, and the number is passed on as given.
  for (std::optional<std::uint64_t> concurrency : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{0},
                                                   std::optional<std::uint64_t>{6}}) {
    Recorder rec;
    RecordArgs a = args_for({"fail.mjs"});
    a.concurrency = concurrency;
    a.fps = 24;
    a.only = {"login"};
    a.out_dir = "out";
    auto r = run_record(a, rec.fn());
    ASSERT_FALSE(r);
    // The script's own error comes back, outer context first, without the "1 script(s) failed"
    // heading that a run of several scripts would add.
    EXPECT_EQ(r.error().chain(), "runner failed: cause");
    auto calls = rec.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].socket_path, socket_path_for(::getpid(), 0, 1));
    EXPECT_EQ(calls[0].script, fs::canonical(dir_ / "fail.mjs"));
    EXPECT_EQ(calls[0].concurrency, concurrency);
    EXPECT_EQ(calls[0].fps, 24u);
    EXPECT_EQ(calls[0].only, std::vector<std::string>{"login"});
    EXPECT_EQ(calls[0].out_dir, fs::path("out"));
    EXPECT_TRUE(calls[0].ui);
  }
}

TEST_F(RecordDriver, SeveralScriptsGetNumberedSocketsAndOneAtATimeEach) {
  ScopedEnv log(kLogEnvVar, "tapeloom::parallel=info");
  Recorder rec;
  RecordArgs a = args_for({"a.mjs", "b.mjs", "c.mjs"});
  // More than there are scripts: the log line must show the limit cut from 8 to 3, while each
  // script is handed a concurrency of 1.
  a.concurrency = 8;
  testing::CaptureFd out(1);
  auto r = run_record(a, rec.fn());
  std::string text = out.take();
  set_log_sink({});
  EXPECT_TRUE(r);
  EXPECT_NE(text.find(" INFO tapeloom::parallel: Running 3 scripts with up to 3 in parallel\n"), std::string::npos)
      << text;
  auto calls = rec.calls();
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& c : calls) {
    // With three scripts in parallel the calls may be recorded in any order, so the position in
    // the list is taken from the file name: 'b' - 'a' is 1, which must match socket 1.
    auto index = c.script.filename().string()[0] - 'a';
    EXPECT_EQ(c.socket_path, socket_path_for(::getpid(), static_cast<std::size_t>(index), 3));
    EXPECT_EQ(c.concurrency, 1u);
  }
}

TEST_F(RecordDriver, LimitHoldsAndScriptsStartInListOrder) {
  for (std::uint64_t limit : {1u, 0u}) {
    Recorder rec;
    RecordArgs a = args_for({"q1.mjs", "q2.mjs", "q3.mjs", "q4.mjs", "q5.mjs"});
    a.concurrency = limit;  // 0 would start nothing: it runs one at a time
    ASSERT_TRUE(run_record(a, rec.fn()));
    EXPECT_EQ(rec.max_active(), 1);
    auto calls = rec.calls();
    ASSERT_EQ(calls.size(), 5u);
    // Nothing overlaps here, so the order of the recorded calls is the order of the list: calls[0]
    // is q1.mjs, calls[4] is q5.mjs.
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].script.filename(), "q" + std::to_string(i + 1) + ".mjs");
    }
  }
  // Only slow scripts and no quick count: each waits until two have run together, so the peak of 2
  // does not depend on how fast the threads start.
  Recorder rec;
  RecordArgs a = args_for({"slow1.mjs", "slow2.mjs", "slow3.mjs", "slow4.mjs"});
  a.concurrency = 2;
  ASSERT_TRUE(run_record(a, rec.fn()));
  EXPECT_EQ(rec.max_active(), 2);
  auto calls = rec.calls();
  ASSERT_EQ(calls.size(), 4u);
  // The first two start together and may be recorded either way round, hence a set. The third
  // cannot be among them, as it needs a place that one of them has to free.
  std::set<std::string> first{calls[0].script.filename(), calls[1].script.filename()};
  EXPECT_EQ(first, (std::set<std::string>{"slow1.mjs", "slow2.mjs"}));
}

TEST_F(RecordDriver, MultiScriptSummary) {
  // Two quick scripts, ok.mjs and fail.mjs, have to return before slow-user.mjs does. It is first
  // in the list, so this also relies on scripts running side by side when no concurrency is given.
  Recorder rec(2);
  // fail.mjs finishes before slow-user.mjs; ok.mjs adds nothing.
  RecordArgs a = args_for({"slow-user.mjs", "ok.mjs", "fail.mjs"});
  auto r = run_record(a, rec.fn());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_user());
  // Failures appear in the order they ended, not in list order: fail.mjs is third in the list but
  // comes first here. The line break inside the user error is kept as it is.
  EXPECT_EQ(r.error().user_message(), "2 script(s) failed:\n  - " + fs::canonical(dir_ / "fail.mjs").string() +
                                          ": runner failed: cause\n  - " +
                                          fs::canonical(dir_ / "slow-user.mjs").string() +
                                          ": 1 video failed:\n    intro: timeout");
}

TEST_F(RecordDriver, InternalFailuresCarryTheCrashNote) {
  // panic.mjs is the one quick script; it is counted before it throws, so the exception does not
  // leave slow-fail.mjs waiting.
  Recorder rec(1);
  RecordArgs a = args_for({"panic.mjs", "slow-fail.mjs"});
  auto r = run_record(a, rec.fn());
  ASSERT_FALSE(r);
  // An exception from one script neither ends the run nor hides the other's failure. It is counted
  // apart, listed after the script failures, and named by task number: panic.mjs, first in the
  // list, is task 1.
  EXPECT_EQ(r.error().user_message(),
            "1 script(s) failed, plus 1 internal error:\n  - " + fs::canonical(dir_ / "slow-fail.mjs").string() +
                ": runner failed: cause\n  - internal error (panic): task 1 panicked with message \"boom in "
                "panic.mjs\"\n\nThis is a CLI bug, not a problem with your script.\nPlease report it at " +
                issues_page_address() + "\nwith the output of `TAPELOOM_LOG=debug tapeloom record …`.");
}

TEST(MultiScriptSummary, Headings) {
  const Error e = Error::msg("x");
  struct Case {
    std::size_t failures, internal;
    std::string heading;
  };
  // Each row gives the number of script failures, the number of internal errors and the first line
  // expected. The empty heading stands for success. The wording changes with singular and plural,
  // and with whether a script failed at all.
  const Case cases[] = {{0, 0, ""},
                        {2, 0, "2 script(s) failed:"},
                        {1, 1, "1 script(s) failed, plus 1 internal error:"},
                        {1, 2, "1 script(s) failed, plus 2 internal errors:"},
                        {0, 1, "Tapeloom CLI crashed (internal error):"},
                        {0, 2, "Tapeloom CLI crashed (2 internal errors):"}};
  for (const auto& c : cases) {
    std::vector<ScriptFailure> failures(c.failures, ScriptFailure{"s.mjs", e});
    std::vector<std::string> internal(c.internal, "task 1 panicked");
    auto r = summarize_script_failures(failures, internal);
    if (c.heading.empty()) {
      EXPECT_TRUE(r);
      continue;
    }
    ASSERT_FALSE(r);
    const std::string& m = r.error().user_message();
    EXPECT_EQ(m.substr(0, m.find('\n')), c.heading);
    EXPECT_FALSE(m.ends_with('\n'));
    // The crash note has to be there exactly when something internal went wrong; a plain script
    // failure must not be blamed on the CLI.
    EXPECT_EQ(m.find("This is a CLI bug") != std::string::npos, c.internal > 0);
  }
}

TEST_F(RecordDriver, NoScriptStartsWhenTheDisplayCannotStart) {
  // A PATH of one empty folder makes the Xvfb lookup fail whatever the machine has installed.
  testing::TempDir empty;
  ScopedEnv path("PATH", empty.path().string());
  ScopedEnv display("DISPLAY", std::nullopt);
  ScopedEnv want("TAPELOOM_XVFB", "1");
  Recorder rec;
  auto r = run_record(args_for({"a.mjs", "b.mjs"}), rec.fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "Xvfb not found in PATH. On Debian/Ubuntu install: sudo apt-get install -y xvfb");
  // The display is settled before the first script starts, so a failure there leaves no calls
  // behind.
  EXPECT_TRUE(rec.calls().empty());
}

TEST_F(RecordDriver, NoScriptStartsWithoutADisplay) {
  struct Case {
    std::optional<std::string> display, xvfb, ci;
    std::string error;
  };
  const std::string hint = "; set DISPLAY to a running X server, or TAPELOOM_XVFB=1 to start a private Xvfb";
  // Columns are DISPLAY, TAPELOOM_XVFB, CI and the message. An explicit "0" or "off" holds even
  // with CI set. An empty DISPLAY is refused even when a private server is asked for, and its hint
  // differs: the variable has to be unset first.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "no X display to record on: DISPLAY is not set" + hint},
      {std::nullopt, "0", "true", "no X display to record on: DISPLAY is not set" + hint},
      {std::nullopt, "off", "TRUE", "no X display to record on: DISPLAY is not set" + hint},
      {"", "1", std::nullopt,
       "no X display to record on: DISPLAY is empty; set DISPLAY to a running X server, or unset it and set "
       "TAPELOOM_XVFB=1 to start a private Xvfb"},
  };
  for (const Case& c : cases) {
    ScopedEnv display("DISPLAY", c.display);
    ScopedEnv want("TAPELOOM_XVFB", c.xvfb);
    ScopedEnv ci("CI", c.ci);
    Recorder rec;
    auto r = run_record(args_for({"a.mjs"}), rec.fn());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_user());
    EXPECT_EQ(r.error().user_message(), c.error);
    EXPECT_TRUE(rec.calls().empty());
  }
}

// The private server is gone when the run ends: after an error, and after
// Ctrl-C.
TEST(RecordRun, PrivateDisplayEndsWithTheRun) {
  testing::TempDir dir;
  auto pid_file = dir / "xvfb.pid";
  // The real server, its process id noted: the display is taken only from a
  // server that answers on it.
  std::string xvfb = testing::run_shell("command -v Xvfb");
  // Cuts the line end that the shell prints. Left in, it would split the exec line of the script
  // below, and the server would start without its arguments. If nothing was found, npos + 1 wraps
  // to 0 and the string stays empty.
  xvfb.erase(xvfb.find_last_not_of('\n') + 1);
  // `$$` is the shell's process id, and exec keeps it, so the file names the server itself. The
  // path was looked up before this folder goes to the front of PATH; a bare "Xvfb" here would find
  // this script again.
  testing::write_script(dir.path(), "Xvfb", "echo $$ > " + pid_file.string() + "\nexec " + xvfb + " \"$@\"");
  for (const char* name : {"fail.mjs", "hang.mjs"}) testing::write_file(dir / name, "");
  // A TMPDIR for this test alone, so that finding it empty later says something about this run.
  fs::create_directory(dir / "tmp");
  const std::string env = "env -u DISPLAY -u TAPELOOM_LOG TAPELOOM_XVFB=1 TMPDIR=" + (dir / "tmp").string() +
                          " PATH=" + dir.path().string() + ":$PATH ";

  auto run = testing::run_program("cd " + dir.path().string() + " && " + env + testing::fake_tapeloom_bin() +
                                  " record fail.mjs");
  EXPECT_EQ(run.status, 1);
  pid_t server = std::stoi(testing::read_file(pid_file));
  // Signal 0 sends nothing and only asks whether the process exists. There is no waiting here: the
  // server has to be gone by the time the tool has exited.
  EXPECT_NE(::kill(server, 0), 0);
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));  // the display's cookie went with it
  // Removed so that the second half cannot read the first server's id by mistake.
  fs::remove(pid_file);

  SpawnOptions o;
  o.program = "/bin/sh";
  // exec replaces the shell, and env in turn, so the process spawned is the tool itself and gets
  // the signal directly. The log setting makes the "Xvfb ready" line appear in out.txt, which the
  // test waits for.
  o.args = {"-c", "cd " + dir.path().string() + " && exec " + env + "TAPELOOM_LOG=tapeloom::xvfb=info " +
                      testing::fake_tapeloom_bin() + " record hang.mjs > out.txt 2>&1"};
  o.register_for_ctrl_c = false;
  auto tool = spawn(o);
  ASSERT_TRUE(tool);
  // The server is the tool's own (and Ctrl-C's to end) once it is ready.
  ASSERT_TRUE(testing::wait_until(
      [&] { return testing::read_file(dir / "out.txt").find("Xvfb ready") != std::string::npos; }))
      << testing::read_file(dir / "out.txt");
  tool->signal(SIGINT);
  auto st = tool->wait();
  ASSERT_TRUE(st);
  // 128 plus the signal number, the shell's convention; SIGINT is 2.
  EXPECT_EQ(st->code, 130);
  server = std::stoi(testing::read_file(pid_file));
  // Polled, unlike after the failed run: here the server may take a moment longer to disappear
  // than the tool.
  EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(server); }));
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

// SIGTERM (CI timeouts, `timeout`, container stops) and SIGHUP end a run
// as Ctrl-C does; each of them leaves the recorded cues on disk and no socket.
// Without --sessions-dir the recording stays in the run's folder under the
// cache directory, where the README sends the user.
TEST(RecordRun, AnInterruptFlushesTheMetadataAndRemovesTheSocket) {
  struct Case {
    int signal;
    int status;
    bool default_sessions_dir = false;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}, {SIGINT, 130, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    SCOPED_TRACE(c.default_sessions_dir);
    testing::TempDir dir;
    testing::write_file(dir / "recording.mjs", "");
    // The tool handles messages in arrival order: once the second session
    // has started, the first one's pause has been recorded.
    testing::write_file(dir / "scenario.json",
                        R"([{"send":{"type":"start","session_id":"demo","window_handle":"1","fps":30}},)"
                        R"({"await":"started"},)"
                        R"({"send":{"type":"pause","session_id":"demo","timestamp_ms":500}},)"
                        R"({"send":{"type":"start","session_id":"later","window_handle":"1","fps":30}},)"
                        R"({"await":"started"},)"
                        R"({"stderr":"[tapeloom:notice] cue sent"},{"sleep":600000}])");
    const std::string env = "env -u TAPELOOM_LOG -u CI DISPLAY=:0 TAPELOOM_RUNNER=" +
                            (testing::source_dir() / "tests/tools/fake_runner.mjs").string() +
                            " TAPELOOM_FAKE_SCENARIO=" + (dir / "scenario.json").string() +
                            " TAPELOOM_FAKE_REPLIES=" + (dir / "replies.jsonl").string() +
                            " XDG_CACHE_HOME=" + (dir / "cache").string() + " ";
    SpawnOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", "cd " + dir.path().string() + " && exec " + env + testing::fake_tapeloom_bin() +
                        " record recording.mjs" + (c.default_sessions_dir ? "" : " --sessions-dir sessions") +
                        " > out.txt 2>&1"};
    o.register_for_ctrl_c = false;
    auto tool = spawn(o);
    ASSERT_TRUE(tool);
    // One script, so the socket name has no index. The process id is the tool's own because the
    // command below the shell is started with exec.
    const fs::path socket = fmt::format("/tmp/tapeloom-{}.sock", tool->pid());
    // The runner prints this after the second "started" and then sleeps for ten minutes, so the
    // signal arrives while both sessions are open and nothing can end the run first.
    ASSERT_TRUE(testing::wait_until(
        [&] { return testing::read_file(dir / "out.txt").find("cue sent") != std::string::npos; }))
        << testing::read_file(dir / "out.txt");
    // Without this check, the one after the exit would also pass for a socket that was never made.
    EXPECT_TRUE(fs::exists(socket));
    tool->signal(c.signal);
    auto st = tool->wait();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->code, c.status);
    EXPECT_FALSE(fs::exists(socket));
    fs::path sessions = dir / "sessions";
    if (c.default_sessions_dir) {
      std::vector<fs::path> runs;
      for (const auto& e : fs::directory_iterator(dir / "cache/tapeloom")) runs.push_back(e.path());
      ASSERT_EQ(runs.size(), 1u);
      // The run's folder name ends in the tool's process id, which ties the recording to this run.
      EXPECT_TRUE(runs[0].filename().string().ends_with(fmt::format("-{}", tool->pid()))) << runs[0];
      sessions = runs[0];
    }
    const std::string metadata = testing::read_file(sessions / "demo/metadata.jsonl");
    EXPECT_TRUE(metadata.starts_with(R"({"type":"geometry","frame":0,)")) << metadata;
    // The pause was sent at 500 ms in a session of 30 frames a second: 0.5 × 30 is frame 15.
    EXPECT_NE(metadata.find(R"({"type":"pause_start","frame":15})"), std::string::npos) << metadata;
  }
}

// Two runs of the executable side by side on one sessions folder, each with a
// session "same": the second one's session fails naming the folder while the
// first records into it; the first run's session is left whole, and its
// render failure (this tool has no render) names its own recording, which
// the second run never does.
TEST(RecordRun, TwoRunsOnOneSessionsFolderKeepTheirSessionsApart) {
  testing::TempDir dir;
  for (const char* name : {"recording-first.mjs", "recording-second.mjs"}) testing::write_file(dir / name, "");
  const std::string start = R"({"send":{"type":"start","session_id":"same","window_handle":"1","fps":30}})";
  // Doubled braces come out of fmt::format as single ones; {0} is the start message both scripts
  // share, {1} the path of the release file. The scenario is keyed by script name, so each run
  // plays its own part: the first pauses, then holds its session until that file exists.
  testing::write_file(
      dir / "scenario.json",
      fmt::format(R"({{"recording-first.mjs":[{0},{{"await":"started"}},)"
                  R"({{"send":{{"type":"pause","session_id":"same","timestamp_ms":500}}}},)"
                  R"({{"stderr":"[tapeloom:notice] first is recording"}},{{"until":"{1}"}},)"
                  R"({{"send":{{"type":"stop","session_id":"same"}}}},{{"await":"stopped"}}],)"
                  R"("recording-second.mjs":[{0},{{"await":["started","error"]}}]}})",
                  start, (dir / "release").string()));
  const std::string env = "env -u TAPELOOM_LOG -u CI NO_COLOR=1 DISPLAY=:0 TAPELOOM_RUNNER=" +
                          (testing::source_dir() / "tests/tools/fake_runner.mjs").string() +
                          " TAPELOOM_FAKE_SCENARIO=" + (dir / "scenario.json").string() + " ";
  const std::string record = env + testing::fake_tapeloom_bin() + " record --sessions-dir " +
                             (dir / "sessions").string() + " " + dir.path().string();
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", "exec " + record + "/recording-first.mjs > " + (dir / "first.txt").string() + " 2>&1"};
  o.register_for_ctrl_c = false;
  auto first = spawn(o);
  ASSERT_TRUE(first);
  ASSERT_TRUE(testing::wait_until(
      [&] { return testing::read_file(dir / "first.txt").find("first is recording") != std::string::npos; }))
      << testing::read_file(dir / "first.txt");

  // Runs to its end while the first is still held. The release file may be written only after
  // that; earlier, the first run could stop and free the folder before the second asks for it.
  const auto second = testing::run_program(record + "/recording-second.mjs");
  testing::write_file(dir / "release", "");
  auto first_status = first->wait();
  ASSERT_TRUE(first_status);
  const std::string first_out = testing::read_file(dir / "first.txt");
  const fs::path folder = dir / "sessions/same";

  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.out.find("✗ same\n  session folder " + folder.string() + " is in use by another run"),
            std::string::npos)
      << second.out << second.err;
  // The second run recorded nothing, so pointing to a kept recording would send the user to the
  // other run's files.
  EXPECT_EQ((second.out + second.err).find("recording kept at"), std::string::npos) << second.out << second.err;

  EXPECT_EQ(first_status->code, 1);
  EXPECT_NE(first_out.find("recording kept at " + folder.string()), std::string::npos) << first_out;
  const std::string metadata = testing::read_file(folder / "metadata.jsonl");
  EXPECT_TRUE(metadata.starts_with(R"({"type":"geometry","frame":0,)")) << metadata;
  EXPECT_NE(metadata.find(R"({"type":"pause_start","frame":15})"), std::string::npos) << metadata;
  // One geometry line and one pause_start line. A further line would mean that the second run had
  // written into the folder it was refused.
  EXPECT_EQ(std::count(metadata.begin(), metadata.end(), '\n'), 2) << metadata;
}

// The sound mix opens every file it plays at once, in an ffmpeg that inherits
// the run's limits: a run started under a low soft limit on open files takes
// the hard one, for itself and so for every child it starts. Node raises its
// own, so the runner reads the run's.
TEST(RecordRun, ChildrenMayOpenAsManyFilesAsTheHardLimitAllows) {
  testing::TempDir dir;
  testing::write_file(dir / "recording.mjs", "");
  // process.ppid is the runner's parent, the tool, so the file holds the limits the tool runs
  // under at the time it has a child.
  testing::write_file(dir / "runner.mjs",
                      "import fs from 'node:fs';\n"
                      "fs.writeFileSync(process.env.TAPELOOM_TEST_LIMITS, fs.readFileSync(`/proc/${process.ppid}/limits`));\n");
  // Starts the tool with a soft limit of 64 and a hard limit of 4096. The exit status is not
  // checked, as this runner only writes the file and leaves.
  const auto run = testing::run_program(
      "cd " + dir.path().string() + " && prlimit --nofile=64:4096 env -u TAPELOOM_LOG -u CI DISPLAY=:0 TAPELOOM_RUNNER=" +
      (dir / "runner.mjs").string() + " TAPELOOM_TEST_LIMITS=" + (dir / "limits").string() + " " +
      testing::fake_tapeloom_bin() + " record --sessions-dir sessions recording.mjs");
  // The first number in that row is the soft limit, the second the hard one. The soft one has to
  // rise from 64 to 4096 and the hard one has to stay.
  static const std::regex kOpenFiles(R"(Max open files +(\d+) +(\d+))");
  const std::string limits = testing::read_file(dir / "limits");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(limits, m, kOpenFiles)) << limits << run.out << run.err;
  EXPECT_EQ(m[1], "4096");
  EXPECT_EQ(m[2], "4096");
}

}  // namespace
}  // namespace tapeloom
