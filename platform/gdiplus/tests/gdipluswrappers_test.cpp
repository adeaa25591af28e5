// The C++ classes over the flat API: the value types' geometry, a scene drawn through
// the classes against the same scene drawn through the flat calls, the last-status
// holders, objects whose native handle could not be made, lifetimes, and clones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <gdiplus.h>

#include "platform/gdi_test.h"
#include "platform/win32_test.h"
#include "wrappers_testing.h"
using namespace Gdiplus;
using wrappers_testing::SourcePixel;
using wrappers_testing::WrappersTest;

namespace {

namespace gt = platform::win32::gdi::test;

// ---- Value types ------------------------------------------------------------------------------

TEST(GdiplusValueTypes, RectMethods) {
  // Each row holds two rectangles and what Intersect and Union must return and write. The output
  // is checked on FALSE rows too, because it is not clamped: for "apart", the left edge is max(0,
  // 10) = 10 and the right edge is min(4, 14) = 4, so the width comes out as -6.
  struct Case {
    const char* what;
    Rect a, b;
    BOOL intersects;
    Rect intersection;  // as Rect::Intersect leaves it
    // Union reports whether its result has area, not whether the inputs meet: rectangles that are
    // apart still give TRUE, and two empty ones at the origin give FALSE.
    BOOL unionNonEmpty;
    Rect unionRect;
  } cases[] = {
      {"overlap", Rect(0, 0, 10, 10), Rect(5, 5, 10, 10), TRUE, Rect(5, 5, 5, 5), TRUE, Rect(0, 0, 15, 15)},
      {"inside", Rect(0, 0, 10, 10), Rect(2, 3, 4, 5), TRUE, Rect(2, 3, 4, 5), TRUE, Rect(0, 0, 10, 10)},
      {"touching edges", Rect(0, 0, 10, 10), Rect(10, 0, 5, 10), FALSE, Rect(10, 0, 0, 10), TRUE, Rect(0, 0, 15, 10)},
      {"apart", Rect(0, 0, 4, 4), Rect(10, 20, 4, 4), FALSE, Rect(10, 20, -6, -16), TRUE, Rect(0, 0, 14, 24)},
      {"both empty", Rect(0, 0, 0, 0), Rect(0, 0, 0, 0), FALSE, Rect(0, 0, 0, 0), FALSE, Rect(0, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rect got;
    EXPECT_EQ(Rect::Intersect(got, c.a, c.b), c.intersects);
    EXPECT_TRUE(got.Equals(c.intersection)) << got.X << "," << got.Y << " " << got.Width << "x" << got.Height;
    EXPECT_EQ(c.a.IntersectsWith(c.b), c.intersects);
    // The member form overwrites its own rectangle, so it runs on a copy of the const row. It must
    // agree with the static form even where there is no overlap.
    Rect member = c.a;
    EXPECT_EQ(member.Intersect(c.b), c.intersects);
    EXPECT_TRUE(member.Equals(c.intersection));
    Rect u;
    EXPECT_EQ(Rect::Union(u, c.a, c.b), c.unionNonEmpty);
    EXPECT_TRUE(u.Equals(c.unionRect)) << u.X << "," << u.Y << " " << u.Width << "x" << u.Height;
  }

  // Half-open: the left and top edges are inside, the right and bottom ones are not.
  const Rect r(10, 20, 5, 4);
  // With r at (10, 20) and 5 by 4 in size, the points inside are x 10 to 14 and y 20 to 23. The
  // rows take the two extreme corners, then step one past the right, bottom, left and top edge in
  // turn.
  struct Hit {
    INT x, y;
    BOOL in;
  } hits[] = {{10, 20, TRUE}, {14, 23, TRUE}, {15, 20, FALSE}, {10, 24, FALSE}, {9, 21, FALSE}, {12, 19, FALSE}};
  for (const auto& h : hits) EXPECT_EQ(r.Contains(h.x, h.y), h.in) << h.x << "," << h.y;
  EXPECT_TRUE(r.Contains(Point(14, 23)));
  EXPECT_TRUE(r.Contains(r));
  // Rectangles are compared edge to edge, so shared right and bottom edges count as contained,
  // unlike points on them: 11 + 4 = 15 and 21 + 3 = 24 just fit. One more unit of width reaches 16
  // and fails.
  EXPECT_TRUE(r.Contains(Rect(11, 21, 4, 3)));
  EXPECT_FALSE(r.Contains(Rect(11, 21, 5, 3)));
  EXPECT_TRUE(r.Contains(Rect(15, 24, 0, 0))) << "an empty rectangle at the far corner lies on the edges";

  Rect shrunk = r;
  // Inflate moves both edges of an axis, so the size changes by twice the amount: x goes from 10
  // to 12 and the width from 5 to 5 - 4 = 1; y goes from 20 to 21 and the height from 4 to 2.
  shrunk.Inflate(-2, -1);
  EXPECT_TRUE(shrunk.Equals(Rect(12, 21, 1, 2)));
  EXPECT_FALSE(shrunk.IsEmptyArea());
  // Shrinking past zero is not stopped: the width goes from 1 to 1 - 2 = -1 while x still moves on
  // to 13.
  shrunk.Inflate(Point(-1, 0));
  EXPECT_TRUE(shrunk.Equals(Rect(13, 21, -1, 2)));
  EXPECT_TRUE(shrunk.IsEmptyArea()) << "a negative width is no area";

  Rect moved = r;
  // The two offsets add up: x is 10 - 10 + 1 = 1 and y is 20 + 5 + 1 = 26. The size stays 5 by 4,
  // which puts the right edge at 6 and the bottom edge at 30.
  moved.Offset(-10, 5);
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
  std::unique_ptr<Rect> clone(moved.Clone());
  EXPECT_TRUE(clone->Equals(moved));
}

TEST(GdiplusValueTypes, RectFMethods) {
  // Same layout as the integer table, without a column for Union's return value, since each pair
  // here has a union with area.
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
  // The half-open rule holds for real coordinates too: the edges are at 0.5 + 2 = 2.5 and 0.5 + 1
  // = 1.5, so 2.49 and 1.49 are inside while 2.5 and 1.5 themselves are outside.
  EXPECT_TRUE(r.Contains(0.5f, 0.5f));
  EXPECT_TRUE(r.Contains(PointF(2.49f, 1.49f)));
  EXPECT_FALSE(r.Contains(2.5f, 1.0f));
  EXPECT_FALSE(r.Contains(1.0f, 1.5f));
  RectF thin = r;
  // The width shrinks from 2 to 1 but the height from 1 to exactly 0, and one axis without extent
  // is enough to make the area empty.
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
  // The last two numbers are a width and a height, not a second corner, so the right edge is 1 + 3
  // = 4.
  Rect braces{1, 2, 3, 4};
  EXPECT_EQ(braces.GetRight(), 4);
  GpPointF p{1.5f, 2.5f};
  EXPECT_EQ(p.Y, 2.5f);
  // The flat calls take these types by pointer and in arrays as bare INT or REAL fields. A virtual
  // method or an extra member would change that layout, and these checks would stop the build.
  static_assert(std::is_trivially_copyable_v<RectF> && std::is_trivially_copyable_v<Point>);
  static_assert(sizeof(Rect) == 4 * sizeof(INT) && sizeof(PointF) == 2 * sizeof(REAL));
}

TEST(GdiplusValueTypes, Colors) {
  Color c(0x80, 0x12, 0x34, 0x56);
  EXPECT_EQ(c.GetValue(), 0x80123456u);
  EXPECT_EQ(c.GetA(), 0x80);
  EXPECT_EQ(c.GetR(), 0x12);
  EXPECT_EQ(c.GetG(), 0x34);
  EXPECT_EQ(c.GetB(), 0x56);
  // Without an alpha argument the colour is opaque.
  EXPECT_EQ(Color(1, 2, 3).GetValue(), 0xFF010203u);
  EXPECT_EQ(Color().GetValue(), static_cast<ARGB>(Color::Black));
  // Transparent is white with zero alpha, not all zeros, so comparing a colour with 0 does not
  // detect it.
  EXPECT_EQ(Color::MakeARGB(0, 255, 255, 255), static_cast<ARGB>(Color::Transparent));
  // A COLORREF keeps red in the lowest byte and has no alpha: 0x80123456 turns round to 0x00563412
  // and the 0x80 is dropped.
  EXPECT_EQ(c.ToCOLORREF(), 0x00563412u);
  // The way back has no alpha to read, so the colour becomes opaque; the 0x80 that c held before
  // does not survive.
  c.SetFromCOLORREF(RGB(0xAA, 0xBB, 0xCC));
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

// The scene's coordinates are literals laid out for this size. For example, the 8 by 8 image drawn
// at (54, 38) ends at (62, 46), just inside, so a smaller target would cut off part of what is
// compared.
constexpr int kW = 64, kH = 48;
// The u prefix makes this a char16_t string, which is what WCHAR is here. The scenes pass it with
// length -1, so its end is found by the terminating null.
const WCHAR kText[] = u"Vol 7";


// Every drawing step the scene uses, through the flat calls.
void DrawSceneFlat(GpBitmap* target) {
  // A failed ASSERT leaves just this function, and the calling test goes on to compare whatever
  // has been drawn by then.
  GpBitmap* source = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(8, 8, 0, PixelFormat32bppARGB, nullptr, &source), Ok);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) GdipBitmapSetPixel(source, x, y, SourcePixel(x, y));
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(target, &g), Ok);
  EXPECT_EQ(GdipGraphicsClear(g, 0xFF204060u), Ok);
  EXPECT_EQ(GdipSetSmoothingMode(g, SmoothingModeAntiAlias), Ok);
  // Nearest neighbour copies source pixels whole, so the enlarged checker keeps its two colours
  // instead of blending them at the borders.
  EXPECT_EQ(GdipSetInterpolationMode(g, InterpolationModeNearestNeighbor), Ok);

  GpSolidFill* red = nullptr;
  // The status of the creation calls is not looked at here. An object that could not be made stays
  // null, and the draw that takes it then reports the failure.
  GdipCreateSolidFill(0x80FF0000u, &red);
  EXPECT_EQ(GdipFillRectangleI(g, red, 4, 4, 20, 12), Ok);

  GpLineGradient* gradient = nullptr;
  // The gradient's rectangle equals the one filled, so green runs to blue once between x = 30 and
  // x = 60 and the tiling never shows.
  RectF band(30, 2, 30, 20);
  GdipCreateLineBrushFromRect(&band, 0xFF00FF00u, 0xFF0000FFu, LinearGradientModeHorizontal, WrapModeTile, &gradient);
  EXPECT_EQ(GdipFillRectangle(g, gradient, 30, 2, 30, 20), Ok);

  // With prepend order the later call acts on the points first: the path is turned by 15 degrees
  // about its own origin and then moved to (10, 26). Appending the rotation would swing the moved
  // path about the corner of the target.
  EXPECT_EQ(GdipTranslateWorldTransform(g, 10, 26, MatrixOrderPrepend), Ok);
  EXPECT_EQ(GdipRotateWorldTransform(g, 15, MatrixOrderPrepend), Ok);
  GpPath* path = nullptr;
  GdipCreatePath(FillModeAlternate, &path);
  GdipAddPathEllipse(path, 0, 0, 20, 10);
  GpPointF tri[] = {{24, 0}, {34, 10}, {24, 10}};
  GdipAddPathPolygon(path, tri, 3);
  // The ellipse and the polygon are closed figures, so this line starts an open one of its own. It
  // encloses no area and shows up in the stroke, not in the fill.
  GdipAddPathLineI(path, 0, 14, 30, 14);
  GpSolidFill* yellow = nullptr;
  GdipCreateSolidFill(0xC0FFFF00u, &yellow);
  EXPECT_EQ(GdipFillPath(g, yellow, path), Ok);
  GpPen* pen = nullptr;
  GdipCreatePen1(0xFFFFFFFFu, 1.5f, UnitWorld, &pen);
  EXPECT_EQ(GdipDrawPath(g, pen, path), Ok);

  // The saved state already includes the translation and rotation. Restoring it therefore undoes
  // just the clip set below, and the transform needs its own reset afterwards.
  GraphicsState state = 0;
  EXPECT_EQ(GdipSaveGraphics(g, &state), Ok);
  // The clip is given in world coordinates, so it is turned along with the image. Being 12 wide,
  // it cuts the last quarter off the 16 wide image drawn next.
  EXPECT_EQ(GdipSetClipRectI(g, 0, 0, 12, 40, CombineModeIntersect), Ok);
  GpImageAttributes* attributes = nullptr;
  GdipCreateImageAttributes(&attributes);
  // The 0.5 on the diagonal scales alpha and leaves the colours alone: the checker's 0x90 becomes
  // 0x48.
  ColorMatrix half = {{{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 0.5f, 0}, {0, 0, 0, 0, 1}}};
  GdipSetImageAttributesColorMatrix(attributes, ColorAdjustTypeDefault, TRUE, &half, nullptr, ColorMatrixFlagsDefault);
  EXPECT_EQ(GdipDrawImageRectRectI(g, source, 0, 0, 16, 16, 0, 0, 8, 8, UnitPixel, attributes, nullptr, nullptr), Ok);
  EXPECT_EQ(GdipRestoreGraphics(g, state), Ok);

  EXPECT_EQ(GdipResetWorldTransform(g), Ok);
  // After a reset the matrix is the identity, so append and prepend give the same result here. The
  // scale of 2 puts the next image's corner (20, 18) at (40, 36) on the target.
  EXPECT_EQ(GdipScaleWorldTransform(g, 2, 2, MatrixOrderAppend), Ok);
  EXPECT_EQ(GdipDrawImagePointRectI(g, source, 20, 18, 2, 2, 4, 4, UnitPixel), Ok);
  EXPECT_EQ(GdipResetWorldTransform(g), Ok);
  EXPECT_EQ(GdipDrawImageI(g, source, 54, 38), Ok);
  // The half pixel in x makes the comparison cover real coordinates; an overload that rounded them
  // to integers could move the image.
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
  // The layout box reaches down to 32 + 14 = 46, but the clip set below stops at 44, so text in
  // its last two rows is cut off.
  RectF layout(2, 32, 60, 14);
  EXPECT_EQ(GdipSetTextRenderingHint(g, TextRenderingHintAntiAlias), Ok);
  EXPECT_EQ(GdipSetClipRect(g, 0, 0, 64, 44, CombineModeReplace), Ok);
  EXPECT_EQ(GdipDrawString(g, kText, -1, font, &layout, format, white), Ok);
  EXPECT_EQ(GdipResetClip(g), Ok);

  // Flat handles have no owner, so each one is freed by hand. The graphics must be gone before
  // this function returns, because the caller goes on to read the target and dispose of it.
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
  GdipDeleteGraphics(g);
  GdipDisposeImage(source);
}

// The same scene through the classes.
void DrawSceneClasses(Bitmap* target) {
  // Locals are destroyed in reverse order, so g goes before the source image it draws from. It is
  // also gone when the function returns, before the caller locks the target.
  Bitmap source(8, 8, PixelFormat32bppARGB);
  ASSERT_EQ(source.GetLastStatus(), Ok);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) source.SetPixel(x, y, Color(SourcePixel(x, y)));
  Graphics g(target);
  ASSERT_EQ(g.GetLastStatus(), Ok);
  EXPECT_EQ(g.Clear(Color(0xFF, 0x20, 0x40, 0x60)), Ok);
  EXPECT_EQ(g.SetSmoothingMode(SmoothingModeAntiAlias), Ok);
  EXPECT_EQ(g.SetInterpolationMode(InterpolationModeNearestNeighbor), Ok);
  EXPECT_EQ(g.GetSmoothingMode(), SmoothingModeAntiAlias);
  EXPECT_EQ(g.GetInterpolationMode(), InterpolationModeNearestNeighbor);

