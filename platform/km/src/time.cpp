// Kernel time on the process clock: system time, interrupt time, tick count, the
// performance counter and the timer resolution.
#include <algorithm>
#include <thread>

#include "km/internal/core.h"
#include "km/testapi.h"
#include "platform/stop.h"

namespace {

namespace clk = platform::clock;

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr LONGLONG kEpochDelta = 116444736000000000LL;
constexpr ULONG kTimeIncrement = 156250;  // 15.625 ms in 100 ns units

std::atomic<LONGLONG> frequency{10'000'000};

struct Resolution {
  std::mutex mu;
  int requests = 0;
  ULONG current = kTimeIncrement;
};
Resolution& ResolutionState() {
  static auto* r = new Resolution;
  return *r;
}

}  // namespace

namespace km::internal {

LONGLONG SystemTimeAt(clk::Nanos t) {
  clk::Nanos wall = clk::WallNow() - clk::Now() + t;
  return wall / 100 + kEpochDelta;
}

clk::Nanos DeadlineFrom(const LARGE_INTEGER* timeout) {
  if (timeout == nullptr) return clk::kForever;
  clk::Nanos now = clk::Now();
  LONGLONG v = timeout->QuadPart;
  if (v < 0) {
    if (v < -(clk::kForever / 200)) return clk::kForever;
    return now + (-v) * 100;
  }
  if (v == 0) return now;
  LONGLONG sysNow = SystemTimeAt(now);
  return v <= sysNow ? now : now + (v - sysNow) * 100;
}

clk::Nanos TickLength() {
  std::lock_guard g(ResolutionState().mu);
  return static_cast<clk::Nanos>(ResolutionState().current) * 100;
}

clk::Nanos LastTickAt(clk::Nanos t) {
  const clk::Nanos tick = TickLength();
  return t - t % tick;
}

clk::Nanos NextTickFrom(clk::Nanos t) {
  const clk::Nanos tick = TickLength();
  const clk::Nanos rest = t % tick;
  if (rest == 0) return t;
  return t > clk::kForever - tick ? clk::kForever : t - rest + tick;
}

clk::Nanos TimerExpiry(const LARGE_INTEGER& dueTime, clk::Nanos* raw) {
  const clk::Nanos now = clk::Now();
  const LONGLONG v = dueTime.QuadPart;
  if (v == 0) {
    *raw = now;
    return now;
  }
  if (v < 0) {
    *raw = v < -(clk::kForever / 200) ? clk::kForever : now + (-v) * 100;
    return NextTickFrom(*raw);
  }
  // An absolute time is compared with the system time as the last tick set it: a due
  // time built from KeQuerySystemTime plus a little waits for the next tick even when
  // the precise time has already passed it.
  const clk::Nanos lastTick = LastTickAt(now);
  const LONGLONG coarseNow = SystemTimeAt(lastTick);
  if (v <= coarseNow) {
    *raw = now;
    return now;
  }
  const LONGLONG ahead = v - coarseNow;  // 100 ns units after the last tick
  *raw = ahead > (clk::kForever - lastTick) / 100 ? clk::kForever : lastTick + ahead * 100;
  return NextTickFrom(*raw);
}

}  // namespace km::internal

extern "C" {

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency) {
  LONGLONG f = frequency.load();
  if (PerformanceFrequency) PerformanceFrequency->QuadPart = f;
  __int128 ticks = static_cast<__int128>(clk::Now()) * f / clk::kSecond;
  LARGE_INTEGER r;
  r.QuadPart = static_cast<LONGLONG>(ticks);
  return r;
}

void KeQuerySystemTime(PLARGE_INTEGER CurrentTime) {
  // The coarse system time moves in clock ticks.
  CurrentTime->QuadPart = km::internal::SystemTimeAt(km::internal::LastTickAt(clk::Now()));
}

void KeQuerySystemTimePrecise(PLARGE_INTEGER CurrentTime) {
  CurrentTime->QuadPart = km::internal::SystemTimeAt(clk::Now());
}

ULONGLONG KeQueryInterruptTime(void) {
  return static_cast<ULONGLONG>(km::internal::LastTickAt(clk::Now()) / 100);
}

ULONGLONG KeQueryInterruptTimePrecise(PULONG64 QpcTimeStamp) {
  if (QpcTimeStamp) *QpcTimeStamp = static_cast<ULONG64>(KeQueryPerformanceCounter(nullptr).QuadPart);
  return static_cast<ULONGLONG>(clk::Now() / 100);
}

void KeQueryTickCount(PLARGE_INTEGER CurrentCount) { CurrentCount->QuadPart = clk::Now() / 100 / kTimeIncrement; }

ULONG KeQueryTimeIncrement(void) { return kTimeIncrement; }

ULONG ExSetTimerResolution(ULONG DesiredTime, BOOLEAN SetResolution) {
  Resolution& r = ResolutionState();
  std::lock_guard g(r.mu);
  if (SetResolution) {
    r.requests += 1;
    // The system grants between 0.5 ms and the default clock tick.
    ULONG granted = std::clamp<ULONG>(DesiredTime, 5000, kTimeIncrement);
    r.current = r.requests == 1 ? granted : std::min(r.current, granted);
  } else if (r.requests > 0) {
    r.requests -= 1;
    if (r.requests == 0) r.current = kTimeIncrement;
  }
  return r.current;
}

void KeStallExecutionProcessor(ULONG MicroSeconds) {
  km::internal::RequireIrqlAtMost(HIGH_LEVEL, "KeStallExecutionProcessor");
  // A busy wait on the processor; the clock does not move for it in virtual time.
  if (!clk::IsVirtual()) {
    auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(MicroSeconds);
    while (std::chrono::steady_clock::now() < end) {
    }
  }
}

}  // extern "C"

namespace km::test {

int TimerResolutionRequests() {
  std::lock_guard g(ResolutionState().mu);
  return ResolutionState().requests;
}

ULONG CurrentTimerResolution() {
  std::lock_guard g(ResolutionState().mu);
  return ResolutionState().current;
}

void SetPerformanceFrequency(LONGLONG hz) { frequency.store(hz > 0 ? hz : 10'000'000); }

}  // namespace km::test
