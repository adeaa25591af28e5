/*
 * Starts and stops one worker thread by a handshake of two events. Create and stop must not
 * overlap for the same record, and the start routine must watch StopEvent and set EndedEvent, or
 * the waits here do not return.
 */
#include "HalStatusThread.h"

void HalInitializeStatusThread(PHAL_STATUS_THREAD Status) {
  Status->Thread = nullptr;
  KeInitializeEvent(&Status->StopEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&Status->EndedEvent, NotificationEvent, FALSE);
}

NTSTATUS HalCreateStatusThread(PHAL_STATUS_THREAD Status, PKSTART_ROUTINE Start, PVOID Context, KPRIORITY Priority) {
  PAGED_CODE();
  // Notification events stay set until cleared, so without this a restarted thread would see the
  // former stop request.
  KeClearEvent(&Status->StopEvent);
  KeClearEvent(&Status->EndedEvent);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE handle = nullptr;
  NTSTATUS status = PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, &attributes, nullptr, nullptr, Start, Context);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  PVOID thread = nullptr;
  status = ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr);
  if (NT_SUCCESS(status)) {
    // The thread may already be running here, so its routine must not rely on this field.
    Status->Thread = static_cast<PKTHREAD>(thread);
    KeSetPriorityThread(Status->Thread, Priority);
  } else {
    // The thread runs but cannot be waited for by object: stop it through its events.
    KeSetEvent(&Status->StopEvent, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(&Status->EndedEvent, Executive, KernelMode, FALSE, nullptr);
  }
  ZwClose(handle);
  return status;
}

void HalStopStatusThread(PHAL_STATUS_THREAD Status) {
  // A repeated stop finds null and does nothing.
  if (!Status->Thread) {
    return;
  }
  KeSetEvent(&Status->StopEvent, IO_NO_INCREMENT, FALSE);
  KeWaitForSingleObject(&Status->EndedEvent, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(Status->Thread);
  Status->Thread = nullptr;
}
