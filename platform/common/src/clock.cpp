// The process clock: virtual by default, real once a host asks for it.
//
// All timer callbacks run on one dispatcher thread, in deadline order (ties in the
// order they were scheduled). In virtual time the dispatcher runs whatever is due at
// the current reading; Advance() moves the reading from one deadline to the next and
// waits for the dispatcher (and the quiescers) at each step.
#include "platform/clock.h"

#include <map>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/stop.h"

namespace platform::clock {
namespace {

constexpr Nanos kVirtualWallEpoch = 1767225600LL * kSecond;  // 2026-01-01T00:00:00Z

struct Timer {
  TimerId id;
  std::function<void()> fn;
};

using Key = std::pair<Nanos, std::uint64_t>;  // deadline, sequence

struct State {
  std::mutex mu;
  std::condition_variable dispatcherCv;  // new timers, a new reading, shutdown
  std::condition_variable idleCv;        // the dispatcher finished a callback or went idle
  std::map<Key, Timer> timers;
  std::unordered_map<TimerId, Key> byId;
  std::uint64_t nextSeq = 1;
  TimerId nextId = 1;
  TimerId running = 0;
  int cancelWaiters = 0;  // threads in Cancel waiting for a running callback
  std::thread::id dispatcherThread;
  bool dispatcherStarted = false;

  std::atomic<bool> virtualMode{true};
  std::atomic<Nanos> virtualNow{0};
  std::chrono::steady_clock::time_point realStart = std::chrono::steady_clock::now();
  Nanos realWallStart = 0;

  std::mutex advanceMu;  // one Advance at a time
  std::mutex quiescerMu;
  std::map<QuiescerId, std::function<void()>> quiescers;
  QuiescerId nextQuiescer = 1;
};

State& S() {
  // Never destroyed: timers and threads may still touch it during process exit.
  static State* s = new State;
  return *s;
}

Nanos NowLocked(State& s) {
  if (s.virtualMode.load()) return s.virtualNow.load();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - s.realStart)
      .count();
}

bool DueLocked(State& s) { return !s.timers.empty() && s.timers.begin()->first.first <= NowLocked(s); }

void DispatcherLoop() {
  State& s = S();
  std::unique_lock lk(s.mu);
  for (;;) {
    if (DueLocked(s)) {
      auto it = s.timers.begin();
      Timer t = std::move(it->second);
      s.byId.erase(t.id);
      s.timers.erase(it);
      s.running = t.id;
      lk.unlock();
      try {
        t.fn();
      } catch (const StopError&) {
        // The report is kept in the stop record; the dispatcher carries on.
      }
      lk.lock();
      s.running = 0;
      // Advance waits until nothing is due; only a Cancel waits for this one callback.
      if (s.cancelWaiters > 0) s.idleCv.notify_all();
      continue;
    }
    s.idleCv.notify_all();
    if (!s.virtualMode.load() && !s.timers.empty()) {
      s.dispatcherCv.wait_until(lk, detail::ToSteady(s.timers.begin()->first.first));
    } else {
      s.dispatcherCv.wait(lk);
    }
  }
}

void EnsureDispatcherLocked(State& s) {
  if (s.dispatcherStarted) return;
  s.dispatcherStarted = true;
  std::thread th(DispatcherLoop);
  s.dispatcherThread = th.get_id();
  th.detach();
}

void RunQuiescers(State& s) {
  std::vector<std::function<void()>> fns;
  {
    std::lock_guard g(s.quiescerMu);
    for (auto& [id, fn] : s.quiescers) fns.push_back(fn);
  }
  for (auto& fn : fns) fn();
}

}  // namespace

bool IsVirtual() { return S().virtualMode.load(); }

void UseRealTime() {
  State& s = S();
  std::lock_guard g(s.mu);
  if (!s.virtualMode.load()) return;
  if (!s.timers.empty()) Stop("clock mode", "UseRealTime called with virtual timers pending");
  s.realStart = std::chrono::steady_clock::now();
  s.realWallStart =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  s.virtualMode.store(false);
  s.dispatcherCv.notify_all();
}

Nanos Now() {
  State& s = S();
  if (s.virtualMode.load()) return s.virtualNow.load();
  return NowLocked(s);
}

Nanos WallNow() {
  State& s = S();
  if (s.virtualMode.load()) return kVirtualWallEpoch + s.virtualNow.load();
  return s.realWallStart + Now();
}

