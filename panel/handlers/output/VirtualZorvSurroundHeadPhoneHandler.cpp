/*
 * Shows the effect switch, room size and mode read from the device and writes back what the user
 * clicks. The flag m_effect is the shared state: UpdatePanel loads it, ToggleEnable flips it, and
 * the enabled and visible answers come from it, so it has to be current before the other controls
 * are painted. OnButtonClick sends a click to the toggle, a room size, the speaker test or a mode;
 * of these only an accepted toggle ends in a full Refresh.
 */
#include "VirtualZorvSurroundHeadPhoneHandler.h"

#include "DriverInstance.h"
#include "EffectProperty.h"

namespace ep = effect_property;
namespace sp = surround_page;

namespace virtual_surround_page {

constexpr const char16_t* kEffect = u"EnableVirtualSurroundEffect";
constexpr const char16_t* kRoomSize = u"VirtualSurroundRoomSize";
constexpr const char16_t* kMode = u"VirtualSurroundMode";
constexpr const char16_t* kSwitchButton = u"BtnEnableZorvSurroundHeadPhone";
constexpr int kHidVirtualSurround = 2;

}  // namespace virtual_surround_page

namespace vsp = virtual_surround_page;

void CVirtualZorvSurroundHeadPhoneHandler::Refresh() {
  INT32 channels = 0;
  ep::ReadSized(sp::kChannels, sp::kIntType, 2, 1, 0, &channels);
  ShowGreyContent(channels != 8 ? 1 : 0);
  UpdatePanel();
}

void CVirtualZorvSurroundHeadPhoneHandler::UpdatePanel() {
  // Comes first because every IsControlEnabled answer below depends on m_effect. On a panel
  // without the switch button the flag is not read and keeps its last value, 1 at the start.
  if (FindControl(vsp::kSwitchButton) != nullptr) {
    INT32 on = 0;
    ep::Read(vsp::kEffect, sp::kIntType, 1, 0, &on);
    m_effect = on;
    sp::Light(*this, vsp::kSwitchButton, m_effect, 0);
    sp::Show(*this, u"Headphone_Diagram_On", m_effect != 0, 0);
    sp::Show(*this, u"Headphone_Diagram_Off", m_effect == 0, 0);
  }
  sp::Enable(*this, u"Headphone_Logo", IsControlEnabled(u"Headphone_Logo"));
  INT32 room = 0;
  ep::Read(vsp::kRoomSize, sp::kIntType, 1, 0, &room);
  // A room value outside 0 to 2 matches no button, so nothing is selected here.
  for (int size : {2, 1, 0}) {
    sp::Enable(*this, sp::kRoomButtons[size], IsControlEnabled(sp::kRoomButtons[size]));
    if (room == size) sp::Select(*this, sp::kRoomButtons[size], 0);
  }
  sp::Enable(*this, u"RoomTitle", IsControlEnabled(u"RoomTitle"));
  INT32 mode = 0;
  if (ep::Read(vsp::kMode, sp::kIntType, 1, 0, &mode) == 0)
    sp::ShowModeButtons(*this, mode, [this](const std::u16string& name) { return IsControlEnabled(name); });
  sp::InvalidatePanel(*this);
}

int CVirtualZorvSurroundHeadPhoneHandler::IsControlEnabled(const std::u16string& name) {
  return name == vsp::kSwitchButton ? 1 : m_effect;
}

int CVirtualZorvSurroundHeadPhoneHandler::IsControlVisible(const std::u16string& name) {
  return name == u"SpeakerTestView" ? m_effect : 1;
}

void CVirtualZorvSurroundHeadPhoneHandler::OnClose() { StopWorker(0); }

int CVirtualZorvSurroundHeadPhoneHandler::OnButtonClick(const std::u16string& name) {
  if (name == vsp::kSwitchButton) {
    const int result = static_cast<IZorvSurroundHeadPhoneHandler*>(this)->ToggleEnable();
    ep::PushHid(vsp::kHidVirtualSurround);
    return result;
  }
  for (int size = 0; size < 3; ++size)
    if (name == sp::kRoomButtons[size]) return SetRoomSize(size);
  if (sp::OnSpeakerButton(*this, name)) return 1;
  // A mode click returns SetMode's 0, while a room size, a speaker button or an unknown name gives
  // 1.
  if (name == sp::kModeButtons[0] || name == sp::kModeButtons[1]) return SetMode(name == sp::kModeButtons[0] ? 0 : 1);
  return 1;
}

int CVirtualZorvSurroundHeadPhoneHandler::ToggleEnable() {
  const int old = m_effect;
  // Any nonzero flag becomes 0. With the flag at 1, next is 0; a refused write puts 1 back and
  // leaves before channel copy is touched.
  m_effect = m_effect != 0 ? 0 : 1;
  const INT32 next = m_effect;
  if (ep::Write(vsp::kEffect, next, sp::kIntType) != 0) {
    m_effect = old;
    return 0;
  }
  IDriverInstance* driver = GetDriverInstance();
  if (next == 1) {
    // A remembered 0 writes nothing, so channel copy then stays as the device has it.
    if (driver != nullptr && driver->GetChannelCopy(sp::kChannelCopy) != 0) {
      ep::Write(sp::kChannelCopy, 1, sp::kIntType);
      sp::Notify(*this, sp::kChannelCopy, 1);
    }
  } else {
    // Channel copy goes off with the effect; what it was comes back with it.
    INT32 copy = 0;
    if (ep::Read(sp::kChannelCopy, sp::kIntType, 1, 0, &copy) == 0) {
      // Stored before the 0 is written, or the 0 itself would be remembered. A copy of 0 is stored
      // too, replacing an older 1 that would otherwise come back at the next switch-on.
      if (driver != nullptr) driver->SetChannelCopy(sp::kChannelCopy, copy);
      if (copy != 0) {
        ep::Write(sp::kChannelCopy, 0, sp::kIntType);
        sp::Notify(*this, sp::kChannelCopy, 1);
      }
    }
    sp::UnlightSpeakerTest(*this);
  }
  // Reads the flag back from the device, so the page is repainted before the notices go out.
  Refresh();
  sp::Notify(*this, vsp::kEffect, 1);
  sp::Notify(*this, vsp::kMode, 1);
  sp::Notify(*this, vsp::kRoomSize, 1);
  return 1;
}

int CVirtualZorvSurroundHeadPhoneHandler::SetRoomSize(int size) {
  sp::WriteChoice(*this, vsp::kRoomSize, size, sp::kRoomButtons, 3, 1);
  return 1;
}

int CVirtualZorvSurroundHeadPhoneHandler::SetMode(int mode) {
  sp::WriteChoice(*this, vsp::kMode, mode, sp::kModeButtons, 2, 1);
  return 0;
}

void CVirtualZorvSurroundHeadPhoneHandler::OnSoundStarted(int soundId) { sp::ShowSoundNotice(*this, soundId, 1); }
void CVirtualZorvSurroundHeadPhoneHandler::OnSoundEnded(int soundId) { sp::ShowSoundNotice(*this, soundId, 0); }
