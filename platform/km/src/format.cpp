/*
 * Expands Windows-style printf formats into narrow or UTF-16 text, with one template serving both
 * widths. Format copies plain text and, at each '%', parses flags, width, precision and size in
 * that order before it fetches the argument. Integers and floating-point values are turned into an
 * equivalent host format and printed by snprintf, while strings, characters and pointers go
 * through AppendPadded. Arguments are read once, strictly in format order, so a conversion that
 * fetched the wrong type would upset all that follow. No state is kept between calls.
 */
#include "format.h"

#include <cstdio>
#include <cstring>

namespace km::internal {
namespace {

// Counts code units up to the terminator, not bytes or characters.
template <class Ch>
size_t Length(const Ch* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Appends narrow text to either kind of output.
template <class Ch>
void AppendAscii(std::basic_string<Ch>& out, const char* s, size_t n) {
  // The step through unsigned char prevents sign extension: byte 0xE9 becomes 0x00E9 in wide
  // output, not 0xFFE9.
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<Ch>(static_cast<unsigned char>(s[i])));
}

// Narrow text in wide output: bytes are taken as Latin-1 (the kernel's ANSI
// conversion for the characters drivers print).
template <class Ch, class Src>
void AppendPadded(std::basic_string<Ch>& out, const Src* s, size_t n, int width, bool left) {
  // A width of -1 means none was given and yields no padding. Width 8 with 6 units gives 2 spaces;
  // text longer than the width is never cut.
  size_t pad = width > 0 && static_cast<size_t>(width) > n ? static_cast<size_t>(width) - n : 0;
  if (!left) out.append(pad, static_cast<Ch>(' '));
  for (size_t i = 0; i < n; ++i) {
    auto c = s[i];
    if constexpr (sizeof(Src) == 1) {
      out.push_back(static_cast<Ch>(static_cast<unsigned char>(c)));
    } else if constexpr (sizeof(Ch) == 1) {
      // One '?' per code unit, so a surrogate pair prints two.
      out.push_back(c < 0x80 ? static_cast<Ch>(c) : '?');  // wide text in narrow output
    } else {
      out.push_back(static_cast<Ch>(c));
    }
  }
  if (left) out.append(pad, static_cast<Ch>(' '));
}

template <class Ch>
std::basic_string<Ch> Format(const Ch* f, va_list ap) {
  std::basic_string<Ch> out;
  constexpr bool wideFormat = sizeof(Ch) == 2;
  for (size_t i = 0; f[i];) {
    if (f[i] != '%') {
      out.push_back(f[i++]);
      continue;
    }
    // Remembered so that an incomplete or unknown sequence can be copied out unchanged.
    size_t start = i++;
    if (f[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    std::string flags;
    while (f[i] == '-' || f[i] == '+' || f[i] == ' ' || f[i] == '#' || f[i] == '0') flags.push_back(static_cast<char>(f[i++]));
    int width = -1;
    if (f[i] == '*') {
      width = va_arg(ap, int);
      // A negative '*' width means left alignment: -8 becomes the '-' flag and width 8.
      if (width < 0) {
        flags.push_back('-');
        width = -width;
      }
      ++i;
    } else if (f[i] >= '0' && f[i] <= '9') {
      width = 0;
      while (f[i] >= '0' && f[i] <= '9') width = width * 10 + (f[i++] - '0');
    }
    // -1 means no precision, while a bare '.' means 0. A negative '*' precision stays negative, so
    // the tests below treat it as absent.
    int precision = -1;
    if (f[i] == '.') {
      ++i;
      precision = 0;
      if (f[i] == '*') {
        precision = va_arg(ap, int);
        ++i;
      } else {
        while (f[i] >= '0' && f[i] <= '9') precision = precision * 10 + (f[i++] - '0');
      }
    }
    // Length: 0 int, 1 short, 2 char, 3 long (32-bit on Windows), 4 64-bit, 5 size/pointer.
    int size = 0;
    char width_kind = 0;  // 'h' narrow, 'l'/'w' wide for strings and characters
    // Longer prefixes are tested before their shorter forms, here and for "hh" and "ll". If a bare
    // 'I' were tried first, "%I64d" would leave '6' as the conversion.
    if (f[i] == 'I' && f[i + 1] == '6' && f[i + 2] == '4') {
      size = 4;
      i += 3;
    } else if (f[i] == 'I' && f[i + 1] == '3' && f[i + 2] == '2') {
      size = 0;
      i += 3;
    } else if (f[i] == 'I') {
      size = 5;
      ++i;
    } else if (f[i] == 'h' && f[i + 1] == 'h') {
      size = 2;
      i += 2;
    } else if (f[i] == 'h') {
      size = 1;
      width_kind = 'h';
      ++i;
    } else if (f[i] == 'l' && f[i + 1] == 'l') {
      size = 4;
      i += 2;
    } else if (f[i] == 'l') {
      // Serves two purposes: a 32-bit long for integers, wide text for strings and characters. The
      // host's own long may be 64 bits, so the size is tracked here instead of being passed on.
      size = 3;
      width_kind = 'l';
      ++i;
    } else if (f[i] == 'w') {
      width_kind = 'l';
      ++i;
    } else if (f[i] == 'z' || f[i] == 't' || f[i] == 'j') {
      size = f[i] == 'j' ? 4 : 5;
      ++i;
    }
    Ch conv = f[i];
    if (conv == 0) {
      // A lone '%' at the end: print it as written.
      for (size_t k = start; k < i; ++k) out.push_back(f[k]);
      break;
    }
    ++i;
    bool left = flags.find('-') != std::string::npos;
    switch (conv) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        bool isSigned = conv == 'd' || conv == 'i';
        unsigned long long u = 0;
        long long s = 0;
        switch (size) {
          case 4:
          case 5:
            if (isSigned)
              s = size == 4 ? va_arg(ap, long long) : static_cast<long long>(va_arg(ap, ptrdiff_t));
            else
              u = size == 4 ? va_arg(ap, unsigned long long) : static_cast<unsigned long long>(va_arg(ap, size_t));
            break;
          default: {
            // int, LONG and ULONG are all 32 bits on Windows.
            unsigned int v = va_arg(ap, unsigned int);
            // Short and char arguments arrive promoted to int, so they are cut back first: "%hhx"
            // with 0x1FF prints ff, and "%hd" with 65535 prints -1.
            if (size == 1) v = static_cast<unsigned short>(v);
            if (size == 2) v = static_cast<unsigned char>(v);
            if (isSigned) {
              if (size == 1)
                s = static_cast<short>(v);
              else if (size == 2)
                s = static_cast<signed char>(v);
              else
                s = static_cast<int>(v);
            } else {
              u = v;
            }
          }
        }
        // The value is now 64 bits wide whatever its original size, so one length modifier fits
        // all: "%08I64x" becomes "%08llx" and "%-5hd" becomes "%-5lld".
        std::string spec = "%" + flags;
        if (width >= 0) spec += std::to_string(width);
        if (precision >= 0) {
          spec += '.';
          spec += std::to_string(precision);
        }
        spec += "ll";
        spec.push_back(static_cast<char>(conv));
        // Sized by a first call, so a wide field is written whole rather than read
        // past a fixed buffer.
        auto print = [&](char* to, size_t size) {
          return isSigned ? std::snprintf(to, size, spec.c_str(), s) : std::snprintf(to, size, spec.c_str(), u);
        };
        const int n = print(nullptr, 0);
        if (n > 0) {
          // One extra byte holds the terminator snprintf writes; only the n characters before it
          // are appended.
          std::string text(static_cast<size_t>(n) + 1, '\0');
          print(text.data(), text.size());
          AppendAscii(out, text.data(), static_cast<size_t>(n));
        }
        break;
      }
      case 'p': {
        char buf[40];
        // Always 16 upper-case digits, so 0x1000 prints as 0000000000001000. Width and '-' still
        // apply through AppendPadded; other flags and precision are ignored.
        int n = std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(va_arg(ap, void*))));
        AppendPadded(out, buf, static_cast<size_t>(n), width, left);
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        std::string spec = "%" + flags;
        if (width >= 0) spec += std::to_string(width);
        if (precision >= 0) {
          spec += '.';
          spec += std::to_string(precision);
        }
        spec.push_back(static_cast<char>(conv));
        // Fetched once and kept, because the text is printed twice and a va_list cannot be read
        // again.
        const double value = va_arg(ap, double);
        const int n = std::snprintf(nullptr, 0, spec.c_str(), value);
        if (n > 0) {
          std::string text(static_cast<size_t>(n) + 1, '\0');
          std::snprintf(text.data(), text.size(), spec.c_str(), value);
          AppendAscii(out, text.data(), static_cast<size_t>(n));
        }
        break;
      }
      case 'c':
      case 'C': {
        // Without a prefix, %c matches the width of the format and %C is the opposite: in a wide
        // format %c is wide and %C narrow, in a narrow one the reverse. 'h' forces narrow, 'l' or
        // 'w' forces wide.
        bool wide = width_kind == 'l' || (width_kind != 'h' && ((conv == 'c') == wideFormat));
        int v = va_arg(ap, int);
        if (wide) {
          char16_t c = static_cast<char16_t>(v);
          AppendPadded(out, &c, 1, width, left);
        } else {
          char c = static_cast<char>(v);
          AppendPadded(out, &c, 1, width, left);
        }
        break;
      }
      case 's':
      case 'S': {
        // Same rule as for characters: "%s" in a narrow format reads char text and "%S" UTF-16,
        // while "%ws" reads UTF-16 in either.
        bool wide = width_kind == 'l' || (width_kind != 'h' && ((conv == 's') == wideFormat));
        const void* p = va_arg(ap, const void*);
        if (p == nullptr) {
          // Precision is not applied to this text, so "%.3s" with a null pointer still prints all
          // six characters.
          AppendPadded(out, "(null)", 6, width, left);
        } else if (wide) {
          auto* s = static_cast<const char16_t*>(p);
          size_t n = Length(s);
          // Precision is an upper limit in code units: "%.3s" with "driver" prints "dri".
          if (precision >= 0 && static_cast<size_t>(precision) < n) n = static_cast<size_t>(precision);
          AppendPadded(out, s, n, width, left);
        } else {
          auto* s = static_cast<const char*>(p);
          size_t n = std::strlen(s);
          if (precision >= 0 && static_cast<size_t>(precision) < n) n = static_cast<size_t>(precision);
          AppendPadded(out, s, n, width, left);
        }
        break;
      }
      // Counted strings carry their own length and need no terminator. Without 'w' or 'l' the
      // argument is an ANSI_STRING, even in a wide format. Precision is ignored.
      case 'Z': {
        const void* p = va_arg(ap, const void*);
        if (p == nullptr) {
          AppendPadded(out, "(null)", 6, width, left);
        } else if (width_kind == 'l') {
          auto* s = static_cast<const UNICODE_STRING*>(p);
          // Length is in bytes, so it is halved to get UTF-16 units: 12 bytes print 6. A null
          // Buffer prints as empty, whatever Length says.
          AppendPadded(out, s->Buffer ? s->Buffer : u"", s->Buffer ? s->Length / 2 : 0, width, left);
        } else {
          auto* s = static_cast<const ANSI_STRING*>(p);
          AppendPadded(out, s->Buffer ? s->Buffer : "", s->Buffer ? s->Length : 0, width, left);
        }
        break;
      }
      // The pointer is still fetched, to keep later arguments in step.
      case 'n':
        (void)va_arg(ap, void*);  // never written to: %n is refused as on Windows
        break;
      // No argument is consumed, since its type cannot be known.
      default:
        // Unknown conversion: print it as written.
        for (size_t k = start; k < i; ++k) out.push_back(f[k]);
        break;
    }
  }
  return out;
}

}  // namespace

std::string FormatNarrow(const char* format, va_list args) { return Format<char>(format, args); }
std::u16string FormatWide(const char16_t* format, va_list args) { return Format<char16_t>(format, args); }

}  // namespace km::internal
