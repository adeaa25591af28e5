/*
 * Keeps a two-channel surround page in step with the device: Refresh pulls the stored values into
 * the four members through ReadState, then pushes them into the buttons, pictures and sliders, so
 * the members must be read before a control is touched. Clicks and slider moves arrive by control
 * name and are sent on to a setter. The expansion and angle setters write to the device first and
 * update their member only once the write has succeeded. Property access and the behaviour shared
 * between surround pages come from the effect_property and surround_page helpers.
 */
#include "ZorvSurroundSpeakersHandler.h"

#include "EffectProperty.h"
#include "SkinCtrl.h"
#include "SkinSlider.h"

namespace ep = effect_property;
namespace sp = surround_page;

namespace zorv_speakers_page {

constexpr const char16_t* kExpansion = u"TARNEL_HPSPK_SFX";
constexpr const char16_t* kAngle = u"TARNEL_HPSPK_SPKANGLE";
constexpr const char16_t* kSwitchButton = u"BtnEnableZorvSurroundSpeakers";
constexpr int kMaxAngleIndex = 4;

// A name the page lacks gives a null control, and both steps are skipped. A control that is not a
// slider still gets its enabled state.
void SetSlider(const CBaseHandler& page, const char16_t* name, float value, int enabled) {
  CxSkinCtrl* control = page.FindControl(name);
  if (auto* slider = dynamic_cast<CxSkinSlider*>(control)) slider->SetPos(value, 0);
  if (control != nullptr) control->SetEnabled(enabled ? TRUE : FALSE, FALSE);
}

}  // namespace zorv_speakers_page

namespace zsp = zorv_speakers_page;

void CZorvSurroundSpeakersHandler::SyncOnStartup(int endpointType) {
  // The switch serves as the probe: a successful read, whatever its value, means stored settings
  // exist and must not be overwritten.
  if (ep::ReadByType(endpointType, sp::kSwitch, sp::kIntType) == 0) return;
  for (const char16_t* name : {sp::kSwitch, sp::kTarget, sp::kChannelCopy, zsp::kAngle, sp::kMode})
    ep::WriteByType(endpointType, name, 0, sp::kIntType);
}

INT32 CZorvSurroundSpeakersHandler::AngleIndex(float degrees) {
  // Every five degrees one index, from 5; 25 .. 34 is the widest. Positions the markup
  // lets through below 5 or from 35 on are held to the two ends.
  const INT32 whole = ep::Truncate(degrees);
  // Without this, 3 degrees would give step 0 and index -1.
  if (whole < 5) return 0;
  const INT32 step = whole / 5;
  // Steps 5 and 6 share index 4, so 27 and 30 degrees both store 4, while 17 gives step 3 and
  // index 2.
  const INT32 index = step == 6 ? zsp::kMaxAngleIndex : step - 1;
  return index > zsp::kMaxAngleIndex ? zsp::kMaxAngleIndex : index;
}

// Index 2 gives 15 degrees, but index 4 gives 30 rather than 25, so the scale skips one step at
// its wide end.
float CZorvSurroundSpeakersHandler::AngleDegrees(INT32 index) {
  // In double: an index from the device may be any 32-bit value.
  return static_cast<float>(5.0 * (index == zsp::kMaxAngleIndex ? 6.0 : static_cast<double>(index) + 1.0));
}

void CZorvSurroundSpeakersHandler::ReadState() {
  INT32 v = 0;
  ep::Read(sp::kSwitch, sp::kIntType, 1, 0, &v);
  m_switch = v;
  if (v != 0) {
    ep::Read(sp::kTarget, sp::kIntType, 1, 0, &v);  // keeps the switch's value when unreadable
    // The flag is 1 only for a switch that is on with target 0. An unreadable target leaves the
    // non-zero switch value in v, so the page then shows off.
    m_switch = v == 0 ? 1 : 0;
  }
  m_channelCopy = 0;
  ep::Read(sp::kChannelCopy, sp::kIntType, 1, 0, &m_channelCopy);
  INT32 expansion = 0;
  ep::Read(zsp::kExpansion, sp::kIntType, 1, 0, &expansion);
  // The level is taken as unsigned, so a stored -1 becomes a huge positive position instead of a
  // negative one.
  m_expansion = static_cast<float>(static_cast<UINT32>(expansion));
  INT32 angle = 0;
  ep::Read(zsp::kAngle, sp::kIntType, 1, 0, &angle);
  m_angle = AngleDegrees(angle);
}

