#pragma once
// Ctrl-C: the SIGINT handler only posts a semaphore; the detached "ctrl-c"
// thread waiting on it flushes the open metadata writers, ends every
// registered child (core/child_registry), then every other process that
// carries the run's mark (core/reaper), removes the listed paths
// (core/ctrl_c_paths: remove_on_ctrl_c, forget_on_ctrl_c) and
// exits the process with status 130, printing nothing. SIGTERM and SIGHUP are
// handled the same way and exit with 143 and 129 (128 + the signal).
#include <sys/types.h>

#include <filesystem>

#include "core/ctrl_c_paths.hpp"
#include "core/error.hpp"

namespace tapeloom {

inline constexpr int kInterruptedStatus = 130;

// The exit status after `signal`: 130 for SIGINT, else 128 + signal.
int interrupted_status(int signal);

// Installs the handlers and starts the thread; on failure the process goes
// on without Ctrl-C handling.
Status install_ctrl_c_handler();

// Runs `kill -TERM pid`, waits 150 ms, then runs `kill -KILL pid`; outcomes
// are ignored. A child that leads its own process group is signalled with its
// group ("-- -pid"). Blocks the calling thread for at least 150 ms.
void kill_child(pid_t pid);

}  // namespace tapeloom
