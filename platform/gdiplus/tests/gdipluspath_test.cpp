// The matrix, path, region, pen and brush classes, and shapes and parallelograms drawn
// through the classes against the same drawn through the flat calls.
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
#include "wrappers_testing.h"
using namespace Gdiplus;
using wrappers_testing::SourcePixel;
using wrappers_testing::WrappersTest;

namespace {

namespace gt = platform::win32::gdi::test;

// ---- Matrices, paths, regions and clips -----------------------------------------------------------

::testing::AssertionResult At(const PointF& got, REAL x, REAL y) {
  // Rotations go through sine and cosine in floating point, so a quarter turn may give a tiny
  // value where 0 is wanted; hence the tolerance. A NaN coordinate fails both comparisons and is
  // reported as a mismatch.
  if (std::abs(got.X - x) < 1e-4f && std::abs(got.Y - y) < 1e-4f) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << got.X << ", " << got.Y << "), want (" << x << ", " << y << ")";
}

// Operations prepend by default, so the one called last acts on the point first. Translate(10, 20)
// then Scale(2, 3) takes (1, 1) to (2, 3) and then to (12, 23). With MatrixOrderAppend the call
// order is the order of effect: Scale(2, 2) then Translate(5, 0) takes (1, 1) to (2, 2) and then
// to (7, 2).
TEST_F(WrappersTest, MatrixOperationsComposeInTheAskedOrder) {
  struct Case {
    const char* what;
    // Receives a fresh identity matrix and applies the operations under test. The lambdas capture
    // nothing, which is what lets them convert to a plain function pointer.
    void (*build)(Matrix&);
    PointF in;
    // The expected image of the input point, worked out by hand. Rotating (11, 10) about (10, 10)
    // turns the offset (1, 0) into (0, 1), giving (10, 11). For the inverse, the matrix maps x to
    // 2x + 10 and y to 4y + 20, so (12, 24) must come back as (1, 1).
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
    // All cases share the same checks, so the trace is what names the failing one.
    SCOPED_TRACE(c.what);
    Matrix m;
    c.build(m);
    EXPECT_EQ(m.GetLastStatus(), Ok);
    // TransformPoints overwrites its argument, so it works on a copy of the table entry.
    PointF p = c.in;
    EXPECT_EQ(m.TransformPoints(&p), Ok);
    EXPECT_TRUE(At(p, c.out.X, c.out.Y));
  }

  Matrix m(1, 0, 0, 1, 5, 6);
  EXPECT_FALSE(m.IsIdentity());
  EXPECT_EQ(m.OffsetX(), 5.0f);
  EXPECT_EQ(m.OffsetY(), 6.0f);
  PointF v(1, 1);
  // The same matrix would take (1, 1) as a point to (6, 7).
  EXPECT_EQ(m.TransformVectors(&v), Ok);
  EXPECT_TRUE(At(v, 1, 1)) << "vectors ignore the offset";
  Point ip(1, 2);
  EXPECT_EQ(m.TransformPoints(&ip), Ok);
  EXPECT_TRUE(ip.Equals(Point(6, 8)));

  std::unique_ptr<Matrix> clone(m.Clone());
  EXPECT_TRUE(clone->Equals(&m));
  // The clone's offset becomes 6 while the original's stays at 5.
  clone->Translate(1, 0);
  EXPECT_FALSE(clone->Equals(&m)) << "a clone is its own matrix";
  EXPECT_EQ(m.OffsetX(), 5.0f);
  EXPECT_EQ(clone->Reset(), Ok);
  EXPECT_TRUE(clone->IsIdentity());

  // The determinant is 1 * 4 - 2 * 2 = 0, so no inverse exists.
  Matrix singular(1, 2, 2, 4, 0, 0);
  EXPECT_FALSE(singular.IsInvertible());
  EXPECT_EQ(singular.Invert(), InvalidParameter);
  // Reading the status also clears it: the first read returns the error and the second returns Ok.
  // An extra read in between would break this pair.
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
  // The matrix applies to the answer only: (2, 3, 10, 5) doubles to (4, 6, 20, 10). The path is
  // not scaled, since (5, 5) still hits below although a doubled figure would start at y = 6.
  EXPECT_EQ(path.GetBounds(&scaled, &twice), Ok);
  EXPECT_TRUE(scaled.Equals(RectF(4, 6, 20, 10)));
  EXPECT_TRUE(path.IsVisible(5, 5));
  EXPECT_TRUE(path.IsVisible(PointF(2.5f, 3.5f)));
  EXPECT_FALSE(path.IsVisible(Point(1, 1)));
  // The clone must be taken before the reset. It is used again further down to cut the region.
  std::unique_ptr<GraphicsPath> clone(path.Clone());
  EXPECT_EQ(path.Reset(), Ok);
  EXPECT_FALSE(path.IsVisible(5, 5)) << "an emptied path holds nothing";
  EXPECT_TRUE(clone->IsVisible(5, 5)) << "the clone keeps the figure";
  PointF zigzag[] = {PointF(0, 0), PointF(10, 0), PointF(10, 10), PointF(20, 10)};
  EXPECT_EQ(path.AddLines(zigzag, 4), Ok);
  RectF lineBounds;
  EXPECT_EQ(path.GetBounds(&lineBounds), Ok);
  EXPECT_TRUE(lineBounds.Equals(RectF(0, 0, 20, 10)));

  Bitmap target(40, 20);
  Graphics g(&target);
  Region region(Rect(0, 0, 10, 10));
  // The two squares leave a gap from x = 10 to 20. The bounds span it, yet a hit test at x = 15
  // must miss.
  EXPECT_EQ(region.Union(Rect(20, 0, 10, 10)), Ok);
  EXPECT_EQ(region.GetBounds(&bounds, &g), Ok);
  EXPECT_TRUE(bounds.Equals(Rect(0, 0, 30, 10)));
  EXPECT_TRUE(region.IsVisible(25, 5));
  EXPECT_FALSE(region.IsVisible(15, 5));
  EXPECT_EQ(region.Exclude(RectF(0, 0, 5, 10)), Ok);
  EXPECT_FALSE(region.IsVisible(Point(2, 2)));
  EXPECT_TRUE(region.IsVisible(PointF(7.5f, 2.5f)));
  // The exclusion left x from 5 to 10 and from 20 to 30. The cloned rectangle covers x from 2 to
  // 12 and y from 3 to 8, so what remains is (5, 3, 5, 5).
  EXPECT_EQ(region.Intersect(clone.get()), Ok);
  EXPECT_EQ(region.GetBounds(&bounds, &g), Ok);
  EXPECT_TRUE(bounds.Equals(Rect(5, 3, 5, 5)));
  std::unique_ptr<Region> copy(region.Clone());
  // The copy now covers x from 15 to 20 and holds 17, while the original still ends at 10.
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
  // The clip was x from 5 to 10 and y from 3 to 8. Removing the first two columns leaves (7, 3, 3,
  // 5), the bounds checked below.
  EXPECT_EQ(g.ExcludeClip(Rect(5, 3, 2, 5)), Ok);
  EXPECT_FALSE(g.IsVisible(6, 4));
  Region clip;
  EXPECT_EQ(g.GetClip(&clip), Ok);
  EXPECT_TRUE(clip.IsVisible(8, 4));
  EXPECT_FALSE(clip.IsVisible(6, 4));
  RectF clipBounds;
  EXPECT_EQ(g.GetClipBounds(&clipBounds), Ok);
  EXPECT_TRUE(clipBounds.Equals(RectF(7, 3, 3, 5)));
  // This rectangle does not touch the current clip, so nothing is left to draw in. That is the
  // opposite of a reset clip, which is infinite.
  EXPECT_EQ(g.IntersectClip(Rect(30, 0, 5, 5)), Ok);
  EXPECT_TRUE(g.IsClipEmpty());
  EXPECT_EQ(g.ResetClip(), Ok);
  EXPECT_EQ(g.GetClip(&clip), Ok);
  EXPECT_TRUE(clip.IsInfinite(&g));
  EXPECT_EQ(g.SetClip(Rect(0, 0, 4, 4)), Ok);
  // The clip moves from x 0 to 4 over to x 10 to 14, which puts x = 11 inside.
  EXPECT_EQ(g.TranslateClip(10, 0), Ok);
  EXPECT_TRUE(g.IsVisible(11, 1));

  // Points between world and device space.
  EXPECT_EQ(g.TranslateTransform(3, 4), Ok);
  PointF pts[] = {PointF(1, 1)};
  // The destination space comes first and the source space second. The translation takes world (1,
  // 1) to device (4, 5); the integer call below swaps the spaces and must undo it.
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
  // The clone is taken after all the setters, so the loop can hold both pens to the same changed
  // values.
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
  // The negative width comes after the loop, so the error it records cannot disturb the checks on
  // the valid settings.
  EXPECT_EQ(pen.SetWidth(-1), InvalidParameter);
  EXPECT_EQ(pen.GetLastStatus(), InvalidParameter);

  SolidBrush solid(Color::Green);
  EXPECT_EQ(solid.GetType(), BrushTypeSolidColor);
  EXPECT_EQ(solid.SetColor(Color(0x11223344u)), Ok);
  Color c;
  EXPECT_EQ(solid.GetColor(&c), Ok);
  EXPECT_EQ(c.GetValue(), 0x11223344u);
  // Cloning through the base class must keep the concrete type, which the next check confirms.
  std::unique_ptr<Brush> brushClone(solid.Clone());
  EXPECT_EQ(brushClone->GetType(), BrushTypeSolidColor);
  Pen brushPen(brushClone.get(), 4);
  EXPECT_EQ(brushPen.GetLastStatus(), Ok);
  EXPECT_EQ(brushPen.GetColor(&c), Ok);
  EXPECT_EQ(c.GetValue(), 0x11223344u);
  // GetBrush hands back a new brush that the caller owns. Its type is asserted before the cast
  // down to SolidBrush, since a wrong type would make that cast invalid.
  std::unique_ptr<Brush> penFill(brushPen.GetBrush());
  ASSERT_NE(penFill, nullptr);
  ASSERT_EQ(penFill->GetType(), BrushTypeSolidColor);
  EXPECT_EQ(static_cast<SolidBrush*>(penFill.get())->GetColor(&c), Ok);
  EXPECT_EQ(c.GetValue(), 0x11223344u);
  Pen noBrush(static_cast<const Brush*>(nullptr), 1);
  EXPECT_EQ(noBrush.GetLastStatus(), InvalidParameter);

  LinearGradientBrush gradient(Rect(0, 0, 10, 4), Color::Black, Color::White, LinearGradientModeVertical);
  EXPECT_EQ(gradient.GetType(), BrushTypeLinearGradient);
  EXPECT_EQ(gradient.GetWrapMode(), WrapModeTile);
  EXPECT_EQ(gradient.SetWrapMode(WrapModeTileFlipX), Ok);
  EXPECT_EQ(gradient.GetWrapMode(), WrapModeTileFlipX);
  EXPECT_EQ(gradient.SetLinearColors(Color::Red, Color::Blue), Ok);
  Color colors[2];
  EXPECT_EQ(gradient.GetLinearColors(colors), Ok);
  // The named colours are enumerators, so they are cast to ARGB to compare like with like. The
  // start colour comes back first and the end colour second.
  EXPECT_EQ(colors[0].GetValue(), static_cast<ARGB>(Color::Red));
  EXPECT_EQ(colors[1].GetValue(), static_cast<ARGB>(Color::Blue));
  RectF rect;
  EXPECT_EQ(gradient.GetRectangle(&rect), Ok);
  EXPECT_TRUE(rect.Equals(RectF(0, 0, 10, 4)));
  Pen gradientPen(&gradient, 2);
  std::unique_ptr<Brush> gradientFill(gradientPen.GetBrush());
  ASSERT_NE(gradientFill, nullptr);
  ASSERT_EQ(gradientFill->GetType(), BrushTypeLinearGradient);
  // The wrap mode was changed from its default before the pen was made, so finding the changed
  // mode here shows that the pen took over the brush's settings and not just its type.
  EXPECT_EQ(static_cast<LinearGradientBrush*>(gradientFill.get())->GetWrapMode(), WrapModeTileFlipX);

  StringFormat format(StringFormatFlagsNoWrap | StringFormatFlagsMeasureTrailingSpaces);
  EXPECT_EQ(format.GetFormatFlags(), StringFormatFlagsNoWrap | StringFormatFlagsMeasureTrailingSpaces);
  EXPECT_EQ(format.SetTrimming(StringTrimmingEllipsisCharacter), Ok);
  EXPECT_EQ(format.SetAlignment(StringAlignmentCenter), Ok);
  EXPECT_EQ(format.SetLineAlignment(StringAlignmentFar), Ok);
  EXPECT_EQ(format.SetHotkeyPrefix(HotkeyPrefixHide), Ok);
  std::unique_ptr<StringFormat> formatClone(format.Clone());
  // Clone and the constructor that takes a format are two separate ways to copy, and the loop
  // holds both to the same settings.
  StringFormat copied(&format);
  for (const StringFormat* f : {static_cast<const StringFormat*>(formatClone.get()), static_cast<const StringFormat*>(&copied)}) {
    EXPECT_EQ(f->GetFormatFlags(), StringFormatFlagsNoWrap | StringFormatFlagsMeasureTrailingSpaces);
    EXPECT_EQ(f->GetTrimming(), StringTrimmingEllipsisCharacter);
    EXPECT_EQ(f->GetAlignment(), StringAlignmentCenter);
    EXPECT_EQ(f->GetLineAlignment(), StringAlignmentFar);
    EXPECT_EQ(f->GetHotkeyPrefix(), HotkeyPrefixHide);
  }
  const StringFormat* typographic = StringFormat::GenericTypographic();
  EXPECT_EQ(typographic, StringFormat::GenericTypographic());
  EXPECT_EQ(typographic->GetLastStatus(), Ok);
  EXPECT_NE(typographic->GetFormatFlags() & StringFormatFlagsNoClip, 0);
  EXPECT_EQ(StringFormat::GenericDefault()->GetFormatFlags(), 0);
  EXPECT_EQ(StringFormat::GenericDefault()->GetTrimming(), StringTrimmingCharacter);
  // The generic format is shared by the whole process, so the flags are cleared on a clone.
  // Changing the shared object would affect its other users.
  std::unique_ptr<StringFormat> ownTypographic(typographic->Clone());
  EXPECT_EQ(ownTypographic->SetFormatFlags(0), Ok);
  EXPECT_NE(typographic->GetFormatFlags() & StringFormatFlagsNoClip, 0) << "a clone of a generic format is separate";
}

// The same scene is drawn twice, once by each lambda, and compared pixel by pixel. The shapes
// overlap and the blue is partly transparent, so the order of drawing affects the result. A change
// to a shape, colour or order in one lambda needs the same change in the other.
TEST_F(WrappersTest, ShapesAndParallelogramsMatchTheFlatCalls) {
  auto flat = [](GpBitmap* target, GpBitmap* source) {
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
    Rect right(28, 0, 12, 32);
    GdipCombineRegionRectI(region, &right, CombineModeUnion);
    // The clip is two strips, x from 0 to 20 and from 28 to 40, so the ellipse is left unpainted
    // between them. It is reset right after, and the remaining shapes are drawn unclipped.
    GdipSetClipRegion(g, region, CombineModeReplace);
    GdipFillEllipseI(g, blue, 2, 2, 36, 20);
    GdipResetClip(g);
    GdipDrawLineI(g, pen, 0, 31, 39, 0);
    GdipDrawRectangle(g, pen, 1.5f, 1.5f, 30, 20);
    GpPoint star[] = {{20, 2}, {26, 28}, {4, 10}, {36, 10}, {14, 28}};
    // The star's outline crosses itself and winds twice round the centre. Winding mode fills that
    // centre, where alternate mode would leave a hole.
    GdipFillPolygonI(g, blue, star, 5, FillModeWinding);
    // The arc starts at 30 degrees and sweeps 200, so it ends at 230.
    GdipDrawArcI(g, pen, 4, 4, 24, 24, 30, 200);
    // The three points are the images of the upper-left, upper-right and lower-left corners. The
    // fourth corner follows from them: (40 + 26 - 30, 18 + 26 - 14) = (36, 30).
    GpPointF dest[] = {{30, 14}, {40, 18}, {26, 26}};
    GdipDrawImagePoints(g, source, dest, 3);
    GpPoint destI[] = {{2, 20}, {12, 20}, {6, 30}};
    // Only the 4 by 4 block at (2, 2) of the source is drawn here, stretched over the
    // parallelogram.
    GdipDrawImagePointsRectI(g, source, destI, 3, 2, 2, 4, 4, UnitPixel, nullptr, nullptr, nullptr);
    // The drawing objects made in this lambda are released here. The two bitmaps belong to the
    // caller, which still reads the target.
    GdipDeleteRegion(region);
    GdipDeleteBrush(blue);
    GdipDeletePen(pen);
    GdipDeleteGraphics(g);
  };
  auto classes = [](Bitmap* target, Bitmap* source) {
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
    // An error stays recorded until it is read, so this one check covers the earlier calls on the
    // graphics.
    EXPECT_EQ(g.GetLastStatus(), Ok);
  };
  // Both sources are 8 by 8, 32-bit ARGB, and filled from the same function, so a difference in
  // the results cannot come from the input.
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
  // The format matches the flat target, premultiplied alpha included, so that both sides round
  // their blended values alike.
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
      // Counts the pixels that are no longer the opaque black of the clear. Without it, two blank
      // bitmaps would compare equal and pass; more than 200 of the 40 * 32 = 1280 pixels must have
      // changed.
      lit += w != 0xFF000000u;
    }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(lit, 200) << "the shapes drew something";
  // The flat bitmaps have to be disposed of by hand, while the class bitmaps are released by their
  // destructors.
  GdipDisposeImage(want);
  GdipDisposeImage(sourceFlat);
}

}  // namespace
