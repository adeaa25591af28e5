// Events, kernel mutexes and waits, with time-outs on virtual time.
#include <atomic>
#include <thread>

#include "fixture.h"

namespace kmtest {
namespace {

// Checks events, kernel mutexes, and single and multiple waits by comparing the status and state
// that each call hands back. Where a blocked or competing party is needed, a test starts a
// std::thread and joins it before the shared object goes away. Time-outs steer the waits: zero
// polls, null blocks without limit, a negative value is relative and a positive one absolute, both
// on a clock the test advances by hand. Forbidden calls run inside StopRule, which hands back the
// text of the rule that stopped them.
class Dispatcher : public Kernel {
 protected:
  static LARGE_INTEGER Zero() {
    LARGE_INTEGER t;
    t.QuadPart = 0;
    return t;
  }
};

TEST_F(Dispatcher, NotificationEventStaysSignalledSynchronizationEventResets) {
  KEVENT n, s;
  KeInitializeEvent(&n, NotificationEvent, FALSE);
  KeInitializeEvent(&s, SynchronizationEvent, FALSE);
  LARGE_INTEGER zero = Zero();
  EXPECT_EQ(KeWaitForSingleObject(&n, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
  // KeSetEvent answers the state before the call, so the first set gives 0 and the second gives 1;
  // setting twice does not add up.
  EXPECT_EQ(KeSetEvent(&n, IO_NO_INCREMENT, FALSE), 0);
  EXPECT_EQ(KeSetEvent(&n, IO_NO_INCREMENT, FALSE), 1);
  // Two polls in a row succeed because a wait does not consume a notification event.
  EXPECT_EQ(KeWaitForSingleObject(&n, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  EXPECT_EQ(KeWaitForSingleObject(&n, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  EXPECT_EQ(KeResetEvent(&n), 1);
  EXPECT_EQ(KeReadStateEvent(&n), 0);

  KeSetEvent(&s, IO_NO_INCREMENT, FALSE);
  // The first poll takes the signal and resets the event, so the second one times out.
  EXPECT_EQ(KeWaitForSingleObject(&s, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  EXPECT_EQ(KeWaitForSingleObject(&s, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
  EXPECT_EQ(KeReadStateEvent(&s), 0);
}

TEST_F(Dispatcher, SynchronizationEventReleasesOneWaiterPerSet) {
  KEVENT s;
  KeInitializeEvent(&s, SynchronizationEvent, FALSE);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      KeWaitForSingleObject(&s, Executive, KernelMode, FALSE, nullptr);
      woken.fetch_add(1);
    });
  }
  for (int set = 1; set <= 3; ++set) {
    // Each set must wait for the last one to be counted: the event holds one signal at most, so
    // two quick sets could merge and leave a waiter blocked at the join.
    KeSetEvent(&s, IO_NO_INCREMENT, FALSE);
    while (woken.load() < set) std::this_thread::yield();
    // The loop above ends as soon as the count is reached. This pause gives a wrongly released
    // second waiter time to show up, for example as 2 after the first set.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(woken.load(), set);
  }
  for (auto& t : waiters) t.join();
}

TEST_F(Dispatcher, MutexIsRecursiveForItsOwnerAndRefusesOthers) {
  KMUTEX m;
  KeInitializeMutex(&m, 0);
  LARGE_INTEGER zero = Zero();
  EXPECT_EQ(KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);  // recursion
  EXPECT_EQ(m.OwnerThread, KeGetCurrentThread());

  NTSTATUS other = STATUS_PENDING;
  // Ownership belongs to a thread, so the refusal needs another one. The zero time-out keeps the
  // join from hanging, and the join makes `other` ready to read.
  std::thread([&] { other = KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, &zero); }).join();
  EXPECT_EQ(other, STATUS_TIMEOUT);  // a try-lock from another thread fails at once

  // KeReleaseMutex answers the state before the release. Two acquisitions take the state from 1 to
  // 0 to -1, so the releases answer -1 and then 0, and only then is the state 1 again.
  EXPECT_EQ(KeReleaseMutex(&m, FALSE), -1);
  std::thread([&] { other = KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, &zero); }).join();
  EXPECT_EQ(other, STATUS_TIMEOUT);  // still held once
  EXPECT_EQ(KeReleaseMutex(&m, FALSE), 0);
  EXPECT_EQ(KeReadStateMutex(&m), 1);

  std::thread([&] {
    other = KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, &zero);
    // The thread that took the mutex must also release it, before it ends.
    KeReleaseMutex(&m, FALSE);
  }).join();
  EXPECT_EQ(other, STATUS_SUCCESS);
}

TEST_F(Dispatcher, MutexReleasedByANonOwnerIsStopped) {
  KMUTEX m;
  KeInitializeMutex(&m, 0);
  EXPECT_EQ(StopRule([&] { KeReleaseMutex(&m, FALSE); }), "mutex released by a thread that does not own it");
  KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr);
  std::string rule;
  // This time the mutex is held, but by the main thread. The refused release leaves that ownership
  // alone, so the last release of the test is still valid.
  std::thread([&] { rule = StopRule([&] { KeReleaseMutex(&m, FALSE); }); }).join();
  EXPECT_EQ(rule, "mutex released by a thread that does not own it");
  KeReleaseMutex(&m, FALSE);
}

TEST_F(Dispatcher, WaitAnyAnswersTheIndexOfTheObjectThatFired) {
  KEVENT e[3];
  for (auto& ev : e) KeInitializeEvent(&ev, SynchronizationEvent, FALSE);
  PVOID objects[3] = {&e[0], &e[1], &e[2]};
  // Each wait consumes the one signalled event, so every round starts with all three clear and the
  // answer can only be the index just fired.
  for (int fired : {2, 1, 0}) {
    KeSetEvent(&e[fired], IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr),
              STATUS_WAIT_0 + fired);
  }
  // With several signalled, the lowest index wins and only it is consumed.
  KeSetEvent(&e[1], IO_NO_INCREMENT, FALSE);
  KeSetEvent(&e[2], IO_NO_INCREMENT, FALSE);
  EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr),
            STATUS_WAIT_1);
  EXPECT_EQ(KeReadStateEvent(&e[2]), 1);
  KeClearEvent(&e[2]);
}

TEST_F(Dispatcher, WaitAnyWakesWhenAnotherThreadSignals) {
  KEVENT wake, stop;
  KeInitializeEvent(&wake, SynchronizationEvent, FALSE);
  KeInitializeEvent(&stop, NotificationEvent, FALSE);
  PVOID objects[2] = {&wake, &stop};
  NTSTATUS got = STATUS_PENDING;
  std::thread waiter(
      [&] { got = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr); });
  // Gives the waiter time to block, so that the set has a thread to wake. A late waiter gets the
  // same answer, since `stop` stays signalled.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  KeSetEvent(&stop, IO_NO_INCREMENT, FALSE);
  waiter.join();
  EXPECT_EQ(got, STATUS_WAIT_1);
}

TEST_F(Dispatcher, WaitAllNeedsEveryObject) {
  KEVENT a, b;
  KeInitializeEvent(&a, SynchronizationEvent, TRUE);
  KeInitializeEvent(&b, SynchronizationEvent, FALSE);
  PVOID objects[2] = {&a, &b};
  LARGE_INTEGER zero = Zero();
  EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, &zero, nullptr),
            STATUS_TIMEOUT);
  EXPECT_EQ(KeReadStateEvent(&a), 1);  // a failed WaitAll takes nothing
  KeSetEvent(&b, IO_NO_INCREMENT, FALSE);
  EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, &zero, nullptr),
            STATUS_SUCCESS);
  // Each state is 0 or 1, so the sum is 0 only if the wait consumed both events.
  EXPECT_EQ(KeReadStateEvent(&a) + KeReadStateEvent(&b), 0);
}

