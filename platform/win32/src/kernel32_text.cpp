// Last error, code-page conversion and the kernel32/user32 string helpers.
#include <algorithm>
#include <cstdarg>
#include <string>

#include <windows.h>

#include "text_internal.h"

namespace {
// Keeps a last-error value for each thread and provides the text calls that report through it. The
// two conversions check their arguments, hand the work to Utf8ToUtf16 or Utf16ToUtf8 and turn the
// flags of the result into error codes, with 0 as the failure return. The comparison calls all end
// in CompareStringOrdinal, and wsprintfW relies on FormatWide.
thread_local DWORD tLastError = 0;

// The system code pages all mean UTF-8 here, in line with GetACP and GetOEMCP; other pages are
// refused rather than decoded wrongly.
bool IsUtf8Page(UINT cp) { return cp == CP_ACP || cp == CP_OEMCP || cp == CP_THREAD_ACP || cp == CP_UTF8; }
}  // namespace

// Successful conversions do not clear the value, so it means something only after a call has
// reported failure.
DWORD WINAPI GetLastError() { return tLastError; }
void WINAPI SetLastError(DWORD dwErrCode) { tLastError = dwErrCode; }

UINT WINAPI GetACP() { return CP_UTF8; }
UINT WINAPI GetOEMCP() { return CP_UTF8; }

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
  if (!IsUtf8Page(CodePage)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // MB_PRECOMPOSED is accepted for the system pages but has no effect on the conversion.
  DWORD allowed = MB_ERR_INVALID_CHARS | (CodePage == CP_UTF8 ? 0 : MB_PRECOMPOSED);
  if (dwFlags & ~allowed) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && !lpWideCharStr) ||
      (lpWideCharStr && static_cast<const void*>(lpWideCharStr) == static_cast<const void*>(lpMultiByteStr))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminator is converted and counted too: "abc" gives 4, while an explicit length
  // of 3 gives 3 and no terminator.
  std::size_t n = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<std::size_t>(cbMultiByte);
  const bool strict = (dwFlags & MB_ERR_INVALID_CHARS) != 0;
  // A capacity of 0 asks for the size only, so the destination is passed as null even if the
  // caller gave a buffer.
  platform::win32::Conversion c = platform::win32::Utf8ToUtf16(
      lpMultiByteStr, n, cchWideChar == 0 ? nullptr : lpWideCharStr, static_cast<std::size_t>(cchWideChar), strict);
  // Tested before overflow, so input that is both malformed and too long reports the translation
  // error.
  if (c.invalid && strict) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (c.overflow) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return static_cast<int>(c.size);
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar, LPBOOL lpUsedDefaultChar) {
  if (!IsUtf8Page(CodePage)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (dwFlags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS | (CodePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS))) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // UTF-8 has no default character: Windows refuses one.
  if (CodePage == CP_UTF8 && (lpDefaultChar || lpUsedDefaultChar)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && !lpMultiByteStr) ||
      (lpMultiByteStr && static_cast<const void*>(lpWideCharStr) == static_cast<const void*>(lpMultiByteStr))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::size_t n = cchWideChar == -1 ? wcslen(lpWideCharStr) + 1 : static_cast<std::size_t>(cchWideChar);
  const bool strict = (dwFlags & WC_ERR_INVALID_CHARS) != 0;
  platform::win32::Conversion c = platform::win32::Utf16ToUtf8(
      lpWideCharStr, n, cbMultiByte == 0 ? nullptr : lpMultiByteStr, static_cast<std::size_t>(cbMultiByte), strict);
  if (c.invalid && strict) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  // Reached with a non-null pointer only for the system pages, since CP_UTF8 was refused above. No
  // default character is ever substituted, hence FALSE.
  if (lpUsedDefaultChar) *lpUsedDefaultChar = FALSE;
  if (c.overflow) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return static_cast<int>(c.size);
}

