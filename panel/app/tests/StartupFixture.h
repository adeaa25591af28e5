// The start-up tests' fixtures: a program folder with the default skin's files and the
// two library stand-ins on drive P, the data folder below drive D; and whole runs of
// InitInstance with the main dialog modal on the test's thread while a second thread
// looks and acts as a person does, with a recording main-window handler.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include "BaseHandler.h"
#include "EffectMessageBox.h"
#include "LumetraApp.h"
#include "LumetraDlg.h"
#include "MainHandlerInterface.h"
#include "Settings.h"
#include "devcfglink/devcfglink_test.h"
#include "hidcfglink/hidcfglink_test.h"
#include "platform/clock.h"
#include "platform/testing.h"
#include "platform/win32_test.h"

namespace startup_test {

namespace clk = platform::clock;
namespace dc = testbench::devcfglink;
namespace t = platform::win32::test;
namespace fs = std::filesystem;

inline const char16_t* kShellFolders = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// A program folder with the default skin's files and the two library stand-ins; the
// data folder below D:.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dc::Reset();
    testbench::hidcfglink::Reset();
    t::ClearDriveRoots();
    t::ResetRegistry();
    const fs::path program = VAREN_PANEL_PROGRAM;
    scratch_.Link("program/Skin", (program / "Skin").string());
    scratch_.Link("program/lang", (program / "lang").string());
    scratch_.Write("data/.keep", "");
    t::SetDriveRoot('P', scratch_ / "program");
    t::SetDriveRoot('D', scratch_ / "data");
    t::SetModuleFileName(u"P:\\Varen HD Audio.exe");
    t::SeedRegistryString(HKEY_LOCAL_MACHINE, kShellFolders, u"Common AppData", u"D:\\ProgramData");
  }
  void TearDown() override {
    app_.reset();
    dc::Reset();
    testbench::hidcfglink::Reset();
    t::ClearModuleRules();
    t::ClearDriveRoots();
    t::ResetRegistry();
  }
  void WithLibraries() {
    if (fs::exists(fs::path(scratch_.Path()) / "program" / "Driver")) return;
    scratch_.Link("program/Driver/x64/vista/DevCfgLink.dll", VAREN_DEVCFGLINK_PATH);
    scratch_.Link("program/Driver/HIDDLL/HidCfgLink_X64.dll", VAREN_HIDCFGLINK_PATH);
  }
  CLumetraApp& App(const char16_t* commandLine) {
    app_.reset();  // the first application made is the one TheApp answers
    app_ = std::make_unique<CLumetraApp>();
    line_ = commandLine;
    app_->m_lpCmdLine = line_.data();
    return *app_;
  }
  fs::path DataFolder() const { return fs::path(scratch_.Path()) / "data" / "ProgramData" / "Varen_A7_Crest"; }
  // The libraries and one speaker endpoint of the product in `state` (1 active, 8
  // unplugged) whose first feature word is `features` (4: the equaliser).
  int WithDevice(std::int32_t state = 1, const char16_t* features = u"4,0,0,0,0,0,0") {
    WithLibraries();
    const int speaker = dc::AddEndpoint(0, dc::Key{0, 1, 0, state});
    dc::SetValue(speaker, u"GetDeviceID", dc::Value::Text(u"USB\\vid_12ab&pid_34cd\\usb\\1"));
    dc::SetValue(speaker, u"GetSupportFeature", dc::Value::Text(features));
    return speaker;
  }
  // setting.ini with the welcome dialog off and the tray setting given.
  void WriteSettings(int systemTray) {
    scratch_.Write("data/ProgramData/Varen_A7_Crest/setting.ini",
                   "[Setting]\r\nWelcomeMsg=0\r\nSystemTray=" + std::to_string(systemTray) + "\r\n");
  }

  platform::testing::ScratchFolder scratch_{"app-startup"};
  std::unique_ptr<CLumetraApp> app_;
  std::u16string line_;
};

// ---- Whole runs ------------------------------------------------------------------

inline constexpr const char16_t* kTitle = u"Varen HD Audio";

