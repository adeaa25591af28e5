// Kernel timers on the process clock. A set timer is one clock timer; when it falls
// due the kernel timer is signalled, its DPC queued (with the system time as the
// DPC's arguments, as on Windows) and, when periodic, set again one period after
// the deadline it just reached.
#include <unordered_map>

#include "km/internal/core.h"
#include "priority.h"
#include "km/testapi.h"
#include "platform/stop.h"

namespace km::internal {
// Maps each kernel timer to a clock timer and keeps its state in a table keyed by the timer's
// address. Setting a timer computes its expiry tick and schedules Fire, which signals the timer,
// queues its DPC and, for a periodic one, schedules the next expiry. Each set or cancel raises a
// generation number, so a clock callback that was already on its way recognises that it is stale.
// The table lock is taken before the dispatcher lock, and clock timers are cancelled only after
// the table lock is released.
void StartDpcThread();
}

namespace {

namespace clk = platform::clock;
using namespace km::internal;

struct TimerState {
  std::uint64_t generation = 0;
  // The clock timer now pending; a periodic timer gets a new one at each expiry.
  clk::TimerId clockId = 0;
  bool inserted = false;
  clk::Nanos due = 0;     // the due time itself; a period counts from it
  clk::Nanos expiry = 0;  // the tick it expires on
  clk::Nanos period = 0;
  PKDPC dpc = nullptr;
};

struct Timers {
  std::mutex mu;
  std::unordered_map<PKTIMER, TimerState> states;
  std::once_flag registered;
};

Timers& TimerTable() {
  // Never deleted, so a clock callback that arrives during process exit still finds its table.
  static auto* t = new Timers;
  return *t;
}

void CheckFreedTimer(const void* begin, const void* end) {
  bool active = false;
  {
    std::lock_guard g(TimerTable().mu);
    for (auto it = TimerTable().states.begin(); it != TimerTable().states.end();) {
      const void* p = it->first;
      // The range is half open. An entry for an unset timer is forgotten, so a later timer at the
      // same address starts with fresh state; a set one is kept and reported once the lock is
      // released.
      if (p >= begin && p < end && it->second.inserted) {
        active = true;
        ++it;
      } else if (p >= begin && p < end) {
        it = TimerTable().states.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (active) platform::Stop("pool freed with an active timer", "the block being freed holds a timer that is still set");
}

void Register() {
  std::call_once(TimerTable().registered, [] {
    AddFreeCheck(CheckFreedTimer);
    StartDpcThread();
  });
}

void Fire(PKTIMER timer, std::uint64_t generation);

void ScheduleLocked(PKTIMER timer, TimerState& st) {
  std::uint64_t gen = st.generation;
  // The generation is captured by value, so Fire can compare the one it was scheduled for with the
  // current one.
  st.clockId = clk::ScheduleAt(st.expiry, [timer, gen] { Fire(timer, gen); });
  // From nanoseconds to 100 ns units: an expiry at 15,625,000 ns is stored as 156250.
  timer->DueTime.QuadPart = static_cast<ULONGLONG>(st.expiry / 100);
}

void Fire(PKTIMER timer, std::uint64_t generation) {
  // A timer expires at DISPATCH_LEVEL: the clock's thread that fires it is one of the
  // time-critical threads.
  km::internal::AtDispatchLevel();
  // Held to the end of the function, so a set or cancel from another thread comes either wholly
  // before this expiry or after its signal and DPC.
  std::lock_guard g(TimerTable().mu);
  auto it = TimerTable().states.find(timer);
  // Covers an entry that has been erased, a timer set again or cancelled since scheduling, and one
  // no longer set.
  if (it == TimerTable().states.end() || it->second.generation != generation || !it->second.inserted) return;
  TimerState& st = it->second;
  PKDPC dpc = st.dpc;
  if (st.period > 0) {
    // The next period's tick; a period shorter than the tick fires once per tick.
    const clk::Nanos firedAt = st.expiry;
    // Counting from the due time, not from the tick, avoids drift. With a 15.625 ms tick and a 10
    // ms period, a timer due at 20 fires at 31.25; due 30 rounds up to 31.25 again and is skipped,
    // and due 40 gives 46.875.
    do {
      st.due += st.period;
      st.expiry = NextTickFrom(st.due);
    } while (st.expiry <= firedAt);
    ScheduleLocked(timer, st);
  } else {
    st.inserted = false;
    timer->Header.Inserted = 0;
  }
  {
    std::lock_guard d(DispatcherLock());
    SignalLocked(&timer->Header, 1);
  }
  if (dpc != nullptr) {
    LARGE_INTEGER now;
    now.QuadPart = SystemTimeAt(clk::Now());
    // The DPC gets the system time as two 32-bit halves, low part first; it rebuilds the value as
    // high shifted left by 32, or'ed with low.
    KeInsertQueueDpc(dpc, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(now.LowPart)),
                     reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(static_cast<ULONG>(now.HighPart))));
  }
}

void CheckTimer(PKTIMER timer, const char* what) {
  // The size test catches zeroed memory, the type test some other kind of dispatcher object.
  if (timer == nullptr || timer->Header.Size == 0 ||
      (timer->Header.Type != kTimerNotification && timer->Header.Type != kTimerSynchronization)) {
    platform::Stop("timer not initialised", std::string(what) + " on a timer that KeInitializeTimer did not set up");
  }
}

}  // namespace

extern "C" {

void KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type) {
  Register();
  {
    std::lock_guard g(TimerTable().mu);
    auto it = TimerTable().states.find(Timer);
    if (it != TimerTable().states.end()) {
      bool active = it->second.inserted;
      if (active) {
        platform::Stop("active timer initialised again", "KeInitializeTimer on a timer that is still set");
      }
      // Initialising an unset timer again is allowed and drops its old state; only one that is
      // still set is stopped above.
      TimerTable().states.erase(it);
    }
  }
  InitHeader(&Timer->Header, Type == NotificationTimer ? kTimerNotification : kTimerSynchronization, sizeof(KTIMER),
             0);
  Timer->DueTime.QuadPart = 0;
  InitializeListHead(&Timer->TimerListEntry);
  Timer->Dpc = nullptr;
  Timer->Processor = 0;
  Timer->Period = 0;
}

void KeInitializeTimer(PKTIMER Timer) { KeInitializeTimerEx(Timer, NotificationTimer); }

BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc) {
  RequireIrqlAtMost(DISPATCH_LEVEL, "KeSetTimerEx");
  CheckTimer(Timer, "KeSetTimer");
  if (Period < 0) platform::Stop("invalid timer period", "KeSetTimerEx with period " + std::to_string(Period));
  Register();
  clk::TimerId old = 0;
  BOOLEAN wasSet;
  {
    std::lock_guard g(TimerTable().mu);
    TimerState& st = TimerTable().states[Timer];
    wasSet = st.inserted ? TRUE : FALSE;
    // Kept before ScheduleLocked overwrites clockId, so that the earlier clock timer can be
    // cancelled.
    old = st.inserted ? st.clockId : 0;
    // Must change before scheduling: a callback of the previous setting that is waiting for the
    // lock then finds a different number and returns.
    st.generation += 1;
    st.inserted = true;
    // Returns the tick to expire on and writes the unrounded due time to st.due, from which later
    // periods are counted.
    st.expiry = TimerExpiry(DueTime, &st.due);
    st.period = static_cast<clk::Nanos>(Period) * clk::kMillisecond;
    st.dpc = Dpc;
    Timer->Dpc = Dpc;
    Timer->Period = Period;
    Timer->Header.Inserted = 1;
    {
      std::lock_guard d(DispatcherLock());
      // Setting a timer withdraws an earlier expiry's signal, so waiters wait for the new one.
      Timer->Header.SignalState = 0;
    }
    ScheduleLocked(Timer, st);
  }
  // Outside the lock: Cancel waits for a callback that may be waiting for it.
  if (old != 0) clk::Cancel(old);
  return wasSet;
}

BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc) { return KeSetTimerEx(Timer, DueTime, 0, Dpc); }

// Returns whether the timer was still set. Neither the signal state nor a DPC that is already
// queued is changed, so the DPC may still run after a successful cancel.
BOOLEAN KeCancelTimer(PKTIMER Timer) {
  RequireIrqlAtMost(DISPATCH_LEVEL, "KeCancelTimer");
  CheckTimer(Timer, "KeCancelTimer");
  clk::TimerId id = 0;
  BOOLEAN wasSet = FALSE;
  {
    std::lock_guard g(TimerTable().mu);
    auto it = TimerTable().states.find(Timer);
    if (it != TimerTable().states.end() && it->second.inserted) {
      wasSet = TRUE;
      id = it->second.clockId;
      it->second.inserted = false;
      it->second.generation += 1;
      Timer->Header.Inserted = 0;
    }
  }
  // Done without the table lock, which a running Fire needs in order to finish. Such a callback
  // does nothing, because the generation has already moved on.
  if (id != 0) clk::Cancel(id);
  return wasSet;
}

BOOLEAN KeReadStateTimer(PKTIMER Timer) {
  CheckTimer(Timer, "KeReadStateTimer");
  std::lock_guard d(DispatcherLock());
  return Timer->Header.SignalState > 0 ? TRUE : FALSE;
}

}  // extern "C"

namespace km::test {

std::size_t ActiveTimers() {
  std::lock_guard g(TimerTable().mu);
  std::size_t n = 0;
  for (auto& [timer, st] : TimerTable().states) n += st.inserted ? 1 : 0;
  return n;
}

}  // namespace km::test
