/*
 * Runs the playback setting pages: driver properties are read into the controls, and clicks are
 * turned back into property writes. A refresh starts in the shared base, which fills the
 * output-terminal box and makes the page the test-sound player's listener; the derived page then
 * sets its radios, visibility and lit buttons. An accepted channel-count or toggle write notifies
 * the main handler, while a refused one puts the held state back on screen. m_channelCount ties
 * the parts together: it decides which speaker pictures show and which positions the speaker
 * page's test plays, so it changes only on a refresh or after the device took the new count.
 */
#include "SettingHandler.h"

#include <vector>

#include "DriverInstance.h"
#include "LayerWnd.h"
#include "MainHandlerInterface.h"
#include "SkinButton.h"
#include "SkinComboBox.h"
#include "SkinCtrl.h"
#include "SkinMessages.h"
#include "SkinRadioButton.h"
#include "SoundPlayer.h"

namespace setting_page {

constexpr const char16_t* kChannels = u"DevChannelNumControl";
constexpr const char16_t* kCopy = u"Enable_Channel_COPY_LFX";
constexpr const char16_t* kLfeSwap = u"Enable_SwapLfeCn_LFX";
constexpr const char16_t* kSideSwap = u"Enable_SwapSrBk_LFX";
constexpr const char16_t* kTerminal = u"OutputTerminalTypeControl";
constexpr const char16_t* kAmplifier = u"HPAmplifierControl";
constexpr const char16_t* kVirtualiser = u"Enable_TARNEL_HPSPK_LFX";
constexpr const char16_t* kGfs = u"GFSControl";
constexpr int kSettingIntType = 1;
constexpr int kSettingAuxType = 0;
// One window serves the test button and the speaker pictures together, because both go through
// AcceptTestClick.
constexpr DWORD kTestClickDebounceMs = 500;

// Position order; the arming walk has its own order.
constexpr const char16_t* kSpeakerImages[8] = {u"ImgLF",     u"ImgRF",     u"ImgLB", u"ImgRB",
                                               u"ImgCenter", u"ImgWoofer", u"ImgLS", u"ImgRS"};
// For walking only: an index here is not a speaker position. "ImgCenter" has index 2 here but is
// position 4 in kSpeakerImages.
constexpr const char16_t* kArmOrder[8] = {u"ImgLF", u"ImgRF", u"ImgCenter", u"ImgWoofer",
                                          u"ImgLB", u"ImgRB", u"ImgLS",     u"ImgRS"};

// An integer of the current endpoint (4 or 2 bytes); false when unreadable.
bool ReadInt(const char16_t* name, int size, int record, int fromCache, INT32* value) {
  *value = 0;
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return false;
  if (size == 2) {
    // A 2-byte value lands in an INT16 and is widened afterwards. Read straight into the INT32 it
    // would lose its sign: -1 would come out as 65535.
    INT16 v = 0;
    void* out = &v;
    if (driver->GetProperty(name, &out, kSettingIntType, 2, nullptr, 0, 0, record, fromCache) != 0) return false;
    *value = v;
    return true;
  }
  // GetProperty takes the address of a pointer to the buffer, not the buffer itself, hence the
  // extra variable.
  void* out = value;
  if (driver->GetProperty(name, &out, kSettingIntType, 4, nullptr, 0, 0, record, fromCache) != 0) {
    *value = 0;
    return false;
  }
  return true;
}

// Folds a failed read into 0, which callers cannot tell from a stored 0. Where they compare with
// 1, an unreadable switch therefore counts as off.
INT32 ReadIntOr0(const char16_t* name, int size, int record) {
  INT32 v = 0;
  ReadInt(name, size, record, 0, &v);
  return v;
}

// Hands back the driver's result, which callers compare with 0 for success. A size of 2 narrows
// the value into its own INT16 first, so the pointer and the size passed agree.
int WriteInt(const char16_t* name, INT32 value, int size) {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return kPropertyNoEndpoint;
  if (size == 2) {
    const auto narrow = static_cast<INT16>(value);
    return driver->SetProperty(name, &narrow, kSettingIntType, 2, nullptr, 0, 0);
  }
  return driver->SetProperty(name, &value, kSettingIntType, 4, nullptr, 0, 0);
}

// A type-0 property with a 4-byte auxiliary value selecting what is read.
bool ReadAux(const char16_t* name, INT32 auxValue, int record, INT32* value) {
  *value = 0;
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return false;
  INT32 aux = auxValue;
  // The auxiliary value goes in by pointer too. It picks the figure to return: 0 gives the current
  // value, 2 the terminal mask or the amplifier's minimum.
  void* auxOut = &aux;
  void* out = value;
  if (driver->GetProperty(name, &out, kSettingAuxType, 4, &auxOut, 0, 4, record, 0) != 0) {
    *value = 0;
    return false;
  }
  return true;
}

// Writes under auxiliary value 0, the selector with which ReadAux fetches the current value.
int WriteAux(const char16_t* name, INT32 value) {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return kPropertyNoEndpoint;
  const INT32 aux = 0;
  return driver->SetProperty(name, &value, kSettingAuxType, 4, &aux, 0, 4);
}

}  // namespace setting_page

