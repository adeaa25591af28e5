// Level units: the level base with its family (volume, input gain pad, bass, mid,
// treble). Values are 16.16 fixed-point decibels, kept in memory only.
#pragma once

#include "AudioUnit.h"
#include "UnitControls.h"

// Channels 0 to the channel count are valid: index 0 is the first channel and the
// entry after the last channel is kept for the master value some devices have.
class CVolumeBaseUnit : public IVolumeControl, public ITypeChangeSink, public CAudioUnit {
 public:
  DECLARE_STD_UNKNOWN();
  CVolumeBaseUnit(PUNKNOWN UnknownOuter, ULONG UnitId, ULONG UnitKind);
  ~CVolumeBaseUnit() override;
  using CAudioUnit::Init;

  // IVolumeControl
  STDMETHODIMP_(NTSTATUS) GetVolumeValue(ULONG Channel, PLONG Value) override;
  STDMETHODIMP_(NTSTATUS) SetVolumeValue(ULONG Channel, LONG Value) override;
  STDMETHODIMP_(NTSTATUS) GetVolumeRange(PLONG Maximum, PLONG Minimum, PLONG Resolution) override;
  STDMETHODIMP_(NTSTATUS) GetNumOfSupportVolumeChannel(PULONG Count) override;
  STDMETHODIMP_(NTSTATUS) Init(ULONG SourceId, ULONG ChannelCount, LONG Maximum, LONG Minimum,
                               LONG Resolution) override;

  // ITypeChangeSink
  STDMETHODIMP_(NTSTATUS) NotifyTypeChange(ULONG Type) override;

 protected:
  ULONG m_ChannelCount;
  PLONG m_ChannelValues;  // ChannelCount + 1 entries, paged pool
  LONG m_Maximum;
  LONG m_Minimum;
  LONG m_Resolution;
  ULONG m_TerminalType;
};

class CVolumeUnit : public CVolumeBaseUnit {
 public:
  CVolumeUnit(PUNKNOWN UnknownOuter, ULONG UnitId) : CVolumeBaseUnit(UnknownOuter, UnitId, UnitKindVolume) {}
};

class CInputGainPadUnit : public CVolumeBaseUnit {
 public:
  CInputGainPadUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CVolumeBaseUnit(UnknownOuter, UnitId, UnitKindInputGainPad) {}
};

class CBassUnit : public CVolumeBaseUnit {
 public:
  CBassUnit(PUNKNOWN UnknownOuter, ULONG UnitId) : CVolumeBaseUnit(UnknownOuter, UnitId, UnitKindBass) {}
};

class CMidUnit : public CVolumeBaseUnit {
 public:
  CMidUnit(PUNKNOWN UnknownOuter, ULONG UnitId) : CVolumeBaseUnit(UnknownOuter, UnitId, UnitKindMid) {}
};

class CTrebleUnit : public CVolumeBaseUnit {
 public:
  CTrebleUnit(PUNKNOWN UnknownOuter, ULONG UnitId) : CVolumeBaseUnit(UnknownOuter, UnitId, UnitKindTreble) {}
};
