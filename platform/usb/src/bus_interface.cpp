// The PDO's internal device controls (port status, reset and cycle, idle
// notification), the USBDI bus interface, PnP and power.
#include <usbbusif.h>
#include <usbdlib.h>

#include "host_controller_internal.h"

namespace platform::usb {

// A bus reset of the port: the device returns to its default state, and the hub
// driver puts back the configuration and the alternate settings the client had
// selected, so the client's handles stay valid.
NTSTATUS HostController::Impl::ResetPort() {
  std::uint8_t value;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> chosen;
  {
    // The selection is copied under mu_ and the lock dropped before the model is called, so mu_
    // and modelMu_ are not held together here.
    std::lock_guard g(mu_);
    ++resets;
    if (!connected) return STATUS_DEVICE_NOT_CONNECTED;
    // The pipes stay in the map and only lose their halt and streaming state; the map keys are the
    // client's pipe handles, so erasing them would break those handles.
    for (auto& [key, p] : pipes) p->halted = false, p->streaming = false;
    value = configurationValue;
    for (auto [number, alt] : alternates) {
      // SET_CONFIGURATION puts each interface at alternate 0, so only the others have to be
      // selected again.
      if (alt != 0) chosen.emplace_back(number, alt);
    }
  }
  {
    std::lock_guard m(modelMu_);
    if (model != nullptr) model->BusReset();
  }
  // Value 0 means that no configuration was selected, so the reset leaves nothing to restore.
  if (value == 0) return STATUS_SUCCESS;
  // This must come before the SET_INTERFACE requests, because configuring the device would undo
  // them.
  if (ModelControl(SetupPacket{0x00, USB_REQUEST_SET_CONFIGURATION, value, 0, 0}, {}).stall) return STATUS_UNSUCCESSFUL;
  for (auto [number, alt] : chosen) {
    // The alternate setting travels in wValue and the interface number in wIndex: interface 2 at
    // alternate 1 is sent as wValue 1, wIndex 2.
    if (ModelControl(SetupPacket{0x01, USB_REQUEST_SET_INTERFACE, alt, number, 0}, {}).stall) return STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}

// Requests end through CompleteNow, apart from URBs, which SubmitUrb takes over, and an accepted
// idle request, which stays pending. The view matters only to URBs; the port requests act on the
// whole device.
NTSTATUS HostController::Impl::InternalControl(PIRP irp, std::size_t view) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  switch (code) {
    case IOCTL_INTERNAL_USB_SUBMIT_URB:
      return SubmitUrb(irp, static_cast<PURB>(stack->Parameters.Others.Argument1), view);
    case IOCTL_INTERNAL_USB_GET_PORT_STATUS: {
      auto* status = static_cast<PULONG>(stack->Parameters.Others.Argument1);
      NTSTATUS result = STATUS_SUCCESS;
      {
        std::lock_guard g(mu_);
        // A positive count fails that many requests and then runs out: with 2, two requests get
        // portStatusFault and the third is answered normally. A negative count is not decremented,
        // so it fails every request until it is changed.
        if (portStatusFaults != 0) {
          if (portStatusFaults > 0) --portStatusFaults;
          result = portStatusFault;
        }
        if (NT_SUCCESS(result)) {
          if (status == nullptr) {
            result = STATUS_INVALID_PARAMETER;
          } else {
            *status = connected ? (USBD_PORT_ENABLED | USBD_PORT_CONNECTED) : 0;
          }
        }
      }
      return CompleteNow(irp, result);
    }
    case IOCTL_INTERNAL_USB_RESET_PORT:
      RequirePassive(irp, "IOCTL_INTERNAL_USB_RESET_PORT");
      return CompleteNow(irp, ResetPort());
    case IOCTL_INTERNAL_USB_CYCLE_PORT: {
      RequirePassive(irp, "IOCTL_INTERNAL_USB_CYCLE_PORT");
      bool was;
      {
        // The flag is read in a scope of its own because Disconnect takes mu_ itself.
        std::lock_guard g(mu_);
        ++cycles;
        was = connected;
      }
      // The device drops off the bus; it comes back only when a test plugs it again.
      if (was) Disconnect();
      // Cycling a port that is already disconnected also succeeds and is counted in cycles.
      return CompleteNow(irp, STATUS_SUCCESS);
    }
    case IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION: {
      // The callback record comes as the request's input buffer (Type3InputBuffer,
      // with its length); the hub keeps one idle request per device.
      std::lock_guard g(mu_);
      auto* info = static_cast<PUSB_IDLE_CALLBACK_INFO>(stack->Parameters.DeviceIoControl.Type3InputBuffer);
      if (info == nullptr || info->IdleCallback == nullptr ||
          stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(USB_IDLE_CALLBACK_INFO)) {
        return CompleteNow(irp, STATUS_INVALID_PARAMETER);
      }
      if (!connected) return CompleteNow(irp, STATUS_DEVICE_NOT_CONNECTED);
      // A second request is turned away and the first one stays parked.
      if (idleIrp != nullptr) return CompleteNow(irp, STATUS_DEVICE_BUSY);
      // The request is recorded and marked pending before the cancel routine is set, since that
      // routine may run as soon as it is installed.
      idleIrp = irp;
      IoMarkIrpPending(irp);
      IoSetCancelRoutine(irp, &Impl::CancelRoutine);
      // A cancel that came before the routine was set found nothing to call, so the flag is tested
      // again here. Getting a non-null routine back means this thread owns the IRP and must finish
      // it; null means the cancel routine has already been taken and the IRP is left to it.
      if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        idleIrp = nullptr;
        QueueCompletion(irp, STATUS_CANCELLED);
      }
      // An IRP marked pending must be answered with STATUS_PENDING, even if its cancellation was
      // queued just above.
      return STATUS_PENDING;
    }
    default:
      return CompleteNow(irp, STATUS_NOT_SUPPORTED);
  }
}