using namespace setting_page;

CSettingHandler::CSettingHandler() { m_name = u"SettingHandler"; }

CSettingHandler::~CSettingHandler() = default;

void CSettingHandler::SyncOnStartup(int endpointType) {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return;
  INT32 count = 0;
  void* out = &count;
  // The count itself is not used; only the success of the read matters, so settings an endpoint
  // already holds are not overwritten with defaults. The results of the writes below are ignored,
  // so one refused default does not hold back the next.
  if (driver->GetPropertyByType(endpointType, kChannels, &out, kSettingIntType, 4, nullptr, 0, 0, 1, 0) == 0) return;
  const INT32 two = 2, off = 0, speaker = 1, aux = 0;
  driver->SetPropertyByType(endpointType, kChannels, &two, kSettingIntType, 4, nullptr, 0, 0);
  driver->SetPropertyByType(endpointType, kSideSwap, &off, kSettingIntType, 4, nullptr, 0, 0);
  driver->SetPropertyByType(endpointType, kLfeSwap, &off, kSettingIntType, 4, nullptr, 0, 0);
  driver->SetPropertyByType(endpointType, kCopy, &off, kSettingIntType, 4, nullptr, 0, 0);
  driver->SetPropertyByType(endpointType, kTerminal, &speaker, kSettingAuxType, 4, &aux, 0, 4);
}

// Looks the player up at each call instead of keeping a pointer. It is null without an owner, so
// callers test it before use.
CSoundPlayer* CSettingHandler::Player() const {
  IMainHandler* owner = GetOwnerMainHandler();
  return owner != nullptr ? owner->GetTestSoundPlayer() : nullptr;
}

void CSettingHandler::NotifyOf(const char16_t* property) {
  if (IMainHandler* owner = GetOwnerMainHandler()) owner->OnPropertyChanged(property, 1);
}

// A dynamic_cast of null gives null, so a page without this button, or with another kind of
// control under the name, is skipped silently.
void CSettingHandler::Light(const char16_t* name, int lit, int redraw) {
  if (auto* button = dynamic_cast<IxSkinButton*>(FindControl(name))) button->SetPowerState(lit, redraw);
}

void CSettingHandler::Show(const char16_t* name, int visible, int redraw) {
  if (CxSkinCtrl* control = FindControl(name)) control->SetVisible(visible ? TRUE : FALSE, redraw ? TRUE : FALSE);
}

void CSettingHandler::SelectRadio(const char16_t* name) {
  if (auto* radio = dynamic_cast<CxSkinRadioButton*>(FindControl(name))) radio->Select(0);
}

void CSettingHandler::LightChannelCopy() { Light(u"ChannelCopy", ReadIntOr0(kCopy, 4, 1) == 1 ? 1 : 0, 0); }

void CSettingHandler::RedrawPanel() {
  if (m_panel != nullptr) m_panel->Invalidate(TRUE);
}

