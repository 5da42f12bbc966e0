#include "cli/record/runner_child.hpp"

#include <signal.h>
#include <stdlib.h>

#include <cerrno>

#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "core/ctrl_c_paths.hpp"
#include "core/process_sweep.hpp"
#include "core/text.hpp"

namespace tapeloom {
namespace {

// How long a browser left by its runner gets after SIGTERM to close before
// SIGKILL, as Ctrl-C gives each child.
constexpr auto kBrowserGrace = std::chrono::milliseconds(150);

}  // namespace

bool is_supported_script(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return false;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return false;
  for (auto& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext == "ts" || ext == "js" || ext == "mjs";
}

Result<std::filesystem::path> locate_runner(const std::filesystem::path& executable) {
  if (const char* env = std::getenv("TAPELOOM_RUNNER"); env && is_valid_utf8(env)) {
    return std::filesystem::path(env);
  }
  std::filesystem::path root = executable;
  for (int level = 0; level < 3; ++level) {
    if (!root.has_relative_path()) return fail(Error::msg(std::string(kRunnerNotFoundText)));
    root = root.parent_path();
  }
  std::filesystem::path candidate = root / "dist" / "runner" / "index.js";
  std::error_code ec;
  if (!std::filesystem::exists(candidate, ec)) return fail(Error::msg(std::string(kRunnerNotFoundText)));
  return candidate;
}

std::vector<std::string> runner_args(const std::filesystem::path& runner, const std::filesystem::path& script,
                                     const std::vector<std::string>& only, const std::vector<std::string>& skip,
                                     std::uint64_t max_parallel) {
  std::vector<std::string> args{runner.string(), script.string()};
  for (const auto& p : only) {
    args.push_back("--only");
    args.push_back(p);
  }
  for (const auto& p : skip) {
    args.push_back("--skip");
    args.push_back(p);
  }
  args.push_back("--max-parallel");
  args.push_back(std::to_string(max_parallel));
  return args;
}

Result<RunnerTempDir> RunnerTempDir::create() {
  constexpr std::string_view kName = "/tapeloom-runner-XXXXXX";
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + std::string(kName);
  // A long TMPDIR (a CI runner's, or that of the runner of an outer run that
  // started this one from its script) would stop every browser at its start.
  if (tmpl.size() > kLongestBrowserTmpdir) tmpl = "/tmp" + std::string(kName);
  if (!::mkdtemp(tmpl.data())) return fail(Error::sys("failed to create " + tmpl, errno));
  remove_on_ctrl_c(tmpl);
  return RunnerTempDir(tmpl);
}

void RunnerTempDir::release() {
  if (path_.empty()) return;
  end_processes_carrying("TMPDIR=" + path_.string(), kBrowserGrace);
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  forget_on_ctrl_c(path_);
  path_.clear();
}

Result<Child> spawn_runner(const std::filesystem::path& script, const std::filesystem::path& socket_path,
                           const std::filesystem::path& temp_dir, const std::vector<std::string>& only,
                           const std::vector<std::string>& skip, std::uint64_t max_parallel) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(Error::sys("current_exe", ec.value()));
  auto runner = locate_runner(exe);
  if (!runner) return fail(std::move(runner.error()));

  SpawnOptions o;
  o.program = "node";
  o.args = runner_args(*runner, script, only, skip, max_parallel);
  o.env.emplace_back("TAPELOOM_SOCK", socket_path.string());
  o.env.emplace_back("TMPDIR", temp_dir.string());
  o.in = Stdio::null;
  o.out = Stdio::pipe;
  o.err = Stdio::pipe;
  o.own_process_group = true;
  return with_context(spawn(o), "failed to spawn runner");
}

void end_runner(Child& runner, std::chrono::milliseconds grace) {
  if (runner.pid() <= 0) return;
  if (runner.running()) {
    // What it started is known as the run's after it has ended only when
    // it is known now.
    book_leaders_below();
    runner.signal(SIGTERM);
    auto ended = runner.wait_for(grace);
    if (!ended || !*ended) {
      runner.kill_and_reap();  // the whole group
      return;
    }
  }
  // The leader is gone, by itself or just now; what it started (the browser)
  // may still be running in its group. The group's id cannot be taken by a
  // new process while any member is left.
  if (::kill(-runner.pid(), SIGTERM) != 0) return;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (::kill(-runner.pid(), 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-runner.pid(), SIGKILL);
}

}  // namespace tapeloom
