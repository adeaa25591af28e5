// The Olive controllers' own units (the plain Olive hardware abstractions, the
// Mirrowe edition and the Tandi edition):
//
//   CUSBOliveInputTerminalUnit,         the Cedar input terminal (type list {Mic}, the
//   CUSBMirroweOliveInputTerminalUnit   fixed microphone jack) without the device's
//                                       jack reads; an entry other than Mic has no
//                                       jack and is answered STATUS_UNSUCCESSFUL.
//   CUSBOliveOutputTerminalUnit         the Cedar output terminal taking speakers
//                                       (0x0301) and headphones (0x0302), from the
//                                       descriptor and from the device; each
//                                       output-terminal unit gets its own device
//                                       type's capability record; an entry other than
//                                       speakers or headphones has no jack and is
//                                       answered STATUS_UNSUCCESSFUL; with the DSP
//                                       flag, the Cedar DSP effect unit.
//   CUSBMirroweOliveOutputTerminalUnit  the same taking headphones only, saved type
//                                       2 by default, and with the DSP flag the
//                                       surround unit that runs the engine.
//   CUSBKVOliveFeatureUnit,             UAC 1.0 feature units that build mute
//   CUSBTandiOliveFeatureUnit           (optional), their volume unit, bass, mid,
//                                       treble, automatic gain, loudness and a plain
//                                       effect unit for the vendor control 0x8C; the
//                                       result is that of the last unit made.
//   CUSBKVOliveVolumeUnit,              the volume unit sending the value floored to
//   CUSBTandiOliveVolumeUnit            a multiple of the resolution (one of 0 or
//                                       below counts as 1) and clamped to the range,
//                                       keeping the clamped value; success whatever
//                                       the device answers.
//   CUSBOliveZorvSurroundUnit           the Cedar DSP effect unit whose wet path runs
//                                       the headphone-surround engine: the one effect
//                                       unit of the driver whose stream passes through
//                                       the software headphone rendering. Its engine
//                                       setters run under the unit's spin lock, so
//                                       that a filter-set change never falls inside a
//                                       block. Stereo streams too hear the
//                                       rendering when it is on.
//
// Objects and the units they make carry "OLVN"; the effect units' buffers, limiters
// and engines "ZORV". Pageable, PASSIVE_LEVEL, except the surround unit's Process.
#pragma once

#include "USBUAUnitChipEffect.h"
#include "USBUAUnitChipFeature.h"
#include "USBUAUnitChipTerminal.h"

constexpr ULONG TAG_OLVN = 'NVLO';  // "OLVN": the Olive units

class CUSBOliveInputTerminalUnit : public CUSBCedarInputTerminal {
 public:
  CUSBOliveInputTerminalUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CUSBOliveInputTerminalUnit(UnknownOuter, UnitId, "CUSBOliveInputTerminalUnit") {}
  STDMETHODIMP_(NTSTATUS) GetJackCount(PULONG Count, ULONG TypeIndex) override;
  STDMETHODIMP_(NTSTATUS) GetJackDescription(ULONG BufferBytes, PJACK_RECORD Jacks, ULONG TypeIndex) override;

 protected:
  CUSBOliveInputTerminalUnit(PUNKNOWN UnknownOuter, ULONG UnitId, PCSTR Name);
};

class CUSBMirroweOliveInputTerminalUnit : public CUSBOliveInputTerminalUnit {
 public:
  CUSBMirroweOliveInputTerminalUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CUSBOliveInputTerminalUnit(UnknownOuter, UnitId, "CUSBMirroweOliveInputTerminalUnit") {}
};

class CUSBOliveOutputTerminalUnit : public CUSBCedarOutputTerminal {
 public:
  CUSBOliveOutputTerminalUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CUSBOliveOutputTerminalUnit(UnknownOuter, UnitId, "CUSBOliveOutputTerminalUnit") {}
  STDMETHODIMP_(NTSTATUS) GetJackCount(PULONG Count, ULONG TypeIndex) override;
  STDMETHODIMP_(NTSTATUS) GetJackDescription(ULONG BufferBytes, PJACK_RECORD Jacks, ULONG TypeIndex) override;

 protected:
  CUSBOliveOutputTerminalUnit(PUNKNOWN UnknownOuter, ULONG UnitId, PCSTR Name);
  BOOLEAN CapsOfOwnType() const override { return TRUE; }
  // Whether list entry Index is speakers or headphones.
  BOOLEAN HasJackEntry(ULONG Index) const;
};

class CUSBMirroweOliveOutputTerminalUnit : public CUSBOliveOutputTerminalUnit {
 public:
  CUSBMirroweOliveOutputTerminalUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CUSBOliveOutputTerminalUnit(UnknownOuter, UnitId, "CUSBMirroweOliveOutputTerminalUnit") {}

 protected:
  ULONG MapChipType(USHORT UsbType) const override;
  ULONG SavedTypeDefault(ULONG) const override { return 2; }
  NTSTATUS CreateDspEffectUnit(PAUDIOHAL Hal, ULONG UnitId, PVOID DeviceContext) override;
};

class CUSBOliveZorvSurroundUnit : public CUSBCedarEffectUnit {
 public:
  using CUSBCedarEffectUnit::CUSBCedarEffectUnit;

 protected:
  // The headphone-surround engine on the wet set, under the path lock.
  void ProcessWet(float* const* Wet, ULONG Channels, ULONG Frames) override;
  // A stereo stream hears the engine's rendering when the unit is on.
  EFFECT_OUTPUT_RULE OutputRule() const override { return EffectOutputRendered; }
};

class CUSBKVOliveVolumeUnit : public CUSBKVMapleVolumeUnit {
 public:
  using CUSBKVMapleVolumeUnit::CUSBKVMapleVolumeUnit;
  NTSTATUS NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) override {
    return CUSBVolumeUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  }
};

class CUSBTandiOliveVolumeUnit : public CUSBKVOliveVolumeUnit {
 public:
  using CUSBKVOliveVolumeUnit::CUSBKVOliveVolumeUnit;
};

class CUSBKVOliveFeatureUnit : public CUSB10FeatureUnit {
 public:
  static constexpr ULONG kEffectControl = 0x8C;

  CUSBKVOliveFeatureUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CUSBKVOliveFeatureUnit(UnknownOuter, UnitId, "CUSBKVOliveFeatureUnit", FALSE) {}
  STDMETHODIMP_(NTSTATUS) InitFeatureUnit(PAUDIOHAL Hal) override;

 protected:
  CUSBKVOliveFeatureUnit(PUNKNOWN UnknownOuter, ULONG UnitId, PCSTR Name, BOOLEAN Tandi)
      : CUSB10FeatureUnit(UnknownOuter, UnitId), m_Name(Name), m_Tandi(Tandi) {}

  PCSTR m_Name;
  BOOLEAN m_Tandi;  // the Tandi edition's volume class
};

class CUSBTandiOliveFeatureUnit : public CUSBKVOliveFeatureUnit {
 public:
  CUSBTandiOliveFeatureUnit(PUNKNOWN UnknownOuter, ULONG UnitId)
      : CUSBKVOliveFeatureUnit(UnknownOuter, UnitId, "CUSBTandiOliveFeatureUnit", TRUE) {}
};
