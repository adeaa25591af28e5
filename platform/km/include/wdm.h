// The kernel routines and structures a WDM driver uses: IRQL, pool, spin locks,
// dispatcher objects (events, mutexes, timers, threads), DPCs, time, interlocked
// operations and S-lists, lookaside lists, callback objects and Rtl helpers.
//
// Devices, IRPs, MDLs, the registry, files, the object manager and power come from
// <km/io.h>, which this header includes last.
#pragma once

#include <ntdef.h>
#include <ntstatus.h>

#include <cstring>

// ---------------------------------------------------------------------------
// IRQL

typedef UCHAR KIRQL;
typedef KIRQL* PKIRQL;

#define PASSIVE_LEVEL 0
#define LOW_LEVEL 0
#define APC_LEVEL 1
// From this level up a thread must not block or touch pageable memory; a wait is allowed only with
// a zero timeout.
#define DISPATCH_LEVEL 2
#define CMCI_LEVEL 5
#define CLOCK_LEVEL 13
#define IPI_LEVEL 14
#define POWER_LEVEL 14
#define PROFILE_LEVEL 15
#define HIGH_LEVEL 15

extern "C" {
KIRQL KeGetCurrentIrql(void);
KIRQL KfRaiseIrql(KIRQL NewIrql);
void KeLowerIrql(KIRQL NewIrql);
KIRQL KeRaiseIrqlToDpcLevel(void);
}
// The old level is written after the raise, so at DISPATCH_LEVEL or above OldIrql must point to
// non-paged memory such as a local variable. Give that value to KeLowerIrql later.
#define KeRaiseIrql(NewIrql, OldIrql) (*(OldIrql) = KfRaiseIrql(NewIrql))

namespace km::detail {
// The macros below call this with a leading `::`, so they also resolve inside other namespaces,
// and they pass the location of the place where they are used.
void PagedCodeCheck(const char* file, int line, const char* function);
}
// Pageable code must not run at DISPATCH_LEVEL or above: the page it lives on may be
// out, and a page fault there cannot be served.
#define PAGED_CODE() ::km::detail::PagedCodeCheck(__FILE__, __LINE__, __func__)
// Checks nothing: code whose pages are locked in memory may run at a raised IRQL.
#define PAGED_CODE_LOCKED() ((void)0)
// The expression is evaluated in every build, as there is no variant that removes it. Both arms
// are void, so the macro can stand wherever an expression can.
#define NT_ASSERT(e) ((e) ? (void)0 : ::km::detail::AssertFailed(#e, __FILE__, __LINE__, __func__))
#define ASSERT(e) NT_ASSERT(e)
namespace km::detail {
// Because this does not return, the compiler may assume after an assertion that its condition
// holds.
[[noreturn]] void AssertFailed(const char* expression, const char* file, int line, const char* function);
}

// ---------------------------------------------------------------------------
// Bug checks

extern "C" [[noreturn]] void KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR BugCheckParameter1,
                                          ULONG_PTR BugCheckParameter2, ULONG_PTR BugCheckParameter3,
                                          ULONG_PTR BugCheckParameter4);
extern "C" [[noreturn]] void KeBugCheck(ULONG BugCheckCode);

// ---------------------------------------------------------------------------
// Pool

typedef enum _POOL_TYPE {
  // The values combine bits: 1 marks paged pool, 4 cache alignment, 32 session pool and 512
  // no-execute. So 516 is 512 + 4, and 33 is paged session pool.
  NonPagedPool = 0,
  // The same value as NonPagedPool, so the two cannot both be case labels in one switch.
  NonPagedPoolExecute = NonPagedPool,
  PagedPool = 1,
  NonPagedPoolMustSucceed = 2,
  DontUseThisType = 3,
  NonPagedPoolCacheAligned = 4,
  PagedPoolCacheAligned = 5,
  NonPagedPoolCacheAlignedMustS = 6,
  MaxPoolType = 7,
  NonPagedPoolSession = 32,
  PagedPoolSession = 33,
  NonPagedPoolNx = 512,
  NonPagedPoolNxCacheAligned = 516,
  NonPagedPoolSessionNx = 544,
} POOL_TYPE;

extern "C" {
// Returns null on failure, which callers must handle. The contents are not to be relied on before
// they are written, and the block is freed with the same tag.
PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes);
void ExFreePoolWithTag(PVOID P, ULONG Tag);
void ExFreePool(PVOID P);
}

// ExAllocatePool2: pool by flags, zeroed unless POOL_FLAG_UNINITIALIZED.
typedef ULONG64 POOL_FLAGS;
#define POOL_FLAG_REQUIRED_START 0x0000000000000001ULL
#define POOL_FLAG_USE_QUOTA 0x0000000000000001ULL
#define POOL_FLAG_UNINITIALIZED 0x0000000000000002ULL
#define POOL_FLAG_SESSION 0x0000000000000004ULL
#define POOL_FLAG_CACHE_ALIGNED 0x0000000000000008ULL
#define POOL_FLAG_RAISE_ON_FAILURE 0x0000000000000020ULL
// A call names exactly one of non-paged, non-paged executable and paged, then adds options:
// uninitialized non-paged pool is 0x40 | 0x2 = 0x42.
#define POOL_FLAG_NON_PAGED 0x0000000000000040ULL
#define POOL_FLAG_NON_PAGED_EXECUTE 0x0000000000000080ULL
#define POOL_FLAG_PAGED 0x0000000000000100ULL
#define POOL_FLAG_REQUIRED_END 0x0000000080000000ULL

