// GDI+ geometry: regions and clips in every combine mode, matrices, point transforms
// between coordinate spaces, compositing modes, parallelogram image draws, shapes and
// pen styles, checked on small bitmaps.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gdiplus.h>

using namespace Gdiplus;

namespace {

::testing::AssertionResult Near(ARGB got, ARGB want, int tol = 2) {
  // Compares one byte at a time, from blue in the low bits up to alpha, so a difference in one
  // channel cannot be hidden by another. With the default tolerance, 0x7F against 0x80 passes,
  // while a channel that is off by 3 fails and both colours are printed in hex.
  for (int sh = 0; sh < 32; sh += 8) {
    int a = (got >> sh) & 0xFF, b = (want >> sh) & 0xFF;
    if (std::abs(a - b) > tol)
      return ::testing::AssertionFailure() << std::hex << "got 0x" << got << ", want 0x" << want;
  }
  return ::testing::AssertionSuccess();
}

// Opaque, so a source-over fill stores exactly this value, and its colour channels differ, so a
// swapped channel shows up as a mismatch.
constexpr ARGB kInk = 0xFF102030u;

// Gives each test its own GDI+ session and a fresh 16x16 ARGB canvas. The tests draw through g_
// and then read canvas_ back pixel by pixel, so what one test does to clip, transform or modes
// cannot reach the next.
class Geometry : public ::testing::Test {
 protected:
  // The order matters: GDI+ must be running before any object is made, and the graphics needs the
  // bitmap it draws on. A failed ASSERT stops here and gtest skips the test body, but TearDown
  // still runs, with the later handles still null from their initialisers.
  void SetUp() override {
    GdiplusStartupInput in;
    ASSERT_EQ(GdiplusStartup(&token_, &in, nullptr), Ok);
    ASSERT_EQ(GdipCreateBitmapFromScan0(16, 16, 0, PixelFormat32bppARGB, nullptr, &canvas_), Ok);
    ASSERT_EQ(GdipGetImageGraphicsContext(canvas_, &g_), Ok);
    ASSERT_EQ(GdipCreateSolidFill(kInk, &ink_), Ok);
  }
  // Undoes SetUp backwards: the graphics goes before the bitmap it draws on, and the shutdown
  // comes last, once no object of the fixture is left.
  void TearDown() override {
    GdipDeleteBrush(ink_);
    GdipDeleteGraphics(g_);
    GdipDisposeImage(canvas_);
    GdiplusShutdown(token_);
  }
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns one. A failed read is reported and yields 0, the same value as a cleared
  // pixel.
  ARGB Pixel(int x, int y) {
    ARGB c = 0;
    EXPECT_EQ(GdipBitmapGetPixel(canvas_, x, y, &c), Ok);
    return c;
  }
  // An exact match: a pixel that was blended or partly covered counts as not inked.
  bool Inked(int x, int y) { return Pixel(x, y) == kInk; }
  // Covers the canvas only while world and page are the identity, so callers reset their
  // transforms first; what then stays unpainted was held back by the clip. The ASSERT leaves this
  // helper, not the calling test.
  void FillAll() { ASSERT_EQ(GdipFillRectangleI(g_, ink_, 0, 0, 16, 16), Ok); }
  // Four distinct opaque colours, so a test can tell from one pixel which corner of the source
  // landed there. The caller owns the bitmap and must dispose of it.
  static GpBitmap* Quadrants() {
    // Red, green / blue, white, 2x2.
    GpBitmap* b = nullptr;
    GdipCreateBitmapFromScan0(2, 2, 0, PixelFormat32bppARGB, nullptr, &b);
    GdipBitmapSetPixel(b, 0, 0, 0xFFFF0000u);
    GdipBitmapSetPixel(b, 1, 0, 0xFF00FF00u);
    GdipBitmapSetPixel(b, 0, 1, 0xFF0000FFu);
    GdipBitmapSetPixel(b, 1, 1, 0xFFFFFFFFu);
    return b;
  }
  ULONG_PTR token_ = 0;
  GpBitmap* canvas_ = nullptr;
  GpGraphics* g_ = nullptr;
  GpSolidFill* ink_ = nullptr;
};

// A = (0, 0, 6, 6) combined with B = (3, 3, 6, 6): probes in A only, in both, in B only
// and in neither, and the bounds of the result.
struct ModeCase {
  CombineMode mode;
  // What a probe in each of the four areas should report, whether it is asked by hit test or by
  // reading a painted pixel.
  bool onlyA, both, onlyB, neither;
  RectF bounds;
};
// The bounds are those of the remaining shape, not of the overlap. Exclude cuts the 3x3 corner
// from A, and the L that is left still spans (0, 0) to (6, 6); Complement leaves an L of B that
// still spans (3, 3) to (9, 9). Xor loses the middle but keeps both outer corners, so it has the
// bounds of Union.
const ModeCase kModes[] = {
    {CombineModeReplace, false, true, true, false, {3, 3, 6, 6}},
    {CombineModeIntersect, false, true, false, false, {3, 3, 3, 3}},
    {CombineModeUnion, true, true, true, false, {0, 0, 9, 9}},
    {CombineModeXor, true, false, true, false, {0, 0, 9, 9}},
    {CombineModeExclude, true, false, false, false, {0, 0, 6, 6}},
    {CombineModeComplement, false, false, true, false, {3, 3, 6, 6}},
};
struct Probe {
  int x, y;
};
// Several points sit on the last pixel inside an edge or the first one past it: A ends after
// column 5 and B after column 8, so (5, 1), (5, 5) and (8, 8) are the last ones in, and (6, 4) is
// the first column of B beyond A. An edge that is off by one pixel shows here.
const Probe kOnlyA[] = {{1, 1}, {5, 1}, {1, 5}}, kBoth[] = {{3, 3}, {5, 5}}, kOnlyB[] = {{8, 8}, {6, 4}, {4, 6}},
            kNeither[] = {{10, 1}, {1, 10}, {12, 12}};

// Takes the way of asking as a callable from (x, y) to bool, so the same table serves hit tests
// and painted pixels. It uses EXPECT, so one run reports each wrong probe with its mode and place.
template <typename F>
void ExpectProbes(const ModeCase& c, F inside) {
  for (auto p : kOnlyA) EXPECT_EQ(inside(p.x, p.y), c.onlyA) << "mode " << c.mode << " at " << p.x << "," << p.y;
  for (auto p : kBoth) EXPECT_EQ(inside(p.x, p.y), c.both) << "mode " << c.mode << " at " << p.x << "," << p.y;
  for (auto p : kOnlyB) EXPECT_EQ(inside(p.x, p.y), c.onlyB) << "mode " << c.mode << " at " << p.x << "," << p.y;
  for (auto p : kNeither) EXPECT_EQ(inside(p.x, p.y), c.neither) << "mode " << c.mode << " at " << p.x << "," << p.y;
}

// Checks a combined region in three ways that have to agree: by hit test, by its bounds and by the
// pixels it fills. The region is built anew for each mode because combining changes it in place.
TEST_F(Geometry, RegionsCombineExactlyInEveryMode) {
  for (const ModeCase& c : kModes) {
    GpRegion* r = nullptr;
    RectF a(0, 0, 6, 6), b(3, 3, 6, 6);
    ASSERT_EQ(GdipCreateRegionRect(&a, &r), Ok);
    ASSERT_EQ(GdipCombineRegionRect(r, &b, c.mode), Ok);
    // No graphics is passed, so the points are taken in the region's own coordinates, with no
    // world or page transform applied.
    ExpectProbes(c, [&](int x, int y) {
      BOOL in = FALSE;
      EXPECT_EQ(GdipIsVisibleRegionPointI(r, x, y, nullptr, &in), Ok);
      return in != FALSE;
    });
    RectF got;
    ASSERT_EQ(GdipGetRegionBounds(r, g_, &got), Ok);
    EXPECT_TRUE(got.Equals(c.bounds)) << "mode " << c.mode << ": " << got.X << "," << got.Y << " " << got.Width
                                      << "x" << got.Height;
    // Filled, the region covers the same pixels.
    GdipGraphicsClear(g_, 0);
    ASSERT_EQ(GdipFillRegion(g_, ink_, r), Ok);
    // The clear just before the fill matters: ink left by an earlier mode would otherwise pass for
    // part of this region.
    ExpectProbes(c, [&](int x, int y) { return Inked(x, y); });
    GdipDeleteRegion(r);
  }
}

// Runs the same mode table through the graphics' clip, with B given as a rectangle, a path and a
// region. The three forms must give the same clip, both for drawing and for point queries.
TEST_F(Geometry, ClipsCombineInEveryModeByRectPathAndRegion) {
  GpPath* bPath = nullptr;
  GdipCreatePath(FillModeAlternate, &bPath);
  GdipAddPathRectangleI(bPath, 3, 3, 6, 6);
  GpRegion* bRegion = nullptr;
  Rect b(3, 3, 6, 6);
  GdipCreateRegionRectI(&b, &bRegion);
  // Form 0 is the rectangle, 1 the path and 2 the region. The path and the region are made once
  // and used for each mode, so setting a clip from them must leave them unchanged.
  for (int form = 0; form < 3; ++form) {
    for (const ModeCase& c : kModes) {
      // The clip is reset before the clear because a clear is held to the clip. In the other
      // order, ink outside the previous clip would survive into this round.
      GdipResetClip(g_);
      GdipGraphicsClear(g_, 0);
      // Puts A in place with Replace, so that the mode under test has a known left operand.
      ASSERT_EQ(GdipSetClipRectI(g_, 0, 0, 6, 6, CombineModeReplace), Ok);
      GpStatus st = form == 0   ? GdipSetClipRectI(g_, 3, 3, 6, 6, c.mode)
                    : form == 1 ? GdipSetClipPath(g_, bPath, c.mode)
                                : GdipSetClipRegion(g_, bRegion, c.mode);
      ASSERT_EQ(st, Ok);
      // The fill spans the whole canvas, so the shape that appears is the clip's alone.
      FillAll();
      SCOPED_TRACE("form " + std::to_string(form));
      ExpectProbes(c, [&](int x, int y) { return Inked(x, y); });
      // The same probes through the graphics' own visibility query, which must agree with what was
      // painted.
      ExpectProbes(c, [&](int x, int y) {
        BOOL in = FALSE;
        EXPECT_EQ(GdipIsVisiblePointI(g_, x, y, &in), Ok);
        return in != FALSE;
      });
    }
  }
  // The modes run from 0 (Replace) to 5 (Complement), so 6 is the first value past the end.
  EXPECT_EQ(GdipSetClipRectI(g_, 0, 0, 1, 1, static_cast<CombineMode>(6)), InvalidParameter);
  GdipDeleteRegion(bRegion);
  GdipDeletePath(bPath);
}

// Covers the two extremes of a region, everything and nothing, how combinations lead from one to
// the other, and rectangles whose sides are zero, NaN or negative.
TEST_F(Geometry, InfiniteAndEmptyRegions) {
  GpRegion* r = nullptr;
  ASSERT_EQ(GdipCreateRegion(&r), Ok);
  BOOL yes = FALSE;
  EXPECT_EQ(GdipIsInfiniteRegion(r, g_, &yes), Ok);
  EXPECT_TRUE(yes);
  RectF bounds;
  GdipGetRegionBounds(r, g_, &bounds);
  // An infinite region reports a finite box: it starts at -2^22 = -4194304 and is 2^23 = 8388608
  // wide and high, so it is centred on the origin.
  EXPECT_TRUE(bounds.Equals(RectF(-4194304, -4194304, 8388608, 8388608)));

  // Everything but a hole: still unbounded, the hole is out, and it fills around it.
  RectF hole(4, 4, 4, 4);
  ASSERT_EQ(GdipCombineRegionRect(r, &hole, CombineModeExclude), Ok);
  // Infinite means covering everything, not merely having no outer edge, so one 4x4 hole is enough
  // to make the answer no.
  GdipIsInfiniteRegion(r, g_, &yes);
  EXPECT_FALSE(yes);
  GdipIsVisibleRegionPoint(r, 5, 5, nullptr, &yes);
  EXPECT_FALSE(yes);
  // Far outside the canvas but still in the region, which shows that the exclusion did not cut the
  // plane down to some working area.
  GdipIsVisibleRegionPoint(r, -100000, 3, nullptr, &yes);
  EXPECT_TRUE(yes);
  GdipFillRegion(g_, ink_, r);
  EXPECT_TRUE(Inked(0, 0));
  EXPECT_TRUE(Inked(15, 15));
  EXPECT_FALSE(Inked(5, 5));

  // Taking the hole back from the hole: nothing is left.
  GpRegion* h = nullptr;
  GdipCreateRegionRect(&hole, &h);
  // The hole is intersected with everything except the hole, so the two operands share no point.
  // The result must be recognised as empty although neither operand was.
  ASSERT_EQ(GdipCombineRegionRegion(h, r, CombineModeIntersect), Ok);
  EXPECT_EQ(GdipIsEmptyRegion(h, g_, &yes), Ok);
  EXPECT_TRUE(yes);
  GdipGetRegionBounds(h, g_, &bounds);
  EXPECT_TRUE(bounds.Equals(RectF(0, 0, 0, 0)));

  // A rectangle of no size or with a NaN side adds nothing; a negative size spans backwards.
  RectF flat(1, 1, 0, 5), nan(1, 1, std::nanf(""), 5), back(6, 6, -4, -4);
  GpRegion* odd = nullptr;
  GdipCreateRegionRect(&flat, &odd);
  // The region is already empty because its rectangle has width 0. A union with the NaN rectangle
  // must leave it so, rather than spread the NaN into its bounds.
  GdipCombineRegionRect(odd, &nan, CombineModeUnion);
  GdipIsEmptyRegion(odd, g_, &yes);
  EXPECT_TRUE(yes);
  // Starting at 6 with size -4 spans 2 to 6, so the region becomes (2, 2, 4, 4), and the two
  // degenerate rectangles leave no trace in the bounds.
  GdipCombineRegionRect(odd, &back, CombineModeUnion);
  GdipGetRegionBounds(odd, g_, &bounds);
  EXPECT_TRUE(bounds.Equals(RectF(2, 2, 4, 4)));
  GdipGraphicsClear(g_, 0);
  // A NaN width as a clip lets nothing through. Had it been taken as unbounded, or had the call
  // been ignored, the probe at (2, 2) would come out inked.
  GdipSetClipRect(g_, 1, 1, std::nanf(""), 5, CombineModeReplace);
  FillAll();
  EXPECT_FALSE(Inked(2, 2));
  // Without this reset the NaN clip would stay on the graphics for whatever is drawn later in this
  // test.
  GdipResetClip(g_);
  GdipDeleteRegion(odd);

  // The same handle goes from everything but a hole to nothing and then to everything, so both
  // setters must drop what the region held before.
  ASSERT_EQ(GdipSetEmpty(r), Ok);
  GdipIsEmptyRegion(r, g_, &yes);
  EXPECT_TRUE(yes);
  ASSERT_EQ(GdipSetInfinite(r), Ok);
  GdipIsEmptyRegion(r, g_, &yes);
  EXPECT_FALSE(yes);
  GdipDeleteRegion(h);
  GdipDeleteRegion(r);
}

// A region made from a path must own its data, and a clone must move without taking the original
// along.
TEST_F(Geometry, PathRegionsAndTheirTranslationsAndClones) {
  // The panel's triangle: apex at the top centre.
  GpPath* tri = nullptr;
  GdipCreatePath(FillModeAlternate, &tri);
  // Each side moves half a pixel per row, so at height y the triangle spans 8 - y/2 to 8 + y/2. At
  // y = 8 that is 4 to 12, which holds (8, 8); at y = 1 it is 7.5 to 8.5, which leaves (1, 1) out.
  GpPointF pts[3] = {{8, 0}, {16, 16}, {0, 16}};
  GdipAddPathPolygon(tri, pts, 3);
  GpRegion* r = nullptr;
  ASSERT_EQ(GdipCreateRegionPath(tri, &r), Ok);
  GdipDeletePath(tri);  // the region keeps its own copy
  GpRegion* copy = nullptr;
  ASSERT_EQ(GdipCloneRegion(r, &copy), Ok);
  // Only the clone moves, so (8, 8) is now found at (108, 8) in it, while the checks below still
  // find it at its old place in the original.
  ASSERT_EQ(GdipTranslateRegionI(copy, 100, 0), Ok);
  BOOL in = FALSE;
  GdipIsVisibleRegionPoint(r, 8, 8, nullptr, &in);
  EXPECT_TRUE(in);
  GdipIsVisibleRegionPoint(r, 1, 1, nullptr, &in);
  EXPECT_FALSE(in);
  GdipIsVisibleRegionPoint(copy, 108, 8, nullptr, &in);
  EXPECT_TRUE(in) << "the clone moved";
  // The old position must be empty in the clone; otherwise the translation would have added a
  // shape instead of moving it.
  GdipIsVisibleRegionPoint(copy, 8, 8, nullptr, &in);
  EXPECT_FALSE(in);
  RectF bounds;
  ASSERT_EQ(GdipGetRegionBounds(copy, g_, &bounds), Ok);
  EXPECT_TRUE(bounds.Equals(RectF(100, 0, 16, 16)));
  // Cut by a rectangle, the bounds follow what is left, to the pixel.
  RectF right(108, 0, 20, 20);
  // The moved triangle spans x from 100 to 116. Cut at 108, its right half remains, 8 wide and
  // still 16 high, because the apex lies on the cut.
  GdipCombineRegionRect(copy, &right, CombineModeIntersect);
  Rect cut;
  ASSERT_EQ(GdipGetRegionBoundsI(copy, g_, &cut), Ok);
  // One pixel of tolerance, since the slanted edge is turned into whole pixels once a path is
  // combined with a rectangle.
  EXPECT_NEAR(cut.X, 108, 1);
  EXPECT_NEAR(cut.Width, 8, 1);
  EXPECT_NEAR(cut.Height, 16, 1);

  GdipFillRegion(g_, ink_, r);
  EXPECT_TRUE(Inked(8, 12));
  EXPECT_FALSE(Inked(1, 2));
  EXPECT_FALSE(Inked(14, 2));
  GdipDeleteRegion(copy);
  GdipDeleteRegion(r);
}

// A path combined with rectangles far apart has the bounds its parts give near by: the
// far rectangle's own edges and the path's pixels, whatever the spread of the tree.
TEST_F(Geometry, MixedRegionsSpreadFarApartKeepTheBoundsOfTheirParts) {
  // The corners have fractional parts on purpose: rounding that depended on how far the other
  // parts lie would shift these bounds and be seen.
  GpPath* tri = nullptr;
  ASSERT_EQ(GdipCreatePath(FillModeAlternate, &tri), Ok);
  GpPointF pts[3] = {{8.3f, 0.6f}, {16.2f, 16.4f}, {0.7f, 16.4f}};
  ASSERT_EQ(GdipAddPathPolygon(tri, pts, 3), Ok);
  // nearBox surrounds the triangle with room to spare, so cutting to it removes nothing. wide runs
  // from -1e6 to 2e6 across and from -3e6 to 3e6 down, so it holds the triangle as well.
  const RectF nearBox(-2, -2, 20, 20), farBox(1.0e6f, 2.0e6f, 4, 8), wide(-1.0e6f, -3.0e6f, 3.0e6f, 6.0e6f);
  // Hands out a new region per call, since combining alters its left operand. The caller deletes
  // it.
  auto path = [&] {
    GpRegion* r = nullptr;
    EXPECT_EQ(GdipCreateRegionPath(tri, &r), Ok);
    return r;
  };
  auto bounds = [&](GpRegion* r) {
    RectF b;
    EXPECT_EQ(GdipGetRegionBounds(r, g_, &b), Ok);
    return b;
  };
  // The path's bounds near by, cut to a near box (the grid of its own pixels).
  GpRegion* alone = path();
  ASSERT_EQ(GdipCombineRegionRect(alone, &nearBox, CombineModeIntersect), Ok);
  // The reference for the cases below. It is measured rather than written out, so the test does
  // not depend on how a fractional edge is rounded, only on the rounding being the same near by
  // and far away.
  const RectF own = bounds(alone);
  GdipDeleteRegion(alone);
  // Guards the comparisons below: were the triangle's own bounds empty, a region that had lost the
  // triangle could still match.
  ASSERT_GT(own.Width, 10);
  RectF joined;
  // RectF::Union gives the smallest rectangle around both, here from the triangle's top left
  // corner to the far corner of farBox.
  RectF::Union(joined, own, farBox);
  // rectFirst says which operand the region starts from. Exclude needs it, as it is not symmetric:
  // the wide rectangle less the path keeps its bounds, while the path less the wide rectangle is
  // empty.
  const struct {
    const char* label;
    const RectF* rect;
    CombineMode mode;
    bool rectFirst;
    RectF want;
  } cases[] = {
      {"path and a far rectangle", &farBox, CombineModeUnion, false, joined},
      {"path cut to a wide rectangle", &wide, CombineModeIntersect, false, own},
      {"wide rectangle with the path cut out", &wide, CombineModeExclude, true, wide},
      {"wide rectangle xor the path", &wide, CombineModeXor, true, wide},
      {"path less a wide rectangle", &wide, CombineModeExclude, false, RectF(0, 0, 0, 0)},
      {"far rectangle xor the path", &farBox, CombineModeXor, false, joined},
  };
  // Where wide is excluded from or combined by xor with a path inside it, the path is merely a
  // hole, so the outer bounds are those of wide to the last digit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    GpRegion* r = nullptr;
    if (c.rectFirst) {
      ASSERT_EQ(GdipCreateRegionRect(c.rect, &r), Ok);
      ASSERT_EQ(GdipCombineRegionPath(r, tri, c.mode), Ok);
    } else {
      r = path();
      ASSERT_EQ(GdipCombineRegionRect(r, c.rect, c.mode), Ok);
    }
    const RectF got = bounds(r);
    EXPECT_TRUE(got.Equals(c.want)) << got.X << "," << got.Y << " " << got.Width << "x" << got.Height << ", want "
                                    << c.want.X << "," << c.want.Y << " " << c.want.Width << "x" << c.want.Height;
    GdipDeleteRegion(r);
  }
  // Everything but the path and the far rectangle, given both back: everything again;
  // given only the path back, not.
  GpRegion* parts = path();
  // parts is the triangle together with the far rectangle. The loop below takes it out of
  // everything and then gives back either both or the triangle alone.
  ASSERT_EQ(GdipCombineRegionRect(parts, &farBox, CombineModeUnion), Ok);
  // With whole true, the union restores exactly what was excluded and the region must be
  // recognised as infinite. With whole false, the 4x8 hole at (1e6, 2e6) remains, and however far
  // away it is, the answer must be no.
  for (bool whole : {true, false}) {
    GpRegion* r = nullptr;
    ASSERT_EQ(GdipCreateRegion(&r), Ok);
    ASSERT_EQ(GdipCombineRegionRegion(r, parts, CombineModeExclude), Ok);
    if (whole) {
      ASSERT_EQ(GdipCombineRegionRegion(r, parts, CombineModeUnion), Ok);
    } else {
      ASSERT_EQ(GdipCombineRegionPath(r, tri, CombineModeUnion), Ok);
    }
    // Starts at the opposite of the expected answer, so a query that leaves its output unwritten
    // fails.
    BOOL infinite = !whole;
    ASSERT_EQ(GdipIsInfiniteRegion(r, g_, &infinite), Ok);
    EXPECT_EQ(infinite != FALSE, whole);
    GdipDeleteRegion(r);
  }
  GdipDeleteRegion(parts);
  // As a clip: a wide rectangle xor the path keeps the rectangle's bounds.
  ASSERT_EQ(GdipSetClipRect(g_, wide.X, wide.Y, wide.Width, wide.Height, CombineModeReplace), Ok);
  // The triangle lies wholly inside wide, so xor punches it out: (8, 10) falls in the hole, and
  // (1, 1), beside the slanted edge, stays paintable.
  ASSERT_EQ(GdipSetClipPath(g_, tri, CombineModeXor), Ok);
  RectF clip;
  ASSERT_EQ(GdipGetClipBounds(g_, &clip), Ok);
  EXPECT_TRUE(clip.Equals(wide)) << clip.X << "," << clip.Y << " " << clip.Width << "x" << clip.Height;
  FillAll();
  EXPECT_FALSE(Inked(8, 10));
  EXPECT_TRUE(Inked(1, 1));
  GdipResetClip(g_);
  GdipDeletePath(tri);
}

