// printf-style formatting of the wide C runtime, with Windows' rules for argument
// sizes and for wide and narrow strings.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

#include <win32/wcrt.h>

#include "text_internal.h"

namespace platform::win32 {
namespace {

// Length modifier of a conversion. It decides how wide an integer is read from the arguments, and
// whether the c and s conversions take wide or narrow text. Combinations with no case of their own
// fall back to the default of the conversion.
enum class Size { kDefault, kChar, kShort, kLong32, kLong64, kPtr, kLongDouble, kWide, kNarrow };

// One parsed conversion, filled from left to right by FormatWide. A width or precision of -1 means
// that none was given, which differs from an explicit 0: "%.0f" prints no decimals, while "%f"
// leaves the choice to snprintf.
struct Spec {
  std::string flags;
  int width = -1;
  int precision = -1;
  Size size = Size::kDefault;
  char16_t conv = 0;
};

// Runs snprintf with the C locale for one numeric conversion.
template <class T>
std::string Narrow(const Spec& sp, const char* length, char conv, T value) {
  // Built by appending only: g++ 12 at -O3 misreads the inlined copies of
  // `"literal" + std::string` as overlapping (-Wrestrict).
  std::string f(1, '%');
  // The format is rebuilt in narrow form from the parsed parts. With flags "0", width 8, length
  // "ll" and conversion x it becomes "%08llx".
  f += sp.flags;
  if (sp.width >= 0) f += std::to_string(sp.width);
  if (sp.precision >= 0) {
    f += '.';
    f += std::to_string(sp.precision);
  }
  f += length;
  f += conv;
  // uselocale switches the calling thread only. The C locale keeps the decimal point a dot
  // whatever the program has set, and the old locale has to be restored before returning.
  locale_t old = uselocale(CLocale());
  char small[128];
  int n = std::snprintf(small, sizeof small, f.c_str(), value);
  std::string out;
  // snprintf returns the full length even when the text was cut, so a result of 128 or more means
  // the small buffer did not hold it and a second run is needed, as for "%.200f".
  if (n >= 0 && n < static_cast<int>(sizeof small)) {
    out.assign(small, static_cast<std::size_t>(n));
  } else if (n >= 0) {
    // The extra unit leaves room for the terminator that snprintf writes; the last resize drops it
    // again.
    out.resize(static_cast<std::size_t>(n) + 1);
    std::snprintf(out.data(), out.size(), f.c_str(), value);
    out.resize(static_cast<std::size_t>(n));
  }
  uselocale(old);
  return out;
}

// Appends body, filled up to the width. A body that is already as wide or wider is appended whole,
// since width is a minimum. The '-' flag beats '0', so zeros are put only on the left.
void Pad(std::u16string& out, const Spec& sp, std::u16string_view body) {
  std::size_t w = sp.width > 0 ? static_cast<std::size_t>(sp.width) : 0;
  bool left = sp.flags.find('-') != std::string::npos;
  char16_t fill = (!left && sp.flags.find('0') != std::string::npos) ? u'0' : u' ';
  if (!left)
    for (std::size_t i = body.size(); i < w; ++i) out.push_back(fill);
  out.append(body);
  if (left)
    for (std::size_t i = body.size(); i < w; ++i) out.push_back(u' ');
}

// Widens byte by byte, which is right for the numeric output of Narrow because that is plain
// ASCII.
void AppendAscii(std::u16string& out, const std::string& s) {
  for (char c : s) out.push_back(static_cast<unsigned char>(c));
}

}  // namespace

// Appends to out and does not clear it first. On false, the text produced before the bad
// conversion stays in out, so callers have to discard it.
bool FormatWide(std::u16string& out, const char16_t* fmt, va_list ap) {
  if (!fmt) {
    InvalidParameter("printf", "no format");
    return false;
  }
  va_list args;
  // Arguments are taken from a copy, so the caller's list does not move. Each way out after this
  // point has to call va_end on the copy.
  va_copy(args, ap);
  const char16_t* p = fmt;
  while (*p) {
    if (*p != u'%') {
      out.push_back(*p++);
      continue;
    }
    ++p;
    if (*p == u'%') {
      out.push_back(u'%');
      ++p;
      continue;
    }
    Spec sp;
    while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0') {
      // A repeated flag is stored once, so "%--5d" gives the same spec as "%-5d".
      if (sp.flags.find(static_cast<char>(*p)) == std::string::npos) sp.flags.push_back(static_cast<char>(*p));
      ++p;
    }
    if (*p == u'*') {
      int w = va_arg(args, int);
      if (w < 0) {
        // A negative width argument means left alignment with its absolute value: -8 acts like
        // "%-8d".
        sp.flags.push_back('-');
        w = -w;
      }
      sp.width = w;
      ++p;
    } else if (*p >= u'0' && *p <= u'9') {
      sp.width = 0;
      while (*p >= u'0' && *p <= u'9') sp.width = sp.width * 10 + (*p++ - u'0');
    }
    if (*p == u'.') {
      ++p;
      sp.precision = 0;
      if (*p == u'*') {
        sp.precision = va_arg(args, int);
        // A negative precision argument counts as no precision at all, not as 0.
        if (sp.precision < 0) sp.precision = -1;
        ++p;
      } else {
        while (*p >= u'0' && *p <= u'9') sp.precision = sp.precision * 10 + (*p++ - u'0');
      }
    }
    // Length modifiers, Windows style.
    if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
      sp.size = Size::kLong64;
      p += 3;
    } else if (p[0] == u'I' && p[1] == u'3' && p[2] == u'2') {
      sp.size = Size::kLong32;
      p += 3;
    } else if (*p == u'I' || *p == u'z' || *p == u't' || *p == u'j') {
      // I, z and t follow the pointer size, while j is 64 bits wide.
      sp.size = *p == u'j' ? Size::kLong64 : Size::kPtr;
      ++p;
    } else if (p[0] == u'h' && p[1] == u'h') {
      // The doubled letters hh and ll are tested before h and l for the same reason: the shorter
      // test would match first.
      sp.size = Size::kChar;
      p += 2;
    } else if (*p == u'h') {
      sp.size = Size::kShort;
      ++p;
    } else if (p[0] == u'l' && p[1] == u'l') {
      sp.size = Size::kLong64;
      p += 2;
    } else if (*p == u'l') {
      sp.size = Size::kLong32;
      ++p;
    } else if (*p == u'L') {
      sp.size = Size::kLongDouble;
      ++p;
    } else if (*p == u'w') {
      // w matters for characters and strings only; an integer conversion with it reads a plain
      // int.
      sp.size = Size::kWide;
      ++p;
    }
    sp.conv = *p;
    if (!sp.conv) {
      InvalidParameter("printf", "format ends inside a conversion");
      va_end(args);
      return false;
    }
    ++p;
    switch (sp.conv) {
      case u'd':
      case u'i': {
        long long v;
        switch (sp.size) {
          case Size::kLong64: v = va_arg(args, long long); break;
          case Size::kPtr: v = va_arg(args, std::intptr_t); break;
          // Small integers arrive promoted to int, so the cast cuts them back to their size: "%hd"
          // with 65535 prints -1.
          case Size::kShort: v = static_cast<short>(va_arg(args, int)); break;
          case Size::kChar: v = static_cast<signed char>(va_arg(args, int)); break;
          // The l modifier ends up here too. Windows' long has 32 bits, so "%ld" must read an int
          // and not the host's long, which may be wider.
          default: v = va_arg(args, int); break;
        }
        // The value has been widened to long long by now, so one host length, "ll", serves every
        // size.
        AppendAscii(out, Narrow(sp, "ll", 'd', v));
        break;
      }
      case u'u':
      case u'o':
      case u'x':
      case u'X': {
        unsigned long long v;
        switch (sp.size) {
          case Size::kLong64: v = va_arg(args, unsigned long long); break;
          case Size::kPtr: v = va_arg(args, std::uintptr_t); break;
          case Size::kShort: v = static_cast<unsigned short>(va_arg(args, unsigned)); break;
          case Size::kChar: v = static_cast<unsigned char>(va_arg(args, unsigned)); break;
          // Reading as unsigned keeps the widening free of sign bits: -1 passed to "%x" prints
          // ffffffff, not sixteen digits.
          default: v = va_arg(args, unsigned); break;
        }
        AppendAscii(out, Narrow(sp, "ll", static_cast<char>(sp.conv), v));
        break;
      }
      case u'p': {
        void* v = va_arg(args, void*);
        Spec hex = sp;
        // A pointer prints as sixteen upper-case hex digits without a prefix, so 0x1234 becomes
        // 0000000000001234. This replaces a precision in the format; the width still applies.
        hex.precision = 16;
        AppendAscii(out, Narrow(hex, "ll", 'X', static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(v))));
        break;
      }
      case u'e':
      case u'E':
      case u'f':
      case u'F':
      case u'g':
      case u'G':
      case u'a':
      case u'A': {
        // Windows' long double is a double.
        double v = va_arg(args, double);
        AppendAscii(out, Narrow(sp, "", static_cast<char>(sp.conv), v));
        break;
      }
      case u'c':
      case u'C': {
        // In this wide family a plain c is wide and C is narrow. h forces narrow, and l or w
        // forces wide, for either letter.
        bool narrow = sp.size == Size::kShort || (sp.conv == u'C' && sp.size != Size::kLong32 && sp.size != Size::kWide);
        int v = va_arg(args, int);
        // Going through unsigned char prevents sign extension: the byte 0xE9 becomes U+00E9 and
        // not U+FFE9.
        char16_t c = narrow ? static_cast<char16_t>(static_cast<unsigned char>(v)) : static_cast<char16_t>(v);
        Spec plain = sp;
        // Pad would fill with zeros on this flag, so it is removed and characters are padded with
        // spaces.
        plain.flags.erase(std::remove(plain.flags.begin(), plain.flags.end(), '0'), plain.flags.end());
        Pad(out, plain, std::u16string_view(&c, 1));
        break;
      }
      case u's':
      case u'S': {
        // The same rule as for characters: "%s", "%ls" and "%wS" take wide text, "%S" and "%hs"
        // take narrow text.
        bool narrow = sp.size == Size::kShort || (sp.conv == u'S' && sp.size != Size::kLong32 && sp.size != Size::kWide);
        std::u16string body;
        if (narrow) {
          const char* s = va_arg(args, const char*);
          if (!s) s = "(null)";
          std::string_view sv(s);
          // For narrow text the precision counts bytes before the conversion to UTF-16, while the
          // width in Pad counts UTF-16 units after it.
          if (sp.precision >= 0 && sv.size() > static_cast<std::size_t>(sp.precision)) sv = sv.substr(0, static_cast<std::size_t>(sp.precision));
          body = Utf8ToUtf16(sv);
        } else {
          const char16_t* s = va_arg(args, const char16_t*);
          if (!s) s = u"(null)";
          // With a precision, the scan stops at that many units, so the text needs no terminator
          // within them.
          std::size_t n = sp.precision >= 0 ? wcsnlen(s, static_cast<std::size_t>(sp.precision)) : wcslen(s);
          body.assign(s, n);
        }
        Pad(out, sp, body);
        break;
      }
      default:
        // %n and unknown conversions are refused, as the Windows runtime refuses them.
        InvalidParameter("printf", "unsupported conversion");
        va_end(args);
        return false;
    }
  }
  va_end(args);
  return true;
}

}  // namespace platform::win32

