// gdi32 text: the DC's font (LOGFONTW) drawn with cairo's FreeType faces, DejaVu Sans
// and Serif standing in for the Windows faces. Measurement is unhinted, so widths grow
// with every character. Text is written in the DC's text colour with a zero alpha
// byte, as GDI leaves 32-bit surfaces; an opaque background fills the text's box.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi_objects.h"
#include "platform/text/cairo_text.h"
#include "platform/text/measurer.h"
#include "platform/text/text_layout.h"

namespace platform::win32::gdi {
namespace {

std::string Utf8(LPCWSTR s, int n) { return text::Utf8(std::u16string_view(s, static_cast<size_t>(n))); }

bool IsSerif(const LOGFONTW& lf) {
  std::u16string f;
  for (int i = 0; i < LF_FACESIZE && lf.lfFaceName[i]; ++i) {
    char16_t c = lf.lfFaceName[i];
    f += (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  }
  return f == u"times new roman" || f == u"dejavu serif" || f == u"serif";
}

// Pixel height of the em: a negative lfHeight is the character height, a positive one
// the cell height (taken as 1.2 em here); 0 is the default 11 px.
double EmPixels(const LOGFONTW& lf) {
  if (lf.lfHeight < 0) return -lf.lfHeight;
  if (lf.lfHeight > 0) return lf.lfHeight / 1.2;
  return 11;
}

void UseFont(cairo_t* cr, const LOGFONTW& lf) {
  text::SelectUnhintedFace(cr, IsSerif(lf) ? "DejaVu Serif" : "DejaVu Sans", lf.lfItalic != 0, lf.lfWeight >= 600,
                           EmPixels(lf));
}

LOGFONTW FontOf(Dc* dc) {
  Font* f = FindAs<Font>(dc->st.font, Kind::Font);
  return f ? f->log : LOGFONTW{};
}

struct Metrics {
  double width, height, ascent;
};

// The font's advances (shared with GDI+ text, kept per face and size for the
// process) and its cell metrics in whole pixels, as GDI reports them.
class Measurer {
 public:
  explicit Measurer(const LOGFONTW& lf)
      : face_(IsSerif(lf) ? "DejaVu Serif" : "DejaVu Sans", lf.lfItalic != 0, lf.lfWeight >= 600, EmPixels(lf)) {
    const cairo_font_extents_t& fe = face_.Extents();
    ascent_ = std::ceil(fe.ascent);
    height_ = ascent_ + std::ceil(fe.descent);
    externalLeading_ = std::max(0.0, std::round(fe.height - fe.ascent - fe.descent));
  }
  double Advance(uint32_t c) const { return face_.Advance(c); }
  // Width of plain text (no tabs, no prefixes).
  double Width(std::u16string_view s) const { return face_.Width(s); }
  double height() const { return height_; }
  double ascent() const { return ascent_; }
  double externalLeading() const { return externalLeading_; }

  template <class F>
  static void ForEachCodePoint(std::u16string_view s, F f) {
    text::Measurer::ForEachCodePoint(s, f);
  }

 private:
  text::Measurer face_;
  double ascent_ = 0, height_ = 0, externalLeading_ = 0;
};

Metrics Measure(const LOGFONTW& lf, std::u16string_view text) {
  Measurer m(lf);
  return {m.Width(text), m.height(), m.ascent()};
}

// A line as drawn: pieces of text at offsets from the line's left edge (tabs split
// them), and the underlined character's span when a prefix asked for one.
struct Piece {
  double x;
  std::u16string text;
};
struct ShownLine {
  std::vector<Piece> pieces;
  double width = 0;
  double underlineFrom = 0, underlineTo = -1;
};

struct LineFormat {
  bool prefixes = true;  // "&x" underlines x, "&&" shows "&"
  bool expandTabs = false;
  bool singleLine = false;  // CR and LF show as nothing
  double tabWidth = 0;
};

ShownLine Compose(Measurer& m, std::u16string_view src, const LineFormat& f) {
  ShownLine out;
  out.pieces.push_back({0, {}});
  double x = 0;
  bool prefixed = false;
  Measurer::ForEachCodePoint(src, [&](size_t at, uint32_t c) {
    if (f.prefixes && c == u'&' && !prefixed) {
      prefixed = true;
      return;
    }
    bool underline = prefixed && c != u'&';
    prefixed = false;
    if (c == u'\t' && f.expandTabs && f.tabWidth > 0) {
      x = (std::floor(x / f.tabWidth + 1e-9) + 1) * f.tabWidth;
      out.pieces.push_back({x, {}});
      return;
    }
    if (f.singleLine && (c == u'\r' || c == u'\n')) return;
    double adv = m.Advance(c);
    if (underline) {
      out.underlineFrom = x;
      out.underlineTo = x + adv;
    }
    out.pieces.back().text.append(src.substr(at, c >= 0x10000 ? 2 : 1));
    x += adv;
  });
  out.width = x;
  return out;
}

// Draws the lines' pieces, each line with its top-left at device (x, y), clipped to
// `box` (device units) and the DC's clip; an opaque background fills each line's box.
struct PlacedLine {
  const ShownLine* line;
  int x, y;
};
void DrawLines(Dc* dc, Bitmap* b, const LOGFONTW& lf, Measurer& m, const std::vector<PlacedLine>& lines, RECT box) {
  RECT bounds{0, 0, b->width, b->height};
  IntersectRect(&box, &box, &bounds);
  if (IsRectEmpty(&box)) return;
  auto visible = [&](LONG xx, LONG yy) {
    if (!dc->st.clip) return true;
    for (const RECT& r : *dc->st.clip)
      if (xx >= r.left && xx < r.right && yy >= r.top && yy < r.bottom) return true;
    return false;
  };
  if (dc->st.bkMode == OPAQUE) {
    uint32_t px = (GetRValue(dc->st.bkColor) << 16) | (GetGValue(dc->st.bkColor) << 8) | GetBValue(dc->st.bkColor);
    for (const PlacedLine& pl : lines) {
      RECT bg{pl.x, pl.y, pl.x + static_cast<LONG>(std::ceil(pl.line->width)), pl.y + static_cast<LONG>(m.height())};
      IntersectRect(&bg, &bg, &box);
      for (LONG yy = bg.top; yy < bg.bottom; ++yy)
        for (LONG xx = bg.left; xx < bg.right; ++xx)
          if (visible(xx, yy)) b->Row(yy)[xx] = px;
    }
  }
  int mw = box.right - box.left, mh = box.bottom - box.top;
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, mw, mh);
  cairo_t* cr = cairo_create(mask);
  UseFont(cr, lf);
  cairo_translate(cr, -box.left, -box.top);
  double thickness = std::max(1.0, std::round(EmPixels(lf) / 14));
  for (const PlacedLine& pl : lines) {
    if (pl.y >= box.bottom || pl.y + m.height() <= box.top) continue;
    for (const Piece& p : pl.line->pieces) {
      if (p.text.empty()) continue;
      cairo_move_to(cr, pl.x + p.x, pl.y + m.ascent());
      cairo_show_text(cr, Utf8(reinterpret_cast<LPCWSTR>(p.text.data()), static_cast<int>(p.text.size())).c_str());
    }
    auto bar = [&](double x, double y, double w) {
      if (w <= 0) return;
      cairo_rectangle(cr, x, y, w, thickness);
      cairo_fill(cr);
    };
    bar(pl.x + pl.line->underlineFrom, pl.y + m.ascent() + 1, pl.line->underlineTo - pl.line->underlineFrom);
    // Underlined and struck-out fonts line the whole text.
    if (lf.lfUnderline) bar(pl.x, pl.y + m.ascent() + 1, pl.line->width);
    if (lf.lfStrikeOut) bar(pl.x, pl.y + std::round(m.ascent() * 0.65), pl.line->width);
  }
  cairo_destroy(cr);
  cairo_surface_flush(mask);
  const unsigned char* md = cairo_image_surface_get_data(mask);
  int ms = cairo_image_surface_get_stride(mask);
  COLORREF tc = dc->st.textColor;
  uint32_t tr = GetRValue(tc), tg = GetGValue(tc), tb = GetBValue(tc);
  for (int yy = 0; yy < mh; ++yy)
    for (int xx = 0; xx < mw; ++xx) {
      uint32_t a = md[static_cast<size_t>(yy) * ms + xx];
      if (!a || !visible(box.left + xx, box.top + yy)) continue;
      uint32_t& p = b->Row(box.top + yy)[box.left + xx];
      auto mix = [&](uint32_t over, uint32_t under) { return (over * a + under * (255 - a) + 127) / 255; };
      p = (mix(tr, (p >> 16) & 0xFF) << 16) | (mix(tg, (p >> 8) & 0xFF) << 8) | mix(tb, p & 0xFF);
    }
  cairo_surface_destroy(mask);
}

}  // namespace
}  // namespace platform::win32::gdi