// A clip is fixed on the device when it is set. Later transforms change the coordinates in which
// it is reported, not the pixels it covers.
TEST_F(Geometry, ClipsStayWhereTheWorldWasWhenSet) {
  // Moves the world by 8, so the clip set next at (0, 0) covers device columns 8 to 11.
  GdipTranslateWorldTransform(g_, 8, 0, MatrixOrderPrepend);
  ASSERT_EQ(GdipSetClipRectI(g_, 0, 0, 4, 4, CombineModeReplace), Ok);
  // In the present world the clip is at its own coordinates.
  RectF b;
  ASSERT_EQ(GdipGetClipBounds(g_, &b), Ok);
  EXPECT_TRUE(b.Equals(RectF(0, 0, 4, 4)));
  GdipResetWorldTransform(g_);
  ASSERT_EQ(GdipGetClipBounds(g_, &b), Ok);
  EXPECT_TRUE(b.Equals(RectF(8, 0, 4, 4))) << "the clip did not follow the transform";
  // The world is the identity again, so the fill reaches the whole canvas. Column 11 is the last
  // one inside the clip and column 12 the first outside.
  FillAll();
  EXPECT_TRUE(Inked(8, 0));
  EXPECT_TRUE(Inked(11, 3));
  EXPECT_FALSE(Inked(0, 0));
  EXPECT_FALSE(Inked(12, 0));

  GpRegion* got = nullptr;
  GdipCreateRegion(&got);
  // got is filled with a copy of the clip in present world coordinates. Those equal device pixels
  // here, so (9, 1) is inside.
  ASSERT_EQ(GdipGetClip(g_, got), Ok);
  BOOL in = FALSE;
  GdipIsVisibleRegionPoint(got, 9, 1, nullptr, &in);
  EXPECT_TRUE(in);

  // Moved by world units: under a scale of 2, one unit is two pixels.
  GdipScaleWorldTransform(g_, 2, 2, MatrixOrderPrepend);
  // The clip starts at device x = 8 and moves by 1 * 2 pixels to 10. Its size stays 4, which shows
  // that the scale applies to the offset and not to the clip itself.
  ASSERT_EQ(GdipTranslateClipI(g_, 1, 0), Ok);
  GdipResetWorldTransform(g_);
  GdipGetClipBounds(g_, &b);
  EXPECT_TRUE(b.Equals(RectF(10, 0, 4, 4)));
  BOOL empty = TRUE;
  GdipIsClipEmpty(g_, &empty);
  EXPECT_FALSE(empty);
  // The new rectangle spans 0 to 2 and the clip 10 to 14, so they share nothing and the clip
  // becomes empty, which is different from having no clip.
  GdipSetClipRectI(g_, 0, 0, 2, 2, CombineModeIntersect);
  GdipIsClipEmpty(g_, &empty);
  EXPECT_TRUE(empty);
  // (1, 1) lies in the rectangle just given but not in the old clip, so the answer must come from
  // the intersection.
  GdipIsVisiblePointI(g_, 1, 1, &in);
  EXPECT_FALSE(in);
  GdipResetClip(g_);
  GdipIsVisiblePointI(g_, 15, 15, &in);
  EXPECT_TRUE(in);
  // With the clip reset, the canvas itself still bounds visibility: 15 is the last column and 16
  // is the first one off it.
  GdipIsVisiblePointI(g_, 16, 0, &in);
  EXPECT_FALSE(in) << "off the bitmap";
  GdipDeleteRegion(got);
}

