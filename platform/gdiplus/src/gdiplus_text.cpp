// GDI+ fonts and text through cairo's FreeType and fontconfig fonts: DejaVu faces
// stand in for the Windows faces. A string's width is the sum of its characters'
// advances (unhinted, no kerning, as cairo places them when drawing), so measurement is
// the same on every run, grows with the string, and any part of a line measures the
// same wherever the line is cut. Lines wrap and trim through the line breaker shared
// with gdi32's DrawTextW.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/text/cairo_text.h"
#include "platform/text/measurer.h"
#include "platform/gdi_objects.h"
#include "gdiplus_internal.h"
#include "platform/text/text_layout.h"
#include "platform/text_draw_test.h"

using namespace Gdiplus;

namespace platform::gdiplus {
namespace {

struct FontFamily : GpFontFamily {
  std::string face;  // fontconfig family
  std::u16string name;  // what GdipGetFamilyName answers
};
struct Font : GpFont {
  std::string face;
  std::u16string family;
  REAL emSize = 0;
  Unit unit = UnitPoint;
  INT style = 0;
  // The em in pixels at 96 dpi (world units count as pixels).
  double Pixels() const {
    switch (unit) {
      case UnitPoint: return emSize * 96.0 / 72.0;
      case UnitInch: return emSize * 96.0;
      case UnitDocument: return emSize * 96.0 / 300.0;
      case UnitMillimeter: return emSize * 96.0 / 25.4;
      default: return emSize;
    }
  }
};
struct StringFormat : GpStringFormat {
  INT flags = 0;
  StringAlignment align = StringAlignmentNear, lineAlign = StringAlignmentNear;
  StringTrimming trimming = StringTrimmingCharacter;
  INT hotkey = HotkeyPrefixNone;
  bool typographic = false;  // no padding around the lines
  bool shared = false;  // one of the generic formats: never deleted
};

std::u16string Lower(const WCHAR* s) {
  std::u16string out;
  for (; s && *s; ++s) out += (*s >= u'A' && *s <= u'Z') ? static_cast<char16_t>(*s + 32) : *s;
  return out;
}

// The faces the program names, and the DejaVu face that draws each.
struct FaceEntry {
  const char16_t* name;
  const char* face;
};
constexpr FaceEntry kFaces[] = {
    {u"Tahoma", "DejaVu Sans"},          {u"MS Shell Dlg 2", "DejaVu Sans"},
    {u"MS Shell Dlg", "DejaVu Sans"},    {u"SimSun", "DejaVu Sans"},
    {u"Arial", "DejaVu Sans"},           {u"Segoe UI", "DejaVu Sans"},
    {u"Microsoft Sans Serif", "DejaVu Sans"}, {u"Times New Roman", "DejaVu Serif"},
    {u"Courier New", "DejaVu Sans Mono"}, {u"DejaVu Sans", "DejaVu Sans"},
    {u"DejaVu Serif", "DejaVu Serif"},   {u"DejaVu Sans Mono", "DejaVu Sans Mono"},
};
const FaceEntry* FaceFor(const std::u16string& lowered) {
  for (const FaceEntry& e : kFaces) {
    std::u16string n;
    for (const char16_t* p = e.name; *p; ++p) n += (*p >= u'A' && *p <= u'Z') ? static_cast<char16_t>(*p + 32) : *p;
    if (n == lowered) return &e;
  }
  return nullptr;
}
const FaceEntry& GenericSans() { return kFaces[6]; }
const FaceEntry& GenericSerif() { return kFaces[7]; }
const FaceEntry& GenericMono() { return kFaces[8]; }

FontFamily* NewFamily(const FaceEntry& e) {
  auto* f = new FontFamily;
  f->face = e.face;
  f->name = e.name;
  return f;
}

std::string Utf8(const WCHAR* s, INT length) {
  size_t n = length < 0 ? std::char_traits<char16_t>::length(s) : static_cast<size_t>(length);
  return platform::text::Utf8(std::u16string_view(s, n));
}
std::string Utf8(std::u16string_view s) { return platform::text::Utf8(s); }

void UseFace(cairo_t* cr, const std::string& face, INT style, double pixels) {
  platform::text::SelectUnhintedFace(cr, face.c_str(), (style & FontStyleItalic) != 0, (style & FontStyleBold) != 0,
                                     pixels);
}

// Pixels per world unit of the graphics' page transform (1 without a graphics).
double PagePixels(const Graphics* g) {
  if (!g) return 1;
  double k = 1;
  switch (g->pageUnit) {
    case UnitPoint: k = 96.0 / 72.0; break;
    case UnitInch: k = 96.0; break;
    case UnitDocument: k = 96.0 / 300.0; break;
    case UnitMillimeter: k = 96.0 / 25.4; break;
    default: break;
  }
  return k * g->pageScale;
}
// The font's em in the graphics' world units: a world-unit size as it is, any other
// unit converted through the page transform.
double EmIn(const Font& f, const Graphics* g) {
  return f.unit == UnitWorld ? f.emSize : f.Pixels() / PagePixels(g);
}

using platform::text::ScratchContext;

// Family metrics in design units of a 2048-unit em, as the TrueType faces hold them.
constexpr double kDesignEm = 2048;
struct DesignMetrics {
  double ascent, descent, lineSpacing;
};
DesignMetrics FamilyMetrics(const std::string& face, INT style) {
  static std::mutex lock;
  static std::unordered_map<std::string, DesignMetrics> known;
  std::string key = face + '/' + std::to_string(style & FontStyleBoldItalic);
  {
    std::lock_guard lk(lock);
    auto it = known.find(key);
    if (it != known.end()) return it->second;
  }
  cairo_t* cr = ScratchContext();
  UseFace(cr, face, style, kDesignEm);
  cairo_font_extents_t fe;
  cairo_font_extents(cr, &fe);
  DesignMetrics d{std::round(fe.ascent), std::round(fe.descent),
                  std::max(std::round(fe.height), std::round(fe.ascent) + std::round(fe.descent))};
  std::lock_guard lk(lock);
  known.emplace(key, d);
  return d;
}

// Character advances of one font (shared with gdi32's text, kept per face and size
// for the process) and its line metrics from the family's design units. Unhinted
// advances grow in proportion to the size, so an em past what a face can be set to is
// measured at the design em and scaled.
class Measurer {
 public:
  Measurer(const Font& f, double em)
      : scale_(em > kLargestFaceEm ? em / kDesignEm : 1),
        face_(f.face, (f.style & FontStyleItalic) != 0, (f.style & FontStyleBold) != 0,
              em > kLargestFaceEm ? kDesignEm : em) {
    DesignMetrics d = FamilyMetrics(f.face, f.style);
    double scale = em / kDesignEm;
    ascent_ = d.ascent * scale;
    lineHeight_ = d.lineSpacing * scale;
  }
  double Advance(uint32_t c) const { return face_.Advance(c) * scale_; }
  // The glyph of a code point, where advances are the face's own (not scaled from the
  // design em).
  bool Glyph(uint32_t c, unsigned long* index) const { return scale_ == 1 && face_.Glyph(c, index); }
  double lineHeight() const { return lineHeight_; }
  double ascent() const { return ascent_; }

