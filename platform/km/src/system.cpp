// Boot, shutdown and the report of what the kernel holds; the floating-point and
// extended processor state.
#include <cpuid.h>

#include <chrono>
#include <thread>
#include <xmmintrin.h>

#include "km/internal/core.h"
#include "km/testapi.h"
#include "platform/stop.h"

namespace km::internal {
// Keeps each thread's extended-state saves as a chain, and boots, reports on and shuts down the
// kernel. A save links the caller's record at the head of the chain in the current thread's
// ThreadState, and a restore accepts only that head, so saves and restores must nest. Hold gathers
// figures from the other modules and Describe turns them into text. Shutdown lets system threads
// finish, then stops with a list of whatever is left over.
void StartDpcThread();
}

namespace {
std::atomic<bool> booted{false};
std::atomic<bool> failNextExtendedSave{false};

// The state components the processor and the system have enabled (XCR0); only the
// legacy state without XSAVE.
ULONG64 ReadEnabledFeatures() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // XGETBV raises an invalid-opcode fault unless the system has turned XSAVE on, and the OSXSAVE
  // bit reports that. The test must therefore come before the instruction.
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0) return XSTATE_MASK_LEGACY;
  unsigned low = 0, high = 0;
  // ECX = 0 selects XCR0; the result comes back split over EDX (high half) and EAX (low half).
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (static_cast<ULONG64>(high) << 32) | low;
}

ULONG64 EnabledFeatures() {
  // Read once, on the first call; initialisation of a local static is thread-safe, so concurrent
  // first callers get the same value.
  static const ULONG64 enabled = ReadEnabledFeatures();
  return enabled;
}

[[noreturn]] void BadExtendedRestore(const std::string& detail) {
  platform::Stop("invalid extended processor state", "KeRestoreExtendedProcessorState: " + detail);
}
}  // namespace

