// The Birch controller's feature-unit variants and the S/PDIF software controls.
//
// Several of the controller's feature units report volume in scales of their own; the
// variants convert to and from 16.16 dB (v: the UAC 1.0 value, W * 256 for the device
// word W):
//
//   class    made for (Birch parser)                 get v          set v               range
//   A        unit 13                                 39-row table   39-row table        table, resolution 0.25 dB
//   B        unit 16 (S/PDIF input)                  as UAC 1.0     as UAC 1.0          as UAC 1.0
//   C, G     units 9, 11 (listen-to)                 3v | 3v/2      v/3 | 2v/3          1.5 dB steps
//   D, E, F  units 2, 8, 15 (recording)              3v | 3v/8      v/3 | 8v/3          1.5 dB steps
//
// (left of the bar for v >= 0, right of it below; divisions truncate toward zero).
// 0x80000000 and the device's 0x8000 (silence) pass every conversion unchanged.
// Products are formed in 64 bits: a level sent to the device is held to the 16-bit
// word's range, and a range end to the 16-bit range, instead of wrapping (the results
// inside those ranges are the 32-bit ones).
//
// A builds CUSBBirchSpdifMuteUnit and CUSBBirchSpdifVolumeUnit; its mute can drive the
// mute LED through chip register 1 ("NeedMuteLED", "ReverseMuteLED", one byte each):
// after a successful mute set, bits 0x30 of register 1 take 0x30 when the LED is lit
// (muted, or unmuted with ReverseMuteLED 1) and 0x10 otherwise. B builds
// CUSBBirchSpdifMuteUnitEx. E builds CUSBBirchStreamMuteUnit and a plain volume unit.
// F builds the UAC 1.0 set and then CUSBBirchExtSwitchUnit, a one-channel switch on
// chip register 1 (bits 0x30: 0x10 on, 0x30 off). G keeps a forced-mute bit the button
// thread sets: every mute it sends is the user's value OR that bit, and a read is
// remembered as the user's value. A, B and E fail without a mute control.
//
// The S/PDIF units act on the render packets only while the output type they last
// heard of (NotifyTypeChange) is 3: the mutes silence the packet, the volume scales
// channel i by 10^(level i / 20 dB), for the channels the unit reports (at most 8;
// others by 0). The stream mute of E silences whatever the type and sends nothing to
// the device.
//
// Objects and logical units carry the Birch family's pool tag (C, D and G keep the
// UAC 1.0 builder's). Pageable, PASSIVE_LEVEL, except Process (DISPATCH_LEVEL, reads
// the type, the first switch value and the gains without a lock: a change takes
// effect from one packet to the next). G's switch operations hold a mutex, since the
// button thread and the topology both reach them.
#pragma once

#include "KernelMutex.h"
#include "USBStreamVariants.h"
#include "USBUAUnitFeature.h"
#include "USBUAUnitLevel.h"
#include "USBUAUnitSwitch.h"

// What a unit offers for the button thread's forced mute (the line-input listen-to
// feature unit of product 0x1E7D/0x3750, CUSBBirchFeatureUnitG).
class IBirchForcedMute {
 public:
  virtual NTSTATUS SetForcedMute(ULONG Mute) = 0;

 protected:
  ~IBirchForcedMute() = default;
};

// ---- Level conversions -------------------------------------------------------------------

// Unit 13's table: a device word (1/256 dB) as the level presented (16.16 dB), and a
// level as the word sent. One-byte controls do not use it.
LONG BirchTableLevelFromDevice(SHORT Device);
SHORT BirchTableLevelToDevice(LONG Level);
// The table's range ends, from GET_MAX and GET_MIN.
SHORT BirchTableRangeMaximum(SHORT Maximum);
SHORT BirchTableRangeMinimum(SHORT Minimum);

// The x3 scales: Divisor 2 (C, G) or 8 (D, E, F).
LONG BirchScaledLevelFromDevice(LONG Value, LONG Divisor);
// The level the UAC 1.0 write is given (within the 16-bit word's range).
LONG BirchScaledLevelToDevice(LONG Value, LONG Divisor);
// A range end (device word) as the word the range reports.
SHORT BirchScaledRangeEnd(LONG Word, LONG Divisor);

