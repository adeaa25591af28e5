// Number parsing and printing of the wide C runtime, in the C locale, with
// Windows' 32-bit long.
#include <cctype>
#include <climits>
#include <cstdlib>
#include <string>

#include <win32/wcrt.h>

#include "text_internal.h"

using platform::win32::CLocale;
using platform::win32::InvalidParameter;

namespace {

// The parse window: leading white space is skipped, then the ASCII run that follows
// is copied so the narrow C functions can read it.
struct ParseWindow {
  const char16_t* start;  // first non-space
  std::string ascii;
};

ParseWindow Scan(const char16_t* s) {
  ParseWindow w;
  while (*s && iswspace(*s)) ++s;
  w.start = s;
  for (const char16_t* p = s; *p && *p < 0x80 && w.ascii.size() < 4096; ++p) w.ascii.push_back(static_cast<char>(*p));
  return w;
}

void SetEnd(char16_t** end, const char16_t* orig, const ParseWindow& w, std::size_t used) {
  if (!end) return;
  *end = const_cast<char16_t*>(used ? w.start + used : orig);
}

// Parses sign and magnitude; answers false when there are no digits.
bool Magnitude(const ParseWindow& w, int base, bool& negative, unsigned long long& mag, std::size_t& used, bool& overflow) {
  std::size_t i = 0;
  negative = false;
  if (i < w.ascii.size() && (w.ascii[i] == '+' || w.ascii[i] == '-')) negative = w.ascii[i++] == '-';
  if (i >= w.ascii.size() || !std::isalnum(static_cast<unsigned char>(w.ascii[i]))) return false;
  const char* b = w.ascii.c_str() + i;
  char* e = nullptr;
  errno = 0;
  mag = strtoull(b, &e, base);
  overflow = errno == ERANGE;
  if (e == b) return false;
  used = i + static_cast<std::size_t>(e - b);
  return true;
}

// The common part of the four integer parsers: white space, sign and digits, and
// where the text ends (the start of `s` when there are no digits). False without digits.
struct Integer {
  bool negative = false, overflow = false;
  unsigned long long magnitude = 0;
};
// Base 10 read straight from the wide text: what the narrow parse of the window gives
// (the same digits taken, overflow past 64 bits, errno cleared once a letter or digit
// follows the sign), without copying the window. False when the text is not plain
// decimal digits of a usual length, for the general path to read.
bool DecimalInteger(const char16_t* s, char16_t** end, Integer& out) {
  const char16_t* p = s;
  while (*p && iswspace(*p)) ++p;
  const char16_t* const start = p;
  out.negative = false;
  if (*p == u'+' || *p == u'-') out.negative = *p++ == u'-';
  if (!(*p >= u'0' && *p <= u'9')) return false;
  errno = 0;
  unsigned long long mag = 0;
  bool overflow = false;
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    const unsigned d = static_cast<unsigned>(*p - u'0');
    if (mag > (ULLONG_MAX - d) / 10) {
      overflow = true;
    } else {
      mag = mag * 10 + d;
    }
    if (p - start >= 4000) return false;  // near the window's length: the general path
  }
  out.magnitude = overflow ? ULLONG_MAX : mag;
  out.overflow = overflow;
  if (overflow) errno = ERANGE;
  if (end) *end = const_cast<char16_t*>(p);
  return true;
}

bool ParseInteger(const char16_t* s, char16_t** end, int base, Integer& out) {
  if (base == 10) {
    if (DecimalInteger(s, end, out)) return true;
    out = Integer{};
  }
  ParseWindow w = Scan(s);
  std::size_t used = 0;
  if (!Magnitude(w, base, out.negative, out.magnitude, used, out.overflow)) {
    SetEnd(end, s, w, 0);
    return false;
  }
  SetEnd(end, s, w, used);
  return true;
}

}  // namespace

long wcstol(const char16_t* s, char16_t** end, int base) {
  Integer n;
  if (!ParseInteger(s, end, base, n)) return 0;
  const bool neg = n.negative, over = n.overflow;
  const unsigned long long mag = n.magnitude;
  if (!neg && (over || mag > 0x7FFFFFFFull)) {
    errno = ERANGE;
    return 0x7FFFFFFF;
  }
  if (neg && (over || mag > 0x80000000ull)) {
    errno = ERANGE;
    return -0x7FFFFFFF - 1;
  }
  return neg ? -static_cast<long>(mag) : static_cast<long>(mag);
}

unsigned long wcstoul(const char16_t* s, char16_t** end, int base) {
  Integer n;
  if (!ParseInteger(s, end, base, n)) return 0;
  const bool neg = n.negative, over = n.overflow;
  const unsigned long long mag = n.magnitude;
  if (over || mag > 0xFFFFFFFFull) {
    errno = ERANGE;
    return 0xFFFFFFFFul;
  }
  std::uint32_t v = static_cast<std::uint32_t>(mag);
  return neg ? static_cast<std::uint32_t>(0u - v) : v;
}

long long wcstoll(const char16_t* s, char16_t** end, int base) {
  Integer n;
  if (!ParseInteger(s, end, base, n)) return 0;
  const bool neg = n.negative, over = n.overflow;
  const unsigned long long mag = n.magnitude;
  if (!neg && (over || mag > static_cast<unsigned long long>(LLONG_MAX))) {
    errno = ERANGE;
    return LLONG_MAX;
  }
  if (neg && (over || mag > static_cast<unsigned long long>(LLONG_MAX) + 1)) {
    errno = ERANGE;
    return LLONG_MIN;
  }
  return neg ? static_cast<long long>(0ull - mag) : static_cast<long long>(mag);
}

