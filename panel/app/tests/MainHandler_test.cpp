// The main-window handler in the running main dialog: the property-changed notice by
// side panel, HID feature events, the side panels with and without the flip, the
// first page and its fallbacks, page switches with kept pages (and the records of
// destroyed pages), following the endpoints, the endpoint-type pages, the effects
// suite's command names, the master volume and mute controls, the volume notice
// with the on-screen window, the poll, and the on-screen window's handler.
#include "MainHandler.h"

#include <gtest/gtest.h>

#include <functional>

#include "LayerDialog.h"
#include "MainWindowFixture.h"
#include "SkinButton.h"
#include "SkinPanel.h"
#include "SkinSlider.h"
#include "VolumeOSDHandler.h"
#include "platform/d3d9_test.h"

namespace main_window {
namespace {

namespace d3t = platform::d3d9::test;

class MainHandlerTest : public Fixture {
 protected:
  void SetUp() override {
    d3t::Reset();
    Fixture::SetUp();
  }
  void TearDown() override {
    Fixture::TearDown();
    d3t::Reset();
  }
  bool Visible(const char16_t* name) { return Ctl<CxSkinCtrl>(name) != nullptr && Ctl<CxSkinCtrl>(name)->IsVisible(); }
  void ClearSideCalls() {
    Status()->calls.clear();
    Profile()->calls.clear();
  }
  float SliderPos(const char16_t* name) { return Ctl<CxSkinSlider>(name)->GetPos(); }
  int PowerState(const char16_t* name) { return Ctl<CxSkinButton>(name)->GetPowerState(); }
  // The side panels without their rounded corners.
  static constexpr RECT kSideInside{588, 56, 742, 440};
  static std::vector<uint32_t> Inside(const std::vector<uint32_t>& side) {
    std::vector<uint32_t> out;
    const int width = kSideArea.right - kSideArea.left;
    for (int y = kSideInside.top; y < kSideInside.bottom; ++y)
      for (int x = kSideInside.left; x < kSideInside.right; ++x)
        out.push_back(side[(y - kSideArea.top) * width + (x - kSideArea.left)]);
    return out;
  }
  int Count(const std::string& line) const { return static_cast<int>(std::count(log_.begin(), log_.end(), line)); }
};

// ---- The property-changed notice, HID events, the side panels ---------------------

TEST_F(MainHandlerTest, ThePropertyNoticeReachesTheVisibleSidePanelByItsRules) {
  Start();
  ASSERT_EQ(Ascii(driver_->GetCurrentEndpointName()), "Speaker");
  const struct {
    const char* label;
    bool status, profile;  // which side panel is visible
    int notify;
    const char16_t* name;
    int entryAnswer;
    std::vector<std::string> statusHears, profileHears;
  } cases[] = {
      {"switch, dotted: the property part",
       true,
       false,
       1,
       u"Speaker.EXControl",
       0,
       {"OnPropertyChanged EXControl"},
       {}},
      {"level while the status shows: nobody", true, true, 0, u"Speaker.EXControl", 0, {}, {}},
      {"plain name", true, false, 1, u"Enable_EQ_GFX", 0, {"OnPropertyChanged Enable_EQ_GFX"}, {}},
      {"after the first dot", true, false, 1, u"A.B.C", 0, {"OnPropertyChanged B.C"}, {}},
      {"empty name: the whole panel again", true, false, 1, u"", 0, {"OnPropertyChanged ", "Refresh"}, {}},
      {"level, dotted: unchanged",
       false,
       true,
       0,
       u"Speaker.EXControl",
       0,
       {},
       {"OnPropertyChanged Speaker.EXControl"}},
      {"plain: the current endpoint",
       false,
       true,
       1,
       u"Enable_EQ_GFX",
       0,
       {},
       {"OnPropertyChanged Speaker.Enable_EQ_GFX"}},
      {"empty name: empty key", false, true, 0, u"", 0, {}, {"OnPropertyChanged "}},
      {"the entry needs an update",
       false,
       true,
       1,
       u"Enable_EQ_GFX",
       1,
       {},
       {"OnPropertyChanged Speaker.Enable_EQ_GFX", "UpdateUserDefineEntry 1"}},
      {"neither shown", false, false, 1, u"Enable_EQ_GFX", 1, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Ctl<CxSkinCtrl>(u"PanelStatus")->SetVisible(c.status, 0);
    Ctl<CxSkinCtrl>(u"PanelProfile")->SetVisible(c.profile, 0);
    Profile()->entryAnswer = c.entryAnswer;
    ClearSideCalls();
    main_->OnPropertyChanged(c.name, c.notify);
    EXPECT_EQ(Narrow(Status()->calls), c.statusHears);
    EXPECT_EQ(Narrow(Profile()->calls), c.profileHears);
  }

  // Side panels without handlers: nothing to tell, nothing breaks.
  Stop();
  app_->withoutSideHandlers = true;
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Ctl<CxSkinCtrl>(u"PanelStatus")->SetVisible(c.status, 0);
    Ctl<CxSkinCtrl>(u"PanelProfile")->SetVisible(c.profile, 0);
    main_->OnPropertyChanged(c.name, c.notify);
  }
}

TEST_F(MainHandlerTest, AHidFeatureEventNoticesItsSwitchesInOrderAndRefreshesPagesByHandlerName) {
  Offer(speaker_, 0x4);  // the speaker's equaliser page
  Start();
  main_->ShowContentPanel(u"SpeakerEQ", 0);
  ASSERT_EQ(ShownName(), "SpeakerEQ");
  const std::vector<std::vector<std::string>> notices = {
      {"Enable_EQ_GFX"},
      {"EnableVirtualSurroundEffect", "Enable_TARNEL_HPSPK_LFX", "Enable_Channel_COPY_LFX"},
      {"Enable_AUDIOBRILLIANT_LFX"},
      {"Enable_VIRTUALBASS_LFX"},
      {"Enable_ADAPTIVEVOLUME_GFX"},
      {"Enable_VOICECLARITY_LFX"},
      {"Enable_Channel_COPY_LFX"},
      {"Enable_ENC_LFX"},
      {"Enable_MAGICVOICE"},
      {},
      {},
      {},
      {"Enable_NOISEREDUCTION_LFX"},
      {"AI_NR_Enable"},
  };
  for (unsigned feature = 1; feature <= 14; ++feature) {
    SCOPED_TRACE(feature);
    ClearSideCalls();
    TakeLog();
    main_->OnEvent(kHidFeatureMessage, feature, 0);
    std::vector<std::string> expected;
    for (const std::string& n : notices[feature - 1]) expected.push_back("OnPropertyChanged " + n);
    // The profile feature refreshes the status panel instead (side-panel mode 1).
    if (feature == 10) expected = {"Refresh"};
    EXPECT_EQ(Narrow(Status()->calls), expected);
    EXPECT_EQ(Narrow(Profile()->calls),
              feature == 10 ? std::vector<std::string>{"SyncWithDeviceProfile"} : std::vector<std::string>{});
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"SpeakerEQ Refresh"});  // "SpeakerEQHandler" holds "EQHandler"
  }

