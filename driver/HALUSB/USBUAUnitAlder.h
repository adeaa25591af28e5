// The Alder controller's own units (and the Maple feature unit, which the Alder and
// Maple parsers share):
//
//   CUSBAlderInputTerminal   the microphone terminal: the Cedar input terminal
//                            (type list {Mic}, the fixed microphone jack) with the
//                            Alder family's tag and its own trace name.
//   CUSBAlderOutputTerminal  type list {HP} or {SPK}, plus S/PDIF when asked; jack
//                            slots of the speaker or headphone entry (one green
//                            3.5 mm jack, connected when the entry is the current
//                            type or "SetJackConnect" is non-zero); the type setter
//                            saves "UACUnit%02d" and sends nothing. Its initialiser
//                            sends no request and reads no setting: one
//                            output-terminal unit per list entry with the fixed
//                            capability record {0x00006087, 0, ...}, a terminal-type
//                            unit for more than one, and always a virtual-speaker
//                            unit (USBUAUnitVirtualSpeaker.h) behind them.
//   CUSBMapleFeatureUnit     a UAC 1.0 feature unit that builds mute (required),
//                            volume, bass, mid, treble, automatic gain, loudness and,
//                            for its vendor control 0x8C, the Alder surround unit.
//                            Its logical units carry "ASPN".
//
// Pageable, PASSIVE_LEVEL; no lock of their own.
#pragma once

#include "USBUAUnitChipTerminal.h"
#include "USBUAUnitFeature.h"


class CUSBAlderInputTerminal : public CUSBCedarInputTerminal {
 public:
  CUSBAlderInputTerminal(PUNKNOWN UnknownOuter, ULONG UnitId);
};

class CUSBAlderOutputTerminal : public CUSBMapleOutputTerminal {
 public:
  static constexpr ULONG kCapabilityFlags = 0x00006087;

  CUSBAlderOutputTerminal(PUNKNOWN UnknownOuter, ULONG UnitId);
  STDMETHODIMP_(NTSTATUS) InitOutputTerminal(PAUDIOHAL Hal) override;
};

class CUSBMapleFeatureUnit : public CUSB10FeatureUnit {
 public:
  static constexpr ULONG kEffectControl = 0x8C;

  CUSBMapleFeatureUnit(PUNKNOWN UnknownOuter, ULONG UnitId) : CUSB10FeatureUnit(UnknownOuter, UnitId) {}
  STDMETHODIMP_(NTSTATUS) InitFeatureUnit(PAUDIOHAL Hal) override;
};
