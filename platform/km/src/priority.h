// The kernel's real-time priorities (see <km/realtime.h>): what the dispatcher, the
// DPC and timer code and the system threads call.
#pragma once

#include <wdm.h>

#include <atomic>

namespace km::internal {

extern std::atomic<bool> g_realTimePriorities;

// The calling thread runs DISPATCH_LEVEL work: on real-time priority from its first
// time on, when real-time priorities are on (one load otherwise).
void DispatchLevelThreadOnce();
inline void AtDispatchLevel() {
  if (g_realTimePriorities.load(std::memory_order_relaxed)) [[unlikely]]
    DispatchLevelThreadOnce();
}

// A system thread's priority as the thread's scheduling: SCHED_FIFO for a real-time
// priority when they are on, else nothing. With the dispatcher lock held.
void ApplyThreadPriority(PKTHREAD thread);

}  // namespace km::internal
