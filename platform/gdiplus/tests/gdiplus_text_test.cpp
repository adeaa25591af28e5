// GDI+ string layout over several lines: wrapping, line limits, clipping, alignment,
// trimming, the generic formats, hotkey prefixes, and font and family metrics.
// Checked by relations between measurements and by where the ink lands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include <gdiplus.h>

using namespace Gdiplus;

namespace {

// Measures and draws short Tahoma strings through the flat GDI+ calls and checks the results
// against one another rather than against stored pictures. The fixture gives each test a started
// library, one small transparent canvas with a graphics on it, a 12 pixel font and its own copy of
// the typographic format. Expected widths come from measuring a shorter string with that same
// format. Drawn text is judged by reading alpha values back from the canvas, so tests clear it
// between drawings. Formats made inside a test are deleted there, before the fixture frees the
// shared objects and ends the library session.
const WCHAR* W(const char16_t* s) { return reinterpret_cast<const WCHAR*>(s); }

class StringLayout : public ::testing::Test {
 protected:
  // The scans below read the canvas one pixel per call, 240 * 80 = 19200 calls for a full pass, so
  // a larger canvas makes every drawing test slower. kW is also the row length of a snapshot.
  static constexpr int kW = 240, kH = 80;
  // The order matters: the library has to be started first, the graphics needs the canvas, the
  // font needs its family, and the line height needs both font and graphics. A failed ASSERT ends
  // the set-up, and gtest then skips the test body but still runs TearDown.
  void SetUp() override {
    GdiplusStartupInput in;
    ASSERT_EQ(GdiplusStartup(&token_, &in, nullptr), Ok);
    // Stride 0 with a null buffer lets GDI+ allocate the pixels. The canvas has alpha because the
    // tests tell ink from background by alpha alone.
    ASSERT_EQ(GdipCreateBitmapFromScan0(kW, kH, 0, PixelFormat32bppPARGB, nullptr, &canvas_), Ok);
    ASSERT_EQ(GdipGetImageGraphicsContext(canvas_, &g_), Ok);
    ASSERT_EQ(GdipCreateFontFamilyFromName(W(u"Tahoma"), nullptr, &family_), Ok);
    // A size of 12 in pixels makes the em 12 pixels, so the sixth of an em used as padding by the
    // default format is exactly 2 pixels on each side.
    ASSERT_EQ(GdipCreateFont(family_, 12, FontStyleRegular, UnitPixel, &font_), Ok);
    ASSERT_EQ(GdipCreateSolidFill(0xFF000000u, &black_), Ok);
    GpStringFormat* generic = nullptr;
    ASSERT_EQ(GdipStringFormatGetGenericTypographic(&generic), Ok);
    // The generic object is shared and outlives a delete, so the fixture works on a clone that it
    // owns and that TearDown can free.
    ASSERT_EQ(GdipCloneStringFormat(generic, &typo_), Ok);
    ASSERT_EQ(GdipGetFontHeight(font_, g_, &lineHeight_), Ok);
  }
  // The graphics goes before the canvas it draws into, and the shutdown comes last because the
  // other calls need a running library.
  void TearDown() override {
    GdipDeleteStringFormat(typo_);
    GdipDeleteBrush(black_);
    GdipDeleteFont(font_);
    GdipDeleteFontFamily(family_);
    GdipDeleteGraphics(g_);
    GdipDisposeImage(canvas_);
    GdiplusShutdown(token_);
  }
  // Result of one measurement. fitted counts UTF-16 units, not characters, so a character outside
  // the basic plane adds 2, and line breaks are counted as well.
  struct Measured {
    RectF box;
    INT fitted, lines;
  };
  // A length of -1 makes GDI+ read up to the terminator. A failing call is reported but does not
  // stop the test; the result starts as zeros so the checks that follow never read unset memory.
  Measured Measure(const std::u16string& s, RectF layout, const GpStringFormat* fmt) {
    Measured m{};
    EXPECT_EQ(GdipMeasureString(g_, W(s.c_str()), -1, font_, &layout, fmt, &m.box, &m.fitted, &m.lines), Ok);
    return m;
  }
  // The zero-size rectangle puts no limit on the text, so this is the natural width on one line,
  // without padding and without trailing spaces. Tests use it as their ruler.
  REAL Width(const std::u16string& s) { return Measure(s, RectF{0, 0, 0, 0}, typo_).box.Width; }
  // A typographic format (no padding) with these flags and trimming.
  GpStringFormat* Format(INT flags, StringTrimming trimming = StringTrimmingNone) {
    GpStringFormat* f = nullptr;
    EXPECT_EQ(GdipCloneStringFormat(typo_, &f), Ok);
    // Setting the flags replaces the whole set. The line limit and no-clip flags that come with
    // the typographic format are gone unless the caller passes them again, so Format(0) clips and
    // also lays out a partly visible last line. The caller deletes the result.
    EXPECT_EQ(GdipSetStringFormatFlags(f, flags), Ok);
    EXPECT_EQ(GdipSetStringFormatTrimming(f, trimming), Ok);
    return f;
  }
  void Draw(const std::u16string& s, RectF layout, const GpStringFormat* fmt) {
    // A fatal failure here leaves only this helper, and the calling test goes on. The text is
    // drawn over whatever the canvas already holds.
    ASSERT_EQ(GdipDrawString(g_, W(s.c_str()), -1, font_, &layout, fmt, black_), Ok);
  }
  // Colour 0 is fully transparent, which the ink helpers read as empty.
  void Clear() { GdipGraphicsClear(g_, 0); }
  // The text is black, so its colour channels match those of an empty pixel and only the top byte
  // shows that something was drawn. A failed read leaves 0 and counts as empty.
  uint32_t Alpha(int x, int y) {
    ARGB c = 0;
    GdipBitmapGetPixel(canvas_, x, y, &c);
    return c >> 24;
  }
  // Counts pixels with any coverage at all, even the faintest edge, in the half-open rectangle
  // [x0, x1) by [y0, y1). The limits are clamped to the canvas, so callers may pass a box that
  // sticks out, and a reversed range counts 0.
  int Ink(int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, kH); ++y)
      for (int x = std::max(x0, 0); x < std::min(x1, kW); ++x) n += Alpha(x, y) != 0;
    return n;
  }
  int Ink() { return Ink(0, 0, kW, kH); }
  // The rectangle is widened to whole pixels, so a pixel it covers only in part counts as inside.
  // With X 10 and width 30.2 the right limit is ceil(40.2) = 41, and column 40 is still inside.
  int InkOutside(RectF r) {
    return Ink() - Ink(static_cast<int>(std::floor(r.X)), static_cast<int>(std::floor(r.Y)),
                       static_cast<int>(std::ceil(r.X + r.Width)), static_cast<int>(std::ceil(r.Y + r.Height)));
  }
  // Columns and rows holding ink: [left, right) x [top, bottom).
  void InkBounds(int& left, int& top, int& right, int& bottom) {
    // The start values are deliberately reversed so that the first inked pixel replaces all four.
    // On an empty canvas they stay that way, with left 240 and right 0.
    left = kW, top = kH, right = 0, bottom = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (Alpha(x, y)) {
          left = std::min(left, x), top = std::min(top, y);
          // One is added because right and bottom name the first column and row after the ink.
          right = std::max(right, x + 1), bottom = std::max(bottom, y + 1);
        }
  }
  // Stores the rows one after another, so pixel (x, y) sits at y * kW + x, the index that
  // Difference uses.
  std::vector<uint32_t> Snapshot() {
    std::vector<uint32_t> px;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) px.push_back(Alpha(x, y));
    return px;
  }
  // Largest alpha difference between the snapshot and the canvas in a pixel rectangle.
  uint32_t Difference(const std::vector<uint32_t>& snap, int x0, int y0, int x1, int y1) {
    // The rectangle is not clamped here, unlike in Ink: it has to lie inside the canvas, because
    // the snapshot is indexed directly.
    uint32_t worst = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        uint32_t a = snap[y * kW + x], b = Alpha(x, y);
        // The values are unsigned, so the smaller is taken from the larger; 3 - 5 would wrap to a
        // huge number instead of giving 2.
        worst = std::max(worst, a > b ? a - b : b - a);
      }
    return worst;
  }

  ULONG_PTR token_ = 0;
  // The handles start as null so that TearDown never passes on an unset pointer when the set-up
  // stopped halfway.
  GpBitmap* canvas_ = nullptr;
  GpGraphics* g_ = nullptr;
  GpFontFamily* family_ = nullptr;
  GpFont* font_ = nullptr;
  GpSolidFill* black_ = nullptr;
  GpStringFormat* typo_ = nullptr;
  // Line height of font_ in pixels as GDI+ reports it. It is a real number and need not be whole,
  // hence the casts where it is turned into rows.
  REAL lineHeight_ = 0;
};

