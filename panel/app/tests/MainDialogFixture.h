// The main dialog's test fixture: the dialog on the headless back end with the default
// skin, the configuration-library stand-in, and the main-window handler bound under
// "MainWindow" with every call the dialog makes of it logged, in order.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BaseHandler.h"
#include "DriverInstance.h"
#include "LumetraApp.h"
#include "LumetraDlg.h"
#include "MainHandler.h"
#include "SknController.h"
#include "SknEmbed.h"
#include "devcfglink/devcfglink_test.h"
#include "hidcfglink/hidcfglink_test.h"
#include "platform/clock.h"
#include "platform/gdiplus_test.h"
#include "platform/testing.h"
#include "platform/win32_test.h"

namespace main_dialog_test {

namespace clk = platform::clock;
namespace dc = testbench::devcfglink;
namespace t = platform::win32::test;

inline std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// The main-window handler as the dialog drives it: the real handler, with every call
// the dialog makes of it logged, in order, before the handler does its work (the
// handler's calls of its own operations are not logged).
class RecordingMain : public CMainHandler {
 public:
  explicit RecordingMain(std::vector<std::string>* log) : log_(log) {}
  void Refresh() override {
    const Outer outer(this, "Refresh");
    CMainHandler::Refresh();
  }
  int OnEvent(unsigned int message, unsigned int kind, std::intptr_t data) override {
    const Outer outer(this, "OnEvent " + std::to_string(message) + " " + std::to_string(kind));
    return CMainHandler::OnEvent(message, kind, data);
  }
  void OnClose() override {
    const Outer outer(this, "OnClose");
    CMainHandler::OnClose();
  }
  void ShowSettingsDialog() override {
    const Outer outer(this, "ShowSettingsDialog");
    CMainHandler::ShowSettingsDialog();
  }
  void OnDevicesChanged(int arrived) override {
    const Outer outer(this, "OnDevicesChanged " + std::to_string(arrived));
    CMainHandler::OnDevicesChanged(arrived);
  }
  void OnVolumeChanged() override {
    const Outer outer(this, "OnVolumeChanged");
    CMainHandler::OnVolumeChanged();
  }
  int PollVolume(int* main, int* side, int* page, std::u16string* key) override {
    const Outer outer(this, "PollVolume");
    return CMainHandler::PollVolume(main, side, page, key);
  }
  void ShowVolumeOsd() override {
    const Outer outer(this, "ShowVolumeOsd");
    CMainHandler::ShowVolumeOsd();
  }
  void CloseJackMenu() override {
    const Outer outer(this, "CloseJackMenu");
    CMainHandler::CloseJackMenu();
  }
  void RestoreFactoryDefaults() override {
    const Outer outer(this, "RestoreFactoryDefaults");
    CMainHandler::RestoreFactoryDefaults();
  }
  int RefreshPanelByName(const char16_t* word) override {
    const Outer outer(this, "RefreshPanelByName " + Narrow(word));
    return CMainHandler::RefreshPanelByName(word);
  }
  void ShowContentPanel(const std::u16string& name, int force) override {
    const Outer outer(this, "ShowContentPanel " + Narrow(name) + " " + std::to_string(force));
    CMainHandler::ShowContentPanel(name, force);
  }
  void EnsureContentPanel() override {
    const Outer outer(this, "EnsureContentPanel");
    CMainHandler::EnsureContentPanel();
  }
  void OnDefaultEndpointChanged(int reserved, WPARAM wParam, LPARAM lParam) override {
    const Outer outer(this, "OnDefaultEndpointChanged");
    CMainHandler::OnDefaultEndpointChanged(reserved, wParam, lParam);
  }
  // The mixer's answer is the test's (the handler's own is tested with the handler).
  int HasMixerVolumeChanged() override {
    const Outer outer(this, "HasMixerVolumeChanged");
    return mixerVolumeChanged;
  }
  int mixerVolumeChanged = 0;

 private:
  // Logs `line` when no logged call is running already.
  struct Outer {
    Outer(RecordingMain* main, std::string line) : main_(main) {
      if (main_->depth_++ == 0) main_->log_->push_back(std::move(line));
    }
    ~Outer() { --main_->depth_; }
    RecordingMain* main_;
  };
  std::vector<std::string>* log_;
  int depth_ = 0;
};

class App : public CLumetraApp {
 public:
  App(CSettings* settings, std::vector<std::string>* log)
      : CLumetraApp(u"P:\\", u"P:\\Skin\\Lumetra\\", settings), log_(log) {}
  IHandler* CreateHandler(const std::u16string& name) override {
    if (name == u"MainWindow") return new RecordingMain(log_);
    return CLumetraApp::CreateHandler(name);
  }

