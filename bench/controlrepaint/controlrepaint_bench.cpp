// A full repaint of a 600 x 400 skin window holding 50 controls (two panels with
// background images, each holding statics with images and text, buttons and shapes
// with solid and gradient fills), and one paint of the colour select, each against
// the same scene's images, fills and texts drawn with cairo directly into a frame of
// the same size in the same run. The ratios show what the skin layers (element walk,
// off-screen panel compose, GDI+ on cairo) cost over drawing the pictures alone.
#include <benchmark/benchmark.h>
#include <bench/times_reporter.h>

#include <cairo.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <afxwin.h>
#include <gdiplus.h>

#include "LayerWnd.h"
#include "SkinButton.h"
#include "SkinColorSelect.h"
#include "SkinPanel.h"
#include "SkinShape.h"
#include "SkinStatic.h"
#include "SkinDrawing.h"
#include "platform/gdi_test.h"
#include "bench/kernels.h"

using namespace Gdiplus;

namespace {

// The two panels of kPanelW stand side by side and fill the width, 2 x 300 = 600. The frame's DIB,
// the root's rectangle and the cairo row stride of kW * 4 = 2400 bytes are all built from these
// sizes, so they change together.
constexpr int kW = 600, kH = 400;
constexpr int kPanelW = 300;
// Per panel: 8 statics, 8 buttons, 8 shapes: 2 panels + 48 children, 50 controls.
constexpr int kStatics = 8, kButtons = 8, kShapes = 8;
// The same label twice: UTF-16 for the skin controls, and bytes for cairo, which takes UTF-8. Both
// must keep the same characters or the two benchmarks draw different amounts of text.
const char16_t kText16[] = u"Speaker 48 kHz";
const char kText8[] = "Speaker 48 kHz";

struct Library {
  Library() {
    GdiplusStartupInput in;
    GdiplusStartup(&token, &in, nullptr);
  }
  ~Library() { GdiplusShutdown(token); }
  ULONG_PTR token = 0;
};

// A folder of one-colour PNG images.
struct Images {
  Images() {
    // The process id in the name keeps two runs at the same time from overwriting or removing each
    // other's images.
    folder = std::filesystem::temp_directory_path() / ("controlrepaint_bench_" + std::to_string(::GetCurrentProcessId()));
    std::filesystem::create_directories(folder);
    Write("panel.png", 60, 80, 0xFF304050);
    Write("icon.png", 24, 24, 0xFFC08040);
    Write("button.png", 40, 20, 0xFF508030);
  }
  ~Images() {
    // The overload with an error code is used so that a failed removal does not throw out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  void Write(const std::string& name, int w, int h, uint32_t bgra) {
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, bgra);
    platform::win32::gdi::test::SavePng((folder / name).string(), pixels, w, h, false);
  }
  // Widens the path one byte to one UTF-16 unit, which holds for ASCII paths.
  std::u16string Path(const std::string& name) const {
    const std::string p = (folder / name).string();
    return std::u16string(p.begin(), p.end());
  }
  std::filesystem::path folder;
};

// A top-down 32-bit DIB section selected into a memory DC.
struct Frame {
  Frame() {
    dc.CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    // The negative height makes the rows run top-down, so bits points at the top left pixel and
    // cairo can use the same memory with a positive stride.
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), kW, -kH, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    dib = CreateDIBSection(dc.GetSafeHdc(), &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    // The bitmap selected before is kept because the DIB can't be deleted while it is still
    // selected. The destructor puts the old one back first, and dc, being a member, is still alive
    // at that point.
    old = SelectObject(dc.GetSafeHdc(), dib);
  }
  ~Frame() {
    SelectObject(dc.GetSafeHdc(), old);
    DeleteObject(dib);
  }
  CDC dc;
  HBITMAP dib = nullptr;
  HGDIOBJ old = nullptr;
  void* bits = nullptr;
};

