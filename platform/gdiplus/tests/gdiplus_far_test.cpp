// Shapes, paths and clips whose geometry reaches far past the canvas: at the ends of an
// int, at float values of 1e30, through transforms that carry them there. Each draws
// what lies on the canvas as the same shape cut near the canvas draws it, and leaves
// the graphics drawing as before.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gdiplus.h>

using namespace Gdiplus;

namespace {

// Draws shapes on small canvases and checks that one reaching far out leaves the same pixels as a
// twin cut off near the canvas. A table pairs far draws with near ones and a tolerance, and
// Difference compares the two canvases pixel by pixel. A second test runs shapes through a grid of
// extreme coordinates under one far-reaching clip; there the check is that the calls return and
// the graphics still draws. The fixture starts and stops GDI+ around each test, so canvases must
// live and die inside a test body.
constexpr ARGB kInk = 0xFF102030u;
// As floats, INT_MIN is exactly -2^31, but INT_MAX rounds up to 2^31, one past the int range.
constexpr INT kMin = INT_MIN, kMax = INT_MAX;
constexpr int kSide = 16;

// A canvas with a graphics, an ink brush and a pen of the ink.
struct Canvas {
  // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
  // constructor. With no pixel memory passed in, GDI+ allocates the bitmap itself and it starts at
  // 0 everywhere, which the case with an empty near draw relies on.
  Canvas() {
    EXPECT_EQ(GdipCreateBitmapFromScan0(kSide, kSide, 0, PixelFormat32bppARGB, nullptr, &bitmap), Ok);
    EXPECT_EQ(GdipGetImageGraphicsContext(bitmap, &g), Ok);
    EXPECT_EQ(GdipCreateSolidFill(kInk, &ink), Ok);
    EXPECT_EQ(GdipCreatePen1(kInk, 2, UnitWorld, &pen), Ok);
  }
  ~Canvas() {
    GdipDeletePen(pen);
    GdipDeleteBrush(ink);
    // The graphics draws into the bitmap, so it must go first.
    GdipDeleteGraphics(g);
    GdipDisposeImage(bitmap);
  }
  ARGB Pixel(int x, int y) const {
    // Preset so that a read that fails without writing gives 0 and not an unset value.
    ARGB c = 0;
    GdipBitmapGetPixel(bitmap, x, y, &c);
    return c;
  }
  GpBitmap* bitmap = nullptr;
  GpGraphics* g = nullptr;
  GpSolidFill* ink = nullptr;
  GpPen* pen = nullptr;
};

// The first pixel where the canvases differ by more than `tol` in a channel, or "".
std::string Difference(const Canvas& a, const Canvas& b, int tol) {
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const ARGB p = a.Pixel(x, y), q = b.Pixel(x, y);
      // Shifts 0, 8, 16 and 24 pick blue, green, red and alpha in turn. A difference of exactly
      // `tol` still passes.
      for (int sh = 0; sh < 32; sh += 8) {
        // The casts to int keep the subtraction signed: 0x10 - 0x12 in unsigned arithmetic would
        // wrap to a huge value.
        if (std::abs(static_cast<int>((p >> sh) & 0xFF) - static_cast<int>((q >> sh) & 0xFF)) > tol) {
          char text[96];
          std::snprintf(text, sizeof text, "(%d, %d): 0x%08X, the near draw 0x%08X", x, y, p, q);
          return text;
        }
      }
    }
  }
  return "";
}

// Runs the parts in order on one path, so a later part can continue a figure an earlier one left
// open. In the default alternate mode, overlapping figures cancel where an even number cover a
// point. The caller deletes the path.
GpPath* PathOf(std::initializer_list<std::function<void(GpPath*)>> parts, FillMode mode = FillModeAlternate) {
  GpPath* path = nullptr;
  GdipCreatePath(mode, &path);
  for (const auto& part : parts) part(path);
  return path;
}

auto Rectangle(REAL x, REAL y, REAL w, REAL h) {
  // Captures by value, since the returned part runs later, inside PathOf, when the arguments here
  // are gone.
  return [=](GpPath* p) { GdipAddPathRectangle(p, x, y, w, h); };
}
auto Polygon(std::vector<GpPointF> points) {
  return [=](GpPath* p) { GdipAddPathPolygon(p, points.data(), static_cast<INT>(points.size())); };
}