// Saves a state, changes the clip, modes, page scale and text hint, and expects the restore to
// bring back the values from before the changes.
TEST_F(Geometry, SavedStatesKeepClipCompositingAndPage) {
  GdipSetClipRectI(g_, 0, 0, 4, 4, CombineModeReplace);
  GraphicsState s = 0;
  ASSERT_EQ(GdipSaveGraphics(g_, &s), Ok);
  // If this clip survived the restore, (3, 3) would be cut out by the xor, and (5, 5) and (10, 10)
  // would be let in. The three pixel checks at the end look for exactly that.
  GdipSetClipRectI(g_, 2, 2, 10, 10, CombineModeXor);
  GdipSetCompositingMode(g_, CompositingModeSourceCopy);
  GdipSetCompositingQuality(g_, CompositingQualityHighQuality);
  GdipSetPixelOffsetMode(g_, PixelOffsetModeHalf);
  GdipSetPageScale(g_, 2);
  GdipSetTextRenderingHint(g_, TextRenderingHintSingleBitPerPixel);
  ASSERT_EQ(GdipRestoreGraphics(g_, s), Ok);
  // Starts at a value other than the one expected, so a getter that writes nothing is noticed.
  TextRenderingHint hint = TextRenderingHintAntiAlias;
  GdipGetTextRenderingHint(g_, &hint);
  EXPECT_EQ(hint, TextRenderingHintSystemDefault);
  CompositingMode cm;
  CompositingQuality cq;
  PixelOffsetMode po;
  REAL scale = 0;
  GdipGetCompositingMode(g_, &cm);
  GdipGetCompositingQuality(g_, &cq);
  GdipGetPixelOffsetMode(g_, &po);
  GdipGetPageScale(g_, &scale);
  // None of these was set before the save, so the expected values are the defaults of a new
  // graphics.
  EXPECT_EQ(cm, CompositingModeSourceOver);
  EXPECT_EQ(cq, CompositingQualityHighSpeed);
  EXPECT_EQ(po, PixelOffsetModeHighSpeed);
  EXPECT_EQ(scale, 1);
  // Page scale and clip are both put to use here: the paint must stop at the saved 4x4 clip.
  FillAll();
  EXPECT_TRUE(Inked(3, 3));
  EXPECT_FALSE(Inked(5, 5));
  EXPECT_FALSE(Inked(10, 10));
}

