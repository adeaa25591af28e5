#include "USBUAUnitClockSource20.h"

#include <usbaudio.h>

#include "USBTrace.h"

NTSTATUS CUSB20ClockSourceUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  NTSTATUS status = CUSBUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  if (NT_SUCCESS(status) || !Interface) {
    return status;
  }
  if (!IsEqualGUID(InterfaceId, IID_IClockControl)) {
    return status;
  }
  *Interface = PVOID(static_cast<PCLOCKCONTROL>(this));
  static_cast<PCLOCKCONTROL>(this)->AddRef();
  return STATUS_SUCCESS;
}

bool CUSB20ClockSourceUnit::IsClockDescriptor() const {
  return m_Descriptor && m_Descriptor[0] >= 8 && m_Descriptor[1] == USB_AUDIO_CS_INTERFACE &&
         m_Descriptor[2] == USB_AUDIO2_AC_CLOCK_SOURCE;
}

STDMETHODIMP_(NTSTATUS) CUSB20ClockSourceUnit::GetSampleRates(PULONG, PULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUSB20ClockSourceUnit::GetNumOfSampleRates(PULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUSB20ClockSourceUnit::SetCurrentSampleRate(ULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUSB20ClockSourceUnit::GetCurrentSampleRate(PULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUSB20ClockSourceUnit::IsClockValid(PUCHAR) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUSB20ClockSourceUnit::SetSampleRates(ULONG, const ULONG*) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CUSB20ClockSourceUnit::InitClockSource(PAUDIOHAL) { return STATUS_NOT_IMPLEMENTED; }

NTSTATUS CUSBUnit::InitClockSource20(const UCHAR*, PVOID, PAUDIOHAL) { return STATUS_NOT_IMPLEMENTED; }
