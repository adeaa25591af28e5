// Boot, shutdown and the report of what the kernel holds; the floating-point state.
#include <chrono>
#include <thread>
#include <xmmintrin.h>

#include "km/internal/core.h"
#include "km/testapi.h"
#include "platform/stop.h"

namespace km::internal {
void StartDpcThread();
}

namespace {
std::atomic<bool> booted{false};
}

extern "C" {

NTSTATUS KeSaveFloatingPointState(PKFLOATING_SAVE FloatSave) {
  km::internal::RequireIrqlAtMost(DISPATCH_LEVEL, "KeSaveFloatingPointState");
  FloatSave->Dummy = _mm_getcsr();
  return STATUS_SUCCESS;
}

NTSTATUS KeRestoreFloatingPointState(PKFLOATING_SAVE FloatSave) {
  km::internal::RequireIrqlAtMost(DISPATCH_LEVEL, "KeRestoreFloatingPointState");
  _mm_setcsr(FloatSave->Dummy);
  return STATUS_SUCCESS;
}

}  // extern "C"

namespace km::test {

void Boot(const BootOptions& options) {
  (void)options;  // the verifier's checks are always on; the option is kept for hosts to state it
  km::internal::StartDpcThread();
  booted.store(true);
}

bool Booted() { return booted.load(); }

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
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (RunningSystemThreads() > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  km::internal::Quiesce();
  Holdings h = Hold();
  std::string left;
  if (RunningSystemThreads() > 0) left += std::to_string(RunningSystemThreads()) + " system thread(s) still running\n";
  if (h.activeTimers > 0) left += std::to_string(h.activeTimers) + " timer(s) still set\n";
  if (h.lookasideLists > 0) left += std::to_string(h.lookasideLists) + " lookaside list(s) not deleted\n";
  if (h.handles > 0) left += std::to_string(h.handles) + " kernel handle(s) still open\n";
  std::string leaks = LeakReport();
  if (!leaks.empty()) left += "pool still allocated:\n" + leaks;
  booted.store(false);
  if (!left.empty()) platform::Stop("kernel not clean at shutdown", left);
}

}  // namespace km::test
