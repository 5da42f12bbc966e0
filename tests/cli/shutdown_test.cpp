#include "cli/shutdown.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "core/child_process.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

using namespace std::chrono_literals;

// The status stays -1 unless the probe exits by itself, so death by a signal cannot pass for an
// exit code.
struct Interrupted {
  int status = -1;
  std::vector<pid_t> children;
  std::chrono::milliseconds took{};
  std::string out;
};

// Starts the probe with `kinds` of children, presses Ctrl-C `presses` times.
Interrupted interrupt_probe(std::vector<std::string> kinds, int presses = 1) {
  SpawnOptions o;
  o.program = (testing::tools_dir() / "ctrl_c_probe").string();
  o.args = kinds;
  o.out = Stdio::pipe;
  o.register_for_ctrl_c = false;
  auto probe = spawn(o);
  EXPECT_TRUE(probe) << probe.error().chain();
  Interrupted r;
  // Reading one byte at a time stops exactly after "ready", which leaves any later output in the
  // pipe for r.out.
  std::string got;
  char c;
  while (got.find("ready\n") == std::string::npos && ::read(probe->stdout_fd(), &c, 1) == 1) got += c;
  std::istringstream lines(got);
  for (std::string line; std::getline(lines, line) && line != "ready";) r.children.push_back(std::stoi(line));
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < presses; ++i) probe->signal(SIGINT);
  while (::read(probe->stdout_fd(), &c, 1) == 1) r.out += c;
  auto st = probe->wait();
  // The time runs from just before the first signal until the probe is reaped, so it includes the
  // waits between ending its children.
  r.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (st && st->exited) r.status = st->code;
  return r;
}

TEST(CtrlC, EmptyRegistryExitsAt130WithoutEndingAnything) {
  auto r = interrupt_probe({});
  EXPECT_EQ(r.status, kInterruptedStatus);
  EXPECT_EQ(r.out, "");
}

TEST(CtrlC, RemovesTheListedPathsAndNothingElse) {
  testing::TempDir dir;
  testing::write_file(dir / "graph", "g");
  testing::write_file(dir / "partial" / "demo.mp4", "");
  testing::write_file(dir / "kept", "k");
  auto r = interrupt_probe({"sleep", "remove:" + (dir / "graph").string(), "remove:" + (dir / "partial").string()});
  EXPECT_EQ(r.status, kInterruptedStatus);
  EXPECT_FALSE(std::filesystem::exists(dir / "graph"));
  EXPECT_FALSE(std::filesystem::exists(dir / "partial"));
  EXPECT_EQ(testing::read_file(dir / "kept"), "k");
}

TEST(CtrlC, EndsEveryChildIncludingOneThatIgnoresTerm) {
  auto r = interrupt_probe({"sleep", "stubborn", "sleep"}, 2);
  EXPECT_EQ(r.status, kInterruptedStatus);
  ASSERT_EQ(r.children.size(), 3u);
  // Three children at 150 ms each make 450 ms, and the second Ctrl-C must not cut that short.
  EXPECT_GE(r.took, 450ms);  // 150 ms per child
  for (pid_t pid : r.children) EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(pid); })) << pid;
}

// Processes whose process group is `pgid`.
std::vector<pid_t> group_members(pid_t pgid) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = testing::read_file(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // A stat line reads "pid (name) state ppid pgrp ...", and the name may itself hold spaces or
    // parentheses. Searching for the last one and skipping two characters turns "12 (a) b) S 1 12"
    // into "S 1 12".
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    // A zombie keeps its group until it is reaped, so counting it would make an ended group look
    // alive.
    if (pgrp == pgid && state != "Z") out.push_back(std::stoi(name));
  }
  return out;
}

TEST(CtrlC, ARunnerGroupEndsWithEverythingInIt) {
  SpawnOptions o;
  o.program = (testing::tools_dir() / "ctrl_c_probe").string();
  o.args = {"group"};
  o.out = Stdio::pipe;
  o.register_for_ctrl_c = false;
  auto probe = spawn(o);
  ASSERT_TRUE(probe);
  std::string got;
  char c;
  while (got.find("ready\n") == std::string::npos && ::read(probe->stdout_fd(), &c, 1) == 1) got += c;
  // stoi stops at the first line feed, so "123\nready\n" gives 123, the group leader.
  pid_t leader = std::stoi(got);
  std::vector<pid_t> members;
  // The grandchild may start after "ready" is printed, so the group is polled until it has two
  // members.
  testing::wait_until([&] {
    members = group_members(leader);
    return members.size() >= 2;
  });
  ASSERT_EQ(members.size(), 2u);  // the leader and its grandchild
  probe->signal(SIGINT);
  auto st = probe->wait();
  ASSERT_TRUE(st && st->exited);
  EXPECT_EQ(st->code, kInterruptedStatus);
  EXPECT_TRUE(testing::wait_until([&] { return group_members(leader).empty(); }));
}

TEST(CtrlC, WithoutKillProgramStillExits) {
  testing::TempDir empty;
  // The probe inherits this PATH and so finds no kill program, which is why its child outlives it
  // and is killed at the end of the test.
  testing::ScopedEnv path("PATH", empty.path().string());
  auto r = interrupt_probe({"sleep"});
  EXPECT_EQ(r.status, kInterruptedStatus);
  EXPECT_GE(r.took, 150ms);
  ::kill(r.children.at(0), SIGKILL);  // not ours to leave behind
}

TEST(CtrlC, KillChildSendsTermThenKill) {
  testing::TempDir dir;
  auto log = dir / "kill.log";
  testing::write_script(dir.path(), "kill", "echo \"$@\" >> " + log.string());
  // The script above shadows the real kill, so 4242 is only logged and no process with that id is
  // signalled.
  testing::PathPrepend path(dir.path());
  auto start = std::chrono::steady_clock::now();
  kill_child(4242);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  EXPECT_EQ(testing::read_file(log), "-TERM 4242\n-KILL 4242\n");
}

}  // namespace
}  // namespace tapeloom
