// What the benchmarks of the panel's pages share: the program folder laid out by
// tools/skingen behind the drive letters the panel uses, the scripted configuration
// and HID libraries linked into a data folder of the benchmark's own, the application
// object with its markup controller, a headless host dialog whose handler stands in
// for the main window's (counting its notices), a page of the default skin loaded into
// it, and the program's main with the repetitions every page benchmark runs with.
//
// Single-threaded: one page per process, set up before the benchmarks and taken down
// after them.
#pragma once

#include <benchmark/benchmark.h>

#include <windows.h>
#include <gdiplus.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BaseHandler.h"
#include "DriverInstance.h"
#include "LumetraApp.h"
#include "MainHandlerInterface.h"
#include "Settings.h"
#include "SkinDialog.h"
#include "SknController.h"
#include "SknEmbed.h"
#include "SknWindow.h"
#include "bench/times_reporter.h"
#include "devcfglink/devcfglink_test.h"
#include "hidcfglink/hidcfglink_test.h"
#include "platform/clock.h"
#include "platform/win32_test.h"

namespace bench {

class PanelPage {
 public:
  class Shell final : public IDriverShell {
   public:
    std::u16string ProgramFolder() override { return u"L:\\"; }
    std::u16string DataFolder() override { return u"M:\\"; }
    bool IsVistaOrLater() override { return true; }
    bool IsX64System() override { return true; }
    std::u16string GetSettingString(const std::u16string&) override { return u""; }
    void SetSettingString(const std::u16string&, const std::u16string&) override {}
    int GetSettingInt(const std::u16string&) override { return 0; }
  };

  // The main window's handler as the page sees it: it hears the notices.
  class Owner : public CBaseHandler, public IMainHandler {
   public:
    void ShowInfoDialog() override {}
    void ShowSettingsDialog() override {}
    void RestoreMainWindow() override {}
    void MinimizeMainWindow() override {}
    void CloseMainWindow() override {}
    void ShowAsioPanel() override {}
    int OnEvent(unsigned int, unsigned int, std::intptr_t) override { return 0; }
    void OpenLink(const std::u16string&) override {}
    void ShowSidePanel(int, int) override {}
    void OnPropertyChanged(const char16_t*, int) override { ++notices; }
    CSoundPlayer* GetTestSoundPlayer() override { return nullptr; }
    long notices = 0;
  };

  // The folders, the libraries, GDI+, the application object and its markup
  // controller; `dataDir` is the benchmark's own folder.
  bool Start(const std::string& dataDir) {
    namespace t = platform::win32::test;
    const std::string vista = dataDir + "/program/Driver/x64/vista", hid = dataDir + "/program/Driver/HIDDLL";
    std::filesystem::create_directories(vista);
    std::filesystem::create_directories(hid);
    std::error_code ec;
    std::filesystem::remove(vista + "/DevCfgLink.dll", ec);
    std::filesystem::remove(hid + "/HidCfgLink_X64.dll", ec);
    std::filesystem::create_symlink(VAREN_DEVCFGLINK_PATH, vista + "/DevCfgLink.dll");
    std::filesystem::create_symlink(VAREN_HIDCFGLINK_PATH, hid + "/HidCfgLink_X64.dll");
    t::SetDriveRoot('P', VAREN_PANEL_PROGRAM);
    t::SetDriveRoot('L', dataDir + "/program");
    t::SetDriveRoot('M', dataDir);
    t::SetSystemMetric(SM_CXSCREEN, 1024);
    t::SetSystemMetric(SM_CYSCREEN, 768);
    Gdiplus::GdiplusStartupInput in;
    if (Gdiplus::GdiplusStartup(&gdiplus_, &in, nullptr) != Gdiplus::Ok) return false;
    SetDriverShell(&shell_);
    settings_ = std::make_unique<CSettings>(u"M:\\");
    app_ = std::make_unique<CLumetraApp>(u"P:\\", u"P:\\Skin\\Lumetra\\", settings_.get());
    app_->SetDataFolder(u"M:\\");
    app_->LoadLanguage(u"en-US");
    SetSkinShell(app_.get());
    controller_ = CSknController::Create();
    app_->SetMarkupController(controller_);
    SetSknEmbedController(controller_);
    return controller_ != nullptr;
  }

  // The driver-access object over the endpoints the benchmark scripted, its current
  // endpoint the one of `panel`.
  bool OpenDriver(const char16_t* panel) {
    driver_ = CreateDriverInstance();
    if (driver_ == nullptr) return false;
    driver_->RefreshEndpoints();
    return driver_->SelectEndpointByPanel(panel) != 0;
  }

  // "apo<panel>.skn" of the default skin in the host dialog; the page's handler.
  IHandler* LoadPage(const std::u16string& panel) {
    host_ = std::make_unique<CxSkinDialog>(201u, static_cast<CWnd*>(nullptr));
    if (!host_->Create(201u, nullptr)) return nullptr;
    host_->SetFrameSize(400, 360);
    host_->CreateFrame();
    host_->SetHandler(new Owner);
    ::ShowWindow(host_->GetSafeHwnd(), SW_SHOWNOACTIVATE);
    CSknObject* window = NewSknWindow(host_.get());
    RECT place{0, 0, 400, 360};
    const std::u16string path = u"P:\\Skin\\Lumetra\\apo" + panel + u".skn";
    page_ = controller_->LoadFile(path.c_str(), window, &place);
    window->Release();
    auto* object = dynamic_cast<CxSkinObject*>(page_);
    return object != nullptr ? object->GetHandler() : nullptr;
  }

  static void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }

  // Everything in the order it must go.
  void Stop() {
    testbench::devcfglink::SetPropertyCost(0);
    host_.reset();
    Pump();
    if (driver_ != nullptr) {
      driver_->CloseHidDevice();
      driver_->Release();
    }
    SetDriverShell(nullptr);
    SetSknEmbedController(nullptr);
    if (controller_ != nullptr) controller_->Release();
    SetSkinShell(nullptr);
    app_.reset();
    settings_.reset();
    testbench::devcfglink::Reset();
    testbench::hidcfglink::Reset();
    Gdiplus::GdiplusShutdown(gdiplus_);
  }

  CDriverInstance* Driver() const { return driver_; }
  IxSkinObject* Page() const { return page_; }

 private:
  Shell shell_;
  ULONG_PTR gdiplus_ = 0;
  std::unique_ptr<CSettings> settings_;
  std::unique_ptr<CLumetraApp> app_;
  CSknController* controller_ = nullptr;
  CDriverInstance* driver_ = nullptr;
  std::unique_ptr<CxSkinDialog> host_;
  IxSkinObject* page_ = nullptr;
};

// The main of a page benchmark: five interleaved repetitions unless the command line
// asks otherwise, `setUp` before the benchmarks (a message and exit code 1 when it
// fails), `reporter` for them, `tearDown` after.
template <class SetUp, class TearDown>
int RunPageBenchmarks(int argc, char** argv, const char* program, SetUp setUp, benchmark::BenchmarkReporter& reporter,
                      TearDown tearDown) {
  platform::clock::UseRealTime();
  bench::InitializeRepeated(&argc, &argv);
  if (!setUp()) {
    std::fprintf(stderr, "%s: the page could not be set up\n", program);
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  tearDown();
  return 0;
}

}  // namespace bench
