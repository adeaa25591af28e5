// Real-time priorities for the time-critical threads of a host on the real clock.
#include "priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "km/realtime.h"
#include "thread.h"

namespace km::internal {

std::atomic<bool> g_realTimePriorities{false};

namespace {

// SCHED_FIFO levels, in Windows' order: DISPATCH_LEVEL work above the client thread
// (the audio engine's real-time thread), that above the drivers' real-time system
// threads (priorities 16 to 31 as levels 10 to 25).
constexpr int kDispatchLevel = 40;
constexpr int kClientLevel = 30;
constexpr int kSystemThreadBase = 10;

std::atomic<int> g_limit{0};  // the highest level the process may set

int Capped(int level) { return std::clamp(level, 1, std::max(1, g_limit.load())); }

int SetFifo(pthread_t thread, int level) {
  sched_param param{};
  param.sched_priority = Capped(level);
  return pthread_setschedparam(thread, SCHED_FIFO, &param);
}

thread_local bool t_dispatchLevelDone = false;

}  // namespace

void DispatchLevelThreadOnce() {
  if (t_dispatchLevelDone) return;
  t_dispatchLevelDone = true;
  SetFifo(pthread_self(), kDispatchLevel);
}

void ApplyThreadPriority(PKTHREAD thread) {
  if (!g_realTimePriorities.load(std::memory_order_relaxed) || !thread->hasNative) return;
  if (thread->priority >= LOW_REALTIME_PRIORITY) {
    SetFifo(thread->native, kSystemThreadBase + (thread->priority - LOW_REALTIME_PRIORITY));
  } else {
    // A thread inherits its creator's policy: one below the real-time range goes back
    // to normal scheduling.
    const sched_param param{};
    pthread_setschedparam(thread->native, SCHED_OTHER, &param);
  }
}

void NormalPriorityThread() {
  if (!g_realTimePriorities.load(std::memory_order_relaxed)) return;
  const sched_param param{};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
}

}  // namespace km::internal

namespace km::test {

std::string UseRealTimePriorities() {
  using namespace km::internal;
  rlimit limit{};
  getrlimit(RLIMIT_RTPRIO, &limit);
  const bool root = geteuid() == 0;
  const int allowed = root ? sched_get_priority_max(SCHED_FIFO) : int(std::min<rlim_t>(limit.rlim_cur, 99));
  const std::string why = root ? "as root" : "RLIMIT_RTPRIO " + std::to_string(allowed);
  if (allowed <= 0)
    return "real-time priority not allowed (not root, RLIMIT_RTPRIO 0): the time-critical threads run at normal "
           "priority";
  g_limit = allowed;
  if (const int error = SetFifo(pthread_self(), kClientLevel); error != 0)
    return "real-time priority refused (" + why + ": " + std::strerror(error) +
           "): the time-critical threads run at normal priority";
  g_realTimePriorities = true;
  t_dispatchLevelDone = true;  // the client keeps its own level when it takes a spin lock
  const auto level = [](int l) { return std::to_string(Capped(l)); };
  return "time-critical threads at real-time priority (" + why + "; SCHED_FIFO: DISPATCH_LEVEL work " +
         level(kDispatchLevel) + ", the client " + level(kClientLevel) + ", real-time system threads " +
         level(kSystemThreadBase) + "-" + level(kSystemThreadBase + HIGH_PRIORITY - LOW_REALTIME_PRIORITY) + ")";
}

bool RealTimePriorities() { return km::internal::g_realTimePriorities.load(); }

}  // namespace km::test
