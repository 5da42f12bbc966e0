#pragma once
// The reaper: a process that a `record` run starts before anything else and
// that outlives it. It holds the read end of a pipe whose write end only the
// run holds (close-on-exec, so no other child inherits it), and reads the
// run's notes from it (core/reaper_notes): the run's mark, which is secret
// to the processes that carry it (it is on no command line), the processes
// the run starts, and the paths it lists for Ctrl-C (core/ctrl_c_paths).
// When the pipe ends, because the run ended in whatever way (an exit,
// Ctrl-C, SIGKILL), it ends every process of ours that still carries the
// mark, with the groups and sessions the run started (core/process_sweep),
// and then removes the paths still listed.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tapeloom {

// The reaper's argv[0], by which the entry point knows it.
inline constexpr std::string_view kReaperArg0 = "tapeloom-reaper";

// Starts the reaper, tells it the run's mark ("TAPELOOM_RUN=<token>") and
// puts the mark into our environment, so that every child started from now
// on, and everything those start, carries it; from then on the reaper hears
// of every child and every change of the Ctrl-C list. Call on the main thread
// before any other thread reads the environment or starts a child. On
// failure the run goes on without a reaper.
Status start_reaper();

// The run's mark once start_reaper has succeeded; empty before.
std::string_view run_mark();

// The reaper's body, for the entry point. Reads the run's notes from
// standard input until it ends, ends the run's processes, removes the listed
// paths and returns the exit status.
int run_reaper();

}  // namespace tapeloom
