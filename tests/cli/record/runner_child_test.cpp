/*
 * Covers the life of the Node process that runs a script: finding its entry file, building its
 * arguments, giving it a temporary folder, starting it and ending it. The spawn tests put a shell
 * script called `node` first on PATH, so what the child received can be read back from its stdout.
 * That script also starts a grandchild and prints its pid, which lets the tests see whether ending
 * the runner reaches the whole process group.
 */
#include "cli/record/runner_child.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <chrono>
#include <string>
#include <thread>

#include "core/child_registry.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(LocateRunner, TakesTheEnvironmentVariableUncheckedElseLooksThreeLevelsUp) {
  TempDir root;
  {
    // The path is relative and nothing exists there, yet it comes back word for word.
    ScopedEnv env("TAPELOOM_RUNNER", "relative/missing.js");
    auto found = locate_runner(root / "build/bin/tapeloom");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, "relative/missing.js");
  }
  // Stays unset for the rest of the test, so a variable in the developer's own environment cannot
  // answer for the lookup by location.
  ScopedEnv unset("TAPELOOM_RUNNER", std::nullopt);
  auto missing = locate_runner(root / "build/bin/tapeloom");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), kRunnerNotFoundText);

  // Three levels up from build/bin/tapeloom, past `bin` and `build`, is the root, and
  // dist/runner/index.js is looked for there.
  testing::write_file(root / "dist/runner/index.js", "");
  auto found = locate_runner(root.path() / "build/bin/tapeloom");
  ASSERT_TRUE(found);
  // Compares the files and not the spelling, so a result that goes through ".." or a symbolic link
  // passes too.
  EXPECT_TRUE(std::filesystem::equivalent(*found, root / "dist/runner/index.js"));

  EXPECT_FALSE(locate_runner("bin/tapeloom"));  // fewer than three levels
}

TEST(RunnerArgs, PatternsKeepTheirOrderAndMaxParallelComesLast) {
  struct Case {
    std::vector<std::string> only, skip;
    std::vector<std::string> expected;
  };
  // Each pattern gets a flag of its own: "a" and "b" give --only twice, not one flag with two
  // values.
  const Case cases[] = {
      {{}, {}, {"r.js", "s.mjs", "--max-parallel", "4"}},
      {{"login*"}, {"slow*"}, {"r.js", "s.mjs", "--only", "login*", "--skip", "slow*", "--max-parallel", "4"}},
      {{"a", "b"}, {}, {"r.js", "s.mjs", "--only", "a", "--only", "b", "--max-parallel", "4"}},
  };
  for (const auto& c : cases) EXPECT_EQ(runner_args("r.js", "s.mjs", c.only, c.skip, 4), c.expected);
}

// The runner's folder is where the browser makes its socket: under TMPDIR
// while that leaves the browser room, else under /tmp, and only the folder
// the run made is removed.
TEST(RunnerTempDir, IsUnderTmpdirWhileTheBrowserHasRoomElseUnderTmp) {
  // mkdtemp fills in the X's in place. The base is short, 14 characters, and fixed under /tmp, so
  // the lengths below can be set exactly.
  std::string base = "/tmp/tl-XXXXXX";
  ASSERT_NE(::mkdtemp(base.data()), nullptr);
  // A failed ASSERT returns from the test early; the destructor removes the base then as well.
  struct RemoveBase {
    std::string path;
    ~RemoveBase() { std::filesystem::remove_all(path); }
  } remove_base{base};
  // With the runner's "/tapeloom-runner-XXXXXX", 39 characters leave the
  // browser's TMPDIR at its longest.
  const std::string fits = base + "/" + std::string(39 - base.size() - 1, 'f');
  // One character over: 40 plus the 23 of the runner's part makes 63, where `fits` makes 62.
  const std::string too_long = base + "/" + std::string(40 - base.size() - 1, 'l');
  const std::string ci = base + "/" + std::string(120, 'c');
  struct Case {
    std::optional<std::string> tmpdir;
    std::string parent;
  } cases[] = {{fits, fits}, {too_long, "/tmp"}, {ci, "/tmp"}, {std::nullopt, "/tmp"}, {"", "/tmp"}};
  // An empty TMPDIR is expected to behave like an unset one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir.value_or("(unset)"));
    if (c.tmpdir && !c.tmpdir->empty()) std::filesystem::create_directories(*c.tmpdir);
    ScopedEnv tmpdir("TMPDIR", c.tmpdir);
    auto dir = RunnerTempDir::create();
    ASSERT_TRUE(dir) << dir.error().chain();
    // Copied so that the path can still be checked after release().
    const std::filesystem::path made = dir->path();
    EXPECT_EQ(made.parent_path(), c.parent);
    EXPECT_TRUE(made.filename().string().starts_with("tapeloom-runner-")) << made;
    EXPECT_LE(made.string().size(), kLongestBrowserTmpdir) << made;
    EXPECT_TRUE(std::filesystem::is_directory(made));
    dir->release();
    EXPECT_FALSE(std::filesystem::exists(made));
    if (c.tmpdir && !c.tmpdir->empty()) {
      // The parent belongs to the user and must outlast the release.
      EXPECT_TRUE(std::filesystem::is_directory(*c.tmpdir));
    }
  }
}

