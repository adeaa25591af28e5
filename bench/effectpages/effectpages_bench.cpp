// What choosing a built-in equaliser preset costs beyond the driver work it asks
// for: CEQHandler::SelectPreset on the default skin's speaker page (ten band writes,
// ten owner notices, one HID push, the sliders moved and the page invalidated; its
// repaint runs afterwards in the message loop, outside the timing) against
// the same ten writes and the same push made directly through CDriverInstance, with
// the configuration library working 0.2 ms (busy) for every call. Prints the CPU-time
// ratio against its goal.
#include <benchmark/benchmark.h>
#include <bench/times_reporter.h>

#include <windows.h>
#include <gdiplus.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DriverInstance.h"
#include "EQHandler.h"
#include "EqualizerBandNames.h"
#include "LumetraApp.h"
#include "MainHandlerInterface.h"
#include "Settings.h"
#include "SkinDialog.h"
#include "SknController.h"
#include "SknEmbed.h"
#include "SknWindow.h"
#include "devcfglink/devcfglink_test.h"
#include "hidcfglink/hidcfglink_test.h"
#include "platform/clock.h"
#include "platform/win32_test.h"

namespace {

namespace dc = testbench::devcfglink;
namespace hl = testbench::hidcfglink;

class BenchShell final : public IDriverShell {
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

BenchShell g_shell;
ULONG_PTR g_gdiplus = 0;
std::unique_ptr<CSettings> g_settings;
std::unique_ptr<CLumetraApp> g_app;
CSknController* g_controller = nullptr;
CDriverInstance* g_driver = nullptr;
std::unique_ptr<CxSkinDialog> g_host;
CEQHandler* g_page = nullptr;
std::string g_scratch;

bool SetUpPage() {
  namespace t = platform::win32::test;
  g_scratch = std::string(VAREN_BENCH_DATA_DIR);
  std::filesystem::create_directories(g_scratch + "/program/Driver/x64/vista");
  std::filesystem::create_directories(g_scratch + "/program/Driver/HIDDLL");
  std::error_code ec;
  std::filesystem::remove(g_scratch + "/program/Driver/x64/vista/DevCfgLink.dll", ec);
  std::filesystem::remove(g_scratch + "/program/Driver/HIDDLL/HidCfgLink_X64.dll", ec);
  std::filesystem::create_symlink(VAREN_DEVCFGLINK_PATH, g_scratch + "/program/Driver/x64/vista/DevCfgLink.dll");
  std::filesystem::create_symlink(VAREN_HIDCFGLINK_PATH, g_scratch + "/program/Driver/HIDDLL/HidCfgLink_X64.dll");
  t::SetDriveRoot('P', VAREN_PANEL_PROGRAM);
  t::SetDriveRoot('L', g_scratch + "/program");
  t::SetDriveRoot('M', g_scratch);
  t::SetSystemMetric(SM_CXSCREEN, 1024);
  t::SetSystemMetric(SM_CYSCREEN, 768);
  Gdiplus::GdiplusStartupInput in;
  if (Gdiplus::GdiplusStartup(&g_gdiplus, &in, nullptr) != Gdiplus::Ok) return false;
  SetDriverShell(&g_shell);
  g_settings = std::make_unique<CSettings>(u"M:\\");
  g_app = std::make_unique<CLumetraApp>(u"P:\\", u"P:\\Skin\\Lumetra\\", g_settings.get());
  g_app->SetDataFolder(u"M:\\");
  g_app->LoadLanguage(u"en-US");
  SetSkinShell(g_app.get());
  g_controller = CSknController::Create();
  g_app->SetMarkupController(g_controller);
  SetSknEmbedController(g_controller);

  // A speaker and a microphone: the HID link opens only with playback and input.
  const int speaker = dc::AddEndpoint(0, dc::Key{0, 1, 0, 1});
  const int mic = dc::AddEndpoint(1, dc::Key{0, 2, 1, 1});
  for (int ep : {speaker, mic}) {
    dc::SetValue(ep, u"GetDeviceID", dc::Value::Text(u"USB\\vid_12ab&pid_34cd\\usb\\1"));
    dc::SetValue(ep, u"GetSupportFeature", dc::Value::Text(u"0,0,0,0,0,0,0"));
  }
  dc::SetValue(speaker, u"Enable_EQ_GFX", dc::Value::Int(1));
  for (const EqBandControl& band : kEqBandControls) dc::SetValue(speaker, band.property, dc::Value::Int(0));
  g_driver = CreateDriverInstance();
  if (g_driver == nullptr) return false;
  g_driver->RefreshEndpoints();
  if (!g_driver->SelectEndpointByPanel(u"SpeakerEQ")) return false;
  hl::SetSupport(std::vector<INT32>(14, 1));
  hl::SetLedSupport(0, -1);
  g_driver->OpenHidDevice(reinterpret_cast<HWND>(1));

  g_host = std::make_unique<CxSkinDialog>(201u, static_cast<CWnd*>(nullptr));
  if (!g_host->Create(201u, nullptr)) return false;
  g_host->SetFrameSize(400, 360);
  g_host->CreateFrame();
  g_host->SetHandler(new Owner);
  ::ShowWindow(g_host->GetSafeHwnd(), SW_SHOWNOACTIVATE);
  CSknObject* window = NewSknWindow(g_host.get());
  RECT place{0, 0, 400, 360};
  IxSkinObject* page = g_controller->LoadFile(u"P:\\Skin\\Lumetra\\apoSpeakerEQ.skn", window, &place);
  window->Release();
  auto* object = dynamic_cast<CxSkinObject*>(page);
  g_page = object ? dynamic_cast<CEQHandler*>(object->GetHandler()) : nullptr;
  if (g_page == nullptr || !hl::IsOpen()) return false;
  g_page->Refresh();
  dc::KeepCallLog(false);
  dc::SetPropertyCost(200);
  return true;
}

void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// Two presets in turn, so every band changes each time.
void SelectPreset(benchmark::State& state) {
  unsigned preset = 5;
  for (auto _ : state) {
    preset = preset == 5 ? 1 : 5;
    g_page->SelectPreset(preset);
    // The repaint that the invalidation asks for runs later in the message loop,
    // outside the operation.
    state.PauseTiming();
    Pump();
    state.ResumeTiming();
  }
}

// Reference: the same driver work, asked for directly.
void TenWritesAndOnePush(benchmark::State& state) {
  unsigned preset = 5;
  for (auto _ : state) {
    preset = preset == 5 ? 1 : 5;
    for (int b = 0; b < kEqBandCount; ++b) {
      INT32 v = static_cast<INT32>(kEqPresetTable[preset][b]);
      benchmark::DoNotOptimize(g_driver->SetProperty(kEqBandControls[b].property.c_str(), &v, 0, 4, nullptr, 0, 0));
    }
    g_driver->SyncHidFeature(1, 1);
  }
}

BENCHMARK(SelectPreset)->Unit(benchmark::kMillisecond);
BENCHMARK(TenWritesAndOnePush)->Unit(benchmark::kMillisecond);

class RatioReporter : public bench::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nThe library at 0.2 ms a call; CPU time against the reference measured in this run\n");
    PrintRatio("SelectPreset", "SelectPreset", "TenWritesAndOnePush", 1.3);
  }
};

}  // namespace

int main(int argc, char** argv) {
  platform::clock::UseRealTime();
  std::vector<char*> args(argv, argv + argc);
  bool repetitionsGiven = false;
  for (int i = 1; i < argc; ++i) repetitionsGiven |= std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
  static char repetitions[] = "--benchmark_repetitions=5";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  if (!repetitionsGiven) args.insert(args.begin() + 1, {repetitions, interleave, aggregates});
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (!SetUpPage()) {
    std::fprintf(stderr, "effectpages_bench: the speaker's equaliser page could not be set up\n");
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  dc::SetPropertyCost(0);
  g_host.reset();
  Pump();
  g_driver->CloseHidDevice();
  g_driver->Release();
  SetDriverShell(nullptr);
  SetSknEmbedController(nullptr);
  g_controller->Release();
  SetSkinShell(nullptr);
  g_app.reset();
  g_settings.reset();
  dc::Reset();
  hl::Reset();
  Gdiplus::GdiplusShutdown(g_gdiplus);
  return 0;
}