TEST_F(Dispatcher, TimeOutsFollowVirtualTime) {
  KEVENT e;
  KeInitializeEvent(&e, NotificationEvent, FALSE);
  std::atomic<NTSTATUS> relative{STATUS_PENDING}, absolute{STATUS_PENDING};
  clk::Nanos start = clk::Now();
  // Counted before the threads start, so that two more timers mean both waits are armed. Advancing
  // earlier could set a deadline later than planned and leave a join hanging.
  std::size_t pending = clk::PendingTimers();
  std::thread r([&] {
    LARGE_INTEGER t = Relative(50 * clk::kMillisecond);
    relative = KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &t);
  });
  std::thread a([&] {
    LARGE_INTEGER now;
    KeQuerySystemTimePrecise(&now);
    LARGE_INTEGER t;
    // In units of 100 ns, 80 * 10000 is 800,000, or 80 ms. The clock has not moved since `start`,
    // so the deadline is `start` plus 80 ms.
    t.QuadPart = now.QuadPart + 80 * 10000;  // 80 ms from now, absolute
    absolute = KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &t);
  });
  while (clk::PendingTimers() < pending + 2) std::this_thread::yield();
  clk::Advance(49 * clk::kMillisecond);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(relative.load(), STATUS_PENDING) << "no real time counts";
  // Brings the total to 50 ms, which ends the relative wait; the absolute one still has 30 ms to
  // go.
  clk::Advance(1 * clk::kMillisecond);
  r.join();
  EXPECT_EQ(relative.load(), STATUS_TIMEOUT);
  EXPECT_EQ(absolute.load(), STATUS_PENDING);
  clk::AdvanceTo(start + 80 * clk::kMillisecond);
  a.join();
  EXPECT_EQ(absolute.load(), STATUS_TIMEOUT);
}

