// What the control panel's start-up costs until its main window first shows:
// CLumetraApp::InitInstance from the folders, settings, language files, single-instance
// mutex, GDI+, markup controller (its style dictionary) and driver access (the
// configuration library loaded and the device found) through the main dialog's
// initialisation to the first image the main window pushes, then the exit command
// (the dialog's end is inside the timing; the application's exit work is not).
// Against it, in the same run: loading "MainWindow.skn" and its first page
// ("apoSpeakerVol.skn" in the content area) into a dialog through the markup controller
// alone, with the first image pushed. Prints the CPU-time ratio against its goal.
#include <benchmark/benchmark.h>
#include <bench/times_reporter.h>

#include <windows.h>
#include <gdiplus.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BaseHandler.h"
#include "LumetraApp.h"
#include "LumetraDlg.h"
#include "Settings.h"
#include "SknController.h"
#include "SknEmbed.h"
#include "SknWindow.h"
#include "UIDialog.h"
#include "devcfglink/devcfglink_test.h"
#include "platform/clock.h"
#include "platform/gdi_test.h"
#include "platform/win32_test.h"

namespace {

namespace dc = testbench::devcfglink;
namespace gt = platform::win32::gdi::test;
namespace t = platform::win32::test;

constexpr UINT kWatchMessage = WM_APP + 1;
HWND g_watch = nullptr;     // sees the main window's first image and ends the run
HWND g_mainWindow = nullptr;
long g_firstImages = 0;     // runs that ended on a pushed image

// The program as it starts, telling the watch window when the main window's markup
// has loaded (the first image follows from there).
class BenchApp : public CLumetraApp {
 public:
  int LoadMarkupInto(const std::u16string& path, IxSkinObject* target) override {
    const int loaded = CLumetraApp::LoadMarkupInto(path, target);
    if (path.size() >= 14 && path.compare(path.size() - 14, 14, u"MainWindow.skn") == 0 && MainDialog() != nullptr) {
      g_mainWindow = MainDialog()->GetSafeHwnd();
      PostMessageW(g_watch, kWatchMessage, 0, 0);
    }
    return loaded;
  }
};

// Ends the run once the main window pushed an image: at once when it already has,
// else when the loop has nothing else to do.
LRESULT CALLBACK WatchProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kWatchMessage || message == WM_TIMER) {
    KillTimer(hwnd, 1);
    if (gt::LayeredImageOf(g_mainWindow).pushes >= 1) {
      ++g_firstImages;
      PostMessageW(g_mainWindow, WM_COMMAND, kCommandExit, 0);
    } else {
      SetTimer(hwnd, 1, 0, nullptr);
    }
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

std::u16string g_commandLine;

void StartUp(benchmark::State& state) {
  for (auto _ : state) {
    ExitingFlag() = 0;
    auto app = std::make_unique<BenchApp>();
    app->m_lpCmdLine = g_commandLine.data();
    benchmark::DoNotOptimize(app->InitInstance());
    state.PauseTiming();
    app->ExitInstance();
    app.reset();
    state.ResumeTiming();
  }
}

// Reference: the markup controller alone. Its shell (an application object with the
// language loaded) and controller are made before each run and go after it, outside
// the timing, so that each start-up's application is the only one there is.
long g_referenceImages = 0;

void MarkupAlone(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    ULONG_PTR gdiplus = 0;
    Gdiplus::GdiplusStartupInput in;
    Gdiplus::GdiplusStartup(&gdiplus, &in, nullptr);
    CSettings settings(u"D:\\ProgramData\\Varen_A7_Crest\\");
    auto shell = std::make_unique<CLumetraApp>(u"P:\\", u"P:\\Skin\\Lumetra\\", &settings);
    shell->LoadLanguage(u"en-US");
    SetSkinShell(shell.get());
    CSknController* controller = CSknController::Create();
    shell->SetMarkupController(controller);
    SetSknEmbedController(controller);
    state.ResumeTiming();

    {
      // The markup loads as the main dialog's does: in the dialog's initialisation,
      // with the main window's handler bound first.
      CUIDialog dialog(102, nullptr);
      IHandler* handler = shell->CreateHandler(u"MainWindow");
      dialog.SetHandler(handler);
      if (handler != nullptr) handler->SetPanel(&dialog);
      dialog.SetMarkupPath(u"P:\\Skin\\Lumetra\\MainWindow.skn");
      dialog.Create(102, nullptr);
      CSknObject* window = NewSknWindow(&dialog);
      const RECT content{170, 48, 570, 408};
      benchmark::DoNotOptimize(controller->LoadFile(u"P:\\Skin\\Lumetra\\apoSpeakerVol.skn", window, &content));
      window->Release();
      ::ShowWindow(dialog.GetSafeHwnd(), SW_SHOWNOACTIVATE);
      dialog.Invalidate(1);
      g_referenceImages += gt::LayeredImageOf(dialog.GetSafeHwnd()).pushes >= 1 ? 1 : 0;
      dialog.DestroyWindow();
    }

    state.PauseTiming();
    SetSknEmbedController(nullptr);
    SetSkinShell(nullptr);
    controller->Release();
    shell.reset();
    Gdiplus::GdiplusShutdown(gdiplus);
    state.ResumeTiming();
  }
}

