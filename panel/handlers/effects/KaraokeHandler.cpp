/*
 * Runs the karaoke page's two effects, key shifting and vocal cancelling, through one set of
 * routines. KeyShift and VocalCancel each describe an effect as a record of property names,
 * control names, types and pointers to the handler's members, and Toggle, SetLevel, Reset and
 * UpdateEffect work from that record alone. User actions write to the driver first and touch the
 * controls only on success. Refresh goes the other way, reading all four values before it paints.
 * The logo is shared and depends on both switches.
 */
#include "KaraokeHandler.h"

#include "EffectProperty.h"
#include "LayerWnd.h"
#include "MainHandlerInterface.h"
#include "SkinButton.h"
#include "SkinSlider.h"
#include "SkinTextBox.h"

namespace ep = effect_property;

// The two effects alternate: even indexes belong to key shifting and odd ones to vocal cancelling.
// UpdateEffect walks the list in steps of two, so a control has to be added in pairs or at an
// index of the right parity.
const std::array<const char16_t*, 20> kKaraokeControls = {
    u"BtnEnableKeyShifting", u"BtnEnableVocalCanellation", u"KeyShifting", u"VocalCanellation", u"KeyShiftValue",
    u"VocalCancelValue",     u"Tick1",                     u"Tick6",       u"Tick2",            u"Tick7",
    u"Tick3",                u"Tick8",                     u"Tick4",       u"Tick9",            u"Tick5",
    u"Tick10",               u"Low",                       u"Voice",       u"High",             u"NoVoice"};

namespace {

constexpr const char16_t* kKeyShiftEnable = u"Enable_KEYSHIFT_GFX";
constexpr const char16_t* kKeyShiftLevel = u"KEYSHIFT_LEVEL";
constexpr const char16_t* kVocalCancelEnable = u"Enable_VOCALCANCEL_GFX";
constexpr const char16_t* kVocalCancelLevel = u"VOCALCANCEL_LEVEL";
constexpr int kKaraokeSwitchType = 1;

}  // namespace

CKaraokeHandler::CKaraokeHandler() { m_name = u"KaraokeHandler"; }

CKaraokeHandler::~CKaraokeHandler() = default;

CKaraokeHandler::Effect CKaraokeHandler::KeyShift() {
  // The record is built anew for each call, but its last two fields point at this handler's
  // members, so writing through a const Effect still changes the handler. The group starts at
  // index 2, past both switch buttons.
  return {kKeyShiftEnable, kKeyShiftLevel, u"PitchShifter", u"BtnEnableKeyShifting", u"KeyShifting", u"KeyShiftValue",
          u"BtnKSReset",   2,              0,               0,                       0,             &m_keyShiftEnable,
          &m_keyShiftLevel};
}

// The slider writes the level as type 1, the reset as type 0: both reach the same
// integer property.
CKaraokeHandler::Effect CKaraokeHandler::VocalCancel() {
  // The group starts at index 3, the first odd index after the switch button at 1. A reset goes to
  // level 50, where key shifting goes back to 0.
  return {kVocalCancelEnable, kVocalCancelLevel, u"VocalFading", u"BtnEnableVocalCanellation", u"VocalCanellation",
          u"VocalCancelValue", u"BtnVCReset",    3,              1,
          0,                   50,               &m_vocalCancelEnable, &m_vocalCancelLevel};
}

void CKaraokeHandler::RedrawPanel() {
  if (m_panel != nullptr) m_panel->Invalidate(0);
}

// ---- Switches and levels ------------------------------------------------------------

int CKaraokeHandler::Toggle(const Effect& effect) {
  // Kept so that a failed write can be undone, because the flag is flipped before the write.
  const int previous = *effect.enable;
  *effect.enable = previous == 0 ? 1 : 0;
  if (ep::Write(effect.enableProperty, *effect.enable, kKaraokeSwitchType) != 0) {
    // The device kept its state: so does the flag, and the next click asks again.
    *effect.enable = previous;
    return 0;
  }
  // Comes before the logo and the notice because it can force the flag back to 0 when the feature
  // is not supported.
  UpdateEffect(effect);
  UpdateControls(false, false);  // the logo follows both switches
  RedrawPanel();
  if (IMainHandler* owner = GetOwnerMainHandler()) owner->OnPropertyChanged(effect.enableProperty, 1);
  return 1;
}