  // The profile feature with the profile panel shown reloads it.
  main_->ShowSidePanel(2, 0);
  ClearSideCalls();
  main_->OnEvent(kHidFeatureMessage, 10, 0);
  EXPECT_EQ(Narrow(Profile()->calls),
            (std::vector<std::string>{"SyncWithDeviceProfile", "Reload", "ClearCurrentProfile", "Refresh"}));
  EXPECT_TRUE(Status()->calls.empty());

  // A volume page's handler name holds none of the words; numbers outside 1..14 do
  // nothing at all.
  main_->ShowContentPanel(u"SpeakerVol", 0);
  TakeLog();
  for (unsigned feature : {1u, 0u, 15u, 0xFFFFFFFFu}) main_->OnEvent(kHidFeatureMessage, feature, 0);
  EXPECT_TRUE(TakeLog().empty());
}

TEST_F(MainHandlerTest, TheFirstRefreshShowsTheStatusPanelAtOnceAndTheSwitchFlipsBetweenThePanels) {
  Start();
  EXPECT_EQ(main_->GetSidePanelMode(), 1);
  EXPECT_TRUE(Visible(u"PanelStatus"));
  EXPECT_FALSE(Visible(u"PanelProfile"));
  EXPECT_TRUE(d3t::DeviceRequests().empty());
  const std::vector<uint32_t> statusPicture = Pixels(kSideArea);

  ClearSideCalls();
  main_->OnButtonClick(u"PanelSwitchButton");
  EXPECT_EQ(main_->GetSidePanelMode(), 2);
  EXPECT_EQ(d3t::DeviceRequests().size(), 1u);
  EXPECT_FALSE(Visible(u"PanelStatus"));
  EXPECT_TRUE(Visible(u"PanelProfile"));
  EXPECT_EQ(Narrow(Profile()->calls), (std::vector<std::string>{"ClearCurrentProfile", "Refresh"}));
  const std::vector<uint32_t> profilePicture = Pixels(kSideArea);
  EXPECT_NE(profilePicture, statusPicture);
  EXPECT_EQ(dialog_->GetInputLock(), 0);

  main_->OnButtonClick(u"PanelSwitchButton");
  EXPECT_EQ(main_->GetSidePanelMode(), 1);
  EXPECT_EQ(d3t::DeviceRequests().size(), 2u);
  EXPECT_TRUE(Visible(u"PanelStatus"));
  EXPECT_FALSE(Visible(u"PanelProfile"));
  EXPECT_EQ(Pixels(kSideArea), statusPicture);
  EXPECT_EQ(d3t::LiveObjects(), 0);
}

TEST_F(MainHandlerTest, WithoutTheFlipThePanelsSwitchByTheirAnimationOrAtOnce) {
  Start();
  const std::vector<uint32_t> statusPicture = Pixels(kSideArea);
  // Without animation the profile panel shows too (it stayed hidden with the status
  // panel).
  main_->ShowSidePanel(2, 0);
  EXPECT_FALSE(Visible(u"PanelStatus"));
  EXPECT_TRUE(Visible(u"PanelProfile"));
  const std::vector<uint32_t> profilePicture = Pixels(kSideArea);
  EXPECT_NE(profilePicture, statusPicture);
  main_->ShowSidePanel(1, 0);
  EXPECT_TRUE(Visible(u"PanelStatus"));
  EXPECT_FALSE(Visible(u"PanelProfile"));
  EXPECT_EQ(Pixels(kSideArea), statusPicture);

  // Another style: the profile panel's own show and hide animation, never a device.
  dynamic_cast<IxSkinPanel*>(Ctl<CxSkinCtrl>(u"PanelProfile"))->SetAnimateStyle(0);
  main_->ToggleSidePanel();
  EXPECT_TRUE(Visible(u"PanelProfile"));
  EXPECT_FALSE(Visible(u"PanelStatus"));
  // The animation's last frame stays up: the status panel, hidden without a redraw,
  // shows only through the profile panel's rounded corners.
  EXPECT_EQ(Pixels(kSideInside), Inside(profilePicture));
  main_->ToggleSidePanel();
  EXPECT_TRUE(Visible(u"PanelStatus"));
  EXPECT_FALSE(Visible(u"PanelProfile"));
  EXPECT_TRUE(d3t::DeviceRequests().empty());

  // The flip's device cannot be made: the same animation instead, nothing left over.
  dynamic_cast<IxSkinPanel*>(Ctl<CxSkinCtrl>(u"PanelProfile"))->SetAnimateStyle(2);
  d3t::FailStep(d3t::Step::CreateDevice);
  main_->ToggleSidePanel();
  EXPECT_EQ(main_->GetSidePanelMode(), 2);
  EXPECT_TRUE(Visible(u"PanelProfile"));
  EXPECT_FALSE(Visible(u"PanelStatus"));
  EXPECT_EQ(Pixels(kSideInside), Inside(profilePicture));
  EXPECT_EQ(d3t::LiveObjects(), 0);
  EXPECT_EQ(dialog_->GetInputLock(), 0);
}

TEST_F(MainHandlerTest, DeviceChangesRefreshTheMainWindowTheListTheShownSidePanelAndThePage) {
  Start();
  for (int mode : {1, 2}) {
    for (int reload : {0, 1}) {
      SCOPED_TRACE(std::to_string(mode) + "/" + std::to_string(reload));
      main_->ShowSidePanel(mode, 0);
      ClearSideCalls();
      DeviceList()->calls.clear();
      Profile()->m_compareAll = 0;
      Profile()->compareAllSeen = -1;
      TakeLog();
      main_->OnDevicesChanged(reload);
      EXPECT_EQ(Narrow(DeviceList()->calls), std::vector<std::string>{"Refresh"});
      EXPECT_EQ(Narrow(Status()->calls), mode == 1 ? std::vector<std::string>{"Refresh"} : std::vector<std::string>{});
      std::vector<std::string> profile;
      if (mode == 2) {
        profile = {"ClearCurrentProfile", reload ? "UpdateUserDefineEntry 0" : "UpdateUserDefineEntry 1"};
        if (reload) profile.insert(profile.end(), {"Reload", "ClearCurrentProfile", "Refresh"});
      }
      EXPECT_EQ(Narrow(Profile()->calls), profile);
      EXPECT_EQ(Profile()->compareAllSeen, mode == 2 ? 1 : -1);
      EXPECT_EQ(TakeLog(), std::vector<std::string>{"SpeakerVol Refresh"});
    }
  }

  // The default endpoint's notice acts only when the defaults changed.
  main_->ShowSidePanel(1, 0);
  DeviceList()->calls.clear();
  ClearSideCalls();
  dialog_->SendMessage(kDefaultEndpointMessage, 0, 0);
  EXPECT_TRUE(DeviceList()->calls.empty());
  EXPECT_TRUE(Status()->calls.empty());
  dc::SetValue(speaker_, u"DefaultDeviceControl", dc::Value::Int(0));
  dc::SetValue(headset_, u"DefaultDeviceControl", dc::Value::Int(1));
  dialog_->SendMessage(kDefaultEndpointMessage, 0, 0);
  EXPECT_EQ(Narrow(DeviceList()->calls), std::vector<std::string>{"UpdateDefaultButtons 1"});
  EXPECT_EQ(Narrow(Status()->calls), std::vector<std::string>{"Refresh"});
  EXPECT_EQ(Ascii(driver_->GetDefaultRenderName()), "Headset");
}

