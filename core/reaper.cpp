#include "core/reaper.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "core/child_process.hpp"
#include "core/ctrl_c_paths.hpp"
#include "core/process_sweep.hpp"
#include "core/reaper_notes.hpp"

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
  // The mark goes on the pipe, not on the reaper's command line, which every
  // user can read: whoever knew it could have their processes taken for ours.
  const auto* entry = new std::string(std::string(kMarkName) + "=" + token);
  send_reaper_notes_to(notes);
  send_reaper_note(ReaperNote::mark, *entry);
  tell_reaper_started(::getpid());
  tell_reaper_ctrl_c_paths();
  ::setenv(kMarkName, token.c_str(), 1);
  mark.store(entry);
  return {};
}

std::string_view run_mark() {
  const std::string* entry = mark.load();
  return entry ? std::string_view(*entry) : std::string_view();
}

int run_reaper() {
  // Seen as such in ps and top, not as "exe".
  ::prctl(PR_SET_NAME, "tapeloom-reaper");
  // Only the end of the pipe ends us: not the terminal going away, nor a
  // Ctrl-C meant for the run.
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  std::string entry;
  std::vector<std::filesystem::path> listed;
  read_reaper_notes(STDIN_FILENO, [&](ReaperNote kind, std::string_view text) {
    if (kind == ReaperNote::mark) {
      entry = text;
    } else if (kind == ReaperNote::started) {
      ProcessId p;
      const auto space = text.find(' ');
      if (space == std::string_view::npos) return;
      const auto pid_end = text.data() + space, start_end = text.data() + text.size();
      if (std::from_chars(text.data(), pid_end, p.pid).ptr != pid_end) return;
      if (std::from_chars(pid_end + 1, start_end, p.start).ptr != start_end) return;
      book_process(p);
    } else {
      apply_ctrl_c_path_note(kind, text, listed);
    }
  });
  if (!entry.empty()) {
    // What the run's children started and that is still below them.
    book_leaders_below();
    end_processes_carrying(entry, kReaperGrace);
  }
  std::error_code ec;
  for (const auto& path : listed) std::filesystem::remove_all(path, ec);
  return 0;
}

}  // namespace tapeloom