// The member, the read-out and the owner's notice follow only a successful write; on failure 0 is
// returned and all three stay as they were. The slider itself is not moved here.
int CKaraokeHandler::SetLevel(const Effect& effect, float position) {
  const INT32 v = ep::Truncate(position);
  if (ep::Write(effect.levelProperty, v, effect.levelType) != 0) return 0;
  *effect.level = v;
  ShowValue(v, effect.readOut);
  if (IMainHandler* owner = GetOwnerMainHandler()) owner->OnPropertyChanged(effect.levelProperty, 0);
  RedrawPanel();
  return 1;
}

void CKaraokeHandler::Reset(const Effect& effect) {
  if (ep::Write(effect.levelProperty, effect.resetLevel, effect.resetType) != 0) return;
  *effect.level = effect.resetLevel;
  // Unlike SetLevel, a reset does not start from the slider, so the slider has to be brought to
  // the new level here. Resetting vocal cancelling puts it at 50 and shows 50 in the read-out.
  if (auto* slider = ep::Control<CxSkinSlider>(*this, effect.slider))
    slider->SetPos(static_cast<float>(effect.resetLevel), 1);
  ShowValue(effect.resetLevel, effect.readOut);
  if (IMainHandler* owner = GetOwnerMainHandler()) owner->OnPropertyChanged(effect.levelProperty, 0);
}

int CKaraokeHandler::ToggleKeyShift() { return Toggle(KeyShift()); }
int CKaraokeHandler::SetKeyShiftLevel(float position) { return SetLevel(KeyShift(), position); }
int CKaraokeHandler::ToggleVocalCancel() { return Toggle(VocalCancel()); }
int CKaraokeHandler::SetVocalCancelLevel(float position) { return SetLevel(VocalCancel(), position); }
void CKaraokeHandler::ResetKeyShift() { Reset(KeyShift()); }
void CKaraokeHandler::ResetVocalCancel() { Reset(VocalCancel()); }

void CKaraokeHandler::ShowValue(int value, const std::u16string& name) {
  if (auto* box = ep::Control<CxSkinTextBox>(*this, name)) box->SetText(ep::Decimal(value), 1);
}

// ---- State --------------------------------------------------------------------------

void CKaraokeHandler::ReadState() {
  ep::Read(kKeyShiftEnable, 1, 1, 0, &m_keyShiftEnable);
  ep::Read(kVocalCancelEnable, 1, 1, 0, &m_vocalCancelEnable);
  ep::Read(kVocalCancelLevel, 1, 1, 0, &m_vocalCancelLevel);
  ep::Read(kKeyShiftLevel, 0, 1, 0, &m_keyShiftLevel);
}

// The read must come first, since UpdateControls paints from the members. Both effects are updated
// before the redraw is asked for.
void CKaraokeHandler::Refresh() {
  ReadState();
  UpdateControls(true, true);
  RedrawPanel();
}

