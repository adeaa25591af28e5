// What the multi-channel speaker page's poll costs beyond its reads: the main
// window's volume timer calls CSpeakerVolHandler::PollState while a change is pending;
// with eight channels and nothing changed it makes its twelve checks (channel count,
// mute, master, eight channels, output switch), each a device read and a cache read.
// The reference makes the same 24 reads directly through CDriverInstance. The
// configuration library works 0.2 ms (busy) for every call. Prints the CPU-time ratio
// against its goal.
#include <benchmark/benchmark.h>
#include <bench/times_reporter.h>

#include <windows.h>
#include <gdiplus.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ChannelControlTables.h"
#include "DriverInstance.h"
#include "LumetraApp.h"
#include "MainHandlerInterface.h"
#include "Settings.h"
#include "SkinDialog.h"
#include "SknController.h"
#include "SknEmbed.h"
#include "SknWindow.h"
#include "SpeakerVolHandler.h"
#include "devcfglink/devcfglink_test.h"
#include "platform/clock.h"
#include "platform/win32_test.h"

namespace {

namespace dc = testbench::devcfglink;

// Answers the driver's environment questions with constants. The L: and M: folders exist only
// because SetUpPage maps those letters, and the 64-bit Vista answers match the Driver/x64/vista
// folder where it links the library. Setting reads come back empty or 0 and writes are dropped, so
// no stored setting carries over between runs.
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

BenchShell g_shell;
ULONG_PTR g_gdiplus = 0;
std::unique_ptr<CSettings> g_settings;
std::unique_ptr<CLumetraApp> g_app;
CSknController* g_controller = nullptr;
CDriverInstance* g_driver = nullptr;
std::unique_ptr<CxSkinDialog> g_host;
// Borrowed from the page loaded in SetUpPage; main releases the controller and the driver but
// never this.
CSpeakerVolHandler* g_page = nullptr;
// The device channels of the page's eight channel sliders, in the poll's order.
std::vector<INT32> g_channels;
constexpr int kSpeakerFirstRow = 4;  // "FrontLeft" in kChannelLevelTextTable

// Builds the page and proves that one poll does the expected work before anything is timed. It
// returns false at the first failed step without undoing the earlier ones, and main then exits
// with 1.
bool SetUpPage() {
  namespace t = platform::win32::test;
  const std::string scratch = VAREN_BENCH_DATA_DIR;
  std::filesystem::create_directories(scratch + "/program/Driver/x64/vista");
  std::error_code ec;
  // create_symlink throws if the link is still there from an earlier run, so the old one goes
  // first; the error_code overload keeps this removal from throwing.
  std::filesystem::remove(scratch + "/program/Driver/x64/vista/DevCfgLink.dll", ec);
  std::filesystem::create_symlink(VAREN_DEVCFGLINK_PATH, scratch + "/program/Driver/x64/vista/DevCfgLink.dll");
  t::SetDriveRoot('P', VAREN_PANEL_PROGRAM);
  t::SetDriveRoot('L', scratch + "/program");
  t::SetDriveRoot('M', scratch);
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

  // An eight-channel speaker: every channel answers the same level.
  const int speaker = dc::AddEndpoint(0, dc::Key{0, 1, 0, 1});
  dc::SetValue(speaker, u"GetDeviceID", dc::Value::Text(u"USB\\vid_12ab&pid_34cd\\usb\\1"));
  dc::SetValue(speaker, u"GetSupportFeature", dc::Value::Text(u"0,0,0,0,0,0,0"));
  dc::SetValue(speaker, u"GetVolumeChannelCount", dc::Value::Int(8));
  dc::SetValue(speaker, u"GetMinVol", dc::Value::Float(-40));
  dc::SetValue(speaker, u"GetMaxVol", dc::Value::Float(0));
  // Agrees with the scalar below on a linear scale: -12 in the range -40 to 0 is (-12 + 40) / 40 =
  // 0.7.
  dc::SetValue(speaker, u"VolumeControl", dc::Value::Float(-12));
  dc::SetValue(speaker, u"VolumeScalarControl", dc::Value::Float(0.7f));
  dc::SetValue(speaker, u"MuteControl", dc::Value::Int(0));
  dc::SetValue(speaker, u"DeviceSpecificControl", dc::Value::Int(1));
  dc::SetValue(speaker, u"DefaultDeviceControl", dc::Value::Int(1));
  g_driver = CreateDriverInstance();
  if (g_driver == nullptr) return false;
  g_driver->RefreshEndpoints();
  g_driver->SelectEndpointByPanel(u"SpeakerVol");  // 0 when it already was current
  // The selection's result is not tested, as 0 is also a normal answer; the endpoint's name
  // decides instead.
  if (g_driver->GetCurrentEndpointName() != u"Speaker") return false;

  g_host = std::make_unique<CxSkinDialog>(201u, static_cast<CWnd*>(nullptr));
  if (!g_host->Create(201u, nullptr)) return false;
  g_host->SetFrameSize(400, 360);
  g_host->CreateFrame();
  ::ShowWindow(g_host->GetSafeHwnd(), SW_SHOWNOACTIVATE);
  CSknObject* window = NewSknWindow(g_host.get());
  RECT place{0, 0, 400, 360};
  IxSkinObject* page = g_controller->LoadFile(u"P:\\Skin\\Lumetra\\apoSpeakerVol.skn", window, &place);
  window->Release();
  // A null page stays null through both casts, so a failed load and a handler of another type both
  // end at the check below.
  auto* object = dynamic_cast<CxSkinObject*>(page);
  g_page = object ? dynamic_cast<CSpeakerVolHandler*>(object->GetHandler()) : nullptr;
  if (g_page == nullptr) return false;
  // The refresh records every value the poll compares; the channel count is recorded
  // when the main window lists the endpoints' channels.
  g_page->Refresh();
  // Stands in for the main window's listing. The eighth argument is 1 here and 0 in every read of
  // TwentyFourReads; the count itself is not used.
  INT16 count = 0;
  void* out = &count;
  g_driver->GetDefaultRenderProperty(u"GetVolumeChannelCount", &out, 1, 2, nullptr, 0, 0, 1, 0);
  // Takes table rows 4 to 11 and lets the page map each to its device channel, so the reference
  // reads the same channels as the sliders.
  for (int i = 0; i < 8; ++i) g_channels.push_back(g_page->ChannelOf(kChannelLevelTextTable[kSpeakerFirstRow + i].second));
  // The poll must see no change and ask the library its twelve times.
  dc::ClearCalls();
  if (g_page->PollState() != 0) {
    std::fprintf(stderr, "volpages_bench: the poll sees a change after the refresh (%zu reads)\n",
                 dc::PropertyRequests().size());
    return false;
  }
  // Only the device half of each check reaches the library: 1 count + 1 mute + 1 master + 8
  // channels + 1 switch = 12, not 24. Any other number would mean the reference does different
  // work from the poll.
  if (dc::PropertyRequests().size() != 12) {
    std::fprintf(stderr, "volpages_bench: the poll asked the library %zu times:", dc::PropertyRequests().size());
    for (const dc::PropertyRequest& r : dc::PropertyRequests()) {
      std::fprintf(stderr, " ");
      for (char16_t c : r.name) std::fputc(c < 0x80 ? char(c) : '?', stderr);
    }
    std::fprintf(stderr, "\n");
    return false;
  }
  // Both switches wait until the checks are done: the count above needs the log, and the timed
  // loops should not pay for logging. From here twelve library calls cost about 12 x 0.2 = 2.4 ms
  // per iteration.
  dc::KeepCallLog(false);
  dc::SetPropertyCost(200);
  return true;
}

// Relies on SetUpPage having left the page with no change to see, so each iteration makes the full
// round of checks.
void PollState(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_page->PollState());
}

