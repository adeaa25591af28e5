/*
 * Checks the virtual clock: time stands still until Advance moves it, and a timer's callback sees
 * the clock at its own deadline. The tests measure from the current time, since earlier ones may
 * have moved the shared clock. Where a second thread sleeps or waits, the test first polls
 * PendingTimers until that thread's timer is registered, and only then advances the clock or wakes
 * the thread.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace clk = platform::clock;

TEST(Clock, TimersFireInDeadlineOrderWithTheClockAtTheirDeadline) {
  const clk::Nanos t0 = clk::Now();
  std::vector<std::pair<int, clk::Nanos>> fired;
  std::mutex m;
  auto record = [&](int tag) {
    return [&, tag] {
      std::lock_guard g(m);
      fired.emplace_back(tag, clk::Now() - t0);
    };
  };
  clk::ScheduleAt(t0 + 30 * clk::kMillisecond, record(3));
  clk::ScheduleAt(t0 + 10 * clk::kMillisecond, record(1));
  clk::ScheduleAt(t0 + 20 * clk::kMillisecond, record(2));
  clk::ScheduleAt(t0 + 20 * clk::kMillisecond, record(22));  // same deadline: order of scheduling
  // Stops at 25 ms, so the timers at 10 and 20 ms run and the one at 30 ms stays pending until the
  // next Advance reaches 35 ms.
  clk::Advance(25 * clk::kMillisecond);
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_EQ(fired[0], std::make_pair(1, 10 * clk::kMillisecond));
  EXPECT_EQ(fired[1], std::make_pair(2, 20 * clk::kMillisecond));
  EXPECT_EQ(fired[2], std::make_pair(22, 20 * clk::kMillisecond));
  EXPECT_EQ(clk::Now() - t0, 25 * clk::kMillisecond);
  clk::Advance(10 * clk::kMillisecond);
  ASSERT_EQ(fired.size(), 4u);
  EXPECT_EQ(fired[3], std::make_pair(3, 30 * clk::kMillisecond));
}

TEST(Clock, PeriodicRescheduleFromCallbackRunsEveryPeriodWithinOneAdvance) {
  const clk::Nanos t0 = clk::Now();
  std::atomic<int> count{0};
  std::function<void()> tick;
  clk::TimerId current = 0;
  tick = [&] {
    ++count;
    // Inside a callback Now is the timer's deadline, so the runs fall at 1, 2 and so on to 100 ms
    // without drift, within the one Advance.
    current = clk::ScheduleAt(clk::Now() + clk::kMillisecond, tick);
  };
  current = clk::ScheduleAt(t0 + clk::kMillisecond, tick);
  clk::Advance(100 * clk::kMillisecond);
  EXPECT_EQ(count.load(), 100);
  // The run at 100 ms left a timer for 101 ms whose callback refers to locals of this test; it
  // must go before they do.
  clk::Cancel(current);
}

TEST(Clock, CancelledTimerNeverRuns) {
  std::atomic<bool> ran{false};
  auto id = clk::ScheduleAt(clk::Now() + clk::kSecond, [&] { ran = true; });
  EXPECT_TRUE(clk::Cancel(id));
  EXPECT_FALSE(clk::Cancel(id));
  clk::Advance(2 * clk::kSecond);
  EXPECT_FALSE(ran.load());
}

TEST(Clock, TimerAlreadyDueRunsWithoutAdvance) {
  std::mutex m;
  std::condition_variable cv;
  bool ran = false;
  clk::ScheduleAt(clk::Now(), [&] {
    std::lock_guard g(m);
    ran = true;
    cv.notify_all();
  });
  std::unique_lock lk(m);
  cv.wait(lk, [&] { return ran; });
  EXPECT_TRUE(ran);
}

TEST(Clock, SleeperWakesOnlyWhenVirtualTimePasses) {
  const clk::Nanos t0 = clk::Now();
  std::atomic<bool> woke{false};
  std::atomic<clk::Nanos> wokeAt{0};
  std::thread sleeper([&] {
    clk::SleepUntil(t0 + 50 * clk::kMillisecond);
    wokeAt = clk::Now();
    woke = true;
  });
  while (clk::PendingTimers() == 0) std::this_thread::yield();
  clk::Advance(49 * clk::kMillisecond);
  // Real time, not virtual: a sleeper woken too early gets a chance to show it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(woke.load());
  clk::Advance(1 * clk::kMillisecond);
  sleeper.join();
  EXPECT_EQ(wokeAt.load() - t0, 50 * clk::kMillisecond);
}

TEST(Clock, WaitUntilReturnsOnPredicateOrOnTimeout) {
  std::mutex m;
  std::condition_variable cv;
  bool flag = false;
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    std::unique_lock lk(m);
    result = clk::WaitUntil(lk, cv, clk::Now() + clk::kSecond, [&] { return flag; }) ? 1 : 0;
  });
  while (clk::PendingTimers() == 0) std::this_thread::yield();
  {
    std::lock_guard g(m);
    flag = true;
  }
  cv.notify_all();
  waiter.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_EQ(clk::PendingTimers(), 0u) << "the wake timer of a satisfied wait must be cancelled";

  flag = false;
  std::thread timedOut([&] {
    std::unique_lock lk(m);
    // The deadline is taken from Now on this thread, so Advance must wait until the timer is
    // pending; moved earlier, the clock would leave the deadline a second ahead and join would
    // hang.
    result = clk::WaitUntil(lk, cv, clk::Now() + clk::kSecond, [&] { return flag; }) ? 1 : 0;
  });
  while (clk::PendingTimers() == 0) std::this_thread::yield();
  clk::Advance(clk::kSecond);
  timedOut.join();
  EXPECT_EQ(result.load(), 0);
}

TEST(Clock, QuiescerRunsAfterEachBatch) {
  std::vector<int> events;
  std::mutex m;
  auto q = clk::AddQuiescer([&] {
    std::lock_guard g(m);
    events.push_back(0);
  });
  const clk::Nanos t0 = clk::Now();
  clk::ScheduleAt(t0 + 1, [&] {
    std::lock_guard g(m);
    events.push_back(1);
  });
  clk::ScheduleAt(t0 + 2, [&] {
    std::lock_guard g(m);
    events.push_back(2);
  });
  clk::Advance(5);
  clk::RemoveQuiescer(q);
  // The timers at t0 + 1 and t0 + 2 are each followed by a 0 from the quiescer; the last 0 comes
  // from the step to t0 + 5, where no timer is due.
  EXPECT_EQ(events, (std::vector<int>{1, 0, 2, 0, 0}));
}

TEST(Clock, WallClockStartsAtAFixedInstantInVirtualTime) {
  EXPECT_TRUE(clk::IsVirtual());
  // Compares the two clocks with each other, so the result does not depend on how far earlier
  // tests advanced.
  EXPECT_EQ(clk::WallNow() - clk::Now(), 1767225600LL * clk::kSecond);
}
