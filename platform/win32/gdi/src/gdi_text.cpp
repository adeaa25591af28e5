// gdi32 text: the DC's font (LOGFONTW) drawn with cairo's FreeType faces, DejaVu Sans
// and Serif standing in for the Windows faces. Measurement is unhinted, so widths grow
// with every character. Text is written in the DC's text colour with a zero alpha
// byte, as GDI leaves 32-bit surfaces; an opaque background fills the text's box.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "gdi_internal.h"

namespace platform::win32::gdi {
namespace {

std::string Utf8(LPCWSTR s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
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
  cairo_select_font_face(cr, IsSerif(lf) ? "DejaVu Serif" : "DejaVu Sans",
                         lf.lfItalic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                         lf.lfWeight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, EmPixels(lf));
  cairo_font_options_t* o = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
  cairo_set_font_options(cr, o);
  cairo_font_options_destroy(o);
}

LOGFONTW FontOf(Dc* dc) {
  Font* f = FindAs<Font>(dc->st.font, Kind::Font);
  return f ? f->log : LOGFONTW{};
}

struct Scratch {
  Scratch() {
    surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cr = cairo_create(surface);
  }
  ~Scratch() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  cairo_surface_t* surface;
  cairo_t* cr;
};

struct Metrics {
  double width, height, ascent;
};

Metrics Measure(const LOGFONTW& lf, const std::string& text) {
  thread_local Scratch s;
  UseFont(s.cr, lf);
  cairo_text_extents_t te;
  cairo_text_extents(s.cr, text.c_str(), &te);
  cairo_font_extents_t fe;
  cairo_font_extents(s.cr, &fe);
  return {te.x_advance, std::ceil(fe.ascent) + std::ceil(fe.descent), std::ceil(fe.ascent)};
}

// Draws one line with its top-left at device (x, y), clipped to `box` (device units)
// and the DC's clip.
void DrawLine(Dc* dc, Bitmap* b, const LOGFONTW& lf, const std::string& text, int x, int y, RECT box) {
  Metrics m = Measure(lf, text);
  if (dc->st.bkMode == OPAQUE) {
    RECT bg{x, y, x + static_cast<LONG>(std::ceil(m.width)), y + static_cast<LONG>(m.height)};
    IntersectRect(&bg, &bg, &box);
    uint32_t px = (GetRValue(dc->st.bkColor) << 16) | (GetGValue(dc->st.bkColor) << 8) | GetBValue(dc->st.bkColor);
    for (LONG yy = std::max<LONG>(bg.top, 0); yy < std::min<LONG>(bg.bottom, b->height); ++yy)
      for (LONG xx = std::max<LONG>(bg.left, 0); xx < std::min<LONG>(bg.right, b->width); ++xx) b->Row(yy)[xx] = px;
  }
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, b->width, b->height);
  cairo_t* cr = cairo_create(mask);
  UseFont(cr, lf);
  cairo_rectangle(cr, box.left, box.top, box.right - box.left, box.bottom - box.top);
  cairo_clip(cr);
  cairo_move_to(cr, x, y + m.ascent);
  cairo_show_text(cr, text.c_str());
  cairo_destroy(cr);
  cairo_surface_flush(mask);
  const unsigned char* md = cairo_image_surface_get_data(mask);
  int ms = cairo_image_surface_get_stride(mask);
  COLORREF tc = dc->st.textColor;
  uint32_t tr = GetRValue(tc), tg = GetGValue(tc), tb = GetBValue(tc);
  auto visible = [&](LONG xx, LONG yy) {
    if (!dc->st.clip) return true;
    for (const RECT& r : *dc->st.clip)
      if (xx >= r.left && xx < r.right && yy >= r.top && yy < r.bottom) return true;
    return false;
  };
  for (int yy = 0; yy < b->height; ++yy)
    for (int xx = 0; xx < b->width; ++xx) {
      uint32_t a = md[static_cast<size_t>(yy) * ms + xx];
      if (!a || !visible(xx, yy)) continue;
      uint32_t& p = b->Row(yy)[xx];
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
  Metrics m = Measure(FontOf(dc), Utf8(s, c));
  size->cx = static_cast<LONG>(std::lround(m.width));
  size->cy = static_cast<LONG>(m.height);
  return TRUE;
}

BOOL WINAPI GetTextMetricsW(HDC hdc, LPTEXTMETRICW tm) {
  std::lock_guard lk(Lock());
  Dc* dc = FindDc(hdc);
  if (!dc || !tm) return FALSE;
  LOGFONTW lf = FontOf(dc);
  Metrics m = Measure(lf, "x");
  Metrics wide = Measure(lf, "W");
  *tm = TEXTMETRICW{};
  tm->tmHeight = static_cast<LONG>(m.height);
  tm->tmAscent = static_cast<LONG>(m.ascent);
  tm->tmDescent = tm->tmHeight - tm->tmAscent;
  tm->tmInternalLeading = std::max<LONG>(0, tm->tmHeight - static_cast<LONG>(std::lround(EmPixels(lf))));
  tm->tmAveCharWidth = static_cast<LONG>(std::lround(m.width));
  tm->tmMaxCharWidth = static_cast<LONG>(std::lround(wide.width));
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
  DrawLine(dc, b, FontOf(dc), Utf8(s, c), x + dc->st.viewport.x, y + dc->st.viewport.y,
           RECT{0, 0, b->width, b->height});
  return TRUE;
}

// One line (DT_SINGLELINE or not: line breaks and word wrapping are not drawn here),
// aligned in the rectangle; DT_CALCRECT measures without drawing. Answers the height.
int WINAPI DrawTextW(HDC hdc, LPCWSTR s, int c, LPRECT rc, UINT format) {
  std::lock_guard lk(Lock());
  Dc* dc = FindDc(hdc);
  Bitmap* b = SurfaceOf(dc);
  if (!b || !rc || !s) return 0;
  if (c < 0) c = static_cast<int>(std::char_traits<char16_t>::length(s));
  LOGFONTW lf = FontOf(dc);
  std::string text = Utf8(s, c);
  Metrics m = Measure(lf, text);
  int w = static_cast<int>(std::lround(m.width)), h = static_cast<int>(m.height);
  if (format & DT_CALCRECT) {
    rc->right = rc->left + w;
    rc->bottom = rc->top + h;
    return h;
  }
  int x = rc->left, y = rc->top;
  if (format & DT_CENTER) x = rc->left + (rc->right - rc->left - w) / 2;
  else if (format & DT_RIGHT) x = rc->right - w;
  if ((format & DT_SINGLELINE) && (format & DT_VCENTER)) y = rc->top + (rc->bottom - rc->top - h) / 2;
  else if ((format & DT_SINGLELINE) && (format & DT_BOTTOM)) y = rc->bottom - h;
  RECT box = *rc;
  OffsetRect(&box, dc->st.viewport.x, dc->st.viewport.y);
  if (format & DT_NOCLIP) box = RECT{0, 0, b->width, b->height};
  DrawLine(dc, b, lf, text, x + dc->st.viewport.x, y + dc->st.viewport.y, box);
  return h;
}
