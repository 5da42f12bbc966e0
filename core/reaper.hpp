#pragma once
// The reaper: a process that a `record` run starts before anything else and
// that outlives it. It holds the read end of a pipe whose write end only the
// run holds (close-on-exec, so no other child inherits it). When the pipe
// ends, because the run ended in whatever way (an exit, Ctrl-C, SIGKILL), it
// ends every process that still carries the run's mark (core/process_sweep)
// and then removes the paths the run had listed for Ctrl-C and not yet
// removed or kept (core/ctrl_c_paths), which the run mirrors to it.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tapeloom {

// The reaper's argv[0], by which the entry point knows it.
inline constexpr std::string_view kReaperArg0 = "tapeloom-reaper";

// Starts the reaper, puts the run's mark ("TAPELOOM_RUN=<token>") into our
// environment, so that every child started from now on, and everything those
// start, carries it, and mirrors the Ctrl-C list to the reaper. Call on the
// main thread before any other thread reads the environment or starts a
// child. On failure the run goes on without a reaper.
Status start_reaper();

// The run's mark once start_reaper has succeeded; empty before.
std::string_view run_mark();

// The reaper's body, for the entry point: `token` is its one argument.
// Reads the run's notes from standard input until it ends, ends the marked
// processes, removes the listed paths and returns the exit status.
int run_reaper(std::string_view token);

}  // namespace tapeloom
