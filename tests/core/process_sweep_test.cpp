#include "core/process_sweep.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/child_process.hpp"
#include "support/forged_session.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

TEST(ProcessSweep, AnEnvironmentHoldsOnlyWholeEntries) {
  struct Case {
    std::string block;
    std::string entry;
    bool holds;
  } cases[] = {
      {"A=1\0B=2\0"s, "B=2", true},
      {"B=2"s, "B=2", true},  // the last entry without its NUL byte
      {"A=1\0B=22\0"s, "B=2", false},
      {"XB=2\0"s, "B=2", false},
      {"B=2 \0"s, "B=2", false},
      {""s, "B=2", false},
      {"A=1\0\0"s, "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(environment_holds(c.block, c.entry), c.holds) << c.block << " " << c.entry;
}

bool has(const std::vector<pid_t>& pids, pid_t pid) { return std::ranges::find(pids, pid) != pids.end(); }

// Marked processes, one that ignores SIGTERM, and a helper that dropped the
// mark inside a marked leader's group all end; a process whose mark only
// starts like the run's does not.
TEST(ProcessSweep, EndsTheMarkedProcessesAndTheirGroupsButNothingElse) {
  const std::string name = "TAPELOOM_SWEEP_TEST";
  const std::string value = std::to_string(::getpid());
  auto start = [&](const std::string& mark, const std::string& command, bool group = false) {
    SpawnOptions o{.program = "sh", .args = {"-c", command}};
    o.env = {{name, mark}};
    o.out = Stdio::pipe;
    o.own_process_group = group;
    o.register_for_ctrl_c = false;
    auto c = spawn(o);
    EXPECT_TRUE(c) << c.error().chain();
    return std::move(*c);
  };
  Child plain = start(value, "echo; exec sleep 60");
  Child stubborn = start(value, "trap '' TERM; echo; while :; do sleep 1; done");
  Child leader = start(value, "env -u " + name + " sleep 61 & echo $!; exec sleep 60", true);
  Child other = start(value + "0", "echo; exec sleep 60");
  for (Child* c : {&plain, &stubborn, &other}) ASSERT_TRUE(testing::read_line(c->stdout_fd()));
  const auto helper_line = testing::read_line(leader.stdout_fd());
  ASSERT_TRUE(helper_line);
  const pid_t helper = std::stoi(*helper_line);

  const std::string entry = name + "=" + value;
  const auto found = processes_carrying(entry);
  for (pid_t pid : {plain.pid(), stubborn.pid(), leader.pid(), helper}) EXPECT_TRUE(has(found, pid)) << pid;
  EXPECT_FALSE(has(found, other.pid()));
  EXPECT_FALSE(has(found, ::getpid()));

  end_processes_carrying(entry, 100ms);
  for (Child* c : {&plain, &stubborn, &leader}) {
    auto ended = c->wait_for(0ms);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->has_value()) << c->pid();
  }
  EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(helper); }));
  EXPECT_TRUE(processes_carrying(entry).empty());
  EXPECT_FALSE(other.wait_for(0ms).value()) << "a process of another mark was ended";
}

// An exec replaces a process's memory before it writes the new environment:
// a scan that reads the process in between sees no environment at all. A
// marked process that does nothing but exec itself is found by every scan.
TEST(ProcessSweep, FindsAMarkedProcessInTheMiddleOfAnExec) {
  testing::TempDir dir;
  const auto again = testing::write_script(dir.path(), "again", "exec \"$0\"");
  const std::string entry = "TAPELOOM_SWEEP_TEST=" + std::to_string(::getpid()) + "-exec";
  SpawnOptions o{.program = again.string()};
  o.env = {{"TAPELOOM_SWEEP_TEST", entry.substr(entry.find('=') + 1)}};
  o.register_for_ctrl_c = false;
  auto looping = spawn(o);
  ASSERT_TRUE(looping) << looping.error().chain();
  int missed = 0;
  for (int scan = 0; scan < 200; ++scan) missed += has(processes_carrying(entry), looping->pid()) ? 0 : 1;
  EXPECT_EQ(missed, 0) << "scans out of 200 that missed the process";
  end_processes_carrying(entry, 100ms);
  EXPECT_TRUE(looping->wait_for(0ms).value()) << "the sweep missed it";
}

// Only processes of our own user are taken, whatever they carry; a session
// whose leader carries the mark is taken whole only where the leader was
// started below us (or booked as started by the run while it was), not where
// someone else started it.
TEST(ProcessSweep, TakesOnlyOurUsersProcessesAndTheSessionsWeStarted) {
  using Leader = testing::ForgedSession::Leader;
  const std::string entry = "TAPELOOM_SWEEP_TEST=" + std::to_string(::getpid()) + "-forged";
  struct Case {
    Leader leader;
    bool leader_taken;
    bool member_taken;
    const char* what;
  } cases[] = {
      {Leader::other_user, false, false, "another user's leader and the member of ours in its session"},
      {Leader::ours_orphaned, true, false, "a leader of ours that nothing of ours started, and its member"},
      {Leader::ours_below_us, true, true, "a leader started below us, booked before its parent ended"},
  };
  std::vector<std::unique_ptr<testing::ForgedSession>> sessions;
  for (const Case& c : cases) {
    // Another user's process can only be started as root.
    if (c.leader == Leader::other_user && ::getuid() != 0) continue;
    sessions.push_back(std::make_unique<testing::ForgedSession>(entry, c.leader));
    ASSERT_TRUE(sessions.back()->started()) << c.what;
  }
  book_leaders_below();
  for (auto& session : sessions) session->release_starter();

  const auto found = processes_carrying(entry);
  end_processes_carrying(entry, 100ms);
  auto session = sessions.begin();
  for (const Case& c : cases) {
    if (c.leader == Leader::other_user && ::getuid() != 0) continue;
    const testing::ForgedSession& s = **session++;
    EXPECT_EQ(has(found, s.leader()), c.leader_taken) << c.what;
    EXPECT_EQ(has(found, s.member()), c.member_taken) << c.what;
    EXPECT_EQ(s.leader_alive(), !c.leader_taken) << c.what;
    EXPECT_EQ(s.member_alive(), !c.member_taken) << c.what;
  }
}

}  // namespace
}  // namespace tapeloom