void AdvanceTo(Nanos target) {
  State& s = S();
  if (!s.virtualMode.load()) Stop("clock mode", "Advance called on the real-time clock");
  std::lock_guard advance(s.advanceMu);
  std::unique_lock lk(s.mu);
  if (target < s.virtualNow.load()) target = s.virtualNow.load();
  for (;;) {
    Nanos now = s.virtualNow.load();
    Nanos next = s.timers.empty() ? target : std::min(target, std::max(now, s.timers.begin()->first.first));
    s.virtualNow.store(next);
    if (DueLocked(s)) {
      EnsureDispatcherLocked(s);
      s.dispatcherCv.notify_all();
      s.idleCv.wait(lk, [&] { return !DueLocked(s) && s.running == 0; });
      lk.unlock();
      RunQuiescers(s);
      lk.lock();
      continue;  // quiesced work may have scheduled more timers due now
    }
    if (next >= target) break;
  }
  lk.unlock();
  RunQuiescers(s);
}

void Advance(Nanos delta) { AdvanceTo(Now() + (delta < 0 ? 0 : delta)); }

TimerId ScheduleAt(Nanos deadline, std::function<void()> fn) {
  State& s = S();
  std::lock_guard g(s.mu);
  EnsureDispatcherLocked(s);
  TimerId id = s.nextId++;
  Key key{deadline, s.nextSeq++};
  auto it = s.timers.emplace(key, Timer{id, std::move(fn)}).first;
  s.byId.emplace(id, key);
  // The dispatcher needs waking only when this timer changes what it waits for: in
  // virtual time a timer that is already due (a later one waits for Advance, which
  // wakes it), in real time a new first deadline.
  const bool wake = s.virtualMode.load() ? deadline <= s.virtualNow.load() : it == s.timers.begin();
  if (wake) s.dispatcherCv.notify_all();
  return id;
}

bool Cancel(TimerId id) {
  State& s = S();
  std::unique_lock lk(s.mu);
  auto it = s.byId.find(id);
  if (it != s.byId.end()) {
    s.timers.erase(it->second);
    s.byId.erase(it);
    return true;
  }
  if (s.running == id && std::this_thread::get_id() != s.dispatcherThread) {
    ++s.cancelWaiters;
    s.idleCv.wait(lk, [&] { return s.running != id; });
    --s.cancelWaiters;
  }
  return false;
}

std::size_t PendingTimers() {
  State& s = S();
  std::lock_guard g(s.mu);
  return s.timers.size();
}

QuiescerId AddQuiescer(std::function<void()> fn) {
  State& s = S();
  std::lock_guard g(s.quiescerMu);
  QuiescerId id = s.nextQuiescer++;
  s.quiescers.emplace(id, std::move(fn));
  return id;
}

void RemoveQuiescer(QuiescerId id) {
  State& s = S();
  std::lock_guard g(s.quiescerMu);
  s.quiescers.erase(id);
}

namespace detail {

std::chrono::steady_clock::time_point ToSteady(Nanos t) {
  return S().realStart + std::chrono::nanoseconds(t);
}

TimerId ScheduleWake(Nanos deadline, const std::shared_ptr<Wake>& wake) {
  return ScheduleAt(deadline, [wake] {
    wake->fired.store(true);
    // The waiter holds its mutex except while blocked in the wait. Taking the mutex
    // before notifying closes the gap between its check of `fired` and its wait;
    // try_lock keeps this callback from blocking on a waiter that is cancelling.
    for (;;) {
      {
        std::lock_guard g(wake->mu);
        if (!wake->alive) return;
        if (wake->waiterMutex->try_lock()) {
          wake->waiterMutex->unlock();
          wake->cv->notify_all();
          return;
        }
      }
      std::this_thread::yield();
    }
  });
}

void CancelWake(TimerId id, const std::shared_ptr<Wake>& wake) {
  {
    std::lock_guard g(wake->mu);
    wake->alive = false;
  }
  Cancel(id);
}

}  // namespace detail

void SleepUntil(Nanos t) {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lk(m);
  WaitUntil(lk, cv, t, [] { return false; });
}

void SleepFor(Nanos d) { SleepUntil(Now() + (d < 0 ? 0 : d)); }

}  // namespace platform::clock
