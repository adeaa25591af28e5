// Threads, waits, critical sections, time and multimedia timers on the virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <mmsystem.h>
#include <process.h>
#include <windows.h>

#include "platform/clock.h"
#include "platform/stop.h"
#include "platform/testing.h"

namespace clk = platform::clock;

namespace {

// Waits (in real time) until some thread has armed a clock timer.
void AwaitPendingTimers(std::size_t atLeast) {
  // At most 5000 sleeps of 1 ms, so a thread that never arms its timer fails the test instead of
  // hanging it. Advancing the virtual clock before the timer is armed would make the wait count
  // from the later time and never end. The assertion returns from this helper only, not from the
  // test that called it.
  for (int i = 0; i < 5000 && clk::PendingTimers() < atLeast; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(clk::PendingTimers(), atLeast);
}

TEST(Events, AutoAndManualResetWithTimeouts) {
  // The second argument chooses manual reset and the third the initial state: autoEv starts set,
  // manual starts unset.
  HANDLE autoEv = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // consumed by the first wait
  SetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_OBJECT_0));  // stays set
  ResetEvent(manual);

  // A timed wait ends when the virtual clock passes its deadline, not before.
  std::atomic<DWORD> result{0xFFFF};
  // Timers already pending are counted first, so only the waiter's own timer can satisfy the check
  // for base + 1.
  std::size_t base = clk::PendingTimers();
  std::thread waiter([&] { result = WaitForSingleObject(manual, 500); });
  AwaitPendingTimers(base + 1);
  // One millisecond short of the 500 ms deadline. The real sleep after it gives a thread woken too
  // early time to overwrite the 0xFFFF marker.
  clk::Advance(499 * clk::kMillisecond);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result.load(), 0xFFFFu);
  clk::Advance(1 * clk::kMillisecond);
  waiter.join();
  EXPECT_EQ(result.load(), static_cast<DWORD>(WAIT_TIMEOUT));

  HANDLE both[2] = {autoEv, manual};
  SetEvent(manual);
  // Only manual is set here, so waiting for either gives index 1, while waiting for both times
  // out.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), static_cast<DWORD>(WAIT_OBJECT_0 + 1));
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(autoEv);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  // The successful wait for both also consumed the auto-reset event, so it is unset again.
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(autoEv);
  CloseHandle(manual);
  // The handle was closed just above, so this wait is expected to stop the program, not to return
  // an error code.
  EXPECT_STOP("invalid handle", WaitForSingleObject(autoEv, 0));
}

