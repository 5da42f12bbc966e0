#include "core/reaper.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "core/child_process.hpp"
#include "core/ctrl_c_paths.hpp"
#include "core/process_sweep.hpp"

namespace tapeloom {
namespace {

constexpr const char* kMarkName = "TAPELOOM_RUN";
// What a server or an encoder gets to end by itself after SIGTERM before the
// reaper sends SIGKILL: Xvfb removes its socket and lock, ffmpeg closes its
// file.
constexpr auto kReaperGrace = std::chrono::milliseconds(1000);

// Set once, by start_reaper on the main thread; read by the Ctrl-C thread.
std::atomic<const std::string*> mark{nullptr};

}  // namespace

Status start_reaper() {
  std::uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    return fail(Error::sys("getrandom", errno));
  }
  const std::string token = fmt::format("{}-{:016x}", ::getpid(), random);
  SpawnOptions o;
  // Our own program, even when its file has been replaced since we started.
  o.program = "/proc/self/exe";
  o.arg0 = std::string(kReaperArg0);
  o.args = {token};
  o.in = Stdio::pipe;
  o.out = Stdio::null;
  o.err = Stdio::null;
  // Out of our process group, so that a signal to the whole group (a
  // terminal's Ctrl-C, a CI runner's kill) leaves it to clean up after us.
  o.own_process_group = true;
  o.register_for_ctrl_c = false;
  o.parent_death_signal = 0;
  auto child = spawn(o);
  if (!child) return fail(std::move(child.error()).context("failed to start the reaper"));
  const int notes = child->take_stdin();
  // Never destroyed: a Child kills its process when it goes.
  static Child* reaper = new Child(std::move(*child));
  (void)reaper;
  mirror_ctrl_c_paths_to(notes);
  const auto* entry = new std::string(std::string(kMarkName) + "=" + token);
  ::setenv(kMarkName, token.c_str(), 1);
  mark.store(entry);
  return {};
}

std::string_view run_mark() {
  const std::string* entry = mark.load();
  return entry ? std::string_view(*entry) : std::string_view();
}

int run_reaper(std::string_view token) {
  // Seen as such in ps and top, not as "exe".
  ::prctl(PR_SET_NAME, "tapeloom-reaper");
  // Only the end of the pipe ends us: not the terminal going away, nor a
  // Ctrl-C meant for the run.
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::filesystem::path> listed;
  std::string pending;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t at = 0;
    for (std::size_t end; (end = pending.find('\0', at)) != std::string::npos; at = end + 1) {
      if (end == at) continue;
      apply_ctrl_c_path_note(std::string_view(pending).substr(at, end - at), listed);
    }
    pending.erase(0, at);
  }
  end_processes_carrying(std::string(kMarkName) + "=" + std::string(token), kReaperGrace);
  std::error_code ec;
  for (const auto& path : listed) std::filesystem::remove_all(path, ec);
  return 0;
}

}  // namespace tapeloom
