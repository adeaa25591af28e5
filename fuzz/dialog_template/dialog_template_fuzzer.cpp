// Feeds arbitrary bytes to the dialog-template reader. A template it accepts must
// survive the writer: writing, reading and writing again gives the same bytes, so
// reader and writer agree on every field. Any crash, overrun or disagreement is a
// finding.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <windows.h>
#include <win32/dialog_template.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using platform::win32::BuildDialogTemplate;
  using platform::win32::ParseDialogTemplate;
  auto t = ParseDialogTemplate(data, size);
  if (!t) return 0;
  for (const auto& item : t->items) platform::win32::DialogUnitsToPixels(*t, item.x, item.y, item.cx, item.cy);
  const std::vector<BYTE> once = BuildDialogTemplate(*t);
  auto back = ParseDialogTemplate(once.data(), once.size());
  if (!back) abort();  // the writer made what the reader refuses
  if (BuildDialogTemplate(*back) != once) abort();  // a field changed on the way
  return 0;
}
