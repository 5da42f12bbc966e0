#include "core/child_registry.hpp"

#include <signal.h>

#include <algorithm>
#include <condition_variable>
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

bool shutting_down = false;  // guarded by registry_mutex()

}  // namespace

void register_child(pid_t pid) {
  std::lock_guard lock(registry_mutex());
  if (shutting_down) {
    ::kill(pid, SIGKILL);
    return;
  }
  registry().push_back(pid);
}

void unregister_child(pid_t pid) {
  std::unique_lock lock(registry_mutex());
  if (shutting_down) {
    // The process is about to exit; keep the zombie (and so its id) until then.
    std::condition_variable never;
    never.wait(lock, [] { return false; });
  }
  auto& pids = registry();
  pids.erase(std::remove(pids.begin(), pids.end(), pid), pids.end());
}

std::vector<pid_t> registered_children() {
  std::lock_guard lock(registry_mutex());
  return registry();
}

std::vector<pid_t> begin_child_shutdown() {
  std::lock_guard lock(registry_mutex());
  shutting_down = true;
  return registry();
}

}  // namespace tapeloom
