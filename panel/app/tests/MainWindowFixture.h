// The main window as the program runs it, on the headless back end: the main dialog
// (modeless here, so that the test runs its loop) with the default skin's main
// window, the real main-window handler from the handler factory, the real
// driver-access object over the scripted configuration library, the real status
// panel, device list and profile panel with what the main window asks of them
// recorded. Pages are loaded
// from a skin folder that holds the default skin's files plus a few plain pages the
// default skin does not author yet (each its own title); each page's handler is a
// recording handler under the name (and kept-when-hidden answer) the real factory
// gives that page, so a test sees every Refresh, PollState, OnClose and destruction
// of a page in `log_` ("SpeakerVol Refresh", "SpeakerVirtual ~").
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BaseHandler.h"
#include "DriverInstance.h"
#include "HandlerFactory.h"
#include "LumetraApp.h"
#include "LumetraDlg.h"
#include "MainHandler.h"
#include "Settings.h"
#include "SkinCtrl.h"
#include "SknController.h"
#include "SknEmbed.h"
#include "UIDialog.h"
#include "PanelDeviceListHandler.h"
#include "PanelProfileHandler.h"
#include "PanelStatusHandler.h"
#include "devcfglink/devcfglink_test.h"
#include "hidcfglink/hidcfglink_test.h"
#include "platform/clock.h"
#include "platform/gdi_test.h"
#include "platform/gdiplus_test.h"
#include "platform/testing.h"
#include "platform/win32_test.h"

namespace main_window {

namespace dc = testbench::devcfglink;
namespace clk = platform::clock;
namespace t = platform::win32::test;
namespace gt = platform::win32::gdi::test;

inline std::string Ascii(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}
inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The pages the default skin does not author yet, written into the test's skin folder.
inline const char* const kExtraPages[] = {"SpeakerZorvSurroundSpeakers",
                                          "SpeakerZorvSurroundHeadPhone",
                                          "HeadPhoneZorvSurroundSpeakers",
                                          "HeadPhoneZorvSurroundHeadPhone",
                                          "SpeakerQuarterZorvSurroundHeadPhone",
                                          "MicInENC",
                                          "MicInBeamForming",
                                          "NahimicAudioEffectsX",
                                          "SpeakerSetting"};

// A page's handler: the factory's handler name and kept answer, every call logged.
class RecordingPage : public CBaseHandler, public IVirtualRoomHandler {
 public:
  RecordingPage(std::u16string page, std::u16string handlerName, int kept, std::vector<std::string>* log,
                std::map<std::string, int>* pollAnswers)
      : page_(Ascii(page)), kept_(kept), log_(log), pollAnswers_(pollAnswers) {
    m_name = std::move(handlerName);
  }
  ~RecordingPage() override { Log("~"); }
  void Refresh() override { Log("Refresh"); }
  // Answers 0, so the whole Refresh follows.
  int RefreshFollowingMaster() override {
    Log("RefreshFollowingMaster");
    return 0;
  }
  int PollState() override {
    Log("PollState");
    auto it = pollAnswers_->find(page_);
    return it != pollAnswers_->end() ? it->second : 0;
  }
  void OnClose() override { Log("OnClose"); }
  int IsKeptWhenHidden() override { return kept_; }
  void RefreshRoomPanel(int flag) override { Log("RefreshRoomPanel " + std::to_string(flag)); }

 private:
  void Log(const std::string& what) { log_->push_back(page_ + " " + what); }
  std::string page_;
  int kept_;
  std::vector<std::string>* log_;
  std::map<std::string, int>* pollAnswers_;
};

// The real status panel and device list, recording what the main window asks of
// them ("Refresh", "OnPropertyChanged EXControl", "UpdateDefaultButtons 1").
class RecordingStatus : public CPanelStatusHandler {
 public:
  void Refresh() override {
    calls.push_back(u"Refresh");
    CPanelStatusHandler::Refresh();
  }
  int PollState() override {
    calls.push_back(u"PollState");
    return CPanelStatusHandler::PollState();
  }
  void OnPropertyChanged(const std::u16string& property) override {
    calls.push_back(u"OnPropertyChanged " + property);
    CPanelStatusHandler::OnPropertyChanged(property);
  }
  std::vector<std::u16string> calls;
};

class RecordingDeviceList : public CPanelDeviceListHandler {
 public:
  void Refresh() override {
    calls.push_back(u"Refresh");
    inRefresh_ = true;
    CPanelDeviceListHandler::Refresh();
    inRefresh_ = false;
  }
  void UpdateToolTips() override {
    if (!inRefresh_) calls.push_back(u"UpdateToolTips");
    CPanelDeviceListHandler::UpdateToolTips();
  }
  void SelectCurrentEndpointEntry() override {
    calls.push_back(u"SelectCurrentEndpointEntry");
    CPanelDeviceListHandler::SelectCurrentEndpointEntry();
  }
  void SelectLEDLightEntry() override {
    calls.push_back(u"SelectLEDLightEntry");
    CPanelDeviceListHandler::SelectLEDLightEntry();
  }
  void UpdateDefaultButtons(int redraw) override {
    // Refresh marks the defaults itself; only the main window's requests count.
    if (!inRefresh_) calls.push_back(redraw ? u"UpdateDefaultButtons 1" : u"UpdateDefaultButtons 0");
    CPanelDeviceListHandler::UpdateDefaultButtons(redraw);
  }
  std::vector<std::u16string> calls;

