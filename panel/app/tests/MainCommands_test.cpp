// The main window's own buttons and commands in the running main dialog: the window
// buttons and the dialogs they open, the logo's link, the three effect switches with
// their notices and the noise-cancellation prompt, the switches' buttons from the
// driver, the factory defaults with the default endpoints they fall back to, and the
// services of the jack menu and the settings dialog.
#include <gtest/gtest.h>

#include "MainWindowFixture.h"
#include "SkinButton.h"

namespace main_window {
namespace {

class MainCommandsTest : public Fixture {
 protected:
  int On(const char16_t* name) { return Ctl<CxSkinButton>(name)->GetPowerState(); }
  bool Visible(const char16_t* name) { return Ctl<CxSkinCtrl>(name)->IsVisible() != 0; }
  // The speakers' support words: the first and the seventh of seven.
  void Support(int endpoint, int flags, int flags3 = 0) {
    dc::SetValue(endpoint, u"GetSupportFeature",
                 dc::Value::Text(Wide(std::to_string(flags) + ",0,0,0,0,0," + std::to_string(flags3))));
  }

  // Runs `action` here while a second thread cancels each dialog it opens once this
  // thread's loop sits idle in it.
  template <class Fn>
  void CancellingDialogs(Fn action) {
    const DWORD uiThread = GetCurrentThreadId();
    std::atomic<bool> done{false};
    app_->opened = nullptr;
    std::thread person([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!done && std::chrono::steady_clock::now() < deadline) {
        HWND open = app_->opened.load();
        if (open != nullptr && t::WaitForIdle(uiThread, 100)) {
          app_->opened = nullptr;
          ::PostMessageW(open, WM_COMMAND, IDCANCEL, 0);
        }
        platform::testing::LetOthersRun();
      }
    });
    action();
    done = true;
    person.join();
  }
  std::vector<std::string> ProfileNotices() {
    std::vector<std::string> out;
    for (const std::string& call : Narrow(Profile()->calls)) {
      if (call.rfind("OnPropertyChanged", 0) == 0) out.push_back(call);
    }
    return out;
  }
};

TEST_F(MainCommandsTest, TheWindowButtonsPostTheirCommandsAndOpenTheirDialogs) {
  // The ASIO panel's identifier for the device (vendor 12AB, product 34CD).
  scratch_.Write("lib/ASIO.ini", "[12AB34CD]\nGUID=54652F46-2EB3-411A-9B60-BB35D5FE8215\n");
  Start();
  ASSERT_TRUE(::IsWindowVisible(dialog_->GetSafeHwnd()));
  // Every name is answered, also one the window does not know.
  EXPECT_EQ(main_->OnButtonClick(u"NoSuchButton"), 1);

  // Close with the tray on: hidden, still there; the tray's open entry restores it.
  settings_->m_systemTray = 1;
  main_->OnButtonClick(u"BtnClose");
  Pump();
  EXPECT_TRUE(::IsWindow(dialog_->GetSafeHwnd()));
  EXPECT_FALSE(::IsWindowVisible(dialog_->GetSafeHwnd()));
  main_->RestoreMainWindow();
  Pump();
  EXPECT_TRUE(::IsWindowVisible(dialog_->GetSafeHwnd()));

  main_->OnButtonClick(u"BtnMinimize");
  Pump();
  EXPECT_TRUE(::IsIconic(dialog_->GetSafeHwnd()));
  main_->RestoreMainWindow();
  Pump();

  // The two dialogs, each from its markup under the main window.
  CancellingDialogs([&] {
    main_->OnButtonClick(u"BtnInfo");
    main_->OnButtonClick(u"BtnSetting");
  });
  EXPECT_EQ(app_->openedMarkups,
            (std::vector<std::string>{"P:\\Skin\\Lumetra\\DialogInfo.skn", "P:\\Skin\\Lumetra\\Dialog_AppSetting.skn"}));

  // The ASIO button opens the device's panel through the library.
  dc::ClearCalls();
  main_->OnButtonClick(u"BtnASIO");
  EXPECT_EQ(dc::Calls("ShowAsioPanel").size(), 1u);

  // Close without the tray: the program ends.
  settings_->m_systemTray = 0;
  main_->OnButtonClick(u"BtnClose");
  main_ = nullptr;
  Pump();
  Pump();
  EXPECT_FALSE(::IsWindow(dialog_->GetSafeHwnd()));
}

// The ASIO button shows where it opens a panel, as the tray's ASIO item: the driver
// offers ASIO for the device and ASIO.ini names the panel's identifier for it. Without
// one it showed and did nothing.
TEST_F(MainCommandsTest, TheAsioButtonShowsOnlyWhereItOpensAPanel) {
  const struct {
    int support3;
    const char* ini;
    bool shown;
  } cases[] = {
      {0, "[12AB34CD]\nGUID=54652F46-2EB3-411A-9B60-BB35D5FE8215\n", false},
      {0x2, "", false},
      {0x2, "[ABCD1234]\nGUID=54652F46-2EB3-411A-9B60-BB35D5FE8215\n", false},
      {0x2, "[12AB34CD]\nGUID=not an identifier\n", false},
      {0x2, "[12AB34CD]\nGUID=54652F46-2EB3-411A-9B60-BB35D5FE8215\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.support3 << " " << c.ini);
    scratch_.Write("lib/ASIO.ini", c.ini);
    Support(speaker_, 0, c.support3);
    Start();
    EXPECT_EQ(Visible(u"BtnASIO"), c.shown);
    Stop();
  }
}

TEST_F(MainCommandsTest, TheLogoOpensItsTagWithTheShellAndNothingWithoutOne) {
  Start();
  main_->OnButtonClick(u"BtnMainLogo");
  std::vector<t::ShellExecuteCall> calls = t::ShellExecuteCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(Ascii(calls[0].verb), "open");
  EXPECT_EQ(Ascii(calls[0].file), "https://www.example.com/varen");
  EXPECT_EQ(Ascii(calls[0].parameters), "");
  EXPECT_EQ(Ascii(calls[0].directory), "");
  EXPECT_EQ(calls[0].show, SW_SHOW);
  Ctl<CxSkinCtrl>(u"BtnMainLogo")->SetTag(u"");
  main_->OnButtonClick(u"BtnMainLogo");
  EXPECT_EQ(t::ShellExecuteCalls().size(), 1u);
}

TEST_F(MainCommandsTest, ThePlaybackSwitchesWriteByTypeNoticeWithZeroAndShowARefusedWriteOff) {
  Support(speaker_, 0x10, 0x1);  // smart volume and the EX effect
  dc::SetValue(speaker_, u"Enable_SMART_VOLUME_GFX", dc::Value::Int(0));
  dc::SetValue(speaker_, u"EXControl", dc::Value::Int(0));
  Start();
  ASSERT_TRUE(Visible(u"EnableSmartVol"));
  ASSERT_TRUE(Visible(u"EnableGX"));
  const struct {
    const char16_t* button;
    const char16_t* property;
  } switches[] = {{u"EnableSmartVol", u"Enable_SMART_VOLUME_GFX"}, {u"EnableGX", u"EXControl"}};
  for (const auto& s : switches) {
    SCOPED_TRACE(Ascii(s.button));
    // With the status panel shown: notify 0 reaches nobody.
    main_->ShowSidePanel(1, 0);
    Status()->calls.clear();
    main_->OnButtonClick(s.button);
    EXPECT_EQ(On(s.button), 1);
    EXPECT_EQ(IntWrites(speaker_, s.property), std::vector<int>{1});
    EXPECT_TRUE(Status()->calls.empty());

    // With the profile panel shown it hears the dotted name.
    main_->ShowSidePanel(2, 0);
    Profile()->calls.clear();
    main_->OnButtonClick(s.button);
    EXPECT_EQ(On(s.button), 0);
    EXPECT_EQ(ProfileNotices(), std::vector<std::string>{"OnPropertyChanged Speaker." + Ascii(s.property)});

    // A refused write: shown off, no notice.
    dc::SetNameFailure(s.property, 0, 5);
    Ctl<CxSkinButton>(s.button)->SetPowerState(1, 0);
    Profile()->calls.clear();
    main_->OnButtonClick(s.button);
    EXPECT_EQ(On(s.button), 0);
    EXPECT_TRUE(ProfileNotices().empty());
    dc::SetNameFailure(s.property, 0, 0);
  }
}

TEST_F(MainCommandsTest, TheNoiseCancellationSwitchTellsThePageAndTheStatusPanelAndPromptsOnEachSwitchOn) {
  dc::SetValue(mic_, u"Enable_ENC_LFX", dc::Value::Int(0));
  Start();
  ASSERT_EQ(ShownName(), "SpeakerVol");
  settings_->m_noiseCancelPrompt = 1;
  const struct {
    const char* label;
    bool refused;
    int on;        // the button afterwards
    int prompts;   // prompts opened by the click
  } clicks[] = {{"on", false, 1, 1}, {"off", false, 0, 0}, {"on again", false, 1, 1}, {"off again", false, 0, 0},
                {"on, refused", true, 0, 1}, {"on, refused again", true, 0, 1}};
  for (const auto& c : clicks) {
    SCOPED_TRACE(c.label);
    dc::SetNameFailure(u"Enable_ENC_LFX", 0, c.refused ? 5 : 0);
    Status()->calls.clear();
    TakeLog();
    app_->openedMarkups.clear();
    CancellingDialogs([&] { main_->OnButtonClick(u"EnableENC"); });
    EXPECT_EQ(On(u"EnableENC"), c.on);
    EXPECT_EQ(static_cast<int>(app_->openedMarkups.size()), c.prompts);
    if (c.prompts) {
      EXPECT_EQ(app_->openedMarkups[0], "P:\\Skin\\Lumetra\\Dialog_ENCPromptMsg.skn");
    }
    // The shown page and the status panel hear it directly, whatever the write did.
    const std::vector<std::string> log = TakeLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "SpeakerVol Refresh"), 1);
    EXPECT_EQ(Narrow(Status()->calls), std::vector<std::string>{"OnPropertyChanged Enable_ENC_LFX"});
  }
  dc::SetNameFailure(u"Enable_ENC_LFX", 0, 0);
  // Each click writes the negation of what the device holds (the refused ones too).
  EXPECT_EQ(IntWrites(mic_, u"Enable_ENC_LFX"), (std::vector<int>{1, 0, 1, 0, 1, 1}));

