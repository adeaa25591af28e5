/*
 * Binds one class-specific USB audio descriptor to the logical units made from it and carries
 * control requests to the device. BeginInit checks the descriptor and passes it to SetDescriptor,
 * which stores a private copy, the borrowed device and a unit list; until that list exists the
 * unit functions fail or do nothing. AddUnit puts units at the head, and ChainUnits links
 * neighbours by id once they are all in place. SetHeadSourceIds then connects the head to other
 * entities, while GetOutputUnitId names the tail for what follows. SendControlRequest takes the
 * entity id from the stored copy.
 */
#include "USBUnit.h"

#include <usb.h>
#include <usbaudio.h>
#include <usbdlib.h>

#include "IUSBDev.h"

#include "USBDescriptorValidate.h"
#include "USBTrace.h"

namespace {

// Kinds of logical units that have exactly one source, the one the chain sets.
bool TakesChainedSource(ULONG kind) {
  // Selector and sum units are left out because they can have several sources; SetHeadSourceIds
  // gives them a whole source list instead.
  switch (kind) {
    case UnitKindOutputTerminal:
    case UnitKindMute:
    case UnitKindVolume:
    case UnitKindAgc:
    case UnitKindLoudness:
    case UnitKindInputGainPad:
    case UnitKindBass:
    case UnitKindMid:
    case UnitKindTreble:
    case UnitKindTerminalType:
    case UnitKindDevSpecificControl:
    case UnitKindDeviceSwitch:
    case UnitKindDevSpecificSwitch:
    case UnitKindValueArray:
    case UnitKindExtSwitchA:
    case UnitKindExtSwitchB:
    case UnitKindExtSwitchC:
    case UnitKindEffect:
      return true;
    default:
      return false;
  }
}

// Replaces the first source of `unit`, keeping the rest.
void SetFirstSource(PAUDIOUNIT unit, ULONG id) {
  // With no source or one, the unit is simply initialised with the new id. With more, the list is
  // read back, entry 0 replaced and the whole list set again, so {4, 9} with id 7 becomes {7, 9}.
  // Without memory for the list the unit keeps its old sources.
  ULONG count = unit->GetNumOfSource();
  if (count <= 1) {
    unit->Init(1, &id);
    return;
  }
  auto* ids = static_cast<PULONG>(ExAllocatePoolWithTag(PagedPool, count * sizeof(ULONG), TAG_TEMP));
  if (!ids) return;
  if (NT_SUCCESS(unit->GetSourceIds(&count, ids)) && count > 0) {
    ids[0] = id;
    unit->Init(count, ids);
  }
  ExFreePoolWithTag(ids, TAG_TEMP);
}

}  // namespace

CUSBUnit::CUSBUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CAudioUnit(UnknownOuter, UnitId, 0), m_Device(nullptr), m_Descriptor(nullptr), m_Units(nullptr) {}

CUSBUnit::~CUSBUnit() {
  if (m_Descriptor) {
    ExFreePoolWithTag(m_Descriptor, TAG_AUAT);
    m_Descriptor = nullptr;
  }
  if (m_Units) {
    PVOID element = nullptr;
    // Gives back the reference AddUnit took for each unit; the list itself holds plain pointers.
    while (m_Units->RemoveHead(&element)) {
      static_cast<PAUDIOUNIT>(element)->Release();
    }
    delete m_Units;
    m_Units = nullptr;
  }
}

