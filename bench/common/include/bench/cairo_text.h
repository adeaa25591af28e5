// Strings drawn with cairo directly, as a program that draws without GDI+ would: the
// DejaVu face the panel's fonts are drawn with, unhinted and grey-antialiased as the
// panel draws it (the same glyph shapes and advances, so equal pictures), UTF-8 text
// made before the timed loop, each line clipped to its box and placed on the baseline
// its box gives. The references of the text drawing benchmarks use it.
#pragma once

#include <cairo.h>

#include <string>

namespace bench {

class CairoText {
 public:
  // Text `pixels` per em high.
  explicit CairoText(double pixels) : pixels_(pixels) {
    // The ascent and line height, as cairo gives them for this face and size.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(s);
    Select(cr);
    cairo_font_extents_t e;
    cairo_font_extents(cr, &e);
    ascent_ = e.ascent;
    height_ = e.ascent + e.descent;
    cairo_destroy(cr);
    cairo_surface_destroy(s);
  }

  // The face, size and options into `cr`.
  void Select(cairo_t* cr) const {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, pixels_);
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr, o);
    cairo_font_options_destroy(o);
  }

  // `utf8` from the left of the box, clipped to it; its line at the top of the box or
  // centred in it.
  void Draw(cairo_t* cr, const std::string& utf8, double x, double y, double w, double h, bool centred) const {
    cairo_save(cr);
    cairo_rectangle(cr, x, y, w, h);
    cairo_clip(cr);
    cairo_move_to(cr, x, (centred ? y + (h - height_) / 2 : y) + ascent_);
    cairo_show_text(cr, utf8.c_str());
    cairo_restore(cr);
  }

 private:
  double pixels_;
  double ascent_ = 0, height_ = 0;
};

// UTF-8 of a string of ASCII characters (the benchmarks' labels).
inline std::string Ascii(const std::u16string& s) { return std::string(s.begin(), s.end()); }

}  // namespace bench