  // Without the prompt flag: none.
  settings_->m_noiseCancelPrompt = 0;
  app_->openedMarkups.clear();
  main_->OnButtonClick(u"EnableENC");
  EXPECT_EQ(On(u"EnableENC"), 1);
  EXPECT_TRUE(app_->openedMarkups.empty());
}

TEST_F(MainCommandsTest, TheSwitchesFollowTheDriverOnEveryRefresh) {
  Support(speaker_, 0x10, 0x1);
  dc::SetValue(speaker_, u"Enable_SMART_VOLUME_GFX", dc::Value::Int(1));
  dc::SetValue(speaker_, u"EXControl", dc::Value::Int(0));
  Start();
  EXPECT_TRUE(Visible(u"EnableSmartVol"));
  EXPECT_EQ(On(u"EnableSmartVol"), 1);
  EXPECT_EQ(On(u"EnableGX"), 0);

  // An unreadable effect is written off, on every refresh.
  dc::SetNameFailure(u"EXControl", 1168, 0);
  Ctl<CxSkinButton>(u"EnableGX")->SetPowerState(1, 0);
  main_->Refresh();
  EXPECT_EQ(On(u"EnableGX"), 0);
  main_->Refresh();
  EXPECT_EQ(IntWrites(speaker_, u"EXControl"), (std::vector<int>{0, 0}));
  dc::SetNameFailure(u"EXControl", 0, 0);

  // The speakers lose smart volume: the button goes, and stays gone when something
  // showed it again.
  Support(speaker_, 0, 0x1);
  driver_->RefreshEndpoints();
  main_->Refresh();
  EXPECT_FALSE(Visible(u"EnableSmartVol"));
  EXPECT_TRUE(Visible(u"EnableGX"));
  Ctl<CxSkinCtrl>(u"EnableSmartVol")->SetVisible(1, 0);
  main_->Refresh();
  EXPECT_FALSE(Visible(u"EnableSmartVol"));

  // No default playback endpoint: both go.
  dc::SetValue(speaker_, u"DefaultDeviceControl", dc::Value::Int(0));
  driver_->RefreshDefaultEndpoints();
  ASSERT_EQ(Ascii(driver_->GetDefaultRenderName()), "");
  main_->Refresh();
  EXPECT_FALSE(Visible(u"EnableGX"));
}

