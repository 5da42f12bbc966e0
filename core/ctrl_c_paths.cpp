#include "core/ctrl_c_paths.hpp"

#include <algorithm>
#include <mutex>

namespace tapeloom {
namespace {

std::mutex& paths_mutex() {
  static std::mutex m;
  return m;
}

// Guarded by paths_mutex(), which is also held while a change is told to the
// reaper, so it hears the changes in the order they were made.
std::vector<std::filesystem::path>& paths() {
  static std::vector<std::filesystem::path> listed;
  return listed;
}

}  // namespace

void remove_on_ctrl_c(const std::filesystem::path& path) {
  std::lock_guard lock(paths_mutex());
  paths().push_back(path);
  send_reaper_note(ReaperNote::listed, path.native());
}

void forget_on_ctrl_c(const std::filesystem::path& path) {
  std::lock_guard lock(paths_mutex());
  std::erase(paths(), path);
  send_reaper_note(ReaperNote::forgotten, path.native());
}

std::vector<std::filesystem::path> paths_removed_on_ctrl_c() {
  std::lock_guard lock(paths_mutex());
  return paths();
}

void tell_reaper_ctrl_c_paths() {
  std::lock_guard lock(paths_mutex());
  for (const auto& path : paths()) send_reaper_note(ReaperNote::listed, path.native());
}

void apply_ctrl_c_path_note(ReaperNote kind, std::string_view path, std::vector<std::filesystem::path>& listed) {
  if (path.empty()) return;
  if (kind == ReaperNote::listed) listed.emplace_back(path);
  else if (kind == ReaperNote::forgotten) std::erase(listed, std::filesystem::path(path));
}

}  // namespace tapeloom
