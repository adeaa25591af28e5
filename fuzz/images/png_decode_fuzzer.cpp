// Feeds arbitrary bytes to the PNG reader, its chunk walk and its size bounds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoded_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::CheckDecoded(platform::gdiplus::DecodePng(std::vector<unsigned char>(data, data + size)));
  return 0;
}