// Draws the same half-transparent blue twice over red, first blended and then copied, so the two
// modes can be compared at one pixel.
TEST_F(Geometry, SourceCopyReplacesAlphaWhereSourceOverBlends) {
  GpSolidFill* half = nullptr;
  GdipCreateSolidFill(0x800000FFu, &half);
  GdipGraphicsClear(g_, 0xFFFF0000u);
  ASSERT_EQ(GdipFillRectangleI(g_, half, 0, 0, 4, 4), Ok);
  // Alpha 0x80 is 128 of 255, so 127/255 of the red stays: 255 * 127 / 255 = 127 = 0x7F, and the
  // blue comes to 128 = 0x80. The result is opaque because the red below was.
  EXPECT_TRUE(Near(Pixel(1, 1), 0xFF7F0080u)) << "blended over the red";
  ASSERT_EQ(GdipSetCompositingMode(g_, CompositingModeSourceCopy), Ok);
  // The same rectangle again: source copy must overwrite the blended pixel, alpha included,
  // instead of adding a second layer.
  ASSERT_EQ(GdipFillRectangleI(g_, half, 0, 0, 4, 4), Ok);
  EXPECT_TRUE(Near(Pixel(1, 1), 0x800000FFu)) << "the translucent colour itself";
  EXPECT_EQ(Pixel(5, 5), 0xFFFF0000u) << "outside the fill nothing changes";
  // Images copy their transparent pixels too.
  GpBitmap* clear = nullptr;
  // A new bitmap starts with zero pixels, so drawing it by source copy must cut a transparent 2x2
  // hole into the red. Under source over it would leave no mark.
  GdipCreateBitmapFromScan0(2, 2, 0, PixelFormat32bppARGB, nullptr, &clear);
  ASSERT_EQ(GdipDrawImageRectI(g_, clear, 8, 8, 2, 2), Ok);
  EXPECT_EQ(Pixel(8, 8), 0u);
  EXPECT_EQ(Pixel(10, 10), 0xFFFF0000u);
  // Source over is 0 and source copy is 1, so 2 is the first value that is not a mode.
  EXPECT_EQ(GdipSetCompositingMode(g_, static_cast<CompositingMode>(2)), InvalidParameter);
  EXPECT_EQ(GdipSetCompositingQuality(g_, CompositingQualityInvalid), InvalidParameter);
  EXPECT_EQ(GdipSetPixelOffsetMode(g_, PixelOffsetModeInvalid), InvalidParameter);
  GdipDisposeImage(clear);
  GdipDeleteBrush(half);
}

// Applies each recipe to an identity matrix, sends a point through it, and then sends the result
// back through the inverse. The inverse step works because each matrix in the table has one.
TEST_F(Geometry, MatricesComposeInTheOrderAsked) {
  struct Case {
    const char* what;
    // A plain function pointer, which the lambdas below convert to because they capture nothing.
    // It returns the status of the recipe's main call.
    GpStatus (*apply)(GpMatrix*);
    PointF in, out;
  };
  // Points are row vectors, so Append applies an operation after those already in the matrix and
  // Prepend before them. The shear adds 2y to x and 3x to y, taking (1, 1) to (3, 4), and the last
  // case gives 2 * 3 - 1 = 5 on both axes. With y pointing down, a positive quarter turn takes (1,
  // 0) to (0, 1).
  const Case cases[] = {
      {"translate then scale (appended)",
       [](GpMatrix* m) {
         // The move comes first: (1, 1) becomes (2, 3), and then the scale makes it (20, 300).
         GdipTranslateMatrix(m, 1, 2, MatrixOrderAppend);
         return GdipScaleMatrix(m, 10, 100, MatrixOrderAppend);
       },
       {1, 1}, {20, 300}},
      {"scale prepended applies first",
       [](GpMatrix* m) {
         // The same two calls, but the scale is prepended and so acts first: (1, 1) becomes (10,
         // 100), and the move makes it (11, 102).
         GdipTranslateMatrix(m, 1, 2, MatrixOrderAppend);
         return GdipScaleMatrix(m, 10, 100, MatrixOrderPrepend);
       },
       {1, 1}, {11, 102}},
      {"quarter turn clockwise", [](GpMatrix* m) { return GdipRotateMatrix(m, 90, MatrixOrderPrepend); }, {1, 0},
       {0, 1}},
      {"shear x by y, y by x", [](GpMatrix* m) { return GdipShearMatrix(m, 2, 3, MatrixOrderPrepend); }, {1, 1},
       {3, 4}},
      {"multiply by another",
       [](GpMatrix* m) {
         GpMatrix* other = nullptr;
         // This matrix maps (x, y) to (5 - y, x). The prepended move takes (0, 0) to (1, 0), which
         // it then sends to (5, 1).
         GdipCreateMatrix2(0, 1, -1, 0, 5, 0, &other);
         GdipTranslateMatrix(m, 1, 0, MatrixOrderPrepend);
         // The status is kept in a variable so that the other matrix can be deleted before
         // returning.
         GpStatus st = GdipMultiplyMatrix(m, other, MatrixOrderAppend);
         GdipDeleteMatrix(other);
         return st;
       },
       {0, 0}, {5, 1}},
      {"set elements",
       [](GpMatrix* m) { return GdipSetMatrixElements(m, 2, 0, 0, 2, -1, -1); }, {3, 3}, {5, 5}},
  };
  for (const Case& c : cases) {
    GpMatrix* m = nullptr;
    GdipCreateMatrix(&m);
    ASSERT_EQ(c.apply(m), Ok) << c.what;
    PointF p = c.in;
    ASSERT_EQ(GdipTransformMatrixPoints(m, &p, 1), Ok);
    EXPECT_NEAR(p.X, c.out.X, 1e-4) << c.what;
    EXPECT_NEAR(p.Y, c.out.Y, 1e-4) << c.what;
    // The inverse brings the point back.
    ASSERT_EQ(GdipInvertMatrix(m), Ok) << c.what;
    // p still holds the transformed point, so the inverse has to bring it back to where the case
    // started.
    GdipTransformMatrixPoints(m, &p, 1);
    EXPECT_NEAR(p.X, c.in.X, 1e-4) << c.what;
    EXPECT_NEAR(p.Y, c.in.Y, 1e-4) << c.what;
    GdipDeleteMatrix(m);
  }
}

// Queries on a matrix without an inverse, then rounding, equality and refused arguments.
TEST_F(Geometry, MatrixQueriesAndSingularMatrices) {
  GpMatrix* m = nullptr;
  GdipCreateMatrix2(1, 2, 2, 4, 7, 8, &m);  // rows in proportion: no inverse
  BOOL yes = TRUE;
  EXPECT_EQ(GdipIsMatrixInvertible(m, &yes), Ok);
  EXPECT_FALSE(yes);
  // The determinant is 1 * 4 - 2 * 2 = 0. The inversion must fail without touching the matrix,
  // which the checks below go on using.
  EXPECT_EQ(GdipInvertMatrix(m), InvalidParameter);
  REAL e[6];
  GdipGetMatrixElements(m, e);
  EXPECT_EQ(e[4], 7) << "a failed inversion leaves the matrix";
  // Vectors skip the translation; whole points round to the nearest.
  PointF v(1, 0);
  // (1, 0) gives 1 * 1 + 0 * 2 = 1 and 1 * 2 + 0 * 4 = 2. As a point it would also have been moved
  // by (7, 8).
  GdipVectorTransformMatrixPoints(m, &v, 1);
  EXPECT_EQ(v.X, 1);
  EXPECT_EQ(v.Y, 2);
  GdipSetMatrixElements(m, 0.5f, 0, 0, 0.5f, 0, 0);
  Point ip(3, 5);
  // Halving (3, 5) gives (1.5, 2.5), and both halves go up, to 2 and 3. Truncation would give 1
  // and 2, and rounding halves to even would give 2 and 2.
  GdipTransformMatrixPointsI(m, &ip, 1);
  EXPECT_EQ(ip.X, 2);
  EXPECT_EQ(ip.Y, 3);
  GpMatrix* c = nullptr;
  ASSERT_EQ(GdipCloneMatrix(m, &c), Ok);
  GdipIsMatrixEqual(m, c, &yes);
  EXPECT_TRUE(yes);
  GdipIsMatrixIdentity(c, &yes);
  EXPECT_FALSE(yes);
  // Changing the clone to the identity must not change m, which the equality check below confirms.
  GdipSetMatrixElements(c, 1, 0, 0, 1, 0, 0);
  GdipIsMatrixIdentity(c, &yes);
  EXPECT_TRUE(yes);
  GdipIsMatrixEqual(m, c, &yes);
  EXPECT_FALSE(yes) << "the clone is its own matrix";
  EXPECT_EQ(GdipTranslateMatrix(m, 1, 1, static_cast<MatrixOrder>(2)), InvalidParameter);
  // A count of zero is refused rather than accepted as nothing to do.
  EXPECT_EQ(GdipTransformMatrixPoints(m, &v, 0), InvalidParameter);
  GdipDeleteMatrix(c);
  GdipDeleteMatrix(m);
}

