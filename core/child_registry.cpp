#include "core/child_registry.hpp"

#include <algorithm>
#include <mutex>

namespace tapeloom {
namespace {

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

// Guarded by registry_mutex().
std::vector<pid_t>& registry() {
  static std::vector<pid_t> pids;
  return pids;
}

}  // namespace

void register_child(pid_t pid) {
  std::lock_guard lock(registry_mutex());
  registry().push_back(pid);
}

void unregister_child(pid_t pid) {
  std::lock_guard lock(registry_mutex());
  auto& pids = registry();
  pids.erase(std::remove(pids.begin(), pids.end(), pid), pids.end());
}

std::vector<pid_t> registered_children() {
  std::lock_guard lock(registry_mutex());
  return registry();
}

}  // namespace tapeloom
