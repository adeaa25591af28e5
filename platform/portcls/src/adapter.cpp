// Adapter functions: driver and device set-up, the port-class IRP dispatch (plug and
// play, power, create/close), the subdevice and physical-connection registries and
// adapter power management.
#include <algorithm>
#include <cstring>

#include "internal.h"

namespace portcls::detail {
namespace {

// Keeps one record per adapter device and routes the device's IRPs through it.
// PcInitializeAdapterDriver points the driver's dispatch table at PcDispatchIrp, and
// PcAddAdapterDevice makes the record, stores it in the device extension and lists it here. Later
// calls find it again through AdapterFromDevice and change its subdevices, connections and power
// interface under the record's own mutex. Code that calls out to ports or to the power interface
// mostly takes what it needs under that mutex and makes the call after letting go. Removal
// releases the registrations, passes the IRP down, and then unlists and deletes the record.
std::mutex g_devicesMu;
// Holds live records only: PcAddAdapterDevice appends one when it is complete, and ForgetDevice
// takes it out before the record is deleted. Being listed here is what makes an extension pointer
// count as a port-class record.
std::vector<AdapterDevice*> g_devices;

std::mutex g_forwardMu;
// Grows with each forwarded request until ClearForwardedContent empties it; g_forwardMu guards it.
std::vector<test::ForwardRecord> g_forwarded;

// The first word of the port-class part of the device extension points at the record.
AdapterDevice*& Slot(PDEVICE_OBJECT fdo) { return *static_cast<AdapterDevice**>(fdo->DeviceExtension); }

// Folds ASCII letters only, so "Wave" and "WAVE" compare equal as "wave" while an accented capital
// stays as it is.
std::u16string Lower(std::u16string s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return s;
}

// Returning STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager from finishing the IRP, so the
// dispatch routine owns it again and must complete it itself.
NTSTATUS OnSynchronousCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Passes the IRP to the lower device and waits for it to come back.
NTSTATUS ForwardAndWait(AdapterDevice* d, PIRP irp) {
  // The event lives on this stack, so the function may not return while the completion routine can
  // still run. A pending call is waited for; in the other case the routine has already run by the
  // time IoCallDriver returns.
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  // The location is copied, not skipped, because the completion routine is stored in the next
  // stack location and would overwrite this driver's own if the two were shared.
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, OnSynchronousCompletion, &done, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(d->lower, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    // STATUS_PENDING says nothing about the outcome; the final status is in the IRP once the lower
    // driver has completed it.
    status = irp->IoStatus.Status;
  }
  return status;
}

// Lends this driver's stack location to the lower driver and sets no completion routine, so the
// IRP must not be touched after the call. Callers that want a status in it write it beforehand.
NTSTATUS ForwardAndForget(AdapterDevice* d, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(d->lower, irp);
}

// Returns the argument instead of reading the IRP, which may already be freed once
// IoCompleteRequest has run.
NTSTATUS Complete(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// The flag makes a second call harmless: surprise removal disables the links first, and
// ReleaseSubdevice comes through here again later. The link strings are kept, since they still
// have to be freed.
void DisableInterfaces(AdapterDevice::Subdevice& s) {
  if (!s.enabled) return;
  for (auto& link : s.links) IoSetDeviceInterfaceState(&link, FALSE);
  s.enabled = false;
}

// The registration goes; a filter or pin still open on the port keeps the miniport and
// its streams until its handle closes.
void ReleaseSubdevice(AdapterDevice::Subdevice& s) {
  DisableInterfaces(s);
  for (auto& link : s.links) RtlFreeUnicodeString(&link);
  s.links.clear();
  // SubdeviceGone comes before Release because that reference may be the last one. A registration
  // that failed while making its interfaces has no port yet, and both steps are skipped.
  if (s.port) s.port->SubdeviceGone();
  if (s.port) static_cast<IPortTopology*>(s.port)->Release();
  s.port = nullptr;
}

// Everything port-class holds for a device goes when the device is removed.
void DropEverything(AdapterDevice* d) {
  // The list is swapped out under the lock and released after it. Releasing can run port or
  // adapter code, and a call from there back into this record would deadlock on the non-recursive
  // mutex.
  std::vector<AdapterDevice::Subdevice> subs;
  IAdapterPowerManagement* pm = nullptr;
  {
    std::lock_guard<std::mutex> lock(d->mu);
    subs.swap(d->subdevices);
    // Connections hold plain port pointers without a reference, so they go before the subdevices
    // give up their ports.
    d->connections.clear();
    pm = d->powerManagement;
    d->powerManagement = nullptr;
  }
  for (auto& s : subs) ReleaseSubdevice(s);
  if (pm) pm->Release();
  ReleasePortsOf(d->fdo);
}

// Collects the interfaces to call under the lock and calls them without it, so a handler can use
// the registration functions.
void NotifyPower(AdapterDevice* d, DEVICE_POWER_STATE state) {
  POWER_STATE ps{};
  ps.DeviceState = state;
  IAdapterPowerManagement* pm;
  std::vector<IPowerNotify*> notify;
  {
    std::lock_guard<std::mutex> lock(d->mu);
    pm = d->powerManagement;
    // The extra reference keeps the interface alive if PcUnregisterAdapterPowerManagement drops
    // the record's own one while the notifications run.
    if (pm) pm->AddRef();
    for (auto& s : d->subdevices)
      if (s.port->powerNotify()) {
        s.port->powerNotify()->AddRef();
        notify.push_back(s.port->powerNotify());
      }
  }
  // The adapter changes state first when powering up and last when powering down.
  if (state == PowerDeviceD0 && pm) pm->PowerChangeState(ps);
  for (IPowerNotify* n : notify) {
    n->PowerChangeNotify(ps);
    n->Release();
  }
  if (state != PowerDeviceD0 && pm) pm->PowerChangeState(ps);
  if (pm) pm->Release();
  // DispatchPower compares the next request with this value and skips the notifications when they
  // are equal.
  d->power = state;
}

NTSTATUS DispatchPnp(AdapterDevice* d, PIRP irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
  switch (sp->MinorFunction) {
    case IRP_MN_START_DEVICE: {
      // The lower drivers must have started the device before the adapter's start routine may use
      // it, so the IRP goes down first and is completed here afterwards.
      NTSTATUS status = ForwardAndWait(d, irp);
      if (NT_SUCCESS(status)) {
        // The start routine runs only if the lower drivers succeeded, and its result becomes the
        // result of the IRP. The device counts as started only when both succeeded.
        status = d->start ? d->start(d->fdo, irp, nullptr) : STATUS_SUCCESS;
        d->started = NT_SUCCESS(status);
      }
      return Complete(irp, status);
    }
    case IRP_MN_QUERY_CAPABILITIES: {
      // The lower drivers fill in the capabilities first; the adapter then sees their values and
      // may change them. A failure from the adapter fails the whole query.
      NTSTATUS status = ForwardAndWait(d, irp);
      if (NT_SUCCESS(status)) {
        IAdapterPowerManagement* pm;
        {
          std::lock_guard<std::mutex> lock(d->mu);
          pm = d->powerManagement;
          if (pm) pm->AddRef();
        }
        if (pm) {
          status = pm->QueryDeviceCapabilities(sp->Parameters.DeviceCapabilities.Capabilities);
          pm->Release();
        }
      }
      return Complete(irp, status);
    }
    case IRP_MN_SURPRISE_REMOVAL: {
      // No new filter opens from now on; handles already open stay usable until their
      // owners close them, and only then does the removal itself come.
      std::lock_guard<std::mutex> lock(d->mu);
      // The subdevices stay in the list with their links disabled. DropEverything frees them when
      // the remove IRP arrives.
      for (auto& sub : d->subdevices) DisableInterfaces(sub);
      d->surpriseRemoved = true;
      d->started = false;
    }
      // A PnP IRP that the driver has handled travels down with success already set; the lower
      // drivers see and may replace that status.
      irp->IoStatus.Status = STATUS_SUCCESS;
      return ForwardAndForget(d, irp);
    case IRP_MN_STOP_DEVICE:
      d->started = false;
      irp->IoStatus.Status = STATUS_SUCCESS;
      return ForwardAndForget(d, irp);
    case IRP_MN_REMOVE_DEVICE: {
      d->started = false;
      // Ports and the power interface are released while the lower device is still attached and
      // the record still exists.
      DropEverything(d);
      irp->IoStatus.Status = STATUS_SUCCESS;
      // Copied out because the device object is still needed after the record that holds the
      // pointer has been deleted.
      PDEVICE_OBJECT fdo = d->fdo;
      PDEVICE_OBJECT lower = d->lower;
      IoSkipCurrentIrpStackLocation(irp);
      NTSTATUS status = IoCallDriver(lower, irp);
      IoDetachDevice(lower);
      // Unlisting comes before the delete, so that AdapterFromDevice cannot hand out a freed
      // record.
      ForgetDevice(d);
      // The device object can outlive IoDeleteDevice while references to it remain. With the slot
      // cleared, a late lookup finds no record and PcDispatchIrp rejects the request.
      Slot(fdo) = nullptr;
      delete d;
      IoDeleteDevice(fdo);
      return status;
    }
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
      irp->IoStatus.Status = STATUS_SUCCESS;
      return ForwardAndForget(d, irp);
    default:
      // An unhandled minor function goes down with its status untouched, as PnP requires, so a
      // lower driver's answer or the initial status survives.
      return ForwardAndForget(d, irp);
  }
}

// Turns both system and device requests into a device state. A query asks the adapter and may be
// refused; a set notifies ports and adapter. Other minor functions are just passed down.
NTSTATUS DispatchPower(AdapterDevice* d, PIRP irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
  if (sp->MinorFunction == IRP_MN_SET_POWER || sp->MinorFunction == IRP_MN_QUERY_POWER) {
    DEVICE_POWER_STATE state;
    if (sp->Parameters.Power.Type == DevicePowerState) {
      state = sp->Parameters.Power.State.DeviceState;
    } else {
      // Working state keeps the device in D0, any sleeping state puts it in D3.
      state = sp->Parameters.Power.State.SystemState == PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3;
    }
    if (sp->MinorFunction == IRP_MN_QUERY_POWER) {
      IAdapterPowerManagement* pm;
      {
        std::lock_guard<std::mutex> lock(d->mu);
        pm = d->powerManagement;
        // Held across the call below, which is made without the lock, in case the interface is
        // unregistered meanwhile.
        if (pm) pm->AddRef();
      }
      NTSTATUS status = STATUS_SUCCESS;
      if (pm) {
        POWER_STATE ps{};
        ps.DeviceState = state;
        status = pm->QueryPowerChangeState(ps);
        pm->Release();
      }
      if (!NT_SUCCESS(status)) {
        // A refused query ends here and never reaches the lower driver, but the next power IRP
        // must still be let through.
        PoStartNextPowerIrp(irp);
        return Complete(irp, status);
      }
    } else if (state != d->power) {
      // Runs only on a real change. A system request to sleep maps to D3 and notifies once; a
      // following device request for D3 finds d->power equal and skips this.
      NotifyPower(d, state);
      POWER_STATE ps{};
      ps.DeviceState = state;
      PoSetPowerState(d->fdo, DevicePowerState, ps);
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
  }
  // Has to be called while this driver's stack location is still current, hence before the skip
  // below.
  PoStartNextPowerIrp(irp);
  IoSkipCurrentIrpStackLocation(irp);
  return PoCallDriver(d->lower, irp);
}

}  // namespace

void Unload(PDRIVER_OBJECT) {}

// The pointer read from the extension is only compared with the listed records, not followed,
// until it is found. A null device, one without an extension, and one that is no longer listed
// give null.
AdapterDevice* AdapterFromDevice(PDEVICE_OBJECT fdo) {
  if (!fdo || !fdo->DeviceExtension) return nullptr;
  std::lock_guard<std::mutex> lock(g_devicesMu);
  AdapterDevice* d = Slot(fdo);
  return std::find(g_devices.begin(), g_devices.end(), d) != g_devices.end() ? d : nullptr;
}

// Drops the pointer only; the caller still has to delete the record.
void ForgetDevice(AdapterDevice* device) {
  std::lock_guard<std::mutex> lock(g_devicesMu);
  std::erase(g_devices, device);
}

// Hands out a copy, so callers can take each record's mutex without holding the list mutex at the
// same time.
std::vector<AdapterDevice*> Devices() {
  std::lock_guard<std::mutex> lock(g_devicesMu);
  return g_devices;
}

// A null forward is recorded as an all-zero structure, so the content ID is still kept.
void RecordForward(ULONG contentId, const DRMFORWARD* forward) {
  std::lock_guard<std::mutex> lock(g_forwardMu);
  g_forwarded.push_back({contentId, forward ? *forward : DRMFORWARD{}});
}

// ---- IUnregisterSubdevice / IUnregisterPhysicalConnection of a port --------------------

NTSTATUS Port::UnregisterSubdevice(PDEVICE_OBJECT DeviceObject, PUNKNOWN Unknown) {
  PAGED_CODE();
  AdapterDevice* d = AdapterFromDevice(DeviceObject);
  Port* port = PortFromUnknown(Unknown);
  // The port is identified by pointer, not by name, and a port that isn't registered on this
  // device gives STATUS_NOT_FOUND below.
  if (!d || !port) return STATUS_INVALID_PARAMETER;
  AdapterDevice::Subdevice gone;
  {
    std::lock_guard<std::mutex> lock(d->mu);
    auto it = std::find_if(d->subdevices.begin(), d->subdevices.end(), [&](auto& s) { return s.port == port; });
    if (it == d->subdevices.end()) return STATUS_NOT_FOUND;
    // The entry is moved out before the erase so that ReleaseSubdevice can work on it after the
    // lock is gone.
    gone = std::move(*it);
    d->subdevices.erase(it);
  }
  ReleaseSubdevice(gone);
  return STATUS_SUCCESS;
}

// All four values must match, and direction counts: a connection registered from A to B is not
// found as B to A. One call removes one entry, so a connection registered twice needs two calls.
NTSTATUS Port::UnregisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown, ULONG FromPin,
                                            PUNKNOWN ToUnknown, ULONG ToPin) {
  AdapterDevice* d = AdapterFromDevice(DeviceObject);
  Port* from = PortFromUnknown(FromUnknown);
  Port* to = PortFromUnknown(ToUnknown);
  if (!d || !from || !to) return STATUS_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(d->mu);
  auto it = std::find_if(d->connections.begin(), d->connections.end(), [&](const AdapterDevice::Connection& c) {
    return c.from == from && c.fromPin == FromPin && c.to == to && c.toPin == ToPin;
  });
  if (it == d->connections.end()) return STATUS_NOT_FOUND;
  d->connections.erase(it);
  return STATUS_SUCCESS;
}

NTSTATUS Port::UnregisterPhysicalConnectionToExternal(PDEVICE_OBJECT, PUNKNOWN, ULONG, PUNICODE_STRING, ULONG) {
  return STATUS_NOT_FOUND;  // connections to other devices are never registered here
}

NTSTATUS Port::UnregisterPhysicalConnectionFromExternal(PDEVICE_OBJECT, PUNICODE_STRING, ULONG, PUNKNOWN, ULONG) {
  return STATUS_NOT_FOUND;
}

}  // namespace portcls::detail

using portcls::detail::AdapterDevice;
using portcls::detail::AdapterFromDevice;
using portcls::detail::Port;
using portcls::detail::PortFromUnknown;

NTSTATUS PcDispatchIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  if (!DeviceObject || !Irp) return STATUS_INVALID_PARAMETER;
  AdapterDevice* d = AdapterFromDevice(DeviceObject);
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  // A device without a record still gets its IRP completed, since an IRP that is neither completed
  // nor forwarded would leave its sender waiting.
  if (!d) return portcls::detail::Complete(Irp, STATUS_INVALID_DEVICE_REQUEST);
  switch (sp->MajorFunction) {
    case IRP_MJ_PNP:
      return portcls::detail::DispatchPnp(d, Irp);
    case IRP_MJ_POWER:
      return portcls::detail::DispatchPower(d, Irp);
    case IRP_MJ_SYSTEM_CONTROL:
      // System control requests are not handled here, so they go down the stack unchanged.
      return portcls::detail::ForwardAndForget(d, Irp);
    case IRP_MJ_CREATE:
      return portcls::detail::DispatchKsCreate(d, Irp);
    case IRP_MJ_CLEANUP:
      // Cleanup, close and device control are given only the IRP; create is the one KS request
      // that also gets the record.
      return portcls::detail::DispatchKsCleanup(Irp);
    case IRP_MJ_CLOSE:
      return portcls::detail::DispatchKsClose(Irp);
    case IRP_MJ_DEVICE_CONTROL:
      return portcls::detail::DispatchKsDeviceControl(Irp);
    default:
      // Zeroed so that the failed request doesn't report a byte count left in the IRP.
      Irp->IoStatus.Information = 0;
      return portcls::detail::Complete(Irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

// Completes the IRP, which the caller may not touch afterwards. The device object is only checked
// for null.
NTSTATUS PcCompleteIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp, NTSTATUS Status) {
  if (!DeviceObject || !Irp) return STATUS_INVALID_PARAMETER;
  Irp->IoStatus.Status = Status;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return Status;
}

NTSTATUS PcInitializeAdapterDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING /*RegistryPathName*/,
                                   PDRIVER_ADD_DEVICE AddDevice) {
  PAGED_CODE();
  if (!DriverObject || !AddDevice || !DriverObject->DriverExtension) return STATUS_INVALID_PARAMETER;
  DriverObject->DriverExtension->AddDevice = AddDevice;
  // Each slot is filled, so a major function without a case in PcDispatchIrp ends in its default
  // branch.
  for (auto& f : DriverObject->MajorFunction) f = PcDispatchIrp;
  // An adapter may install its own unload routine afterwards; without one the driver
  // can still be unloaded once its devices are gone.
  if (!DriverObject->DriverUnload) DriverObject->DriverUnload = portcls::detail::Unload;
  return STATUS_SUCCESS;
}

NTSTATUS PcAddAdapterDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject,
                            PCPFNSTARTDEVICE StartDevice, ULONG MaxObjects, ULONG DeviceExtensionSize) {
  PAGED_CODE();
  if (!DriverObject || !PhysicalDeviceObject || !StartDevice) return STATUS_INVALID_PARAMETER;
  // Zero asks for the default size. A smaller non-zero size is refused, because the front of the
  // extension belongs to port-class and holds the record pointer.
  if (DeviceExtensionSize == 0) DeviceExtensionSize = PORT_CLASS_DEVICE_EXTENSION_SIZE;
  if (DeviceExtensionSize < PORT_CLASS_DEVICE_EXTENSION_SIZE) return STATUS_INVALID_PARAMETER;
  PDEVICE_OBJECT fdo = nullptr;
  NTSTATUS status = IoCreateDevice(DriverObject, DeviceExtensionSize, nullptr, FILE_DEVICE_KS,
                                   FILE_AUTOGENERATED_DEVICE_NAME | FILE_DEVICE_SECURE_OPEN, FALSE, &fdo);
  if (!NT_SUCCESS(status)) return status;
  auto* d = new AdapterDevice();
  d->fdo = fdo;
  d->pdo = PhysicalDeviceObject;
  d->start = StartDevice;
  d->maxObjects = MaxObjects;
  d->lower = IoAttachDeviceToDeviceStack(fdo, PhysicalDeviceObject);
  // Without a lower device no IRP could be forwarded, so the record and the device object are
  // undone. Nothing has been listed yet, so no lookup can find them.
  if (!d->lower) {
    delete d;
    IoDeleteDevice(fdo);
    return STATUS_DEVICE_REMOVED;
  }
  // Clears the whole extension, the adapter's own part included. It must come before the slot is
  // written, or it would wipe the record pointer.
  std::memset(fdo->DeviceExtension, 0, DeviceExtensionSize);
  portcls::detail::Slot(fdo) = d;
  {
    std::lock_guard<std::mutex> lock(portcls::detail::g_devicesMu);
    // From here on AdapterFromDevice accepts the device, so the record has to be complete by now.
    portcls::detail::g_devices.push_back(d);
  }
  fdo->Flags |= DO_POWER_PAGABLE;
  // Done last: the I/O manager refuses opens while this flag is set, and AddDevice has to clear it
  // itself for a device it creates.
  fdo->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

NTSTATUS PcGetDeviceProperty(PVOID DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                             PVOID PropertyBuffer, PULONG ResultLength) {
  PAGED_CODE();
  AdapterDevice* d = AdapterFromDevice(static_cast<PDEVICE_OBJECT>(DeviceObject));
  if (!d) return STATUS_INVALID_PARAMETER;
  // The property is asked of the physical device object, since IoGetDeviceProperty doesn't accept
  // the functional one.
  return IoGetDeviceProperty(d->pdo, DeviceProperty, BufferLength, PropertyBuffer, ResultLength);
}

// Checks the request under the lock, makes the device interfaces without it, then takes the lock
// again to add the entry. The name is compared once more at the end because the list may have
// changed in between.
NTSTATUS PcRegisterSubdevice(PDEVICE_OBJECT DeviceObject, PWSTR Name, PUNKNOWN Unknown) {
  PAGED_CODE();
  AdapterDevice* d = AdapterFromDevice(DeviceObject);
  Port* port = PortFromUnknown(Unknown);
  if (!d || !Name || !Name[0] || !port) return STATUS_INVALID_PARAMETER;
  // The port must have been initialised for this same device; its descriptor and interfaces are
  // used below.
  if (!port->initialized() || port->device() != DeviceObject) return STATUS_INVALID_DEVICE_REQUEST;
  std::u16string name(Name);
  {
    std::lock_guard<std::mutex> lock(d->mu);
    for (auto& s : d->subdevices) {
      // Names collide without regard to ASCII case, and a port can't be registered a second time
      // under another name.
      if (portcls::detail::Lower(s.name) == portcls::detail::Lower(name)) return STATUS_OBJECT_NAME_COLLISION;
      if (s.port == port) return STATUS_OBJECT_NAME_COLLISION;
    }
    // With maxObjects 2 and two subdevices listed, 2 >= 2 refuses the third.
    if (d->subdevices.size() >= d->maxObjects) return STATUS_ALLOTTED_SPACE_EXCEEDED;
  }
  AdapterDevice::Subdevice sub;
  sub.name = name;
  // Set before the loop so that ReleaseSubdevice, called when a later category fails, also
  // disables the links already made.
  sub.enabled = true;  // each link is enabled as it is made
  UNICODE_STRING reference;
  RtlInitUnicodeString(&reference, Name);
  const PCFILTER_DESCRIPTOR* desc = port->descriptor();
  for (ULONG i = 0; i < desc->CategoryCount; ++i) {
    UNICODE_STRING link{};
    // One interface per category, with the subdevice name as reference string, which tells apart
    // the subdevices of one device. A filter with no categories gets no links but is still
    // registered.
    NTSTATUS status = IoRegisterDeviceInterface(d->pdo, &desc->Categories[i], &reference, &link);
    if (NT_SUCCESS(status)) status = IoSetDeviceInterfaceState(&link, TRUE);
    if (!NT_SUCCESS(status)) {
      // The failing link isn't in sub.links yet, so it is freed here; the earlier ones are freed
      // by ReleaseSubdevice.
      if (link.Buffer) RtlFreeUnicodeString(&link);
      portcls::detail::ReleaseSubdevice(sub);
      return status;
    }
    sub.links.push_back(link);
  }
  // Taken only after the loop, so the failure path above has no port to release. ReleaseSubdevice
  // gives this reference back through the same interface.
  static_cast<IPortTopology*>(port)->AddRef();
  sub.port = port;
  std::lock_guard<std::mutex> lock(d->mu);
  // A second registration under the same name raced us while the interfaces were made.
  for (auto& s : d->subdevices)
    if (portcls::detail::Lower(s.name) == portcls::detail::Lower(name)) {
      portcls::detail::ReleaseSubdevice(sub);
      return STATUS_OBJECT_NAME_COLLISION;
    }
  d->subdevices.push_back(std::move(sub));
  return STATUS_SUCCESS;
}

NTSTATUS PcRegisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown, ULONG FromPin,
                                      PUNKNOWN ToUnknown, ULONG ToPin) {
  PAGED_CODE();
  AdapterDevice* d = AdapterFromDevice(DeviceObject);
  Port* from = PortFromUnknown(FromUnknown);
  Port* to = PortFromUnknown(ToUnknown);
  // A port can't be connected to itself.
  if (!d || !from || !to || from == to) return STATUS_INVALID_PARAMETER;
  if (!from->initialized() || !to->initialized()) return STATUS_INVALID_DEVICE_REQUEST;
  if (!from->pin(FromPin) || !to->pin(ToPin)) return STATUS_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(d->mu);
  // Neither port is referenced or has to be registered as a subdevice, and an equal connection is
  // added again without complaint. Connections() shows an empty name for an unregistered port.
  d->connections.push_back({from, FromPin, to, ToPin});
  return STATUS_SUCCESS;
}