TEST_F(MainHandlerTest, TheDialogsOtherEventsAndARefreshByWord) {
  Start();
  TakeLog();
  main_->OnEvent(0, 0, 0);
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"SpeakerVol Refresh"});
  for (unsigned kind : {128u, 256u, 512u, 32888u, 7u}) main_->OnEvent(0, kind, 0);
  EXPECT_TRUE(TakeLog().empty());

  // By the page's control name; a page that answers its poll with a change refreshes.
  main_->ShowContentPanel(u"MicInAGC", 0);
  TakeLog();
  EXPECT_EQ(main_->RefreshPanelByName(u"Boost"), 0);
  EXPECT_EQ(main_->RefreshPanelByName(u"AGC"), 1);
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"MicInAGC PollState"});
  pollAnswers_["MicInAGC"] = 1;
  EXPECT_EQ(main_->RefreshPanelByName(u"InAG"), 1);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"MicInAGC PollState", "MicInAGC Refresh"}));

  // The dialog's close reaches the shown page.
  main_->OnClose();
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"MicInAGC OnClose"});
}

// ---- Pages -----------------------------------------------------------------------------

TEST_F(MainHandlerTest, TheFirstPageIsTheRememberedOneOnlyWhenTheDriverOffersIt) {
  Offer(speaker_, 0x4);
  const struct {
    const char16_t* remembered;
    const char* shown;
    const char* listHears;
  } cases[] = {
      {u"HeadsetVol", "HeadsetVol", "SelectCurrentEndpointEntry"},
      {u"SpeakerEQ", "SpeakerEQ", "SelectCurrentEndpointEntry"},
      {u"PanelLEDLight", "PanelLEDLight", "SelectLEDLightEntry"},  // no endpoint offers LEDs
      {u"SpeakerVirtual", "SpeakerVol", "SelectCurrentEndpointEntry"},
      {u"..\\MainWindow", "SpeakerVol", "SelectCurrentEndpointEntry"},
      {u"", "SpeakerVol", "SelectCurrentEndpointEntry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Ascii(c.remembered));
    settings_->m_lastApoName = c.remembered;
    Start();
    // The LED page's root is the colour picker's panel.
    EXPECT_EQ(ShownName(), std::string(c.shown) == "PanelLEDLight" ? "PanelColorPicker" : c.shown);
    EXPECT_EQ(Ascii(main_->GetContentPanelName()), c.shown);
    EXPECT_EQ(Ascii(settings_->m_lastApoName), c.shown);
    EXPECT_EQ(main_->IsContentLoaded(), 1);
    const std::vector<std::string> list = Narrow(DeviceList()->calls);
    EXPECT_EQ(std::count(list.begin(), list.end(), c.listHears), 1);
    EXPECT_EQ(std::count(list.begin(), list.end(), "SelectCurrentEndpointEntry") +
                  std::count(list.begin(), list.end(), "SelectLEDLightEntry"),
              1);
    Stop();
  }
}

class WithoutDefaultPlayback : public MainHandlerTest {
 protected:
  void PrepareEndpoints() override {
    MainHandlerTest::PrepareEndpoints();
    dc::SetValue(speaker_, u"DefaultDeviceControl", dc::Value::Int(0));
  }
};

TEST_F(WithoutDefaultPlayback, TheFirstPageIsTheDefaultRecordingEndpointsLastPage) {
  settings_->m_lastApoName = u"SpeakerVirtual";
  Start();
  EXPECT_EQ(ShownName(), "MicInVol");
}

class WithoutEndpoints : public MainHandlerTest {
 protected:
  void PrepareEndpoints() override {}
};

TEST_F(WithoutEndpoints, NoPageLoadsUntilTheFirstArrivalWhichUsesTheFramesRectangle) {
  Start();
  EXPECT_EQ(main_->GetShownPanel(), nullptr);
  EXPECT_EQ(main_->IsContentLoaded(), 0);
  EXPECT_TRUE(TakeLog().empty());
  const RECT frame = main_->GetContentRect();
  EXPECT_EQ((std::vector<LONG>{frame.left, frame.top, frame.right, frame.bottom}),
            (std::vector<LONG>{170, 48, 570, 408}));

  MainHandlerTest::PrepareEndpoints();
  driver_->RefreshEndpoints();
  main_->EnsureContentPanel();
  EXPECT_EQ(ShownName(), "SpeakerVol");
  EXPECT_EQ(main_->IsContentLoaded(), 1);
  RECT placed;
  main_->GetShownPanelElement()->GetRect(&placed);
  EXPECT_EQ((std::vector<LONG>{placed.left, placed.top, placed.right, placed.bottom}),
            (std::vector<LONG>{170, 48, 570, 408}));
  // Once loaded, an arrival loads nothing more.
  TakeLog();
  main_->EnsureContentPanel();
  EXPECT_TRUE(TakeLog().empty());
}

TEST_F(MainHandlerTest, AVirtualSpeakerPageIsKeptWhileHiddenAndAForcedSwitchDestroysItWithItsRecord) {
  Offer(speaker_, 0x1);
  settings_->m_lastApoName = u"SpeakerVirtual";
  Start();
  ASSERT_EQ(ShownName(), "SpeakerVirtual");
  CxSkinObject* room = main_->GetShownPanel();
  TakeLog();

  main_->ShowContentPanel(u"SpeakerVol", 0);
  // Neither closed nor destroyed; the new page is refreshed as its markup completes.
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"SpeakerVol Refresh"});
  ASSERT_EQ(main_->GetKeptPanels().size(), 1u);
  EXPECT_EQ(Ascii(main_->GetKeptPanels()[0]->name), "SpeakerVirtual");
  EXPECT_EQ(main_->FindKeptPanel(u"SpeakerVirtual"), room);
  EXPECT_EQ(main_->FindKeptPanel(u"SpeakerVirtua"), nullptr);
  EXPECT_FALSE(room->GetElement()->IsVisible());
  EXPECT_FALSE(dialog_->IsDescendant(room->GetElement()));

  // Back: the same object, shown, in the tree and refreshed; the record stays.
  main_->ShowContentPanel(u"SpeakerVirtual", 0);
  EXPECT_EQ(main_->GetShownPanel(), room);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"SpeakerVol OnClose", "SpeakerVol ~", "SpeakerVirtual Refresh"}));
  EXPECT_TRUE(room->GetElement()->IsVisible());
  EXPECT_TRUE(dialog_->IsDescendant(room->GetElement()));
  EXPECT_EQ(main_->GetKeptPanels().size(), 1u);
  EXPECT_EQ(Ascii(settings_->m_lastApoName), "SpeakerVirtual");

  // Forced: closed, destroyed and loaded again, and its record goes with it.
  main_->ShowContentPanel(u"SpeakerVirtual", 1);
  EXPECT_EQ(TakeLog(),
            (std::vector<std::string>{"SpeakerVirtual OnClose", "SpeakerVirtual ~", "SpeakerVirtual Refresh"}));
  EXPECT_EQ(ShownName(), "SpeakerVirtual");
  EXPECT_TRUE(main_->GetKeptPanels().empty());
  EXPECT_EQ(main_->FindKeptPanel(u"SpeakerVirtual"), nullptr);
  CxSkinObject* reloaded = main_->GetShownPanel();
  // The new page is kept and found again (a stale record would hand out the old one).
  main_->ShowContentPanel(u"SpeakerVol", 0);
  main_->ShowContentPanel(u"SpeakerVirtual", 0);
  EXPECT_EQ(main_->GetShownPanel(), reloaded);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"SpeakerVol Refresh", "SpeakerVol OnClose", "SpeakerVol ~",
                                                 "SpeakerVirtual Refresh"}));

  // Rotation stops on the shown room and on every kept one (this page is both, as its
  // record stays while it shows); clearing spares the shown page.
  main_->RefreshVirtualHandlers();
  EXPECT_EQ(TakeLog(),
            (std::vector<std::string>{"SpeakerVirtual RefreshRoomPanel 1", "SpeakerVirtual RefreshRoomPanel 1"}));
  main_->ClearKeptPanels();
  EXPECT_TRUE(main_->GetKeptPanels().empty());
  EXPECT_EQ(main_->GetShownPanel(), reloaded);
  EXPECT_TRUE(TakeLog().empty());

  // A kept page hidden at exit goes with the handler.
  main_->ShowContentPanel(u"SpeakerVol", 0);
  TakeLog();
  Stop();
  EXPECT_EQ(Count("SpeakerVirtual ~"), 1);
  EXPECT_EQ(Count("SpeakerVol ~"), 1);
}

