// The clock-source unit: the sample rates a clock offers and the current one.
// It is neither a pin nor a node of the topology.
#pragma once

#include "AudioUnit.h"
#include "UnitControls.h"

class CClockUnit : public IClockControl, public CAudioUnit {
 public:
  DECLARE_STD_UNKNOWN();
  CClockUnit(PUNKNOWN UnknownOuter, ULONG UnitId);
  ~CClockUnit() override;

  // IClockControl
  STDMETHODIMP_(NTSTATUS) GetSampleRates(PULONG Count, PULONG Rates) override;
  STDMETHODIMP_(NTSTATUS) GetNumOfSampleRates(PULONG Count) override;
  STDMETHODIMP_(NTSTATUS) SetCurrentSampleRate(ULONG Rate) override;
  STDMETHODIMP_(NTSTATUS) GetCurrentSampleRate(PULONG Rate) override;
  STDMETHODIMP_(NTSTATUS) IsClockValid(PUCHAR Valid) override;
  STDMETHODIMP_(NTSTATUS) SetSampleRates(ULONG Count, const ULONG* Rates) override;

 protected:
  ULONG m_RateCount;  // at most MAX_CLOCK_RATES
  PULONG m_Rates;     // Hz, non-paged pool
  ULONG m_CurrentRate;
};