using platform::win32::FormatWide;
using platform::win32::InvalidParameter;

// Returns the length without the terminator, or -1 when the text does not fit. A cut text is still
// terminated: "abcd" with count 4 leaves "abc" and returns -1.
int vswprintf(char16_t* buf, std::size_t count, const char16_t* fmt, va_list ap) {
  if (!buf && count) {
    InvalidParameter("swprintf", "no buffer");
    return -1;
  }
  std::u16string out;
  if (!FormatWide(out, fmt, ap)) {
    if (count) buf[0] = 0;
    return -1;
  }
  if (count == 0) return -1;
  // The comparison includes equality because the terminator needs a unit of its own.
  if (out.size() >= count) {
    wmemcpy(buf, out.data(), count - 1);
    buf[count - 1] = 0;
    return -1;
  }
  wmemcpy(buf, out.data(), out.size());
  buf[out.size()] = 0;
  return static_cast<int>(out.size());
}

int swprintf(char16_t* buf, std::size_t count, const char16_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vswprintf(buf, count, fmt, ap);
  va_end(ap);
  return n;
}

// Unlike vswprintf, this may leave the buffer without a terminator. With count 4, "abc" is
// terminated and returns 3, "abcd" fills the buffer and returns 4 without one, and "abcde" stores
// "abcd" and returns -1.
int _vsnwprintf(char16_t* buf, std::size_t count, const char16_t* fmt, va_list ap) {
  std::u16string out;
  if (!FormatWide(out, fmt, ap)) return -1;
  if (!buf && count) {
    InvalidParameter("_vsnwprintf", "no buffer");
    return -1;
  }
  if (out.size() > count) {
    wmemcpy(buf, out.data(), count);
    return -1;
  }
  wmemcpy(buf, out.data(), out.size());
  if (out.size() < count) buf[out.size()] = 0;
  return static_cast<int>(out.size());
}

