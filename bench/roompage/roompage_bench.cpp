// What one step of the virtual speaker room's turn costs beyond the driver work it
// asks for: CPanelVirtualSpeaker::RotateStep on the default skin's speaker room page
// turning clockwise (seven speakers moved, then CVirtualHandler's eight angle writes
// to its own endpoint under its lock, eight owner notices and the repaint request
// posted; the repaint runs afterwards in the message loop, outside the timing)
// against the same eight writes made directly through CDriverInstance, with the
// configuration library working 0.2 ms (busy) for every call. Prints the CPU-time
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
#include "LumetraApp.h"
#include "MainHandlerInterface.h"
#include "PanelVirtualSpeaker.h"
#include "Settings.h"
#include "SkinDialog.h"
#include "SknController.h"
#include "SknEmbed.h"
#include "SknWindow.h"
#include "SpeakerPositionNames.h"
#include "VirtualHandler.h"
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
CVirtualHandler* g_page = nullptr;
CPanelVirtualSpeaker* g_room = nullptr;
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

  // The speaker with the room on.
  const int speaker = dc::AddEndpoint(0, dc::Key{0, 1, 0, 1});
  dc::SetValue(speaker, u"GetDeviceID", dc::Value::Text(u"USB\\vid_12ab&pid_34cd\\usb\\1"));
  dc::SetValue(speaker, u"GetSupportFeature", dc::Value::Text(u"1,0,0,0,0,0,0"));
  dc::SetValue(speaker, u"Enable_SS_LFX", dc::Value::Int(1));
  for (int i = 0; i < kSpeakerPositionCount; ++i) {
    dc::SetValue(speaker, kSpeakerAngleKeys[i], dc::Value::Int(kSpeakerFallbackDegrees[i]));
    dc::SetValue(speaker, kSpeakerDistanceKeys[i], dc::Value::Int(30));
  }
  g_driver = CreateDriverInstance();
  if (g_driver == nullptr) return false;
  g_driver->RefreshEndpoints();
  if (!g_driver->SelectEndpointByPanel(u"SpeakerVirtual")) return false;

  g_host = std::make_unique<CxSkinDialog>(201u, static_cast<CWnd*>(nullptr));
  if (!g_host->Create(201u, nullptr)) return false;
  g_host->SetFrameSize(400, 360);
  g_host->CreateFrame();
  g_host->SetHandler(new Owner);
  ::ShowWindow(g_host->GetSafeHwnd(), SW_SHOWNOACTIVATE);
  CSknObject* window = NewSknWindow(g_host.get());
  RECT place{0, 0, 400, 360};
  IxSkinObject* page = g_controller->LoadFile(u"P:\\Skin\\Lumetra\\apoSpeakerVirtual.skn", window, &place);
  window->Release();
  auto* object = dynamic_cast<CxSkinObject*>(page);
  g_page = object ? dynamic_cast<CVirtualHandler*>(object->GetHandler()) : nullptr;
  if (g_page == nullptr) return false;
  g_page->Refresh();
  g_page->OnButtonClick(u"Clockwise");
  auto* root = dynamic_cast<CLayerWnd*>(page);
  g_room = nullptr;
  for (std::vector<CLayerWnd*> todo{root}; !todo.empty() && g_room == nullptr;) {
    CLayerWnd* at = todo.back();
    todo.pop_back();
    g_room = dynamic_cast<CPanelVirtualSpeaker*>(at);
    for (int i = 0; i < at->GetChildCount(); ++i) todo.push_back(at->GetChild(i));
  }
  if (g_room == nullptr || g_room->GetMode() != 1) return false;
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

// One step of the clockwise turn, as the room's timer makes it.
void RotationStep(benchmark::State& state) {
  for (auto _ : state) {
    g_room->RotateStep();
    // The repaint it asks for runs later in the message loop, outside the step.
    state.PauseTiming();
    Pump();
    state.ResumeTiming();
  }
}

// Reference: the eight angle writes to the speaker endpoint, asked for directly.
void EightAngleWrites(benchmark::State& state) {
  INT32 degrees = 0;
  for (auto _ : state) {
    degrees = (degrees + 2) % 360;
    for (int i = 0; i < kSpeakerPositionCount; ++i)
      benchmark::DoNotOptimize(g_driver->SetPropertyByType(1, kSpeakerAngleKeys[i], &degrees, 0, 4, nullptr, 0, 0));
  }
}

BENCHMARK(RotationStep)->Unit(benchmark::kMillisecond);
BENCHMARK(EightAngleWrites)->Unit(benchmark::kMillisecond);

class RatioReporter : public bench::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nThe library at 0.2 ms a call; CPU time against the reference measured in this run\n");
    PrintRatio("RotationStep", "RotationStep", "EightAngleWrites", 1.5);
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
    std::fprintf(stderr, "roompage_bench: the speaker's room page could not be set up\n");
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  dc::SetPropertyCost(0);
  g_page->OnButtonClick(u"Manual");
  g_host.reset();
  Pump();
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