void CZorvSurroundSpeakersHandler::Refresh() {
  INT32 channels = 0;
  ep::ReadSized(sp::kChannels, sp::kIntType, 2, 1, 0, &channels);
  ShowGreyContent(channels != 2 ? 1 : 0);
  ReadState();
  sp::Light(*this, zsp::kSwitchButton, m_switch, 0);
  sp::Show(*this, u"Speaker_Diagram_On", m_switch, 0);
  sp::Show(*this, u"Speaker_Diagram_Off", m_switch == 0, 0);
  sp::Light(*this, u"ChannelCopy", m_channelCopy, 0);
  sp::Enable(*this, u"ChannelCopy", m_switch);
  zsp::SetSlider(*this, u"SFExpansion", m_expansion, m_switch);
  zsp::SetSlider(*this, u"SPKAngle", m_angle, m_switch);
  for (const char16_t* name : kZorvSurroundSpeakerControls) sp::Enable(*this, name, m_switch);
  INT32 mode = 0;
  // An unreadable mode hides both buttons rather than showing a choice the device never reported.
  if (ep::Read(sp::kMode, sp::kIntType, 1, 0, &mode) == 0) {
    sp::ShowModeButtons(*this, mode, [this](const std::u16string&) { return m_switch; });
  } else {
    sp::HideModeButtons(*this);
  }
  sp::InvalidatePanel(*this);
}

int CZorvSurroundSpeakersHandler::PollState() {
  return sp::PollVirtualiser({sp::kTarget, sp::kChannelCopy, zsp::kAngle, zsp::kExpansion, sp::kMode});
}

void CZorvSurroundSpeakersHandler::OnClose() { StopWorker(0); }

int CZorvSurroundSpeakersHandler::OnButtonClick(const std::u16string& name) {
  if (name == zsp::kSwitchButton) return static_cast<IZorvSurroundSpeakersHandler*>(this)->ToggleEnable();
  if (name == u"ChannelCopy") return ToggleChannelCopy();
  if (sp::OnSpeakerButton(*this, name)) return 0;
  if (name == sp::kModeButtons[0] || name == sp::kModeButtons[1]) return SetMode(name == sp::kModeButtons[0] ? 0 : 1);
  return 0;
}

int CZorvSurroundSpeakersHandler::OnSliderChanged(const std::u16string& name, float value, int) {
  if (name == u"SFExpansion") return SetSoundFieldExpansion(value);
  if (name == u"SPKAngle") return SetSpeakerAngle(value);
  return 0;
}

int CZorvSurroundSpeakersHandler::ToggleEnable() { return sp::ToggleVirtualiser(*this, m_switch, 0); }

int CZorvSurroundSpeakersHandler::ToggleChannelCopy() { return sp::ToggleChannelCopy(*this, m_channelCopy); }

int CZorvSurroundSpeakersHandler::SetSoundFieldExpansion(float value) {
  // The device gets the whole part only: 3.7 is written as 3, while the member keeps 3.7 until the
  // next refresh.
  if (ep::Write(zsp::kExpansion, ep::Truncate(value), sp::kIntType) != 0) return 0;
  sp::Notify(*this, zsp::kExpansion, 0);
  m_expansion = value;
  return 1;
}

int CZorvSurroundSpeakersHandler::SetSpeakerAngle(float degrees) {
  // 22 degrees is written as index 3, which a later refresh shows as 20.
  if (ep::Write(zsp::kAngle, AngleIndex(degrees), sp::kIntType) != 0) return 0;
  sp::Notify(*this, zsp::kAngle, 0);
  // The slider stays where it was put; the next refresh shows the index's degrees.
  m_angle = degrees;
  return 1;
}

int CZorvSurroundSpeakersHandler::SetMode(int mode) {
  sp::WriteChoice(*this, sp::kMode, mode, sp::kModeButtons, 2, 0);
  return 0;
}

void CZorvSurroundSpeakersHandler::OnSoundStarted(int soundId) { sp::ShowSoundNotice(*this, soundId, 1); }
void CZorvSurroundSpeakersHandler::OnSoundEnded(int soundId) { sp::ShowSoundNotice(*this, soundId, 0); }