  SolidBrush red(Color(0x80, 0xFF, 0, 0));
  // Rect and RectF arguments are mixed in the same places as the integer and real calls of the
  // flat scene, so both families of overloads are compared.
  EXPECT_EQ(g.FillRectangle(&red, Rect(4, 4, 20, 12)), Ok);

  // The wrap mode is left to the default argument, which must give the same pixels as the
  // WrapModeTile that the flat scene spells out.
  LinearGradientBrush gradient(RectF(30, 2, 30, 20), Color(0xFF00FF00u), Color(0xFF0000FFu),
                               LinearGradientModeHorizontal);
  EXPECT_EQ(g.FillRectangle(&gradient, RectF(30, 2, 30, 20)), Ok);

  // The matrix order is left out here and below, so the match with the flat scene also depends on
  // the default being prepend. With append, the rotated shapes would land elsewhere.
  EXPECT_EQ(g.TranslateTransform(10, 26), Ok);
  EXPECT_EQ(g.RotateTransform(15), Ok);
  GraphicsPath path;
  path.AddEllipse(RectF(0, 0, 20, 10));
  PointF tri[] = {PointF(24, 0), PointF(34, 10), PointF(24, 10)};
  path.AddPolygon(tri, 3);
  path.AddLine(Point(0, 14), Point(30, 14));
  // The path keeps its last failure until it is read, so this single check covers the three
  // additions above it.
  ASSERT_EQ(path.GetLastStatus(), Ok);
  SolidBrush yellow(Color(0xC0FFFF00u));
  EXPECT_EQ(g.FillPath(&yellow, &path), Ok);
  // The flat scene names UnitWorld for the pen; here the default unit has to mean the same, or the
  // stroke width would differ.
  Pen pen(Color::White, 1.5f);
  EXPECT_EQ(g.DrawPath(&pen, &path), Ok);

