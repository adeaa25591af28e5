// Multimedia timers: the process clock hands each due timer to the one multimedia
// timer thread, which runs the callbacks in order. Periodic timers keep a fixed
// rate (each deadline is the previous one plus the period).
#include <algorithm>
#include <deque>
#include <map>
#include <thread>

#include <mmsystem.h>

#include "platform/clock.h"
#include "platform/stop.h"

namespace clk = platform::clock;

namespace {

struct MmTimer {
  UINT delay = 0;
  bool periodic = false;
  UINT flags = 0;
  LPTIMECALLBACK proc = nullptr;
  DWORD_PTR user = 0;
  clk::TimerId clockId = 0;
  clk::Nanos deadline = 0;
};

struct MmState {
  std::mutex mu;
  std::condition_variable cv;
  std::map<UINT, MmTimer> timers;
  std::deque<UINT> due;
  UINT running = 0;
  UINT nextId = 1;
  std::thread::id thread;
  bool started = false;
};

MmState& S() {
  static MmState* s = new MmState;
  return *s;
}

void Arm(UINT id, clk::Nanos deadline);

void OnDue(UINT id) {
  MmState& s = S();
  std::lock_guard lk(s.mu);
  auto it = s.timers.find(id);
  if (it == s.timers.end()) return;
  s.due.push_back(id);
  if (it->second.periodic) {
    // Fixed rate: the next deadline follows this one, not the callback's end.
    it->second.deadline += static_cast<clk::Nanos>(it->second.delay) * clk::kMillisecond;
    Arm(id, it->second.deadline);
  }
  s.cv.notify_all();
}

void Arm(UINT id, clk::Nanos deadline) {
  // Called with the state's lock held; ScheduleAt does not call back synchronously.
  S().timers[id].clockId = clk::ScheduleAt(deadline, [id] { OnDue(id); });
}

void ThreadLoop() {
  MmState& s = S();
  std::unique_lock lk(s.mu);
  for (;;) {
    s.cv.wait(lk, [&] { return !s.due.empty(); });
    UINT id = s.due.front();
    s.due.pop_front();
    auto it = s.timers.find(id);
    if (it == s.timers.end()) continue;
    MmTimer t = it->second;
    if (!t.periodic) s.timers.erase(it);
    s.running = id;
    lk.unlock();
    try {
      if (t.flags & (TIME_CALLBACK_EVENT_SET | TIME_CALLBACK_EVENT_PULSE)) {
        HANDLE ev = reinterpret_cast<HANDLE>(t.proc);
        if (t.flags & TIME_CALLBACK_EVENT_SET) SetEvent(ev);
        else PulseEvent(ev);
      } else if (t.proc) {
        t.proc(id, 0, t.user, 0, 0);
      }
    } catch (const platform::StopError&) {
      // Kept in the stop record; the timer thread carries on.
    }
    lk.lock();
    s.running = 0;
    s.cv.notify_all();
  }
}

void EnsureThread() {
  MmState& s = S();
  if (s.started) return;
  s.started = true;
  std::thread t(ThreadLoop);
  s.thread = t.get_id();
  t.detach();
  // Advance() waits until the callbacks of the timers it fired have run.
  clk::AddQuiescer([] {
    MmState& st = S();
    std::unique_lock lk(st.mu);
    if (std::this_thread::get_id() == st.thread) return;
    st.cv.wait(lk, [&] { return st.due.empty() && st.running == 0; });
  });
}

}  // namespace

MMRESULT WINAPI timeSetEvent(UINT delay, UINT, LPTIMECALLBACK proc, DWORD_PTR user, UINT flags) {
  if (delay < 1 || delay > 1000000 || !proc) return 0;
  MmState& s = S();
  std::lock_guard lk(s.mu);
  EnsureThread();
  UINT id = s.nextId++;
  if (s.nextId == 0) s.nextId = 1;
  MmTimer& t = s.timers[id];
  t.delay = delay;
  t.periodic = (flags & TIME_PERIODIC) != 0;
  t.flags = flags;
  t.proc = proc;
  t.user = user;
  t.deadline = clk::Now() + static_cast<clk::Nanos>(delay) * clk::kMillisecond;
  Arm(id, t.deadline);
  return id;
}

MMRESULT WINAPI timeKillEvent(UINT id) {
  MmState& s = S();
  clk::TimerId clockId;
  {
    std::lock_guard lk(s.mu);
    auto it = s.timers.find(id);
    bool pending = std::find(s.due.begin(), s.due.end(), id) != s.due.end();
    if (it == s.timers.end() && !pending && s.running != id) return MMSYSERR_INVALPARAM;
    clockId = it != s.timers.end() ? it->second.clockId : 0;
    if (it != s.timers.end()) s.timers.erase(it);
    s.due.erase(std::remove(s.due.begin(), s.due.end(), id), s.due.end());
  }
  if (clockId) clk::Cancel(clockId);
  std::unique_lock lk(s.mu);
  // The clock may have handed the timer over while it was being cancelled.
  s.due.erase(std::remove(s.due.begin(), s.due.end(), id), s.due.end());
  if (std::this_thread::get_id() != s.thread) s.cv.wait(lk, [&] { return s.running != id; });
  return TIMERR_NOERROR;
}

DWORD WINAPI timeGetTime() { return static_cast<DWORD>(clk::Now() / clk::kMillisecond); }
MMRESULT WINAPI timeBeginPeriod(UINT p) { return p ? TIMERR_NOERROR : TIMERR_NOCANDO; }
MMRESULT WINAPI timeEndPeriod(UINT p) { return p ? TIMERR_NOERROR : TIMERR_NOCANDO; }
MMRESULT WINAPI timeGetDevCaps(LPTIMECAPS caps, UINT size) {
  if (!caps || size < sizeof(TIMECAPS)) return MMSYSERR_INVALPARAM;
  caps->wPeriodMin = 1;
  caps->wPeriodMax = 1000000;
  return TIMERR_NOERROR;
}
