// Feeds arbitrary bytes to the JPEG reader: libjpeg's error exits, truncated scans
// and the size bounds checked before libjpeg sizes its buffers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoded_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::CheckDecoded(platform::gdiplus::DecodeJpeg(std::vector<unsigned char>(data, data + size)));
  return 0;
}
