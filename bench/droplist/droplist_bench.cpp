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
//
// No goal number is given for the list; the program guards against regressions with
// goals at most 1.5x the figures of a quiet run: 2.6x for the opening (which also
// builds the back buffer and shows, activates and hides a window, none of which the
// reference does) and 1.9x for a wheel step.
#include <benchmark/benchmark.h>
#include <bench/times_reporter.h>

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

class RatioReporter : public bench::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nCPU time against the reference measured in this run (guard goals, no stated target)\n");
    PrintRatio("open and close", "DropListOpen", "DirectRows", 2.6);
    PrintRatio("wheel step", "DropListWheel", "DirectRows", 1.9);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
