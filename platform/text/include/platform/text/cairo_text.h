// What gdi32's and GDI+'s text drawing share on top of cairo: UTF-8 for cairo's text
// calls, the unhinted face set-up that keeps measurement the same on every machine,
// and a 1x1 scratch surface to measure on.
#pragma once

#include <cairo.h>

#include <string>
#include <string_view>

namespace platform::text {

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8(std::u16string_view s);

// Selects `face` at `pixels` per em with hinting off, so that widths scale smoothly with
// the size and grow with every character.
void SelectUnhintedFace(cairo_t* cr, const char* face, bool italic, bool bold, double pixels);

// A 1x1 A8 surface and its context, for measuring text and testing paths.
struct ScratchSurface {
  ScratchSurface();
  ~ScratchSurface();
  ScratchSurface(const ScratchSurface&) = delete;
  ScratchSurface& operator=(const ScratchSurface&) = delete;
  cairo_surface_t* surface;
  cairo_t* cr;
};

// This thread's scratch context.
cairo_t* ScratchContext();

}  // namespace platform::text