TEST_F(StringLayout, LinesWrapAtWordsAndBreakAtLineEnds) {
  // The exact width of two words is the turning point for the cases: at this width \"Bass boost
  // level\" takes two lines, and half a pixel less pushes \"boost\" down as well and makes three.
  const REAL two = Width(u"Bass boost");
  GpStringFormat* noWrap = Format(StringFormatFlagsNoWrap);
  // Each row gives the lines expected for a text at a width. The layout height is 0 throughout, so
  // no line is lost and the whole text has to be reported as fitted.
  struct Case {
    const char16_t* text;
    REAL width;
    const GpStringFormat* format;
    INT lines;
  } cases[] = {
      {u"Bass boost", two, typo_, 1},
      {u"Bass boost level", two, typo_, 2},
      {u"Bass boost level", two - 0.5f, typo_, 3},
      {u"Bass boost level", 0, typo_, 1},  // no width: no wrapping
      {u"Bass boost level", two, noWrap, 1},
      {u"Bass\nboost", 1000, typo_, 2},
      {u"Bass\r\nboost", 1000, typo_, 2},
      {u"Bass\n\nboost", 0, typo_, 3},
      {u"Bass\n", 1000, typo_, 2},  // a final break starts an empty line
      {u"Bass\nboost level", two, noWrap, 2},
      {u"Supercalifragilistic", Width(u"Super"), typo_, 4},  // split between characters
  };
  for (const Case& k : cases) {
    // Narrows the text to plain chars for the failure message, which works because these texts are
    // ASCII.
    std::string name(k.text, k.text + std::char_traits<char16_t>::length(k.text));
    Measured m = Measure(k.text, RectF{5, 5, k.width, 0}, k.format);
    EXPECT_EQ(m.lines, k.lines) << name;
    // Line breaks count as fitted too: \"Bass\\r\\nboost\" is 4 + 2 + 5 = 11 units although the
    // pair makes only one break.
    EXPECT_EQ(m.fitted, static_cast<INT>(std::char_traits<char16_t>::length(k.text))) << name;
    // Empty lines take full height, so \"Bass\\n\\nboost\" is three line heights tall.
    EXPECT_NEAR(m.box.Height, k.lines * lineHeight_, 0.01) << name;
    // A width of 0 means unlimited, so there is no bound to compare with in those cases.
    if (k.width > 0) {
      EXPECT_LE(m.box.Width, k.width) << name;
    }
  }
  // The pieces of a long word fill the lines: four lines of at most "Super"'s width.
  Measured split = Measure(u"Supercalifragilistic", RectF{0, 0, Width(u"Super"), 0}, typo_);
  // The widest piece has to be wider than four letters. A layout that broke the word too early
  // could still stay under the limit, and this check would catch it.
  EXPECT_GT(split.box.Width, Width(u"Supe"));

  // Trailing spaces: at a wrap point they hang; at the end they count when asked.
  EXPECT_NEAR(Measure(u"Bass boost        level", RectF{0, 0, two + 1, 0}, typo_).box.Width, two, 0.01);
  GpStringFormat* trailing = nullptr;
  GdipCloneStringFormat(typo_, &trailing);
  // Replaces all flags of the clone, leaving only the trailing-space one.
  GdipSetStringFormatFlags(trailing, StringFormatFlagsMeasureTrailingSpaces);
  EXPECT_NEAR(Width(u"Bass  "), Width(u"Bass"), 0.01);
  // The margin of one pixel makes sure that the two spaces really add width and that the result is
  // not just rounding.
  EXPECT_GT(Measure(u"Bass  ", RectF{0, 0, 0, 0}, trailing).box.Width, Width(u"Bass") + 1);
  // Spaces before an explicit break count as well: the first line is the widest, so the box must
  // be as wide as \"Bass  \" on its own.
  EXPECT_EQ(Measure(u"Bass  \nb", RectF{0, 0, 0, 0}, trailing).box.Width,
            Measure(u"Bass  ", RectF{0, 0, 0, 0}, trailing).box.Width);
  GdipDeleteStringFormat(trailing);

  // The default format leaves a sixth of the em on both sides and wraps inside that.
  Measured padded = Measure(u"Bass", RectF{0, 0, 0, 0}, nullptr);
  // A sixth of 12 is 2 pixels, on both sides together 4.
  EXPECT_NEAR(padded.box.Width, Width(u"Bass") + 4, 0.01);
  // The padding is taken out of the layout width first. Two words plus 4 leaves just enough room
  // for one line, while plus 3 leaves a pixel too little and the text wraps.
  EXPECT_EQ(Measure(u"Bass boost", RectF{0, 0, two + 4, 0}, nullptr).lines, 1);
  EXPECT_EQ(Measure(u"Bass boost", RectF{0, 0, two + 3, 0}, nullptr).lines, 2);
  // An empty text has no lines at all, whereas a text ending in a break gets an extra empty one.
  EXPECT_EQ(Measure(u"", RectF{0, 0, 100, 100}, nullptr).lines, 0);
  GdipDeleteStringFormat(noWrap);
}

