/*
 * Turns clicks, slider moves and combo choices on the bass-management page into driver property
 * writes, and paints the page from what the driver reports. The listeners hand each event to a
 * setter, which writes the property and, once that succeeds, notifies the owner handler if there
 * is one. Refresh runs the other way: it reads the state into the members first and then sets the
 * controls from them. The speaker sizes live in m_large, indexed like kFlexBassPositions, and the
 * mask is rebuilt from them for each write. PollState only compares device and cache and leaves
 * the members alone.
 */
#include "FlexBassHandler.h"

#include "EffectProperty.h"
#include "LayerWnd.h"
#include "MainHandlerInterface.h"
#include "SkinButton.h"
#include "SkinComboBox.h"
#include "SkinSlider.h"

namespace ep = effect_property;

// The order is a contract: m_large, Provides, the pair setters and the combo table in Refresh all
// use these indexes as plain numbers. Moving an entry means changing them all. The bits need not
// rise with the index, as Center at index 1 has 0x4 and FrontR at index 2 has 0x2.
const std::array<FlexBassPosition, 7> kFlexBassPositions = {{{u"FrontL", 0x1},
                                                             {u"Center", 0x4},
                                                             {u"FrontR", 0x2},
                                                             {u"SideLS", 0x200},
                                                             {u"SideRS", 0x400},
                                                             {u"BackLB", 0x10},
                                                             {u"BackRB", 0x20}}};

namespace {

constexpr const char16_t* kBmEnable = u"Enable_BM_GFX";
constexpr const char16_t* kBmFrequency = u"BM_Slider_Frequency";
constexpr const char16_t* kBmBassLevel = u"BM_Slider_BassLevel";
constexpr const char16_t* kBmLargeSpeaker = u"BM_LargeSpeaker";
constexpr const char16_t* kChannelCount = u"DevChannelNumControl";
constexpr int kBmType = 1;
// The property holds the level shifted into 0 and up.
constexpr int kBassLevelOffset = 12;

// Whether `count` channels provide the position: a count the page does not know
// shows every position.
bool Provides(int count, int position) {
  // The cases hold indexes into kFlexBassPositions: 0 and 2 are the front pair, 1 the center, 3
  // and 4 the sides, 5 and 6 the back pair.
  switch (count) {
    case 2:
      return position == 0 || position == 2;
    case 4:
      return position == 0 || position == 2 || position == 5 || position == 6;
    case 6:
      return position != 3 && position != 4;
    default:
      return true;
  }
}

// "DevChannelNumControl" of the default playback endpoint, 2 bytes, from the device
// or from the cache; the value stays 0 when the read fails.
INT32 DefaultChannelCount(int fromCache) {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return 0;
  INT32 value = 0;
  void* buffer = &value;
  if (driver->GetDefaultRenderProperty(kChannelCount, &buffer, kBmType, 2, nullptr, 0, 0, 0, fromCache) != 0) return 0;
  // The property fills 2 bytes of a 4-byte variable, so the low 16 bits are taken as an unsigned
  // count.
  return static_cast<INT32>(static_cast<UINT16>(value & 0xFFFF));
}

}  // namespace

CFlexBassHandler::CFlexBassHandler() { m_name = u"FlexBassHandler"; }

CFlexBassHandler::~CFlexBassHandler() = default;

void CFlexBassHandler::RedrawPanel() {
  if (m_panel != nullptr) m_panel->Invalidate(0);
}

// Joins the bits of the large positions. With only the front pair large the result is 0x1 | 0x2 =
// 0x3, and with all small it is 0.
INT32 CFlexBassHandler::SpeakerMask() const {
  INT32 mask = 0;
  for (size_t p = 0; p < kFlexBassPositions.size(); ++p)
    if (m_large[p] != 0) mask |= kFlexBassPositions[p].bit;
  return mask;
}

// ---- IFlexBassHandler ---------------------------------------------------------------

int CFlexBassHandler::SetEnable(int value) {
  if (ep::Write(kBmEnable, value, kBmType) != 0) return 0;
  m_enable = value;
  // Reads the whole state back and repaints, since the switch also enables or disables the page's
  // content. The owner is told only after that.
  Refresh();
  if (IMainHandler* owner = GetOwnerMainHandler()) owner->OnPropertyChanged(kBmEnable, 1);
  return 1;
}

int CFlexBassHandler::SetFrequency(int value) {
  if (ep::Write(kBmFrequency, value, kBmType) != 0) return 0;
  if (IMainHandler* owner = GetOwnerMainHandler()) owner->OnPropertyChanged(kBmFrequency, 0);
  m_frequency = value;
  return 1;
}

