// The page fixture of the effect handlers: a default-skin page (build/panel-program,
// laid out by tools/skingen) loaded by the markup controller into a headless dialog,
// its handler made by the real handler factory through the application object, the
// dialog's own handler standing in for the main window's handler and recording every
// property-changed notice; the real driver-access object over the scripted
// configuration library with a speaker, a headset, an S/PDIF output, a microphone, a
// headphone and a speaker-quarter endpoint, and the scripted HID library open with every feature.
//
// `Log()` holds the wire order: each property write ("w EQ_Slider1=3"), each notice
// ("n EQ_Slider1 0") and each HID push ("h HidLinkEqualizerStatus") as it happened.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BaseHandler.h"
#include "DriverInstance.h"
#include "EffectMessageBox.h"
#include "PanelShell.h"
#include "MainHandlerInterface.h"
#include "Settings.h"
#include "SkinButton.h"
#include "SkinCtrl.h"
#include "SkinDialog.h"
#include "SknController.h"
#include "SknEmbed.h"
#include "SknWindow.h"
#include "devcfglink/devcfglink_test.h"
#include "hidcfglink/hidcfglink_test.h"
#include "platform/clock.h"
#include "platform/gdi_test.h"
#include "platform/gdiplus_test.h"
#include "platform/testing.h"
#include "platform/win32_test.h"

// The shell the pages run in, making the handlers of the pages a test program loads
// by their markup names: each test program that uses the fixture defines it, a
// feature layer's from its table of handlers, the program's as its application.
std::unique_ptr<CPanelShell> MakePageShell(std::u16string programFolder, std::u16string skinFolder,
                                           CSettings* settings);

namespace effect_pages {

namespace dc = testbench::devcfglink;
namespace hl = testbench::hidcfglink;
namespace clk = platform::clock;

inline std::string Ascii(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// What a message box was asked to show.
struct Box {
  std::u16string text, caption;
  int type;
};

class PageFixture : public platform::gdiplus::test::GdiplusFixture {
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

  // The main window's handler as a page sees it.
  class Owner : public CBaseHandler, public IMainHandler {
   public:
    explicit Owner(PageFixture* fixture) : fixture_(fixture) {}
    void ShowInfoDialog() override {}
    void ShowSettingsDialog() override {}
    void RestoreMainWindow() override {}
    void MinimizeMainWindow() override {}
    void CloseMainWindow() override {}
    void ShowAsioPanel() override {}
    int OnEvent(unsigned int, unsigned int, std::intptr_t) override { return 0; }
    void OpenLink(const std::u16string&) override {}
    void ShowSidePanel(int, int) override {}
    void OnPropertyChanged(const char16_t* name, int notify) override {
      fixture_->Record("n " + Ascii(name) + " " + std::to_string(notify));
    }
    CSoundPlayer* GetTestSoundPlayer() override { return fixture_->player_; }

   private:
    PageFixture* fixture_;
  };

  void SetUp() override {
    GdiplusFixture::SetUp();
    namespace t = platform::win32::test;
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(VAREN_PANEL_PROGRAM) / "Skin" / "Lumetra"));
    t::SetDriveRoot('P', VAREN_PANEL_PROGRAM);
    t::SetSystemMetric(SM_CXSCREEN, 1024);
    t::SetSystemMetric(SM_CYSCREEN, 768);
    dc::Reset();
    hl::Reset();
    scratch_.Link("program/Driver/x64/vista/DevCfgLink.dll", VAREN_DEVCFGLINK_PATH);
    scratch_.Link("program/Driver/HIDDLL/HidCfgLink_X64.dll", VAREN_HIDCFGLINK_PATH);
    scratch_.Write("data/EffectPlugins/.keep", "");
    t::SetDriveRoot('L', scratch_ / "program");
    t::SetDriveRoot('M', scratch_ / "data");
    SetDriverShell(&driverShell_);

    settings_ = std::make_unique<CSettings>(u"M:\\");
    app_ = MakePageShell(u"P:\\", u"P:\\Skin\\Lumetra\\", settings_.get());
    ASSERT_EQ(ThePanelShell(), app_.get());
    app_->SetDataFolder(u"M:\\");
    ASSERT_EQ(app_->LoadLanguage(u"en-US"), 1);
    SetSkinShell(app_.get());
    controller_ = CSknController::Create();
    ASSERT_NE(controller_, nullptr);
    app_->SetMarkupController(controller_);
    SetSknEmbedController(controller_);

    ASSERT_NO_FATAL_FAILURE(PrepareDevice());
    driver_ = CreateDriverInstance();
    ASSERT_NE(driver_, nullptr);
    driver_->RefreshEndpoints();
    ASSERT_NO_FATAL_FAILURE(DeviceReady());
    ASSERT_NO_FATAL_FAILURE(OpenHid());

    SetEffectMessageBoxHook([this](CWnd*, const std::u16string& text, const std::u16string& caption, int type) {
      boxes_.push_back({text, caption, type});
      return answer_;
    });

    host_ = std::make_unique<CxSkinDialog>(201u, static_cast<CWnd*>(nullptr));
    ASSERT_TRUE(host_->Create(201u, nullptr));
    host_->SetFrameSize(400, 360);
    host_->CreateFrame();
    host_->SetHandler(new Owner(this));
    ::ShowWindow(host_->GetSafeHwnd(), SW_SHOWNOACTIVATE);
  }

