#include "core/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <algorithm>
#include <optional>
#include <sstream>
#include <signal.h>
#include <unistd.h>

#include "core/child_registry.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

TEST(ChildProcess, PipesOutputAndReportsExitStatus) {
  SpawnOptions o{.program = "sh", .args = {"-c", "echo out; echo err >&2; exit 3"}};
  o.out = Stdio::pipe;
  o.err = Stdio::pipe;
  auto c = spawn(o);
  ASSERT_TRUE(c) << c.error().chain();
  EXPECT_EQ(registered_children().back(), c->pid());
  EXPECT_EQ(read_all(c->take_stdout()).value(), "out\n");
  EXPECT_EQ(read_all(c->take_stderr()).value(), "err\n");
  auto st = c->wait();
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->exited);
  EXPECT_EQ(st->code, 3);
  EXPECT_EQ(st->describe(), "exit status: 3");
  for (pid_t p : registered_children()) EXPECT_NE(p, c->pid());
}

// Pipes and socket pairs carry a stream the same way: every byte in order,
// end of file once our end is closed, and a write to a child that has gone
// fails instead of hanging.
TEST(ChildProcess, PipesAndSocketPairsCarryTheSameStream) {
  ::signal(SIGPIPE, SIG_IGN);
  std::string data(3 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  for (Stdio transport : {Stdio::pipe, Stdio::socket}) {
    SpawnOptions o{.program = "cat"};
    o.in = transport;
    o.out = transport;
    auto c = spawn(o);
    ASSERT_TRUE(c) << c.error().chain();
    std::thread feed([&] {
      for (std::size_t done = 0; done < data.size();) {
        ssize_t n = ::write(c->stdin_fd(), data.data() + done, data.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<std::size_t>(n);
      }
      c->close_stdin();
    });
    const std::string echoed = read_all(c->take_stdout()).value();
    feed.join();
    EXPECT_TRUE(echoed == data) << "transport " << static_cast<int>(transport) << ": " << echoed.size() << " bytes";
    EXPECT_TRUE(c->wait()->success());

    SpawnOptions gone{.program = "true"};
    gone.in = transport;
    auto g = spawn(gone);
    ASSERT_TRUE(g);
    ASSERT_TRUE(g->wait()->success());
    EXPECT_EQ(::write(g->stdin_fd(), data.data(), 4096), -1);
    EXPECT_EQ(errno, EPIPE) << "transport " << static_cast<int>(transport);
  }
}

TEST(ChildProcess, ChildGetsNullStdinDefaultSigpipeAndExtraEnvironment) {
  ::signal(SIGPIPE, SIG_IGN);
  SpawnOptions o{.program = "sh",
                 .args = {"-c", "cat; echo \"$TAPELOOM_X\"; grep SigIgn /proc/self/status"}};
  o.env = {{"TAPELOOM_X", "forty two"}};
  o.out = Stdio::pipe;
  auto c = spawn(o);
  ASSERT_TRUE(c);
  std::string out = read_all(c->take_stdout()).value();
  EXPECT_EQ(out.substr(0, out.find('\n')), "forty two");
  // SIGPIPE is signal 13: bit 12 of the ignored mask must be clear.
  auto mask = std::stoull(out.substr(out.find(':') + 1), nullptr, 16);
  EXPECT_EQ(mask & (1ull << 12), 0u);
  EXPECT_TRUE(c->wait()->success());
}

TEST(ChildProcess, ChildGetsOnlyItsOwnDescriptorsAndAnEmptySignalMask) {
  int leaked[2];
  ASSERT_EQ(::pipe(leaked), 0);  // deliberately not close-on-exec
  int passed[2];
  ASSERT_EQ(::pipe2(passed, O_CLOEXEC), 0);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  SpawnOptions o{.program = "sh", .args = {"-c", "ls /proc/self/fd; grep SigBlk /proc/self/status; echo hi >&3"}};
  o.out = Stdio::pipe;
  o.pass_fd = passed[1];
  auto c = spawn(o);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(c) << c.error().chain();
  ::close(passed[1]);
  std::string out = read_all(c->take_stdout()).value();
  EXPECT_TRUE(c->wait()->success());
  EXPECT_EQ(read_all(passed[0]).value(), "hi\n");
  ::close(leaked[0]);
  ::close(leaked[1]);
  // ls itself opens one descriptor for the directory listing.
  std::string fds = out.substr(0, out.find("SigBlk"));
  EXPECT_EQ(fds, "0\n1\n2\n3\n4\n") << out;
  auto mask = std::stoull(out.substr(out.find(':') + 1), nullptr, 16);
  EXPECT_EQ(mask, 0u) << out;
}

TEST(ChildProcess, AnEndedChildStaysRegisteredOnlyUntilItIsReaped) {
  auto c = spawn(SpawnOptions{.program = "true"});
  ASSERT_TRUE(c);
  const pid_t pid = c->pid();
  // Ended but not reaped: a zombie still holds the id, so listing it is safe.
  std::string state;
  testing::wait_until([&] {
    std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    state = close == std::string::npos ? "" : stat.substr(close + 2, 1);
    return state == "Z";
  });
  ASSERT_EQ(state, "Z");
  auto pids = registered_children();
  EXPECT_NE(std::find(pids.begin(), pids.end(), pid), pids.end());
  auto ended = c->try_wait();
  ASSERT_TRUE(ended && *ended);
  pids = registered_children();
  EXPECT_EQ(std::find(pids.begin(), pids.end(), pid), pids.end());
  EXPECT_TRUE(testing::read_file("/proc/" + std::to_string(pid) + "/stat").empty());
}

TEST(ChildProcess, MissingProgramFailsWithSystemText) {
  auto c = spawn(SpawnOptions{.program = "tapeloom-no-such-program"});
  ASSERT_FALSE(c);
  EXPECT_EQ(with_context(std::move(c), "failed to spawn runner").error().chain(),
            "failed to spawn runner: No such file or directory");
}

TEST(ChildProcess, DroppedChildIsKilledAndReaped) {
  pid_t pid;
  {
    auto c = spawn(SpawnOptions{.program = "sleep", .args = {"30"}, .own_process_group = true});
    ASSERT_TRUE(c);
    pid = c->pid();
  }
  EXPECT_NE(::kill(pid, 0), 0);  // no such process: reaped, not a zombie
  for (pid_t p : registered_children()) EXPECT_NE(p, pid);
}

TEST(ChildProcess, WaitForTimesOutThenSeesTheSignal) {
  auto c = spawn(SpawnOptions{.program = "sleep", .args = {"30"}});
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->wait_for(std::chrono::milliseconds(30)).value());
  c->signal(SIGTERM);
  auto st = c->wait().value();
  EXPECT_FALSE(st.exited);
  EXPECT_EQ(st.describe(), "signal: 15 (SIGTERM)");
}

// The kernel sends the parent-death signal when the thread that started a
// child ends: a child started from a short-lived thread must not go with it.
TEST(ChildProcess, AChildOutlivesTheThreadThatStartedIt) {
  std::optional<Child> child;
  std::thread([&] {
    auto c = spawn(SpawnOptions{.program = "sleep", .args = {"30"}});
    if (c) child = std::move(*c);
  }).join();
  ASSERT_TRUE(child);
  EXPECT_FALSE(child->wait_for(std::chrono::milliseconds(500)).value()) << "the child ended with its thread";
}

// However its parent ends, SIGKILL included, a child ends with it.
TEST(ChildProcess, ChildrenEndWhenTheirParentIsKilled) {
  SpawnOptions o;
  o.program = (testing::tools_dir() / "ctrl_c_probe").string();
  o.args = {"sleep", "sleep"};
  o.out = Stdio::pipe;
  o.register_for_ctrl_c = false;
  auto probe = spawn(o);
  ASSERT_TRUE(probe) << probe.error().chain();
  std::vector<pid_t> children;
  for (auto line = testing::read_line(probe->stdout_fd()); line && *line != "ready";
       line = testing::read_line(probe->stdout_fd())) {
    children.push_back(std::stoi(*line));
  }
  ASSERT_EQ(children.size(), 2u);
  probe->signal(SIGKILL);
  ASSERT_TRUE(probe->wait());
  for (pid_t pid : children) {
    EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(pid); })) << pid;
  }
}