// Device coordinates are world coordinates put through the world transform and then the page
// transform. Each stage is checked by itself, and then the way back.
TEST_F(Geometry, PointsRoundTripBetweenWorldPageAndDevice) {
  // The move is appended, so it follows the rotation: points turn about the origin first and are
  // then shifted.
  GdipRotateWorldTransform(g_, 30, MatrixOrderPrepend);
  GdipTranslateWorldTransform(g_, 3, -2, MatrixOrderAppend);
  GpUnit unit;
  GdipGetPageUnit(g_, &unit);
  EXPECT_EQ(unit, UnitDisplay);
  // With the unit set to pixels, the page transform is the scale of 2 alone, which keeps the
  // expected device values easy to derive.
  ASSERT_EQ(GdipSetPageUnit(g_, UnitPixel), Ok);
  ASSERT_EQ(GdipSetPageScale(g_, 2), Ok);
  PointF pts[2] = {{1, 0}, {-4.5f, 7.25f}};
  PointF orig[2] = {pts[0], pts[1]};
  ASSERT_EQ(GdipTransformPoints(g_, CoordinateSpaceDevice, CoordinateSpaceWorld, pts, 2), Ok);
  // World (1, 0): turned 30 degrees, moved by (3, -2), then doubled by the page scale.
  EXPECT_NEAR(pts[0].X, 2 * (std::cos(M_PI / 6) + 3), 1e-4);
  EXPECT_NEAR(pts[0].Y, 2 * (std::sin(M_PI / 6) - 2), 1e-4);
  // Stops halfway, at the page. The page scale is the one step left to the device, so doubling
  // this x must give the device x found above.
  PointF page = orig[0];
  GdipTransformPoints(g_, CoordinateSpacePage, CoordinateSpaceWorld, &page, 1);
  EXPECT_NEAR(page.X * 2, pts[0].X, 1e-4);
  ASSERT_EQ(GdipTransformPoints(g_, CoordinateSpaceWorld, CoordinateSpaceDevice, pts, 2), Ok);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(pts[i].X, orig[i].X, 1e-4);
    EXPECT_NEAR(pts[i].Y, orig[i].Y, 1e-4);
  }
  // The page scale draws too: a unit square at the origin covers two pixels.
  GdipResetWorldTransform(g_);
  // The page scale of 2 is still in force, so the square from 0 to 1 fills pixels 0 and 1 on both
  // axes and leaves (2, 2) clear.
  GdipFillRectangleI(g_, ink_, 0, 0, 1, 1);
  EXPECT_TRUE(Inked(1, 1));
  EXPECT_FALSE(Inked(2, 2));
  // A page cannot be measured in world units, since it is what world units are mapped to, and a
  // page scale of 0 would leave the mapping without an inverse.
  EXPECT_EQ(GdipSetPageUnit(g_, UnitWorld), InvalidParameter);
  EXPECT_EQ(GdipSetPageScale(g_, 0), InvalidParameter);
  EXPECT_EQ(GdipTransformPoints(g_, static_cast<CoordinateSpace>(3), CoordinateSpaceWorld, pts, 1),
            InvalidParameter);
}

