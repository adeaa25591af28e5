// Helpers shared by the text functions of the layer (not part of the Windows API).
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include <locale.h>

namespace platform::win32 {

// The C locale (for numbers) and the C.UTF-8 locale (for Unicode classification).
locale_t CLocale();
locale_t UnicodeLocale();

// UTF-8 <-> UTF-16; invalid input becomes U+FFFD. `invalid` (when given) is set when
// anything was replaced.
std::u16string Utf8ToUtf16(std::string_view s, bool* invalid = nullptr);
std::string Utf16ToUtf8(std::u16string_view s, bool* invalid = nullptr);

// The same conversions straight into a caller's buffer of `cap` elements, in one pass.
// With a null `out` they only count. When the buffer runs out, `overflow` is set and
// the buffer holds the first `cap` elements of the result. `stopAtInvalid` returns at
// the first invalid sequence (and, after an overflow, still looks for one in the rest),
// for callers that fail on invalid input; `size` is then not the full count.
struct Conversion {
  std::size_t size;  // elements written, or needed when counting
  bool invalid;      // something was (or would be) replaced by U+FFFD
  bool overflow;
};
Conversion Utf8ToUtf16(const char* s, std::size_t n, char16_t* out, std::size_t cap, bool stopAtInvalid);
Conversion Utf16ToUtf8(const char16_t* s, std::size_t n, char* out, std::size_t cap, bool stopAtInvalid);

// Formats with Windows' wide printf rules. Returns false (after raising the invalid
// parameter handler) on a malformed format.
bool FormatWide(std::u16string& out, const char16_t* fmt, va_list ap);

// Raises the CRT's invalid-parameter handler: a verifier stop.
void InvalidParameter(const char* function, const char* what);

}  // namespace platform::win32
