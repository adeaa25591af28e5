// GDI+ text on a bitmap: measurement, the font families' fallback, drawn text inside
// its box, and string paths filled as the text draws.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gdiplus.h>

#include "gdiplus_testing.h"
#include "platform/gdi_test.h"
#include "platform/gdiplus_test.h"
#include "platform/image_draw_test.h"
#include "platform/text_draw_test.h"
#include "platform/win32_test.h"

using namespace Gdiplus;
using gdiplus_testing::GdiplusTest;
using gdiplus_testing::Near;

namespace {

namespace gt = platform::win32::gdi::test;

// Measures and draws text on one 200 x 40 transparent bitmap and judges the result by counting
// inked pixels or comparing whole pictures. SetUp builds the canvas, its graphics and a 12 pixel
// Tahoma font, which the tests share through the fixture's members. Measure gives a string's box
// without drawing, and InkOutside counts what was drawn beyond a rectangle. A test that draws
// several pictures has to clear the canvas between them, because ink stays until then.
class TextTest : public GdiplusTest {
 protected:
  void SetUp() override {
    // The base comes first because the GDI+ calls below need a started library; TearDown runs the
    // other way round and ends with the base.
    GdiplusTest::SetUp();
    ASSERT_EQ(GdipCreateBitmapFromScan0(200, 40, 0, PixelFormat32bppPARGB, nullptr, &canvas_), Ok);
    ASSERT_EQ(GdipGetImageGraphicsContext(canvas_, &g_), Ok);
    ASSERT_EQ(GdipCreateFontFamilyFromName(reinterpret_cast<const WCHAR*>(u"Tahoma"), nullptr, &family_), Ok);
    ASSERT_EQ(GdipCreateFont(family_, 12, FontStyleRegular, UnitPixel, &font_), Ok);
  }
  void TearDown() override {
    GdipDeleteFont(font_);
    GdipDeleteFontFamily(family_);
    GdipDeleteGraphics(g_);
    GdipDisposeImage(canvas_);
    GdiplusTest::TearDown();
  }
  RectF Measure(const char16_t* text, const GpFont* font = nullptr, const GpStringFormat* fmt = nullptr) {
    // A layout of zero size sets no limit, so the text is measured on one line without wrapping or
    // cutting. The length -1 means the string ends at its terminator.
    RectF layout{0, 0, 0, 0}, box{};
    EXPECT_EQ(GdipMeasureString(g_, reinterpret_cast<const WCHAR*>(text), -1, font ? font : font_, &layout, fmt, &box,
                                nullptr, nullptr),
              Ok);
    return box;
  }
  // Any pixel with non-zero alpha counts as ink. The right and bottom edges of r are exclusive, so
  // an empty rectangle contains nothing and the result is all the ink on the canvas. The loop
  // bounds must match the bitmap size in SetUp.
  int InkOutside(const RectF& r) {
    int n = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 200; ++x) {
        bool inside = x >= r.X && x < r.X + r.Width && y >= r.Y && y < r.Y + r.Height;
        if (!inside && (Pixel(canvas_, x, y) >> 24) != 0) ++n;
      }
    return n;
  }
  GpBitmap* canvas_ = nullptr;
  GpGraphics* g_ = nullptr;
  GpFontFamily* family_ = nullptr;
  GpFont* font_ = nullptr;
};

TEST_F(TextTest, MeasurementGrowsWithTheString) {
  RectF a = Measure(u"Volume"), b = Measure(u"Volume up"), c = Measure(u"Volume up and down");
  EXPECT_GT(a.Width, 0);
  EXPECT_LT(a.Width, b.Width);
  EXPECT_LT(b.Width, c.Width);
  EXPECT_GT(a.Height, 10);
  EXPECT_EQ(a.Height, c.Height) << "one line, one height";
  EXPECT_EQ(Measure(u"").Width, 0);

  // Trailing spaces count only when the format asks.
  GpStringFormat* fmt = nullptr;
  GdipCreateStringFormat(StringFormatFlagsMeasureTrailingSpaces, 0, &fmt);
  EXPECT_EQ(Measure(u"Volume   ").Width, a.Width);
  EXPECT_GT(Measure(u"Volume   ", nullptr, fmt).Width, a.Width);
  GdipDeleteStringFormat(fmt);

  GpFont* bold = nullptr;
  GpFont* big = nullptr;
  GdipCreateFont(family_, 12, FontStyleBold, UnitPixel, &bold);
  GdipCreateFont(family_, 12, FontStyleRegular, UnitPoint, &big);  // 12 pt is 16 px
  EXPECT_GT(Measure(u"Volume", bold).Width, a.Width);
  // At 96 dpi 12 points are 12 * 96 / 72 = 16 pixels, so the width should grow by 16 / 12, give or
  // take half a pixel.
  EXPECT_NEAR(Measure(u"Volume", big).Width, a.Width * 16 / 12, 0.5);
  GdipDeleteFont(bold);
  GdipDeleteFont(big);
}

