// What every image harness asks of a picture that decodes: a size within the readers'
// bounds and pixels that are valid premultiplied colours. Any crash, overrun or leak
// is a finding as well.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <cstdlib>

#include "gdiplus_internal.h"

namespace fuzzing {

inline void CheckDecoded(cairo_surface_t* s) {
  if (!s) return;
  int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  if (w <= 0 || h <= 0 || w > platform::gdiplus::kMaxSide || h > platform::gdiplus::kMaxSide) std::abort();
  const unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      uint32_t p = row[x], a = p >> 24;
      if (((p >> 16) & 0xFF) > a || ((p >> 8) & 0xFF) > a || (p & 0xFF) > a) std::abort();
    }
  }
  cairo_surface_destroy(s);
}

}  // namespace fuzzing