BENCHMARK(StartUp)->Unit(benchmark::kMillisecond);
BENCHMARK(MarkupAlone)->Unit(benchmark::kMillisecond);

class RatioReporter : public bench::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nCPU time against the reference measured in this run\n");
    PrintRatio("StartUp", "StartUp", "MarkupAlone", 1.5);
  }
};

bool SetUp() {
  const std::string data = VAREN_BENCH_DATA_DIR;
  const std::filesystem::path program = std::filesystem::path(data) / "program";
  std::filesystem::create_directories(program / "Driver" / "x64" / "vista");
  std::filesystem::create_directories(std::filesystem::path(data) / "drive" / "ProgramData" / "Varen_A7_Crest");
  std::error_code ec;
  for (const char* link : {"Driver/x64/vista/DevCfgLink.dll", "Skin", "lang"}) std::filesystem::remove(program / link, ec);
  std::filesystem::create_symlink(VAREN_DEVCFGLINK_PATH, program / "Driver" / "x64" / "vista" / "DevCfgLink.dll");
  std::filesystem::create_directory_symlink(std::filesystem::path(VAREN_PANEL_PROGRAM) / "Skin", program / "Skin");
  std::filesystem::create_directory_symlink(std::filesystem::path(VAREN_PANEL_PROGRAM) / "lang", program / "lang");
  {
    // Without the welcome dialog; the HID library is not laid out, so closing the
    // link does not wait.
    std::FILE* ini = std::fopen((std::filesystem::path(data) / "drive" / "ProgramData" / "Varen_A7_Crest" / "setting.ini").c_str(), "wb");
    if (ini == nullptr) return false;
    std::fputs("[Setting]\r\nWelcomeMsg=0\r\nSystemTray=1\r\n", ini);
    std::fclose(ini);
  }
  t::SetDriveRoot('P', program.string());
  t::SetDriveRoot('D', (std::filesystem::path(data) / "drive").string());
  t::SetModuleFileName(u"P:\\Varen HD Audio.exe");
  t::SeedRegistryString(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                        u"Common AppData", u"D:\\ProgramData");
  t::SetSystemMetric(SM_CXSCREEN, 1024);
  t::SetSystemMetric(SM_CYSCREEN, 768);
  const int speaker = dc::AddEndpoint(0, dc::Key{0, 1, 0, 1});
  dc::SetValue(speaker, u"GetDeviceID", dc::Value::Text(u"USB\\vid_12ab&pid_34cd\\usb\\1"));
  dc::SetValue(speaker, u"GetSupportFeature", dc::Value::Text(u"0,0,0,0,0,0,0"));
  dc::KeepCallLog(false);

  WNDCLASSEXW watch{};
  watch.cbSize = sizeof watch;
  watch.lpfnWndProc = WatchProc;
  watch.lpszClassName = u"VarenStartupWatch";
  RegisterClassExW(&watch);
  g_watch = CreateWindowExW(0, u"VarenStartupWatch", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  return g_watch != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  platform::clock::UseRealTime();
  bench::InitializeRepeated(&argc, &argv);
  if (!SetUp()) {
    std::fprintf(stderr, "startup_bench: the program folder could not be laid out\n");
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("Start-ups ending on the main window's first image: %ld; reference runs with an image: %ld\n",
              g_firstImages, g_referenceImages);
  DestroyWindow(g_watch);
  dc::Reset();
  return 0;
}
