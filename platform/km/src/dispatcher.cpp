// Dispatcher objects and waits: events, kernel mutexes, semaphores, and the waits on
// them (and on timers and threads, whose signal states other files set).
//
// One lock guards every object's state; each wait blocks on a condition variable of
// its own, which a signal of one of its objects wakes, and re-checks its objects when
// woken. Time-outs follow the
// process clock, so in tests they expire exactly when virtual time passes them.
#include <algorithm>
#include <list>

#include "km/internal/core.h"
#include "platform/stop.h"
#include "thread.h"

namespace km::internal {

// The mutex is allocated once and never destroyed, so threads that still wait or signal during
// static destruction find it alive.
std::mutex& DispatcherLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

// Size counts LONGs, so a 24-byte object gets 6, and the floor of 1 keeps a small object from
// looking blank: Wait and CheckEvent take a Size of 0 as "not initialised". No lock is taken here,
// so the object must not be in use by another thread yet.
void InitHeader(DISPATCHER_HEADER* header, UCHAR type, size_t objectSize, LONG signalState) {
  header->Type = type;
  header->Absolute = 0;
  header->Size = static_cast<UCHAR>(std::max<size_t>(1, objectSize / sizeof(LONG)));
  header->Inserted = 0;
  header->SignalState = signalState;
  InitializeListHead(&header->WaitListHead);
}

namespace {

// A wait in progress: its objects and the condition variable its thread blocks on.
struct ActiveWait {
  // Kept in the caller's order, because a WaitAny result is an index into it. The pointers are not
  // owned; the objects must outlive the wait.
  std::vector<DISPATCHER_HEADER*> headers;
  std::condition_variable cv;
};

// Every wait in progress, guarded by the dispatcher lock.
std::list<ActiveWait>& ActiveWaits() {
  // A list, because a condition variable cannot be moved and each waiter keeps an iterator to its
  // own entry while others come and go.
  static auto* w = new std::list<ActiveWait>;
  return *w;
}

// Wakes the threads waiting on `header` (dispatcher lock held); each re-checks its
// own objects. A thread waiting on other objects only is left asleep.
void WakeWaitersLocked(DISPATCHER_HEADER* header) {
  for (auto& wait : ActiveWaits()) {
    if (std::find(wait.headers.begin(), wait.headers.end(), header) != wait.headers.end()) wait.cv.notify_all();
  }
}

}  // namespace

// The caller holds the dispatcher lock. The state is stored before the wake so that a woken
// thread's re-check sees the new value.
void SignalLocked(DISPATCHER_HEADER* header, LONG signalState) {
  header->SignalState = signalState;
  WakeWaitersLocked(header);
}

namespace {

bool Waitable(UCHAR type) {
  switch (type) {
    case kEventNotification:
    case kEventSynchronization:
    case kMutant:
    case kProcess:
    case kSemaphore:
    case kThread:
    case kTimerNotification:
    case kTimerSynchronization:
      return true;
    default:
      return false;
  }
}

bool SignalledFor(DISPATCHER_HEADER* h, PKTHREAD me) {
  // A mutex state of 1 means free, 0 or less means owned. The owner passes even then, which is
  // what makes these mutexes recursive.
  if (h->Type == kMutant) {
    auto* m = reinterpret_cast<PKMUTANT>(h);
    return h->SignalState > 0 || m->OwnerThread == me;
  }
  return h->SignalState > 0;
}

// Takes what a satisfied wait takes from the object.
void Consume(DISPATCHER_HEADER* h, PKTHREAD me) {
  switch (h->Type) {
    case kEventSynchronization:
    case kTimerSynchronization:
      h->SignalState = 0;
      break;
    case kSemaphore:
      h->SignalState -= 1;
      break;
    // A free mutex goes from 1 to 0 and records its owner; a second acquire by that owner goes to
    // -1 and needs a second release. mutexesOwned counts the mutex once, however deep the
    // recursion.
    case kMutant: {
      auto* m = reinterpret_cast<PKMUTANT>(h);
      if (h->SignalState == 1) {
        m->OwnerThread = me;
        Current().mutexesOwned += 1;
      }
      h->SignalState -= 1;
      break;
    }
    default:
      break;
  }
}

// Common body of both wait calls. It checks level and objects, registers the wait, tries it once,
// and blocks only if that fails. The result is the index of the object that satisfied a WaitAny,
// success for a WaitAll, or STATUS_TIMEOUT.
NTSTATUS Wait(ULONG count, PVOID* objects, WAIT_TYPE type, PLARGE_INTEGER timeout, const char* what) {
  ThreadState& self = Current();
  platform::clock::Nanos deadline = DeadlineFrom(timeout);
  // A null time-out is an unlimited wait and so never counts as zero. A deadline already reached
  // does count, which lets code at DISPATCH_LEVEL poll an object.
  bool zeroWait = timeout != nullptr && deadline <= platform::clock::Now();
  if (self.irql > DISPATCH_LEVEL || (self.irql == DISPATCH_LEVEL && !zeroWait)) {
    platform::Stop("wait at DISPATCH_LEVEL",
                   std::string(what) + " with a non-zero time-out at IRQL " + std::to_string(self.irql));
  }
  // Objects are validated into a local array before the lock is taken, so a bad one is reported
  // while nothing is registered and the lock is free.
  std::vector<DISPATCHER_HEADER*> headers(count);
  for (ULONG i = 0; i < count; ++i) {
    auto* h = static_cast<DISPATCHER_HEADER*>(objects[i]);
    if (h == nullptr) platform::Stop("wait on a null object", std::string(what) + ": object " + std::to_string(i));
    if (h->Size == 0 || !Waitable(h->Type)) {
      platform::Stop("wait on an object that is not a dispatcher object",
                     std::string(what) + ": object " + std::to_string(i) + " is not initialised or not waitable");
    }
    headers[i] = h;
  }
  PKTHREAD me = KeGetCurrentThread();

  std::unique_lock lk(DispatcherLock());
  // Registered under the same hold of the lock as the first check, so no signal can slip in
  // between finding the objects unsignalled and going to sleep.
  auto waitIt = ActiveWaits().emplace(ActiveWaits().end());
  waitIt->headers = std::move(headers);
  const std::vector<DISPATCHER_HEADER*>& objectsWaited = waitIt->headers;
  bool done = false;
  NTSTATUS result = STATUS_TIMEOUT;
  // Tests and takes in one step, so it must run with the dispatcher lock held. `done` makes repeat
  // calls harmless: without it, a second call after success would take a semaphore from 2 down to
  // 0 instead of 1.
  auto satisfied = [&] {
    if (done) return true;
    if (type == WaitAny) {
      // The lowest signalled index wins and only that object is consumed. With objects 1 and 2
      // signalled, the result is STATUS_WAIT_0 + 1 and object 2 keeps its signal.
      for (ULONG i = 0; i < count; ++i) {
        if (SignalledFor(objectsWaited[i], me)) {
          Consume(objectsWaited[i], me);
          result = STATUS_WAIT_0 + static_cast<NTSTATUS>(i);
          done = true;
          return true;
        }
      }
      return false;
    }
    // WaitAll tests every object before consuming from them, so a wait that cannot complete yet
    // holds none of its objects and other threads can still take them.
    for (auto* h : objectsWaited) {
      if (!SignalledFor(h, me)) return false;
    }
    for (auto* h : objectsWaited) Consume(h, me);
    result = STATUS_SUCCESS;
    done = true;
    return true;
  };
  // The first try handles objects already signalled without blocking, so `blocked` rises only for
  // threads that really enter the timed wait. It is atomic because IsBlocked reads it without the
  // dispatcher lock.
  if (!satisfied()) {
    me->blocked.fetch_add(1);
    platform::clock::WaitUntil(lk, waitIt->cv, deadline, satisfied);
    me->blocked.fetch_sub(1);
  }
  // Must be done under the lock, since signalling threads walk this list. After it,
  // `objectsWaited` refers to a destroyed vector.
  ActiveWaits().erase(waitIt);
  return done ? result : STATUS_TIMEOUT;
}

}  // namespace

// The range is half open: a header exactly at `end` belongs to the next block and does not count.
// Only the header's own address is compared.
bool IsBeingWaitedOn(const void* begin, const void* end) {
  std::lock_guard g(DispatcherLock());
  for (auto& wait : ActiveWaits()) {
    for (auto* h : wait.headers) {
      auto* p = reinterpret_cast<const char*>(h);
      if (p >= static_cast<const char*>(begin) && p < static_cast<const char*>(end)) return true;
    }
  }
  return false;
}

}  // namespace km::internal