// The context is the Impl pointer that Pnp stores in BusContext; the same holds for the other
// interface callbacks that use it.
void HostController::Impl::BusReference(PVOID context) {
  auto* self = static_cast<Impl*>(context);
  std::lock_guard g(self->mu_);
  ++self->busRefs;
}

// This only lowers the count; nothing is released when it reaches zero.
void HostController::Impl::BusDereference(PVOID context) {
  auto* self = static_cast<Impl*>(context);
  std::lock_guard g(self->mu_);
  --self->busRefs;
}

void HostController::Impl::GetVersion(PVOID, PUSBD_VERSION_INFORMATION version, PULONG capabilities) {
  USBD_GetUSBDIVersion(version);
  // The capabilities pointer is optional, and no capability flag is reported.
  if (capabilities) *capabilities = 0;
}

NTSTATUS HostController::Impl::QueryBusTime(PVOID context, PULONG frame) {
  auto* self = static_cast<Impl*>(context);
  std::lock_guard g(self->mu_);
  // On failure the caller's frame variable is left unwritten.
  if (self->failBusTime || frame == nullptr) return STATUS_UNSUCCESSFUL;
  *frame = self->CurrentFrame();
  return STATUS_SUCCESS;
}

BOOLEAN HostController::Impl::IsHighSpeed(PVOID context) {
  auto* self = static_cast<Impl*>(context);
  std::lock_guard g(self->mu_);
  return self->HighSpeed() ? TRUE : FALSE;
}