// A box whose modal loop runs `inside` once, from a message of its own, then ends.
class BoxRunning : public CUIDialog {
 public:
  BoxRunning(CWnd* parent, std::function<void()> inside) : CUIDialog(201, parent), inside_(std::move(inside)) {}
  BOOL OnInitDialog() override {
    const BOOL result = CUIDialog::OnInitDialog();
    PostMessage(kInside, 0, 0);
    return result;
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message != kInside) return CUIDialog::WindowProc(message, wParam, lParam);
    inside_();
    EndDialog(IDOK);
    return 0;
  }

 private:
  static constexpr UINT kInside = WM_APP + 7;
  std::function<void()> inside_;
};

// A page switched away while a box runs its modal loop (a box its own handler may wait
// for) leaves the tree and shows no more at once, and is freed only once every loop
// has unwound.
TEST_F(MainHandlerTest, APageSwitchedAwayUnderABoxIsFreedOnlyOnceTheBoxHasUnwound) {
  Start();
  ASSERT_EQ(ShownName(), "SpeakerVol");
  CxSkinObject* old = main_->GetShownPanel();
  TakeLog();
  BoxRunning box(dialog_.get(), [&] { main_->ShowContentPanel(u"SpeakerVol", 1); });
  EXPECT_EQ(box.DoModal(), IDOK);
  // Back in the call that waited for the box: the old page and its handler still live.
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"SpeakerVol OnClose", "SpeakerVol Refresh"}));
  EXPECT_EQ(Ascii(old->GetHandler()->GetName()), "SpeakerVolHandler");
  EXPECT_FALSE(old->GetElement()->IsVisible());
  EXPECT_FALSE(dialog_->IsDescendant(old->GetElement()));
  EXPECT_NE(main_->GetShownPanel(), old);
  Pump();
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"SpeakerVol ~"});
  // A box whose window goes inside its own loop (a device removal closes the children,
  // then flips the page, in one call): the call that waited for the box is still below.
  CxSkinObject* second = main_->GetShownPanel();
  BoxRunning gone(dialog_.get(), [&] {
    gone.DestroyWindow();
    main_->ShowContentPanel(u"SpeakerVol", 1);
  });
  gone.DoModal();
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"SpeakerVol OnClose", "SpeakerVol Refresh"}));
  EXPECT_EQ(Ascii(second->GetHandler()->GetName()), "SpeakerVolHandler");
  Pump();
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"SpeakerVol ~"});
  // Without a box the switch frees at once, as before.
  main_->ShowContentPanel(u"SpeakerVol", 1);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"SpeakerVol OnClose", "SpeakerVol ~", "SpeakerVol Refresh"}));
}

// The last device going while a box runs modally (its handler's call waits for it): the
// removal closes the box and takes the pages, but the shown page and its handler live
// until the box's caller has returned, and an exit asked for then still ends the
// program once the loops have unwound, though the removal, not the exit, ended them.
TEST_F(MainHandlerTest, PagesTheLastDeviceTakesUnderABoxAreFreedOnlyOnceTheBoxHasUnwound) {
  for (bool exitAfter : {false, true}) {
    SCOPED_TRACE(exitAfter ? "then the exit" : "removal only");
    Start();
    ASSERT_EQ(ShownName(), "SpeakerVol");
    const HWND window = dialog_->GetSafeHwnd();
    CxSkinObject* shown = main_->GetShownPanel();
    TakeLog();
    BoxRunning box(dialog_.get(), [&] {
      dc::ClearEndpoints();
      WithClock([&] { dialog_->SendMessage(kDeviceRemovalMessage, 1, 0); });
      if (exitAfter) dialog_->PostMessage(WM_COMMAND, kCommandExit, 0);
    });
    box.DoModal();
    // Back in the call that waited for the box: the page is out of the window, its
    // handler told it closes, and both still live.
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"SpeakerVol OnClose"});
    EXPECT_EQ(main_->GetShownPanel(), nullptr);
    EXPECT_EQ(Ascii(shown->GetHandler()->GetName()), "SpeakerVolHandler");
    EXPECT_TRUE(::IsWindow(window));
    Pump();
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"SpeakerVol ~"});
    EXPECT_FALSE(dialog_->IsModalLoopRunning());
    EXPECT_EQ(::IsWindow(window) == FALSE, exitAfter);
    EXPECT_EQ(ExitingFlag().load(), exitAfter ? 1 : 0);
    ExitingFlag() = 0;
    Stop();
    PrepareEndpoints();
  }
}

