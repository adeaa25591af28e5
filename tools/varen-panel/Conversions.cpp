/*
 * Stateless text conversions that each build a new string, one unit or code point at a time; the
 * UTF-8 pair goes through a full code point, so characters past U+FFFF survive a round trip as
 * surrogate pairs.
 */
#include "Conversions.h"

#include <cstdio>

namespace varen_panel {

std::u16string Wide(const std::string& s) {
  std::u16string out;
  // The unsigned loop variable stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
  for (unsigned char c : s) out += static_cast<char16_t>(c);
  return out;
}

std::string Narrow(const std::u16string& s) {
  std::string out;
  // Works per code unit, so a surrogate pair gives two '?'.
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::u16string FromUtf8(const std::string& text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const int more = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    // Keeps the lead byte's payload bits: 0xE2 has two followers, so mask 0x0F leaves 2, and 0x82
    // 0xAC then build 0x20AC.
    char32_t point = more == 0 ? c : c & (0x3F >> more);
    for (int k = 1; k <= more && i + k < text.size(); ++k) point = (point << 6) | (text[i + k] & 0x3F);
    i += static_cast<std::size_t>(more) + 1;
    if (point >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600, giving 0xD83D and 0xDE00.
      out += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(point);
    }
  }
  return out;
}

std::string Utf8Of(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t point = text[i];
    if (point >= 0xD800 && point < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // The increment consumes the low half, so the loop doesn't meet it again as a lone
      // surrogate.
      point = 0x10000 + ((point - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (point >= 0xD800 && point < 0xE000) {
      point = 0xFFFD;
    }
    if (point < 0x80) {
      out += static_cast<char>(point);
    } else if (point < 0x800) {
      out += static_cast<char>(0xC0 | (point >> 6));
      out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      out += static_cast<char>(0xE0 | (point >> 12));
      out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (point >> 18));
      out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (point & 0x3F));
    }
  }
  return out;
}

std::string Decimal(double v) {
  char text[32];
  // Rounds, so 0.6667 gives "0.667"; output past 31 characters is cut.
  std::snprintf(text, sizeof text, "%.3f", v);
  return text;
}

}  // namespace varen_panel