// Reads the current terminal and the mask of available ones, rebuilds the box if the mask changed,
// then selects the current terminal. The box is hidden when the property cannot be read or the
// mask is 0.
void CSettingHandler::RefreshOutputTerminal() {
  INT32 current = 0;
  const bool readable = ReadAux(kTerminal, 0, 1, &current);
  auto* box = dynamic_cast<IxSkinComboBox*>(FindControl(kTerminal));
  // The same control seen twice: through the combo-box face for its items and as a plain control
  // for its visibility.
  CxSkinCtrl* boxControl = FindControl(kTerminal);
  if (box == nullptr || boxControl == nullptr) return;
  INT32 mask = 0;
  if (readable) ReadAux(kTerminal, 2, 1, &mask);
  // The box's caption goes and comes with it (a caption over nothing reads as a blank).
  if (CxSkinCtrl* caption = FindControl(u"OutputCaption"))
    caption->SetVisible(readable && mask != 0 ? TRUE : FALSE, TRUE);
  if (!readable) {
    boxControl->SetVisible(FALSE, TRUE);
    return;
  }
  // An unchanged mask leaves the items alone, so an ordinary refresh does not refill the box. A
  // mask of 5 has bits 1 and 4 set: "Speaker" and "SPDIF Out" are added and "HeadPhone" is left
  // out.
  if (mask != m_terminalMask) {
    box->ResetContent();
    for (const SettingOutput& output : kSettingOutputs) {
      if ((mask & output.maskBit) == 0) continue;
      const int index = box->AddString(output.name);
      // The item name is what later finds the entry again, both when selecting it and when the
      // user picks it. An index of -1 means there is no item to name.
      if (index != -1) box->SetItemName(index, output.name);
    }
    m_terminalMask = mask;
  }
  if (mask == 0) {
    boxControl->SetVisible(FALSE, TRUE);
    return;
  }
  // A terminal type that matches no table entry falls back to the first one, "Speaker".
  const SettingOutput* chosen = &kSettingOutputs[0];
  for (const SettingOutput& output : kSettingOutputs) {
    if (output.terminalType == current) {
      chosen = &output;
      break;
    }
  }
  // Searched by name because positions move with the mask: under mask 5 "SPDIF Out" is item 1,
  // though it is third in the table.
  for (int i = 0; i < box->GetCount(); ++i) {
    if (box->GetItemName(i) == chosen->name) {
      boxControl->SetVisible(TRUE, TRUE);
      box->SetCurSel(i, 1);
      break;
    }
  }
}

void CSettingHandler::Refresh() {
  RefreshOutputTerminal();
  if (CSoundPlayer* player = Player()) player->SetListener(this);
}

void CSettingHandler::OnClose() { StopWorker(0); }

void CSettingHandler::OnOutputTerminalSelected(const std::u16string& name, int index) {
  if (name != kTerminal) return;
  auto* box = dynamic_cast<IxSkinComboBox*>(FindControl(kTerminal));
  if (box == nullptr) return;
  // The index is turned into a name before the table is consulted, since it counts only the
  // terminals on offer. Under mask 5, index 1 gives "SPDIF Out", so terminal type 3 is written.
  const std::u16string value = box->GetItemName(index);
  for (const SettingOutput& output : kSettingOutputs) {
    if (value != output.name) continue;
    WriteAux(kTerminal, output.terminalType);
    // The device re-enumerates the endpoint; its arrival reads and clears the flag.
    OutputTerminalSwitchFlag().store(1);
    return;
  }
}

int CSettingHandler::OnComboBoxSelect(const std::u16string& name, int index) {
  OnOutputTerminalSelected(name, index);
  return 1;
}

// Works from what the driver holds, not from how the button looks: 1 becomes 0, and anything else,
// an unreadable value included, becomes 1. If the write is refused, the button is set to the old
// state so that it does not show a value the device never took.
void CSettingHandler::Toggle(const char16_t* property, const char16_t* button, bool switchNeoPc) {
  const INT32 old = ReadIntOr0(property, 4, 1);
  const INT32 next = old != 1 ? 1 : 0;
  if (WriteInt(property, next, 4) == 0) {
    // Runs only after the device accepted the value and only when switching on. Of the three
    // toggles, channel copy alone asks for it.
    if (switchNeoPc && next == 1) SwitchNeoPc();
    NotifyOf(property);
    return;
  }
  Light(button, old == 1 ? 1 : 0, 0);
}

