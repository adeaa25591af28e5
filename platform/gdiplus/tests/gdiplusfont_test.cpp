// The font, family and string-format classes: fall-backs, measuring through every
// overload, and the properties they answer.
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

// ---- Fonts, formats and text ---------------------------------------------------------------------

TEST_F(WrappersTest, FontsFallBackAndMeasureThroughEveryOverload) {
  // The generic families are compared by pointer here, so repeated calls must hand back one shared
  // object, and the test never deletes it.
  const FontFamily* sans = FontFamily::GenericSansSerif();
  ASSERT_NE(sans, nullptr);
  EXPECT_EQ(sans, FontFamily::GenericSansSerif()) << "one process-wide family";
  EXPECT_TRUE(sans->IsAvailable());
  EXPECT_TRUE(FontFamily::GenericSerif()->IsAvailable());
  EXPECT_NE(FontFamily::GenericSerif(), sans);

  // An unknown family name gives a usable font in the generic sans-serif face.
  Font fallback(u"No Such Family", 12, FontStyleRegular, UnitPixel);
  ASSERT_TRUE(fallback.IsAvailable());
  EXPECT_EQ(fallback.GetLastStatus(), Ok);
  EXPECT_EQ(fallback.GetSize(), 12.0f);
  Font sansFont(sans, 12, FontStyleRegular, UnitPixel);
  Font tahoma(u"Tahoma", 12, FontStyleRegular, UnitPixel);

  Bitmap target(200, 40);
  Graphics g(&target);
  RectF a, b, c;
  // A length of -1 means the text ends at its null. This overload takes only an origin, while the
  // next takes a rectangle of zero width and height, which sets no limit on the layout. Both
  // therefore measure unbounded text from (0, 0), and the whole boxes can be compared.
  ASSERT_EQ(g.MeasureString(u"Volume up", -1, &fallback, PointF(0, 0), &a), Ok);
  ASSERT_EQ(g.MeasureString(u"Volume up", -1, &sansFont, RectF(0, 0, 0, 0), &b), Ok);
  EXPECT_TRUE(a.Equals(b)) << "the fallback measures as the generic family";
  ASSERT_EQ(g.MeasureString(u"Volume up and down", -1, &tahoma, PointF(5, 7), nullptr, &c), Ok);
  EXPECT_GT(c.Width, a.Width);
  EXPECT_EQ(c.X, 5.0f);
  EXPECT_EQ(c.Y, 7.0f);
  SizeF size;
  // Both counts start at -1 so that a call that leaves them unwritten fails the checks below.
  INT fitted = -1, lines = -1;
  // The explicit length covers the whole string: 6 letters, a space and 2 letters make 9. The
  // result must match the measurement made with -1.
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
  // Six characters at 12 pixels, starting from x = 1, end well short of x = 100, so ink counted in
  // the right half below comes from the second draw.
  EXPECT_EQ(g.DrawString(u"Volume", -1, &tahoma, PointF(1, 1), &white), Ok);
  EXPECT_EQ(g.DrawString(u"Volume", -1, &tahoma, RectF(0, 0, 200, 40), &format, &white), Ok);
  EXPECT_EQ(g.GetLastStatus(), Ok);
  // Far alignment puts ink in the right half.
  int rightInk = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 100; x < 200; ++x) {
      Color px;
      target.GetPixel(x, y, &px);
      // A new bitmap starts fully transparent, so any alpha above zero marks a drawn pixel, faint
      // antialiased edges included.
      rightInk += px.GetA() != 0;
    }
  EXPECT_GT(rightInk, 0);
}

TEST_F(WrappersTest, FontsAndFamiliesAnswerTheirProperties) {
  WCHAR name[LF_FACESIZE] = {};
  EXPECT_EQ(FontFamily::GenericSansSerif()->GetFamilyName(name), Ok);
  EXPECT_NE(name[0], 0);
  FontFamily tahoma(u"Tahoma");
  ASSERT_TRUE(tahoma.IsAvailable());
  EXPECT_EQ(tahoma.GetFamilyName(name), Ok);
  EXPECT_EQ(std::u16string(name), u"Tahoma");
  EXPECT_TRUE(tahoma.IsStyleAvailable(FontStyleBold));
  EXPECT_GT(tahoma.GetEmHeight(FontStyleRegular), 0);
  // Line spacing has to hold the descent as well as the ascent. Both are in the font's design
  // units, not pixels.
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
  // For a pixel-sized font the height is size * line spacing / em height. The two bounds below
  // thus ask for a ratio between 1 and 2.
  REAL height = font.GetHeight(&g);
  EXPECT_GT(height, 12.0f) << "line spacing exceeds the em";
  EXPECT_LT(height, 24.0f);
  EXPECT_EQ(font.GetHeight(static_cast<const Graphics*>(nullptr)), font.GetHeight(96.0f));
  EXPECT_EQ(font.GetHeight(192.0f), font.GetHeight(96.0f)) << "a pixel size does not depend on the resolution";
  FontFamily family;
  EXPECT_EQ(font.GetFamily(&family), Ok);
  EXPECT_TRUE(family.IsAvailable());
  EXPECT_EQ(family.GetFamilyName(name), Ok);
  EXPECT_EQ(std::u16string(name), u"Tahoma");
  std::unique_ptr<Font> fontClone(font.Clone());
  EXPECT_EQ(fontClone->GetStyle(), font.GetStyle());
  // This structure is filled from the bold font and then feeds the three constructions below, so
  // it must be read before them.
  LOGFONTW lf{};
  EXPECT_EQ(font.GetLogFontW(&g, &lf), Ok);
  EXPECT_NE(lf.lfWeight, 0);
  // A constructor cannot return a status, so the refusal of the null DC shows only through
  // GetLastStatus.
  Font noDc(static_cast<HDC>(nullptr), &lf);
  EXPECT_EQ(noDc.GetLastStatus(), InvalidParameter);
  HDC dc = CreateCompatibleDC(nullptr);
  {
    // The inner block ends the life of both fonts before the DC they were built from is deleted.
    Font fromLogfont(dc, &lf);
    EXPECT_EQ(fromLogfont.GetLastStatus(), Ok);
    // Only the bold bit is compared, which leaves the other style bits free to differ.
    EXPECT_EQ(fromLogfont.GetStyle() & FontStyleBold, FontStyleBold);
    HFONT hfont = CreateFontIndirectW(&lf);
    Font fromHfont(dc, hfont);
    EXPECT_EQ(fromHfont.GetLastStatus(), Ok);
    EXPECT_EQ(fromHfont.GetStyle() & FontStyleBold, FontStyleBold);
    DeleteObject(hfont);
  }
  DeleteDC(dc);
  EXPECT_EQ(font.GetLastStatus(), Ok);

  Font points(u"Tahoma", 9);  // points by default, as in GDI+
  EXPECT_EQ(points.GetUnit(), UnitPoint);
  // At 96 dpi, 9 points make an em of 9 * 96 / 72 = 12 pixels, so a height of 9 or less would mean
  // the points were taken as pixels.
  EXPECT_GT(points.GetHeight(96.0f), 9.0f);
}

// The shapes and parallelogram draws through the classes match the flat calls.
}  // namespace
