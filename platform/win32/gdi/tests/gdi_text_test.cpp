// DrawTextW over several lines: wrapping, explicit breaks, tabs, prefixes, ellipses,
// DT_CALCRECT and alignment. Checked by relations between measurements and by where
// the ink lands, not by glyph pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <windows.h>

namespace {

// Checks DrawTextW by measuring and by finding lit pixels. Each test builds its own Canvas, a
// memory DC with a 32-bit bitmap and a selected font, so no state passes between tests. Expected
// sizes come from Width and tm, which keeps the checks relative to the font actually selected.
// Drawing goes into bits, where Ink and InkBounds count non-zero pixels: text is white on zeroed
// memory, so partly lit edge pixels count as well. Ink adds up over successive draws, so Clear has
// to run before a check that should see one draw alone.
struct Canvas {
  Canvas(int w, int h) : width(w), height(h) {
    dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    // The negative height makes the rows run top-down, so row y starts at bits[y * width]. With a
    // positive height the pixel lookups would see the picture upside down.
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    // The previous bitmap is kept because the destructor has to select it back before bmp can be
    // deleted.
    oldBmp = SelectObject(dc, bmp);
    LOGFONTW lf{};
    // A negative height asks for a character height of 12, not a cell height. A line is therefore
    // tmHeight tall, and the tests use that instead of 12.
    lf.lfHeight = -12;
    lf.lfWeight = FW_NORMAL;
    // sizeof counts the terminator too: 7 characters of 2 bytes, so 14 bytes are copied.
    std::memcpy(lf.lfFaceName, u"Tahoma", sizeof u"Tahoma");
    font = CreateFontIndirectW(&lf);
    oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    // Must follow the SelectObject of the font, or tm would describe the DC's default font and the
    // line heights derived from it would be wrong.
    GetTextMetricsW(dc, &tm);
  }
  // Undoes the constructor in reverse. A font or bitmap cannot be properly deleted while selected
  // into a DC, so the old objects go back first. The memory behind bits belongs to bmp and goes
  // with it.
  ~Canvas() {
    SelectObject(dc, oldFont);
    DeleteObject(font);
    SelectObject(dc, oldBmp);
    DeleteObject(bmp);
    DeleteDC(dc);
  }
  void Clear() { std::memset(bits, 0, sizeof(uint32_t) * width * height); }
  // Counts lit pixels in r, with right and bottom exclusive. The rectangle is clamped to the
  // bitmap, so callers may pass one that reaches past the edges; an empty or inverted one gives 0.
  int Ink(RECT r) const {
    int n = 0;
    for (int y = std::max<LONG>(r.top, 0); y < std::min<LONG>(r.bottom, height); ++y)
      for (int x = std::max<LONG>(r.left, 0); x < std::min<LONG>(r.right, width); ++x)
        if (bits[y * width + x]) ++n;
    return n;
  }
  int Ink() const { return Ink(RECT{0, 0, width, height}); }
  // Bounds of all ink; empty when there is none.
  RECT InkBounds() const {
    // Starts inside out so that the first lit pixel sets all four sides. A single pixel at (3, 4)
    // gives {3, 4, 4, 5}; with no ink, left stays at width and right at 0.
    RECT b{width, height, 0, 0};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (bits[y * width + x]) {
          b.left = std::min<LONG>(b.left, x);
          b.top = std::min<LONG>(b.top, y);
          b.right = std::max<LONG>(b.right, x + 1);
          b.bottom = std::max<LONG>(b.bottom, y + 1);
        }
    return b;
  }
  // Measures one line without drawing, so it leaves the ink alone. The rectangle starts at 0,
  // which makes its right edge the width. Passing extra replaces DT_NOPREFIX: 0 turns prefix
  // handling on, and callers that add DT_EXPANDTABS must repeat DT_NOPREFIX to keep it off.
  LONG Width(const std::u16string& s, UINT extra = DT_NOPREFIX) {
    RECT r{0, 0, 0, 0};
    DrawTextW(dc, s.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE | extra);
    return r.right;
  }
  int width, height;
  HDC dc;
  HBITMAP bmp;
  HGDIOBJ oldBmp, oldFont;
  HFONT font;
  TEXTMETRICW tm{};
  uint32_t* bits = nullptr;
};

TEST(DrawTextLines, WrapsAtSpacesBreaksAtLineEndsAndNarrowsTheRectangle) {
  Canvas c(300, 200);
  const LONG twoWords = c.Width(u"Bass boost");
  const LONG longWord = c.Width(u"Supercalifragilistic");
  // Widths are taken from measured words so that the wrap point is exact. At twoWords, "Bass boost
  // level" gives "Bass boost" and "level"; one pixel less and each word takes its own line, 3 in
  // all. Empty text still counts as one line.
  struct Case {
    const char16_t* text;
    LONG width;
    UINT flags;
    int lines;
  } cases[] = {
      {u"Bass boost", twoWords, DT_WORDBREAK, 1},
      {u"Bass boost level", twoWords, DT_WORDBREAK, 2},
      {u"Bass boost level", twoWords - 1, DT_WORDBREAK, 3},
      {u"Bass   boost", c.Width(u"boost"), DT_WORDBREAK, 2},  // the spaces at the break vanish
      {u"Bass boost level", twoWords, 0, 1},  // no DT_WORDBREAK: one line however wide
      {u"Bass\nboost", 1000, 0, 2},
      {u"Bass\r\nboost", 1000, DT_WORDBREAK, 2},
      {u"Bass\rboost", 1000, 0, 2},
      {u"Bass\n\nboost", 1000, 0, 3},
      {u"Bass\r\n\r\nboost", 1000, 0, 3},
      {u"Bass\nboost", 1000, DT_SINGLELINE, 1},
      {u"Bass boost\nlevel", 1000, DT_SINGLELINE | DT_WORDBREAK, 1},
      {u"", 1000, DT_WORDBREAK, 1},
  };
  for (const Case& k : cases) {
    // Starts with no height and away from the origin, so the checks show that only the far edges
    // are moved: top stays 20 and bottom becomes 20 + h.
    RECT r{10, 20, 10 + k.width, 20};
    int h = DrawTextW(c.dc, k.text, -1, &r, DT_CALCRECT | DT_NOPREFIX | k.flags);
    std::string name(k.text, k.text + std::char_traits<char16_t>::length(k.text));
    EXPECT_EQ(h, k.lines * c.tm.tmHeight) << name;
    EXPECT_EQ(r.top, 20) << name;
    EXPECT_EQ(r.bottom, 20 + h) << name;
    EXPECT_EQ(r.left, 10) << name;
    // Without wrapping the result may be wider than k.width, as in the case with flags 0, so the
    // limit is checked for wrapped cases only.
    if (k.flags & DT_WORDBREAK && !(k.flags & DT_SINGLELINE)) {
      EXPECT_LE(r.right - r.left, k.width) << name;
    }
  }
  EXPECT_EQ(c.Ink(), 0) << "DT_CALCRECT draws nothing";

  // Single and multi-line rectangles take the widest line's width.
  RECT r{0, 0, 1000, 0};
  DrawTextW(c.dc, u"Bass\nboost level", -1, &r, DT_CALCRECT | DT_NOPREFIX);
  EXPECT_EQ(r.right, c.Width(u"boost level"));
  r = RECT{0, 0, 1000, 0};
  DrawTextW(c.dc, u"Bass boost level", -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  EXPECT_EQ(r.right, c.Width(u"Bass boost level")) << "narrowed to the text";
  // Spaces ending the text count; spaces at a wrap point do not.
  EXPECT_GT(c.Width(u"Bass  "), c.Width(u"Bass"));
  // The two spare pixels do not hold the run of six spaces. The break falls there, and the
  // measured width is still exactly that of the two words.
  r = RECT{0, 0, twoWords + 2, 0};
  DrawTextW(c.dc, u"Bass boost      level", -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  EXPECT_EQ(r.right, twoWords);

  // A word longer than the line widens the rectangle under DT_CALCRECT and is broken
  // between characters when drawn.
  r = RECT{0, 0, 30, 0};
  EXPECT_EQ(DrawTextW(c.dc, u"Supercalifragilistic", -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX),
            c.tm.tmHeight);
  EXPECT_EQ(r.right, longWord);
  RECT box{0, 0, 30, 200};
  int drawn = DrawTextW(c.dc, u"Supercalifragilistic", -1, &box, DT_WORDBREAK | DT_NOPREFIX);
  // Breaking between characters must give several lines, and the height must be a whole number of
  // them.
  EXPECT_GE(drawn, 3 * c.tm.tmHeight);
  EXPECT_EQ(drawn % c.tm.tmHeight, 0);
  EXPECT_EQ(c.Ink(RECT{30, 0, 300, 200}), 0) << "every piece fits the width";
  EXPECT_GT(c.Ink(RECT{0, 2 * c.tm.tmHeight, 30, 200}), 0) << "pieces on the lower lines";
}

TEST(DrawTextLines, CalcRectHeightIsWhatDrawingAnswers) {
  Canvas c(300, 300);
  // Shared by the measuring and the drawing call, which differ only in DT_CALCRECT; any other
  // difference could change the wrapping and make the heights incomparable.
  const UINT tip = DT_WORDBREAK | DT_EXPANDTABS | DT_EXTERNALLEADING | DT_NOPREFIX;
  const char16_t* texts[] = {u"Speaker configuration", u"Line one\nLine two is longer\tand tabbed",
                             u"A fairly long tooltip text that wraps over several lines of the tip window"};
  for (const char16_t* t : texts)
    for (LONG w : {60L, 120L, 400L}) {
      RECT calc{5, 5, 5 + w, 5};
      int h = DrawTextW(c.dc, t, -1, &calc, tip | DT_CALCRECT);
      EXPECT_EQ(calc.bottom - calc.top, h);
      // DrawTextW gets a copy, so calc keeps the measured edges for the ink checks below.
      RECT draw = calc;
      EXPECT_EQ(DrawTextW(c.dc, t, -1, &draw, tip), h) << w;
      EXPECT_EQ(c.Ink(RECT{0, calc.bottom, 300, 300}), 0) << "drawn within the measured rectangle";
      EXPECT_EQ(c.Ink(RECT{calc.right, 0, 300, 300}), 0);
      c.Clear();
    }
  // Heights grow with the lines; DT_EXTERNALLEADING adds the font's external leading
  // to every line.
  RECT one{0, 0, 1000, 0}, three{0, 0, 1000, 0}, led{0, 0, 1000, 0};
  int h1 = DrawTextW(c.dc, u"a", -1, &one, DT_CALCRECT);
  int h3 = DrawTextW(c.dc, u"a\nb\nc", -1, &three, DT_CALCRECT);
  int hl = DrawTextW(c.dc, u"a\nb\nc", -1, &led, DT_CALCRECT | DT_EXTERNALLEADING);
  EXPECT_EQ(h3, 3 * h1);
  // The leading is counted after the last line as well, hence three times and not twice.
  EXPECT_EQ(hl, 3 * (c.tm.tmHeight + c.tm.tmExternalLeading));
  EXPECT_GE(c.tm.tmExternalLeading, 0);
}

TEST(DrawTextLines, TabsAndPrefixes) {
  Canvas c(300, 60);
  // Default tab stops are eight average character widths apart. "a" ends before the first stop, so
  // "b" starts at tab; "Bass boost" runs past it, so there "b" starts at 2 * tab.
  const LONG tab = 8 * c.tm.tmAveCharWidth;
  EXPECT_EQ(c.Width(u"a\tb", DT_EXPANDTABS | DT_NOPREFIX), tab + c.Width(u"b"));
  EXPECT_EQ(c.Width(u"a\t\tb", DT_EXPANDTABS | DT_NOPREFIX), 2 * tab + c.Width(u"b"));
  EXPECT_EQ(c.Width(u"Bass boost\tb", DT_EXPANDTABS | DT_NOPREFIX), 2 * tab + c.Width(u"b"))
      << "the next stop after the text";
  EXPECT_LT(c.Width(u"a\tb", DT_NOPREFIX), tab) << "tabs do not expand without DT_EXPANDTABS";

  // "&x" shows x underlined, "&&" shows one "&"; DT_NOPREFIX shows them as they are.
  EXPECT_EQ(c.Width(u"&Bass", 0), c.Width(u"Bass"));
  EXPECT_EQ(c.Width(u"R&&B", 0), c.Width(u"R&B"));
  EXPECT_GT(c.Width(u"&Bass"), c.Width(u"Bass"));
  RECT box{4, 4, 300, 60};
  DrawTextW(c.dc, u"Bass", -1, &box, DT_SINGLELINE | DT_NOPREFIX);
  RECT plain = c.InkBounds();
  c.Clear();
  DrawTextW(c.dc, u"&Bass", -1, &box, DT_SINGLELINE);
  RECT underlined = c.InkBounds();
  EXPECT_GT(underlined.bottom, plain.bottom) << "the underline sits below the letters";
  // Looks only at the rows below the plain letters, where the underline is the sole source of ink.
  // The six-pixel windows at both ends tell a line under "B" from one under the whole word.
  int underB = c.Ink(RECT{plain.left, plain.bottom, plain.left + 6, underlined.bottom});
  int underS = c.Ink(RECT{plain.right - 6, plain.bottom, plain.right, underlined.bottom});
  EXPECT_GT(underB, 0);
  EXPECT_EQ(underS, 0) << "only the prefixed letter is underlined";

  // An underlined font lines the whole text, a struck-out one crosses it.
  c.Clear();
  DrawTextW(c.dc, u"Bass", -1, &box, DT_SINGLELINE | DT_NOPREFIX);
  int plainGaps = 0;
  // Counts pixel columns with no ink between the letters' outer edges. The count must be above
  // zero here, or the strike-out check below, which expects none, would prove nothing.
  for (LONG x = plain.left; x < plain.right; ++x) plainGaps += c.Ink(RECT{x, plain.top, x + 1, plain.bottom}) == 0;
  EXPECT_GT(plainGaps, 0) << "the letters alone leave empty columns";
  LOGFONTW lf{};
  // Reads back the Canvas font's description, so each variant differs from it in one attribute.
  GetObjectW(c.font, sizeof lf, &lf);
  for (bool strike : {false, true}) {
    // A fresh copy per pass keeps the underline of the first pass out of the strike-out pass.
    LOGFONTW lined = lf;
    (strike ? lined.lfStrikeOut : lined.lfUnderline) = 1;
    HFONT f = CreateFontIndirectW(&lined);
    HGDIOBJ prev = SelectObject(c.dc, f);
    c.Clear();
    DrawTextW(c.dc, u"Bass", -1, &box, DT_SINGLELINE | DT_NOPREFIX);
    RECT ink = c.InkBounds();
    if (!strike) {
      EXPECT_GT(ink.bottom, plain.bottom);
      EXPECT_GT(c.Ink(RECT{plain.right - 3, plain.bottom, plain.right, ink.bottom}), 0) << "under the last letter";
    } else {
      // The bar crosses within the letters' height, so the lower edge of the ink does not move.
      EXPECT_EQ(ink.bottom, plain.bottom);
      // Between the letters of "ss" the bar shows in every column.
      int gaps = 0;
      for (LONG x = plain.left; x < plain.right; ++x) gaps += c.Ink(RECT{x, plain.top, x + 1, plain.bottom}) == 0;
      EXPECT_EQ(gaps, 0);
    }
    // The Canvas font goes back before f is deleted, as f may not be selected at that point.
    SelectObject(c.dc, prev);
    DeleteObject(f);
  }
}

TEST(DrawTextLines, EllipsesFitTheRectangleAndModifyStringWritesTheCut) {
  Canvas c(300, 60);
  struct Case {
    const char16_t* text;
    UINT flag;
    const char16_t* keepsStart;
    const char16_t* keepsEnd;
  } cases[] = {
      {u"Speaker configuration and test", DT_END_ELLIPSIS, u"Spea", u"..."},
      {u"Speaker configuration and test", DT_WORD_ELLIPSIS | DT_END_ELLIPSIS, u"Spea", u"..."},
      {u"C:\\Program Files\\Varen\\Panel\\panel.exe", DT_PATH_ELLIPSIS, u"C:", u"...\\panel.exe"},
      {u"Speakerconfigurationandtest", DT_PATH_ELLIPSIS, u"Sp", u"st"},
  };
  for (const Case& k : cases) {
    std::string name(k.text, k.text + std::char_traits<char16_t>::length(k.text));
    // Wide enough for a start, an ellipsis and an end, yet narrower than any of the texts, so each
    // one has to be cut.
    const LONG limit = c.Width(u"Speaker configuration");
    std::u16string buf(k.text);
    // DT_MODIFYSTRING may write up to four characters past the given text, so the buffer needs
    // that much room. The count passed below leaves the padding out.
    buf.resize(buf.size() + 4, u'#');
    RECT r{0, 0, limit, 0};
    int h = DrawTextW(c.dc, buf.data(), static_cast<int>(buf.size() - 4), &r,
                      DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX | DT_MODIFYSTRING | k.flag);
    EXPECT_EQ(h, c.tm.tmHeight);
    EXPECT_LE(r.right, limit) << name;
    // Reads up to the terminator DrawTextW wrote, which drops whatever old text or padding follows
    // the cut.
    std::u16string cut(buf.c_str());
    EXPECT_LT(cut.size(), std::u16string(k.text).size()) << name;
    // Equal first and last positions mean there is a single ellipsis; the next check rules out
    // that both are npos.
    EXPECT_EQ(cut.find(u"..."), cut.rfind(u"...")) << name;
    EXPECT_NE(cut.find(u"..."), std::u16string::npos) << name;
    EXPECT_EQ(cut.rfind(k.keepsStart, 0), 0u) << name;
    std::u16string end(k.keepsEnd);
    ASSERT_GE(cut.size(), end.size());
    EXPECT_EQ(cut.substr(cut.size() - end.size()), end) << name;
    EXPECT_LE(c.Width(cut), limit) << "the written text is what fits: " << name;

    // Drawn, the cut text keeps within the rectangle without clipping.
    RECT box{10, 10, 10 + limit, 40};
    // DT_NOCLIP matters here: clipping would hide text that ran past the limit, and the ink check
    // could not fail.
    DrawTextW(c.dc, k.text, -1, &box, DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP | k.flag);
    EXPECT_GT(c.Ink(), 0);
    EXPECT_EQ(c.Ink(RECT{10 + limit, 0, 300, 60}), 0) << name;
    c.Clear();
  }
  // Text that fits, and DT_MODIFYSTRING without an end or path ellipsis, stay as they are.
  std::u16string fits = u"Bass";
  // The four '#' lie beyond the count of 4. They must survive, which shows that not even a
  // terminator is written when nothing is cut.
  fits.resize(8, u'#');
  RECT r{0, 0, 200, 0};
  DrawTextW(c.dc, fits.data(), 4, &r, DT_CALCRECT | DT_SINGLELINE | DT_END_ELLIPSIS | DT_MODIFYSTRING);
  EXPECT_EQ(fits, std::u16string(u"Bass####"));
  for (UINT flags : {0u, static_cast<UINT>(DT_WORD_ELLIPSIS)}) {
    std::u16string plain = u"Speaker configuration and test";
    r = RECT{0, 0, 30, 0};
    DrawTextW(c.dc, plain.data(), -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_MODIFYSTRING | flags);
    EXPECT_EQ(plain, u"Speaker configuration and test");
    // DT_WORD_ELLIPSIS shortens the measured width to the rectangle even though the string stays
    // whole. With no ellipsis flag the full width comes back, so the bound is merely generous.
    EXPECT_LE(r.right, flags ? 30 : 1000);
  }

  // With DT_WORDBREAK the end ellipsis cuts a word too long for its line instead of
  // breaking it.
  std::u16string wrapped = u"Go Supercalifragilistic";
  wrapped.resize(wrapped.size() + 4);
  r = RECT{0, 0, c.Width(u"Supercal"), 0};
  // 23 is the length without the four spare characters: "Go", a space and 20 letters. "Go" takes
  // the first line and the cut word the second, hence two heights.
  int h = DrawTextW(c.dc, wrapped.data(), 23, &r, DT_CALCRECT | DT_WORDBREAK | DT_END_ELLIPSIS | DT_MODIFYSTRING);
  EXPECT_EQ(h, 2 * c.tm.tmHeight);
  EXPECT_EQ(std::u16string(wrapped.c_str()).rfind(u"Go Super", 0), 0u);
  EXPECT_NE(std::u16string(wrapped.c_str()).find(u"..."), std::u16string::npos);
}

TEST(DrawTextLines, AlignmentMovesTheInk) {
  Canvas c(200, 100);
  RECT box{0, 0, 200, 100};
  // Expected position of the ink on the 200 by 100 canvas. The thresholds below are loose, so they
  // do not depend on exact glyph shapes.
  struct Case {
    UINT flags;
    bool left, centre, right, top, middle, bottom;
  } cases[] = {
      {DT_SINGLELINE | DT_LEFT | DT_TOP, true, false, false, true, false, false},
      {DT_SINGLELINE | DT_CENTER | DT_VCENTER, false, true, false, false, true, false},
      {DT_SINGLELINE | DT_RIGHT | DT_BOTTOM, false, false, true, false, false, true},
      {DT_RIGHT | DT_BOTTOM, false, false, true, true, false, false},  // several lines ignore DT_BOTTOM
  };
  for (const Case& k : cases) {
    int ret = DrawTextW(c.dc, u"Mid", -1, &box, k.flags | DT_NOPREFIX);
    RECT ink = c.InkBounds();
    EXPECT_EQ(ink.left < 60, k.left) << k.flags;
    EXPECT_EQ(ink.left > 80 && ink.right < 120, k.centre) << k.flags;
    EXPECT_EQ(ink.right > 140, k.right) << k.flags;
    EXPECT_EQ(ink.top < 30, k.top) << k.flags;
    EXPECT_EQ(ink.top > 35 && ink.bottom < 65, k.middle) << k.flags;
    EXPECT_EQ(ink.bottom > 80, k.bottom) << k.flags;
    // The answer is the height, or the bottom's offset from the top when placed
    // vertically.
    int expected = c.tm.tmHeight;
    // The offset is measured from box.top, which is 0, so bottom-aligned text answers the full
    // 100. The multi-line case keeps the plain height.
    if (k.flags & DT_BOTTOM && k.flags & DT_SINGLELINE) expected = 100;
    // With a tmHeight of 14 this is (100 - 14) / 2 + 14 = 57, the lower edge of the centred line.
    if (k.flags & DT_VCENTER) expected = (100 - c.tm.tmHeight) / 2 + c.tm.tmHeight;
    EXPECT_EQ(ret, expected) << k.flags;
    c.Clear();
  }
  // Each line is centred on its own: the short second line starts further right.
  DrawTextW(c.dc, u"Wide first line\nab", -1, &box, DT_CENTER | DT_NOPREFIX);
  RECT first = c.InkBounds();
  int h = c.tm.tmHeight;
  int secondLeft = 200;
  // Finds the leftmost lit column in the second line's rows. 200 doubles as "not found yet" and
  // stops the scan at the first hit.
  for (int x = 0; x < 200 && secondLeft == 200; ++x)
    if (c.Ink(RECT{x, h + 1, x + 1, 2 * h})) secondLeft = x;
  EXPECT_GT(secondLeft, first.left + 20);
  // The wider first line sets both outer edges. Centred ink has left + right equal to 200, and a
  // tolerance of 4 lets the centre be off by two pixels.
  EXPECT_NEAR(first.left + first.right, 200, 4);
  c.Clear();

  // Clipped to the rectangle unless DT_NOCLIP; the viewport origin moves it all.
  RECT small{20, 20, 40, 40};
  DrawTextW(c.dc, u"Overflowing text", -1, &small, DT_SINGLELINE | DT_NOPREFIX);
  EXPECT_GT(c.Ink(), 0);
  // Total ink less the ink inside small is the ink outside it.
  EXPECT_EQ(c.Ink() - c.Ink(small), 0);
  c.Clear();
  DrawTextW(c.dc, u"Overflowing text", -1, &small, DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
  EXPECT_GT(c.Ink() - c.Ink(small), 0);
  c.Clear();
  SetViewportOrgEx(c.dc, 50, 30, nullptr);
  DrawTextW(c.dc, u"Mid", -1, &small, DT_SINGLELINE | DT_NOPREFIX);
  // Ink works in bitmap pixels, not logical coordinates, so small has to be shifted by the origin
  // (50, 30): {20, 20, 40, 40} becomes {70, 50, 90, 70}.
  EXPECT_EQ(c.Ink(RECT{70, 50, 90, 70}), c.Ink());
  EXPECT_GT(c.Ink(), 0);
}

TEST(DrawTextLines, OpaqueBackgroundFillsEachLine) {
  Canvas c(200, 60);
  SetBkMode(c.dc, OPAQUE);
  SetBkColor(c.dc, RGB(0, 0, 255));
  RECT box{0, 0, 200, 60};
  DrawTextW(c.dc, u"Wide first line\nab", -1, &box, DT_NOPREFIX);
  int h = c.tm.tmHeight;
  // Blue is the low byte of a 32-bit pixel. White text has it full too, so the check holds whether
  // a letter or the background covers this pixel.
  EXPECT_EQ(c.bits[2 * 200 + 1] & 0xFF, 0xFFu) << "behind the first line";
  // This column lies within the first line but past "ab", so it stays zero only if the fill
  // follows each line's own width.
  EXPECT_EQ(c.bits[(h + 2) * 200 + c.Width(u"Wide first") ], 0u) << "the second line is short";
  EXPECT_EQ(c.bits[(2 * h + 2) * 200 + 1], 0u) << "nothing below the text";
}

TEST(DrawTextLines, LongTextsAndSurrogatePairs) {
  Canvas c(200, 100);
  // A long word with path ellipsis, and many words wrapped, finish with consistent answers.
  std::u16string word(3000, u'x');
  word += u"end";
  // The same four characters of spare room for DT_MODIFYSTRING; the count passed is word.size().
  std::u16string buf = word + u"####";
  RECT r{0, 0, 100, 0};
  DrawTextW(c.dc, buf.data(), static_cast<int>(word.size()), &r,
            DT_CALCRECT | DT_SINGLELINE | DT_PATH_ELLIPSIS | DT_MODIFYSTRING);
  std::u16string cut(buf.c_str());
  EXPECT_LE(r.right, 100);
  EXPECT_EQ(cut.substr(cut.size() - 3), u"end");
  std::u16string words;
  for (int i = 0; i < 500; ++i) words += u"word ";
  RECT calc{0, 0, 150, 0};
  int h = DrawTextW(c.dc, words.c_str(), -1, &calc, DT_CALCRECT | DT_WORDBREAK);
  EXPECT_GT(h, 50 * c.tm.tmHeight);
  RECT box = calc;
  // The text is far taller than the 100-pixel bitmap, but the answer still covers all lines and
  // must match the measured height.
  EXPECT_EQ(DrawTextW(c.dc, words.c_str(), -1, &box, DT_WORDBREAK), h);

  // A character outside the basic plane is never split by breaking or cutting.
  std::u16string clefs;
  // Each clef is a surrogate pair, so 40 of them make 80 UTF-16 units.
  for (int i = 0; i < 40; ++i) clefs += u"\U0001D11E";
  std::u16string clefBuf = clefs + u"####";
  r = RECT{0, 0, 60, 0};
  DrawTextW(c.dc, clefBuf.data(), static_cast<int>(clefs.size()), &r,
            DT_CALCRECT | DT_SINGLELINE | DT_END_ELLIPSIS | DT_MODIFYSTRING);
  std::u16string clefCut(clefBuf.c_str());
  ASSERT_GE(clefCut.size(), 3u);
  EXPECT_EQ(clefCut.substr(clefCut.size() - 3), u"...");
  // What precedes the ellipsis must be an even number of units; an odd one would mean a pair was
  // cut in half.
  EXPECT_EQ((clefCut.size() - 3) % 2, 0u);
  EXPECT_GT(clefCut.size(), 3u);
}

TEST(DrawTextLines, BadArgumentsFail) {
  Canvas c(20, 20);
  RECT r{0, 0, 20, 20};
  EXPECT_EQ(DrawTextW(nullptr, u"a", -1, &r, 0), 0);
  EXPECT_EQ(DrawTextW(c.dc, u"a", -1, nullptr, 0), 0);
  EXPECT_EQ(DrawTextW(c.dc, nullptr, 3, &r, 0), 0);
  // Null text with a count of 0 is treated as empty text, not as an error, and measures one line.
  // With a count of 3, as above, it fails.
  EXPECT_EQ(DrawTextW(c.dc, nullptr, 0, &r, DT_CALCRECT), c.tm.tmHeight);
}

}  // namespace
