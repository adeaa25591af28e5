// Fast mutexes and critical regions.
#include <atomic>
#include <thread>

#include "fixture.h"

namespace kmtest {
namespace {

// Checks that a fast mutex holds its owner at APC_LEVEL, shuts out other threads until release,
// and stops misuse with a named rule. Atomics order the two threads, so the failed try surely
// happens while the mutex is held. The unsafe forms leave the IRQL alone and need a critical
// region around them instead.
class FastMutex : public Kernel {};

TEST_F(FastMutex, HolderRunsAtApcLevelAndOthersWait) {
  FAST_MUTEX m;
  ExInitializeFastMutex(&m);
  ExAcquireFastMutex(&m);
  EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
  std::atomic<bool> tried{false}, got{false};
  std::thread other([&] {
    EXPECT_FALSE(ExTryToAcquireFastMutex(&m));
    // Set only after the try, so that the main thread cannot release the mutex too early.
    tried = true;
    ExAcquireFastMutex(&m);
    got = true;
    ExReleaseFastMutex(&m);
  });
  while (!tried) std::this_thread::yield();
  EXPECT_FALSE(got.load());
  ExReleaseFastMutex(&m);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  other.join();
  EXPECT_TRUE(got.load());
  ASSERT_TRUE(ExTryToAcquireFastMutex(&m));
  ExReleaseFastMutex(&m);
}

TEST_F(FastMutex, BrokenUseIsAStop) {
  FAST_MUTEX m;
  ExInitializeFastMutex(&m);
  ExAcquireFastMutex(&m);
  EXPECT_STOP("fast mutex acquired recursively", ExAcquireFastMutex(&m));
  // The try form answers false to the holder itself, where a plain acquire stops.
  EXPECT_FALSE(ExTryToAcquireFastMutex(&m));
  std::string rule;
  std::thread([&] { rule = StopRule([&] { ExReleaseFastMutexUnsafe(&m); }); }).join();
  EXPECT_EQ(rule, "fast mutex released by a non-owner");
  ExReleaseFastMutex(&m);
  km::test::AtIrql(DISPATCH_LEVEL, [&] { EXPECT_STOP("IRQL too high", ExAcquireFastMutex(&m)); });

  // The unsafe forms need normal kernel APCs off.
  EXPECT_STOP("unsafe fast mutex outside a critical region", ExAcquireFastMutexUnsafe(&m));
  KeEnterCriticalRegion();
  ExAcquireFastMutexUnsafe(&m);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  ExReleaseFastMutexUnsafe(&m);
  KeLeaveCriticalRegion();
  EXPECT_STOP("critical region left without entering", KeLeaveCriticalRegion());
}

}  // namespace
}  // namespace kmtest
