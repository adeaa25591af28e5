/*
 * Drives the noise-reduction pages through one base class that is given its property names, its
 * HID choice and the address of its on/off flag. A click or slider move writes to the device
 * first; the displayed state then follows from the write's success or from a fresh read in
 * Refresh. PollState only compares device and cache and changes no control, so showing a
 * difference it reports is left to a later Refresh.
 */
#include "AINoiseReductionHandlers.h"

#include "EffectProperty.h"
#include "LayerWnd.h"
#include "MainHandlerInterface.h"
#include "SkinButton.h"
#include "SkinSlider.h"

namespace ep = effect_property;

namespace {

constexpr int kAiSwitchType = 1;
constexpr INT32 kAiResetLevel = 2;
constexpr int kAiHidFeature = 14;

// Kept outside the page objects so that the static GetFlag functions can answer without a page;
// the base class writes them through m_flag.
int g_micAiFlag = 0;
int g_speakerAiFlag = 0;
int g_communicationAiFlag = 0;

}  // namespace

CAINoiseReductionHandlerBase::CAINoiseReductionHandlerBase(const char16_t* name, const char16_t* enableProperty,
                                                           const char16_t* levelProperty, bool pushes, int* flag)
    : m_enableProperty(enableProperty), m_levelProperty(levelProperty), m_pushes(pushes), m_flag(flag) {
  m_name = name;
}

void CAINoiseReductionHandlerBase::Push() {
  if (m_pushes) ep::PushHid(kAiHidFeature);
}

void CAINoiseReductionHandlerBase::Refresh() {
  int supported = 0;
  if (IMainHandler* owner = GetOwnerMainHandler()) supported = owner->IsCpuFeatureAvailable();
  ShowGreyContent(supported == 0 ? 1 : 0);
  auto* button = ep::Control<CxSkinButton>(*this, u"BtnEnableNR");
  if (supported == 0) {
    // Written on each refresh, so an effect switched on elsewhere goes off again when the page is
    // refreshed on an unable processor.
    SetEnable(u"BtnEnableNR", 0);
    if (button != nullptr) {
      button->SetPowerState(0, 0);
      button->SetEnabled(FALSE, FALSE);
    }
  } else {
    INT32 value = 0;
    ep::Read(m_enableProperty, kAiSwitchType, 1, 0, &value);
    *m_flag = value != 0 ? 1 : 0;
    if (button != nullptr) button->SetPowerState(*m_flag, 0);
    // The level as the device holds it, so that a change found by PollState shows.
    INT32 level = 0;
    // A failed read leaves m_level and the slider as they were instead of showing 0.
    if (ep::Read(m_levelProperty, kAiSwitchType, 1, 0, &level) == 0) {
      m_level = static_cast<float>(level);
      if (auto* slider = ep::Control<CxSkinSlider>(*this, u"SuppressionLevel")) slider->SetPos(m_level, 0);
    }
  }
  if (m_panel != nullptr) m_panel->Invalidate(0);
}

int CAINoiseReductionHandlerBase::SetEnable(const std::u16string&, int on) {
  return ep::Write(m_enableProperty, on != 0 ? 1 : 0, kAiSwitchType) == 0 ? 1 : 0;
}

int CAINoiseReductionHandlerBase::SetLevel(float level) {
  // The device gets the truncated level while m_level keeps the position as given, until a Refresh
  // reads the whole number back. After a failed write m_level still holds the old level.
  if (ep::Write(m_levelProperty, ep::Truncate(level), kAiSwitchType) != 0) return 0;
  m_level = level;
  return 1;
}

int CAINoiseReductionHandlerBase::ResetLevel() {
  if (ep::Write(m_levelProperty, kAiResetLevel, kAiSwitchType) != 0) return 0;
  m_level = static_cast<float>(kAiResetLevel);
  if (auto* slider = ep::Control<CxSkinSlider>(*this, u"SuppressionLevel")) slider->SetPos(m_level, 1);
  return 1;
}

int CAINoiseReductionHandlerBase::OnButtonClick(const std::u16string& name) {
  if (name == u"BtnEnableNR") {
    // The button's state is taken as the new one, not inverted here. Without the button the flag
    // keeps its value and is written again.
    if (auto* button = ep::Control<CxSkinButton>(*this, u"BtnEnableNR")) *m_flag = button->GetPowerState();
    const int result = SetEnable(u"BtnEnableNR", *m_flag);
    Push();
    if (IMainHandler* owner = GetOwnerMainHandler()) owner->OnPropertyChanged(m_enableProperty, 1);
    // Comes after the write because it reads the device again: if a switch-on was refused, flag
    // and button return to off. The result returned is still that of the write.
    Refresh();
    return result;
  }
  if (name == u"BtnSLReset") {
    const int result = ResetLevel();
    Push();
    return result;
  }
  return 0;
}

int CAINoiseReductionHandlerBase::OnSliderChanged(const std::u16string& name, float position, int) {
  if (name != u"SuppressionLevel") return 0;
  // The final flag is ignored, so each position reported during a drag is written and, on the
  // microphone page, pushed.
  const int result = SetLevel(position);
  Push();
  return result;
}

int CAINoiseReductionHandlerBase::PollState() {
  auto differs = [](const char16_t* name, INT32* device) {
    INT32 cached = 0;
    ep::Read(name, kAiSwitchType, 0, 0, device);
    ep::Read(name, kAiSwitchType, 0, 1, &cached);
    return *device != cached;
  };
  INT32 device = 0, level = 0;
  if (differs(m_enableProperty, &device)) return 1;
  // At this point device and cache agree on the switch. While the effect is off a differing level
  // is not reported; with it on, a device level of 3 against a cached 2 gives 1.
  if (device == 0) return 0;
  return differs(m_levelProperty, &level) ? 1 : 0;
}

CMicInAINoiseReductionHandler::CMicInAINoiseReductionHandler()
    : CAINoiseReductionHandlerBase(u"MicInAINoiseReductionHandler", u"AI_NR_Enable", u"AI_NR_Level", true,
                                   &g_micAiFlag) {}
int CMicInAINoiseReductionHandler::GetFlag() { return g_micAiFlag; }

CSpeakerAINoiseReductionHandler::CSpeakerAINoiseReductionHandler()
    : CAINoiseReductionHandlerBase(u"SpeakerAINoiseReductionHandler", u"AI_Playback_NR_Enable",
                                   u"AI_Playback_NR_Level", false, &g_speakerAiFlag) {}
int CSpeakerAINoiseReductionHandler::GetFlag() { return g_speakerAiFlag; }

// Uses the same two properties as the speaker page but a flag of its own, so a refresh of one page
// does not update the other's GetFlag.
CCommunicationSpeakerAINoiseReductionHandler::CCommunicationSpeakerAINoiseReductionHandler()
    : CAINoiseReductionHandlerBase(u"CommunicationSpeakerAINoiseReductionHandler", u"AI_Playback_NR_Enable",
                                   u"AI_Playback_NR_Level", false, &g_communicationAiFlag) {}
int CCommunicationSpeakerAINoiseReductionHandler::GetFlag() { return g_communicationAiFlag; }
