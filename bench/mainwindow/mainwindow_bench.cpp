// What the main window's handler costs where a user feels it, in the running main
// dialog on the default skin with the configuration library at 0.2 ms a call:
// - switching back to the kept virtual-speaker page against loading the same page
//   from its file (both replace the speaker's volume page, which is closed and
//   destroyed either way, and both end with the page painted); goal <= 0.25x;
// - one drag step of the master slider "SpeakerVol" while the page "SpeakerVol"
//   shows (the slider moved and painted, the volume written, the page's refresh
//   through message 1125) against the bare slider move (moved and painted); goal
//   <= 3x.
// The kept page is also timed against a reference of what it cannot leave out,
// measured the same way: the reads a shown room must make (every speaker's distance
// and angle and the room switch: the library tells of no change to them) made directly
// plus the page's repaint. The drag step's own work, with the library at no cost, is
// held to the bare repaints of the controls it changes, drawn and pushed straight with
// GDI+ (BareRepaintsOfAStep: no code of the panel's drawing runs in it).
// The pages paint through GDI+'s kernels, so the program runs once per kernel set.
// Prints the CPU-time ratios against their goals, and the library calls of one switch
// and of one drag step.
#include <benchmark/benchmark.h>
#include <bench/times_reporter.h>

#include <windows.h>
#include <gdiplus.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "ChannelControlTables.h"
#include "DriverInstance.h"
#include "LumetraApp.h"
#include "LumetraDlg.h"
#include "MainHandler.h"
#include "Settings.h"
#include "SkinSlider.h"
#include "SkinTextBox.h"
#include "BaseHandler.h"
#include "SknController.h"
#include "SknEmbed.h"
#include "SpeakerPositionNames.h"
#include "SpeakerVolHandler.h"
#include "bench/kernels.h"
#include "devcfglink/devcfglink_test.h"
#include "hidcfglink/hidcfglink_test.h"
#include "platform/clock.h"
#include "platform/gdi_test.h"
#include "platform/win32_test.h"

namespace {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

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

BenchShell g_shell;
ULONG_PTR g_gdiplus = 0;
std::unique_ptr<CSettings> g_settings;
std::unique_ptr<CLumetraApp> g_app;
CSknController* g_controller = nullptr;
CDriverInstance* g_driver = nullptr;
std::unique_ptr<CLumetraDlg> g_dialog;
CMainHandler* g_main = nullptr;
// The device channels of the volume page's eight channel sliders.
std::vector<INT32> g_channels;
// The master's scalar the device holds. The driver moves every channel with the
// master: each channel's scalar is the master's, its level in dB the master's on the
// range -40..0 dB. A drag step sets it where the panel's write puts it (DeviceTakes).
float g_masterScalar = 0.5f;
void DeviceTakes(float position) { g_masterScalar = position / 100.0f; }

// The library's modelled work a call, in microseconds: 200 unless the environment's
// MAINWINDOW_BENCH_CALL_US names another (0 times the panel's own work alone).
std::uint32_t CallCost() {
  const char* given = std::getenv("MAINWINDOW_BENCH_CALL_US");
  return given != nullptr && *given != 0 ? static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10)) : 200;
}

void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

