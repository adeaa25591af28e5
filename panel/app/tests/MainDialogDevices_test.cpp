// The main dialog following the machine: device arrival (the half-second wait, the
// children closed only when the endpoint list was empty, the output-terminal switch
// making the primary playback endpoint the default), removal (nothing unless the
// count fell; with devices left the page of the current endpoint, with none the ASIO
// panels closed, the pages released and the window hidden to the tray, shown again
// when a device returns), suspend and resume of the HID
// link, the re-show after a display change, held back while another program runs
// full screen, and before Vista the mixer (reopened on each audio arrival notice) and
// the device notices.
#include "LumetraDlg.h"

#include <dbt.h>
#include <ks.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "MainDialogFixture.h"
#include "SkinCtrl.h"
#include "SystemTray.h"

namespace {

using namespace main_dialog_test;

// Runs `action` on this thread, the user-interface thread, while a second thread moves
// the virtual clock a millisecond at a time until it returns (the dialog's own waits
// block this thread); answers the virtual milliseconds that went by.
clk::Nanos WithMovingClock(const std::function<void()>& action) {
  std::atomic<bool> done{false};
  const clk::Nanos start = clk::Now();
  std::thread mover([&] {
    while (!done) {
      clk::Advance(clk::kMillisecond);
      std::this_thread::yield();
    }
  });
  action();
  done = true;
  mover.join();
  return (clk::Now() - start) / clk::kMillisecond;
}

// A child dialog of the main one that counts how often it was hidden.
class CountingChild : public CUIDialog {
 public:
  explicit CountingChild(CWnd* parent) : CUIDialog(201, parent) {}
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_WINDOWPOSCHANGED && (reinterpret_cast<WINDOWPOS*>(lParam)->flags & SWP_HIDEWINDOW) != 0) ++hides;
    return CUIDialog::WindowProc(message, wParam, lParam);
  }
  int hides = 0;
};

class MainDialogDevicesTest : public MainDialogTest {
 protected:
  // A child dialog shown over `main` whose handler logs into `log`.
  std::unique_ptr<CountingChild> OpenChild(CLumetraDlg* main, std::vector<std::string>* log) {
    auto child = std::make_unique<CountingChild>(main);
    EXPECT_TRUE(child->Create(201, main));
    child->SetHandler(new RecordingMain(log));
    ::ShowWindow(child->GetSafeHwnd(), SW_SHOW);
    Pump();
    return child;
  }
  // The message as the dialog's loop would deliver it, with the clock moving.
  clk::Nanos Deliver(CLumetraDlg* dialog, UINT message, WPARAM wParam = 0) {
    const clk::Nanos took = WithMovingClock([&] {
      dialog->SendMessage(message, wParam, 0);
      Pump();
    });
    return took;
  }
  int Sets(int endpoint, const std::u16string& name) const {
    int n = 0;
    for (const dc::PropertyRequest& r : dc::PropertyRequests()) n += r.endpoint == endpoint && r.set && r.name == name;
    return n;
  }
};

TEST_F(MainDialogDevicesTest, ArrivalWaitsHalfASecondAndClosesTheChildrenOnlyFromAnEmptyList) {
  CLumetraDlg* dialog = Start(0, 1);
  std::vector<std::string> childLog;
  auto child = OpenChild(dialog, &childLog);
  log_.clear();
  dialog->GetTray()->HideIcon();
  ASSERT_TRUE(t::TrayIcons().empty());

  // Endpoints were listed: the children stay, the icon is shown again.
  EXPECT_GE(Deliver(dialog, kDeviceArrivalMessage), 500);
  EXPECT_EQ(log_, (std::vector<std::string>{"OnDevicesChanged 1", "EnsureContentPanel"}));
  EXPECT_EQ(t::TrayIcons().size(), 1u);
  EXPECT_TRUE(childLog.empty());
  EXPECT_TRUE(::IsWindowVisible(child->GetSafeHwnd()));

  // No device found: nothing after the wait.
  log_.clear();
  dc::ClearEndpoints();
  Deliver(dialog, kDeviceArrivalMessage);
  EXPECT_TRUE(log_.empty());

  // The list was empty until now: the children close first.
  driver_->RefreshEndpoints();
  ASSERT_EQ(driver_->GetEndpointCount(), 0);
  AddProductEndpoint(0, 1);
  Deliver(dialog, kDeviceArrivalMessage);
  EXPECT_EQ(childLog, std::vector<std::string>{"OnClose"});
  EXPECT_FALSE(::IsWindowVisible(child->GetSafeHwnd()));
  EXPECT_TRUE(dialog->ChildDialogs().empty());
  EXPECT_EQ(log_, (std::vector<std::string>{"OnDevicesChanged 1", "EnsureContentPanel"}));
  EXPECT_EQ(driver_->GetEndpointCount(), 1);
}

