/*
 * Keeps the rate table and the current rate of a clock source and serves them through
 * IClockControl. SetSampleRates replaces m_Rates and m_RateCount together, so a null table goes
 * with a count of zero. A reader asks GetNumOfSampleRates for the size first, then GetSampleRates
 * for a copy.
 */
#include "ClockUnit.h"

#include "UnitTrace.h"

CClockUnit::CClockUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CAudioUnit(UnknownOuter, UnitId, UnitKindClock), m_RateCount(0), m_Rates(nullptr), m_CurrentRate(0) {}

CClockUnit::~CClockUnit() {
  if (m_Rates) {
    ExFreePoolWithTag(m_Rates, TAG_CLOC);
    m_Rates = nullptr;
  }
}

NTSTATUS CClockUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  NTSTATUS status = CAudioUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  // The base class is asked first, so IClockControl is answered here only for an id the base
  // refused; a null Interface keeps the base's status.
  if (NT_SUCCESS(status) || !Interface || !IsEqualGUID(InterfaceId, IID_IClockControl)) {
    return status;
  }
  *Interface = PVOID(static_cast<PCLOCKCONTROL>(this));
  static_cast<PCLOCKCONTROL>(this)->AddRef();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CClockUnit::GetSampleRates(PULONG Count, PULONG Rates) {
  PAGED_CODE();
  // *Count comes in as the caller's capacity in entries: with 3 rates held, a 2 is refused and
  // left unchanged, while an 8 goes back as 3.
  if (!Count || !Rates || *Count < m_RateCount) {
    return STATUS_INVALID_PARAMETER;
  }
  *Count = m_RateCount;
  if (m_RateCount) {
    RtlCopyMemory(Rates, m_Rates, SIZE_T(m_RateCount) * sizeof(ULONG));
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CClockUnit::GetNumOfSampleRates(PULONG Count) {
  PAGED_CODE();
  if (!Count) {
    return STATUS_INVALID_PARAMETER;
  }
  *Count = m_RateCount;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CClockUnit::SetCurrentSampleRate(ULONG Rate) {
  PAGED_CODE();
  m_CurrentRate = Rate;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CClockUnit::GetCurrentSampleRate(PULONG Rate) {
  PAGED_CODE();
  if (!Rate) {
    return STATUS_INVALID_PARAMETER;
  }
  *Rate = m_CurrentRate;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CClockUnit::IsClockValid(PUCHAR Valid) {
  PAGED_CODE();
  if (!Valid) {
    return STATUS_INVALID_PARAMETER;
  }
  *Valid = 1;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CClockUnit::SetSampleRates(ULONG Count, const ULONG* Rates) {
  PAGED_CODE();
  if (!Rates || Count > MAX_CLOCK_RATES) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  PULONG rates = nullptr;
  if (Count) {
    rates = static_cast<PULONG>(ExAllocatePoolWithTag(NonPagedPoolNx, SIZE_T(Count) * sizeof(ULONG), TAG_CLOC));
    if (!rates) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  // Both steps that can fail, this one and the allocation, come before the old table is touched,
  // so an error return leaves the previous rates in place.
  NTSTATUS status = SetSourceList(0, nullptr);
  if (!NT_SUCCESS(status)) {
    if (rates) {
      ExFreePoolWithTag(rates, TAG_CLOC);
    }
    return status;
  }
  if (rates) {
    RtlCopyMemory(rates, Rates, SIZE_T(Count) * sizeof(ULONG));
  }
  // Freed only after the copy above, so Rates may point into the old table.
  if (m_Rates) {
    ExFreePoolWithTag(m_Rates, TAG_CLOC);
  }
  m_Rates = rates;
  m_RateCount = Count;
  return STATUS_SUCCESS;
}
