// Waitable objects (events, mutexes, semaphores, threads), waits with time-outs on
// the process clock, critical sections and interlocked operations.
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include <windows.h>

#include "platform/clock.h"
#include "platform/stop.h"
#include "text_internal.h"
#include "win32_internal.h"
#include "win32_session.h"

namespace platform::win32 {
namespace {

// Waitable objects share one lock, WaitLock, and one condition variable, WaitCv. A wait asks each
// object through SignalledLocked whether it can be taken and takes it through AcquireLocked, in
// the same hold of the lock; the calls that set, release or post change state under that lock and
// then wake the waiters. Create and open calls find named objects through a table of weak
// pointers, so handles and running waits, not the table, keep an object alive. Critical sections
// stay apart from this: each has its own CsLock, reached through DebugInfo. The interlocked calls
// map straight onto compiler atomics.
struct Event : KernelObject {
  Event() : KernelObject(ObjectKind::kEvent) {}
  bool manual = false;
  bool signalled = false;
  bool Waitable() const override { return true; }
  bool SignalledLocked(std::uint64_t) const override { return signalled; }
  void AcquireLocked(std::uint64_t) override {
    // An auto-reset event is consumed by the wait that takes it, so one SetEvent lets one waiter
    // through; a manual one stays signalled until it is reset.
    if (!manual) signalled = false;
  }
};

// Recursive: the owner's further waits succeed at once and raise `count`, so three waits by one
// thread need three ReleaseMutex calls before another thread can take it.
struct Mutex : KernelObject {
  Mutex() : KernelObject(ObjectKind::kMutex) {}
  ~Mutex() override {
    if (lockFd >= 0) ::close(lockFd);
  }
  // Key of the owning thread from CurrentThreadKey; 0 means free.
  std::uint64_t owner = 0;
  int count = 0;
  int lockFd = -1;  // named mutexes: the session file that tells other processes it exists
  bool Waitable() const override { return true; }
  bool SignalledLocked(std::uint64_t me) const override { return owner == 0 || owner == me; }
  void AcquireLocked(std::uint64_t me) override {
    owner = me;
    ++count;
  }
};

struct Semaphore : KernelObject {
  Semaphore() : KernelObject(ObjectKind::kSemaphore) {}
  LONG count = 0, max = 0;
  bool Waitable() const override { return true; }
  bool SignalledLocked(std::uint64_t) const override { return count > 0; }
  // Runs in the same hold of WaitLock as the check that saw `count` above zero.
  void AcquireLocked(std::uint64_t) override { --count; }
};

// Named objects of this process, by name (events, mutexes and semaphores share one
// namespace, as on Windows).
std::map<std::u16string, std::weak_ptr<KernelObject>>& Named() {
  // Never deleted, so threads still running while the process exits can go on using it. Every
  // caller holds WaitLock.
  static auto* m = new std::map<std::u16string, std::weak_ptr<KernelObject>>;
  return *m;
}

platform::clock::Nanos DeadlineOf(DWORD ms) {
  // INFINITE is a marker, not a length: added as a number it would end the wait after about 49.7
  // days.
  if (ms == INFINITE) return platform::clock::kForever;
  return platform::clock::Now() + static_cast<platform::clock::Nanos>(ms) * platform::clock::kMillisecond;
}

// Finds or makes a named object; `existed` tells which. A name used by another kind
// of object fails with ERROR_INVALID_HANDLE, as on Windows.
template <class T>
std::shared_ptr<T> NamedObject(LPCWSTR name, ObjectKind kind, bool& existed, bool& wrongKind) {
  existed = wrongKind = false;
  auto it = Named().find(name);
  if (it != Named().end()) {
    // An entry whose object is gone no longer locks; the code then falls through and makes a new
    // object under the same name.
    if (auto o = it->second.lock()) {
      existed = true;
      if (o->kind != kind) {
        wrongKind = true;
        return nullptr;
      }
      // The cast holds because each object type sets its own `kind` in its constructor, and that
      // was compared just above.
      return std::static_pointer_cast<T>(o);
    }
  }
  auto o = std::make_shared<T>();
  o->name = name;
  // Replaces an expired entry if there is one. The caller fills in the initial state before it
  // drops WaitLock, so no other thread finds the object half set up.
  Named()[name] = o;
  return o;
}

// A critical section is taken without a system call while no other thread holds it,
// as Windows takes one: the owner is one atomic word, and only a thread that finds
// it held waits on the condition variable. `depth` is the owner's alone.
struct CsLock {
  // Key of the owning thread, 0 when free.
  std::atomic<std::uint64_t> owner{0};
  // Threads in the slow path of EnterCriticalSection; while it is 0, a leave needs neither the
  // mutex nor a wake.
  std::atomic<int> waiters{0};
  LONG depth = 0;
  std::mutex mu;
  std::condition_variable cv;
};

// DebugInfo carries the pointer to the CsLock. It is null once the section has been deleted, so
// later use ends in the stop here.
CsLock* CsOf(LPCRITICAL_SECTION cs) {
  if (!cs || !cs->DebugInfo) platform::Stop("critical section", "use of a critical section that is not initialised");
  return static_cast<CsLock*>(cs->DebugInfo);
}

}  // namespace
}  // namespace platform::win32

