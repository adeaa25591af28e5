// The device list in the running main window with the default skin, over the
// scripted configuration and HID libraries: which rows show, where (by pixels too),
// the unplugged look, the LED row, scrolling with the buttons and the wheel, the
// default indicators, the entry's page, the jack menu and the tooltips' device name.
#include <gtest/gtest.h>

#include "MainWindowFixture.h"
#include "SkinButton.h"
#include "SkinMenu.h"
#include "SkinPanel.h"
#include "SkinRadioButton.h"
#include "SkinToolTip.h"

namespace main_window {
namespace {

namespace hl = testbench::hidcfglink;

// Each test plugs its own endpoints before the main window starts.
class DeviceListTest : public Fixture {
 protected:
  void PrepareEndpoints() override {}

  int Plug(int type, int state = 1, bool isDefault = false) {
    const bool recording = type == 2 || type == 3 || type == 8 || type == 10 || type == 11 || type == 104;
    const int endpoint = dc::AddEndpoint(recording ? 1 : 0, dc::Key{0, type, recording ? 1 : 0, state});
    Script(endpoint, type);
    if (isDefault) dc::SetValue(endpoint, u"DefaultDeviceControl", dc::Value::Int(1));
    return endpoint;
  }
  // The speakers and the microphone, both defaults, and the headphones unplugged.
  void PlugThree() {
    speaker_ = Plug(1, 1, true);
    headphone_ = Plug(7, 4);
    mic_ = Plug(2, 1, true);
  }

  CxSkinCtrl* Row(const char16_t* name) { return Ctl<CxSkinCtrl>(name); }
  RECT RectOf(const char16_t* name) {
    RECT r{};
    Row(name)->GetRect(&r);
    return r;
  }
  std::vector<std::string> ShownRows() {
    std::vector<std::string> shown;
    for (const char16_t* row : kEndpointPanels) {
      if (Row(row)->IsVisible()) shown.push_back(Ascii(row));
    }
    return shown;
  }
  IxSkinPanel* List() { return Ctl<IxSkinPanel>(u"PanelDeviceIconList"); }
  int On(const char16_t* name) { return Ctl<CxSkinButton>(name)->GetPowerState(); }
  // A point of the control's centre on the screen.
  POINT ScreenCentre(const char16_t* name) {
    RECT r;
    Row(name)->GetRectInRoot(&r);
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ::ClientToScreen(dialog_->GetSafeHwnd(), &p);
    return p;
  }
  // The pixel of the main window at (x, y) of its client area.
  uint32_t PixelAt(int x, int y) { return Pixels(RECT{x, y, x + 1, y + 1}).at(0); }

  // The HID device reports LED support of `kind` (negative: it never answers).
  void OpenHidWithLeds(int kind) {
    hl::SetEntryResult("HidLinkInit", 1);
    hl::SetLedSupport(kind < 0 ? 0 : kind, kind < 0 ? -1 : 0);
    RunWithClock([&] { driver_->OpenHidDevice(dialog_->GetSafeHwnd()); });
  }