unsigned long long wcstoull(const char16_t* s, char16_t** end, int base) {
  Integer n;
  if (!ParseInteger(s, end, base, n)) return 0;
  const bool neg = n.negative, over = n.overflow;
  const unsigned long long mag = n.magnitude;
  if (over) {
    errno = ERANGE;
    return ULLONG_MAX;
  }
  return neg ? 0ull - mag : mag;
}

std::int64_t _wcstoi64(const char16_t* s, char16_t** end, int base) { return wcstoll(s, end, base); }
std::uint64_t _wcstoui64(const char16_t* s, char16_t** end, int base) { return wcstoull(s, end, base); }

double wcstod(const char16_t* s, char16_t** end) {
  ParseWindow w = Scan(s);
  char* e = nullptr;
  double v = strtod_l(w.ascii.c_str(), &e, CLocale());
  SetEnd(end, s, w, static_cast<std::size_t>(e - w.ascii.c_str()));
  return v;
}

float wcstof(const char16_t* s, char16_t** end) {
  ParseWindow w = Scan(s);
  char* e = nullptr;
  float v = strtof_l(w.ascii.c_str(), &e, CLocale());
  SetEnd(end, s, w, static_cast<std::size_t>(e - w.ascii.c_str()));
  return v;
}

LONG _wtol(const char16_t* s) { return static_cast<LONG>(wcstol(s, nullptr, 10)); }
int _wtoi(const char16_t* s) { return static_cast<int>(wcstol(s, nullptr, 10)); }
std::int64_t _wtoi64(const char16_t* s) { return wcstoll(s, nullptr, 10); }
double _wtof(const char16_t* s) { return wcstod(s, nullptr); }

namespace {

// Writes the digits of `v` (negative only when `negative`) into a local string.
std::u16string Digits(std::uint64_t v, bool negative, int radix) {
  std::u16string out;
  do {
    int d = static_cast<int>(v % static_cast<unsigned>(radix));
    out.insert(out.begin(), static_cast<char16_t>(d < 10 ? u'0' + d : u'a' + d - 10));
    v /= static_cast<unsigned>(radix);
  } while (v);
  if (negative) out.insert(out.begin(), u'-');
  return out;
}

std::u16string Signed(std::int64_t v, unsigned bits, int radix) {
  if (radix == 10 && v < 0) return Digits(0ull - static_cast<std::uint64_t>(v), true, radix);
  std::uint64_t u = static_cast<std::uint64_t>(v);
  if (bits == 32) u &= 0xFFFFFFFFull;
  return Digits(u, false, radix);
}

char16_t* Put(const std::u16string& d, char16_t* buf) {
  wmemcpy(buf, d.c_str(), d.size() + 1);
  return buf;
}

errno_t PutS(const char* fn, const std::u16string& d, char16_t* buf, std::size_t size, int radix) {
  if (!buf || size == 0) {
    InvalidParameter(fn, "no buffer");
    return EINVAL;
  }
  buf[0] = 0;
  if (radix < 2 || radix > 36) {
    InvalidParameter(fn, "bad radix");
    return EINVAL;
  }
  if (d.size() + 1 > size) {
    InvalidParameter(fn, "buffer too small");
    return ERANGE;
  }
  Put(d, buf);
  return 0;
}

int Radix(int r) { return (r < 2 || r > 36) ? 10 : r; }

}  // namespace

char16_t* _itow(int value, char16_t* buf, int radix) { return Put(Signed(value, 32, Radix(radix)), buf); }
char16_t* _ltow(LONG value, char16_t* buf, int radix) { return Put(Signed(value, 32, Radix(radix)), buf); }
char16_t* _ultow(ULONG value, char16_t* buf, int radix) { return Put(Digits(value, false, Radix(radix)), buf); }
char16_t* _i64tow(std::int64_t value, char16_t* buf, int radix) { return Put(Signed(value, 64, Radix(radix)), buf); }
char16_t* _ui64tow(std::uint64_t value, char16_t* buf, int radix) {
  return Put(Digits(value, false, Radix(radix)), buf);
}
errno_t _itow_s(int value, char16_t* buf, std::size_t size, int radix) {
  return PutS("_itow_s", Signed(value, 32, Radix(radix)), buf, size, radix);
}
errno_t _ltow_s(LONG value, char16_t* buf, std::size_t size, int radix) {
  return PutS("_ltow_s", Signed(value, 32, Radix(radix)), buf, size, radix);
}
errno_t _ultow_s(ULONG value, char16_t* buf, std::size_t size, int radix) {
  return PutS("_ultow_s", Digits(value, false, Radix(radix)), buf, size, radix);
}
errno_t _i64tow_s(std::int64_t value, char16_t* buf, std::size_t size, int radix) {
  return PutS("_i64tow_s", Signed(value, 64, Radix(radix)), buf, size, radix);
}
errno_t _ui64tow_s(std::uint64_t value, char16_t* buf, std::size_t size, int radix) {
  return PutS("_ui64tow_s", Digits(value, false, Radix(radix)), buf, size, radix);
}