void CSettingHandler::ToggleChannelCopy() { Toggle(kCopy, u"ChannelCopy", true); }
void CSettingHandler::ToggleWooferCenterSwap() { Toggle(kLfeSwap, u"WooferCenterSwap", false); }
void CSettingHandler::ToggleSideBackSwap() { Toggle(kSideSwap, u"SideBackSwap", false); }

int CSettingHandler::AcceptTestClick() {
  const DWORD now = GetTickCount();
  // The subtraction wraps with the tick counter: a last click 100 ms before the wrap and a new one
  // 500 ms after it differ by 600 and pass. A gap of exactly 500 is still refused, and a refused
  // click does not extend the window.
  if (static_cast<DWORD>(now - m_lastTestClick) <= kTestClickDebounceMs) return 0;
  m_lastTestClick = now;
  return 1;
}

// Pictures are disarmed before a test starts, and armed again when it is stopped or when a sound
// ends outside list mode.
void CSettingHandler::ArmSpeakerImages(int armed) {
  for (const char16_t* name : kArmOrder) {
    if (auto* button = dynamic_cast<CxSkinButton*>(FindControl(name))) button->SetClickArmed(armed);
  }
}

// Null outside 0 to 7, so the sound notices can hand in the player's id unchecked and light
// nothing for one that is no position.
const char16_t* CSettingHandler::SpeakerImageName(int position) {
  return position >= 0 && position < 8 ? kSpeakerImages[position] : nullptr;
}

int CSettingHandler::SpeakerPositionFromImage(const std::u16string& name) {
  for (int i = 0; i < 8; ++i)
    if (name == kSpeakerImages[i]) return i;
  return 0;
}

int CSettingHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"HeadPhone" || name == u"Channels2") SetChannelCount(2);
  else if (name == u"Channels4") SetChannelCount(4);
  else if (name == u"Channels6") SetChannelCount(6);
  else if (name == u"Channels8") SetChannelCount(8);
  else if (name == u"ChannelCopy") ToggleChannelCopy();
  else if (name == u"WooferCenterSwap") ToggleWooferCenterSwap();
  else if (name == u"SideBackSwap") ToggleSideBackSwap();
  else if (name == u"BtnSpeakerTest") OnSpeakerTestClick();
  else {
    // The name is checked against the table before the call, because SpeakerPositionFromImage
    // turns an unknown name into 0, the position of "ImgLF".
    for (const char16_t* image : kSpeakerImages) {
      if (name == image) {
        OnSpeakerImageClick(name);
        break;
      }
    }
  }
  return 1;
}

void CSettingHandler::OnSpeakerTestClick() {
  CSoundPlayer* player = Player();
  // The player is tested first, so a click without one does not use up the debounce window.
  if (player == nullptr || AcceptTestClick() == 0) return;
  if (player->IsPlaying()) {
    ArmSpeakerImages(1);
    player->Stop(1);
  } else {
    // Pictures are disarmed and the listener is set before playback starts, so the first notice
    // already finds this page ready for it.
    ArmSpeakerImages(0);
    player->SetListener(this);
    PlaySpeakerTest();
  }
  // Asks the player after the action instead of assuming the outcome, so the button is lit only if
  // something really plays.
  Light(u"BtnSpeakerTest", player->IsPlaying(), 0);
  PurgeMouseMessages();
}

void CSettingHandler::OnSpeakerImageClick(const std::u16string& name) {
  CSoundPlayer* player = Player();
  // AcceptTestClick comes last because accepting stores the tick: a click made during playback
  // must not start a new debounce window.
  if (player != nullptr && !player->IsPlaying() && AcceptTestClick() != 0) {
    ArmSpeakerImages(0);
    player->SetListener(this);
    player->PlaySound(SpeakerPositionFromImage(name));
  } else {
    if (auto* button = dynamic_cast<IxSkinButton*>(FindControl(name))) button->SetPowerState(0, 1);
  }
  PurgeMouseMessages();
}

