// CUSBDev's selective suspend: the idle timer, its DPC and work item, the idle
// request to the bus, the bus's callback that powers the device down, and the
// request path that takes the idle request back and brings the device up again.
//
// Order of events in one round:
//   timer (5 s, then every 5000 ms) -> QueueWorkItem (DPC, DISPATCH_LEVEL)
//   -> IdleWorkItem (PASSIVE_LEVEL) -> SubmitIdleRequest -> the bus holds the request
//   -> IdleNotificationCallback when the hub would suspend the port: D2
//   -> PreDispatchIrp of the next request: TakePendingIrp cancels the request
//   -> IdleRequestComplete: D0 when the device is not in D0, timer re-armed.
//
// Who frees the idle IRP: the request carries two references, one for its
// completion and one for a canceller. The completion frees the IRP alone when no
// canceller took the pointer; otherwise whichever of the two drops the last
// reference frees it. Whoever frees it signals "idle request gone" last, after the
// timer has been re-armed, so that a waiter that goes on to destroy the object
// finds nothing of the request still running.
#include <usbioctl.h>

#include "PoolTags.h"
#include "USBDev.h"
#include "UnitTrace.h"

namespace {

// First idle check 5 s after it is armed, then one every 5000 ms.
constexpr LONGLONG kIdleFirstDue100ns = -5LL * 10 * 1000 * 1000;
constexpr LONG kIdlePeriodMs = 5000;
// How long a request waits for the idle request to go and for the power-up.
constexpr LONGLONG kPreDispatchWait100ns = -500LL * 10 * 1000;

// The idle callback waits on this record for its D2 request.
struct POWER_WAIT_RECORD {
  KEVENT Done;
};

}  // namespace

void CUSBDev::InitIdle() {
  KeInitializeSpinLock(&m_IdleLock);
  KeInitializeDpc(&m_IdleDpc, QueueWorkItem, this);
  KeInitializeTimerEx(&m_IdleTimer, NotificationTimer);
  KeInitializeEvent(&m_IdleRequestGone, NotificationEvent, TRUE);
  KeInitializeEvent(&m_PowerUpDone, NotificationEvent, TRUE);
  KeInitializeEvent(&m_IdleWorkDone, NotificationEvent, TRUE);
  m_IdleReferences = 0;
  m_IdleReady = 1;
}

void CUSBDev::StartIdleTimer() {
  LARGE_INTEGER due;
  due.QuadPart = kIdleFirstDue100ns;
  KeSetTimerEx(&m_IdleTimer, due, kIdlePeriodMs, &m_IdleDpc);
}

// Runs first in the destructor. The timer is cancelled and every DPC flushed before
// the waits, so no new work item can be queued; the raised busy count keeps a work
// item already queued from sending a request and lets TakePendingIrp take back one
// that is outstanding; the waits end only when nothing of the idle machinery can
// touch the object any more. The hardware abstraction is still there meanwhile.
void CUSBDev::ShutDownIdle() {
  PAGED_CODE();
  if (!m_IdleReady) {
    return;
  }
  KIRQL irql;
  KeAcquireSpinLock(&m_IdleLock, &irql);
  m_IdleStopping = 1;
  KeReleaseSpinLock(&m_IdleLock, irql);
  InterlockedIncrement(&m_BusyCount);
  KeCancelTimer(&m_IdleTimer);
  KeFlushQueuedDpcs();
  KeWaitForSingleObject(&m_IdleWorkDone, Executive, KernelMode, FALSE, nullptr);
  TakePendingIrp();
  KeWaitForSingleObject(&m_IdleRequestGone, Executive, KernelMode, FALSE, nullptr);
  KeWaitForSingleObject(&m_PowerUpDone, Executive, KernelMode, FALSE, nullptr);
  InterlockedDecrement(&m_BusyCount);
}

BOOLEAN CUSBDev::CanSuspend() const {
  // The counts change with interlocked operations on other processors.
  return ReadAcquire(&m_BusyCount) == 1 && ReadAcquire(&m_IoReferences) == 0;
}

// The idle timer's DPC (DISPATCH_LEVEL): a work item does the rest at PASSIVE_LEVEL.
void CUSBDev::QueueWorkItem(PKDPC, PVOID DeferredContext, PVOID, PVOID) {
  auto device = static_cast<CUSBDev*>(DeferredContext);
  auto record = static_cast<IDLE_WORK_RECORD*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(IDLE_WORK_RECORD), TAG_USBDEV));
  if (!record) {
    return;
  }
  RtlZeroMemory(record, sizeof(*record));
  // One work item at a time: a check that comes while the last one is still queued
  // (a loaded system) leaves it alone, so "idle work done" is never set while a work
  // item is still to run.
  if (InterlockedCompareExchange(&device->m_IdleWorkQueued, 1, 0) != 0) {
    ExFreePoolWithTag(record, TAG_USBDEV);
    return;
  }
  KeClearEvent(&device->m_IdleWorkDone);
  if (device->CanSuspend()) {
    record->WorkItem = IoAllocateWorkItem(device->m_DeviceObject);
    if (record->WorkItem) {
      record->Device = device;
      IoQueueWorkItem(record->WorkItem, IdleWorkItem, DelayedWorkQueue, record);
      return;
    }
  }
  ExFreePoolWithTag(record, TAG_USBDEV);
  InterlockedExchange(&device->m_IdleWorkQueued, 0);
  KeSetEvent(&device->m_IdleWorkDone, IO_NO_INCREMENT, FALSE);
}