  // Where the list's container starts in the main window: the list's embed, then the
  // container below the up button.
  static constexpr POINT kListOrigin{10, 48 + 18};
};

TEST_F(DeviceListTest, PresentEndpointsShowInTableOrderCentredWithTheUnpluggedOneDisabled) {
  PlugThree();
  Start();
  EXPECT_EQ(ShownRows(), (std::vector<std::string>{"PanelSpeaker", "PanelHeadPhone", "PanelMicIn"}));
  EXPECT_EQ(CPanelDeviceListHandler::RowPitch(), 40);
  // Three rows of 40 in a box of 404: (404 - 120) / 2 from its top.
  const int tops[] = {RectOf(u"PanelSpeaker").top, RectOf(u"PanelHeadPhone").top, RectOf(u"PanelMicIn").top};
  EXPECT_EQ(tops[0], 142);
  EXPECT_EQ(tops[1], 182);
  EXPECT_EQ(tops[2], 222);
  EXPECT_TRUE(Row(u"PanelSpeaker")->IsEnabled(0));
  EXPECT_FALSE(Row(u"PanelHeadPhone")->IsEnabled(0));
  EXPECT_TRUE(Row(u"PanelMicIn")->IsEnabled(0));
  // Few rows: no scroll buttons, the list at its top.
  EXPECT_FALSE(Row(u"ScrollUp")->IsVisible());
  EXPECT_FALSE(Row(u"ScrollDown")->IsVisible());
  EXPECT_EQ(List()->GetScrollPos(1), 0);
  EXPECT_EQ(List()->GetScrollMax(1), 0);

  // By pixels: each row's entry where the layout put it, the unplugged one in its
  // disabled look (the microphone's entry is in the plain look, the current
  // speakers' selected), and only background above and below.
  Pump();
  // The background is a vertical gradient: beside the row (right of its default
  // indicator) is the background of the same line.
  const int x = kListOrigin.x + 4, beside = kListOrigin.x + 147;
  auto entryAt = [&](int top) { return PixelAt(x, kListOrigin.y + top + 18); };
  auto besideAt = [&](int top) { return PixelAt(beside, kListOrigin.y + top + 18); };
  for (int top : tops) EXPECT_NE(entryAt(top), besideAt(top)) << top;
  EXPECT_NE(entryAt(tops[1]), entryAt(tops[2]));
  EXPECT_NE(entryAt(tops[0]), entryAt(tops[2]));
  EXPECT_EQ(entryAt(tops[0] - 40), besideAt(tops[0] - 40));
  EXPECT_EQ(entryAt(tops[2] + 40), besideAt(tops[2] + 40));

  // Unplugged (state 8) is present too: the row stays, disabled.
  dc::SetEndpointState(headphone_, 8);
  driver_->RefreshEndpoints();
  DeviceList()->Refresh();
  EXPECT_EQ(ShownRows(), (std::vector<std::string>{"PanelSpeaker", "PanelHeadPhone", "PanelMicIn"}));
  EXPECT_FALSE(Row(u"PanelHeadPhone")->IsEnabled(0));

  // A row goes when its endpoint goes; the others close up, centred again.
  dc::SetEndpointState(headphone_, 0);
  driver_->RefreshEndpoints();
  DeviceList()->Refresh();
  EXPECT_EQ(ShownRows(), (std::vector<std::string>{"PanelSpeaker", "PanelMicIn"}));
  EXPECT_EQ(RectOf(u"PanelSpeaker").top, 162);
  EXPECT_EQ(RectOf(u"PanelMicIn").top, 202);

  // No endpoint at all: the rows stay where they were.
  dc::ClearEndpoints();
  driver_->RefreshEndpoints();
  ASSERT_EQ(driver_->GetEndpointCount(), 0);
  DeviceList()->Refresh();
  EXPECT_EQ(ShownRows(), (std::vector<std::string>{"PanelSpeaker", "PanelMicIn"}));
  EXPECT_EQ(RectOf(u"PanelMicIn").top, 202);
}

TEST_F(DeviceListTest, TheLedRowComesLastOnlyForLedKindsOneAndTwo) {
  const struct {
    int kind;  // negative: the device never answers the LED query
    bool shown;
  } cases[] = {{-1, false}, {0, false}, {1, true}, {2, true}, {3, false}};
  PlugThree();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    Start();
    OpenHidWithLeds(c.kind);
    DeviceList()->Refresh();
    EXPECT_EQ(Row(u"PanelLEDLight")->IsVisible() != 0, c.shown);
    if (c.shown) {
      EXPECT_EQ(ShownRows().back(), "PanelLEDLight");
      EXPECT_EQ(RectOf(u"PanelLEDLight").top, RectOf(u"PanelMicIn").top + 40);
      // Four rows now, centred.
      EXPECT_EQ(RectOf(u"PanelSpeaker").top, (404 - 160) / 2);
      // The HID link closes: the query fails and the list keeps the kind it had.
      RunWithClock([&] { driver_->CloseHidDevice(); });
      DeviceList()->Refresh();
      EXPECT_TRUE(Row(u"PanelLEDLight")->IsVisible());
      EXPECT_EQ(DeviceList()->GetLedSupportKind(), c.kind);
    }
    Stop();
    // The next start keeps the HID link closed again.
    hl::Reset();
    hl::SetEntryResult("HidLinkInit", 0);
  }
}

TEST_F(DeviceListTest, AListLongerThanItsBoxScrollsWithTheButtonsAndTheWheel) {
  // Every endpoint kind the library lists (a digital input of the RCA kind is listed as
  // the digital input): 12 rows of 40 do not fit into 404.
  for (int type : {1, 12, 7, 13, 9, 4, 20, 2, 10, 3, 104, 8}) Plug(type, 1, type == 1 || type == 2);
  Start();
  ASSERT_EQ(ShownRows(), (std::vector<std::string>{"PanelSpeaker", "PanelSpeakerQuarter", "PanelHeadPhone", "PanelHeadset",
                                                  "PanelHDMI", "PanelSPDIFOut", "PanelCommunicationSpeaker", "PanelMicIn",
                                                  "PanelDesktopMic", "PanelLineIn", "PanelSPDIFIn", "PanelStereoMixer"}));
  EXPECT_EQ(RectOf(u"PanelSpeaker").top, 0);
  EXPECT_EQ(RectOf(u"PanelStereoMixer").top, 440);
  // The extent ends at the last row's indicator: 480 less the gap of 10 below it.
  EXPECT_EQ(List()->GetScrollMax(1), 470 - 404);
  EXPECT_TRUE(Row(u"ScrollUp")->IsVisible());
  EXPECT_TRUE(Row(u"ScrollDown")->IsVisible());
  EXPECT_FALSE(Row(u"ScrollUp")->IsEnabled(0));
  EXPECT_TRUE(Row(u"ScrollDown")->IsEnabled(0));

  const struct {
    const char16_t* button;
    int position;
    bool up, down;
  } steps[] = {{u"ScrollDown", 40, true, true},
               {u"ScrollDown", 66, true, false},
               {u"ScrollDown", 66, true, false},
               {u"ScrollUp", 26, true, true},
               {u"ScrollUp", 0, false, true},
               {u"ScrollUp", 0, false, true}};
  for (const auto& s : steps) {
    SCOPED_TRACE(Ascii(s.button) + " to " + std::to_string(s.position));
    EXPECT_EQ(DeviceList()->OnButtonClick(s.button), 1);
    EXPECT_EQ(List()->GetScrollPos(1), s.position);
    EXPECT_EQ(Row(u"ScrollUp")->IsEnabled(0) != 0, s.up);
    EXPECT_EQ(Row(u"ScrollDown")->IsEnabled(0) != 0, s.down);
    // The rows move with the content.
    EXPECT_EQ(RectOf(u"PanelSpeaker").top, -s.position);
  }

  // The wheel scrolls the container, which tells the list: the buttons follow.
  POINT inside = ScreenCentre(u"PanelDeviceIconList");
  t::Wheel(inside.x, inside.y, -WHEEL_DELTA);
  Pump();
  EXPECT_EQ(List()->GetScrollPos(1), 40);
  EXPECT_TRUE(Row(u"ScrollUp")->IsEnabled(0));
  t::Wheel(inside.x, inside.y, WHEEL_DELTA);
  Pump();
  EXPECT_EQ(List()->GetScrollPos(1), 0);
  EXPECT_FALSE(Row(u"ScrollUp")->IsEnabled(0));
}

TEST_F(DeviceListTest, DefaultsAreMarkedAndAClickOnAnIndicatorOnlyOpensItsPage) {
  speaker_ = Plug(1, 1, true);
  headphone_ = Plug(7);
  mic_ = Plug(2, 1, true);
  Plug(3);
  Start();
  // One playback and one recording indicator on.
  EXPECT_EQ(On(u"DefaultSpeakers"), 1);
  EXPECT_EQ(On(u"DefaultHeadPhone"), 0);
  EXPECT_EQ(On(u"DefaultMicIn"), 1);
  EXPECT_EQ(On(u"DefaultLineIn"), 0);
  EXPECT_EQ(On(u"MenuSpeakers"), 1);  // the current endpoint's entry

  DeviceList()->calls.clear();
  dc::ClearCalls();
  const POINT at = ScreenCentre(u"DefaultHeadPhone");
  t::Click(at.x, at.y);
  Pump();
  // The radio button checked itself on the click; the list set the driver's
  // defaults back, and the headphone page opened.
  EXPECT_EQ(On(u"DefaultSpeakers"), 1);
  EXPECT_EQ(On(u"DefaultHeadPhone"), 0);
  EXPECT_EQ(On(u"DefaultMicIn"), 1);
  EXPECT_EQ(ShownName(), "HeadPhoneVol");
  EXPECT_EQ(On(u"MenuHeadPhone"), 1);
  EXPECT_EQ(On(u"MenuSpeakers"), 0);
  EXPECT_EQ(Ascii(driver_->GetDefaultRenderName()), "Speaker");
  for (const dc::PropertyRequest& r : dc::PropertyRequests()) EXPECT_FALSE(r.set && r.name == u"DefaultDeviceControl");

  // A click on an entry opens the endpoint's last page; on the recording side too.
  DeviceList()->OnButtonClick(u"MenuLineIn");
  EXPECT_EQ(ShownName(), "LineInVol");
  EXPECT_EQ(On(u"MenuLineIn"), 1);
  EXPECT_EQ(On(u"DefaultMicIn"), 1);
  EXPECT_EQ(DeviceList()->OnButtonClick(u"SomethingElse"), 0);

  // The default recording endpoint goes: no recording indicator stays on.
  dc::SetValue(mic_, u"DefaultDeviceControl", dc::Value::Int(0));
  driver_->RefreshDefaultEndpoints();
  DeviceList()->UpdateDefaultButtons(1);
  EXPECT_EQ(On(u"DefaultMicIn"), 0);
  EXPECT_EQ(On(u"DefaultSpeakers"), 1);
}

TEST_F(DeviceListTest, TheJackMenuOffersTheEndpointsPagesAndItsCommandShowsOne) {
  PlugThree();
  Offer(speaker_, 0x4);  // the speakers' equaliser, nothing else of the menu's effects
  Start();
  const POINT centre = ScreenCentre(u"MenuSpeakers");
  t::RightDown(centre.x, centre.y);
  t::RightUp(centre.x, centre.y);
  Pump();
  CxSkinMenu* menu = DeviceList()->GetJackMenu();
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> items;
  for (int i = 0; IxSkinMenuItem* item = menu->GetItem(i); ++i) items.push_back(Ascii(item->GetName()));
  // The speakers always offer the Zorv headphone surround.
  EXPECT_EQ(items, (std::vector<std::string>{"SpeakerVol", "SpeakerEQ", "SpeakerZorvSurroundHeadPhone",
                                             "SpeakerSamplingRate", "NahimicAudioEffects"}));
  // Shown, its arrow at the entry's centre, and the main window's tooltips off.
  EXPECT_TRUE(::IsWindowVisible(menu->GetSafeHwnd()));
  RECT window;
  ::GetWindowRect(menu->GetSafeHwnd(), &window);
  bool pointsAtEntry = false;
  for (POINT p : menu->GetOutline()) pointsAtEntry |= p.x + window.left == centre.x && p.y + window.top == centre.y;
  EXPECT_TRUE(pointsAtEntry);
  EXPECT_FALSE(dialog_->IsToolTipRelayOn());
  EXPECT_EQ(menu->GetTransparency(), settings_->Transparency());

  // Choosing the equaliser shows its page; the tooltips come back.
  RECT item;
  menu->GetItem(1)->GetRect(item);
  t::Click(window.left + (item.left + item.right) / 2, window.top + (item.top + item.bottom) / 2);
  Pump();
  EXPECT_EQ(ShownName(), "SpeakerEQ");
  EXPECT_TRUE(dialog_->IsToolTipRelayOn());

  // A double click on another entry replaces the menu with that entry's; a name
  // that is no entry opens none.
  EXPECT_EQ(DeviceList()->OnButtonDoubleClick(u"MenuMicIn"), 1);
  ASSERT_NE(DeviceList()->GetJackMenu(), nullptr);
  EXPECT_NE(DeviceList()->GetJackMenu()->GetItem(0), nullptr);
  EXPECT_EQ(Ascii(DeviceList()->GetJackMenu()->GetItem(0)->GetName()), "MicInVol");
  EXPECT_EQ(DeviceList()->OnButtonRightClick(u"DefaultMicIn"), 0);

  // The main window leaving the screen closes it.
  main_->CloseJackMenu();
  EXPECT_EQ(DeviceList()->GetJackMenu(), nullptr);

  // The transparency setting reaches the menu held to 0..100 (a layered window
  // wraps values outside it into a wrong alpha).
  for (const auto& [stored, applied] : {std::pair{250, 100}, std::pair{-5, 0}, std::pair{40, 40}}) {
    settings_->m_transparency = stored;
    DeviceList()->ShowJackMenu(u"MenuSpeakers");
    ASSERT_NE(DeviceList()->GetJackMenu(), nullptr);
    EXPECT_EQ(DeviceList()->GetJackMenu()->GetTransparency(), applied) << stored;
  }
  // The last one stays open: the list closes it when the window goes.
}

TEST_F(DeviceListTest, AJackMenuFileThatDoesNotLoadLeavesNoMenu) {
  PlugThree();
  Start();
  std::filesystem::remove(scratch_ / "program/Skin/Lumetra/MenuHeadPhone.skn");
  DeviceList()->ShowJackMenu(u"MenuHeadPhone");
  EXPECT_EQ(DeviceList()->GetJackMenu(), nullptr);
  EXPECT_TRUE(dialog_->IsToolTipRelayOn());
}

TEST_F(DeviceListTest, TheEntriesTooltipsNameTheDeviceOnce) {
  PlugThree();
  settings_->m_audioDevice = u"USB Audio";
  Start();
  auto shownTip = [&](const char16_t* entry) {
    CxSkinCtrl* control = Ctl<CxSkinCtrl>(entry);
    for (CxSkinToolTipInfo* tool : ToolTipOf(control)->Tools()) {
      if (tool->element == control) return Ascii(tool->text);
    }
    return std::string("(no tool)");
  };
  DeviceList()->Refresh();
  DeviceList()->Refresh();
  EXPECT_EQ(shownTip(u"MenuSpeakers"), "Speakers(USB Audio)");
  EXPECT_EQ(shownTip(u"MenuHeadPhone"), "Headphones(USB Audio)");
  EXPECT_EQ(Ascii(Ctl<CxSkinCtrl>(u"MenuSpeakers")->GetToolTip()), "Speakers");
  // A hidden row is not touched.
  EXPECT_EQ(shownTip(u"MenuLineIn").find("USB Audio"), std::string::npos);
  // The settings dialog asks for it through the main window.
  settings_->m_audioDevice = u"Other";
  main_->RefreshDeviceList();
  EXPECT_EQ(shownTip(u"MenuSpeakers"), "Speakers(Other)");
}

}  // namespace
}  // namespace main_window