 private:
  bool inRefresh_ = false;
};

// The real profile panel, recording what the main window asks of it, each call with
// its argument ("OnPropertyChanged Speaker.EQ_Slider1", "UpdateUserDefineEntry 1").
// The poll, the property notice and the factory reset answer what the test set
// (`changedKey`, `entryAnswer`, `restoreAnswer`: by default nothing changed and
// nothing restored) so that the main window's side can be tested on its own; the
// other calls go on to the panel.
class RecordingProfile : public CPanelProfileHandler {
 public:
  void Refresh() override {
    calls.push_back(u"Refresh");
    // What the refresh does inside is the panel's, not the main window's call.
    const bool outer = !inPanel_;
    inPanel_ = true;
    CPanelProfileHandler::Refresh();
    if (outer) inPanel_ = false;
  }
  int FindChangedProperty(std::u16string& key) override {
    calls.push_back(u"FindChangedProperty");
    if (changedKey.empty()) return 0;
    key = changedKey;
    return 1;
  }
  int OnPropertyChanged(const std::u16string& key) override {
    calls.push_back(u"OnPropertyChanged " + key);
    return entryAnswer;
  }
  void UpdateUserDefineEntry(int flag) override {
    if (!inPanel_) {
      calls.push_back(flag ? u"UpdateUserDefineEntry 1" : u"UpdateUserDefineEntry 0");
      compareAllSeen = m_compareAll;
    }
    CPanelProfileHandler::UpdateUserDefineEntry(flag);
  }
  void ClearCurrentProfile() override {
    calls.push_back(u"ClearCurrentProfile");
    CPanelProfileHandler::ClearCurrentProfile();
  }
  void Reload() override {
    calls.push_back(u"Reload");
    CPanelProfileHandler::Reload();
  }
  int RestoreFactoryDefault() override {
    calls.push_back(u"RestoreFactoryDefault");
    return restoreAnswer;
  }
  void SyncWithDeviceProfile() override {
    calls.push_back(u"SyncWithDeviceProfile");
    CPanelProfileHandler::SyncWithDeviceProfile();
  }

  std::u16string changedKey;
  int entryAnswer = 0;
  int restoreAnswer = 0;
  std::vector<std::u16string> calls;
  // Stands in for the user of the add and delete dialogs when set: it fills the
  // dialog's parameters as the dialog's handler would and answers its result.
  std::function<INT_PTR(CUIDialog&)> runDialog;
  // The applicability-refresh flag as the main window's last UpdateUserDefineEntry
  // found it (the panel clears it once it has re-evaluated the profiles).
  int compareAllSeen = -1;

 protected:
  INT_PTR RunDialog(CUIDialog& dialog) override {
    return runDialog ? runDialog(dialog) : CPanelProfileHandler::RunDialog(dialog);
  }

