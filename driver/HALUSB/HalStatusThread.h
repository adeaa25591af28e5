// The life of a hardware abstraction's status thread, the same for both class
// versions: the thread is told to end through a stop event and says it has ended
// through a second one, and only a thread that was created is waited for.
#pragma once

#include <ntddk.h>

struct HAL_STATUS_THREAD {
  PKTHREAD Thread;     // referenced while it runs; null when none was created
  KEVENT StopEvent;    // set to ask the thread to end
  KEVENT EndedEvent;   // set by the thread as its last step
};
typedef HAL_STATUS_THREAD* PHAL_STATUS_THREAD;

// Both events as notification events, no thread.
void HalInitializeStatusThread(PHAL_STATUS_THREAD Status);

// Clears both events and starts Start(Context) as a system thread at Priority. When
// the thread cannot be referenced by object it is stopped again through its events and
// the failure returned.
NTSTATUS HalCreateStatusThread(PHAL_STATUS_THREAD Status, PKSTART_ROUTINE Start, PVOID Context, KPRIORITY Priority);

// Sets the stop event and waits for the thread's end, then drops its reference;
// nothing when no thread was created.
void HalStopStatusThread(PHAL_STATUS_THREAD Status);