TEST_F(StringLayout, HeightLimitsLinesAndCountsWhatFits) {
  const std::u16string text = u"one two three four five six seven eight";
  // At this width the text falls into \"one two three\", \"four five six\" and \"seven eight\",
  // the three lines the checks below count on.
  const REAL w = Width(u"one two three");
  GpStringFormat* lineLimit = Format(StringFormatFlagsLineLimit);
  // Without the line limit flag a line that is only partly visible is laid out as well, which is
  // the difference this test is about.
  GpStringFormat* partial = Format(0);
  // Two and a half lines of room.
  RectF box{0, 0, w, lineHeight_ * 2.5f};
  Measured whole = Measure(text, box, lineLimit);
  Measured some = Measure(text, box, partial);
  EXPECT_EQ(whole.lines, 2);
  EXPECT_EQ(some.lines, 3) << "the partly visible line is laid out too";
  EXPECT_NEAR(whole.box.Height, 2 * lineHeight_, 0.01);
  // Three lines would be taller than the room given, so the height is cut to the two and a half
  // lines of the rectangle.
  EXPECT_NEAR(some.box.Height, box.Height, 0.01) << "the box stays in the rectangle";
  // Without trimming the count ends where the first hidden line starts.
  Measured all = Measure(text, RectF{0, 0, w, 0}, lineLimit);
  // Fatal, because the next checks assume that the third line starts at \"seven\".
  ASSERT_EQ(all.lines, 3);
  EXPECT_EQ(all.fitted, static_cast<INT>(text.size()));
  // The space at a wrap point belongs to the line before it. Two lines use 14 + 14 = 28 units, and
  // unit 28 is the s of \"seven\".
  EXPECT_EQ(text.substr(static_cast<size_t>(whole.fitted), 5), u"seven");
  EXPECT_LT(whole.fitted, some.fitted);
  // Less than one line of room: nothing with the line limit.
  Measured none = Measure(text, RectF{0, 0, w, lineHeight_ * 0.5f}, lineLimit);
  EXPECT_EQ(none.lines, 0);
  EXPECT_EQ(none.fitted, 0);
  EXPECT_EQ(none.box.Width, 0);
  // Endless or undefined sizes limit nothing.
  Measured endless = Measure(text, RectF{0, 0, w, INFINITY}, lineLimit);
  EXPECT_EQ(endless.lines, 3);
  EXPECT_EQ(endless.fitted, static_cast<INT>(text.size()));
  // A width that is not a number also switches wrapping off, hence one line where the infinite
  // height above still gave three.
  EXPECT_EQ(Measure(text, RectF{0, 0, NAN, NAN}, lineLimit).lines, 1);
  // A zero-size rectangle is unlimited.
  Measured open = Measure(text, RectF{7, 9, 0, 0}, lineLimit);
  EXPECT_EQ(open.lines, 1);
  EXPECT_EQ(open.fitted, static_cast<INT>(text.size()));
  // The box starts at the layout origin even when the rectangle has no size.
  EXPECT_EQ(open.box.X, 7);
  EXPECT_EQ(open.box.Y, 9);
  GdipDeleteStringFormat(lineLimit);
  GdipDeleteStringFormat(partial);
}