extern "C" {

NTSTATUS KeSaveFloatingPointState(PKFLOATING_SAVE FloatSave) {
  km::internal::RequireIrqlAtMost(DISPATCH_LEVEL, "KeSaveFloatingPointState");
  // The state carried in Dummy is MXCSR: the SSE rounding mode, exception masks and sticky
  // exception flags.
  FloatSave->Dummy = _mm_getcsr();
  return STATUS_SUCCESS;
}

NTSTATUS KeRestoreFloatingPointState(PKFLOATING_SAVE FloatSave) {
  km::internal::RequireIrqlAtMost(DISPATCH_LEVEL, "KeRestoreFloatingPointState");
  _mm_setcsr(FloatSave->Dummy);
  return STATUS_SUCCESS;
}

NTSTATUS KeSaveExtendedProcessorState(ULONG64 Mask, PXSTATE_SAVE XStateSave) {
  km::internal::RequireIrqlAtMost(DISPATCH_LEVEL, "KeSaveExtendedProcessorState");
  // The relaxed load keeps the usual path cheap. The exchange then lets just one of several racing
  // saves take the injected failure, and that save returns before it touches the chain.
  if (failNextExtendedSave.load(std::memory_order_relaxed) && failNextExtendedSave.exchange(false)) [[unlikely]] {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  km::internal::ThreadState& t = km::internal::Current();
  // Pushes the record on the thread's chain. The chain points into the caller's memory, so the
  // record must stay alive and in place until it is restored.
  XStateSave->Prev = t.extendedState;
  XStateSave->Thread = KeGetCurrentThread();
  XStateSave->Level = t.irql;
  XStateSave->XStateContext = XSTATE_CONTEXT{};
  // Components that are not enabled are dropped without an error: a request for 0x7 where 0x3 is
  // enabled records 0x3.
  XStateSave->XStateContext.Mask = Mask & EnabledFeatures();
  t.extendedState = XStateSave;
  return STATUS_SUCCESS;
}

void KeRestoreExtendedProcessorState(PXSTATE_SAVE XStateSave) {
  km::internal::RequireIrqlAtMost(DISPATCH_LEVEL, "KeRestoreExtendedProcessorState");
  km::internal::ThreadState& t = km::internal::Current();
  if (XStateSave->Thread != KeGetCurrentThread()) BadExtendedRestore("the state was saved on another thread");
  // The walk only picks the message. After saves A then B, restoring A first finds it further down
  // the chain, so the order is wrong; restoring B twice no longer finds it at all.
  if (XStateSave != t.extendedState) {
    bool held = false;
    for (PXSTATE_SAVE s = t.extendedState; s != nullptr; s = s->Prev) held = held || s == XStateSave;
    BadExtendedRestore(held ? "not the thread's latest save (nested saves are restored in reverse order)"
                            : "the save is not held by this thread (restored twice or never saved)");
  }
  // A restore must run at the IRQL of its save, even though both accept any level up to
  // DISPATCH_LEVEL.
  if (XStateSave->Level != t.irql) {
    BadExtendedRestore("restored at IRQL " + std::to_string(t.irql) + ", saved at IRQL " +
                       std::to_string(XStateSave->Level));
  }
  t.extendedState = XStateSave->Prev;
}

}  // extern "C"

namespace km::test {

ULONG64 EnabledExtendedFeatures() { return EnabledFeatures(); }

bool HoldsExtendedState(ULONG64 mask) {
  for (PXSTATE_SAVE s = km::internal::Current().extendedState; s != nullptr; s = s->Prev) {
    // One save must cover the whole mask: separate saves of 0x1 and 0x2 do not satisfy 0x3. A mask
    // of 0 is satisfied by any held save.
    if ((s->XStateContext.Mask & mask) == mask) return true;
  }
  return false;
}

void FailNextExtendedStateSave() { failNextExtendedSave.store(true); }

void Boot(const BootOptions& options) {
  (void)options;  // the verifier's checks are always on; the option is kept for hosts to state it
  km::internal::StartDpcThread();
  booted.store(true);
}

bool Booted() { return booted.load(); }

// The figures are read one after another with no lock held across them, so they form a consistent
// snapshot only while nothing else is running.
Holdings Hold() {
  Holdings h;
  h.pool = PoolLedger();
  h.threads = SystemThreads();
  h.activeTimers = ActiveTimers();
  h.queuedDpcs = QueuedDpcs();
  h.callbacks = CallbackObjects();
  h.lookasideLists = LiveLookasideLists();
  h.handles = km::internal::OpenHandles();
  h.timerResolutionRequests = TimerResolutionRequests();
  return h;
}

static std::string Narrow(const std::u16string& s) {
  std::string out;
  // Works per UTF-16 unit, so a character outside the BMP becomes two question marks.
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::string Describe(const Holdings& h) {
  std::string out;
  std::size_t blocks = 0, bytes = 0;
  for (auto& p : h.pool) {
    blocks += p.blocks;
    bytes += p.bytes;
  }
  out += "pool: " + std::to_string(blocks) + " block(s), " + std::to_string(bytes) + " bytes\n";
  for (auto& p : h.pool) {
    out += "  '" + TagName(p.tag) + "' " + std::to_string(p.blocks) + " block(s), " + std::to_string(p.bytes) +
           " bytes\n";
  }
  std::size_t running = 0;
  for (auto& t : h.threads) running += t.running ? 1 : 0;
  out += "system threads: " + std::to_string(running) + " running, " + std::to_string(h.threads.size()) +
         " object(s)\n";
  for (auto& t : h.threads) {
    out += "  thread " + std::to_string(t.id) + (t.running ? " running" : " ended") + ", priority " +
           std::to_string(t.priority) + "\n";
  }
  out += "timers set: " + std::to_string(h.activeTimers) + "\n";
  out += "DPCs queued: " + std::to_string(h.queuedDpcs) + "\n";
  out += "callback objects: " + std::to_string(h.callbacks.size()) + "\n";
  for (auto& c : h.callbacks) {
    out += "  " + (c.name.empty() ? std::string("(unnamed)") : Narrow(c.name)) +
           (c.permanent ? " permanent" : "") + ", " + std::to_string(c.registrations) + " registration(s)\n";
  }
  out += "lookaside lists: " + std::to_string(h.lookasideLists) + "\n";
  out += "kernel handles: " + std::to_string(h.handles) + "\n";
  out += "timer resolution requests: " + std::to_string(h.timerResolutionRequests) + "\n";
  return out;
}

void Shutdown() {
  km::internal::Quiesce();
  // System threads are detached and cannot be joined, so their count is polled. The two-second
  // limit runs on steady_clock and so passes even if the platform clock is virtual.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (RunningSystemThreads() > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Repeated because system threads may have gone on running after the first call.
  km::internal::Quiesce();
  Holdings h = Hold();
  std::string left;
  if (RunningSystemThreads() > 0) left += std::to_string(RunningSystemThreads()) + " system thread(s) still running\n";
  if (h.activeTimers > 0) left += std::to_string(h.activeTimers) + " timer(s) still set\n";
  if (h.lookasideLists > 0) left += std::to_string(h.lookasideLists) + " lookaside list(s) not deleted\n";
  if (h.handles > 0) left += std::to_string(h.handles) + " kernel handle(s) still open\n";
  std::string leaks = LeakReport();
  if (!leaks.empty()) left += "pool still allocated:\n" + leaks;
  // Cleared before the possible stop, so Booted reports false after a failed shutdown too.
  booted.store(false);
  if (!left.empty()) platform::Stop("kernel not clean at shutdown", left);
}

}  // namespace km::test