// ---- Logical units -------------------------------------------------------------------------

// The S/PDIF mutes: the UAC 1.0 mute, and silence on the packets while type 3.
class CUSBBirchSpdifMuteUnit : public IStreamControl, public CUSBMuteUnit {
 public:
  DECLARE_STD_UNKNOWN();
  CUSBBirchSpdifMuteUnit(PUNKNOWN UnknownOuter, ULONG UnitId) : CUSBMuteUnit(UnknownOuter, UnitId) {}

  STDMETHODIMP_(NTSTATUS) QueryControl(PVOID Data) override;
  STDMETHODIMP_(NTSTATUS) ConfigureControl(PVOID Data) override;
  STDMETHODIMP_(NTSTATUS) SetFormat(const WAVEFORMATEXTENSIBLE* Format) override;
  STDMETHODIMP_(NTSTATUS) Flush() override;
  STDMETHODIMP_(NTSTATUS) Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) override;
  STDMETHODIMP_(NTSTATUS) Reset() override;
};

class CUSBBirchSpdifMuteUnitEx : public IStreamControl, public CUSBMuteUnitEx {
 public:
  DECLARE_STD_UNKNOWN();
  CUSBBirchSpdifMuteUnitEx(PUNKNOWN UnknownOuter, ULONG UnitId) : CUSBMuteUnitEx(UnknownOuter, UnitId) {}

  STDMETHODIMP_(NTSTATUS) QueryControl(PVOID Data) override;
  STDMETHODIMP_(NTSTATUS) ConfigureControl(PVOID Data) override;
  STDMETHODIMP_(NTSTATUS) SetFormat(const WAVEFORMATEXTENSIBLE* Format) override;
  STDMETHODIMP_(NTSTATUS) Flush() override;
  STDMETHODIMP_(NTSTATUS) Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) override;
  STDMETHODIMP_(NTSTATUS) Reset() override;
};

class CUSBBirchSpdifVolumeUnit : public IStreamControl, public CUSBVolumeUnit {
 public:
  static constexpr ULONG kMaxGains = 8;

  DECLARE_STD_UNKNOWN();
  CUSBBirchSpdifVolumeUnit(PUNKNOWN UnknownOuter, ULONG UnitId) : CUSBVolumeUnit(UnknownOuter, UnitId), m_Gains{} {}

  // The level initialiser, then every gain.
  NTSTATUS InitFromFeatureUnit(PAUDIOUNIT FeatureUnit, ULONG Control, PVOID DeviceContext);

  // The level setter, then the gain of that channel.
  STDMETHODIMP_(NTSTATUS) SetVolumeValue(ULONG Channel, LONG Value) override;
  STDMETHODIMP_(NTSTATUS) Update(ULONG Index, PVOID Context) override;
  STDMETHODIMP_(NTSTATUS) NotifyTypeChange(ULONG Type, PCALLBACK_OBJECT Callback) override;
  STDMETHODIMP_(NTSTATUS) NotifyTypeChange(ULONG Type) override { return NotifyTypeChange(Type, nullptr); }

  STDMETHODIMP_(NTSTATUS) QueryControl(PVOID Data) override;
  STDMETHODIMP_(NTSTATUS) ConfigureControl(PVOID Data) override;
  STDMETHODIMP_(NTSTATUS) SetFormat(const WAVEFORMATEXTENSIBLE* Format) override;
  STDMETHODIMP_(NTSTATUS) Flush() override;
  STDMETHODIMP_(NTSTATUS) Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) override;
  STDMETHODIMP_(NTSTATUS) Reset() override;

  const float* Gains() const { return m_Gains; }

 private:
  // Gains First .. First + Count - 1 from the stored levels (the reported channels
  // only, at most kMaxGains).
  void ComputeGains(ULONG First, ULONG Count);
  void ComputeAllGains();

  float m_Gains[kMaxGains];
};