int CFlexBassHandler::SetBassLevel(int level) {
  // Wraps as the driver's 32-bit integer would; a slider never comes near.
  const INT32 stored = static_cast<INT32>(static_cast<UINT32>(level) + kBassLevelOffset);
  if (ep::Write(kBmBassLevel, stored, kBmType) != 0) return 0;
  if (IMainHandler* owner = GetOwnerMainHandler()) owner->OnPropertyChanged(kBmBassLevel, 0);
  m_bassLevel = level;
  return 1;
}

int CFlexBassHandler::SetLargeSpeaker(int position, int large) {
  // The cast turns a negative position into a huge unsigned number, so one comparison rejects both
  // ends: -1 becomes 4294967295, which is above 6.
  if (static_cast<unsigned>(position) > 6) return 0;
  const int flag = large != 0 ? 1 : 0;
  m_large[static_cast<size_t>(position)] = flag;  // kept even when the write fails
  if (ep::Write(kBmLargeSpeaker, SpeakerMask(), kBmType) != 0) return 0;
  const std::u16string small = kFlexBassPositions[static_cast<size_t>(position)].picture;
  // The two pictures of a position swap, so one of them shows at a time. This is reached only
  // after a successful write.
  if (CxSkinCtrl* picture = FindControl(small)) picture->SetVisible(flag ? FALSE : TRUE, FALSE);
  if (CxSkinCtrl* picture = FindControl(small + u"_LARGE")) picture->SetVisible(flag ? TRUE : FALSE, TRUE);
  if (IMainHandler* owner = GetOwnerMainHandler()) owner->OnPropertyChanged(kBmLargeSpeaker, 0);
  return 1;
}

// The first result can be dropped: the first call keeps its flag even when its write fails, so the
// second write carries both bits and its result stands for the pair. The side and back pairs work
// the same way.
int CFlexBassHandler::SetFrontLarge(int large) {
  SetLargeSpeaker(0, large);
  return SetLargeSpeaker(2, large);
}

int CFlexBassHandler::SetSideLarge(int large) {
  SetLargeSpeaker(3, large);
  return SetLargeSpeaker(4, large);
}

int CFlexBassHandler::SetBackLarge(int large) {
  SetLargeSpeaker(5, large);
  return SetLargeSpeaker(6, large);
}

int CFlexBassHandler::SetCenterLarge(int large) { return SetLargeSpeaker(1, large); }

// ---- State --------------------------------------------------------------------------

void CFlexBassHandler::ReadState() {
  ep::Read(kBmEnable, kBmType, 1, 0, &m_enable);
  ep::Read(kBmFrequency, kBmType, 1, 0, &m_frequency);
  // The level goes through a local so that a failed read keeps the old m_bassLevel rather than
  // turning the initial 0 into -12. The mask below is guarded likewise.
  INT32 level = 0;
  if (ep::Read(kBmBassLevel, kBmType, 1, 0, &level) == 0)
    m_bassLevel = static_cast<INT32>(static_cast<UINT32>(level) - kBassLevelOffset);
  INT32 mask = 0;
  if (ep::Read(kBmLargeSpeaker, kBmType, 1, 0, &mask) == 0) {
    for (size_t p = 0; p < kFlexBassPositions.size(); ++p) m_large[p] = (mask & kFlexBassPositions[p].bit) != 0;
  }
  ep::ReadSized(kChannelCount, kBmType, 2, 1, 0, &m_channelCount);
}