// Reference: the same reads, device then cache for each, asked for directly.
void TwentyFourReads(benchmark::State& state) {
  for (auto _ : state) {
    // 0 reads the device and 1 the cache. In all these calls the third argument is 1 for integers
    // and 2 for floats, and the fourth is the value's size in bytes, so both must follow the
    // local's type.
    for (int fromCache : {0, 1}) {
      INT16 count = 0;
      void* out = &count;
      benchmark::DoNotOptimize(
          g_driver->GetDefaultRenderProperty(u"GetVolumeChannelCount", &out, 1, 2, nullptr, 0, 0, 0, fromCache));
    }
    for (int fromCache : {0, 1}) {
      INT32 mute = 0;
      void* out = &mute;
      benchmark::DoNotOptimize(g_driver->GetProperty(u"MuteControl", &out, 1, 4, nullptr, 0, 0, 0, fromCache));
    }
    for (int fromCache : {0, 1}) {
      float level = 0;
      // Channel -1 asks for the master level instead of one speaker's.
      INT32 channel = -1;
      void* out = &level;
      void* aux = &channel;
      benchmark::DoNotOptimize(g_driver->GetProperty(u"VolumeControl", &out, 2, 4, &aux, 0, 4, 0, fromCache));
    }
    // Eight channels read twice make 16 of the 24 reads.
    for (INT32 channel : g_channels) {
      for (int fromCache : {0, 1}) {
        float scalar = 0;
        INT32 aux32 = channel;
        void* out = &scalar;
        void* aux = &aux32;
        benchmark::DoNotOptimize(g_driver->GetProperty(u"VolumeScalarControl", &out, 2, 4, &aux, 0, 4, 0, fromCache));
      }
    }
    for (int fromCache : {0, 1}) {
      INT32 output = 0, zero = 0;
      void* out = &output;
      void* aux = &zero;
      benchmark::DoNotOptimize(
          g_driver->GetProperty(u"DeviceSpecificControl", &out, 1, 4, &aux, 1, 4, 0, fromCache));
    }
  }
}