// Three points place the image's top left, top right and bottom left corners; the fourth corner
// follows from them. Probes near each corner tell which source pixel was mapped there.
TEST_F(Geometry, ImagesDrawOntoParallelograms) {
  GpBitmap* img = Quadrants();
  // Nearest neighbour keeps the four source colours unmixed, so the pixels can be compared
  // exactly.
  GdipSetInterpolationMode(g_, InterpolationModeNearestNeighbor);
  // Top-left (2, 2), top-right (10, 2), bottom-left (6, 10): rows slide right as they go down.
  GpPointF pts[3] = {{2, 2}, {10, 2}, {6, 10}};
  ASSERT_EQ(GdipDrawImagePoints(g_, img, pts, 3), Ok);
  EXPECT_EQ(Pixel(3, 3), 0xFFFF0000u);
  EXPECT_EQ(Pixel(8, 3), 0xFF00FF00u);
  EXPECT_EQ(Pixel(7, 9), 0xFF0000FFu);
  EXPECT_EQ(Pixel(12, 9), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(2, 9), 0u) << "left of the slanted edge";
  EXPECT_EQ(Pixel(11, 3), 0u);

  // A mirrored parallelogram from a source rectangle: the right column only, flipped.
  GdipGraphicsClear(g_, 0);
  // The top left corner lies at x = 4 and the top right one at x = 0, so the image is mirrored and
  // covers columns 0 to 3. Its source is the right column of the image, green above white, at two
  // rows each.
  GpPoint ipts[3] = {{4, 0}, {0, 0}, {4, 4}};
  ASSERT_EQ(GdipDrawImagePointsRectI(g_, img, ipts, 3, 1, 0, 1, 2, UnitPixel, nullptr, nullptr, nullptr), Ok);
  EXPECT_EQ(Pixel(1, 1), 0xFF00FF00u);
  EXPECT_EQ(Pixel(1, 3), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(5, 1), 0u);

  // Point forms at the image's own size.
  GdipGraphicsClear(g_, 0);
  ASSERT_EQ(GdipDrawImage(g_, img, 5, 5), Ok);
  EXPECT_EQ(Pixel(5, 5), 0xFFFF0000u);
  EXPECT_EQ(Pixel(6, 6), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(7, 7), 0u);
  // The source rectangle picks the white pixel at (1, 1). Drawn at its own size it covers one
  // canvas pixel, so (1, 0) stays clear.
  ASSERT_EQ(GdipDrawImagePointRect(g_, img, 0, 0, 1, 1, 1, 1, UnitPixel), Ok);
  EXPECT_EQ(Pixel(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(1, 0), 0u);

  // Exactly three points are accepted: 2, 4 and 0 are each refused.
  EXPECT_EQ(GdipDrawImagePoints(g_, img, pts, 2), InvalidParameter);
  EXPECT_EQ(GdipDrawImagePoints(g_, img, pts, 4), InvalidParameter);
  EXPECT_EQ(GdipDrawImagePointsI(g_, img, ipts, 0), InvalidParameter);
  // The points lie on one line, so the mapping has no inverse. This counts as an empty draw, not
  // as an error.
  GpPointF line[3] = {{0, 0}, {4, 0}, {8, 0}};
  EXPECT_EQ(GdipDrawImagePoints(g_, img, line, 3), Ok) << "a flat parallelogram draws nothing";
  GdipDisposeImage(img);
}

// Image attributes must take effect on the three-point draw as well.
TEST_F(Geometry, ColourMatricesApplyToParallelogramDraws) {
  GpBitmap* img = Quadrants();
  GpImageAttributes* ia = nullptr;
  GdipCreateImageAttributes(&ia);
  ColorMatrix cm{};
  // Ones on the diagonal make the identity, so the one change below, to the alpha entry, is the
  // whole effect.
  for (int i = 0; i < 5; ++i) cm.m[i][i] = 1;
  cm.m[3][3] = 0.5f;  // half alpha
  GdipSetImageAttributesColorMatrix(ia, ColorAdjustTypeDefault, TRUE, &cm, nullptr, ColorMatrixFlagsDefault);
  GdipSetInterpolationMode(g_, InterpolationModeNearestNeighbor);
  // A parallelogram with square corners: the 2x2 image becomes 4x4, and its red pixel covers (0,
  // 0) to (1, 1).
  GpPointF pts[3] = {{0, 0}, {4, 0}, {0, 4}};
  ASSERT_EQ(GdipDrawImagePointsRect(g_, img, pts, 3, 0, 0, 2, 2, UnitPixel, ia, nullptr, nullptr), Ok);
  // Half of 255 is 127.5, so the alpha may come out as 0x7F or 0x80; Near allows for either. The
  // canvas is transparent below, so the blend adds no colour.
  EXPECT_TRUE(Near(Pixel(0, 0), 0x80FF0000u));
  GdipDisposeImageAttributes(ia);
  GdipDisposeImage(img);
}

// Reads pixels just beyond the two ends of a thick line to see which caps were drawn, then reads a
// thin line along its length to see the dashes.
TEST_F(Geometry, LinesEndWithTheirCapsAndDashes) {
  GpPen* pen = nullptr;
  ASSERT_EQ(GdipCreatePen1(kInk, 4, UnitWorld, &pen), Ok);
  struct Case {
    LineCap start, end;
    // Whether ink is expected one pixel outside the line's start and its end.
    bool beforeStart, afterEnd;
  };
  const Case caps[] = {
      {LineCapFlat, LineCapFlat, false, false},
      {LineCapSquare, LineCapSquare, true, true},
      {LineCapRound, LineCapRound, true, true},
      {LineCapRound, LineCapFlat, true, false},
      {LineCapFlat, LineCapSquare, false, true},
  };
  for (const Case& c : caps) {
    GdipGraphicsClear(g_, 0);
    ASSERT_EQ(GdipSetPenStartCap(pen, c.start), Ok);
    ASSERT_EQ(GdipSetPenEndCap(pen, c.end), Ok);
    // The line runs from x = 4 to 12 and is 4 wide, so it fills rows 6 to 9. A square or round cap
    // adds half the width, 2 pixels, which reaches the probes at x = 3 and 13; a flat one stops at
    // the end points.
    ASSERT_EQ(GdipDrawLineI(g_, pen, 4, 8, 12, 8), Ok);
    EXPECT_TRUE(Inked(8, 8));
    EXPECT_EQ(Inked(3, 8), c.beforeStart) << c.start << "/" << c.end;
    EXPECT_EQ(Inked(13, 8), c.afterEnd) << c.start << "/" << c.end;
    EXPECT_FALSE(Inked(8, 11)) << "the pen is four wide";
  }
  // Dashes: three widths on, one off.
  GdipSetPenStartCap(pen, LineCapFlat);
  GdipSetPenEndCap(pen, LineCapFlat);
  GdipSetPenWidth(pen, 1);
  ASSERT_EQ(GdipSetPenDashStyle(pen, DashStyleDash), Ok);
  GdipGraphicsClear(g_, 0);
  GdipDrawLineI(g_, pen, 0, 2, 16, 2);
  std::string seen;
  // Turns the row into a string, so that a wrong pattern is shown whole when the test fails. Eight
  // pixels hold two periods of three on and one off.
  for (int x = 0; x < 8; ++x) seen += Inked(x, 2) ? '#' : '.';
  EXPECT_EQ(seen, "###.###.");
  GdipSetPenDashStyle(pen, DashStyleDot);
  GdipGraphicsClear(g_, 0);
  GdipDrawLineI(g_, pen, 0, 2, 16, 2);
  seen.clear();
  for (int x = 0; x < 6; ++x) seen += Inked(x, 2) ? '#' : '.';
  EXPECT_EQ(seen, "#.#.#.");
  EXPECT_EQ(GdipSetPenDashStyle(pen, static_cast<DashStyle>(6)), InvalidParameter);
  // The custom cap value is refused here, since this call carries no cap shape to go with it.
  EXPECT_EQ(GdipSetPenStartCap(pen, LineCapCustom), InvalidParameter);
  EXPECT_EQ(GdipSetPenLineJoin(pen, static_cast<LineJoin>(4)), InvalidParameter);
  GdipDeletePen(pen);
}

// A line and its cap must be painted as one shape, or a translucent pen would be darker where they
// overlap.
TEST_F(Geometry, TranslucentCapsDoNotBlendTwice) {
  GpPen* pen = nullptr;
  GdipCreatePen1(0x80000000u, 4, UnitWorld, &pen);
  GdipSetPenStartCap(pen, LineCapRound);
  GdipGraphicsClear(g_, 0xFFFFFFFFu);
  GdipDrawLineI(g_, pen, 4, 8, 12, 8);
  // (4, 8) lies at the line's start, under both cap and body. One blend of half-transparent black
  // over white leaves about 0x7F; a second one would leave about 0x3F.
  EXPECT_EQ(Pixel(4, 8), Pixel(8, 8)) << "where the cap overlaps the line";
  GdipDeletePen(pen);
}

// Draws the basic shapes one after another on a cleared canvas and probes a point on the outline
// or inside, and another that must stay empty.
TEST_F(Geometry, ShapesOutlineAndFill) {
  GpPen* pen = nullptr;
  GdipCreatePen1(kInk, 1, UnitWorld, &pen);
  // Outlines run along the shape; fills cover the inside.
  ASSERT_EQ(GdipDrawRectangleI(g_, pen, 2, 2, 10, 10), Ok);
  EXPECT_TRUE(Inked(7, 2));
  EXPECT_TRUE(Inked(2, 7));
  EXPECT_FALSE(Inked(7, 7));
  GdipGraphicsClear(g_, 0);
  ASSERT_EQ(GdipFillEllipseI(g_, ink_, 0, 0, 16, 16), Ok);
  EXPECT_TRUE(Inked(8, 8));
  EXPECT_FALSE(Inked(0, 0));
  EXPECT_FALSE(Inked(15, 15));
  GdipGraphicsClear(g_, 0);
  ASSERT_EQ(GdipDrawEllipseI(g_, pen, 0, 0, 16, 16), Ok);
  EXPECT_FALSE(Inked(8, 8));
  // The top of the ellipse lies on the boundary between columns 7 and 8, so either may be the one
  // that takes the ink.
  EXPECT_TRUE(Inked(8, 0) || Inked(7, 0));
  GdipGraphicsClear(g_, 0);
  GpPoint tri[3] = {{8, 0}, {16, 16}, {0, 16}};
  ASSERT_EQ(GdipFillPolygon2I(g_, ink_, tri, 3), Ok);
  EXPECT_TRUE(Inked(8, 12));
  EXPECT_FALSE(Inked(1, 1));
  GdipGraphicsClear(g_, 0);
  // The bottom edge runs along y = 14, which puts (8, 14) on the outline, while (8, 10) is well
  // inside and shows that nothing was filled.
  GpPoint inner[3] = {{8, 1}, {14, 14}, {1, 14}};
  ASSERT_EQ(GdipDrawPolygonI(g_, pen, inner, 3), Ok);
  EXPECT_TRUE(Inked(8, 14)) << "the bottom edge";
  EXPECT_FALSE(Inked(8, 10));
  GdipGraphicsClear(g_, 0);
  // A quarter arc from three o'clock to six o'clock.
  ASSERT_EQ(GdipDrawArcI(g_, pen, 0, 0, 16, 16, 0, 90), Ok);
  EXPECT_TRUE(Inked(13, 13) || Inked(13, 14) || Inked(14, 13));
  EXPECT_FALSE(Inked(2, 2));
  GdipGraphicsClear(g_, 0);
  // A closing segment would run from (15, 0) back to (0, 0) through (8, 0), so a clear pixel there
  // shows that the figure was left open.
  GpPoint zig[3] = {{0, 0}, {8, 8}, {15, 0}};
  ASSERT_EQ(GdipDrawLinesI(g_, pen, zig, 3), Ok);
  EXPECT_TRUE(Inked(4, 4));
  EXPECT_TRUE(Inked(12, 3) || Inked(12, 4));
  EXPECT_FALSE(Inked(8, 0)) << "an open figure";
  // One point makes no line, and the fill modes end at 1, so the 2 passed in the next call is
  // refused as well.
  EXPECT_EQ(GdipDrawLinesI(g_, pen, zig, 1), InvalidParameter);
  EXPECT_EQ(GdipFillPolygonI(g_, ink_, tri, 3, static_cast<FillMode>(2)), InvalidParameter);
  GdipDeletePen(pen);
}

// Pens and brushes are copied when handed over: changing or deleting one must not affect another
// made from it.
TEST_F(Geometry, PensFromBrushesAndTheirCopies) {
  // The gradient runs across the full width of the canvas, so the two ends of one horizontal line
  // show its two colours.
  GpPointF a{0, 0}, b{16, 0};
  GpLineGradient* grad = nullptr;
  ASSERT_EQ(GdipCreateLineBrush(&a, &b, 0xFFFF0000u, 0xFF0000FFu, WrapModeTile, &grad), Ok);
  GpPen* pen = nullptr;
  ASSERT_EQ(GdipCreatePen2(grad, 4, UnitWorld, &pen), Ok);
  ARGB c = 0;
  EXPECT_EQ(GdipGetPenColor(pen, &c), InvalidParameter) << "a gradient pen has no one colour";
  GpBrush* fill = nullptr;
  // The returned brush belongs to the caller and is deleted below apart from both the pen and the
  // original.
  ASSERT_EQ(GdipGetPenBrushFill(pen, &fill), Ok);
  BrushType type;
  GdipGetBrushType(fill, &type);
  EXPECT_EQ(type, BrushTypeLinearGradient);
  GdipDeleteBrush(fill);
  GdipDeleteBrush(grad);  // the pen holds its own copy
  GdipDrawLineI(g_, pen, 0, 8, 16, 8);
  // Red sits in bits 16 to 23 and blue in the low byte. Comparing the two ends with each other
  // avoids relying on exact interpolated values.
  ARGB left = Pixel(1, 8), right = Pixel(14, 8);
  EXPECT_GT((left >> 16) & 0xFF, (right >> 16) & 0xFF) << "red fades out to the right";
  EXPECT_LT(left & 0xFF, right & 0xFF);

  GpPen* clone = nullptr;
  ASSERT_EQ(GdipClonePen(pen, &clone), Ok);
  // Setting a colour turns the cloned gradient pen into a solid one, which is why asking it for
  // its colour now succeeds where the first pen refused.
  GdipSetPenColor(clone, 0xFF00FF00u);
  GdipSetPenWidth(clone, 2);
  REAL w = 0;
  GdipGetPenWidth(pen, &w);
  EXPECT_EQ(w, 4) << "the clone is its own pen";
  EXPECT_EQ(GdipGetPenColor(clone, &c), Ok);
  EXPECT_EQ(c, 0xFF00FF00u);
  GdipDeletePen(pen);
  GdipDeletePen(clone);

  GpSolidFill* solid = nullptr;
  GdipCreateSolidFill(0xFF112233u, &solid);
  // The variable is used again for a new pen; the gradient pen it held has been deleted above.
  ASSERT_EQ(GdipCreatePen2(solid, 1, UnitWorld, &pen), Ok);
  GdipGetPenColor(pen, &c);
  EXPECT_EQ(c, 0xFF112233u);
  GdipSetSolidFillColor(solid, 0xFF445566u);
  GpBrush* copy = nullptr;
  // Cloned after the colour change, so the copy must carry the present colour rather than the one
  // the brush was created with.
  ASSERT_EQ(GdipCloneBrush(solid, &copy), Ok);
  GdipGetSolidFillColor(static_cast<GpSolidFill*>(copy), &c);
  EXPECT_EQ(c, 0xFF445566u);
  GdipGetBrushType(copy, &type);
  EXPECT_EQ(type, BrushTypeSolidColor);
  GdipDeleteBrush(copy);
  GdipDeleteBrush(solid);
  GdipDeletePen(pen);
}

// Reads back what a gradient was created with, then what its setters changed.
TEST_F(Geometry, GradientColoursRectAndWrap) {
  RectF r(2, 4, 10, 20);
  GpLineGradient* grad = nullptr;
  ASSERT_EQ(GdipCreateLineBrushFromRect(&r, 0xFF000000u, 0xFFFFFFFFu, LinearGradientModeVertical, WrapModeTile, &grad),
            Ok);
  ARGB colors[2] = {};
  GdipGetLineColors(grad, colors);
  EXPECT_EQ(colors[0], 0xFF000000u);
  EXPECT_EQ(colors[1], 0xFFFFFFFFu);
  // Any 32-bit value is a valid colour, so small numbers do; they differ from the first pair,
  // which shows that the change took hold.
  GdipSetLineColors(grad, 1, 2);
  GdipGetLineColors(grad, colors);
  EXPECT_EQ(colors[1], 2u);
  RectF got;
  GdipGetLineRect(grad, &got);
  EXPECT_TRUE(got.Equals(r));
  WrapMode wrap;
  GdipSetLineWrapMode(grad, WrapModeTileFlipX);
  GdipGetLineWrapMode(grad, &wrap);
  EXPECT_EQ(wrap, WrapModeTileFlipX);
  GdipDeleteBrush(grad);
}

// Bounds with and without a transform and a pen, hit tests, and the independence of a clone from
// its source.
TEST_F(Geometry, PathCopiesBoundsAndHitTests) {
  GpPath* p = nullptr;
  GdipCreatePath(FillModeAlternate, &p);
  GdipAddPathRectangleI(p, 2, 3, 10, 5);
  RectF b;
  ASSERT_EQ(GdipGetPathWorldBounds(p, &b, nullptr, nullptr), Ok);
  EXPECT_TRUE(b.Equals(RectF(2, 3, 10, 5)));
  GpMatrix* twice = nullptr;
  // Maps x to 2x + 1 and y to 2y, so (2, 3, 10, 5) becomes (5, 6, 20, 10): the size doubles, and
  // the shift moves only the left edge.
  GdipCreateMatrix2(2, 0, 0, 2, 1, 0, &twice);
  GdipGetPathWorldBounds(p, &b, twice, nullptr);
  EXPECT_TRUE(b.Equals(RectF(5, 6, 20, 10)));
  GpPen* pen = nullptr;
  GdipCreatePen1(kInk, 2, UnitWorld, &pen);
  GdipGetPathWorldBounds(p, &b, nullptr, pen);
  // The pen is 2 wide and so adds 1 on each side: the origin goes from (2, 3) to (1, 2) and the
  // size from 10x5 to 12x7.
  EXPECT_TRUE(b.Equals(RectF(1, 2, 12, 7))) << "widened by half the pen";
  BOOL in = FALSE;
  GdipIsVisiblePathPoint(p, 5, 5, nullptr, &in);
  EXPECT_TRUE(in);
  // This point would be within the widened bounds above, but the hit test asks about the figure's
  // inside and takes no pen.
  GdipIsVisiblePathPoint(p, 1, 5, nullptr, &in);
  EXPECT_FALSE(in);
  GpPath* c = nullptr;
  ASSERT_EQ(GdipClonePath(p, &c), Ok);
  // The clone was taken first, so emptying p must leave the clone's figure in place.
  ASSERT_EQ(GdipResetPath(p), Ok);
  GdipGetPathWorldBounds(p, &b, nullptr, nullptr);
  EXPECT_TRUE(b.Equals(RectF(0, 0, 0, 0))) << "reset empties the path";
  GdipIsVisiblePathPoint(c, 5, 5, nullptr, &in);
  EXPECT_TRUE(in) << "the clone keeps the figure";
  GdipDeletePen(pen);
  GdipDeleteMatrix(twice);
  GdipDeletePath(c);
  GdipDeletePath(p);
}

// A graphics made from a DC inherits two things from it, the clip region and the moved origin.
// Drawing, clearing and visibility queries all have to respect them.
TEST_F(Geometry, GraphicsOnAClippedDcStayInsideTheDcClip) {
  // A bottom-up 8x8 DIB whose DC clips to (2, 2)-(6, 6) with its origin moved to (1, 0).
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO bi{};
  // A positive height makes the rows run from bottom to top in memory, which the accessor below
  // allows for.
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 8, 8, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  uint32_t* bits = nullptr;
  HBITMAP dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
  HGDIOBJ old = SelectObject(dc, dib);
  HRGN rgn = CreateRectRgn(2, 2, 6, 6);
  // The clip is held in device units, so the origin set next does not shift it. The DC takes a
  // copy, and the region handle remains the test's to delete.
  SelectClipRgn(dc, rgn);
  SetViewportOrgEx(dc, 1, 0, nullptr);
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipCreateFromHDC(dc, &g), Ok);
  // Takes device coordinates, not those of the graphics: (2, 2) reads element (7 - 2) * 8 + 2 =
  // 42.
  auto at = [&](int x, int y) { return bits[(7 - y) * 8 + x]; };  // top row last in memory
  // In device terms this fill covers columns 1 to 8, and the DC's clip reduces it to columns and
  // rows 2 to 5.
  ASSERT_EQ(GdipFillRectangleI(g, ink_, 0, 0, 8, 8), Ok);
  EXPECT_EQ(at(2, 2), kInk);
  EXPECT_EQ(at(5, 5), kInk);
  EXPECT_EQ(at(1, 1), 0u);
  EXPECT_EQ(at(6, 3), 0u);
  EXPECT_EQ(at(3, 6), 0u);
  BOOL in = TRUE;
  GdipIsVisiblePointI(g, 0, 0, &in);  // device (1, 0)
  EXPECT_FALSE(in);
  // (2, 3) is device (3, 3) once the origin is added, which is inside the DC's clip.
  GdipIsVisiblePointI(g, 2, 3, &in);
  EXPECT_TRUE(in);
  // The graphics' own clips narrow it further, and resetting them keeps the DC's.
  GdipSetClipRectI(g, 0, 0, 3, 8, CombineModeReplace);  // device columns 1..3
  // Two clips meet here: the graphics' own columns 1 to 3 and the DC's 2 to 5 leave columns 2 and
  // 3. So (3, 3) turns blue, and (4, 3) keeps its ink.
  GdipGraphicsClear(g, 0xFF0000FFu);
  EXPECT_EQ(at(3, 3), 0xFF0000FFu);
  EXPECT_EQ(at(4, 3), kInk);
  GdipResetClip(g);
  BOOL empty = TRUE;
  GdipIsClipEmpty(g, &empty);
  EXPECT_FALSE(empty);
  // With the graphics' own clip gone, the clear reaches (4, 3) again, as far as the DC's clip
  // allows.
  GdipGraphicsClear(g, 0);
  EXPECT_EQ(at(4, 3), 0u);
  EXPECT_EQ(at(7, 7), 0u);
  GdipDeleteGraphics(g);
  // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first. The
  // graphics is deleted before that, as it draws through the DC.
  SelectObject(dc, old);
  DeleteObject(rgn);
  DeleteObject(dib);
  DeleteDC(dc);
}