// Flags are not POOL_TYPE values, though the compiler converts one to the other silently:
// PagedPool is 1, which here means POOL_FLAG_USE_QUOTA and names no kind of pool.
extern "C" PVOID ExAllocatePool2(POOL_FLAGS Flags, SIZE_T NumberOfBytes, ULONG Tag);

// ---------------------------------------------------------------------------
// Dispatcher objects

// The common head of every object a thread can wait on. Type says which kind it is;
// Size is non-zero once the object has been initialised.
typedef struct _DISPATCHER_HEADER {
  UCHAR Type;
  UCHAR Absolute;
  UCHAR Size;
  UCHAR Inserted;
  // The meaning depends on the kind of object: non-zero for a signalled event, the remaining count
  // of a semaphore, 1 for a free mutex and 0 or less for an owned one.
  LONG SignalState;
  LIST_ENTRY WaitListHead;
} DISPATCHER_HEADER, *PDISPATCHER_HEADER;

typedef struct _KEVENT {
  // The header has to stay the first member, here and in the mutex, semaphore and timer, because
  // the wait routines take an untyped pointer to the object.
  DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;

// Left incomplete, so users of this header can hold and pass thread pointers but not read the
// fields. PKTHREAD and PETHREAD are the same type, so results of the Ps and Ke routines are
// interchangeable.
struct _KTHREAD;
typedef struct _KTHREAD* PKTHREAD;
typedef struct _KTHREAD* PRKTHREAD;
typedef struct _KTHREAD* PETHREAD;

typedef struct _KMUTANT {
  DISPATCHER_HEADER Header;
  LIST_ENTRY MutantListEntry;
  // Ownership belongs to a thread: only the owner may release the mutex, and an owner that
  // acquires it again must release it as many times.
  PKTHREAD OwnerThread;
  BOOLEAN Abandoned;
  UCHAR ApcDisable;
} KMUTANT, *PKMUTANT, *PRKMUTANT, KMUTEX, *PKMUTEX, *PRKMUTEX;

typedef struct _KSEMAPHORE {
  DISPATCHER_HEADER Header;
  LONG Limit;
} KSEMAPHORE, *PKSEMAPHORE, *PRKSEMAPHORE;

typedef enum _KWAIT_REASON {
  Executive,
  FreePage,
  PageIn,
  PoolAllocation,
  DelayExecution,
  Suspended,
  UserRequest,
  WrExecutive,
  WrFreePage,
  WrPageIn,
  WrPoolAllocation,
  WrDelayExecution,
  WrSuspended,
  WrUserRequest,
  // Given explicitly because the list stops early: WrUserRequest is 13, so counting on would give
  // 14.
  MaximumWaitReason = 37
} KWAIT_REASON;

typedef struct _KWAIT_BLOCK {
  LIST_ENTRY WaitListEntry;
  PKTHREAD Thread;
  PVOID Object;
  struct _KWAIT_BLOCK* NextWaitBlock;
  USHORT WaitKey;
  UCHAR WaitType;
  UCHAR BlockState;
} KWAIT_BLOCK, *PKWAIT_BLOCK, *PRKWAIT_BLOCK;

// A wait on up to this many objects can use the thread's own wait blocks. From 4 objects to
// MAXIMUM_WAIT_OBJECTS the caller supplies WaitBlockArray, one block per object, and keeps it in
// place until the wait ends.
#define THREAD_WAIT_OBJECTS 3
#define MAXIMUM_WAIT_OBJECTS 64

#define EVENT_INCREMENT 1
#define IO_NO_INCREMENT 0
#define SEMAPHORE_INCREMENT 1

extern "C" {
void KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
// Returns the previous state. TRUE for Wait promises that a KeWaitFor... call follows at once, so
// pass FALSE otherwise.
LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
void KeClearEvent(PRKEVENT Event);
LONG KeResetEvent(PRKEVENT Event);
LONG KeReadStateEvent(PRKEVENT Event);

void KeInitializeMutex(PRKMUTEX Mutex, ULONG Level);
LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN Wait);
LONG KeReadStateMutex(PRKMUTEX Mutex);

void KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit);
LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY Increment, LONG Adjustment, BOOLEAN Wait);
LONG KeReadStateSemaphore(PRKSEMAPHORE Semaphore);

// A null Timeout waits without limit and zero only polls. A negative value is relative in 100 ns
// units (-10000 is 1 ms), a positive one an absolute time. STATUS_TIMEOUT passes NT_SUCCESS, so
// compare with it explicitly.
NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                               BOOLEAN Alertable, PLARGE_INTEGER Timeout);
// With WaitAny the status gives the index of the satisfying object, counted from STATUS_WAIT_0;
// with WaitAll the wait ends when all the objects can be taken together.
NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON WaitReason,
                                  KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Timeout,
                                  PKWAIT_BLOCK WaitBlockArray);
}
#define KeWaitForMutexObject KeWaitForSingleObject