bool SetUpMainWindow() {
  namespace t = platform::win32::test;
  const std::string scratch = VAREN_BENCH_DATA_DIR;
  std::filesystem::create_directories(scratch + "/lib/Driver/x64/vista");
  std::filesystem::create_directories(scratch + "/lib/Driver/HIDDLL");
  std::error_code ec;
  std::filesystem::remove(scratch + "/lib/Driver/x64/vista/DevCfgLink.dll", ec);
  std::filesystem::remove(scratch + "/lib/Driver/HIDDLL/HidCfgLink_X64.dll", ec);
  std::filesystem::create_symlink(VAREN_DEVCFGLINK_PATH, scratch + "/lib/Driver/x64/vista/DevCfgLink.dll");
  std::filesystem::create_symlink(VAREN_HIDCFGLINK_PATH, scratch + "/lib/Driver/HIDDLL/HidCfgLink_X64.dll");
  t::SetDriveRoot('P', VAREN_PANEL_PROGRAM);
  t::SetDriveRoot('L', scratch + "/lib");
  t::SetDriveRoot('M', scratch);
  t::SetSystemMetric(SM_CXSCREEN, 1024);
  t::SetSystemMetric(SM_CYSCREEN, 768);
  Gdiplus::GdiplusStartupInput in;
  if (Gdiplus::GdiplusStartup(&g_gdiplus, &in, nullptr) != Gdiplus::Ok) return false;
  SetDriverShell(&g_shell);

  // A speaker offering the virtual-speaker page; the HID link stays closed.
  const int speaker = dc::AddEndpoint(0, dc::Key{0, 1, 0, 1});
  dc::SetValue(speaker, u"GetDeviceID", dc::Value::Text(u"USB\\vid_12ab&pid_34cd\\usb\\1"));
  dc::SetValue(speaker, u"GetSupportFeature", dc::Value::Text(u"1,0,0,0,0,0,0"));
  dc::SetValue(speaker, u"DefaultDeviceControl", dc::Value::Int(1));
  dc::SetValue(speaker, u"VolumeScalarControl", dc::Value::Float(0.5f));
  dc::SetValue(speaker, u"MuteControl", dc::Value::Int(0));
  // The master's level and limits, and the room's level and distance conversions, as
  // a device answers them (distance 38 + 2 x level).
  dc::SetValue(speaker, u"VolumeControl", dc::Value::Float(-20));
  dc::SetValue(speaker, u"GetMinVol", dc::Value::Float(-40));
  dc::SetValue(speaker, u"GetMaxVol", dc::Value::Float(0));
  for (const char16_t* name : {u"GetSpeakerShiftDistanceByDB", u"GetSpeakerShiftVolumeLevel"}) {
    const bool byLevel = name[15] == u'D';  // "...DistanceByDB"
    dc::SetResponder(name, [byLevel](const dc::PropertyRequest& r, std::uint8_t*) {
      INT32 record[2] = {0, 0};
      if (r.aux.size() < sizeof record) return std::optional<std::u16string>();
      std::memcpy(record, r.aux.data(), sizeof record);
      const int answer = byLevel ? 38 + 2 * record[1] : (record[1] - 38) / 2;
      std::u16string text;
      for (char c : std::to_string(answer)) text += static_cast<char16_t>(c);
      return std::optional<std::u16string>(text);
    });
  }
  for (const char16_t* name : {u"VolumeControl", u"VolumeScalarControl"}) {
    const bool scalar = name[6] == u'S';  // "VolumeScalarControl"
    dc::SetResponder(name, [scalar](const dc::PropertyRequest&, std::uint8_t*) {
      char text[32];
      std::snprintf(text, sizeof text, "%f", scalar ? g_masterScalar : -40.0f + 40.0f * g_masterScalar);
      std::u16string answer;
      for (const char* c = text; *c; ++c) answer += static_cast<char16_t>(*c);
      return std::optional<std::u16string>(answer);
    });
  }
  hl::SetEntryResult("HidLinkInit", 0);
  g_driver = CreateDriverInstance();
  if (g_driver == nullptr) return false;

  g_settings = std::make_unique<CSettings>(u"M:\\");
  g_settings->m_welcomeMsg = 0;
  g_settings->m_lastApoName = u"SpeakerVol";
  g_app = std::make_unique<CLumetraApp>(u"P:\\", u"P:\\Skin\\Lumetra\\", g_settings.get());
  g_app->SetDataFolder(u"M:\\");
  g_app->LoadLanguage(u"en-US");
  SetSkinShell(g_app.get());
  g_controller = CSknController::Create();
  g_app->SetMarkupController(g_controller);
  SetSknEmbedController(g_controller);

  g_dialog = std::make_unique<CLumetraDlg>();
  g_app->SetMainWindow(g_dialog.get());
  if (!g_dialog->Create(102, nullptr)) return false;
  Pump();
  g_main = dynamic_cast<CMainHandler*>(g_dialog->GetHandler());
  if (g_main == nullptr || g_main->GetShownPanel() == nullptr) return false;
  auto* volume = dynamic_cast<CSpeakerVolHandler*>(g_main->GetShownPanelHandler());
  if (volume == nullptr) return false;
  constexpr int kFirstChannelRow = 4;  // "FrontLeft" in kChannelLevelTextTable
  for (int i = 0; i < 8; ++i)
    g_channels.push_back(volume->ChannelOf(kChannelLevelTextTable[kFirstChannelRow + i].second));
  return true;
}

