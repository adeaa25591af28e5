// The C++ classes over the flat API: the value types' geometry, a scene drawn through
// the classes against the same scene drawn through the flat calls, the last-status
// holders, objects whose native handle could not be made, and lifetimes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <gdiplus.h>

#include "platform/gdi_test.h"
#include "platform/win32_test.h"

using namespace Gdiplus;

namespace {

namespace gt = platform::win32::gdi::test;

// ---- Value types ------------------------------------------------------------------------------

TEST(GdiplusValueTypes, RectMethods) {
  // intersection holds the raw result even without overlap. For \"apart\" the left edge is max(0,
  // 10) = 10 and the right one min(4, 14) = 4, which gives a width of 4 - 10 = -6; the height is
  // likewise 4 - 20 = -16.
  struct Case {
    const char* what;
    Rect a, b;
    BOOL intersects;
    Rect intersection;  // as Rect::Intersect leaves it
    BOOL unionNonEmpty;
    Rect unionRect;
  } cases[] = {
      {"overlap", Rect(0, 0, 10, 10), Rect(5, 5, 10, 10), TRUE, Rect(5, 5, 5, 5), TRUE, Rect(0, 0, 15, 15)},
      {"inside", Rect(0, 0, 10, 10), Rect(2, 3, 4, 5), TRUE, Rect(2, 3, 4, 5), TRUE, Rect(0, 0, 10, 10)},
      {"touching edges", Rect(0, 0, 10, 10), Rect(10, 0, 5, 10), FALSE, Rect(10, 0, 0, 10), TRUE, Rect(0, 0, 15, 10)},
      {"apart", Rect(0, 0, 4, 4), Rect(10, 20, 4, 4), FALSE, Rect(10, 20, -6, -16), TRUE, Rect(0, 0, 14, 24)},
      {"both empty", Rect(0, 0, 0, 0), Rect(0, 0, 0, 0), FALSE, Rect(0, 0, 0, 0), FALSE, Rect(0, 0, 0, 0)},
  };
  // Each pair runs through the static form, which writes to a third rectangle, and the member
  // form, which overwrites its own object. Both have to agree with IntersectsWith.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rect got;
    EXPECT_EQ(Rect::Intersect(got, c.a, c.b), c.intersects);
    EXPECT_TRUE(got.Equals(c.intersection)) << got.X << "," << got.Y << " " << got.Width << "x" << got.Height;
    EXPECT_EQ(c.a.IntersectsWith(c.b), c.intersects);
    // A copy, because the member form changes the rectangle it is called on.
    Rect member = c.a;
    EXPECT_EQ(member.Intersect(c.b), c.intersects);
    EXPECT_TRUE(member.Equals(c.intersection));
    Rect u;
    // The return value tells whether the union has an area, so it is false only for the pair of
    // empty rectangles, even though the result is written there too.
    EXPECT_EQ(Rect::Union(u, c.a, c.b), c.unionNonEmpty);
    EXPECT_TRUE(u.Equals(c.unionRect)) << u.X << "," << u.Y << " " << u.Width << "x" << u.Height;
  }

  // Half-open: the left and top edges are inside, the right and bottom ones are not.
  const Rect r(10, 20, 5, 4);
  // The rectangle covers x from 10 to 14 and y from 20 to 23. The points lie on the first and last
  // pixels inside and just past each of the four sides.
  struct Hit {
    INT x, y;
    BOOL in;
  } hits[] = {{10, 20, TRUE}, {14, 23, TRUE}, {15, 20, FALSE}, {10, 24, FALSE}, {9, 21, FALSE}, {12, 19, FALSE}};
  for (const auto& h : hits) EXPECT_EQ(r.Contains(h.x, h.y), h.in) << h.x << "," << h.y;
  EXPECT_TRUE(r.Contains(Point(14, 23)));
  EXPECT_TRUE(r.Contains(r));
  // Its right edge is 11 + 4 = 15, the same as the outer one, so it still counts as contained. A
  // width of 5 reaches 16 and does not.
  EXPECT_TRUE(r.Contains(Rect(11, 21, 4, 3)));
  EXPECT_FALSE(r.Contains(Rect(11, 21, 5, 3)));
  EXPECT_TRUE(r.Contains(Rect(15, 24, 0, 0))) << "an empty rectangle at the far corner lies on the edges";

  Rect shrunk = r;
  // Inflating moves both edges, so the size changes by twice the amount: x 10 + 2 = 12, width 5 -
  // 4 = 1, height 4 - 2 = 2.
  shrunk.Inflate(-2, -1);
  EXPECT_TRUE(shrunk.Equals(Rect(12, 21, 1, 2)));
  EXPECT_FALSE(shrunk.IsEmptyArea());
  // One more pixel off each side takes the width from 1 to -1. It is not stopped at 0, so callers
  // have to test for an empty area.
  shrunk.Inflate(Point(-1, 0));
  EXPECT_TRUE(shrunk.Equals(Rect(13, 21, -1, 2)));
  EXPECT_TRUE(shrunk.IsEmptyArea()) << "a negative width is no area";

  Rect moved = r;
  moved.Offset(-10, 5);
  // The two moves add up: x 10 - 10 + 1 = 1 and y 20 + 5 + 1 = 26. The size stays as it was.
  moved.Offset(Point(1, 1));
  EXPECT_EQ(moved.GetLeft(), 1);
  EXPECT_EQ(moved.GetTop(), 26);
  EXPECT_EQ(moved.GetRight(), 6);
  EXPECT_EQ(moved.GetBottom(), 30);
  Point location;
  Size size;
  Rect bounds;
  moved.GetLocation(&location);
  moved.GetSize(&size);
  moved.GetBounds(&bounds);
  EXPECT_TRUE(location.Equals(Point(1, 26)));
  EXPECT_TRUE(size.Equals(Size(5, 4)));
  EXPECT_TRUE(bounds.Equals(moved));
  EXPECT_TRUE(Rect(location, size).Equals(moved));
  // Clone returns a heap object that the caller owns.
  std::unique_ptr<Rect> clone(moved.Clone());
  EXPECT_TRUE(clone->Equals(moved));
}

TEST(GdiplusValueTypes, RectFMethods) {
  // Unlike the integer table this one has no column for the union's return value, as every pair
  // here has a union with an area.
  struct Case {
    const char* what;
    RectF a, b;
    BOOL intersects;
    RectF intersection;
    RectF unionRect;
  } cases[] = {
      {"overlap", RectF(0, 0, 10, 10), RectF(2.5f, 5, 10, 10), TRUE, RectF(2.5f, 5, 7.5f, 5), RectF(0, 0, 12.5f, 15)},
      {"touching", RectF(0, 0, 1, 1), RectF(1, 0, 1, 1), FALSE, RectF(1, 0, 0, 1), RectF(0, 0, 2, 1)},
      {"apart", RectF(0, 0, 1, 1), RectF(3, 3, 1, 1), FALSE, RectF(3, 3, -2, -2), RectF(0, 0, 4, 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RectF got;
    EXPECT_EQ(RectF::Intersect(got, c.a, c.b), c.intersects);
    EXPECT_TRUE(got.Equals(c.intersection));
    EXPECT_EQ(c.a.IntersectsWith(c.b), c.intersects);
    RectF u;
    EXPECT_TRUE(RectF::Union(u, c.a, c.b));
    EXPECT_TRUE(u.Equals(c.unionRect));
  }
  const RectF r(0.5f, 0.5f, 2, 1);
  EXPECT_TRUE(r.Contains(0.5f, 0.5f));
  // The right edge is 0.5 + 2 = 2.5 and the bottom one 0.5 + 1 = 1.5. Points just short of them
  // are inside, and points exactly on them are not, as with integers.
  EXPECT_TRUE(r.Contains(PointF(2.49f, 1.49f)));
  EXPECT_FALSE(r.Contains(2.5f, 1.0f));
  EXPECT_FALSE(r.Contains(1.0f, 1.5f));
  RectF thin = r;
  // The height goes from 1 to 1 - 2 * 0.5 = 0 while the width stays at 1; one flat side is enough
  // for an empty area.
  thin.Inflate(-0.5f, -0.5f);
  EXPECT_TRUE(thin.Equals(RectF(1, 1, 1, 0)));
  EXPECT_TRUE(thin.IsEmptyArea());
  EXPECT_TRUE(RectF(0, 0, 1e-8f, 5).IsEmptyArea()) << "a width below the float epsilon is no area";
  EXPECT_FALSE(RectF(0, 0, 1e-3f, 5).IsEmptyArea());
}

TEST(GdiplusValueTypes, PointsSizesAndAggregateUse) {
  EXPECT_TRUE((Point(3, 4) + Point(1, -6)).Equals(Point(4, -2)));
  EXPECT_TRUE((Point(3, 4) - Point(1, -6)).Equals(Point(2, 10)));
  EXPECT_TRUE((PointF(0.5f, 1) + PointF(1, 1)).Equals(PointF(1.5f, 2)));
  EXPECT_TRUE((Size(3, 4) - Size(3, 4)).Empty());
  EXPECT_TRUE((SizeF(1, 2) + SizeF(2, 1)).Equals(SizeF(3, 3)));
  EXPECT_TRUE(Point(Size(7, 8)).Equals(Point(7, 8)));
  // Brace forms the flat callers use.
  RectF zero{};
  EXPECT_TRUE(zero.Equals(RectF(0, 0, 0, 0)));
  Rect braces{1, 2, 3, 4};
  // The third value is the width and not the right edge, so the right edge is 1 + 3 = 4.
  EXPECT_EQ(braces.GetRight(), 4);
  GpPointF p{1.5f, 2.5f};
  EXPECT_EQ(p.Y, 2.5f);
  // The flat calls take pointers and arrays of these types, so the classes may add no hidden
  // members and no copy code of their own.
  static_assert(std::is_trivially_copyable_v<RectF> && std::is_trivially_copyable_v<Point>);
  // An array of rectangles or points has to be laid out as plain consecutive numbers.
  static_assert(sizeof(Rect) == 4 * sizeof(INT) && sizeof(PointF) == 2 * sizeof(REAL));
}

TEST(GdiplusValueTypes, Colors) {
  // Four arguments are alpha, red, green and blue in that order; three leave out alpha and give an
  // opaque colour.
  Color c(0x80, 0x12, 0x34, 0x56);
  EXPECT_EQ(c.GetValue(), 0x80123456u);
  EXPECT_EQ(c.GetA(), 0x80);
  EXPECT_EQ(c.GetR(), 0x12);
  EXPECT_EQ(c.GetG(), 0x34);
  EXPECT_EQ(c.GetB(), 0x56);
  EXPECT_EQ(Color(1, 2, 3).GetValue(), 0xFF010203u);
  // A default colour is opaque black, not transparent. Code that reads a pixel into a fresh Color
  // cannot tell a failed read from black by the value alone.
  EXPECT_EQ(Color().GetValue(), static_cast<ARGB>(Color::Black));
  EXPECT_EQ(Color::MakeARGB(0, 255, 255, 255), static_cast<ARGB>(Color::Transparent));
  // A COLORREF keeps red in the lowest byte and has no alpha, so the channels swap round and the
  // 0x80 is lost.
  EXPECT_EQ(c.ToCOLORREF(), 0x00563412u);
  c.SetFromCOLORREF(RGB(0xAA, 0xBB, 0xCC));
  // Coming back from a COLORREF the alpha is filled in as 0xFF, since there is none to read.
  EXPECT_EQ(c.GetValue(), 0xFFAABBCCu);
  c.SetValue(Color::White);
  EXPECT_EQ(c.GetValue(), 0xFFFFFFFFu);
}

// Copying would share one native handle between two owners.
static_assert(!std::is_copy_constructible_v<Bitmap> && !std::is_copy_assignable_v<Bitmap>);
static_assert(!std::is_copy_constructible_v<Graphics> && !std::is_copy_assignable_v<Graphics>);
static_assert(!std::is_copy_constructible_v<SolidBrush> && !std::is_copy_constructible_v<Pen>);
static_assert(!std::is_copy_constructible_v<Matrix> && !std::is_copy_constructible_v<GraphicsPath>);
static_assert(!std::is_copy_constructible_v<Region> && !std::is_copy_constructible_v<Font>);
static_assert(!std::is_copy_constructible_v<FontFamily> && !std::is_copy_constructible_v<StringFormat>);
static_assert(!std::is_copy_constructible_v<ImageAttributes> && !std::is_copy_constructible_v<Image>);

// ---- Objects over a started library ----------------------------------------------------------

class WrappersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/varen-gdiplus-wrappers-XXXXXX";
    // mkdtemp fills in the X characters in place, so the template has to be a writable array and
    // not a string literal.
    root_ = mkdtemp(tmpl);
    platform::win32::test::ClearDriveRoots();
    // Paths on drive C: in the tests then refer to this test's own directory, where WriteBytes
    // puts its files.
    platform::win32::test::SetDriveRoot('C', root_);
    GdiplusStartupInput in;
    ASSERT_EQ(GdiplusStartup(&token_, &in, nullptr), Ok);
  }
  void TearDown() override {
    // The library is stopped first, then the drive mapping goes, and the directory it pointed at
    // is removed last.
    GdiplusShutdown(token_);
    platform::win32::test::ClearDriveRoots();
    std::filesystem::remove_all(root_);
  }
  void WriteBytes(const std::string& name, const std::string& bytes) {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // when the method returns. The bytes go out unchanged, zeros included.
    std::ofstream(root_ + "/" + name, std::ios::binary) << bytes;
  }
  // Real directory that stands behind drive C: while a test runs.
  std::string root_;
  ULONG_PTR token_ = 0;
};

