// One flip of a 400 x 300 panel in a 500 x 400 skin dialog on the headless back end:
// the twelve frames rendered by the software Direct3D 9, read back, drawn into the
// dialog's back buffer with the switch button on top and pushed. The reference
// composes the same twelve frames with cairo directly (the first panel's picture,
// the second's squeezed to the height the turning panel projects to at each angle),
// copies each into the back buffer and pushes it the same way, so the ratio shows
// what the Direct3D path costs over the pictures and pushes alone. It is held to a
// library reference's goal, <= 1.0x: the frames a user sees, drawn no slower than
// cairo draws them.
//
// The flip has no timer: it lasts as long as its twelve frames take. It is meant to
// play as an animation at the display's rate, so each frame has 1/60 s; the program
// prints the measured frame time against that budget and the flip's frames per
// second.
#include <benchmark/benchmark.h>
#include <bench/times_reporter.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <memory>
#include <vector>

#include <afxwin.h>
#include <gdiplus.h>

#include "Flip3DTransition.h"
#include "SkinDialog.h"
#include "bench/kernels.h"

using namespace Gdiplus;

namespace {

constexpr int kDialogW = 500, kDialogH = 400;
constexpr RECT kPanel{50, 50, 450, 350};
constexpr int kW = 400, kH = 300;
constexpr int kFrames = 12;
constexpr double kFrameBudgetMs = 1000.0 / 60;
const int kForwardAngles[kFrames] = {3, 6, 9, 12, 22, 32, 42, 52, 62, 72, 82, 90};

struct Library {
  Library() {
    GdiplusStartupInput in;
    GdiplusStartup(&token, &in, nullptr);
  }
  ~Library() { GdiplusShutdown(token); }
  ULONG_PTR token = 0;
};

// A picture of a panel: diagonal bands over a gradient, opaque.
std::vector<uint32_t> PanelPixels(uint32_t tint) {
  std::vector<uint32_t> pixels(static_cast<size_t>(kW) * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint32_t band = ((x + y) / 16) % 2 ? 0x30 : 0;
      const uint32_t r = ((tint >> 16) & 0xFF) * x / kW + band, g = ((tint >> 8) & 0xFF) * y / kH + band,
                     b = (tint & 0xFF) + 0;
      pixels[static_cast<size_t>(y) * kW + x] = 0xFF000000u | (std::min(r, 255u) << 16) | (std::min(g, 255u) << 8) | b;
    }
  return pixels;
}

// An element that draws its picture.
class PictureElement : public CLayerWnd {
 public:
  explicit PictureElement(uint32_t tint) : pixels_(PanelPixels(tint)) {
    GdipCreateBitmapFromScan0(kW, kH, kW * 4, PixelFormat32bppARGB, reinterpret_cast<BYTE*>(pixels_.data()), &bitmap_);
  }
  ~PictureElement() override {
    if (bitmap_) GdipDisposeImage(bitmap_);
  }
  void Paint(CDC* dc, const RECT*) override {
    GpGraphics* g = nullptr;
    if (GdipCreateFromHDC(dc->GetSafeHdc(), &g) != Ok) return;
    RECT r;
    GetClientRect(&r);
    GdipDrawImageRectI(g, bitmap_, 0, 0, r.right, r.bottom);
    GdipDeleteGraphics(g);
  }
  std::vector<uint32_t> pixels_;
  GpBitmap* bitmap_ = nullptr;
};

class SolidElement : public CLayerWnd {
 public:
  void Paint(CDC* dc, const RECT*) override {
    GpGraphics* g = nullptr;
    if (GdipCreateFromHDC(dc->GetSafeHdc(), &g) != Ok) return;
    RECT r;
    GetClientRect(&r);
    GpSolidFill* brush = nullptr;
    GdipCreateSolidFill(0xFF20B040, &brush);
    GdipFillRectangleI(g, brush, 0, 0, r.right, r.bottom);
    GdipDeleteBrush(brush);
    GdipDeleteGraphics(g);
  }
};

class BenchDialog : public CxSkinDialog {
 public:
  BenchDialog() : CxSkinDialog(201u, nullptr) {}
  BOOL OnInitDialog() override {
    const BOOL answer = CxSkinDialog::OnInitDialog();
    SetFrameSize(kDialogW, kDialogH);
    CreateFrame();
    first = new PictureElement(0xC08040);
    first->Create(kPanel, this, 0);
    second = new PictureElement(0x4080C0);
    second->Create(kPanel, this, 0);
    button = new SolidElement;
    button->Create(RECT{400, 310, 440, 340}, this, 0);
    return answer;
  }
  PictureElement* first = nullptr;
  PictureElement* second = nullptr;
  SolidElement* button = nullptr;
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
    dialog = std::make_unique<BenchDialog>();
    dialog->Create(201u, nullptr);
    ::ShowWindow(dialog->GetSafeHwnd(), SW_SHOW);
    dialog->Invalidate(1);
    Pump();
  }
  ~Scene() {
    dialog.reset();
    Pump();
  }
  std::unique_ptr<BenchDialog> dialog;
};

Library& Started() {
  static Library library;
  return library;
}

