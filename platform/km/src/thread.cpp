// System threads and thread objects. A system thread is a real thread; its object
// is signalled when it ends, so others can wait for it.
#include "thread.h"

#include <set>

#include "km/internal/core.h"
#include "priority.h"
#include "km/testapi.h"
#include "platform/stop.h"

namespace km::internal {

// Creates, runs and ends system threads, and gives other OS threads a thread object when they
// first ask for one. PsCreateSystemThread fills in the object and starts a detached OS thread in
// ThreadMain, which runs the start routine and passes its status to Ended. Ended signals the
// object and drops the creation reference; this destructor runs once no reference remains. The
// registry's own lock guards the set of objects and the running count, while the dispatcher lock
// guards signal state and priority.
static void DestroyThread(void* body);
const ObjectType kThreadType{"Thread", DestroyThread};

namespace {

struct Threads {
  std::mutex mu;
  std::set<PKTHREAD> systemThreads;  // objects of system threads that still exist
  // Raised by PsCreateSystemThread before the OS thread starts and lowered in Ended; it can differ
  // from the size of systemThreads, since an ended thread's object lives on while it is
  // referenced.
  std::size_t running = 0;
  std::uint64_t nextId = 1;
  // One-shot: the next creation with valid arguments fails and clears it.
  bool failNext = false;
};

Threads& T() {
  // Never deleted, because detached threads may still use it while the process runs its static
  // destructors.
  static auto* t = new Threads;
  return *t;
}

// Unwinds a system thread that calls PsTerminateSystemThread.
struct Terminate {
  NTSTATUS status;
};

// The object starts unsignalled, with one reference that belongs to the thread itself and is
// dropped by Ended. Returns null when the object cannot be allocated.
PKTHREAD NewThreadObject(bool system) {
  void* body = CreateObject(&kThreadType, sizeof(_KTHREAD));
  if (body == nullptr) return nullptr;
  auto* t = new (body) _KTHREAD;
  InitHeader(&t->Header, kThread, sizeof(DISPATCHER_HEADER), 0);
  t->system = system;
  std::lock_guard g(T().mu);
  t->id = T().nextId++;
  if (system) T().systemThreads.insert(t);
  return t;
}

void Ended(PKTHREAD t, NTSTATUS status) {
  {
    // The status is stored under the same lock as the signal, so a waiter that sees the thread
    // ended also sees its final exit status.
    std::lock_guard g(DispatcherLock());
    t->exitStatus = status;
    SignalLocked(&t->Header, 1);
  }
  if (t->system) {
    std::lock_guard g(T().mu);
    T().running -= 1;
  }
  // Must come last: this may be the final reference, after which t is gone.
  DereferenceObject(t);
}

// Held as a thread_local, so its destructor runs when the adopted OS thread exits and ends the
// object then.
struct Adopted {
  PKTHREAD thread = nullptr;
  ~Adopted() {
    if (thread) Ended(thread, STATUS_SUCCESS);
  }
};

void ThreadMain(PKTHREAD t) {
  ThreadState& self = Current();
  self.thread = t;
  self.role = "system thread";
  self.irql = PASSIVE_LEVEL;
  self.driver = t->driver;
  {
    std::lock_guard g(DispatcherLock());
    t->native = pthread_self();
    t->hasNative = true;
    // A priority set before this point was only stored in the object. KeSetPriorityThread holds
    // the same lock, so whichever of the two runs second applies the latest value.
    km::internal::ApplyThreadPriority(t);
  }
  NTSTATUS status = STATUS_SUCCESS;
  try {
    t->startRoutine(t->startContext);
  } catch (const Terminate& terminate) {
    status = terminate.status;
  } catch (const platform::StopError&) {
    // A stop raised inside the start routine ends this thread with a failure status; left
    // uncaught, the exception would terminate the process.
    status = STATUS_UNSUCCESSFUL;
  }
  RunGuarded([] { CheckCallbackReturn(PASSIVE_LEVEL, "system thread"); });
  if (self.mutexesOwned > 0) {
    int owned = self.mutexesOwned;
    self.mutexesOwned = 0;
    RunGuarded([owned] {
      platform::Stop("thread ended owning a mutex",
                     "system thread ended while owning " + std::to_string(owned) + " kernel mutex(es)");
    });
  }
  // Cleared before Ended, which may destroy the object this pointer refers to.
  self.thread = nullptr;
  Ended(t, status);
}

}  // namespace

static void DestroyThread(void* body) {
  auto* t = static_cast<PKTHREAD>(body);
  {
    std::lock_guard g(T().mu);
    // Taken out under the registry lock, so SystemThreads cannot meet an object whose destructor
    // has begun. For an adopted thread the erase finds nothing.
    T().systemThreads.erase(t);
  }
  t->~_KTHREAD();
}

PKTHREAD AdoptCurrentThread() {
  thread_local Adopted adopted;
  // If creation failed earlier the pointer is still null, so a later call tries again; until one
  // succeeds the caller gets null.
  if (adopted.thread == nullptr) adopted.thread = NewThreadObject(false);
  Current().thread = adopted.thread;
  return adopted.thread;
}

}  // namespace km::internal

using namespace km::internal;