// Back to the kept virtual-speaker page from the volume page.
void SwitchToKeptPage(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    g_main->ShowContentPanel(u"SpeakerVol", 0);  // the room is kept hidden
    Pump();
    state.ResumeTiming();
    g_main->ShowContentPanel(u"SpeakerVirtual", 0);
  }
}

// Reference: the same switch with nothing kept, so the page loads from its file.
void LoadThePage(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    g_main->ShowContentPanel(u"SpeakerVol", 0);
    g_main->ClearKeptPanels();
    Pump();
    state.ResumeTiming();
    g_main->ShowContentPanel(u"SpeakerVirtual", 0);
  }
}

// One drag step of the master slider with the volume page shown: the slider moves
// and paints, the handler writes the volume and the page refreshes on 1125.
void DragMoveWithPageRefresh(benchmark::State& state) {
  g_main->ShowContentPanel(u"SpeakerVol", 0);
  Pump();
  auto* slider = dynamic_cast<IxSkinSlider*>(g_main->MainControl(u"SpeakerVol"));
  float position = 40.0f;
  for (auto _ : state) {
    position = position == 40.0f ? 60.0f : 40.0f;
    slider->SetPos(position, 1);
    g_main->OnSliderChanged(u"SpeakerVol", position, 0);
    DeviceTakes(position);
    Pump();
  }
}

// Reference: the slider's own move and paint.
void BareSliderMove(benchmark::State& state) {
  auto* slider = dynamic_cast<IxSkinSlider*>(g_main->MainControl(u"SpeakerVol"));
  float position = 40.0f;
  for (auto _ : state) {
    position = position == 40.0f ? 60.0f : 40.0f;
    slider->SetPos(position, 1);
    Pump();
  }
}

// Reference of the kept page's bound: the reads a shown room makes, asked for
// directly, and the page's repaint.
void RoomReadsAndRepaint(benchmark::State& state) {
  g_main->ShowContentPanel(u"SpeakerVirtual", 0);
  Pump();
  CLayerWnd* page = g_main->GetShownPanel()->GetElement();
  for (auto _ : state) {
    for (const auto* keys : {kSpeakerDistanceKeys, kSpeakerAngleKeys}) {
      for (int i = 0; i < kSpeakerPositionCount; ++i) {
        INT32 value = 0;
        void* out = &value;
        benchmark::DoNotOptimize(g_driver->GetProperty(keys[i], &out, 0, 4, nullptr, 0, 0, 1, 0));
      }
    }
    INT32 on = 0;
    void* out = &on;
    benchmark::DoNotOptimize(g_driver->GetProperty(u"Enable_SS_LFX", &out, 1, 4, nullptr, 0, 0, 1, 0));
    page->Invalidate(1);
  }
}

// ---- The bound of a drag step ------------------------------------------------------------
// What a drag step changes on the screen, drawn straight with GDI+ and pushed once: the
// main window's master slider, the page's master slider and its level box, and the eight
// channel sliders and their level boxes. Each is drawn as the least a repaint of it can
// draw: the window's background and the page's under its rectangle, then its own
// pictures (a slider's bar, fill and thumb) or its frame and text, each drawn inside it
// (so without a clip). The
// controls' rectangles, fonts, colours and texts are read from the page once, before
// the timing; the pictures come from the skin's files. Nothing of the panel's drawing,
// invalidation or layout code runs: this is what any panel must do for the step, with
// the library at no cost.
struct BareControl {
  RECT rect{};       // in the window
  bool inPage = true;
  int kind = 0;      // 0 horizontal slider, 1 vertical slider, 2 level box
  float at[2] = {};  // slider: the step's two positions as a share of its range
  std::u16string text[2];
  Gdiplus::ARGB box = 0, ink = 0;
  double fontSize = 9;
  std::u16string fontFamily;
};