  // The scripted endpoints; a fixture of the running driver plugs its device here.
  virtual void PrepareDevice() {
    speaker_ = dc::AddEndpoint(0, dc::Key{0, 1, 0, 1});
    headset_ = dc::AddEndpoint(0, dc::Key{0, 13, 0, 1});
    spdif_ = dc::AddEndpoint(0, dc::Key{0, 4, 0, 1});
    mic_ = dc::AddEndpoint(1, dc::Key{0, 2, 1, 1});
    headphone_ = dc::AddEndpoint(0, dc::Key{0, 7, 0, 1});
    quarter_ = dc::AddEndpoint(0, dc::Key{0, 12, 0, 1});
    for (int ep : {speaker_, headset_, spdif_, mic_, headphone_, quarter_}) {
      dc::SetValue(ep, u"GetDeviceID", dc::Value::Text(u"USB\\vid_12ab&pid_34cd\\usb\\1"));
      dc::SetValue(ep, u"GetSupportFeature", dc::Value::Text(u"0,0,0,0,0,0,0"));
      dc::SetValue(ep, u"Enable_EQ_GFX", dc::Value::Int(0));
      for (int b = 1; b <= 10; ++b) dc::SetValue(ep, Band(b), dc::Value::Int(0));
    }
  }
  // The scripted HID device with every feature, its pushes in the log.
  virtual void OpenHid() {
    hl::SetSupport(std::vector<INT32>(14, 1));
    hl::SetLedSupport(0, -1);
    RunWithClock([&] { driver_->OpenHidDevice(reinterpret_cast<HWND>(1)); });
    hl::SetObserver([this](const std::string& entry) { Record("h " + entry); });
  }
  // Before the driver-access object goes.
  virtual void ReleaseDevice() {}
  // The device listed, before the HID library opens (a fixture of the running driver
  // sets the format its tests assume).
  virtual void DeviceReady() {}

  void TearDown() override {
    page_ = nullptr;
    host_.reset();
    Pump();
    SetEffectMessageBoxHook(nullptr);
    hl::SetObserver(nullptr);
    if (driver_) driver_->Release();
    driver_ = nullptr;
    ReleaseDevice();
    SetDriverShell(nullptr);
    SetSknEmbedController(nullptr);
    if (controller_) controller_->Release();
    SetSkinShell(nullptr);
    app_.reset();
    settings_.reset();
    dc::Reset();
    hl::Reset();
    platform::win32::test::ClearModuleRules();
    platform::win32::test::ClearWriteFailures();
    GdiplusFixture::TearDown();
  }

  static std::u16string Band(int b) { return u"EQ_Slider" + std::u16string(b >= 10 ? u"10" : std::u16string(1, char16_t(u'0' + b))); }

  // Loads "apo<panel>.skn" (or `file`, a variant of it) as the page (current endpoint
  // chosen by its name, as the content switch does) and answers its handler.
  template <class Handler>
  Handler* LoadPage(const std::u16string& panel, const std::u16string& file = u"") {
    driver_->SelectEndpointByPanel(panel.c_str());  // 0 when it already was current
    // The LED page belongs to no endpoint.
    if (panel != u"PanelLEDLight") {
      EXPECT_EQ(Ascii(driver_->GetCurrentEndpointName()),
                Ascii(driver_->EndpointNameFromType(driver_->EndpointTypeFromPrefix(panel.c_str()))))
          << Ascii(panel);
    }
    CSknObject* window = NewSknWindow(host_.get());
    RECT place{0, 0, 400, 360};
    const std::u16string path = !file.empty() ? file : u"P:\\Skin\\Lumetra\\apo" + panel + u".skn";
    IxSkinObject* page = controller_->LoadFile(path.c_str(), window, &place);
    window->Release();
    EXPECT_NE(page, nullptr) << Ascii(panel);
    if (page == nullptr) return nullptr;
    page_ = dynamic_cast<CLayerWnd*>(page);
    auto* object = dynamic_cast<CxSkinObject*>(page);
    auto* handler = object ? dynamic_cast<Handler*>(object->GetHandler()) : nullptr;
    EXPECT_NE(handler, nullptr) << Ascii(panel);
    Pump();
    ClearLog();
    return handler;
  }

  template <class Control>
  Control* Ctl(const std::u16string& name) {
    return dynamic_cast<Control*>(FindIn(page_, name));
  }
  static CxSkinCtrl* FindIn(CLayerWnd* layer, const std::u16string& name) {
    if (layer == nullptr) return nullptr;
    for (int i = 0; i < layer->GetChildCount(); ++i) {
      CLayerWnd* child = layer->GetChild(i);
      if (auto* c = dynamic_cast<CxSkinCtrl*>(child); c && c->GetName() == name) return c;
      if (CxSkinCtrl* found = FindIn(child, name)) return found;
    }
    return nullptr;
  }