 private:
  bool inPanel_ = false;
};

// The application: the factory's own handlers for the shell's panels and windows
// (the main window's included), recording handlers for the pages.
class App : public CLumetraApp {
 public:
  App(CSettings* settings, std::vector<std::string>* log, std::map<std::string, int>* pollAnswers)
      : CLumetraApp(u"P:\\", u"P:\\Skin\\Lumetra\\", settings), log_(log), pollAnswers_(pollAnswers) {}
  IHandler* CreateHandler(const std::u16string& name) override {
    if (onCreateHandler) onCreateHandler(name);
    if (withoutSideHandlers && (name == u"PanelStatus" || name == u"PanelProfile")) return nullptr;
    if (name == u"PanelStatus") return new RecordingStatus();
    if (name == u"PanelDeviceList") return new RecordingDeviceList();
    if (name == u"PanelProfile") return new RecordingProfile();
    IHandler* made = CLumetraApp::CreateHandler(name);
    if (made == nullptr || IsShellPanel(name)) return made;
    auto* page = new RecordingPage(name, made->GetName(), made->IsKeptWhenHidden(), log_, pollAnswers_);
    made->Release();
    return page;
  }
  int AttachChildDialog(CWnd* dialog) override {
    if (auto* ui = dynamic_cast<CUIDialog*>(dialog)) openedMarkups.push_back(Ascii(ui->GetMarkupPath()));
    opened = dialog->GetSafeHwnd();
    return CLumetraApp::AttachChildDialog(dialog);
  }
  static bool IsShellPanel(const std::u16string& name) {
    for (const char16_t* shell :
         {u"MainWindow", u"PanelStatus", u"PanelProfile", u"PanelDeviceList", u"PanelJackMenu", u"VolumeOSD", u"SystemTray", u"SystemTrayLClick",
          u"SystemTrayRClick", u"Dialog_WelcomeMsg", u"DialogMessageBox", u"Dialog_AppSetting", u"DialogInfo",
          u"DialogInfo_DetailWindow"}) {
      if (name == shell) return true;
    }
    return false;
  }
  bool withoutSideHandlers = false;
  // Called with the name before each handler is made (user-interface thread).
  std::function<void(const std::u16string&)> onCreateHandler;
  std::atomic<HWND> opened{nullptr};
  // The markup of every dialog opened, in order (user-interface thread only).
  std::vector<std::string> openedMarkups;

 private:
  std::vector<std::string>* log_;
  std::map<std::string, int>* pollAnswers_;
};

class Fixture : public platform::gdiplus::test::GdiplusFixture {
 protected:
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

  void SetUp() override {
    GdiplusFixture::SetUp();
    namespace fs = std::filesystem;
    ExitingFlag() = 0;
    VolumePendingFlag() = 0;
    const fs::path program = VAREN_PANEL_PROGRAM;
    ASSERT_TRUE(fs::exists(program / "Skin" / "Lumetra"));
    // The default skin's files, one link each, beside the extra pages.
    scratch_.Write("program/Skin/Lumetra/.keep", "");
    // An extra page the skin also has is written in its place, never through a link
    // into the shared program folder.
    for (const auto& entry : fs::directory_iterator(program / "Skin" / "Lumetra")) {
      const std::string file = entry.path().filename().string();
      if (std::any_of(std::begin(kExtraPages), std::end(kExtraPages),
                      [&](const char* page) { return file == std::string("apo") + page + ".skn"; }))
        continue;
      scratch_.Link("program/Skin/Lumetra/" + entry.path().filename().string(), entry.path().string());
    }
    for (const char* page : kExtraPages) {
      // A page the skin authors too is a link to the shared program folder: the link
      // goes first, so the stand-in page is written here and not through it.
      fs::remove(scratch_ / (std::string("program/Skin/Lumetra/apo") + page + ".skn"));
      scratch_.Write(std::string("program/Skin/Lumetra/apo") + page + ".skn",
                     std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Canvas Name=\"") + page +
                         "\" Width=\"400\" Height=\"360\" Background.Image=\"Main\\Content.png\">\n"
                         "  <TextBlock Name=\"PageTitle\" Left=\"52\" Top=\"18\" Width=\"340\" Height=\"20\" "
                         "Style=\"Title\" Text=\"" +
                         page + "\"/>\n</Canvas>\n");
    }
    scratch_.Link("program/lang", (program / "lang").string());
    t::SetDriveRoot('P', scratch_ / "program");
    t::SetSystemMetric(SM_CXSCREEN, 1024);
    t::SetSystemMetric(SM_CYSCREEN, 768);
    dc::Reset();
    testbench::hidcfglink::Reset();
    // The HID link stays closed: opening it waits on the clock for the device's answers.
    testbench::hidcfglink::SetEntryResult("HidLinkInit", 0);
    scratch_.Link("lib/Driver/x64/vista/DevCfgLink.dll", VAREN_DEVCFGLINK_PATH);
    scratch_.Link("lib/Driver/HIDDLL/HidCfgLink_X64.dll", VAREN_HIDCFGLINK_PATH);
    scratch_.Write("data/.keep", "");
    t::SetDriveRoot('L', scratch_ / "lib");
    t::SetDriveRoot('M', scratch_ / "data");
    SetDriverShell(&driverShell_);
    PrepareEndpoints();
    driver_ = CreateDriverInstance();
    ASSERT_NE(driver_, nullptr);

