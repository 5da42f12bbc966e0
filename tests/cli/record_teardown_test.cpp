// What a `tapeloom record` leaves when it is stopped mid-recording, by Ctrl-C
// or by SIGKILL: no process it started, however far down (the private Xvfb,
// the runner, the browser, the capture's ffmpeg), and nothing in its TMPDIR.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/random.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "core/process_sweep.hpp"
#include "run_program.hpp"
#include "support/forged_session.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string comm_of(pid_t pid) {
  std::string name = testing::read_file("/proc/" + std::to_string(pid) + "/comm");
  if (name.ends_with('\n')) name.pop_back();
  return name;
}

// The run's processes by name, found by the mark the test gave the run.
std::multimap<std::string, pid_t> processes_of(const std::string& mark) {
  std::multimap<std::string, pid_t> named;
  for (pid_t pid : processes_carrying(mark)) named.emplace(comm_of(pid), pid);
  return named;
}

TEST(RecordTeardown, AStoppedRunLeavesNoProcessAndNothingInItsTmpdir) {
  if (!testing::can_record()) GTEST_SKIP() << "chromium or the runner is missing";
  struct Case {
    int signal;
    int status;  // the exit status, or -1 for a run ended by the signal
  } cases[] = {{SIGKILL, -1}, {SIGINT, 130}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    testing::TempDir dir;
    fs::create_directory(dir / "tmp");
    testing::write_file(dir / "page.html", "<!doctype html><body><h1>Waiting</h1></body>");
    testing::write_file(dir / "long.mjs", R"(
const page = new URL('page.html', import.meta.url).href;
export default async function ({ session }) {
  await session('long', { url: page, viewport: { width: 480, height: 320 } }, async (s) => {
    await s.wait(300000);
  });
}
)");
    std::uint64_t random = 0;
    ASSERT_EQ(::getrandom(&random, sizeof random, 0), static_cast<ssize_t>(sizeof random));
    const std::string mark = fmt::format("TAPELOOM_TEST_MARK={:x}", random);
    SpawnOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", "cd " + dir.path().string() + " && exec env -u DISPLAY -u CI -u TAPELOOM_LOG NO_COLOR=1 " +
                        "TAPELOOM_XVFB=1 TMPDIR=" + (dir / "tmp").string() + " " + mark + " " +
                        testing::tapeloom_bin() + " record long.mjs --sessions-dir sessions --out-dir videos" +
                        " > out.txt 2>&1"};
    o.register_for_ctrl_c = false;
    auto tool = spawn(o);
    ASSERT_TRUE(tool);
    const fs::path socket = fmt::format("/tmp/tapeloom-{}.sock", tool->pid());

    // Mid-recording: the capture's encoder runs while the script waits.
    std::multimap<std::string, pid_t> running;
    const bool recording = testing::wait_until([&] {
      running = processes_of(mark);
      return running.contains("ffmpeg") && running.contains("chromium") && fs::exists(dir / "sessions/long");
    }, 120s);
    if (!recording) tool->kill_and_reap();
    ASSERT_TRUE(recording) << testing::read_file(dir / "out.txt");
    // The browser's helpers stay in view once its runner has ended.
    book_leaders_below();
    std::set<std::string> names;
    for (const auto& [name, pid] : running) names.insert(name);
    for (const char* name : {"Xvfb", "node", "chromium", "ffmpeg", "tapeloom-reaper"}) {
      EXPECT_TRUE(names.contains(name)) << name;
    }
    // Xvfb's first argument is its display, ":N".
    std::string display;
    if (auto xvfb = running.find("Xvfb"); xvfb != running.end()) {
      const std::string cmdline = testing::read_file("/proc/" + std::to_string(xvfb->second) + "/cmdline");
      display = std::string(cmdline.c_str() + std::min(cmdline.size(), std::strlen(cmdline.c_str()) + 1));
    }
    ASSERT_TRUE(display.starts_with(":")) << display;
    EXPECT_FALSE(fs::is_empty(dir / "tmp"));  // the display's cookie and the browser's profile

    tool->signal(c.signal);
    auto st = tool->wait();
    ASSERT_TRUE(st);
    if (c.status < 0) {
      EXPECT_EQ(st->signal, c.signal) << st->describe();
    } else {
      EXPECT_EQ(st->code, c.status) << st->describe();
    }
    // Ctrl-C cleans up before the run exits; after SIGKILL the reaper does.
    if (c.signal == SIGINT) {
      EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    }

    // The reaper's sweep gives each process a second and then SIGKILL, and a
    // loaded machine slows both; only a process left for good reaches the
    // hang deadline.
    EXPECT_TRUE(testing::wait_until([&] { return processes_of(mark).empty(); })) << [&] {
      std::string left;
      for (const auto& [name, pid] : processes_of(mark)) left += fmt::format(" {} ({})", name, pid);
      return left;
    }();
    EXPECT_TRUE(testing::wait_until([&] { return fs::is_empty(dir / "tmp"); }));
    EXPECT_FALSE(fs::exists(socket));
    // Ctrl-C gives each child 150 ms; the end of a killed run gives the
    // server time to remove its lock, so the next run finds the display free.
    if (c.signal == SIGKILL) {
      EXPECT_FALSE(fs::exists("/tmp/.X" + display.substr(1) + "-lock"));
    }
    EXPECT_TRUE(fs::exists(dir / "sessions/long")) << "the recording is kept";
  }
}