int _snwprintf(char16_t* buf, std::size_t count, const char16_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = _vsnwprintf(buf, count, fmt, ap);
  va_end(ap);
  return n;
}

// A text that does not fit is an invalid parameter here and leaves an empty string, not a cut one.
int vswprintf_s(char16_t* buf, std::size_t size, const char16_t* fmt, va_list ap) {
  if (!buf || size == 0) {
    InvalidParameter("swprintf_s", "no buffer");
    return -1;
  }
  std::u16string out;
  if (!FormatWide(out, fmt, ap)) {
    buf[0] = 0;
    return -1;
  }
  if (out.size() >= size) {
    buf[0] = 0;
    InvalidParameter("swprintf_s", "buffer too small");
    return -1;
  }
  wmemcpy(buf, out.data(), out.size());
  buf[out.size()] = 0;
  return static_cast<int>(out.size());
}

int swprintf_s(char16_t* buf, std::size_t size, const char16_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vswprintf_s(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

// Here size is the buffer's capacity and count the most units to store. For "abcdef" with size 5,
// count 3 stores "abc" and returns -1, count 6 empties the buffer and reports an error, and
// _TRUNCATE stores "abcd" and returns -1.
int _vsnwprintf_s(char16_t* buf, std::size_t size, std::size_t count, const char16_t* fmt, va_list ap) {
  if (count == 0 && !buf && size == 0) return 0;
  if (!buf || size == 0) {
    InvalidParameter("_vsnwprintf_s", "no buffer");
    return -1;
  }
  std::u16string out;
  if (!FormatWide(out, fmt, ap)) {
    buf[0] = 0;
    return -1;
  }
  bool truncated = false;
  std::size_t n = out.size();
  // The cut to count comes before the capacity check, so a long text is accepted when its first
  // count units and a terminator fit.
  if (count != _TRUNCATE && n > count) {
    n = count;
    truncated = true;
  }
  if (n >= size) {
    if (count != _TRUNCATE) {
      buf[0] = 0;
      InvalidParameter("_vsnwprintf_s", "buffer too small");
      return -1;
    }
    n = size - 1;
    truncated = true;
  }
  wmemcpy(buf, out.data(), n);
  buf[n] = 0;
  return truncated ? -1 : static_cast<int>(n);
}

int _snwprintf_s(char16_t* buf, std::size_t size, std::size_t count, const char16_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = _vsnwprintf_s(buf, size, count, fmt, ap);
  va_end(ap);
  return n;
}

// Measures by formatting in full and discarding the text. The terminator is not counted, so a
// buffer for the result needs one unit more.
int _vscwprintf(const char16_t* fmt, va_list ap) {
  std::u16string out;
  if (!FormatWide(out, fmt, ap)) return -1;
  return static_cast<int>(out.size());
}

int _scwprintf(const char16_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = _vscwprintf(fmt, ap);
  va_end(ap);
  return n;
}
