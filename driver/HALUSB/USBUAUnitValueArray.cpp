/*
 * Checks the range of each value access and forwards it to the USB unit object, keeping no values
 * of its own. Each call queries the interface, uses it once and releases it.
 */
#include "USBUAUnitValueArray.h"

// The caller owns the returned reference. Without a USB unit the result is null and
// STATUS_INVALID_PARAMETER.
PVALUEARRAYCONTROL CUSBValueArrayUnit::QueryValues(NTSTATUS* Status) {
  PAGED_CODE();
  PVOID control = nullptr;
  *Status = m_UsbUnit ? m_UsbUnit->QueryInterface(IID_IValueArrayControl, &control) : STATUS_INVALID_PARAMETER;
  return NT_SUCCESS(*Status) ? static_cast<PVALUEARRAYCONTROL>(control) : nullptr;
}

STDMETHODIMP_(NTSTATUS) CUSBValueArrayUnit::GetValues(ULONG First, ULONG Count, PLONG Values) {
  PAGED_CODE();
  // With ten values, First 8 and Count 2 pass, while First 9 and Count 2 fail. Count is tested
  // first, so the subtraction cannot wrap.
  if (!InRange(First, Count)) {
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status;
  PVALUEARRAYCONTROL values = QueryValues(&status);
  if (!values) {
    return status;
  }
  status = values->GetValues(First, Count, Values);
  values->Release();
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBValueArrayUnit::SetValues(ULONG First, ULONG Count, const LONG* Values) {
  PAGED_CODE();
  if (!InRange(First, Count)) {
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status;
  PVALUEARRAYCONTROL values = QueryValues(&status);
  if (!values) {
    return status;
  }
  status = values->SetValues(First, Count, Values);
  values->Release();
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBValueArrayUnit::GetValueInfo(ULONG Index, PULONG Info0, PULONG Info1, PULONG Info2) {
  PAGED_CODE();
  if (Index >= m_ValueCount) {
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status;
  PVALUEARRAYCONTROL values = QueryValues(&status);
  if (!values) {
    return status;
  }
  status = values->GetValueInfo(Index, Info0, Info1, Info2);
  values->Release();
  return status;
}
