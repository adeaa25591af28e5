// GDI+ fonts and single-line text through cairo's FreeType and fontconfig fonts:
// DejaVu faces stand in for the Windows faces, measurement grows with the string.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "gdiplus_internal.h"

using namespace Gdiplus;

namespace platform::gdiplus {
namespace {

struct FontFamily : GpFontFamily {
  std::string face;  // fontconfig family
};
struct Font : GpFont {
  std::string face;
  REAL emSize = 0;
  Unit unit = UnitPoint;
  INT style = 0;
  double Pixels() const { return unit == UnitPoint ? emSize * 96.0 / 72.0 : emSize; }
};
struct StringFormat : GpStringFormat {
  INT flags = 0;
  StringAlignment align = StringAlignmentNear, lineAlign = StringAlignmentNear;
};

std::u16string Lower(const WCHAR* s) {
  std::u16string out;
  for (; s && *s; ++s) out += (*s >= u'A' && *s <= u'Z') ? static_cast<char16_t>(*s + 32) : *s;
  return out;
}

// The faces the program names, and the DejaVu face that draws each.
const char* FaceFor(const std::u16string& name) {
  static const struct {
    const char16_t* windows;
    const char* face;
  } kMap[] = {{u"tahoma", "DejaVu Sans"},        {u"ms shell dlg 2", "DejaVu Sans"}, {u"ms shell dlg", "DejaVu Sans"},
              {u"simsun", "DejaVu Sans"},        {u"arial", "DejaVu Sans"},          {u"segoe ui", "DejaVu Sans"},
              {u"microsoft sans serif", "DejaVu Sans"}, {u"times new roman", "DejaVu Serif"},
              {u"dejavu sans", "DejaVu Sans"},   {u"dejavu serif", "DejaVu Serif"}};
  for (const auto& m : kMap)
    if (name == m.windows) return m.face;
  return nullptr;
}

std::string Utf8(const WCHAR* s, INT length) {
  std::string out;
  size_t n = length < 0 ? std::char_traits<char16_t>::length(s) : static_cast<size_t>(length);
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    else if (c >= 0xD800 && c < 0xE000)
      c = 0xFFFD;
    if (c < 0x80) out += static_cast<char>(c);
    else if (c < 0x800) out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    else if (c < 0x10000)
      out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    else
      out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
              static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
  }
  return out;
}

void UseFont(cairo_t* cr, const Font& f) {
  cairo_select_font_face(cr, f.face.c_str(), (f.style & FontStyleItalic) ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                         (f.style & FontStyleBold) ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, f.Pixels());
  // Unhinted metrics: widths scale smoothly with size and grow with every character.
  cairo_font_options_t* o = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
  cairo_set_font_options(cr, o);
  cairo_font_options_destroy(o);
}

struct Line {
  double width, height, ascent, pad;
};

// Width of the text (without trailing spaces unless asked), with the padding GDI+
// leaves on both sides of a line (a sixth of the em size each).
Line Measure(cairo_t* cr, const Font& f, std::string text, INT flags) {
  UseFont(cr, f);
  if (!(flags & StringFormatFlagsMeasureTrailingSpaces))
    while (!text.empty() && text.back() == ' ') text.pop_back();
  cairo_text_extents_t te;
  cairo_text_extents(cr, text.c_str(), &te);
  cairo_font_extents_t fe;
  cairo_font_extents(cr, &fe);
  double pad = f.Pixels() / 6.0;
  return {te.x_advance + 2 * pad, fe.height, fe.ascent, pad};
}

}  // namespace
}  // namespace platform::gdiplus

namespace platform::gdiplus {
std::string Utf8Of(const WCHAR* s, INT length) { return Utf8(s, length); }
const char* FaceOfFamily(const GpFontFamily* family) { return static_cast<const FontFamily*>(family)->face.c_str(); }
}  // namespace platform::gdiplus

using namespace platform::gdiplus;

