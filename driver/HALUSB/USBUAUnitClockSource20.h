// CUSB20ClockSourceUnit: the USB unit object of a UAC 2.0 clock source. It answers
// IClockControl with class requests to the clock (wIndex clock id << 8 | the
// audio-control interface): RANGE and CUR of the sampling-frequency control
// (wValue 0x0100) for the rates, CUR of the validity control (wValue 0x0200). Only
// discrete rates are offered: a sub-range is taken when its minimum equals its
// maximum and its resolution is 0. It makes one logical unit, a CUSBClockUnit.
//
// Descriptor bytes: 3 bClockID.
// Faces in order: IClockControl (also answered as IID_IUSB20ClockSource), then the IAudioUnit face of CUSBUnit.
// Pageable, PASSIVE_LEVEL; every request is synchronous. No lock is taken.
#pragma once

#include "USBUnit.h"
#include "UnitControls.h"

// Answered only by CUSB20ClockSourceUnit (with its IClockControl face), so that
// CUSBUnit::InitClockSource20 refuses objects of other classes.
// {4A7D2E13-8B56-4C9F-A0E2-37F1C6D58B04}
DEFINE_GUID(IID_IUSB20ClockSource, 0x4A7D2E13, 0x8B56, 0x4C9F, 0xA0, 0xE2, 0x37, 0xF1, 0xC6, 0xD5, 0x8B, 0x04);

class CUSB20ClockSourceUnit : public IClockControl, public CUSBUnit {
 public:
  DECLARE_STD_UNKNOWN();
  CUSB20ClockSourceUnit(PUNKNOWN UnknownOuter, ULONG UnitId) : CUSBUnit(UnknownOuter, UnitId) {}
  using CUSBUnit::Init;

  // IClockControl
  STDMETHODIMP_(NTSTATUS) GetSampleRates(PULONG Count, PULONG Rates) override;
  STDMETHODIMP_(NTSTATUS) GetNumOfSampleRates(PULONG Count) override;
  STDMETHODIMP_(NTSTATUS) SetCurrentSampleRate(ULONG Rate) override;
  STDMETHODIMP_(NTSTATUS) GetCurrentSampleRate(PULONG Rate) override;
  STDMETHODIMP_(NTSTATUS) IsClockValid(PUCHAR Valid) override;
  // The rates are the device's: STATUS_NOT_IMPLEMENTED.
  STDMETHODIMP_(NTSTATUS) SetSampleRates(ULONG Count, const ULONG* Rates) override;

  // Id, kind and the logical clock unit; called by CUSBUnit::InitClockSource20.
  NTSTATUS InitClockSource(PAUDIOHAL Hal);

 private:
  bool IsClockDescriptor() const;
};