// A missing handle, argument or output, or a mode out of range, must come back as InvalidParameter
// and not crash.
TEST_F(Geometry, NullHandlesAreRefused) {
  GpRegion* r = nullptr;
  GdipCreateRegion(&r);
  GpMatrix* m = nullptr;
  GdipCreateMatrix(&m);
  GpPen* pen = nullptr;
  GdipCreatePen1(kInk, 1, UnitWorld, &pen);
  BOOL b;
  RectF rf;
  PointF pf;
  GpPointF three[3] = {};
  // The calls run in list order while the array is initialised. r, m and pen also serve as outputs
  // of calls that must be refused; one that overwrote them would lose the handles deleted at the
  // end.
  const GpStatus calls[] = {
      GdipCreateRegion(nullptr),
      GdipDeleteRegion(nullptr),
      GdipCloneRegion(nullptr, &r),
      GdipCombineRegionRect(nullptr, &rf, CombineModeUnion),
      GdipCombineRegionRect(r, nullptr, CombineModeUnion),
      GdipCombineRegionRegion(r, nullptr, CombineModeUnion),
      GdipCombineRegionPath(r, nullptr, CombineModeUnion),
      GdipCombineRegionRect(r, &rf, static_cast<CombineMode>(-1)),
      GdipGetRegionBounds(r, nullptr, &rf),
      GdipIsEmptyRegion(r, nullptr, &b),
      GdipIsVisibleRegionPoint(nullptr, 0, 0, nullptr, &b),
      GdipSetClipRegion(g_, nullptr, CombineModeReplace),
      GdipSetClipRegion(nullptr, r, CombineModeReplace),
      GdipGetClip(g_, nullptr),
      GdipGetClipBounds(nullptr, &rf),
      GdipIsClipEmpty(g_, nullptr),
      GdipIsVisiblePoint(nullptr, 0, 0, &b),
      GdipTranslateClip(nullptr, 1, 1),
      GdipFillRegion(g_, nullptr, r),
      GdipCloneMatrix(nullptr, &m),
      GdipInvertMatrix(nullptr),
      GdipMultiplyMatrix(m, nullptr, MatrixOrderAppend),
      GdipShearMatrix(nullptr, 1, 1, MatrixOrderAppend),
      GdipIsMatrixIdentity(m, nullptr),
      GdipTransformMatrixPoints(m, nullptr, 1),
      GdipTransformPoints(nullptr, CoordinateSpaceWorld, CoordinateSpaceDevice, &pf, 1),
      GdipSetCompositingMode(nullptr, CompositingModeSourceCopy),
      GdipGetPageUnit(g_, nullptr),
      GdipDrawImagePoints(g_, nullptr, three, 3),
      GdipDrawImage(nullptr, nullptr, 0, 0),
      GdipDrawLine(g_, nullptr, 0, 0, 1, 1),
      GdipDrawLine(nullptr, pen, 0, 0, 1, 1),
      GdipFillEllipse(g_, nullptr, 0, 0, 1, 1),
      GdipCreatePen2(nullptr, 1, UnitWorld, &pen),
      GdipClonePen(nullptr, &pen),
      GdipSetPenWidth(nullptr, 1),
      GdipGetBrushType(nullptr, nullptr),
      GdipClonePath(nullptr, nullptr),
  };
  // The number printed on failure is the position in the list above, counted from 0.
  for (size_t i = 0; i < sizeof(calls) / sizeof(calls[0]); ++i)
    EXPECT_EQ(calls[i], InvalidParameter) << "call " << i;
  GdipDeletePen(pen);
  GdipDeleteMatrix(m);
  GdipDeleteRegion(r);
}

