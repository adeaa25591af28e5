/*
 * Sets up UAC 2.0 mixer and extension units with one shared path, since for this driver they
 * differ only in subtype and in where the source count stands. The two entry points pass their
 * subtype to InitMixerOrExtension20, which checks the object's class, runs BeginInit and then
 * InitMixerUnit, and chains the units at the end. InitMixerUnit takes the subtype from the
 * descriptor, records the sources and adds one CUSBSumUnit to the HAL.
 */
#include "USBUAUnitMixer20.h"

#include <usbaudio.h>

#include "USBTrace.h"
#include "USBUAUnitAdd.h"
#include "USBUAUnitSum.h"

namespace {

// Where bNrInPins stands: the extension unit has wExtensionCode before it.
ULONG SourceCountAt(UCHAR subtype) { return subtype == USB_AUDIO2_AC_EXTENSION_UNIT ? 6 : 4; }

}  // namespace

// The class check comes before BeginInit, so an object of another class is refused before any
// set-up starts. The face's reference is held until the end and released on success and failure
// alike.
NTSTATUS CUSBUnit::InitMixerOrExtension20(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal, UCHAR Subtype) {
  PAGED_CODE();
  PVOID face = nullptr;
  if (!NT_SUCCESS(QueryInterface(IID_IUSB20MixerUnit, &face)) || !face) {
    return STATUS_INVALID_PARAMETER;
  }
  // Only the mixer class answers the identifier, so this object is one.
  auto* mixer = static_cast<CUSB20MixerUnit*>(static_cast<CUSBUnit*>(static_cast<PAUDIOUNIT>(face)));
  NTSTATUS status = BeginInit(Descriptor, Device, Hal, USB_AUDIO_PROTOCOL_IP_VERSION_02_00, Subtype);
  if (NT_SUCCESS(status)) {
    status = mixer->InitMixerUnit(Hal);
  }
  if (NT_SUCCESS(status)) {
    ChainUnits();
  }
  static_cast<PAUDIOUNIT>(face)->Release();
  return status;
}

NTSTATUS CUSBUnit::InitMixerUnit20(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal) {
  PAGED_CODE();
  return InitMixerOrExtension20(Descriptor, Device, Hal, USB_AUDIO_AC_MIXER_UNIT);
}

NTSTATUS CUSBUnit::InitExtensionUnit20(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal) {
  PAGED_CODE();
  return InitMixerOrExtension20(Descriptor, Device, Hal, USB_AUDIO2_AC_EXTENSION_UNIT);
}

NTSTATUS CUSB20MixerUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  if (Interface && IsEqualGUID(InterfaceId, IID_IUSB20MixerUnit)) {
    *Interface = PVOID(static_cast<PAUDIOUNIT>(this));
    static_cast<PAUDIOUNIT>(this)->AddRef();
    return STATUS_SUCCESS;
  }
  return CUSBUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
}

NTSTATUS CUSB20MixerUnit::InitMixerUnit(PAUDIOHAL Hal) {
  PAGED_CODE();
  if (!Hal || !m_Descriptor || m_Descriptor[1] != USB_AUDIO_CS_INTERFACE ||
      (m_Descriptor[2] != USB_AUDIO_AC_MIXER_UNIT && m_Descriptor[2] != USB_AUDIO2_AC_EXTENSION_UNIT)) {
    return STATUS_INVALID_PARAMETER;
  }
  const UCHAR subtype = m_Descriptor[2];
  const ULONG countAt = SourceCountAt(subtype);
  // The descriptor check placed every source id inside bLength; a copy too short
  // for the count itself has none.
  if (m_Descriptor[0] <= countAt) {
    return STATUS_INVALID_PARAMETER;
  }
  m_UnitId = m_Descriptor[3];
  m_UnitKind = subtype;
  const ULONG count = m_Descriptor[countAt];
  // The length must cover the count byte and every id after it. An extension unit with 2 sources
  // has countAt 6 and needs 6 + 1 + 2 = 9 bytes, so a length of 8 is refused before an id is read.
  if (countAt + 1 + count > m_Descriptor[0]) {
    return STATUS_INVALID_PARAMETER;
  }
  auto* sources = static_cast<PULONG>(
      ExAllocatePoolWithTag(PagedPool, count ? SIZE_T(count) * sizeof(ULONG) : sizeof(ULONG), TAG_UA20));
  if (!sources) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  for (ULONG i = 0; i < count; ++i) {
    sources[i] = m_Descriptor[countAt + 1 + i];
  }
  NTSTATUS status = SetSourceList(count, sources);
  // Freed before the status is tested, so the failure return does not leak the list.
  ExFreePoolWithTag(sources, TAG_UA20);
  if (!NT_SUCCESS(status)) {
    return status;
  }

  auto* unit = new (NonPagedPoolNx, TAG_UA20) CUSBSumUnit(nullptr, Hal->GetUnitCount());
  if (!unit) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // Held across the initialiser and the add, then dropped by the one Release below on either
  // outcome.
  unit->AddRef();
  status = unit->InitFromMixer(static_cast<PAUDIOUNIT>(this));
  if (NT_SUCCESS(status)) {
    status = USBUnitAddLogicalUnit(Hal, this, static_cast<PAUDIOUNIT>(unit));
  }
  unit->Release();
  USB_TRACE("CUSB20MixerUnit::InitMixerUnit unit %u subtype 0x%02X sources %u status %x", m_UnitId, subtype, count,
            status);
  return status;
}
