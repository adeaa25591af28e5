// Clip changes on an 800x600 back buffer: the banded gradient fill of a shape (a
// rectangle clip per band, then the saved clip region put back) and an excluded
// rectangle, each followed by a fill through the clip.
#include <benchmark/benchmark.h>

#include <gdiplus.h>

using namespace Gdiplus;

namespace {

constexpr int kW = 800, kH = 600;

struct Canvas {
  Canvas() {
    GdiplusStartupInput in;
    GdiplusStartup(&token, &in, nullptr);
    GdipCreateBitmapFromScan0(kW, kH, 0, PixelFormat32bppARGB, nullptr, &bitmap);
    GdipGetImageGraphicsContext(bitmap, &g);
    GdipCreateSolidFill(0x80204060u, &brush);
  }
  ~Canvas() {
    GdipDeleteBrush(brush);
    GdipDeleteGraphics(g);
    GdipDisposeImage(bitmap);
    GdiplusShutdown(token);
  }
  ULONG_PTR token = 0;
  GpBitmap* bitmap = nullptr;
  GpGraphics* g = nullptr;
  GpSolidFill* brush = nullptr;
};

void BM_GradientBands(benchmark::State& state) {
  Canvas c;
  GdipTranslateWorldTransform(c.g, 300, 200, MatrixOrderPrepend);
  GpRegion* saved = nullptr;
  GdipCreateRegion(&saved);
  for (auto _ : state) {
    GdipGetClip(c.g, saved);
    for (int band = 0; band < 3; ++band) {
      GdipSetClipRect(c.g, 0, band * 20.0f, 200, 20, CombineModeReplace);
      GdipFillRectangle(c.g, c.brush, 0, 0, 200, 60);
    }
    GdipSetClipRegion(c.g, saved, CombineModeReplace);
  }
  GdipDeleteRegion(saved);
}
BENCHMARK(BM_GradientBands);

void BM_ExcludedRectangle(benchmark::State& state) {
  Canvas c;
  for (auto _ : state) {
    GdipSetClipRectI(c.g, 100, 100, 400, 300, CombineModeReplace);
    GdipSetClipRectI(c.g, 200, 150, 100, 100, CombineModeExclude);
    GdipFillRectangleI(c.g, c.brush, 0, 0, kW, kH);
  }
}
BENCHMARK(BM_ExcludedRectangle);

}  // namespace

BENCHMARK_MAIN();
