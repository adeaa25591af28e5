// Hands arbitrary bytes to the HID class driver's report-descriptor reader as a
// device's report descriptor. It must answer every input and never read past it; an
// accepted layout holds at most 256 reports of 1 to 4096 bytes, ids only when the
// descriptor uses them.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "hostos/hid_report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hostos::HidReportLayout layout;
  if (!hostos::ReadHidReportDescriptor(std::span<const std::uint8_t>(data, size), &layout).empty()) return 0;
  std::size_t reports = 0;
  for (const auto* kind : {&layout.input, &layout.output, &layout.feature}) {
    for (auto [id, bytes] : *kind) {
      if (bytes > 4096 || (layout.usesIds ? id == 0 || bytes < 1 : id != 0)) std::abort();
      ++reports;
    }
  }
  if (reports > 256) std::abort();
  return 0;
}