struct BareStep {
  std::vector<BareControl> controls;
  RECT page{};
  GpImage* windowBackground = nullptr;
  GpImage* pageBackground = nullptr;
  GpImage* slider[2][3] = {};  // horizontal, vertical: bar, fill, thumb
};

GpImage* LoadSkinImage(const char16_t* path) {
  GpBitmap* bitmap = nullptr;
  GdipCreateBitmapFromFile(path, &bitmap);
  return bitmap;
}

bool CollectBareStep(BareStep* step, const float (&positions)[2]) {
  CBaseHandler* page = dynamic_cast<CBaseHandler*>(g_main->GetShownPanelHandler());
  if (page == nullptr) return false;
  g_main->GetShownPanel()->GetElement()->GetRectInRoot(&step->page);
  step->windowBackground = LoadSkinImage(u"P:\\Skin\\Lumetra\\Main\\Background.png");
  step->pageBackground = LoadSkinImage(u"P:\\Skin\\Lumetra\\Main\\Content.png");
  const char16_t* const kPictures[2][3] = {
      {u"P:\\Skin\\Lumetra\\Common\\Volume_Bar.png", u"P:\\Skin\\Lumetra\\Common\\Volume_BarColor.png",
       u"P:\\Skin\\Lumetra\\Common\\Volume_Thumb.png"},
      {u"P:\\Skin\\Lumetra\\Common\\Band_Bar.png", u"P:\\Skin\\Lumetra\\Common\\Band_BarColor.png",
       u"P:\\Skin\\Lumetra\\Common\\Band_Thumb.png"}};
  for (int o = 0; o < 2; ++o)
    for (int i = 0; i < 3; ++i)
      if ((step->slider[o][i] = LoadSkinImage(kPictures[o][i])) == nullptr) return false;
  if (step->windowBackground == nullptr || step->pageBackground == nullptr) return false;
  const auto add = [&](CxSkinCtrl* control, bool inPage, int kind) {
    if (control == nullptr) return false;
    BareControl bare;
    control->GetRectInRoot(&bare.rect);
    bare.inPage = inPage;
    bare.kind = kind;
    bare.box = control->GetBackgroundColor();
    bare.ink = control->GetForegroundColor();
    bare.fontSize = control->GetFontSize();
    bare.fontFamily = control->GetFontFamily();
    step->controls.push_back(bare);
    return true;
  };
  if (!add(g_main->MainControl(u"SpeakerVol"), false, 0) || !add(page->FindControl(u"MasterVol"), true, 0) ||
      !add(page->FindControl(u"MasterdB"), true, 2))
    return false;
  for (int i = 0; i < 8; ++i) {
    const ControlNamePair& row = kChannelLevelTextTable[4 + i];  // "FrontLeft" on
    if (!add(page->FindControl(row.second), true, 1) || !add(page->FindControl(row.first), true, 2)) return false;
  }
  // The two ends of the step: each slider's share of its range and each box's text, as
  // the page shows them after a step to either position.
  for (int end = 0; end < 2; ++end) {
    auto* slider = dynamic_cast<IxSkinSlider*>(g_main->MainControl(u"SpeakerVol"));
    slider->SetPos(positions[end], 1);
    g_main->OnSliderChanged(u"SpeakerVol", positions[end], 0);
    DeviceTakes(positions[end]);
    Pump();
    size_t k = 0;
    const auto read = [&](CxSkinCtrl* control) {
      BareControl& bare = step->controls[k++];
      if (auto* s = dynamic_cast<CxSkinSlider*>(control)) {
        const float range = static_cast<float>(s->GetMaximum() - s->GetMinimum());
        bare.at[end] = range > 0 ? (s->GetPos() - static_cast<float>(s->GetMinimum())) / range : 0.0f;
      } else if (auto* box = dynamic_cast<IxSkinTextBox*>(control)) {
        bare.text[end] = box->GetText();
      }
    };
    read(g_main->MainControl(u"SpeakerVol"));
    read(page->FindControl(u"MasterVol"));
    read(page->FindControl(u"MasterdB"));
    for (int i = 0; i < 8; ++i) {
      read(page->FindControl(kChannelLevelTextTable[4 + i].second));
      read(page->FindControl(kChannelLevelTextTable[4 + i].first));
    }
  }
  return true;
}