TEST_F(StringLayout, TrimmingFitsTheBoxAndKeepsTheStart) {
  const std::u16string text = u"Speaker configuration and test";
  // The limit falls inside \"configuration\", so cutting by character and cutting by word have to
  // give different results.
  const REAL limit = Width(u"Speaker configur");
  // Two pixels more than one line, so only the width forces a cut.
  RectF box{10, 10, limit, lineHeight_ + 2};
  // cut says whether the mode has to report fewer units than the text holds. Only the mode without
  // trimming reports them all.
  struct Case {
    StringTrimming mode;
    bool cut;
  } cases[] = {
      {StringTrimmingNone, false},         {StringTrimmingCharacter, true},    {StringTrimmingWord, true},
      {StringTrimmingEllipsisCharacter, true}, {StringTrimmingEllipsisWord, true},
  };
  // The first word drawn alone: every mode keeps it in place.
  Clear();
  Draw(u"Speaker", box, typo_);
  std::vector<uint32_t> start = Snapshot();
  // The comparison ends one letter before the end of \"Speaker\", so ink at the word's right edge
  // plays no part.
  const int firstWordEnd = 10 + static_cast<int>(Width(u"Speake"));
  // Indexed by the trimming mode itself, whose values run from 0 to 5. The path mode is not used
  // here and its slot stays 0.
  INT fitted[6] = {};
  for (const Case& k : cases) {
    GpStringFormat* f = Format(StringFormatFlagsNoWrap | StringFormatFlagsNoClip, k.mode);
    Measured m = Measure(text, box, f);
    fitted[k.mode] = m.fitted;
    EXPECT_EQ(m.lines, 1) << k.mode;
    EXPECT_LE(m.box.Width, limit) << k.mode;
    EXPECT_EQ(m.fitted < static_cast<INT>(text.size()), k.cut) << k.mode;
    Clear();
    Draw(text, box, f);  // not clipped: only trimming keeps the ink in the box
    // One pixel of slack on each side allows for soft glyph edges. Without trimming the ink has to
    // leave the box, which proves that nothing else, such as a clip, holds it in.
    EXPECT_EQ(InkOutside(RectF{box.X - 1, box.Y - 1, box.Width + 2, box.Height + 2}) > 0, !k.cut) << k.mode;
    EXPECT_LE(Difference(start, 0, 0, firstWordEnd, kH), 1u) << "keeps the start: " << k.mode;
    GdipDeleteStringFormat(f);
  }
  // Whole words only for the word modes; an ellipsis takes room from the characters.
  EXPECT_EQ(text[static_cast<size_t>(fitted[StringTrimmingWord])], u' ');
  EXPECT_EQ(text[static_cast<size_t>(fitted[StringTrimmingEllipsisWord])], u' ');
  // Cutting by character ends inside \"configuration\", so the last unit kept is a letter.
  EXPECT_NE(text[static_cast<size_t>(fitted[StringTrimmingCharacter]) - 1], u' ');
  EXPECT_LE(fitted[StringTrimmingWord], fitted[StringTrimmingCharacter]);
  // Strictly fewer, since the ellipsis uses width that the plain character cut spends on letters.
  EXPECT_LT(fitted[StringTrimmingEllipsisCharacter], fitted[StringTrimmingCharacter]);
  EXPECT_LE(fitted[StringTrimmingEllipsisWord], fitted[StringTrimmingEllipsisCharacter]);

  // A wrapped text cut by the height ends its last line with the trimming.
  GpStringFormat* wrapped = Format(StringFormatFlagsLineLimit | StringFormatFlagsNoClip,
                                   StringTrimmingEllipsisCharacter);
  const std::u16string longText = u"one two three four five six seven eight nine ten";
  // Exactly two lines high, so the third line is dropped and the second has to carry the ellipsis.
  RectF two{10, 10, Width(u"one two three"), lineHeight_ * 2};
  Measured m = Measure(longText, two, wrapped);
  EXPECT_EQ(m.lines, 2);
  EXPECT_LT(m.fitted, static_cast<INT>(longText.size()));
  Clear();
  Draw(longText, two, wrapped);
  EXPECT_EQ(InkOutside(RectF{two.X - 1, two.Y - 1, two.Width + 2, two.Height + 2}), 0);
  // Guards the check before it, which an empty canvas would also pass.
  EXPECT_GT(Ink(), 0);
  GdipDeleteStringFormat(wrapped);

  // Characters outside the basic plane are cut and wrapped whole.
  std::u16string clefs;
  // This character takes two UTF-16 units, so 30 of them make a text of 60 units.
  for (int i = 0; i < 30; ++i) clefs += u"\U0001D11E";
  GpStringFormat* chars = Format(StringFormatFlagsNoWrap, StringTrimmingCharacter);
  Measured c = Measure(clefs, RectF{0, 0, 50, lineHeight_}, chars);
  EXPECT_GT(c.fitted, 0);
  EXPECT_LT(c.fitted, static_cast<INT>(clefs.size()));
  // An odd count would mean that the cut fell between the two halves of a pair.
  EXPECT_EQ(c.fitted % 2, 0);
  Measured w = Measure(clefs, RectF{0, 0, 50, 0}, typo_);
  EXPECT_GT(w.lines, 1);
  EXPECT_EQ(w.fitted, static_cast<INT>(clefs.size()));
  GdipDeleteStringFormat(chars);
}

