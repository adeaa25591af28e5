#include "SkinText.h"

#include <cstdarg>
#include <memory>
#include <new>

namespace {

bool IsTextDigit(WCHAR c) { return c >= '0' && c <= '9'; }

bool IsOneOf(WCHAR c, const char* set) {
  for (; *set != 0; ++set) {
    if (c == static_cast<WCHAR>(*set)) return true;
  }
  return false;
}

// Whether every conversion of the format is one the runtime formats. The runtime
// treats any other (a format that ends inside a conversion, %n, an unknown letter)
// as an invalid parameter and ends the process, so such formats, which can come
// from language and markup files, are refused before it sees them.
bool IsWellFormedFormat(LPCWSTR format) {
  for (const WCHAR* p = format; *p != 0; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (IsOneOf(*p, "-+ #0")) ++p;
    if (*p == '*') {
      ++p;
    } else {
      while (IsTextDigit(*p)) ++p;
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
      } else {
        while (IsTextDigit(*p)) ++p;
      }
    }
    if (p[0] == 'I' && ((p[1] == '6' && p[2] == '4') || (p[1] == '3' && p[2] == '2'))) {
      p += 3;
    } else if ((p[0] == 'h' && p[1] == 'h') || (p[0] == 'l' && p[1] == 'l')) {
      p += 2;
    } else if (IsOneOf(*p, "Iztjhlw") || *p == 'L') {
      ++p;
    }
    if (*p == 0 || !IsOneOf(*p, "diouxXpeEfFgGaAcCsS")) return false;
  }
  return true;
}

}  // namespace

std::u16string FormatString(LPCWSTR format, ...) {
  if (format == nullptr || !IsWellFormedFormat(format)) return std::u16string();
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int length = _vscwprintf(format, measure);
  va_end(measure);
  std::u16string result;
  if (length > 0) {
    std::unique_ptr<WCHAR[]> buffer(new (std::nothrow) WCHAR[static_cast<std::size_t>(length) + 1]);
    if (buffer) {
      const int written =
          _vsnwprintf_s(buffer.get(), static_cast<std::size_t>(length) + 1, static_cast<std::size_t>(length), format, args);
      if (written > 0) result.assign(buffer.get(), static_cast<std::size_t>(written));
    }
  }
  va_end(args);
  return result;
}

void MakeUpperAscii(std::u16string& text) {
  for (WCHAR& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<WCHAR>(c - 'a' + 'A');
  }
}

char* WideToAnsi(LPCWSTR text) {
  if (text == nullptr || text[0] == 0) return nullptr;
  const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return nullptr;
  char* result = new (std::nothrow) char[static_cast<std::size_t>(size)];
  if (result == nullptr) return nullptr;
  if (WideCharToMultiByte(CP_ACP, 0, text, -1, result, size, nullptr, nullptr) <= 0) {
    delete[] result;
    return nullptr;
  }
  result[size - 1] = 0;
  return result;
}
