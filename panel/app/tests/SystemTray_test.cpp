// The notification-area icon in the running main dialog: its Shell calls, the clicks
// on the icon on the virtual clock, the two pop-ups placed at the icon that a fake
// taskbar (its windows and its toolbar's accessible tree) shows, closing them, and
// what the pop-ups' handler does with the master volume and the menu's commands.
#include <gtest/gtest.h>

#include "MainWindowFixture.h"
#include "SkinButton.h"
#include "SkinDialog.h"
#include "SkinMenu.h"
#include "SkinSlider.h"
#include "SystemTray.h"
#include "SystemTrayHandler.h"
#include "platform/oleacc_test.h"

namespace main_window {
namespace {

constexpr char16_t kAppName[] = u"Varen HD Audio";

// A taskbar at `bar` holding one icon at `icon` under `iconName`, among others: its
// windows, and the toolbar's accessible tree (window object, whose fourth child is
// the client area listing the icons; under a pager the client area's first child is
// the toolbar's window object, with its own client area).
class FakeTaskbar {
 public:
  FakeTaskbar(RECT bar, RECT icon, const std::u16string& iconName = kAppName, bool paged = false) {
    taskbar_ = ::CreateWindowExW(0, u"Shell_TrayWnd", u"", WS_POPUP, bar.left, bar.top, bar.right - bar.left,
                                 bar.bottom - bar.top, nullptr, nullptr, nullptr, nullptr);
    const HWND area = ::CreateWindowExW(0, u"TrayNotifyWnd", u"", WS_CHILD, 0, 0, 10, 10, taskbar_, nullptr, nullptr,
                                        nullptr);
    const HWND holder = paged ? ::CreateWindowExW(0, u"SysPager", u"", WS_CHILD, 0, 0, 10, 10, area, nullptr,
                                                  nullptr, nullptr)
                              : ::CreateWindowExW(0, u"ToolbarWindow32", u"", WS_CHILD, 0, 0, 10, 10, area, nullptr,
                                                  nullptr, nullptr);
    root_ = t::AccessibleNode::CreateRoot(u"Notification Area", bar);
    t::AccessibleNode* client = WindowParts(root_);
    if (paged) client = WindowParts(client->AddObject(u"User Promoted Notification Area"));
    client->AddElement(u"Speakers: 50%", RECT{icon.left - 40, icon.top, icon.left - 24, icon.bottom});
    client->AddElement(iconName, icon);
    client->AddElement(u"Network", RECT{icon.right + 8, icon.top, icon.right + 24, icon.bottom});
    t::SetAccessibleTaskbar(holder, root_);
  }
  ~FakeTaskbar() {
    t::SetAccessibleTaskbar(nullptr, nullptr);
    root_->Release();
    ::DestroyWindow(taskbar_);
  }

 private:
  // A window object's children: system menu, title bar, menu bar, then the client area.
  static t::AccessibleNode* WindowParts(t::AccessibleNode* window) {
    window->AddObject(u"System");
    window->AddElement(u"", RECT{});
    window->AddObject(u"Application");
    return window->AddObject(u"Client");
  }
  HWND taskbar_;
  t::AccessibleNode* root_;
};

RECT WindowRect(HWND window) {
  RECT r{};
  ::GetWindowRect(window, &r);
  return r;
}

class SystemTrayTest : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    t::ClearTrayCalls();
  }
  void TearDown() override {
    Fixture::TearDown();
    t::FailTrayCalls(false);
    t::SetAccessibleTaskbar(nullptr, nullptr);
    t::SetVersion(t::VersionInfo{});
  }
  CSystemTray* Tray() { return dialog_->GetTray(); }
  void Notify(UINT mouse) {
    t::ClickTrayIcon(kTrayIconId, mouse);
    Pump();
  }
  // A single click, and the panel once its 300 ms passed.
  CxSkinDialog* OpenPanel() {
    Notify(WM_LBUTTONDOWN);
    Notify(WM_LBUTTONUP);
    Advance(kTrayClickDelayMs);
    return Tray()->GetPopup();
  }
  CxSkinMenu* OpenMenu() {
    Notify(WM_RBUTTONUP);
    return Tray()->GetMenu();
  }
  CSystemTrayHandler* PanelHandler() {
    CxSkinDialog* panel = Tray()->GetPopup();
    return panel != nullptr ? dynamic_cast<CSystemTrayHandler*>(panel->GetHandler()) : nullptr;
  }
  std::vector<std::u16string> ItemNames(CxSkinMenu* menu) {
    std::vector<std::u16string> names;
    for (int i = 0; IxSkinMenuItem* item = menu->GetItem(i); ++i) names.push_back(item->GetName());
    return names;
  }
  void Support(int endpoint, int flags3) {
    dc::SetValue(endpoint, u"GetSupportFeature", dc::Value::Text(u"0,0,0,0,0,0," + Wide(std::to_string(flags3))));
  }
};

