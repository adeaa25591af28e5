// A full 800x600 back-buffer repaint (a clear, 200 image draws enlarged 4:3 with the
// high-quality bicubic mode and 50 text draws) through GDI+ into a bottom-up DIB
// section, against two references timed the same way in the same run: a memcpy of
// the frame, and the same scene drawn with cairo directly into the same buffer (the
// same images, sizes, filter and text). Before timing, both scenes are drawn once and
// must give the same pixels.
#include <benchmark/benchmark.h>
#include <bench/times_reporter.h>

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gdiplus.h>

#include "platform/bicubic.h"
#include "bench/kernels.h"

using namespace Gdiplus;

namespace {

constexpr int kW = 800, kH = 600;
constexpr int kImageW = 48, kImageH = 32, kDrawW = 64, kDrawH = 40;
constexpr int kImages = 200, kTexts = 50;
constexpr double kEm = 11;
constexpr ARGB kClear = 0xFFE0E0E0u, kInk = 0xFF202020u;
const char16_t kText16[] = u"Speaker fill 48 kHz";
const char kText8[] = "Speaker fill 48 kHz";

int ImageX(int i) { return (i * 37) % (kW - 64); }
int ImageY(int i) { return (i * 53) % (kH - 40); }
RectF TextRect(int i) {
  return RectF{static_cast<REAL>((i * 91) % (kW - 120)), static_cast<REAL>((i * 29) % (kH - 20)), 120, 20};
}

// A bottom-up 32-bit DIB section selected into a memory DC.
struct Frame {
  Frame() {
    dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), kW, kH, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    old = SelectObject(dc, dib);
  }
  ~Frame() {
    SelectObject(dc, old);
    DeleteObject(dib);
    DeleteDC(dc);
  }
  const uint32_t* Pixels() const { return static_cast<const uint32_t*>(bits); }
  HDC dc = nullptr;
  HBITMAP dib = nullptr;
  HGDIOBJ old = nullptr;
  void* bits = nullptr;
};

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

// The scene through GDI+.
struct GdiplusScene {
  GdiplusScene() {
    Started();
    GdipCreateBitmapFromScan0(kImageW, kImageH, 0, PixelFormat32bppARGB, nullptr, &image);
    for (int y = 0; y < kImageH; ++y)
      for (int x = 0; x < kImageW; ++x)
        GdipBitmapSetPixel(image, x, y, 0x80000000u | (x * 5 << 16) | (y * 7 << 8) | 0x40);
    GdipCreateFontFamilyFromName(reinterpret_cast<const WCHAR*>(u"Tahoma"), nullptr, &family);
    GdipCreateFont(family, static_cast<REAL>(kEm), FontStyleRegular, UnitPixel, &font);
    GdipCreateSolidFill(kInk, &brush);
  }
  ~GdiplusScene() {
    GdipDeleteBrush(brush);
    GdipDeleteFont(font);
    GdipDeleteFontFamily(family);
    GdipDisposeImage(image);
  }
  void Draw(HDC dc) {
    GpGraphics* g = nullptr;
    GdipCreateFromHDC(dc, &g);
    GdipSetInterpolationMode(g, InterpolationModeHighQualityBicubic);
    GdipGraphicsClear(g, kClear);
    for (int i = 0; i < kImages; ++i)
      GdipDrawImageRectRectI(g, image, ImageX(i), ImageY(i), kDrawW, kDrawH, 0, 0, kImageW, kImageH, UnitPixel, nullptr,
                             nullptr, nullptr);
    for (int i = 0; i < kTexts; ++i) {
      RectF r = TextRect(i);
      GdipDrawString(g, reinterpret_cast<const WCHAR*>(kText16), -1, font, &r, nullptr, brush);
    }
    GdipDeleteGraphics(g);
  }
  GpBitmap* image = nullptr;
  GpFontFamily* family = nullptr;
  GpFont* font = nullptr;
  GpSolidFill* brush = nullptr;
};