    settings_ = std::make_unique<CSettings>(u"M:\\");
    settings_->m_welcomeMsg = 0;
    settings_->m_systemTray = 1;
    app_ = std::make_unique<App>(settings_.get(), &log_, &pollAnswers_);
    app_->SetDataFolder(u"M:\\");
    ASSERT_EQ(app_->LoadLanguage(u"en-US"), 1);
    SetSkinShell(app_.get());
    controller_ = CSknController::Create();
    app_->SetMarkupController(controller_);
    SetSknEmbedController(controller_);
  }
  void TearDown() override {
    dc::Reset();  // no notice thread beside what goes now
    if (dialog_ && ::IsWindow(dialog_->GetSafeHwnd())) dialog_->DestroyWindow();
    Pump();
    // The driver-access object goes first: a dialog's destructor would wait 200 ms of
    // the clock for the HID link otherwise.
    if (driver_) driver_->Release();
    driver_ = nullptr;
    dialog_.reset();
    app_->SetMainWindow(nullptr);
    SetSknEmbedController(nullptr);
    SetSkinShell(nullptr);
    app_.reset();
    controller_->Release();
    SetDriverShell(nullptr);
    testbench::hidcfglink::Reset();
    t::ClearModuleRules();
    t::ClearPrograms();
    GdiplusFixture::TearDown();
  }

  // The scripted device: a speaker (the default playback endpoint), a headset, a
  // communication speaker, a headphone, a speaker quarter, an S/PDIF output and a
  // microphone (the default recording endpoint), each with a master volume of 0.5,
  // unmuted, offering no feature pages.
  virtual void PrepareEndpoints() {
    const struct {
      int* index;
      int flow, type;
    } endpoints[] = {{&speaker_, 0, 1},   {&headset_, 0, 13}, {&communication_, 0, 20},
                     {&headphone_, 0, 7}, {&quarter_, 0, 12}, {&spdif_, 0, 4},
                     {&mic_, 1, 2}};
    for (const auto& e : endpoints) {
      *e.index = dc::AddEndpoint(e.flow, dc::Key{0, e.type, e.flow, 1});
      Script(*e.index, e.type);
    }
    dc::SetValue(speaker_, u"DefaultDeviceControl", dc::Value::Int(1));
    dc::SetValue(mic_, u"DefaultDeviceControl", dc::Value::Int(1));
  }
  void Script(int endpoint, int type) {
    (void)type;
    dc::SetValue(endpoint, u"GetDeviceID", dc::Value::Text(u"USB\\vid_12ab&pid_34cd\\usb\\1"));
    Offer(endpoint, 0);
    dc::SetValue(endpoint, u"VolumeScalarControl", dc::Value::Float(0.5f));
    dc::SetValue(endpoint, u"MuteControl", dc::Value::Int(0));
  }

  // The endpoint's first support word (the pages and switches it offers), seen from
  // the next endpoint refresh on.
  void Offer(int endpoint, int flags) {
    dc::SetValue(endpoint, u"GetSupportFeature", dc::Value::Text(Wide(std::to_string(flags)) + u",0,0,0,0,0,0"));
  }

  // The main dialog as the application makes it, with `flags` as the start flags.
  CLumetraDlg* Start(int flags = 0) {
    app_->SetStartFlags(flags);
    dialog_ = std::make_unique<CLumetraDlg>();
    app_->SetMainWindow(dialog_.get());
    EXPECT_TRUE(dialog_->Create(102, nullptr));
    Pump();
    EXPECT_TRUE(::IsWindow(dialog_->GetSafeHwnd()))
        << "the main window did not load: " << Ascii(controller_->LastError());
    main_ = dynamic_cast<CMainHandler*>(dialog_->GetHandler());
    EXPECT_NE(main_, nullptr);
    return dialog_.get();
  }
  // Ends the dialog (and with it the handler) so that a test can start again.
  void Stop() {
    if (dialog_ && ::IsWindow(dialog_->GetSafeHwnd())) dialog_->DestroyWindow();
    Pump();
    main_ = nullptr;
    // The dialog's destructor pauses for the HID link on the clock.
    WithClock([&] { dialog_.reset(); });
    app_->SetMainWindow(nullptr);
  }