UINT ImageWidth(GpImage* image) {
  UINT w = 0;
  GdipGetImageWidth(image, &w);
  return w;
}
UINT ImageHeight(GpImage* image) {
  UINT h = 0;
  GdipGetImageHeight(image, &h);
  return h;
}

// One control's bare repaint into `g`, at the step's end `end`.
void DrawBare(GpGraphics* g, const BareStep& step, const BareControl& c, int end, GpStringFormat* format,
              GpFont* font) {
  const RECT& r = c.rect;
  const int w = r.right - r.left, h = r.bottom - r.top;
  // The window's background at its own size, then the page's stretched over the page.
  GdipDrawImageRectRectI(g, step.windowBackground, r.left, r.top, w, h, r.left, r.top, w, h, UnitPixel, nullptr,
                         nullptr, nullptr);
  if (c.inPage) {
    const int pw = step.page.right - step.page.left, ph = step.page.bottom - step.page.top;
    const float sx = static_cast<float>(ImageWidth(step.pageBackground)) / static_cast<float>(pw);
    const float sy = static_cast<float>(ImageHeight(step.pageBackground)) / static_cast<float>(ph);
    GdipDrawImageRectRectI(g, step.pageBackground, r.left, r.top, w, h, static_cast<INT>((r.left - step.page.left) * sx),
                           static_cast<INT>((r.top - step.page.top) * sy), static_cast<INT>(w * sx),
                           static_cast<INT>(h * sy), UnitPixel, nullptr, nullptr, nullptr);
  }
  if (c.kind == 2) {
    GpSolidFill* fill = nullptr;
    GdipCreateSolidFill(c.box, &fill);
    GdipFillRectangleI(g, fill, r.left, r.top, w, h);
    GdipDeleteBrush(fill);
    GpPen* pen = nullptr;
    GdipCreatePen1(c.box | 0x00404040, 1.0f, UnitPixel, &pen);
    GdipDrawRectangleI(g, pen, r.left, r.top, w - 1, h - 1);
    GdipDeletePen(pen);
    GpSolidFill* ink = nullptr;
    GdipCreateSolidFill(c.ink, &ink);
    const RectF layout{static_cast<REAL>(r.left + 3), static_cast<REAL>(r.top + 3), static_cast<REAL>(w - 6),
                       static_cast<REAL>(h - 6)};
    GdipDrawString(g, c.text[end].c_str(), -1, font, &layout, format, ink);
    GdipDeleteBrush(ink);
    return;
  }
  GpImage* const* pictures = step.slider[c.kind];
  const int bw = static_cast<int>(ImageWidth(pictures[0])), bh = static_cast<int>(ImageHeight(pictures[0]));
  const int tw = static_cast<int>(ImageWidth(pictures[2])), th = static_cast<int>(ImageHeight(pictures[2]));
  const float f = c.at[end];
  if (c.kind == 0) {
    const int top = r.top + (h - bh) / 2;
    GdipDrawImageRectI(g, pictures[0], r.left, top, w, bh);
    const int n = static_cast<int>(static_cast<float>(w - 2) * f);
    if (n > 1) GdipDrawImageRectI(g, pictures[1], r.left + 1, top + 1, n, bh - 2);
    GdipDrawImageRectI(g, pictures[2], r.left + n - tw / 2, r.top + (h - th) / 2, tw, th);
  } else {
    const int left = r.left + (w - bw) / 2;
    GdipDrawImageRectI(g, pictures[0], left, r.top, bw, h);
    const int n = static_cast<int>(static_cast<float>(h - 2) * f);
    if (n > 1) GdipDrawImageRectI(g, pictures[1], left + 1, r.bottom - 1 - n, bw - 2, n);
    GdipDrawImageRectI(g, pictures[2], r.left + (w - tw) / 2, r.bottom - n - th / 2, tw, th);
  }
}

