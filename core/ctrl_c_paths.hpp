#pragma once
// Files and directories that Ctrl-C removes once it has ended the children
// (cli/shutdown): destructors and guards do not run then, so whatever would
// be half-written or temporary at that moment is listed here while it exists.
// A mutex guards the list; any thread may add and forget.
#include <filesystem>
#include <vector>

namespace tapeloom {

// Lists `path` for removal (with everything in it) on Ctrl-C.
void remove_on_ctrl_c(const std::filesystem::path& path);
// Takes `path` off the list once its owner has removed or kept it.
void forget_on_ctrl_c(const std::filesystem::path& path);
// A snapshot of the list, in the order the paths were added.
std::vector<std::filesystem::path> paths_removed_on_ctrl_c();

}  // namespace tapeloom