namespace Gdiplus::DllExports {

GpStatus WINAPI GdipCreateFontFamilyFromName(const WCHAR* name, void*, GpFontFamily** family) {
  if (!name || !family) return InvalidParameter;
  *family = nullptr;
  const char* face = FaceFor(Lower(name));
  if (!face) return FontFamilyNotFound;
  auto* f = new FontFamily;
  f->face = face;
  *family = f;
  return Ok;
}
GpStatus WINAPI GdipGetGenericFontFamilySansSerif(GpFontFamily** family) {
  if (!family) return InvalidParameter;
  auto* f = new FontFamily;
  f->face = "DejaVu Sans";
  *family = f;
  return Ok;
}
GpStatus WINAPI GdipGetGenericFontFamilySerif(GpFontFamily** family) {
  if (!family) return InvalidParameter;
  auto* f = new FontFamily;
  f->face = "DejaVu Serif";
  *family = f;
  return Ok;
}
GpStatus WINAPI GdipDeleteFontFamily(GpFontFamily* family) {
  if (!family) return InvalidParameter;
  delete family;
  return Ok;
}
GpStatus WINAPI GdipCreateFont(const GpFontFamily* family, REAL emSize, INT style, Unit unit, GpFont** font) {
  if (!font) return InvalidParameter;
  *font = nullptr;
  if (!family || !(emSize > 0) || emSize > 10000 || unit == UnitDisplay || unit < UnitWorld || unit > UnitMillimeter)
    return InvalidParameter;
  if (unit != UnitWorld && unit != UnitPixel && unit != UnitPoint) return NotImplemented;
  auto* f = new Font;
  f->face = static_cast<const FontFamily*>(family)->face;
  f->emSize = emSize;
  f->unit = unit;
  f->style = style;
  *font = f;
  return Ok;
}
GpStatus WINAPI GdipDeleteFont(GpFont* font) {
  if (!font) return InvalidParameter;
  delete font;
  return Ok;
}
GpStatus WINAPI GdipGetFontSize(GpFont* font, REAL* size) {
  if (!font || !size) return InvalidParameter;
  *size = static_cast<Font*>(font)->emSize;
  return Ok;
}

GpStatus WINAPI GdipCreateStringFormat(INT flags, WORD, GpStringFormat** format) {
  if (!format) return InvalidParameter;
  auto* f = new StringFormat;
  f->flags = flags;
  *format = f;
  return Ok;
}
GpStatus WINAPI GdipDeleteStringFormat(GpStringFormat* format) {
  if (!format) return InvalidParameter;
  delete format;
  return Ok;
}
GpStatus WINAPI GdipSetStringFormatFlags(GpStringFormat* format, INT flags) {
  if (!format) return InvalidParameter;
  static_cast<StringFormat*>(format)->flags = flags;
  return Ok;
}
GpStatus WINAPI GdipSetStringFormatAlign(GpStringFormat* format, StringAlignment a) {
  if (!format || a < StringAlignmentNear || a > StringAlignmentFar) return InvalidParameter;
  static_cast<StringFormat*>(format)->align = a;
  return Ok;
}
GpStatus WINAPI GdipSetStringFormatLineAlign(GpStringFormat* format, StringAlignment a) {
  if (!format || a < StringAlignmentNear || a > StringAlignmentFar) return InvalidParameter;
  static_cast<StringFormat*>(format)->lineAlign = a;
  return Ok;
}
GpStatus WINAPI GdipSetTextRenderingHint(GpGraphics* graphics, TextRenderingHint mode) {
  if (!graphics || mode < TextRenderingHintSystemDefault || mode > TextRenderingHintClearTypeGridFit)
    return InvalidParameter;
  return Ok;  // text is always drawn anti-aliased in grey
}

GpStatus WINAPI GdipMeasureString(GpGraphics* graphics, const WCHAR* string, INT length, const GpFont* font,
                                  const RectF* layout, const GpStringFormat* format, RectF* box, INT* fitted,
                                  INT* lines) {
  if (!graphics || !string || !font || !layout || !box || length < -1) return InvalidParameter;
  auto* g = static_cast<Graphics*>(graphics);
  INT flags = format ? static_cast<const StringFormat*>(format)->flags : 0;
  INT n = length < 0 ? static_cast<INT>(std::char_traits<char16_t>::length(string)) : length;
  cairo_save(g->cr);
  Line l = Measure(g->cr, *static_cast<const Font*>(font), Utf8(string, n), flags);
  cairo_restore(g->cr);
  *box = RectF{layout->X, layout->Y, static_cast<REAL>(l.width), static_cast<REAL>(l.height)};
  if (n == 0) box->Width = box->Height = 0;
  if (fitted) *fitted = n;
  if (lines) *lines = n ? 1 : 0;
  return Ok;
}

GpStatus WINAPI GdipDrawString(GpGraphics* graphics, const WCHAR* string, INT length, const GpFont* font,
                               const RectF* layout, const GpStringFormat* format, const GpBrush* brush) {
  if (!graphics || !string || !font || !layout || !brush || length < -1) return InvalidParameter;
  auto* fill = dynamic_cast<const SolidFill*>(brush);
  if (!fill) return NotImplemented;
  auto* g = static_cast<Graphics*>(graphics);
  const auto* sf = static_cast<const StringFormat*>(format);
  INT flags = sf ? sf->flags : 0;
  INT n = length < 0 ? static_cast<INT>(std::char_traits<char16_t>::length(string)) : length;
  std::string text = Utf8(string, n);
  cairo_surface_mark_dirty(g->target);
  cairo_save(g->cr);
  cairo_matrix_t m;
  cairo_matrix_multiply(&m, &g->world, &g->base);
  cairo_set_matrix(g->cr, &m);
  Line l = Measure(g->cr, *static_cast<const Font*>(font), text, flags);
  double x = layout->X + l.pad, y = layout->Y;
  bool boxed = layout->Width > 0 && layout->Height > 0;
  if (boxed && sf) {
    if (sf->align == StringAlignmentCenter) x = layout->X + (layout->Width - l.width) / 2 + l.pad;
    if (sf->align == StringAlignmentFar) x = layout->X + layout->Width - l.width + l.pad;
    if (sf->lineAlign == StringAlignmentCenter) y = layout->Y + (layout->Height - l.height) / 2;
    if (sf->lineAlign == StringAlignmentFar) y = layout->Y + layout->Height - l.height;
  }
  if (boxed && !(flags & StringFormatFlagsNoClip)) {
    cairo_rectangle(g->cr, layout->X, layout->Y, layout->Width, layout->Height);
    cairo_clip(g->cr);
  }
  ARGB c = fill->color;
  cairo_set_source_rgba(g->cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                        (c >> 24) / 255.0);
  cairo_move_to(g->cr, x, y + l.ascent);
  cairo_show_text(g->cr, text.c_str());
  cairo_restore(g->cr);
  cairo_surface_flush(g->target);
  return Ok;
}

}  // namespace Gdiplus::DllExports

