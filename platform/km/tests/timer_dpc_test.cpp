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
  AdvanceToTick();  // five seconds are 320 clock ticks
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
  AdvanceToTick();
  LARGE_INTEGER due = Relative(10 * clk::kMillisecond);
  KeSetTimer(&timer, due, nullptr);
  std::atomic<NTSTATUS> got{STATUS_PENDING};
  std::thread waiter([&] { got = KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(got.load(), STATUS_PENDING);
  clk::Advance(kTick);  // it expires on the first tick after its due time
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
  AdvanceToTick();
  clk::Nanos start = clk::Now();
  LARGE_INTEGER first = Relative(10 * clk::kMillisecond), second = Relative(30 * clk::kMillisecond);
  KeSetTimer(&timer, first, &dpc);
  EXPECT_TRUE(KeSetTimer(&timer, second, &dpc));  // it was still set
  clk::Advance(20 * clk::kMillisecond);
  EXPECT_EQ(ticks.count.load(), 0);
  clk::Advance(2 * kTick - 20 * clk::kMillisecond);  // the second tick, the first at or after 30 ms
  EXPECT_EQ(ticks.count.load(), 1);
  EXPECT_EQ(ticks.lastTime.load(), start + 2 * kTick);
  EXPECT_EQ(km::test::ActiveTimers(), 0u);
}

// Timers expire on the clock interrupt: at the default 15.625 ms a 1 ms timer fires on
// the next tick; while a finer resolution is requested the tick is that fine for the
// whole system, and it goes back when the request does.
TEST_F(TimerDpc, TimersExpireOnClockTicksOfTheResolutionInForce) {
  struct Case {
    const char* name;
    ULONG resolution;      // requested with ExSetTimerResolution, 0: none
    clk::Nanos tick;       // the tick in force then
    clk::Nanos offset;     // how far after a tick the timer is set
    clk::Nanos delay;      // relative due time
    clk::Nanos firesAfter; // from the tick it was set after
  } const cases[] = {
      {"1 ms at the default tick", 0, kTick, 3 * clk::kMillisecond, clk::kMillisecond, kTick},
      {"a whole tick from a tick", 0, kTick, 0, kTick, kTick},
      {"just over a tick", 0, kTick, 0, kTick + 100, 2 * kTick},
      {"1 ms at a 1 ms tick", 10000, clk::kMillisecond, 300 * clk::kMicrosecond, clk::kMillisecond,
       2 * clk::kMillisecond},
      {"0.5 ms granted for less", 1000, 500 * clk::kMicrosecond, 0, 200 * clk::kMicrosecond,
       500 * clk::kMicrosecond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.resolution) ExSetTimerResolution(c.resolution, TRUE);
    EXPECT_EQ(km::test::CurrentTimerResolution(), static_cast<ULONG>(c.tick / 100));
    Ticks ticks;
    KTIMER timer;
    KDPC dpc;
    KeInitializeTimer(&timer);
    KeInitializeDpc(&dpc, CountTick, &ticks);
    AdvanceToTick(c.tick);
    const clk::Nanos tick = clk::Now();
    if (c.offset) clk::Advance(c.offset);
    KeSetTimer(&timer, Relative(c.delay), &dpc);
    clk::AdvanceTo(tick + c.firesAfter - 1);
    EXPECT_EQ(ticks.count.load(), 0);
    clk::Advance(1);
    EXPECT_EQ(ticks.count.load(), 1);
    EXPECT_EQ(ticks.lastTime.load(), tick + c.firesAfter);
    if (c.resolution) ExSetTimerResolution(0, FALSE);
  }
  EXPECT_EQ(km::test::CurrentTimerResolution(), KeQueryTimeIncrement());
}

// The coarse system time is the time of the last tick, and an absolute due time is
// compared with it: a deadline built from KeQuerySystemTime plus a little waits for
// the next tick though the precise time has passed it, as on Windows.
TEST_F(TimerDpc, AbsoluteDueTimesCompareWithTheCoarseSystemTime) {
  Ticks ticks;
  KTIMER timer;
  KDPC dpc;
  KeInitializeTimer(&timer);
  KeInitializeDpc(&dpc, CountTick, &ticks);
  AdvanceToTick();
  const clk::Nanos tick = clk::Now();
  clk::Advance(5 * clk::kMillisecond);
  LARGE_INTEGER coarse, precise;
  KeQuerySystemTime(&coarse);
  KeQuerySystemTimePrecise(&precise);
  EXPECT_EQ(precise.QuadPart - coarse.QuadPart, 50'000);  // 5 ms since the last tick
  EXPECT_EQ(KeQueryInterruptTime(), static_cast<ULONGLONG>(tick / 100));

  LARGE_INTEGER due;
  due.QuadPart = coarse.QuadPart + 10'000;  // 1 ms after the last tick: passed by the precise time
  KeSetTimer(&timer, due, &dpc);
  clk::Advance(clk::kMillisecond);
  EXPECT_EQ(ticks.count.load(), 0);
  clk::AdvanceTo(tick + kTick);
  EXPECT_EQ(ticks.count.load(), 1);
  EXPECT_EQ(ticks.lastTime.load(), tick + kTick);
  // At a tick the coarse and the precise time agree.
  KeQuerySystemTime(&coarse);
  KeQuerySystemTimePrecise(&precise);
  EXPECT_EQ(coarse.QuadPart, precise.QuadPart);
}

// KeSetEvent with Wait TRUE promises a wait right after it, which DISPATCH_LEVEL forbids.
TEST_F(TimerDpc, SetEventWithWaitAtDispatchLevelIsAStop) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  km::test::AtIrql(DISPATCH_LEVEL, [&] {
    EXPECT_STOP("IRQL too high", KeSetEvent(&event, IO_NO_INCREMENT, TRUE));
    EXPECT_EQ(KeReadStateEvent(&event), 0);
    EXPECT_EQ(KeSetEvent(&event, IO_NO_INCREMENT, FALSE), 0);
  });
  EXPECT_EQ(KeSetEvent(&event, IO_NO_INCREMENT, TRUE), 1);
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