void CKaraokeHandler::UpdateEffect(const Effect& effect) {
  auto* button = ep::Control<CxSkinButton>(*this, effect.switchButton);
  // An unsupported effect has its button disabled and its flag cleared. The rest of the method
  // then runs as for an effect that is off, so its other controls are disabled too. Only the
  // member changes; the property is not written.
  if (!ep::SupportsFeature(effect.feature)) {
    if (button != nullptr) button->SetEnabled(FALSE, FALSE);
    *effect.enable = 0;
  }
  if (button != nullptr) button->SetPowerState(*effect.enable != 0 ? 1 : 0, 0);
  if (auto* slider = ep::Control<CxSkinSlider>(*this, effect.slider)) slider->SetPos(static_cast<float>(*effect.level), 0);
  ShowValue(*effect.level, effect.readOut);
  const BOOL enabled = *effect.enable != 0 ? TRUE : FALSE;
  if (CxSkinCtrl* reset = FindControl(effect.resetButton)) reset->SetEnabled(enabled, FALSE);
  // Starting at 2 or 3 leaves the switch button out of the group, so an effect that is off can
  // still be switched on. Key shifting visits 2, 4 and so on to 18, vocal cancelling 3, 5 and so
  // on to 19.
  for (size_t i = static_cast<size_t>(effect.firstGroupIndex); i < kKaraokeControls.size(); i += 2) {
    if (CxSkinCtrl* control = FindControl(kKaraokeControls[i])) control->SetEnabled(enabled, FALSE);
  }
}

void CKaraokeHandler::UpdateControls(bool keyShift, bool vocalCancel) {
  if (keyShift) UpdateEffect(KeyShift());
  if (vocalCancel) UpdateEffect(VocalCancel());
  // Must follow the effect updates, which may clear a flag. The logo is enabled while at least one
  // effect is on.
  if (CxSkinCtrl* logo = FindControl(u"KaroFX_Logo"))
    logo->SetEnabled(m_keyShiftEnable != 0 || m_vocalCancelEnable != 0 ? TRUE : FALSE, FALSE);
}

// Returns 1 at the first value whose device and cached copies differ. A level counts only while
// its effect is on at the device; with key shifting off the check still goes on to vocal
// cancelling.
int CKaraokeHandler::PollState() {
  auto differs = [](const char16_t* name, INT32* device) {
    INT32 cached = 0;
    ep::Read(name, 1, 0, 0, device);
    ep::Read(name, 1, 0, 1, &cached);
    return *device != cached;
  };
  INT32 keyShift = 0, vocalCancel = 0, level = 0;
  if (differs(kKeyShiftEnable, &keyShift)) return 1;
  if (keyShift != 0 && differs(kKeyShiftLevel, &level)) return 1;
  if (differs(kVocalCancelEnable, &vocalCancel)) return 1;
  if (vocalCancel == 0) return 0;
  return differs(kVocalCancelLevel, &level) ? 1 : 0;
}

// ---- Listeners ----------------------------------------------------------------------

int CKaraokeHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"BtnEnableKeyShifting") ToggleKeyShift();
  else if (name == u"BtnKSReset") ResetKeyShift();
  else if (name == u"BtnVCReset") ResetVocalCancel();
  else if (name == u"BtnEnableVocalCanellation") ToggleVocalCancel();
  // The result is 1 for any name, including buttons not handled here.
  return 1;
}

// The final flag is ignored, so each reported position goes to the driver. The result tells
// whether the slider belongs to this page, not whether the write succeeded.
int CKaraokeHandler::OnSliderChanged(const std::u16string& name, float position, int) {
  if (name == u"KeyShifting") {
    SetKeyShiftLevel(position);
    return 1;
  }
  if (name == u"VocalCanellation") {
    SetVocalCancelLevel(position);
    return 1;
  }
  return 0;
}

// ---- Start-up -----------------------------------------------------------------------

void CKaraokeHandler::SyncOnStartup(int endpointType) {
  // The key-shift switch alone decides for all four properties: if it can be read, nothing is
  // written and the endpoint keeps its settings.
  if (ep::ReadByType(endpointType, kKeyShiftEnable, kKaraokeSwitchType) == 0) return;
  ep::WriteByType(endpointType, kKeyShiftEnable, 0, 1);
  ep::WriteByType(endpointType, kVocalCancelEnable, 0, 1);
  // Both levels start at the values their reset buttons use, 50 here and 0 for key shifting.
  ep::WriteByType(endpointType, kVocalCancelLevel, 50, 1);
  ep::WriteByType(endpointType, kKeyShiftLevel, 0, 0);
}
