#pragma once
// Finding and ending the processes a run started, however far down: each
// carries a mark in its environment ("NAME=value", inherited from the child
// we started), and a browser's helpers, which write their titles over their
// environment, are found as members of a session or process group that a
// marked process leads.
#include <sys/types.h>

#include <chrono>
#include <string_view>
#include <vector>

namespace tapeloom {

// Whether the environment `block` (NUL-separated entries, as in
// /proc/<pid>/environ) holds exactly `entry`.
bool environment_holds(std::string_view block, std::string_view entry);

// The processes (of any user whose environment we may read) that carry
// `entry`, with the members of every session and process group one of them
// leads; never the calling process.
std::vector<pid_t> processes_carrying(std::string_view entry);

// Ends every process `processes_carrying(entry)` finds: SIGTERM, up to `grace`
// for them to go, then SIGKILL for what is left and for any found since.
// Returns once none is left, or after a few seconds in all, when something
// could not be ended. Blocks the calling thread meanwhile.
void end_processes_carrying(std::string_view entry, std::chrono::milliseconds grace);

}  // namespace tapeloom
