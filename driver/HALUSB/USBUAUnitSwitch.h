// The USB switch units: the logical units of one on/off control of a USB feature
// unit (mute, automatic gain, loudness, the UAC 2.0 device and extension switches)
// and the per-controller switches without a device control.
//
// Each keeps its channel values in the on/off base, sends every value the topology
// sets to its feature unit through IUSBSwitchControl, and saves it in the settings
// store under a name that includes the terminal type it serves (USBUAUnitSettings.h),
// so that every output type keeps its own switches. Three ways of setting:
//   lenient  (mute, AGC, loudness, mute ex): the value is kept and saved whatever the
//            device answered;
//   strict   (device switch): kept and saved only when the device accepted it;
//   stored   (extension switches): kept and saved, never sent.
// All three tell the topology success. Update reads the device's values back (over
// every channel, over the reported channels only, or not at all); a change of
// terminal type reloads the values saved for the new type and sends them.
//
// The classes share one implementation, CUSBOnOffUnit, on the on/off base; the
// per-kind classes of the unit model add nothing but their kind, which CUSBOnOffUnit
// takes from its class.
//
// The feature unit is borrowed (it outlives its logical units through the hardware
// abstraction). Pageable, PASSIVE_LEVEL; the values are byte stores. The status
// thread's update keeps a value read only when no set was kept since the read began
// (a set count under a spin lock), so that a set the device took meanwhile stands.
#pragma once

#include <ntddk.h>

#include "OnOffUnits.h"
#include "USBUnitControls.h"

class CUSBOnOffUnit : public IUSBTypeChangeSink, public COnOffBaseUnit {
 public:
  DECLARE_STD_UNKNOWN();
  enum SetterKind { SetterLenient, SetterStrict, SetterStored };
  enum UpdateKind { UpdateAllChannels, UpdateReportedChannels, UpdateNothing };

  CUSBOnOffUnit(PUNKNOWN UnknownOuter, ULONG UnitId, ULONG UnitKind, SetterKind Setter, UpdateKind Update,
                ULONG Control);
  using COnOffBaseUnit::Init;

  // The channels that have Control on the feature unit, their current values from the
  // device overwritten by the saved ones. Nothing is sent; Restore does that.
  NTSTATUS InitFromFeatureUnit(PAUDIOUNIT FeatureUnit, ULONG Control, PVOID DeviceContext);
  // One channel without a device control: 0, or the saved value.
  NTSTATUS InitSingleChannel(PAUDIOUNIT UsbUnit, PVOID DeviceContext);

  // IOnOffControl slot 4.
  STDMETHODIMP_(NTSTATUS) SetChannelValue(ULONG Channel, UCHAR Value) override;

  // IAudioUnit slots 7 and 8.
  STDMETHODIMP_(NTSTATUS) Restore(ULONG Index, PVOID Context) override;
  STDMETHODIMP_(NTSTATUS) Update(ULONG Index, PVOID Context) override;

  // The switch reload: the new type, then over the channels now reported, the values
  // saved under it, sent through the unit's own setter; reported on Callback.
  STDMETHODIMP_(NTSTATUS) NotifyTypeChange(ULONG Type, PCALLBACK_OBJECT Callback) override;
  STDMETHODIMP_(NTSTATUS) NotifyTypeChange(ULONG Type) override { return NotifyTypeChange(Type, nullptr); }

  ULONG Control() const { return m_Control; }

 protected:
  NTSTATUS Save(ULONG Channel);
  void ReadSaved(ULONG Channel, PUCHAR Value);

  PVOID m_DeviceContext;
  PAUDIOUNIT m_UsbUnit;  // borrowed
  ULONG m_Control;

 private:
  SetterKind m_Setter;
  UpdateKind m_UpdateKind;
  KSPIN_LOCK m_KeepLock;
  ULONG m_SetCount;  // sets kept, under m_KeepLock
};

class CUSBMuteUnit : public CUSBOnOffUnit {
 public:
  CUSBMuteUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CUSBOnOffUnit(UnknownOuter, UnitId, UnitKindMute, SetterLenient, UpdateAllChannels, 1) {}
};

class CUSBAgcUnit : public CUSBOnOffUnit {
 public:
  CUSBAgcUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CUSBOnOffUnit(UnknownOuter, UnitId, UnitKindAgc, SetterLenient, UpdateAllChannels, 7) {}
};

class CUSBLoudnessUnit : public CUSBOnOffUnit {
 public:
  CUSBLoudnessUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CUSBOnOffUnit(UnknownOuter, UnitId, UnitKindLoudness, SetterLenient, UpdateAllChannels, 10) {}
};

// UAC 2.0 vendor feature control 0x90.
class CUSBDeviceSwitchUnit : public CUSBOnOffUnit {
 public:
  CUSBDeviceSwitchUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CUSBOnOffUnit(UnknownOuter, UnitId, UnitKindDeviceSwitch, SetterStrict, UpdateAllChannels, 0x90) {}
};

// Per-controller output-terminal switch; its creator picks the control and uses
// InitSingleChannel.
class CUSBExtSwitchUnit : public CUSBOnOffUnit {
 public:
  CUSBExtSwitchUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CUSBOnOffUnit(UnknownOuter, UnitId, UnitKindExtSwitchA, SetterStored, UpdateNothing, 0) {}
};

// UAC 2.0 vendor feature controls 0x8D and 0x8E.
class CUSBExtSwitchUnitB : public CUSBOnOffUnit {
 public:
  CUSBExtSwitchUnitB(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CUSBOnOffUnit(UnknownOuter, UnitId, UnitKindExtSwitchB, SetterStored, UpdateReportedChannels, 0x8D) {}
};

class CUSBExtSwitchUnitC : public CUSBOnOffUnit {
 public:
  CUSBExtSwitchUnitC(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CUSBOnOffUnit(UnknownOuter, UnitId, UnitKindExtSwitchC, SetterStored, UpdateReportedChannels, 0x8E) {}
};

// A mute of a per-controller output terminal that also learns which selector input it
// sits on (the hardware abstraction registers it as the selector's listener).
class CUSBMuteUnitEx : public CUSBMuteUnit, public ISelectionListener {
 public:
  DECLARE_STD_UNKNOWN();
  CUSBMuteUnitEx(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CUSBMuteUnit(UnknownOuter, UnitId), m_PathIndex(0), m_ActiveSelection(0) {}

  // ISelectionListener
  STDMETHODIMP_(NTSTATUS) OnSelectionChanging(ULONG NewSelection, ULONG OldSelection) override;
  STDMETHODIMP_(NTSTATUS) OnSelectionChanged(ULONG NewSelection) override;
  STDMETHODIMP_(NTSTATUS) SetSelectionIndex(ULONG Index) override;

  ULONG PathIndex() const { return m_PathIndex; }
  ULONG ActiveSelection() const { return m_ActiveSelection; }

 private:
  ULONG m_PathIndex;
  ULONG m_ActiveSelection;
};