constexpr int kW = 64, kH = 48;
const WCHAR kText[] = u"Vol 7";

// The source image of the scene: a small checker of translucent colours.
ARGB SourcePixel(int x, int y) { return ((x + y) & 1) ? 0xFF2080F0u : 0x90F02040u; }

// Every drawing step the scene uses, through the flat calls.
void DrawSceneFlat(GpBitmap* target) {
  // This function and DrawSceneClasses have to make the same steps with the same numbers in the
  // same order. The scenes are compared pixel for pixel, and many of the shapes are translucent,
  // so even a swapped order can show.
  GpBitmap* source = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(8, 8, 0, PixelFormat32bppARGB, nullptr, &source), Ok);
  // The checker has opaque pixels where x + y is odd and translucent ones elsewhere, so the image
  // drawing is tested with blending as well as with plain copying.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) GdipBitmapSetPixel(source, x, y, SourcePixel(x, y));
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(target, &g), Ok);
  // The comparison later counts pixels of exactly this colour as background, so a change here has
  // to be made there too.
  EXPECT_EQ(GdipGraphicsClear(g, 0xFF204060u), Ok);
  EXPECT_EQ(GdipSetSmoothingMode(g, SmoothingModeAntiAlias), Ok);
  // Nearest neighbour takes whole source pixels, so the enlarged checker is not smoothed.
  EXPECT_EQ(GdipSetInterpolationMode(g, InterpolationModeNearestNeighbor), Ok);

  GpSolidFill* red = nullptr;
  GdipCreateSolidFill(0x80FF0000u, &red);
  EXPECT_EQ(GdipFillRectangleI(g, red, 4, 4, 20, 12), Ok);

  GpLineGradient* gradient = nullptr;
  RectF band(30, 2, 30, 20);
  GdipCreateLineBrushFromRect(&band, 0xFF00FF00u, 0xFF0000FFu, LinearGradientModeHorizontal, WrapModeTile, &gradient);
  EXPECT_EQ(GdipFillRectangle(g, gradient, 30, 2, 30, 20), Ok);

  // Both steps are put in front of the current transform, so a shape is first turned by 15 degrees
  // about its own origin and then moved to (10, 26).
  EXPECT_EQ(GdipTranslateWorldTransform(g, 10, 26, MatrixOrderPrepend), Ok);
  EXPECT_EQ(GdipRotateWorldTransform(g, 15, MatrixOrderPrepend), Ok);
  GpPath* path = nullptr;
  GdipCreatePath(FillModeAlternate, &path);
  GdipAddPathEllipse(path, 0, 0, 20, 10);
  GpPointF tri[] = {{24, 0}, {34, 10}, {24, 10}};
  GdipAddPathPolygon(path, tri, 3);
  // The polygon closed its figure, so this line starts a new one. It has no area to fill and shows
  // up only when the pen draws the path.
  GdipAddPathLineI(path, 0, 14, 30, 14);
  GpSolidFill* yellow = nullptr;
  GdipCreateSolidFill(0xC0FFFF00u, &yellow);
  EXPECT_EQ(GdipFillPath(g, yellow, path), Ok);
  GpPen* pen = nullptr;
  GdipCreatePen1(0xFFFFFFFFu, 1.5f, UnitWorld, &pen);
  EXPECT_EQ(GdipDrawPath(g, pen, path), Ok);

  GraphicsState state = 0;
  // Saved before the clip is narrowed, so that the restore below removes the clip again.
  EXPECT_EQ(GdipSaveGraphics(g, &state), Ok);
  // The rectangle is in world coordinates, so the clip is turned and moved along with the shapes.
  EXPECT_EQ(GdipSetClipRectI(g, 0, 0, 12, 40, CombineModeIntersect), Ok);
  GpImageAttributes* attributes = nullptr;
  GdipCreateImageAttributes(&attributes);
  // The fourth row and column stand for alpha: the factor 0.5 halves the opacity and leaves the
  // colours alone, so an alpha of 0x90 becomes 0x48.
  ColorMatrix half = {{{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 0.5f, 0}, {0, 0, 0, 0, 1}}};
  GdipSetImageAttributesColorMatrix(attributes, ColorAdjustTypeDefault, TRUE, &half, nullptr, ColorMatrixFlagsDefault);
  // 8 by 8 source pixels fill 16 by 16 units, twice the size, under the rotation, the clip and the
  // halved opacity at once.
  EXPECT_EQ(GdipDrawImageRectRectI(g, source, 0, 0, 16, 16, 0, 0, 8, 8, UnitPixel, attributes, nullptr, nullptr), Ok);
  EXPECT_EQ(GdipRestoreGraphics(g, state), Ok);

  EXPECT_EQ(GdipResetWorldTransform(g), Ok);
  EXPECT_EQ(GdipScaleWorldTransform(g, 2, 2, MatrixOrderAppend), Ok);
  // With the scale of 2 in force, the position (20, 18) lands on device pixel (40, 36). The source
  // part starts at (2, 2) and is 4 by 4.
  EXPECT_EQ(GdipDrawImagePointRectI(g, source, 20, 18, 2, 2, 4, 4, UnitPixel), Ok);
  EXPECT_EQ(GdipResetWorldTransform(g), Ok);
  EXPECT_EQ(GdipDrawImageI(g, source, 54, 38), Ok);
  // The half-pixel start tests how real coordinates are placed, which the integer calls above
  // cannot show.
  EXPECT_EQ(GdipDrawImageRect(g, source, 40.5f, 24, 6, 6), Ok);

  GpFontFamily* family = nullptr;
  GdipCreateFontFamilyFromName(u"Tahoma", nullptr, &family);
  GpFont* font = nullptr;
  GdipCreateFont(family, 11, FontStyleBold, UnitPixel, &font);
  GpStringFormat* format = nullptr;
  GdipCreateStringFormat(StringFormatFlagsNoWrap, 0, &format);
  GdipSetStringFormatAlign(format, StringAlignmentCenter);
  GpSolidFill* white = nullptr;
  GdipCreateSolidFill(0xFFFFFFFFu, &white);
  RectF layout(2, 32, 60, 14);
  EXPECT_EQ(GdipSetTextRenderingHint(g, TextRenderingHintAntiAlias), Ok);
  // The text box reaches down to 32 + 14 = 46 but the clip stops at 44, so an explicit clip takes
  // part in the text drawing as well.
  EXPECT_EQ(GdipSetClipRect(g, 0, 0, 64, 44, CombineModeReplace), Ok);
  EXPECT_EQ(GdipDrawString(g, kText, -1, font, &layout, format, white), Ok);
  EXPECT_EQ(GdipResetClip(g), Ok);

  GdipDeleteBrush(white);
  GdipDeleteStringFormat(format);
  GdipDeleteFont(font);
  GdipDeleteFontFamily(family);
  GdipDisposeImageAttributes(attributes);
  GdipDeletePen(pen);
  GdipDeleteBrush(yellow);
  GdipDeletePath(path);
  GdipDeleteBrush(gradient);
  GdipDeleteBrush(red);
  // The target belongs to the caller. Its graphics has to go here, so that the caller can lock the
  // bitmap and dispose of it.
  GdipDeleteGraphics(g);
  GdipDisposeImage(source);
}

