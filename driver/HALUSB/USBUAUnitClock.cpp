/*
 * Forwards clock questions to the USB clock-source object through an IClockControl queried afresh
 * for each call. InitFromClockSource has to run first, because it stores the object that the rate
 * setter and the validity query go through; until then both return STATUS_INVALID_PARAMETER. Every
 * successful QueryClock is paired with a Release in its caller.
 */
#include "USBUAUnitClock.h"

#include "PoolTags.h"
#include "USBTrace.h"

// On success the caller owns one reference; on failure the result is null and *Status holds the
// reason.
PCLOCKCONTROL CUSBClockUnit::QueryClock(NTSTATUS* Status) {
  PAGED_CODE();
  PVOID control = nullptr;
  *Status = m_UsbClock ? m_UsbClock->QueryInterface(IID_IClockControl, &control) : STATUS_INVALID_PARAMETER;
  return NT_SUCCESS(*Status) ? static_cast<PCLOCKCONTROL>(control) : nullptr;
}

NTSTATUS CUSBClockUnit::InitFromClockSource(PAUDIOUNIT ClockSource) {
  PAGED_CODE();
  m_UsbClock = ClockSource;
  NTSTATUS status;
  PCLOCKCONTROL clock = QueryClock(&status);
  if (!clock) {
    return status;
  }
  ULONG count = 0;
  status = clock->GetNumOfSampleRates(&count);
  PULONG rates = nullptr;
  if (!NT_SUCCESS(status) || count == 0) {
    status = STATUS_UNSUCCESSFUL;
  } else if (count > MAX_CLOCK_RATES) {
    // A count the device states is not an allocation size.
    status = STATUS_INSUFFICIENT_RESOURCES;
  } else {
    rates = static_cast<PULONG>(ExAllocatePoolWithTag(PagedPool, count * sizeof(ULONG), TAG_CLOC));
    if (!rates) {
      status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
      RtlZeroMemory(rates, count * sizeof(ULONG));
      ULONG got = count;
      status = clock->GetSampleRates(&got, rates);
      if (NT_SUCCESS(status)) {
        // The second answer may differ from the first: with count 4 and got 3 only three rates are
        // passed on, so the zeroed tail is not taken for 0 Hz; a larger got is cut to the buffer's
        // size.
        status = CClockUnit::SetSampleRates(got < count ? got : count, rates);
      }
    }
  }
  if (rates) {
    ExFreePoolWithTag(rates, TAG_CLOC);
  }
  clock->Release();
  USB_TRACE("CUSBClockUnit::InitFromClockSource unit %u rates %u status %x", m_UnitId, count, status);
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBClockUnit::SetCurrentSampleRate(ULONG Rate) {
  PAGED_CODE();
  NTSTATUS status;
  PCLOCKCONTROL clock = QueryClock(&status);
  if (!clock) {
    return status;
  }
  status = clock->SetCurrentSampleRate(Rate);
  clock->Release();
  // The cached rate follows the device, so a refused request leaves the old value.
  if (NT_SUCCESS(status)) {
    m_CurrentRate = Rate;
  }
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBClockUnit::IsClockValid(PUCHAR Valid) {
  PAGED_CODE();
  NTSTATUS status;
  PCLOCKCONTROL clock = QueryClock(&status);
  if (!clock) {
    return status;
  }
  status = clock->IsClockValid(Valid);
  clock->Release();
  return status;
}
