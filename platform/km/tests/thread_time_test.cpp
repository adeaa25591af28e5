// System threads and kernel time.
#include <atomic>

#include "fixture.h"

namespace kmtest {
namespace {

// Starts real system threads and checks their start, priority, exit status and end, then how
// delays and clock readings follow virtual time. A thread is reached through its handle: the
// handle gives a referenced object, the object is waited on, and then both the reference and the
// handle are given back. Virtual time moves when a test advances it, so a sleeping thread wakes
// only after its timer is pending and the clock has moved.
class Threads : public Kernel {
 protected:
  // Waits for the thread behind `handle` to end and closes the handle.
  static NTSTATUS Join(HANDLE handle) {
    // The reference is separate from the handle, so both have to be released after the wait.
    PKTHREAD t = km::test::ReferenceThreadByHandle(handle);
    EXPECT_NE(t, nullptr);
    NTSTATUS s = KeWaitForSingleObject(t, Executive, KernelMode, FALSE, nullptr);
    km::test::DereferenceObject(t);
    EXPECT_EQ(km::test::CloseKernelHandle(handle), STATUS_SUCCESS);
    return s;
  }
};

// Shared between a test and its thread. The test keeps it on its stack, so it must outlive the
// thread that uses it.
struct Start {
  std::atomic<bool> ran{false};
  // Starts at a level the thread should not run at, so reading PASSIVE_LEVEL later proves the
  // routine wrote it.
  std::atomic<KIRQL> irql{HIGH_LEVEL};
  bool terminate = false;
  KEVENT* go = nullptr;
};

void StartRoutine(PVOID context) {
  auto* s = static_cast<Start*>(context);
  s->irql = KeGetCurrentIrql();
  // With an event given, the thread stays alive here until the test sets it; with null it runs
  // straight on.
  if (s->go) KeWaitForSingleObject(s->go, Executive, KernelMode, FALSE, nullptr);
  s->ran = true;
  if (s->terminate) PsTerminateSystemThread(STATUS_CANCELLED);
}

TEST_F(Threads, SystemThreadRunsAtPassiveAndItsObjectSignalsAtTheEnd) {
  KEVENT go;
  KeInitializeEvent(&go, NotificationEvent, FALSE);
  Start s;
  s.go = &go;
  HANDLE h = nullptr;
  ASSERT_EQ(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, StartRoutine, &s),
            STATUS_SUCCESS);
  PKTHREAD t = km::test::ReferenceThreadByHandle(h);
  ASSERT_NE(t, nullptr);
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  // A zero timeout only polls. The thread cannot end before go is set, so the answer must be a
  // timeout.
  EXPECT_EQ(KeWaitForSingleObject(t, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
  // Each call returns the priority it replaces: first the initial 8, then the 31 just set.
  EXPECT_EQ(KeSetPriorityThread(t, 31), 8);
  EXPECT_EQ(KeSetPriorityThread(t, 24), 31);
  auto info = km::test::SystemThreads();
  auto it = std::find_if(info.begin(), info.end(), [](auto& i) { return i.running; });
  ASSERT_NE(it, info.end());
  EXPECT_EQ(it->priority, 24);
  EXPECT_EQ(it->prioritySets, 2);
  KeSetEvent(&go, IO_NO_INCREMENT, FALSE);
  EXPECT_EQ(KeWaitForSingleObject(t, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  km::test::DereferenceObject(t);
  EXPECT_EQ(km::test::CloseKernelHandle(h), STATUS_SUCCESS);
  EXPECT_TRUE(s.ran);
  EXPECT_EQ(s.irql.load(), PASSIVE_LEVEL);
  // The handle was closed above, so closing it again is refused.
  EXPECT_EQ(km::test::CloseKernelHandle(h), STATUS_INVALID_HANDLE);
}

TEST_F(Threads, TerminateEndsTheThreadWithItsStatus) {
  Start s;
  s.terminate = true;
  HANDLE h;
  ASSERT_EQ(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, StartRoutine, &s),
            STATUS_SUCCESS);
  PKTHREAD t = km::test::ReferenceThreadByHandle(h);
  KeWaitForSingleObject(t, Executive, KernelMode, FALSE, nullptr);
  bool found = false;
  // Looks for an ended thread by the status it passed to PsTerminateSystemThread.
  for (auto& i : km::test::SystemThreads()) {
    if (!i.running && i.exitStatus == STATUS_CANCELLED) found = true;
  }
  EXPECT_TRUE(found);
  km::test::DereferenceObject(t);
  km::test::CloseKernelHandle(h);
  EXPECT_EQ(PsTerminateSystemThread(STATUS_SUCCESS), STATUS_INVALID_PARAMETER);  // not a system thread
}

TEST_F(Threads, CreationCanBeFailed) {
  km::test::FailNextThreadCreation();
  HANDLE h = nullptr;
  Start s;
  EXPECT_EQ(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, StartRoutine, &s),
            STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_FALSE(s.ran);
}

TEST_F(Threads, ThreadEndingWithAMutexOwnedIsStopped) {
  // The stop is raised on the system thread, not here, so it is kept for StopSeen to find after
  // the join.
  KeepStopsFromOtherThreads();
  // Static, so that the lambda can reach it without a capture and still convert to a plain start
  // routine.
  static KMUTEX m;
  KeInitializeMutex(&m, 0);
  HANDLE h;
  ASSERT_EQ(PsCreateSystemThread(
                &h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                [](PVOID) { KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr); }, nullptr),
            STATUS_SUCCESS);
  Join(h);
  EXPECT_TRUE(StopSeen("thread ended owning a mutex"));
}

TEST_F(Threads, DelayFollowsVirtualTime) {
  std::atomic<clk::Nanos> woke{0};
  clk::Nanos start = clk::Now();
  // Taken before the thread starts, so the loop below can tell when its delay is armed. Advancing
  // earlier would let the delay begin after the step, and Join would then wait for time that no
  // longer moves.
  std::size_t pending = clk::PendingTimers();
  HANDLE h;
  ASSERT_EQ(PsCreateSystemThread(
                &h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                [](PVOID c) {
                  LARGE_INTEGER interval;
                  // A negative interval is relative, in units of 100 ns.
                  interval.QuadPart = -10000;  // 1 ms
                  KeDelayExecutionThread(KernelMode, FALSE, &interval);
                  static_cast<std::atomic<clk::Nanos>*>(c)->store(clk::Now());
                },
                &woke),
            STATUS_SUCCESS);
  while (clk::PendingTimers() < pending + 1) std::this_thread::yield();
  clk::Advance(clk::kMillisecond);
  Join(h);
  EXPECT_EQ(woke.load(), start + clk::kMillisecond);
  km::test::AtIrql(DISPATCH_LEVEL, [] {
    LARGE_INTEGER i;
    i.QuadPart = -1;
    EXPECT_EQ(StopRule([&] { KeDelayExecutionThread(KernelMode, FALSE, &i); }), "wait at DISPATCH_LEVEL");
  });
}

TEST_F(Threads, TimeReadingsFollowTheClock) {
  km::test::SetPerformanceFrequency(3'000'000);
  LARGE_INTEGER f;
  LARGE_INTEGER c0 = KeQueryPerformanceCounter(&f);
  EXPECT_EQ(f.QuadPart, 3'000'000);
  LARGE_INTEGER s0, p0, tick0;
  // Nothing advances the clock between these readings, so they describe the same instant and can
  // be compared below.
  KeQuerySystemTimePrecise(&p0);
  KeQuerySystemTime(&s0);
  KeQueryTickCount(&tick0);
  ULONGLONG i0 = KeQueryInterruptTimePrecise(nullptr);
  clk::Advance(2 * clk::kSecond);
  LARGE_INTEGER c1 = KeQueryPerformanceCounter(nullptr), p1, tick1;
  KeQuerySystemTimePrecise(&p1);
  KeQueryTickCount(&tick1);
  // Two seconds are 6,000,000 counts at 3 MHz, while system and interrupt time count 100 ns units,
  // 20,000,000 of them.
  EXPECT_EQ(c1.QuadPart - c0.QuadPart, 6'000'000);
  EXPECT_EQ(p1.QuadPart - p0.QuadPart, 20'000'000);
  EXPECT_EQ(KeQueryInterruptTimePrecise(nullptr) - i0, 20'000'000u);
  EXPECT_EQ(tick1.QuadPart - tick0.QuadPart, 128);  // 2 s of 15.625 ms ticks
  EXPECT_LE(s0.QuadPart, p0.QuadPart);  // the coarse time is the last tick's
  EXPECT_LT(p0.QuadPart - s0.QuadPart, static_cast<LONGLONG>(KeQueryTimeIncrement()));
  EXPECT_GT(p0.QuadPart, 130000000000000000LL);  // after 2012, in 100 ns units since 1601
  // Sets the frequency to 10 MHz again, away from the odd value used here.
  km::test::SetPerformanceFrequency(10'000'000);
}

TEST_F(Threads, TimerResolutionRequestsAreCounted) {
  // Resolutions are in 100 ns units, so 10000 asks for 1 ms and is granted as asked.
  EXPECT_EQ(ExSetTimerResolution(10000, TRUE), 10000u);
  EXPECT_EQ(km::test::TimerResolutionRequests(), 1);
  EXPECT_EQ(ExSetTimerResolution(1000, TRUE), 5000u);  // 0.5 ms is the finest granted
  EXPECT_EQ(km::test::TimerResolutionRequests(), 2);
  // Each release takes back one request; with none left the tick returns to its default.
  ExSetTimerResolution(0, FALSE);
  ExSetTimerResolution(0, FALSE);
  EXPECT_EQ(km::test::TimerResolutionRequests(), 0);
  EXPECT_EQ(km::test::CurrentTimerResolution(), KeQueryTimeIncrement());
}

}  // namespace
}  // namespace kmtest