// The same scene through the classes.
void DrawSceneClasses(Bitmap* target) {
  // The objects are locals, destroyed in reverse order at the end of the function. The source
  // image therefore outlives the graphics that draws it, and the graphics is gone before the
  // caller reads the target.
  Bitmap source(8, 8, PixelFormat32bppARGB);
  ASSERT_EQ(source.GetLastStatus(), Ok);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) source.SetPixel(x, y, Color(SourcePixel(x, y)));
  Graphics g(target);
  // A failed ASSERT returns from this function only. The caller goes on to the comparison, which
  // then reports the difference too.
  ASSERT_EQ(g.GetLastStatus(), Ok);
  EXPECT_EQ(g.Clear(Color(0xFF, 0x20, 0x40, 0x60)), Ok);
  EXPECT_EQ(g.SetSmoothingMode(SmoothingModeAntiAlias), Ok);
  EXPECT_EQ(g.SetInterpolationMode(InterpolationModeNearestNeighbor), Ok);
  // Reading the modes back changes nothing in the picture; it has no counterpart in the flat
  // scene.
  EXPECT_EQ(g.GetSmoothingMode(), SmoothingModeAntiAlias);
  EXPECT_EQ(g.GetInterpolationMode(), InterpolationModeNearestNeighbor);

  SolidBrush red(Color(0x80, 0xFF, 0, 0));
  EXPECT_EQ(g.FillRectangle(&red, Rect(4, 4, 20, 12)), Ok);

  // No wrap mode is passed. The class has to fill in tiling, which the flat scene names outright.
  LinearGradientBrush gradient(RectF(30, 2, 30, 20), Color(0xFF00FF00u), Color(0xFF0000FFu),
                               LinearGradientModeHorizontal);
  EXPECT_EQ(g.FillRectangle(&gradient, RectF(30, 2, 30, 20)), Ok);

  // The default order has to be prepend, as the flat scene passes it. With append the shapes would
  // turn about the canvas origin instead.
  EXPECT_EQ(g.TranslateTransform(10, 26), Ok);
  EXPECT_EQ(g.RotateTransform(15), Ok);
  GraphicsPath path;
  path.AddEllipse(RectF(0, 0, 20, 10));
  PointF tri[] = {PointF(24, 0), PointF(34, 10), PointF(24, 10)};
  path.AddPolygon(tri, 3);
  path.AddLine(Point(0, 14), Point(30, 14));
  // One check is enough for the three calls above, because a failure stays recorded until it is
  // read.
  ASSERT_EQ(path.GetLastStatus(), Ok);
  SolidBrush yellow(Color(0xC0FFFF00u));
  EXPECT_EQ(g.FillPath(&yellow, &path), Ok);
  Pen pen(Color::White, 1.5f);
  EXPECT_EQ(g.DrawPath(&pen, &path), Ok);

  GraphicsState state = g.Save();
  // A named method takes the place of the combine mode that the flat call gets as an argument.
  EXPECT_EQ(g.IntersectClip(Rect(0, 0, 12, 40)), Ok);
  ImageAttributes attributes;
  ColorMatrix half = {{{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 0.5f, 0}, {0, 0, 0, 0, 1}}};
  // Only the matrix is given, so the defaults for the adjust type and the flags are under test
  // here too.
  EXPECT_EQ(attributes.SetColorMatrix(&half), Ok);
  EXPECT_EQ(g.DrawImage(&source, Rect(0, 0, 16, 16), 0, 0, 8, 8, UnitPixel, &attributes), Ok);
  EXPECT_EQ(g.Restore(state), Ok);

  EXPECT_EQ(g.ResetTransform(), Ok);
  EXPECT_EQ(g.ScaleTransform(2, 2, MatrixOrderAppend), Ok);
  // The first two numbers are the destination; the next four are the source rectangle, not a
  // destination size.
  EXPECT_EQ(g.DrawImage(&source, 20, 18, 2, 2, 4, 4, UnitPixel), Ok);
  EXPECT_EQ(g.ResetTransform(), Ok);
  EXPECT_EQ(g.DrawImage(&source, 54, 38), Ok);
  EXPECT_EQ(g.DrawImage(&source, RectF(40.5f, 24, 6, 6)), Ok);

  // The font is built straight from a name, so the class has to find the family by itself, a
  // separate step in the flat scene.
  Font font(u"Tahoma", 11, FontStyleBold, UnitPixel);
  EXPECT_TRUE(font.IsAvailable());
  StringFormat format(StringFormatFlagsNoWrap);
  EXPECT_EQ(format.SetAlignment(StringAlignmentCenter), Ok);
  SolidBrush white(Color::White);
  EXPECT_EQ(g.SetTextRenderingHint(TextRenderingHintAntiAlias), Ok);
  // The clip mode is left out and has to default to replace.
  EXPECT_EQ(g.SetClip(RectF(0, 0, 64, 44)), Ok);
  EXPECT_EQ(g.DrawString(kText, -1, &font, RectF(2, 32, 60, 14), &format, &white), Ok);
  EXPECT_EQ(g.ResetClip(), Ok);
  EXPECT_EQ(g.GetLastStatus(), Ok);
}

TEST_F(WrappersTest, SceneThroughTheClassesMatchesTheFlatCalls) {
  GpBitmap* flat = nullptr;
  // Both targets have the same size and premultiplied format, so the blending and rounding are the
  // same and equal pixels can be demanded.
  ASSERT_EQ(GdipCreateBitmapFromScan0(kW, kH, 0, PixelFormat32bppPARGB, nullptr, &flat), Ok);
  DrawSceneFlat(flat);
  Bitmap classes(kW, kH, PixelFormat32bppPARGB);
  DrawSceneClasses(&classes);

  std::vector<uint32_t> want(kW * kH), got(kW * kH);
  Rect all(0, 0, kW, kH);
  BitmapData data{};
  ASSERT_EQ(GdipBitmapLockBits(flat, &all, ImageLockModeRead, PixelFormat32bppPARGB, &data), Ok);
  // Copied row by row because the stride is in bytes and may be larger than the 64 * 4 = 256 bytes
  // of a row. The y * kW index packs the rows without gaps.
  for (int y = 0; y < kH; ++y)
    std::memcpy(&want[y * kW], static_cast<BYTE*>(data.Scan0) + y * data.Stride, kW * 4);
  // Unlocked at once, so that data can serve the second bitmap and the first can be disposed of.
  GdipBitmapUnlockBits(flat, &data);
  ASSERT_EQ(classes.LockBits(&all, ImageLockModeRead, PixelFormat32bppPARGB, &data), Ok);
  for (int y = 0; y < kH; ++y)
    std::memcpy(&got[y * kW], static_cast<BYTE*>(data.Scan0) + y * data.Stride, kW * 4);
  EXPECT_EQ(classes.UnlockBits(&data), Ok);
  GdipDisposeImage(flat);

  // The scene is not trivial: it holds the background, the fills, the image and text.
  int differing = 0, background = 0;
  // Two empty pictures would be equal as well, so the background pixels are counted too. Of the 64
  // * 48 = 3072 pixels more than 307 and fewer than 2764 must be background.
  for (int i = 0; i < kW * kH; ++i) {
    differing += got[i] != want[i];
    background += want[i] == 0xFF204060u;
  }
  EXPECT_EQ(differing, 0) << "pixels that differ between the two scenes";
  EXPECT_GT(background, kW * kH / 10);
  EXPECT_LT(background, kW * kH * 9 / 10);
  Color corner;
  // No shape reaches the corner, so it still has the clear colour, here read as a straight colour
  // through the class.
  EXPECT_EQ(classes.GetPixel(0, 0, &corner), Ok);
  EXPECT_EQ(corner.GetValue(), 0xFF204060u);
  // The pictures are written only on a mismatch, and next to the test directory instead of inside
  // it, because TearDown deletes the directory.
  if (differing != 0) {
    gt::SavePng(root_ + "/../wrappers-flat.png", want, kW, kH, true);
    gt::SavePng(root_ + "/../wrappers-classes.png", got, kW, kH, true);
  }
}

// ---- Last-status holders ----------------------------------------------------------------------

TEST_F(WrappersTest, LastStatusKeepsTheLastFailureUntilRead) {
  Bitmap bitmap(4, 4);
  ASSERT_EQ(bitmap.GetLastStatus(), Ok);
  Color c;
  // Valid coordinates run from 0 to 3, so x = 4 is the first one outside.
  EXPECT_EQ(bitmap.GetPixel(4, 0, &c), InvalidParameter);
  // A later call that succeeds does not hide the failure.
  EXPECT_EQ(bitmap.SetPixel(1, 1, Color::White), Ok);
  EXPECT_EQ(bitmap.GetLastStatus(), InvalidParameter);
  EXPECT_EQ(bitmap.GetLastStatus(), Ok) << "reading it resets it";
  // The last of two failures is the one kept.
  BitmapData data{};
  // Nothing is locked at this point, which gives a different error from the bad coordinate after
  // it. That difference shows which of the two failures is kept.
  EXPECT_EQ(bitmap.UnlockBits(&data), WrongState);
  EXPECT_EQ(bitmap.GetPixel(-1, 0, &c), InvalidParameter);
  EXPECT_EQ(bitmap.GetLastStatus(), InvalidParameter);
  // A bitmap locked twice answers as GDI+ does.
  ASSERT_EQ(bitmap.LockBits(nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), Ok);
  BitmapData second{};
  EXPECT_EQ(bitmap.LockBits(nullptr, ImageLockModeRead, PixelFormat32bppARGB, &second), WrongState);
  EXPECT_EQ(bitmap.UnlockBits(&data), Ok);
  // The successful unlock between the refused lock and this read does not wipe the failure out.
  EXPECT_EQ(bitmap.GetLastStatus(), WrongState);

  // Made only after the bitmap is unlocked again and its last failure has been read.
  Graphics g(&bitmap);
  ASSERT_EQ(g.GetLastStatus(), Ok);
  EXPECT_EQ(g.SetInterpolationMode(InterpolationModeInvalid), InvalidParameter);
  EXPECT_EQ(g.FillRectangle(static_cast<Brush*>(nullptr), 0, 0, 1, 1), InvalidParameter);
  EXPECT_EQ(g.Clear(Color::Black), Ok);
  // The successful Clear comes after two failures and must not hide them.
  EXPECT_EQ(g.GetLastStatus(), InvalidParameter);
  EXPECT_EQ(g.GetLastStatus(), Ok);

  // Each object keeps its own.
  SolidBrush brush(Color::Red);
  // A size of 0 is refused, so this font has no native object behind it.
  Font font(FontFamily::GenericSansSerif(), 0.0f);
  EXPECT_FALSE(font.IsAvailable());
  // Asking IsAvailable first does not use up the stored failure.
  EXPECT_EQ(font.GetLastStatus(), InvalidParameter);
  EXPECT_EQ(brush.GetLastStatus(), Ok);
}

