#pragma once
// What the run tells its reaper (core/reaper) while it works, on the pipe
// whose write end only the run holds. A note is one byte naming its kind,
// its text and a NUL byte. A mutex guards the pipe, so notes from different
// threads never interleave; writing stops for good at the first failure (a
// reaper that is gone).
#include <functional>
#include <string_view>

namespace tapeloom {

enum class ReaperNote : char {
  mark = '=',       // the run's mark: the entry that every process it starts carries
  listed = '+',     // a path listed for removal (core/ctrl_c_paths)
  forgotten = '-',  // a listed path that its owner has removed or kept
  started = '>',    // "<pid> <start time>": a process the run started, or one that leads
                    // a group or session below it (core/process_sweep)
};

// From now on notes go to `fd`, which this takes over; -1 closes the pipe.
void send_reaper_notes_to(int fd);
// Whether notes are being sent.
bool reaper_listens();
// Sends one note; nothing when no reaper listens.
void send_reaper_note(ReaperNote kind, std::string_view text);

// Reads notes from `fd` until it ends, handing each to `apply`; an empty note
// is skipped, an unfinished last one dropped.
void read_reaper_notes(int fd, const std::function<void(ReaperNote, std::string_view)>& apply);

}  // namespace tapeloom