BENCHMARK(PollState)->Unit(benchmark::kMillisecond);
BENCHMARK(TwentyFourReads)->Unit(benchmark::kMillisecond);

class RatioReporter : public bench::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nThe library at 0.2 ms a call; CPU time against the reference measured in this run\n");
    // The names must match the registered benchmarks. With about 2.4 ms of library time on both
    // sides, 1.2 leaves the page roughly 0.48 ms of its own per poll.
    PrintRatio("PollState", "PollState", "TwentyFourReads", 1.2);
  }
};

// Handles the messages already queued and returns once none is left, without waiting for more.
void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

}  // namespace

int main(int argc, char** argv) {
  platform::clock::UseRealTime();
  bench::InitializeRepeated(&argc, &argv);
  if (!SetUpPage()) {
    std::fprintf(stderr, "volpages_bench: the eight-channel speaker page could not be set up\n");
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Teardown calls into the library should not spin for 0.2 ms each.
  dc::SetPropertyCost(0);
  // The window goes first, and its leftover messages are dispatched while the driver, controller
  // and app still exist.
  g_host.reset();
  Pump();
  g_driver->Release();
  SetDriverShell(nullptr);
  SetSknEmbedController(nullptr);
  g_controller->Release();
  // The app is the registered skin shell, so it is unregistered before it is destroyed.
  SetSkinShell(nullptr);
  // The app was given a raw pointer to the settings, so it must go before them.
  g_app.reset();
  g_settings.reset();
  dc::Reset();
  // GDI+ objects must be gone before shutdown, which is why the globals are reset by hand above
  // instead of being left to static destruction after main.
  Gdiplus::GdiplusShutdown(g_gdiplus);
  return 0;
}
