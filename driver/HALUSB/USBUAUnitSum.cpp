/*
 * Initialises the base sum unit with one zero source id per input the USB unit reports.
 */
#include "USBUAUnitSum.h"

#include "USBUnit.h"

NTSTATUS CUSBSumUnit::InitFromMixer(PAUDIOUNIT UsbMixer) {
  PAGED_CODE();
  if (!UsbMixer) {
    return STATUS_INVALID_PARAMETER;
  }
  m_UsbUnit = UsbMixer;
  const ULONG count = UsbMixer->GetNumOfSource();
  // With no inputs one ULONG is still allocated, so the request is never zero bytes.
  const SIZE_T bytes = count ? SIZE_T(count) * sizeof(ULONG) : sizeof(ULONG);
  auto* zeros = static_cast<PULONG>(ExAllocatePoolWithTag(PagedPool, bytes, TAG_TMIX));
  if (!zeros) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  RtlZeroMemory(zeros, bytes);
  NTSTATUS status = CSumUnit::Init(count, zeros);
  ExFreePoolWithTag(zeros, TAG_TMIX);
  return status;
}
