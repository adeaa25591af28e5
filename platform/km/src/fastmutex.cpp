// Fast mutexes and critical regions. A fast mutex is a non-recursive lock that raises
// its owner to APC_LEVEL (the unsafe forms leave the IRQL alone and need a critical
// region or APC_LEVEL); waiters block on the dispatcher like any other wait.
#include <string>

#include "km/internal/core.h"
#include "platform/stop.h"

namespace {

using km::internal::Current;

// The address of the calling thread's own state identifies it as owner.
PVOID FastMutexToken() { return &Current(); }

void Take(PFAST_MUTEX m, const char* what) {
  // Read without a lock, which is enough here: only this thread ever stores its own token, so a
  // match cannot come from another thread.
  if (m->Owner == FastMutexToken())
    platform::Stop("fast mutex acquired recursively",
                   std::string(what) + ": the thread already owns this fast mutex; on Windows it would deadlock");
  for (;;) {
    // Count is 1 when free and 0 when held. Exchanging in 0 takes a free mutex and leaves a held
    // one unchanged. The loop is needed because a newcomer may take the mutex between the release
    // and the woken thread's retry. A release just before the wait is not lost: the event stays
    // set and the wait returns at once.
    if (__atomic_exchange_n(&m->Count, 0, __ATOMIC_ACQUIRE) == 1) break;
    __atomic_add_fetch(&m->Contention, 1, __ATOMIC_RELAXED);
    KeWaitForSingleObject(&m->Event, Executive, KernelMode, FALSE, nullptr);
  }
  m->Owner = FastMutexToken();
  Current().mutexesOwned += 1;
}

void Give(PFAST_MUTEX m, const char* what) {
  if (m->Owner != FastMutexToken())
    platform::Stop("fast mutex released by a non-owner", std::string(what) + ": the thread does not own it");
  // Order matters: once Count is 1 another thread may take the mutex and write Owner, so Owner is
  // cleared first. The event comes last, so that a woken waiter can find Count free.
  m->Owner = nullptr;
  Current().mutexesOwned -= 1;
  __atomic_store_n(&m->Count, 1, __ATOMIC_RELEASE);
  KeSetEvent(&m->Event, IO_NO_INCREMENT, FALSE);
}

}  // namespace

extern "C" {

void ExInitializeFastMutex(PFAST_MUTEX FastMutex) {
  FastMutex->Count = 1;
  FastMutex->Owner = nullptr;
  FastMutex->Contention = 0;
  FastMutex->OldIrql = PASSIVE_LEVEL;
  // A synchronization event, so each release lets one waiter through to retry.
  KeInitializeEvent(&FastMutex->Event, SynchronizationEvent, FALSE);
}

void ExAcquireFastMutex(PFAST_MUTEX FastMutex) {
  km::internal::RequireIrqlAtMost(APC_LEVEL, "ExAcquireFastMutex");
  KIRQL old = KeGetCurrentIrql();
  // The level is raised only after the mutex is taken, so any waiting happens at the caller's own
  // IRQL. OldIrql is written last because the field belongs to whoever owns the mutex.
  Take(FastMutex, "ExAcquireFastMutex");
  KIRQL ignored;
  if (old < APC_LEVEL) KeRaiseIrql(APC_LEVEL, &ignored);
  FastMutex->OldIrql = old;
}

void ExReleaseFastMutex(PFAST_MUTEX FastMutex) {
  if (KeGetCurrentIrql() != APC_LEVEL)
    platform::Stop("IRQL not APC_LEVEL", "ExReleaseFastMutex at IRQL " + std::to_string(KeGetCurrentIrql()));
  // Read before Give, since the next owner overwrites it.
  KIRQL old = static_cast<KIRQL>(FastMutex->OldIrql);
  Give(FastMutex, "ExReleaseFastMutex");
  KeLowerIrql(old);
}

BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX FastMutex) {
  km::internal::RequireIrqlAtMost(APC_LEVEL, "ExTryToAcquireFastMutex");
  // A recursive attempt just fails here, where ExAcquireFastMutex would stop. This call never
  // waits and does not count contention.
  if (FastMutex->Owner == FastMutexToken()) return FALSE;
  if (__atomic_exchange_n(&FastMutex->Count, 0, __ATOMIC_ACQUIRE) != 1) return FALSE;
  FastMutex->Owner = FastMutexToken();
  Current().mutexesOwned += 1;
  KIRQL old = KeGetCurrentIrql();
  KIRQL ignored;
  if (old < APC_LEVEL) KeRaiseIrql(APC_LEVEL, &ignored);
  FastMutex->OldIrql = old;
  return TRUE;
}

void ExAcquireFastMutexUnsafe(PFAST_MUTEX FastMutex) {
  if (KeGetCurrentIrql() < APC_LEVEL && Current().criticalRegions == 0)
    platform::Stop("unsafe fast mutex outside a critical region",
                   "ExAcquireFastMutexUnsafe at PASSIVE_LEVEL without KeEnterCriticalRegion");
  km::internal::RequireIrqlAtMost(APC_LEVEL, "ExAcquireFastMutexUnsafe");
  // OldIrql is left alone, so this must be paired with the unsafe release, which does not lower
  // the IRQL.
  Take(FastMutex, "ExAcquireFastMutexUnsafe");
}

void ExReleaseFastMutexUnsafe(PFAST_MUTEX FastMutex) { Give(FastMutex, "ExReleaseFastMutexUnsafe"); }

void KeEnterCriticalRegion(void) {
  km::internal::RequireIrqlAtMost(APC_LEVEL, "KeEnterCriticalRegion");
  // A per-thread depth: regions nest, and the thread is outside only when every enter has been
  // matched by a leave.
  Current().criticalRegions += 1;
}

void KeLeaveCriticalRegion(void) {
  km::internal::RequireIrqlAtMost(APC_LEVEL, "KeLeaveCriticalRegion");
  if (Current().criticalRegions == 0)
    platform::Stop("critical region left without entering", "KeLeaveCriticalRegion without KeEnterCriticalRegion");
  Current().criticalRegions -= 1;
}

ULONG KeGetCurrentProcessorNumberEx(PPROCESSOR_NUMBER ProcNumber) {
  // The stand-in runs every thread as if on processor 0 of group 0.
  if (ProcNumber) {
    ProcNumber->Group = 0;
    ProcNumber->Number = 0;
    ProcNumber->Reserved = 0;
  }
  return 0;
}

}  // extern "C"