NTSTATUS PcRegisterAdapterPowerManagement(PUNKNOWN Unknown, PVOID pvContext1) {
  PAGED_CODE();
  AdapterDevice* d = AdapterFromDevice(static_cast<PDEVICE_OBJECT>(pvContext1));
  if (!d || !Unknown) return STATUS_INVALID_PARAMETER;
  PVOID pm = nullptr;
  // A successful QueryInterface returns a reference, which the record keeps until it is replaced,
  // unregistered or the device is removed.
  NTSTATUS status = Unknown->QueryInterface(IID_IAdapterPowerManagement, &pm);
  if (!NT_SUCCESS(status)) return status;
  std::lock_guard<std::mutex> lock(d->mu);
  // A second registration replaces the first, whose reference is given back here.
  if (d->powerManagement) d->powerManagement->Release();
  d->powerManagement = static_cast<IAdapterPowerManagement*>(pm);
  return STATUS_SUCCESS;
}

NTSTATUS PcUnregisterAdapterPowerManagement(PDEVICE_OBJECT DeviceObject) {
  AdapterDevice* d = AdapterFromDevice(DeviceObject);
  if (!d) return STATUS_INVALID_PARAMETER;
  IAdapterPowerManagement* pm;
  {
    std::lock_guard<std::mutex> lock(d->mu);
    pm = d->powerManagement;
    // Cleared under the lock, so of two callers only one gets the pointer and releases it; the
    // other gets STATUS_NOT_FOUND.
    d->powerManagement = nullptr;
  }
  if (!pm) return STATUS_NOT_FOUND;
  pm->Release();
  return STATUS_SUCCESS;
}