// The work item frees itself and its record before it signals: the destructor may
// go on as soon as the event is set.
void CUSBDev::IdleWorkItem(PDEVICE_OBJECT, PVOID Context) {
  PAGED_CODE();
  auto record = static_cast<IDLE_WORK_RECORD*>(Context);
  CUSBDev* device = record->Device;
  if (device->CanSuspend()) {
    NTSTATUS status = device->SubmitIdleRequest();
    if (!NT_SUCCESS(status)) {
      UNIT_TRACE("CUSBDev::IdleWorkItem idle request not sent, status %x", status);
    }
  }
  IoFreeWorkItem(record->WorkItem);
  ExFreePoolWithTag(record, TAG_USBDEV);
  InterlockedExchange(&device->m_IdleWorkQueued, 0);
  KeSetEvent(&device->m_IdleWorkDone, IO_NO_INCREMENT, FALSE);
}

NTSTATUS CUSBDev::SubmitIdleRequest() {
  PAGED_CODE();
  if (m_DevicePowerState != PowerDeviceD0) {
    return STATUS_POWER_STATE_INVALID;
  }
  PDEVICE_OBJECT lower = LowerDevice();
  KIRQL irql;
  KeAcquireSpinLock(&m_IdleLock, &irql);
  if (InterlockedExchange(&m_IdleBusy, 1) != 0) {
    KeReleaseSpinLock(&m_IdleLock, irql);
    return STATUS_DEVICE_BUSY;
  }
  KeClearEvent(&m_IdleRequestGone);
  auto info = static_cast<PUSB_IDLE_CALLBACK_INFO>(
      ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(USB_IDLE_CALLBACK_INFO), TAG_TEMP));
  PIRP irp = IoAllocateIrp(static_cast<CCHAR>(lower->StackSize + 1), FALSE);
  if (!info || !irp) {
    if (info) ExFreePoolWithTag(info, TAG_TEMP);
    if (irp) IoFreeIrp(irp);
    InterlockedExchange(&m_IdleBusy, 0);
    KeSetEvent(&m_IdleRequestGone, IO_NO_INCREMENT, FALSE);
    KeReleaseSpinLock(&m_IdleLock, irql);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  RtlZeroMemory(info, sizeof(*info));
  info->IdleCallback = IdleNotificationCallback;
  info->IdleContext = this;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION;
  next->Parameters.DeviceIoControl.Type3InputBuffer = info;
  next->Parameters.DeviceIoControl.InputBufferLength = sizeof(USB_IDLE_CALLBACK_INFO);
  IoSetCompletionRoutine(irp, IdleRequestComplete, this, TRUE, TRUE, TRUE);
  m_IdleCallbackInfo = info;
  m_IdleReferences = 2;
  InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&m_IdleIrp), irp);
  KeReleaseSpinLock(&m_IdleLock, irql);
  if (m_IdleWindowHook) {
    m_IdleWindowHook(m_IdleWindowContext);
  }

  // A request may have come in meanwhile: then the idle request is not sent. A
  // canceller may already hold it; ReleaseIdleRequest settles that as a completion.
  if (!CanSuspend() || m_DevicePowerState != PowerDeviceD0) {
    ReleaseIdleRequest(irp, FALSE);
    return STATUS_UNSUCCESSFUL;
  }
  if (m_SelectiveSuspend) {
    KeCancelTimer(&m_IdleTimer);
  }
  return IofCallDriver(lower, irp);
}

// Ends the idle request on the completion's behalf (and on the sender's, when it was
// never sent): the callback record goes, the busy flag is cleared, the timer re-armed
// unless the object is stopping, and the IRP freed by whoever drops the last
// reference, which then signals "idle request gone".
void CUSBDev::ReleaseIdleRequest(PIRP Irp, BOOLEAN Rearm) {
  KIRQL irql;
  KeAcquireSpinLock(&m_IdleLock, &irql);
  PIRP untaken = static_cast<PIRP>(InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&m_IdleIrp), nullptr));
  PUSB_IDLE_CALLBACK_INFO info = m_IdleCallbackInfo;
  m_IdleCallbackInfo = nullptr;
  InterlockedExchange(&m_IdleBusy, 0);
  if (Rearm && !m_IdleStopping && m_SelectiveSuspend && m_IdleTimerAllowed) {
    StartIdleTimer();
  }
  KeReleaseSpinLock(&m_IdleLock, irql);
  if (info) {
    ExFreePoolWithTag(info, TAG_TEMP);
  }
  if (untaken || InterlockedDecrement(&m_IdleReferences) == 0) {
    IoFreeIrp(Irp);
    KeSetEvent(&m_IdleRequestGone, IO_NO_INCREMENT, FALSE);
  }
}