TEST_F(MainDialogDevicesTest, AfterTheOutputTerminalChangedArrivalMakesThePrimaryPlaybackTheDefaultAndShowsItsPage) {
  // The speaker is the primary playback endpoint; the headphone is current while it
  // is the default.
  const int headphone = AddProductEndpoint(0, 7);
  dc::SetValue(speaker_, u"DefaultDeviceControl", dc::Value::Int(0));
  dc::SetValue(headphone, u"DefaultDeviceControl", dc::Value::Int(1));
  CLumetraDlg* dialog = Start();
  ASSERT_EQ(driver_->GetCurrentEndpointName(), u"HeadPhone");
  const struct {
    int flag;
    int speakerDefault;  // what the speaker's "DefaultDeviceControl" reads
    int writes;
    bool showsPage;
  } cases[] = {{0, 0, 0, false}, {1, 0, 1, true}, {1, 1, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.flag) + " " + std::to_string(c.speakerDefault));
    dc::SetValue(speaker_, u"DefaultDeviceControl", dc::Value::Int(c.speakerDefault));
    dc::ClearCalls();
    OutputTerminalSwitchFlag() = c.flag;
    log_.clear();
    Deliver(dialog, kDeviceArrivalMessage);
    EXPECT_EQ(Sets(speaker_, u"DefaultDeviceControl"), c.writes);
    if (c.writes) {
      EXPECT_EQ(dc::GetValue(speaker_, u"DefaultDeviceControl")->i, 1);
    }
    EXPECT_EQ(Count("ShowContentPanel SpeakerVol 0"), c.showsPage ? 1 : 0);
    EXPECT_EQ(OutputTerminalSwitchFlag().load(), 0);
    EXPECT_EQ(Count("OnDevicesChanged 1"), 1);
  }
}

TEST_F(MainDialogDevicesTest, RemovalActsOnlyWhenTheCountFellAndWithNoDeviceLeftHidesToTheTray) {
  const int headphone = AddProductEndpoint(0, 7);
  dc::SetValue(headphone, u"DefaultDeviceControl", dc::Value::Int(1));
  CLumetraDlg* dialog = Start(0, 1);
  const HWND window = dialog->GetSafeHwnd();
  ASSERT_EQ(driver_->GetCurrentEndpointName(), u"HeadPhone");
  log_.clear();

  // Nothing went: nothing happens.
  Deliver(dialog, kDeviceRemovalMessage, 1);
  EXPECT_TRUE(log_.empty());

  // The current endpoint went, the speaker (now the default) is left: its page.
  dc::SetEndpointState(headphone, 8);
  dc::SetValue(speaker_, u"DefaultDeviceControl", dc::Value::Int(1));
  Deliver(dialog, kDeviceRemovalMessage, 1);
  EXPECT_EQ(log_, (std::vector<std::string>{"ShowContentPanel SpeakerVol 0", "OnDevicesChanged 1"}));
  EXPECT_TRUE(::IsWindowVisible(window));

  // Nothing left: the ASIO panels the main window owns close, the window hides to the
  // tray and the icon goes.
  const auto popup = [](const char16_t* title, HWND owner) {
    return ::CreateWindowExW(0, u"STATIC", title, WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, owner, nullptr, nullptr, nullptr);
  };
  const HWND asio = popup(u"Varen ASIO Control Panel", window);
  const HWND other = popup(u"Other panel", window);
  const HWND foreign = popup(u"ASIO of another program", nullptr);
  ASSERT_TRUE(asio && other && foreign);
  log_.clear();
  ASSERT_EQ(t::TrayIcons().size(), 1u);
  dc::ClearEndpoints();
  Deliver(dialog, kDeviceRemovalMessage, 1);
  EXPECT_FALSE(::IsWindow(asio));
  EXPECT_TRUE(::IsWindow(other));
  EXPECT_TRUE(::IsWindow(foreign));
  EXPECT_FALSE(::IsWindowVisible(window));
  EXPECT_TRUE(::IsWindow(window));  // the program keeps running
  EXPECT_TRUE(t::TrayIcons().empty());
  EXPECT_EQ(dialog->GetTray()->IsHidden(), 1);
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(driver_->GetEndpointCount(), 0);
  ::DestroyWindow(other);
  ::DestroyWindow(foreign);
}