TEST_F(SystemTrayTest, TheShellHearsAddHideShowAndRemoveAndAFailingShellLeavesNoIcon) {
  const std::u16string longTip(200, u'x');
  const UINT message = RegisterWindowMessageW(u"Lumetra tray notification");
  {
    CSystemTray tray;
    ASSERT_EQ(tray.Create(nullptr, message, longTip, nullptr, kTrayIconId), 1);
    const HWND window = tray.GetSafeHwnd();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(::IsWindowVisible(window));
    tray.ShowIcon();  // shown already: no call
    tray.HideIcon();
    tray.HideIcon();  // hidden already: no call
    tray.ShowIcon();
    tray.RemoveIcon();
    tray.HideIcon();  // removed: nothing more
    const std::vector<t::TrayCall> calls = t::TrayCalls();
    const struct {
      DWORD message;
      UINT flags;
    } expected[] = {{NIM_ADD, 7}, {NIM_DELETE, 2}, {NIM_ADD, 7}, {NIM_DELETE, 0}};
    ASSERT_EQ(calls.size(), std::size(expected));
    for (std::size_t i = 0; i < calls.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(calls[i].message, expected[i].message);
      EXPECT_EQ(calls[i].flags, expected[i].flags);
      EXPECT_EQ(calls[i].hwnd, window);  // no parent: the tray's own window hears the icon
      EXPECT_EQ(calls[i].id, 484u);
      EXPECT_TRUE(calls[i].result);
    }
    EXPECT_EQ(tray.GetIconData().cbSize, 976u);
    EXPECT_EQ(tray.GetIconData().uCallbackMessage, message);
    EXPECT_EQ(std::u16string(tray.GetIconData().szTip), longTip.substr(0, 127));
    EXPECT_TRUE(t::TrayIcons().empty());
  }

  // A Shell that refuses the icon: nothing is enabled, no later call is made.
  t::ClearTrayCalls();
  t::FailTrayCalls(true);
  {
    CSystemTray tray;
    EXPECT_EQ(tray.Create(nullptr, message, u"tip", nullptr, kTrayIconId), 0);
    tray.HideIcon();
    tray.ShowIcon();
    tray.RemoveIcon();
  }
  t::FailTrayCalls(false);
  EXPECT_EQ(t::TrayCalls().size(), 1u);

  // Before version 4 there is no notification area: no window, no call.
  t::ClearTrayCalls();
  t::VersionInfo old;
  old.major = 3;
  old.minor = 51;
  t::SetVersion(old);
  {
    CSystemTray tray;
    EXPECT_EQ(tray.Create(nullptr, message, u"tip", nullptr, kTrayIconId), 0);
    EXPECT_EQ(tray.GetSafeHwnd(), nullptr);
    tray.ShowIcon();
  }
  t::SetVersion(t::VersionInfo{});
  EXPECT_TRUE(t::TrayCalls().empty());
}

