// The thread object behind PKTHREAD / PETHREAD.
#pragma once

#include <wdm.h>

#include <pthread.h>

#include <atomic>
#include <string>
#include <thread>

struct _KTHREAD {
  DISPATCHER_HEADER Header;  // signalled when the thread has ended
  KPRIORITY priority = 8;
  int prioritySets = 0;  // how many times KeSetPriorityThread was called
  bool system = false;   // created by PsCreateSystemThread
  NTSTATUS exitStatus = STATUS_PENDING;
  std::uint64_t id = 0;  // a small number, for reports and PsGetCurrentThreadId
  PKSTART_ROUTINE startRoutine = nullptr;
  PVOID startContext = nullptr;
  const void* driver = nullptr;  // the driver that created it: its pool is that driver's
  // Non-zero while the thread sleeps in a kernel wait or delay (one that was not
  // satisfied at once): it cannot go on until something signals it or time passes.
  std::atomic<int> blocked{0};
  // A system thread's OS thread, once it runs (with the dispatcher lock held): its
  // priority is applied to it.
  pthread_t native{};
  bool hasNative = false;
};

namespace km::internal {
// Creates the thread object of the calling (non-system) thread; it is signalled and
// dereferenced when that OS thread exits.
PKTHREAD AdoptCurrentThread();
}  // namespace km::internal
