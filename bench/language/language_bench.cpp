// What a language switch from the settings dialog costs: the dialog's tree and the
// main window's turned back into their language keys, the other language loaded, and
// both trees translated again (texts set, tooltips following their keys, widths
// refitted), as the settings dialog's Apply does it. Against it, in the same run:
// loading the same language files alone. Each iteration switches between "en-US" and
// "de-DE". Prints the CPU-time ratio against its goal.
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
#include "SkinCtrl.h"
#include "SknEmbed.h"
#include "UIDialog.h"
#include "platform/clock.h"
#include "platform/win32_test.h"

namespace {

namespace t = platform::win32::test;

const char16_t* const kLanguages[] = {u"en-US", u"de-DE"};

struct Scene {
  ULONG_PTR gdiplus = 0;
  std::unique_ptr<CSettings> settings;
  std::unique_ptr<CLumetraApp> app;
  CSknController* controller = nullptr;
  std::unique_ptr<CUIDialog> main;
  std::unique_ptr<CUIDialog> dialog;
};
Scene g_scene;

void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// The main window with its handler, the way the main dialog loads it, and the
// settings dialog over it, both shown.
bool MakeScene() {
  Scene& s = g_scene;
  Gdiplus::GdiplusStartupInput in;
  Gdiplus::GdiplusStartup(&s.gdiplus, &in, nullptr);
  s.settings = std::make_unique<CSettings>(u"D:\\ProgramData\\Varen_A7_Crest\\");
  s.app = std::make_unique<CLumetraApp>(u"P:\\", u"P:\\Skin\\Lumetra\\", s.settings.get());
  if (!s.app->LoadLanguage(kLanguages[0])) return false;
  SetSkinShell(s.app.get());
  s.controller = CSknController::Create();
  s.app->SetMarkupController(s.controller);
  SetSknEmbedController(s.controller);

  s.main = std::make_unique<CUIDialog>(102, nullptr);
  IHandler* handler = s.app->CreateHandler(u"MainWindow");
  s.main->SetHandler(handler);
  if (handler != nullptr) handler->SetPanel(s.main.get());
  s.main->SetMarkupPath(u"P:\\Skin\\Lumetra\\MainWindow.skn");
  if (!s.main->Create(102, nullptr)) return false;
  s.app->SetMainWindow(s.main.get());
  ::ShowWindow(s.main->GetSafeHwnd(), SW_SHOWNOACTIVATE);
  s.dialog = std::make_unique<CUIDialog>(201, s.main.get());
  s.dialog->SetMarkupPath(u"P:\\Skin\\Lumetra\\Dialog_AppSetting.skn");
  if (!s.dialog->Create(201, s.main.get())) return false;
  ::ShowWindow(s.dialog->GetSafeHwnd(), SW_SHOWNOACTIVATE);
  Pump();
  return s.main->GetChildCount() > 0 && s.dialog->GetChildCount() > 0;
}

void DropScene() {
  Scene& s = g_scene;
  if (s.dialog && ::IsWindow(s.dialog->GetSafeHwnd())) s.dialog->DestroyWindow();
  if (s.main && ::IsWindow(s.main->GetSafeHwnd())) s.main->DestroyWindow();
  Pump();
  s.dialog.reset();
  s.main.reset();
  if (s.app) s.app->SetMainWindow(nullptr);
  SetSknEmbedController(nullptr);
  SetSkinShell(nullptr);
  if (s.controller != nullptr) s.controller->Release();
  s.app.reset();
  s.settings.reset();
  Gdiplus::GdiplusShutdown(s.gdiplus);
}

// The texts of every skin control below `element`, depth first.
void CollectTexts(CLayerWnd* element, std::vector<std::u16string>& out) {
  for (CLayerWnd* child = element->GetFirstChild(); child != nullptr; child = child->GetNextSibling()) {
    if (auto* control = dynamic_cast<CxSkinCtrl*>(child)) out.push_back(control->GetText());
    CollectTexts(child, out);
  }
}

// How many texts of both trees a switch to the second language changes (then back):
// the work is real only when the switch translates.
long TextsChangedBySwitch() {
  Scene& s = g_scene;
  std::vector<std::u16string> before, after;
  CollectTexts(s.main.get(), before);
  CollectTexts(s.dialog.get(), before);
  for (const char16_t* tag : {kLanguages[1], kLanguages[0]}) {
    RetranslatePanel(s.dialog.get(), 0);
    RetranslatePanel(s.main.get(), 0);
    s.app->LoadLanguage(tag);
    RetranslatePanel(s.dialog.get(), 1);
    RetranslatePanel(s.main.get(), 1);
    if (tag == kLanguages[1]) {
      CollectTexts(s.main.get(), after);
      CollectTexts(s.dialog.get(), after);
    }
  }
  long changed = 0;
  for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) changed += before[i] != after[i];
  return changed;
}