TEST(Events, NamedEventsAreShared) {
  HANDLE a = CreateEventW(nullptr, TRUE, FALSE, u"VarenTestEvent");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // The name exists already, so this opens the same event and its differing reset type and initial
  // state are ignored. Setting it through b is then visible through a.
  HANDLE b = CreateEventW(nullptr, FALSE, TRUE, u"VarenTestEvent");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  SetEvent(b);
  EXPECT_EQ(WaitForSingleObject(a, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(a);
  CloseHandle(b);
}

TEST(Threads, ExitCodesWaitsAndMutexOwnership) {
  // Created as owned, and the wait below adds a second level, so two releases succeed further down
  // and the third fails.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_OBJECT_0));  // recursive for the owner
  // The thread routine captures nothing and gets its state through the pointer argument. arg lives
  // on this stack, which holds because the test waits for the thread without a limit.
  struct Arg {
    HANDLE mutex;
    std::atomic<DWORD> got{0xFFFF};
  } arg{mutex};
  DWORD tid = 0;
  HANDLE t = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
    auto* a = static_cast<Arg*>(p);
    a->got = WaitForSingleObject(a->mutex, 0);
    if (ReleaseMutex(a->mutex)) return 1;  // not the owner: must fail
    // The exit code tells the outcomes apart: 1 if the release wrongly succeeded, 2 if it failed
    // with another error, 7 for the expected refusal.
    return GetLastError() == ERROR_NOT_OWNER ? 7 : 2;
  }, &arg, 0, &tid);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(tid, GetCurrentThreadId());
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(arg.got.load(), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  CloseHandle(t);

  // Suspended start and _beginthreadex.
  std::atomic<int> ran{0};
  unsigned id2 = 0;
  HANDLE t2 = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, [](void* p) -> unsigned {
    ++*static_cast<std::atomic<int>*>(p);
    return 3;
  }, &ran, CREATE_SUSPENDED, &id2));
  // Until it is resumed the thread has not run: its handle is unset and its exit code reads
  // STILL_ACTIVE.
  EXPECT_EQ(WaitForSingleObject(t2, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(GetExitCodeThread(t2, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  ResumeThread(t2);
  WaitForSingleObject(t2, INFINITE);
  GetExitCodeThread(t2, &code);
  EXPECT_EQ(code, 3u);
  EXPECT_EQ(ran.load(), 1);
  CloseHandle(t2);
  CloseHandle(mutex);
}

TEST(CriticalSections, ReentrantAndStrict) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  std::atomic<bool> entered{false};
  // The attempt has to come from another thread, because the owner would simply enter once more.
  std::thread other([&] {
    EXPECT_FALSE(TryEnterCriticalSection(&cs));
    EnterCriticalSection(&cs);
    entered = true;
    LeaveCriticalSection(&cs);
  });
  // Takes the depth from two to one, so the other thread must stay blocked until the second leave.
  LeaveCriticalSection(&cs);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered.load());  // still held once
  LeaveCriticalSection(&cs);
  other.join();
  EXPECT_TRUE(entered.load());
  // Nobody owns the section now, so one more leave is expected to stop the program.
  EXPECT_STOP("critical section", LeaveCriticalSection(&cs));
  DeleteCriticalSection(&cs);
}

// Four threads that take the section (twice nested, or by TryEnter when it is free)
// and change what it guards in two steps: every change counted, no two inside at once,
// and no thread left waiting after the owner's last leave.
TEST(CriticalSections, ContendedByRealThreadsExcludeAndWakeEveryWaiter) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  long long guarded = 0;
  int inside = 0;
  std::atomic<bool> overlapped{false};
  // Both counters are plain variables that only the section protects. Reading and writing in
  // separate steps makes an overlap show: if two threads both read 5 and both write 6, one change
  // is lost and the total falls short.
  auto change = [&] {
    if (++inside != 1) overlapped = true;
    const long long seen = guarded;
    guarded = seen + 1;
    --inside;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Adding the thread number shifts the rounds that use TryEnter: thread 0 takes rounds 0,
        // 3, 6 and thread 1 takes rounds 2, 5, 8, so both ways of entering compete with each
        // other.
        if ((i + t) % 3 == 0) {
          while (!TryEnterCriticalSection(&cs)) std::this_thread::yield();
        } else {
          EnterCriticalSection(&cs);
        }
        // The nested entry means the first leave below must not let another thread in; only the
        // second gives up the section.
        EnterCriticalSection(&cs);
        change();
        LeaveCriticalSection(&cs);
        LeaveCriticalSection(&cs);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 4 threads times 20000 rounds is 80000 changes.
  EXPECT_EQ(guarded, static_cast<long long>(kThreads) * kRounds);
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(cs.OwningThread, nullptr);
  EXPECT_EQ(cs.RecursionCount, 0);
  DeleteCriticalSection(&cs);
}

TEST(Time, TicksCounterAndSleepFollowTheClock) {
  DWORD t0 = GetTickCount();
  LARGE_INTEGER f, c0, c1;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c0);
  clk::Advance(1500 * clk::kMillisecond);
  // Unsigned subtraction gives the right difference even if the tick count wraps between the two
  // reads.
  EXPECT_EQ(GetTickCount() - t0, 1500u);
  QueryPerformanceCounter(&c1);
  // Multiplying by 1000 before the division keeps the milliseconds that whole seconds would drop.
  EXPECT_EQ((c1.QuadPart - c0.QuadPart) * 1000 / f.QuadPart, 1500);

  std::atomic<bool> woke{false};
  std::size_t base = clk::PendingTimers();
  std::thread sleeper([&] {
    Sleep(300);
    woke = true;
  });
  AwaitPendingTimers(base + 1);
  // Again one millisecond short, then the last one, to pin the moment of waking.
  clk::Advance(299 * clk::kMillisecond);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(woke.load());
  clk::Advance(1 * clk::kMillisecond);
  sleeper.join();
  EXPECT_TRUE(woke.load());

  SYSTEMTIME st;
  FILETIME ft;
  // The fields run year, month, weekday, day, so this is 1 January 2026 with a weekday of 0. The
  // conversion ignores that weekday, and the way back computes the real one.
  st = {2026, 1, 0, 1, 0, 0, 0, 0};
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  SYSTEMTIME back;
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
  EXPECT_EQ(back.wYear, 2026);
  EXPECT_EQ(back.wDayOfWeek, 4);  // a Thursday
}