// E's mute: kept and saved, never sent; silences the packets whenever set.
class CUSBBirchStreamMuteUnit : public IStreamControl, public CUSBMuteUnit {
 public:
  DECLARE_STD_UNKNOWN();
  CUSBBirchStreamMuteUnit(PUNKNOWN UnknownOuter, ULONG UnitId) : CUSBMuteUnit(UnknownOuter, UnitId) {}

  STDMETHODIMP_(NTSTATUS) SetChannelValue(ULONG Channel, UCHAR Value) override;

  STDMETHODIMP_(NTSTATUS) QueryControl(PVOID Data) override;
  STDMETHODIMP_(NTSTATUS) ConfigureControl(PVOID Data) override;
  STDMETHODIMP_(NTSTATUS) SetFormat(const WAVEFORMATEXTENSIBLE* Format) override;
  STDMETHODIMP_(NTSTATUS) Flush() override;
  STDMETHODIMP_(NTSTATUS) Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) override;
  STDMETHODIMP_(NTSTATUS) Reset() override;
};

// F's extension switch on chip register 1.
class CUSBBirchExtSwitchUnit : public CUSBExtSwitchUnit {
 public:
  CUSBBirchExtSwitchUnit(PUNKNOWN UnknownOuter, ULONG UnitId) : CUSBExtSwitchUnit(UnknownOuter, UnitId), m_Chip(nullptr) {}

  void SetChip(IBirchChipAccess* Chip) { m_Chip = Chip; }
  STDMETHODIMP_(NTSTATUS) GetChannelValue(ULONG Channel, PUCHAR Value) override;
  // Channel 0 only: the register, then the value kept and saved (a failed write is
  // returned and keeps the old value).
  STDMETHODIMP_(NTSTATUS) SetChannelValue(ULONG Channel, UCHAR Value) override;

 private:
  IBirchChipAccess* m_Chip;  // not referenced
};

// ---- The feature-unit variants ----------------------------------------------------------

class CUSBBirchFeatureUnit : public CUSB10FeatureUnit {
 public:
  enum Scale { ScaleBase, ScaleTable, ScaleHalf, ScaleEighth };

  CUSBBirchFeatureUnit(PUNKNOWN UnknownOuter, ULONG UnitId, Scale LevelScale);

  // The common steps: descriptor check and copy (no vendor block is read), the
  // class's builder (InitFeatureUnit), then chaining when it succeeded.
  NTSTATUS Init(const UCHAR* Descriptor, PVOID Owner, PAUDIOHAL Hal);
  using CUSB10FeatureUnit::Init;

  STDMETHODIMP_(NTSTATUS) GetVolumeValue(ULONG Control, ULONG Channel, PLONG Value) override;
  STDMETHODIMP_(NTSTATUS) SetVolumeValue(ULONG Control, ULONG Channel, LONG Value) override;
  STDMETHODIMP_(NTSTATUS) GetVolumeRange(ULONG Control, PLONG Maximum, PLONG Minimum, PLONG Resolution) override;

  Scale LevelScale() const { return m_Scale; }

 protected:
  // GET_MAX, GET_MIN, GET_RES of Control on USB channel Channel, Size bytes each, as
  // raw device values.
  NTSTATUS ReadRange(ULONG Control, ULONG Channel, ULONG Size, LONG Raw[3]);
  // The first USB channel 1..n that has Control, else 0 (the master).
  ULONG RangeChannel(ULONG Control);
  // A, B and E: the mute unit (required), then for A and E the volume unit.
  template <class Mute, class Volume>
  NTSTATUS BuildMuteAndVolume(PAUDIOHAL Hal, bool WithVolume);

  Scale m_Scale;
};

class CUSBBirchFeatureUnitA : public CUSBBirchFeatureUnit {
 public:
  CUSBBirchFeatureUnitA(PUNKNOWN UnknownOuter, ULONG UnitId);
  // Reads "NeedMuteLED" and "ReverseMuteLED", keeps Chip, then the common steps.
  NTSTATUS Init(const UCHAR* Descriptor, PVOID Owner, PAUDIOHAL Hal, IBirchChipAccess* Chip);