long g_switches = 0;
long g_loads = 0;

void LanguageSwitch(benchmark::State& state) {
  Scene& s = g_scene;
  std::size_t next = 1;
  for (auto _ : state) {
    RetranslatePanel(s.dialog.get(), 0);
    RetranslatePanel(s.main.get(), 0);
    g_switches += s.app->LoadLanguage(kLanguages[next]);
    RetranslatePanel(s.dialog.get(), 1);
    RetranslatePanel(s.main.get(), 1);
    next ^= 1;
  }
  // Back at the first language for the next benchmark, outside the timing.
  if (next == 0) {
    RetranslatePanel(s.dialog.get(), 0);
    RetranslatePanel(s.main.get(), 0);
    s.app->LoadLanguage(kLanguages[0]);
    RetranslatePanel(s.dialog.get(), 1);
    RetranslatePanel(s.main.get(), 1);
  }
}

void LanguageAlone(benchmark::State& state) {
  Scene& s = g_scene;
  std::size_t next = 1;
  for (auto _ : state) {
    g_loads += s.app->LoadLanguage(kLanguages[next]);
    next ^= 1;
  }
  if (next == 0) s.app->LoadLanguage(kLanguages[0]);
}

BENCHMARK(LanguageSwitch)->Unit(benchmark::kMillisecond);
BENCHMARK(LanguageAlone)->Unit(benchmark::kMillisecond);

class RatioReporter : public bench::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nCPU time against the reference measured in this run\n");
    PrintRatio("LanguageSwitch", "LanguageSwitch", "LanguageAlone", 2.0);
  }
};

bool SetUp() {
  const std::filesystem::path data = VAREN_BENCH_DATA_DIR;
  const std::filesystem::path program = data / "program";
  std::filesystem::create_directories(program);
  std::filesystem::create_directories(data / "drive" / "ProgramData" / "Varen_A7_Crest");
  std::error_code ec;
  for (const char* link : {"Skin", "lang"}) std::filesystem::remove(program / link, ec);
  std::filesystem::create_directory_symlink(std::filesystem::path(VAREN_PANEL_PROGRAM) / "Skin", program / "Skin");
  std::filesystem::create_directory_symlink(std::filesystem::path(VAREN_PANEL_PROGRAM) / "lang", program / "lang");
  t::SetDriveRoot('P', program.string());
  t::SetDriveRoot('D', (data / "drive").string());
  t::SetSystemMetric(SM_CXSCREEN, 1024);
  t::SetSystemMetric(SM_CYSCREEN, 768);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  platform::clock::UseRealTime();
  bench::InitializeRepeated(&argc, &argv);
  if (!SetUp() || !MakeScene()) {
    std::fprintf(stderr, "language_bench: the main window and the settings dialog could not be loaded\n");
    DropScene();
    return 1;
  }
  const long changed = TextsChangedBySwitch();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf(
      "Texts a switch changes in both windows: %ld; language switches loaded: %ld; languages loaded alone: %ld\n",
      changed, g_switches, g_loads);
  DropScene();
  return 0;
}
