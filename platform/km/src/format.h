// printf-style formatting with the Windows kernel's rules, into narrow or wide
// (UTF-16) text: in a wide format %s is a wide string and %S a narrow one (the other
// way round in a narrow format), %hs / %ls / %ws name the width outright, %wZ / %Z
// print a UNICODE_STRING / ANSI_STRING, %p prints 16 upper-case hex digits, and
// I64 / I32 / I / ll / l / h / hh / z are the length modifiers.
#pragma once

#include <wdm.h>

#include <cstdarg>
#include <string>

namespace km::internal {

std::string FormatNarrow(const char* format, va_list args);
std::u16string FormatWide(const char16_t* format, va_list args);

}  // namespace km::internal
