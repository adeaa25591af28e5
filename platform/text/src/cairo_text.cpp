/*
 * Converts UTF-16 to the UTF-8 cairo takes, sets a context's font so that metrics are not rounded
 * to whole pixels, and lends each thread one lasting context.
 */
#include "platform/text/cairo_text.h"

#include <cstdint>

namespace platform::text {

std::string Utf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  const size_t n = s.size();
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = s[i];
    // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600, written below as F0 9F 98 80;
    // ++i consumes the second unit.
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

void SelectUnhintedFace(cairo_t* cr, const char* face, bool italic, bool bold, double pixels) {
  cairo_select_font_face(cr, face, italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, pixels);
  cairo_font_options_t* o = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
  // Cairo copies the options, so ours can be destroyed at once.
  cairo_set_font_options(cr, o);
  cairo_font_options_destroy(o);
}

// The surface must stay declared before cr, since members initialise in declaration order and cr
// is created from it.
ScratchSurface::ScratchSurface()
    : surface(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1)), cr(cairo_create(surface)) {}

ScratchSurface::~ScratchSurface() {
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

cairo_t* ScratchContext() {
  // Built on a thread's first call and destroyed at its exit, so callers must not destroy the
  // context; a font set on it persists into later calls.
  thread_local ScratchSurface s;
  return s.cr;
}

}  // namespace platform::text
