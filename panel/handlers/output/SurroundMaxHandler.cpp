/*
 * Switches the channel copy effect and keeps the page's button, logo and diagrams in step with the
 * device. A refresh reads the endpoint and rebuilds the view from it; a click flips the shared
 * switch state, writes it, tells the owner and refreshes, so the view ends on what the device
 * reports. Switching also adjusts the sound-field control before the HID push. The poll only
 * compares values and changes nothing.
 */
#include "SurroundMaxHandler.h"

#include "EffectProperty.h"
#include "SurroundPage.h"

namespace ep = effect_property;
namespace sp = surround_page;

namespace surround_max_page {

constexpr const char16_t* kCopy = u"Enable_Channel_COPY_LFX";
constexpr const char16_t* kGfs = u"GFSControl";
constexpr const char16_t* kVirtualiser = u"Enable_TARNEL_HPSPK_LFX";
constexpr const char16_t* kVirtualSurround = u"EnableVirtualSurroundEffect";
constexpr const char16_t* kRoom = u"Enable_SS_LFX";
constexpr const char16_t* kChannels = u"DevChannelNumControl";
constexpr int kHidSurroundMax = 7;

int g_switchState = 0;

// A read whose value is 0 when it fails.
INT32 ReadOr0(const char16_t* name, int record) {
  INT32 v = 0;
  ep::Read(name, sp::kIntType, record, 0, &v);
  return v;
}

}  // namespace surround_max_page

namespace smx = surround_max_page;

int CSurroundMaxHandler::SwitchState() { return smx::g_switchState; }
void CSurroundMaxHandler::SetSwitchState(int state) { smx::g_switchState = state; }

void CSurroundMaxHandler::Refresh() {
  INT32 channels = 0;
  ep::ReadSized(smx::kChannels, sp::kIntType, 2, 1, 0, &channels);
  const INT32 room = smx::ReadOr0(smx::kRoom, 1);
  const INT32 virtualSurround = smx::ReadOr0(smx::kVirtualSurround, 0);
  // Either the room or the virtual surround is enough to lift the grey; the content is greyed only
  // when both read 0.
  ShowGreyContent(room == 0 && virtualSurround == 0 ? 1 : 0);
  // Any non-zero value is folded to 1, because the logo and the diagram below compare the state
  // with exactly 1.
  smx::g_switchState = smx::ReadOr0(smx::kCopy, 1) != 0 ? 1 : 0;
  sp::Light(*this, u"BtnEnableSM", smx::g_switchState, 0);
  sp::Show(*this, u"Diagram_SM_Off", smx::g_switchState == 0, 0);
  sp::Enable(*this, u"SurroundMax_Logo_Image", smx::g_switchState == 1);
  // All three are hidden first, so at most one diagram shows. A count other than 2, 4, 6 or 8
  // leaves none.
  HideDiagrams();
  // A two-channel endpoint spreads to the eight-speaker layout.
  const char16_t* diagram = channels == 2   ? u"Diagram_SM_8"
                            : channels == 4 ? u"Diagram_SM_4"
                            : channels == 6 ? u"Diagram_SM_6"
                            : channels == 8 ? u"Diagram_SM_8"
                                            : nullptr;
  if (diagram != nullptr) sp::Show(*this, diagram, smx::g_switchState == 1, 0);
  sp::InvalidatePanel(*this);
}

void CSurroundMaxHandler::HideDiagrams() {
  for (const char16_t* name : {u"Diagram_SM_4", u"Diagram_SM_6", u"Diagram_SM_8"}) sp::Show(*this, name, 0, 0);
}

int CSurroundMaxHandler::PollState() {
  for (const char16_t* name : {smx::kCopy, smx::kVirtualiser, smx::kVirtualSurround, smx::kChannels, smx::kRoom}) {
    // Both values start at 0 for each property, so nothing carries over from the pair before.
    INT32 device = 0, cached = 0;
    ep::Read(name, sp::kIntType, 0, 0, &device);
    ep::Read(name, sp::kIntType, 0, 1, &cached);
    if (device != cached) return 1;
  }
  return 0;
}

int CSurroundMaxHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"BtnEnableSM") {
    static_cast<ISurroundMaxHandler*>(this)->ToggleSurroundMax();
    sp::Notify(*this, smx::kCopy, 1);
    Refresh();
  } else if (name == u"ChannelsSetting") {
    PostCurrentEndpointEvent();
  }
  return 1;
}

int CSurroundMaxHandler::ToggleSurroundMax() {
  smx::g_switchState = smx::g_switchState != 0 ? 0 : 1;
  const INT32 value = smx::g_switchState;
  // A refused write leaves the flipped state to the refresh that follows the click.
  if (ep::Write(smx::kCopy, value, sp::kIntType) != 0) return 0;
  if (value == 1) {
    // The control is written only when it reads non-zero. A refused write returns before the HID
    // push.
    if (smx::ReadOr0(smx::kGfs, 0) != 0 && ep::Write(smx::kGfs, 0, sp::kIntType) != 0) return 0;
  } else {
    INT32 virtualiser = 0;
    const int read = ep::Read(smx::kVirtualiser, sp::kIntType, 0, 0, &virtualiser);
    if (read != 0) return 0;
    // The virtualiser keeps the sound-field control it switched on.
    if (virtualiser != 0) ep::Write(smx::kGfs, virtualiser, sp::kIntType);
  }
  ep::PushHid(smx::kHidSurroundMax);
  return 1;
}
