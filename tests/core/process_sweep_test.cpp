#include "core/process_sweep.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "core/child_process.hpp"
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

}  // namespace
}  // namespace tapeloom
