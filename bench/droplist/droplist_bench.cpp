// A drop list of 200 items (20 pixels each, eight rows shown, a scroll bar with its two
// buttons) in a 160 x 168 popup owned by a skin dialog on the headless back end:
//  - DropListOpen: one opening as the combo box makes it (size, back buffer, place,
//    show: layout, whole paint, push) and the close that reports the choice;
//  - DropListWheel: one wheel message (one item further, whole repaint, push).
// The reference, DirectRows, draws what one opening shows straight into the list's
// back buffer with GDI+: the list's colour, the eight visible rows' images and texts
// in the list's font and format, the bar, thumb and button images, and pushes the
// buffer the same way. The ratios show what the list's layers (layout, memory DC,
// element walk, per-item graphics, tip bookkeeping) cost over the pictures alone.
// CairoRows draws the same opening with cairo directly into the same back buffer (the
// images decoded by cairo, drawn bilinear with their edges held, the texts in the face,
// size and options the list's font is drawn with) and pushes it the same way: the
// library a program without GDI+ would draw its list with.
//
// No goal number is given for the list; the program guards against regressions with
// goals at most 1.5x the figures of a quiet run: 2.6x for the opening (which also
// builds the back buffer and shows, activates and hides a window, none of which the
// reference does) and 1.9x for a wheel step.
#include <benchmark/benchmark.h>
#include <bench/cairo_text.h>
#include <bench/times_reporter.h>

#include <cairo.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <afxwin.h>
#include <gdiplus.h>

#include "SkinDialog.h"
#include "SkinDrawing.h"
#include "SkinDropList.h"
#include "SkinCtrl.h"
#include "platform/gdi_test.h"
#include "bench/kernels.h"

using namespace Gdiplus;

namespace {

constexpr int kItems = 200, kItemHeight = 20, kRows = 8;
constexpr int kW = 160, kH = kRows * kItemHeight + 8;  // margins 2, 3, 4, 5
constexpr int kBarW = 10, kButtonH = 8, kThumbH = 16;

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

// A folder of one-colour PNG images.
struct Images {
  Images() {
    folder = std::filesystem::temp_directory_path() / ("droplist_bench_" + std::to_string(::GetCurrentProcessId()));
    std::filesystem::create_directories(folder);
    Write("normal.png", 8, 8, 0xFF808080);
    Write("highlight.png", 8, 8, 0xFF2040C0);
    Write("bar.png", kBarW, 100, 0xFF404040);
    Write("thumb.png", kBarW, kThumbH, 0xFFC00000);
    Write("button.png", kBarW, kButtonH, 0xFF00A000);
  }
  ~Images() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  void Write(const std::string& name, int w, int h, uint32_t bgra) {
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, bgra);
    platform::win32::gdi::test::SavePng((folder / name).string(), pixels, w, h, false);
  }
  std::u16string Path(const std::string& name) const {
    const std::string p = (folder / name).string();
    return std::u16string(p.begin(), p.end());
  }
  std::filesystem::path folder;
};

std::u16string ItemText(int i) { return u"Speaker set " + std::u16string(1, u'A' + i % 26) + u" 48 kHz"; }

class Listener : public IxSkinComboBoxListener {
 public:
  int OnComboBoxSelect(const std::u16string&, int index) override { return last = index; }
  int last = 0;
};

class Host : public CxSkinDialog {
 public:
  Host() : CxSkinDialog(201u, nullptr) {}
  BOOL OnInitDialog() override {
    const BOOL answer = CxSkinDialog::OnInitDialog();
    SetFrameSize(300, 300);
    CreateFrame();
    return answer;
  }
};

void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

struct Scene {
  Scene() {
    Started();
    host = std::make_unique<Host>();
    host->Create(201u, nullptr);
    ::ShowWindow(host->GetSafeHwnd(), SW_SHOW);
    Pump();
    list = std::make_unique<CxSkinDropList>();
    list->SetListener(&listener);
    list->SetItemHeight(kItemHeight);
    list->SetMargin(2, 3, 4, 5);
    list->SetItemImage(0, images.Path("normal.png"));
    list->SetItemImage(1, images.Path("highlight.png"));
    list->SetScrollBkImage(images.Path("bar.png"));
    list->SetScrollThumbImage(images.Path("thumb.png"));
    list->SetScrollButtonImage(images.Path("button.png"), 1, 0);
    list->SetScrollButtonImage(images.Path("button.png"), 0, 0);
    for (int i = 0; i < kItems; ++i) list->AddItem(ItemText(i));
    list->SetCurSel(0);
    list->CreateListWindow(host.get(), kW, kH);
  }
  ~Scene() {
    list.reset();
    host.reset();
    Pump();
  }
  void Open() {
    list->SetFrameSize(kW, kH);
    list->Create();
    ::MoveWindow(list->GetSafeHwnd(), 250, 150, kW, kH, TRUE);
    list->CWnd::ShowWindow(SW_SHOW);
  }
  void Close() { list->CWnd::ShowWindow(SW_HIDE); }