using namespace km::internal;

extern "C" {

void KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
  // The type decides what Consume does later: a notification event stays set until cleared, a
  // synchronization event is reset by the one wait it satisfies. Any State other than zero becomes
  // 1.
  InitHeader(&Event->Header, Type == NotificationEvent ? kEventNotification : kEventSynchronization, sizeof(KEVENT),
             State ? 1 : 0);
}

static void CheckEvent(PRKEVENT Event, const char* what) {
  if (Event == nullptr || Event->Header.Size == 0 ||
      (Event->Header.Type != kEventNotification && Event->Header.Type != kEventSynchronization)) {
    platform::Stop("not an event", std::string(what) + " on an object that is not an initialised event");
  }
}

LONG KeSetEvent(PRKEVENT Event, KPRIORITY, BOOLEAN Wait) {
  // With Wait TRUE the caller goes on to wait at once, which it may not at DISPATCH_LEVEL.
  if (Wait)
    RequireIrqlAtMost(APC_LEVEL, "KeSetEvent with Wait TRUE");
  else
    RequireIrqlAtMost(DISPATCH_LEVEL, "KeSetEvent");
  CheckEvent(Event, "KeSetEvent");
  // Signals do not add up: setting an event twice before anyone waits leaves the state at 1. For a
  // synchronization event every waiter is woken, but the first to re-check resets it and the
  // others sleep on.
  std::lock_guard g(DispatcherLock());
  LONG old = Event->Header.SignalState;
  SignalLocked(&Event->Header, 1);
  return old;
}

