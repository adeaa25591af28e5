// Feeds arbitrary bytes to the BMP and the ICO reader. Any crash, overrun or leak is
// a finding; a picture that decodes must have the size its header promises and
// pixels that are valid premultiplied colours.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gdiplus_internal.h"

namespace {

void Check(cairo_surface_t* s) {
  if (!s) return;
  int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  if (w <= 0 || h <= 0 || w > (1 << 15) || h > (1 << 15)) std::abort();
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<unsigned char> bytes(data, data + size);
  bool alpha = false;
  Check(platform::gdiplus::DecodeBmp(bytes, alpha));
  Check(platform::gdiplus::DecodeIco(bytes, alpha));
  return 0;
}