// The last device going takes the pages of its endpoints with it; its return makes
// them again and brings back the window it hid. A window the user had hidden to the
// tray stays there.
TEST_F(MainDialogDevicesTest, TheLastDeviceTakesItsPagesAndItsReturnShowsTheWindowItHid) {
  dc::SetValue(speaker_, u"DefaultDeviceControl", dc::Value::Int(1));
  CLumetraDlg* dialog = Start(0, 1);
  const HWND window = dialog->GetSafeHwnd();
  auto* main = dynamic_cast<CMainHandler*>(dialog->GetHandler());
  ASSERT_NE(main, nullptr);
  const auto shownPage = [main] {
    auto* page = dynamic_cast<CxSkinCtrl*>(main->GetShownPanelElement());
    return page != nullptr ? Narrow(page->GetName()) : std::string();
  };
  ASSERT_TRUE(::IsWindowVisible(window));
  // This start embeds no content area: an arrival makes it.
  Deliver(dialog, kDeviceArrivalMessage);
  ASSERT_EQ(main->IsContentLoaded(), 1);
  ASSERT_EQ(shownPage(), "SpeakerVol");
  for (bool hiddenByUser : {false, true}) {
    SCOPED_TRACE(hiddenByUser ? "hidden by the user first" : "shown");
    if (hiddenByUser) {
      dialog->HideToTray();
      ASSERT_FALSE(::IsWindowVisible(window));
    }
    dc::ClearEndpoints();
    Deliver(dialog, kDeviceRemovalMessage, 1);
    EXPECT_FALSE(::IsWindowVisible(window));
    EXPECT_EQ(main->IsContentLoaded(), 0);
    EXPECT_EQ(main->GetShownPanelElement(), nullptr);
    EXPECT_TRUE(t::TrayIcons().empty());

    speaker_ = AddProductEndpoint(0, 1);
    dc::SetValue(speaker_, u"DefaultDeviceControl", dc::Value::Int(1));
    Deliver(dialog, kDeviceArrivalMessage);
    EXPECT_EQ(main->IsContentLoaded(), 1);
    EXPECT_EQ(shownPage(), "SpeakerVol");
    EXPECT_EQ(t::TrayIcons().size(), 1u);
    EXPECT_EQ(::IsWindowVisible(window) != 0, !hiddenByUser);
  }
}