// The same scene with cairo alone: the same premultiplied image pixels, the same
// resampler, the same face, size, hinting and anti-aliasing, and the text where
// GDI+'s layout puts it (a sixth of the em in from the left, the family's ascent
// down from the top), clipped to its rectangle.
struct CairoScene {
  CairoScene() {
    GdiplusScene source;
    BitmapData data{};
    GdipBitmapLockBits(source.image, nullptr, ImageLockModeRead, PixelFormat32bppPARGB, &data);
    image.assign(static_cast<const uint32_t*>(data.Scan0),
                 static_cast<const uint32_t*>(data.Scan0) + kImageW * kImageH);
    GdipBitmapUnlockBits(source.image, &data);
    UINT16 cellAscent = 0, emHeight = 0;
    GdipGetCellAscent(source.family, FontStyleRegular, &cellAscent);
    GdipGetEmHeight(source.family, FontStyleRegular, &emHeight);
    ascent = cellAscent * (kEm / emHeight);
    scaled.resize(static_cast<size_t>(kDrawW) * kDrawH);
  }
  void Draw(void* bits) {
    cairo_surface_t* s =
        cairo_image_surface_create_for_data(static_cast<unsigned char*>(bits), CAIRO_FORMAT_ARGB32, kW, kH, kW * 4);
    cairo_t* cr = cairo_create(s);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0xE0 / 255.0, 0xE0 / 255.0, 0xE0 / 255.0, 1);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    // Each draw resamples as GDI+ does for it: the image enlarged 4:3 onto whole
    // pixels, rows of the bottom-up buffer running upwards in the picture.
    const double toSource[6] = {double(kImageW) / kDrawW, 0, 0, -double(kImageH) / kDrawH, 0, double(kImageH)};
    for (int i = 0; i < kImages; ++i) {
      platform::gdiplus::ResampleBicubic(image.data(), kImageW, kImageH, kImageW * 4,
                                         platform::gdiplus::Edge::Transparent, toSource, scaled.data(), kDrawW, kDrawH,
                                         kDrawW * 4);
      cairo_surface_t* part = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(scaled.data()),
                                                                  CAIRO_FORMAT_ARGB32, kDrawW, kDrawH, kDrawW * 4);
      const int x = ImageX(i), y = kH - ImageY(i) - kDrawH;
      cairo_set_source_surface(cr, part, x, y);
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
      cairo_rectangle(cr, x, y, kDrawW, kDrawH);
      cairo_fill(cr);
      cairo_surface_destroy(part);
    }
    cairo_matrix_t flip;
    cairo_matrix_init(&flip, 1, 0, 0, -1, 0, kH);
    cairo_set_matrix(cr, &flip);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, kEm);
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr, o);
    cairo_font_options_destroy(o);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    cairo_set_source_rgba(cr, 0x20 / 255.0, 0x20 / 255.0, 0x20 / 255.0, 1);
    for (int i = 0; i < kTexts; ++i) {
      RectF r = TextRect(i);
      cairo_save(cr);
      cairo_rectangle(cr, r.X, r.Y, r.Width, r.Height);
      cairo_clip(cr);
      cairo_move_to(cr, r.X + kEm / 6.0, r.Y + ascent);
      cairo_show_text(cr, kText8);
      cairo_restore(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(s);
    cairo_surface_destroy(s);
  }
  std::vector<uint32_t> image, scaled;
  double ascent = 0;
};

void Repaint800x600(benchmark::State& state) {
  Frame frame;
  GdiplusScene scene;
  for (auto _ : state) {
    scene.Draw(frame.dc);
    benchmark::DoNotOptimize(frame.bits);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Repaint800x600)->Unit(benchmark::kMillisecond);

void DirectCairo800x600(benchmark::State& state) {
  Frame frame;
  CairoScene scene;
  for (auto _ : state) {
    scene.Draw(frame.bits);
    benchmark::DoNotOptimize(frame.bits);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(DirectCairo800x600)->Unit(benchmark::kMillisecond);

// Copying the same 800x600 32-bit frame once.
void Memcpy800x600(benchmark::State& state) {
  std::vector<uint32_t> a(kW * kH, 1), b(kW * kH);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size() * 4);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Memcpy800x600)->Unit(benchmark::kMillisecond);

// Both scenes once into frames of their own: the count of pixels that differ.
long DifferingPixels() {
  Frame viaGdiplus, viaCairo;
  GdiplusScene gdiplus;
  CairoScene cairo;
  gdiplus.Draw(viaGdiplus.dc);
  cairo.Draw(viaCairo.bits);
  long differing = 0;
  for (int i = 0; i < kW * kH; ++i) differing += viaGdiplus.Pixels()[i] != viaCairo.Pixels()[i];
  return differing;
}

// The console reporter that also prints the ratios against the references once
// every benchmark has run.
class RatioReporter : public bench::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nCPU time against the references measured in this run\n");
    PrintRatio("Repaint800x600", "Repaint800x600", "Memcpy800x600", 40.0);
    PrintRatio("Repaint800x600", "Repaint800x600", "DirectCairo800x600", 1.0);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // On a shared machine the load drifts during a run: unless told otherwise, each
  // benchmark runs five times with the runs of all of them interleaved at random, and
  // the ratios compare the medians.
  bench::InitializeRepeated(&argc, &argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const long differing = DifferingPixels();
  std::printf("GDI+ and direct cairo scenes: %s (%ld of %d pixels differ)\n", differing ? "DIFFERENT" : "same pixels",
              differing, kW * kH);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return differing ? 1 : 0;
}