void CSettingHandler::OnSoundStarted(int soundId) {
  CSoundPlayer* player = Player();
  Light(u"BtnSpeakerTest", player != nullptr ? player->IsPlaying() : 0, 1);
  // Sound ids of the speaker test are positions, so id 5 lights "ImgWoofer".
  if (const char16_t* image = SpeakerImageName(soundId)) Light(image, 1, 1);
}

void CSettingHandler::OnSoundEnded(int soundId) {
  CSoundPlayer* player = Player();
  Light(u"BtnSpeakerTest", player != nullptr ? player->IsPlaying() : 0, 1);
  if (const char16_t* image = SpeakerImageName(soundId)) Light(image, 0, 1);
  // In list mode another sound may follow, so the pictures stay disarmed between two sounds. After
  // a single sound, or without a player, they are armed at once.
  if (player == nullptr || !player->IsListMode()) ArmSpeakerImages(1);
}

// The speaker page.

int CSpeakerSettingHandler::IsControlVisible(const std::u16string& name) {
  // Speakers appear from the count that first uses them: the back pair at 4, centre and woofer at
  // 6, the side pair at 8. PlaySpeakerTest asks the same rule, so a hidden speaker is not played.
  // Names not listed here are visible.
  const int c = m_channelCount;
  if (name == u"ImgLB" || name == u"ImgRB" || name == u"Canvas_ChannelCopy") return c >= 4 ? 1 : 0;
  if (name == u"ImgCenter" || name == u"ImgWoofer" || name == u"Canvas_WooferCenterSwap") return c >= 6 ? 1 : 0;
  if (name == u"ImgLS" || name == u"ImgRS") return c >= 8 ? 1 : 0;
  return 1;
}

void CSpeakerSettingHandler::UpdateSpeakerVisibility(int redraw) {
  for (const char16_t* name : {u"ImgCenter", u"ImgWoofer", u"ImgLB", u"ImgRB", u"ImgLS", u"ImgRS",
                               u"Canvas_ChannelCopy", u"Canvas_WooferCenterSwap"})
    Show(name, IsControlVisible(name), 0);
  // The loop changes visibility without drawing, leaving one repaint for the end. Refresh passes 0
  // because it repaints the panel itself.
  if (redraw) RedrawPanel();
}

void CSpeakerSettingHandler::PlaySpeakerTest() {
  CSoundPlayer* player = Player();
  if (player == nullptr) return;
  // Builds the playing order from the speakers in use; the two fronts need no check. Two channels
  // give 0, 1; four give 0, 1, 3, 2; eight give 0, 4, 1, 7, 3, 2, 6, 5.
  std::vector<int> list{0};
  if (IsControlVisible(u"ImgCenter")) list.push_back(4);
  list.push_back(1);
  const std::pair<const char16_t*, int> rest[] = {
      {u"ImgRS", 7}, {u"ImgRB", 3}, {u"ImgLB", 2}, {u"ImgLS", 6}, {u"ImgWoofer", 5}};
  for (const auto& [image, position] : rest)
    if (IsControlVisible(image)) list.push_back(position);
  player->PlayList(list);
}

void CSpeakerSettingHandler::SetChannelCount(int count) {
  if (count == m_channelCount) return;
  CSoundPlayer* player = Player();
  // A running test is stopped before the write, since its list was built for the old count.
  if (player != nullptr && player->IsPlaying()) player->Stop(1);
  if (WriteInt(kChannels, count, 2) != 0) {
    ShowRefusedChannelCount(count);
    return;
  }
  // Stored before UpdateSpeakerVisibility, which reads the field through IsControlVisible and
  // would otherwise lay out the old count.
  m_channelCount = count;
  if (count > 2) {
    INT32 on = 0;
    // Above two channels kVirtualiser is switched off if it is on. kGfs is cleared and the notice
    // sent only when that write succeeded, so a refusal leaves both settings as they were.
    if (ReadInt(kVirtualiser, 4, 0, 0, &on) && on != 0 && WriteInt(kVirtualiser, 0, 4) == 0) {
      WriteInt(kGfs, 0, 4);
      NotifyOf(kVirtualiser);
    }
  }
  UpdateSpeakerVisibility(1);
  NotifyOf(kChannels);
}