  GraphicsState state = g.Save();
  EXPECT_EQ(g.IntersectClip(Rect(0, 0, 12, 40)), Ok);
  ImageAttributes attributes;
  ColorMatrix half = {{{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 0.5f, 0}, {0, 0, 0, 0, 1}}};
  EXPECT_EQ(attributes.SetColorMatrix(&half), Ok);
  EXPECT_EQ(g.DrawImage(&source, Rect(0, 0, 16, 16), 0, 0, 8, 8, UnitPixel, &attributes), Ok);
  EXPECT_EQ(g.Restore(state), Ok);

  EXPECT_EQ(g.ResetTransform(), Ok);
  EXPECT_EQ(g.ScaleTransform(2, 2, MatrixOrderAppend), Ok);
  EXPECT_EQ(g.DrawImage(&source, 20, 18, 2, 2, 4, 4, UnitPixel), Ok);
  EXPECT_EQ(g.ResetTransform(), Ok);
  EXPECT_EQ(g.DrawImage(&source, 54, 38), Ok);
  EXPECT_EQ(g.DrawImage(&source, RectF(40.5f, 24, 6, 6)), Ok);

  Font font(u"Tahoma", 11, FontStyleBold, UnitPixel);
  EXPECT_TRUE(font.IsAvailable());
  StringFormat format(StringFormatFlagsNoWrap);
  EXPECT_EQ(format.SetAlignment(StringAlignmentCenter), Ok);
  SolidBrush white(Color::White);
  EXPECT_EQ(g.SetTextRenderingHint(TextRenderingHintAntiAlias), Ok);
  // Called without a combine mode, SetClip must replace the clip, as the flat scene asks
  // explicitly.
  EXPECT_EQ(g.SetClip(RectF(0, 0, 64, 44)), Ok);
  EXPECT_EQ(g.DrawString(kText, -1, &font, RectF(2, 32, 60, 14), &format, &white), Ok);
  EXPECT_EQ(g.ResetClip(), Ok);
  // Failures stay recorded until read, so this also catches one from a call whose own result was
  // not checked.
  EXPECT_EQ(g.GetLastStatus(), Ok);
}