// Reference: the bound of a drag step (above), into a window of its own of the main
// window's size, pushed once for the part the step changed.
void BareRepaintsOfAStep(benchmark::State& state) {
  g_main->ShowContentPanel(u"SpeakerVol", 0);
  Pump();
  BareStep step;
  if (!CollectBareStep(&step, {40.0f, 60.0f})) {
    state.SkipWithError("the step's controls could not be read");
    return;
  }
  RECT window;
  ::GetWindowRect(g_dialog->GetSafeHwnd(), &window);
  SIZE size{window.right - window.left, window.bottom - window.top};
  CWnd host;
  host.CreateEx(WS_EX_LAYERED, u"STATIC", u"", WS_POPUP | WS_VISIBLE, 0, 0, size.cx, size.cy, nullptr, 0);
  HDC screen = ::GetDC(host.GetSafeHwnd());
  HDC dc = ::CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), size.cx, -size.cy, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP dib = ::CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = ::SelectObject(dc, dib);
  // The boxes' font and format, made once as a box makes them once.
  GpFontFamily* family = nullptr;
  if (GdipCreateFontFamilyFromName(step.controls[2].fontFamily.c_str(), nullptr, &family) != Ok)
    GdipGetGenericFontFamilySansSerif(&family);
  GpFont* font = nullptr;
  GdipCreateFont(family, static_cast<REAL>(step.controls[2].fontSize), 0, UnitPoint, &font);
  GpStringFormat* format = nullptr;
  GpStringFormat* generic = nullptr;
  GdipStringFormatGetGenericTypographic(&generic);
  GdipCloneStringFormat(generic, &format);
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  POINT origin{0, 0};
  RECT changed{0, 0, 0, 0};
  for (const BareControl& c : step.controls) ::UnionRect(&changed, &changed, &c.rect);
  // The whole image once, so that each step's push is of its part alone.
  ::UpdateLayeredWindow(host.GetSafeHwnd(), screen, &origin, &size, dc, &origin, 0, &blend, ULW_ALPHA);
  int end = 0;
  for (auto _ : state) {
    end ^= 1;
    GpGraphics* g = nullptr;
    GdipCreateFromHDC(dc, &g);
    GdipSetTextRenderingHint(g, TextRenderingHintAntiAlias);
    for (const BareControl& c : step.controls) DrawBare(g, step, c, end, format, font);
    GdipDeleteGraphics(g);
    UPDATELAYEREDWINDOWINFO info{sizeof info, screen, &origin, &size, dc, &origin, 0, &blend, ULW_ALPHA, &changed};
    benchmark::DoNotOptimize(::UpdateLayeredWindowIndirect(host.GetSafeHwnd(), &info));
  }
  GdipDeleteStringFormat(format);
  GdipDeleteFont(font);
  GdipDeleteFontFamily(family);
  ::SelectObject(dc, old);
  ::DeleteObject(dib);
  ::DeleteDC(dc);
  ::ReleaseDC(host.GetSafeHwnd(), screen);
  host.DestroyWindow();
  for (auto& pictures : step.slider)
    for (GpImage* picture : pictures) GdipDisposeImage(picture);
  GdipDisposeImage(step.windowBackground);
  GdipDisposeImage(step.pageBackground);
}

// The drag step with the library at no cost: the panel's own work alone.
void DragStepPanelWork(benchmark::State& state) {
  dc::SetPropertyCost(0);
  DragMoveWithPageRefresh(state);
  dc::SetPropertyCost(CallCost());
}

BENCHMARK(SwitchToKeptPage)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadThePage)->Unit(benchmark::kMillisecond);
BENCHMARK(RoomReadsAndRepaint)->Unit(benchmark::kMillisecond);
BENCHMARK(DragMoveWithPageRefresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BareSliderMove)->Unit(benchmark::kMillisecond);
BENCHMARK(DragStepPanelWork)->Unit(benchmark::kMillisecond);
BENCHMARK(BareRepaintsOfAStep)->Unit(benchmark::kMillisecond);

