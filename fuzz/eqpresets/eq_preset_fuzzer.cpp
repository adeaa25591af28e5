// Feeds arbitrary bytes to the user equaliser preset reader. What it takes must be
// writable again: every name 1 to 255 units without a zero unit, and writing the
// presets and reading them back gives the same presets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "EQPresetFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EqUserPresetMap presets;
  ReadEqPresetRecords(data, size, presets);
  for (const auto& [name, bands] : presets) {
    if (name.empty() || name.size() > kEqPresetNameMax) std::abort();
    for (char16_t unit : name)
      if (unit == 0) std::abort();
  }
  const std::vector<std::uint8_t> bytes = EncodeEqPresetRecords(presets);
  EqUserPresetMap again;
  ReadEqPresetRecords(bytes.data(), bytes.size(), again);
  if (again.size() != presets.size()) std::abort();
  for (const auto& [name, bands] : again) {
    auto it = presets.find(name);
    if (it == presets.end() || std::memcmp(it->second.data(), bands.data(), sizeof bands) != 0) std::abort();
  }
  return 0;
}
