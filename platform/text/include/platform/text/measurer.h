// Character advances of one unhinted face at one size, for gdi32's and GDI+'s text.
// A string's width is the sum of its characters' advances (no kerning, as cairo's
// text drawing places them), so widths grow with every character and any part of a
// line measures the same wherever it is cut.
//
// Faces are measured once per process: every measurer of the same face, style and
// size shares one table of advances and glyphs, filled as characters are first asked
// for, so repaints do not select and measure the font again. Safe to use from any
// thread.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::text {

class FaceSize;  // the shared table behind a measurer

class Measurer {
 public:
  Measurer(const std::string& face, bool italic, bool bold, double pixels);

  // Advance of one code point, in pixels.
  double Advance(uint32_t codePoint) const;
  // The glyph cairo's text calls draw the code point with in this face, false when
  // they draw it with other than one glyph. Kept with the advance.
  bool Glyph(uint32_t codePoint, unsigned long* index) const;
  // Width of plain text: its code points' advances summed in order.
  double Width(std::u16string_view s) const;
  // The face's extents at this size (ascent, descent, height), unhinted.
  const cairo_font_extents_t& Extents() const;

  // Calls f(index, codePoint) for each code point of `s`: surrogate pairs joined at
  // the index of their first unit, lone surrogates as U+FFFD.
  template <class F>
  static void ForEachCodePoint(std::u16string_view s, F f) {
    for (size_t i = 0; i < s.size(); ++i) {
      uint32_t c = s[i];
      size_t at = i;
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
        c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
      else if (c >= 0xD800 && c < 0xE000)
        c = 0xFFFD;
      f(at, c);
    }
  }

 private:
  FaceSize* face_;
};

}  // namespace platform::text
