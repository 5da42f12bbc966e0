#pragma once
// A counting semaphore that hands permits out in the order they were asked
// for, so no waiter starves behind later arrivals.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tapeloom {

class FifoSemaphore {
 public:
  explicit FifoSemaphore(std::size_t permits) : permits_(permits) {}
  FifoSemaphore(const FifoSemaphore&) = delete;
  FifoSemaphore& operator=(const FifoSemaphore&) = delete;

  void acquire() {
    std::unique_lock lock(mu_);
    const std::uint64_t ticket = next_ticket_++;
    cv_.wait(lock, [&] { return ticket == serving_ && permits_ > 0; });
    --permits_;
    ++serving_;
    cv_.notify_all();
  }

  // How many threads are waiting for a permit right now.
  std::size_t waiting() const {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(next_ticket_ - serving_);
  }

  void release() {
    std::lock_guard lock(mu_);
    ++permits_;
    cv_.notify_all();
  }

  // Holds one permit for its lifetime.
  class Permit {
   public:
    explicit Permit(FifoSemaphore& s) : s_(&s) { s_->acquire(); }
    ~Permit() {
      if (s_) s_->release();
    }
    Permit(Permit&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    Permit& operator=(Permit&&) = delete;

   private:
    FifoSemaphore* s_;
  };

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::size_t permits_;            // guarded by mu_
  std::uint64_t next_ticket_ = 0;  // guarded by mu_
  std::uint64_t serving_ = 0;      // guarded by mu_
};

}  // namespace tapeloom
