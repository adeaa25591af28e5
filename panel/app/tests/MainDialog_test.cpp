// The main dialog on the headless back end with the default skin, the
// configuration-library stand-in and the main-window handler, its calls logged: how library
// notices are posted (before and from Windows 7), a storm of volume notices from the
// library's thread arriving once, the on-screen display's timer, the poll timer that
// waits for a notice, the far-off window, start flags (a hidden start with and without
// the tray icon), activation, the end of the session, the system close with two
// children, Escape, an exit while boxes are up, and the device-change records it
// ignores.
#include "LumetraDlg.h"

#include <dbt.h>
#include <ks.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "MainDialogFixture.h"
#include "SkinMenu.h"
#include "SystemTray.h"

namespace {

using namespace main_dialog_test;

TEST(DriverNotices, EachTypeAndKindIsPostedAsItsMessage) {
  const struct {
    INT32 type, kind;
    UINT message;
    WPARAM wParamBefore7, wParamFrom7;
    bool coalesced, pending;
  } cases[] = {
      {0, 0, kRelayMessage, kVolumeChangedMessage, kVolumeChangedMessage, false, false},
      {1, 99, kRelayMessage, kVolumeChangedMessage, kVolumeChangedMessage, false, false},
      {2, 0, kRelayMessage, kVolumeChangedMessage, kVolumeChangedMessage, false, false},
      {5, 0, kRefreshByWordMessage, 0, 0, false, false},
      {14, 0, kRefreshByWordMessage, 1, 1, false, false},
      {8, 0, kTestSoundEndedMessage, 0, 0, true, false},
      {12, 0, kVolumeNoticeMessage, 0, 0, true, true},
      {13, 64, kVolumeNoticeMessage, 0, 0, true, true},
      {3, 0, kKind0Message, 0, 0, true, false},
      {3, 1, kDeviceArrivalMessage, 0, 0, true, false},
      {3, 16, kDeviceArrivalMessage, 0, 0, true, false},
      {3, 2, kDeviceRemovalMessage, 1, 1, true, false},
      {3, 8, kDeviceRemovalMessage, 1, 1, true, false},
      {3, 4, kDeviceRemovalMessage, 1, 0, true, false},
      {3, 32, kDeviceRemovalMessage, 1, 0, true, false},
      {3, 64, kDefaultEndpointMessage, 0, 0, true, false},
      {3, 128, kVolumeNoticeMessage, 0, 0, true, true},
      {3, 256, kKind256Message, 0, 0, true, false},
      {3, 512, kKind512Message, 0, 0, true, false},
      {3, 3, 0, 0, 0, false, false},
      {9, 1024, 0, 0, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.kind));
    for (bool win7 : {false, true}) {
      const DriverNoticePost post = RouteDriverNotice(c.type, c.kind, win7);
      EXPECT_EQ(post.message, c.message);
      EXPECT_EQ(post.wParam, win7 ? c.wParamFrom7 : c.wParamBefore7) << win7;
      EXPECT_EQ(post.coalesced, c.coalesced);
      EXPECT_EQ(post.volumePending, c.pending);
    }
  }
}

TEST(DeviceChangeRecords, OnlyAudioInterfaceRecordsOfFullSizeCount) {
  DEV_BROADCAST_DEVICEINTERFACE_W record{};
  record.dbcc_size = sizeof record;
  record.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  record.dbcc_classguid = KSCATEGORY_AUDIO;
  EXPECT_TRUE(IsAudioInterfaceRecord(reinterpret_cast<LPARAM>(&record)));
  auto other = record;
  other.dbcc_classguid.Data1 ^= 1;
  EXPECT_FALSE(IsAudioInterfaceRecord(reinterpret_cast<LPARAM>(&other)));
  auto volume = record;
  volume.dbcc_devicetype = DBT_DEVTYP_VOLUME;
  EXPECT_FALSE(IsAudioInterfaceRecord(reinterpret_cast<LPARAM>(&volume)));
  auto shortRecord = record;
  shortRecord.dbcc_size = 12;
  EXPECT_FALSE(IsAudioInterfaceRecord(reinterpret_cast<LPARAM>(&shortRecord)));
  EXPECT_FALSE(IsAudioInterfaceRecord(0));
}