TEST_F(WrappersTest, MissingAndDamagedFilesGiveFailingStatusAndNullImage) {
  // Neither file is a usable image, but they fail at different stages. The first has no known
  // signature, while the second starts like a real PNG and breaks only when it is decoded, so it
  // gets another status.
  WriteBytes("text.png", "not an image at all");
  WriteBytes("cut.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, 'Z'));
  struct Case {
    const WCHAR* path;
    Status status;
  } cases[] = {{u"C:\\missing.png", FileNotFound}, {u"C:\\text.png", UnknownImageFormat}, {u"C:\\cut.png", OutOfMemory}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::filesystem::path(std::u16string(c.path)).string());
    Bitmap bitmap(c.path);
    // This read also resets the status, so the InvalidParameter found a few lines on must come
    // from the size queries made in between.
    EXPECT_EQ(bitmap.GetLastStatus(), c.status);
    // Calls on the empty object fail and answer nothing rather than crash.
    EXPECT_EQ(bitmap.GetWidth(), 0u);
    EXPECT_EQ(bitmap.GetHeight(), 0u);
    EXPECT_EQ(bitmap.GetLastStatus(), InvalidParameter);
    // Filled with a recognisable value first, so that a failing read that overwrote the colour
    // would be noticed.
    Color c0(0x12345678u);
    EXPECT_EQ(bitmap.GetPixel(0, 0, &c0), InvalidParameter);
    EXPECT_EQ(c0.GetValue(), 0x12345678u) << "a failed read leaves the colour";
    HBITMAP h = reinterpret_cast<HBITMAP>(1);
    EXPECT_NE(bitmap.GetHBITMAP(Color::Black, &h), Ok);

    // The factory returns an object even when loading fails. Callers have to ask for its status,
    // as a null check would not reveal the failure.
    std::unique_ptr<Bitmap> fromFile(Bitmap::FromFile(c.path));
    EXPECT_EQ(fromFile->GetLastStatus(), c.status);
    std::unique_ptr<Image> image(Image::FromFile(c.path));
    EXPECT_EQ(image->GetLastStatus(), c.status);
    EXPECT_EQ(image->GetWidth(), 0u);

    // Drawing a failed image, or drawing on a graphics of one, fails the same way.
    Graphics onFailed(&bitmap);
    // The graphics object exists as well but has no native side, so its calls fail the same way.
    EXPECT_EQ(onFailed.GetLastStatus(), InvalidParameter);
    EXPECT_EQ(onFailed.Clear(Color::White), InvalidParameter);
    Bitmap target(4, 4);
    Graphics g(&target);
    EXPECT_EQ(g.DrawImage(&bitmap, 0, 0), InvalidParameter);
    // The point and rectangle overloads are separate methods, and each has to pass the failure on.
    EXPECT_EQ(g.DrawImage(&bitmap, Rect(0, 0, 4, 4)), InvalidParameter);
    EXPECT_EQ(g.GetLastStatus(), InvalidParameter);
  }
}

TEST_F(WrappersTest, ObjectsWithoutANativeHandleFailEveryCall) {
  // The width of 0 is refused, which leaves a Bitmap object without a native image.
  Bitmap tooBig(0, 10);
  EXPECT_EQ(tooBig.GetLastStatus(), InvalidParameter);
  // With nothing to ask, the getter answers 0.
  EXPECT_EQ(tooBig.GetPixelFormat(), 0);
  // The cast picks the constructor, since a bare nullptr could stand for an image or a device
  // context.
  Graphics fromNothing(static_cast<Image*>(nullptr));
  EXPECT_EQ(fromNothing.GetLastStatus(), InvalidParameter);
  Graphics fromNoDc(static_cast<HDC>(nullptr));
  // Reading the status also clears it. The InvalidParameter checked below therefore belongs to
  // Save and GetSmoothingMode and not to the constructor.
  EXPECT_NE(fromNoDc.GetLastStatus(), Ok);
  // 0 stands for no saved state, and the mode getter has its own invalid value in the same way.
  EXPECT_EQ(fromNoDc.Save(), 0u);
  EXPECT_EQ(fromNoDc.GetSmoothingMode(), SmoothingModeInvalid);
  EXPECT_EQ(fromNoDc.GetLastStatus(), InvalidParameter);

  // A family does not fall back to another face when the name is unknown, whereas a font built
  // from a name does.
  FontFamily unknown(u"No Such Family");
  EXPECT_FALSE(unknown.IsAvailable());
  EXPECT_EQ(unknown.GetLastStatus(), FontFamilyNotFound);
  FontFamily none;
  EXPECT_FALSE(none.IsAvailable());
  // An empty family is a normal start for an output argument, so it counts as no failure even
  // though it is not available.
  EXPECT_EQ(none.GetLastStatus(), Ok);
  // Building a font on the empty family is what fails.
  Font fromNoFamily(&none, 12);
  EXPECT_FALSE(fromNoFamily.IsAvailable());
  EXPECT_EQ(fromNoFamily.GetSize(), 0.0f);
  EXPECT_EQ(fromNoFamily.GetLastStatus(), InvalidParameter);

  GraphicsPath path;
  EXPECT_EQ(path.AddPolygon(static_cast<const PointF*>(nullptr), 3), InvalidParameter);
  EXPECT_EQ(path.AddLines(static_cast<const PointF*>(nullptr), 2), InvalidParameter);
  PointF one[] = {PointF(1, 1)};
  // A line needs two points, so a single one is refused although the pointer is valid.
  EXPECT_EQ(path.AddLines(one, 1), InvalidParameter);
  EXPECT_EQ(path.GetLastStatus(), InvalidParameter);

  SolidBrush brush(Color::Red);
  Pen pen(Color::Red, 1);
  Bitmap target(4, 4);
  Graphics g(&target);
  EXPECT_EQ(g.FillPath(&brush, static_cast<GraphicsPath*>(nullptr)), InvalidParameter);
  EXPECT_EQ(g.DrawPath(&pen, static_cast<GraphicsPath*>(nullptr)), InvalidParameter);
  // The font object exists but holds no native font, and the draw call has to refuse it just like
  // a null pointer.
  EXPECT_EQ(g.DrawString(kText, -1, &fromNoFamily, RectF(0, 0, 4, 4), nullptr, &brush), InvalidParameter);
  RectF box;
  EXPECT_EQ(g.MeasureString(kText, -1, nullptr, PointF(0, 0), &box), InvalidParameter);
  EXPECT_EQ(g.GetLastStatus(), InvalidParameter);
}

// ---- Fonts, formats and text ---------------------------------------------------------------------

TEST_F(WrappersTest, FontsFallBackAndMeasureThroughEveryOverload) {
  // The generic families are shared and not owned by the caller, so the test holds plain pointers
  // and never deletes them.
  const FontFamily* sans = FontFamily::GenericSansSerif();
  ASSERT_NE(sans, nullptr);
  EXPECT_EQ(sans, FontFamily::GenericSansSerif()) << "one process-wide family";
  EXPECT_TRUE(sans->IsAvailable());
  EXPECT_TRUE(FontFamily::GenericSerif()->IsAvailable());
  EXPECT_NE(FontFamily::GenericSerif(), sans);

  // An unknown family name gives a usable font in the generic sans-serif face.
  Font fallback(u"No Such Family", 12, FontStyleRegular, UnitPixel);
  ASSERT_TRUE(fallback.IsAvailable());
  // Falling back counts as success. A caller that must have the named face has to check the
  // family, because the font's status will not tell.
  EXPECT_EQ(fallback.GetLastStatus(), Ok);
  EXPECT_EQ(fallback.GetSize(), 12.0f);
  Font sansFont(sans, 12, FontStyleRegular, UnitPixel);
  Font tahoma(u"Tahoma", 12, FontStyleRegular, UnitPixel);

  Bitmap target(200, 40);
  Graphics g(&target);
  RectF a, b, c;
  // The point overload and a rectangle without size both mean unlimited text, so the two boxes can
  // be compared whole, position included.
  ASSERT_EQ(g.MeasureString(u"Volume up", -1, &fallback, PointF(0, 0), &a), Ok);
  ASSERT_EQ(g.MeasureString(u"Volume up", -1, &sansFont, RectF(0, 0, 0, 0), &b), Ok);
  EXPECT_TRUE(a.Equals(b)) << "the fallback measures as the generic family";
  ASSERT_EQ(g.MeasureString(u"Volume up and down", -1, &tahoma, PointF(5, 7), nullptr, &c), Ok);
  EXPECT_GT(c.Width, a.Width);
  // The box begins at the given point even with a null format, whose padding lies inside the box.
  EXPECT_EQ(c.X, 5.0f);
  EXPECT_EQ(c.Y, 7.0f);
  SizeF size;
  INT fitted = -1, lines = -1;
  // This overload gives the length, 9 for \"Volume up\", and returns a size with both counts. The
  // counters start at -1 so that values left unwritten are noticed.
  ASSERT_EQ(g.MeasureString(u"Volume up", 9, &sansFont, SizeF(0, 0), nullptr, &size, &fitted, &lines), Ok);
  EXPECT_EQ(size.Width, b.Width);
  EXPECT_EQ(size.Height, b.Height);
  EXPECT_EQ(fitted, 9);
  EXPECT_EQ(lines, 1);

  StringFormat format(StringFormatFlagsNoWrap);
  EXPECT_EQ(format.SetAlignment(StringAlignmentFar), Ok);
  EXPECT_EQ(format.SetLineAlignment(StringAlignmentCenter), Ok);
  EXPECT_EQ(format.GetLastStatus(), Ok);
  SolidBrush white(Color::White);
  // Six letters in a 12 pixel font starting at x = 1 end well before column 100, so they add no
  // ink to the half that is counted below.
  EXPECT_EQ(g.DrawString(u"Volume", -1, &tahoma, PointF(1, 1), &white), Ok);
  EXPECT_EQ(g.DrawString(u"Volume", -1, &tahoma, RectF(0, 0, 200, 40), &format, &white), Ok);
  EXPECT_EQ(g.GetLastStatus(), Ok);
  // Far alignment puts ink in the right half.
  int rightInk = 0;
  // Only alpha is looked at, because the bitmap starts transparent and the text is the only thing
  // drawn on it.
  for (int y = 0; y < 40; ++y)
    for (int x = 100; x < 200; ++x) {
      Color px;
      target.GetPixel(x, y, &px);
      rightInk += px.GetA() != 0;
    }
  EXPECT_GT(rightInk, 0);
}

