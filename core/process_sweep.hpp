#pragma once
// Finding and ending the processes a run started, however far down. Each
// carries a mark in its environment ("NAME=value", inherited from the child
// we started). A browser's helpers write their titles over their environment:
// they are found as members of a session or process group whose leader
// carries the mark and was started by the run: it descends from the calling
// process or from a process booked as the run's (a browser whose runner has
// ended keeps its place once it has been booked). Only processes of our own
// user are ever taken, whatever they carry.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tapeloom {

// One process: its id with its start time (clock ticks after boot), which
// tells it apart from a later process that takes the same id.
struct ProcessId {
  pid_t pid = 0;
  std::uint64_t start = 0;
  bool operator==(const ProcessId&) const = default;
};

// Whether the environment `block` (NUL-separated entries, as in
// /proc/<pid>/environ) holds exactly `entry`.
bool environment_holds(std::string_view block, std::string_view entry);

// What `pid` is now; nullopt once it has ended (a zombie still counts).
std::optional<ProcessId> process_id(pid_t pid);

// Books `p` as started by the run (the reaper books what the run tells it).
// The book is process-wide; a mutex guards it.
void book_process(ProcessId p);

// Books every leader of a group or session of our user that descends from
// the calling process or from a booked one, and tells the reaper of each
// (core/reaper_notes). Call while the lines between them are whole: a
// browser is known as the run's only while its runner lives. Forgets booked
// processes that have ended with all their group. One scan of /proc.
void book_leaders_below();

// Tells a listening reaper that the run has started `pid`.
void tell_reaper_started(pid_t pid);

// The processes of our user that carry `entry`, with the members of every
// session and process group one of them leads where the run started that
// leader; never the calling process. A process in the middle of an exec, which
// shows no environment for a moment, is waited for.
std::vector<pid_t> processes_carrying(std::string_view entry);

// Ends every process `processes_carrying(entry)` finds: SIGTERM, up to `grace`
// for them to go, then SIGKILL for what is left and for any found since,
// until two scans in a row find none. Gives up a few seconds after `grace`
// when something cannot be ended. Blocks the calling thread meanwhile.
void end_processes_carrying(std::string_view entry, std::chrono::milliseconds grace);

}  // namespace tapeloom