void Flip400x300(benchmark::State& state) {
  Started();
  Scene scene;
  CFlip3DTransition flip;
  flip.SetPanels(scene.dialog->first, scene.dialog->second);
  flip.SetSwitchButton(scene.dialog->button);
  if (!flip.CreateDevice()) {
    state.SkipWithError("no Direct3D device");
    return;
  }
  bool forward = true;
  for (auto _ : state) {
    benchmark::DoNotOptimize(flip.Run(forward));
    forward = !forward;
  }
  flip.ReleaseDevice();
}
BENCHMARK(Flip400x300)->Unit(benchmark::kMillisecond);

// The rows the turning panel covers at `degrees`, as the flip's perspective puts them:
// a rotation about x, then x and y scaled by 1 - angle * 0.2 / 90, seen from the
// distance at which a 12 degree view is 2 high.
void ProjectedRows(int degrees, double* top, double* bottom) {
  const double a = degrees * 0.017453292, s = 1 - degrees * 0.2 / 90, d = 1 / std::tan(0.20943952 / 2);
  const double yTop = s * std::cos(a) * d / (d + std::sin(a)), yBottom = -s * std::cos(a) * d / (d - std::sin(a));
  *top = (1 - yTop) / 2 * kH;
  *bottom = (1 - yBottom) / 2 * kH;
}

void CairoFrames400x300(benchmark::State& state) {
  Started();
  Scene scene;
  BenchDialog* dialog = scene.dialog.get();
  std::vector<uint32_t> firstPixels = PanelPixels(0xC08040), secondPixels = PanelPixels(0x4080C0);
  cairo_surface_t* first = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(firstPixels.data()),
                                                               CAIRO_FORMAT_ARGB32, kW, kH, kW * 4);
  cairo_surface_t* second = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(secondPixels.data()),
                                                                CAIRO_FORMAT_ARGB32, kW, kH, kW * 4);
  cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  GpBitmap* frameBitmap = nullptr;
  GdipCreateBitmapFromScan0(kW, kH, 0, PixelFormat32bppARGB, nullptr, &frameBitmap);
  HWND hwnd = dialog->GetSafeHwnd();
  CDC* back = dialog->GetBackBufferDC();
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  double tops[kFrames], bottoms[kFrames];
  for (int i = 0; i < kFrames; ++i) ProjectedRows(kForwardAngles[i], &tops[i], &bottoms[i]);

  for (auto _ : state) {
    for (int i = 0; i < kFrames; ++i) {
      cairo_t* cr = cairo_create(frame);
      cairo_set_source_surface(cr, first, 0, 0);
      cairo_paint(cr);
      cairo_translate(cr, 0, tops[i]);
      cairo_scale(cr, 1, std::max(bottoms[i] - tops[i], 0.001) / kH);
      cairo_set_source_surface(cr, second, 0, 0);
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
      cairo_paint(cr);
      cairo_destroy(cr);
      cairo_surface_flush(frame);

      // Into a GDI+ bitmap, drawn into the back buffer with the button, pushed.
      const GpRect whole{0, 0, kW, kH};
      BitmapData data{};
      if (GdipBitmapLockBits(frameBitmap, &whole, ImageLockModeWrite, PixelFormat32bppARGB, &data) == Ok) {
        const unsigned char* source = cairo_image_surface_get_data(frame);
        const int pitch = cairo_image_surface_get_stride(frame);
        for (int y = 0; y < kH; ++y)
          std::memcpy(static_cast<BYTE*>(data.Scan0) + static_cast<ptrdiff_t>(data.Stride) * y, source + pitch * y,
                      4 * kW);
        GdipBitmapUnlockBits(frameBitmap, &data);
      }
      GpGraphics* g = nullptr;
      if (GdipCreateFromHDC(back->GetSafeHdc(), &g) == Ok) {
        GdipDrawImageRectI(g, frameBitmap, kPanel.left, kPanel.top, kW, kH);
        GdipDeleteGraphics(g);
      }
      POINT saved;
      ::GetViewportOrgEx(back->GetSafeHdc(), &saved);
      ::SetViewportOrgEx(back->GetSafeHdc(), 400, 310, nullptr);
      dialog->button->Paint(back, nullptr);
      ::SetViewportOrgEx(back->GetSafeHdc(), saved.x, saved.y, nullptr);
      HDC screen = ::GetDC(hwnd);
      RECT window;
      ::GetWindowRect(hwnd, &window);
      POINT destination{window.left, window.top}, origin{0, 0};
      SIZE size{window.right - window.left, window.bottom - window.top};
      ::UpdateLayeredWindow(hwnd, screen, &destination, &size, back->GetSafeHdc(), &origin, 0, &blend, ULW_ALPHA);
      ::ReleaseDC(hwnd, screen);
    }
    benchmark::ClobberMemory();
  }
  GdipDisposeImage(frameBitmap);
  cairo_surface_destroy(frame);
  cairo_surface_destroy(second);
  cairo_surface_destroy(first);
}
BENCHMARK(CairoFrames400x300)->Unit(benchmark::kMillisecond);

class RatioReporter : public bench::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double flip = TimeOf("Flip400x300");
    if (flip <= 0) return;
    const double frame = flip / kFrames;
    std::printf("\nOne flip of a 400 x 300 panel: %d frames in %.2f ms, %.0f frames per second\n", kFrames, flip,
                1000 / frame);
    std::printf("%-24s %7.2fx %-22s goal <= 1.0x: %s\n", "frame time", frame / kFrameBudgetMs, "1/60 s budget",
                frame <= kFrameBudgetMs ? "met" : "NOT met");
    PrintRatio("flip", "Flip400x300", "CairoFrames400x300", 1.0);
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
