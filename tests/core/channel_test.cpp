/*
 * Checks with real threads that a full Channel holds its sender back and that a FifoSemaphore
 * serves waiters in arrival order, then that log events reach a sink only while one is installed
 * and accepts their level.
 */
#include "core/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/fifo_semaphore.hpp"
#include "core/log.hpp"

namespace tapeloom {
namespace {

TEST(Channel, FullQueueMakesTheSenderWaitAndCloseDrains) {
  Channel<int> ch(2);
  ASSERT_TRUE(ch.send(1));
  ASSERT_TRUE(ch.send(2));
  std::atomic<bool> third_sent = false;
  std::thread producer([&] {
    ch.send(3);
    third_sent = true;
  });
  // A slow producer cannot fail the next check; the pause only gives a wrongly unblocked send time
  // to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(third_sent);
  EXPECT_EQ(ch.receive(), 1);
  // The receive above freed a slot, so the third send can finish. Joining before close ensures 3
  // is queued, not refused.
  producer.join();
  ch.close();
  EXPECT_FALSE(ch.send(4));
  EXPECT_EQ(ch.receive(), 2);
  EXPECT_EQ(ch.receive(), 3);
  EXPECT_EQ(ch.receive(), std::nullopt);
  EXPECT_TRUE(ch.closed());
}

TEST(FifoSemaphore, WaitersGetPermitsInArrivalOrder) {
  FifoSemaphore sem(1);
  // Holding the only permit makes all four threads queue before any runs.
  sem.acquire();
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      FifoSemaphore::Permit p(sem);
      std::lock_guard lock(mu);
      order.push_back(i);
    });
    while (sem.waiting() < static_cast<std::size_t>(i + 1)) std::this_thread::yield();  // queued in order 0..3
  }
  sem.release();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(Log, EventsReachTheInstalledSinkOnly) {
  std::vector<std::string> lines;
  log_warn("tapeloom::render", "dropped {}", 1);  // no sink: nothing happens
  set_log_sink({.enabled = [](LogLevel l, std::string_view) { return l <= LogLevel::warn; },
                .write = [&](LogLevel, std::string_view t, std::string_view m) {
                  lines.push_back(std::string(t) + ": " + std::string(m));
                }});
  log_warn("tapeloom::render", "missing {}", "bg.png");
  log_debug("tapeloom::render", "not shown");
  // The sink captures lines by reference, so it must be removed before lines goes out of scope.
  set_log_sink({});
  log_warn("tapeloom::render", "after");
  EXPECT_EQ(lines, (std::vector<std::string>{"tapeloom::render: missing bg.png"}));
}

}  // namespace
}  // namespace tapeloom
