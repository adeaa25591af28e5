// Real-time priorities for a host on the real clock, in a program of their own (the
// policy stays with the process's threads): where the process may set them, the
// caller, DISPATCH_LEVEL work and system threads of a real-time priority run on
// SCHED_FIFO at their levels, and a system thread below that range runs at normal
// scheduling although its creator is real-time; where it may not, nothing changes and
// the line says so.
#include <pthread.h>
#include <sched.h>

#include <atomic>

#include "fixture.h"
#include "km/realtime.h"

namespace kmtest {
namespace {

struct Policy {
  int policy = -1;
  int level = -1;
};

Policy Mine() {
  Policy p;
  sched_param param{};
  pthread_getschedparam(pthread_self(), &p.policy, &param);
  p.level = param.sched_priority;
  return p;
}

struct ThreadRun {
  KPRIORITY priority;
  Policy seen;
};

void ThreadStart(PVOID context) {
  auto* run = static_cast<ThreadRun*>(context);
  if (run->priority != 0) KeSetPriorityThread(KeGetCurrentThread(), run->priority);
  run->seen = Mine();
  PsTerminateSystemThread(STATUS_SUCCESS);
}

Policy OnSystemThread(KPRIORITY priority) {
  ThreadRun run{priority, {}};
  HANDLE handle = nullptr;
  EXPECT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, ThreadStart, &run),
            STATUS_SUCCESS);
  PKTHREAD t = km::test::ReferenceThreadByHandle(handle);
  KeWaitForSingleObject(t, Executive, KernelMode, FALSE, nullptr);
  km::test::DereferenceObject(t);
  km::test::CloseKernelHandle(handle);
  return run.seen;
}

Policy InDpc() {
  static Policy seen;
  KDPC dpc;
  KeInitializeDpc(&dpc, [](PKDPC, PVOID, PVOID, PVOID) { seen = Mine(); }, nullptr);
  KeInsertQueueDpc(&dpc, nullptr, nullptr);
  KeFlushQueuedDpcs();
  return seen;
}

class RealTime : public Kernel {};

TEST_F(RealTime, TimeCriticalThreadsRunOnTheRealTimePolicyWhereThatIsAllowed) {
  const std::string line = km::test::UseRealTimePriorities();
  if (!km::test::RealTimePriorities()) {
    EXPECT_NE(line.find("run at normal priority"), std::string::npos) << line;
    for (const Policy p : {Mine(), OnSystemThread(24), InDpc()}) EXPECT_EQ(p.policy, SCHED_OTHER) << line;
    return;
  }
  EXPECT_NE(line.find("SCHED_FIFO"), std::string::npos) << line;
  const int cap = sched_get_priority_max(SCHED_FIFO);
  struct Case {
    const char* what;
    Policy seen;
    int policy;
    int level;
  } const cases[] = {
      {"the caller", Mine(), SCHED_FIFO, std::min(cap, 30)},
      {"a system thread at priority 24", OnSystemThread(24), SCHED_FIFO, std::min(cap, 18)},
      {"a system thread at priority 31", OnSystemThread(31), SCHED_FIFO, std::min(cap, 25)},
      {"a system thread at its default priority", OnSystemThread(0), SCHED_OTHER, 0},
      {"a DPC", InDpc(), SCHED_FIFO, std::min(cap, 40)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.seen.policy, c.policy) << c.what << "; " << line;
    EXPECT_EQ(c.seen.level, c.level) << c.what << "; " << line;
  }
}

}  // namespace
}  // namespace kmtest
