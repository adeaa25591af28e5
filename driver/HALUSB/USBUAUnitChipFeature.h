// The controllers' own feature, volume and selector units.
//
// Sorrel and Juniper feature units (A, B and C of each): USB unit objects of their
// own (not UAC 1.0 feature units) that answer the switch and level controls with
// class requests and convert every two-byte level between the controller's scale
// and 16.16 dB (USBChipLevelScales.h). The Sorrel classes and Juniper C carry bass,
// mid and treble as one signed byte in 1/4 dB. Switches are on the master channel
// only. A level channel p is USB channel p + 1 when more than one channel has the
// control, else p itself, and that channel must have the control. The bitmaps are
// counted as for the UAC 1.0 feature unit: iFeature is not a channel. They build
// mute, volume, bass, mid, treble, automatic gain and loudness, and fail without a
// mute control.
//
// CUSBCedarFeatureUnit, CUSBLarchFeatureUnit and CKVMapleFeatureUnit are UAC 1.0
// feature units that build other logical units:
//   Cedar   raw volume (values sent unrounded); every control on its own, the first
//           failure returned at once; no vendor effect unit
//   Larch   raw volume; otherwise the UAC 1.0 builder, with the effect unit of 0x8C
//   KVMaple the Maple DSP effect unit first, then mute (required), volume
//           (CUSBKVMapleVolumeUnit), bass, mid, treble, automatic gain, loudness and,
//           with the vendor control 0x8C, the Alder surround unit
//
// CUSBKVMapleVolumeUnit sends a value floored to a multiple of the resolution (a
// resolution of 0 or below counts as 1) and clamped to the range; it keeps the value
// sent, the level the device then holds (not the one asked for), and tells the
// topology success whatever the device answered.
// CUSBMapleSelectorUnit does not talk to the device: every selection succeeds and
// the device keeps its input.
//
// Pageable, PASSIVE_LEVEL; no lock.
#pragma once

#include "USBChipLevelScales.h"
#include "USBUAUnitFeature.h"
#include "USBUAUnitLevel.h"
#include "USBUAUnitSelector10.h"
#include "USBUnit.h"
#include "USBUnitControls.h"

class CUSBChipLevelFeatureUnit : public IUSBSwitchControl, public IUSBVolumeControl, public CUSBUnit {
 public:
  DECLARE_STD_UNKNOWN();
  CUSBChipLevelFeatureUnit(PUNKNOWN UnknownOuter, ULONG UnitId, USB_CHIP_LEVEL_SCALE Scale, ULONG Tag);
  using CUSBUnit::Init;

  // Checks the descriptor, keeps a copy, builds the logical units and chains them.
  NTSTATUS Init(const UCHAR* Descriptor, PVOID Owner, PAUDIOHAL Hal);

  STDMETHODIMP_(NTSTATUS) GetSwitchValue(ULONG Control, ULONG Channel, PUCHAR Value) override;
  STDMETHODIMP_(NTSTATUS) SetSwitchValue(ULONG Control, ULONG Channel, UCHAR Value) override;
  STDMETHODIMP_(NTSTATUS) GetNumOfSupportSwitchChannel(ULONG Control, PULONG Count) override;
  STDMETHODIMP_(NTSTATUS) GetVolumeValue(ULONG Control, ULONG Channel, PLONG Value) override;
  STDMETHODIMP_(NTSTATUS) SetVolumeValue(ULONG Control, ULONG Channel, LONG Value) override;
  STDMETHODIMP_(NTSTATUS) GetVolumeRange(ULONG Control, PLONG Maximum, PLONG Minimum, PLONG Resolution) override;
  STDMETHODIMP_(NTSTATUS) GetNumOfSupportVolumeChannel(ULONG Control, PULONG Count) override;
  // The UAC 1.0 hardware abstraction updates the logical units itself.
  STDMETHODIMP_(NTSTATUS) CheckUpdateUnit(ULONG Control, ULONG Channel, PULONG UnitId) override;

  USB_CHIP_LEVEL_SCALE Scale() const { return m_Scale; }

 protected:
  bool IsFeatureDescriptor() const;
  bool HasControl(ULONG Control) const;
  bool ChannelHasControl(ULONG Control, ULONG Channel) const;
  // Bass, mid and treble are read as one byte (the Sorrel classes and Juniper C)...
  bool IsByteLevel(ULONG Control) const;
  // ...and sent and ranged as one byte by the Sorrel classes only: every Juniper class
  // sends them as two bytes through its level conversion.
  bool SendsByteLevel(ULONG Control) const;
  NTSTATUS LevelAddress(ULONG Control, ULONG Channel, PUSHORT Value);
  NTSTATUS BuildLogicalUnits(PAUDIOHAL Hal);

