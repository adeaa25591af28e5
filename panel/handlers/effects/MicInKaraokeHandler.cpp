/*
 * Runs the microphone karaoke page, where a singing echo and a voice effect share the space and
 * switching one on switches the other off. ReadState copies the driver's values into the members
 * and UpdateControls turns the members into control states, so it has to run after them. The two
 * toggles write first, then update the sections concerned and tell the owner about both switches.
 * Levels and voice selections change their member only after a successful write. PollState reports
 * a difference between driver and cache without touching either.
 */
#include "MicInKaraokeHandler.h"

#include "EffectProperty.h"
#include "LayerWnd.h"
#include "MainHandlerInterface.h"
#include "SkinButton.h"
#include "SkinRadioButton.h"
#include "SkinSlider.h"
#include "SoundPlayer.h"

namespace ep = effect_property;

namespace {

constexpr const char16_t* kEchoEnable = u"Enable_MICECHO";
constexpr const char16_t* kEchoLevel = u"MICECHO_Level";
constexpr const char16_t* kVoiceEnable = u"Enable_MAGICVOICE";
constexpr const char16_t* kVoiceSelection = u"MagicVoice_Selection";
constexpr int kVoiceHidFeature = 9;

}  // namespace

CMicInKaraokeHandler::CMicInKaraokeHandler() { m_name = u"MicInKaraokeHandler"; }

void CMicInKaraokeHandler::Invalidate() {
  if (m_panel != nullptr) m_panel->Invalidate(0);
}

void CMicInKaraokeHandler::NotifyBoth() {
  // Both switches are reported because one click can change both of them.
  if (IMainHandler* owner = GetOwnerMainHandler()) {
    owner->OnPropertyChanged(kVoiceEnable, 1);
    owner->OnPropertyChanged(kEchoEnable, 1);
  }
}

// ---- State --------------------------------------------------------------------------

void CMicInKaraokeHandler::ReadState() {
  // Support is asked for again at every read, since UpdateControls hides or shows the sections by
  // these two flags. The members of an unsupported effect are not read.
  m_echoSupported = ep::SupportsFeature(u"SingingEcho") ? 1 : 0;
  m_voiceSupported = ep::SupportsFeature(u"MagicVoice") ? 1 : 0;
  if (m_echoSupported) {
    // Starting from 0 makes a failed read count as off and as level 0.
    INT32 on = 0, level = 0;
    ep::Read(kEchoEnable, 1, 1, 0, &on);
    ep::Read(kEchoLevel, 0, 1, 0, &level);
    m_echoOn = on;
    m_echoLevel = static_cast<float>(level);
  }
  if (m_voiceSupported) {
    INT32 on = 0, selection = 0;
    ep::Read(kVoiceEnable, 1, 1, 0, &on);
    ep::Read(kVoiceSelection, 1, 1, 0, &selection);
    m_voiceOn = on;
    m_voiceSelection = selection;
  }
}

void CMicInKaraokeHandler::Refresh() {
  ReadState();
  UpdateControls(1, 1);
  Invalidate();
}

