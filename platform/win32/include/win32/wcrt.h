// The wide C runtime of Windows for char16_t strings: lengths, copies (with the
// secure _s forms and their truncation rules), compares, case folding,
// classification by Unicode property, number parsing and printf-style formatting
// with Windows semantics. All number parsing and printing uses the C locale.
//
// These overload the standard wchar_t functions of the same names, so the
// arguments must be char16_t strings (u"..." literals, WCHAR buffers).
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <cwctype>

#include <winnt.h>

typedef int errno_t;
#ifndef _TRUNCATE
#define _TRUNCATE ((std::size_t)-1)
#endif
#ifndef STRUNCATE
#define STRUNCATE 80
#endif
#ifndef _CRT_INT_MAX
#define _CRT_INT_MAX 2147483647
#endif

// Lengths and copies.
std::size_t wcslen(const char16_t* s);
std::size_t wcsnlen(const char16_t* s, std::size_t max);
char16_t* wcscpy(char16_t* dst, const char16_t* src);
char16_t* wcsncpy(char16_t* dst, const char16_t* src, std::size_t n);
char16_t* wcscat(char16_t* dst, const char16_t* src);
char16_t* wcsncat(char16_t* dst, const char16_t* src, std::size_t n);
char16_t* _wcsdup(const char16_t* s);  // free() the result

// Secure forms: on a null pointer, a zero size or a result that does not fit they
// empty the destination and raise the invalid-parameter handler (a verifier stop
// here). A count of _TRUNCATE copies what fits and answers STRUNCATE.
errno_t wcscpy_s(char16_t* dst, std::size_t size, const char16_t* src);
errno_t wcsncpy_s(char16_t* dst, std::size_t size, const char16_t* src, std::size_t count);
errno_t wcscat_s(char16_t* dst, std::size_t size, const char16_t* src);
errno_t wcsncat_s(char16_t* dst, std::size_t size, const char16_t* src, std::size_t count);
template <std::size_t N>
errno_t wcscpy_s(char16_t (&dst)[N], const char16_t* src) {
  return wcscpy_s(dst, N, src);
}
template <std::size_t N>
errno_t wcsncpy_s(char16_t (&dst)[N], const char16_t* src, std::size_t count) {
  return wcsncpy_s(dst, N, src, count);
}
template <std::size_t N>
errno_t wcscat_s(char16_t (&dst)[N], const char16_t* src) {
  return wcscat_s(dst, N, src);
}
template <std::size_t N>
errno_t wcsncat_s(char16_t (&dst)[N], const char16_t* src, std::size_t count) {
  return wcsncat_s(dst, N, src, count);
}

// Compares. The case-insensitive ones compare the lower-case forms, as Windows does.
int wcscmp(const char16_t* a, const char16_t* b);
int wcsncmp(const char16_t* a, const char16_t* b, std::size_t n);
int _wcsicmp(const char16_t* a, const char16_t* b);
int _wcsnicmp(const char16_t* a, const char16_t* b, std::size_t n);
int wcsicmp(const char16_t* a, const char16_t* b);
int _wcsicoll(const char16_t* a, const char16_t* b);
int wcscoll(const char16_t* a, const char16_t* b);

// Searches.
const char16_t* wcschr(const char16_t* s, char16_t c);
char16_t* wcschr(char16_t* s, char16_t c);
const char16_t* wcsrchr(const char16_t* s, char16_t c);
char16_t* wcsrchr(char16_t* s, char16_t c);
const char16_t* wcsstr(const char16_t* s, const char16_t* sub);
char16_t* wcsstr(char16_t* s, const char16_t* sub);
const char16_t* wcspbrk(const char16_t* s, const char16_t* set);
char16_t* wcspbrk(char16_t* s, const char16_t* set);
std::size_t wcsspn(const char16_t* s, const char16_t* set);
std::size_t wcscspn(const char16_t* s, const char16_t* set);
char16_t* wcstok_s(char16_t* s, const char16_t* delim, char16_t** context);
char16_t* wcstok(char16_t* s, const char16_t* delim, char16_t** context);

// Memory.
char16_t* wmemcpy(char16_t* dst, const char16_t* src, std::size_t n);
char16_t* wmemmove(char16_t* dst, const char16_t* src, std::size_t n);
char16_t* wmemset(char16_t* dst, char16_t c, std::size_t n);
int wmemcmp(const char16_t* a, const char16_t* b, std::size_t n);
const char16_t* wmemchr(const char16_t* s, char16_t c, std::size_t n);

// Case mapping in place.
char16_t* _wcslwr(char16_t* s);
char16_t* _wcsupr(char16_t* s);
errno_t _wcslwr_s(char16_t* s, std::size_t size);
errno_t _wcsupr_s(char16_t* s, std::size_t size);
template <std::size_t N>
errno_t _wcslwr_s(char16_t (&s)[N]) {
  return _wcslwr_s(s, N);
}
template <std::size_t N>
errno_t _wcsupr_s(char16_t (&s)[N]) {
  return _wcsupr_s(s, N);
}

// Classification and case of one UTF-16 unit, by Unicode property (surrogates are
// none of these).
int iswalpha(char16_t c);
int iswupper(char16_t c);
int iswlower(char16_t c);
int iswdigit(char16_t c);
int iswxdigit(char16_t c);
int iswspace(char16_t c);
int iswpunct(char16_t c);
int iswalnum(char16_t c);
int iswprint(char16_t c);
int iswgraph(char16_t c);
int iswcntrl(char16_t c);
int iswblank(char16_t c);
char16_t towlower(char16_t c);
char16_t towupper(char16_t c);

