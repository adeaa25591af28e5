#include "USBUAUnitTerminal20.h"

#include <usbaudio.h>

#include "USBTrace.h"

CUSB20InputTerminalUnit::CUSB20InputTerminalUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSBUnit(UnknownOuter, UnitId), m_JackCount(0), m_Jacks(nullptr) {}

CUSB20InputTerminalUnit::~CUSB20InputTerminalUnit() {
  if (m_Jacks) {
    ExFreePoolWithTag(m_Jacks, TAG_UA20);
    m_Jacks = nullptr;
  }
}

NTSTATUS CUSB20InputTerminalUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  NTSTATUS status = CUSBUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  if (NT_SUCCESS(status) || !Interface) {
    return status;
  }
  if (IsEqualGUID(InterfaceId, IID_ITerminalControl) || IsEqualGUID(InterfaceId, IID_IUSB20InputTerminal)) {
    *Interface = PVOID(static_cast<PTERMINALCONTROL>(this));
  } else if (IsEqualGUID(InterfaceId, IID_IUSBTerminalClock)) {
    *Interface = PVOID(static_cast<PUSBTERMINALCLOCK>(this));
  } else {
    return status;
  }
  static_cast<PUNKNOWN>(*Interface)->AddRef();
  return STATUS_SUCCESS;
}

USHORT CUSB20InputTerminalUnit::TerminalType() const { return 0; }
STDMETHODIMP_(NTSTATUS) CUSB20InputTerminalUnit::GetTerminalTypeCurrentValue(PULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUSB20InputTerminalUnit::GetTerminalTypeCount(PULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUSB20InputTerminalUnit::GetTerminalTypeValueArray(PULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUSB20InputTerminalUnit::SetTerminalTypeValue(ULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUSB20InputTerminalUnit::GetJackCount(PULONG, ULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUSB20InputTerminalUnit::GetJackDescription(ULONG, PJACK_RECORD, ULONG) {
  return STATUS_NOT_IMPLEMENTED;
}
STDMETHODIMP_(NTSTATUS) CUSB20InputTerminalUnit::GetTerminalInfo(PHAL_CAPS) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUSB20InputTerminalUnit::SetTerminalInfo(PCHAL_CAPS) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUSB20InputTerminalUnit::GetClockSourceId(PULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUSB20InputTerminalUnit::CheckUpdateUnit(ULONG, ULONG, PULONG) { return STATUS_UNSUCCESSFUL; }
NTSTATUS CUSB20InputTerminalUnit::InitInputTerminal(PAUDIOHAL) { return STATUS_NOT_IMPLEMENTED; }

CUSB20OutputTerminalUnit::CUSB20OutputTerminalUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSBUnit(UnknownOuter, UnitId),
      m_CurrentType(0),
      m_TypeCount(0),
      m_Types(nullptr),
      m_UsbTypes(nullptr),
      m_JackCounts(nullptr),
      m_Jacks(nullptr) {}

CUSB20OutputTerminalUnit::~CUSB20OutputTerminalUnit() { FreeJackResource(); }

NTSTATUS CUSB20OutputTerminalUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  NTSTATUS status = CUSBUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  if (NT_SUCCESS(status) || !Interface) {
    return status;
  }
  if (IsEqualGUID(InterfaceId, IID_ITerminalControl) || IsEqualGUID(InterfaceId, IID_IUSB20OutputTerminal)) {
    *Interface = PVOID(static_cast<IUSB20OutputTerminal*>(this));
  } else if (IsEqualGUID(InterfaceId, IID_IUSBTerminalClock)) {
    *Interface = PVOID(static_cast<PUSBTERMINALCLOCK>(this));
  } else {
    return status;
  }
  static_cast<PUNKNOWN>(*Interface)->AddRef();
  return STATUS_SUCCESS;
}

void CUSB20OutputTerminalUnit::FreeJackResource() {}
USHORT CUSB20OutputTerminalUnit::TerminalType() const { return 0; }
NTSTATUS CUSB20OutputTerminalUnit::AllocateJackResource() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CUSB20OutputTerminalUnit::InitJackInformation() { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CUSB20OutputTerminalUnit::FillJackDesc(ULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUSB20OutputTerminalUnit::GetTerminalTypeCurrentValue(PULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUSB20OutputTerminalUnit::GetTerminalTypeCount(PULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUSB20OutputTerminalUnit::GetTerminalTypeValueArray(PULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUSB20OutputTerminalUnit::SetTerminalTypeValue(ULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUSB20OutputTerminalUnit::GetJackCount(PULONG, ULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUSB20OutputTerminalUnit::GetJackDescription(ULONG, PJACK_RECORD, ULONG) {
  return STATUS_NOT_IMPLEMENTED;
}
STDMETHODIMP_(NTSTATUS) CUSB20OutputTerminalUnit::GetTerminalInfo(PHAL_CAPS) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUSB20OutputTerminalUnit::SetTerminalInfo(PCHAL_CAPS) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUSB20OutputTerminalUnit::GetClockSourceId(PULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUSB20OutputTerminalUnit::CheckUpdateUnit(ULONG, ULONG, PULONG) { return STATUS_UNSUCCESSFUL; }
STDMETHODIMP_(NTSTATUS) CUSB20OutputTerminalUnit::InitOutputTerminal(PAUDIOHAL) { return STATUS_NOT_IMPLEMENTED; }

NTSTATUS CUSBUnit::InitInputTerminal20(const UCHAR*, PVOID, PAUDIOHAL) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CUSBUnit::InitOutputTerminal20(const UCHAR*, PVOID, PAUDIOHAL) { return STATUS_NOT_IMPLEMENTED; }