TEST_F(TextTest, FamiliesFallBackToTheDejaVuFaces) {
  GpFontFamily* f = nullptr;
  // The lower-case name shows that the lookup ignores case.
  for (const char16_t* name : {u"MS Shell Dlg 2", u"SimSun", u"tahoma"}) {
    EXPECT_EQ(GdipCreateFontFamilyFromName(reinterpret_cast<const WCHAR*>(name), nullptr, &f), Ok);
    GdipDeleteFontFamily(f);
  }
  // A non-null dummy again, so that the null check proves the failed lookup clears its output.
  f = reinterpret_cast<GpFontFamily*>(1);
  EXPECT_EQ(GdipCreateFontFamilyFromName(reinterpret_cast<const WCHAR*>(u"No Such Face"), nullptr, &f),
            FontFamilyNotFound);
  EXPECT_EQ(f, nullptr);
  ASSERT_EQ(GdipGetGenericFontFamilySansSerif(&f), Ok);
  GpFont* font = nullptr;
  // The family is valid and style 0 is regular, which leaves the size of zero as the reason for
  // the refusal.
  EXPECT_EQ(GdipCreateFont(f, 0, 0, UnitPixel, &font), InvalidParameter);
  GdipDeleteFontFamily(f);
}

TEST_F(TextTest, DrawnTextStaysInItsBox) {
  GpSolidFill* black = nullptr;
  GdipCreateSolidFill(0xFF000000u, &black);
  RectF box{10, 5, 40, 20};
  ASSERT_EQ(GdipDrawString(g_, reinterpret_cast<const WCHAR*>(u"A long label that does not fit"), -1, font_, &box,
                           nullptr, black),
            Ok);
  EXPECT_EQ(InkOutside(box), 0) << "cut at the layout box";
  // The empty rectangle counts all ink. As none lies outside the box, these pixels are inside it,
  // and the check above cannot pass on a blank canvas.
  EXPECT_GT(InkOutside(RectF{0, 0, 0, 0}), 20) << "some ink inside";

  // Centred in a wide box: ink on both sides of the middle, none at the far edges.
  GdipGraphicsClear(g_, 0);
  GpStringFormat* fmt = nullptr;
  GdipCreateStringFormat(0, 0, &fmt);
  GdipSetStringFormatAlign(fmt, StringAlignmentCenter);
  RectF wide{0, 0, 200, 40};
  GdipDrawString(g_, reinterpret_cast<const WCHAR*>(u"Mid"), -1, font_, &wide, fmt, black);
  // No ink outside columns 70 to 129 means the short word stays near the middle. The next two
  // checks leave out one half each, so they count the ink in the other half.
  EXPECT_EQ(InkOutside(RectF{70, 0, 60, 40}), 0);
  EXPECT_GT(InkOutside(RectF{0, 0, 100, 40}), 0);
  EXPECT_GT(InkOutside(RectF{100, 0, 100, 40}), 0);
  GdipDeleteStringFormat(fmt);
  GdipDeleteBrush(black);
}