// Number parsing (C locale). Out-of-range values saturate and set errno to ERANGE.
long wcstol(const char16_t* s, char16_t** end, int base);
unsigned long wcstoul(const char16_t* s, char16_t** end, int base);
long long wcstoll(const char16_t* s, char16_t** end, int base);
unsigned long long wcstoull(const char16_t* s, char16_t** end, int base);
std::int64_t _wcstoi64(const char16_t* s, char16_t** end, int base);
std::uint64_t _wcstoui64(const char16_t* s, char16_t** end, int base);
double wcstod(const char16_t* s, char16_t** end);
float wcstof(const char16_t* s, char16_t** end);
// Windows' long is 32 bits: _wtol answers a 32-bit value.
int _wtoi(const char16_t* s);
LONG _wtol(const char16_t* s);
std::int64_t _wtoi64(const char16_t* s);
double _wtof(const char16_t* s);

// Number to text.
char16_t* _itow(int value, char16_t* buf, int radix);
char16_t* _ltow(LONG value, char16_t* buf, int radix);
char16_t* _ultow(ULONG value, char16_t* buf, int radix);
char16_t* _i64tow(std::int64_t value, char16_t* buf, int radix);
char16_t* _ui64tow(std::uint64_t value, char16_t* buf, int radix);
errno_t _itow_s(int value, char16_t* buf, std::size_t size, int radix);
errno_t _ltow_s(LONG value, char16_t* buf, std::size_t size, int radix);
errno_t _ultow_s(ULONG value, char16_t* buf, std::size_t size, int radix);
errno_t _i64tow_s(std::int64_t value, char16_t* buf, std::size_t size, int radix);
errno_t _ui64tow_s(std::uint64_t value, char16_t* buf, std::size_t size, int radix);
template <std::size_t N>
errno_t _itow_s(int value, char16_t (&buf)[N], int radix) {
  return _itow_s(value, buf, N, radix);
}

// printf-style formatting, Windows semantics: in these wide formats %s and %c take
// wide arguments and %S, %C, %hs, %hc narrow (UTF-8) ones; %ls, %ws, %lc wide.
// l means 32 bits (Windows' long), ll and I64 64 bits, I pointer-size; %p prints
// 16 upper-case hex digits.
//
// swprintf: writes at most count units including the terminator; answers the
// length, or -1 (with the buffer truncated and terminated) when it does not fit.
int swprintf(char16_t* buf, std::size_t count, const char16_t* fmt, ...);
int vswprintf(char16_t* buf, std::size_t count, const char16_t* fmt, va_list ap);
// The legacy two-argument form on an array.
template <std::size_t N>
int swprintf(char16_t (&buf)[N], const char16_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vswprintf(buf, N, fmt, ap);
  va_end(ap);
  return n;
}
// _snwprintf: writes at most count units; no terminator when the text fills them;
// answers -1 when the text was longer than count.
int _snwprintf(char16_t* buf, std::size_t count, const char16_t* fmt, ...);
int _vsnwprintf(char16_t* buf, std::size_t count, const char16_t* fmt, va_list ap);
// swprintf_s: text plus terminator must fit in size, else invalid parameter.
int swprintf_s(char16_t* buf, std::size_t size, const char16_t* fmt, ...);
int vswprintf_s(char16_t* buf, std::size_t size, const char16_t* fmt, va_list ap);
template <std::size_t N>
int swprintf_s(char16_t (&buf)[N], const char16_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vswprintf_s(buf, N, fmt, ap);
  va_end(ap);
  return n;
}
// _snwprintf_s: writes at most count units (or what fits when count is _TRUNCATE)
// and always terminates; answers -1 when it truncated. A count that fits the text
// but not the buffer is an invalid parameter.
int _snwprintf_s(char16_t* buf, std::size_t size, std::size_t count, const char16_t* fmt, ...);
int _vsnwprintf_s(char16_t* buf, std::size_t size, std::size_t count, const char16_t* fmt, va_list ap);
template <std::size_t N>
int _snwprintf_s(char16_t (&buf)[N], std::size_t count, const char16_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = _vsnwprintf_s(buf, N, count, fmt, ap);
  va_end(ap);
  return n;
}
template <std::size_t N>
int _vsnwprintf_s(char16_t (&buf)[N], std::size_t count, const char16_t* fmt, va_list ap) {
  return _vsnwprintf_s(buf, N, count, fmt, ap);
}
// The length the text would have, without the terminator.
int _scwprintf(const char16_t* fmt, ...);
int _vscwprintf(const char16_t* fmt, va_list ap);

// Wide-path stdio. The files are byte streams: text and binary modes are the same
// here (no CR LF translation); "ccs=" encodings are not supported.
#include <cstdio>
std::FILE* _wfopen(const char16_t* path, const char16_t* mode);
errno_t _wfopen_s(std::FILE** file, const char16_t* path, const char16_t* mode);
#define _SH_DENYRW 0x10
#define _SH_DENYWR 0x20
#define _SH_DENYRD 0x30
#define _SH_DENYNO 0x40
std::FILE* _wfsopen(const char16_t* path, const char16_t* mode, int shflag);
int _wremove(const char16_t* path);
int _wrename(const char16_t* from, const char16_t* to);
// Lines of UTF-8 text read into UTF-16, and UTF-16 written as UTF-8.
char16_t* fgetws(char16_t* buf, int n, std::FILE* f);
int fputws(const char16_t* s, std::FILE* f);
int fwprintf(std::FILE* f, const char16_t* fmt, ...);