extern "C" {

PKTHREAD KeGetCurrentThread(void) {
  PKTHREAD t = Current().thread;
  return t ? t : AdoptCurrentThread();
}

PETHREAD PsGetCurrentThread(void) { return KeGetCurrentThread(); }

// Ids are multiples of four: the thread with id 3 reports 12. PsCreateSystemThread fills ClientId
// by the same formula.
HANDLE PsGetCurrentThreadId(void) { return reinterpret_cast<HANDLE>(KeGetCurrentThread()->id * 4); }

BOOLEAN PsIsSystemThread(PETHREAD Thread) { return Thread && Thread->system ? TRUE : FALSE; }

NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess, POBJECT_ATTRIBUTES, HANDLE,
                              PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine, PVOID StartContext) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "PsCreateSystemThread");
  if (ThreadHandle == nullptr || StartRoutine == nullptr) return STATUS_INVALID_PARAMETER;
  {
    std::lock_guard g(T().mu);
    if (T().failNext) {
      T().failNext = false;
      return STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  PKTHREAD t = NewThreadObject(true);
  if (t == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // Everything ThreadMain reads must be set before the OS thread is started below.
  t->startRoutine = StartRoutine;
  t->startContext = StartContext;
  t->driver = Current().driver;
  t->exitStatus = STATUS_PENDING;
  *ThreadHandle = CreateHandle(t, DesiredAccess);
  if (ClientId) {
    ClientId->UniqueProcess = reinterpret_cast<HANDLE>(4);
    ClientId->UniqueThread = reinterpret_cast<HANDLE>(t->id * 4);
  }
  {
    std::lock_guard g(T().mu);
    // Counted before the thread starts; a thread that ended at once would otherwise take the
    // unsigned count below zero.
    T().running += 1;
  }
  // The thread's own reference (from creation) is dropped when it ends.
  std::thread(ThreadMain, t).detach();
  return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "PsTerminateSystemThread");
  PKTHREAD t = Current().thread;
  if (t == nullptr || !t->system) return STATUS_INVALID_PARAMETER;
  // Unwinds the start routine's frames up to the handler in ThreadMain, running their destructors
  // on the way. A catch-all in the start routine would intercept it.
  throw Terminate{ExitStatus};
}

KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority) {
  RequireIrqlAtMost(DISPATCH_LEVEL, "KeSetPriorityThread");
  if (Thread == nullptr) platform::Stop("null thread", "KeSetPriorityThread(NULL)");
  if (Priority < LOW_PRIORITY || Priority > HIGH_PRIORITY) {
    platform::Stop("invalid thread priority", "KeSetPriorityThread(" + std::to_string(Priority) + ")");
  }
  std::lock_guard g(DispatcherLock());
  KPRIORITY old = Thread->priority;
  Thread->priority = Priority;
  Thread->prioritySets += 1;
  // An adopted thread only records the number; its OS priority is left alone.
  if (Thread->system) km::internal::ApplyThreadPriority(Thread);
  return old;
}

KPRIORITY KeQueryPriorityThread(PKTHREAD Thread) {
  std::lock_guard g(DispatcherLock());
  return Thread->priority;
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Interval) {
  if (Current().irql > APC_LEVEL) {
    platform::Stop("wait at DISPATCH_LEVEL",
                   "KeDelayExecutionThread at IRQL " + std::to_string(Current().irql));
  }
  if (Interval == nullptr) platform::Stop("null interval", "KeDelayExecutionThread(NULL)");
  // A negative interval is relative, in 100 ns units: -10000 means 1 ms from now. A positive one
  // is an absolute system time. Zero or a past time gives a deadline of now, which only yields.
  platform::clock::Nanos deadline = DeadlineFrom(Interval);
  if (deadline > platform::clock::Now()) {
    // Counted on the thread object only where the thread has one (made on first use
    // elsewhere): a delay makes none.
    PKTHREAD me = Current().thread;
    if (me) me->blocked.fetch_add(1);
    platform::clock::SleepUntil(deadline);
    if (me) me->blocked.fetch_sub(1);
  } else {
    std::this_thread::yield();
  }
  return STATUS_SUCCESS;
}

}  // extern "C"

namespace km::test {

std::vector<ThreadInfo> SystemThreads() {
  std::vector<ThreadInfo> out;
  // Both locks are needed: the dispatcher lock for signal state and priority, the registry lock to
  // keep the objects in place. Code that takes both must keep this order.
  std::lock_guard d(DispatcherLock());
  std::lock_guard g(T().mu);
  for (PKTHREAD t : T().systemThreads) {
    // Running here means not yet signalled, which includes a thread that has been created but has
    // not begun. Ended signals before it lowers the running count, so RunningSystemThreads can
    // briefly be higher.
    out.push_back(ThreadInfo{t->id, t->system, t->Header.SignalState == 0, t->priority, t->prioritySets,
                             t->exitStatus});
  }
  return out;
}

std::size_t RunningSystemThreads() {
  std::lock_guard g(T().mu);
  return T().running;
}

void FailNextThreadCreation() {
  std::lock_guard g(T().mu);
  T().failNext = true;
}

PKTHREAD ReferenceThreadByHandle(HANDLE handle) {
  void* body = nullptr;
  if (!NT_SUCCESS(ReferenceByHandle(handle, &kThreadType, &body))) return nullptr;
  return static_cast<PKTHREAD>(body);
}

void DereferenceObject(PVOID object) { km::internal::DereferenceObject(object); }

void MakeTemporaryObject(PVOID object) { km::internal::MakeTemporary(object); }

NTSTATUS CloseKernelHandle(HANDLE handle) { return CloseHandle(handle); }

}  // namespace km::test