// Reached through the user value of a timer, so a log must outlive the timer that points to it.
// selfKill stays 0 until KillSelf runs, then holds 1 for an accepted kill and 2 for a refused one.
struct TimerLog {
  std::atomic<int> fires{0};
  std::atomic<UINT> selfKill{0};
};

void CALLBACK CountTick(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  ++reinterpret_cast<TimerLog*>(user)->fires;
}

void CALLBACK KillSelf(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  auto* log = reinterpret_cast<TimerLog*>(user);
  ++log->fires;
  log->selfKill = timeKillEvent(id) == TIMERR_NOERROR ? 1 : 2;
}

TEST(MultimediaTimers, PeriodicOneShotAndKills) {
  TimerLog periodic, once;
  UINT p = timeSetEvent(50, 0, CountTick, reinterpret_cast<DWORD_PTR>(&periodic), TIME_PERIODIC);
  UINT o = timeSetEvent(120, 0, CountTick, reinterpret_cast<DWORD_PTR>(&once), TIME_ONESHOT);
  ASSERT_NE(p, 0u);
  ASSERT_NE(o, 0u);
  // A single step across 500 ms has to deliver every tick that fell due within it, not just one.
  clk::Advance(500 * clk::kMillisecond);
  EXPECT_EQ(periodic.fires.load(), 10);  // fixed rate: 50, 100, ... 500
  EXPECT_EQ(once.fires.load(), 1);
  EXPECT_EQ(timeKillEvent(o), static_cast<MMRESULT>(MMSYSERR_INVALPARAM));  // a fired one-shot is gone

  // Killed from another thread: never fires again.
  std::thread killer([&] { EXPECT_EQ(timeKillEvent(p), static_cast<MMRESULT>(TIMERR_NOERROR)); });
  killer.join();
  int seen = periodic.fires.load();
  clk::Advance(500 * clk::kMillisecond);
  EXPECT_EQ(periodic.fires.load(), seen);

  // Killed from inside its own callback: no wait, no further call.
  TimerLog self;
  // Left alive, a 10 ms timer would fire ten times in the 100 ms that follow; one call shows that
  // the kill took effect.
  timeSetEvent(10, 0, KillSelf, reinterpret_cast<DWORD_PTR>(&self), TIME_PERIODIC);
  clk::Advance(100 * clk::kMillisecond);
  EXPECT_EQ(self.fires.load(), 1);
  EXPECT_EQ(self.selfKill.load(), 1u);
  // A delay of 0 is refused with id 0, so CountTick never gets to use the null user value.
  EXPECT_EQ(timeSetEvent(0, 0, CountTick, 0, TIME_ONESHOT), 0u);
}

TEST(MultimediaTimers, KillWaitsForARunningCallback) {
  // Real-time race: a callback that is running when the kill comes finishes before
  // timeKillEvent returns.
  struct Slow {
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
  } slow;
  UINT id = timeSetEvent(5, 0, [](UINT, UINT, DWORD_PTR u, DWORD_PTR, DWORD_PTR) {
    auto* s = reinterpret_cast<Slow*>(u);
    s->inside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    s->finished = true;
  }, reinterpret_cast<DWORD_PTR>(&slow), TIME_ONESHOT);
  // The clock moves on a thread of its own, which leaves this one free to kill the timer while the
  // callback is still running.
  std::thread advancer([] { clk::Advance(5 * clk::kMillisecond); });
  while (!slow.inside.load()) std::this_thread::yield();
  // The callback sets finished only after its 50 ms sleep, so a kill that returned at once would
  // find it still false.
  timeKillEvent(id);
  EXPECT_TRUE(slow.finished.load());
  advancer.join();
}

TEST(Interlocked, Operations) {
  LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  // Returns the value from before the addition, 6, and leaves 10. The exchange below then matches
  // 10 and stores 1, while the later one finds 1 instead of 10, stores nothing and returns 1.
  EXPECT_EQ(InterlockedExchangeAdd(&v, 4), 6);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 10), 10);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(InterlockedCompareExchange(&v, 9, 10), 1);
  EXPECT_EQ(InterlockedExchange(&v, 3), 1);
  EXPECT_EQ(InterlockedDecrement(&v), 2);
}

}  // namespace