// ---------------------------------------------------------------------------
// Spin locks

typedef ULONG_PTR KSPIN_LOCK;
typedef KSPIN_LOCK* PKSPIN_LOCK;

typedef struct _KSPIN_LOCK_QUEUE {
  struct _KSPIN_LOCK_QUEUE* volatile Next;
  PKSPIN_LOCK volatile Lock;
} KSPIN_LOCK_QUEUE, *PKSPIN_LOCK_QUEUE;

// The caller provides this queue node, usually on its stack. It must stay in place from acquire to
// release and serve one acquisition at a time. It keeps the old IRQL, which is why release takes
// only the handle.
typedef struct _KLOCK_QUEUE_HANDLE {
  KSPIN_LOCK_QUEUE LockQueue;
  KIRQL OldIrql;
} KLOCK_QUEUE_HANDLE, *PKLOCK_QUEUE_HANDLE;

extern "C" {
void KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
// Returns the IRQL before the raise, which KeReleaseSpinLock needs to restore it. The lock is not
// recursive: a second acquire by its holder spins forever.
KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock);
void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
// For callers already at DISPATCH_LEVEL, such as a DPC: it leaves the IRQL alone, so it pairs with
// KeReleaseSpinLockFromDpcLevel and not with KeReleaseSpinLock.
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);
BOOLEAN KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
// Only a snapshot: the lock can change hands before the caller acts on the answer.
BOOLEAN KeTestSpinLock(PKSPIN_LOCK SpinLock);
void KeAcquireInStackQueuedSpinLock(PKSPIN_LOCK SpinLock, PKLOCK_QUEUE_HANDLE LockHandle);
void KeReleaseInStackQueuedSpinLock(PKLOCK_QUEUE_HANDLE LockHandle);
void KeAcquireInStackQueuedSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock, PKLOCK_QUEUE_HANDLE LockHandle);
void KeReleaseInStackQueuedSpinLockFromDpcLevel(PKLOCK_QUEUE_HANDLE LockHandle);
}
// OldIrql is written once the lock is held. Use a local variable, so that each holder restores its
// own level.
#define KeAcquireSpinLock(SpinLock, OldIrql) (*(OldIrql) = KeAcquireSpinLockRaiseToDpc(SpinLock))

// ---------------------------------------------------------------------------
// DPCs and timers

struct _KDPC;
// DeferredContext is fixed at initialisation, while the two system arguments come from the
// KeInsertQueueDpc call that queued the DPC.
typedef void KDEFERRED_ROUTINE(struct _KDPC* Dpc, PVOID DeferredContext, PVOID SystemArgument1,
                               PVOID SystemArgument2);
typedef KDEFERRED_ROUTINE* PKDEFERRED_ROUTINE;

typedef enum _KDPC_IMPORTANCE { LowImportance, MediumImportance, HighImportance, MediumHighImportance } KDPC_IMPORTANCE;

typedef struct _KDPC {
  UCHAR Type;
  UCHAR Importance;
  volatile USHORT Number;
  LIST_ENTRY DpcListEntry;
  PKDEFERRED_ROUTINE DeferredRoutine;
  PVOID DeferredContext;
  PVOID SystemArgument1;
  PVOID SystemArgument2;
  volatile PVOID DpcData;  // non-null while the DPC is queued
} KDPC, *PKDPC, *PRKDPC;

typedef struct _KTIMER {
  DISPATCHER_HEADER Header;
  ULARGE_INTEGER DueTime;  // interrupt time (100 ns units) of the next expiry
  LIST_ENTRY TimerListEntry;
  struct _KDPC* Dpc;
  ULONG Processor;
  LONG Period;  // milliseconds; 0 for a one-shot timer
} KTIMER, *PKTIMER, *PRKTIMER;

extern "C" {
void KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext);
// A threaded DPC may run at PASSIVE_LEVEL as well as at DISPATCH_LEVEL, so its routine must not
// assume that it cannot be preempted.
void KeInitializeThreadedDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext);
// Returns FALSE when the DPC is already queued. The new arguments are then dropped and the routine
// runs once, so work must be recorded elsewhere if each request counts.
BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2);
// Takes back a DPC that is still queued but does not wait for one that is already running.
BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc);
// Waits for queued DPCs to finish, so call it at PASSIVE_LEVEL. For teardown, cancel the timer
// first, then remove or flush its DPC, and only then free the memory they use.
void KeFlushQueuedDpcs(void);
void KeSetImportanceDpc(PRKDPC Dpc, KDPC_IMPORTANCE Importance);

void KeInitializeTimer(PKTIMER Timer);
void KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type);
// Setting a timer that is already queued replaces its due time and returns TRUE. A negative
// DueTime is relative, a positive one absolute.
BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc);
// The units differ: DueTime is in 100 ns and Period in milliseconds. A 10 ms timer that also
// starts after 10 ms takes -100000 and 10.
BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc);
// Returns whether the timer was queued. FALSE can mean that it has expired and its DPC is queued
// or running.
BOOLEAN KeCancelTimer(PKTIMER Timer);
BOOLEAN KeReadStateTimer(PKTIMER Timer);
}

