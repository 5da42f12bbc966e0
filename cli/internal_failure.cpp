/*
 * Turns an exception that escapes a thread into an optional report on standard error and a fixed
 * exit status, with one process-wide flag deciding whether anything is printed.
 */
#include "cli/internal_failure.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "cli/terminal.hpp"

namespace tapeloom {
namespace {

std::atomic<bool> reports_on{false};

std::string thread_name() {
  // On Linux the main thread's id equals the process id; its pthread name would by default be the
  // program's name instead.
  if (::syscall(SYS_gettid) == ::getpid()) return "main";
  char name[32] = {};
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) == 0 && name[0]) return name;
  return "<unnamed>";
}

[[noreturn]] void on_terminate() {
  if (auto e = std::current_exception()) report_internal_failure(exception_text(e));
  else report_internal_failure("terminate called without an active exception");
  ::_exit(kInternalFailureStatus);
}

}  // namespace

void install_failure_report(bool log_variable_present) {
  reports_on = log_variable_present;
  std::set_terminate(on_terminate);
}

void report_internal_failure(const std::string& what) {
  if (!reports_on) return;
  write_all(STDERR_FILENO, "\nthread '" + thread_name() + "' panicked:\n" + what + "\n");
}

}  // namespace tapeloom