void CSpeakerSettingHandler::Refresh() {
  CSettingHandler::Refresh();
  IDriverInstance* driver = GetDriverInstance();
  // Without a driver the maximum is 0, which hides the choices for 4, 6 and 8 channels.
  const int max = driver != nullptr ? driver->GetMaxChannelCount(1) : 0;
  // An unreadable count becomes 0: no radio is selected, and the speakers beyond the front pair
  // are hidden.
  m_channelCount = ReadIntOr0(kChannels, 2, 1);
  if (m_channelCount == 2) SelectRadio(u"Channels2");
  else if (m_channelCount == 4) SelectRadio(u"Channels4");
  else if (m_channelCount == 6) SelectRadio(u"Channels6");
  else if (m_channelCount == 8) SelectRadio(u"Channels8");
  if (max < 4) {
    Show(u"Canvas_Channels4", 0, 0);
    Show(u"Canvas_Channels6", 0, 0);
    Show(u"Canvas_Channels8", 0, 0);
  } else if (max < 6) {
    Show(u"Canvas_Channels6", 0, 0);
    Show(u"Canvas_Channels8", 0, 0);
  } else if (max < 8) {
    Show(u"Canvas_Channels8", 0, 0);
  }
  UpdateSpeakerVisibility(0);
  if (FindControl(u"ChannelCopy") != nullptr) {
    const int supported = driver != nullptr ? driver->IsFeatureSupported(u"SurroundMax") : 0;
    Show(u"ChannelCopy", supported, 0);
    Show(u"ChannelCopy_Text", supported, 0);
    if (supported) LightChannelCopy();
  }
  Light(u"WooferCenterSwap", ReadIntOr0(kLfeSwap, 4, 1) == 1 ? 1 : 0, 0);
  Light(u"SideBackSwap", ReadIntOr0(kSideSwap, 4, 1) == 1 ? 1 : 0, 0);
  RedrawPanel();
}

namespace setting_page {

// 1 at the first property whose device value differs from the cached one.
int PollProperties(std::initializer_list<const char16_t*> properties) {
  for (const char16_t* name : properties) {
    // A failed read gives 0, so a property that is unreadable both ways counts as unchanged.
    INT32 device = 0, cached = 0;
    ReadInt(name, 4, 0, 0, &device);
    ReadInt(name, 4, 0, 1, &cached);
    if (device != cached) return 1;
  }
  return 0;
}

}  // namespace setting_page

using namespace setting_page;

int CSpeakerSettingHandler::PollState() { return PollProperties({kChannels, kCopy, kLfeSwap, kSideSwap}); }

// The two-channel pages.

void CSettingHandler::PlayFrontPair() {
  if (CSoundPlayer* player = Player()) player->PlayList({0, 1});
}

void CSettingHandler::ShowRefusedChannelCount(int count) {
  // Virtual, so the derived page's own refresh runs and sets m_channelCount anew. If that equals
  // the requested count, the clicked radio is right and stays chosen.
  Refresh();
  if (m_channelCount == count) return;
  // Builds the radio's name from the last digit of the count: 6 gives "Channels6".
  const char16_t name[] = {u'C', u'h', u'a', u'n', u'n', u'e', u'l', u's', char16_t(u'0' + count % 10), 0};
  if (auto* radio = dynamic_cast<CxSkinButton*>(FindControl(name)); radio != nullptr && radio->GetCheck())
    radio->SetCheck(0, 1);
}

void CSettingHandler::WriteChannelCount(int count) {
  if (count == m_channelCount) return;
  if (WriteInt(kChannels, count, 2) != 0) {
    ShowRefusedChannelCount(count);
    return;
  }
  // Stored before the notice, so a handler that reacts to it and asks this page finds the new
  // count.
  m_channelCount = count;
  NotifyOf(kChannels);
}