  STDMETHODIMP_(NTSTATUS) SetSwitchValue(ULONG Control, ULONG Channel, UCHAR Value) override;
  STDMETHODIMP_(NTSTATUS) InitFeatureUnit(PAUDIOHAL Hal) override;

  UCHAR NeedMuteLED() const { return m_NeedMuteLED; }
  UCHAR ReverseMuteLED() const { return m_ReverseMuteLED; }

 private:
  UCHAR m_NeedMuteLED;
  UCHAR m_ReverseMuteLED;
  IBirchChipAccess* m_Chip;  // not referenced
};

class CUSBBirchFeatureUnitB : public CUSBBirchFeatureUnit {
 public:
  CUSBBirchFeatureUnitB(PUNKNOWN UnknownOuter, ULONG UnitId) : CUSBBirchFeatureUnit(UnknownOuter, UnitId, ScaleBase) {}
  STDMETHODIMP_(NTSTATUS) InitFeatureUnit(PAUDIOHAL Hal) override;
};

class CUSBBirchFeatureUnitC : public CUSBBirchFeatureUnit {
 public:
  CUSBBirchFeatureUnitC(PUNKNOWN UnknownOuter, ULONG UnitId) : CUSBBirchFeatureUnit(UnknownOuter, UnitId, ScaleHalf) {}
};

class CUSBBirchFeatureUnitD : public CUSBBirchFeatureUnit {
 public:
  CUSBBirchFeatureUnitD(PUNKNOWN UnknownOuter, ULONG UnitId) : CUSBBirchFeatureUnit(UnknownOuter, UnitId, ScaleEighth) {}
};

class CUSBBirchFeatureUnitE : public CUSBBirchFeatureUnit {
 public:
  CUSBBirchFeatureUnitE(PUNKNOWN UnknownOuter, ULONG UnitId) : CUSBBirchFeatureUnit(UnknownOuter, UnitId, ScaleEighth) {}
  STDMETHODIMP_(NTSTATUS) InitFeatureUnit(PAUDIOHAL Hal) override;
};

class CUSBBirchFeatureUnitF : public CUSBBirchFeatureUnit {
 public:
  CUSBBirchFeatureUnitF(PUNKNOWN UnknownOuter, ULONG UnitId) : CUSBBirchFeatureUnit(UnknownOuter, UnitId, ScaleEighth) {}
  // Keeps Chip, then the common steps.
  NTSTATUS Init(const UCHAR* Descriptor, PVOID Owner, PAUDIOHAL Hal, IBirchChipAccess* Chip);
  STDMETHODIMP_(NTSTATUS) InitFeatureUnit(PAUDIOHAL Hal) override;

 private:
  IBirchChipAccess* m_Chip;  // not referenced
};

class CUSBBirchFeatureUnitG : public CUSBBirchFeatureUnit, public IBirchForcedMute {
 public:
  CUSBBirchFeatureUnitG(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CUSBBirchFeatureUnit(UnknownOuter, UnitId, ScaleHalf), m_ForcedMute(0), m_Remembered(0) {}

  // Channel 0 only (the master): GET_CUR, the byte remembered.
  STDMETHODIMP_(NTSTATUS) GetSwitchValue(ULONG Control, ULONG Channel, PUCHAR Value) override;
  // Channel 0 only: the value remembered, then sent OR the forced-mute bit.
  STDMETHODIMP_(NTSTATUS) SetSwitchValue(ULONG Control, ULONG Channel, UCHAR Value) override;
  // The bit, then the remembered mute sent again.
  NTSTATUS SetForcedMute(ULONG Mute) override;

  UCHAR ForcedMuteBit() const { return m_ForcedMute; }
  UCHAR RememberedValue() const { return m_Remembered; }

 private:
  NTSTATUS SendSwitch(ULONG Control);

  CKernelMutex m_SwitchMutex;
  UCHAR m_ForcedMute;
  UCHAR m_Remembered;
};
