// The text box at 100 and 1,000 characters: a paint of a focused box with its caret at
// the end (the text scrolled so that the caret shows) into a 32-bit DIB section, the
// same after a change of the text (what typing costs: the box keeps the widths it
// measured only while its text stays), and XToChar in the middle of the box. References in the same run: one GDI+ draw of the
// characters the box shows (from its first visible one to the caret at the end) with
// the box's font and format into the same buffer (what the paint cannot do with
// less), and one GDI+ measurement of the whole text (the unit every caret and hit
// computation is made of). And the same characters drawn with cairo directly, with
// the face, size and options the box's font is drawn with, into the same buffer: the
// library a program without GDI+ would draw its text with.
#include <benchmark/benchmark.h>
#include <bench/cairo_text.h>
#include <bench/times_reporter.h>

#include <cairo.h>

#include <cstdio>
#include <memory>
#include <string>

#include <afxwin.h>
#include <gdiplus.h>

#include "SkinTextBox.h"
#include "bench/kernels.h"

using namespace Gdiplus;

namespace {

constexpr int kW = 400, kH = 24;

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

struct Frame {
  Frame() {
    dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), kW, -kH, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    old = SelectObject(dc, dib);
  }
  ~Frame() {
    SelectObject(dc, old);
    DeleteObject(dib);
    DeleteDC(dc);
  }
  HDC dc = nullptr;
  HBITMAP dib = nullptr;
  HGDIOBJ old = nullptr;
  void* bits = nullptr;
};

std::u16string Text(int n) {
  static const char16_t kWords[] = u"Bass boost 48 kHz speaker fill ";
  std::u16string text;
  while (static_cast<int>(text.size()) < n) text += kWords;
  text.resize(static_cast<size_t>(n));
  return text;
}

// A created box holding `n` characters with its caret at the end.
std::unique_ptr<CxSkinTextBox> MakeBox(int n) {
  Started();
  auto box = std::make_unique<CxSkinTextBox>();
  box->SetWidth(kW);
  box->SetHeight(kH);
  box->SetMaxLength(2000);
  box->SetForegroundColor(0xFF202020);
  box->SetTextHorizontalAlignment(0);
  box->Create();
  box->SetText(Text(n), 0);
  box->SetCaretPosition(n, n);
  return box;
}

