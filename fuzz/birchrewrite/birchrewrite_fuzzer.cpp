// The first two bytes are the fourteen feature switches (bit n: the nth switch in the
// probe's order), the rest a configuration descriptor in a buffer exactly as long.
// The rewrite must either leave the buffer as it was or leave a descriptor whose
// wTotalLength lies inside the buffer, whose descriptors chain exactly to it and whose
// audio-control header covers no more than it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "HalBirch.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 0xFFFF) return 0;
  const unsigned bits = data[0] | (data[1] << 8);
  BIRCH_FEATURE_SWITCHES switches = {};
  for (ULONG i = 0; i < BIRCH_SWITCH_COUNT; ++i) {
    switches.*(BirchSwitchRows()[i].Field) = (bits >> i) & 1;
  }
  std::vector<UCHAR> buffer(data + 2, data + size);
  const std::vector<UCHAR> before = buffer;
  const NTSTATUS status =
      RewriteConfigurationDescriptor(buffer.empty() ? nullptr : buffer.data(), static_cast<ULONG>(buffer.size()),
                                     &switches);
  if (!NT_SUCCESS(status)) {
    Check(buffer == before);
    return 0;
  }
  Check(buffer.size() >= BIRCH_CONFIGURATION_BYTES);
  const std::size_t total = buffer[2] | (buffer[3] << 8);
  Check(total <= buffer.size() && total >= 9);
  std::size_t at = 0;
  while (at < total) {
    Check(buffer[at] >= 2);
    at += buffer[at];
  }
  Check(at == total);
  const std::size_t control = buffer[18 + 5] | (buffer[18 + 6] << 8);
  Check(18 + control <= total);
  return 0;
}
