// Reads arbitrary bytes as Information.info:
//   - every module line gives exactly three strings (name, version, date), any other
//     line none, so the rows never shift: the count is three times the lines that
//     hold `<Module Name="` with a closing quote after it;
//   - a string never holds a quote or a line break (each ends at its quote, each line
//     at its break);
//   - the text split into two pieces at any line break reads as the two pieces do.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ModuleList.h"

namespace {

std::size_t ModuleLines(std::string_view bytes) {
  std::size_t n = 0;
  while (true) {
    const std::size_t end = bytes.find('\n');
    const std::string_view line = bytes.substr(0, end);
    const std::size_t at = line.find("<Module Name=\"");
    if (at != std::string_view::npos && line.find('"', at + 14) != std::string_view::npos) ++n;
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::u16string> strings = ParseModuleList(bytes);
  if (strings.size() != 3 * ModuleLines(bytes)) std::abort();
  for (const std::u16string& s : strings) {
    if (s.find(u'"') != std::u16string::npos || s.find(u'\n') != std::u16string::npos) std::abort();
  }
  const std::size_t cut = bytes.find('\n');
  if (cut != std::string_view::npos) {
    std::vector<std::u16string> pieces = ParseModuleList(bytes.substr(0, cut));
    const std::vector<std::u16string> rest = ParseModuleList(bytes.substr(cut + 1));
    pieces.insert(pieces.end(), rest.begin(), rest.end());
    if (pieces != strings) std::abort();
  }
  return 0;
}
