/*
 * Runs the headphone page of a surround virtualiser: a main switch, channel copy, three room sizes
 * and two modes, each held in a driver property. UpdatePanel reads the properties into the
 * controls and into m_switch and m_channelCopy, and the toggle methods pass those members on, so
 * it has to run before a click. Clicks are sent from OnButtonClick to small setters that write
 * through shared page helpers. SyncOnStartup works apart from the panel, on an endpoint type.
 */
#include "ZorvSurroundHeadPhoneHandler.h"

#include "DriverInstance.h"
#include "EffectProperty.h"

namespace ep = effect_property;
namespace sp = surround_page;

namespace zorv_headphone_page {

constexpr const char16_t* kRoomSize = u"TARNEL_HPSPK_ROOMSIZE";
constexpr const char16_t* kSwitchButton = u"BtnEnableZorvSurroundHeadPhone";
constexpr int kHidVirtualSurround = 2;

// The endpoint also offers the speaker page of the same virtualiser.
bool HasSpeakerPage() {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return false;
  // The feature name is the endpoint's name with the page's name behind it, for example
  // "HeadPhoneZorvSurroundSpeakers".
  const std::u16string page = driver->GetCurrentEndpointName() + u"ZorvSurroundSpeakers";
  return driver->IsFeatureSupported(page.c_str()) != 0;
}

}  // namespace zorv_headphone_page

namespace zhp = zorv_headphone_page;

void CZorvSurroundHeadPhoneHandler::SyncOnStartup(int endpointType) {
  // A switch that reads 0 leaves the stored settings untouched. Otherwise the switch goes off
  // first, and the other properties are then set back to fixed starting values.
  if (ep::ReadByType(endpointType, sp::kSwitch, sp::kIntType) == 0) return;
  ep::WriteByType(endpointType, sp::kSwitch, 0, sp::kIntType);
  ep::WriteByType(endpointType, sp::kTarget, 1, sp::kIntType);
  ep::WriteByType(endpointType, sp::kChannelCopy, 0, sp::kIntType);
  ep::WriteByType(endpointType, zhp::kRoomSize, 1, sp::kIntType);
  ep::WriteByType(endpointType, sp::kMode, 0, sp::kIntType);
}

void CZorvSurroundHeadPhoneHandler::UpdatePanel() {
  if (FindControl(zhp::kSwitchButton) != nullptr) {
    INT32 v = 0;
    ep::Read(sp::kSwitch, sp::kIntType, 1, 0, &v);
    m_switch = v;
    // Where the speaker page exists too, the switch alone does not say which of the two is on, so
    // the target decides. With switch 1 and target 0, m_switch becomes 0 and the "Off" diagram is
    // shown.
    if (v != 0 && zhp::HasSpeakerPage()) {
      ep::Read(sp::kTarget, sp::kIntType, 1, 0, &v);  // keeps the switch's value when unreadable
      m_switch = v == 1 ? 1 : 0;
    }
    sp::Light(*this, zhp::kSwitchButton, v, 0);
    sp::Show(*this, u"Headphone_Diagram_On", m_switch, 0);
    sp::Show(*this, u"Headphone_Diagram_Off", m_switch == 0, 0);
  }
  sp::Enable(*this, u"ChannelCopy", IsControlEnabled(u"ChannelCopy"));
  // Cleared first because a failed read leaves the variable alone; the button would otherwise keep
  // showing the previous state.
  m_channelCopy = 0;
  ep::Read(sp::kChannelCopy, sp::kIntType, 1, 0, &m_channelCopy);
  sp::Light(*this, u"ChannelCopy", m_channelCopy, 0);
  for (const char16_t* name : {u"ChannelCopy_Text", u"Headphone_Logo"}) sp::Enable(*this, name, IsControlEnabled(name));
  INT32 room = 0;
  ep::Read(zhp::kRoomSize, sp::kIntType, 1, 0, &room);
  for (int size : {2, 1, 0}) {
    sp::Enable(*this, sp::kRoomButtons[size], IsControlEnabled(sp::kRoomButtons[size]));
    // The index into kRoomButtons is also the property's value, so room 1 selects the middle
    // entry. An unreadable size counts as 0.
    if (room == size) sp::Select(*this, sp::kRoomButtons[size], 0);
  }
  sp::Enable(*this, u"RoomTitle", IsControlEnabled(u"RoomTitle"));
  INT32 mode = 0;
  // A result of 0 means the mode could be read; if not, the mode buttons are hidden instead of
  // showing a mode the device did not report.
  if (ep::Read(sp::kMode, sp::kIntType, 1, 0, &mode) == 0) {
    sp::ShowModeButtons(*this, mode, [this](const std::u16string& name) { return IsControlEnabled(name); });
  } else {
    sp::HideModeButtons(*this);
  }
  sp::InvalidatePanel(*this);
}