void CFlexBassHandler::Refresh() {
  ReadState();
  if (auto* button = ep::Control<CxSkinButton>(*this, u"BtnEnableFlexBass")) button->SetPowerState(m_enable ? 1 : 0, 0);
  if (auto* slider = ep::Control<CxSkinSlider>(*this, u"BassLevel")) slider->SetPos(static_cast<float>(m_bassLevel), 0);
  if (auto* slider = ep::Control<CxSkinSlider>(*this, u"CutFrequency"))
    slider->SetPos(static_cast<float>(m_frequency), 0);

  // Size decides first which picture shows, then a position the channel count does not provide has
  // both hidden, so the second step must stay last. A position lacking either picture is left
  // untouched.
  for (size_t p = 0; p < kFlexBassPositions.size(); ++p) {
    const std::u16string name = kFlexBassPositions[p].picture;
    CxSkinCtrl* small = FindControl(name);
    CxSkinCtrl* large = FindControl(name + u"_LARGE");
    if (small == nullptr || large == nullptr) continue;
    large->SetVisible(m_large[p] ? TRUE : FALSE, FALSE);
    small->SetVisible(m_large[p] ? FALSE : TRUE, FALSE);
    if (!Provides(m_channelCount, static_cast<int>(p))) {
      large->SetVisible(FALSE, FALSE);
      small->SetVisible(FALSE, FALSE);
    }
  }

  // A combo box selects item 1 for large; from a channel count on it shows, with its title.
  struct Choice {
    const char16_t* combo;
    const char16_t* title;  // null: always shown
    // For a pair this is its left position, whose flag speaks for both: 0 for the front, 5 for the
    // back, 3 for the sides.
    size_t position;
    int fromChannels;
  };
  // With 6 channels the back and center boxes show, as 6 reaches their 4 and 6, while the side box
  // stays hidden until 8. The front box has no title, and the loop leaves its visibility alone.
  static constexpr Choice kChoices[] = {{u"FrontLR", nullptr, 0, 0},
                                        {u"BackLR", u"ComboxTitle_LbRb", 5, 4},
                                        {u"CenterCombox", u"ComboxTitle_C", 1, 6},
                                        {u"SideLR", u"ComboxTitle_LsRs", 3, 8}};
  for (const Choice& c : kChoices) {
    auto* combo = ep::Control<CxSkinComboBox>(*this, c.combo);
    if (combo == nullptr) continue;
    combo->SetCurSel(m_large[c.position] ? 1 : 0, 0);
    if (c.title == nullptr) continue;
    const BOOL shown = m_channelCount >= c.fromChannels ? TRUE : FALSE;
    combo->SetVisible(shown, FALSE);
    if (CxSkinCtrl* title = FindControl(c.title)) title->SetVisible(shown, FALSE);
  }
  if (CxSkinCtrl* woofer = FindControl(u"ImgWoofer")) woofer->SetVisible(m_channelCount >= 6 ? TRUE : FALSE, FALSE);
  const BOOL enabled = m_enable != 0 ? TRUE : FALSE;
  if (CxSkinCtrl* content = FindControl(u"MainContent")) content->SetEnabled(enabled, FALSE);
  if (CxSkinCtrl* logo = FindControl(u"FB_Logo")) logo->SetEnabled(enabled, FALSE);
  RedrawPanel();
}

// Returns 1 as soon as a device value differs from its cached copy, and 0 when nothing relevant
// changed. The channel count comes first because it matters even while the switch is off.
int CFlexBassHandler::PollState() {
  if (DefaultChannelCount(0) != DefaultChannelCount(1)) return 1;
  // Leaves the device's value in *device as well as comparing it, which lets the switch's value be
  // tested right after its own comparison.
  auto differs = [](const char16_t* name, INT32* device) {
    INT32 cached = 0;
    ep::Read(name, kBmType, 0, 0, device);
    ep::Read(name, kBmType, 0, 1, &cached);
    return *device != cached;
  };
  INT32 enable = 0, value = 0;
  if (differs(kBmEnable, &enable)) return 1;
  // While the device reports the switch off, differences in level, frequency or speaker mask are
  // not reported.
  if (enable == 0) return 0;
  for (const char16_t* name : {kBmBassLevel, kBmFrequency, kBmLargeSpeaker})
    if (differs(name, &value)) return 1;
  return 0;
}

// ---- Listeners ----------------------------------------------------------------------

int CFlexBassHandler::OnButtonClick(const std::u16string& name) {
  // The new state is the opposite of the member, not of what the button shows, and any nonzero
  // m_enable switches to 0.
  if (name == u"BtnEnableFlexBass") SetEnable(m_enable == 0 ? 1 : 0);
  return 1;
}

int CFlexBassHandler::OnComboBoxSelect(const std::u16string& name, int index) {
  // The item index serves directly as the size: item 0 is small, item 1 large, matching what
  // Refresh selects.
  if (name == u"FrontLR") SetFrontLarge(index);
  else if (name == u"BackLR") SetBackLarge(index);
  else if (name == u"CenterCombox") SetCenterLarge(index);
  else if (name == u"SideLR") SetSideLarge(index);
  return 0;
}

// The last argument is ignored, so each reported position is written whether or not it is the
// final one.
int CFlexBassHandler::OnSliderChanged(const std::u16string& name, float position, int) {
  if (name == u"BassLevel") {
    SetBassLevel(ep::Truncate(position));
    return 1;
  }
  if (name == u"CutFrequency") {
    SetFrequency(ep::Truncate(position));
    return 1;
  }
  return 0;
}

// ---- Start-up -----------------------------------------------------------------------

void CFlexBassHandler::SyncOnStartup(int endpointType) {
  // A result of 0 means the switch could be read, so the endpoint already has its settings and
  // they are left as they are.
  if (ep::ReadByType(endpointType, kBmEnable, kBmType) == 0) return;
  ep::WriteByType(endpointType, kBmEnable, 0, kBmType);
  ep::WriteByType(endpointType, kBmFrequency, 100, kBmType);
  // This is the stored form, with the offset already added: 12 here reads back as level 0.
  ep::WriteByType(endpointType, kBmBassLevel, 12, kBmType);
  ep::WriteByType(endpointType, kBmLargeSpeaker, 0, kBmType);
}