TEST_F(MainDialogTest, AStormOfVolumeNoticesArrivesOnceAndTheDisplayHidesTwoSecondsAfter) {
  CLumetraDlg* dialog = Start();
  ASSERT_TRUE(::IsWindowVisible(dialog->GetSafeHwnd()));
  ASSERT_TRUE(dc::CallbackRegistered());
  EXPECT_EQ(Count("ShowVolumeOsd"), 1);
  log_.clear();

  // While the user-interface thread keeps up: one message at a time, so that it never
  // takes more than the notices delivered so far.
  dc::StartStorm(1, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (dc::Delivered() < 200 && std::chrono::steady_clock::now() < deadline) Pump(1);
  ASSERT_TRUE(dc::StopStorm());
  const std::uint64_t before = dc::Delivered();
  ASSERT_GE(before, 200u);
  Pump();
  const int during = Count("OnVolumeChanged");
  EXPECT_GE(during, 1);
  // Then while it is busy elsewhere.
  dc::StartStorm(1, 0);
  ASSERT_TRUE(dc::WaitDeliveredAtLeast(before + 1000));
  ASSERT_TRUE(dc::StopStorm());
  const std::uint64_t notices = dc::Delivered();
  Pump();
  // Everything waiting when the thread came back was one change.
  EXPECT_EQ(Count("OnVolumeChanged"), during + 1);
  EXPECT_LT(static_cast<std::uint64_t>(Count("OnVolumeChanged")), notices / 4);
  dc::Reset();  // the storm's thread ends

  Advance(1999);
  EXPECT_EQ(Count("OnEvent 1142 1142"), 0);
  Advance(1);
  EXPECT_EQ(Count("OnEvent 1142 1142"), 1);
  Advance(5000);
  EXPECT_EQ(Count("OnEvent 1142 1142"), 1);
}

TEST_F(MainDialogTest, ThePollTimerWaitsForAVolumeNotice) {
  Start();
  log_.clear();
  Advance(1500);
  EXPECT_EQ(Count("PollVolume"), 0);
  dc::Fire(12, 0);
  ASSERT_TRUE(dc::WaitDelivered());
  Pump();
  EXPECT_EQ(Count("OnEvent 0 128"), 1);
  EXPECT_EQ(VolumePendingFlag().load(), 1);
  Advance(500);
  EXPECT_EQ(Count("PollVolume"), 1);
  EXPECT_EQ(VolumePendingFlag().load(), 0);
  Advance(1000);
  EXPECT_EQ(Count("PollVolume"), 1);
}

TEST_F(MainDialogTest, AWindowMovedFarOffClosesTheJackMenuAndTheTrayPopUps) {
  CLumetraDlg* dialog = Start();
  ASSERT_NE(dialog->GetTray(), nullptr);
  const struct {
    int x, y;
    bool closes;
  } cases[] = {{-10000, 0, false}, {-10001, 0, true}, {10000, 10000, false}, {0, 10001, true}, {100, 100, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    // From a place on the screen, with the tray menu open.
    ::SetWindowPos(dialog->GetSafeHwnd(), nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    Pump();
    t::ClickTrayIcon(kTrayIconId, WM_RBUTTONUP);
    Pump();
    CxSkinMenu* menu = dialog->GetTray()->GetMenu();
    ASSERT_NE(menu, nullptr);
    const HWND menuWindow = menu->GetSafeHwnd();
    log_.clear();
    ::SetWindowPos(dialog->GetSafeHwnd(), nullptr, c.x, c.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    Pump();
    EXPECT_EQ(Count("CloseJackMenu"), c.closes ? 1 : 0);
    EXPECT_EQ(dialog->GetTray()->GetMenu() == nullptr, c.closes);
    EXPECT_EQ(::IsWindow(menuWindow) == FALSE, c.closes);
  }
}

TEST_F(MainDialogTest, DeviceMissingAndHiddenHideTheTrayIconFirstThenGoToTheTray) {
  CLumetraDlg* dialog = Start(0x22, 1);
  ASSERT_NE(dialog->GetTray(), nullptr);
  // Added as the setting asks, then hidden by the missing device's action.
  EXPECT_EQ(dialog->GetTray()->IsEnabled(), 1);
  EXPECT_EQ(dialog->GetTray()->GetIconData().uID, 484u);
  EXPECT_EQ(dialog->GetTray()->IsHidden(), 1);
  EXPECT_TRUE(t::TrayIcons().empty());
  EXPECT_FALSE(::IsWindowVisible(dialog->GetSafeHwnd()));
  EXPECT_EQ(dialog->IsHiddenStart(), 0);  // cleared by the hide it posted
  EXPECT_EQ(Count("Refresh"), 0);         // no first refresh while hidden or missing
}

TEST_F(MainDialogTest, AHiddenStartGoesToTheTrayOrWithoutTheTrayIconMinimises) {
  const struct {
    int systemTray;
    bool visible, minimised, trayIcon;
  } cases[] = {{1, false, false, true}, {0, true, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.systemTray);
    log_.clear();
    CLumetraDlg* dialog = Start(0x02, c.systemTray);
    const HWND window = dialog->GetSafeHwnd();
    EXPECT_EQ(::IsWindowVisible(window) != FALSE, c.visible);
    EXPECT_EQ(::IsIconic(window) != FALSE, c.minimised);
    EXPECT_EQ(dialog->GetTray() != nullptr, c.trayIcon);
    EXPECT_EQ(dialog->IsHiddenStart(), 0);  // set for the hide to the tray only, cleared by it
    EXPECT_EQ(Count("Refresh"), 0);
    dialog->DestroyWindow();
  }
  // Minimising waits for the child dialogs to close.
  CLumetraDlg* dialog = Start(0, 0);
  CUIDialog child(201, dialog);
  ASSERT_TRUE(child.Create(201, dialog));
  dialog->SendMessage(WM_COMMAND, kCommandMinimize, 0);
  EXPECT_FALSE(::IsIconic(dialog->GetSafeHwnd()));
  child.DestroyWindow();
  dialog->SendMessage(WM_COMMAND, kCommandMinimize, 0);
  EXPECT_TRUE(::IsIconic(dialog->GetSafeHwnd()));
}

TEST_F(MainDialogTest, TheEndOfTheSessionSavesTheSettings) {
  Start();
  settings_->m_lastApoName = u"SpeakerEQ";
  settings_->m_transparency = 37;
  ASSERT_FALSE(Drive().Exists("setting.ini"));
  t::InjectToTopLevelWindows(WM_QUERYENDSESSION, 0, 0);
  Pump();
  CSettings saved(u"C:\\");
  EXPECT_EQ(saved.m_lastApoName, u"SpeakerEQ");
  EXPECT_EQ(saved.m_transparency, 37);
  EXPECT_EQ(ExitingFlag().load(), 0);  // the program goes on until Windows ends it
}

TEST_F(MainDialogTest, ActivationFlagsAreTheSwitchBitsAnythingElseShowsTheWindow) {
  CLumetraDlg* dialog = Start();
  const UINT activation = app_->RegisterActivationMessage();
  ASSERT_NE(activation, 0u);
  const struct {
    WPARAM wParam;
    bool flags;
  } cases[] = {{0, false}, {0x10, true}, {0x14, true}, {0x11, true}, {0x1F, true}, {0x20, false}, {0x30, false},
               {17, true}, {0x100, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wParam);
    log_.clear();
    // The factory-default reset waits on the clock for the device (0x10): a second
    // thread moves it while something waits.
    std::atomic<bool> done{false};
    std::thread clock([&] {
      while (!done) {
        if (clk::PendingTimers() > 0)
          clk::Advance(10 * clk::kMillisecond);
        else
          platform::testing::LetOthersRun();
      }
    });
    dialog->SendMessage(activation, c.wParam & ~static_cast<WPARAM>(0x08), 0);  // no "/q": the test goes on
    done = true;
    clock.join();
    Pump();
    EXPECT_EQ(Count("RestoreFactoryDefaults"), c.flags && (c.wParam & 0x10) ? 1 : 0);
    EXPECT_EQ(Count("OnDevicesChanged 0"), c.flags ? 0 : 1);
    if (c.flags) {
      EXPECT_EQ(app_->GetStartFlags(), static_cast<int>(c.wParam & ~static_cast<WPARAM>(0x08)));
    }
  }
}

TEST_F(MainDialogTest, TheSystemCloseClosesOnlyTheNewestChild) {
  CLumetraDlg* dialog = Start();
  std::vector<std::string> firstLog, secondLog;
  CUIDialog first(201, dialog), second(201, dialog);
  ASSERT_TRUE(first.Create(201, dialog));
  first.SetHandler(new RecordingMain(&firstLog));
  ASSERT_TRUE(second.Create(201, dialog));
  second.SetHandler(new RecordingMain(&secondLog));
  ::ShowWindow(first.GetSafeHwnd(), SW_SHOW);
  ::ShowWindow(second.GetSafeHwnd(), SW_SHOW);
  ASSERT_EQ(dialog->ChildDialogs(), (std::vector<CWnd*>{&first, &second}));

  dialog->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
  Pump();
  EXPECT_EQ(secondLog, std::vector<std::string>{"OnClose"});
  EXPECT_TRUE(firstLog.empty());
  EXPECT_FALSE(::IsWindowVisible(second.GetSafeHwnd()));
  EXPECT_TRUE(::IsWindowVisible(first.GetSafeHwnd()));
  EXPECT_TRUE(::IsWindowVisible(dialog->GetSafeHwnd()));
  EXPECT_EQ(ExitingFlag().load(), 0);
  first.DestroyWindow();
  second.DestroyWindow();
  EXPECT_TRUE(dialog->ChildDialogs().empty());
}

// A box whose modal loop runs `inside` once, from a message of its own, as a call that
// waits below a box meets an exit that arrives while the box is up.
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
    return 0;
  }

 private:
  static constexpr UINT kInside = WM_APP + 7;
  std::function<void()> inside_;
};

// An exit that comes while boxes run their modal loops, from any path (a script's exit
// command straight to the window, the tray's close-then-exit), closes the boxes and
// waits until every loop has unwound: each call that waited for a box returns to a
// window that still stands, and the exit follows.
TEST_F(MainDialogTest, AnExitUnderBoxesEndsTheBoxesAndWaitsUntilTheyHaveUnwound) {
  for (UINT command : {kCommandExit, kCommandCloseAndExit}) {
    for (int depth : {1, 2}) {
      SCOPED_TRACE(std::to_string(command) + " under " + std::to_string(depth));
      CLumetraDlg* dialog = Start(0, 0);
      const HWND window = dialog->GetSafeHwnd();
      std::vector<std::string> returns;
      BoxRunning inner(dialog, [&] { dialog->PostMessage(WM_COMMAND, command, 0); });
      BoxRunning outer(dialog, [&] {
        const INT_PTR answer = inner.DoModal();
        returns.push_back("inner " + std::to_string(answer) + (::IsWindow(window) ? " standing" : " gone"));
      });
      BoxRunning& first = depth == 1 ? inner : outer;
      const INT_PTR answer = first.DoModal();
      returns.push_back("first " + std::to_string(answer) + (::IsWindow(window) ? " standing" : " gone"));
      const std::string cancel = std::to_string(IDCANCEL);
      std::vector<std::string> expected{"first " + cancel + " standing"};
      if (depth == 2) expected.insert(expected.begin(), "inner " + cancel + " standing");
      EXPECT_EQ(returns, expected);
      EXPECT_EQ(ExitingFlag().load(), 0);
      Pump();
      EXPECT_FALSE(dialog->IsModalLoopRunning());
      EXPECT_FALSE(::IsWindow(window));
      EXPECT_EQ(ExitingFlag().load(), 1);
      ExitingFlag() = 0;
    }
  }
}

TEST_F(MainDialogTest, EscapeHidesToTheTrayOrEndsTheProgramByTheTraySetting) {
  for (int tray : {1, 0}) {
    SCOPED_TRACE(tray);
    CLumetraDlg* dialog = Start(0, tray);
    const HWND window = dialog->GetSafeHwnd();
    ASSERT_TRUE(::IsWindowVisible(window));
    dialog->SendMessage(WM_COMMAND, IDCANCEL, 0);
    Pump();
    EXPECT_FALSE(::IsWindowVisible(window));
    EXPECT_EQ(::IsWindow(window) != FALSE, tray == 1);
    EXPECT_EQ(ExitingFlag().load(), tray == 1 ? 0 : 1);
    if (::IsWindow(window)) dialog->DestroyWindow();
    Pump();
    ExitingFlag() = 0;
  }
}

}  // namespace