TEST_F(MainHandlerTest, TheShownPageReloadsOnlyWhenForcedAndAFailedLoadKeepsThePreviousName) {
  Start();
  ASSERT_EQ(ShownName(), "SpeakerVol");
  const std::vector<uint32_t> volumePage = Pixels(kContentArea);
  TakeLog();
  main_->ShowContentPanel(u"SpeakerVol", 0);
  EXPECT_TRUE(TakeLog().empty());
  main_->ShowContentPanel(u"SpeakerVol", 1);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"SpeakerVol OnClose", "SpeakerVol ~", "SpeakerVol Refresh"}));
  EXPECT_EQ(ShownName(), "SpeakerVol");
  EXPECT_EQ(Pixels(kContentArea), volumePage);

  main_->ShowContentPanel(u"HeadsetVol", 0);
  const std::vector<uint32_t> headsetPage = Pixels(kContentArea);
  EXPECT_NE(headsetPage, volumePage);
  main_->ShowContentPanel(u"SpeakerVol", 0);
  EXPECT_EQ(Pixels(kContentArea), volumePage);

  // No file for this page: nothing shown, the area empty, the old name kept.
  TakeLog();
  main_->ShowContentPanel(u"SpeakerMissing", 0);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"SpeakerVol OnClose", "SpeakerVol ~"}));
  EXPECT_EQ(main_->GetShownPanel(), nullptr);
  EXPECT_EQ(Ascii(main_->GetContentPanelName()), "SpeakerVol");
  EXPECT_EQ(Ascii(settings_->m_lastApoName), "SpeakerVol");
  const std::vector<uint32_t> empty = Pixels(kContentArea);
  EXPECT_NE(empty, volumePage);
  // So switching to the old name without force does nothing; with force it loads.
  main_->ShowContentPanel(u"SpeakerVol", 0);
  EXPECT_EQ(main_->GetShownPanel(), nullptr);
  main_->ShowContentPanel(u"SpeakerVol", 1);
  EXPECT_EQ(ShownName(), "SpeakerVol");
  EXPECT_EQ(Pixels(kContentArea), volumePage);

  // A reload closes the shown page and reads its file again.
  TakeLog();
  main_->ReloadContentPanel();
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"SpeakerVol OnClose", "SpeakerVol ~", "SpeakerVol Refresh"}));
  EXPECT_EQ(ShownName(), "SpeakerVol");
}

TEST_F(MainHandlerTest, RefreshingThePageFollowsItsEndpointAndTheLedPageHasNone) {
  Offer(speaker_, 0x4);
  Start();
  main_->ShowContentPanel(u"SpeakerEQ", 0);
  main_->ShowContentPanel(u"HeadsetVol", 0);
  TakeLog();
  main_->RefreshContentPanel();
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"HeadsetVol Refresh"});

  // Unplugged: the default playback endpoint's last page instead (the rebuilt
  // endpoint list remembers no page; the speaker's is set again).
  dc::SetEndpointState(headset_, 8);
  driver_->RefreshEndpoints();
  driver_->SelectEndpointByPanel(u"SpeakerEQ");
  main_->RefreshContentPanel();
  EXPECT_EQ(ShownName(), "SpeakerEQ");
  EXPECT_EQ(Count("HeadsetVol ~"), 1);

  main_->ShowContentPanel(u"PanelLEDLight", 0);
  EXPECT_EQ(Ascii(DeviceList()->calls.back()), "SelectLEDLightEntry");
  TakeLog();
  main_->RefreshContentPanel();
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"PanelColorPicker Refresh"});
}