TEST_F(WrappersTest, SceneThroughTheClassesMatchesTheFlatCalls) {
  // Both targets are premultiplied and are read back in that same format, so no conversion takes
  // place that could round a small difference away.
  GpBitmap* flat = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(kW, kH, 0, PixelFormat32bppPARGB, nullptr, &flat), Ok);
  DrawSceneFlat(flat);
  Bitmap classes(kW, kH, PixelFormat32bppPARGB);
  DrawSceneClasses(&classes);

  // Rows are copied one at a time by Stride, which may differ from kW * 4, into buffers without
  // padding. The two scenes can then be compared by plain index.
  std::vector<uint32_t> want(kW * kH), got(kW * kH);
  Rect all(0, 0, kW, kH);
  BitmapData data{};
  ASSERT_EQ(GdipBitmapLockBits(flat, &all, ImageLockModeRead, PixelFormat32bppPARGB, &data), Ok);
  for (int y = 0; y < kH; ++y)
    std::memcpy(&want[y * kW], static_cast<BYTE*>(data.Scan0) + y * data.Stride, kW * 4);
  // The same data structure serves the second lock, so the first bitmap has to be unlocked while
  // it still describes that lock.
  GdipBitmapUnlockBits(flat, &data);
  ASSERT_EQ(classes.LockBits(&all, ImageLockModeRead, PixelFormat32bppPARGB, &data), Ok);
  for (int y = 0; y < kH; ++y)
    std::memcpy(&got[y * kW], static_cast<BYTE*>(data.Scan0) + y * data.Stride, kW * 4);
  EXPECT_EQ(classes.UnlockBits(&data), Ok);
  GdipDisposeImage(flat);

  // The scene is not trivial: it holds the background, the fills, the image and text.
  int differing = 0, background = 0;
  // Two empty scenes would match as well, so the flat scene's background pixels are counted too:
  // of 3072 pixels, more than 307 and fewer than 2764 must show the clear colour. That colour is
  // opaque, so its premultiplied value is the same number.
  for (int i = 0; i < kW * kH; ++i) {
    differing += got[i] != want[i];
    background += want[i] == 0xFF204060u;
  }
  EXPECT_EQ(differing, 0) << "pixels that differ between the two scenes";
  EXPECT_GT(background, kW * kH / 10);
  EXPECT_LT(background, kW * kH * 9 / 10);
  // No shape comes near this pixel, as the closest fill starts at (4, 4). Reading it also shows
  // that the bitmap is usable again after UnlockBits.
  Color corner;
  EXPECT_EQ(classes.GetPixel(0, 0, &corner), Ok);
  EXPECT_EQ(corner.GetValue(), 0xFF204060u);
  if (differing != 0) {
    // Left in the working folder, to look at.
    gt::SavePng("wrappers-flat.png", want, kW, kH, true);
    gt::SavePng("wrappers-classes.png", got, kW, kH, true);
  }
}

