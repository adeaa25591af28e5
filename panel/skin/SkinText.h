// Text helpers shared by the skin library, the markup readers and the application.
#pragma once

#include <windows.h>

#include <string>

// printf-style wide formatting with Windows' rules; a null or malformed format
// (one that ends inside a conversion, %n, an unknown conversion), or one that
// formats to nothing or fails, gives an empty string.
std::u16string FormatString(LPCWSTR format, ...);

// 'a'..'z' become 'A'..'Z'; nothing else changes.
void MakeUpperAscii(std::u16string& text);

// The text in the ANSI code page, terminated, in a new array the caller frees with
// delete[]; null for a null or empty text or when the conversion fails.
char* WideToAnsi(LPCWSTR text);