// ---- Lifetimes ------------------------------------------------------------------------------------

TEST_F(WrappersTest, ObjectsReleaseTheirHandlesAndTargets) {
  // A bitmap that a graphics draws into cannot be disposed until the graphics is
  // gone: the graphics must go first, or the bitmap would leak.
  {
    // Allocated by hand instead of held in locals, so that the order of the two deletes is spelled
    // out.
    auto* bitmap = new Bitmap(16, 16, PixelFormat32bppPARGB);
    Graphics* g = Graphics::FromImage(bitmap);
    ASSERT_EQ(g->GetLastStatus(), Ok);
    SolidBrush brush(Color(0xFF, 10, 20, 30));
    EXPECT_EQ(g->FillRectangle(&brush, 0, 0, 16, 16), Ok);
    delete g;
    Color px;
    // The far corner pixel shows that the fill reached the whole bitmap, and that its pixels
    // outlive the graphics.
    EXPECT_EQ(bitmap->GetPixel(15, 15, &px), Ok);
    EXPECT_EQ(px.GetValue(), 0xFF0A141Eu);
    delete bitmap;
  }
  // One of each kind, created and freed; clones are separate objects.
  for (int round = 0; round < 3; ++round) {
    // The bitmap comes first in the block and is therefore destroyed last, after both graphics
    // that draw into it. Moving it below them would turn that order round.
    Bitmap bitmap(8, 8);
    Graphics g(&bitmap);
    // Two graphics on one bitmap are allowed at the same time.
    std::unique_ptr<Graphics> second(Graphics::FromImage(&bitmap));
    SolidBrush brush(Color::Blue);
    LinearGradientBrush gradient(Point(0, 0), Point(8, 0), Color::Black, Color::White);
    Pen pen(Color::Red, 2);
    Matrix matrix(1, 0, 0, 1, 3, 4);
    REAL m[6] = {};
    EXPECT_EQ(matrix.GetElements(m), Ok);
    // The last two of the six elements are the horizontal and vertical offset, here 3 and 4.
    EXPECT_EQ(m[4], 3.0f);
    EXPECT_EQ(m[5], 4.0f);
    Matrix identity;
    EXPECT_EQ(g.SetTransform(&matrix), Ok);
    // The output matrix is overwritten, so despite its name it holds the translation from here on.
    EXPECT_EQ(g.GetTransform(&identity), Ok);
    EXPECT_EQ(identity.GetElements(m), Ok);
    EXPECT_EQ(m[4], 3.0f);
    EXPECT_EQ(g.MultiplyTransform(&matrix, MatrixOrderAppend), Ok);
    EXPECT_EQ(g.GetTransform(&identity), Ok);
    identity.GetElements(m);
    // The same translation is applied twice, 3 + 3 = 6.
    EXPECT_EQ(m[4], 6.0f);
    GraphicsPath path;
    path.AddRectangle(Rect(0, 0, 4, 4));
    path.AddArc(RectF(0, 0, 8, 8), 0, 90);
    path.StartFigure();
    path.AddEllipse(1, 1, 3, 3);
    path.CloseFigure();
    // The path calls above are not checked one by one; a failure in any of them would still be
    // stored here.
    EXPECT_EQ(path.GetLastStatus(), Ok);
    EXPECT_EQ(g.SetClip(&path), Ok);
    ImageAttributes attributes;
    ColorMatrix grey{};
    // Ones on the diagonal leave each colour as it is, whatever the variable is called.
    for (int i = 0; i < 5; ++i) grey.m[i][i] = 1;
    EXPECT_EQ(attributes.SetColorMatrix(&grey), Ok);
    EXPECT_EQ(attributes.ClearColorMatrix(), Ok);
    FontFamily family(u"MS Shell Dlg 2");
    EXPECT_TRUE(family.IsAvailable());
    Font font(&family, 9);
    StringFormat format;
    GraphicsPath text;
    // The two calls cover the point overload with a format and the rectangle overload with none. A
    // rectangle without size sets no limit on the text.
    EXPECT_EQ(text.AddString(u"Ab", -1, &family, FontStyleRegular, 10, PointF(0, 0), &format), Ok);
    EXPECT_EQ(text.AddString(u"Ab", -1, &family, FontStyleBold, 10, Rect(2, 2, 0, 0), nullptr), Ok);
    EXPECT_EQ(g.FillPath(&gradient, &text), Ok);
    EXPECT_EQ(g.DrawPath(&pen, &path), Ok);
    // One read at the end covers the graphics calls of the whole round.
    EXPECT_EQ(g.GetLastStatus(), Ok);
  }
}

TEST_F(WrappersTest, BitmapsFromAndToHbitmapsAndDcs) {
  BITMAPINFO bi{};
  // The negative height makes the rows run from top to bottom, so bits[0] is the top left pixel.
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, -2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  uint32_t* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
  ASSERT_NE(dib, nullptr);
  // The top byte stays 0 and the lowest one counts upwards, so each pixel can be recognised by its
  // value.
  for (int i = 0; i < 8; ++i) bits[i] = 0x00102030u + static_cast<uint32_t>(i);

  std::unique_ptr<Bitmap> fromDib(Bitmap::FromHBITMAP(dib, nullptr));
  ASSERT_EQ(fromDib->GetLastStatus(), Ok);
  EXPECT_EQ(fromDib->GetWidth(), 4u);
  EXPECT_EQ(fromDib->GetHeight(), 2u);
  EXPECT_EQ(fromDib->GetPixelFormat(), PixelFormat32bppRGB);
  Color px;
  EXPECT_EQ(fromDib->GetPixel(3, 1, &px), Ok);
  // Pixel (3, 1) is number 1 * 4 + 3 = 7, so the blue byte is 0x30 + 7 = 0x37. The format has no
  // alpha, and the unused byte reads as 0xFF.
  EXPECT_EQ(px.GetValue(), 0xFF102037u);

  HBITMAP back = nullptr;
  EXPECT_EQ(fromDib->GetHBITMAP(Color::Black, &back), Ok);
  ASSERT_NE(back, nullptr);
  // The returned handle is a new GDI object that the caller has to delete.
  DeleteObject(back);

  Bitmap none(static_cast<HBITMAP>(nullptr), nullptr);
  EXPECT_EQ(none.GetLastStatus(), InvalidParameter);

  // A graphics over a DC with the section selected draws into its bits.
  HDC dc = CreateCompatibleDC(nullptr);
  // The previous bitmap is remembered so that the section can be taken out of the DC before it is
  // deleted.
  HGDIOBJ old = SelectObject(dc, dib);
  {
    std::unique_ptr<Graphics> g(Graphics::FromHDC(dc));
    ASSERT_EQ(g->GetLastStatus(), Ok);
    SolidBrush brush(Color(0xFF, 0xAA, 0xBB, 0xCC));
    EXPECT_EQ(g->FillRectangle(&brush, RectF(0, 0, 1, 1)), Ok);
    // Here the graphics only serves as the model for the new bitmap; nothing is drawn into it.
    Bitmap compatible(3, 3, g.get());
    EXPECT_EQ(compatible.GetLastStatus(), Ok);
    EXPECT_EQ(compatible.GetWidth(), 3u);
  }
  // Read after the block, when the graphics is gone, and before the section that owns the bits is
  // deleted.
  EXPECT_EQ(bits[0], 0xFFAABBCCu);
  // The section is deselected first, then the DC goes, then the section itself.
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(dib);
}

// ---- Matrices, paths, regions and clips -----------------------------------------------------------

::testing::AssertionResult At(const PointF& got, REAL x, REAL y) {
  // Sine and cosine leave small rounding errors, so points are compared with a tolerance of
  // 0.0001. A value that is not a number fails, because its comparison is false.
  if (std::abs(got.X - x) < 1e-4f && std::abs(got.Y - y) < 1e-4f) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << got.X << ", " << got.Y << "), want (" << x << ", " << y << ")";
}

