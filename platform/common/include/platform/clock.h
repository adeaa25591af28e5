// The process clock shared by every stand-in.
//
// One clock per process. It starts virtual: time moves only when a test calls
// Advance(), and timers, sleeps and timed waits follow it exactly. A host program
// switches it to real time (UseRealTime) before it starts anything else.
//
// Everything that has a notion of time in the stand-ins (kernel timers and delays,
// the performance counter, the USB frame counter, GetTickCount, window timers,
// multimedia timers) is built on Now(), ScheduleAt() and WaitUntil().
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace platform::clock {

using Nanos = std::int64_t;  // nanoseconds since the clock started

constexpr Nanos kMicrosecond = 1000;
constexpr Nanos kMillisecond = 1000 * kMicrosecond;
constexpr Nanos kSecond = 1000 * kMillisecond;
constexpr Nanos kForever = INT64_MAX;

bool IsVirtual();

// Switches to real (monotonic) time. Only allowed before any timer is scheduled.
void UseRealTime();

// Nanoseconds since the clock started (monotonic).
Nanos Now();

// Wall-clock time: nanoseconds since 1970-01-01 UTC. Virtual time starts at a fixed
// instant so that tests are repeatable.
Nanos WallNow();

// Virtual time only: moves the clock forward by `delta` (or to `t`), firing every
// timer that falls due in deadline order, with the clock reading each timer's
// deadline while it runs. After each batch of timers with one deadline the
// quiescers run, so work those timers handed to other threads (DPCs, completions)
// has finished before time moves on.
void Advance(Nanos delta);
void AdvanceTo(Nanos t);

// Timers: `fn` runs once at or after `deadline` on the clock's own thread (real
// time) or inside Advance (virtual time). Callbacks must be short and must not
// block: they hand work to the thread that owns it.
using TimerId = std::uint64_t;
TimerId ScheduleAt(Nanos deadline, std::function<void()> fn);
// Removes a timer. Returns true when it was removed before it ran. When its callback
// is running on another thread, waits for it to finish (unless called from inside it).
bool Cancel(TimerId id);

// The number of timers scheduled and not yet fired (for leak checks in tests).
std::size_t PendingTimers();

// Quiescers: called (from the thread calling Advance) after each batch of timers;
// each one returns once the work handed off by those timers is done.
using QuiescerId = std::uint64_t;
QuiescerId AddQuiescer(std::function<void()> fn);
void RemoveQuiescer(QuiescerId id);

namespace detail {
struct Wake {
  std::mutex mu;  // guards alive
  bool alive = true;
  std::atomic<bool> fired{false};
  std::mutex* waiterMutex = nullptr;
  std::condition_variable* cv = nullptr;
};
TimerId ScheduleWake(Nanos deadline, const std::shared_ptr<Wake>& wake);
void CancelWake(TimerId id, const std::shared_ptr<Wake>& wake);
std::chrono::steady_clock::time_point ToSteady(Nanos t);
}  // namespace detail

// Waits on `cv` (with `lk` held on entry and on return) until `pred` holds or the
// clock reaches `deadline`. Returns pred() as it stands on return.
template <class Pred>
bool WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, Nanos deadline, Pred pred) {
  if (pred()) return true;
  if (deadline == kForever) {
    cv.wait(lk, pred);
    return true;
  }
  if (!IsVirtual()) return cv.wait_until(lk, detail::ToSteady(deadline), pred);
  if (Now() >= deadline) return false;
  auto wake = std::make_shared<detail::Wake>();
  wake->waiterMutex = lk.mutex();
  wake->cv = &cv;
  TimerId id = detail::ScheduleWake(deadline, wake);
  while (!pred() && !wake->fired.load()) cv.wait(lk);
  detail::CancelWake(id, wake);
  return pred();
}

// Blocks the calling thread until the clock reaches `t` (or for `d`).
void SleepUntil(Nanos t);
void SleepFor(Nanos d);

}  // namespace platform::clock
