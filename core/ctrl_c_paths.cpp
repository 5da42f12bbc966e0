#include "core/ctrl_c_paths.hpp"

#include <algorithm>
#include <mutex>

namespace tapeloom {
namespace {

std::mutex& paths_mutex() {
  static std::mutex m;
  return m;
}

// Guarded by paths_mutex().
std::vector<std::filesystem::path>& paths() {
  static std::vector<std::filesystem::path> listed;
  return listed;
}

}  // namespace

void remove_on_ctrl_c(const std::filesystem::path& path) {
  std::lock_guard lock(paths_mutex());
  paths().push_back(path);
}

void forget_on_ctrl_c(const std::filesystem::path& path) {
  std::lock_guard lock(paths_mutex());
  std::erase(paths(), path);
}

std::vector<std::filesystem::path> paths_removed_on_ctrl_c() {
  std::lock_guard lock(paths_mutex());
  return paths();
}

}  // namespace tapeloom
