#include "cli/shutdown.hpp"

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/metadata_writer.hpp"
#include "core/child_process.hpp"
#include "cli/terminal.hpp"
#include "core/child_registry.hpp"
#include "core/log.hpp"
#include "core/process_sweep.hpp"
#include "core/reaper.hpp"

namespace tapeloom {
namespace {

sem_t ctrl_c_semaphore;
// The first signal taken; it decides the exit status.
volatile sig_atomic_t first_signal = 0;

extern "C" void on_interrupt(int signal) {
  int saved = errno;
  if (first_signal == 0) first_signal = signal;
  ::sem_post(&ctrl_c_semaphore);
  errno = saved;
}

// A child that leads its own process group (the script runner) is ended
// with its whole group, so what it started (the browser) goes too.
bool leads_own_group(pid_t pid) { return ::getpgid(pid) == pid && pid != ::getpgrp(); }

void run_kill(const char* signal_arg, pid_t pid, bool group) {
  SpawnOptions o;
  o.program = "kill";
  o.args = group ? std::vector<std::string>{signal_arg, "--", "-" + std::to_string(pid)}
                 : std::vector<std::string>{signal_arg, std::to_string(pid)};
  o.out = Stdio::null;
  o.err = Stdio::null;
  o.register_for_ctrl_c = false;
  if (auto child = spawn(o)) (void)child->wait();
}

[[noreturn]] void handle_ctrl_c() {
  while (::sem_wait(&ctrl_c_semaphore) != 0) {
  }
  // Nothing more is said: the spinners go, and so do the log lines of work
  // that breaks as its children end.
  set_log_sink({});
  retire_live_display();
  // What the runner sent before the interrupt reaches metadata.jsonl.
  flush_open_metadata_writers();
  // The browsers our runners started count as ours once their runners have
  // ended only when they are known now.
  book_leaders_below();
  // From here no registered child is reaped, so every id below is still the
  // child we started when `kill` reaches it.
  for (pid_t pid : begin_child_shutdown()) kill_child(pid);
  // What those children started and that outlived them (the browser of a
  // runner, which the runner starts in a session of its own) goes before the
  // folders it works in.
  if (!run_mark().empty()) end_processes_carrying(run_mark(), std::chrono::milliseconds(150));
  std::error_code ec;
  for (const auto& path : paths_removed_on_ctrl_c()) std::filesystem::remove_all(path, ec);
  ::_exit(interrupted_status(first_signal));
}

}  // namespace

int interrupted_status(int signal) { return signal == SIGINT || signal == 0 ? kInterruptedStatus : 128 + signal; }

void kill_child(pid_t pid) {
  const bool group = leads_own_group(pid);
  run_kill("-TERM", pid, group);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  run_kill("-KILL", pid, group);
}

Status install_ctrl_c_handler() {
  if (::sem_init(&ctrl_c_semaphore, 0, 0) != 0) return fail(Error::sys("sem_init", errno));
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  // CI timeouts, `timeout` and container stops send SIGTERM; a closed
  // terminal sends SIGHUP: both end the run as Ctrl-C does.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    if (::sigaction(signal, &sa, nullptr) != 0) return fail(Error::sys("sigaction", errno));
  }
  try {
    std::thread waiter([] {
      ::pthread_setname_np(::pthread_self(), "ctrl-c");
      handle_ctrl_c();
    });
    waiter.detach();
  } catch (const std::system_error& e) {
    return fail(Error::msg(e.what()).context("failed to start the ctrl-c thread"));
  }
  return {};
}

}  // namespace tapeloom
