// Types arbitrary UTF-16 text (the input's bytes, little-endian pairs) into the LED
// page's number boxes: the component read is always a byte and agrees with a plain
// reading of the text (blanks, one sign, digits up to the first other character,
// clamped to 0..255); the handler, with no page or driver behind it, takes the text
// without sending anything.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ColorPickerHandler.h"

namespace {

int Reference(const std::u16string& text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == u' ' || text[at] == u'\t' || (text[at] >= u'\n' && text[at] <= u'\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) negative = text[at++] == u'-';
  bool digits = false;
  bool nonzero = false;
  for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
    digits = true;
    nonzero |= text[at] != u'0';
  }
  if (!digits || negative) return 0;
  // Any positive number past 255 is 255; the value itself matters only below that.
  std::uint32_t value = 0;
  size_t start = text.find_first_of(u"0123456789");
  for (size_t i = start; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + static_cast<std::uint32_t>(text[i] - u'0');
    if (value > 255) return 255;
  }
  return nonzero ? static_cast<int>(value) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  const int component = ParseRgbComponent(text);
  if (component < 0 || component > 255) std::abort();
  if (component != Reference(text)) std::abort();
  CColorPickerHandler handler;
  for (const char16_t* box : {u"EditRGB_R", u"EditRGB_G", u"EditRGB_B"}) {
    if (handler.OnTextBoxEnter(box, text) != 1) std::abort();
    // No box on the page: each counts as 0.
    if (handler.GetColor() != 0) std::abort();
  }
  return 0;
}
