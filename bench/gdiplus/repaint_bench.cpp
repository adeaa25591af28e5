// A full 800x600 back-buffer repaint (200 image draws and 50 text draws through GDI+
// into a DIB section), against a plain memcpy of the same buffer in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <gdiplus.h>

using namespace Gdiplus;

namespace {

constexpr int kW = 800, kH = 600;

struct Scene {
  Scene() {
    GdiplusStartupInput in;
    GdiplusStartup(&token, &in, nullptr);
    dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), kW, kH, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    old = SelectObject(dc, dib);
    GdipCreateBitmapFromScan0(48, 32, 0, PixelFormat32bppARGB, nullptr, &image);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 48; ++x) GdipBitmapSetPixel(image, x, y, 0x80000000u | (x * 5 << 16) | (y * 7 << 8) | 0x40);
    GdipCreateFontFamilyFromName(reinterpret_cast<const WCHAR*>(u"Tahoma"), nullptr, &family);
    GdipCreateFont(family, 11, FontStyleRegular, UnitPixel, &font);
    GdipCreateSolidFill(0xFF202020u, &brush);
  }
  ~Scene() {
    GdipDeleteBrush(brush);
    GdipDeleteFont(font);
    GdipDeleteFontFamily(family);
    GdipDisposeImage(image);
    SelectObject(dc, old);
    DeleteObject(dib);
    DeleteDC(dc);
    GdiplusShutdown(token);
  }
  void Repaint() {
    GpGraphics* g = nullptr;
    GdipCreateFromHDC(dc, &g);
    GdipSetInterpolationMode(g, InterpolationModeHighQualityBicubic);
    GdipGraphicsClear(g, 0xFFE0E0E0u);
    for (int i = 0; i < 200; ++i)
      GdipDrawImageRectRectI(g, image, (i * 37) % (kW - 64), (i * 53) % (kH - 40), 64, 40, 0, 0, 48, 32, UnitPixel,
                             nullptr, nullptr, nullptr);
    for (int i = 0; i < 50; ++i) {
      RectF r{static_cast<REAL>((i * 91) % (kW - 120)), static_cast<REAL>((i * 29) % (kH - 20)), 120, 20};
      GdipDrawString(g, reinterpret_cast<const WCHAR*>(u"Speaker fill 48 kHz"), -1, font, &r, nullptr, brush);
    }
    GdipDeleteGraphics(g);
  }
  ULONG_PTR token = 0;
  HDC dc = nullptr;
  HBITMAP dib = nullptr;
  HGDIOBJ old = nullptr;
  void* bits = nullptr;
  GpBitmap* image = nullptr;
  GpFontFamily* family = nullptr;
  GpFont* font = nullptr;
  GpSolidFill* brush = nullptr;
};

void BM_Repaint800x600(benchmark::State& state) {
  Scene scene;
  for (auto _ : state) {
    scene.Repaint();
    benchmark::DoNotOptimize(scene.bits);
  }
}
BENCHMARK(BM_Repaint800x600)->Unit(benchmark::kMillisecond);

// Reference: copying the same 800x600 32-bit buffer once.
void BM_Memcpy800x600(benchmark::State& state) {
  std::vector<uint32_t> a(kW * kH, 1), b(kW * kH);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size() * 4);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Memcpy800x600)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
