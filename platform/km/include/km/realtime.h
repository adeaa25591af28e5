// Real-time priority for the kernel's time-critical threads, for a host on the real
// clock. On Windows, DPCs, timer expiries and completions run at DISPATCH_LEVEL above
// every thread, and the audio engine's threads and the drivers' real-time system
// threads run in the real-time priority class; on a loaded machine the stand-in's
// threads of the same work would otherwise wait behind every other process. Tests run
// on the virtual clock and leave this off.
#pragma once

#include <string>

namespace km::test {

// Puts the calling thread (the host's client thread) and, from now on, every thread
// that runs work at DISPATCH_LEVEL (DPCs, timers, spin-lock holders, completions) and
// every system thread set to a real-time priority (16 or more) on the SCHED_FIFO
// policy, where the process may (root with CAP_SYS_NICE, or an RLIMIT_RTPRIO above
// zero; levels are capped at that limit). Where it may not, nothing changes. Returns
// a line saying which, and why.
std::string UseRealTimePriorities();

// Whether UseRealTimePriorities was granted.
bool RealTimePriorities();

}  // namespace km::test