// Two columns 140 apart and rows 45 apart, in the panel's own coordinates: i = 3 gives column 1,
// row 1, so left 150, top 55. Both scenes step i by two and use just left and top, which puts the
// icons at left 10 and tops 10, 55, 100 and 145.
RECT StaticRect(int i) { return RECT{10 + (i % 2) * 140, 10 + (i / 2) * 45, 10 + (i % 2) * 140 + 130, 10 + (i / 2) * 45 + 24}; }
// Four to a row: i = 5 is column 1 of the second row, left 80, top 230.
RECT ButtonRect(int i) { return RECT{10 + (i % 4) * 70, 200 + (i / 4) * 30, 10 + (i % 4) * 70 + 60, 200 + (i / 4) * 30 + 24}; }
// The step of 35 is one less than the width of 36, so neighbours share a pixel column. The last
// shape, i = 7, spans 255 to 291 and stays inside the 300 wide panel.
RECT ShapeRect(int i) { return RECT{10 + i * 35, 280, 10 + i * 35 + 36, 280 + 60}; }

// The window: a root element whose children paint into the frame.
struct SkinScene {
  explicit SkinScene(const Images& images) {
    // The qualified name picks the base class's Create with a rectangle, where the panels below
    // use the call without arguments.
    root.CxSkinCtrl::Create(RECT{0, 0, kW, kH}, nullptr, 1);
    for (int p = 0; p < 2; ++p) {
      // Position, size and parent are set by Place before Create is called, and the panel is
      // created before its children. The children get panel coordinates without the panel's
      // offset; CairoScene has to add that offset itself.
      auto* panel = Place(new CxSkinPanel, p * kPanelW, 0, kPanelW, kH, &root);
      panel->SetBackgroundBitmap(LoadBitmapFromFile(images.Path("panel.png").c_str()));
      panel->Create();
      for (int i = 0; i < kStatics; i += 2) {  // an icon and its label make two statics
        const RECT r = StaticRect(i);
        auto* s = Place(new CxSkinStatic, r.left, r.top, 24, 24, panel);
        s->SetImage(images.Path("icon.png"));
        s->Create();
        auto* label = Place(new CxSkinStatic, r.left + 28, r.top, 100, 24, panel);
        label->SetText(kText16);
        label->SetForegroundColor(0xFFFFFFFF);
        label->Create();
      }
      for (int i = 0; i < kButtons; ++i) {
        const RECT r = ButtonRect(i);
        auto* b = Place(new CxSkinButton, r.left, r.top, 60, 24, panel);
        b->SetNormalSkin(images.Path("button.png"));
        b->SetText(u"OK");
        b->Create();
      }
      for (int i = 0; i < kShapes; ++i) {
        const RECT r = ShapeRect(i);
        auto* s = Place(new CxSkinShape, r.left, r.top, 36, 60, panel);
        // The types run 0, 1, 2 in turn. CairoScene::Draw draws the same numbers as rectangle,
        // ellipse and triangle, so both must change together.
        s->SetShapeType(i % 3);
        s->SetColor(0xFF2080C0);
        // Odd shapes get the gradient, four in each panel. Its three stops and its top to bottom
        // direction are repeated in CairoScene::Draw.
        if (i % 2) {
          s->SetFillType(kFillGradient);
          s->AddGradientStop(0, 0xFFFF0000);
          s->AddGradientStop(0.5, 0xFF00FF00);
          s->AddGradientStop(1, 0xFF0000FF);
          s->SetGradientStartPoint(0.5, 0);
          s->SetGradientEndPoint(0.5, 1);
        }
        s->Create();
      }
    }
  }
  // The controls are made with new and no pointer to them is kept here, so they are torn down
  // through the root while it still exists.
  ~SkinScene() { root.DestroyChildren(); }
  template <class Control>
  Control* Place(Control* c, int x, int y, int w, int h, CxSkinCtrl* parent) {
    c->SetLeft(x);
    c->SetTop(y);
    c->SetWidth(w);
    c->SetHeight(h);
    c->SetParent(parent);
    // Comes to 2 panels + 2 x (4 icons + 4 labels + 8 buttons + 8 shapes) = 50, which the
    // benchmark reports as a counter.
    ++controls;
    return c;
  }
  void Draw(CDC* dc) {
    Graphics g(dc->GetSafeHdc());
    // Each pass starts from the same background, the one CairoScene::Draw also paints, and not
    // from the last pass's picture.
    g.Clear(Color(0xFF202020));
    root.PaintChildren(dc, nullptr);
  }
  // The window's own element, which is not one of the controls counted.
  CxSkinPanel root;
  int controls = 0;
};

