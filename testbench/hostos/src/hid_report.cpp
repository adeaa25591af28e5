/*
 * Walks a HID report descriptor item by item and works out the byte length of each input, output
 * and feature report. Global items set the current field size, count and report id; main items add
 * size times count to the report those values select. Lengths are written to the layout only after
 * the whole descriptor has passed, and an empty string means success. Use the layout only in that
 * case, since an error can leave it empty or partly filled.
 */
#include "hostos/hid_report.h"

#include <vector>

namespace hostos {

namespace {

constexpr std::size_t kMaxReportBytes = 4096;
constexpr std::size_t kMaxReports = 256;
constexpr int kMaxDepth = 32;
constexpr std::size_t kMaxPush = 16;

// The state that Push saves and Pop restores, report id included. Id 0 means none was given, as a
// descriptor may not declare it.
struct Globals {
  std::uint32_t reportSize = 0;   // bits per field
  std::uint32_t reportCount = 0;  // fields
  std::uint8_t reportId = 0;
};

}  // namespace

std::string ReadHidReportDescriptor(std::span<const std::uint8_t> d, HidReportLayout* layout) {
  *layout = HidReportLayout{};
  // Bits per report id and kind (0 input, 1 output, 2 feature).
  std::map<std::uint8_t, std::uint64_t> bits[3];
  Globals g;
  std::vector<Globals> stack;
  int depth = 0;
  bool sawId = false, sawMainWithoutId = false;
  for (std::size_t at = 0; at < d.size();) {
    const std::uint8_t prefix = d[at];
    if (prefix == 0xFE) {  // long item: size, tag, data
      // The first test must come first, as the second reads the length byte at at + 1.
      if (at + 3 > d.size() || at + 3 + d[at + 1] > d.size()) return "a long item runs past the end";
      at += 3 + d[at + 1];
      continue;
    }
    // A size code of 3 stands for four bytes. The prefix 0x75 splits into size 1, type 1 and tag
    // 7, a report size.
    const std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
    if (at + 1 + size > d.size()) return "an item runs past the end";
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < size; ++k) value |= std::uint32_t(d[at + 1 + k]) << (8 * k);
    at += 1 + size;
    const std::uint8_t type = (prefix >> 2) & 3, tag = prefix >> 4;
    if (type == 0) {  // main
      if (tag == 0x8 || tag == 0x9 || tag == 0xB) {
        const int kind = tag == 0x8 ? 0 : tag == 0x9 ? 1 : 2;
        if (g.reportId == 0) sawMainWithoutId = true;
        // Checked here as well as at the id item, because a Pop can bring back id 0 after an id
        // was seen.
        if (sawId && sawMainWithoutId) return "some reports carry an id and others do not";
        std::uint64_t& b = bits[kind][g.reportId];
        // Both factors are at most 32768, so the 64-bit product cannot overflow. Fields of 3x1,
        // 1x5 and 2x8 bits add up to 24.
        b += std::uint64_t(g.reportSize) * g.reportCount;
        if (b > kMaxReportBytes * 8) return "a report longer than 4096 bytes";
        std::size_t reports = 0;
        for (auto& m : bits) reports += m.size();
        if (reports > kMaxReports) return "more than 256 reports";
      } else if (tag == 0xA) {
        if (++depth > kMaxDepth) return "collections nested deeper than 32";
      } else if (tag == 0xC) {
        if (--depth < 0) return "an End Collection without its Collection";
      }
    } else if (type == 1) {  // global
      switch (tag) {
        case 0x7:
          g.reportSize = value;
          if (value > kMaxReportBytes * 8) return "a report size beyond 4096 bytes";
          break;
        case 0x8:
          if (value == 0 || value > 255) return "a report id outside 1..255";
          g.reportId = static_cast<std::uint8_t>(value);
          sawId = true;
          if (sawMainWithoutId) return "some reports carry an id and others do not";
          break;
        case 0x9:
          g.reportCount = value;
          if (value > kMaxReportBytes * 8) return "a report count beyond 4096 bytes";
          break;
        case 0xA:
          if (stack.size() >= kMaxPush) return "Push deeper than 16";
          stack.push_back(g);
          break;
        case 0xB:
          if (stack.empty()) return "a Pop without its Push";
          g = stack.back();
          stack.pop_back();
          break;
        default:
          break;
      }
    }
  }
  if (depth != 0) return "a collection left open";
  layout->usesIds = sawId;
  std::map<std::uint8_t, std::size_t>* out[3] = {&layout->input, &layout->output, &layout->feature};
  for (int kind = 0; kind < 3; ++kind) {
    for (auto [id, b] : bits[kind]) {
      // Rounds up to whole bytes and adds the id byte: 24 bits take 3 bytes, or 4 with ids. The
      // limit is tested again because a full 4096-byte report would reach 4097.
      const std::size_t bytes = static_cast<std::size_t>((b + 7) / 8) + (sawId ? 1 : 0);
      if (bytes > kMaxReportBytes) return "a report longer than 4096 bytes";
      (*out[kind])[id] = bytes;
    }
  }
  return "";
}

}  // namespace hostos