TEST(ChildProcess, TheChildSeesTheNameItIsGivenAsArgv0) {
  SpawnOptions o{.program = "sh", .arg0 = "some-name", .args = {"-c", "echo $0"}};
  o.out = Stdio::pipe;
  auto c = spawn(o);
  ASSERT_TRUE(c);
  EXPECT_EQ(read_all(c->take_stdout()).value(), "some-name\n");
  EXPECT_TRUE(c->wait()->success());
}

TEST(RunChild, TakesInBothOutputsOrStopsTheChildAndItsGroupAtTheDeadline) {
  testing::TempDir dir;
  const std::string pids = (dir / "pids").string();
  struct Case {
    const char* name;
    std::string script;
    bool own_group;
    std::optional<std::string> status;  // none: stopped at the deadline
    std::string out, err;
  } cases[] = {
      {"ends", "echo out; echo err >&2; exit 3", false, "exit status: 3", "out\n", "err\n"},
      // More than a pipe holds on both streams, so reading one alone would stall it.
      {"writes much", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2; echo end >&2", false,
       "exit status: 0", std::string(300000, '\0'), std::string(1000 - 4, '\0') + "end\n"},
      {"killed", "echo said; kill -9 $$", false, "signal: 9 (SIGKILL)", "said\n", ""},
      {"never ends", "echo $$ >> " + pids + "; echo started; exec sleep 60", false, std::nullopt, "started\n", ""},
      // The group's other members hold the output open: they go too.
      {"leads a group that never ends", "sleep 60 & echo $! >> " + pids + "; echo $$ >> " + pids + "; exec sleep 60",
       true, std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(pids);
    SpawnOptions o{.program = "sh", .args = {"-c", c.script}, .own_process_group = c.own_group};
    o.out = Stdio::pipe;
    o.err = Stdio::pipe;
    // A child that ends is given all the time a loaded machine needs; one
    // that never does is stopped after long enough for it to have spoken.
    auto run = run_child(o, c.status ? std::chrono::milliseconds(60000) : std::chrono::milliseconds(2000), 1000);
    ASSERT_TRUE(run) << c.name << ": " << run.error().chain();
    EXPECT_EQ(run->status ? std::optional(run->status->describe()) : std::nullopt, c.status) << c.name;
    EXPECT_EQ(run->out, c.out) << c.name;
    EXPECT_EQ(run->err, c.err) << c.name;
    if (!c.status) {
      std::istringstream listed(testing::read_file(pids));
      for (long pid; listed >> pid;)
        EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(pid); })) << c.name << " " << pid;
    }
  }
  auto missing = run_child(SpawnOptions{.program = "/nonexistent/prog"}, std::chrono::seconds(1));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "No such file or directory");
}

}  // namespace
}  // namespace tapeloom