// Stores a copy of the request for ForwardedContent to report, and succeeds for any non-null
// forward structure.
NTSTATUS PcForwardContentToDeviceObject(ULONG ContentId, PVOID /*Reserved*/, PCDRMFORWARD DrmForward) {
  if (!DrmForward) return STATUS_INVALID_PARAMETER;
  portcls::detail::RecordForward(ContentId, DrmForward);
  return STATUS_SUCCESS;
}

NTSTATUS DrmForwardContentToDeviceObject(ULONG ContentId, PVOID Reserved, PCDRMFORWARD DrmForward) {
  return PcForwardContentToDeviceObject(ContentId, Reserved, DrmForward);
}

namespace portcls::test {

std::vector<SubdeviceInfo> Subdevices(PDEVICE_OBJECT device) {
  std::vector<SubdeviceInfo> out;
  for (AdapterDevice* d : detail::Devices()) {
    // A null device means all devices.
    if (device && d->fdo != device) continue;
    std::lock_guard<std::mutex> lock(d->mu);
    for (auto& s : d->subdevices) {
      SubdeviceInfo info{d->fdo, s.name, static_cast<IPortTopology*>(s.port), {}, {}};
      const PCFILTER_DESCRIPTOR* desc = s.port->descriptor();
      for (ULONG i = 0; i < desc->CategoryCount; ++i) info.categories.push_back(desc->Categories[i]);
      // Length counts bytes, so a 12-byte link with 2-byte characters yields 6 characters. The
      // length is passed on, so no terminator is needed.
      for (auto& l : s.links) info.interfaces.emplace_back(l.Buffer, l.Length / sizeof(WCHAR));
      out.push_back(std::move(info));
    }
  }
  return out;
}

std::vector<ConnectionInfo> Connections(PDEVICE_OBJECT device) {
  std::vector<ConnectionInfo> out;
  for (AdapterDevice* d : detail::Devices()) {
    if (device && d->fdo != device) continue;
    std::lock_guard<std::mutex> lock(d->mu);
    // Gives an empty name for a port that isn't in this device's subdevice list. The lock taken
    // above must be held.
    auto nameOf = [&](Port* p) {
      for (auto& s : d->subdevices)
        if (s.port == p) return s.name;
      return std::u16string();
    };
    for (auto& c : d->connections)
      out.push_back({d->fdo, nameOf(c.from), c.fromPin, nameOf(c.to), c.toPin, static_cast<IPortTopology*>(c.from),
                     static_cast<IPortTopology*>(c.to)});
  }
  return out;
}

std::size_t AdapterDevices() { return detail::Devices().size(); }

std::vector<ForwardRecord> ForwardedContent() {
  std::lock_guard<std::mutex> lock(detail::g_forwardMu);
  return detail::g_forwarded;
}

void ClearForwardedContent() {
  std::lock_guard<std::mutex> lock(detail::g_forwardMu);
  detail::g_forwarded.clear();
}

}  // namespace portcls::test