using namespace platform::win32;

// Resolves the handles, then evaluates `ready` under WaitLock until it succeeds or the deadline
// passes. `ready` both tests and takes, so a successful wait already owns what it waited for.
DWORD WINAPI WaitForMultipleObjects(DWORD n, const HANDLE* handles, BOOL waitAll, DWORD ms) {
  if (n == 0 || n > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<KernelObject>> objs;
  for (DWORD i = 0; i < n; ++i) {
    // The shared pointers keep the objects alive for the whole wait, even if another thread closes
    // a handle meanwhile.
    auto o = LookupHandle(handles[i]);
    if (!o || !o->Waitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      // A wait on a handle that is closed or not waitable is a program error.
      platform::Stop("invalid handle", "wait on a handle that is not an open waitable object");
    }
    objs.push_back(std::move(o));
  }
  std::uint64_t me = CurrentThreadKey();
  DWORD result = WAIT_TIMEOUT;
  std::unique_lock lk(WaitLock());
  auto ready = [&] {
    if (waitAll) {
      // Two passes: nothing is taken until every object is seen to be available, so a wait for all
      // never holds some objects while it sleeps.
      for (auto& o : objs)
        if (!o->SignalledLocked(me)) return false;
      for (auto& o : objs) o->AcquireLocked(me);
      result = WAIT_OBJECT_0;
      return true;
    }
    // The lowest index wins. With handles A, B, C where B and C are signalled, B is taken, C is
    // left as it was and the result is WAIT_OBJECT_0 + 1.
    for (DWORD i = 0; i < n; ++i)
      if (objs[i]->SignalledLocked(me)) {
        objs[i]->AcquireLocked(me);
        result = WAIT_OBJECT_0 + i;
        return true;
      }
    return false;
  };
  bool done = false;
  // `done` latches success: `ready` has side effects, and evaluating it again after it succeeded
  // would take the objects a second time.
  auto pred = [&] { return done || (done = ready()); };
  // A zero time-out is a single test that never sleeps.
  if (ms == 0) {
    pred();
  } else {
    platform::clock::WaitUntil(lk, WaitCv(), DeadlineOf(ms), pred);
  }
  return done ? result : WAIT_TIMEOUT;
}

DWORD WINAPI WaitForSingleObject(HANDLE h, DWORD ms) { return WaitForMultipleObjects(1, &h, FALSE, ms); }

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual, BOOL initial, LPCWSTR name) {
  std::shared_ptr<Event> e;
  bool existed = false;
  {
    std::lock_guard lk(WaitLock());
    // An empty name counts as no name.
    if (name && *name) {
      bool wrong = false;
      e = NamedObject<Event>(name, ObjectKind::kEvent, existed, wrong);
      if (wrong) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
    } else {
      e = std::make_shared<Event>();
    }
    // An event that already existed keeps its mode and state; `manual` and `initial` are then
    // ignored.
    if (!existed) {
      e->manual = manual != FALSE;
      e->signalled = initial != FALSE;
    }
  }
  // Set on success too, because ERROR_ALREADY_EXISTS is how a caller learns that it got an
  // existing object.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return NewHandle(e);
}

HANDLE WINAPI OpenEventW(DWORD, BOOL, LPCWSTR name) {
  std::lock_guard lk(WaitLock());
  auto it = name ? Named().find(name) : Named().end();
  auto o = it != Named().end() ? it->second.lock() : nullptr;
  // Opening never creates, and a name held by another kind of object is reported as not found.
  if (!o || o->kind != ObjectKind::kEvent) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return NewHandle(o);
}

static BOOL SetEventState(HANDLE h, bool on, bool pulse) {
  auto e = LookupAs<Event>(h, ObjectKind::kEvent);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    // A waiter tests its objects under this lock, so the change cannot slip in between its test
    // and its sleep and be missed.
    std::lock_guard lk(WaitLock());
    e->signalled = on;
  }
  // All waiters share one condition variable, so waking just one might pick a thread that waits
  // for a different object.
  WaitCv().notify_all();
  if (pulse) {
    std::lock_guard lk(WaitLock());
    e->signalled = false;
  }
  return TRUE;
}