TEST_F(MainCommandsTest, FactoryDefaultsActOnlyWhenTheProfilePanelRestored) {
  Start();
  main_->ShowContentPanel(u"HeadsetVol", 0);
  Profile()->restoreAnswer = 0;
  Profile()->calls.clear();
  Status()->calls.clear();
  main_->RestoreFactoryDefaults();
  EXPECT_EQ(Narrow(Profile()->calls), std::vector<std::string>{"RestoreFactoryDefault"});
  EXPECT_EQ(ShownName(), "HeadsetVol");
  EXPECT_TRUE(Status()->calls.empty());

  // Restored: the default playback endpoint's last page, its indicator, the status
  // panel; with the profile panel shown, that one cleared and refreshed.
  Profile()->restoreAnswer = 1;
  DeviceList()->calls.clear();
  main_->RestoreFactoryDefaults();
  EXPECT_EQ(ShownName(), "SpeakerVol");
  EXPECT_EQ(Narrow(DeviceList()->calls), (std::vector<std::string>{"SelectCurrentEndpointEntry", "UpdateDefaultButtons 1"}));
  EXPECT_EQ(Narrow(Status()->calls), std::vector<std::string>{"Refresh"});
  main_->ShowSidePanel(2, 0);
  Profile()->calls.clear();
  main_->RestoreFactoryDefaults();
  EXPECT_EQ(Narrow(Profile()->calls),
            (std::vector<std::string>{"RestoreFactoryDefault", "ClearCurrentProfile", "Refresh"}));
}

