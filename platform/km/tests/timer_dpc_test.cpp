// Timers and DPCs on virtual time.
#include <atomic>
#include <thread>

#include "fixture.h"

namespace kmtest {
namespace {

class TimerDpc : public Kernel {};

struct Ticks {
  std::atomic<int> count{0};
  std::atomic<KIRQL> irql{PASSIVE_LEVEL};
  std::atomic<clk::Nanos> lastTime{0};
  std::atomic<std::thread::id> thread{};
};

void CountTick(PKDPC, PVOID context, PVOID, PVOID) {
  auto* t = static_cast<Ticks*>(context);
  t->irql = KeGetCurrentIrql();
  t->lastTime = clk::Now();
  t->thread = std::this_thread::get_id();
  t->count.fetch_add(1);
}

TEST_F(TimerDpc, PeriodicTimerFiresOnVirtualTimeWithItsDpcAtDispatchLevel) {
  Ticks ticks;
  KTIMER timer;
  KDPC dpc;
  KeInitializeTimerEx(&timer, NotificationTimer);
  KeInitializeDpc(&dpc, CountTick, &ticks);
  clk::Nanos start = clk::Now();
  LARGE_INTEGER due = Relative(5 * clk::kSecond);
  EXPECT_FALSE(KeSetTimerEx(&timer, due, 5000, &dpc));

  clk::Advance(4999 * clk::kMillisecond);
  EXPECT_EQ(ticks.count.load(), 0);
  EXPECT_FALSE(KeReadStateTimer(&timer));
  clk::Advance(clk::kMillisecond);
  EXPECT_EQ(ticks.count.load(), 1);  // the DPC has run before Advance returned
  EXPECT_EQ(ticks.irql.load(), DISPATCH_LEVEL);
  EXPECT_NE(ticks.thread.load(), std::this_thread::get_id());
  EXPECT_EQ(ticks.lastTime.load(), start + 5 * clk::kSecond);
  EXPECT_TRUE(KeReadStateTimer(&timer));

  clk::Advance(15 * clk::kSecond);
  EXPECT_EQ(ticks.count.load(), 4);
  EXPECT_EQ(ticks.lastTime.load(), start + 20 * clk::kSecond);

  EXPECT_TRUE(KeCancelTimer(&timer));
  EXPECT_FALSE(KeCancelTimer(&timer));
  clk::Advance(10 * clk::kSecond);
  EXPECT_EQ(ticks.count.load(), 4);
}

TEST_F(TimerDpc, TimerIsWaitable) {
  KTIMER timer;
  KeInitializeTimerEx(&timer, SynchronizationTimer);
  LARGE_INTEGER due = Relative(10 * clk::kMillisecond);
  KeSetTimer(&timer, due, nullptr);
  std::atomic<NTSTATUS> got{STATUS_PENDING};
  std::thread waiter([&] { got = KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(got.load(), STATUS_PENDING);
  clk::Advance(10 * clk::kMillisecond);
  waiter.join();
  EXPECT_EQ(got.load(), STATUS_SUCCESS);
  EXPECT_FALSE(KeReadStateTimer(&timer));  // a synchronization timer resets on the satisfied wait
}

TEST_F(TimerDpc, SettingAgainReplacesTheDueTime) {
  Ticks ticks;
  KTIMER timer;
  KDPC dpc;
  KeInitializeTimer(&timer);
  KeInitializeDpc(&dpc, CountTick, &ticks);
  clk::Nanos start = clk::Now();
  LARGE_INTEGER first = Relative(10 * clk::kMillisecond), second = Relative(30 * clk::kMillisecond);
  KeSetTimer(&timer, first, &dpc);
  EXPECT_TRUE(KeSetTimer(&timer, second, &dpc));  // it was still set
  clk::Advance(20 * clk::kMillisecond);
  EXPECT_EQ(ticks.count.load(), 0);
  clk::Advance(10 * clk::kMillisecond);
  EXPECT_EQ(ticks.count.load(), 1);
  EXPECT_EQ(ticks.lastTime.load(), start + 30 * clk::kMillisecond);
  EXPECT_EQ(km::test::ActiveTimers(), 0u);
}

TEST_F(TimerDpc, QueueingTwiceQueuesOnceAndRemoveTakesItOut) {
  Ticks ticks;
  KDPC blocked, later;
  KEVENT release;
  KeInitializeEvent(&release, NotificationEvent, FALSE);
  struct Gate {
    KEVENT* release;
    std::atomic<bool> entered{false};
  } gate{&release};
  KeInitializeDpc(
      &blocked,
      [](PKDPC, PVOID c, PVOID, PVOID) {
        auto* g = static_cast<Gate*>(c);
        g->entered = true;
        LARGE_INTEGER zero;
        zero.QuadPart = 0;
        // Spin at DISPATCH_LEVEL (a zero wait is allowed) until the test lets go.
        while (KeWaitForSingleObject(g->release, Executive, KernelMode, FALSE, &zero) == STATUS_TIMEOUT) {
          std::this_thread::yield();
        }
      },
      &gate);
  KeInitializeDpc(&later, CountTick, &ticks);
  KeInsertQueueDpc(&blocked, nullptr, nullptr);
  while (!gate.entered) std::this_thread::yield();
  EXPECT_TRUE(KeInsertQueueDpc(&later, nullptr, nullptr));
  EXPECT_FALSE(KeInsertQueueDpc(&later, nullptr, nullptr));
  EXPECT_EQ(km::test::QueuedDpcs(), 1u);
  EXPECT_TRUE(KeRemoveQueueDpc(&later));
  EXPECT_FALSE(KeRemoveQueueDpc(&later));
  KeSetEvent(&release, IO_NO_INCREMENT, FALSE);
  KeFlushQueuedDpcs();
  EXPECT_EQ(ticks.count.load(), 0);
}

TEST_F(TimerDpc, DpcThatReturnsAtAnotherIrqlIsStopped) {
  KeepStopsFromOtherThreads();
  KDPC dpc;
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KeInitializeDpc(
      &dpc, [](PKDPC, PVOID c, PVOID, PVOID) { KeAcquireSpinLockAtDpcLevel(static_cast<PKSPIN_LOCK>(c)); }, &lock);
  KeInsertQueueDpc(&dpc, nullptr, nullptr);
  KeFlushQueuedDpcs();
  EXPECT_TRUE(StopSeen("spin lock held on return"));
}

TEST_F(TimerDpc, FreeingPoolThatHoldsASetTimerIsStopped) {
  auto* timer = static_cast<PKTIMER>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(KTIMER), MakeTag("Tmr ")));
  KeInitializeTimer(timer);
  LARGE_INTEGER due = Relative(clk::kSecond);
  KeSetTimer(timer, due, nullptr);
  EXPECT_EQ(StopRule([&] { ExFreePool(timer); }), "pool freed with an active timer");
  KeCancelTimer(timer);
  ExFreePool(timer);
}

}  // namespace
}  // namespace kmtest