BOOL WINAPI SetEvent(HANDLE h) { return SetEventState(h, true, false); }
BOOL WINAPI ResetEvent(HANDLE h) { return SetEventState(h, false, false); }
BOOL WINAPI PulseEvent(HANDLE h) { return SetEventState(h, true, true); }

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  std::shared_ptr<Mutex> m;
  bool existed = false;
  std::uint64_t me = CurrentThreadKey();
  {
    std::lock_guard lk(WaitLock());
    if (name && *name) {
      bool wrong = false;
      m = NamedObject<Mutex>(name, ObjectKind::kMutex, existed, wrong);
      if (wrong) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      if (!existed) {
        // Other processes of the session: a shared lock on the name's file says the
        // mutex exists; an exclusive lock that cannot be had means someone else holds it.
        int fd = session::OpenObjectFile(u"mutex", name);
        if (fd >= 0) {
          if (flock(fd, LOCK_EX | LOCK_NB) != 0) existed = true;
          // Going from exclusive to shared lets the next process get its own shared lock, while
          // its exclusive attempt still fails and tells it that the mutex exists.
          flock(fd, LOCK_SH);
          // The descriptor stays open because closing it drops the lock; the destructor does that.
          m->lockFd = fd;
        }
      }
    } else {
      m = std::make_shared<Mutex>();
    }
    // Ownership is given only with a new mutex; a caller that finds an existing one has to wait
    // for it.
    if (initialOwner && !existed) {
      m->owner = me;
      m->count = 1;
    }
  }
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return NewHandle(m);
}

HANDLE WINAPI OpenMutexW(DWORD, BOOL, LPCWSTR name) {
  std::lock_guard lk(WaitLock());
  auto it = name ? Named().find(name) : Named().end();
  auto o = it != Named().end() ? it->second.lock() : nullptr;
  if (!o || o->kind != ObjectKind::kMutex) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return NewHandle(o);
}

BOOL WINAPI ReleaseMutex(HANDLE h) {
  auto m = LookupAs<Mutex>(h, ObjectKind::kMutex);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard lk(WaitLock());
    // This also refuses the release of a free mutex, whose owner is 0.
    if (m->owner != CurrentThreadKey()) {
      SetLastError(ERROR_NOT_OWNER);
      return FALSE;
    }
    // Only the release that matches the first acquire frees it: a count of 2 drops to 1 and the
    // thread still owns the mutex.
    if (--m->count == 0) m->owner = 0;
  }
  WaitCv().notify_all();
  return TRUE;
}

HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initial, LONG max, LPCWSTR name) {
  if (max <= 0 || initial < 0 || initial > max) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<Semaphore> s;
  bool existed = false;
  {
    std::lock_guard lk(WaitLock());
    if (name && *name) {
      bool wrong = false;
      s = NamedObject<Semaphore>(name, ObjectKind::kSemaphore, existed, wrong);
      if (wrong) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
    } else {
      s = std::make_shared<Semaphore>();
    }
    // The counts passed in apply only to a new semaphore.
    if (!existed) {
      s->count = initial;
      s->max = max;
    }
  }
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return NewHandle(s);
}

BOOL WINAPI ReleaseSemaphore(HANDLE h, LONG n, LPLONG prev) {
  auto s = LookupAs<Semaphore>(h, ObjectKind::kSemaphore);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard lk(WaitLock());
    // A post is all or nothing: with a count of 2 and a maximum of 3, releasing 2 fails and the
    // count stays 2.
    if (n <= 0 || s->count + n > s->max) {
      SetLastError(298);  // ERROR_TOO_MANY_POSTS
      return FALSE;
    }
    // The count before the post: from 1, releasing 2 reports 1 and leaves 3.
    if (prev) *prev = s->count;
    s->count += n;
  }
  WaitCv().notify_all();
  return TRUE;
}

// ---- Critical sections ---------------------------------------------------------

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  std::memset(cs, 0, sizeof *cs);
  // Freed by DeleteCriticalSection, so each initialise needs its delete.
  cs->DebugInfo = new CsLock;
  cs->LockCount = -1;
}

BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spin) {
  InitializeCriticalSection(cs);
  // Only recorded; EnterCriticalSection does not spin.
  cs->SpinCount = spin;
  return TRUE;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs) {
  CsLock* l = CsOf(cs);
  const std::uint64_t me = CurrentThreadKey();
  // Relaxed is enough: only this thread stores its own key, so it can read that key only while it
  // is the owner.
  if (l->owner.load(std::memory_order_relaxed) != me) {
    std::uint64_t free = 0;
    // Acquire pairs with the owner store in LeaveCriticalSection, so what the last owner wrote is
    // visible here.
    if (!l->owner.compare_exchange_strong(free, me, std::memory_order_acquire)) {
      // Held: wait as a counted waiter, so that the owner's leave knows to wake one.
      // The count goes up before the owner is looked at again, and the leave clears
      // the owner before it reads the count: one of the two sees the other.
      std::unique_lock lk(l->mu);
      l->waiters.fetch_add(1);
      for (;;) {
        // A failed exchange writes the current owner into `free`, so it must be 0 again before
        // each try.
        free = 0;
        if (l->owner.compare_exchange_strong(free, me)) break;
        // A thread on the fast path may get in before a woken waiter; the waiter then sleeps
        // again, still counted, and the next leave wakes one.
        l->cv.wait(lk);
      }
      l->waiters.fetch_sub(1);
    }
  }
  ++l->depth;
  cs->RecursionCount = l->depth;
  cs->OwningThread = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(me));
}

// Like EnterCriticalSection, nested entry by the owner included, but returns FALSE instead of
// waiting.
BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  CsLock* l = CsOf(cs);
  const std::uint64_t me = CurrentThreadKey();
  if (l->owner.load(std::memory_order_relaxed) != me) {
    std::uint64_t free = 0;
    if (!l->owner.compare_exchange_strong(free, me, std::memory_order_acquire)) return FALSE;
  }
  ++l->depth;
  cs->RecursionCount = l->depth;
  cs->OwningThread = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(me));
  return TRUE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  CsLock* l = CsOf(cs);
  if (l->owner.load(std::memory_order_relaxed) != CurrentThreadKey())
    platform::Stop("critical section", "LeaveCriticalSection by a thread that does not own it");
  if (--l->depth == 0) {
    // The public fields are cleared while the section is still owned; after the store below,
    // another thread may be writing them.
    cs->RecursionCount = 0;
    cs->OwningThread = nullptr;
    l->owner.store(0);
    if (l->waiters.load() > 0) {
      // Taking the mutex orders the wake after a waiter that is about to wait.
      std::lock_guard lk(l->mu);
      l->cv.notify_one();
    }
    return;
  }
  cs->RecursionCount = l->depth;
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  CsLock* l = CsOf(cs);
  const std::uint64_t owner = l->owner.load();
  if (owner != 0 && owner != CurrentThreadKey())
    platform::Stop("critical section", "DeleteCriticalSection while another thread holds it");
  // The owner itself may delete a section it still holds.
  delete l;
  cs->DebugInfo = nullptr;
}

// ---- Interlocked ---------------------------------------------------------------

LONG WINAPI InterlockedIncrement(LONG volatile* a) { return __atomic_add_fetch(a, 1, __ATOMIC_SEQ_CST); }
LONG WINAPI InterlockedDecrement(LONG volatile* a) { return __atomic_sub_fetch(a, 1, __ATOMIC_SEQ_CST); }
LONG WINAPI InterlockedExchange(LONG volatile* t, LONG v) { return __atomic_exchange_n(t, v, __ATOMIC_SEQ_CST); }
// Returns the value before the addition: 5 plus 3 leaves 8 and returns 5, whereas the increment
// and decrement calls return the new value.
LONG WINAPI InterlockedExchangeAdd(LONG volatile* a, LONG v) { return __atomic_fetch_add(a, v, __ATOMIC_SEQ_CST); }
LONG WINAPI InterlockedCompareExchange(LONG volatile* d, LONG x, LONG c) {
  // On a mismatch the builtin writes the current value into `c`; on a match `c` already equals it.
  // Either way `c` ends up as the old value: if the target holds 7, comparing with 5 changes
  // nothing and returns 7.
  __atomic_compare_exchange_n(d, &c, x, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return c;
}
LONGLONG WINAPI InterlockedIncrement64(LONGLONG volatile* a) { return __atomic_add_fetch(a, 1, __ATOMIC_SEQ_CST); }
LONGLONG WINAPI InterlockedDecrement64(LONGLONG volatile* a) { return __atomic_sub_fetch(a, 1, __ATOMIC_SEQ_CST); }
LONGLONG WINAPI InterlockedExchange64(LONGLONG volatile* t, LONGLONG v) {
  return __atomic_exchange_n(t, v, __ATOMIC_SEQ_CST);
}
LONGLONG WINAPI InterlockedCompareExchange64(LONGLONG volatile* d, LONGLONG x, LONGLONG c) {
  __atomic_compare_exchange_n(d, &c, x, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return c;
}
PVOID WINAPI InterlockedExchangePointer(PVOID volatile* t, PVOID v) { return __atomic_exchange_n(t, v, __ATOMIC_SEQ_CST); }
PVOID WINAPI InterlockedCompareExchangePointer(PVOID volatile* d, PVOID x, PVOID c) {
  __atomic_compare_exchange_n(d, &c, x, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return c;
}
