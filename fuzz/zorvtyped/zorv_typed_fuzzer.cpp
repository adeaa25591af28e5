// Types arbitrary UTF-16 text (the input's bytes, little-endian pairs) into every level
// box of the four branded pages, with no page or driver behind the handlers: a text is
// either taken (its value lies in the box's range) or refused with the range message,
// never both, and refusing is exactly the typed value falling outside the range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "EffectMessageBox.h"
#include "ZorvLevelHandlers.h"

namespace {

int g_refusals = 0;

template <class Handler>
void TypeInto(const std::u16string& text) {
  Handler handler;
  const ZorvLevelDescription& d = handler.Description();
  for (int i = 0; i < d.valueCount; ++i) {
    const ZorvLevelValue& v = d.values[i];
    const INT32 typed = ParseTypedLevel(text);
    const bool inRange = TypedLevelInRange(typed, v.low, v.high);
    if (inRange && (typed < static_cast<INT32>(v.low) || typed > static_cast<INT32>(v.high))) std::abort();
    g_refusals = 0;
    handler.OnTextBoxEnter(v.textBox, text);
    if (g_refusals != (inRange ? 0 : 1)) std::abort();
    handler.OnTextBoxKillFocus(v.textBox, text);
    // Nothing could be written: the stored value is the initial one.
    if (handler.GetValue(i) != v.initial) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool hooked = [] {
    SetEffectMessageBoxHook([](CWnd*, const std::u16string&, const std::u16string&, int) {
      ++g_refusals;
      return 1;
    });
    return true;
  }();
  (void)hooked;
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  TypeInto<CZorvAudioBrilliantHandler>(text);
  TypeInto<CZorvDynamicBassHandler>(text);
  TypeInto<CZorvSmartVolHandler>(text);
  TypeInto<CZorvVoiceClarityHandler>(text);
  return 0;
}
