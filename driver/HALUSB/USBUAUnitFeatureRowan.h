// CUSBRowanFeatureUnit: the UAC 2.0 feature unit of the Rowan hardware abstraction.
// It is the UAC 2.0 feature unit with three differences:
//   - its logical units are allocated with "RWNA", and the mute control is optional
//     (a feature unit that makes no logical unit at all fails);
//   - the feature unit with id 2 carries the surround-headphone effect: with a mute
//     control, a CUSB20ZorvSurroundSwitchUnit for the effect control 0x8C is made just
//     before the mute unit, and with the effect control itself a
//     CUSB20ZorvSurroundHeadPhoneUnit for it after the last class unit (0x8E);
//   - a reported change of the effect control refreshes its effect unit (kind 25).
//
// Pageable, PASSIVE_LEVEL, as its base.
#pragma once

#include "USBUAUnitFeature20.h"

class CUSBRowanFeatureUnit : public CUSB20FeatureUnit {
 public:
  // The vendor effect control of the surround-headphone units, and the feature unit
  // that carries them.
  static constexpr ULONG kEffectControl = 0x8C;
  static constexpr UCHAR kEffectFeatureUnitId = 2;

  using CUSB20FeatureUnit::CUSB20FeatureUnit;

  STDMETHODIMP_(NTSTATUS) InitFeatureUnit(PAUDIOHAL Hal) override;

 protected:
  ULONG ReportedUnitKind(ULONG Control) override;
};