TEST_F(StringLayout, PathTrimmingKeepsTheEnd) {
  const std::u16string path = u"C:\\Program Files\\Varen\\Panel\\panel.exe";
  // Wide enough for a shortened path with its file name but not for the full path, so the middle
  // has to give way.
  const REAL limit = Width(u"C:\\Program\\panel.exe");
  RectF box{10, 10, limit, lineHeight_ + 2};
  GpStringFormat* f = Format(StringFormatFlagsNoWrap | StringFormatFlagsNoClip, StringTrimmingEllipsisPath);
  // Far alignment pins the end of the text to the right edge of the box. The file name then stands
  // in the same place whatever width the ellipsis and the start take.
  GdipSetStringFormatAlign(f, StringAlignmentFar);
  Measured m = Measure(path, box, f);
  EXPECT_LE(m.box.Width, limit);
  EXPECT_LT(m.fitted, static_cast<INT>(path.size()));
  // Right-aligned, the file name lands where it lands when drawn alone.
  GpStringFormat* plain = Format(StringFormatFlagsNoWrap | StringFormatFlagsNoClip);
  GdipSetStringFormatAlign(plain, StringAlignmentFar);
  Clear();
  Draw(u"\\panel.exe", box, plain);
  std::vector<uint32_t> tail = Snapshot();
  Clear();
  Draw(path, box, f);
  // First column compared: the right edge less the width of the tail, rounded up, plus one more
  // column so that soft edges where the ellipsis meets the tail are left out.
  const int tailStart = static_cast<int>(std::ceil(box.X + limit - Width(u"\\panel.exe"))) + 1;
  EXPECT_LE(Difference(tail, tailStart, 0, kW, kH), 1u);
  EXPECT_GT(Ink(10, 0, tailStart - 1, kH), 0) << "the start is shown before the ellipsis";
  EXPECT_EQ(InkOutside(RectF{box.X - 1, box.Y - 1, box.Width + 2, box.Height + 2}), 0);
  GdipDeleteStringFormat(plain);
  GdipDeleteStringFormat(f);
}

TEST_F(StringLayout, AlignmentPlacesLinesAndTheBlock) {
  // The box is the whole canvas, so the expected positions are 0, 120 and 240 across and 0, 40 and
  // 80 down.
  RectF box{0, 0, static_cast<REAL>(kW), static_cast<REAL>(kH)};
  struct Case {
    // Horizontal and vertical alignment have separate setters; the loop reads both back before it
    // draws.
    StringAlignment h, v;
  } cases[] = {{StringAlignmentNear, StringAlignmentNear},
               {StringAlignmentCenter, StringAlignmentCenter},
               {StringAlignmentFar, StringAlignmentFar}};
  for (const Case& k : cases) {
    GpStringFormat* f = Format(0);
    GdipSetStringFormatAlign(f, k.h);
    GdipSetStringFormatLineAlign(f, k.v);
    StringAlignment got;
    GdipGetStringFormatAlign(f, &got);
    EXPECT_EQ(got, k.h);
    GdipGetStringFormatLineAlign(f, &got);
    EXPECT_EQ(got, k.v);
    Clear();
    Draw(u"Mid", box, f);
    int l, t, r, b;
    InkBounds(l, t, r, b);
    // The alignment value is the index: near is 0, centre 1 and far 2.
    const double expectX[] = {0, kW / 2.0, static_cast<double>(kW)};
    // Takes the edge that the alignment pins, or the middle of the ink when centred. The 3 pixels
    // allowed cover the blank space beside the glyphs.
    double cx = k.h == StringAlignmentNear ? l : k.h == StringAlignmentFar ? r : (l + r) / 2.0;
    EXPECT_NEAR(cx, expectX[k.h], 3) << k.h;
    const double expectY[] = {0, kH / 2.0, static_cast<double>(kH)};
    double cy = k.v == StringAlignmentNear ? t : k.v == StringAlignmentFar ? b : (t + b) / 2.0;
    // The slack is larger than across because letters fill only part of the line height, with
    // blank room above and below.
    EXPECT_NEAR(cy, expectY[k.v], lineHeight_ / 2 + 1) << k.v;
    Measured m = Measure(u"Mid", box, f);
    // The measured box has to enclose the ink that was really drawn, so measuring and drawing must
    // agree on the alignment.
    EXPECT_LE(m.box.X, l);
    EXPECT_GE(m.box.X + m.box.Width, r);
    GdipDeleteStringFormat(f);
  }
  // Each line centres on its own.
  GpStringFormat* centre = Format(0);
  GdipSetStringFormatAlign(centre, StringAlignmentCenter);
  Clear();
  Draw(u"A much wider first line\nab", box, centre);
  int firstLeft = kW, secondLeft = kW;
  // Walks the columns from the left and notes the first one with ink in the band of each line. kW
  // stands for not found yet, and the second band starts a row lower to stay clear of the first
  // line.
  for (int x = 0; x < kW; ++x) {
    if (firstLeft == kW && Ink(x, 0, x + 1, static_cast<int>(lineHeight_))) firstLeft = x;
    if (secondLeft == kW && Ink(x, static_cast<int>(lineHeight_) + 1, x + 1, kH)) secondLeft = x;
  }
  EXPECT_GT(secondLeft, firstLeft + 40);
  // Without a width the text centres on the point.
  Clear();
  Draw(u"Mid", RectF{120, 10, 0, 0}, centre);
  // Ink on both sides of x = 120 and none more than 20 pixels away shows that the point is the
  // middle of the text and not its start.
  EXPECT_GT(Ink(100, 0, 120, kH), 0);
  EXPECT_GT(Ink(120, 0, 140, kH), 0);
  EXPECT_EQ(Ink(0, 0, 100, kH) + Ink(140, 0, kW, kH), 0);
  GdipDeleteStringFormat(centre);
}

TEST_F(StringLayout, ClippedToTheRectangleUnlessNoClip) {
  // Wrapping is off in both formats so that the label has to run out of the narrow box on the
  // right.
  GpStringFormat* clip = Format(StringFormatFlagsNoWrap);
  GpStringFormat* noClip = Format(StringFormatFlagsNoWrap | StringFormatFlagsNoClip);
  RectF box{20, 20, 30, 15};
  Draw(u"Overflowing label text", box, clip);
  EXPECT_GT(Ink(), 0);
  // The box has whole-pixel edges, so no slack is needed here: the clip has to cut exactly there.
  EXPECT_EQ(InkOutside(box), 0);
  Clear();
  Draw(u"Overflowing label text", box, noClip);
  EXPECT_GT(InkOutside(box), 20);
  // A position that is not a number is refused, and the graphics keeps drawing.
  RectF nowhere{NAN, 0, 10, 10};
  // The drawings after this one use the same graphics with the clipping format, to show that the
  // refused call left nothing behind that blocks them.
  EXPECT_EQ(GdipDrawString(g_, W(u"x"), -1, font_, &nowhere, clip, black_), InvalidParameter);
  Clear();
  Draw(u"Overflowing label text", box, clip);
  EXPECT_GT(Ink(), 0);
  GdipDeleteStringFormat(clip);
  GdipDeleteStringFormat(noClip);
}