// Called by the bus driver (PASSIVE_LEVEL) when the device may sleep.
void CUSBDev::IdleNotificationCallback(PVOID Context) {
  PAGED_CODE();
  auto device = static_cast<CUSBDev*>(Context);
  auto record = static_cast<POWER_WAIT_RECORD*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(POWER_WAIT_RECORD), TAG_TEMP));
  if (!record) {
    UNIT_TRACE("CUSBDev::IdleNotificationCallback no record");
    return;
  }
  RtlZeroMemory(record, sizeof(*record));
  KeInitializeEvent(&record->Done, NotificationEvent, FALSE);
  POWER_STATE state;
  state.DeviceState = PowerDeviceD2;
  NTSTATUS status =
      PoRequestPowerIrp(device->PhysicalDevice(), IRP_MN_SET_POWER, state, PowerDownComplete, record, nullptr);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&record->Done, Executive, KernelMode, FALSE, nullptr);
  } else {
    UNIT_TRACE("CUSBDev::IdleNotificationCallback D2 request status %x", status);
  }
  // The waiter frees the record: a completion that freed it would free an event a
  // thread may still be waiting on.
  ExFreePoolWithTag(record, TAG_TEMP);
}

void CUSBDev::PowerDownComplete(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID Context, PIO_STATUS_BLOCK) {
  KeSetEvent(&static_cast<POWER_WAIT_RECORD*>(Context)->Done, IO_NO_INCREMENT, FALSE);
}

void CUSBDev::PowerUpComplete(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID Context, PIO_STATUS_BLOCK) {
  KeSetEvent(&static_cast<CUSBDev*>(Context)->m_PowerUpDone, IO_NO_INCREMENT, FALSE);
}

// A D0 request; "power-up done" is set by its completion, or at once when the
// request could not be made, so that nobody waits for a completion that never comes.
void CUSBDev::RequestPowerUp() {
  KeClearEvent(&m_PowerUpDone);
  POWER_STATE state;
  state.DeviceState = PowerDeviceD0;
  NTSTATUS status = PoRequestPowerIrp(PhysicalDevice(), IRP_MN_SET_POWER, state, PowerUpComplete, this, nullptr);
  if (status != STATUS_PENDING) {
    UNIT_TRACE("CUSBDev::RequestPowerUp D0 request status %x", status);
    KeSetEvent(&m_PowerUpDone, IO_NO_INCREMENT, FALSE);
  }
}

// The idle request's completion (up to DISPATCH_LEVEL).
NTSTATUS CUSBDev::IdleRequestComplete(PDEVICE_OBJECT, PIRP Irp, PVOID Context) {
  auto device = static_cast<CUSBDev*>(Context);
  NTSTATUS status = Irp->IoStatus.Status;
  if (!NT_SUCCESS(status) && status != STATUS_NOT_SUPPORTED && device->m_DevicePowerState != PowerDeviceD0) {
    device->RequestPowerUp();
  }
  device->ReleaseIdleRequest(Irp, TRUE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Takes the idle request back while something is busy: cancels it and drops the
// canceller's reference.
void CUSBDev::TakePendingIrp() {
  PIRP irp = nullptr;
  KIRQL irql;
  KeAcquireSpinLock(&m_IdleLock, &irql);
  if (!CanSuspend()) {
    irp = static_cast<PIRP>(InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&m_IdleIrp), nullptr));
  }
  KeReleaseSpinLock(&m_IdleLock, irql);
  if (!irp) {
    return;
  }
  IoCancelIrp(irp);
  if (InterlockedDecrement(&m_IdleReferences) == 0) {
    IoFreeIrp(irp);
    KeSetEvent(&m_IdleRequestGone, IO_NO_INCREMENT, FALSE);
  }
}

// Every plug-and-play, create, close and device-control request passes here first:
// it counts as busy while it passes, takes back an outstanding idle request and
// waits (500 ms at most each) for it to go and for the device to be back in D0.
STDMETHODIMP_(NTSTATUS) CUSBDev::PreDispatchIrp(PIRP) {
  PAGED_CODE();
  InterlockedIncrement(&m_BusyCount);
  if (m_IdleReady) {
    TakePendingIrp();
    LARGE_INTEGER timeout;
    timeout.QuadPart = kPreDispatchWait100ns;
    KeWaitForSingleObject(&m_IdleRequestGone, Executive, KernelMode, FALSE, &timeout);
    timeout.QuadPart = kPreDispatchWait100ns;
    KeWaitForSingleObject(&m_PowerUpDone, Executive, KernelMode, FALSE, &timeout);
  }
  InterlockedDecrement(&m_BusyCount);
  return STATUS_SUCCESS;
}
