// The test bus: a driver with one physical device that completes every request.
#include <km/io_test.h>

#include <stdexcept>

#include "platform/stop.h"

namespace km::io::test {

// Builds a one-device bus driver whose major functions all enter DispatchAny, which finds the
// owning BusDevice through a pointer kept in the device extension. A request goes to the scripted
// dispatch if one is set, otherwise to CompleteRequest. SetDispatch and DispatchAny share that
// dispatch under mu_.
BusDevice::BusDevice(std::u16string_view driverName, const PhysicalDeviceInfo& info) {
  driver_ = CreateDriverObject(driverName);
  for (auto& f : driver_->MajorFunction) f = DispatchAny;
  NTSTATUS status =
      IoCreateDevice(driver_, sizeof(BusDevice*), nullptr, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &pdo_);
  if (!NT_SUCCESS(status)) {
    UnloadDriver(driver_);
    driver_ = nullptr;
    throw std::runtime_error("BusDevice: IoCreateDevice failed");
  }
  *static_cast<BusDevice**>(pdo_->DeviceExtension) = this;
  MakePhysicalDevice(pdo_, info);  // also clears DO_DEVICE_INITIALIZING, as a bus driver does
}

BusDevice::~BusDevice() {
  try {
    Remove();
  } catch (const platform::StopError&) {
    // Already in the stop record (StopsSeen); a destructor must not throw.
  }
}

void BusDevice::Remove() {
  // Both members are cleared before either call below can raise a stop, so the destructor after a
  // throwing Remove() finds null and does nothing.
  PDEVICE_OBJECT pdo = pdo_;
  PDRIVER_OBJECT driver = driver_;
  pdo_ = nullptr;
  driver_ = nullptr;
  if (pdo) IoDeleteDevice(pdo);
  if (driver) UnloadDriver(driver);
}

void BusDevice::SetDispatch(Dispatch dispatch) {
  auto next = dispatch ? std::make_shared<Dispatch>(std::move(dispatch)) : nullptr;
  std::lock_guard lk(mu_);
  dispatch_ = std::move(next);
}

NTSTATUS BusDevice::CompleteRequest(PIRP irp) {
  const UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
  NTSTATUS status = irp->IoStatus.Status;
  if (major == IRP_MJ_PNP || major == IRP_MJ_POWER) status = STATUS_SUCCESS;
  // Must precede IoCompleteRequest, after which the IRP may be gone; the status is returned from a
  // local for the same reason.
  if (major == IRP_MJ_POWER) PoStartNextPowerIrp(irp);
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS BusDevice::DispatchAny(PDEVICE_OBJECT device, PIRP irp) {
  auto* self = *static_cast<BusDevice**>(device->DeviceExtension);
  std::shared_ptr<Dispatch> dispatch;
  {
    // The copied shared_ptr keeps the function alive while it runs outside the lock, so a dispatch
    // may even replace itself.
    std::lock_guard lk(self->mu_);
    dispatch = self->dispatch_;
  }
  if (dispatch) return (*dispatch)(device, irp);
  return CompleteRequest(irp);
}

}  // namespace km::io::test