NTSTATUS HostController::Impl::Pnp(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  // The status already in the IRP is the starting value, so a minor code or interface type that is
  // not handled completes with it unchanged.
  NTSTATUS status = irp->IoStatus.Status;
  switch (stack->MinorFunction) {
    case IRP_MN_QUERY_INTERFACE: {
      auto& q = stack->Parameters.QueryInterface;
      if (q.InterfaceType == nullptr || !IsEqualGUID(*q.InterfaceType, USB_BUS_INTERFACE_USBDI_GUID)) break;
      // The size depends on the requested version, as the version 1 structure is longer. A version
      // above 1 also gets the larger size here but is refused by the next test.
      USHORT needed = q.Version == USB_BUSIF_USBDI_VERSION_0 ? sizeof(USB_BUS_INTERFACE_USBDI_V0)
                                                            : sizeof(USB_BUS_INTERFACE_USBDI_V1);
      if (q.Version > USB_BUSIF_USBDI_VERSION_1 || q.Size < needed || q.Interface == nullptr) {
        status = STATUS_NOT_SUPPORTED;
        break;
      }
      // One pointer type serves both versions because version 1 begins with the version 0 members.
      auto* bus = reinterpret_cast<PUSB_BUS_INTERFACE_USBDI_V1>(q.Interface);
      bus->Size = needed;
      bus->Version = q.Version;
      bus->BusContext = this;
      bus->InterfaceReference = &Impl::BusReference;
      bus->InterfaceDereference = &Impl::BusDereference;
      bus->GetUSBDIVersion = &Impl::GetVersion;
      bus->QueryBusTime = &Impl::QueryBusTime;
      bus->SubmitIsoOutUrb = &Impl::SubmitIsoOut;
      bus->QueryBusInformation = &Impl::QueryBusInformation;
      // A version 0 buffer may end before this member, so writing it without the test could run
      // past the caller's memory.
      if (q.Version >= USB_BUSIF_USBDI_VERSION_1) bus->IsDeviceHighSpeed = &Impl::IsHighSpeed;
      // The interface is handed out with one reference already taken, which the client gives back
      // through InterfaceDereference.
      BusReference(this);
      status = STATUS_SUCCESS;
      break;
    }
    case IRP_MN_QUERY_CAPABILITIES: {
      PDEVICE_CAPABILITIES caps = stack->Parameters.DeviceCapabilities.Capabilities;
      if (caps != nullptr) {
        caps->Removable = 1;
        caps->SurpriseRemovalOK = 1;
        caps->DeviceD2 = 1;
      }
      status = STATUS_SUCCESS;
      break;
    }
    case IRP_MN_START_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_REMOVE_DEVICE:
    case 0x01:  // QUERY_REMOVE_DEVICE
    case 0x03:  // CANCEL_REMOVE_DEVICE
    case 0x04:  // STOP_DEVICE
    case 0x05:  // QUERY_STOP_DEVICE
    case 0x06:  // CANCEL_STOP_DEVICE
      // These requests are only acknowledged: the pipes, the idle request and the connected flag
      // stay as they are.
      status = STATUS_SUCCESS;
      break;
    default:
      break;
  }
  return CompleteNow(irp, status, irp->IoStatus.Information);
}

// The model is detached first under modelMu_, and that lock is released before mu_ is taken, so
// the two are not nested.
void HostController::Impl::Disconnect() {
  {
    std::lock_guard m(modelMu_);
    if (model) model->Attach(nullptr);
  }
  std::lock_guard g(mu_);
  connected = false;
  FailAllLocked(STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE);
  // Only the side that takes the cancel routine away may complete the IRP. If it is already gone,
  // the cancel routine has the IRP, and just the pointer is dropped here.
  if (idleIrp != nullptr && IoSetCancelRoutine(idleIrp, nullptr) != nullptr) {
    QueueCompletion(idleIrp, STATUS_DEVICE_NOT_CONNECTED);
  }
  idleIrp = nullptr;
}

NTSTATUS HostController::Impl::DispatchInternal(PDEVICE_OBJECT device, PIRP irp) {
  return Of(device)->InternalControl(irp, ViewOf(device));
}

NTSTATUS HostController::Impl::DispatchPnp(PDEVICE_OBJECT device, PIRP irp) { return Of(device)->Pnp(irp); }

NTSTATUS HostController::Impl::DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  // Only a device power state is reported to the power manager; a system power IRP goes on to
  // completion without it.
  if (stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == DevicePowerState) {
    PoSetPowerState(device, DevicePowerState, stack->Parameters.Power.State);
  }
  // PoStartNextPowerIrp has to be called before the current power IRP is completed.
  PoStartNextPowerIrp(irp);
  NTSTATUS status = stack->MinorFunction == IRP_MN_SET_POWER || stack->MinorFunction == 0x03 /* QUERY_POWER */
                        ? STATUS_SUCCESS
                        : irp->IoStatus.Status;
  // The status is read into a local first, because the IRP must not be touched once it is
  // completed.
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// No state is kept per open handle, so each create and close simply succeeds.
NTSTATUS HostController::Impl::DispatchCreateClose(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

}  // namespace platform::usb