// ---- Last-status holders ----------------------------------------------------------------------

TEST_F(WrappersTest, LastStatusKeepsTheLastFailureUntilRead) {
  Bitmap bitmap(4, 4);
  ASSERT_EQ(bitmap.GetLastStatus(), Ok);
  Color c;
  // Valid columns are 0 to 3, so x = 4 is the first one outside.
  EXPECT_EQ(bitmap.GetPixel(4, 0, &c), InvalidParameter);
  // A later call that succeeds does not hide the failure.
  EXPECT_EQ(bitmap.SetPixel(1, 1, Color::White), Ok);
  EXPECT_EQ(bitmap.GetLastStatus(), InvalidParameter);
  EXPECT_EQ(bitmap.GetLastStatus(), Ok) << "reading it resets it";
  // The last of two failures is the one kept.
  BitmapData data{};
  // Nothing is locked at this point, hence WrongState. The failing read after it replaces that
  // status, which is what the check of the holder shows.
  EXPECT_EQ(bitmap.UnlockBits(&data), WrongState);
  EXPECT_EQ(bitmap.GetPixel(-1, 0, &c), InvalidParameter);
  EXPECT_EQ(bitmap.GetLastStatus(), InvalidParameter);
  // A bitmap locked twice answers as GDI+ does.
  ASSERT_EQ(bitmap.LockBits(nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), Ok);
  BitmapData second{};
  // The refused second lock leaves the first one in force: unlocking with the first data still
  // succeeds, and that success does not clear the WrongState.
  EXPECT_EQ(bitmap.LockBits(nullptr, ImageLockModeRead, PixelFormat32bppARGB, &second), WrongState);
  EXPECT_EQ(bitmap.UnlockBits(&data), Ok);
  EXPECT_EQ(bitmap.GetLastStatus(), WrongState);

  Graphics g(&bitmap);
  ASSERT_EQ(g.GetLastStatus(), Ok);
  EXPECT_EQ(g.SetInterpolationMode(InterpolationModeInvalid), InvalidParameter);
  EXPECT_EQ(g.FillRectangle(static_cast<Brush*>(nullptr), 0, 0, 1, 1), InvalidParameter);
  EXPECT_EQ(g.Clear(Color::Black), Ok);
  EXPECT_EQ(g.GetLastStatus(), InvalidParameter);
  EXPECT_EQ(g.GetLastStatus(), Ok);

  // Each object keeps its own.
  SolidBrush brush(Color::Red);
  // The family is fine, but a size of 0 is refused. The failure is recorded in the font alone, as
  // the brush made just before it still reports Ok.
  Font font(FontFamily::GenericSansSerif(), 0.0f);
  EXPECT_FALSE(font.IsAvailable());
  EXPECT_EQ(font.GetLastStatus(), InvalidParameter);
  EXPECT_EQ(brush.GetLastStatus(), Ok);
}