 private:
  double scale_;
  platform::text::Measurer face_;
  double ascent_ = 0, lineHeight_ = 0;
};

template <class F>
void ForEachCodePoint(std::u16string_view s, F f) {
  platform::text::Measurer::ForEachCodePoint(s, f);
}

// A line as shown: the text without hotkey prefixes, its width, and the span of the
// hotkey character when it is underlined.
struct ShownText {
  std::u16string text;
  double width = 0;
  double underlineFrom = 0, underlineTo = -1;
};
ShownText Show(Measurer& m, std::u16string_view src, INT hotkey) {
  ShownText out;
  if (hotkey == HotkeyPrefixNone) {
    // Every unit is shown: the text as it is, the width summed as below.
    out.text.assign(src);
    ForEachCodePoint(src, [&](size_t, uint32_t c) { out.width += m.Advance(c); });
    return out;
  }
  out.text.reserve(src.size());
  bool prefixed = false;
  ForEachCodePoint(src, [&](size_t at, uint32_t c) {
    if (hotkey != HotkeyPrefixNone && c == u'&' && !prefixed) {
      prefixed = true;
      return;
    }
    bool mark = prefixed && c != u'&' && hotkey == HotkeyPrefixShow;
    prefixed = false;
    double adv = m.Advance(c);
    if (mark) {
      out.underlineFrom = out.width;
      out.underlineTo = out.width + adv;
    }
    out.text.append(src.substr(at, c >= 0x10000 ? 2 : 1));
    out.width += adv;
  });
  return out;
}

// Show's width alone, summed the same way, without making the text.
double ShownWidth(Measurer& m, std::u16string_view src, INT hotkey) {
  double width = 0;
  bool prefixed = false;
  ForEachCodePoint(src, [&](size_t, uint32_t c) {
    if (hotkey != HotkeyPrefixNone && c == u'&' && !prefixed) {
      prefixed = true;
      return;
    }
    prefixed = false;
    width += m.Advance(c);
  });
  return width;
}

const StringFormat& DefaultFormat() {
  static StringFormat f;
  return f;
}

struct PlacedLine {
  ShownText shown;
  double x, y;  // left end of the text and top of the line
};
struct Layout {
  std::vector<PlacedLine> lines;
  double ascent = 0, lineHeight = 0;
  RectF box{};
  INT fitted = 0;
};

text::Trim TrimOf(StringTrimming t) {
  switch (t) {
    case StringTrimmingCharacter: return text::Trim::Character;
    case StringTrimmingWord: return text::Trim::Word;
    case StringTrimmingEllipsisCharacter: return text::Trim::EllipsisCharacter;
    case StringTrimmingEllipsisWord: return text::Trim::EllipsisWord;
    case StringTrimmingEllipsisPath: return text::Trim::EllipsisPath;
    default: return text::Trim::None;
  }
}

double AlignFactor(StringAlignment a) { return a == StringAlignmentCenter ? 0.5 : a == StringAlignmentFar ? 1.0 : 0.0; }

// Lays the string out in the layout rectangle. A width or height of 0 (or less) leaves
// that direction unlimited; lines then align around the rectangle's edge point. Lines
// wrap at spaces (words wider than a line split between characters) unless
// StringFormatFlagsNoWrap; lines below the rectangle are dropped, the last one partly
// visible kept unless StringFormatFlagsLineLimit. The trimming cuts the last line when
// text is dropped after it, and every unwrapped line wider than the rectangle.
Layout LayOut(const Font& font, double em, std::u16string_view s, const RectF& rect, const StringFormat& sf) {
  Measurer m(font, em);
  Layout out;
  out.ascent = m.ascent();
  out.lineHeight = m.lineHeight();
  out.box = RectF{rect.X, rect.Y, 0, 0};
  if (s.empty()) return out;
  const bool trailing = sf.flags & StringFormatFlagsMeasureTrailingSpaces;
  const double pad = sf.typographic ? 0 : em / 6.0;
  // Sizes that are not finite numbers limit nothing either.
  const bool limitedW = rect.Width > 0 && std::isfinite(rect.Width);
  const bool limitedH = rect.Height > 0 && std::isfinite(rect.Height);
  const double avail = rect.Width - 2 * pad;
  text::WidthFn width = [&](std::u16string_view piece) { return ShownWidth(m, piece, sf.hotkey); };

  text::BreakOptions o;
  o.wrap = limitedW && !(sf.flags & StringFormatFlagsNoWrap);
  o.width = avail;
  o.finalBreakMakesLine = true;
  std::vector<text::Line> lines = text::BreakLines(s, o, width);

  size_t visible = lines.size();
  if (limitedH && m.lineHeight() > 0 && rect.Height < m.lineHeight() * static_cast<double>(lines.size())) {
    double fit = rect.Height / m.lineHeight() + 1e-6;
    size_t whole = static_cast<size_t>(std::floor(fit));
    size_t some = static_cast<size_t>(std::ceil(fit - 2e-6));
    visible = std::min(visible, (sf.flags & StringFormatFlagsLineLimit) ? whole : some);
  }
  const text::Trim trim = TrimOf(sf.trimming);
  out.fitted = visible ? static_cast<INT>(lines[visible - 1].next) : 0;
  double left = 1e300, right = -1e300;
  for (size_t i = 0; i < visible; ++i) {
    const text::Line& l = lines[i];
    size_t end = trailing && l.paragraphEnd ? l.spaceEnd : l.end;
    std::u16string_view src = s.substr(l.begin, end - l.begin);
    std::u16string rest;
    bool last = i + 1 == visible;
    if (last && visible < lines.size() && trim != text::Trim::None && limitedW) {
      // Text follows below the rectangle: the rest of the paragraph, cut to the line.
      size_t j = i;
      while (!lines[j].paragraphEnd) ++j;
      size_t restEnd = trailing ? lines[j].spaceEnd : lines[j].end;
      rest.assign(s.substr(l.begin, restEnd - l.begin));
      src = rest;
    }
    std::u16string line(src);
    if (limitedW && trim != text::Trim::None && (!o.wrap || !rest.empty())) {
      text::Trimmed t = text::TrimLine(src, avail, trim, u"\u2026", u"\\/", width);
      if (t.cut) {
        line = std::move(t.text);
        if (last) out.fitted = static_cast<INT>(l.begin + t.shown);
      }
    }
    PlacedLine pl{Show(m, line, sf.hotkey), 0, 0};
    double w = pl.shown.width;
    if (limitedW) pl.x = rect.X + pad + (avail - w) * AlignFactor(sf.align);
    else pl.x = rect.X + pad - (w + 2 * pad) * AlignFactor(sf.align);
    left = std::min(left, pl.x - pad);
    right = std::max(right, pl.x + w + pad);
    out.lines.push_back(std::move(pl));
  }
  double block = m.lineHeight() * static_cast<double>(visible);
  double top = limitedH ? rect.Y + (rect.Height - block) * AlignFactor(sf.lineAlign)
                        : rect.Y - block * AlignFactor(sf.lineAlign);
  for (size_t i = 0; i < out.lines.size(); ++i) out.lines[i].y = top + m.lineHeight() * static_cast<double>(i);
  if (out.lines.empty()) return out;
  double bottom = top + block;
  // The box never reaches outside the layout rectangle in a limited direction.
  if (limitedW) {
    left = std::max<double>(left, rect.X);
    right = std::min<double>(right, rect.X + rect.Width);
  }
  if (limitedH) {
    top = std::max<double>(top, rect.Y);
    bottom = std::min<double>(bottom, rect.Y + rect.Height);
  }
  out.box = RectF{static_cast<REAL>(left), static_cast<REAL>(top), static_cast<REAL>(std::max(0.0, right - left)),
                  static_cast<REAL>(std::max(0.0, bottom - top))};
  return out;
}

const StringFormat& FormatOr(const GpStringFormat* f) {
  return f ? *static_cast<const StringFormat*>(f) : DefaultFormat();
}

}  // namespace
}  // namespace platform::gdiplus