void CSettingHandler::RefreshTwoChannelPage(AmplifierRange& range) {
  m_channelCount = 2;
  // The device is written only when it does not already report 2; an unreadable count reads as 0
  // and leads to the write as well.
  if (ReadIntOr0(kChannels, 2, 1) != 2) WriteInt(kChannels, 2, 2);
  if (FindControl(u"HeadPhone") != nullptr) SelectRadio(u"HeadPhone");
  else SelectRadio(u"Channels2");
  IDriverInstance* driver = GetDriverInstance();
  if (FindControl(u"ChannelCopy") != nullptr) {
    const int supported = driver != nullptr ? driver->IsFeatureSupported(u"SurroundMax") : 0;
    Show(u"ChannelCopy", supported, 0);
    if (supported) LightChannelCopy();
  }
  INT32 current = 0;
  ReadAux(kAmplifier, 0, 1, &current);
  // Selectors 1, 2 and 3 fetch maximum, minimum and step. A failed read stores 0, and with a step
  // of 0 Items() returns 0, which keeps both the box below and WriteAmplifierItem from acting.
  ReadAux(kAmplifier, 1, 0, &range.maximum);
  ReadAux(kAmplifier, 2, 0, &range.minimum);
  ReadAux(kAmplifier, 3, 0, &range.step);
  // HpAmplifier is reached through the concrete class, hence the cast. A null driver stays null
  // here and takes the branch that hides the box.
  auto* access = dynamic_cast<CDriverInstance*>(driver);
  auto* box = dynamic_cast<IxSkinComboBox*>(FindControl(u"Amplifier"));
  if (access != nullptr && access->HpAmplifier() != 0) {
    // A step of 0 or less, or a range giving no item, selects and deletes nothing;
    // the loop also ends when a delete is refused.
    const long long items = range.Items();
    // At least one item implies a step above 0, so ItemOf cannot divide by zero. With minimum 0,
    // maximum 30 and step 10 there are 4 items, and a current value of 20 selects item 2; a box of
    // 6 entries then loses entry 4 twice.
    if (box != nullptr && items >= 1) {
      box->SetCurSel(range.ItemOf(current), 0);
      while (box->GetCount() > items)
        if (box->DeleteString(static_cast<int>(items)) < 0) break;
    }
  } else {
    Show(u"AmplifierTB", 0, 0);
    Show(u"Amplifier", 0, 0);
  }
  RedrawPanel();
}

void CSettingHandler::WriteAmplifierItem(const std::u16string& name, int index, const AmplifierRange& range) {
  if (name != u"Amplifier" || range.Items() < 1) return;
  // The reverse of ItemOf: with minimum 0 and step 10, item 3 writes 30.
  WriteAux(kAmplifier, range.ValueOf(index));
}

// The headphone page.

void CHeadPhoneSettingHandler::PlaySpeakerTest() { PlayFrontPair(); }

void CHeadPhoneSettingHandler::SetChannelCount(int count) { WriteChannelCount(count); }

void CHeadPhoneSettingHandler::Refresh() {
  CSettingHandler::Refresh();
  RefreshTwoChannelPage(m_amplifier);
}

int CHeadPhoneSettingHandler::OnComboBoxSelect(const std::u16string& name, int index) {
  OnComboSelected(name, index);
  return 1;
}

// Both calls test the box's name themselves, so a selection can be passed to both and acts in one
// of them at most.
void CHeadPhoneSettingHandler::OnComboSelected(const std::u16string& name, int index) {
  OnOutputTerminalSelected(name, index);
  WriteAmplifierItem(name, index, m_amplifier);
}

int CHeadPhoneSettingHandler::PollState() { return PollProperties({kChannels, kAmplifier, kCopy}); }

// The S/PDIF page.

void CSPDIFOutSettingHandler::PlaySpeakerTest() { PlayFrontPair(); }

void CSPDIFOutSettingHandler::SetChannelCount(int count) { WriteChannelCount(count); }

void CSPDIFOutSettingHandler::Refresh() {
  CSettingHandler::Refresh();
  m_channelCount = ReadIntOr0(kChannels, 2, 1);
  if (m_channelCount == 2) SelectRadio(u"Channels2");
  IDriverInstance* driver = GetDriverInstance();
  // This page asks for its own feature name. A missing driver counts as unsupported and hides the
  // whole canvas, not just the button.
  if (driver != nullptr && driver->IsFeatureSupported(u"SPDIFOutSurroundMax")) LightChannelCopy();
  else Show(u"Canvas_ChannelCopy", 0, 1);
  RedrawPanel();
}