// Lines drawn as glyph runs from the measured advances give the pixels cairo's own
// text call gives: at fractional origins, past the first table of code points (Greek,
// the euro sign, a CJK character DejaVu has no glyph for, a pair of surrogates), with a
// hotkey prefix, under a translation (runs) and under a scale (cairo's call, as
// before).
TEST_F(TextTest, GlyphRunsDrawWhatCairosTextCallDraws) {
  struct Case {
    const char* label;
    const char16_t* text;
    RectF box;
    // The scale applies to the text first and the offset after it. In the scaled case the box
    // reaches 1.5 * 122 = 183 across and 1.5 * 23 = 34.5 down, still on the canvas.
    float dx, dy, scale;
    bool hotkey;
    bool runs;  // drawn as glyph runs
  } cases[] = {
      {"ascii", u"Bass boost 48 kHz, fill & fade", {3.3f, 2.7f, 190, 30}, 0, 0, 1, false, true},
      {"beyond the table", u"\u03A9 \u20AC \u4E2D \U0001F600 end", {0.5f, 4.25f, 190, 30}, 0, 0, 1, false, true},
      {"hotkey", u"&Speakers && more", {1, 1, 190, 30}, 0, 0, 1, true, true},
      {"translated", u"Translated text", {2, 3, 150, 30}, 7.375f, 1.5f, 1, false, true},
      {"scaled", u"Scaled text", {2, 3, 120, 20}, 0, 0, 1.5f, false, false},
  };
  GpSolidFill* ink = nullptr;
  GdipCreateSolidFill(0xFF102030u, &ink);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GpStringFormat* fmt = nullptr;
    GdipCreateStringFormat(0, 0, &fmt);
    GdipSetStringFormatHotkeyPrefix(fmt, c.hotkey ? HotkeyPrefixShow : HotkeyPrefixNone);
    std::vector<ARGB> pictures[2];
    unsigned long runs[2] = {};
    // Pass 0 allows glyph runs and pass 1 turns them off, so the second picture is the reference.
    for (int pass = 0; pass < 2; ++pass) {
      platform::gdiplus::test::DrawGlyphRuns(pass == 0);
      GdipGraphicsClear(g_, 0);
      // Both passes use the same graphics, and the calls below add to its transform. Without the
      // reset the second picture would be moved or scaled twice.
      GdipResetWorldTransform(g_);
      GdipTranslateWorldTransform(g_, c.dx, c.dy, MatrixOrderPrepend);
      GdipScaleWorldTransform(g_, c.scale, c.scale, MatrixOrderPrepend);
      // The counter keeps running across draws, so the difference around the call gives the runs
      // of this draw.
      const unsigned long before = platform::gdiplus::test::GlyphRunsDrawn();
      ASSERT_EQ(GdipDrawString(g_, reinterpret_cast<const WCHAR*>(c.text), -1, font_, &c.box, fmt, ink), Ok);
      runs[pass] = platform::gdiplus::test::GlyphRunsDrawn() - before;
      for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x) pictures[pass].push_back(Pixel(canvas_, x, y));
    }
    // The switch outlives the loop and the test, so it is put back on for whatever draws next.
    platform::gdiplus::test::DrawGlyphRuns(true);
    GdipResetWorldTransform(g_);
    GdipDeleteStringFormat(fmt);
    // Makes sure the first pass took the expected route. Otherwise the comparison could match
    // cairo's call with itself and prove nothing.
    EXPECT_EQ(runs[0] > 0, c.runs);
    EXPECT_EQ(runs[1], 0u);
    int inked = 0, differing = 0;
    for (size_t i = 0; i < pictures[0].size(); ++i) {
      inked += (pictures[1][i] >> 24) != 0;
      differing += pictures[0][i] != pictures[1][i];
    }
    // Two blank pictures would be equal as well, so a minimum of ink is required before equality
    // means something.
    EXPECT_GT(inked, 50) << "the text was drawn";
    EXPECT_EQ(differing, 0);
  }
  GdipDeleteBrush(ink);
}

TEST_F(TextTest, StringPathsFillLikeText) {
  GpPath* path = nullptr;
  // Winding fill keeps areas solid where outlines running the same way overlap; alternate fill
  // would leave holes there.
  GdipCreatePath(FillModeWinding, &path);
  // The rectangle gives the origin, and its zero size sets no layout limit, as in Measure.
  Rect at{0, 0, 0, 0};
  ASSERT_EQ(GdipAddPathStringI(path, reinterpret_cast<const WCHAR*>(u"Glow"), -1, family_, FontStyleBold, 20, &at,
                               nullptr),
            Ok);
  GpSolidFill* white = nullptr;
  GdipCreateSolidFill(0xFFFFFFFFu, &white);
  GdipFillPath(g_, white, path);
  int ink = InkOutside(RectF{0, 0, 0, 0});
  EXPECT_GT(ink, 40);
  EXPECT_EQ(InkOutside(RectF{0, 0, 80, 40}), 0) << "four bold letters at 20 px fit in 80 px";
  GdipDeleteBrush(white);
  GdipDeletePath(path);
}

}  // namespace