using namespace platform::win32::gdi;

BOOL WINAPI GetTextExtentPoint32W(HDC hdc, LPCWSTR s, int c, LPSIZE size) {
  std::lock_guard lk(Lock());
  Dc* dc = FindDc(hdc);
  if (!dc || !size || c < 0 || (c > 0 && !s)) return FALSE;
  Metrics m = Measure(FontOf(dc), std::u16string_view(s, static_cast<size_t>(c)));
  size->cx = static_cast<LONG>(std::lround(m.width));
  size->cy = static_cast<LONG>(m.height);
  return TRUE;
}

BOOL WINAPI GetTextMetricsW(HDC hdc, LPTEXTMETRICW tm) {
  std::lock_guard lk(Lock());
  Dc* dc = FindDc(hdc);
  if (!dc || !tm) return FALSE;
  LOGFONTW lf = FontOf(dc);
  Measurer m(lf);
  *tm = TEXTMETRICW{};
  tm->tmHeight = static_cast<LONG>(m.height());
  tm->tmAscent = static_cast<LONG>(m.ascent());
  tm->tmDescent = tm->tmHeight - tm->tmAscent;
  tm->tmInternalLeading = std::max<LONG>(0, tm->tmHeight - static_cast<LONG>(std::lround(EmPixels(lf))));
  tm->tmExternalLeading = static_cast<LONG>(m.externalLeading());
  tm->tmAveCharWidth = static_cast<LONG>(std::lround(m.Advance('x')));
  tm->tmMaxCharWidth = static_cast<LONG>(std::lround(m.Advance('W')));
  tm->tmWeight = lf.lfWeight ? lf.lfWeight : FW_NORMAL;
  tm->tmItalic = lf.lfItalic;
  tm->tmFirstChar = 0x20;
  tm->tmLastChar = 0xFFFC;
  tm->tmDefaultChar = 0x1F;
  tm->tmBreakChar = 0x20;
  tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
  tm->tmCharSet = lf.lfCharSet;
  return TRUE;
}