TEST_F(WrappersTest, MatrixOperationsComposeInTheAskedOrder) {
  // Prepend, the default, applies the later call first. Translate(10, 20) followed by Scale(2, 3)
  // scales the point (1, 1) to (2, 3) and then moves it to (12, 23). With append the calls act in
  // the order written: 1 * 2 + 5 = 7.
  struct Case {
    const char* what;
    void (*build)(Matrix&);
    PointF in;
    PointF out;
  } cases[] = {
      {"identity", [](Matrix&) {}, PointF(3, 4), PointF(3, 4)},
      {"scale then translate (prepend)", [](Matrix& m) { m.Translate(10, 20); m.Scale(2, 3); }, PointF(1, 1),
       PointF(12, 23)},
      {"translate after scale (append)", [](Matrix& m) { m.Scale(2, 2); m.Translate(5, 0, MatrixOrderAppend); },
       PointF(1, 1), PointF(7, 2)},
      {"rotate 90 turns x onto y", [](Matrix& m) { m.Rotate(90); }, PointF(1, 0), PointF(0, 1)},
      {"shear x by y", [](Matrix& m) { m.Shear(0.5f, 0); }, PointF(2, 2), PointF(3, 2)},
      {"rotate about a centre", [](Matrix& m) { m.RotateAt(90, PointF(10, 10)); }, PointF(11, 10), PointF(10, 11)},
      {"rotate about a centre (append)",
       [](Matrix& m) { m.Translate(1, 0); m.RotateAt(90, PointF(10, 10), MatrixOrderAppend); }, PointF(10, 10),
       PointF(10, 11)},
      {"multiply", [](Matrix& m) { Matrix s(2, 0, 0, 2, 0, 0); m.Translate(1, 1); m.Multiply(&s, MatrixOrderAppend); },
       PointF(0, 0), PointF(2, 2)},
      {"invert", [](Matrix& m) { m.SetElements(2, 0, 0, 4, 10, 20); m.Invert(); }, PointF(12, 24), PointF(1, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from a new identity matrix, so no case depends on another.
    Matrix m;
    c.build(m);
    EXPECT_EQ(m.GetLastStatus(), Ok);
    // The points are changed in place, so a copy is passed and the table stays as written.
    PointF p = c.in;
    EXPECT_EQ(m.TransformPoints(&p), Ok);
    EXPECT_TRUE(At(p, c.out.X, c.out.Y));
  }

  Matrix m(1, 0, 0, 1, 5, 6);
  EXPECT_FALSE(m.IsIdentity());
  EXPECT_EQ(m.OffsetX(), 5.0f);
  EXPECT_EQ(m.OffsetY(), 6.0f);
  PointF v(1, 1);
  // Vectors are directions: only the linear part of the matrix applies to them, which here is the
  // identity.
  EXPECT_EQ(m.TransformVectors(&v), Ok);
  EXPECT_TRUE(At(v, 1, 1)) << "vectors ignore the offset";
  Point ip(1, 2);
  EXPECT_EQ(m.TransformPoints(&ip), Ok);
  EXPECT_TRUE(ip.Equals(Point(6, 8)));

  std::unique_ptr<Matrix> clone(m.Clone());
  // Compares the elements, so two separate matrices with equal values count as equal.
  EXPECT_TRUE(clone->Equals(&m));
  clone->Translate(1, 0);
  EXPECT_FALSE(clone->Equals(&m)) << "a clone is its own matrix";
  EXPECT_EQ(m.OffsetX(), 5.0f);
  EXPECT_EQ(clone->Reset(), Ok);
  EXPECT_TRUE(clone->IsIdentity());

  // The determinant is 1 * 4 - 2 * 2 = 0, so there is no inverse.
  Matrix singular(1, 2, 2, 4, 0, 0);
  EXPECT_FALSE(singular.IsInvertible());
  // The failed inversion is stored like other failures and cleared by the first read.
  EXPECT_EQ(singular.Invert(), InvalidParameter);
  EXPECT_EQ(singular.GetLastStatus(), InvalidParameter);
  EXPECT_EQ(singular.GetLastStatus(), Ok);
}

TEST_F(WrappersTest, PathsAndRegionsAnswerBoundsAndHits) {
  GraphicsPath path;
  EXPECT_EQ(path.AddRectangle(Rect(2, 3, 10, 5)), Ok);
  Rect bounds;
  EXPECT_EQ(path.GetBounds(&bounds), Ok);
  EXPECT_TRUE(bounds.Equals(Rect(2, 3, 10, 5)));
  Matrix twice(2, 0, 0, 2, 0, 0);
  RectF scaled;
  // The matrix is applied for the measurement only: 2, 3, 10 and 5 become 4, 6, 20 and 10, while
  // the path keeps its own coordinates.
  EXPECT_EQ(path.GetBounds(&scaled, &twice), Ok);
  EXPECT_TRUE(scaled.Equals(RectF(4, 6, 20, 10)));
  EXPECT_TRUE(path.IsVisible(5, 5));
  EXPECT_TRUE(path.IsVisible(PointF(2.5f, 3.5f)));
  EXPECT_FALSE(path.IsVisible(Point(1, 1)));
  std::unique_ptr<GraphicsPath> clone(path.Clone());
  // The clone is made before the reset, and the region test further down still needs it with the
  // rectangle inside.
  EXPECT_EQ(path.Reset(), Ok);
  EXPECT_FALSE(path.IsVisible(5, 5)) << "an emptied path holds nothing";
  EXPECT_TRUE(clone->IsVisible(5, 5)) << "the clone keeps the figure";
  PointF zigzag[] = {PointF(0, 0), PointF(10, 0), PointF(10, 10), PointF(20, 10)};
  EXPECT_EQ(path.AddLines(zigzag, 4), Ok);
  RectF lineBounds;
  EXPECT_EQ(path.GetBounds(&lineBounds), Ok);
  // No pen is passed, so the bounds are those of the bare points, without any line width.
  EXPECT_TRUE(lineBounds.Equals(RectF(0, 0, 20, 10)));

  Bitmap target(40, 20);
  Graphics g(&target);
  // Builds two squares with a gap from x = 10 to 20. The bounds span the gap, but a point in it is
  // not visible.
  Region region(Rect(0, 0, 10, 10));
  EXPECT_EQ(region.Union(Rect(20, 0, 10, 10)), Ok);
  EXPECT_EQ(region.GetBounds(&bounds, &g), Ok);
  EXPECT_TRUE(bounds.Equals(Rect(0, 0, 30, 10)));
  EXPECT_TRUE(region.IsVisible(25, 5));
  EXPECT_FALSE(region.IsVisible(15, 5));
  // Takes the left half off the first square, which leaves x from 5 to 10 there.
  EXPECT_EQ(region.Exclude(RectF(0, 0, 5, 10)), Ok);
  EXPECT_FALSE(region.IsVisible(Point(2, 2)));
  EXPECT_TRUE(region.IsVisible(PointF(7.5f, 2.5f)));
  // The clone holds the rectangle from (2, 3) to (12, 8). What remains is x 5 to 10 and y 3 to 8,
  // and the second square drops out completely.
  EXPECT_EQ(region.Intersect(clone.get()), Ok);
  EXPECT_EQ(region.GetBounds(&bounds, &g), Ok);
  EXPECT_TRUE(bounds.Equals(Rect(5, 3, 5, 5)));
  std::unique_ptr<Region> copy(region.Clone());
  // The copy moves to x 15 to 20, so (17, 5) is inside it and still outside the original.
  EXPECT_EQ(copy->Translate(10, 0), Ok);
  EXPECT_TRUE(copy->IsVisible(17, 5));
  EXPECT_FALSE(region.IsVisible(17, 5));
  EXPECT_EQ(copy->MakeEmpty(), Ok);
  EXPECT_TRUE(copy->IsEmpty(&g));
  EXPECT_EQ(copy->MakeInfinite(), Ok);
  EXPECT_TRUE(copy->IsInfinite(&g));
  EXPECT_EQ(region.GetLastStatus(), Ok);

  // Clips through the graphics.
  EXPECT_EQ(g.SetClip(&region), Ok);
  EXPECT_TRUE(g.IsVisible(6, 4));
  EXPECT_FALSE(g.IsVisible(Point(2, 4)));
  // Removes x from 5 to 7, which leaves 7 to 10 of the clip. The bounds read below are therefore 3
  // wide.
  EXPECT_EQ(g.ExcludeClip(Rect(5, 3, 2, 5)), Ok);
  EXPECT_FALSE(g.IsVisible(6, 4));
  Region clip;
  // Fills the region passed in, which replaces the infinite area it starts with.
  EXPECT_EQ(g.GetClip(&clip), Ok);
  EXPECT_TRUE(clip.IsVisible(8, 4));
  EXPECT_FALSE(clip.IsVisible(6, 4));
  RectF clipBounds;
  EXPECT_EQ(g.GetClipBounds(&clipBounds), Ok);
  EXPECT_TRUE(clipBounds.Equals(RectF(7, 3, 3, 5)));
  // This rectangle does not touch what is left of the clip, so nothing remains.
  EXPECT_EQ(g.IntersectClip(Rect(30, 0, 5, 5)), Ok);
  EXPECT_TRUE(g.IsClipEmpty());
  EXPECT_EQ(g.ResetClip(), Ok);
  EXPECT_EQ(g.GetClip(&clip), Ok);
  // A reset clip is unbounded rather than the size of the bitmap.
  EXPECT_TRUE(clip.IsInfinite(&g));
  EXPECT_EQ(g.SetClip(Rect(0, 0, 4, 4)), Ok);
  // Moves the clip from x 0 to 4 over to x 10 to 14.
  EXPECT_EQ(g.TranslateClip(10, 0), Ok);
  EXPECT_TRUE(g.IsVisible(11, 1));

  // Points between world and device space.
  EXPECT_EQ(g.TranslateTransform(3, 4), Ok);
  PointF pts[] = {PointF(1, 1)};
  // The destination space comes first and the source second, so this goes from world to device: 1
  // + 3 = 4 and 1 + 4 = 5. The integer call below goes back the other way.
  EXPECT_EQ(g.TransformPoints(CoordinateSpaceDevice, CoordinateSpaceWorld, pts, 1), Ok);
  EXPECT_TRUE(At(pts[0], 4, 5));
  Point ipts[] = {Point(4, 5)};
  EXPECT_EQ(g.TransformPoints(CoordinateSpaceWorld, CoordinateSpaceDevice, ipts, 1), Ok);
  EXPECT_TRUE(ipts[0].Equals(Point(1, 1)));
  EXPECT_EQ(g.GetLastStatus(), Ok);
}

TEST_F(WrappersTest, PensBrushesAndFormatsKeepTheirSettings) {
  Pen pen(Color::Red, 2);
  EXPECT_EQ(pen.GetWidth(), 2.0f);
  EXPECT_EQ(pen.SetWidth(3.5f), Ok);
  EXPECT_EQ(pen.SetColor(Color(0x80102030u)), Ok);
  EXPECT_EQ(pen.SetDashStyle(DashStyleDot), Ok);
  EXPECT_EQ(pen.SetLineJoin(LineJoinRound), Ok);
  EXPECT_EQ(pen.SetStartCap(LineCapRound), Ok);
  EXPECT_EQ(pen.SetEndCap(LineCapSquare), Ok);
  // Cloned after all the setters, so that the loop can demand the same answers from both pens.
  std::unique_ptr<Pen> penClone(pen.Clone());
  for (const Pen* p : {static_cast<const Pen*>(&pen), static_cast<const Pen*>(penClone.get())}) {
    Color c;
    EXPECT_EQ(p->GetColor(&c), Ok);
    EXPECT_EQ(c.GetValue(), 0x80102030u);
    EXPECT_EQ(p->GetWidth(), 3.5f);
    EXPECT_EQ(p->GetDashStyle(), DashStyleDot);
    EXPECT_EQ(p->GetLineJoin(), LineJoinRound);
    EXPECT_EQ(p->GetStartCap(), LineCapRound);
    EXPECT_EQ(p->GetEndCap(), LineCapSquare);
  }
  // The refusal is recorded in the pen, which the next line reads and clears.
  EXPECT_EQ(pen.SetWidth(-1), InvalidParameter);
  EXPECT_EQ(pen.GetLastStatus(), InvalidParameter);

  SolidBrush solid(Color::Green);
  EXPECT_EQ(solid.GetType(), BrushTypeSolidColor);
  EXPECT_EQ(solid.SetColor(Color(0x11223344u)), Ok);
  Color c;
  EXPECT_EQ(solid.GetColor(&c), Ok);
  EXPECT_EQ(c.GetValue(), 0x11223344u);
  std::unique_ptr<Brush> brushClone(solid.Clone());
  EXPECT_EQ(brushClone->GetType(), BrushTypeSolidColor);
  // A pen made from a solid brush takes on its colour, so the colour getter works on it.
  Pen brushPen(brushClone.get(), 4);
  EXPECT_EQ(brushPen.GetLastStatus(), Ok);
  EXPECT_EQ(brushPen.GetColor(&c), Ok);
  EXPECT_EQ(c.GetValue(), 0x11223344u);
  // GetBrush hands out a new object that the caller owns.
  std::unique_ptr<Brush> penFill(brushPen.GetBrush());
  ASSERT_NE(penFill, nullptr);
  // Fatal because the cast below is right only for a solid brush; the static type is just the base
  // class.
  ASSERT_EQ(penFill->GetType(), BrushTypeSolidColor);
  EXPECT_EQ(static_cast<SolidBrush*>(penFill.get())->GetColor(&c), Ok);
  EXPECT_EQ(c.GetValue(), 0x11223344u);
  // The cast tells the brush constructor from the one that takes a colour.
  Pen noBrush(static_cast<const Brush*>(nullptr), 1);
  EXPECT_EQ(noBrush.GetLastStatus(), InvalidParameter);

  LinearGradientBrush gradient(Rect(0, 0, 10, 4), Color::Black, Color::White, LinearGradientModeVertical);
  EXPECT_EQ(gradient.GetType(), BrushTypeLinearGradient);
  // Tiling is the default, and the scene drawn through the classes depends on it.
  EXPECT_EQ(gradient.GetWrapMode(), WrapModeTile);
  EXPECT_EQ(gradient.SetWrapMode(WrapModeTileFlipX), Ok);
  EXPECT_EQ(gradient.GetWrapMode(), WrapModeTileFlipX);
  EXPECT_EQ(gradient.SetLinearColors(Color::Red, Color::Blue), Ok);
  // The getter writes two colours, so the array needs room for both the start and the end.
  Color colors[2];
  EXPECT_EQ(gradient.GetLinearColors(colors), Ok);
  EXPECT_EQ(colors[0].GetValue(), static_cast<ARGB>(Color::Red));
  EXPECT_EQ(colors[1].GetValue(), static_cast<ARGB>(Color::Blue));
  RectF rect;
  EXPECT_EQ(gradient.GetRectangle(&rect), Ok);
  EXPECT_TRUE(rect.Equals(RectF(0, 0, 10, 4)));
  Pen gradientPen(&gradient, 2);
  std::unique_ptr<Brush> gradientFill(gradientPen.GetBrush());
  ASSERT_NE(gradientFill, nullptr);
  ASSERT_EQ(gradientFill->GetType(), BrushTypeLinearGradient);
  // The wrap mode was set before the pen was made, so it has to survive the way into the pen and
  // back out.
  EXPECT_EQ(static_cast<LinearGradientBrush*>(gradientFill.get())->GetWrapMode(), WrapModeTileFlipX);

  StringFormat format(StringFormatFlagsNoWrap | StringFormatFlagsMeasureTrailingSpaces);
  EXPECT_EQ(format.GetFormatFlags(), StringFormatFlagsNoWrap | StringFormatFlagsMeasureTrailingSpaces);
  EXPECT_EQ(format.SetTrimming(StringTrimmingEllipsisCharacter), Ok);
  EXPECT_EQ(format.SetAlignment(StringAlignmentCenter), Ok);
  EXPECT_EQ(format.SetLineAlignment(StringAlignmentFar), Ok);
  EXPECT_EQ(format.SetHotkeyPrefix(HotkeyPrefixHide), Ok);
  std::unique_ptr<StringFormat> formatClone(format.Clone());
  // The constructor that takes a pointer is a second way to copy, tested side by side with Clone.
  StringFormat copied(&format);
  for (const StringFormat* f : {static_cast<const StringFormat*>(formatClone.get()), static_cast<const StringFormat*>(&copied)}) {
    EXPECT_EQ(f->GetFormatFlags(), StringFormatFlagsNoWrap | StringFormatFlagsMeasureTrailingSpaces);
    EXPECT_EQ(f->GetTrimming(), StringTrimmingEllipsisCharacter);
    EXPECT_EQ(f->GetAlignment(), StringAlignmentCenter);
    EXPECT_EQ(f->GetLineAlignment(), StringAlignmentFar);
    EXPECT_EQ(f->GetHotkeyPrefix(), HotkeyPrefixHide);
  }
  // Shared like the generic families, and so not deleted here.
  const StringFormat* typographic = StringFormat::GenericTypographic();
  EXPECT_EQ(typographic, StringFormat::GenericTypographic());
  EXPECT_EQ(typographic->GetLastStatus(), Ok);
  EXPECT_NE(typographic->GetFormatFlags() & StringFormatFlagsNoClip, 0);
  EXPECT_EQ(StringFormat::GenericDefault()->GetFormatFlags(), 0);
  EXPECT_EQ(StringFormat::GenericDefault()->GetTrimming(), StringTrimmingCharacter);
  std::unique_ptr<StringFormat> ownTypographic(typographic->Clone());
  // Clearing the flags on the clone would show up in the shared object if the two were linked.
  EXPECT_EQ(ownTypographic->SetFormatFlags(0), Ok);
  EXPECT_NE(typographic->GetFormatFlags() & StringFormatFlagsNoClip, 0) << "a clone of a generic format is separate";
}

TEST_F(WrappersTest, FontsAndFamiliesAnswerTheirProperties) {
  // LF_FACESIZE units is the room that the name getter expects, terminator included.
  WCHAR name[LF_FACESIZE] = {};
  EXPECT_EQ(FontFamily::GenericSansSerif()->GetFamilyName(name), Ok);
  EXPECT_NE(name[0], 0);
  FontFamily tahoma(u"Tahoma");
  ASSERT_TRUE(tahoma.IsAvailable());
  EXPECT_EQ(tahoma.GetFamilyName(name), Ok);
  EXPECT_EQ(std::u16string(name), u"Tahoma");
  EXPECT_TRUE(tahoma.IsStyleAvailable(FontStyleBold));
  EXPECT_GT(tahoma.GetEmHeight(FontStyleRegular), 0);
  EXPECT_GT(tahoma.GetLineSpacing(FontStyleRegular), tahoma.GetCellAscent(FontStyleRegular));
  std::unique_ptr<FontFamily> familyClone(tahoma.Clone());
  EXPECT_TRUE(familyClone->IsAvailable());

  Font font(&tahoma, 12, FontStyleBold | FontStyleUnderline, UnitPixel);
  ASSERT_TRUE(font.IsAvailable());
  EXPECT_EQ(font.GetStyle(), FontStyleBold | FontStyleUnderline);
  EXPECT_EQ(font.GetUnit(), UnitPixel);
  EXPECT_EQ(font.GetSize(), 12.0f);
  Bitmap target(4, 4);
  Graphics g(&target);
  // The height is the line spacing and not the em, so it should lie between one and two times the
  // size of 12.
  REAL height = font.GetHeight(&g);
  EXPECT_GT(height, 12.0f) << "line spacing exceeds the em";
  EXPECT_LT(height, 24.0f);
  // Without a graphics the height is worked out for 96 dots per inch.
  EXPECT_EQ(font.GetHeight(static_cast<const Graphics*>(nullptr)), font.GetHeight(96.0f));
  EXPECT_EQ(font.GetHeight(192.0f), font.GetHeight(96.0f)) << "a pixel size does not depend on the resolution";
  // Starts empty and gets its native family from the GetFamily call.
  FontFamily family;
  EXPECT_EQ(font.GetFamily(&family), Ok);
  EXPECT_TRUE(family.IsAvailable());
  EXPECT_EQ(family.GetFamilyName(name), Ok);
  EXPECT_EQ(std::u16string(name), u"Tahoma");
  std::unique_ptr<Font> fontClone(font.Clone());
  EXPECT_EQ(fontClone->GetStyle(), font.GetStyle());
  LOGFONTW lf{};
  EXPECT_EQ(font.GetLogFontW(&g, &lf), Ok);
  EXPECT_NE(lf.lfWeight, 0);
  // The LOGFONT is valid, so the null DC alone is the reason for the failure.
  Font noDc(static_cast<HDC>(nullptr), &lf);
  EXPECT_EQ(noDc.GetLastStatus(), InvalidParameter);
  HDC dc = CreateCompatibleDC(nullptr);
  {
    Font fromLogfont(dc, &lf);
    EXPECT_EQ(fromLogfont.GetLastStatus(), Ok);
    // Masked because the font is also underlined and other style bits may be set.
    EXPECT_EQ(fromLogfont.GetStyle() & FontStyleBold, FontStyleBold);
    HFONT hfont = CreateFontIndirectW(&lf);
    Font fromHfont(dc, hfont);
    EXPECT_EQ(fromHfont.GetLastStatus(), Ok);
    EXPECT_EQ(fromHfont.GetStyle() & FontStyleBold, FontStyleBold);
    // Deleted only after the font made from it has been queried.
    DeleteObject(hfont);
  }
  // The inner block has ended, so the fonts made from this DC are already destroyed.
  DeleteDC(dc);
  EXPECT_EQ(font.GetLastStatus(), Ok);

  Font points(u"Tahoma", 9);  // points by default, as in GDI+
  EXPECT_EQ(points.GetUnit(), UnitPoint);
  // 9 points are 12 pixels at this resolution, so the height in pixels has to be more than 9.
  EXPECT_GT(points.GetHeight(96.0f), 9.0f);
}

// The shapes and parallelogram draws through the classes match the flat calls.
TEST_F(WrappersTest, ShapesAndParallelogramsMatchTheFlatCalls) {
  auto flat = [](GpBitmap* target, GpBitmap* source) {
    // The drawing statements have to stay in step with the second lambda, order included, because
    // the blue fill is translucent and later shapes cover earlier ones.
    GpGraphics* g = nullptr;
    GdipGetImageGraphicsContext(target, &g);
    GdipGraphicsClear(g, 0xFF000000u);
    GdipSetSmoothingMode(g, SmoothingModeAntiAlias);
    GpPen* pen = nullptr;
    GdipCreatePen1(0xFF40FF40u, 2, UnitWorld, &pen);
    GpSolidFill* blue = nullptr;
    GdipCreateSolidFill(0xC02040FFu, &blue);
    GpRegion* region = nullptr;
    Rect left(0, 0, 20, 32);
    GdipCreateRegionRectI(&left, &region);
    // The two strips leave a gap from x = 20 to 28, so the ellipse drawn through this clip is cut
    // in two.
    Rect right(28, 0, 12, 32);
    GdipCombineRegionRectI(region, &right, CombineModeUnion);
    GdipSetClipRegion(g, region, CombineModeReplace);
    GdipFillEllipseI(g, blue, 2, 2, 36, 20);
    GdipResetClip(g);
    GdipDrawLineI(g, pen, 0, 31, 39, 0);
    GdipDrawRectangle(g, pen, 1.5f, 1.5f, 30, 20);
    // The points make a star whose edges cross each other. Winding fill covers its middle, which
    // the alternate mode would leave open, so the fill mode matters.
    GpPoint star[] = {{20, 2}, {26, 28}, {4, 10}, {36, 10}, {14, 28}};
    GdipFillPolygonI(g, blue, star, 5, FillModeWinding);
    // The last two numbers are the start angle and the sweep, so the arc ends at 30 + 200 = 230
    // degrees.
    GdipDrawArcI(g, pen, 4, 4, 24, 24, 30, 200);
    // The three points receive the top left, top right and bottom left corners of the image. The
    // fourth follows from them: (40 + 26 - 30, 18 + 26 - 14) = (36, 30).
    GpPointF dest[] = {{30, 14}, {40, 18}, {26, 26}};
    GdipDrawImagePoints(g, source, dest, 3);
    GpPoint destI[] = {{2, 20}, {12, 20}, {6, 30}};
    // Only the 4 by 4 part of the source that starts at (2, 2) goes into the second parallelogram.
    GdipDrawImagePointsRectI(g, source, destI, 3, 2, 2, 4, 4, UnitPixel, nullptr, nullptr, nullptr);
    GdipDeleteRegion(region);
    GdipDeleteBrush(blue);
    GdipDeletePen(pen);
    GdipDeleteGraphics(g);
  };
  auto classes = [](Bitmap* target, Bitmap* source) {
    // The graphics is a local, so it is gone when the lambda returns and before the pixels are
    // read.
    Graphics g(target);
    g.Clear(Color::Black);
    g.SetSmoothingMode(SmoothingModeAntiAlias);
    Pen pen(Color(0xFF40FF40u), 2);
    SolidBrush blue(Color(0xC02040FFu));
    Region region(Rect(0, 0, 20, 32));
    region.Union(Rect(28, 0, 12, 32));
    g.SetClip(&region);
    g.FillEllipse(&blue, Rect(2, 2, 36, 20));
    g.ResetClip();
    g.DrawLine(&pen, Point(0, 31), Point(39, 0));
    g.DrawRectangle(&pen, RectF(1.5f, 1.5f, 30, 20));
    Point star[] = {Point(20, 2), Point(26, 28), Point(4, 10), Point(36, 10), Point(14, 28)};
    g.FillPolygon(&blue, star, 5, FillModeWinding);
    g.DrawArc(&pen, Rect(4, 4, 24, 24), 30, 200);
    PointF dest[] = {PointF(30, 14), PointF(40, 18), PointF(26, 26)};
    g.DrawImage(source, dest, 3);
    Point destI[] = {Point(2, 20), Point(12, 20), Point(6, 30)};
    g.DrawImage(source, destI, 3, 2, 2, 4, 4, UnitPixel);
    // No call above is checked on its own; a stored failure would show up here.
    EXPECT_EQ(g.GetLastStatus(), Ok);
  };
  // The same checker is built twice, once through the class and once through the flat calls,
  // because each lambda takes its own kind of bitmap.
  Bitmap source(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) source.SetPixel(x, y, Color(SourcePixel(x, y)));
  GpBitmap* sourceFlat = nullptr;
  GdipCreateBitmapFromScan0(8, 8, 0, PixelFormat32bppARGB, nullptr, &sourceFlat);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) GdipBitmapSetPixel(sourceFlat, x, y, SourcePixel(x, y));
  GpBitmap* want = nullptr;
  GdipCreateBitmapFromScan0(40, 32, 0, PixelFormat32bppPARGB, nullptr, &want);
  flat(want, sourceFlat);
  Bitmap got(40, 32, PixelFormat32bppPARGB);
  classes(&got, &source);
  int differing = 0, lit = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 40; ++x) {
      ARGB w = 0;
      GdipBitmapGetPixel(want, x, y, &w);
      Color c;
      got.GetPixel(x, y, &c);
      differing += c.GetValue() != w;
      // Counts what is not background, since two black pictures would also be equal. At least 201
      // of the 40 * 32 = 1280 pixels have to be lit.
      lit += w != 0xFF000000u;
    }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(lit, 200) << "the shapes drew something";
  GdipDisposeImage(want);
  GdipDisposeImage(sourceFlat);
}

