#pragma once
// Files and directories that Ctrl-C removes once it has ended the children
// (cli/shutdown): destructors and guards do not run then, so whatever would
// be half-written or temporary at that moment is listed here while it exists.
// Every change of the list is also told to the reaper (core/reaper_notes),
// which removes what is still listed when the run ends without removing it
// (SIGKILL). A mutex guards the list; any thread may add and forget.
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/reaper_notes.hpp"

namespace tapeloom {

// Lists `path` for removal (with everything in it) on Ctrl-C.
void remove_on_ctrl_c(const std::filesystem::path& path);
// Takes `path` off the list once its owner has removed or kept it.
void forget_on_ctrl_c(const std::filesystem::path& path);
// A snapshot of the list, in the order the paths were added.
std::vector<std::filesystem::path> paths_removed_on_ctrl_c();

// Tells a reaper that has just started listening the list so far; later
// changes reach it as they are made.
void tell_reaper_ctrl_c_paths();
// Applies one note of the list to `listed` (the reaper's copy); notes of
// other kinds are not its business.
void apply_ctrl_c_path_note(ReaperNote kind, std::string_view path, std::vector<std::filesystem::path>& listed);

}  // namespace tapeloom