// The child of `parent` named `name`; 0 when there is none.
pid_t child_named(pid_t parent, const std::string& name) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = testing::read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && comm_of(std::stoi(pid)) == name) return std::stoi(pid);
  }
  return 0;
}

// A run of the fake tool (a real script run with the fake runner, a capture
// that records nothing and a render chosen by the script's name) on `scenario`,
// with its reaper, stopped only by the test.
struct FakeRun {
  testing::TempDir dir;
  Child tool;
  pid_t reaper = 0;

  FakeRun(const std::string& script, const std::string& scenario, const std::string& ready) {
    testing::write_file(dir / script, "");
    testing::write_file(dir / "scenario.json", scenario);
    const std::string env = "env -u TAPELOOM_LOG -u CI NO_COLOR=1 DISPLAY=:0 TAPELOOM_RUNNER=" +
                            (testing::source_dir() / "tests/tools/fake_runner.mjs").string() +
                            " TAPELOOM_FAKE_SCENARIO=" + (dir / "scenario.json").string() + " ";
    SpawnOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", "cd " + dir.path().string() + " && exec " + env + testing::fake_tapeloom_bin() + " record " +
                        script + " --sessions-dir sessions --out-dir videos > out.txt 2>&1"};
    o.register_for_ctrl_c = false;
    tool = std::move(spawn(o).value());
    EXPECT_TRUE(testing::wait_until([&] { return testing::read_file(dir / "out.txt").find(ready) != std::string::npos; }))
        << testing::read_file(dir / "out.txt");
    testing::wait_until([&] { return (reaper = child_named(tool.pid(), "tapeloom-reaper")) != 0; });
  }

  // SIGKILL, then the reaper's work.
  void kill_and_wait_for_reaper() {
    tool.kill_and_reap();
    EXPECT_NE(reaper, 0);
    EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(reaper); })) << "the reaper still runs";
  }
};

// The run's mark, which every process it starts carries, is on no command
// line: whoever can read it can have their processes taken for the run's. A
// killed run's reaper ends the run's own processes, and neither a process of
// another user that carries the mark nor the members of a session that the
// run did not start, whatever its leader carries.
TEST(RecordTeardown, AKilledRunsReaperEndsOnlyTheRunsOwnProcesses) {
  if (::getuid() != 0) GTEST_SKIP() << "a process of another user can only be started as root";
  FakeRun run("recording.mjs",
              R"([{"send":{"type":"start","session_id":"demo","window_handle":"1","fps":30}},{"await":"started"},)"
              R"({"stderr":"[tapeloom:notice] recording"},{"sleep":600000}])",
              "recording");
  const pid_t runner = child_named(run.tool.pid(), "node");
  ASSERT_NE(runner, 0);
  std::string mark;
  const std::string environment = testing::read_file("/proc/" + std::to_string(runner) + "/environ");
  for (std::size_t at = 0, end; (end = environment.find('\0', at)) != std::string::npos; at = end + 1) {
    if (environment.compare(at, 13, "TAPELOOM_RUN=") == 0) mark = environment.substr(at, end - at);
  }
  ASSERT_FALSE(mark.empty()) << "the runner carries no mark";
  const std::string token = mark.substr(mark.find('=') + 1);
  for (const auto& entry : fs::directory_iterator("/proc")) {
    if (entry.path().filename().string().find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = testing::read_file(entry.path() / "cmdline");
    EXPECT_EQ(cmdline.find(token), std::string::npos) << entry.path() << ": " << cmdline;
  }

  using Leader = testing::ForgedSession::Leader;
  testing::ForgedSession other_user(mark, Leader::other_user), not_the_runs(mark, Leader::ours_orphaned);
  ASSERT_TRUE(other_user.started() && not_the_runs.started());
  run.kill_and_wait_for_reaper();
  EXPECT_FALSE(testing::process_alive(runner)) << "the run's runner was left";
  EXPECT_TRUE(other_user.leader_alive()) << "another user's process was ended";
  EXPECT_TRUE(other_user.member_alive()) << "a member of another user's session was ended";
  EXPECT_TRUE(not_the_runs.member_alive()) << "a member of a session the run did not start was ended";
}

// A run killed while it copies a video into the output folder leaves no
// partial file there: the reaper removes it.
TEST(RecordTeardown, AKilledCopyLeavesNoPartialFileInTheOutputFolder) {
  FakeRun run("recording-copying.mjs",
              R"([{"send":{"type":"start","session_id":"copied","window_handle":"1","fps":30}},{"await":"started"},)"
              R"({"send":{"type":"stop","session_id":"copied"}},{"await":"stopped"}])",
              "");
  const fs::path partial = run.dir / fmt::format("videos/.tapeloom-{}-0.partial", run.tool.pid());
  // The copy has read what the video holds so far and waits for more.
  ASSERT_TRUE(testing::wait_until([&] { return fs::exists(partial) && fs::file_size(partial) == 6; }))
      << testing::read_file(run.dir / "out.txt");
  run.kill_and_wait_for_reaper();
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_TRUE(fs::is_empty(run.dir / "videos"));
  EXPECT_TRUE(fs::exists(run.dir / "sessions/copied/metadata.jsonl")) << "the recording is kept";
}

}  // namespace
}  // namespace tapeloom