  // Runs `action` on this thread while a second one moves the clock whenever
  // something waits on it.
  template <class Fn>
  static void WithClock(Fn action) {
    std::atomic<bool> done{false};
    std::thread clock([&] {
      while (!done) {
        if (clk::PendingTimers() > 0)
          clk::Advance(10 * clk::kMillisecond);
        else
          platform::testing::LetOthersRun();
      }
    });
    action();
    done = true;
    clock.join();
  }
  // Runs `fn` on a second thread while this one moves the clock, for driver calls
  // that wait on it without needing this thread's messages.
  template <class Fn>
  static void RunWithClock(Fn fn) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
      fn();
      done = true;
    });
    while (!done) {
      if (clk::PendingTimers() > 0)
        clk::Advance(10 * clk::kMillisecond);
      else
        platform::testing::LetOthersRun();
    }
    worker.join();
  }

  static void Pump() {
    MSG m;
    for (int i = 0; i < 100000 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
      bool handled = false;
      if (CWnd* w = CWnd::FromHandlePermanent(m.hwnd)) handled = w->PreTranslateMessage(&m) != FALSE;
      if (!handled) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
    }
  }
  void Advance(int ms) {
    clk::Advance(ms * clk::kMillisecond);
    Pump();
  }
  // Pumps until `done` holds or 20 s of real time passed.
  template <class Condition>
  bool PumpUntil(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Pump();
      platform::testing::LetOthersRun();
    }
    return true;
  }

  template <class Control>
  Control* Ctl(const std::u16string& name) {
    return dynamic_cast<Control*>(main_->MainControl(name.c_str()));
  }
  RecordingStatus* Status() { return dynamic_cast<RecordingStatus*>(Ctl<CxSkinCtrl>(u"PanelStatus")->GetHandler()); }
  RecordingProfile* Profile() {
    return dynamic_cast<RecordingProfile*>(Ctl<CxSkinCtrl>(u"PanelProfile")->GetHandler());
  }
  RecordingDeviceList* DeviceList() {
    return dynamic_cast<RecordingDeviceList*>(Ctl<CxSkinCtrl>(u"PanelDeviceList")->GetHandler());
  }
  static std::vector<std::string> Narrow(const std::vector<std::u16string>& calls) {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(Ascii(c));
    return out;
  }
  std::string ShownName() {
    auto* page = dynamic_cast<CxSkinCtrl*>(main_->GetShownPanelElement());
    return page != nullptr ? Ascii(page->GetName()) : std::string();
  }
  std::vector<std::string> TakeLog() {
    std::vector<std::string> taken;
    taken.swap(log_);
    return taken;
  }

  // The main window's last pushed pixels inside `rect` (window coordinates).
  std::vector<uint32_t> Pixels(RECT rect) {
    gt::LayeredImage image = gt::LayeredImageOf(dialog_->GetSafeHwnd());
    std::vector<uint32_t> out;
    for (int y = rect.top; y < rect.bottom && y < image.height; ++y)
      for (int x = rect.left; x < rect.right && x < image.width; ++x) out.push_back(image.pixels[y * image.width + x]);
    return out;
  }
  static constexpr RECT kContentArea{170, 48, 570, 408};
  static constexpr RECT kSideArea{580, 48, 750, 448};

  // The last value written to `name` on `endpoint`, as a float.
  std::vector<float> FloatWrites(int endpoint, const std::u16string& name) {
    std::vector<float> out;
    for (const dc::PropertyRequest& r : dc::PropertyRequests()) {
      if (!r.set || r.endpoint != endpoint || r.name != name || r.value.size() < 4) continue;
      float f = 0;
      std::memcpy(&f, r.value.data(), 4);
      out.push_back(f);
    }
    return out;
  }
  std::vector<int> IntWrites(int endpoint, const std::u16string& name) {
    std::vector<int> out;
    for (const dc::PropertyRequest& r : dc::PropertyRequests()) {
      if (!r.set || r.endpoint != endpoint || r.name != name || r.value.size() < 4) continue;
      INT32 v = 0;
      std::memcpy(&v, r.value.data(), 4);
      out.push_back(v);
    }
    return out;
  }

  platform::testing::ScratchFolder scratch_{"app-main-window"};
  DriverShell driverShell_;
  CDriverInstance* driver_ = nullptr;
  std::unique_ptr<CSettings> settings_;
  std::vector<std::string> log_;
  std::map<std::string, int> pollAnswers_;
  std::unique_ptr<App> app_;
  CSknController* controller_ = nullptr;
  std::unique_ptr<CLumetraDlg> dialog_;
  CMainHandler* main_ = nullptr;
  int speaker_ = -1, headset_ = -1, communication_ = -1, headphone_ = -1, quarter_ = -1, spdif_ = -1, mic_ = -1;
};

}  // namespace main_window