void TextBoxPaint(benchmark::State& state) {
  auto box = MakeBox(static_cast<int>(state.range(0)));
  Frame frame;
  CDC* dc = CDC::FromHandle(frame.dc);
  for (auto _ : state) {
    box->Paint(dc, nullptr);
    benchmark::DoNotOptimize(frame.bits);
  }
}
BENCHMARK(TextBoxPaint)->ArgName("chars")->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A typed character and the paint that shows it: the text changes at every step (its
// last character alternates), so nothing measured for the step before holds.
void TextBoxEditAndPaint(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto box = MakeBox(n);
  std::u16string texts[2] = {Text(n), Text(n)};
  texts[1].back() = u'x';
  Frame frame;
  CDC* dc = CDC::FromHandle(frame.dc);
  int step = 0;
  for (auto _ : state) {
    box->SetText(texts[++step & 1], 0);
    box->SetCaretPosition(n, n);
    box->Paint(dc, nullptr);
    benchmark::DoNotOptimize(frame.bits);
  }
}
BENCHMARK(TextBoxEditAndPaint)->ArgName("chars")->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void TextBoxXToChar(benchmark::State& state) {
  auto box = MakeBox(static_cast<int>(state.range(0)));
  bool trailing = false;
  for (auto _ : state) benchmark::DoNotOptimize(box->XToChar(kW / 2, &trailing));
}
BENCHMARK(TextBoxXToChar)->ArgName("chars")->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The references, with the box's font (the default face at 10 points) and format.
struct Direct {
  Direct() {
    Started();
    GpFontFamily* family = nullptr;
    if (GdipCreateFontFamilyFromName(CxSkinCtrl::DefaultFontFace().c_str(), nullptr, &family) != Ok)
      GdipGetGenericFontFamilySansSerif(&family);
    GdipCreateFont(family, 10, 0, UnitPoint, &font);
    GdipDeleteFontFamily(family);
    GpStringFormat* generic = nullptr;
    GdipStringFormatGetGenericTypographic(&generic);
    GdipCloneStringFormat(generic, &format);
    GdipSetStringFormatFlags(format, StringFormatFlagsNoWrap | StringFormatFlagsMeasureTrailingSpaces);
    GdipCreateSolidFill(0xFF202020, &brush);
  }
  ~Direct() {
    GdipDeleteBrush(brush);
    GdipDeleteStringFormat(format);
    GdipDeleteFont(font);
  }
  GpFont* font = nullptr;
  GpStringFormat* format = nullptr;
  GpSolidFill* brush = nullptr;
};

void DrawStringDirect(benchmark::State& state) {
  Direct direct;
  Frame frame;
  // Only what the box shows: the text from the box's first visible character.
  const auto box = MakeBox(static_cast<int>(state.range(0)));
  const std::u16string text = Text(static_cast<int>(state.range(0))).substr(static_cast<size_t>(box->GetFirstVisible()));
  GpGraphics* g = nullptr;
  GdipCreateFromHDC(frame.dc, &g);
  const RectF layout(3, 3, kW - 6, kH - 6);
  for (auto _ : state) GdipDrawString(g, text.c_str(), -1, direct.font, &layout, direct.format, direct.brush);
  GdipDeleteGraphics(g);
}
BENCHMARK(DrawStringDirect)->ArgName("chars")->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void DrawStringCairo(benchmark::State& state) {
  Frame frame;
  const auto box = MakeBox(static_cast<int>(state.range(0)));
  const std::string text =
      bench::Ascii(Text(static_cast<int>(state.range(0))).substr(static_cast<size_t>(box->GetFirstVisible())));
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(static_cast<unsigned char*>(frame.bits), CAIRO_FORMAT_ARGB32, kW, kH, kW * 4);
  const bench::CairoText cairoText(10 * 96.0 / 72);
  for (auto _ : state) {
    cairo_t* cr = cairo_create(surface);
    cairoText.Select(cr);
    cairo_set_source_rgb(cr, 0x20 / 255.0, 0x20 / 255.0, 0x20 / 255.0);
    cairoText.Draw(cr, text, 3, 3, kW - 6, kH - 6, false);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(frame.bits);
  }
  cairo_surface_destroy(surface);
}
BENCHMARK(DrawStringCairo)->ArgName("chars")->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void MeasureStringDirect(benchmark::State& state) {
  Direct direct;
  Frame frame;
  const std::u16string text = Text(static_cast<int>(state.range(0)));
  GpGraphics* g = nullptr;
  GdipCreateFromHDC(frame.dc, &g);
  const RectF layout(3, 3, 1.0e7f, kH - 6);
  RectF box;
  for (auto _ : state) {
    GdipMeasureString(g, text.c_str(), -1, direct.font, &layout, direct.format, &box, nullptr, nullptr);
    benchmark::DoNotOptimize(box);
  }
  GdipDeleteGraphics(g);
}
BENCHMARK(MeasureStringDirect)->ArgName("chars")->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

class RatioReporter : public bench::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nCPU time against the references measured in this run\n");
    // Guards against regressions, each at most 1.5x the figure of a quiet run.
    struct Guard {
      const char* arg;
      double paint, hit;
    };
    for (const Guard& g : {Guard{"chars:100", 3.3, 7.1}, Guard{"chars:1000", 9.1, 3.5}}) {
      const std::string arg(g.arg);
      PrintRatio(("TextBoxPaint/" + arg).c_str(), ("TextBoxPaint/" + arg).c_str(), ("DrawStringDirect/" + arg).c_str(),
                 g.paint);
      PrintRatio(("TextBoxXToChar/" + arg).c_str(), ("TextBoxXToChar/" + arg).c_str(),
                 ("MeasureStringDirect/" + arg).c_str(), g.hit);
    }
    std::printf("\nAgainst cairo drawing the same characters, in this run\n");
    for (const char* arg : {"chars:100", "chars:1000"}) {
      const std::string a(arg);
      PrintRatio("paint " + a, "TextBoxPaint/" + a, "DrawStringCairo/" + a, 1.0);
      PrintRatio("GDI+ draw " + a, "DrawStringDirect/" + a, "DrawStringCairo/" + a, 1.0);
    }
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
