/*
 * Gives the surround pages one set of helpers that act on a page passed in, looking its controls
 * up by name on each call. Setting changes go to the device first, and the owner is told only
 * after the write was taken. The speaker test goes through the owner's player, with the page as
 * listener, and the player's notices come back to light the pictures. Flags passed by reference
 * belong to the caller and are rolled back when a write is refused.
 */
#include "SurroundPage.h"

#include <iterator>
#include <vector>

#include "EffectProperty.h"
#include "LayerWnd.h"
#include "MainHandlerInterface.h"
#include "SkinButton.h"
#include "SkinCtrl.h"
#include "SkinRadioButton.h"
#include "SoundPlayer.h"

namespace surround_page {

std::u16string SpeakerImageName(int position) {
  return position >= 0 && position < 8 ? kSpeakerImages[position] : u"";
}

// The 0 for an unknown name is also the position of "ImgLF", so a caller must ask IsSpeakerImage
// first, as OnSpeakerButton does.
int SpeakerPositionFromImage(const std::u16string& name) {
  for (int i = 0; i < 8; ++i)
    if (name == kSpeakerImages[i]) return i;
  return 0;
}

bool IsSpeakerImage(const std::u16string& name) {
  for (const char16_t* image : kSpeakerImages)
    if (name == image) return true;
  return false;
}

void Light(const CBaseHandler& page, const std::u16string& name, int lit, int redraw) {
  // The cast gives null both for a missing control and for one that is no such button, so either
  // is passed over.
  if (auto* button = dynamic_cast<IxSkinButton*>(page.FindControl(name))) button->SetPowerState(lit, redraw);
}

void Show(const CBaseHandler& page, const std::u16string& name, int visible, int redraw) {
  if (CxSkinCtrl* control = page.FindControl(name)) control->SetVisible(visible ? TRUE : FALSE, redraw ? TRUE : FALSE);
}

void Enable(const CBaseHandler& page, const std::u16string& name, int enabled) {
  if (CxSkinCtrl* control = page.FindControl(name)) control->SetEnabled(enabled ? TRUE : FALSE, FALSE);
}

void Select(const CBaseHandler& page, const std::u16string& name, int redraw) {
  if (auto* radio = dynamic_cast<CxSkinRadioButton*>(page.FindControl(name))) radio->Select(redraw);
}

void InvalidatePanel(const CBaseHandler& page) {
  if (CLayerWnd* panel = page.GetPanel()) panel->Invalidate(TRUE);
}

void SelectByValue(const CBaseHandler& page, const char16_t* const names[], int count, INT32 value, int redraw) {
  // The range check guards the array index: with three names, 0 to 2 select a button, while -1 or
  // 3 leave the selection as it was.
  if (value >= 0 && value < count) Select(page, names[value], redraw);
}

void WriteChoice(const CBaseHandler& page, const char16_t* property, int value, const char16_t* const names[],
                 int count, int refresh) {
  if (effect_property::Write(property, value, kIntType) == 0) {
    Notify(page, property, refresh);
    return;
  }
  INT32 held = 0;
  if (effect_property::Read(property, kIntType, 1, 0, &held) == 0) SelectByValue(page, names, count, held, 1);
}

void ShowModeButtons(const CBaseHandler& page, INT32 mode, const std::function<int(const std::u16string&)>& enabled) {
  for (int m = 0; m < 2; ++m) {
    const std::u16string button = kModeButtons[m];
    Enable(page, button, enabled(button));
    // A mode other than 0 or 1 selects neither button; the enabled states are set all the same.
    if (mode == m) Select(page, button, 0);
    Enable(page, button + u"_Text", enabled(button + u"_Text"));
  }
}

void HideModeButtons(const CBaseHandler& page) {
  for (const char16_t* button : kModeButtons) {
    Show(page, button, 0, 1);
    Show(page, std::u16string(button) + u"_Text", 0, 1);
  }
}

int PollVirtualiser(std::initializer_list<const char16_t*> whileOn) {
  // Shared by every call of the lambda, which captures them by reference.
  INT32 device = 0, cached = 0;
  const auto differs = [&](const char16_t* name) {
    effect_property::Read(name, kIntType, 0, 0, &device);
    effect_property::Read(name, kIntType, 0, 1, &cached);
    return device != cached;
  };
  if (differs(kSwitch)) return 1;
  // Still the switch's own device value, as no other property has been compared yet. The test must
  // stay ahead of the loop, which overwrites it.
  if (device != 0) {
    for (const char16_t* name : whileOn)
      if (differs(name)) return 1;
  }
  return differs(kChannels) ? 1 : 0;
}

int ToggleVirtualiser(CBaseHandler& page, int& flag, INT32 target) {
  const int old = flag;
  const INT32 next = flag == 0 ? 1 : 0;
  // Set before the write and before the refresh below, so a page that reads the flag while
  // refreshing sees the new state.
  flag = next;
  // A refused write keeps what the device holds, so the next click asks again.
  if (effect_property::Write(kSwitch, next, kIntType) != 0) {
    flag = old;
    return 0;
  }
  // The follow-up writes come after the switch was taken and before the refresh, so the refresh
  // reads the device with them done.
  if (next == 1) {
    page.SwitchSoundStage();
    effect_property::Write(kTarget, target, kIntType);
  } else {
    page.SwitchSurroundSet();
    UnlightSpeakerTest(page);
  }
  page.Refresh();
  Notify(page, kSwitch, 1);
  Notify(page, kTarget, 1);
  Notify(page, kChannelCopy, 1);
  return 1;
}

int ToggleChannelCopy(const CBaseHandler& page, int& flag) {
  const int old = flag;
  flag = flag == 0 ? 1 : 0;
  if (effect_property::Write(kChannelCopy, flag, kIntType) != 0) {
    flag = old;
    return 0;
  }
  Notify(page, kChannelCopy, 1);
  return 1;
}

CSoundPlayer* Player(const CBaseHandler& page) {
  IMainHandler* owner = page.GetOwnerMainHandler();
  return owner != nullptr ? owner->GetTestSoundPlayer() : nullptr;
}

void RunSpeakerTest(CBaseHandler& page) {
  CSoundPlayer* player = Player(page);
  if (player == nullptr) return;
  if (player->IsPlaying()) {
    player->Stop(1);
  } else {
    // The listener is set before the list starts, so that the first notice already reaches this
    // page.
    player->SetListener(&page);
    player->PlayList(std::vector<int>(std::begin(kSpeakerTestList), std::end(kSpeakerTestList)));
  }
  // The player is asked again after the command, so the light follows what it really does and not
  // what was requested.
  Light(page, kSpeakerTest, player->IsPlaying(), 0);
}

void PlaySpeakerImage(CBaseHandler& page, const std::u16string& name) {
  CSoundPlayer* player = Player(page);
  if (player == nullptr) return;
  player->SetListener(&page);
  player->PlaySound(SpeakerPositionFromImage(name));
}

// True means the name was recognised, not that a sound played: without an owner the test and the
// pictures do nothing and it still answers true.
bool OnSpeakerButton(CBaseHandler& page, const std::u16string& name) {
  if (name == kSpeakerTest) {
    RunSpeakerTest(page);
  } else if (IsSpeakerImage(name)) {
    PlaySpeakerImage(page, name);
  } else if (name == u"ChannelsSetting") {
    page.PostEndpointEvent();
  } else {
    return false;
  }
  return true;
}

void ShowSoundNotice(CBaseHandler& page, int soundId, int lit) {
  CSoundPlayer* player = Player(page);
  Light(page, kSpeakerTest, player != nullptr ? player->IsPlaying() : 0, 1);
  const std::u16string image = SpeakerImageName(soundId);
  // An id outside 0 to 7 has an empty name and lights no picture; id 5, for example, addresses
  // "ImgWoofer".
  if (!image.empty()) Light(page, image, lit, 1);
}

void UnlightSpeakerTest(const CBaseHandler& page) {
  Light(page, kSpeakerTest, 0, 0);
  for (const char16_t* image : kSpeakerImages) Light(page, image, 0, 0);
}

void Notify(const CBaseHandler& page, const char16_t* property, int refresh) {
  if (IMainHandler* owner = page.GetOwnerMainHandler()) owner->OnPropertyChanged(property, refresh);
}

}  // namespace surround_page