TEST_F(SystemTrayTest, ASingleClickOpensThePanelAfter300MsADoubleClickOrARightPressCancelsIt) {
  Start();
  ASSERT_NE(Tray(), nullptr);
  // Another icon's notification is not the tray's.
  EXPECT_EQ(Tray()->OnTrayNotification(kTrayIconId + 1, WM_LBUTTONUP), 0);

  Notify(WM_LBUTTONDOWN);
  Notify(WM_LBUTTONUP);
  Advance(kTrayClickDelayMs - 1);
  EXPECT_EQ(Tray()->GetPopup(), nullptr);
  Advance(1);
  ASSERT_NE(Tray()->GetPopup(), nullptr);
  const HWND first = Tray()->GetPopup()->GetSafeHwnd();
  EXPECT_TRUE(::IsWindowVisible(first));
  EXPECT_EQ(Tray()->GetClickTimer(), 0u);
  // The device's 0.5 shows as 50, the mute button as sound on.
  EXPECT_FLOAT_EQ(dynamic_cast<IxSkinSlider*>(PanelHandler()->FindControl(u"SpeakerVol"))->GetPos(), 50.0f);
  EXPECT_EQ(dynamic_cast<CxSkinButton*>(PanelHandler()->FindControl(u"SpeakerMute"))->GetPowerState(), 0);
  // Another click builds a fresh panel.
  OpenPanel();
  ASSERT_NE(Tray()->GetPopup(), nullptr);
  EXPECT_FALSE(::IsWindow(first));

  // A release without a press on the icon starts nothing.
  Tray()->PostTrayMessage();
  Pump();
  Notify(WM_LBUTTONUP);
  Advance(kTrayClickDelayMs);
  EXPECT_EQ(Tray()->GetPopup(), nullptr);

  // A double click restores the hidden main window, and no panel follows.
  dialog_->HideToTray();
  ASSERT_FALSE(::IsWindowVisible(dialog_->GetSafeHwnd()));
  Notify(WM_LBUTTONDOWN);
  Notify(WM_LBUTTONUP);
  Notify(WM_LBUTTONDBLCLK);
  Notify(WM_LBUTTONUP);
  EXPECT_TRUE(::IsWindowVisible(dialog_->GetSafeHwnd()));
  Advance(kTrayClickDelayMs);
  EXPECT_EQ(Tray()->GetPopup(), nullptr);

  // A right press within the 300 ms cancels the panel.
  Notify(WM_LBUTTONDOWN);
  Notify(WM_LBUTTONUP);
  Advance(kTrayClickDelayMs / 2);
  Notify(WM_RBUTTONDOWN);
  Advance(kTrayClickDelayMs);
  EXPECT_EQ(Tray()->GetPopup(), nullptr);
}

// The ASIO item is offered where it opens a panel: the driver offers ASIO for the
// device and ASIO.ini names the panel's identifier for it (without one the item would
// do nothing at all).
TEST_F(SystemTrayTest, EachRightClickBuildsAFreshMenuWhichLosesAsioWhereNoPanelOpens) {
  const std::vector<std::u16string> all = {u"OpenMainWnd",          u"VolumeControl", u"WindowMediaPlayer",
                                           u"SoundRecorder",        u"MultimediaProperties", u"ASIO",
                                           u"Settings",             u"AppClose"};
  struct Case {
    int support;
    const char* ini;
    bool offered;
  } cases[] = {
      {0, "[12AB34CD]\nGUID=54652F46-2EB3-411A-9B60-BB35D5FE8215\n", false},
      {0x2, "", false},
      {0x2, "[ABCD1234]\nGUID=54652F46-2EB3-411A-9B60-BB35D5FE8215\n", false},
      {0x2, "[12AB34CD]\nGUID=not an identifier\n", false},
      {0x2, "[12AB34CD]\nGUID=54652F46-2EB3-411A-9B60-BB35D5FE8215\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.support << " " << c.ini);
    const bool asio = c.offered;
    scratch_.Write("lib/ASIO.ini", c.ini);
    Support(speaker_, c.support);
    Start();
    CxSkinMenu* first = OpenMenu();
    ASSERT_NE(first, nullptr);
    const HWND firstWindow = first->GetSafeHwnd();
    std::vector<std::u16string> expected = all;
    if (!asio) expected.erase(expected.begin() + 5);
    EXPECT_EQ(ItemNames(first), expected);
    // The second menu replaces the first, whose window is gone.
    CxSkinMenu* second = OpenMenu();
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(::IsWindow(firstWindow));
    EXPECT_TRUE(::IsWindowVisible(second->GetSafeHwnd()));
    // The menu's handler works for the main window.
    auto* handler = dynamic_cast<CSystemTrayHandler*>(second->GetHandler());
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->GetOwnerMainHandler(), main_);
    Stop();
  }
}

