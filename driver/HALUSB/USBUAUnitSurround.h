// The surround-headphone effect units: the DSP effect units (kind 25) that a feature
// unit makes for its vendor effect control 0x8C. Each gives the topology an on/off
// switch (the device's control 0x8C, through CUSBEffectUnit) and two parameters,
// keeps them in the settings store, holds a headphone-surround engine that carries
// the parameters, and processes the playback stream through the effect path of
// CUSBEffectUnit.
//
//   parameter 0: the filter type (0, 1 or 2), the engine's type of its current mode;
//   parameter 1: the flag (0 or 1), the engine's normal and alternate flags.
// Settings: "Unit%02d_" + index (4 bytes each: Unit05_0, Unit05_1); the on/off state
// under the prefix itself.
//
// The wet path of these units is the double-gain limiter alone: their blocks do not
// run the engine, which only carries the parameters (its filter set is the type and
// the flag's filter of selector 3).
//
// A unit whose buffers, limiters or engine cannot be made keeps the status of its
// feature-unit set-up and passes audio through untouched.
//
// Locking: the engine's setters and the parameters are changed under the effect
// path's queued spin lock, so that a block never sees half a change; the settings
// are written at PASSIVE_LEVEL after it is released. The kernel mutex of the effect
// base serialises the setters among themselves.
//
// The family (USBUAUnitSurroundFamily.h makes them):
//   CUSB20ZorvSurroundHeadPhoneUnit  the Rowan feature unit's, "ZORV"
//   CUSB20ZorvSurroundSwitchUnit     the Rowan feature unit's with a mute, "RWNA":
//                                    a three-way flag mode, and an on/off that is kept
//                                    whatever the device answers
//   CUSBZorvSurroundUnit             the Alder and Maple feature unit's, "ZORV"
#pragma once

#include <ntddk.h>

#include "SurroundHeadphoneEngine.h"
#include "USBUAUnitEffect.h"

constexpr ULONG TAG_ZORV = 'VROZ';  // "ZORV": surround units' sets, limiters and engine
constexpr ULONG TAG_RWNA = 'ANWR';  // "RWNA": the same for the Rowan switch unit

// The node name of the surround-headphone effect.
// {C7600B33-1AA6-4383-918D-30D848BBAD3E}
DEFINE_GUID(EFFECT_ID_SURROUND_HEADPHONE, 0xC7600B33, 0x1AA6, 0x4383, 0x91, 0x8D, 0x30, 0xD8, 0x48, 0xBB, 0xAD, 0x3E);

class CUSB20ZorvSurroundHeadPhoneUnit : public CUSBEffectUnit {
 public:
  static constexpr ULONG kParamCount = 2;