TEST_F(StringLayout, GenericFormatsAndClones) {
  GpStringFormat* typo = nullptr;
  GpStringFormat* def = nullptr;
  ASSERT_EQ(GdipStringFormatGetGenericTypographic(&typo), Ok);
  ASSERT_EQ(GdipStringFormatGetGenericDefault(&def), Ok);
  // Starts at -1 so that a getter that writes nothing cannot pass for one that answers 0.
  INT flags = -1;
  StringTrimming trimming;
  GdipGetStringFormatFlags(typo, &flags);
  EXPECT_EQ(flags, StringFormatFlagsNoFitBlackBox | StringFormatFlagsLineLimit | StringFormatFlagsNoClip);
  GdipGetStringFormatTrimming(typo, &trimming);
  EXPECT_EQ(trimming, StringTrimmingNone);
  GdipGetStringFormatFlags(def, &flags);
  EXPECT_EQ(flags, 0);
  GdipGetStringFormatTrimming(def, &trimming);
  EXPECT_EQ(trimming, StringTrimmingCharacter);
  GpStringFormat* fresh = Format(0, StringTrimmingCharacter);
  GdipSetStringFormatTrimming(fresh, StringTrimmingCharacter);
  RectF open{0, 0, 0, 0};
  // Typographic text has no padding; the default format equals no format at all.
  EXPECT_LT(Measure(u"Bass", open, typo).box.Width, Measure(u"Bass", open, def).box.Width);
  // A null format has to take the same path as the generic default one, padding included.
  EXPECT_EQ(Measure(u"Bass", open, def).box.Width, Measure(u"Bass", open, nullptr).box.Width);
  // The generic objects are shared: asking again gives the same one, deleting does nothing.
  GpStringFormat* again = nullptr;
  GdipStringFormatGetGenericTypographic(&again);
  EXPECT_EQ(again, typo);
  EXPECT_EQ(GdipDeleteStringFormat(again), Ok);
  // Reads through the old pointer after the delete, which works only because the shared object was
  // not freed.
  GdipGetStringFormatFlags(typo, &flags);
  EXPECT_EQ(flags, StringFormatFlagsNoFitBlackBox | StringFormatFlagsLineLimit | StringFormatFlagsNoClip);
  // A clone is independent and keeps the missing padding.
  GpStringFormat* clone = nullptr;
  ASSERT_EQ(GdipCloneStringFormat(typo, &clone), Ok);
  GdipSetStringFormatFlags(clone, flags | StringFormatFlagsNoWrap | StringFormatFlagsMeasureTrailingSpaces);
  GdipGetStringFormatFlags(typo, &flags);
  EXPECT_EQ(flags & StringFormatFlagsNoWrap, 0);
  // The added flags do not affect one short word without spaces, so equal widths show that the
  // lack of padding was cloned although no flag stands for it.
  EXPECT_EQ(Measure(u"Bass", open, clone).box.Width, Measure(u"Bass", open, typo).box.Width);
  // Bad arguments.
  EXPECT_EQ(GdipSetStringFormatTrimming(clone, static_cast<StringTrimming>(6)), InvalidParameter);
  EXPECT_EQ(GdipSetStringFormatTrimming(nullptr, StringTrimmingWord), InvalidParameter);
  EXPECT_EQ(GdipGetStringFormatTrimming(clone, nullptr), InvalidParameter);
  EXPECT_EQ(GdipCloneStringFormat(nullptr, &clone), InvalidParameter);
  EXPECT_EQ(GdipSetStringFormatHotkeyPrefix(clone, 3), InvalidParameter);
  EXPECT_EQ(GdipSetStringFormatAlign(clone, static_cast<StringAlignment>(3)), InvalidParameter);
  RectF out{};
  // Only -1 stands for a terminated string; other negative lengths are refused.
  EXPECT_EQ(GdipMeasureString(g_, W(u"a"), -2, font_, &open, nullptr, &out, nullptr, nullptr), InvalidParameter);
  EXPECT_EQ(GdipMeasureString(g_, W(u"a"), 1, font_, nullptr, nullptr, &out, nullptr, nullptr), InvalidParameter);
  GdipDeleteStringFormat(clone);
  GdipDeleteStringFormat(fresh);
}

TEST_F(StringLayout, RenderingHints) {
  // Starts from a value other than the expected one, so the check fails if nothing is written.
  TextRenderingHint hint = TextRenderingHintClearTypeGridFit;
  ASSERT_EQ(GdipGetTextRenderingHint(g_, &hint), Ok);
  EXPECT_EQ(hint, TextRenderingHintSystemDefault);
  // Single-bit text has only fully covered or empty pixels; anti-aliased text has edges.
  auto partial = [&] {
    // Counts pixels that are neither empty nor fully opaque. Text in one bit per pixel must have
    // none.
    int n = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) n += Alpha(x, y) != 0 && Alpha(x, y) != 255;
    return n;
  };
  ASSERT_EQ(GdipSetTextRenderingHint(g_, TextRenderingHintSingleBitPerPixelGridFit), Ok);
  GdipGetTextRenderingHint(g_, &hint);
  EXPECT_EQ(hint, TextRenderingHintSingleBitPerPixelGridFit);
  Draw(u"Bass boost", RectF{10, 10, 0, 0}, typo_);
  EXPECT_GT(Ink(), 20);
  EXPECT_EQ(partial(), 0);
  Clear();
  GdipSetTextRenderingHint(g_, TextRenderingHintAntiAlias);
  Draw(u"Bass boost", RectF{10, 10, 0, 0}, typo_);
  EXPECT_GT(partial(), 20);
  EXPECT_EQ(GdipSetTextRenderingHint(g_, static_cast<TextRenderingHint>(6)), InvalidParameter);
  EXPECT_EQ(GdipGetTextRenderingHint(g_, nullptr), InvalidParameter);
}

