// Switch units: the on/off base with its family (mute, AGC, loudness, device and
// extension switches) and the software stream mute on a stream engine's path.
#pragma once

#include "AudioUnit.h"
#include "UnitControls.h"

// On/off base: one byte per channel, in memory only. The terminal type is the code
// last given to NotifyTypeChange and limits the channels reported to two unless it
// is a multichannel code.
class COnOffBaseUnit : public IOnOffControl, public ITypeChangeSink, public CAudioUnit {
 public:
  DECLARE_STD_UNKNOWN();
  COnOffBaseUnit(PUNKNOWN UnknownOuter, ULONG UnitId, ULONG UnitKind);
  ~COnOffBaseUnit() override;
  using CAudioUnit::Init;

  // IOnOffControl
  STDMETHODIMP_(NTSTATUS) GetChannelValue(ULONG Channel, PUCHAR Value) override;
  STDMETHODIMP_(NTSTATUS) SetChannelValue(ULONG Channel, UCHAR Value) override;
  STDMETHODIMP_(NTSTATUS) GetNumOfSupportOnOffChannel(PULONG Count) override;
  STDMETHODIMP_(NTSTATUS) Init(ULONG SourceId, ULONG ChannelCount) override;

  // ITypeChangeSink
  STDMETHODIMP_(NTSTATUS) NotifyTypeChange(ULONG Type) override;

 protected:
  // The body of Init: ChannelCount + 1 zeroed bytes from non-paged pool with Tag.
  NTSTATUS InitChannels(ULONG SourceId, ULONG ChannelCount, ULONG Tag);

  ULONG m_ChannelCount;
  PUCHAR m_ChannelValues;  // ChannelCount + 1 bytes; the last one is spare
  ULONG m_TerminalType;

 private:
  ULONG m_ValuesTag;
};

class CMuteUnit : public COnOffBaseUnit {
 public:
  CMuteUnit(PUNKNOWN UnknownOuter, ULONG UnitId) : COnOffBaseUnit(UnknownOuter, UnitId, UnitKindMute) {}
};

class CAgcUnit : public COnOffBaseUnit {
 public:
  CAgcUnit(PUNKNOWN UnknownOuter, ULONG UnitId) : COnOffBaseUnit(UnknownOuter, UnitId, UnitKindAgc) {}
};

class CLoudnessUnit : public COnOffBaseUnit {
 public:
  CLoudnessUnit(PUNKNOWN UnknownOuter, ULONG UnitId) : COnOffBaseUnit(UnknownOuter, UnitId, UnitKindLoudness) {}
};

class CDeviceSwitchUnit : public COnOffBaseUnit {
 public:
  CDeviceSwitchUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
      : COnOffBaseUnit(UnknownOuter, UnitId, UnitKindDeviceSwitch) {}
};

class CExtSwitchUnit : public COnOffBaseUnit {
 public:
  CExtSwitchUnit(PUNKNOWN UnknownOuter, ULONG UnitId) : COnOffBaseUnit(UnknownOuter, UnitId, UnitKindExtSwitchA) {}
};

class CExtSwitchUnitB : public COnOffBaseUnit {
 public:
  CExtSwitchUnitB(PUNKNOWN UnknownOuter, ULONG UnitId)
      : COnOffBaseUnit(UnknownOuter, UnitId, UnitKindExtSwitchB) {}
};

class CExtSwitchUnitC : public COnOffBaseUnit {
 public:
  CExtSwitchUnitC(PUNKNOWN UnknownOuter, ULONG UnitId)
      : COnOffBaseUnit(UnknownOuter, UnitId, UnitKindExtSwitchC) {}
};

// Software mute of one stream: a one-channel mute unit that the stream engine runs
// on every packet. Process runs at DISPATCH_LEVEL and only reads the mute byte.
class CStreamMuteUnit : public IStreamControl, public COnOffBaseUnit {
 public:
  DECLARE_STD_UNKNOWN();
  CStreamMuteUnit(PUNKNOWN UnknownOuter, ULONG UnitId) : COnOffBaseUnit(UnknownOuter, UnitId, UnitKindMute) {}
  using CAudioUnit::Init;

  // One channel only; any other count leaves the unit uninitialised.
  STDMETHODIMP_(NTSTATUS) Init(ULONG SourceId, ULONG ChannelCount) override;

  // IStreamControl
  STDMETHODIMP_(NTSTATUS) QueryControl(PVOID Data) override;
  STDMETHODIMP_(NTSTATUS) ConfigureControl(PVOID Data) override;
  STDMETHODIMP_(NTSTATUS) SetFormat(const WAVEFORMATEXTENSIBLE* Format) override;
  STDMETHODIMP_(NTSTATUS) Flush() override;
  STDMETHODIMP_(NTSTATUS) Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) override;
  STDMETHODIMP_(NTSTATUS) Reset() override;
};
