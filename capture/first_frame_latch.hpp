#pragma once
// Wakes the thread that starts a capture once the capture thread has written
// its first frame, or has ended. Goes from unset to set once and stays set.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tapeloom {

class FirstFrameLatch {
 public:
  // Called after every written frame: lock-free once the latch is set.
  void set();
  // True when the latch is set before `timeout` has passed since the call;
  // early wake-ups do not extend the wait.
  bool wait_timeout(std::chrono::nanoseconds timeout);
  bool is_set() const { return is_set_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  bool flag_ = false;               // guarded by mutex_
  std::atomic<bool> is_set_{false};  // mirrors flag_ once it is set
};

// Sets the latch when it goes, so a waiting starter wakes however the
// capture thread leaves its loop.
class FirstFrameLatchGuard {
 public:
  explicit FirstFrameLatchGuard(FirstFrameLatch& latch) : latch_(latch) {}
  ~FirstFrameLatchGuard() { latch_.set(); }
  FirstFrameLatchGuard(const FirstFrameLatchGuard&) = delete;
  FirstFrameLatchGuard& operator=(const FirstFrameLatchGuard&) = delete;

 private:
  FirstFrameLatch& latch_;
};

}  // namespace tapeloom