TEST_F(SystemTrayTest, ANotificationWhileAnotherIsHandledIsDropped) {
  Start();
  dialog_->HideToTray();
  int made = 0;
  LRESULT nested = 0;
  app_->onCreateHandler = [&](const std::u16string& name) {
    if (name != u"SystemTray") return;
    // While the menu is being built: another right click and a double click.
    if (++made == 1) {
      nested = Tray()->OnTrayNotification(kTrayIconId, WM_RBUTTONUP);
      Tray()->OnTrayNotification(kTrayIconId, WM_LBUTTONDBLCLK);
    }
  };
  ASSERT_NE(OpenMenu(), nullptr);
  EXPECT_EQ(nested, 1);
  EXPECT_EQ(made, 1);
  Pump();
  EXPECT_FALSE(::IsWindowVisible(dialog_->GetSafeHwnd()));
  // Handled to its end, the next notification is heard.
  ASSERT_NE(OpenMenu(), nullptr);
  EXPECT_EQ(made, 2);
  app_->onCreateHandler = nullptr;
}

TEST_F(SystemTrayTest, ThePopUpsOpenAtTheIconPerTaskbarEdgeAndStayOnTheScreenHorizontally) {
  Start();
  const struct {
    const char* label;
    RECT bar, icon;
    int edge;
  } cases[] = {
      {"bottom", {0, 728, 1024, 768}, {600, 740, 616, 756}, kTaskbarBottom},
      {"top", {0, 0, 1024, 40}, {600, 12, 616, 28}, kTaskbarTop},
      {"left", {0, 0, 40, 768}, {12, 600, 28, 616}, kTaskbarLeft},
      {"right", {984, 0, 1024, 768}, {996, 600, 1012, 616}, kTaskbarRight},
      {"bottom, far left", {0, 728, 1024, 768}, {2, 740, 18, 756}, kTaskbarBottom},
      {"bottom, far right", {0, 728, 1024, 768}, {1006, 740, 1022, 756}, kTaskbarBottom},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const bool paged : {false, true}) {
      SCOPED_TRACE(paged ? "under a pager" : "direct toolbar");
      FakeTaskbar taskbar(c.bar, c.icon, kAppName, paged);
      CxSkinDialog* panel = OpenPanel();
      ASSERT_NE(panel, nullptr);
      EXPECT_EQ(Tray()->GetTaskbarEdge(), c.edge);
      const RECT r = WindowRect(panel->GetSafeHwnd());
      const int width = r.right - r.left;
      ASSERT_GT(width, 0);
      int left = (c.icon.left + c.icon.right) / 2 - width / 2;
      if (left < 0) left = 1;
      if (left + width > 1024) left = 1023 - width;
      EXPECT_EQ(r.left, left);
      if (c.edge == kTaskbarTop) {
        EXPECT_EQ(r.top, c.icon.bottom + 2);
      } else {
        EXPECT_EQ(r.bottom, c.icon.top - 2);
      }
      CxSkinMenu* menu = OpenMenu();
      ASSERT_NE(menu, nullptr);
      EXPECT_EQ(menu->GetTrackingAlign(), c.edge == kTaskbarTop ? 2 : 1);
      Tray()->PostTrayMessage();
      Pump();
      EXPECT_EQ(t::AccessibleReferencesHeld(), 0);
    }
  }
}

