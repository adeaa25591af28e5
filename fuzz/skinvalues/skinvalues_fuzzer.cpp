// Feeds arbitrary attribute text to the skin's value parsers and checks what they
// promise: they never fail, a colour without '#' is a named one or white, and a
// split gives the runs between separators and nothing else.
//
// Input: the first byte gives how many of the following UTF-16LE code units form the
// separator set (0 to 3); the rest is the attribute text, any code units at all
// (unpaired surrogates and embedded terminators included: the text ends at the
// first 0, as a markup value does).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "SkinValueParsers.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::u16string Units(const std::uint8_t* data, std::size_t count) {
  std::u16string s;
  for (std::size_t i = 0; i < count; ++i) {
    const char16_t c = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t units = (size - 1) / 2;
  const std::size_t separatorUnits = std::min<std::size_t>(data[0] % 4, units);
  const std::u16string separators = Units(data + 1, separatorUnits);
  const std::u16string text = Units(data + 1 + 2 * separatorUnits, units - separatorUnits);

  // Without '#' and six or eight digits the answer is a named colour or white, all
  // of them opaque.
  const DWORD color = ParseColor(text.c_str());
  const bool hexadecimal = !text.empty() && text[0] == '#' && (text.size() == 7 || text.size() == 9);
  if (!hexadecimal) Check((color >> 24) == 0xFF);
  if (text.empty() || (text[0] == '#' && !hexadecimal)) Check(color == 0xFFFFFFFF);
  if (hexadecimal && text.size() == 7) Check((color >> 24) == 0xFF);
  const POINT point = ParsePoint(text.c_str());
  if (text.find(u',') == std::u16string::npos) Check(point.x == 0);
  const RECT rect = ParseRect(text.c_str());
  (void)rect;
  const double number = ParseDouble(text.c_str());
  (void)number;
  IsNearlyEqual(static_cast<float>(number), static_cast<float>(point.y), static_cast<float>(rect.bottom));

  const std::vector<std::u16string> tokens = SplitString(text.c_str(), separators.c_str());
  if (text.empty() || separators.empty()) {
    Check(tokens.size() == 1 && tokens[0] == text);
  } else {
    std::size_t characters = 0;
    for (const std::u16string& token : tokens) {
      Check(!token.empty());
      Check(token.find_first_of(separators) == std::u16string::npos);
      Check(text.find(token) != std::u16string::npos);
      characters += token.size();
    }
    std::size_t kept = 0;
    for (char16_t c : text) kept += separators.find(c) == std::u16string::npos ? 1 : 0;
    Check(characters == kept);
  }
  return 0;
}