TEST_F(MainHandlerTest, EndpointTypeMessagesShowTheSettingAndTheFirstOfferedSurroundPage) {
  Offer(speaker_, 0x40);    // and 0x20, which every speaker offers
  Offer(headphone_, 0x40);  // the headphone offers only the speakers page
  Offer(quarter_, 0x20);    // the quarter only the headphone page
  Offer(spdif_, 0x60);      // S/PDIF out: no surround page is asked for it
  Start();
  const struct {
    UINT message;
    int type;
    const char* shown;
  } cases[] = {
      {kShowSurroundPanelMessage, 1, "SpeakerZorvSurroundSpeakers"},
      {kShowSurroundPanelMessage, 7, "HeadPhoneZorvSurroundSpeakers"},
      {kShowSurroundPanelMessage, 12, "SpeakerQuarterZorvSurroundHeadPhone"},
      {kShowSurroundPanelMessage, 4, "SpeakerQuarterZorvSurroundHeadPhone"},  // unchanged
      {kShowSurroundPanelMessage, 99, "SpeakerQuarterZorvSurroundHeadPhone"},
      {kShowSettingPanelMessage, 1, "SpeakerSetting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.message) + "/" + std::to_string(c.type));
    dialog_->SendMessage(c.message, c.type, 0);
    EXPECT_EQ(ShownName(), c.shown);
  }
  // Where both pages are offered the headphone tries its own page first, the
  // speakers and the quarter theirs.
  Offer(headphone_, 0x60);
  Offer(quarter_, 0x60);
  driver_->RefreshEndpoints();
  for (const auto& [type, shown] : {std::pair{7, "HeadPhoneZorvSurroundHeadPhone"}, {12, "SpeakerQuarterZorvSurroundSpeakers"},
                                    {1, "SpeakerZorvSurroundSpeakers"}}) {
    SCOPED_TRACE(type);
    dialog_->SendMessage(kShowSurroundPanelMessage, type, 0);
    EXPECT_EQ(ShownName(), shown);
  }
}

TEST_F(MainHandlerTest, TheEffectSuiteNamesStartItsLauncherAndNeverChangeThePage) {
  t::SetEnvironmentVariable(u"ProgramFiles", u"C:\\Program Files");
  t::RegisterProgram(u"Nahimic2UILauncher.exe", "/bin/true");
  Start();
  ASSERT_EQ(ShownName(), "SpeakerVol");
  CxSkinObject* page = main_->GetShownPanel();
  TakeLog();
  main_->ShowContentPanel(u"NahimicAudioEffects", 0);
  std::vector<t::ShellExecuteCall> calls = t::ShellExecuteCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(Ascii(calls[0].file), "C:\\Program Files\\Nahimic\\Nahimic2\\UserInterface\\Nahimic2UILauncher.exe");
  EXPECT_EQ(Ascii(calls[0].parameters), "/SHOW_AUDIO");
  EXPECT_EQ(Ascii(calls[0].verb), "");
  EXPECT_EQ(Ascii(calls[0].directory), "");
  EXPECT_EQ(calls[0].show, SW_SHOWNORMAL);
  EXPECT_EQ(main_->GetShownPanel(), page);
  EXPECT_EQ(Ascii(settings_->m_lastApoName), "SpeakerVol");
  EXPECT_EQ(app_->opened.load(), nullptr);

  // No launcher: one box, answered here, and still the same page.
  t::ClearPrograms();
  const DWORD uiThread = GetCurrentThreadId();
  std::atomic<bool> done{false};
  std::thread person([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((app_->opened.load() == nullptr || !t::WaitForIdle(uiThread, 100)) && !done &&
           std::chrono::steady_clock::now() < deadline) {
      platform::testing::LetOthersRun();
    }
    if (HWND box = app_->opened.load()) ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  main_->ShowContentPanel(u"NahimicMicEffects", 0);
  done = true;
  person.join();
  EXPECT_NE(app_->opened.load(), nullptr);
  calls = t::ShellExecuteCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(Ascii(calls.back().parameters), "/SHOW_MIC");
  const size_t launches = calls.size();
  EXPECT_EQ(main_->GetShownPanel(), page);
  EXPECT_EQ(Ascii(settings_->m_lastApoName), "SpeakerVol");
  EXPECT_TRUE(TakeLog().empty());

  // A name that only begins with one is a page.
  main_->ShowContentPanel(u"NahimicAudioEffectsX", 0);
  EXPECT_EQ(ShownName(), "NahimicAudioEffectsX");
  EXPECT_EQ(t::ShellExecuteCalls().size(), launches);
}

TEST_F(MainHandlerTest, TheNoiseCancellationAndBeamFormingPagesSetListeningFromTheSetting) {
  settings_->m_micInListen = 1;
  Start();
  for (const char16_t* page : {u"MicInENC", u"MicInVol", u"MicInBeamForming", u"SpeakerVol"}) {
    SCOPED_TRACE(Ascii(page));
    dc::ClearCalls();
    main_->ShowContentPanel(page, 0);
    const bool listens = std::u16string(page) == u"MicInENC" || std::u16string(page) == u"MicInBeamForming";
    EXPECT_EQ(dc::Calls("StopListen2Device").size(), listens ? 1u : 0u);
    EXPECT_EQ(dc::Calls("RunListen2Device").size(), listens ? 1u : 0u);
  }
}

// ---- Master volume and mute --------------------------------------------------------

TEST_F(MainHandlerTest, AMasterSliderMoveWritesItsEndpointAndRefreshesOnlyAVolumePage) {
  Start();
  ASSERT_EQ(ShownName(), "SpeakerVol");
  ASSERT_EQ(Ascii(driver_->GetPrimaryPlaybackName()), "Speaker");
  TakeLog();
  dc::ClearCalls();
  for (float position : {10.0f, 37.5f, 80.0f}) {
    EXPECT_EQ(main_->OnSliderChanged(u"SpeakerVol", position, 0), 1);
    Pump();
  }
  EXPECT_EQ(FloatWrites(speaker_, u"VolumeScalarControl"), (std::vector<float>{0.1f, 0.375f, 0.8f}));
  // Each step asks the page for the refresh of what follows the master; this page has
  // none, so the whole refresh runs.
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"SpeakerVol RefreshFollowingMaster", "SpeakerVol Refresh",
                                                 "SpeakerVol RefreshFollowingMaster", "SpeakerVol Refresh",
                                                 "SpeakerVol RefreshFollowingMaster", "SpeakerVol Refresh"}));
  const std::vector<dc::PropertyRequest> requests = dc::PropertyRequests();
  ASSERT_FALSE(requests.empty());
  INT32 channel = 0;
  ASSERT_GE(requests.back().aux.size(), 4u);
  std::memcpy(&channel, requests.back().aux.data(), 4);
  EXPECT_EQ(channel, -1);

  EXPECT_EQ(main_->OnSliderChanged(u"CommuniSpeakerVol", 25.0f, 0), 1);
  Pump();
  EXPECT_EQ(FloatWrites(communication_, u"VolumeScalarControl"), std::vector<float>{0.25f});
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"SpeakerVol RefreshFollowingMaster", "SpeakerVol Refresh"}));

  main_->ShowContentPanel(u"MicInENC", 0);
  TakeLog();
  dc::ClearCalls();
  EXPECT_EQ(main_->OnSliderChanged(u"SpeakerVol", 50.0f, 0), 1);
  Pump();
  EXPECT_EQ(FloatWrites(speaker_, u"VolumeScalarControl"), std::vector<float>{0.5f});
  EXPECT_TRUE(TakeLog().empty());
  EXPECT_EQ(main_->OnSliderChanged(u"Volume", 50.0f, 0), 0);
  EXPECT_EQ(dc::PropertyRequests().size(), 1u);
}

TEST_F(MainHandlerTest, MuteButtonsFlipTheirEndpointAndRefreshOnlyTheExactVolumePages) {
  Start();
  const struct {
    const char16_t* page;
    const char16_t* button;
    int* endpoint;
    bool refreshed;
  } cases[] = {
      {u"SpeakerVol", u"SpeakerMute", &speaker_, true},
      {u"HeadPhoneVol", u"SpeakerMute", &speaker_, true},
      {u"SpeakerQuarterVol", u"SpeakerMute", &speaker_, false},
      {u"CommunicationSpeakerVol", u"CommuniSpeakerMute", &communication_, true},
      {u"SpeakerVol", u"CommuniSpeakerMute", &communication_, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Ascii(c.page) + " " + Ascii(c.button));
    main_->ShowContentPanel(c.page, 0);
    dc::SetValue(*c.endpoint, u"MuteControl", dc::Value::Int(0));
    TakeLog();
    dc::ClearCalls();
    EXPECT_EQ(main_->OnButtonClick(c.button), 1);
    EXPECT_EQ(IntWrites(*c.endpoint, u"MuteControl"), std::vector<int>{1});
    EXPECT_EQ(PowerState(c.button), 1);
    EXPECT_EQ(TakeLog(),
              c.refreshed ? std::vector<std::string>{Ascii(c.page) + " Refresh"} : std::vector<std::string>{});
  }

  // A failed read counts as unmuted: the toggle mutes; the sync shows off, and on when
  // the library answers -1.
  for (int failure : {5, -1}) {
    SCOPED_TRACE(failure);
    dc::SetNameFailure(u"MuteControl", failure, 0);
    dc::ClearCalls();
    main_->ToggleSpeakerMute();
    EXPECT_EQ(IntWrites(speaker_, u"MuteControl"), std::vector<int>{1});
    main_->SyncMasterMute();
    EXPECT_EQ(PowerState(u"SpeakerMute"), 0);
    main_->SyncVolumeControls(0);
    EXPECT_EQ(PowerState(u"SpeakerMute"), failure == -1 ? 1 : 0);
    EXPECT_EQ(PowerState(u"CommuniSpeakerMute"), failure == -1 ? 1 : 0);
  }
}