TEST_F(SystemTrayTest, WithoutItsNameOnTheTaskbarTheIconIsTakenAtTheCursor) {
  Start();
  ::SetCursorPos(500, 700);
  RECT icon{};
  int edge = -1;
  // No taskbar at all: nothing found, both left as they were.
  EXPECT_EQ(Tray()->GetIconRect(&icon, &edge), 0);
  EXPECT_EQ(edge, -1);
  {
    // The icon under the tooltip's text, not the application's name.
    FakeTaskbar taskbar({0, 728, 1024, 768}, {600, 740, 616, 756}, u"Varen HD Audio volume");
    EXPECT_EQ(Tray()->GetIconRect(&icon, &edge), 1);
    EXPECT_EQ(icon.left, 500);
    EXPECT_EQ(icon.top, 699);
    EXPECT_EQ(icon.right, 502);
    EXPECT_EQ(icon.bottom, 701);
    EXPECT_EQ(edge, kTaskbarBottom);
    EXPECT_EQ(t::AccessibleReferencesHeld(), 0);
  }
  // A tree shorter than the path: nothing found.
  const HWND bar = ::CreateWindowExW(0, u"Shell_TrayWnd", u"", WS_POPUP, 0, 728, 1024, 40, nullptr, nullptr, nullptr, nullptr);
  const HWND area = ::CreateWindowExW(0, u"TrayNotifyWnd", u"", WS_CHILD, 0, 0, 10, 10, bar, nullptr, nullptr, nullptr);
  const HWND toolbar =
      ::CreateWindowExW(0, u"ToolbarWindow32", u"", WS_CHILD, 0, 0, 10, 10, area, nullptr, nullptr, nullptr);
  t::AccessibleNode* root = t::AccessibleNode::CreateRoot(u"Notification Area", RECT{});
  root->AddObject(u"System");
  t::SetAccessibleTaskbar(toolbar, root);
  edge = -1;
  EXPECT_EQ(Tray()->GetIconRect(&icon, &edge), 0);
  EXPECT_EQ(edge, -1);
  // The menu then opens at the cursor.
  CxSkinMenu* menu = OpenMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(t::AccessibleReferencesHeld(), 0);
  t::SetAccessibleTaskbar(nullptr, nullptr);
  root->Release();
  ::DestroyWindow(bar);
}

TEST_F(SystemTrayTest, TheCloseMessageDestroysBothPopUpsWholeAndTheyComeBackOnTheNextClick) {
  Start();
  CxSkinDialog* panel = OpenPanel();
  CxSkinMenu* menu = OpenMenu();
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(menu, nullptr);
  const HWND panelWindow = panel->GetSafeHwnd();
  const HWND menuWindow = menu->GetSafeHwnd();
  Tray()->PostTrayMessage();
  Pump();
  // No window is left on screen showing a pop-up whose content went.
  EXPECT_FALSE(::IsWindow(panelWindow));
  EXPECT_FALSE(::IsWindow(menuWindow));
  EXPECT_EQ(Tray()->GetPopup(), nullptr);
  EXPECT_EQ(Tray()->GetMenu(), nullptr);
  // Refreshing with no panel open does nothing.
  Tray()->RefreshPopup();
  ASSERT_NE(OpenPanel(), nullptr);
  ASSERT_NE(OpenMenu(), nullptr);
  // The main dialog's end takes the tray, its icon and its pop-ups with it.
  Stop();
  EXPECT_TRUE(t::TrayIcons().empty());
}