STDMETHODIMP_(NTSTATUS) CUSBUnit::SetDescriptor(const UCHAR* Descriptor, PVOID Device) {
  PAGED_CODE();
  if (!Descriptor || !Device) {
    return STATUS_INVALID_PARAMETER;
  }
  const ULONG length = Descriptor[0];
  // The new copy is made before the old one is freed, so a failure leaves the previous descriptor
  // and device in place.
  auto* copy = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, length ? length : 1, TAG_AUAT));
  // Created once and kept on a later call, so units already added survive a new descriptor.
  if (!m_Units) {
    m_Units = new (NonPagedPoolNx, TAG_AUAT) CObjectList();
  }
  if (!copy || !m_Units) {
    if (copy) ExFreePoolWithTag(copy, TAG_AUAT);
    USB_TRACE("CUSBUnit::SetDescriptor no memory for a %u-byte descriptor", length);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  RtlCopyMemory(copy, Descriptor, length);
  if (m_Descriptor) ExFreePoolWithTag(m_Descriptor, TAG_AUAT);
  m_Descriptor = copy;
  m_Device = Device;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBUnit::CheckUpdateUnit(ULONG, ULONG, PULONG UnitId) {
  PAGED_CODE();
  PVOID element = nullptr;
  // The answer is unambiguous only with exactly one logical unit; an empty list or a longer one
  // fails.
  if (!UnitId || !m_Units || m_Units->GetCount() != 1 || !m_Units->GetAt(0, &element)) {
    return STATUS_UNSUCCESSFUL;
  }
  *UnitId = static_cast<PAUDIOUNIT>(element)->GetUnitId();
  return STATUS_SUCCESS;
}

NTSTATUS CUSBUnit::AddUnit(PAUDIOUNIT Unit) {
  PAGED_CODE();
  if (!Unit) {
    return STATUS_INVALID_PARAMETER;
  }
  if (!m_Units) {
    return STATUS_UNSUCCESSFUL;
  }
  // The list's reference is taken before the unit becomes reachable through it, and dropped again
  // if the insertion fails.
  Unit->AddRef();
  if (!m_Units->AddHead(Unit)) {
    Unit->Release();
    return STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}

NTSTATUS CUSBUnit::GetUnitCount(PULONG Count) {
  PAGED_CODE();
  if (!Count || !m_Units) {
    return STATUS_UNSUCCESSFUL;
  }
  *Count = m_Units->GetCount();
  return STATUS_SUCCESS;
}

NTSTATUS CUSBUnit::GetUnitAt(ULONG Index, PAUDIOUNIT* Unit) {
  PAGED_CODE();
  PVOID element = nullptr;
  if (!Unit || !m_Units || !m_Units->GetAt(Index, &element)) {
    return STATUS_UNSUCCESSFUL;
  }
  *Unit = static_cast<PAUDIOUNIT>(element);
  return STATUS_SUCCESS;
}

NTSTATUS CUSBUnit::GetOutputUnitId(PULONG UnitId) {
  PAGED_CODE();
  PVOID element = nullptr;
  // The empty check must come before the subtraction: a count of 0 minus 1 would wrap to
  // 0xFFFFFFFF.
  if (!UnitId || !m_Units || m_Units->IsEmpty() || !m_Units->GetAt(m_Units->GetCount() - 1, &element)) {
    return STATUS_UNSUCCESSFUL;
  }
  *UnitId = static_cast<PAUDIOUNIT>(element)->GetUnitId();
  return STATUS_SUCCESS;
}

NTSTATUS CUSBUnit::SetHeadSourceIds(ULONG Count, const ULONG* Ids) {
  PAGED_CODE();
  PVOID element = nullptr;
  if (!Ids || !m_Units || !m_Units->GetAt(0, &element)) {
    return STATUS_UNSUCCESSFUL;
  }
  auto* head = static_cast<PAUDIOUNIT>(element);
  const ULONG kind = head->GetUnitType();
  if (kind == UnitKindSelector || kind == UnitKindSum) {
    // A count that differs from the unit's own leaves its sources alone, and the call still
    // returns success.
    if (Count == head->GetNumOfSource()) {
      head->Init(Count, Ids);
    }
  } else if (TakesChainedSource(kind) && Count > 0) {
    SetFirstSource(head, Ids[0]);
  }
  return STATUS_SUCCESS;
}

void CUSBUnit::ChainUnits() {
  PAGED_CODE();
  if (!m_Units) return;
  PVOID position = m_Units->GetHeadPosition();
  PVOID element = nullptr;
  if (!m_Units->GetNext(&position, &element)) return;
  // Holds the id the next unit is fed from. For a list 5, 6, 7 of single-source units, 6 gets
  // source 5 and 7 gets source 6; the head's own source is left to SetHeadSourceIds.
  ULONG running = static_cast<PAUDIOUNIT>(element)->GetUnitId();
  while (m_Units->GetNext(&position, &element)) {
    auto* unit = static_cast<PAUDIOUNIT>(element);
    const ULONG kind = unit->GetUnitType();
    // The chain also reaches the reserved effect kind, which a head never is.
    if (TakesChainedSource(kind) || kind == UnitKindReservedEffect) {
      SetFirstSource(unit, running);
    }
    // An output terminal ends a branch, so it does not become a source: if 6 above were one, both
    // 6 and 7 would be fed from 5.
    if (kind != UnitKindOutputTerminal) {
      running = unit->GetUnitId();
    }
  }
}

NTSTATUS CUSBUnit::BeginInit(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal, UCHAR Protocol, UCHAR Subtype) {
  PAGED_CODE();
  // The length is tested before bytes 1 and 2 are read, as a shorter descriptor does not have
  // them.
  if (!Descriptor || !Device || !Hal || Descriptor[0] < 3 || Descriptor[1] != USB_AUDIO_CS_INTERFACE ||
      Descriptor[2] != Subtype) {
    return STATUS_INVALID_PARAMETER;
  }
  const USB_AUDIO_INTERFACE_INFO info = {0, 0, 0, USB_AUDIO_SUBCLASS_AUDIOCONTROL, Protocol};
  // The check returns the text of the broken rule, or null when the descriptor passes.
  if (PCSTR rule = USBAudioCheckDescriptor(&info, Descriptor, Descriptor[0])) {
    USB_TRACE("CUSBUnit::BeginInit subtype 0x%02X rejected: %s", Subtype, rule);
    return STATUS_INVALID_PARAMETER;
  }
  return SetDescriptor(Descriptor, Device);
}

NTSTATUS CUSBUnit::SendControlRequest(BOOLEAN Vendor, BOOLEAN In, UCHAR Request, USHORT Value, PVOID Buffer,
                                      ULONG Length, PULONG Transferred) {
  PAGED_CODE();
  if (Transferred) *Transferred = 0;
  if (!m_Device || !m_Descriptor || m_Descriptor[0] < 4) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  PUSBDEV device = nullptr;
  if (!NT_SUCCESS(static_cast<PUNKNOWN>(m_Device)->QueryInterface(IID_IUSBDev, reinterpret_cast<PVOID*>(&device))) ||
      !device) {
    USB_TRACE("CUSBUnit::SendControlRequest entity %u: the device has no IUSBDev", m_Descriptor[3]);
    return STATUS_INVALID_DEVICE_STATE;
  }
  // Entity 11 on audio-control interface 0 gives 0x0B00.
  const auto index = static_cast<USHORT>((m_Descriptor[3] << 8) | device->GetAudioInterfaceNumber());
  URB urb;
  RtlZeroMemory(&urb, sizeof(urb));
  UsbBuildVendorRequest(&urb, Vendor ? URB_FUNCTION_VENDOR_INTERFACE : URB_FUNCTION_CLASS_INTERFACE,
                        sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                        In ? USBD_TRANSFER_DIRECTION_IN : USBD_TRANSFER_DIRECTION_OUT, 0, Request, Value, index, Buffer,
                        nullptr, Length, nullptr);
  const NTSTATUS status = device->SendIrpWithTimeout(&urb);
  device->Release();
  // After completion the URB's length field holds the bytes really moved; on failure the caller
  // keeps the 0 set at entry.
  if (Transferred && NT_SUCCESS(status)) *Transferred = urb.UrbControlVendorClassRequest.TransferBufferLength;
  if (!NT_SUCCESS(status)) {
    USB_TRACE("CUSBUnit::SendControlRequest request 0x%02X value 0x%04X index 0x%04X status %x", Request, Value, index,
              status);
  }
  return status;
}