// ---------------------------------------------------------------------------
// Threads

typedef void KSTART_ROUTINE(PVOID StartContext);
typedef KSTART_ROUTINE* PKSTART_ROUTINE;

#define LOW_PRIORITY 0
#define LOW_REALTIME_PRIORITY 16
// The highest priority a thread can have; MAXIMUM_PRIORITY is the number of levels, 0 to 31, and
// not itself a level.
#define HIGH_PRIORITY 31
#define MAXIMUM_PRIORITY 32

#define DELETE 0x00010000L
#define READ_CONTROL 0x00020000L
#define WRITE_DAC 0x00040000L
#define WRITE_OWNER 0x00080000L
#define SYNCHRONIZE 0x00100000L
#define STANDARD_RIGHTS_REQUIRED 0x000F0000L
#define STANDARD_RIGHTS_ALL 0x001F0000L
#define GENERIC_READ 0x80000000L
#define GENERIC_WRITE 0x40000000L
#define GENERIC_EXECUTE 0x20000000L
#define GENERIC_ALL 0x10000000L
// Comes to 0x1FFFFF: 0xF0000 | 0x100000 | 0xFFFF.
#define THREAD_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF)
#define EVENT_QUERY_STATE 0x0001
#define EVENT_MODIFY_STATE 0x0002
#define EVENT_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3)

extern "C" {
// The handle has to be closed even when the thread has ended. To wait for the end, the wait
// routines need the thread object and not this handle.
NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                              HANDLE ProcessHandle, PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                              PVOID StartContext);
// Ends the calling thread, so nothing after a successful call runs; release locks and memory
// before it.
NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus);
PETHREAD PsGetCurrentThread(void);
PKTHREAD KeGetCurrentThread(void);
HANDLE PsGetCurrentThreadId(void);
BOOLEAN PsIsSystemThread(PETHREAD Thread);
KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority);
KPRIORITY KeQueryPriorityThread(PKTHREAD Thread);
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Interval);
}

// ---------------------------------------------------------------------------
// Time

extern "C" {
// Returns the counter and, where a pointer is given, its frequency. Elapsed 100 ns units are the
// difference times 10000000 divided by the frequency; at 10 MHz one count is one unit.
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency);
void KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
void KeQuerySystemTimePrecise(PLARGE_INTEGER CurrentTime);
// Measure intervals with this and not with the system time, which can be set forwards or
// backwards.
ULONGLONG KeQueryInterruptTime(void);
ULONGLONG KeQueryInterruptTimePrecise(PULONG64 QpcTimeStamp);
void KeQueryTickCount(PLARGE_INTEGER CurrentCount);
// The length of one tick in 100 ns units; the tick count times this value is the time elapsed.
ULONG KeQueryTimeIncrement(void);
// Requests are counted: each call with TRUE needs a later one with FALSE, or the resolution stays
// raised.
ULONG ExSetTimerResolution(ULONG DesiredTime, BOOLEAN SetResolution);
void KeStallExecutionProcessor(ULONG MicroSeconds);
}

// ---------------------------------------------------------------------------
// Interlocked operations