// The main window's handler as the dialog drives it in a whole run: the calls it
// hears, and the HID feature event (5120) running the test's `step` on the
// user-interface thread while the dialog runs.
class StartMain : public CBaseHandler, public IMainHandler {
 public:
  StartMain(std::mutex* mu, std::vector<std::string>* log, const std::function<void()>* step)
      : mu_(mu), log_(log), step_(step) {
    m_name = u"MainWindow";
  }
  void Refresh() override { Log("Refresh"); }
  int OnEvent(unsigned int message, unsigned int, std::intptr_t) override {
    if (message == 5120 && *step_) (*step_)();
    return 0;
  }
  void ShowInfoDialog() override {}
  void ShowSettingsDialog() override {}
  void RestoreMainWindow() override {}
  void MinimizeMainWindow() override {}
  void CloseMainWindow() override {}
  void ShowAsioPanel() override {}
  void OpenLink(const std::u16string&) override {}
  void ShowSidePanel(int, int) override {}
  void OnPropertyChanged(const char16_t*, int) override {}
  CSoundPlayer* GetTestSoundPlayer() override { return nullptr; }
  void OnDevicesChanged(int arrived) override { Log("OnDevicesChanged " + std::to_string(arrived)); }
  void ShowVolumeOsd() override { Log("ShowVolumeOsd"); }
  void RestoreFactoryDefaults() override { Log("RestoreFactoryDefaults"); }
  using CBaseHandler::OnEvent;

 private:
  void Log(std::string line) {
    std::lock_guard lock(*mu_);
    log_->push_back(std::move(line));
  }
  std::mutex* mu_;
  std::vector<std::string>* log_;
  const std::function<void()>* step_;
};

class RunningApp : public CLumetraApp {
 public:
  IHandler* CreateHandler(const std::u16string& name) override {
    if (name == u"MainWindow") return new StartMain(&mu_, &log_, &step);
    return CLumetraApp::CreateHandler(name);
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(mu_);
    return log_;
  }
  int Count(const std::string& line) {
    const auto log = Log();
    return static_cast<int>(std::count(log.begin(), log.end(), line));
  }
  // Set before the run.
  std::function<void()> step;

 private:
  std::mutex mu_;
  std::vector<std::string> log_;
};

// The window a person sees: a visible top-level window other than the main window
// (a box over it), else the main window (shown or not), else null.
inline HWND SeenWindow() {
  const HWND main = FindWindowW(nullptr, kTitle);
  std::pair<HWND, HWND> search{main, nullptr};
  EnumWindows(
      [](HWND h, LPARAM out) {
        auto* s = reinterpret_cast<std::pair<HWND, HWND>*>(out);
        if (h == s->first || !IsWindowVisible(h)) return TRUE;
        s->second = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.second != nullptr ? search.second : main;
}

class StartupRunTest : public StartupTest {
 protected:
  RunningApp& Running(const char16_t* commandLine) {
    app_.reset();
    auto* app = new RunningApp;
    app_.reset(app);
    line_ = commandLine;
    app->m_lpCmdLine = line_.data();
    return *app;
  }
  // InitInstance on this thread, the user-interface thread, while `person` acts on a
  // second one: it gets the window a person sees once the loop idles, or null when
  // the run ended first (or nothing came within 120 s: generous, for a loaded sanitized
  // run, as the wait ends once the window is seen). Then the helper ends what
  // still runs (Cancel to a box, the exit command to the main window). The helper
  // moves the virtual clock all along, for the program's waits (the HID link's close).
  BOOL Run(RunningApp& app, const std::function<void(HWND)>& person) {
    ExitingFlag() = 0;
    VolumePendingFlag() = 0;
    ui_ = GetCurrentThreadId();
    done_ = false;
    std::thread helper([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      HWND seen = nullptr;
      while (!done_ && std::chrono::steady_clock::now() < deadline) {
        clk::Advance(10 * clk::kMillisecond);
        if (SeenWindow() != nullptr && t::WaitForIdle(ui_, 100)) {
          seen = SeenWindow();
          break;
        }
      }
      person(done_ ? nullptr : seen);
      while (!done_ && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(120)) {
        if (HWND window = SeenWindow()) {
          PostMessageW(window, WM_COMMAND, window == FindWindowW(nullptr, kTitle) ? kCommandExit : IDCANCEL, 0);
        }
        clk::Advance(10 * clk::kMillisecond);
        t::WaitForIdle(ui_, 20);
      }
    });
    const BOOL result = app.InitInstance();
    done_ = true;
    helper.join();
    return result;
  }
  // Idle again after an action of the person's (or the run ended).
  void Settle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done_ && !t::WaitForIdle(ui_, 20) && std::chrono::steady_clock::now() < deadline) {
      clk::Advance(10 * clk::kMillisecond);
    }
  }
  void ClickAt(HWND window, int x, int y) {
    RECT r;
    GetWindowRect(window, &r);
    t::Click(r.left + x, r.top + y);
    Settle();
  }
  std::atomic<DWORD> ui_{0};
  std::atomic<bool> done_{false};
};

}  // namespace startup_test
