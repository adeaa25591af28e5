// Internals of the kernel stand-in that its other parts (the I/O half: devices,
// IRPs, work items, handles) build on. Not for driver code and not for tests.
#pragma once

#include <wdm.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace km::internal {

// ---- Per-thread state --------------------------------------------------------

// What the kernel knows about the calling thread: its IRQL, the spin locks it holds
// (innermost last) and the number of kernel mutexes it owns. Every thread has one,
// system threads and DPC/worker threads as well as test threads.
struct ThreadState {
  KIRQL irql = PASSIVE_LEVEL;
  std::vector<PKSPIN_LOCK> spinLocks;
  int mutexesOwned = 0;
  int criticalRegions = 0;  // KeEnterCriticalRegion depth
  PKTHREAD thread = nullptr;  // the thread object, created on first use
  std::string role;           // "dpc", "worker", "system thread", or empty
  // The driver whose code runs on this thread (the I/O manager sets it around calls
  // into a driver); pool allocated meanwhile is that driver's. Null: none known.
  const void* driver = nullptr;
  // The thread's latest extended processor state save not yet restored (each links
  // to the one before it).
  PXSTATE_SAVE extendedState = nullptr;
};
// The calling thread's state. The pointer is a plain thread-local word, so reading
// the IRQL on the packet path is one load; the state itself is made on first use.
namespace detail {
extern thread_local ThreadState* currentState __attribute__((tls_model("initial-exec")));
ThreadState& MakeCurrentState();
}  // namespace detail
inline ThreadState& Current() {
  ThreadState* state = detail::currentState;
  return state != nullptr ? *state : detail::MakeCurrentState();
}

// Sets the IRQL without the raise/lower rules, for threads that run callbacks at a
// fixed level (DPC thread, completion threads).
void SetIrql(KIRQL irql);

// Verifier checks a callback runner makes when a callback returns: IRQL back at
// `expected`, no spin lock still held. `what` names the callback in the stop.
void CheckCallbackReturn(KIRQL expected, std::string_view what);

// Runs fn on the current thread and turns a verifier stop that throws (stops set to
// throw) into a kept report, as the owners of callback threads must.
void RunGuarded(const std::function<void()>& fn);

// Verifier stop unless the current IRQL is at most `max`; `what` names the routine.
[[noreturn]] void IrqlTooHigh(KIRQL max, std::string_view what);
inline void RequireIrqlAtMost(KIRQL max, std::string_view what) {
  if (Current().irql > max) [[unlikely]]
    IrqlTooHigh(max, what);
}

// ---- Dispatcher ---------------------------------------------------------------

// One lock guards the state of every dispatcher object, as in the kernel. A thread
// that waits blocks until a signal of one of its objects wakes it (SignalLocked).
// Objects whose first member is a DISPATCHER_HEADER can be waited on.
std::mutex& DispatcherLock();

// Object types (DISPATCHER_HEADER.Type), with the kernel's numbers.
enum : UCHAR {
  kEventNotification = 0,
  kEventSynchronization = 1,
  kMutant = 2,
  kProcess = 3,
  kQueue = 4,
  kSemaphore = 5,
  kThread = 6,
  kTimerNotification = 8,
  kTimerSynchronization = 9,
};

// Initialises a header (Type, Size, SignalState, empty wait list).
void InitHeader(DISPATCHER_HEADER* header, UCHAR type, size_t objectSize, LONG signalState);

// With DispatcherLock held: sets the object's signal state and wakes waiters.
void SignalLocked(DISPATCHER_HEADER* header, LONG signalState);

// True if `p` points into a dispatcher object some thread is waiting on right now
// (the pool uses it to stop a free of memory a waiter still uses).
bool IsBeingWaitedOn(const void* begin, const void* end);

// ---- Objects and handles ------------------------------------------------------

// Kernel objects the core creates (threads, callback objects) are reference counted
// with a header in front of the body. The object manager's Ob* routines and ZwClose
// act on these through the functions below.
struct ObjectType {
  const char* name;                 // "Thread", "Callback", ...
  void (*destroy)(void* body);      // called when the last reference goes
};
struct ObjectHeader {
  std::atomic<LONG_PTR> pointerCount{1};
  std::atomic<LONG_PTR> handleCount{0};
  const ObjectType* type = nullptr;
  bool permanent = false;
  // A named object is in the namespace under `name` until it goes; `driver` is the
  // driver whose code created it (null: none known), checked at that driver's unload.
  std::u16string name;
  const void* driver = nullptr;
};
// The header of a body created by CreateObject.
ObjectHeader* HeaderOf(void* body);
// True if `body` was created by CreateObject and is still alive.
bool IsObject(void* body);
// Allocates header + body (body zero-filled, 16-byte aligned) with one reference.
void* CreateObject(const ObjectType* type, size_t bodySize);
void ReferenceObject(void* body);
void DereferenceObject(void* body);  // the object goes with its last reference unless permanent
void MakeTemporary(void* body);      // a permanent object goes when its references do

