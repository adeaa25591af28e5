/*
 * Drives a UAC 2.0 selector unit through one-byte control requests and sets it up from its
 * descriptor. InitSelectorUnit20 finds the selector class through its private interface id, passes
 * the descriptor to BeginInit, runs InitSelectorUnit to set the sources and make the logical unit,
 * and calls ChainUnits only when all of that worked. GetSelection, SetSelection and
 * GetNumOfSources check m_Descriptor again before they use it.
 */
#include "USBUAUnitSelector20.h"

#include <usbaudio.h>

#include "USBTrace.h"
#include "USBUAUnitAdd.h"
#include "USBUAUnitSelector.h"

namespace {

constexpr UCHAR kSelector20Cur = 0x01;
// The high byte is the control selector, 1, and the low byte the channel, 0, as UAC 2.0 lays out
// wValue.
constexpr USHORT kSelectorControl = 0x0100;

}  // namespace

NTSTATUS CUSBUnit::InitSelectorUnit20(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal) {
  PAGED_CODE();
  PVOID face = nullptr;
  if (!NT_SUCCESS(QueryInterface(IID_IUSB20SelectorUnit, &face)) || !face) {
    return STATUS_INVALID_PARAMETER;
  }
  // The query hands out the ISelectorControl face, so the void pointer goes back to that type
  // before the cast down to the class.
  auto* selector = static_cast<CUSB20SelectorUnit*>(static_cast<PSELECTORCONTROL>(face));
  NTSTATUS status =
      BeginInit(Descriptor, Device, Hal, USB_AUDIO_PROTOCOL_IP_VERSION_02_00, USB_AUDIO_AC_SELECTOR_UNIT);
  if (NT_SUCCESS(status)) {
    status = selector->InitSelectorUnit(Hal);
  }
  if (NT_SUCCESS(status)) {
    ChainUnits();
  }
  static_cast<PSELECTORCONTROL>(face)->Release();
  return status;
}

NTSTATUS CUSB20SelectorUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  NTSTATUS status = CUSBUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  if (NT_SUCCESS(status) || !Interface) {
    return status;
  }
  if (!IsEqualGUID(InterfaceId, IID_ISelectorControl) && !IsEqualGUID(InterfaceId, IID_IUSB20SelectorUnit)) {
    return status;
  }
  *Interface = PVOID(static_cast<PSELECTORCONTROL>(this));
  static_cast<PSELECTORCONTROL>(this)->AddRef();
  return STATUS_SUCCESS;
}

// Seven bytes are the fixed part of the descriptor, so bytes 0 to 4 can be read even with no
// sources.
bool CUSB20SelectorUnit::IsSelectorDescriptor() const {
  return m_Descriptor && m_Descriptor[0] >= 7 && m_Descriptor[1] == USB_AUDIO_CS_INTERFACE &&
         m_Descriptor[2] == USB_AUDIO_AC_SELECTOR_UNIT;
}

STDMETHODIMP_(NTSTATUS) CUSB20SelectorUnit::GetSelection(PULONG Selection) {
  PAGED_CODE();
  if (!Selection || !IsSelectorDescriptor()) {
    return STATUS_INVALID_PARAMETER;
  }
  UCHAR value = 0;
  NTSTATUS status = SendControlRequest(FALSE, TRUE, kSelector20Cur, kSelectorControl, &value, 1);
  if (NT_SUCCESS(status)) {
    *Selection = value;
  }
  return status;
}

// Inputs count from 1: with 3 pins, 1 to 3 pass and 0 or 4 are refused. The upper bound is a byte,
// so the cast below loses nothing.
STDMETHODIMP_(NTSTATUS) CUSB20SelectorUnit::SetSelection(ULONG Input) {
  PAGED_CODE();
  if (!IsSelectorDescriptor() || Input < 1 || Input > m_Descriptor[4]) {
    return STATUS_INVALID_PARAMETER;
  }
  UCHAR value = static_cast<UCHAR>(Input);
  return SendControlRequest(FALSE, FALSE, kSelector20Cur, kSelectorControl, &value, 1);
}

STDMETHODIMP_(NTSTATUS) CUSB20SelectorUnit::GetNumOfSources(PULONG Count) {
  PAGED_CODE();
  if (!Count || !IsSelectorDescriptor()) {
    return STATUS_INVALID_PARAMETER;
  }
  *Count = m_Descriptor[4];
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSB20SelectorUnit::AddSelectionListener(PSELECTIONLISTENER) {
  PAGED_CODE();
  return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS CUSB20SelectorUnit::InitSelectorUnit(PAUDIOHAL Hal) {
  PAGED_CODE();
  if (!Hal || !IsSelectorDescriptor()) {
    return STATUS_INVALID_PARAMETER;
  }
  m_UnitId = m_Descriptor[3];
  m_UnitKind = USB_AUDIO_AC_SELECTOR_UNIT;
  // The descriptor check placed every source id inside bLength.
  const ULONG count = m_Descriptor[4];
  // With no sources one ULONG is still allocated, which keeps the pool request above zero bytes.
  auto* sources = static_cast<PULONG>(
      ExAllocatePoolWithTag(PagedPool, count ? SIZE_T(count) * sizeof(ULONG) : sizeof(ULONG), TAG_UA20));
  if (!sources) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  for (ULONG i = 0; i < count; ++i) {
    sources[i] = m_Descriptor[5 + i];
  }
  NTSTATUS status = SetSourceList(count, sources);
  ExFreePoolWithTag(sources, TAG_UA20);
  if (!NT_SUCCESS(status)) {
    return status;
  }

  // The logical id is the unit count before this unit is added, and is separate from m_UnitId, the
  // descriptor's id.
  auto* unit = new (NonPagedPoolNx, TAG_UA20) CUSBSelectorUnit(nullptr, Hal->GetUnitCount());
  if (!unit) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  unit->AddRef();
  status = unit->InitFromSelector(static_cast<PAUDIOUNIT>(this), Hal->GetDeviceContext());
  if (NT_SUCCESS(status)) {
    status = USBUnitAddLogicalUnit(Hal, this, static_cast<PAUDIOUNIT>(unit));
  }
  unit->Release();
  USB_TRACE("CUSB20SelectorUnit::InitSelectorUnit unit %u sources %u status %x", m_UnitId, count, status);
  return status;
}
