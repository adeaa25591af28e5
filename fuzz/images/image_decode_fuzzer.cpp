// Feeds arbitrary bytes to the image-file entry: format sniffing by the first bytes,
// then the reader it picks. A status and a surface must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "decoded_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cairo_surface_t* s = nullptr;
  bool alpha = false;
  Gdiplus::Status st = platform::gdiplus::DecodeImage(std::vector<unsigned char>(data, data + size), s, alpha);
  if ((st == Gdiplus::Ok) != (s != nullptr)) std::abort();
  if (st != Gdiplus::Ok && st != Gdiplus::UnknownImageFormat && st != Gdiplus::OutOfMemory) std::abort();
  fuzzing::CheckDecoded(s);
  return 0;
}
