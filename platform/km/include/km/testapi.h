// Test API of the kernel stand-in: read the pool ledger, inject failures, set what
// the system answers, and boot and shut the kernel down around a test or a host.
// Time is driven through platform/clock.h.
#pragma once

#include <wdm.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace km::test {

// ---- Pool ---------------------------------------------------------------------

// The four-character tag as ExAllocatePoolWithTag takes it: MakeTag("Lis") is the
// tag whose bytes in memory are 'L', 'i', 's', 0.
constexpr ULONG MakeTag(const char* s) {
  ULONG tag = 0;
  for (int i = 0; i < 4 && s[i] != 0; ++i) tag |= static_cast<ULONG>(static_cast<unsigned char>(s[i])) << (8 * i);
  return tag;
}
std::string TagName(ULONG tag);  // four printable characters, a zero byte as a space

struct PoolUsage {
  ULONG tag = 0;
  std::size_t blocks = 0;
  std::size_t bytes = 0;
};
std::vector<PoolUsage> PoolLedger();  // every tag with live blocks, by tag value
PoolUsage PoolUsageOf(ULONG tag);
std::size_t PoolBlocks();
// The live blocks and their bytes in paged and in non-paged pool (session pool counted
// with its kind).
struct PoolTypeUsage {
  std::size_t pagedBlocks = 0, pagedBytes = 0;
  std::size_t nonPagedBlocks = 0, nonPagedBytes = 0;
};
PoolTypeUsage PoolUsageByType();
// One line per tag with live blocks; empty when the pool is empty.
std::string LeakReport();
// Verifier stop "pool leaked" with the report when any block is live; `when` says
// when the check ran ("at driver unload").
void CheckNoLeaks(std::string_view when);
// True when `p` is the start of a live pool block; its size, tag and type.
bool IsPoolBlock(const void* p, std::size_t* size = nullptr, ULONG* tag = nullptr, POOL_TYPE* type = nullptr);

// Fails the nth allocation from now (1 = the next one); 0 cancels.
void FailAllocation(std::uint64_t nth);
// Fails every allocation with `tag` while on.
void FailTag(ULONG tag, bool fail = true);
void ClearPoolFailures();
std::uint64_t PoolAttempts();  // allocation calls so far, failed ones included
std::uint64_t PoolFailures();  // allocations that were failed on request

// While one is alive (on any thread), any pool allocation is a verifier stop: put
// it around code that must not allocate, such as the packet path.
class NoAllocationScope {
 public:
  NoAllocationScope();
  ~NoAllocationScope();
  NoAllocationScope(const NoAllocationScope&) = delete;
  NoAllocationScope& operator=(const NoAllocationScope&) = delete;
};

// ---- IRQL ---------------------------------------------------------------------

// Runs fn on the calling thread at `irql` and restores the previous level.
template <class Fn>
void AtIrql(KIRQL irql, Fn&& fn);

// ---- Extended processor state ----------------------------------------------------

// The XSTATE_MASK_* features the processor enables; a save holds only these.
ULONG64 EnabledExtendedFeatures();
// True when the calling thread holds a KeSaveExtendedProcessorState save, not yet
// restored, that covers every feature in `mask`.
bool HoldsExtendedState(ULONG64 mask);
// Fails the next KeSaveExtendedProcessorState (any thread) with
// STATUS_INSUFFICIENT_RESOURCES.
void FailNextExtendedStateSave();

// ---- Threads, timers, DPCs ----------------------------------------------------

struct ThreadInfo {
  std::uint64_t id;
  bool system;
  bool running;
  KPRIORITY priority;
  int prioritySets;
  NTSTATUS exitStatus;  // STATUS_PENDING while running
};
std::vector<ThreadInfo> SystemThreads();  // system threads whose objects still exist
std::size_t RunningSystemThreads();
// Fails the next PsCreateSystemThread with STATUS_INSUFFICIENT_RESOURCES.
void FailNextThreadCreation();
// The thread object behind a handle PsCreateSystemThread returned (a new reference;
// ObDereferenceObject or DereferenceObject drops it), or null.
PKTHREAD ReferenceThreadByHandle(HANDLE handle);
NTSTATUS CloseKernelHandle(HANDLE handle);
// What ObDereferenceObject and ObMakeTemporaryObject do, for kernel objects the core
// creates (threads, callback objects).
void DereferenceObject(PVOID object);
void MakeTemporaryObject(PVOID object);

