// The USB level units: the logical units of one level control of a USB feature unit
// (volume, bass, mid, treble, the UAC 2.0 input gain pad and gain volume) and the
// per-controller raw volume.
//
// Each keeps its channel values (16.16 dB) in the level base, sends every value the
// topology sets to its feature unit through IUSBVolumeControl and, only when the
// device accepted it, keeps and saves it under a name that includes the terminal type
// it serves (USBUAUnitSettings.h). The setters tell the topology success even when
// the device refused. What is sent (S) and kept (K) per setter:
//
//   setter  | value 0x80000000 (silence)        | any other value v
//   volume  | K = S = silence                   | K = S = clamp(clamp(v) rounded)
//   tone    | K = silence; S = minimum rounded  | K = S = clamp(v) rounded
//   pad     | K = S = minimum rounded           | K = S = clamp(v) rounded
//   raw     | K = S = silence                   | K = S = clamp(v)
//   gain    | as volume, and the linear gain of the channel's K (0 for silence)
//
// A level is kept as it was sent, to the device's step: a level read from the unit is
// the one the device holds, not the one asked for.
//
// Clamping keeps a value between the device's minimum and maximum; rounding to the
// device's resolution R is v - (v mod R) toward zero. A device that states R <= 0 is
// taken to mean a resolution of 1, so no value is divided by it.
//
// CUSBGainVolumeUnit applies its gains to the stream on the engine's packet path
// (IStreamControl::Process, DISPATCH_LEVEL): the PCM channels below the format's
// channel count, the unit's channel count and 8, and only while the selector it
// listens to has its input selected. Without gains (their allocation failed) it
// passes the audio through.
//
// Pageable, PASSIVE_LEVEL, except Process. The values are 32-bit stores; the status
// thread's update keeps a value read only when no set was kept since the read began
// (the set count under a spin lock), and the setters and the gain update's send-back
// take turns under a kernel mutex.
#pragma once

#include <ntddk.h>

#include "LevelUnits.h"
#include "USBUnitControls.h"

#define USB_LEVEL_SILENCE static_cast<LONG>(0x80000000u)
// The pad setter's channel that stands for every channel.
#define USB_LEVEL_ALL_CHANNELS 0xFFFFFFFF

class CUSBLevelUnit : public IUSBTypeChangeSink, public CVolumeBaseUnit {
 public:
  DECLARE_STD_UNKNOWN();
  enum SetterKind { SetterVolume, SetterTone, SetterPad, SetterRaw, SetterGain };
  enum UpdateKind { UpdateLevel, UpdateVolume, UpdateGain };

  CUSBLevelUnit(PUNKNOWN UnknownOuter, ULONG UnitId, ULONG UnitKind, SetterKind Setter, UpdateKind Update,
                ULONG Control);
  using CVolumeBaseUnit::Init;

  // The channels that have Control on the feature unit, with its range, their
  // current values from the device overwritten by the saved ones. Nothing is sent.
  NTSTATUS InitFromFeatureUnit(PAUDIOUNIT FeatureUnit, ULONG Control, PVOID DeviceContext);

  // IVolumeControl slots 3 and 4. The getter refuses channels at or above the
  // channel count (the base also answers the spare entry after them).
  STDMETHODIMP_(NTSTATUS) GetVolumeValue(ULONG Channel, PLONG Value) override;
  STDMETHODIMP_(NTSTATUS) SetVolumeValue(ULONG Channel, LONG Value) override;

  // IAudioUnit slots 7 and 8.
  STDMETHODIMP_(NTSTATUS) Restore(ULONG Index, PVOID Context) override;
  STDMETHODIMP_(NTSTATUS) Update(ULONG Index, PVOID Context) override;

  // The level reload: the new type, then over the channels now reported, the values
  // saved under it, sent through the unit's own setter; reported on Callback.
  STDMETHODIMP_(NTSTATUS) NotifyTypeChange(ULONG Type, PCALLBACK_OBJECT Callback) override;
  STDMETHODIMP_(NTSTATUS) NotifyTypeChange(ULONG Type) override { return NotifyTypeChange(Type, nullptr); }

  ULONG Control() const { return m_Control; }

 protected:
  NTSTATUS Save(ULONG Channel);
  void ReadSaved(ULONG Channel, PLONG Value);
  LONG Clamp(LONG Value) const;
  LONG Round(LONG Value) const;
  // Sends S to Channel and, when the device takes it, keeps and saves K.
  NTSTATUS SendAndKeep(PUSBVOLUMECONTROL Device, ULONG Channel, LONG Kept, LONG Sent);
  // Called by the gain setter after the volume setter ran.
  virtual void OnLevelSet(ULONG, LONG) {}

  PVOID m_DeviceContext;
  PAUDIOUNIT m_UsbUnit;  // borrowed
  ULONG m_Control;