TEST_F(StringLayout, HotkeysAndFontLines) {
  RectF open{0, 0, 0, 0};
  GpStringFormat* f = nullptr;
  GdipCloneStringFormat(typo_, &f);
  INT prefix = -1;
  GdipGetStringFormatHotkeyPrefix(f, &prefix);
  EXPECT_EQ(prefix, HotkeyPrefixNone);
  // Measured while prefixes are off, so the ampersand counts as an ordinary character and makes
  // the text wider.
  const REAL literal = Measure(u"&Bass", open, f).box.Width;
  GdipSetStringFormatHotkeyPrefix(f, HotkeyPrefixHide);
  EXPECT_NEAR(Measure(u"&Bass", open, f).box.Width, Width(u"Bass"), 0.01);
  // A doubled ampersand stands for one literal one. The expected width comes from typo_, which
  // leaves prefixes alone.
  EXPECT_NEAR(Measure(u"R&&B", open, f).box.Width, Width(u"R&B"), 0.01);
  EXPECT_GT(literal, Width(u"Bass"));
  Draw(u"&Bass", RectF{10, 10, 0, 0}, f);
  int l, t, r, hidden;
  // Only the bottom edge is of interest: it is the lowest row of the letters without an underline.
  InkBounds(l, t, r, hidden);
  Clear();
  GdipSetStringFormatHotkeyPrefix(f, HotkeyPrefixShow);
  EXPECT_NEAR(Measure(u"&Bass", open, f).box.Width, Width(u"Bass"), 0.01);
  Draw(u"&Bass", RectF{10, 10, 0, 0}, f);
  int shown;
  InkBounds(l, t, r, shown);
  EXPECT_GT(shown, hidden) << "the hotkey is underlined";
  // The rows between the two bottoms hold nothing but the underline, and it has to lie below the B
  // at the start.
  EXPECT_GT(Ink(10, hidden, 16, shown), 0);
  // Starts after \"Ba\" and not after \"B\", which leaves room for an underline slightly wider
  // than its letter.
  EXPECT_EQ(Ink(static_cast<int>(10 + Width(u"Ba")) + 1, hidden, kW, shown), 0) << "only the hotkey";
  GdipDeleteStringFormat(f);

  // Underlined and struck-out fonts draw their lines along the whole text.
  Clear();
  // The letter o neither rises nor hangs far, so a line below the text changes the bottom edge and
  // one through the middle does not.
  Draw(u"oooo", RectF{10, 10, 0, 0}, typo_);
  int plainTop, plainBottom;
  InkBounds(l, plainTop, r, plainBottom);
  const int plainInk = Ink();
  for (INT style : {FontStyleUnderline, FontStyleStrikeout}) {
    GpFont* lined = nullptr;
    ASSERT_EQ(GdipCreateFont(family_, 12, style, UnitPixel, &lined), Ok);
    Clear();
    RectF at{10, 10, 0, 0};
    // Calls the API directly because Draw uses the fixture's plain font.
    ASSERT_EQ(GdipDrawString(g_, W(u"oooo"), -1, lined, &at, typo_, black_), Ok);
    int top, bottom;
    InkBounds(l, top, r, bottom);
    if (style == FontStyleUnderline) {
      EXPECT_GT(bottom, plainBottom);
      // The columns of the fourth letter lie between the widths of three and four letters. Ink
      // there shows that the line runs to the end of the text.
      const int lastFrom = static_cast<int>(std::ceil(10 + Width(u"ooo")));
      const int lastTo = static_cast<int>(10 + Width(u"oooo"));
      EXPECT_GT(Ink(10, plainBottom, 12, bottom), 0) << "under the first letter";
      EXPECT_GT(Ink(lastFrom, plainBottom, lastTo, bottom), 0) << "under the last letter";
    } else {
      // The strike-out line crosses the letters, so the bounds stay put and only the amount of ink
      // grows.
      EXPECT_EQ(bottom, plainBottom);
      EXPECT_GT(Ink(), plainInk);
    }
    GdipDeleteFont(lined);
  }
}

