/*
 * Checks that the runtime adds workers when the existing ones are blocked, reuses idle ones, lets
 * the surplus retire, and survives tasks that throw. Each test uses a core count of one and a
 * keep-alive of milliseconds, so growth and shrinking show quickly.
 */
#include "common/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace {

TEST(Runtime, ATaskThatNeverEndsHoldsNothingBack) {
  runtime::Runtime rt(1, std::chrono::milliseconds(50));
  std::promise<void> release;
  // Shared, so that every blocked task can wait on the one promise.
  auto released = release.get_future().share();
  // Fill every worker with tasks that block, like requests that never answer.
  for (int i = 0; i < 4; ++i) rt.spawn([released] { released.wait(); });
  std::promise<int> done;
  rt.spawn([&done] { done.set_value(42); });
  auto result = done.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(result.get(), 42);
  // Four blocked workers plus the one that ran the last task make five.
  EXPECT_GE(rt.thread_count(), 5u);
  release.set_value();
}

TEST(Runtime, IdleWorkersAreReusedAndRetire) {
  runtime::Runtime rt(1, std::chrono::milliseconds(30));
  std::atomic<int> ran{0};
  for (int round = 0; round < 20; ++round) {
    std::promise<void> p;
    rt.spawn([&] {
      ++ran;
      p.set_value();
    });
    p.get_future().wait();
    // Gives the worker a moment to go idle before the next task arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(ran.load(), 20);
  // One task at a time needs one worker, not one per task.
  EXPECT_LE(rt.thread_count(), 2u);
  std::vector<std::promise<void>> gates(6);
  std::shared_future<void> gate = gates[0].get_future().share();
  for (int i = 0; i < 6; ++i) rt.spawn([gate] { gate.wait(); });
  EXPECT_GE(rt.thread_count(), 6u);
  gates[0].set_value();
  // Above the core count, idle workers leave after their keep-alive.
  for (int i = 0; i < 200 && rt.thread_count() > 1; ++i) {
    // Polls for at most about two seconds, 200 times 10 ms, and stops early once one worker is
    // left.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(rt.thread_count(), 1u);
}

TEST(Runtime, AThrowingTaskEndsOnlyItself) {
  runtime::Runtime rt(1, std::chrono::milliseconds(50));
  rt.spawn([] { throw std::runtime_error("boom"); });
  // Not derived from std::exception, so catching that type alone would let it through.
  rt.spawn([] { throw 42; });
  std::promise<int> done;
  rt.spawn([&done] { done.set_value(7); });
  auto result = done.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(result.get(), 7);
}

}  // namespace
