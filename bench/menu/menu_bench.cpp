// The popup menu with 20 items on the headless back end: TrackPopup (every item
// measured in both fonts, the outline composed, the whole menu painted and pushed),
// and the same followed by the ten glow ticks on one item (each a full repaint with
// one more glow layer, pushed). The reference in the same run draws the same 20 rows
// directly with GDI+ (background fill and the texts in the same font and format) into
// a 32-bit DIB of the menu's size and pushes it with UpdateLayeredWindow: the least a
// menu frame costs, once for the open and eleven times for the open with its ten
// ticks (eleven frames against eleven). The ticks are delivered as the window's WM_TIMER messages,
// so no clock is waited on. A second reference, CairoRows, draws the same frames with
// cairo directly (the fill and the 20 strings in the face, size and options the item
// font is drawn with) into the same DIB and pushes them the same way: the library a
// program without GDI+ would draw its menu with.
#include <benchmark/benchmark.h>
#include <bench/cairo_text.h>
#include <bench/times_reporter.h>

#include <cairo.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <afxwin.h>
#include <gdiplus.h>

#include "SkinCtrl.h"
#include "SkinMenu.h"
#include "bench/kernels.h"

using namespace Gdiplus;

namespace {

constexpr int kItems = 20;
constexpr int kItemHeight = 24;
constexpr int kGlowItem = 5;

struct Library {
  Library() {
    GdiplusStartupInput in;
    GdiplusStartup(&token, &in, nullptr);
  }
  ~Library() { GdiplusShutdown(token); }
  ULONG_PTR token = 0;
};
Library& Started() {
  static Library library;
  return library;
}

std::u16string Label(int i) {
  static const char16_t* kWords[] = {u"Speakers", u"Headphones", u"Equaliser", u"Environment", u"Bass boost"};
  return std::u16string(kWords[i % 5]) + u" " + std::u16string(1, static_cast<char16_t>(u'A' + i));
}

std::unique_ptr<CxSkinMenu> MakeMenu() {
  Started();
  auto menu = std::make_unique<CxSkinMenu>();
  menu->Create(201u, nullptr);
  menu->SetItemMargin(2, 4, 2, 4);
  menu->SetBackgroundMargin(8, 0, 0, 0);
  for (int i = 0; i < kItems; ++i) {
    auto* item = new CxSkinMenuItem;
    item->SetName(u"item");
    item->SetContent(Label(i));
    item->SetHeight(kItemHeight);
    item->SetEffect(3);
    item->SetId(i + 1);
    menu->AddItem(item);
  }
  return menu;
}

void MenuOpen(benchmark::State& state) {
  auto menu = MakeMenu();
  const HWND hwnd = menu->GetSafeHwnd();
  for (auto _ : state) {
    menu->TrackPopup(100, 100);
    ::ShowWindow(hwnd, SW_HIDE);
  }
}
BENCHMARK(MenuOpen)->Unit(benchmark::kMicrosecond);

void MenuOpenAndGlow(benchmark::State& state) {
  auto menu = MakeMenu();
  const HWND hwnd = menu->GetSafeHwnd();
  const LPARAM onItem = MAKELPARAM(60, 4 + kGlowItem * kItemHeight + kItemHeight / 2);
  for (auto _ : state) {
    menu->TrackPopup(100, 100);
    ::SendMessageW(hwnd, WM_MOUSEMOVE, 0, onItem);
    for (int tick = 0; tick <= CxSkinMenu::kGlowSteps; ++tick) ::SendMessageW(hwnd, WM_TIMER, CxSkinMenu::kGlowTimer, 0);
    ::ShowWindow(hwnd, SW_HIDE);
  }
  if (menu->GetGlowTicks() != CxSkinMenu::kGlowSteps) state.SkipWithError("the glow did not run its ten ticks");
}
BENCHMARK(MenuOpenAndGlow)->Unit(benchmark::kMicrosecond);

// The same rows drawn directly, `frames` times: a layered window of the menu's size,
// a DIB, and per frame one fill, 20 strings in the item font and format, one push.
void DirectRows(benchmark::State& state) {
  auto sized = MakeMenu();
  sized->TrackPopup(100, 100);
  const SIZE size = sized->GetMenuSize();
  ::ShowWindow(sized->GetSafeHwnd(), SW_HIDE);

  CWnd window;
  window.CreateEx(WS_EX_LAYERED | WS_EX_TOPMOST, u"STATIC", u"", WS_POPUP | WS_VISIBLE, 100, 100, size.cx, size.cy,
                  nullptr, 0);
  HDC screen = ::GetDC(window.GetSafeHwnd());
  HDC dc = ::CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), size.cx, -size.cy, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP dib = ::CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = ::SelectObject(dc, dib);
  GpFontFamily* family = nullptr;
  if (GdipCreateFontFamilyFromName(CxSkinCtrl::DefaultFontFace().c_str(), nullptr, &family) != Ok)
    GdipGetGenericFontFamilySansSerif(&family);
  GpFont* font = nullptr;
  GdipCreateFont(family, 9, 0, UnitPoint, &font);
  GpStringFormat* format = nullptr;
  GdipCreateStringFormat(StringFormatFlagsNoWrap, 0, &format);
  GdipSetStringFormatTrimming(format, StringTrimmingEllipsisCharacter);
  GdipSetStringFormatLineAlign(format, StringAlignmentCenter);
  GpSolidFill* back = nullptr;
  GdipCreateSolidFill(0xFFFFFFFF, &back);
  GpSolidFill* ink = nullptr;
  GdipCreateSolidFill(0xFF000000, &ink);
  std::vector<std::u16string> labels;
  for (int i = 0; i < kItems; ++i) labels.push_back(Label(i));
  POINT source{0, 0}, destination{100, 100};
  SIZE pushed = size;
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  const int frames = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int frame = 0; frame < frames; ++frame) {
      GpGraphics* g = nullptr;
      GdipCreateFromHDC(dc, &g);
      GdipFillRectangleI(g, back, 0, 0, size.cx, size.cy);
      for (int i = 0; i < kItems; ++i) {
        const RectF row(26, static_cast<REAL>(4 + i * kItemHeight), static_cast<REAL>(size.cx - 28), kItemHeight);
        GdipDrawString(g, labels[static_cast<size_t>(i)].c_str(), -1, font, &row, format, ink);
      }
      GdipDeleteGraphics(g);
      ::UpdateLayeredWindow(window.GetSafeHwnd(), screen, &destination, &pushed, dc, &source, 0, &blend, ULW_ALPHA);
      benchmark::DoNotOptimize(bits);
    }
  }
  GdipDeleteBrush(ink);
  GdipDeleteBrush(back);
  GdipDeleteStringFormat(format);
  GdipDeleteFont(font);
  GdipDeleteFontFamily(family);
  ::SelectObject(dc, old);
  ::DeleteObject(dib);
  ::DeleteDC(dc);
  ::ReleaseDC(window.GetSafeHwnd(), screen);
  window.DestroyWindow();
}
BENCHMARK(DirectRows)->ArgName("frames")->Arg(1)->Arg(1 + CxSkinMenu::kGlowSteps)->Unit(benchmark::kMicrosecond);