 private:
  NTSTATUS UpdateChangedLevels(PUSBVOLUMECONTROL Device);
  NTSTATUS UpdateEveryLevel(PUSBVOLUMECONTROL Device);
  // The setter's table for one channel (or every channel of the pad), sent and kept
  // under the send lock; with SetsSeen, nothing is sent and false is answered when a
  // set was kept since that count was taken.
  bool SetLevel(ULONG Channel, LONG Value, const ULONG* SetsSeen);
  ULONG SetCount();
  // Stores Value as the channel's kept value unless a set was kept since SetsSeen.
  bool KeepUnlessSet(ULONG Channel, LONG Value, ULONG SetsSeen);

  SetterKind m_Setter;
  UpdateKind m_UpdateKind;
  // Guards the kept values against the status thread's update: a set taken by the
  // device while the update reads the device must win over the older value the read
  // brings back. m_SetCount counts the sets kept (under the lock).
  KSPIN_LOCK m_KeepLock;
  ULONG m_SetCount;
  // Held by every send of a setter and by the gain update from its check of the set
  // count to its store (a kernel mutex, which the holder may take again).
  KMUTEX m_SendLock;
};

class CUSBVolumeUnit : public CUSBLevelUnit {
 public:
  CUSBVolumeUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CUSBLevelUnit(UnknownOuter, UnitId, UnitKindVolume, SetterVolume, UpdateVolume, 2) {}

 protected:
  CUSBVolumeUnit(PUNKNOWN UnknownOuter, ULONG UnitId, SetterKind Setter, UpdateKind Update, ULONG Control)
      : CUSBLevelUnit(UnknownOuter, UnitId, UnitKindVolume, Setter, Update, Control) {}
};

class CUSBBassUnit : public CUSBLevelUnit {
 public:
  CUSBBassUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CUSBLevelUnit(UnknownOuter, UnitId, UnitKindBass, SetterTone, UpdateLevel, 3) {}
};

class CUSBMidUnit : public CUSBLevelUnit {
 public:
  CUSBMidUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CUSBLevelUnit(UnknownOuter, UnitId, UnitKindMid, SetterTone, UpdateLevel, 4) {}
};

class CUSBTrebleUnit : public CUSBLevelUnit {
 public:
  CUSBTrebleUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CUSBLevelUnit(UnknownOuter, UnitId, UnitKindTreble, SetterTone, UpdateLevel, 5) {}
};

// UAC 2.0 feature control 12. Channel 0xFFFFFFFF sets every channel and reads as 0.
class CUSBInputGainPadUnit : public CUSBLevelUnit {
 public:
  CUSBInputGainPadUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CUSBLevelUnit(UnknownOuter, UnitId, UnitKindInputGainPad, SetterPad, UpdateLevel, 12) {}
};

// Per-controller volume whose creator picks the control; values are sent unrounded.
class CUSBRawVolumeUnit : public CUSBVolumeUnit {
 public:
  CUSBRawVolumeUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CUSBVolumeUnit(UnknownOuter, UnitId, SetterRaw, UpdateVolume, 2) {}
};

// UAC 2.0 vendor feature control 0x82: a volume the driver also applies to the
// samples of the stream it sits on.
class CUSBGainVolumeUnit : public IStreamControl, public CUSBVolumeUnit, public ISelectionListener {
 public:
  DECLARE_STD_UNKNOWN();
  CUSBGainVolumeUnit(PUNKNOWN UnknownOuter, ULONG UnitId);
  ~CUSBGainVolumeUnit() override;

  // The level initialiser, then the gains of the channels' values. Without memory
  // for the gains the unit still works and passes the audio through.
  NTSTATUS InitFromFeatureUnit(PAUDIOUNIT FeatureUnit, ULONG Control, PVOID DeviceContext);

  // The gain reload: the level reload, then once more over every channel.
  STDMETHODIMP_(NTSTATUS) NotifyTypeChange(ULONG Type, PCALLBACK_OBJECT Callback) override;
  STDMETHODIMP_(NTSTATUS) NotifyTypeChange(ULONG Type) override { return NotifyTypeChange(Type, nullptr); }

  // IStreamControl: only Process does anything.
  STDMETHODIMP_(NTSTATUS) QueryControl(PVOID Data) override;
  STDMETHODIMP_(NTSTATUS) ConfigureControl(PVOID Data) override;
  STDMETHODIMP_(NTSTATUS) SetFormat(const WAVEFORMATEXTENSIBLE* Format) override;
  STDMETHODIMP_(NTSTATUS) Flush() override;
  STDMETHODIMP_(NTSTATUS) Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) override;
  STDMETHODIMP_(NTSTATUS) Reset() override;

  // ISelectionListener
  STDMETHODIMP_(NTSTATUS) OnSelectionChanging(ULONG NewSelection, ULONG OldSelection) override;
  STDMETHODIMP_(NTSTATUS) OnSelectionChanged(ULONG NewSelection) override;
  STDMETHODIMP_(NTSTATUS) SetSelectionIndex(ULONG Index) override;

  const float* Gains() const { return m_Gains; }

 protected:
  void OnLevelSet(ULONG Channel, LONG Value) override;

 private:
  ULONG m_PathIndex;
  ULONG m_ActiveSelection;
  float* m_Gains;  // channel count + 1 entries, non-paged pool, "VTag"; null: pass through
};
