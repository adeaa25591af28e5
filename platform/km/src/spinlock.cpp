// Spin locks: real mutual exclusion between threads, with the IRQL rising to
// DISPATCH_LEVEL and falling back as on Windows. The lock word holds a token of the
// owning thread, so a recursive acquire (which would spin for ever) and a release by
// a non-owner are caught.
#include <algorithm>
#include <thread>

#include "km/internal/core.h"
#include "platform/stop.h"

namespace {

using km::internal::Current;

ULONG_PTR Token() { return reinterpret_cast<ULONG_PTR>(&Current()); }

void CheckNotHeld(PKSPIN_LOCK lock, const char* what) {
  if (std::atomic_ref<ULONG_PTR>(*lock).load(std::memory_order_relaxed) == Token()) {
    platform::Stop("spin lock acquired recursively",
                   std::string(what) + ": the thread already holds this spin lock; on Windows it would spin for ever");
  }
}

void Spin(PKSPIN_LOCK lock, const char* what) {
  ULONG_PTR me = Token();
  std::atomic_ref<ULONG_PTR> word(*lock);
  CheckNotHeld(lock, what);
  for (unsigned spins = 0;; ++spins) {
    ULONG_PTR expected = 0;
    if (word.compare_exchange_weak(expected, me, std::memory_order_acquire, std::memory_order_relaxed)) break;
    if (spins > 64) std::this_thread::yield();
  }
  Current().spinLocks.push_back(lock);
}

void Unspin(PKSPIN_LOCK lock, const char* what) {
  std::atomic_ref<ULONG_PTR> word(*lock);
  if (word.load(std::memory_order_relaxed) != Token()) {
    platform::Stop("spin lock released by a non-owner",
                   std::string(what) + ": the thread does not hold this spin lock");
  }
  auto& held = Current().spinLocks;
  auto it = std::find(held.rbegin(), held.rend(), lock);
  if (it != held.rend()) held.erase(std::next(it).base());
  word.store(0, std::memory_order_release);
}

void RequireDispatch(const char* what) {
  if (Current().irql < DISPATCH_LEVEL) {
    platform::Stop("IRQL too low", std::string(what) + " called below DISPATCH_LEVEL (IRQL " +
                                       std::to_string(Current().irql) + ")");
  }
  km::internal::RequireIrqlAtMost(DISPATCH_LEVEL, what);
}

// The IRQL to return to after releasing `lock` must not drop below DISPATCH_LEVEL
// while other spin locks are still held: that is a release out of order.
void LowerAfterRelease(KIRQL newIrql, const char* what) {
  auto& t = Current();
  if (newIrql > t.irql) {
    platform::Stop("IRQL not less or equal", std::string(what) + " to IRQL " + std::to_string(newIrql) +
                                                 " from " + std::to_string(t.irql));
  }
  if (newIrql < DISPATCH_LEVEL && !t.spinLocks.empty()) {
    platform::Stop("spin lock released out of order",
                   std::string(what) + " returns below DISPATCH_LEVEL while " +
                       std::to_string(t.spinLocks.size()) + " other spin lock(s) are held");
  }
  t.irql = newIrql;
}

}  // namespace

extern "C" {

void KeInitializeSpinLock(PKSPIN_LOCK SpinLock) { std::atomic_ref<ULONG_PTR>(*SpinLock).store(0); }

KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock) {
  km::internal::RequireIrqlAtMost(DISPATCH_LEVEL, "KeAcquireSpinLock");
  CheckNotHeld(SpinLock, "KeAcquireSpinLock");
  KIRQL old = Current().irql;
  Current().irql = DISPATCH_LEVEL;
  Spin(SpinLock, "KeAcquireSpinLock");
  return old;
}

void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
  Unspin(SpinLock, "KeReleaseSpinLock");
  LowerAfterRelease(NewIrql, "KeReleaseSpinLock");
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
  RequireDispatch("KeAcquireSpinLockAtDpcLevel");
  Spin(SpinLock, "KeAcquireSpinLockAtDpcLevel");
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) {
  RequireDispatch("KeReleaseSpinLockFromDpcLevel");
  Unspin(SpinLock, "KeReleaseSpinLockFromDpcLevel");
}

BOOLEAN KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
  RequireDispatch("KeTryToAcquireSpinLockAtDpcLevel");
  ULONG_PTR me = Token();
  std::atomic_ref<ULONG_PTR> word(*SpinLock);
  if (word.load() == me) {
    platform::Stop("spin lock acquired recursively", "KeTryToAcquireSpinLockAtDpcLevel on a lock the thread holds");
  }
  ULONG_PTR expected = 0;
  if (!word.compare_exchange_strong(expected, me, std::memory_order_acquire)) return FALSE;
  Current().spinLocks.push_back(SpinLock);
  return TRUE;
}

BOOLEAN KeTestSpinLock(PKSPIN_LOCK SpinLock) {
  return std::atomic_ref<ULONG_PTR>(*SpinLock).load() == 0 ? TRUE : FALSE;
}

void KeAcquireInStackQueuedSpinLock(PKSPIN_LOCK SpinLock, PKLOCK_QUEUE_HANDLE LockHandle) {
  km::internal::RequireIrqlAtMost(DISPATCH_LEVEL, "KeAcquireInStackQueuedSpinLock");
  CheckNotHeld(SpinLock, "KeAcquireInStackQueuedSpinLock");
  LockHandle->OldIrql = Current().irql;
  LockHandle->LockQueue.Lock = SpinLock;
  LockHandle->LockQueue.Next = nullptr;
  Current().irql = DISPATCH_LEVEL;
  Spin(SpinLock, "KeAcquireInStackQueuedSpinLock");
}

void KeReleaseInStackQueuedSpinLock(PKLOCK_QUEUE_HANDLE LockHandle) {
  Unspin(LockHandle->LockQueue.Lock, "KeReleaseInStackQueuedSpinLock");
  LowerAfterRelease(LockHandle->OldIrql, "KeReleaseInStackQueuedSpinLock");
}

void KeAcquireInStackQueuedSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock, PKLOCK_QUEUE_HANDLE LockHandle) {
  RequireDispatch("KeAcquireInStackQueuedSpinLockAtDpcLevel");
  LockHandle->OldIrql = DISPATCH_LEVEL;
  LockHandle->LockQueue.Lock = SpinLock;
  LockHandle->LockQueue.Next = nullptr;
  Spin(SpinLock, "KeAcquireInStackQueuedSpinLockAtDpcLevel");
}

void KeReleaseInStackQueuedSpinLockFromDpcLevel(PKLOCK_QUEUE_HANDLE LockHandle) {
  RequireDispatch("KeReleaseInStackQueuedSpinLockFromDpcLevel");
  Unspin(LockHandle->LockQueue.Lock, "KeReleaseInStackQueuedSpinLockFromDpcLevel");
}

}  // extern "C"
