// The DSP effect units of the Cedar, Hazel, Larch and Maple controllers: a
// switchable effect node (kind 25) with two parameters on the playback path, with
// the layout and processing of the surround-headphone effect units
// (USBUAUnitSurround.h): the wet path is the double-gain limiter; the engine only
// carries the parameters (0: the type, 0 to 2; 1: the flag).
//
//   CUSBCedarEffectUnit  made by the Cedar, Hazel and Larch output terminals whose
//                        DSP flag is set. The terminal has no effect control: the
//                        on/off is kept and saved only, never sent, and Update saves
//                        it again and answers STATUS_INVALID_PARAMETER. Object: the
//                        terminal's family tag; buffers, limiters, engine: "ZORV".
//   CUSBMapleEffectUnit  made by every Maple feature unit, for its vendor control
//                        0x8C. The on/off goes to the device and is kept and saved
//                        whatever the device answers (success unless the feature
//                        unit has no switch control). The flag takes the three-way
//                        mode: 2 is kept as 0 and sets the engine's variant to 0.
//                        Everything "MAPL".
//
// SetParamValue of both takes all of its values or none: a call with a type other
// than 0 to 2 (or the stored one) fails with STATUS_INVALID_PARAMETER and changes
// nothing.
//
// Settings: the on/off under "Unit%02d_" (1 byte), parameter k under the same name
// followed by k (4 bytes).
#pragma once

#include "USBUAUnitSurround.h"
#include "USBUnit.h"

class CUSBCedarEffectUnit : public CUSBZorvSurroundUnit {
 public:
  CUSBCedarEffectUnit(PUNKNOWN UnknownOuter, ULONG UnitId) : CUSBZorvSurroundUnit(UnknownOuter, UnitId, TAG_ZORV) {}

  // The set-up from the output terminal: no device request; the on/off from its
  // setting (0 when absent), one source, then buffers, limiters and engine. Only the
  // source's failure is returned.
  NTSTATUS DspSetUp(PAUDIOUNIT Terminal, ULONG Control, PVOID DeviceContext);

  STDMETHODIMP_(NTSTATUS) SetEffectEnable(UCHAR Enable) override;
  STDMETHODIMP_(NTSTATUS) Update(ULONG Index, PVOID Context) override;
  STDMETHODIMP_(NTSTATUS) SetParamValue(ULONG First, ULONG Count, const LONG* Values) override;
};

class CUSBMapleEffectUnit : public CUSBZorvSurroundUnit {
 public:
  CUSBMapleEffectUnit(PUNKNOWN UnknownOuter, ULONG UnitId);

  // The feature-unit set-up (the on/off from the device's control, then from its
  // setting), then buffers, limiters and engine; only the first's failure is returned.
  NTSTATUS DspSetUp(PAUDIOUNIT FeatureUnit, ULONG Control, PVOID DeviceContext) {
    return Init(FeatureUnit, Control, DeviceContext);
  }

  STDMETHODIMP_(NTSTATUS) SetEffectEnable(UCHAR Enable) override;
  STDMETHODIMP_(NTSTATUS) SetParamValue(ULONG First, ULONG Count, const LONG* Values) override;

 protected:
  void SetUpEngineModes() override { ZeroEngineTypes(); }
  void AdjustDefaultFlag() override { DefaultFlagModeFromVariant(); }
  void ApplyFlag() override { SetFlagModeLocked(m_Params[1]); }
  BOOLEAN WriteParam(ULONG Index, LONG Value) override;
  LONG KeptParam(ULONG Index, LONG Value) const override;
};

// Makes the Cedar effect unit with logical id UnitId from the object tagged Tag,
// sets it up from Terminal and lists it in the HAL's and the terminal's lists.
NTSTATUS CreateCedarEffectUnit(PAUDIOHAL Hal, CUSBUnit* Terminal, ULONG Tag, ULONG UnitId, ULONG Control,
                               PVOID DeviceContext);
// The same for the Maple effect unit of a Maple feature unit ("MAPL").
NTSTATUS CreateMapleEffectUnit(PAUDIOHAL Hal, CUSBUnit* FeatureUnit, ULONG UnitId, ULONG Control, PVOID DeviceContext);