void KeClearEvent(PRKEVENT Event) {
  CheckEvent(Event, "KeClearEvent");
  std::lock_guard g(DispatcherLock());
  // No waiter is woken, because a drop to 0 cannot satisfy a wait.
  Event->Header.SignalState = 0;
}

LONG KeResetEvent(PRKEVENT Event) {
  RequireIrqlAtMost(DISPATCH_LEVEL, "KeResetEvent");
  CheckEvent(Event, "KeResetEvent");
  std::lock_guard g(DispatcherLock());
  LONG old = Event->Header.SignalState;
  Event->Header.SignalState = 0;
  return old;
}

LONG KeReadStateEvent(PRKEVENT Event) {
  CheckEvent(Event, "KeReadStateEvent");
  std::lock_guard g(DispatcherLock());
  return Event->Header.SignalState;
}

void KeInitializeMutex(PRKMUTEX Mutex, ULONG) {
  // State 1 is the free state. Waits count down from it and KeReleaseMutex counts back up.
  InitHeader(&Mutex->Header, kMutant, sizeof(KMUTEX), 1);
  InitializeListHead(&Mutex->MutantListEntry);
  Mutex->OwnerThread = nullptr;
  Mutex->Abandoned = FALSE;
  Mutex->ApcDisable = 1;
}

LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN) {
  RequireIrqlAtMost(DISPATCH_LEVEL, "KeReleaseMutex");
  if (Mutex == nullptr || Mutex->Header.Size == 0 || Mutex->Header.Type != kMutant) {
    platform::Stop("not a mutex", "KeReleaseMutex on an object that is not an initialised mutex");
  }
  PKTHREAD me = KeGetCurrentThread();
  std::lock_guard g(DispatcherLock());
  // Checked under the lock because waiters change both owner and state there.
  if (Mutex->OwnerThread != me || Mutex->Header.SignalState > 0) {
    platform::Stop("mutex released by a thread that does not own it",
                   Mutex->OwnerThread == nullptr ? "KeReleaseMutex on a free mutex"
                                                 : "KeReleaseMutex by a thread other than the owner");
  }
  LONG old = Mutex->Header.SignalState;
  // After two acquires the state is -1: the first release returns -1 and leaves 0, the second
  // returns 0 and reaches 1. Only that last one clears the owner and wakes waiters, so a return of
  // 0 tells the caller the mutex is now free.
  Mutex->Header.SignalState += 1;
  if (Mutex->Header.SignalState == 1) {
    Mutex->OwnerThread = nullptr;
    Current().mutexesOwned -= 1;
    WakeWaitersLocked(&Mutex->Header);
  }
  return old;
}

LONG KeReadStateMutex(PRKMUTEX Mutex) {
  std::lock_guard g(DispatcherLock());
  return Mutex->Header.SignalState;
}

void KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit) {
  InitHeader(&Semaphore->Header, kSemaphore, sizeof(KSEMAPHORE), Count);
  Semaphore->Limit = Limit;
}

LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY, LONG Adjustment, BOOLEAN) {
  RequireIrqlAtMost(DISPATCH_LEVEL, "KeReleaseSemaphore");
  std::lock_guard g(DispatcherLock());
  LONG old = Semaphore->Header.SignalState;
  // With a count of 3 and a limit of 5, an adjustment of 2 is accepted and 3 stops. Zero and
  // negative adjustments stop too, so a release cannot lower the count.
  if (Adjustment <= 0 || old + Adjustment > Semaphore->Limit || old + Adjustment < old) {
    // Windows raises STATUS_SEMAPHORE_LIMIT_EXCEEDED here.
    platform::Stop("semaphore limit exceeded", "KeReleaseSemaphore past the semaphore's limit");
  }
  // All waiters wake, and each takes one unit as it re-checks: releasing 2 units to three waiters
  // on an empty semaphore lets two through.
  SignalLocked(&Semaphore->Header, old + Adjustment);
  return old;
}

LONG KeReadStateSemaphore(PRKSEMAPHORE Semaphore) {
  std::lock_guard g(DispatcherLock());
  return Semaphore->Header.SignalState;
}

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Timeout) {
  // The parameter's address serves as a one-element array. Wait reason, processor mode and the
  // alertable flag have no effect.
  return Wait(1, &Object, WaitAny, Timeout, "KeWaitForSingleObject");
}

NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON, KPROCESSOR_MODE,
                                  BOOLEAN, PLARGE_INTEGER Timeout, PKWAIT_BLOCK WaitBlockArray) {
  if (Count == 0 || Count > MAXIMUM_WAIT_OBJECTS) {
    platform::Stop("too many wait objects", "KeWaitForMultipleObjects with " + std::to_string(Count) + " objects");
  }
  // The array is only required to be present, as on Windows; its contents are not used, since the
  // wait keeps its own object list.
  if (Count > THREAD_WAIT_OBJECTS && WaitBlockArray == nullptr) {
    platform::Stop("wait block array missing", "KeWaitForMultipleObjects with " + std::to_string(Count) +
                                                   " objects needs a wait block array");
  }
  // Needed because Wait treats whatever is not WaitAny as WaitAll.
  if (WaitType != WaitAny && WaitType != WaitAll) {
    platform::Stop("invalid wait type", "KeWaitForMultipleObjects wait type " + std::to_string(WaitType));
  }
  return Wait(Count, Object, WaitType, Timeout, "KeWaitForMultipleObjects");
}

}  // extern "C"

namespace km::test {
// A thread that was woken but has not yet removed its entry is still counted.
std::size_t WaitingThreads() {
  std::lock_guard g(DispatcherLock());
  return ActiveWaits().size();
}
bool IsBlocked(PKTHREAD thread) { return thread != nullptr && thread->blocked.load() != 0; }
}  // namespace km::test