class RatioReporter : public bench::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nThe library at %u us a call; CPU time against the reference measured in this run\n", CallCost());
    // The shared line prints its goal with one decimal; this goal has two.
    const double kept = Ratio("SwitchToKeptPage", "LoadThePage");
    if (kept >= 0) {
      std::printf("%-24s %7.2fx %-22s goal <= 0.25x: %s\n", "SwitchToKeptPage", kept, "LoadThePage",
                  kept <= 0.25 ? "met" : "NOT met");
    }
    PrintRatio("DragMoveWithPageRefresh", "DragMoveWithPageRefresh", "BareSliderMove", 3.0);
    // Against the least each can cost (the kept page measured 1.05-1.20x its bound on a
    // loaded machine).
    PrintRatio("SwitchToKeptPage", "SwitchToKeptPage", "RoomReadsAndRepaint", 1.5);
    PrintRatio("DragStepPanelWork", "DragStepPanelWork", "BareRepaintsOfAStep", 1.5);
    const double bound = Ratio("RoomReadsAndRepaint", "LoadThePage");
    if (bound >= 0) std::printf("bound of the kept page: RoomReadsAndRepaint %.2fx LoadThePage\n", bound);
    const double bare = Ratio("BareRepaintsOfAStep", "BareSliderMove");
    if (bare >= 0) std::printf("bound of the drag step: BareRepaintsOfAStep %.2fx BareSliderMove\n", bare);
  }
};

// The library calls of one switch to the kept page and of one drag step, printed; a
// count other than the bound's (17 reads; one write and 17 reads) ends the program.
bool CountCalls() {
  dc::SetPropertyCost(0);
  dc::KeepCallLog(true);
  g_main->ShowContentPanel(u"SpeakerVirtual", 0);
  Pump();
  g_main->ShowContentPanel(u"SpeakerVol", 0);
  Pump();
  const auto pushes = [] { return platform::win32::gdi::test::LayeredImageOf(g_dialog->GetSafeHwnd()).pushes; };
  dc::ClearCalls();
  int before = pushes();
  g_main->ShowContentPanel(u"SpeakerVirtual", 0);
  Pump();
  const size_t kept = dc::PropertyRequests().size();
  const int keptPushes = pushes() - before;
  g_main->ShowContentPanel(u"SpeakerVol", 0);
  Pump();
  auto* slider = dynamic_cast<IxSkinSlider*>(g_main->MainControl(u"SpeakerVol"));
  dc::ClearCalls();
  before = pushes();
  slider->SetPos(30.0f, 1);
  g_main->OnSliderChanged(u"SpeakerVol", 30.0f, 0);
  DeviceTakes(30.0f);
  Pump();
  const size_t drag = dc::PropertyRequests().size();
  const int dragPushes = pushes() - before;
  std::printf("library calls: switch to the kept page %zu, drag step %zu\n", kept, drag);
  std::printf("pushes of the window to the screen: switch to the kept page %d, drag step %d\n", keptPushes,
              dragPushes);
  dc::KeepCallLog(false);
  dc::SetPropertyCost(CallCost());
  return kept == 17 && drag == 18;
}

}  // namespace

int main(int argc, char** argv) {
  platform::clock::UseRealTime();
  bench::InitializeRepeated(&argc, &argv);
  if (!SetUpMainWindow()) {
    std::fprintf(stderr, "mainwindow_bench: the main window could not be set up\n");
    return 1;
  }
  if (!CountCalls()) {
    std::fprintf(stderr, "mainwindow_bench: the switch or the drag step makes other library calls than its bound\n");
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  dc::SetPropertyCost(0);
  if (::IsWindow(g_dialog->GetSafeHwnd())) g_dialog->DestroyWindow();
  Pump();
  // The driver-access object goes before the dialog, whose destructor would close
  // the HID link.
  g_driver->Release();
  g_dialog.reset();
  g_app->SetMainWindow(nullptr);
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