TEST_F(StringLayout, FontAndFamilyMetrics) {
  UINT16 em = 0, ascent = 0, descent = 0, spacing = 0;
  ASSERT_EQ(GdipGetEmHeight(family_, FontStyleRegular, &em), Ok);
  ASSERT_EQ(GdipGetCellAscent(family_, FontStyleRegular, &ascent), Ok);
  ASSERT_EQ(GdipGetCellDescent(family_, FontStyleRegular, &descent), Ok);
  ASSERT_EQ(GdipGetLineSpacing(family_, FontStyleRegular, &spacing), Ok);
  EXPECT_EQ(em, 2048);
  EXPECT_GT(ascent, descent);
  EXPECT_GE(spacing, ascent + descent);
  EXPECT_GT(spacing, em);
  // The family metrics are in design units, so the line height is the size times spacing over em.
  EXPECT_NEAR(lineHeight_, 12.0 * spacing / em, 1e-3);
  EXPECT_EQ(Measure(u"a\nb", RectF{0, 0, 0, 0}, typo_).box.Height, 2 * lineHeight_);

  WCHAR name[LF_FACESIZE];
  ASSERT_EQ(GdipGetFamilyName(family_, name, 0), Ok);
  EXPECT_EQ(std::u16string(name), u"Tahoma");
  GpFontFamily* sans = nullptr;
  GdipGetGenericFontFamilySansSerif(&sans);
  GdipGetFamilyName(sans, name, 0);
  EXPECT_EQ(std::u16string(name), u"Microsoft Sans Serif");
  GpFontFamily* clone = nullptr;
  ASSERT_EQ(GdipCloneFontFamily(sans, &clone), Ok);
  // The clone has to stay usable after the handle it came from is given up.
  GdipDeleteFontFamily(sans);
  GdipGetFamilyName(clone, name, 0);
  EXPECT_EQ(std::u16string(name), u"Microsoft Sans Serif");
  GdipDeleteFontFamily(clone);
  BOOL available = FALSE;
  EXPECT_EQ(GdipIsStyleAvailable(family_, FontStyleBoldItalic, &available), Ok);
  EXPECT_TRUE(available);

  // A point font is 4/3 as tall in pixels; its unit, size and style read back.
  GpFont* points = nullptr;
  // 9 points at 96 dots per inch are 9 * 96 / 72 = 12 pixels, so this font must be as tall as the
  // fixture's.
  ASSERT_EQ(GdipCreateFont(family_, 9, FontStyleBold | FontStyleUnderline, UnitPoint, &points), Ok);
  REAL h = 0;
  GdipGetFontHeight(points, g_, &h);
  EXPECT_NEAR(h, lineHeight_, 1e-3);
  Unit unit;
  INT style;
  GdipGetFontUnit(points, &unit);
  GdipGetFontStyle(points, &style);
  EXPECT_EQ(unit, UnitPoint);
  EXPECT_EQ(style, FontStyleBold | FontStyleUnderline);
  LOGFONTW lf{};
  ASSERT_EQ(GdipGetLogFontW(points, g_, &lf), Ok);
  // A negative height in a LOGFONT stands for the em size and not the cell height, so 12 pixels
  // appear as -12.
  EXPECT_EQ(lf.lfHeight, -12);
  EXPECT_EQ(lf.lfWeight, FW_BOLD);
  EXPECT_EQ(lf.lfUnderline, 1);
  EXPECT_EQ(std::u16string(lf.lfFaceName), u"Tahoma");
  HDC dc = CreateCompatibleDC(nullptr);
  GpFont* fromLog = nullptr;
  ASSERT_EQ(GdipCreateFontFromLogfontW(dc, &lf, &fromLog), Ok);
  REAL size = 0;
  GdipGetFontSize(fromLog, &size);
  // The size comes back in pixels, so the 9 points have become 12 on the way through the LOGFONT.
  EXPECT_EQ(size, 12);
  GdipGetFontStyle(fromLog, &style);
  EXPECT_EQ(style, FontStyleBold | FontStyleUnderline);
  GpFont* copy = nullptr;
  ASSERT_EQ(GdipCloneFont(fromLog, &copy), Ok);
  GpFontFamily* fam = nullptr;
  ASSERT_EQ(GdipGetFamily(copy, &fam), Ok);
  GdipGetFamilyName(fam, name, 0);
  EXPECT_EQ(std::u16string(name), u"Tahoma");
  RectF open{0, 0, 0, 0}, a{}, b{};
  GdipMeasureString(g_, W(u"Bass"), -1, points, &open, nullptr, &a, nullptr, nullptr);
  GdipMeasureString(g_, W(u"Bass"), -1, copy, &open, nullptr, &b, nullptr, nullptr);
  EXPECT_NEAR(a.Width, b.Width, 1e-3) << "9 pt and 12 px are the same size";
  GdipDeleteFontFamily(fam);
  GdipDeleteFont(copy);
  GdipDeleteFont(fromLog);
  GdipDeleteFont(points);

  // A font from a DC's selected font.
  LOGFONTW gdi{};
  gdi.lfHeight = -16;
  gdi.lfItalic = 1;
  // The size of the literal includes its terminator: 16 units of 2 bytes, 32 bytes in all, which
  // fit the 32-unit face name.
  std::memcpy(gdi.lfFaceName, u"Times New Roman", sizeof u"Times New Roman");
  HFONT hf = CreateFontIndirectW(&gdi);
  HGDIOBJ old = SelectObject(dc, hf);
  GpFont* fromDc = nullptr;
  ASSERT_EQ(GdipCreateFontFromDC(dc, &fromDc), Ok);
  GdipGetFontSize(fromDc, &size);
  GdipGetFontStyle(fromDc, &style);
  EXPECT_EQ(size, 16);
  EXPECT_EQ(style, FontStyleItalic);
  GdipDeleteFont(fromDc);
  // The old font is selected back before the new one is deleted, since GDI does not delete an
  // object that is still selected.
  SelectObject(dc, old);
  DeleteObject(hf);
  DeleteDC(dc);
  EXPECT_EQ(GdipCreateFontFromDC(nullptr, &fromDc), InvalidParameter);

  // Pixel fonts keep their pixel size under a page unit: in points they measure 3/4.
  RectF inPixels{}, inPoints{};
  GdipMeasureString(g_, W(u"Bass"), -1, font_, &open, typo_, &inPixels, nullptr, nullptr);
  // One pixel at 96 dots per inch is 0.75 points, so widths and line height shrink by that factor
  // while the font itself is unchanged.
  ASSERT_EQ(GdipSetPageUnit(g_, UnitPoint), Ok);
  GdipMeasureString(g_, W(u"Bass"), -1, font_, &open, typo_, &inPoints, nullptr, nullptr);
  GdipGetFontHeight(font_, g_, &h);
  // Puts the default unit back before anything else uses the graphics.
  GdipSetPageUnit(g_, UnitDisplay);
  EXPECT_NEAR(inPoints.Width, inPixels.Width * 0.75, 1e-3);
  EXPECT_NEAR(h, lineHeight_ * 0.75, 1e-3);
  EXPECT_EQ(GdipGetFamilyName(nullptr, name, 0), InvalidParameter);
  EXPECT_EQ(GdipGetEmHeight(family_, 0, nullptr), InvalidParameter);
  EXPECT_EQ(GdipGetLogFontW(font_, nullptr, &lf), InvalidParameter);
}

}  // namespace
