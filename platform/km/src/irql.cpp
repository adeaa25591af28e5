// Per-thread IRQL and the verifier checks that hang on it.
#include <cstdio>

#include "km/internal/core.h"
#include "priority.h"
#include "platform/stop.h"

namespace km::internal {

namespace detail {
// Null until MakeCurrentState first runs on this thread, and null again once the thread's state is
// destroyed. The initial-exec model reads it at a fixed offset from the thread pointer, without a
// lookup call.
thread_local ThreadState* currentState __attribute__((tls_model("initial-exec"))) = nullptr;

// The first call on a thread constructs the holder, which publishes the state through
// currentState. Later calls on that thread return the same state.
ThreadState& MakeCurrentState() {
  // Destroyed with the thread; the pointer goes first so nothing reads a dead state.
  struct Holder {
    ThreadState state;
    Holder() { currentState = &state; }
    ~Holder() { currentState = nullptr; }
  };
  thread_local Holder holder;
  return holder.state;
}
}  // namespace detail

void SetIrql(KIRQL irql) { Current().irql = irql; }

static std::string IrqlName(KIRQL irql) {
  switch (irql) {
    case PASSIVE_LEVEL: return "PASSIVE_LEVEL";
    case APC_LEVEL: return "APC_LEVEL";
    case DISPATCH_LEVEL: return "DISPATCH_LEVEL";
    default: return "IRQL " + std::to_string(irql);
  }
}

// Makes no comparison itself: each call ends in a stop, so the caller must already know that the
// level is above max.
void IrqlTooHigh(KIRQL max, std::string_view what) {
  KIRQL now = Current().irql;
  platform::Stop("IRQL too high",
                 std::string(what) + " called at " + IrqlName(now) + "; allowed up to " + IrqlName(max));
}

// Held locks are tested before the level, so a callback that leaves both wrong is reported for its
// locks. Each branch repairs the thread's state before stopping, because RunGuarded may catch the
// stop and let the same thread go on to other work.
void CheckCallbackReturn(KIRQL expected, std::string_view what) {
  ThreadState& t = Current();
  if (!t.spinLocks.empty()) {
    // Read before the clear, or the message would report zero locks.
    size_t held = t.spinLocks.size();
    t.spinLocks.clear();
    t.irql = expected;
    platform::Stop("spin lock held on return", std::string(what) + " returned holding " + std::to_string(held) +
                                                   " spin lock(s)");
  }
  // Reached with no lock held. A callback entered at PASSIVE_LEVEL that returns at DISPATCH_LEVEL
  // has its level put back to PASSIVE_LEVEL, and the message names both.
  if (t.irql != expected) {
    KIRQL was = t.irql;
    t.irql = expected;
    platform::Stop("IRQL changed by callback",
                   std::string(what) + " returned at " + IrqlName(was) + ", entered at " + IrqlName(expected));
  }
}

// A stop abandons the rest of fn but not the caller. Exceptions of other types still propagate.
void RunGuarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const platform::StopError&) {
    // The stop is in the process-wide record; the thread carries on with its queue.
  }
}

}  // namespace km::internal

using km::internal::Current;

namespace km::detail {

static std::string Where(const char* file, int line, const char* function) {
  return std::string(function) + " (" + file + ":" + std::to_string(line) + ")";
}

void PagedCodeCheck(const char* file, int line, const char* function) {
  KIRQL irql = Current().irql;
  // APC_LEVEL itself passes, since page faults can still be served there; from DISPATCH_LEVEL up
  // they cannot.
  if (irql > APC_LEVEL) {
    platform::Stop("pageable code at raised IRQL",
                   "PAGED_CODE in " + Where(file, line, function) + " at IRQL " + std::to_string(irql));
  }
}

void AssertFailed(const char* expression, const char* file, int line, const char* function) {
  platform::Stop("assertion failed", std::string(expression) + " in " + Where(file, line, function));
}

}  // namespace km::detail

extern "C" {

KIRQL KeGetCurrentIrql(void) { return Current().irql; }

// Returns the previous level, which the caller hands to KeLowerIrql later. Raising to the current
// level is allowed.
KIRQL KfRaiseIrql(KIRQL NewIrql) {
  auto& t = Current();
  KIRQL old = t.irql;
  if (NewIrql < old) {
    platform::Stop("IRQL not greater or equal",
                   "KeRaiseIrql to " + std::to_string(NewIrql) + " from " + std::to_string(old));
  }
  // Runs before the new level is stored, and also when the thread is already at DISPATCH_LEVEL.
  if (NewIrql >= DISPATCH_LEVEL) km::internal::AtDispatchLevel();
  t.irql = NewIrql;
  return old;
}

void KeLowerIrql(KIRQL NewIrql) {
  auto& t = Current();
  if (NewIrql > t.irql) {
    platform::Stop("IRQL not less or equal",
                   "KeLowerIrql to " + std::to_string(NewIrql) + " from " + std::to_string(t.irql));
  }
  // Locks may stay held as long as the level does not drop below DISPATCH_LEVEL: with one held,
  // lowering from 5 to 2 passes and from 5 to 1 stops.
  if (NewIrql < DISPATCH_LEVEL && !t.spinLocks.empty()) {
    platform::Stop("spin lock released out of order",
                   "IRQL lowered below DISPATCH_LEVEL while " + std::to_string(t.spinLocks.size()) +
                       " spin lock(s) are held");
  }
  t.irql = NewIrql;
}

KIRQL KeRaiseIrqlToDpcLevel(void) { return KfRaiseIrql(DISPATCH_LEVEL); }

void KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2, ULONG_PTR P3, ULONG_PTR P4) {
  char detail[160];
  // The longest text is 104 characters (8 hex digits for the code, 16 for each of the four
  // parameters), so it fits the buffer.
  std::snprintf(detail, sizeof detail, "KeBugCheckEx(0x%X, 0x%llX, 0x%llX, 0x%llX, 0x%llX)", BugCheckCode,
                (unsigned long long)P1, (unsigned long long)P2, (unsigned long long)P3, (unsigned long long)P4);
  char rule[40];
  std::snprintf(rule, sizeof rule, "bug check 0x%X", BugCheckCode);
  platform::Stop(rule, detail);
}

void KeBugCheck(ULONG BugCheckCode) { KeBugCheckEx(BugCheckCode, 0, 0, 0, 0); }

}  // extern "C"

namespace km::test::detail {
// Sets the level in either direction without the order checks of KfRaiseIrql and KeLowerIrql.
// Passing the returned value back restores the earlier level.
KIRQL SwapIrql(KIRQL irql) {
  if (irql >= DISPATCH_LEVEL) km::internal::AtDispatchLevel();
  KIRQL old = Current().irql;
  Current().irql = irql;
  return old;
}
}  // namespace km::test::detail