// The two arguments choose which section is brought up to date; 0 leaves that section as it is.
// The logos at the end are set in every case, because they depend on both effects.
void CMicInKaraokeHandler::UpdateControls(int echo, int voice) {
  CxSkinCtrl* voiceLogo = FindControl(u"MagicVoice_Logo");
  CxSkinCtrl* echoLogo = FindControl(u"MicEcho_Logo");
  CxSkinCtrl* echoCanvas = FindControl(u"CanvasMicEcho");
  if (echo != 0) {
    if (m_echoSupported) {
      const BOOL on = m_echoOn != 0 ? TRUE : FALSE;
      if (auto* button = ep::Control<CxSkinButton>(*this, u"BtnEnableMircophoneEffects"))
        button->SetPowerState(m_echoOn, 0);
      if (auto* slider = ep::Control<CxSkinSlider>(*this, u"EchoLevel")) {
        slider->SetPos(m_echoLevel, 0);
        slider->SetEnabled(on, FALSE);
      }
      if (CxSkinCtrl* reset = FindControl(u"BtnMEReset")) reset->SetEnabled(on, FALSE);
      for (const char16_t* name : kEchoLevelNames)
        if (CxSkinCtrl* label = FindControl(name)) label->SetEnabled(on, FALSE);
    } else {
      if (echoCanvas != nullptr) echoCanvas->SetVisible(FALSE, TRUE);
      // Forced off so that the echo logo below cannot show an effect the endpoint does not have.
      m_echoOn = 0;
    }
  }
  CxSkinCtrl* voiceCanvas = FindControl(u"CanvasMagicVoice");
  if (voice != 0 && voiceCanvas != nullptr) {
    if (m_voiceSupported) {
      // With the echo section hidden, the voice section moves up into its place. An echo top of 40
      // and a voice section from 200 to 320 give 40 to 160. The strict comparison makes this a
      // single move: once the tops are equal, a later Refresh leaves the section there.
      if (!m_echoSupported && echoCanvas != nullptr) {
        RECT echoRect{}, voiceRect{};
        echoCanvas->GetRect(&echoRect);
        voiceCanvas->GetRect(&voiceRect);
        if (echoRect.top < voiceRect.top) {
          // Only the top edge moves: the section keeps its own left edge and size.
          const LONG height = voiceRect.bottom - voiceRect.top;
          voiceRect.top = echoRect.top;
          voiceRect.bottom = echoRect.top + height;
          voiceCanvas->SetRect(voiceRect, FALSE);
        }
      }
      if (auto* button = ep::Control<CxSkinButton>(*this, u"BtnEnableMagicVoice")) button->SetPowerState(m_voiceOn, 0);
      for (size_t i = 0; i < kVoiceEffectButtons.size(); ++i) {
        auto* radio = ep::Control<CxSkinRadioButton>(*this, kVoiceEffectButtons[i]);
        if (radio == nullptr) continue;
        radio->SetEnabled(m_voiceOn != 0 ? TRUE : FALSE, FALSE);
        // The selection is an index into kVoiceEffectButtons, so the order of that table has to
        // match the values of the property. A value outside the table selects no button.
        if (static_cast<int>(i) == m_voiceSelection) radio->Select(1);
      }
    } else {
      m_voiceOn = 0;
    }
    voiceCanvas->SetVisible(m_voiceSupported ? TRUE : FALSE, TRUE);
  }
  // These run last because the code above may have forced a flag to 0. The voice logo shows while
  // the voice effect is on and the echo logo whenever it is off, so with both effects off the echo
  // logo is visible but disabled.
  if (voiceLogo != nullptr) {
    voiceLogo->SetEnabled(m_voiceOn != 0 ? TRUE : FALSE, FALSE);
    voiceLogo->SetVisible(m_voiceOn != 0 ? TRUE : FALSE, TRUE);
  }
  if (echoLogo != nullptr) {
    echoLogo->SetEnabled(m_echoOn != 0 ? TRUE : FALSE, FALSE);
    echoLogo->SetVisible(m_voiceOn == 0 ? TRUE : FALSE, TRUE);
  }
}

// ---- Switches -----------------------------------------------------------------------

int CMicInKaraokeHandler::ToggleEcho() {
  const int old = m_echoOn;
  m_echoOn = old == 0 ? 1 : 0;
  // Switching the echo on first writes the voice effect off, so the two are not requested
  // together. Switching the echo off leaves the voice effect alone.
  if (old == 0 && m_voiceSupported) {
    ep::Write(kVoiceEnable, 0, 1);
    m_voiceOn = 0;
  }
  int result = 0;
  if (ep::Write(kEchoEnable, m_echoOn, 1) != 0) {
    // The device kept its echo as it was; so do the state and the switch.
    m_echoOn = old;
    if (auto* button = ep::Control<CxSkinButton>(*this, u"BtnEnableMircophoneEffects"))
      button->SetPowerState(old != 0 ? 1 : 0, 1);
  } else {
    // m_echoOn doubles as the argument for the voice section: after switching on, the voice effect
    // was turned off and needs an update; after switching off, it did not change.
    UpdateControls(1, m_echoOn);
    Invalidate();
    result = 1;
  }
  // Sent after a refused write too, as the other effect may already have been written by then.
  NotifyBoth();
  return result;
}

int CMicInKaraokeHandler::ToggleMagicVoice() {
  const int old = m_voiceOn;
  m_voiceOn = old == 0 ? 1 : 0;
  // The mirror image of ToggleEcho: the echo is written off before the voice effect is written on.
  if (old == 0 && m_echoSupported) {
    ep::Write(kEchoEnable, 0, 1);
    m_echoOn = 0;
  }
  int result = 0;
  if (ep::Write(kVoiceEnable, m_voiceOn, 1) != 0) {
    m_voiceOn = old;
    if (auto* button = ep::Control<CxSkinButton>(*this, u"BtnEnableMagicVoice")) button->SetPowerState(old != 0 ? 1 : 0, 1);
  } else {
    if (m_voiceOn == 0) {
      IMainHandler* owner = GetOwnerMainHandler();
      // Switching the voice effect off plays a sound, if there is an owner with a player. The
      // listener is set before playing so that this page gets the player's reports from the start.
      if (CSoundPlayer* player = owner != nullptr ? owner->GetTestSoundPlayer() : nullptr) {
        player->SetListener(this);
        player->PlaySound(kNormalVoiceSound);
      }
    }
    // The echo section is updated only when the voice effect went on, since only then was the echo
    // switched off.
    UpdateControls(m_voiceOn, 1);
    Invalidate();
    ep::PushHid(kVoiceHidFeature);
    result = 1;
  }
  NotifyBoth();
  return result;
}

