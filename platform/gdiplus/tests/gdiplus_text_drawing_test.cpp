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
#include "platform/win32_test.h"

using namespace Gdiplus;
using gdiplus_testing::GdiplusTest;
using gdiplus_testing::Near;

namespace {

namespace gt = platform::win32::gdi::test;

class TextTest : public GdiplusTest {
 protected:
  void SetUp() override {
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
    RectF layout{0, 0, 0, 0}, box{};
    EXPECT_EQ(GdipMeasureString(g_, reinterpret_cast<const WCHAR*>(text), -1, font ? font : font_, &layout, fmt, &box,
                                nullptr, nullptr),
              Ok);
    return box;
  }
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
  EXPECT_NEAR(Measure(u"Volume", big).Width, a.Width * 16 / 12, 0.5);
  GdipDeleteFont(bold);
  GdipDeleteFont(big);
}

TEST_F(TextTest, FamiliesFallBackToTheDejaVuFaces) {
  GpFontFamily* f = nullptr;
  for (const char16_t* name : {u"MS Shell Dlg 2", u"SimSun", u"tahoma"}) {
    EXPECT_EQ(GdipCreateFontFamilyFromName(reinterpret_cast<const WCHAR*>(name), nullptr, &f), Ok);
    GdipDeleteFontFamily(f);
  }
  f = reinterpret_cast<GpFontFamily*>(1);
  EXPECT_EQ(GdipCreateFontFamilyFromName(reinterpret_cast<const WCHAR*>(u"No Such Face"), nullptr, &f),
            FontFamilyNotFound);
  EXPECT_EQ(f, nullptr);
  ASSERT_EQ(GdipGetGenericFontFamilySansSerif(&f), Ok);
  GpFont* font = nullptr;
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
  EXPECT_GT(InkOutside(RectF{0, 0, 0, 0}), 20) << "some ink inside";

  // Centred in a wide box: ink on both sides of the middle, none at the far edges.
  GdipGraphicsClear(g_, 0);
  GpStringFormat* fmt = nullptr;
  GdipCreateStringFormat(0, 0, &fmt);
  GdipSetStringFormatAlign(fmt, StringAlignmentCenter);
  RectF wide{0, 0, 200, 40};
  GdipDrawString(g_, reinterpret_cast<const WCHAR*>(u"Mid"), -1, font_, &wide, fmt, black);
  EXPECT_EQ(InkOutside(RectF{70, 0, 60, 40}), 0);
  EXPECT_GT(InkOutside(RectF{0, 0, 100, 40}), 0);
  EXPECT_GT(InkOutside(RectF{100, 0, 100, 40}), 0);
  GdipDeleteStringFormat(fmt);
  GdipDeleteBrush(black);
}

TEST_F(TextTest, StringPathsFillLikeText) {
  GpPath* path = nullptr;
  GdipCreatePath(FillModeWinding, &path);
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