  CUSB20ZorvSurroundHeadPhoneUnit(PUNKNOWN UnknownOuter, ULONG UnitId, ULONG Tag = TAG_ZORV);
  ~CUSB20ZorvSurroundHeadPhoneUnit() override;
  NTSTATUS NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) override;

  // The feature-unit set-up, then buffers, limiters and engine, the engine's set-up
  // and the parameters (saved ones over the engine's defaults). Only the feature
  // unit's failure is returned.
  virtual NTSTATUS Init(PAUDIOUNIT FeatureUnit, ULONG Control, PVOID DeviceContext);
  using CUSBEffectUnit::Init;

  // IEffectControl slots 7 and 8.
  STDMETHODIMP_(NTSTATUS) GetParamValue(ULONG First, ULONG Count, PLONG Values) override;
  STDMETHODIMP_(NTSTATUS) SetParamValue(ULONG First, ULONG Count, const LONG* Values) override;

  // IStreamControl slots 5 and 8 (traced at stream start and stop).
  STDMETHODIMP_(NTSTATUS) SetFormat(const WAVEFORMATEXTENSIBLE* Format) override;
  STDMETHODIMP_(NTSTATUS) Reset() override;

  // For tests: the engine (null when the set-up failed) and the parameters.
  const CSurroundHeadphoneEngine* Engine() const { return m_Engine; }
  LONG Param(ULONG Index) const { return Index < kParamCount ? m_Params[Index] : 0; }
  ULONG PoolTag() const { return m_Tag; }

 protected:
  // Buffers, limiters and engine, the engine's set-up and the parameters (saved
  // ones over the engine's defaults); without memory for any of them the unit
  // passes audio through. Init runs it after the feature-unit set-up; a unit
  // without a feature control runs it after its own.
  void SetUpEffect();
  // The parameter writes of SetParamValue. With EveryValueMustPass a call holding a
  // value AcceptsParam refuses fails and changes nothing; without it only the last
  // value decides.
  NTSTATUS WriteParams(ULONG First, ULONG Count, const LONG* Values, BOOLEAN EveryValueMustPass);
  // Whether value Value of parameter Index is taken: a type is 0 to 2 or the stored
  // one; any flag is taken.
  BOOLEAN AcceptsParam(ULONG Index, LONG Value) const;
  // The value kept for parameter Index after Value was written: Value itself here.
  virtual LONG KeptParam(ULONG Index, LONG Value) const {
    UNREFERENCED_PARAMETER(Index);
    return Value;
  }
  // The three-way flag mode some members use (0, 1 or 2; anything above 2 is
  // ignored): the engine's flags become 0 for mode 2, else the mode; the engine's
  // variant 0; parameter 1 that flag. Under the path lock, or before the unit is on
  // a stream's path.
  void SetFlagModeLocked(LONG Mode);
  // Set-up steps of the members with the flag mode: both engine types 0 after the
  // mode; a default flag of 0 on an engine of variant 1 becomes mode 2.
  void ZeroEngineTypes();
  void DefaultFlagModeFromVariant();

  // What the members do differently in Init; nothing here.
  virtual void SetUpEngineModes() {}
  virtual void AdjustDefaultFlag() {}
  virtual void ApplyFlag();
  // Writes value v of parameter Index to the engine, under the path lock. FALSE when
  // the value is not accepted.
  virtual BOOLEAN WriteParam(ULONG Index, LONG Value);
  // The engine's type of its current mode.
  LONG CurrentType() const;
  void SetEngineFlags(LONG Flag);
  void SaveParams(ULONG First, ULONG Count, const LONG* Values);
  void DestroyEngine();
  // The engine follows the stream's format at stream start (under the path lock).
  void FormatEffect(const WAVEFORMATEX* Format) override;
  // Whether the traces of the stream start and stop are written.
  virtual BOOLEAN TracesStream() const { return TRUE; }

  CSurroundHeadphoneEngine* m_Engine;
  WAVEFORMATEX m_EngineFormat;  // the engine's own format at set-up
  LONG m_Params[kParamCount];
  ULONG m_Tag;
};

class CUSB20ZorvSurroundSwitchUnit : public CUSB20ZorvSurroundHeadPhoneUnit {
 public:
  CUSB20ZorvSurroundSwitchUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CUSB20ZorvSurroundHeadPhoneUnit(UnknownOuter, UnitId, TAG_RWNA) {}

  // The on/off goes to the device, and is kept and saved whatever it answers; the
  // device's status when it is a success, else success.
  STDMETHODIMP_(NTSTATUS) SetEffectEnable(UCHAR Enable) override;

  // Flag mode m (0, 1 or 2; anything above 2 is ignored): the engine's flags become
  // 0 for mode 2, else m; the engine's variant 0; parameter 1 that flag.
  void SetFlagMode(LONG Mode);

 protected:
  void SetUpEngineModes() override;
  void AdjustDefaultFlag() override;
  void ApplyFlag() override;
  BOOLEAN WriteParam(ULONG Index, LONG Value) override;
};

class CUSBZorvSurroundUnit : public CUSB20ZorvSurroundHeadPhoneUnit {
 public:
  CUSBZorvSurroundUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CUSB20ZorvSurroundHeadPhoneUnit(UnknownOuter, UnitId, TAG_ZORV) {}

 protected:
  // The controllers' effect units that derive from it allocate with their own tag.
  CUSBZorvSurroundUnit(PUNKNOWN UnknownOuter, ULONG UnitId, ULONG Tag)
      : CUSB20ZorvSurroundHeadPhoneUnit(UnknownOuter, UnitId, Tag) {}
  BOOLEAN TracesStream() const override { return FALSE; }
};
