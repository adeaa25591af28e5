// Remove locks and WMI registration. A remove lock counts the requests a driver has
// in flight; once removal starts no new one is admitted, and the remover waits for
// the count to drain. The lock starts with one count of its own, which
// IoReleaseRemoveLockAndWait gives up.
#include "io_internal.h"

#include <platform/stop.h>

#include <set>

using namespace km::io;

// Keeps two pieces of per-device bookkeeping: remove locks, and the set of devices registered for
// WMI. Initialize must run before any acquire, since it sets the count, the flag and the event
// that the other lock calls share. Acquire raises the count and backs out if removal has begun;
// the release that brings it to zero signals the event on which the remover sleeps. The WMI half
// shares no state with the locks and works on one set under its own mutex.
VOID IoInitializeRemoveLockEx(PIO_REMOVE_LOCK Lock, ULONG AllocateTag, ULONG MaxLockedMinutes, ULONG HighWatermark,
                              ULONG RemlockSize) {
  if (Lock == nullptr || RemlockSize != sizeof(IO_REMOVE_LOCK))
    platform::Stop("invalid parameter", "IoInitializeRemoveLock with no lock or a lock of another size");
  Lock->Common.Removed = FALSE;
  Lock->Common.IoCount = 1;
  KeInitializeEvent(&Lock->Common.RemoveEvent, SynchronizationEvent, FALSE);
  Lock->Tag = AllocateTag;
  Lock->MaxLockedMinutes = MaxLockedMinutes;
  Lock->HighWatermark = HighWatermark;
}

NTSTATUS IoAcquireRemoveLockEx(PIO_REMOVE_LOCK RemoveLock, PVOID, PCSTR, ULONG, ULONG) {
  km::internal::RequireIrqlAtMost(DISPATCH_LEVEL, "IoAcquireRemoveLock");
  LONG count = InterlockedIncrement(&RemoveLock->Common.IoCount);
  // The count includes the lock's own 1, hence the + 1: with a watermark of 2, the second request
  // makes the count 3 and passes, the third makes it 4 and stops. A watermark of 0 turns the check
  // off.
  if (RemoveLock->HighWatermark && static_cast<ULONG>(count) > RemoveLock->HighWatermark + 1)
    platform::Stop("remove lock high watermark exceeded",
                   "more than " + std::to_string(RemoveLock->HighWatermark) + " requests hold the remove lock");
  if (ReadAcquire(&RemoveLock->Common.Removed)) {
    // This brief increment may be the last count left after the remover has gone to sleep, so
    // dropping it to zero must signal just as a release does.
    if (InterlockedDecrement(&RemoveLock->Common.IoCount) == 0) KeSetEvent(&RemoveLock->Common.RemoveEvent, 0, FALSE);
    return STATUS_DELETE_PENDING;
  }
  return STATUS_SUCCESS;
}

VOID IoReleaseRemoveLockEx(PIO_REMOVE_LOCK RemoveLock, PVOID, ULONG) {
  km::internal::RequireIrqlAtMost(DISPATCH_LEVEL, "IoReleaseRemoveLock");
  LONG count = InterlockedDecrement(&RemoveLock->Common.IoCount);
  if (count < 0) platform::Stop("remove lock released too often", "IoReleaseRemoveLock without a matching acquire");
  // With matched calls the lock's own count keeps this above zero until the remover gives it up.
  if (count == 0) KeSetEvent(&RemoveLock->Common.RemoveEvent, IO_NO_INCREMENT, FALSE);
}

VOID IoReleaseRemoveLockAndWaitEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, ULONG RemlockSize) {
  km::internal::RequireIrqlAtMost(PASSIVE_LEVEL, "IoReleaseRemoveLockAndWait");
  if (RemoveLock->Common.Removed)
    platform::Stop("remove lock removed twice", "IoReleaseRemoveLockAndWait on a lock already removed");
  // Set before any count is given up: an acquirer increments first and reads the flag second, so
  // one that still reads FALSE is already in the count the remover waits on.
  WriteRelease(&RemoveLock->Common.Removed, TRUE);
  // The caller's own acquire, then the lock's initial count.
  IoReleaseRemoveLockEx(RemoveLock, Tag, RemlockSize);
  // With two other requests in flight the count goes from 4 to 3 to 2 and the remover waits; with
  // none it reaches 0 here and no wait is needed. A signal sent before the wait starts stays set
  // until the wait consumes it.
  if (InterlockedDecrement(&RemoveLock->Common.IoCount) > 0)
    KeWaitForSingleObject(&RemoveLock->Common.RemoveEvent, Executive, KernelMode, FALSE, nullptr);
}

// ---- WMI ---------------------------------------------------------------------------

namespace {
std::mutex g_wmiMu;
std::set<PDEVICE_OBJECT> g_wmiRegistered;
}  // namespace

NTSTATUS IoWMIRegistrationControl(PDEVICE_OBJECT DeviceObject, ULONG Action) {
  km::internal::RequireIrqlAtMost(PASSIVE_LEVEL, "IoWMIRegistrationControl");
  if (DeviceObject == nullptr || DeviceObject->DeviceObjectExtension == nullptr)
    platform::Stop("invalid device object", "IoWMIRegistrationControl on something that is not a device object");
  std::lock_guard lk(g_wmiMu);
  // Only the low byte selects the action; higher bits are ignored.
  switch (Action & 0xFF) {
    case WMIREG_ACTION_REGISTER:
      g_wmiRegistered.insert(DeviceObject);
      return STATUS_SUCCESS;
    case WMIREG_ACTION_DEREGISTER:
      // Removing a device that is not in the set still succeeds, as does registering one twice.
      g_wmiRegistered.erase(DeviceObject);
      return STATUS_SUCCESS;
    case WMIREG_ACTION_REREGISTER:
    case WMIREG_ACTION_UPDATE_GUIDS:
      return g_wmiRegistered.count(DeviceObject) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

void km::io::ForgetWmiRegistration(PDEVICE_OBJECT device) {
  std::lock_guard lk(g_wmiMu);
  // Drops the pointer so that a later device at the same address does not appear registered.
  g_wmiRegistered.erase(device);
}

namespace km::io::test {
bool IsWmiRegistered(PDEVICE_OBJECT device) {
  std::lock_guard lk(g_wmiMu);
  return g_wmiRegistered.count(device) != 0;
}
}  // namespace km::io::test