// A fake `node` that reports its arguments, its socket variable and its
// process group, then starts a grandchild and waits for it.
struct FakeNode {
  TempDir dir;
  // Members are built in order and destroyed in reverse: the folder has to exist before PATH names
  // it, and PATH is put back before the folder goes.
  testing::PathPrepend path{dir.path()};
  ScopedEnv runner{"TAPELOOM_RUNNER", "/nowhere/index.js"};
  FakeNode() {
    // Field 5 of /proc/PID/stat is the process group; cutting at spaces works because the command
    // name in field 2 has none. The final `wait` keeps the fake node alive until it is ended.
    testing::write_script(dir.path(), "node",
                          "echo \"args:$*\"\n"
                          "echo \"sock:$TAPELOOM_SOCK\"\n"
                          "echo \"tmp:$TMPDIR\"\n"
                          "echo \"pgrp:$(cut -d' ' -f5 /proc/$$/stat)\"\n"
                          "sleep 60 &\n"
                          "echo \"grandchild:$!\"\n"
                          "wait\n");
  }
};

// Stops at the complete grandchild line and not at end of file, because `sleep` inherits stdout
// and would hold the pipe open for a minute. A read may end in the middle of a line, hence the
// check for the newline.
std::string read_until_grandchild(int fd) {
  std::string out;
  char buf[256];
  while (out.find("grandchild:") == std::string::npos || !out.ends_with('\n')) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// For "pgrp:41" and a line feed, the key starts at 0 and the line ends at 7, so 7 - 0 - 4 - 1 = 2
// characters, "41", are returned. A missing key gives an empty string.
std::string field(const std::string& out, const std::string& key) {
  auto at = out.find(key + ":");
  if (at == std::string::npos) return {};
  auto end = out.find('\n', at);
  return out.substr(at + key.size() + 1, end - at - key.size() - 1);
}

TEST(SpawnRunner, StartsNodeInItsOwnGroupAndEndsTheWholeGroup) {
  FakeNode node;
  auto child = spawn_runner("/scripts/demo.mjs", "/tmp/x.sock", "/tmp/x-tmp", {"a"}, {}, 2);
  ASSERT_TRUE(child) << child.error().chain();
  // No pipe is made for the child's stdin.
  EXPECT_EQ(child->stdin_fd(), -1);
  const auto registered = registered_children();
  EXPECT_NE(std::find(registered.begin(), registered.end(), child->pid()), registered.end());

  const std::string out = read_until_grandchild(child->stdout_fd());
  EXPECT_EQ(field(out, "args"), "/nowhere/index.js /scripts/demo.mjs --only a --max-parallel 2");
  EXPECT_EQ(field(out, "sock"), "/tmp/x.sock");
  EXPECT_EQ(field(out, "tmp"), "/tmp/x-tmp");
  // A group id equal to the child's pid means the child leads its own group, so a signal to that
  // group reaches the grandchild and not the test.
  EXPECT_EQ(field(out, "pgrp"), std::to_string(child->pid()));
  const pid_t grandchild = std::stoi(field(out, "grandchild"));

  end_runner(*child);
  EXPECT_FALSE(child->running());
  // The grandchild is reparented and reaped by init once killed.
  EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(grandchild); }))
      << "the runner's own child outlived it";
}

TEST(SpawnRunner, ARunnerThatExitsByItselfHasWhatItLeftInItsGroupEnded) {
  TempDir dir;
  testing::PathPrepend path{dir.path()};
  ScopedEnv runner{"TAPELOOM_RUNNER", "/nowhere/index.js"};
  // A runner that dies and leaves its browser behind: the grandchild ignores
  // SIGTERM as a wedged browser might.
  testing::write_script(dir.path(), "node",
                        "sh -c \"trap '' TERM; while :; do sleep 1; done\" &\n"
                        "echo \"grandchild:$!\"\n"
                        "exit 3\n");
  auto child = spawn_runner("/scripts/demo.mjs", "/tmp/x.sock", "/tmp/x-tmp", {}, {}, 1);
  ASSERT_TRUE(child) << child.error().chain();
  const std::string out = read_until_grandchild(child->stdout_fd());
  const pid_t grandchild = std::stoi(field(out, "grandchild"));
  // The leader has exited and been waited for before end_runner is called, so ending must work on
  // the group and not depend on a running child.
  auto exited = child->wait();
  ASSERT_TRUE(exited);
  EXPECT_FALSE(exited->success());
  // Without this, a grandchild that had died by itself would make the last check pass for nothing.
  ASSERT_TRUE(testing::process_alive(grandchild)) << "the grandchild should outlive the runner until it is ended";

  // The grandchild ignores SIGTERM and loops forever, so only SIGKILL can end it.
  end_runner(*child);
  EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(grandchild); }))
      << "the runner's own child outlived it";
}

TEST(SpawnRunner, ANodeThatCannotStartIsReportedWithContext) {
  TempDir empty;
  // PATH holds nothing but an empty folder, so no `node` can be found, not even an installed one.
  ScopedEnv path("PATH", empty.path().string());
  ScopedEnv runner("TAPELOOM_RUNNER", "/nowhere/index.js");
  auto child = spawn_runner("/s.mjs", "/tmp/x.sock", "/tmp/x-tmp", {}, {}, 1);
  ASSERT_FALSE(child);
  // Only the context in front is fixed; the system's reason follows it.
  EXPECT_TRUE(child.error().chain().starts_with("failed to spawn runner: ")) << child.error().chain();
}

}  // namespace
}  // namespace tapeloom