  // The page loaded and refreshed, with the log cleared after.
  template <class Handler>
  Handler* ShowPage(const std::u16string& panel) {
    auto* handler = LoadPage<Handler>(panel);
    if (handler) handler->Refresh();
    ClearLog();
    return handler;
  }
  bool Shown(const std::u16string& name) { return static_cast<CLayerWnd*>(Ctl<CxSkinCtrl>(name))->IsVisible() != 0; }
  bool Enabled(const std::u16string& name) {
    return static_cast<CLayerWnd*>(Ctl<CxSkinCtrl>(name))->IsEnabled(FALSE) != 0;
  }
  // A click on a check box, which flips its own state before it reports the click.
  int ClickCheck(CBaseHandler* handler, const std::u16string& name) {
    auto* check = Ctl<CxSkinButton>(name);
    check->SetPowerState(check->GetPowerState() ? 0 : 1, 0);
    return handler->OnButtonClick(name);
  }
  // The pushed image of the host after a full repaint.
  platform::win32::gdi::test::LayeredImage Painted() {
    host_->Invalidate(1);
    Pump();
    auto image = platform::win32::gdi::test::LayeredImageOf(host_->GetSafeHwnd());
    EXPECT_TRUE(image.valid);
    return image;
  }
  // Exact pixels of `colour` inside the control's rectangle on the pushed image.
  int Pixels(const std::u16string& control, uint32_t colour) {
    auto image = Painted();
    RECT r;
    Ctl<CxSkinCtrl>(control)->GetRectInRoot(&r);
    int n = 0;
    for (LONG y = std::max<LONG>(r.top, 0); y < r.bottom && y < LONG(image.height); ++y)
      for (LONG x = std::max<LONG>(r.left, 0); x < r.right && x < LONG(image.width); ++x)
        n += image.pixels[size_t(y) * image.width + size_t(x)] == colour;
    return n;
  }
  // A message posted to `hwnd`, taken from its queue, with its first parameter.
  static bool Posted(HWND hwnd, UINT message, WPARAM* wParam) {
    MSG m;
    if (!PeekMessageW(&m, hwnd, message, message, PM_REMOVE)) return false;
    *wParam = m.wParam;
    return true;
  }

  // The property writes since the last look go into the log first.
  void Record(const std::string& event) {
    FlushWrites();
    log_.push_back(event);
  }
  void FlushWrites() {
    std::vector<dc::PropertyRequest> requests = dc::PropertyRequests();
    for (size_t i = seen_; i < requests.size(); ++i) {
      const dc::PropertyRequest& r = requests[i];
      if (!r.set) continue;
      INT32 v = 0;
      if (r.value.size() >= 4) std::memcpy(&v, r.value.data(), 4);
      log_.push_back("w " + Ascii(r.name) + "=" + std::to_string(v));
    }
    seen_ = requests.size();
  }
  std::vector<std::string> Log() {
    FlushWrites();
    return log_;
  }
  void ClearLog() {
    dc::ClearCalls();
    hl::ClearCalls();
    seen_ = 0;
    log_.clear();
    boxes_.clear();
  }

  INT32 Device(int ep, const std::u16string& name) {
    auto v = dc::GetValue(ep, name);
    return v ? v->i : -999;
  }

  template <class Fn>
  void RunWithClock(Fn fn) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      fn();
      done = true;
    });
    while (!done) {
      if (clk::PendingTimers() > 0) clk::Advance(10 * clk::kMillisecond);
      else platform::testing::LetOthersRun();
    }
    t.join();
  }

  // Moves the virtual clock while the condition does not hold, for at most a minute of
  // real time; answers whether it came to hold. The other threads that make it hold
  // (the player's stop) run on real time beside the clock.
  template <class Condition>
  bool RunClockUntil(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (clk::PendingTimers() > 0) clk::Advance(10 * clk::kMillisecond);
      else platform::testing::LetOthersRun();
    }
    return true;
  }

  static void Pump() {
    MSG m;
    for (int i = 0; i < 10000 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }

  platform::testing::ScratchFolder scratch_{"effect-pages"};
  DriverShell driverShell_;
  std::unique_ptr<CSettings> settings_;
  std::unique_ptr<CPanelShell> app_;
  CSknController* controller_ = nullptr;
  CDriverInstance* driver_ = nullptr;
  std::unique_ptr<CxSkinDialog> host_;
  CLayerWnd* page_ = nullptr;
  int speaker_ = 0, headset_ = 0, spdif_ = 0, mic_ = 0, headphone_ = 0, quarter_ = 0;
  std::vector<std::string> log_;
  size_t seen_ = 0;
  std::vector<Box> boxes_;
  int answer_ = IDCANCEL;
  // The main window's test-sound player as the pages see it (none unless a test sets one).
  CSoundPlayer* player_ = nullptr;
};

}  // namespace effect_pages
