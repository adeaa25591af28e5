// Any bytes as the file of properties varen-panel keeps between starts: a file is
// taken whole or refused with nothing taken; a file taken writes back to a text that
// reads to the same properties and writes back to itself (a file edited by hand, with
// CRLF line ends or one slot on two lines, is written back in the panel's own form).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "PropertyStore.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  varen_panel::PropertyStore store;
  varen_panel::KeptProperty before{1, 2, 3, 4, "Before", std::nullopt, {1}};
  Check(store.Set(before));
  std::string error;
  if (!store.Parse(text, &error)) {
    Check(!error.empty() && store.Properties().size() == 1 && store.Properties()[0] == before);
    return 0;
  }
  varen_panel::PropertyStore again;
  Check(again.Parse(store.Text(), &error) && again.Properties() == store.Properties());
  Check(again.Text() == store.Text());
  for (const auto& p : store.Properties()) Check(p.value.size() <= varen_panel::kKeptBufferBytes);
  return 0;
}