  Images images;
  Listener listener;
  std::unique_ptr<Host> host;
  std::unique_ptr<CxSkinDropList> list;
};

void DropListOpen(benchmark::State& state) {
  Scene scene;
  for (auto _ : state) {
    scene.Open();
    scene.Close();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(DropListOpen)->Unit(benchmark::kMicrosecond);

void DropListWheel(benchmark::State& state) {
  Scene scene;
  scene.Open();
  HWND hwnd = scene.list->GetSafeHwnd();
  int steps = 0;
  for (auto _ : state) {
    // Down through the list and back up, one item per message.
    const short delta = (steps++ / (kItems - kRows)) % 2 ? 120 : -120;
    ::SendMessageW(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(delta)), MAKELPARAM(300, 200));
    benchmark::ClobberMemory();
  }
  scene.Close();
}
BENCHMARK(DropListWheel)->Unit(benchmark::kMicrosecond);

// What an opening shows, drawn directly into the list's back buffer and pushed.
void DirectRows(benchmark::State& state) {
  Scene scene;
  scene.Open();
  HWND hwnd = scene.list->GetSafeHwnd();
  CDC* back = scene.list->GetBackBufferDC();
  SkinBitmap* normal = LoadBitmapFromFile(scene.images.Path("normal.png").c_str());
  SkinBitmap* highlight = LoadBitmapFromFile(scene.images.Path("highlight.png").c_str());
  SkinBitmap* bar = LoadBitmapFromFile(scene.images.Path("bar.png").c_str());
  SkinBitmap* thumb = LoadBitmapFromFile(scene.images.Path("thumb.png").c_str());
  SkinBitmap* button = LoadBitmapFromFile(scene.images.Path("button.png").c_str());
  GpFont* font = scene.list->GetState(0)->font;
  GpStringFormat* format = nullptr;
  GdipCreateStringFormat(StringFormatFlagsNoWrap, 0, &format);
  GdipSetStringFormatTrimming(format, StringTrimmingEllipsisCharacter);
  GdipSetStringFormatLineAlign(format, StringAlignmentCenter);
  GpSolidFill* text = nullptr;
  GdipCreateSolidFill(0xFF000000, &text);
  GpSolidFill* fill = nullptr;
  GdipCreateSolidFill(0xFF000000, &fill);
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  const int itemsRight = kW - 4 - kBarW;
  for (auto _ : state) {
    GpGraphics* g = nullptr;
    if (GdipCreateFromHDC(back->GetSafeHdc(), &g) != Ok) break;
    GdipFillRectangleI(g, fill, 0, 0, kW, kH);
    for (int r = 0; r < kRows; ++r) {
      const int y = 3 + r * kItemHeight;
      GdipDrawImageRectI(g, (r == 0 ? highlight : normal)->handle, 2, y, itemsRight - 2, kItemHeight);
      const std::u16string s = ItemText(r);
      const RectF box{2, static_cast<REAL>(y), static_cast<REAL>(itemsRight - 2), kItemHeight};
      GdipDrawString(g, s.c_str(), static_cast<INT>(s.size()), font, &box, format, text);
    }
    GdipDrawImageRectI(g, bar->handle, itemsRight, 3 + kButtonH, kBarW, kH - 8 - 2 * kButtonH);
    GdipDrawImageRectI(g, thumb->handle, itemsRight, 3 + kButtonH, kBarW, kThumbH);
    GdipDrawImageRectI(g, button->handle, itemsRight, 3, kBarW, kButtonH);
    GdipDrawImageRectI(g, button->handle, itemsRight, kH - 5 - kButtonH, kBarW, kButtonH);
    GdipDeleteGraphics(g);
    HDC screen = ::GetDC(hwnd);
    RECT window;
    ::GetWindowRect(hwnd, &window);
    POINT destination{window.left, window.top}, origin{0, 0};
    SIZE size{kW, kH};
    ::UpdateLayeredWindow(hwnd, screen, &destination, &size, back->GetSafeHdc(), &origin, 0, &blend, ULW_ALPHA);
    ::ReleaseDC(hwnd, screen);
    benchmark::ClobberMemory();
  }
  GdipDeleteBrush(fill);
  GdipDeleteBrush(text);
  GdipDeleteStringFormat(format);
  for (SkinBitmap* b : {normal, highlight, bar, thumb, button}) delete b;
  scene.Close();
}
BENCHMARK(DirectRows)->Unit(benchmark::kMicrosecond);

// `image` stretched over the rectangle, as GDI+'s default bilinear draw shows it.
void CairoImage(cairo_t* cr, cairo_surface_t* image, double x, double y, double w, double h) {
  cairo_save(cr);
  cairo_rectangle(cr, x, y, w, h);
  cairo_clip(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, w / cairo_image_surface_get_width(image), h / cairo_image_surface_get_height(image));
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint(cr);
  cairo_restore(cr);
}

void CairoRows(benchmark::State& state) {
  Scene scene;
  scene.Open();
  HWND hwnd = scene.list->GetSafeHwnd();
  CDC* back = scene.list->GetBackBufferDC();
  DIBSECTION section{};
  if (::GetObjectW(::GetCurrentObject(back->GetSafeHdc(), OBJ_BITMAP), sizeof section, &section) != sizeof section ||
      section.dsBm.bmBits == nullptr || section.dsBm.bmWidth < kW || section.dsBm.bmHeight < kH) {
    state.SkipWithError("the list's back buffer is not a DIB section");
    scene.Close();
    return;
  }
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(static_cast<unsigned char*>(section.dsBm.bmBits), CAIRO_FORMAT_ARGB32,
                                          section.dsBm.bmWidth, section.dsBm.bmHeight, section.dsBm.bmWidthBytes);
  auto load = [&](const char* name) {
    const std::u16string path = scene.images.Path(name);
    return cairo_image_surface_create_from_png(std::string(path.begin(), path.end()).c_str());
  };
  cairo_surface_t* normal = load("normal.png");
  cairo_surface_t* highlight = load("highlight.png");
  cairo_surface_t* bar = load("bar.png");
  cairo_surface_t* thumb = load("thumb.png");
  cairo_surface_t* button = load("button.png");
  REAL em = 0;
  Unit unit = UnitPixel;
  GdipGetFontSize(scene.list->GetState(0)->font, &em);
  GdipGetFontUnit(scene.list->GetState(0)->font, &unit);
  const bench::CairoText text(unit == UnitPoint ? em * 96.0 / 72 : em);
  std::vector<std::string> labels;
  for (int r = 0; r < kRows; ++r) labels.push_back(bench::Ascii(ItemText(r)));
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  const int itemsRight = kW - 4 - kBarW;
  for (auto _ : state) {
    cairo_t* cr = cairo_create(surface);
    cairo_rectangle(cr, 0, 0, kW, kH);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_fill(cr);
    text.Select(cr);
    for (int r = 0; r < kRows; ++r) {
      const int y = 3 + r * kItemHeight;
      CairoImage(cr, r == 0 ? highlight : normal, 2, y, itemsRight - 2, kItemHeight);
      cairo_set_source_rgb(cr, 0, 0, 0);
      text.Draw(cr, labels[static_cast<size_t>(r)], 2, y, itemsRight - 2, kItemHeight, true);
    }
    CairoImage(cr, bar, itemsRight, 3 + kButtonH, kBarW, kH - 8 - 2 * kButtonH);
    CairoImage(cr, thumb, itemsRight, 3 + kButtonH, kBarW, kThumbH);
    CairoImage(cr, button, itemsRight, 3, kBarW, kButtonH);
    CairoImage(cr, button, itemsRight, kH - 5 - kButtonH, kBarW, kButtonH);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    HDC screen = ::GetDC(hwnd);
    RECT window;
    ::GetWindowRect(hwnd, &window);
    POINT destination{window.left, window.top}, origin{0, 0};
    SIZE size{kW, kH};
    ::UpdateLayeredWindow(hwnd, screen, &destination, &size, back->GetSafeHdc(), &origin, 0, &blend, ULW_ALPHA);
    ::ReleaseDC(hwnd, screen);
    benchmark::ClobberMemory();
  }
  for (cairo_surface_t* s : {normal, highlight, bar, thumb, button, surface}) cairo_surface_destroy(s);
  scene.Close();
}
BENCHMARK(CairoRows)->Unit(benchmark::kMicrosecond);

class RatioReporter : public bench::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nCPU time against the reference measured in this run (guard goals, no stated target)\n");
    PrintRatio("open and close", "DropListOpen", "DirectRows", 2.6);
    PrintRatio("wheel step", "DropListWheel", "DirectRows", 1.9);
    std::printf("\nAgainst the same opening drawn with cairo, in this run\n");
    PrintRatio("open and close", "DropListOpen", "CairoRows", 1.0);
    PrintRatio("wheel step", "DropListWheel", "CairoRows", 1.0);
    PrintRatio("GDI+ rows", "DirectRows", "CairoRows", 1.0);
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