// The same pictures with cairo alone: the background, the panels' images stretched,
// the icons, the button images, the labels and the shapes' fills.
struct CairoScene {
  // The images are decoded once here, outside the timed loop, so the reference measures drawing
  // alone.
  explicit CairoScene(const Images& images) {
    panel = cairo_image_surface_create_from_png((images.folder / "panel.png").string().c_str());
    icon = cairo_image_surface_create_from_png((images.folder / "icon.png").string().c_str());
    button = cairo_image_surface_create_from_png((images.folder / "button.png").string().c_str());
  }
  ~CairoScene() {
    cairo_surface_destroy(panel);
    cairo_surface_destroy(icon);
    cairo_surface_destroy(button);
  }
  // Scales the image to fill w x h: the 60 x 80 panel image drawn at 300 x 400 is scaled by 5 both
  // ways, the 40 x 20 button image at 60 x 24 by 1.5 and 1.2. The filter belongs to the source
  // pattern, so it is set after the source. Save and restore keep the scale from reaching the next
  // picture.
  static void Image(cairo_t* cr, cairo_surface_t* image, double x, double y, double w, double h) {
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, w / cairo_image_surface_get_width(image), h / cairo_image_surface_get_height(image));
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  void Draw(void* bits) {
    // The surface wraps the frame's own memory without a copy, so bits must stay valid until the
    // surface is destroyed at the end.
    cairo_surface_t* s =
        cairo_image_surface_create_for_data(static_cast<unsigned char*>(bits), CAIRO_FORMAT_ARGB32, kW, kH, kW * 4);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0x20 / 255.0, 0x20 / 255.0, 0x20 / 255.0);
    cairo_paint(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 13);
    for (int p = 0; p < 2; ++p) {
      const double ox = p * kPanelW;
      Image(cr, panel, ox, 0, kPanelW, kH);
      for (int i = 0; i < kStatics; i += 2) {
        const RECT r = StaticRect(i);
        Image(cr, icon, ox + r.left, r.top, 24, 24);
        cairo_set_source_rgb(cr, 1, 1, 1);
        // cairo places text by its baseline, here 16 pixels below the top of the 24 pixel row. The
        // 28 is the icon's width and a gap of 4, the same offset the skin label has.
        cairo_move_to(cr, ox + r.left + 28, r.top + 16);
        cairo_show_text(cr, kText8);
      }
      for (int i = 0; i < kButtons; ++i) {
        const RECT r = ButtonRect(i);
        Image(cr, button, ox + r.left, r.top, 60, 24);
        cairo_set_source_rgb(cr, 0.83, 0.83, 0.83);
        cairo_move_to(cr, ox + r.left + 22, r.top + 16);
        cairo_show_text(cr, "OK");
      }
      for (int i = 0; i < kShapes; ++i) {
        const RECT r = ShapeRect(i);
        // The figure is 2 pixels narrower and shorter than its 36 x 60 control.
        const double x = ox + r.left, y = r.top, w = 34, h = 58;
        if (i % 2) {
          // Both ends have x = 0, so the colour changes with y alone: for a shape at y = 280 it
          // runs from red at 280 through green at 309 to blue at 338.
          cairo_pattern_t* g = cairo_pattern_create_linear(0, y, 0, y + h);
          cairo_pattern_add_color_stop_rgb(g, 0, 1, 0, 0);
          cairo_pattern_add_color_stop_rgb(g, 0.5, 0, 1, 0);
          cairo_pattern_add_color_stop_rgb(g, 1, 0, 0, 1);
          cairo_set_source(cr, g);
          // The context holds its own reference to the pattern, so this one can be given up before
          // the fill.
          cairo_pattern_destroy(g);
        } else {
          cairo_set_source_rgb(cr, 0x20 / 255.0, 0x80 / 255.0, 0xC0 / 255.0);
        }
        const int type = i % 3;
        if (type == 1) {
          // A unit circle scaled to radii 17 and 29 gives the ellipse. The restore drops the scale
          // but not the path, which cairo keeps outside the saved state, so the common fill below
          // still finds it. The gradient was set before the scaling and is not stretched by it.
          cairo_save(cr);
          cairo_translate(cr, x + w / 2, y + h / 2);
          cairo_scale(cr, w / 2, h / 2);
          cairo_arc(cr, 0, 0, 1, 0, 6.2831853);
          cairo_restore(cr);
        } else if (type == 2) {
          cairo_move_to(cr, x + w / 2, y);
          cairo_line_to(cr, x + w, y + h);
          cairo_line_to(cr, x, y + h);
          cairo_close_path(cr);
        } else {
          cairo_rectangle(cr, x, y, w, h);
        }
        cairo_fill(cr);
      }
    }
    cairo_destroy(cr);
    // Drawing still pending must reach the frame's memory before that is used outside cairo.
    cairo_surface_flush(s);
    cairo_surface_destroy(s);
  }
  cairo_surface_t *panel, *icon, *button;
};