inline LONG InterlockedIncrement(LONG volatile* Addend) { return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST); }
// Returns the new value, so when several threads drop references exactly one of them sees 0 and
// can free the object.
inline LONG InterlockedDecrement(LONG volatile* Addend) { return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* Target, LONG Value) {
  return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
// Returns the value before the addition, unlike InterlockedAdd: adding 3 to 5 returns 5 here and 8
// there.
inline LONG InterlockedExchangeAdd(LONG volatile* Addend, LONG Value) {
  return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedAdd(LONG volatile* Addend, LONG Value) {
  return __atomic_add_fetch(Addend, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand) {
  // On a mismatch the builtin writes the current value into the local Comparand; on a match
  // Comparand already equals the old value. Returning it gives the old value either way: with 5
  // stored and 3 expected, 5 comes back and nothing is written. `false` asks for the strong form,
  // since a spurious failure would look like success to the caller.
  __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return Comparand;
}
// Returns the bits from before the change, as And and Xor do, so a caller can tell whether it was
// the one that set a flag.
inline LONG InterlockedOr(LONG volatile* Destination, LONG Value) {
  return __atomic_fetch_or(Destination, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedAnd(LONG volatile* Destination, LONG Value) {
  return __atomic_fetch_and(Destination, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedXor(LONG volatile* Destination, LONG Value) {
  return __atomic_fetch_xor(Destination, Value, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedIncrement64(LONG64 volatile* Addend) {
  return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedDecrement64(LONG64 volatile* Addend) {
  return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedExchange64(LONG64 volatile* Target, LONG64 Value) {
  return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedExchangeAdd64(LONG64 volatile* Addend, LONG64 Value) {
  return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedAdd64(LONG64 volatile* Addend, LONG64 Value) {
  return __atomic_add_fetch(Addend, Value, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedCompareExchange64(LONG64 volatile* Destination, LONG64 Exchange, LONG64 Comparand) {
  __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return Comparand;
}
inline LONG64 InterlockedOr64(LONG64 volatile* Destination, LONG64 Value) {
  return __atomic_fetch_or(Destination, Value, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedAnd64(LONG64 volatile* Destination, LONG64 Value) {
  return __atomic_fetch_and(Destination, Value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedExchangePointer(PVOID volatile* Target, PVOID Value) {
  return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* Destination, PVOID Exchange, PVOID Comparand) {
  // The same method as in InterlockedCompareExchange: the exchange took place only if the returned
  // pointer equals the comparand that was passed.
  __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return Comparand;
}
inline void KeMemoryBarrier() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
#define MemoryBarrier KeMemoryBarrier
// An x86 instruction, so code using this builds only for x86 processors.
#define YieldProcessor() __builtin_ia32_pause()
#define ReadNoFence(p) __atomic_load_n((p), __ATOMIC_RELAXED)
// Pairs with WriteRelease: a reader that sees the released value also sees everything written
// before it. The NoFence forms are atomic but order nothing else.
#define ReadAcquire(p) __atomic_load_n((p), __ATOMIC_ACQUIRE)
#define WriteRelease(p, v) __atomic_store_n((p), (v), __ATOMIC_RELEASE)
#define WriteNoFence(p, v) __atomic_store_n((p), (v), __ATOMIC_RELAXED)

// ---------------------------------------------------------------------------
// Doubly linked lists (inline, as in the kernel headers)

inline void InitializeListHead(PLIST_ENTRY ListHead) { ListHead->Flink = ListHead->Blink = ListHead; }
// An empty list is a head that points to itself, so a merely zeroed head does not count as empty;
// InitializeListHead must come first.
inline BOOLEAN IsListEmpty(const LIST_ENTRY* ListHead) { return ListHead->Flink == ListHead; }
inline BOOLEAN RemoveEntryList(PLIST_ENTRY Entry) {
  PLIST_ENTRY next = Entry->Flink;
  PLIST_ENTRY prev = Entry->Blink;
  // Both neighbours must still point at the entry. Stopping before any link is written keeps a
  // second removal or an overwritten entry from spreading damage through the list.
  if (next->Blink != Entry || prev->Flink != Entry) KeBugCheckEx(0x139, 3, (ULONG_PTR)Entry, 0, 0);
  prev->Flink = next;
  next->Blink = prev;
  // The neighbours are the same node only when just the head is left, so TRUE means that the list
  // is now empty. The removed entry keeps its old links.
  return (BOOLEAN)(next == prev);
}
// Check IsListEmpty first: on an empty list the head unlinks itself harmlessly and is returned,
// and CONTAINING_RECORD would then treat it as a record.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY ListHead) {
  PLIST_ENTRY entry = ListHead->Flink;
  RemoveEntryList(entry);
  return entry;
}
inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY ListHead) {
  PLIST_ENTRY entry = ListHead->Blink;
  RemoveEntryList(entry);
  return entry;
}
// Links the entry just before the head, which with RemoveHeadList gives first in, first out.
// Nothing here locks, so callers sharing a list must hold their own lock.
inline void InsertTailList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry) {
  PLIST_ENTRY prev = ListHead->Blink;
  if (prev->Flink != ListHead) KeBugCheckEx(0x139, 3, (ULONG_PTR)ListHead, 0, 0);
  // The new entry's links are set before its neighbours are pointed at it, while `prev` still
  // holds the old tail.
  Entry->Flink = ListHead;
  Entry->Blink = prev;
  prev->Flink = Entry;
  ListHead->Blink = Entry;
}
inline void InsertHeadList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry) {
  PLIST_ENTRY next = ListHead->Flink;
  if (next->Blink != ListHead) KeBugCheckEx(0x139, 3, (ULONG_PTR)ListHead, 0, 0);
  Entry->Flink = next;
  Entry->Blink = ListHead;
  next->Blink = Entry;
  ListHead->Flink = Entry;
}
inline PSINGLE_LIST_ENTRY PopEntryList(PSINGLE_LIST_ENTRY ListHead) {
  // Null when the list is empty, and the head is then left untouched.
  PSINGLE_LIST_ENTRY first = ListHead->Next;
  if (first != NULL) ListHead->Next = first->Next;
  return first;
}
inline void PushEntryList(PSINGLE_LIST_ENTRY ListHead, PSINGLE_LIST_ENTRY Entry) {
  Entry->Next = ListHead->Next;
  ListHead->Next = Entry;
}

// ---------------------------------------------------------------------------
// S-lists: interlocked singly linked lists

typedef struct DECLSPEC_ALIGN(16) _SLIST_ENTRY {
  // The 16-byte alignment keeps the low four bits of an entry's address zero, which lets the
  // header store it in 60 bits.
  struct _SLIST_ENTRY* Next;
} SLIST_ENTRY, *PSLIST_ENTRY;

typedef union DECLSPEC_ALIGN(16) _SLIST_HEADER {
  struct {
    ULONGLONG Alignment;
    ULONGLONG Region;
  };
  struct {
    // Sixteen bits hold a depth of at most 65535.
    ULONGLONG Depth : 16;
    // Changes as the list is updated, so a compare-and-swap can tell a header that has come back
    // to the same first entry from one that never changed.
    ULONGLONG Sequence : 48;
    ULONGLONG Reserved : 4;
    ULONGLONG NextEntry : 60;  // the first entry's address, shifted right by 4
  } HeaderX64;
} SLIST_HEADER, *PSLIST_HEADER;

extern "C" {
void InitializeSListHead(PSLIST_HEADER SListHead);
// Returns the entry that was first before the push, or null if the list was empty, which lets a
// producer see that it added the first item.
PSLIST_ENTRY InterlockedPushEntrySList(PSLIST_HEADER ListHead, PSLIST_ENTRY ListEntry);
PSLIST_ENTRY InterlockedPopEntrySList(PSLIST_HEADER ListHead);
// Detaches the whole chain in one step; the caller then walks it through Next, newest entry first.
PSLIST_ENTRY InterlockedFlushSList(PSLIST_HEADER ListHead);
PSLIST_ENTRY ExInterlockedPushEntrySList(PSLIST_HEADER ListHead, PSLIST_ENTRY ListEntry, PKSPIN_LOCK Lock);
PSLIST_ENTRY ExInterlockedPopEntrySList(PSLIST_HEADER ListHead, PKSPIN_LOCK Lock);
PSLIST_ENTRY ExInterlockedFlushSList(PSLIST_HEADER ListHead);
USHORT ExQueryDepthSList(PSLIST_HEADER SListHead);
// Looks at the first entry without removing it, so another thread may pop it at any moment.
PSLIST_ENTRY FirstEntrySList(PSLIST_HEADER SListHead);
}

// ---------------------------------------------------------------------------
// Lookaside lists

typedef PVOID ALLOCATE_FUNCTION(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
typedef ALLOCATE_FUNCTION* PALLOCATE_FUNCTION;
typedef void FREE_FUNCTION(PVOID Buffer);
typedef FREE_FUNCTION* PFREE_FUNCTION;

typedef struct DECLSPEC_ALIGN(16) _GENERAL_LOOKASIDE {
  SLIST_HEADER ListHead;
  USHORT Depth;
  USHORT MaximumDepth;
  ULONG TotalAllocates;
  // Counts the allocations the list could not serve itself; TotalAllocates minus this gives the
  // number that were reused.
  ULONG AllocateMisses;
  ULONG TotalFrees;
  ULONG FreeMisses;
  POOL_TYPE Type;
  ULONG Tag;
  ULONG Size;
  PALLOCATE_FUNCTION Allocate;
  PFREE_FUNCTION Free;
  LIST_ENTRY ListEntry;
  ULONG LastTotalAllocates;
  ULONG LastAllocateMisses;
  ULONG Future[2];
} GENERAL_LOOKASIDE, *PGENERAL_LOOKASIDE;

typedef struct _NPAGED_LOOKASIDE_LIST {
  GENERAL_LOOKASIDE L;
  KSPIN_LOCK Lock;
} NPAGED_LOOKASIDE_LIST, *PNPAGED_LOOKASIDE_LIST;

typedef struct _PAGED_LOOKASIDE_LIST {
  GENERAL_LOOKASIDE L;
} PAGED_LOOKASIDE_LIST, *PPAGED_LOOKASIDE_LIST;

#define POOL_RAISE_IF_ALLOCATION_FAILURE 16
// Equal to NonPagedPoolNx, so the flag and the pool type use the same bit.
#define POOL_NX_ALLOCATION 512

extern "C" {
// Null for Allocate or Free selects the default pool routines. The list structure itself must be
// in non-paged memory.
void ExInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PALLOCATE_FUNCTION Allocate,
                                     PFREE_FUNCTION Free, ULONG Flags, SIZE_T Size, ULONG Tag, USHORT Depth);
// Frees the entries the list has cached. Entries still in use must be given back first, and the
// structure must not be freed before this call.
void ExDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside);
// May hand back a block used earlier with its old contents, so initialise every field; null means
// that no memory was available.
PVOID ExAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside);
void ExFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry);
}

// ---------------------------------------------------------------------------
// Callback objects

struct _CALLBACK_OBJECT;
typedef struct _CALLBACK_OBJECT* PCALLBACK_OBJECT;
typedef void CALLBACK_FUNCTION(PVOID CallbackContext, PVOID Argument1, PVOID Argument2);
typedef CALLBACK_FUNCTION* PCALLBACK_FUNCTION;

extern "C" {
// With Create FALSE only an existing object is opened. Success gives the caller a reference, which
// must be dropped in the end.
NTSTATUS ExCreateCallback(PCALLBACK_OBJECT* CallbackObject, POBJECT_ATTRIBUTES ObjectAttributes, BOOLEAN Create,
                          BOOLEAN AllowMultipleCallbacks);
// Returns the registration that ExUnregisterCallback takes, not the object; null means that it was
// refused, for example when a second callback is not allowed.
PVOID ExRegisterCallback(PCALLBACK_OBJECT CallbackObject, PCALLBACK_FUNCTION CallbackFunction,
                         PVOID CallbackContext);
// Waits for a running callback to return, so it must not be called from within that callback.
// Afterwards the context can be freed.
void ExUnregisterCallback(PVOID CallbackRegistration);
void ExNotifyCallback(PVOID CallbackObject, PVOID Argument1, PVOID Argument2);
}

// ---------------------------------------------------------------------------
// Rtl

#define RtlCopyMemory(Destination, Source, Length) std::memcpy((Destination), (Source), (Length))
// The form to use when the ranges may overlap; RtlCopyMemory is memcpy, which does not allow that.
#define RtlMoveMemory(Destination, Source, Length) std::memmove((Destination), (Source), (Length))
// Takes the length before the fill byte, the reverse of memset; swapped arguments still compile.
#define RtlFillMemory(Destination, Length, Fill) std::memset((Destination), (Fill), (Length))
#define RtlZeroMemory(Destination, Length) std::memset((Destination), 0, (Length))
// Non-zero when the ranges are equal, the opposite sense of memcmp.
#define RtlEqualMemory(Destination, Source, Length) (!std::memcmp((Destination), (Source), (Length)))
#define RtlSecureZeroMemory(Destination, Length) std::memset((Destination), 0, (Length))

typedef struct _OSVERSIONINFOW {
  // The caller sets this to the size of its structure before RtlGetVersion, which is how the short
  // and the extended form are told apart.
  ULONG dwOSVersionInfoSize;
  ULONG dwMajorVersion;
  ULONG dwMinorVersion;
  ULONG dwBuildNumber;
  ULONG dwPlatformId;
  WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *POSVERSIONINFOW, RTL_OSVERSIONINFOW, *PRTL_OSVERSIONINFOW;

typedef struct _OSVERSIONINFOEXW {
  ULONG dwOSVersionInfoSize;
  ULONG dwMajorVersion;
  ULONG dwMinorVersion;
  ULONG dwBuildNumber;
  ULONG dwPlatformId;
  WCHAR szCSDVersion[128];
  // The fields before this one match OSVERSIONINFOW in order and type, so a pointer to this
  // structure can be cast and passed where the shorter one is expected.
  USHORT wServicePackMajor;
  USHORT wServicePackMinor;
  USHORT wSuiteMask;
  UCHAR wProductType;
  UCHAR wReserved;
} OSVERSIONINFOEXW, *POSVERSIONINFOEXW, RTL_OSVERSIONINFOEXW, *PRTL_OSVERSIONINFOEXW;

// The top byte is the major version and the next one the minor: 0x06010000 is 6.1 and 0x0A000000
// is 10.0. Later versions therefore compare as larger numbers.
#define NTDDI_WINXP 0x05010000
#define NTDDI_WS03 0x05020000
#define NTDDI_VISTA 0x06000000
#define NTDDI_WIN7 0x06010000
#define NTDDI_WIN8 0x06020000
#define NTDDI_WINBLUE 0x06030000
#define NTDDI_WIN10 0x0A000000

extern "C" {
// Copies nothing: Buffer points at the source, which must outlive the string and must not be
// passed to RtlFreeUnicodeString.
void RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString);
void RtlInitString(PSTRING DestinationString, PCSZ SourceString);
void RtlInitAnsiString(PANSI_STRING DestinationString, PCSZ SourceString);
LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive);
// Cuts the copy at the destination's MaximumLength and reports nothing, so compare the lengths
// when truncation matters.
void RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString);
// Fails with STATUS_BUFFER_TOO_SMALL when the result would not fit, and leaves the destination as
// it was.
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source);
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source);
void RtlFreeUnicodeString(PUNICODE_STRING UnicodeString);
WCHAR RtlUpcaseUnicodeChar(WCHAR SourceCharacter);
// Returns the number of leading bytes that match, not an ordering: the ranges are equal when the
// result is Length, and 0 means that the first byte differs.
SIZE_T RtlCompareMemory(const void* Source1, const void* Source2, SIZE_T Length);
BOOLEAN RtlIsNtDdiVersionAvailable(ULONG Version);
BOOLEAN RtlIsServicePackVersionInstalled(ULONG Version);
NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW lpVersionInformation);
// Returns null for a routine the system lacks, so test the pointer before calling through it.
PVOID MmGetSystemRoutineAddress(PUNICODE_STRING SystemRoutineName);
// Base 2, 8, 10 or 16 (0: 10); STATUS_BUFFER_OVERFLOW when the digits do not fit
// (the terminator is added when there is room for it).
NTSTATUS RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String);
// Leading blanks, a sign and a 0x / 0o / 0b prefix when Base is 0; stops at the first
// character that is not a digit of the base.
NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING String, ULONG Base, PULONG Value);
}

// ---------------------------------------------------------------------------
// Processors

typedef struct _PROCESSOR_NUMBER {
  USHORT Group;
  UCHAR Number;
  UCHAR Reserved;
} PROCESSOR_NUMBER, *PPROCESSOR_NUMBER;

// Below DISPATCH_LEVEL the thread can move to another processor straight after the call, so the
// number is then only a hint.
extern "C" ULONG KeGetCurrentProcessorNumberEx(PPROCESSOR_NUMBER ProcNumber);

// ---------------------------------------------------------------------------
// Fast mutexes and critical regions. A fast mutex raises to APC_LEVEL while held
// (the unsafe forms only inside a critical region or at APC_LEVEL) and is not
// recursive.

typedef struct _FAST_MUTEX {
  // Not a dispatcher header, so a fast mutex cannot be passed to the KeWaitFor... routines;
  // contenders wait on the Event inside it.
  LONG Count;      // 1 free, 0 owned
  PVOID Owner;     // the owning thread's kernel token
  ULONG Contention;
  KEVENT Event;
  // The level to return to on release. It can live in the mutex because only the current owner
  // uses it.
  ULONG OldIrql;
} FAST_MUTEX, *PFAST_MUTEX, KGUARDED_MUTEX, *PKGUARDED_MUTEX;

extern "C" {
void ExInitializeFastMutex(PFAST_MUTEX FastMutex);
void ExAcquireFastMutex(PFAST_MUTEX FastMutex);
void ExReleaseFastMutex(PFAST_MUTEX FastMutex);
// Returns FALSE at once when the mutex is owned; only after TRUE is there anything to release.
BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX FastMutex);
void ExAcquireFastMutexUnsafe(PFAST_MUTEX FastMutex);
void ExReleaseFastMutexUnsafe(PFAST_MUTEX FastMutex);
// Regions nest, so every enter needs its own leave on the same thread.
void KeEnterCriticalRegion(void);
void KeLeaveCriticalRegion(void);
}

// ---------------------------------------------------------------------------
// Floating-point state. Kernel code that uses the FPU saves the state around it; on
// x64 the SSE state is always available, so saving only has to keep MXCSR.

typedef struct _KFLOATING_SAVE {
  ULONG Dummy;
} KFLOATING_SAVE, *PKFLOATING_SAVE;

extern "C" {
NTSTATUS KeSaveFloatingPointState(PKFLOATING_SAVE FloatSave);
NTSTATUS KeRestoreFloatingPointState(PKFLOATING_SAVE FloatSave);
}

// Extended processor state. On x64 the kernel keeps only the legacy and SSE state of an
// interrupted thread; code that uses the YMM or ZMM registers (AVX, AVX-512) saves the
// extended state first and restores it after, on the same thread at the same IRQL
// (at most DISPATCH_LEVEL). Saves nest: each restore undoes the thread's latest save.
// Features the processor does not enable are left out of a save's mask.

#define XSTATE_LEGACY_FLOATING_POINT 0
#define XSTATE_LEGACY_SSE 1
#define XSTATE_AVX 2
#define XSTATE_AVX512_KMASK 5
#define XSTATE_AVX512_ZMM_H 6
#define XSTATE_AVX512_ZMM 7

#define XSTATE_MASK_LEGACY_FLOATING_POINT (1ULL << XSTATE_LEGACY_FLOATING_POINT)
#define XSTATE_MASK_LEGACY_SSE (1ULL << XSTATE_LEGACY_SSE)
// Bits 0 and 1, so 3.
#define XSTATE_MASK_LEGACY (XSTATE_MASK_LEGACY_FLOATING_POINT | XSTATE_MASK_LEGACY_SSE)
#define XSTATE_MASK_AVX (1ULL << XSTATE_AVX)
// Bits 5, 6 and 7, so 0xE0. The upper halves of the YMM registers are not included: code that uses
// them too passes XSTATE_MASK_AVX as well, 0xE0 | 0x4 = 0xE4.
#define XSTATE_MASK_AVX512 ((1ULL << XSTATE_AVX512_KMASK) | (1ULL << XSTATE_AVX512_ZMM_H) | (1ULL << XSTATE_AVX512_ZMM))

typedef struct _XSTATE_CONTEXT {
  ULONG64 Mask;  // the features this save holds
  ULONG Length;
  ULONG Reserved1;
  PVOID Area;
  PVOID Buffer;
} XSTATE_CONTEXT, *PXSTATE_CONTEXT;

typedef struct _XSTATE_SAVE {
  // Links a thread's saves into a stack, so this structure must stay in place until its restore,
  // and nested saves must be undone in reverse order.
  struct _XSTATE_SAVE* Prev;  // the thread's save before this one
  PVOID Thread;               // the thread that saved
  UCHAR Level;                // the IRQL of the save
  XSTATE_CONTEXT XStateContext;
} XSTATE_SAVE, *PXSTATE_SAVE;

extern "C" {
// Can fail, so use the wide registers only after success, and call the restore only for a save
// that succeeded.
NTSTATUS KeSaveExtendedProcessorState(ULONG64 Mask, PXSTATE_SAVE XStateSave);
void KeRestoreExtendedProcessorState(PXSTATE_SAVE XStateSave);
}

// Devices, IRPs, MDLs, registry, files, objects and power.
#if __has_include(<km/io.h>)
#include <km/io.h>
#endif