// Returns 1, 2 or 3 for less, equal or greater, and 0 for a null string. A negative length means
// the string ends at its terminator.
int WINAPI CompareStringOrdinal(LPCWSTR a, int na, LPCWSTR b, int nb, BOOL ignoreCase) {
  if (!a || !b) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::size_t la = na < 0 ? wcslen(a) : static_cast<std::size_t>(na);
  std::size_t lb = nb < 0 ? wcslen(b) : static_cast<std::size_t>(nb);
  for (std::size_t i = 0; i < la && i < lb; ++i) {
    // Folding to upper case affects order as well as equality: 'a' (0x61) sorts after '_' (0x5F),
    // but folded to 'A' (0x41) it sorts before it.
    char16_t x = ignoreCase ? towupper(a[i]) : a[i];
    char16_t y = ignoreCase ? towupper(b[i]) : b[i];
    if (x != y) return x < y ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
  }
  // When one string is a prefix of the other, the shorter one is less.
  return la == lb ? CSTR_EQUAL : (la < lb ? CSTR_LESS_THAN : CSTR_GREATER_THAN);
}

int WINAPI CompareStringW(LCID, DWORD flags, LPCWSTR a, int na, LPCWSTR b, int nb) {
  // The locale and all flags other than NORM_IGNORECASE have no effect.
  return CompareStringOrdinal(a, na, b, nb, (flags & NORM_IGNORECASE) ? TRUE : FALSE);
}

int WINAPI lstrlenW(LPCWSTR s) { return s ? static_cast<int>(wcslen(s)) : 0; }
LPWSTR WINAPI lstrcpyW(LPWSTR d, LPCWSTR s) { return (d && s) ? wcscpy(d, s) : nullptr; }
LPWSTR WINAPI lstrcpynW(LPWSTR d, LPCWSTR s, int max) {
  // A `max` of 0 returns `d` untouched, as there is no room even for a terminator.
  if (!d || !s || max <= 0) return max == 0 ? d : nullptr;
  int i = 0;
  // Stops one short of `max` to leave room for the terminator: with 4, "abcdef" becomes "abc".
  for (; i < max - 1 && s[i]; ++i) d[i] = s[i];
  d[i] = 0;
  return d;
}
LPWSTR WINAPI lstrcatW(LPWSTR d, LPCWSTR s) { return (d && s) ? wcscat(d, s) : nullptr; }
int WINAPI lstrcmpW(LPCWSTR a, LPCWSTR b) {
  // Subtracting 2 turns 1, 2, 3 into -1, 0, 1. Null is replaced first, because the failure value 0
  // would come out as -2.
  return CompareStringOrdinal(a ? a : u"", -1, b ? b : u"", -1, FALSE) - 2;
}
int WINAPI lstrcmpiW(LPCWSTR a, LPCWSTR b) {
  return CompareStringOrdinal(a ? a : u"", -1, b ? b : u"", -1, TRUE) - 2;
}

LPWSTR WINAPI CharLowerW(LPWSTR s) {
  // A value up to 0xFFFF is a single character passed in the pointer itself and is returned the
  // same way: 0x41 comes back as 0x61. Anything larger is a string changed in place.
  if (reinterpret_cast<std::uintptr_t>(s) <= 0xFFFF)
    return reinterpret_cast<LPWSTR>(static_cast<std::uintptr_t>(towlower(static_cast<char16_t>(reinterpret_cast<std::uintptr_t>(s)))));
  return _wcslwr(s);
}
LPWSTR WINAPI CharUpperW(LPWSTR s) {
  if (reinterpret_cast<std::uintptr_t>(s) <= 0xFFFF)
    return reinterpret_cast<LPWSTR>(static_cast<std::uintptr_t>(towupper(static_cast<char16_t>(reinterpret_cast<std::uintptr_t>(s)))));
  return _wcsupr(s);
}

int WINAPIV wsprintfW(LPWSTR out, LPCWSTR fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::u16string s;
  bool ok = platform::win32::FormatWide(s, fmt, ap);
  va_end(ap);
  if (!ok) {
    out[0] = 0;
    return 0;
  }
  // At most 1023 characters and a terminator are written, so a buffer of 1024 characters is always
  // enough. The returned length is the shortened one.
  if (s.size() > 1023) s.resize(1023);
  std::copy(s.begin(), s.end(), out);
  out[s.size()] = 0;
  return static_cast<int>(s.size());
}