// Declared ahead of their implementation; each answers NotImplemented until it is built.
namespace Gdiplus::DllExports {
GpStatus WINAPI GdipGetTextRenderingHint(GpGraphics*, TextRenderingHint*) { return NotImplemented; }
GpStatus WINAPI GdipGetGenericFontFamilyMonospace(GpFontFamily**) { return NotImplemented; }
GpStatus WINAPI GdipCloneFontFamily(GpFontFamily*, GpFontFamily**) { return NotImplemented; }
GpStatus WINAPI GdipGetFamilyName(const GpFontFamily*, WCHAR*, LANGID) { return NotImplemented; }
GpStatus WINAPI GdipIsStyleAvailable(const GpFontFamily*, INT, BOOL*) { return NotImplemented; }
GpStatus WINAPI GdipGetEmHeight(const GpFontFamily*, INT, UINT16*) { return NotImplemented; }
GpStatus WINAPI GdipGetCellAscent(const GpFontFamily*, INT, UINT16*) { return NotImplemented; }
GpStatus WINAPI GdipGetCellDescent(const GpFontFamily*, INT, UINT16*) { return NotImplemented; }
GpStatus WINAPI GdipGetLineSpacing(const GpFontFamily*, INT, UINT16*) { return NotImplemented; }
GpStatus WINAPI GdipCreateFontFromDC(HDC, GpFont**) { return NotImplemented; }
GpStatus WINAPI GdipCreateFontFromLogfontW(HDC, const LOGFONTW*, GpFont**) { return NotImplemented; }
GpStatus WINAPI GdipCloneFont(GpFont*, GpFont**) { return NotImplemented; }
GpStatus WINAPI GdipGetFamily(GpFont*, GpFontFamily**) { return NotImplemented; }
GpStatus WINAPI GdipGetFontStyle(GpFont*, INT*) { return NotImplemented; }
GpStatus WINAPI GdipGetFontUnit(GpFont*, Unit*) { return NotImplemented; }
GpStatus WINAPI GdipGetFontHeight(const GpFont*, const GpGraphics*, REAL*) { return NotImplemented; }
GpStatus WINAPI GdipGetFontHeightGivenDPI(const GpFont*, REAL, REAL*) { return NotImplemented; }
GpStatus WINAPI GdipGetLogFontW(GpFont*, GpGraphics*, LOGFONTW*) { return NotImplemented; }
GpStatus WINAPI GdipStringFormatGetGenericDefault(GpStringFormat**) { return NotImplemented; }
GpStatus WINAPI GdipStringFormatGetGenericTypographic(GpStringFormat**) { return NotImplemented; }
GpStatus WINAPI GdipCloneStringFormat(const GpStringFormat*, GpStringFormat**) { return NotImplemented; }
GpStatus WINAPI GdipGetStringFormatFlags(const GpStringFormat*, INT*) { return NotImplemented; }
GpStatus WINAPI GdipGetStringFormatAlign(const GpStringFormat*, StringAlignment*) { return NotImplemented; }
GpStatus WINAPI GdipGetStringFormatLineAlign(const GpStringFormat*, StringAlignment*) { return NotImplemented; }
GpStatus WINAPI GdipSetStringFormatTrimming(GpStringFormat*, StringTrimming) { return NotImplemented; }
GpStatus WINAPI GdipGetStringFormatTrimming(const GpStringFormat*, StringTrimming*) { return NotImplemented; }
GpStatus WINAPI GdipSetStringFormatHotkeyPrefix(GpStringFormat*, INT) { return NotImplemented; }
GpStatus WINAPI GdipGetStringFormatHotkeyPrefix(const GpStringFormat*, INT*) { return NotImplemented; }
}  // namespace Gdiplus::DllExports
