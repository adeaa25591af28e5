/*
 * Carries out ownership and lookup steps on objects the caller passes in, keeping no state of its
 * own. The unit list and the pipe information are reached through the address of the caller's
 * pointer, where null means not made yet. Units can be added only after the list is created, and
 * releasing it resets the pointer, so creating and releasing can both be repeated.
 */
#include "HalUsbShared.h"

#include <cstring>

#include "HalUAC10.h"
#include "USBStreamEngine.h"

NTSTATUS UsbCreateUnitList(CObjectList** List, ULONG Tag) {
  PAGED_CODE();
  if (!*List) {
    *List = new (NonPagedPoolNx, Tag) CObjectList();
    if (!*List) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  return STATUS_SUCCESS;
}

void UsbReleaseUnitList(CObjectList** List) {
  if (*List) {
    PVOID entry = nullptr;
    // Each entry carries the reference taken when it was added, so it is released here before the
    // list itself goes.
    while ((*List)->RemoveHead(&entry)) {
      static_cast<PUSBUNIT>(entry)->Release();
    }
    delete *List;
    *List = nullptr;
  }
}

NTSTATUS UsbAddUnitToList(CObjectList* List, PUSBUNIT Unit) {
  PAGED_CODE();
  if (!Unit) {
    return STATUS_INVALID_PARAMETER;
  }
  if (!List) {
    return STATUS_UNSUCCESSFUL;
  }
  // The reference is taken before the unit becomes reachable through the list, and given back if
  // the insertion fails.
  Unit->AddRef();
  if (!List->AddHead(Unit)) {
    Unit->Release();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  return STATUS_SUCCESS;
}

NTSTATUS UsbHalCallbackObject(PCALLBACK_OBJECT Object, PCALLBACK_OBJECT* Callback) {
  if (!Callback) {
    return STATUS_UNSUCCESSFUL;
  }
  *Callback = Object;
  return STATUS_SUCCESS;
}

NTSTATUS UsbHalCapsOfEngine(CAudioHal* Hal, ULONG EngineIndex, PHAL_CAPS Caps) {
  PAGED_CODE();
  ULONG type = 0;
  ULONG terminal = 0;
  const ULONG engines = Hal->GetStreamEngineCount();
  if (engines > 0) {
    // With 2 engines, index 5 becomes 1. The enclosing test keeps engines - 1 from wrapping when
    // there are none.
    const ULONG index = EngineIndex < engines ? EngineIndex : engines - 1;
    PSTREAMENGINE engine = nullptr;
    if (NT_SUCCESS(Hal->GetStreamEngine(index, &engine)) && engine) {
      type = engine->GetEngineType();
      terminal = engine->GetTerminalType();
    }
  }
  NTSTATUS status = static_cast<PAUDIOHAL>(Hal)->GetHalCapsFor(type, terminal, Caps);
  return NT_SUCCESS(status) ? STATUS_SUCCESS : status;
}

NTSTATUS UsbKeepInterfaceInfo(const USBD_INTERFACE_INFORMATION& Returned, PUSBD_INTERFACE_INFORMATION* Info) {
  UsbFreeInterfaceInfo(Info);
  const USHORT length = Returned.Length;
  // The size test comes first because the unsigned subtraction below would wrap for a shorter
  // length and let any pipe count through.
  if (length >= GET_USBD_INTERFACE_SIZE(0) &&
      Returned.NumberOfPipes <= (length - GET_USBD_INTERFACE_SIZE(0)) / sizeof(USBD_PIPE_INFORMATION)) {
    *Info = static_cast<PUSBD_INTERFACE_INFORMATION>(ExAllocatePoolWithTag(NonPagedPoolNx, length, TAG_URB));
  }
  // The old copy was freed and nulled above, so a rejected length and a failed allocation both end
  // here.
  if (!*Info) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  std::memcpy(*Info, &Returned, length);
  return STATUS_SUCCESS;
}

void UsbFreeInterfaceInfo(PUSBD_INTERFACE_INFORMATION* Info) {
  if (*Info) {
    ExFreePoolWithTag(*Info, TAG_URB);
    *Info = nullptr;
  }
}

bool UsbTakeTerminalTypeChange(PSTREAMENGINE Engine) {
  PAGED_CODE();
  const ULONG units = Engine->GetUnitCount();
  for (ULONG u = 0; u < units; ++u) {
    PAUDIOUNIT unit = nullptr;
    if (!NT_SUCCESS(Engine->GetUnit(u, &unit)) || !unit || unit->GetUnitType() != UnitKindTerminalType) {
      continue;
    }
    bool changed = false;
    PTERMINALTYPECONTROL control = nullptr;
    if (NT_SUCCESS(unit->QueryInterface(IID_ITerminalTypeControl, reinterpret_cast<PVOID*>(&control))) && control) {
      changed = control->IsTypeChanged() != 0;
      if (changed) {
        control->ClearTypeChanged();
      }
      control->Release();
    }
    // The first terminal-type unit decides the result, even when unchanged; later ones are not
    // asked.
    return changed;
  }
  return false;
}

ULONG UsbEngineNameCounter(PDEVICE_OBJECT DeviceObject, ULONG Type, bool Render) {
  if (!DeviceObject || !DeviceObject->DeviceExtension || Type >= sizeof(ADAPTER_NAME_COUNTERS_VIEW::RenderNameCounters)) {
    return 0;
  }
  // The byte pointer cast makes the offset count in bytes.
  auto* adapterRecord = reinterpret_cast<PADAPTER_NAME_COUNTERS_VIEW>(static_cast<PUCHAR>(DeviceObject->DeviceExtension) +
                                                                      PORT_CLASS_DEVICE_EXTENSION_SIZE);
  return Render ? adapterRecord->RenderNameCounters[Type] : adapterRecord->CaptureNameCounters[Type];
}
