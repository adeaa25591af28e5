/*
 * Extends the UAC 2.0 feature unit with the surround-headphone effect by placing its own row
 * tables around the class rows and mapping the effect control to a unit kind.
 */
#include "USBUAUnitFeatureRowan.h"

#include "USBTrace.h"
#include "USBUAUnitSurround.h"
#include "USBUAUnitSurroundFamily.h"

namespace {

constexpr ULONG kRowanMute = 1;

// Reached through a row whose Create is null, so this function has to list the unit as well as
// make it.
NTSTATUS MakeSurroundSwitch(PAUDIOHAL Hal, CUSB20FeatureUnit* Feature, ULONG Id, ULONG Control) {
  return CreateSurroundHeadphoneUnit(SurroundSwitch20, Hal, Feature, Id, Control, nullptr);
}

NTSTATUS MakeSurroundHeadPhone(PAUDIOHAL Hal, CUSB20FeatureUnit* Feature, ULONG Id, ULONG Control) {
  return CreateSurroundHeadphoneUnit(SurroundHeadPhone20, Hal, Feature, Id, Control, nullptr);
}

constexpr ULONG kEffect = CUSBRowanFeatureUnit::kEffectControl;
constexpr UCHAR kEffectUnit = CUSBRowanFeatureUnit::kEffectFeatureUnitId;

// Before the class rows: the switch unit, made when the unit has a mute.
const USB20_FEATURE_ROW kBeforeClassRows[] = {
    {kRowanMute, kEffect, kEffectUnit, nullptr, MakeSurroundSwitch},
    {0, 0, 0, nullptr, nullptr},
};
// After them: the headphone unit of the effect control.
const USB20_FEATURE_ROW kAfterClassRows[] = {
    {kEffect, kEffect, kEffectUnit, nullptr, MakeSurroundHeadPhone},
    {0, 0, 0, nullptr, nullptr},
};

}  // namespace

// Table order sets the ids: on feature unit 2 with only mute and the effect control, and a HAL
// count of 5, the switch is 5, mute 6 and the headphone unit 7.
STDMETHODIMP_(NTSTATUS) CUSBRowanFeatureUnit::InitFeatureUnit(PAUDIOHAL Hal) {
  PAGED_CODE();
  const USB20_FEATURE_ROW* const tables[] = {kBeforeClassRows, Usb20FeatureRows<TAG_RWNA>(), kAfterClassRows};
  const NTSTATUS status = InitLogicalUnits(Hal, tables, sizeof(tables) / sizeof(tables[0]), FALSE);
  USB_TRACE("CUSBRowanFeatureUnit::InitFeatureUnit unit %u status %x", m_UnitId, status);
  return status;
}

// The base answers UnitKindCount for 0x8C, which CheckUpdateUnit would refuse.
ULONG CUSBRowanFeatureUnit::ReportedUnitKind(ULONG Control) {
  return Control == kEffectControl ? static_cast<ULONG>(UnitKindEffect) : CUSB20FeatureUnit::ReportedUnitKind(Control);
}
