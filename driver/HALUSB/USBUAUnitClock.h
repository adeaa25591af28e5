// CUSBClockUnit: the logical unit of a USB clock source. Its rates come from the
// USB clock-source object's IClockControl once, at start (at most
// MAX_CLOCK_RATES, checked before anything is allocated for them); a new rate and
// the validity question go to the device.
//
// Pageable, PASSIVE_LEVEL.
#pragma once

#include "ClockUnit.h"

class CUSBClockUnit : public CClockUnit {
 public:
  CUSBClockUnit(PUNKNOWN UnknownOuter, ULONG UnitId) : CClockUnit(UnknownOuter, UnitId), m_UsbClock(nullptr) {}

  NTSTATUS InitFromClockSource(PAUDIOUNIT ClockSource);

  // IClockControl slots 5 and 7.
  STDMETHODIMP_(NTSTATUS) SetCurrentSampleRate(ULONG Rate) override;
  STDMETHODIMP_(NTSTATUS) IsClockValid(PUCHAR Valid) override;

 protected:
  PCLOCKCONTROL QueryClock(NTSTATUS* Status);

  PAUDIOUNIT m_UsbClock;  // not referenced: the USB clock-source object outlives it
};