TEST_F(SystemTrayTest, ThePanelHidesWhenAnotherWindowTakesTheActivation) {
  Start();
  // Shown, it is the active window.
  CxSkinDialog* panel = OpenPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(::IsWindowVisible(panel->GetSafeHwnd()));
  EXPECT_EQ(::GetActiveWindow(), panel->GetSafeHwnd());
  // The tray menu opening over it takes the activation: the panel goes.
  CxSkinMenu* menu = OpenMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(::IsWindowVisible(menu->GetSafeHwnd()));
  EXPECT_FALSE(::IsWindowVisible(panel->GetSafeHwnd()));
  Tray()->PostTrayMessage();
  Pump();
  // So does the main window or any other window brought forward.
  panel = OpenPanel();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(::IsWindowVisible(panel->GetSafeHwnd()));
  ::SetForegroundWindow(dialog_->GetSafeHwnd());
  Pump();
  EXPECT_FALSE(::IsWindowVisible(panel->GetSafeHwnd()));
  // The next click shows a fresh panel again.
  panel = OpenPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(::IsWindowVisible(panel->GetSafeHwnd()));
}

TEST_F(SystemTrayTest, ThePanelTurnsTheMuteOverAndEverySliderSetsTheMasterVolume) {
  Start();
  ASSERT_NE(OpenPanel(), nullptr);
  CSystemTrayHandler* handler = PanelHandler();
  ASSERT_NE(handler, nullptr);
  auto* mute = dynamic_cast<CxSkinButton*>(handler->FindControl(u"SpeakerMute"));
  ASSERT_NE(mute, nullptr);

  // Two clicks come back to the state before them; each tells the main window.
  EXPECT_EQ(handler->OnButtonClick(u"SpeakerMute"), 1);
  EXPECT_EQ(dc::GetValue(speaker_, u"MuteControl")->i, 1);
  handler->Refresh();
  EXPECT_EQ(mute->GetPowerState(), 1);
  EXPECT_EQ(Ctl<CxSkinButton>(u"SpeakerMute")->GetPowerState(), 1);
  EXPECT_EQ(handler->OnButtonClick(u"SpeakerMute"), 1);
  EXPECT_EQ(dc::GetValue(speaker_, u"MuteControl")->i, 0);
  EXPECT_EQ(IntWrites(speaker_, u"MuteControl"), (std::vector<int>{1, 0}));
  // Other buttons do nothing, but are answered.
  EXPECT_EQ(handler->OnButtonClick(u"TrayCaption"), 1);
  EXPECT_EQ(IntWrites(speaker_, u"MuteControl").size(), 2u);

  // A failed mute read counts as sound on: the click mutes.
  dc::SetNameFailure(u"MuteControl", 1168, 0);
  handler->OnButtonClick(u"SpeakerMute");
  dc::SetNameFailure(u"MuteControl", 0, 0);
  EXPECT_EQ(IntWrites(speaker_, u"MuteControl").back(), 1);

  // 37 writes 0.37; a slider of any other name also sets the master volume.
  EXPECT_EQ(handler->OnSliderChanged(u"SpeakerVol", 37.0f, 1), 1);
  EXPECT_EQ(handler->OnSliderChanged(u"SomeOtherSlider", 80.0f, 0), 1);
  const std::vector<float> writes = FloatWrites(speaker_, u"VolumeScalarControl");
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_FLOAT_EQ(writes[0], 0.37f);
  EXPECT_FLOAT_EQ(writes[1], 0.80f);
  Pump();
  EXPECT_FLOAT_EQ(Ctl<CxSkinSlider>(u"SpeakerVol")->GetPos(), 80.0f);
  // A failed volume read leaves the slider where it is.
  auto* slider = dynamic_cast<IxSkinSlider*>(handler->FindControl(u"SpeakerVol"));
  slider->SetPos(12.0f, 0);
  dc::SetNameFailure(u"VolumeScalarControl", 1168, 0);
  handler->Refresh();
  dc::SetNameFailure(u"VolumeScalarControl", 0, 0);
  EXPECT_FLOAT_EQ(slider->GetPos(), 12.0f);
}