TEST_F(MainDialogDevicesTest, SuspendClosesTheHidLinkAndResumeOpensItForTheWindow) {
  AddProductEndpoint(1, 2);  // a microphone: the HID link opens with playback and input
  CLumetraDlg* dialog = nullptr;
  WithMovingClock([&] { dialog = Start(); });
  ASSERT_TRUE(testbench::hidcfglink::IsOpen());
  const struct {
    WPARAM event;
    bool open;
  } cases[] = {{PBT_APMSUSPEND, false}, {PBT_APMPOWERSTATUSCHANGE, false}, {PBT_APMRESUMESUSPEND, true},
               {PBT_APMPOWERSTATUSCHANGE, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    WithMovingClock([&] {
      t::InjectToTopLevelWindows(WM_POWERBROADCAST, c.event, 0);
      Pump();
    });
    EXPECT_EQ(testbench::hidcfglink::IsOpen(), c.open);
  }
  const auto opens = testbench::hidcfglink::Calls("HidLinkInit");
  EXPECT_EQ(opens.size(), 2u);
  EXPECT_TRUE(::IsWindow(dialog->GetSafeHwnd()));
}

TEST_F(MainDialogDevicesTest, ADisplayChangeReshowsEveryWindowExceptWhileAnotherProgramRunsFullScreen) {
  CLumetraDlg* dialog = Start();
  std::vector<std::string> childLog;
  auto child = OpenChild(dialog, &childLog);
  const auto step = [&](const std::function<void()>& event) {
    const int before = child->hides;
    event();
    Pump();
    return child->hides - before;
  };
  const auto displayChange = [] { t::InjectToTopLevelWindows(WM_DISPLAYCHANGE, 32, MAKELPARAM(1024, 768)); };
  EXPECT_EQ(step(displayChange), 1);
  EXPECT_TRUE(::IsWindowVisible(child->GetSafeHwnd()));
  EXPECT_TRUE(::IsWindowVisible(dialog->GetSafeHwnd()));

  EXPECT_EQ(step([] { t::InjectAppBarNotice(ABN_FULLSCREENAPP, 1); }), 0);
  EXPECT_EQ(dialog->IsFullScreen(), 1);
  EXPECT_EQ(step(displayChange), 0);
  // The full-screen program ended: the windows are shown again once.
  EXPECT_EQ(step([] { t::InjectAppBarNotice(ABN_FULLSCREENAPP, 0); }), 1);
  EXPECT_EQ(dialog->IsFullScreen(), 0);
  EXPECT_EQ(step([] { t::InjectAppBarNotice(ABN_FULLSCREENAPP, 0); }), 0);
  // Other notices leave the state alone.
  EXPECT_EQ(step([] { t::InjectAppBarNotice(ABN_POSCHANGED, 1); }), 0);
  EXPECT_EQ(dialog->IsFullScreen(), 0);
  EXPECT_EQ(step(displayChange), 1);
  child->DestroyWindow();
}

TEST_F(MainDialogDevicesTest, BeforeVistaTheMixerAndTheDeviceNoticesReportChangesAndGoWithTheWindow) {
  const UINT winmm = RegisterWindowMessageW(u"winmm_devicechange");
  const auto registered = [](HWND window) {
    const std::vector<HWND> recipients = t::DeviceNotificationRecipients();
    return std::count(recipients.begin(), recipients.end(), window) == 1;
  };
  {
    // From Vista on none of this is there.
    CLumetraDlg* dialog = Start();
    EXPECT_EQ(t::OpenMixerCount(), 0);
    EXPECT_FALSE(registered(dialog->GetSafeHwnd()));
    log_.clear();
    dialog->SendMessage(winmm, 0, 0);
    Pump();
    EXPECT_TRUE(log_.empty());
    dialog->DestroyWindow();
  }
  t::VersionInfo xp;
  xp.major = 5;
  xp.minor = 1;
  xp.build = 2600;
  t::SetVersion(xp);
  MakeApp();
  ASSERT_FALSE(app_->IsVistaOrLater());
  CLumetraDlg* dialog = Start();
  const HWND window = dialog->GetSafeHwnd();
  EXPECT_EQ(t::OpenMixerCount(), 1);
  EXPECT_TRUE(registered(window));
  auto* main = dynamic_cast<RecordingMain*>(dialog->GetHandler());
  ASSERT_NE(main, nullptr);

  log_.clear();
  dialog->SendMessage(winmm, 0, 0);
  Pump();
  EXPECT_EQ(log_, std::vector<std::string>{"OnDefaultEndpointChanged"});

  // A mixer change that moved the volume, and one that did not: the pages that
  // follow the device are asked to refresh ("Boost" only when no "AGC" page was).
  // The tray's volume panel, open, reads the mute again.
  t::ClickTrayIcon(kTrayIconId, WM_LBUTTONDOWN);
  t::ClickTrayIcon(kTrayIconId, WM_LBUTTONUP);
  Pump();
  Advance(300);
  ASSERT_NE(dialog->GetTray()->GetPopup(), nullptr);
  const auto muteReads = [] {
    int n = 0;
    for (const dc::PropertyRequest& r : dc::PropertyRequests()) n += !r.set && r.name == u"MuteControl";
    return n;
  };
  main->mixerVolumeChanged = 1;
  log_.clear();
  const int readsBefore = muteReads();
  t::InjectMixerLineChange(0, 1);
  Pump();
  EXPECT_EQ(log_, (std::vector<std::string>{"HasMixerVolumeChanged", "OnVolumeChanged"}));
  EXPECT_GT(muteReads(), readsBefore);
  main->mixerVolumeChanged = 0;
  log_.clear();
  t::InjectMixerControlChange(0, 7);
  Pump();
  EXPECT_EQ(log_, (std::vector<std::string>{"HasMixerVolumeChanged", "RefreshPanelByName AGC", "RefreshPanelByName Boost",
                                            "RefreshPanelByName HWEQ"}));

  dialog->DestroyWindow();
  Pump();
  EXPECT_EQ(t::OpenMixerCount(), 0);
  EXPECT_FALSE(registered(window));
}

TEST_F(MainDialogDevicesTest, BeforeVistaTheAudioClassDeviceNoticesArriveOnceEachAndOtherRecordsAreIgnored) {
  t::VersionInfo xp;
  xp.major = 5;
  xp.minor = 1;
  t::SetVersion(xp);
  MakeApp();
  CLumetraDlg* dialog = Start(0, 1);
  const auto record = [](DWORD size, DWORD type, bool audio) {
    std::vector<BYTE> bytes(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W));
    auto* r = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(bytes.data());
    r->dbcc_size = size;
    r->dbcc_devicetype = type;
    r->dbcc_classguid = KSCATEGORY_AUDIO;
    if (!audio) r->dbcc_classguid.Data1 ^= 1;
    return bytes;
  };
  const DWORD full = sizeof(DEV_BROADCAST_DEVICEINTERFACE_W);
  const struct {
    const char* what;
    WPARAM event;
    std::vector<BYTE> bytes;
    int arrivals;
    int reopens;  // the mixer closed and opened again, once per notice
  } cases[] = {
      {"audio arrival", DBT_DEVICEARRIVAL, record(full, DBT_DEVTYP_DEVICEINTERFACE, true), 1, 2},
      {"another class", DBT_DEVICEARRIVAL, record(full, DBT_DEVTYP_DEVICEINTERFACE, false), 0, 0},
      {"a volume", DBT_DEVICEARRIVAL, record(full, DBT_DEVTYP_VOLUME, true), 0, 0},
      {"too short", DBT_DEVICEARRIVAL, record(12, DBT_DEVTYP_DEVICEINTERFACE, true), 0, 0},
      {"another event", DBT_DEVICEQUERYREMOVE, record(full, DBT_DEVTYP_DEVICEINTERFACE, true), 0, 0},
  };
  ASSERT_EQ(t::OpenMixerCount(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log_.clear();
    const t::MixerHistory before = t::MixerOpensAndCloses();
    // Twice before the loop runs: the second notice finds the first still waiting.
    t::InjectDeviceChange(c.event, c.bytes);
    t::InjectDeviceChange(c.event, c.bytes);
    WithMovingClock([] { Pump(); });
    EXPECT_EQ(Count("OnDevicesChanged 1"), c.arrivals);
    EXPECT_EQ(t::MixerOpensAndCloses().closes - before.closes, c.reopens);
    EXPECT_EQ(t::MixerOpensAndCloses().opens - before.opens, c.reopens);
    EXPECT_EQ(t::OpenMixerCount(), 1);
  }
  // The reopened mixer is the one that reports to the window.
  auto* main = dynamic_cast<RecordingMain*>(dialog->GetHandler());
  ASSERT_NE(main, nullptr);
  main->mixerVolumeChanged = 1;
  log_.clear();
  t::InjectMixerLineChange(0, 1);
  Pump();
  EXPECT_EQ(Count("OnVolumeChanged"), 1);
  // A removal record: with the device gone the window hides to the tray; the mixer
  // stays as it was.
  const t::MixerHistory beforeRemoval = t::MixerOpensAndCloses();
  dc::ClearEndpoints();
  WithMovingClock([&] {
    t::InjectDeviceChange(DBT_DEVICEREMOVECOMPLETE, record(full, DBT_DEVTYP_DEVICEINTERFACE, true));
    Pump();
  });
  EXPECT_FALSE(::IsWindowVisible(dialog->GetSafeHwnd()));
  EXPECT_EQ(driver_->GetEndpointCount(), 0);
  EXPECT_EQ(t::MixerOpensAndCloses().opens, beforeRemoval.opens);
  EXPECT_EQ(t::MixerOpensAndCloses().closes, beforeRemoval.closes);
}

TEST_F(MainDialogDevicesTest, BeforeVistaAFailedNoticeRegistrationIsToldInAPlainBoxAndTheProgramGoesOn) {
  t::VersionInfo xp;
  xp.major = 5;
  xp.minor = 1;
  t::SetVersion(xp);
  MakeApp();
  t::FailDeviceNotificationRegistrations(ERROR_NOT_ENOUGH_MEMORY);
  const size_t boxes = t::MessageBoxes().size();
  CLumetraDlg* dialog = Start();
  t::FailDeviceNotificationRegistrations(0);
  const auto shown = t::MessageBoxes();
  ASSERT_EQ(shown.size(), boxes + 1);
  EXPECT_EQ(shown.back().text, u"RegisterDeviceNotification failed: 8\n");
  EXPECT_EQ(shown.back().caption, u"Registration");
  EXPECT_EQ(shown.back().type, static_cast<UINT>(MB_OK));
  EXPECT_TRUE(::IsWindowVisible(dialog->GetSafeHwnd()));
  EXPECT_EQ(t::OpenMixerCount(), 1);
}

}  // namespace
