/*
 * Drives a UAC 1.0 selector unit: it reads and sets the chosen input by class requests and builds
 * the logical CUSBSelectorUnit for it. InitSelectorUnit10 checks the class, runs BeginInit and
 * InitSelectorUnit, then chains the units. The logical unit calls back into this object through
 * ISelectorControl, already during its own initialiser, so the descriptor must be in place before
 * it is created.
 */
#include "USBUAUnitSelector10.h"

#include <usbaudio.h>

#include "USBTrace.h"
#include "USBUAUnitAdd.h"
#include "USBUAUnitSelector.h"

namespace {

constexpr UCHAR kSetCur = 0x01;
// UAC 1.0 has separate codes for each direction; a get is the set code with bit 7 on.
constexpr UCHAR kGetCur = 0x81;

}  // namespace

NTSTATUS CUSBUnit::InitSelectorUnit10(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal) {
  PAGED_CODE();
  PVOID face = nullptr;
  if (!NT_SUCCESS(QueryInterface(IID_IUSB10SelectorUnit, &face))) {
    return STATUS_INVALID_PARAMETER;
  }
  auto* selector = static_cast<IUSB10SelectorUnit*>(face);
  NTSTATUS status = BeginInit(Descriptor, Device, Hal, 0x00, USB_AUDIO_AC_SELECTOR_UNIT);
  if (NT_SUCCESS(status)) {
    status = selector->InitSelectorUnit(Hal);
  }
  if (NT_SUCCESS(status)) {
    ChainUnits();
  }
  selector->Release();
  return status;
}

NTSTATUS CUSB10SelectorUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  NTSTATUS status = CUSBUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  if (NT_SUCCESS(status) || !Interface) {
    return status;
  }
  // Both identifiers get the same pointer, and CUSBSelectorUnit::QuerySelector uses it as a
  // PSELECTORCONTROL, so IUSB10SelectorUnit must keep the ISelectorControl methods at the start of
  // its table. For other identifiers the base's failure status stands.
  if (!IsEqualGUID(InterfaceId, IID_ISelectorControl) && !IsEqualGUID(InterfaceId, IID_IUSB10SelectorUnit)) {
    return status;
  }
  *Interface = PVOID(static_cast<IUSB10SelectorUnit*>(this));
  static_cast<IUSB10SelectorUnit*>(this)->AddRef();
  return STATUS_SUCCESS;
}

// The length of 6 lets callers read the unit id in byte 3 and the source count in byte 4 without a
// check of their own.
bool CUSB10SelectorUnit::IsSelectorDescriptor() const {
  return m_Descriptor && m_Descriptor[0] >= 6 && m_Descriptor[1] == USB_AUDIO_CS_INTERFACE &&
         m_Descriptor[2] == USB_AUDIO_AC_SELECTOR_UNIT;
}

STDMETHODIMP_(NTSTATUS) CUSB10SelectorUnit::GetSelection(PULONG Selection) {
  PAGED_CODE();
  if (!Selection || !IsSelectorDescriptor()) {
    return STATUS_INVALID_PARAMETER;
  }
  UCHAR value = 0;
  // The answer lands in a local byte, so the caller's value is untouched when the request fails.
  NTSTATUS status = SendControlRequest(FALSE, TRUE, kGetCur, 0, &value, 1);
  if (NT_SUCCESS(status)) {
    *Selection = value;
  }
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSB10SelectorUnit::SetSelection(ULONG Input) {
  PAGED_CODE();
  // The descriptor test must stand first, because it guards the read of byte 4. Inputs count from
  // 1, and the limit comes from a single byte, so the cast to UCHAR below loses nothing.
  if (!IsSelectorDescriptor() || Input < 1 || Input > m_Descriptor[4]) {
    return STATUS_INVALID_PARAMETER;
  }
  UCHAR value = static_cast<UCHAR>(Input);
  return SendControlRequest(FALSE, FALSE, kSetCur, 0, &value, 1);
}

STDMETHODIMP_(NTSTATUS) CUSB10SelectorUnit::GetNumOfSources(PULONG Count) {
  PAGED_CODE();
  if (!Count || !IsSelectorDescriptor()) {
    return STATUS_INVALID_PARAMETER;
  }
  *Count = m_Descriptor[4];
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSB10SelectorUnit::AddSelectionListener(PSELECTIONLISTENER) {
  PAGED_CODE();
  return STATUS_NOT_IMPLEMENTED;
}

STDMETHODIMP_(NTSTATUS) CUSB10SelectorUnit::InitSelectorUnit(PAUDIOHAL Hal) {
  PAGED_CODE();
  if (!Hal || !IsSelectorDescriptor()) {
    return STATUS_INVALID_PARAMETER;
  }
  m_UnitId = m_Descriptor[3];
  m_UnitKind = USB_AUDIO_AC_SELECTOR_UNIT;
  const ULONG count = m_Descriptor[4];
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

  // The new unit's id is the HAL's unit count at this moment, for example 9 when nine units exist.
  // CUSBSelectorUnit forms its settings name from its unit id, so changing the order in which
  // units are created changes where a saved selection is looked up.
  auto* unit = new (NonPagedPoolNx, TAG_UA10) CUSBSelectorUnit(nullptr, Hal->GetUnitCount());
  if (!unit) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  unit->AddRef();
  status = unit->InitFromSelector(static_cast<PAUDIOUNIT>(this), Hal->GetDeviceContext());
  if (NT_SUCCESS(status)) {
    status = USBUnitAddLogicalUnit(Hal, this, static_cast<PAUDIOUNIT>(unit));
  }
  // Drops the local reference on success and failure alike.
  unit->Release();
  USB_TRACE("CUSB10SelectorUnit::InitSelectorUnit unit %u sources %u status %x", m_UnitId, count, status);
  return status;
}