int CMicInKaraokeHandler::SelectVoice(int index) {
  // The index is written as the property's value, and a refused write keeps the old selection and
  // sends no HID push.
  if (ep::Write(kVoiceSelection, index, 1) != 0) return 0;
  m_voiceSelection = index;
  ep::PushHid(kVoiceHidFeature);
  return 1;
}

int CMicInKaraokeHandler::SetEchoLevel(float level) {
  if (ep::Write(kEchoLevel, ep::Truncate(level), 0) != 0) return 0;
  m_echoLevel = level;
  return 1;
}

int CMicInKaraokeHandler::ResetEchoLevel() {
  if (ep::Write(kEchoLevel, 0, 0) != 0) return 0;
  m_echoLevel = 0.0f;
  // The slider follows only after the write succeeded; its enabled state still depends on the echo
  // switch.
  if (auto* slider = ep::Control<CxSkinSlider>(*this, u"EchoLevel")) {
    slider->SetPos(0.0f, 1);
    slider->SetEnabled(m_echoOn != 0 ? TRUE : FALSE, FALSE);
  }
  return 1;
}

void CMicInKaraokeHandler::OnClose() {
  // The player must not report to this page once it is gone.
  StopWorker(0);
}

// ---- Listeners ----------------------------------------------------------------------

int CMicInKaraokeHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"BtnEnableMircophoneEffects") return ToggleEcho();
  if (name == u"BtnEnableMagicVoice") return ToggleMagicVoice();
  if (name == u"BtnMEReset") return ResetEchoLevel();
  // The position of the button in the table is the voice number, so the third button selects voice
  // 2.
  for (size_t i = 0; i < kVoiceEffectButtons.size(); ++i)
    if (name == kVoiceEffectButtons[i]) return SelectVoice(static_cast<int>(i));
  return 0;
}

int CMicInKaraokeHandler::OnSliderChanged(const std::u16string& name, float position, int final) {
  const int result = name == u"EchoLevel" ? SetEchoLevel(position) : 0;
  // The level is written at every slider movement, but the owner hears of it only at the final
  // one, so a drag causes one notice and not a stream of them.
  if (final == 1) {
    if (IMainHandler* owner = GetOwnerMainHandler()) owner->OnPropertyChanged(kEchoLevel, 0);
  }
  return result;
}

int CMicInKaraokeHandler::PollState() {
  // Compares driver and cache without updating the cache, and hands back the driver's value so the
  // caller knows whether the effect is on.
  auto differs = [](const char16_t* name, INT32* device) {
    INT32 cached = 0;
    *device = 0;
    ep::Read(name, 1, 0, 0, device);
    ep::Read(name, 1, 0, 1, &cached);
    return *device != cached;
  };
  INT32 device = 0, level = 0;
  int result = 0;
  if (ep::SupportsFeature(u"SingingEcho")) {
    // A changed switch is enough for an answer. The level is compared only when both sides agree
    // that the echo is on.
    if (differs(kEchoEnable, &device)) result = 1;
    else if (device != 0) result = differs(kEchoLevel, &level) ? 1 : 0;
  }
  // Asked only when the echo showed no difference; one change is enough for the page to need a
  // Refresh.
  if (result == 0 && ep::SupportsFeature(u"MagicVoice")) {
    if (differs(kVoiceEnable, &device)) return 1;
    if (device != 0) return differs(kVoiceSelection, &level) ? 1 : 0;
  }
  return result;
}

// ---- Start-up -----------------------------------------------------------------------

void CMicInKaraokeHandler::SyncOnStartup(int endpointType, int echo, int voice) {
  // The two halves are independent and run only when their argument is nonzero. A switch that can
  // be read leaves its effect untouched; if the read fails, both the switch and its level or
  // selection are set to 0.
  if (echo != 0 && ep::ReadByType(endpointType, kEchoEnable, 1) != 0) {
    ep::WriteByType(endpointType, kEchoEnable, 0, 1);
    ep::WriteByType(endpointType, kEchoLevel, 0, 1);
  }
  if (voice != 0 && ep::ReadByType(endpointType, kVoiceEnable, 1) != 0) {
    ep::WriteByType(endpointType, kVoiceEnable, 0, 1);
    ep::WriteByType(endpointType, kVoiceSelection, 0, 1);
  }
}
