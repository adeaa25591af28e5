/*
 * Turns the descriptor of a UAC 1.0 mixer unit into a source list on the USB unit object and one
 * CUSBSumUnit added to the HAL. InitMixerUnit10 first checks the object's class, then runs
 * BeginInit and InitMixerUnit, and chains the units only when both succeeded. InitMixerUnit reads
 * the descriptor through m_Descriptor, so BeginInit has to come first.
 */
#include "USBUAUnitMixer10.h"

#include <usbaudio.h>

#include "USBTrace.h"
#include "USBUAUnitAdd.h"
#include "USBUAUnitSum.h"

NTSTATUS CUSBUnit::InitMixerUnit10(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal) {
  PAGED_CODE();
  PVOID face = nullptr;
  if (!NT_SUCCESS(QueryInterface(IID_IUSB10MixerUnit, &face))) {
    return STATUS_INVALID_PARAMETER;
  }
  // Only the mixer class answers the identifier, so this object is one.
  auto* mixer = static_cast<CUSB10MixerUnit*>(static_cast<CUSBUnit*>(static_cast<PAUDIOUNIT>(face)));
  NTSTATUS status = BeginInit(Descriptor, Device, Hal, 0x00, USB_AUDIO_AC_MIXER_UNIT);
  if (NT_SUCCESS(status)) {
    status = mixer->InitMixerUnit(Hal);
  }
  if (NT_SUCCESS(status)) {
    ChainUnits();
  }
  static_cast<PAUDIOUNIT>(face)->Release();
  return status;
}

NTSTATUS CUSB10MixerUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  // The face goes out as PAUDIOUNIT and InitMixerUnit10 casts it back through that same base;
  // changing one cast without the other would give a wrong object pointer.
  if (Interface && IsEqualGUID(InterfaceId, IID_IUSB10MixerUnit)) {
    *Interface = PVOID(static_cast<PAUDIOUNIT>(this));
    static_cast<PAUDIOUNIT>(this)->AddRef();
    return STATUS_SUCCESS;
  }
  return CUSBUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
}

STDMETHODIMP_(NTSTATUS) CUSB10MixerUnit::InitMixerUnit(PAUDIOHAL Hal) {
  PAGED_CODE();
  if (!Hal || !m_Descriptor || m_Descriptor[0] < 5 || m_Descriptor[2] != USB_AUDIO_AC_MIXER_UNIT) {
    return STATUS_INVALID_PARAMETER;
  }
  m_UnitId = m_Descriptor[3];
  m_UnitKind = USB_AUDIO_AC_MIXER_UNIT;
  const ULONG count = m_Descriptor[4];
  // A count of 0 still asks for one ULONG, so the pool never gets a zero-byte request.
  auto* sources = static_cast<PULONG>(
      ExAllocatePoolWithTag(PagedPool, count ? SIZE_T(count) * sizeof(ULONG) : sizeof(ULONG), TAG_UA10));
  if (!sources) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  for (ULONG i = 0; i < count; ++i) {
    sources[i] = m_Descriptor[5 + i];
  }
  NTSTATUS status = SetSourceList(count, sources);
  ExFreePoolWithTag(sources, TAG_UA10);
  if (!NT_SUCCESS(status)) {
    return status;
  }

  auto* unit = new (NonPagedPoolNx, TAG_UA10) CUSBSumUnit(nullptr, Hal->GetUnitCount());
  if (!unit) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // This reference is held across both calls below and dropped by the single Release, whether they
  // succeed or fail.
  unit->AddRef();
  status = unit->InitFromMixer(static_cast<PAUDIOUNIT>(this));
  if (NT_SUCCESS(status)) {
    status = USBUnitAddLogicalUnit(Hal, this, static_cast<PAUDIOUNIT>(unit));
  }
  unit->Release();
  USB_TRACE("CUSB10MixerUnit::InitMixerUnit unit %u sources %u status %x", m_UnitId, count, status);
  return status;
}
