/*
 * A one-way latch that keeps its state twice: waiters sleep on the mutex-guarded flag, while an
 * atomic copy lets repeated sets return without locking.
 */
#include "capture/first_frame_latch.hpp"

namespace tapeloom {

void FirstFrameLatch::set() {
  if (is_set_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(mutex_);
  // Two setters can both pass the unlocked check; the later one stops here.
  if (flag_) return;
  flag_ = true;
  is_set_.store(true, std::memory_order_release);
  ready_.notify_all();
}

bool FirstFrameLatch::wait_timeout(std::chrono::nanoseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  return ready_.wait_until(lock, deadline, [this] { return flag_; });
}

}  // namespace tapeloom