TEST_F(Dispatcher, FreeingAnEventSomeoneWaitsOnIsStopped) {
  km::test::Boot();
  auto* e = static_cast<PKEVENT>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(KEVENT), MakeTag("Evt ")));
  KeInitializeEvent(e, NotificationEvent, FALSE);
  std::thread waiter([&] { KeWaitForSingleObject(e, Executive, KernelMode, FALSE, nullptr); });
  while (km::test::WaitingThreads() == 0) std::this_thread::yield();
  // The refused free leaves the block allocated, so the event can still be set and freed below.
  std::string rule = StopRule([&] { ExFreePool(e); });
  EXPECT_EQ(rule, "pool freed while a thread waits on it");
  // The waiter must be released and joined before the real free, as it uses the event until its
  // wait returns.
  KeSetEvent(e, IO_NO_INCREMENT, FALSE);
  waiter.join();
  ExFreePool(e);
}

TEST_F(Dispatcher, WaitRulesAtDispatchLevel) {
  KEVENT e;
  KeInitializeEvent(&e, NotificationEvent, TRUE);
  LARGE_INTEGER zero = Zero(), some = Relative(clk::kMillisecond);
  km::test::AtIrql(DISPATCH_LEVEL, [&] {
    // A zero time-out is allowed at DISPATCH_LEVEL because such a wait cannot block.
    EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    // The event is signalled, so this wait would not block either; the stop depends on the
    // time-out passed, not on the outcome.
    EXPECT_EQ(StopRule([&] { KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &some); }),
              "wait at DISPATCH_LEVEL");
    EXPECT_EQ(StopRule([&] { KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, nullptr); }),
              "wait at DISPATCH_LEVEL");
  });
  KEVENT zeroed{};
  EXPECT_EQ(StopRule([&] { KeWaitForSingleObject(&zeroed, Executive, KernelMode, FALSE, &zero); }),
            "wait on an object that is not a dispatcher object");
  // Up to three objects fit the wait blocks built into a thread; a fourth needs an array from the
  // caller. The same event fills all four slots, so index 0 is answered.
  PVOID four[4] = {&e, &e, &e, &e};
  EXPECT_EQ(StopRule([&] { KeWaitForMultipleObjects(4, four, WaitAny, Executive, KernelMode, FALSE, &zero, nullptr); }),
            "wait block array missing");
  KWAIT_BLOCK blocks[4];
  EXPECT_EQ(KeWaitForMultipleObjects(4, four, WaitAny, Executive, KernelMode, FALSE, &zero, blocks), STATUS_WAIT_0);
}

}  // namespace
}  // namespace kmtest
