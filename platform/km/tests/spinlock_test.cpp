// Spin locks: real mutual exclusion, IRQL raised and restored, verifier stops.
#include <thread>
#include <vector>

#include "fixture.h"

namespace kmtest {
namespace {

// Takes spin locks through their plain, queued and DPC-level forms and checks exclusion, the IRQL
// around each hold, and the stops for misuse. Contention runs on real threads, while the misuse
// tests provoke a stop through StopRule and compare its rule text. A lock taken by the plain form
// must be given back with the IRQL that its acquire stored.
class SpinLock : public Kernel {};

TEST_F(SpinLock, ExcludesOtherThreadsInEveryForm) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  long counter = 0;  // plain increments: only the lock keeps them from racing
  // All three forms share one lock, so they must exclude each other and not just themselves. Form
  // 2 increments twice a round, which gives 20000 + 20000 + 40000 = 80000.
  auto work = [&](int form) {
    for (int i = 0; i < 20000; ++i) {
      switch (form) {
        case 0: {
          KIRQL old;
          KeAcquireSpinLock(&lock, &old);
          ++counter;
          KeReleaseSpinLock(&lock, old);
          break;
        }
        case 1: {
          KLOCK_QUEUE_HANDLE h;
          KeAcquireInStackQueuedSpinLock(&lock, &h);
          ++counter;
          KeReleaseInStackQueuedSpinLock(&h);
          break;
        }
        case 2: {
          // The DPC-level forms leave the IRQL alone, so it is raised once before both holds and
          // lowered after them.
          KIRQL old = KeRaiseIrqlToDpcLevel();
          KeAcquireSpinLockAtDpcLevel(&lock);
          ++counter;
          KeReleaseSpinLockFromDpcLevel(&lock);
          KLOCK_QUEUE_HANDLE h;
          KeAcquireInStackQueuedSpinLockAtDpcLevel(&lock, &h);
          ++counter;
          KeReleaseInStackQueuedSpinLockFromDpcLevel(&h);
          KeLowerIrql(old);
          break;
        }
      }
    }
  };
  std::vector<std::thread> threads;
  for (int form = 0; form < 3; ++form) threads.emplace_back(work, form);
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
  EXPECT_TRUE(KeTestSpinLock(&lock));
}

TEST_F(SpinLock, IrqlRisesToDispatchAndFallsBack) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL old;
  KeAcquireSpinLock(&lock, &old);
  EXPECT_EQ(old, PASSIVE_LEVEL);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  KeReleaseSpinLock(&lock, old);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);

  KLOCK_QUEUE_HANDLE h;
  // Starting from APC_LEVEL shows that the release returns to the saved IRQL and not simply to
  // PASSIVE_LEVEL.
  km::test::AtIrql(APC_LEVEL, [&] {
    KeAcquireInStackQueuedSpinLock(&lock, &h);
    EXPECT_EQ(h.OldIrql, APC_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeReleaseInStackQueuedSpinLock(&h);
    EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
  });
}

TEST_F(SpinLock, TryAcquireFailsWhileAnotherThreadHoldsIt) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL old;
  KeAcquireSpinLock(&lock, &old);
  BOOLEAN got = TRUE;
  // The try runs while this thread still holds the lock, since join comes before the release. got
  // starts TRUE, so only a refusal can clear it.
  std::thread([&] { km::test::AtIrql(DISPATCH_LEVEL, [&] { got = KeTryToAcquireSpinLockAtDpcLevel(&lock); }); }).join();
  KeReleaseSpinLock(&lock, old);
  EXPECT_FALSE(got);
}

TEST_F(SpinLock, RecursiveAcquireIsStopped) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL old;
  KeAcquireSpinLock(&lock, &old);
  // The holder would otherwise spin on itself forever. Mixing in the queued form below must be
  // noticed too.
  EXPECT_EQ(StopRule([&] {
              KIRQL again;
              KeAcquireSpinLock(&lock, &again);
            }),
            "spin lock acquired recursively");
  EXPECT_EQ(StopRule([&] {
              KLOCK_QUEUE_HANDLE h;
              KeAcquireInStackQueuedSpinLockAtDpcLevel(&lock, &h);
            }),
            "spin lock acquired recursively");
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);  // the refused acquires changed nothing
  KeReleaseSpinLock(&lock, old);
}

TEST_F(SpinLock, MisuseIsStopped) {
  KSPIN_LOCK a, b;
  KeInitializeSpinLock(&a);
  KeInitializeSpinLock(&b);
  // Releasing the outer lock first would drop to PASSIVE_LEVEL still holding the inner one.
  KIRQL oldA, oldB;
  KeAcquireSpinLock(&a, &oldA);
  KeAcquireSpinLock(&b, &oldB);
  EXPECT_EQ(StopRule([&] { KeReleaseSpinLock(&a, oldA); }), "spin lock released out of order");
  km::test::AtIrql(DISPATCH_LEVEL, [&] { KeReleaseSpinLockFromDpcLevel(&b); });
  // A DPC-level release does not lower the IRQL, so it is set directly; the next check needs it
  // below DISPATCH_LEVEL.
  km::test::detail::SwapIrql(PASSIVE_LEVEL);

  EXPECT_EQ(StopRule([&] { KeAcquireSpinLockAtDpcLevel(&a); }), "IRQL too low");
  EXPECT_EQ(StopRule([&] {
              km::test::AtIrql(DISPATCH_LEVEL, [&] { KeReleaseSpinLockFromDpcLevel(&a); });
            }),
            "spin lock released by a non-owner");
}

TEST_F(SpinLock, WaitWhileHoldingASpinLockIsStopped) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  KIRQL old;
  KeAcquireSpinLock(&lock, &old);
  // The event is never set and the wait has no timeout, so only the stop lets this test go on.
  EXPECT_EQ(StopRule([&] { KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr); }),
            "wait at DISPATCH_LEVEL");
  KeReleaseSpinLock(&lock, old);
}

}  // namespace
}  // namespace kmtest