int CZorvSurroundHeadPhoneHandler::IsControlEnabled(const std::u16string& name) {
  if (name == zhp::kSwitchButton) return 1;
  // Reads the switch property on each call instead of m_switch, which also takes the target into
  // account. If the read fails the control is disabled.
  INT32 on = 0;
  ep::Read(sp::kSwitch, sp::kIntType, 1, 0, &on);
  return on;
}

int CZorvSurroundHeadPhoneHandler::IsControlVisible(const std::u16string& name) {
  return name == u"SpeakerTestView" ? m_switch : 1;
}

int CZorvSurroundHeadPhoneHandler::PollState() {
  // Besides the switch, these are the properties UpdatePanel reads; a setting added there belongs
  // in this list too.
  return sp::PollVirtualiser({sp::kTarget, sp::kChannelCopy, zhp::kRoomSize, sp::kMode});
}

void CZorvSurroundHeadPhoneHandler::OnClose() { StopWorker(0); }

int CZorvSurroundHeadPhoneHandler::OnButtonClick(const std::u16string& name) {
  if (name == zhp::kSwitchButton) {
    const int result = static_cast<IZorvSurroundHeadPhoneHandler*>(this)->ToggleEnable();
    // Pushed after the toggle, so that the switch has already been handled when it goes out.
    ep::PushHid(zhp::kHidVirtualSurround);
    return result;
  }
  if (name == u"ChannelCopy") return ToggleChannelCopy();
  for (int size = 0; size < 3; ++size)
    if (name == sp::kRoomButtons[size]) return SetRoomSize(size);
  if (sp::OnSpeakerButton(*this, name)) return 1;
  if (name == sp::kModeButtons[0] || name == sp::kModeButtons[1]) return SetMode(name == sp::kModeButtons[0] ? 0 : 1);
  return 1;
}

int CZorvSurroundHeadPhoneHandler::ToggleEnable() { return sp::ToggleVirtualiser(*this, m_switch, 1); }

int CZorvSurroundHeadPhoneHandler::ToggleChannelCopy() { return sp::ToggleChannelCopy(*this, m_channelCopy); }

int CZorvSurroundHeadPhoneHandler::SetRoomSize(int size) {
  sp::WriteChoice(*this, zhp::kRoomSize, size, sp::kRoomButtons, 3, 0);
  return 1;
}

int CZorvSurroundHeadPhoneHandler::SetMode(int mode) {
  // kModeButtons is indexed by mode, so the mode written and the button chosen stay matched.
  sp::WriteChoice(*this, sp::kMode, mode, sp::kModeButtons, 2, 0);
  return 0;
}

void CZorvSurroundHeadPhoneHandler::OnSoundStarted(int soundId) { sp::ShowSoundNotice(*this, soundId, 1); }
void CZorvSurroundHeadPhoneHandler::OnSoundEnded(int soundId) { sp::ShowSoundNotice(*this, soundId, 0); }