TEST_F(SystemTrayTest, TheMenusCommandsLaunchOpenAndCloseByItemName) {
  scratch_.Write("lib/ASIO.ini", "[12AB34CD]\nGUID=54652F46-2EB3-411A-9B60-BB35D5FE8215\n");
  Support(speaker_, 0x2);
  Start();
  CxSkinMenu* menu = OpenMenu();
  ASSERT_NE(menu, nullptr);
  auto* handler = dynamic_cast<CSystemTrayHandler*>(menu->GetHandler());
  ASSERT_NE(handler, nullptr);

  // The launchers, each one ShellExecute record, by the system's version.
  const struct {
    const char* label;
    DWORD major, minor, realMajor, realMinor;
    const char *mixer, *recorder;
  } versions[] = {{"Windows 10", 6, 2, 10, 0, "sndvol.exe", "P:\\/SoundRecorder/Recorder.exe"},
                  {"Windows 7", 6, 1, 6, 1, "sndvol.exe", "SoundRecorder.exe"},
                  {"Windows XP", 5, 1, 5, 1, "sndvol32.exe", "sndrec32.exe"}};
  for (const auto& v : versions) {
    SCOPED_TRACE(v.label);
    t::VersionInfo version;
    version.major = v.major;
    version.minor = v.minor;
    version.realMajor = v.realMajor;
    version.realMinor = v.realMinor;
    t::SetVersion(version);
    const struct {
      const char16_t* item;
      const char* file;
    } launches[] = {{u"VolumeControl", v.mixer},
                    {u"WindowMediaPlayer", "wmplayer.exe"},
                    {u"SoundRecorder", v.recorder},
                    {u"MultimediaProperties", "control.exe"}};
    for (const auto& l : launches) {
      SCOPED_TRACE(Ascii(l.item));
      t::ClearPrograms();
      EXPECT_EQ(handler->OnMenuCommand(u"", 0, l.item), 1);
      const std::vector<t::ShellExecuteCall> calls = t::ShellExecuteCalls();
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(Ascii(calls[0].file), l.file);
    }
  }
  t::SetVersion(t::VersionInfo{});

  // Nothing chosen, or a name the menu does not know: nothing happens.
  t::ClearPrograms();
  dc::ClearCalls();
  dialog_->HideToTray();
  handler->OnMenuCommand(u"", 0, u"");
  handler->OnMenuCommand(u"", 0, u"openmainwnd");
  Pump();
  EXPECT_TRUE(t::ShellExecuteCalls().empty());
  EXPECT_TRUE(dc::Calls().empty());
  EXPECT_FALSE(::IsWindowVisible(dialog_->GetSafeHwnd()));

  // The main window comes back.
  handler->OnMenuCommand(u"", 0, u"OpenMainWnd");
  Pump();
  EXPECT_TRUE(::IsWindowVisible(dialog_->GetSafeHwnd()));

  // The device's ASIO panel, through the library.
  handler->OnMenuCommand(u"", 0, u"ASIO");
  EXPECT_EQ(dc::Calls("ShowAsioPanel").size(), 1u);

  // The settings dialog, under the main window.
  handler->OnMenuCommand(u"", 0, u"Settings");
  app_->opened = nullptr;
  std::thread person([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    HWND open = nullptr;
    while ((open = app_->opened.load()) == nullptr && std::chrono::steady_clock::now() < deadline) platform::testing::LetOthersRun();
    if (open != nullptr) ::PostMessageW(open, WM_COMMAND, IDCANCEL, 0);
  });
  Pump();
  person.join();
  ASSERT_FALSE(app_->openedMarkups.empty());
  EXPECT_EQ(app_->openedMarkups.back(), "P:\\Skin\\Lumetra\\Dialog_AppSetting.skn");

  // Closing: the window is shown, listening stops, then the program ends.
  dialog_->HideToTray();
  dc::ClearCalls();
  handler->OnMenuCommand(u"", 0, u"AppClose");
  EXPECT_FALSE(dc::Calls("StopListen2Device").empty());
  EXPECT_TRUE(::IsWindow(dialog_->GetSafeHwnd()));
  main_ = nullptr;
  Pump();
  Pump();
  EXPECT_FALSE(::IsWindow(dialog_->GetSafeHwnd()));
  EXPECT_TRUE(t::TrayIcons().empty());
}

}  // namespace
}  // namespace main_window
