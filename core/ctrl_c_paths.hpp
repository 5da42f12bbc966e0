#pragma once
// Files and directories that Ctrl-C removes once it has ended the children
// (cli/shutdown): destructors and guards do not run then, so whatever would
// be half-written or temporary at that moment is listed here while it exists.
// The list is also mirrored to the reaper (core/reaper), which removes what
// is still listed when the run ends without removing it (SIGKILL).
// A mutex guards the list and the mirror; any thread may add and forget.
#include <filesystem>
#include <string_view>
#include <vector>

namespace tapeloom {

// Lists `path` for removal (with everything in it) on Ctrl-C.
void remove_on_ctrl_c(const std::filesystem::path& path);
// Takes `path` off the list once its owner has removed or kept it.
void forget_on_ctrl_c(const std::filesystem::path& path);
// A snapshot of the list, in the order the paths were added.
std::vector<std::filesystem::path> paths_removed_on_ctrl_c();

// From now on every change of the list is written to `fd` as a note (the
// list so far first); takes `fd` over. A note is one byte, '+' or '-', the
// path, and a NUL byte. Writing stops for good at the first failure.
void mirror_ctrl_c_paths_to(int fd);
// Applies one note, without its NUL byte, to `listed`.
void apply_ctrl_c_path_note(std::string_view note, std::vector<std::filesystem::path>& listed);

}  // namespace tapeloom