TEST_F(WrappersTest, ClonesCopyPixelsAndStaySeparate) {
  Bitmap source(6, 4, PixelFormat32bppARGB);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) source.SetPixel(x, y, Color(0xFF, static_cast<BYTE>(x * 40), static_cast<BYTE>(y * 60), 7));
  // A translucent pixel in the last corner, used below to see what happens to alpha in a format
  // that has none.
  source.SetPixel(5, 3, Color(0x80402010u));

  // The part ends at 2 + 4 = 6 and 1 + 3 = 4, exactly on the right and bottom edges of the source,
  // which is still allowed.
  std::unique_ptr<Bitmap> part(source.Clone(Rect(2, 1, 4, 3), PixelFormat32bppARGB));
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->GetWidth(), 4u);
  EXPECT_EQ(part->GetHeight(), 3u);
  EXPECT_EQ(part->GetPixelFormat(), PixelFormat32bppARGB);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      // The red and green bytes of the source encode the column and row, so a copy shifted by one
      // pixel would be noticed.
      Color want, got;
      source.GetPixel(x + 2, y + 1, &want);
      part->GetPixel(x, y, &got);
      EXPECT_EQ(got.GetValue(), want.GetValue()) << x << "," << y;
    }
  EXPECT_EQ(part->SetPixel(0, 0, Color::White), Ok);
  Color c;
  // Pixel (0, 0) of the part came from (2, 1) of the source, so that is where a shared buffer
  // would show the white.
  source.GetPixel(2, 1, &c);
  EXPECT_NE(c.GetValue(), 0xFFFFFFFFu) << "the clone has its own pixels";

  // Into another format, and from real coordinates rounded to whole pixels.
  std::unique_ptr<Bitmap> opaque(source.Clone(RectF(4.6f, 2.6f, 1.0f, 1.0f), PixelFormat32bppRGB));
  ASSERT_NE(opaque, nullptr);
  EXPECT_EQ(opaque->GetWidth(), 1u);
  EXPECT_EQ(opaque->GetPixelFormat(), PixelFormat32bppRGB);
  opaque->GetPixel(0, 0, &c);
  // The start (4.6, 2.6) rounds to (5, 3), the translucent pixel. Its alpha becomes full while red
  // stays at 0x40 and is not darkened by the old alpha.
  EXPECT_EQ(c.GetA(), 0xFF);
  EXPECT_EQ(c.GetR(), 0x40);

  // The qualified name is needed because the Clone overloads of Bitmap hide the one without
  // arguments in Image.
  std::unique_ptr<Image> whole(source.Image::Clone());
  EXPECT_EQ(whole->GetLastStatus(), Ok);
  EXPECT_EQ(whole->GetWidth(), 6u);
  EXPECT_EQ(whole->GetPixelFormat(), PixelFormat32bppARGB);

  // The first rectangle ends at 5 + 2 = 7 on a bitmap 6 wide, the second starts before the edge,
  // and the third has no width.
  struct Bad {
    const char* what;
    Rect rect;
  } bad[] = {{"outside", Rect(5, 0, 2, 1)}, {"negative", Rect(-1, 0, 2, 2)}, {"empty", Rect(0, 0, 0, 3)}};
  for (const auto& b : bad) {
    // Cloning a part answers null on failure, and the reason is stored in the source bitmap, not
    // in a new object.
    EXPECT_EQ(source.Clone(b.rect, PixelFormat32bppARGB), nullptr) << b.what;
    EXPECT_EQ(source.GetLastStatus(), InvalidParameter) << b.what;
  }
  // A locked bitmap cannot be read for a copy until it is unlocked.
  BitmapData data{};
  ASSERT_EQ(source.LockBits(nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), Ok);
  EXPECT_EQ(source.Clone(0, 0, 1, 1, PixelFormat32bppARGB), nullptr);
  // Reads and clears the failure; the bitmap itself is still fine and is unlocked next.
  EXPECT_NE(source.GetLastStatus(), Ok);
  EXPECT_EQ(source.UnlockBits(&data), Ok);

  Bitmap missing(u"C:\\missing.png");
  // Cloning a whole image that never loaded gives an object with a failing status instead of null,
  // unlike the rectangle form above.
  std::unique_ptr<Image> none(missing.Image::Clone());
  EXPECT_EQ(none->GetLastStatus(), InvalidParameter);
  EXPECT_EQ(none->GetWidth(), 0u);
}

}  // namespace
