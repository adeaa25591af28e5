// Spin locks: real mutual exclusion between threads, with the IRQL rising to
// DISPATCH_LEVEL and falling back as on Windows. The lock word holds a token of the
// owning thread, so a recursive acquire (which would spin for ever) and a release by
// a non-owner are caught.
#include <algorithm>
#include <thread>

#include "km/internal/core.h"
#include "priority.h"
#include "platform/stop.h"

namespace {

using km::internal::Current;

// The lock word holds the owner's token: the address of its thread state.
ULONG_PTR TokenOf(const km::internal::ThreadState& t) { return reinterpret_cast<ULONG_PTR>(&t); }
ULONG_PTR Token() { return TokenOf(Current()); }

[[noreturn]] void Recursive(const char* what) {
  platform::Stop("spin lock acquired recursively",
                 std::string(what) + ": the thread already holds this spin lock; on Windows it would spin for ever");
}

void CheckNotHeld(PKSPIN_LOCK lock, const char* what) {
  if (std::atomic_ref<ULONG_PTR>(*lock).load(std::memory_order_relaxed) == Token()) [[unlikely]]
    Recursive(what);
}

// The lock is taken with one compare-exchange when it is free; the bookkeeping is the
// thread's own list of held locks, touched by no other thread.
void Spin(km::internal::ThreadState& t, PKSPIN_LOCK lock, const char* what) {
  const ULONG_PTR me = TokenOf(t);
  std::atomic_ref<ULONG_PTR> word(*lock);
  ULONG_PTR expected = 0;
  if (!word.compare_exchange_strong(expected, me, std::memory_order_acquire, std::memory_order_relaxed)) [[unlikely]] {
    if (expected == me) Recursive(what);
    for (unsigned spins = 0;; ++spins) {
      expected = 0;
      if (word.compare_exchange_weak(expected, me, std::memory_order_acquire, std::memory_order_relaxed)) break;
      if (spins > 64) std::this_thread::yield();
    }
  }
  t.spinLocks.push_back(lock);
}

void Unspin(km::internal::ThreadState& t, PKSPIN_LOCK lock, const char* what) {
  std::atomic_ref<ULONG_PTR> word(*lock);
  if (word.load(std::memory_order_relaxed) != TokenOf(t)) [[unlikely]] {
    platform::Stop("spin lock released by a non-owner",
                   std::string(what) + ": the thread does not hold this spin lock");
  }
  auto& held = t.spinLocks;
  if (!held.empty() && held.back() == lock) [[likely]] {
    held.pop_back();
  } else {
    auto it = std::find(held.rbegin(), held.rend(), lock);
    if (it != held.rend()) held.erase(std::next(it).base());
  }
  word.store(0, std::memory_order_release);
}

void Spin(PKSPIN_LOCK lock, const char* what) { Spin(Current(), lock, what); }
void Unspin(PKSPIN_LOCK lock, const char* what) { Unspin(Current(), lock, what); }

[[noreturn]] void NotAtDispatch(const km::internal::ThreadState& t, const char* what) {
  if (t.irql < DISPATCH_LEVEL)
    platform::Stop("IRQL too low",
                   std::string(what) + " called below DISPATCH_LEVEL (IRQL " + std::to_string(t.irql) + ")");
  km::internal::IrqlTooHigh(DISPATCH_LEVEL, what);
}

km::internal::ThreadState& RequireDispatch(const char* what) {
  km::internal::ThreadState& t = Current();
  if (t.irql != DISPATCH_LEVEL) [[unlikely]]
    NotAtDispatch(t, what);
  return t;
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
  auto& t = Current();
  if (t.irql > DISPATCH_LEVEL) [[unlikely]]
    km::internal::IrqlTooHigh(DISPATCH_LEVEL, "KeAcquireSpinLock");
  // Checked before the IRQL rises, so the stop leaves the thread as it was.
  if (std::atomic_ref<ULONG_PTR>(*SpinLock).load(std::memory_order_relaxed) == TokenOf(t)) [[unlikely]]
    Recursive("KeAcquireSpinLock");
  KIRQL old = t.irql;
  km::internal::AtDispatchLevel();
  t.irql = DISPATCH_LEVEL;
  Spin(t, SpinLock, "KeAcquireSpinLock");
  return old;
}

void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
  Unspin(Current(), SpinLock, "KeReleaseSpinLock");
  LowerAfterRelease(NewIrql, "KeReleaseSpinLock");
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
  Spin(RequireDispatch("KeAcquireSpinLockAtDpcLevel"), SpinLock, "KeAcquireSpinLockAtDpcLevel");
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) {
  Unspin(RequireDispatch("KeReleaseSpinLockFromDpcLevel"), SpinLock, "KeReleaseSpinLockFromDpcLevel");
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
  km::internal::AtDispatchLevel();
  Current().irql = DISPATCH_LEVEL;
  Spin(SpinLock, "KeAcquireInStackQueuedSpinLock");
}

void KeReleaseInStackQueuedSpinLock(PKLOCK_QUEUE_HANDLE LockHandle) {
  Unspin(LockHandle->LockQueue.Lock, "KeReleaseInStackQueuedSpinLock");
  LowerAfterRelease(LockHandle->OldIrql, "KeReleaseInStackQueuedSpinLock");
}

void KeAcquireInStackQueuedSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock, PKLOCK_QUEUE_HANDLE LockHandle) {
  auto& t = RequireDispatch("KeAcquireInStackQueuedSpinLockAtDpcLevel");
  LockHandle->OldIrql = DISPATCH_LEVEL;
  LockHandle->LockQueue.Lock = SpinLock;
  LockHandle->LockQueue.Next = nullptr;
  Spin(t, SpinLock, "KeAcquireInStackQueuedSpinLockAtDpcLevel");
}

void KeReleaseInStackQueuedSpinLockFromDpcLevel(PKLOCK_QUEUE_HANDLE LockHandle) {
  Unspin(RequireDispatch("KeReleaseInStackQueuedSpinLockFromDpcLevel"), LockHandle->LockQueue.Lock,
         "KeReleaseInStackQueuedSpinLockFromDpcLevel");
}

}  // extern "C"