TEST_F(MainCommandsTest, FactoryDefaultsOnADeviceWithOnlyAQuarterSpeakerMakeItTheDefault) {
  Start();
  Profile()->restoreAnswer = 1;
  // The device went and comes back with a quarter-speaker output and a headphone,
  // listed first, but no speaker.
  dc::ClearEndpoints();
  driver_->RefreshEndpoints();
  ASSERT_EQ(Ascii(driver_->GetCurrentEndpointName()), "");
  const int headphone = dc::AddEndpoint(0, dc::Key{0, 7, 0, 1});
  Script(headphone, 7);
  const int quarter = dc::AddEndpoint(0, dc::Key{0, 12, 0, 1});
  Script(quarter, 12);
  dc::ClearCalls();
  const clk::Nanos before = clk::Now();
  WithClock([&] { main_->RestoreFactoryDefaults(); });
  EXPECT_GE(clk::Now() - before, 300 * clk::kMillisecond);
  EXPECT_EQ(Ascii(driver_->GetCurrentEndpointName()), "SpeakerQuarter");
  EXPECT_EQ(Ascii(driver_->GetDefaultRenderName()), "SpeakerQuarter");
  EXPECT_FALSE(IntWrites(quarter, u"DefaultDeviceControl").empty());
  EXPECT_TRUE(IntWrites(headphone, u"DefaultDeviceControl").empty());
  EXPECT_EQ(ShownName(), "SpeakerQuarterVol");

  // The step on its own (the reset then shows the default's page, which hides what it
  // chose): without a speaker the quarter speaker is made the current endpoint, not the
  // headphone listed before it.
  dc::ClearEndpoints();
  driver_->RefreshEndpoints();
  Script(dc::AddEndpoint(0, dc::Key{0, 7, 0, 1}), 7);
  Script(dc::AddEndpoint(0, dc::Key{0, 12, 0, 1}), 12);
  driver_->RefreshEndpoints();
  ASSERT_EQ(Ascii(driver_->GetCurrentEndpointName()), "");
  main_->SetDefaultEndpoints();
  EXPECT_EQ(Ascii(driver_->GetCurrentEndpointName()), "SpeakerQuarter");
}

TEST_F(MainCommandsTest, TheJackMenusAndTheSettingsDialogsServices) {
  Start();
  // Tooltips off hides a shown tip and keeps the relay off until they are on again.
  main_->EnableTooltips(0);
  EXPECT_FALSE(dialog_->IsToolTipRelayOn());
  main_->EnableTooltips(1);
  EXPECT_TRUE(dialog_->IsToolTipRelayOn());

  // The status panel's texts again in the current language.
  Ctl<CxSkinCtrl>(u"StatusTitle")->SetText(u"ml_Status_Title");
  main_->RefreshStatusPanel();
  EXPECT_EQ(Ascii(Ctl<CxSkinCtrl>(u"StatusTitle")->GetText()), Ascii(app_->GetString(u"ml_Status_Title")));
  EXPECT_NE(Ascii(app_->GetString(u"ml_Status_Title")), "");
}

}  // namespace
}  // namespace main_window