namespace platform::gdiplus {
std::string Utf8Of(const WCHAR* s, INT length) { return Utf8(s, length); }
const char* FaceOfFamily(const GpFontFamily* family) { return static_cast<const FontFamily*>(family)->face.c_str(); }
}  // namespace platform::gdiplus

using namespace platform::gdiplus;

namespace Gdiplus::DllExports {

// ---- Families ----------------------------------------------------------------------------

GpStatus WINAPI GdipCreateFontFamilyFromName(const WCHAR* name, void*, GpFontFamily** family) {
  if (!name || !family) return InvalidParameter;
  *family = nullptr;
  const FaceEntry* e = FaceFor(Lower(name));
  if (!e) return FontFamilyNotFound;
  *family = NewFamily(*e);
  return Ok;
}
GpStatus WINAPI GdipGetGenericFontFamilySansSerif(GpFontFamily** family) {
  if (!family) return InvalidParameter;
  *family = NewFamily(GenericSans());
  return Ok;
}
GpStatus WINAPI GdipGetGenericFontFamilySerif(GpFontFamily** family) {
  if (!family) return InvalidParameter;
  *family = NewFamily(GenericSerif());
  return Ok;
}
GpStatus WINAPI GdipGetGenericFontFamilyMonospace(GpFontFamily** family) {
  if (!family) return InvalidParameter;
  *family = NewFamily(GenericMono());
  return Ok;
}
GpStatus WINAPI GdipDeleteFontFamily(GpFontFamily* family) {
  if (!family) return InvalidParameter;
  delete family;
  return Ok;
}
GpStatus WINAPI GdipCloneFontFamily(GpFontFamily* family, GpFontFamily** clone) {
  if (!family || !clone) return InvalidParameter;
  *clone = new FontFamily(*static_cast<FontFamily*>(family));
  return Ok;
}
GpStatus WINAPI GdipGetFamilyName(const GpFontFamily* family, WCHAR name[LF_FACESIZE], LANGID) {
  if (!family || !name) return InvalidParameter;
  const std::u16string& n = static_cast<const FontFamily*>(family)->name;
  size_t len = std::min<size_t>(n.size(), LF_FACESIZE - 1);
  std::copy(n.begin(), n.begin() + static_cast<std::ptrdiff_t>(len), name);
  name[len] = 0;
  return Ok;
}
GpStatus WINAPI GdipIsStyleAvailable(const GpFontFamily* family, INT, BOOL* available) {
  if (!family || !available) return InvalidParameter;
  *available = TRUE;  // every face has bold, oblique and both; lines are drawn for any face
  return Ok;
}
GpStatus WINAPI GdipGetEmHeight(const GpFontFamily* family, INT, UINT16* em) {
  if (!family || !em) return InvalidParameter;
  *em = static_cast<UINT16>(kDesignEm);
  return Ok;
}
GpStatus WINAPI GdipGetCellAscent(const GpFontFamily* family, INT style, UINT16* ascent) {
  if (!family || !ascent) return InvalidParameter;
  *ascent = static_cast<UINT16>(FamilyMetrics(static_cast<const FontFamily*>(family)->face, style).ascent);
  return Ok;
}
GpStatus WINAPI GdipGetCellDescent(const GpFontFamily* family, INT style, UINT16* descent) {
  if (!family || !descent) return InvalidParameter;
  *descent = static_cast<UINT16>(FamilyMetrics(static_cast<const FontFamily*>(family)->face, style).descent);
  return Ok;
}
GpStatus WINAPI GdipGetLineSpacing(const GpFontFamily* family, INT style, UINT16* spacing) {
  if (!family || !spacing) return InvalidParameter;
  *spacing = static_cast<UINT16>(FamilyMetrics(static_cast<const FontFamily*>(family)->face, style).lineSpacing);
  return Ok;
}

// ---- Fonts -------------------------------------------------------------------------------

GpStatus WINAPI GdipCreateFont(const GpFontFamily* family, REAL emSize, INT style, Unit unit, GpFont** font) {
  if (!font) return InvalidParameter;
  *font = nullptr;
  if (!family || !(emSize > 0) || emSize > 10000 || unit == UnitDisplay || unit < UnitWorld || unit > UnitMillimeter)
    return InvalidParameter;
  auto* f = new Font;
  const auto* fam = static_cast<const FontFamily*>(family);
  f->face = fam->face;
  f->family = fam->name;
  f->emSize = emSize;
  f->unit = unit;
  f->style = style;
  *font = f;
  return Ok;
}
GpStatus WINAPI GdipCreateFontFromLogfontW(HDC hdc, const LOGFONTW* lf, GpFont** font) {
  if (!hdc || !lf || !font) return InvalidParameter;
  *font = nullptr;
  {
    namespace gdi = platform::win32::gdi;
    std::lock_guard lk(gdi::Lock());
    if (!gdi::FindDc(hdc)) return InvalidParameter;
  }
  std::u16string face;
  for (int i = 0; i < LF_FACESIZE && lf->lfFaceName[i]; ++i) face += lf->lfFaceName[i];
  const FaceEntry* e = FaceFor(Lower(face.c_str()));
  if (!e) e = &GenericSans();  // the font mapper's choice for an unknown face
  auto* f = new Font;
  f->face = e->face;
  f->family = e->name;
  // A negative height is the em, a positive one the cell (taken as 1.2 em, as gdi32 does).
  f->emSize = lf->lfHeight < 0 ? static_cast<REAL>(-lf->lfHeight)
                               : lf->lfHeight > 0 ? static_cast<REAL>(lf->lfHeight / 1.2) : 11.0f;
  f->unit = UnitWorld;
  f->style = (lf->lfWeight >= 600 ? FontStyleBold : 0) | (lf->lfItalic ? FontStyleItalic : 0) |
             (lf->lfUnderline ? FontStyleUnderline : 0) | (lf->lfStrikeOut ? FontStyleStrikeout : 0);
  *font = f;
  return Ok;
}
GpStatus WINAPI GdipCreateFontFromDC(HDC hdc, GpFont** font) {
  if (!hdc || !font) return InvalidParameter;
  *font = nullptr;
  LOGFONTW lf{};
  {
    namespace gdi = platform::win32::gdi;
    std::lock_guard lk(gdi::Lock());
    gdi::Dc* dc = gdi::FindDc(hdc);
    if (!dc) return InvalidParameter;
    if (auto* f = gdi::FindAs<gdi::Font>(dc->st.font, gdi::Kind::Font)) lf = f->log;
  }
  if (!lf.lfFaceName[0]) std::memcpy(lf.lfFaceName, u"Tahoma", sizeof u"Tahoma");
  return GdipCreateFontFromLogfontW(hdc, &lf, font);
}
GpStatus WINAPI GdipCloneFont(GpFont* font, GpFont** clone) {
  if (!font || !clone) return InvalidParameter;
  *clone = new Font(*static_cast<Font*>(font));
  return Ok;
}
GpStatus WINAPI GdipDeleteFont(GpFont* font) {
  if (!font) return InvalidParameter;
  delete font;
  return Ok;
}
GpStatus WINAPI GdipGetFamily(GpFont* font, GpFontFamily** family) {
  if (!font || !family) return InvalidParameter;
  const auto* f = static_cast<Font*>(font);
  auto* fam = new FontFamily;
  fam->face = f->face;
  fam->name = f->family;
  *family = fam;
  return Ok;
}
GpStatus WINAPI GdipGetFontSize(GpFont* font, REAL* size) {
  if (!font || !size) return InvalidParameter;
  *size = static_cast<Font*>(font)->emSize;
  return Ok;
}
GpStatus WINAPI GdipGetFontStyle(GpFont* font, INT* style) {
  if (!font || !style) return InvalidParameter;
  *style = static_cast<Font*>(font)->style;
  return Ok;
}
GpStatus WINAPI GdipGetFontUnit(GpFont* font, Unit* unit) {
  if (!font || !unit) return InvalidParameter;
  *unit = static_cast<Font*>(font)->unit;
  return Ok;
}
GpStatus WINAPI GdipGetFontHeightGivenDPI(const GpFont* font, REAL dpi, REAL* height) {
  if (!font || !height) return InvalidParameter;
  const auto* f = static_cast<const Font*>(font);
  double spacing = FamilyMetrics(f->face, f->style).lineSpacing / kDesignEm;
  // World and pixel sizes stay as they are; physical units scale with the resolution.
  double em = f->unit == UnitWorld || f->unit == UnitPixel ? f->emSize : f->Pixels() * dpi / 96.0;
  *height = static_cast<REAL>(em * spacing);
  return Ok;
}
GpStatus WINAPI GdipGetFontHeight(const GpFont* font, const GpGraphics* graphics, REAL* height) {
  if (!graphics) return GdipGetFontHeightGivenDPI(font, 96, height);
  if (!font || !height) return InvalidParameter;
  const auto* f = static_cast<const Font*>(font);
  double spacing = FamilyMetrics(f->face, f->style).lineSpacing / kDesignEm;
  *height = static_cast<REAL>(EmIn(*f, static_cast<const Graphics*>(graphics)) * spacing);
  return Ok;
}
GpStatus WINAPI GdipGetLogFontW(GpFont* font, GpGraphics* graphics, LOGFONTW* lf) {
  if (!font || !graphics || !lf) return InvalidParameter;
  const auto* f = static_cast<Font*>(font);
  *lf = LOGFONTW{};
  const auto* g = static_cast<const Graphics*>(graphics);
  lf->lfHeight = -static_cast<LONG>(std::lround(EmIn(*f, g) * PagePixels(g)));
  lf->lfWeight = (f->style & FontStyleBold) ? FW_BOLD : FW_NORMAL;
  lf->lfItalic = (f->style & FontStyleItalic) ? 1 : 0;
  lf->lfUnderline = (f->style & FontStyleUnderline) ? 1 : 0;
  lf->lfStrikeOut = (f->style & FontStyleStrikeout) ? 1 : 0;
  lf->lfCharSet = DEFAULT_CHARSET;
  lf->lfQuality = ANTIALIASED_QUALITY;
  size_t len = std::min<size_t>(f->family.size(), LF_FACESIZE - 1);
  std::copy(f->family.begin(), f->family.begin() + static_cast<std::ptrdiff_t>(len), lf->lfFaceName);
  return Ok;
}

// ---- String formats ------------------------------------------------------------------------

GpStatus WINAPI GdipCreateStringFormat(INT flags, WORD, GpStringFormat** format) {
  if (!format) return InvalidParameter;
  auto* f = new StringFormat;
  f->flags = flags;
  *format = f;
  return Ok;
}
// The generic formats are process-wide objects, as in GDI+: changes made to them are seen
// by every later caller, and deleting them does nothing.
GpStatus WINAPI GdipStringFormatGetGenericDefault(GpStringFormat** format) {
  if (!format) return InvalidParameter;
  static StringFormat generic = [] {
    StringFormat f;
    f.shared = true;
    return f;
  }();
  *format = &generic;
  return Ok;
}
GpStatus WINAPI GdipStringFormatGetGenericTypographic(GpStringFormat** format) {
  if (!format) return InvalidParameter;
  static StringFormat generic = [] {
    StringFormat f;
    f.flags = StringFormatFlagsNoFitBlackBox | StringFormatFlagsLineLimit | StringFormatFlagsNoClip;
    f.trimming = StringTrimmingNone;
    f.typographic = true;
    f.shared = true;
    return f;
  }();
  *format = &generic;
  return Ok;
}
GpStatus WINAPI GdipCloneStringFormat(const GpStringFormat* format, GpStringFormat** clone) {
  if (!format || !clone) return InvalidParameter;
  auto* f = new StringFormat(*static_cast<const StringFormat*>(format));
  f->shared = false;
  *clone = f;
  return Ok;
}
GpStatus WINAPI GdipDeleteStringFormat(GpStringFormat* format) {
  if (!format) return InvalidParameter;
  if (!static_cast<StringFormat*>(format)->shared) delete format;
  return Ok;
}
GpStatus WINAPI GdipSetStringFormatFlags(GpStringFormat* format, INT flags) {
  if (!format) return InvalidParameter;
  static_cast<StringFormat*>(format)->flags = flags;
  return Ok;
}
GpStatus WINAPI GdipGetStringFormatFlags(const GpStringFormat* format, INT* flags) {
  if (!format || !flags) return InvalidParameter;
  *flags = static_cast<const StringFormat*>(format)->flags;
  return Ok;
}
GpStatus WINAPI GdipSetStringFormatAlign(GpStringFormat* format, StringAlignment a) {
  if (!format || a < StringAlignmentNear || a > StringAlignmentFar) return InvalidParameter;
  static_cast<StringFormat*>(format)->align = a;
  return Ok;
}
GpStatus WINAPI GdipGetStringFormatAlign(const GpStringFormat* format, StringAlignment* a) {
  if (!format || !a) return InvalidParameter;
  *a = static_cast<const StringFormat*>(format)->align;
  return Ok;
}
GpStatus WINAPI GdipSetStringFormatLineAlign(GpStringFormat* format, StringAlignment a) {
  if (!format || a < StringAlignmentNear || a > StringAlignmentFar) return InvalidParameter;
  static_cast<StringFormat*>(format)->lineAlign = a;
  return Ok;
}
GpStatus WINAPI GdipGetStringFormatLineAlign(const GpStringFormat* format, StringAlignment* a) {
  if (!format || !a) return InvalidParameter;
  *a = static_cast<const StringFormat*>(format)->lineAlign;
  return Ok;
}
GpStatus WINAPI GdipSetStringFormatTrimming(GpStringFormat* format, StringTrimming trimming) {
  if (!format || trimming < StringTrimmingNone || trimming > StringTrimmingEllipsisPath) return InvalidParameter;
  static_cast<StringFormat*>(format)->trimming = trimming;
  return Ok;
}
GpStatus WINAPI GdipGetStringFormatTrimming(const GpStringFormat* format, StringTrimming* trimming) {
  if (!format || !trimming) return InvalidParameter;
  *trimming = static_cast<const StringFormat*>(format)->trimming;
  return Ok;
}
GpStatus WINAPI GdipSetStringFormatHotkeyPrefix(GpStringFormat* format, INT prefix) {
  if (!format || prefix < HotkeyPrefixNone || prefix > HotkeyPrefixHide) return InvalidParameter;
  static_cast<StringFormat*>(format)->hotkey = prefix;
  return Ok;
}
GpStatus WINAPI GdipGetStringFormatHotkeyPrefix(const GpStringFormat* format, INT* prefix) {
  if (!format || !prefix) return InvalidParameter;
  *prefix = static_cast<const StringFormat*>(format)->hotkey;
  return Ok;
}

// ---- Measuring and drawing -----------------------------------------------------------------

GpStatus WINAPI GdipSetTextRenderingHint(GpGraphics* graphics, TextRenderingHint mode) {
  if (!graphics || mode < TextRenderingHintSystemDefault || mode > TextRenderingHintClearTypeGridFit)
    return InvalidParameter;
  static_cast<Graphics*>(graphics)->textHint = mode;
  return Ok;
}
GpStatus WINAPI GdipGetTextRenderingHint(GpGraphics* graphics, TextRenderingHint* mode) {
  if (!graphics || !mode) return InvalidParameter;
  *mode = static_cast<Graphics*>(graphics)->textHint;
  return Ok;
}

GpStatus WINAPI GdipMeasureString(GpGraphics* graphics, const WCHAR* string, INT length, const GpFont* font,
                                  const RectF* layout, const GpStringFormat* format, RectF* box, INT* fitted,
                                  INT* lines) {
  if (!graphics || !string || !font || !layout || !box || length < -1) return InvalidParameter;
  const auto* g = static_cast<const Graphics*>(graphics);
  const Font& f = *static_cast<const Font*>(font);
  size_t n = length < 0 ? std::char_traits<char16_t>::length(string) : static_cast<size_t>(length);
  Layout l = LayOut(f, EmIn(f, g), std::u16string_view(string, n), *layout, FormatOr(format));
  *box = l.box;
  if (fitted) *fitted = l.fitted;
  if (lines) *lines = static_cast<INT>(l.lines.size());
  return Ok;
}

namespace {

// A line's glyphs placed as cairo_show_text places them, from the current point, each
// at the sum of the advances before it, so that cairo need not convert and look the
// text up again. Only where the measured advances are the ones cairo would use: the
// face, size and metric options are those of the measurer, the transform neither
// scales nor turns, and the glyphs are grey (the single-bit hints load them otherwise).
// False, with nothing drawn, where that does not hold or a code point is not one glyph.
std::atomic<bool> g_glyphRuns{true};
std::atomic<unsigned long> g_glyphRunCount{0};

bool ShowGlyphs(cairo_t* cr, const Measurer& m, std::u16string_view text) {
  if (!g_glyphRuns.load(std::memory_order_relaxed)) return false;
  cairo_matrix_t t;
  cairo_get_matrix(cr, &t);
  double sx = 0, sy = 0;
  cairo_surface_get_device_scale(cairo_get_target(cr), &sx, &sy);
  if (t.xx != 1 || t.yy != 1 || t.xy != 0 || t.yx != 0 || sx != 1 || sy != 1) return false;
  thread_local std::vector<cairo_glyph_t> glyphs;
  glyphs.clear();
  double x = 0, y = 0;
  cairo_get_current_point(cr, &x, &y);
  bool whole = true;
  ForEachCodePoint(text, [&](size_t, uint32_t c) {
    unsigned long index = 0;
    if (!whole || !m.Glyph(c, &index)) {
      whole = false;
      return;
    }
    glyphs.push_back(cairo_glyph_t{index, x, y});
    x += m.Advance(c);
  });
  if (!whole) return false;
  cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
  g_glyphRunCount.fetch_add(1, std::memory_order_relaxed);
  return true;
}

}  // namespace

// Text is drawn in grey anti-aliasing, or in whole pixels for the single-bit hints.
GpStatus WINAPI GdipDrawString(GpGraphics* graphics, const WCHAR* string, INT length, const GpFont* font,
                               const RectF* layout, const GpStringFormat* format, const GpBrush* brush) {
  if (!graphics || !string || !font || !layout || !brush || length < -1) return InvalidParameter;
  // A position that is not a number would leave the cairo context failed for good.
  if (!std::isfinite(layout->X) || !std::isfinite(layout->Y)) return InvalidParameter;
  auto* g = static_cast<Graphics*>(graphics);
  const Font& f = *static_cast<const Font*>(font);
  const StringFormat& sf = FormatOr(format);
  const double em = EmIn(f, g);
  size_t n = length < 0 ? std::char_traits<char16_t>::length(string) : static_cast<size_t>(length);
  Layout l = LayOut(f, em, std::u16string_view(string, n), *layout, sf);
  const Measurer measurer(f, em);
  DrawScope scope(g);
  if (!scope.drawable) return Ok;
  if (!SetBrushSource(g->cr, brush)) return NotImplemented;
  if (layout->Width > 0 && layout->Height > 0 && std::isfinite(layout->Width) && std::isfinite(layout->Height) &&
      !(sf.flags & StringFormatFlagsNoClip)) {
    cairo_rectangle(g->cr, layout->X, layout->Y, layout->Width, layout->Height);
    cairo_clip(g->cr);
  }
  UseFace(g->cr, f.face, f.style, em);
  bool singleBit = g->textHint == TextRenderingHintSingleBitPerPixel ||
                   g->textHint == TextRenderingHintSingleBitPerPixelGridFit;
  cairo_font_options_t* o = cairo_font_options_create();
  cairo_get_font_options(g->cr, o);
  cairo_font_options_set_antialias(o, singleBit ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_GRAY);
  cairo_set_font_options(g->cr, o);
  cairo_font_options_destroy(o);
  cairo_set_antialias(g->cr, singleBit ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_GRAY);
  const double thickness = std::max(1.0, em / 14);
  // Glyphs whose em on the target is past what a face can be set to are not drawn
  // (larger than any screen; cairo cannot make their font), and a line whose box,
  // with an em around it for overhangs, lies wholly outside the target is not drawn
  // at all: no font is made for text nobody sees.
  double ex = em, ey = 0, fx = 0, fy = em;
  cairo_user_to_device_distance(g->cr, &ex, &ey);
  cairo_user_to_device_distance(g->cr, &fx, &fy);
  const bool glyphs = std::max(std::hypot(ex, ey), std::hypot(fx, fy)) <= kLargestFaceEm;
  const PixelRect target = TargetExtent(g);
  auto reaches = [&](const PlacedLine& pl) {
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (double u : {pl.x - em, pl.x + pl.shown.width + em}) {
      for (double v : {pl.y - em, pl.y + l.lineHeight + em}) {
        double x = u, y = v;
        cairo_user_to_device(g->cr, &x, &y);
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
    }
    return x1 > target.x0 && x0 < target.x1 && y1 > target.y0 && y0 < target.y1;
  };
  for (const PlacedLine& pl : l.lines) {
    if (!reaches(pl)) continue;
    double baseline = pl.y + l.ascent;
    if (glyphs && !pl.shown.text.empty()) {
      cairo_move_to(g->cr, pl.x, baseline);
      if (singleBit || !ShowGlyphs(g->cr, measurer, pl.shown.text)) cairo_show_text(g->cr, Utf8(pl.shown.text).c_str());
    }
    auto bar = [&](double x, double y, double w) {
      if (w <= 0) return;
      cairo_rectangle(g->cr, x, y, w, thickness);
      cairo_fill(g->cr);
    };
    bar(pl.x + pl.shown.underlineFrom, baseline + em / 10, pl.shown.underlineTo - pl.shown.underlineFrom);
    if (f.style & FontStyleUnderline) bar(pl.x, baseline + em / 10, pl.shown.width);
    if (f.style & FontStyleStrikeout) bar(pl.x, baseline - em * 0.3, pl.shown.width);
  }
  return Ok;
}

}  // namespace Gdiplus::DllExports

namespace platform::gdiplus::test {

void DrawGlyphRuns(bool on) { Gdiplus::DllExports::g_glyphRuns.store(on, std::memory_order_relaxed); }
unsigned long GlyphRunsDrawn() { return Gdiplus::DllExports::g_glyphRunCount.load(std::memory_order_relaxed); }

}  // namespace platform::gdiplus::test