// The same frames with cairo: per frame one context, the white fill, the 20 labels in
// black centred in their rows, one push.
void CairoRows(benchmark::State& state) {
  auto sized = MakeMenu();
  sized->TrackPopup(100, 100);
  const SIZE size = sized->GetMenuSize();
  ::ShowWindow(sized->GetSafeHwnd(), SW_HIDE);

  CWnd window;
  window.CreateEx(WS_EX_LAYERED | WS_EX_TOPMOST, u"STATIC", u"", WS_POPUP | WS_VISIBLE, 100, 100, size.cx, size.cy,
                  nullptr, 0);
  HDC screen = ::GetDC(window.GetSafeHwnd());
  HDC dc = ::CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), size.cx, -size.cy, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP dib = ::CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = ::SelectObject(dc, dib);
  cairo_surface_t* surface = cairo_image_surface_create_for_data(static_cast<unsigned char*>(bits), CAIRO_FORMAT_ARGB32,
                                                                 size.cx, size.cy, size.cx * 4);
  const bench::CairoText text(9 * 96.0 / 72);
  std::vector<std::string> labels;
  for (int i = 0; i < kItems; ++i) labels.push_back(bench::Ascii(Label(i)));
  POINT source{0, 0}, destination{100, 100};
  SIZE pushed = size;
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  const int frames = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int frame = 0; frame < frames; ++frame) {
      cairo_t* cr = cairo_create(surface);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_paint(cr);
      text.Select(cr);
      cairo_set_source_rgb(cr, 0, 0, 0);
      for (int i = 0; i < kItems; ++i)
        text.Draw(cr, labels[static_cast<size_t>(i)], 26, 4 + i * kItemHeight, size.cx - 28, kItemHeight, true);
      cairo_destroy(cr);
      cairo_surface_flush(surface);
      ::UpdateLayeredWindow(window.GetSafeHwnd(), screen, &destination, &pushed, dc, &source, 0, &blend, ULW_ALPHA);
      benchmark::DoNotOptimize(bits);
    }
  }
  cairo_surface_destroy(surface);
  ::SelectObject(dc, old);
  ::DeleteObject(dib);
  ::DeleteDC(dc);
  ::ReleaseDC(window.GetSafeHwnd(), screen);
  window.DestroyWindow();
}
BENCHMARK(CairoRows)->ArgName("frames")->Arg(1)->Arg(1 + CxSkinMenu::kGlowSteps)->Unit(benchmark::kMicrosecond);

class RatioReporter : public bench::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nCPU time against the reference measured in this run (as many direct frames of the rows)\n");
    // Guards, not targets measured against users: the open measures every item in two
    // fonts, composes its outline and makes its back buffer anew, and showing and
    // placing a top-level window costs the window system its own bookkeeping; the
    // open with its ten glow ticks is eleven full frames (with glow layers on top),
    // held against eleven direct frames. Each guard sits at most 1.5x the figure of
    // a quiet run.
    PrintRatio("MenuOpen", "MenuOpen", "DirectRows/frames:1", 5.4);
    PrintRatio("MenuOpenAndGlow", "MenuOpenAndGlow", "DirectRows/frames:11", 11.8);
    std::printf("\nAgainst the same frames drawn with cairo, in this run\n");
    PrintRatio("open", "MenuOpen", "CairoRows/frames:1", 1.0);
    PrintRatio("open and glow", "MenuOpenAndGlow", "CairoRows/frames:11", 1.0);
    PrintRatio("GDI+ rows", "DirectRows/frames:1", "CairoRows/frames:1", 1.0);
  }
};

}  // namespace

int main(int argc, char** argv) {
  bench::InitializeRepeated(&argc, &argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