TEST_F(WrappersTest, MissingAndDamagedFilesGiveFailingStatusAndNullImage) {
  WriteFile("text.png", "not an image at all");
  // The first eight bytes are a genuine PNG signature, so the file is taken for a PNG and fails
  // later, in decoding, with OutOfMemory. The text file matches no known format and fails earlier,
  // with UnknownImageFormat.
  WriteFile("cut.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, 'Z'));
  struct Case {
    const WCHAR* path;
    Status status;
  } cases[] = {{u"C:\\missing.png", FileNotFound}, {u"C:\\text.png", UnknownImageFormat}, {u"C:\\cut.png", OutOfMemory}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::filesystem::path(std::u16string(c.path)).string());
    Bitmap bitmap(c.path);
    // Reading the status here clears the load failure. The InvalidParameter seen after GetWidth
    // and GetHeight therefore comes from those calls, whose return value of 0 cannot carry a
    // status itself.
    EXPECT_EQ(bitmap.GetLastStatus(), c.status);
    // Calls on the empty object fail and answer nothing rather than crash.
    EXPECT_EQ(bitmap.GetWidth(), 0u);
    EXPECT_EQ(bitmap.GetHeight(), 0u);
    EXPECT_EQ(bitmap.GetLastStatus(), InvalidParameter);
    Color c0(0x12345678u);
    EXPECT_EQ(bitmap.GetPixel(0, 0, &c0), InvalidParameter);
    EXPECT_EQ(c0.GetValue(), 0x12345678u) << "a failed read leaves the colour";
    HBITMAP h = reinterpret_cast<HBITMAP>(1);
    EXPECT_NE(bitmap.GetHBITMAP(Color::Black, &h), Ok);

    // FromFile returns an object even when loading fails, so a null test would not notice the
    // failure. The caller has to check the status, and owns the object either way.
    std::unique_ptr<Bitmap> fromFile(Bitmap::FromFile(c.path));
    EXPECT_EQ(fromFile->GetLastStatus(), c.status);
    std::unique_ptr<Image> image(Image::FromFile(c.path));
    EXPECT_EQ(image->GetLastStatus(), c.status);
    EXPECT_EQ(image->GetWidth(), 0u);

    // Drawing a failed image, or drawing on a graphics of one, fails the same way.
    Graphics onFailed(&bitmap);
    EXPECT_EQ(onFailed.GetLastStatus(), InvalidParameter);
    EXPECT_EQ(onFailed.Clear(Color::White), InvalidParameter);
    // Here the graphics is good and the image is not; the failure is recorded in the graphics,
    // because that is the object the call was made on.
    Bitmap target(4, 4);
    Graphics g(&target);
    EXPECT_EQ(g.DrawImage(&bitmap, 0, 0), InvalidParameter);
    EXPECT_EQ(g.DrawImage(&bitmap, Rect(0, 0, 4, 4)), InvalidParameter);
    EXPECT_EQ(g.GetLastStatus(), InvalidParameter);
  }
}

TEST_F(WrappersTest, ObjectsWithoutANativeHandleFailEveryCall) {
  // It is the width of 0 that is refused, so there is no native bitmap and the pixel format reads
  // as 0.
  Bitmap tooBig(0, 10);
  EXPECT_EQ(tooBig.GetLastStatus(), InvalidParameter);
  EXPECT_EQ(tooBig.GetPixelFormat(), 0);
  // A bare nullptr could mean an image or a device context; the casts choose which constructor is
  // tested.
  Graphics fromNothing(static_cast<Image*>(nullptr));
  EXPECT_EQ(fromNothing.GetLastStatus(), InvalidParameter);
  Graphics fromNoDc(static_cast<HDC>(nullptr));
  EXPECT_NE(fromNoDc.GetLastStatus(), Ok);
  // Save and GetSmoothingMode return values instead of a status, so a failure shows as 0 or
  // SmoothingModeInvalid, with the reason left in the last status.
  EXPECT_EQ(fromNoDc.Save(), 0u);
  EXPECT_EQ(fromNoDc.GetSmoothingMode(), SmoothingModeInvalid);
  EXPECT_EQ(fromNoDc.GetLastStatus(), InvalidParameter);

  FontFamily unknown(u"No Such Family");
  EXPECT_FALSE(unknown.IsAvailable());
  EXPECT_EQ(unknown.GetLastStatus(), FontFamilyNotFound);
  // A default-constructed family has no handle either, but nothing was attempted, so its status is
  // Ok. Code that needs a usable family must ask IsAvailable, not the status.
  FontFamily none;
  EXPECT_FALSE(none.IsAvailable());
  EXPECT_EQ(none.GetLastStatus(), Ok);
  Font fromNoFamily(&none, 12);
  EXPECT_FALSE(fromNoFamily.IsAvailable());
  EXPECT_EQ(fromNoFamily.GetSize(), 0.0f);
  EXPECT_EQ(fromNoFamily.GetLastStatus(), InvalidParameter);

  GraphicsPath path;
  EXPECT_EQ(path.AddPolygon(static_cast<const PointF*>(nullptr), 3), InvalidParameter);
  EXPECT_EQ(path.AddLines(static_cast<const PointF*>(nullptr), 2), InvalidParameter);
  // A line needs two points, so an array of one is refused although the pointer is valid.
  PointF one[] = {PointF(1, 1)};
  EXPECT_EQ(path.AddLines(one, 1), InvalidParameter);
  EXPECT_EQ(path.GetLastStatus(), InvalidParameter);

  SolidBrush brush(Color::Red);
  Pen pen(Color::Red, 1);
  Bitmap target(4, 4);
  Graphics g(&target);
  EXPECT_EQ(g.FillPath(&brush, static_cast<GraphicsPath*>(nullptr)), InvalidParameter);
  EXPECT_EQ(g.DrawPath(&pen, static_cast<GraphicsPath*>(nullptr)), InvalidParameter);
  EXPECT_EQ(g.DrawString(kText, -1, &fromNoFamily, RectF(0, 0, 4, 4), nullptr, &brush), InvalidParameter);
  RectF box;
  EXPECT_EQ(g.MeasureString(kText, -1, nullptr, PointF(0, 0), &box), InvalidParameter);
  EXPECT_EQ(g.GetLastStatus(), InvalidParameter);
}

// ---- Lifetimes ------------------------------------------------------------------------------------

