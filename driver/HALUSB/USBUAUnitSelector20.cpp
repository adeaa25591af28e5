#include "USBUAUnitSelector20.h"

#include <usbaudio.h>

#include "USBTrace.h"

NTSTATUS CUSB20SelectorUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  NTSTATUS status = CUSBUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  if (NT_SUCCESS(status) || !Interface) {
    return status;
  }
  if (!IsEqualGUID(InterfaceId, IID_ISelectorControl)) {
    return status;
  }
  *Interface = PVOID(static_cast<PSELECTORCONTROL>(this));
  static_cast<PSELECTORCONTROL>(this)->AddRef();
  return STATUS_SUCCESS;
}

bool CUSB20SelectorUnit::IsSelectorDescriptor() const {
  return m_Descriptor && m_Descriptor[0] >= 6 && m_Descriptor[1] == USB_AUDIO_CS_INTERFACE &&
         m_Descriptor[2] == USB_AUDIO_AC_SELECTOR_UNIT;
}

STDMETHODIMP_(NTSTATUS) CUSB20SelectorUnit::GetSelection(PULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUSB20SelectorUnit::SetSelection(ULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUSB20SelectorUnit::GetNumOfSources(PULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUSB20SelectorUnit::AddSelectionListener(PSELECTIONLISTENER) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CUSB20SelectorUnit::InitSelectorUnit(PAUDIOHAL) { return STATUS_NOT_IMPLEMENTED; }

NTSTATUS CUSBUnit::InitSelectorUnit20(const UCHAR*, PVOID, PAUDIOHAL) { return STATUS_NOT_IMPLEMENTED; }