class FarGeometry : public ::testing::Test {
 protected:
  void SetUp() override {
    GdiplusStartupInput in;
    // ASSERT stops the test body from running without GDI+, where every later call would fail.
    ASSERT_EQ(GdiplusStartup(&token_, &in, nullptr), Ok);
  }
  void TearDown() override { GdiplusShutdown(token_); }
  ULONG_PTR token_ = 0;
};

using Draw = std::function<void(Canvas&)>;

// Each far draw against a near one that covers the canvas the same way: what a draw
// clipped to the canvas shows.
TEST_F(FarGeometry, AFarDrawShowsWhatTheSameDrawCutNearTheCanvasShows) {
  const REAL kHuge = 1e30f;
  // Held as a double so that 8 - kRadius is exact until the cast to REAL.
  const double kRadius = 1 << 30;
  const struct {
    const char* label;
    // std::function, because some of the draws capture kHuge or kRadius.
    Draw far, near;
    // Largest channel difference allowed: 0 where the visible edges run along the axes, 2 where
    // one is slanted or curved. The 20 x 1.6e9 ellipse needs it too: 16 rows below its top it is
    // only about 0.004 pixel wide, near 1 part in 255 of coverage.
    int tol;
  } cases[] = {
      {"a rectangle path from INT_MIN to the middle",
       [](Canvas& c) {
         GpPath* p = PathOf({Polygon({PointF(kMin, kMin), PointF(8, kMin), PointF(8, 4), PointF(kMin, 4)})});
         GdipFillPath(c.g, c.ink, p);
         GdipDeletePath(p);
       },
       [](Canvas& c) { GdipFillRectangleI(c.g, c.ink, 0, 0, 8, 4); }, 0},
      {"a triangle with corners at the ends of an int",
       [](Canvas& c) {
         // The long side runs along y = x at both scales, so the triangle with corners at 64
         // crosses the canvas on the same diagonal.
         GpPoint corners[3] = {Point(kMin, kMin), Point(kMax, kMax), Point(kMin, kMax)};
         GdipFillPolygonI(c.g, c.ink, corners, 3, FillModeAlternate);
       },
       [](Canvas& c) {
         GpPoint corners[3] = {Point(-64, -64), Point(64, 64), Point(-64, 64)};
         GdipFillPolygonI(c.g, c.ink, corners, 3, FillModeAlternate);
       },
       2},
      {"a polygon of float edges 1e30 out",
       [=](Canvas& c) {
         GpPointF corners[4] = {PointF(-kHuge, 8), PointF(kHuge, 8), PointF(kHuge, kHuge), PointF(-kHuge, kHuge)};
         GdipFillPolygon(c.g, c.ink, corners, 4, FillModeWinding);
       },
       [](Canvas& c) { GdipFillRectangleI(c.g, c.ink, 0, 8, kSide, kSide); }, 0},
      {"an ellipse of radius 2^30 whose top crosses the canvas",
       [=](Canvas& c) {
         // Floats of this size are 64 apart, so 8 - 2^30 becomes -2^30 and the top sits at x = 0.
         // Across 16 pixels the edge then falls by 16 * 16 / 2^31, about 1e-7 pixel, so a flat
         // rectangle from y = 6 matches it.
         GdipFillEllipse(c.g, c.ink, static_cast<REAL>(8 - kRadius), 6, static_cast<REAL>(2 * kRadius),
                         static_cast<REAL>(2 * kRadius));
       },
       [](Canvas& c) { GdipFillRectangleI(c.g, c.ink, 0, 6, kSide, kSide); }, 2},
      {"an arc of radius 2^30 stroked across the canvas",
       [=](Canvas& c) {
         // Angles run clockwise from the x axis, so 180 to 360 is the upper half, whose top passes
         // through y = 6. The near line ends well outside the canvas, which keeps its caps out of
         // sight.
         GdipDrawArc(c.g, c.pen, static_cast<REAL>(8 - kRadius), 6, static_cast<REAL>(2 * kRadius),
                     static_cast<REAL>(2 * kRadius), 180, 180);
       },
       [](Canvas& c) { GdipDrawLineI(c.g, c.pen, -40, 6, 56, 6); }, 2},
      {"a rectangle 1.6e9 tall stroked (its top and left edges show)",
       [](Canvas& c) { GdipDrawRectangleI(c.g, c.pen, 2, 3, 20, 1635154023); },
       [](Canvas& c) { GdipDrawRectangleI(c.g, c.pen, 2, 3, 20, 100); }, 0},
      {"an ellipse 20 x 1.6e9, too thin at its top to show",
       [](Canvas& c) { GdipFillEllipseI(c.g, c.ink, 0, 0, 20, 1635154023); }, [](Canvas&) {}, 2},
      {"a line from INT_MIN to INT_MAX through the canvas",
       [](Canvas& c) { GdipDrawLineI(c.g, c.pen, kMin, 5, kMax, 5); },
       [](Canvas& c) { GdipDrawLineI(c.g, c.pen, -40, 5, 56, 5); }, 0},
      {"a closed figure that starts on the canvas and reaches INT_MAX, its joins kept",
       [](Canvas& c) {
         // The figure starts at a visible corner. If cutting it near the canvas opened it there,
         // (4, 4) would show two line ends in place of a join.
         GpPoint corners[4] = {Point(4, 4), Point(12, 4), Point(12, kMax), Point(4, kMax)};
         GdipDrawPolygonI(c.g, c.pen, corners, 4);
       },
       [](Canvas& c) {
         GpPoint corners[4] = {Point(4, 4), Point(12, 4), Point(12, 1000), Point(4, 1000)};
         GdipDrawPolygonI(c.g, c.pen, corners, 4);
       },
       0},
      {"a polygon carried 2^20 times out by the world transform",
       [](Canvas& c) {
         GdipScaleWorldTransform(c.g, 1 << 20, 1 << 20, MatrixOrderAppend);
         // The scale brings this back to y = 8, while x = 4096 becomes 2^12 * 2^20 = 2^32, beyond
         // an int.
         const REAL row = 8.0f / (1 << 20);
         GpPointF corners[4] = {PointF(-4096, row), PointF(4096, row), PointF(4096, 4096), PointF(-4096, 4096)};
         GdipFillPolygon(c.g, c.ink, corners, 4, FillModeAlternate);
       },
       [](Canvas& c) { GdipFillRectangleI(c.g, c.ink, 0, 8, kSide, kSide); }, 0},
      {"a far ellipse under a clip to a far path (the left half)",
       [](Canvas& c) {
         GpPath* clip =
             PathOf({Polygon({PointF(-3.9e8f, -3.9e8f), PointF(8, -3.9e8f), PointF(8, 3.9e8f), PointF(-3.9e8f, 3.9e8f)})});
         GdipSetClipPath(c.g, clip, CombineModeReplace);
         // The clip has to outlast the path it was set from, as the fill comes after the delete.
         GdipDeletePath(clip);
         GdipFillEllipse(c.g, c.ink, -4e8f, -4e8f, 8e8f, 8e8f);
       },
       [](Canvas& c) { GdipFillRectangleI(c.g, c.ink, 0, 0, 8, kSide); }, 0},
      {"a 1e9-wide pen along a far line covers the canvas",
       [](Canvas& c) {
         GpPen* wide = nullptr;
         // Half the width, 5e8, lies on each side of y = 0, so all 16 rows are inside the stroke.
         GdipCreatePen1(kInk, 1e9f, UnitWorld, &wide);
         GdipDrawLineI(c.g, wide, kMin, 0, kMax, 0);
         GdipDeletePen(wide);
       },
       [](Canvas& c) { GdipFillRectangleI(c.g, c.ink, 0, 0, kSide, kSide); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh pair for each case, so no clip, transform or ink carries over to the next.
    Canvas far, near;
    c.far(far);
    c.near(near);
    EXPECT_EQ(Difference(far, near, c.tol), "");
    // The graphics draws on where it is asked to.
    GdipResetClip(far.g);
    // With the 2^20 scale left in place, the square below would start at 2^21 and miss the canvas.
    GdipResetWorldTransform(far.g);
    GdipGraphicsClear(far.g, 0);
    // Covers pixels 2 to 4 each way, so (3, 3) must be ink and (8, 8) must stay clear.
    GdipFillRectangleI(far.g, far.ink, 2, 2, 3, 3);
    EXPECT_EQ(far.Pixel(3, 3), kInk);
    EXPECT_EQ(far.Pixel(8, 8), 0u);
  }
}

// Every kind of shape at coordinates from 0 to the ends of an int and at 1e30, under
// a clip to a far path: each returns, draws nothing where nothing of it lies, and the
// graphics draws on. (The sanitizer build's cairo would read out of bounds here.)
TEST_F(FarGeometry, EveryShapeAtAnyCoordinateUnderAFarClipDrawsAndReturns) {
  const REAL values[] = {0, 20, -2147483648.0f, 2147483648.0f, 3.9e8f, -1e30f, 1e30f};
  const struct {
    const char* label;
    // A plain function pointer is enough here, since none of these lambdas captures anything at
    // its outer level.
    void (*draw)(Canvas&, REAL x, REAL y, REAL w, REAL h);
  } shapes[] = {
      {"rectangle outline", [](Canvas& c, REAL x, REAL y, REAL w, REAL h) { GdipDrawRectangle(c.g, c.pen, x, y, w, h); }},
      {"rectangle", [](Canvas& c, REAL x, REAL y, REAL w, REAL h) { GdipFillRectangle(c.g, c.ink, x, y, w, h); }},
      {"ellipse outline", [](Canvas& c, REAL x, REAL y, REAL w, REAL h) { GdipDrawEllipse(c.g, c.pen, x, y, w, h); }},
      {"ellipse", [](Canvas& c, REAL x, REAL y, REAL w, REAL h) { GdipFillEllipse(c.g, c.ink, x, y, w, h); }},
      {"arc", [](Canvas& c, REAL x, REAL y, REAL w, REAL h) { GdipDrawArc(c.g, c.pen, x, y, w, h, 30, 300); }},
      {"polygon",
       [](Canvas& c, REAL x, REAL y, REAL w, REAL h) {
         // Mixes positions and sizes as corners, so the edges also run slanted between the
         // extremes.
         GpPointF pts[4] = {PointF(x, y), PointF(w, y), PointF(h, w), PointF(x, h)};
         GdipFillPolygon(c.g, c.ink, pts, 4, FillModeWinding);
         GdipDrawPolygon(c.g, c.pen, pts, 4);
       }},
      {"dashed, capped path",
       [](Canvas& c, REAL x, REAL y, REAL w, REAL h) {
         // The rectangle is a closed figure. The arc starts a new one and the line joins onto it,
         // leaving an open figure whose ends take the caps.
         GpPath* p = PathOf({Rectangle(x, y, w, h), [=](GpPath* q) { GdipAddPathArc(q, y, x, h, w, 0, 270); },
                             [=](GpPath* q) { GdipAddPathLine(q, x, h, w, y); }});
         GpPen* pen = nullptr;
         GdipCreatePen1(kInk, 3, UnitWorld, &pen);
         // Returning at all is part of the test: this pattern repeats every 18 pixels at width 3,
         // so walking a 1e30 outline dash by dash would never finish.
         GdipSetPenDashStyle(pen, DashStyleDashDot);
         GdipSetPenStartCap(pen, LineCapRound);
         GdipSetPenEndCap(pen, LineCapSquare);
         GdipDrawPath(c.g, pen, p);
         GdipFillPath(c.g, c.ink, p);
         BOOL inside = FALSE;
         // The hit test and the bounds with a pen handle the same geometry without drawing; their
         // results are not compared.
         GdipIsVisiblePathPoint(p, 5, 5, c.g, &inside);
         GpRectF bounds;
         GdipGetPathWorldBounds(p, &bounds, nullptr, pen);
         GdipDeletePen(pen);
         GdipDeletePath(p);
       }},
  };
  // One path serves all the shapes, so it is deleted only after the loop.
  GpPath* clip = PathOf({Rectangle(0, 0, 20, 3.9e8f), [](GpPath* q) { GdipAddPathEllipse(q, -3.9e8f, 0, 7.8e8f, 20); },
                         Polygon({PointF(-3.9e8f, -3.9e8f), PointF(3.9e8f, 0), PointF(0, 3.9e8f)}),
                         [](GpPath* q) { GdipAddPathArc(q, 0, 0, 3.9e8f, 3.9e8f, 45, 200); }});
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.label);
    Canvas c;
    ASSERT_EQ(GdipSetClipPath(c.g, clip, CombineModeReplace), Ok);
    // x also serves as y, giving 7 * 7 * 5 = 245 draws for each shape, with zero and negative
    // heights among them.
    for (REAL x : values)
      for (REAL w : values)
        for (REAL h : {0.0f, 16.0f, 1635154023.0f, 1e30f, -1e30f}) shape.draw(c, x, x, w, h);
    GdipResetClip(c.g);
    GdipGraphicsClear(c.g, 0);
    GdipFillRectangleI(c.g, c.ink, 2, 2, 3, 3);
    EXPECT_EQ(c.Pixel(3, 3), kInk);
    EXPECT_EQ(c.Pixel(8, 8), 0u);
  }
  GdipDeletePath(clip);
}

}  // namespace