TEST_F(WrappersTest, ObjectsReleaseTheirHandlesAndTargets) {
  // A bitmap that a graphics draws into cannot be disposed until the graphics is
  // gone: the graphics must go first, or the bitmap would leak.
  {
    // Both objects are on the heap so that the order of deletion is written out and not left to
    // scope.
    auto* bitmap = new Bitmap(16, 16, PixelFormat32bppPARGB);
    Graphics* g = Graphics::FromImage(bitmap);
    ASSERT_EQ(g->GetLastStatus(), Ok);
    SolidBrush brush(Color(0xFF, 10, 20, 30));
    EXPECT_EQ(g->FillRectangle(&brush, 0, 0, 16, 16), Ok);
    delete g;
    // The far corner shows that the fill covered the whole bitmap and outlived the graphics: 10,
    // 20 and 30 are 0x0A, 0x14 and 0x1E.
    Color px;
    EXPECT_EQ(bitmap->GetPixel(15, 15, &px), Ok);
    EXPECT_EQ(px.GetValue(), 0xFF0A141Eu);
    delete bitmap;
  }
  // One of each kind, created and freed; clones are separate objects.
  for (int round = 0; round < 3; ++round) {
    // The bitmap is declared first so that it is destroyed last, after both graphics that draw
    // into it.
    Bitmap bitmap(8, 8);
    Graphics g(&bitmap);
    std::unique_ptr<Graphics> second(Graphics::FromImage(&bitmap));
    SolidBrush brush(Color::Blue);
    LinearGradientBrush gradient(Point(0, 0), Point(8, 0), Color::Black, Color::White);
    Pen pen(Color::Red, 2);
    Matrix matrix(1, 0, 0, 1, 3, 4);
    REAL m[6] = {};
    EXPECT_EQ(matrix.GetElements(m), Ok);
    // The last two of the six elements are the translation, here (3, 4).
    EXPECT_EQ(m[4], 3.0f);
    EXPECT_EQ(m[5], 4.0f);
    // Despite its name, this matrix just receives results: GetTransform overwrites it with the
    // transform of the graphics.
    Matrix identity;
    EXPECT_EQ(g.SetTransform(&matrix), Ok);
    EXPECT_EQ(g.GetTransform(&identity), Ok);
    EXPECT_EQ(identity.GetElements(m), Ok);
    EXPECT_EQ(m[4], 3.0f);
    // Multiplying by the same translation again adds the offsets, so x becomes 3 + 3 = 6.
    EXPECT_EQ(g.MultiplyTransform(&matrix, MatrixOrderAppend), Ok);
    EXPECT_EQ(g.GetTransform(&identity), Ok);
    identity.GetElements(m);
    EXPECT_EQ(m[4], 6.0f);
    GraphicsPath path;
    path.AddRectangle(Rect(0, 0, 4, 4));
    path.AddArc(RectF(0, 0, 8, 8), 0, 90);
    path.StartFigure();
    path.AddEllipse(1, 1, 3, 3);
    path.CloseFigure();
    EXPECT_EQ(path.GetLastStatus(), Ok);
    EXPECT_EQ(g.SetClip(&path), Ok);
    ImageAttributes attributes;
    // Ones on the diagonal and zeros elsewhere make this the identity matrix, which changes no
    // colour.
    ColorMatrix grey{};
    for (int i = 0; i < 5; ++i) grey.m[i][i] = 1;
    EXPECT_EQ(attributes.SetColorMatrix(&grey), Ok);
    EXPECT_EQ(attributes.ClearColorMatrix(), Ok);
    FontFamily family(u"MS Shell Dlg 2");
    EXPECT_TRUE(family.IsAvailable());
    Font font(&family, 9);
    StringFormat format;
    GraphicsPath text;
    EXPECT_EQ(text.AddString(u"Ab", -1, &family, FontStyleRegular, 10, PointF(0, 0), &format), Ok);
    EXPECT_EQ(text.AddString(u"Ab", -1, &family, FontStyleBold, 10, Rect(2, 2, 0, 0), nullptr), Ok);
    EXPECT_EQ(g.FillPath(&gradient, &text), Ok);
    EXPECT_EQ(g.DrawPath(&pen, &path), Ok);
    EXPECT_EQ(g.GetLastStatus(), Ok);
  }
}

TEST_F(WrappersTest, BitmapsFromAndToHbitmapsAndDcs) {
  BITMAPINFO bi{};
  // The negative height makes the section top-down, so bits[0] is the top left pixel and row y
  // starts at bits[4 * y].
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, -2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  uint32_t* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
  ASSERT_NE(dib, nullptr);
  for (int i = 0; i < 8; ++i) bits[i] = 0x00102030u + static_cast<uint32_t>(i);

  std::unique_ptr<Bitmap> fromDib(Bitmap::FromHBITMAP(dib, nullptr));
  ASSERT_EQ(fromDib->GetLastStatus(), Ok);
  EXPECT_EQ(fromDib->GetWidth(), 4u);
  EXPECT_EQ(fromDib->GetHeight(), 2u);
  EXPECT_EQ(fromDib->GetPixelFormat(), PixelFormat32bppRGB);
  Color px;
  // Pixel (3, 1) is index 4 + 3 = 7, so it holds 0x00102030 + 7 = 0x00102037. The format has no
  // alpha, so the zero top byte is ignored and the colour reads as opaque.
  EXPECT_EQ(fromDib->GetPixel(3, 1, &px), Ok);
  EXPECT_EQ(px.GetValue(), 0xFF102037u);

  HBITMAP back = nullptr;
  EXPECT_EQ(fromDib->GetHBITMAP(Color::Black, &back), Ok);
  ASSERT_NE(back, nullptr);
  // The bitmap handle handed out by GetHBITMAP belongs to the caller and is not freed along with
  // fromDib.
  DeleteObject(back);

  Bitmap none(static_cast<HBITMAP>(nullptr), nullptr);
  EXPECT_EQ(none.GetLastStatus(), InvalidParameter);

  // A graphics over a DC with the section selected draws into its bits.
  HDC dc = CreateCompatibleDC(nullptr);
  // The previous bitmap is kept so that it can be selected back at the end; a bitmap still
  // selected into a DC cannot be deleted.
  HGDIOBJ old = SelectObject(dc, dib);
  {
    // The inner scope ends the graphics before the section's bits are read and before its DC is
    // taken down.
    std::unique_ptr<Graphics> g(Graphics::FromHDC(dc));
    ASSERT_EQ(g->GetLastStatus(), Ok);
    SolidBrush brush(Color(0xFF, 0xAA, 0xBB, 0xCC));
    EXPECT_EQ(g->FillRectangle(&brush, RectF(0, 0, 1, 1)), Ok);
    Bitmap compatible(3, 3, g.get());
    EXPECT_EQ(compatible.GetLastStatus(), Ok);
    EXPECT_EQ(compatible.GetWidth(), 3u);
  }
  // The fill writes the top byte as well: the pixel was 0x00102030 before and now carries 0xFF
  // there.
  EXPECT_EQ(bits[0], 0xFFAABBCCu);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(dib);
}