TEST_F(MainHandlerTest, TheSyncsReadBothMasterVolumesAndAFailedReadLeavesTheSlider) {
  Start();
  EXPECT_FLOAT_EQ(SliderPos(u"SpeakerVol"), 50.0f);
  EXPECT_FLOAT_EQ(SliderPos(u"CommuniSpeakerVol"), 50.0f);
  dc::SetValue(speaker_, u"VolumeScalarControl", dc::Value::Float(0.3f));
  dc::SetValue(communication_, u"VolumeScalarControl", dc::Value::Float(0.9f));
  main_->SyncMasterVolume();
  EXPECT_FLOAT_EQ(SliderPos(u"SpeakerVol"), 30.0f);
  EXPECT_FLOAT_EQ(SliderPos(u"CommuniSpeakerVol"), 90.0f);
  dc::SetNameFailure(u"VolumeScalarControl", 5, 0);
  dc::SetValue(speaker_, u"VolumeScalarControl", dc::Value::Float(0.7f));
  main_->SyncMasterVolume();
  main_->SyncVolumeControls(1);
  EXPECT_FLOAT_EQ(SliderPos(u"SpeakerVol"), 30.0f);
  EXPECT_TRUE(Ctl<CxSkinCtrl>(u"SpeakerVol")->IsEnabled(0));
  EXPECT_TRUE(Visible(u"Img_Speaker_Mini"));
  EXPECT_FALSE(Visible(u"Img_Headphone_Mini"));
  EXPECT_TRUE(Visible(u"CommuniSpeakerVol"));
  EXPECT_TRUE(Ctl<CxSkinCtrl>(u"CommuniSpeakerMute")->IsEnabled(0));
}

// A device whose only output is a headset (a headset terminal) has no primary playback
// endpoint: the main window's master and mute are the headset's, enabled, showing its
// level and writing it.
class OnlyAHeadset : public MainHandlerTest {
 protected:
  void PrepareEndpoints() override {
    headset_ = dc::AddEndpoint(0, dc::Key{0, 13, 0, 1});
    Script(headset_, 13);
    dc::SetValue(headset_, u"DefaultDeviceControl", dc::Value::Int(1));
    dc::SetValue(headset_, u"VolumeScalarControl", dc::Value::Float(1.0f));
  }
};

TEST_F(OnlyAHeadset, TheMainWindowsMasterIsTheHeadsets) {
  Start();
  ASSERT_EQ(Ascii(driver_->GetPrimaryPlaybackName()), "");
  EXPECT_TRUE(Ctl<CxSkinCtrl>(u"SpeakerVol")->IsEnabled(0));
  EXPECT_TRUE(Ctl<CxSkinCtrl>(u"SpeakerMute")->IsEnabled(0));
  EXPECT_FLOAT_EQ(SliderPos(u"SpeakerVol"), 100.0f);
  dc::ClearCalls();
  EXPECT_EQ(main_->OnSliderChanged(u"SpeakerVol", 40.0f, 0), 1);
  Pump();
  EXPECT_EQ(FloatWrites(headset_, u"VolumeScalarControl"), std::vector<float>{0.4f});
  EXPECT_EQ(main_->OnButtonClick(u"SpeakerMute"), 1);
  EXPECT_EQ(IntWrites(headset_, u"MuteControl"), std::vector<int>{1});
  // Unplugged: greyed again.
  dc::SetEndpointState(headset_, 8);
  driver_->RefreshEndpoints();
  main_->SyncVolumeControls(1);
  EXPECT_FALSE(Ctl<CxSkinCtrl>(u"SpeakerVol")->IsEnabled(0));
}

class OnlyAHeadphone : public MainHandlerTest {
 protected:
  void PrepareEndpoints() override {
    headphone_ = dc::AddEndpoint(0, dc::Key{0, 7, 0, 1});
    Script(headphone_, 7);
    dc::SetValue(headphone_, u"DefaultDeviceControl", dc::Value::Int(1));
  }
};

TEST_F(OnlyAHeadphone, TheCommunicationControlsAreDisabledAndHidden) {
  Start();
  for (const char16_t* name : {u"CommuniSpeakerVol", u"CommuniSpeakerMute"}) {
    EXPECT_FALSE(Ctl<CxSkinCtrl>(name)->IsEnabled(0)) << Ascii(name);
    EXPECT_FALSE(Visible(name)) << Ascii(name);
  }
  for (const char16_t* name :
       {u"Img_CommuniSpeaker_HPMini", u"Img_CommuniSpeaker_VolUp", u"Img_CommuniSpeaker_VolDown"}) {
    EXPECT_FALSE(Visible(name)) << Ascii(name);
  }
  EXPECT_TRUE(Visible(u"Img_Headphone_Mini"));
  EXPECT_FALSE(Visible(u"Img_Speaker_Mini"));
  EXPECT_TRUE(Ctl<CxSkinCtrl>(u"SpeakerVol")->IsEnabled(0));
}

// ---- The volume notice, the on-screen window, the poll ------------------------------

TEST_F(MainHandlerTest, AVolumeNoticeShowsTheOnScreenWindowUntilTwoSecondsAfterTheLast) {
  settings_->m_volumeOsd = 1;
  Start();
  CxSkinDialog* osd = main_->GetVolumeOsd();
  ASSERT_NE(osd, nullptr);
  const HWND window = osd->GetSafeHwnd();
  auto at = [&] {
    RECT r;
    ::GetWindowRect(window, &r);
    return std::vector<LONG>{r.left, r.top, r.right - r.left, r.bottom - r.top};
  };
  const std::vector<LONG> away{10000, 10000, 240, 100}, shown{60, 50, 240, 100};
  EXPECT_TRUE(::IsWindowVisible(window));
  EXPECT_EQ(at(), away);
  EXPECT_EQ(gt::LayeredImageOf(window).constantAlpha, LayeredAlphaOf(100));

  dc::SetValue(speaker_, u"VolumeScalarControl", dc::Value::Float(0.3f));
  dc::Fire(0, 0);
  ASSERT_TRUE(dc::WaitDelivered());
  ASSERT_TRUE(PumpUntil([&] { return at() == shown; }));
  EXPECT_EQ(gt::LayeredImageOf(window).constantAlpha, LayeredAlphaOf(10));
  EXPECT_FLOAT_EQ(SliderPos(u"SpeakerVol"), 30.0f);
  EXPECT_FLOAT_EQ(
      dynamic_cast<CxSkinSlider*>(dynamic_cast<CVolumeOSDHandler*>(osd->GetHandler())->FindControl(u"SpeakerVol"))
          ->GetPos(),
      30.0f);

  Advance(1500);
  dc::Fire(1, 0);
  ASSERT_TRUE(dc::WaitDelivered());
  Pump();
  Advance(1999);
  EXPECT_EQ(at(), shown);
  Advance(1);
  EXPECT_EQ(at(), away);
  EXPECT_EQ(gt::LayeredImageOf(window).constantAlpha, LayeredAlphaOf(100));
  EXPECT_TRUE(::IsWindowVisible(window));  // moved, never hidden

  // Switched off: the window stays away while the sliders follow.
  settings_->m_volumeOsd = 0;
  dc::SetValue(speaker_, u"VolumeScalarControl", dc::Value::Float(0.7f));
  dc::Fire(2, 0);
  ASSERT_TRUE(dc::WaitDelivered());
  ASSERT_TRUE(PumpUntil([&] { return SliderPos(u"SpeakerVol") == 70.0f; }));
  EXPECT_EQ(at(), away);
}