// Kernel handles: a process-wide table. A handle holds one reference on its object.
HANDLE CreateHandle(void* body, ACCESS_MASK access);
// The object behind a handle with a new reference, or STATUS_INVALID_HANDLE /
// STATUS_OBJECT_TYPE_MISMATCH (when `type` is given and differs).
NTSTATUS ReferenceByHandle(HANDLE handle, const ObjectType* type, void** body);
NTSTATUS CloseHandle(HANDLE handle);  // STATUS_INVALID_HANDLE for an unknown handle
size_t OpenHandles();

extern const ObjectType kThreadType;
extern const ObjectType kCallbackType;

// ---- Deferred work ------------------------------------------------------------

// Queues work to the DPC thread, as KeInsertQueueDpc does (for stand-in parts that
// need something done at DISPATCH_LEVEL on the DPC thread).
void QueueDpcWork(std::function<void()> fn);

// Drainers take part in the clock's quiescer: after every batch of timers, the
// kernel runs the DPC queue and every drainer until a whole pass finds no work. A
// drainer returns true when it found (and finished) work. Work-item queues and
// completion threads register one so DPC -> work item -> DPC chains settle before
// virtual time moves on.
using DrainerId = std::uint64_t;
DrainerId AddDrainer(std::function<bool()> drainOnce);
void RemoveDrainer(DrainerId id);
// Runs DPCs and drainers until all are idle (what the quiescer does).
void Quiesce();

// ---- Time ---------------------------------------------------------------------

// Converts a kernel time-out (negative: relative 100 ns units; positive: absolute
// system time; zero: now) to a clock deadline. Null means no time-out (kForever).
platform::clock::Nanos DeadlineFrom(const LARGE_INTEGER* timeout);
// The system time (100 ns units since 1601) for a clock reading.
LONGLONG SystemTimeAt(platform::clock::Nanos t);

// The clock interrupt: it ticks every TickLength() (the timer resolution in force,
// 15.625 ms unless ExSetTimerResolution asks for finer), at whole multiples of it on
// the process clock. The coarse times (KeQuerySystemTime, KeQueryInterruptTime) read
// the last tick, and kernel timers expire on a tick.
platform::clock::Nanos TickLength();
platform::clock::Nanos LastTickAt(platform::clock::Nanos t);     // the last tick at or before t
platform::clock::Nanos NextTickFrom(platform::clock::Nanos t);   // the first tick at or after t
// When a kernel timer set now with `dueTime` (KeSetTimer's form) expires: at once when
// it is already due against the coarse time, otherwise on the first tick at or after
// its due time. `raw` gets the due time itself on the clock (periods count from it).
platform::clock::Nanos TimerExpiry(const LARGE_INTEGER& dueTime, platform::clock::Nanos* raw);

// ---- Pool ---------------------------------------------------------------------

// Registers a check run before a pool block is freed (for example: "does this block
// hold a live timer or a queued DPC?"). The check calls platform::Stop itself.
using FreeCheck = void (*)(const void* begin, const void* end);
void AddFreeCheck(FreeCheck check);

// While alive, the calling thread runs code of `driver` (a driver object).
class DriverScope {
 public:
  explicit DriverScope(const void* driver) : previous_(Current().driver) { Current().driver = driver; }
  ~DriverScope() { Current().driver = previous_; }
  DriverScope(const DriverScope&) = delete;
  DriverScope& operator=(const DriverScope&) = delete;

 private:
  const void* previous_;
};

// At a driver's unload: checks the guard bytes of every live block, then raises the
// verifier stop "driver unloaded with pool allocated", naming `driverName` and each tag,
// when blocks the driver allocated are still live (they are then no longer counted as
// the driver's, so a later driver object at the same address starts clean).
void CheckPoolAtUnload(const void* driver, std::string_view driverName);
// At a driver's unload: raises the verifier stop "driver unloaded with named objects",
// naming each, when named objects its code created are still in the namespace (a
// permanent one never made temporary, or one still referenced). They are then no
// longer counted as the driver's.
void CheckNamedObjectsAtUnload(const void* driver, std::string_view driverName);

// The calling thread (a system worker thread, which would inherit a real-time
// creator's policy) at normal scheduling, when real-time priorities are on (see
// <km/realtime.h>).
void NormalPriorityThread();

}  // namespace km::internal
