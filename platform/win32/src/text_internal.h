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

// Formats with Windows' wide printf rules. Returns false (after raising the invalid
// parameter handler) on a malformed format.
bool FormatWide(std::u16string& out, const char16_t* fmt, va_list ap);

// Raises the CRT's invalid-parameter handler: a verifier stop.
void InvalidParameter(const char* function, const char* what);

}  // namespace platform::win32