TEST_F(MainHandlerTest, TheOldMixersVolumeChangeCountsFromTheTolerance) {
  Start();
  main_->SyncMasterVolume();  // the cache holds 0.5
  const struct {
    float device;
    int changed;
  } cases[] = {{0.5f, 0}, {0.5018f, 0}, {0.4982f, 0}, {0.502f, 1}, {0.498f, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    dc::SetValue(speaker_, u"VolumeScalarControl", dc::Value::Float(c.device));
    EXPECT_EQ(main_->HasMixerVolumeChanged(), c.changed);
  }
  dc::SetValue(speaker_, u"VolumeScalarControl", dc::Value::Float(0.5f));
  dc::SetValue(speaker_, u"MuteControl", dc::Value::Int(1));
  EXPECT_EQ(main_->HasMixerVolumeChanged(), 1);
  dc::SetValue(speaker_, u"MuteControl", dc::Value::Int(0));
  // Otherwise a volume page's own poll decides.
  pollAnswers_["SpeakerVol"] = 1;
  EXPECT_EQ(main_->HasMixerVolumeChanged(), 1);
  pollAnswers_["SpeakerVol"] = 0;
  EXPECT_EQ(main_->HasMixerVolumeChanged(), 0);
  main_->ShowContentPanel(u"MicInENC", 0);
  pollAnswers_["MicInENC"] = 1;
  EXPECT_EQ(main_->HasMixerVolumeChanged(), 0);
}

TEST_F(MainHandlerTest, ThePollAfterAVolumeNoticeRefreshesWhatDiffers) {
  Offer(speaker_, 0x10);  // the smart-volume switch of the main window
  Start();
  auto poll = [&] {
    ClearSideCalls();
    TakeLog();
    dc::Fire(12, 0);
    EXPECT_TRUE(dc::WaitDelivered());
    Pump();
    Advance(500);
  };
  poll();
  EXPECT_EQ(Narrow(Status()->calls), std::vector<std::string>{"PollState"});
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"SpeakerVol PollState"});

  pollAnswers_["SpeakerVol"] = 1;
  poll();
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"SpeakerVol PollState", "SpeakerVol Refresh"}));
  pollAnswers_["SpeakerVol"] = 0;

  // The sample rate changed behind the status panel's back.
  dc::SetValue(speaker_, u"DevSampleRateControl", dc::Value::Int(96000));
  poll();
  EXPECT_EQ(Narrow(Status()->calls), (std::vector<std::string>{"PollState", "OnPropertyChanged ", "Refresh"}));

  main_->ShowSidePanel(2, 0);
  Profile()->changedKey = u"Speaker.Enable_EQ_GFX";
  poll();
  EXPECT_EQ(Narrow(Profile()->calls),
            (std::vector<std::string>{"FindChangedProperty", "OnPropertyChanged Speaker.Enable_EQ_GFX"}));
  Profile()->changedKey.clear();

  // The main window's own switch: device against cache.
  int mainFlag = 9, sideFlag = 9, pageFlag = 9;
  std::u16string key = u"untouched";
  EXPECT_EQ(main_->PollVolume(&mainFlag, &sideFlag, &pageFlag, &key), 0);
  EXPECT_EQ((std::vector<int>{mainFlag, sideFlag, pageFlag}), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(Ascii(key), "untouched");
  dc::SetValue(speaker_, u"Enable_SMART_VOLUME_GFX", dc::Value::Int(1));
  EXPECT_NE(main_->PollVolume(&mainFlag, &sideFlag, &pageFlag, &key), 0);
  EXPECT_EQ(mainFlag, 1);
}

TEST_F(MainHandlerTest, TheOnScreenWindowShowsBothVolumesAndWritesTheDefaultPlaybackEndpoint) {
  settings_->m_volumeOsd = 1;
  Start();
  auto* osd = dynamic_cast<CVolumeOSDHandler*>(main_->GetVolumeOsd()->GetHandler());
  ASSERT_NE(osd, nullptr);
  auto osdSlider = [&](const char16_t* name) { return dynamic_cast<CxSkinSlider*>(osd->FindControl(name))->GetPos(); };
  EXPECT_FLOAT_EQ(osdSlider(u"SpeakerVol"), 50.0f);
  dc::SetValue(communication_, u"VolumeScalarControl", dc::Value::Float(0.25f));
  osd->Refresh();
  EXPECT_FLOAT_EQ(osdSlider(u"CommuniSpeakerVol"), 25.0f);

  // Either slider writes the default playback endpoint; the main window follows.
  TakeLog();
  dc::ClearCalls();
  EXPECT_EQ(osd->OnSliderChanged(u"CommuniSpeakerVol", 80.0f, 0), 1);
  EXPECT_EQ(FloatWrites(speaker_, u"VolumeScalarControl"), std::vector<float>{0.8f});
  EXPECT_TRUE(FloatWrites(communication_, u"VolumeScalarControl").empty());
  EXPECT_FLOAT_EQ(SliderPos(u"SpeakerVol"), 80.0f);
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"SpeakerVol Refresh"});

  // With the headset the default, the slider that shows the speakers' level writes the
  // headset all the same.
  dc::SetValue(speaker_, u"DefaultDeviceControl", dc::Value::Int(0));
  dc::SetValue(headset_, u"DefaultDeviceControl", dc::Value::Int(1));
  driver_->RefreshEndpoints();
  ASSERT_EQ(Ascii(driver_->GetDefaultRenderName()), "Headset");
  dc::ClearCalls();
  EXPECT_EQ(osd->OnSliderChanged(u"SpeakerVol", 30.0f, 0), 1);
  EXPECT_EQ(FloatWrites(headset_, u"VolumeScalarControl"), std::vector<float>{0.3f});
  EXPECT_TRUE(FloatWrites(speaker_, u"VolumeScalarControl").empty());
  dc::SetValue(speaker_, u"DefaultDeviceControl", dc::Value::Int(1));
  dc::SetValue(headset_, u"DefaultDeviceControl", dc::Value::Int(0));
  driver_->RefreshEndpoints();

  // Without a speaker its slider stays where it is.
  dc::SetEndpointState(speaker_, 8);
  driver_->RefreshEndpoints();
  dc::SetValue(speaker_, u"VolumeScalarControl", dc::Value::Float(0.1f));
  osd->Refresh();
  EXPECT_FLOAT_EQ(osdSlider(u"SpeakerVol"), 50.0f);
}

}  // namespace
}  // namespace main_window