  USB_CHIP_LEVEL_SCALE m_Scale;
  ULONG m_Tag;
};

class CUSBSorrelFeatureUnitA : public CUSBChipLevelFeatureUnit {
 public:
  CUSBSorrelFeatureUnitA(PUNKNOWN UnknownOuter, ULONG UnitId);
};
class CUSBSorrelFeatureUnitB : public CUSBChipLevelFeatureUnit {
 public:
  CUSBSorrelFeatureUnitB(PUNKNOWN UnknownOuter, ULONG UnitId);
};
class CUSBSorrelFeatureUnitC : public CUSBChipLevelFeatureUnit {
 public:
  CUSBSorrelFeatureUnitC(PUNKNOWN UnknownOuter, ULONG UnitId);
};
class CUSBJuniperFeatureUnitA : public CUSBChipLevelFeatureUnit {
 public:
  CUSBJuniperFeatureUnitA(PUNKNOWN UnknownOuter, ULONG UnitId);
};
class CUSBJuniperFeatureUnitB : public CUSBChipLevelFeatureUnit {
 public:
  CUSBJuniperFeatureUnitB(PUNKNOWN UnknownOuter, ULONG UnitId);
};
class CUSBJuniperFeatureUnitC : public CUSBChipLevelFeatureUnit {
 public:
  CUSBJuniperFeatureUnitC(PUNKNOWN UnknownOuter, ULONG UnitId);
};

class CUSBCedarFeatureUnit : public CUSB10FeatureUnit {
 public:
  CUSBCedarFeatureUnit(PUNKNOWN UnknownOuter, ULONG UnitId);
  ~CUSBCedarFeatureUnit() override;
  STDMETHODIMP_(NTSTATUS) InitFeatureUnit(PAUDIOHAL Hal) override;
};

class CUSBLarchFeatureUnit : public CUSB10FeatureUnit {
 public:
  CUSBLarchFeatureUnit(PUNKNOWN UnknownOuter, ULONG UnitId);
  ~CUSBLarchFeatureUnit() override;
  STDMETHODIMP_(NTSTATUS) InitFeatureUnit(PAUDIOHAL Hal) override;
};

class CKVMapleFeatureUnit : public CUSB10FeatureUnit {
 public:
  static constexpr ULONG kEffectControl = 0x8C;

  CKVMapleFeatureUnit(PUNKNOWN UnknownOuter, ULONG UnitId) : CUSB10FeatureUnit(UnknownOuter, UnitId) {}
  using CUSB10FeatureUnit::Init;
  // The UAC 1.0 feature-unit initialiser (descriptor, vendor block, builder, chain).
  NTSTATUS Init(const UCHAR* Descriptor, PVOID Owner, PAUDIOHAL Hal);
  STDMETHODIMP_(NTSTATUS) InitFeatureUnit(PAUDIOHAL Hal) override;
  // HasControl, except that a vendor block stating a length of 0 has no control.
  bool CheckFeatureSupported(ULONG Control);
};

class CUSBKVMapleVolumeUnit : public CUSBVolumeUnit {
 public:
  CUSBKVMapleVolumeUnit(PUNKNOWN UnknownOuter, ULONG UnitId) : CUSBVolumeUnit(UnknownOuter, UnitId) {}
  NTSTATUS NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) override;
  STDMETHODIMP_(NTSTATUS) SetVolumeValue(ULONG Channel, LONG Value) override;
};

class CUSBMapleSelectorUnit : public CUSB10SelectorUnit {
 public:
  CUSBMapleSelectorUnit(PUNKNOWN UnknownOuter, ULONG UnitId) : CUSB10SelectorUnit(UnknownOuter, UnitId) {}
  STDMETHODIMP_(NTSTATUS) SetSelection(ULONG Input) override;
};

// Makes the logical unit of one builder row with logical id Id from the feature unit
// Owner and lists it; *Made tells whether the object could be allocated.
NTSTATUS USBMakeFeatureRow(PAUDIOHAL Hal, CUSBUnit* Owner, const USB10_FEATURE_ROW& Row, ULONG Id, bool* Made);

// v floored to a multiple of Resolution (1 when Resolution <= 0).
LONG UsbFloorToResolution(LONG Value, LONG Resolution);