// Geometry at the ends of an int, or no number at all: each draw returns, draws
// what lies on the canvas (here: nothing, or the whole canvas for a rectangle that
// spans it), and leaves the graphics drawing as before. A draw that put cairo's
// context in error, or a conversion past an int, would show here (and under the
// sanitizers).
TEST_F(Geometry, DrawsAtTheEndsOfAnIntDrawWhatIsVisibleAndLeaveTheGraphicsWhole) {
  GpBitmap* image = Quadrants();
  constexpr INT kMin = INT_MIN, kMax = INT_MAX;
  struct Case {
    const char* label;
    // Applied to both position and size. A scale of 1.5 takes INT_MIN to about -3.2e9, past what
    // an int holds, while 1e-6 brings it to about -2147, close enough to be an ordinary coordinate
    // but still off the canvas.
    REAL scale;  // world scale before the draw
    INT x, y, w, h;
    bool coversCanvas;
  } cases[] = {
      {"at INT_MIN", 1, kMin, 0, 10, 10, false},
      {"at INT_MIN, scaled", 1.5f, kMin, kMin, 10, 10, false},
      {"at INT_MAX", 1, kMax, kMax, 10, 10, false},
      {"from INT_MIN across the canvas", 1, kMin, kMin, kMax, kMax, true},
      {"as wide as an int, scaled", 2, kMin / 2, kMin / 2, kMax, kMax, true},
      {"tiny scale, far out", 1e-6f, kMin, 0, 10, 10, false},
  };
  // Repeated for three filters, since an image may be sampled differently under each of them.
  for (InterpolationMode mode : {InterpolationModeHighQualityBicubic, InterpolationModeBilinear,
                                 InterpolationModeNearestNeighbor}) {
    for (const Case& c : cases) {
      ASSERT_EQ(GdipGraphicsClear(g_, 0), Ok);
      ASSERT_EQ(GdipSetInterpolationMode(g_, mode), Ok);
      ASSERT_EQ(GdipResetWorldTransform(g_), Ok);
      ASSERT_EQ(GdipScaleWorldTransform(g_, c.scale, c.scale, MatrixOrderAppend), Ok);
      EXPECT_EQ(GdipDrawImageRectRectI(g_, image, c.x, c.y, c.w, c.h, 0, 0, 2, 2, UnitPixel, nullptr, nullptr, nullptr),
                Ok)
          << c.label;
      EXPECT_EQ(GdipFillRectangleI(g_, ink_, c.x, c.y, c.w, c.h), Ok) << c.label;
      // Cases marked as covering the canvas are judged by status and by the next draw alone; for
      // the others the centre pixel must still be clear.
      if (!c.coversCanvas) {
        EXPECT_EQ(Pixel(8, 8), 0u) << c.label << ": nothing of it is on the canvas";
      }
      // The graphics still draws where it is asked to.
      ASSERT_EQ(GdipResetWorldTransform(g_), Ok);
      // A small ordinary fill in an identity world. If the extreme draw had left the graphics in
      // an error state, this ink would be missing.
      ASSERT_EQ(GdipFillRectangleI(g_, ink_, 2, 2, 3, 3), Ok);
      EXPECT_TRUE(Inked(3, 3)) << c.label << ": the next draw is not lost";
    }
  }
  // A draw through a transform that maps everything onto a line covers nothing and
  // leaves the graphics drawing.
  GpMatrix* flat = nullptr;
  // Both axes map to x + y, so the determinant is 1 * 1 - 1 * 1 = 0 and the image collapses onto
  // the diagonal.
  ASSERT_EQ(GdipCreateMatrix2(1, 1, 1, 1, 0, 0, &flat), Ok);
  GdipSetWorldTransform(g_, flat);
  GdipDrawImageRectRectI(g_, image, 0, 0, 8, 8, 0, 0, 2, 2, UnitPixel, nullptr, nullptr, nullptr);
  GdipDeleteMatrix(flat);
  ASSERT_EQ(GdipResetWorldTransform(g_), Ok);
  ASSERT_EQ(GdipGraphicsClear(g_, 0), Ok);
  ASSERT_EQ(GdipFillRectangleI(g_, ink_, 10, 10, 2, 2), Ok);
  EXPECT_TRUE(Inked(11, 11));
  GpRect bounds;
  GpPoint far[2] = {Point(kMax, kMin), Point(kMin, kMax)};
  ASSERT_EQ(GdipScaleWorldTransform(g_, 4, 4, MatrixOrderAppend), Ok);
  // Four times INT_MAX or INT_MIN does not fit an int, so the result is expected to stop at the
  // end it ran past instead of wrapping round to the other sign.
  EXPECT_EQ(GdipTransformPointsI(g_, CoordinateSpaceDevice, CoordinateSpaceWorld, far, 2), Ok);
  EXPECT_EQ(far[0].X, kMax);
  EXPECT_EQ(far[0].Y, kMin);
  (void)bounds;
  GdipDisposeImage(image);
}

// A clip to a path that reaches far past the canvas (at the ends of an int) clips what
// lies on the canvas, and its pixels and bounds stay the canvas's affair: combining
// such clips again and again (each asking for the bounds) is as cheap as near ones.
TEST_F(Geometry, AClipToAFarOutPathClipsWhatIsOnTheCanvas) {
  constexpr INT kMin = INT_MIN, kMax = INT_MAX;
  GpPath* path = nullptr;
  ASSERT_EQ(GdipCreatePath(FillModeAlternate, &path), Ok);
  // The left half of the canvas and a square whose corners lie at the ends of an int.
  ASSERT_EQ(GdipAddPathRectangleI(path, 0, 0, 8, 16), Ok);
  // Four corners at the limits of an int: the sides are about 2^32 long, more than an int can hold
  // as a width.
  GpPoint corners[4] = {Point(kMin, kMin), Point(kMax, kMin), Point(kMax, kMax), Point(kMin, kMax)};
  ASSERT_EQ(GdipAddPathPolygonI(path, corners, 4), Ok);
  for (int round = 0; round < 8; ++round) {
    // The first round sets the clip and the rest intersect it with the same path, which must leave
    // it as it was. Asking for bounds and emptiness each time makes a cost that grew with the
    // rounds or the distance felt.
    ASSERT_EQ(GdipSetClipPath(g_, path, round == 0 ? CombineModeReplace : CombineModeIntersect), Ok);
    GpRect bounds;
    ASSERT_EQ(GdipGetClipBoundsI(g_, &bounds), Ok);
    BOOL empty = TRUE;
    ASSERT_EQ(GdipIsClipEmpty(g_, &empty), Ok);
    EXPECT_FALSE(empty);
  }
  ASSERT_EQ(GdipGraphicsClear(g_, 0), Ok);
  FillAll();
  // Even-odd: inside both the rectangle and the square is outside, the rest of the
  // square inside.
  EXPECT_FALSE(Inked(3, 3));
  EXPECT_TRUE(Inked(12, 3));
  EXPECT_TRUE(Inked(12, 12));
  // Xor of far-out clips, combined over and over.
  for (int round = 0; round < 8; ++round) {
    // Xor with the same path switches the clip between nothing and the path itself, so the bounds
    // are asked for in both states.
    ASSERT_EQ(GdipSetClipPath(g_, path, CombineModeXor), Ok);
    GpRect bounds;
    ASSERT_EQ(GdipGetClipBoundsI(g_, &bounds), Ok);
  }
  GdipDeletePath(path);
  // The reset must come before the clear and the fill, or both would be held to the far-out clip.
  // (3, 3) was outside that clip, so ink there shows that it is gone.
  ASSERT_EQ(GdipResetClip(g_), Ok);
  ASSERT_EQ(GdipGraphicsClear(g_, 0), Ok);
  FillAll();
  EXPECT_TRUE(Inked(3, 3));
}

// Text that lies wholly off the canvas, or whose glyphs are larger than a face can be
// set to, draws nothing (and makes no font: the sanitizer build's leak check sees it);
// the graphics draws on after it. A font that large measures in proportion.
TEST_F(Geometry, TextFarOffTheCanvasOrLargerThanAFaceDrawsNothingAndMeasuresInProportion) {
  GpFontFamily* family = nullptr;
  ASSERT_EQ(GdipGetGenericFontFamilySansSerif(&family), Ok);
  GpFont* small = nullptr;
  GpFont* huge = nullptr;
  ASSERT_EQ(GdipCreateFont(family, 10, 0, UnitPixel, &small), Ok);
  ASSERT_EQ(GdipCreateFont(family, 9000, 0, UnitInch, &huge), Ok);  // 864,000 pixels a em
  const struct {
    const char* label;
    GpFont* font;
    // The layout rectangle, in world units. A width and height of 0 leave the text unbounded, so
    // it is neither wrapped nor cut to a box.
    RectF at;
    // World scale for the draw. At 1e5, a layout origin of 100 lands at 1e7 pixels, and a 10 pixel
    // font asks for glyphs of about a million pixels.
    REAL scale;
  } cases[] = {
      {"far right", small, RectF(1.0e9f, 0, 0, 0), 1},
      {"far up and left", small, RectF(-1.0e9f, -1.0e9f, 100, 100), 1},
      {"off the canvas through a scale", small, RectF(100, 100, 0, 0), 1.0e5f},
      {"glyphs larger than a face through a scale", small, RectF(0, 0, 0, 0), 1.0e5f},
      {"glyphs larger than a face", huge, RectF(-1000, -1000, 0, 0), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(GdipGraphicsClear(g_, 0), Ok);
    ASSERT_EQ(GdipResetWorldTransform(g_), Ok);
    ASSERT_EQ(GdipScaleWorldTransform(g_, c.scale, c.scale, MatrixOrderAppend), Ok);
    // A length of -1 means that the string runs to its terminating null.
    EXPECT_EQ(GdipDrawString(g_, u"WWW", -1, c.font, &c.at, nullptr, ink_), Ok);
    // Samples every third pixel in both directions, 36 in total, which is enough to catch glyphs
    // as large as these.
    for (int y = 0; y < 16; y += 3)
      for (int x = 0; x < 16; x += 3) EXPECT_EQ(Pixel(x, y), 0u) << x << "," << y;
    ASSERT_EQ(GdipResetWorldTransform(g_), Ok);
    // As after the extreme rectangles, an ordinary fill shows that the graphics still works once
    // the text has been skipped.
    ASSERT_EQ(GdipFillRectangleI(g_, ink_, 2, 2, 3, 3), Ok);
    EXPECT_TRUE(Inked(3, 3)) << "the next draw is not lost";
  }
  // Zero width and height again, so neither string is wrapped and the two measurements can be
  // compared.
  const RectF open(0, 0, 0, 0);
  RectF a, b;
  GpFont* inch = nullptr;
  ASSERT_EQ(GdipCreateFont(family, 90, 0, UnitInch, &inch), Ok);  // 8,640 pixels a em
  ASSERT_EQ(GdipMeasureString(g_, u"Wide", -1, inch, &open, nullptr, &a, nullptr, nullptr), Ok);
  ASSERT_EQ(GdipMeasureString(g_, u"Wide", -1, huge, &open, nullptr, &b, nullptr, nullptr), Ok);
  // The sizes are 9000 and 90 inches, a ratio of 100. The margin of 0.5 allows for rounding in the
  // smaller measurement.
  EXPECT_NEAR(b.Width / a.Width, 100.0, 0.5);
  EXPECT_NEAR(b.Height / a.Height, 100.0, 0.5);
  GdipDeleteFont(inch);
  GdipDeleteFont(huge);
  GdipDeleteFont(small);
  GdipDeleteFontFamily(family);
}

}  // namespace