 private:
  std::vector<std::string>* log_;
};

class DriverShell final : public IDriverShell {
 public:
  std::u16string ProgramFolder() override { return u"L:\\"; }
  std::u16string DataFolder() override { return u"M:\\"; }
  bool IsVistaOrLater() override { return true; }
  bool IsX64System() override { return true; }
  std::u16string GetSettingString(const std::u16string&) override { return u""; }
  void SetSettingString(const std::u16string&, const std::u16string&) override {}
  int GetSettingInt(const std::u16string&) override { return 0; }
};

class MainDialogTest : public platform::gdiplus::test::GdiplusFixture {
 protected:
  void SetUp() override {
    GdiplusFixture::SetUp();
    ExitingFlag() = 0;
    VolumePendingFlag() = 0;
    t::SetDriveRoot('P', VAREN_PANEL_PROGRAM);
    t::SetSystemMetric(SM_CXSCREEN, 1024);
    t::SetSystemMetric(SM_CYSCREEN, 768);
    dc::Reset();
    testbench::hidcfglink::Reset();
    scratch_.Link("program/Driver/x64/vista/DevCfgLink.dll", VAREN_DEVCFGLINK_PATH);
    scratch_.Link("program/Driver/HIDDLL/HidCfgLink_X64.dll", VAREN_HIDCFGLINK_PATH);
    scratch_.Write("data/.keep", "");
    t::SetDriveRoot('L', scratch_ / "program");
    t::SetDriveRoot('M', scratch_ / "data");
    SetDriverShell(&driverShell_);
    speaker_ = AddProductEndpoint(0, 1);
    driver_ = CreateDriverInstance();
    ASSERT_NE(driver_, nullptr);

    settings_ = std::make_unique<CSettings>(u"C:\\");
    settings_->m_welcomeMsg = 0;
    MakeApp();
    controller_ = CSknController::Create();  // reads its style dictionary through the shell
    app_->SetMarkupController(controller_);
    SetSknEmbedController(controller_);
  }
  // The application, which reads the system's version when it is made (again after
  // t::SetVersion).
  void MakeApp() {
    SetSkinShell(nullptr);
    app_.reset();
    app_ = std::make_unique<App>(settings_.get(), &log_);
    app_->SetDataFolder(u"C:\\");
    ASSERT_EQ(app_->LoadLanguage(u"en-US"), 1);
    SetSkinShell(app_.get());
    app_->SetMarkupController(controller_);
  }
  // An endpoint of the product (listed under `listFlow`, of endpoint `type`, in
  // `state`); its index.
  static int AddProductEndpoint(int listFlow, std::int32_t type, std::int32_t state = 1) {
    const int endpoint = dc::AddEndpoint(listFlow, dc::Key{0, type, listFlow, state});
    dc::SetValue(endpoint, u"GetDeviceID", dc::Value::Text(u"USB\\vid_12ab&pid_34cd\\usb\\1"));
    dc::SetValue(endpoint, u"GetSupportFeature", dc::Value::Text(u"0,0,0,0,0,0,0"));
    return endpoint;
  }
  void TearDown() override {
    dc::Reset();  // no notice thread beside what goes now
    for (auto& dialog : dialogs_) {
      if (::IsWindow(dialog->GetSafeHwnd())) dialog->DestroyWindow();
    }
    Pump();
    // The driver-access object goes first: a dialog's destructor would wait 200 ms of
    // the clock for the HID link otherwise.
    if (driver_) driver_->Release();
    driver_ = nullptr;
    dialogs_.clear();
    app_->SetMainWindow(nullptr);
    SetSknEmbedController(nullptr);
    SetSkinShell(nullptr);
    app_.reset();
    controller_->Release();
    SetDriverShell(nullptr);
    testbench::hidcfglink::Reset();
    t::ClearModuleRules();
    t::SetVersion(t::VersionInfo{});
    GdiplusFixture::TearDown();
  }

  // The main dialog, made as the application makes it (modeless here, so that the
  // test runs its loop), with `flags` as the start flags.
  CLumetraDlg* Start(int flags = 0, int systemTray = 1) {
    settings_->m_systemTray = systemTray;
    app_->SetStartFlags(flags);
    dialogs_.push_back(std::make_unique<CLumetraDlg>());
    CLumetraDlg* dialog = dialogs_.back().get();
    app_->SetMainWindow(dialog);
    EXPECT_TRUE(dialog->Create(102, nullptr));
    Pump();
    EXPECT_TRUE(::IsWindow(dialog->GetSafeHwnd())) << "the main window did not load: " << Narrow(controller_->LastError());
    return dialog;
  }
  // Dispatches the waiting messages, `most` of them at most.
  static void Pump(int most = 100000) {
    MSG m;
    for (int i = 0; i < most && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
      bool handled = false;
      if (CWnd* w = CWnd::FromHandlePermanent(m.hwnd)) handled = w->PreTranslateMessage(&m) != FALSE;
      if (!handled) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
    }
  }
  int Count(const std::string& line) const { return static_cast<int>(std::count(log_.begin(), log_.end(), line)); }
  void Advance(int ms) {
    clk::Advance(ms * clk::kMillisecond);
    Pump();
  }

  platform::testing::ScratchFolder scratch_{"app-main-dialog"};
  DriverShell driverShell_;
  CDriverInstance* driver_ = nullptr;
  int speaker_ = -1;
  std::unique_ptr<CSettings> settings_;
  std::vector<std::string> log_;
  std::unique_ptr<App> app_;
  CSknController* controller_ = nullptr;
  std::vector<std::unique_ptr<CLumetraDlg>> dialogs_;
};


}  // namespace main_dialog_test