TEST_F(WrappersTest, ClonesCopyPixelsAndStaySeparate) {
  Bitmap source(6, 4, PixelFormat32bppARGB);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) source.SetPixel(x, y, Color(0xFF, static_cast<BYTE>(x * 40), static_cast<BYTE>(y * 60), 7));
  // The single translucent pixel sits in the bottom right corner, where the area copied next
  // includes it and the conversion further down picks it out.
  source.SetPixel(5, 3, Color(0x80402010u));

  // The area runs exactly to the source's right and bottom edges, 2 + 4 = 6 and 1 + 3 = 4, the
  // largest that fits from this corner.
  std::unique_ptr<Bitmap> part(source.Clone(Rect(2, 1, 4, 3), PixelFormat32bppARGB));
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->GetWidth(), 4u);
  EXPECT_EQ(part->GetHeight(), 3u);
  EXPECT_EQ(part->GetPixelFormat(), PixelFormat32bppARGB);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      Color want, got;
      source.GetPixel(x + 2, y + 1, &want);
      part->GetPixel(x, y, &got);
      EXPECT_EQ(got.GetValue(), want.GetValue()) << x << "," << y;
    }
  EXPECT_EQ(part->SetPixel(0, 0, Color::White), Ok);
  Color c;
  source.GetPixel(2, 1, &c);
  EXPECT_NE(c.GetValue(), 0xFFFFFFFFu) << "the clone has its own pixels";

  // Into another format, and from real coordinates rounded to whole pixels.
  std::unique_ptr<Bitmap> opaque(source.Clone(RectF(4.6f, 2.6f, 1.0f, 1.0f), PixelFormat32bppRGB));
  ASSERT_NE(opaque, nullptr);
  EXPECT_EQ(opaque->GetWidth(), 1u);
  EXPECT_EQ(opaque->GetPixelFormat(), PixelFormat32bppRGB);
  // The corner (4.6, 2.6) rounds to (5, 3), the pixel 0x80402010; cutting off the fraction would
  // have read (4, 2), with a red of 160. The alpha is replaced by 0xFF and the red stays 0x40, not
  // scaled by the old alpha.
  opaque->GetPixel(0, 0, &c);
  EXPECT_EQ(c.GetA(), 0xFF);
  EXPECT_EQ(c.GetR(), 0x40);

  // The qualified name calls Image's Clone without arguments, which copies the whole image, and
  // not one of Bitmap's overloads that take an area and a format.
  std::unique_ptr<Image> whole(source.Image::Clone());
  EXPECT_EQ(whole->GetLastStatus(), Ok);
  EXPECT_EQ(whole->GetWidth(), 6u);
  EXPECT_EQ(whole->GetPixelFormat(), PixelFormat32bppARGB);

  // An area must lie wholly inside the 6 by 4 source and is not trimmed to fit: "outside" starts
  // in the last column but reaches 5 + 2 = 7.
  struct Bad {
    const char* what;
    Rect rect;
  } bad[] = {{"outside", Rect(5, 0, 2, 1)}, {"negative", Rect(-1, 0, 2, 2)}, {"empty", Rect(0, 0, 0, 3)}};
  for (const auto& b : bad) {
    // A failed area clone gives a null pointer, so the reason is left in the source's status.
    // Reading that status in each pass clears it for the next row.
    EXPECT_EQ(source.Clone(b.rect, PixelFormat32bppARGB), nullptr) << b.what;
    EXPECT_EQ(source.GetLastStatus(), InvalidParameter) << b.what;
  }
  // A locked bitmap cannot be read for a copy until it is unlocked.
  BitmapData data{};
  ASSERT_EQ(source.LockBits(nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), Ok);
  EXPECT_EQ(source.Clone(0, 0, 1, 1, PixelFormat32bppARGB), nullptr);
  EXPECT_NE(source.GetLastStatus(), Ok);
  EXPECT_EQ(source.UnlockBits(&data), Ok);

  Bitmap missing(u"C:\\missing.png");
  std::unique_ptr<Image> none(missing.Image::Clone());
  // Cloning a whole image that failed to load differs from the area form: it returns an object,
  // which has to be freed and carries the failure in its own status.
  EXPECT_EQ(none->GetLastStatus(), InvalidParameter);
  EXPECT_EQ(none->GetWidth(), 0u);
}

}  // namespace
