#include "SkinValueParsers.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <cstdlib>
#include <memory>

#include "SkinText.h"

namespace {

struct NamedColor {
  const char16_t* name;
  DWORD argb;
};

const NamedColor kNamedColors[] = {
    {u"White", 0xFFFFFFFF}, {u"Black", 0xFF000000},   {u"Red", 0xFFFF0000},   {u"Green", 0xFF008000},
    {u"Blue", 0xFF0000FF},  {u"Yellow", 0xFFFFFF00},  {u"Cyan", 0xFF00FFFF},  {u"Gray", 0xFF808080},
    {u"LightGray", 0xFFD3D3D3}, {u"Silver", 0xFFC0C0C0}, {u"Purple", 0xFF800080}, {u"Maroon", 0xFF800000},
    {u"Fuchsia", 0xFFFF00FF}, {u"Lime", 0xFF00FF00},  {u"Olive", 0xFF808000}, {u"Navy", 0xFF000080},
    {u"Teal", 0xFF008080},
};

inline LPCWSTR OrEmpty(LPCWSTR s) { return s != nullptr ? s : u""; }

// The value of the `count` hexadecimal digits at `s`, or -1 when a unit among them is
// no such digit (the text is then read as wcstol reads any).
long HexDigits(LPCWSTR s, int count) {
  long value = 0;
  for (int i = 0; i < count; ++i) {
    const unsigned c = s[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if ((c | 0x20u) >= 'a' && (c | 0x20u) <= 'f') {
      digit = (c | 0x20u) - 'a' + 10;
    } else {
      return -1;
    }
    value = value * 16 + static_cast<long>(digit);
  }
  return value;
}

}  // namespace

DWORD ParseColor(LPCWSTR text) {
  text = OrEmpty(text);
  const std::size_t length = wcslen(text);
  if (length == 0) return 0xFFFFFFFF;
  if (text[0] == '#' && (length == 7 || length == 9)) {
    long alpha = 255;
    long colour = 0;
    // Nearly every colour is plain digits, which read here as wcstol reads them.
    const long fastAlpha = length == 9 ? HexDigits(text + 1, 2) : 255;
    const long fastColour = HexDigits(text + length - 6, 6);
    if (fastAlpha >= 0 && fastColour >= 0) {
      alpha = fastAlpha;
      colour = fastColour;
    } else if (length == 9) {
      const WCHAR alphaDigits[3] = {text[1], text[2], 0};
      alpha = wcstol(alphaDigits, nullptr, 16);
      colour = wcstol(text + 3, nullptr, 16);
    } else {
      colour = wcstol(text + 1, nullptr, 16);
    }
    return (static_cast<DWORD>(alpha) & 0xFF) << 24 | (static_cast<DWORD>(colour) & 0xFFFFFF);
  }
  for (const NamedColor& named : kNamedColors) {
    if (wcscmp(text, named.name) == 0) return named.argb;
  }
  return 0xFFFFFFFF;
}

POINT ParsePoint(LPCWSTR text) {
  const std::u16string s = OrEmpty(text);
  POINT point{0, 0};
  const std::size_t comma = s.find(u',');
  if (comma != std::u16string::npos) {
    point.x = _wtoi(s.substr(0, comma).c_str());
    point.y = _wtoi(s.c_str() + comma + 1);
  } else {
    point.y = _wtoi(s.c_str());
  }
  return point;
}

RECT ParseRect(LPCWSTR text) {
  std::u16string rest = OrEmpty(text);
  RECT rect{0, 0, 0, 0};
  LONG* const leading[3] = {&rect.left, &rect.top, &rect.right};
  for (LONG* field : leading) {
    const std::size_t comma = rest.find(u',');
    if (comma == std::u16string::npos) continue;
    *field = _wtoi(rest.substr(0, comma).c_str());
    rest.erase(0, comma + 1);
  }
  rect.bottom = _wtoi(rest.c_str());
  return rect;
}

namespace {

// A plain decimal ("12", "-0.5", "+3.25", ".5"), the markup's usual number, read
// straight from the wide text: the correctly rounded value, as atof gives it. False
// for anything else (white space, an exponent, text after the number, a long run of
// digits), which the general path reads.
// Up to fifteen digits make an integer that a double holds exactly, and each power of
// ten up to 10^15 is exact too: their quotient, rounded once, is the correctly
// rounded value of the decimal, so such a number needs no from_chars.
constexpr int kExactDigits = 15;
constexpr double kPowersOfTen[kExactDigits + 1] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

bool PlainDecimal(LPCWSTR text, double* value) {
  char digits[48];
  std::size_t n = 0;
  const char16_t* p = text;
  bool negative = false;
  if (*p == u'+' || *p == u'-') {
    negative = *p == u'-';
    if (negative) digits[n++] = '-';
    ++p;
  }
  bool any = false, point = false;
  std::uint64_t mantissa = 0;
  int count = 0;
  int fraction = 0;
  for (; *p != 0; ++p) {
    if (n + 1 >= sizeof digits) return false;
    if (*p >= u'0' && *p <= u'9') {
      any = true;
      // Past fifteen digits the number is left to from_chars.
      if (++count <= kExactDigits) mantissa = mantissa * 10 + static_cast<unsigned>(*p - u'0');
      if (point) ++fraction;
    } else if (*p == u'.' && !point) {
      point = true;
    } else {
      return false;
    }
    digits[n++] = static_cast<char>(*p);
  }
  if (!any) return false;
  if (count <= kExactDigits) {
    const double magnitude = static_cast<double>(mantissa) / kPowersOfTen[fraction];
    *value = negative ? -magnitude : magnitude;
    return true;
  }
  const std::from_chars_result read = std::from_chars(digits, digits + n, *value);
  return read.ec == std::errc() && read.ptr == digits + n;
}

}  // namespace

double ParseDouble(LPCWSTR text) {
  if (text == nullptr || text[0] == 0) return 0.0;
  if (double value = 0.0; PlainDecimal(text, &value)) return value;
  std::unique_ptr<char[]> ansi(WideToAnsi(text));
  if (!ansi) return 0.0;
  return std::atof(ansi.get());
}

std::vector<std::u16string> SplitString(LPCWSTR text, LPCWSTR separators) {
  const std::u16string s = OrEmpty(text);
  const std::u16string set = OrEmpty(separators);
  std::vector<std::u16string> tokens;
  if (s.empty() || set.empty()) {
    tokens.push_back(s);
    return tokens;
  }
  std::size_t start = s.find_first_not_of(set);
  while (start != std::u16string::npos) {
    const std::size_t end = s.find_first_of(set, start);
    tokens.push_back(s.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
    if (end == std::u16string::npos) break;
    start = s.find_first_not_of(set, end);
  }
  return tokens;
}

int IsNearlyEqual(float a, float b, float tolerance) { return std::fabs(a - b) < tolerance ? 1 : 0; }
