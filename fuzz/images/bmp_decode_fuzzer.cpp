// Feeds arbitrary bytes to the BMP and the ICO reader (whose PNG entries go on to the
// PNG reader).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoded_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<unsigned char> bytes(data, data + size);
  bool alpha = false;
  fuzzing::CheckDecoded(platform::gdiplus::DecodeBmp(bytes, alpha));
  fuzzing::CheckDecoded(platform::gdiplus::DecodeIco(bytes, alpha));
  return 0;
}
