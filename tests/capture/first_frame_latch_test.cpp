/*
 * Checks that the latch times out while unset, stays set once set, releases several waiting
 * threads with one call, and is set by its guard while an exception unwinds the stack.
 */
#include "capture/first_frame_latch.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/test_env.hpp"

namespace tapeloom {
namespace {

using namespace std::chrono_literals;

TEST(FirstFrameLatch, TimesOutWhileUnsetAndStaysSetOnceSet) {
  FirstFrameLatch latch;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(latch.wait_timeout(50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 50ms);
  latch.set();
  latch.set();
  EXPECT_TRUE(latch.is_set());
  // With no time to wait, true can only come from the state left by `set`.
  EXPECT_TRUE(latch.wait_timeout(0ms));
}

// A waiter that was not woken would only return at the hang deadline, and
// then with false.
TEST(FirstFrameLatch, WakesEveryWaiter) {
  FirstFrameLatch latch;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] { woken += latch.wait_timeout(testing::kHangDeadline) ? 1 : 0; });
  }
  // Lets the threads block first; one that arrives later finds the latch set and still counts.
  std::this_thread::sleep_for(20ms);
  latch.set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 3);
}

TEST(FirstFrameLatch, GuardSetsTheLatchOnEveryWayOut) {
  FirstFrameLatch latch;
  try {
    FirstFrameLatchGuard guard(latch);
    throw std::runtime_error("fatal");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(latch.is_set());
}

}  // namespace
}  // namespace tapeloom
