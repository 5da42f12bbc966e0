#include "cli/shutdown.hpp"

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "core/child_process.hpp"
#include "core/child_registry.hpp"

namespace tapeloom {
namespace {

sem_t ctrl_c_semaphore;

extern "C" void on_sigint(int) {
  int saved = errno;
  ::sem_post(&ctrl_c_semaphore);
  errno = saved;
}

void run_kill(const char* signal_arg, pid_t pid) {
  SpawnOptions o;
  o.program = "kill";
  o.args = {signal_arg, std::to_string(pid)};
  o.out = Stdio::null;
  o.err = Stdio::null;
  o.register_for_ctrl_c = false;
  if (auto child = spawn(o)) (void)child->wait();
}

[[noreturn]] void handle_ctrl_c() {
  while (::sem_wait(&ctrl_c_semaphore) != 0) {
  }
  // From here no registered child is reaped, so every id below is still the
  // child we started when `kill` reaches it.
  for (pid_t pid : begin_child_shutdown()) kill_child(pid);
  ::_exit(kInterruptedStatus);
}

}  // namespace

void kill_child(pid_t pid) {
  run_kill("-TERM", pid);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  run_kill("-KILL", pid);
}

Status install_ctrl_c_handler() {
  if (::sem_init(&ctrl_c_semaphore, 0, 0) != 0) return fail(Error::sys("sem_init", errno));
  struct sigaction sa {};
  sa.sa_handler = on_sigint;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  if (::sigaction(SIGINT, &sa, nullptr) != 0) return fail(Error::sys("sigaction", errno));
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