BOOL WINAPI TextOutW(HDC hdc, int x, int y, LPCWSTR s, int c) {
  std::lock_guard lk(Lock());
  Dc* dc = FindDc(hdc);
  Bitmap* b = SurfaceOf(dc);
  if (!b || c < 0 || (c > 0 && !s)) return FALSE;
  LOGFONTW lf = FontOf(dc);
  Measurer m(lf);
  LineFormat plain;
  plain.prefixes = false;
  ShownLine line = Compose(m, std::u16string_view(s, static_cast<size_t>(c)), plain);
  DrawLines(dc, b, lf, m, {{&line, x + dc->st.viewport.x, y + dc->st.viewport.y}}, RECT{0, 0, b->width, b->height});
  return TRUE;
}

// Lines break at CR, LF and CR LF unless DT_SINGLELINE; DT_WORDBREAK wraps at spaces
// (a word wider than the rectangle is split between characters when drawn, and widens
// the rectangle under DT_CALCRECT). Each line is aligned on its own; DT_VCENTER and
// DT_BOTTOM place single lines only. The ellipsis flags cut lines wider than the
// rectangle: DT_WORD_ELLIPSIS every such line, DT_END_ELLIPSIS the line ending the text
// or a paragraph, DT_PATH_ELLIPSIS from the middle keeping what follows the last
// backslash; with DT_END_ELLIPSIS or DT_PATH_ELLIPSIS, DT_MODIFYSTRING writes the cut
// text back (the buffer holds c + 4 characters). Answers the text's height, or with
// DT_VCENTER/DT_BOTTOM the offset of its bottom from the rectangle's top; 0 on failure.
int WINAPI DrawTextW(HDC hdc, LPCWSTR s, int c, LPRECT rc, UINT format) {
  namespace tl = platform::text;
  std::lock_guard lk(Lock());
  Dc* dc = FindDc(hdc);
  Bitmap* b = SurfaceOf(dc);
  if (!b || !rc || (!s && c != 0)) return 0;
  if (c < 0) c = static_cast<int>(std::char_traits<char16_t>::length(s));
  std::u16string_view text(s ? s : u"", static_cast<size_t>(c));
  LOGFONTW lf = FontOf(dc);
  Measurer m(lf);
  bool single = format & DT_SINGLELINE;
  bool calc = format & DT_CALCRECT;
  LineFormat lineFormat;
  lineFormat.prefixes = !(format & DT_NOPREFIX);
  lineFormat.expandTabs = format & DT_EXPANDTABS;
  lineFormat.singleLine = single;
  lineFormat.tabWidth = 8.0 * std::lround(m.Advance('x'));
  tl::WidthFn width = [&](std::u16string_view piece) { return std::round(Compose(m, piece, lineFormat).width); };

  LONG rectWidth = rc->right - rc->left;
  tl::BreakOptions options;
  options.wrap = !single && (format & DT_WORDBREAK);
  options.width = rectWidth;
  options.explicitBreaks = !single;
  options.breakLongWords = !calc && !(format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS));
  std::vector<tl::Line> breaks = tl::BreakLines(text, options, width);

  // What each line shows, cut where the ellipsis flags say.
  struct Shown {
    size_t begin, end;
    std::u16string text;
    bool cut;
  };
  std::vector<Shown> shown;
  for (const tl::Line& l : breaks) {
    size_t end = l.paragraphEnd ? l.spaceEnd : l.end;  // trailing spaces show at a paragraph's end
    std::u16string_view src = text.substr(l.begin, end - l.begin);
    Shown sh{l.begin, end, std::u16string(src), false};
    tl::Trim trim = tl::Trim::None;
    if (format & DT_PATH_ELLIPSIS) trim = tl::Trim::EllipsisPath;
    else if (format & DT_WORD_ELLIPSIS) trim = tl::Trim::EllipsisCharacter;
    else if ((format & DT_END_ELLIPSIS) && l.paragraphEnd) trim = tl::Trim::EllipsisCharacter;
    if (trim != tl::Trim::None) {
      tl::Trimmed t = tl::TrimLine(src, rectWidth, trim, u"...", u"\\", width);
      sh.text = std::move(t.text);
      sh.cut = t.cut;
    }
    shown.push_back(std::move(sh));
  }

  if ((format & DT_MODIFYSTRING) && (format & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS)) && s) {
    bool anyCut = false;
    std::u16string modified;
    size_t at = 0;
    for (const Shown& sh : shown) {
      if (!sh.cut) continue;
      anyCut = true;
      modified.append(text.substr(at, sh.begin - at));
      modified += sh.text;
      at = sh.end;
    }
    if (anyCut) {
      modified.append(text.substr(at));
      size_t room = static_cast<size_t>(c) + 3;  // characters before the terminator
      size_t n = std::min(modified.size(), room);
      auto* out = const_cast<LPWSTR>(s);
      std::copy(modified.begin(), modified.begin() + static_cast<std::ptrdiff_t>(n), out);
      out[n] = 0;
    }
  }

  std::vector<ShownLine> lines;
  LONG widest = 0;
  for (const Shown& sh : shown) {
    lines.push_back(Compose(m, sh.text, lineFormat));
    widest = std::max<LONG>(widest, std::lround(lines.back().width));
  }
  LONG lineHeight = static_cast<LONG>(m.height());
  if (format & DT_EXTERNALLEADING) lineHeight += static_cast<LONG>(m.externalLeading());
  LONG total = lineHeight * static_cast<LONG>(lines.size());
  if (calc) {
    rc->right = rc->left + widest;
    rc->bottom = rc->top + total;
    return total;
  }
  LONG top = rc->top;
  if (single && (format & DT_VCENTER)) top = rc->top + (rc->bottom - rc->top - total) / 2;
  else if (single && (format & DT_BOTTOM)) top = rc->bottom - total;

  std::vector<PlacedLine> placed;
  for (size_t i = 0; i < lines.size(); ++i) {
    LONG w = std::lround(lines[i].width);
    LONG x = rc->left;
    if (format & DT_CENTER) x = rc->left + (rectWidth - w) / 2;
    else if (format & DT_RIGHT) x = rc->right - w;
    placed.push_back({&lines[i], x + dc->st.viewport.x, top + lineHeight * static_cast<LONG>(i) + dc->st.viewport.y});
  }
  RECT box = *rc;
  OffsetRect(&box, dc->st.viewport.x, dc->st.viewport.y);
  if (format & DT_NOCLIP) box = RECT{0, 0, b->width, b->height};
  DrawLines(dc, b, lf, m, placed, box);
  return single && (format & (DT_VCENTER | DT_BOTTOM)) ? top - rc->top + total : total;
}