std::size_t WaitingThreads();  // threads inside KeWaitFor... right now
// True while `thread` (KeGetCurrentThread of the thread in question) sleeps in a
// KeWaitFor... that was not satisfied at once or in KeDelayExecutionThread: on the
// virtual clock, a host that runs a call on another thread moves time only then, so
// that the clock does not run ahead of a call that has not reached its wait yet.
bool IsBlocked(PKTHREAD thread);
std::size_t ActiveTimers();  // kernel timers set and not yet expired (or periodic)
std::size_t QueuedDpcs();
std::uint64_t DpcsRun();

// ExSetTimerResolution: requests outstanding and the resolution in force (100 ns).
int TimerResolutionRequests();
ULONG CurrentTimerResolution();

// KeQueryPerformanceCounter's frequency (default 10 MHz).
void SetPerformanceFrequency(LONGLONG hz);

// ---- System version and routines -------------------------------------------------

// The version RtlGetVersion and RtlIsNtDdiVersionAvailable answer (default Windows
// 10, build 19045). `ntddi` is the NTDDI value compared by RtlIsNtDdiVersionAvailable.
void SetSystemVersion(ULONG major, ULONG minor, ULONG build, ULONG ntddi);
// What MmGetSystemRoutineAddress answers for `name` (null: not found). Names not set
// answer the stand-in's own routines where it has them.
void SetSystemRoutine(std::u16string_view name, PVOID address);
void ResetSystemRoutines();

// ---- Callback objects -------------------------------------------------------------

struct CallbackObjectInfo {
  std::u16string name;  // empty for an unnamed object
  bool permanent;
  bool allowMultiple;
  std::size_t registrations;
  LONG_PTR references;
};
std::vector<CallbackObjectInfo> CallbackObjects();

// ---- Tracing ----------------------------------------------------------------------

struct TraceRecord {
  std::uint64_t sequence;
  std::int64_t time;  // clock reading, ns
  unsigned level;
  unsigned flag;  // the flag's bit number
  std::string function;
  std::string message;
};
std::vector<TraceRecord> TraceRecords();  // the in-flight recorder, oldest first
void ClearTraceRecords();
std::size_t TraceCapacity();
bool TracingStarted();  // WPP_INIT_TRACING seen and no WPP_CLEANUP since

// ---- Lookaside lists ---------------------------------------------------------------

std::size_t LiveLookasideLists();  // initialised and not yet deleted

// ---- Boot and shutdown ------------------------------------------------------------

struct BootOptions {
  bool verifier = true;  // stops abort (or throw where traps are set)
};
void Boot(const BootOptions& options = {});
bool Booted();

// What the kernel holds right now, for the host's report and for leak checks.
struct Holdings {
  std::vector<PoolUsage> pool;
  std::vector<ThreadInfo> threads;
  std::size_t activeTimers;
  std::size_t queuedDpcs;
  std::vector<CallbackObjectInfo> callbacks;
  std::size_t lookasideLists;
  std::size_t handles;
  int timerResolutionRequests;
};
Holdings Hold();
std::string Describe(const Holdings& h);

// Drains DPCs, gives system threads two seconds (real time) to end, and checks that
// nothing is left: running system threads, active timers, undeleted lookaside
// lists, open kernel handles and live pool make one verifier stop "kernel not clean
// at shutdown" that names everything left.
void Shutdown();

}  // namespace km::test

// ---- Implementation of the templates -------------------------------------------------

namespace km::test::detail {
KIRQL SwapIrql(KIRQL irql);
}

template <class Fn>
void km::test::AtIrql(KIRQL irql, Fn&& fn) {
  struct Restore {
    KIRQL old;
    ~Restore() { detail::SwapIrql(old); }
  } restore{detail::SwapIrql(irql)};
  fn();
}