// GDI+ starts at the first call and is shut down at program exit, after the benchmarks' local
// scenes are gone. Later calls return the same object.
Library& Started() {
  static Library library;
  return library;
}
// The files are written once, at the first call, and stay until exit because both window
// benchmarks load them.
const Images& SharedImages() {
  static Images images;
  return images;
}

void SkinWindowRepaint(benchmark::State& state) {
  Started();
  Frame frame;
  // Building the tree stays outside the loop; the time covers repaints of a finished scene.
  SkinScene scene(SharedImages());
  state.counters["controls"] = scene.controls;
  for (auto _ : state) {
    scene.Draw(&frame.dc);
    // These two calls make the compiler treat the pixels as read, so that the drawing can't be
    // dropped as unused.
    benchmark::DoNotOptimize(frame.bits);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(SkinWindowRepaint)->Unit(benchmark::kMillisecond);

void DirectCairoWindow(benchmark::State& state) {
  Started();
  Frame frame;
  CairoScene scene(SharedImages());
  for (auto _ : state) {
    scene.Draw(frame.bits);
    benchmark::DoNotOptimize(frame.bits);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(DirectCairoWindow)->Unit(benchmark::kMillisecond);

void ColorSelectPaint(benchmark::State& state) {
  Started();
  Frame frame;
  CxSkinPanel root;
  root.CxSkinCtrl::Create(RECT{0, 0, kW, kH}, nullptr, 1);
  auto* select = new CxSkinColorSelect;
  // The size and the colour set below must match the 290 x 180 picture and the colour in
  // DirectCairoColorSelect, or the ratio compares different pictures.
  select->SetWidth(290);
  select->SetHeight(180);
  select->SetParent(&root);
  select->Create();
  select->SetColor(RGB(40, 90, 200), 1);
  for (auto _ : state) {
    root.PaintChildren(&frame.dc, nullptr);
    benchmark::DoNotOptimize(frame.bits);
    benchmark::ClobberMemory();
  }
  root.DestroyChildren();
}
BENCHMARK(ColorSelectPaint)->Unit(benchmark::kMillisecond);

// The colour select's picture with cairo: the same field, bar and swatch pixels
// computed into an image and painted, and the two arrows filled.
void DirectCairoColorSelect(benchmark::State& state) {
  Frame frame;
  // Pixels that no loop below writes keep alpha 0, so painting the picture leaves the frame
  // unchanged there.
  std::vector<uint32_t> picture(290 * 180, 0);
  const COLORREF color = RGB(40, 90, 200);
  const HslValues hsl = ColorRefToHsl(color);
  // A COLORREF holds red in its low byte, while cairo's pixel has blue there, so the channels are
  // reordered and the alpha is made opaque: RGB(40, 90, 200) is 0x00C85A28 and becomes 0xFF285AC8.
  auto argb = [](COLORREF c) { return 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); };
  for (auto _ : state) {
    // Hue grows to the right and saturation upwards, both scaled to 0..240, at the middle
    // luminance 120. i = 0 fills row 176 and i = 173 fills row 3.
    for (int i = 0; i <= 173; ++i)
      for (int j = 0; j <= 176; ++j)
        picture[(176 - i) * 290 + j] = argb(HslToColorRef(j * 240.0 / 176, i * 240.0 / 173, 120));
    // The bar keeps the colour's hue and saturation and varies luminance alone, from 0 in row 177
    // to 240 in row 4, over ten columns.
    for (int i = 0; i <= 173; ++i) {
      const uint32_t c = argb(HslToColorRef(hsl.hue, hsl.saturation, i / 173.0 * 240));
      for (int x = 191; x <= 200; ++x) picture[(177 - i) * 290 + x] = c;
    }
    // A square of 65 x 65 pixels in the chosen colour.
    for (int y = 4; y < 69; ++y)
      for (int x = 221; x < 286; ++x) picture[y * 290 + x] = argb(color);
    cairo_surface_t* s = cairo_image_surface_create_for_data(static_cast<unsigned char*>(frame.bits),
                                                             CAIRO_FORMAT_ARGB32, kW, kH, kW * 4);
    // Made anew in each pass after the pixels are written, so cairo has no older state of them
    // that would need marking as changed.
    cairo_surface_t* p = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(picture.data()),
                                                             CAIRO_FORMAT_ARGB32, 290, 180, 290 * 4);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_surface(cr, p, 0, 0);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0xD3 / 255.0, 0xD3 / 255.0, 0xD3 / 255.0);
    // Two triangles on either side of the bar, their tips pointing at it from x = 189 and x = 202.
    // Both go into one path and are filled together.
    cairo_move_to(cr, 189, 90);
    cairo_line_to(cr, 182, 87);
    cairo_line_to(cr, 182, 93);
    cairo_close_path(cr);
    cairo_move_to(cr, 202, 90);
    cairo_line_to(cr, 209, 87);
    cairo_line_to(cr, 209, 93);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(p);
    cairo_surface_destroy(s);
    benchmark::DoNotOptimize(frame.bits);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(DirectCairoColorSelect)->Unit(benchmark::kMillisecond);

// Prints the ratios once all benchmarks have run. The names passed to PrintRatio must match the
// registered functions, so renaming a benchmark means changing them here too.
class RatioReporter : public bench::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nCPU time against the references measured in this run\n");
    // Guards against regressions, at most 1.5x the figures of a quiet run.
    PrintRatio("SkinWindowRepaint", "SkinWindowRepaint", "DirectCairoWindow", 2.0);
    PrintRatio("ColorSelectPaint", "ColorSelectPaint", "DirectCairoColorSelect", 2.1);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // On a shared machine the load drifts during a run: unless told otherwise, each
  // benchmark runs five times with the runs of all of them interleaved at random, and
  // the ratios compare the medians.
  bench::InitializeRepeated(&argc, &argv);
  // Must follow the initialisation, which takes out the flags it knows; whatever is left is an
  // error, and the program ends before measuring.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
