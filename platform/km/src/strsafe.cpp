// The bounded string routines of <ntstrsafe.h>.
#include <ntstrsafe.h>

#include <string>

#include "format.h"

namespace {

template <class Ch>
NTSTATUS Put(Ch* dest, size_t cch, const std::basic_string<Ch>& text) {
  if (dest == nullptr || cch == 0 || cch > NTSTRSAFE_MAX_CCH) return STATUS_INVALID_PARAMETER;
  size_t n = text.size();
  NTSTATUS status = STATUS_SUCCESS;
  if (n >= cch) {
    n = cch - 1;
    status = STATUS_BUFFER_OVERFLOW;
  }
  text.copy(dest, n);
  dest[n] = 0;
  return status;
}

template <class Ch>
size_t Len(const Ch* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

template <class Ch>
NTSTATUS Copy(Ch* dest, size_t cch, const Ch* src) {
  if (dest == nullptr || cch == 0 || cch > NTSTRSAFE_MAX_CCH) return STATUS_INVALID_PARAMETER;
  if (src == nullptr) src = reinterpret_cast<const Ch*>(u"");
  return Put(dest, cch, std::basic_string<Ch>(src, Len(src, NTSTRSAFE_MAX_CCH)));
}

template <class Ch>
NTSTATUS Cat(Ch* dest, size_t cch, const Ch* src) {
  if (dest == nullptr || cch == 0 || cch > NTSTRSAFE_MAX_CCH) return STATUS_INVALID_PARAMETER;
  size_t have = Len(dest, cch);
  if (have == cch) return STATUS_INVALID_PARAMETER;  // the destination is not terminated
  if (src == nullptr) return STATUS_SUCCESS;
  return Put(dest + have, cch - have, std::basic_string<Ch>(src, Len(src, NTSTRSAFE_MAX_CCH)));
}

template <class Ch>
NTSTATUS Length(const Ch* s, size_t cchMax, size_t* out) {
  if (s == nullptr || cchMax == 0 || cchMax > NTSTRSAFE_MAX_CCH) {
    if (out) *out = 0;
    return STATUS_INVALID_PARAMETER;
  }
  size_t n = Len(s, cchMax);
  if (n == cchMax) {
    if (out) *out = 0;
    return STATUS_INVALID_PARAMETER;
  }
  if (out) *out = n;
  return STATUS_SUCCESS;
}

}  // namespace

using km::internal::FormatNarrow;
using km::internal::FormatWide;

extern "C" {

NTSTATUS RtlStringCchVPrintfW(PWSTR d, size_t cch, PCWSTR f, va_list a) {
  if (d == nullptr || cch == 0 || cch > NTSTRSAFE_MAX_CCH) return STATUS_INVALID_PARAMETER;
  return Put(d, cch, FormatWide(f, a));
}
NTSTATUS RtlStringCbVPrintfW(PWSTR d, size_t cb, PCWSTR f, va_list a) { return RtlStringCchVPrintfW(d, cb / 2, f, a); }
NTSTATUS RtlStringCchVPrintfA(PSTR d, size_t cch, PCSTR f, va_list a) {
  if (d == nullptr || cch == 0 || cch > NTSTRSAFE_MAX_CCH) return STATUS_INVALID_PARAMETER;
  return Put(d, cch, FormatNarrow(f, a));
}
NTSTATUS RtlStringCbVPrintfA(PSTR d, size_t cb, PCSTR f, va_list a) { return RtlStringCchVPrintfA(d, cb, f, a); }

NTSTATUS RtlStringCbPrintfW(PWSTR d, size_t cb, PCWSTR f, ...) {
  va_list a;
  va_start(a, f);
  NTSTATUS s = RtlStringCchVPrintfW(d, cb / 2, f, a);
  va_end(a);
  return s;
}
NTSTATUS RtlStringCchPrintfW(PWSTR d, size_t cch, PCWSTR f, ...) {
  va_list a;
  va_start(a, f);
  NTSTATUS s = RtlStringCchVPrintfW(d, cch, f, a);
  va_end(a);
  return s;
}
NTSTATUS RtlStringCbPrintfA(PSTR d, size_t cb, PCSTR f, ...) {
  va_list a;
  va_start(a, f);
  NTSTATUS s = RtlStringCchVPrintfA(d, cb, f, a);
  va_end(a);
  return s;
}
NTSTATUS RtlStringCchPrintfA(PSTR d, size_t cch, PCSTR f, ...) {
  va_list a;
  va_start(a, f);
  NTSTATUS s = RtlStringCchVPrintfA(d, cch, f, a);
  va_end(a);
  return s;
}

NTSTATUS RtlStringCbCopyW(PWSTR d, size_t cb, PCWSTR s) { return Copy(d, cb / 2, s); }
NTSTATUS RtlStringCchCopyW(PWSTR d, size_t cch, PCWSTR s) { return Copy(d, cch, s); }
NTSTATUS RtlStringCbCopyA(PSTR d, size_t cb, PCSTR s) { return Copy(d, cb, s); }
NTSTATUS RtlStringCchCopyA(PSTR d, size_t cch, PCSTR s) { return Copy(d, cch, s); }
NTSTATUS RtlStringCbCatW(PWSTR d, size_t cb, PCWSTR s) { return Cat(d, cb / 2, s); }
NTSTATUS RtlStringCchCatW(PWSTR d, size_t cch, PCWSTR s) { return Cat(d, cch, s); }
NTSTATUS RtlStringCbCatA(PSTR d, size_t cb, PCSTR s) { return Cat(d, cb, s); }
NTSTATUS RtlStringCchCatA(PSTR d, size_t cch, PCSTR s) { return Cat(d, cch, s); }

NTSTATUS RtlStringCbLengthW(PCWSTR s, size_t cbMax, size_t* out) {
  NTSTATUS st = Length(s, cbMax / 2, out);
  if (out) *out *= 2;
  return st;
}
NTSTATUS RtlStringCchLengthW(PCWSTR s, size_t cchMax, size_t* out) { return Length(s, cchMax, out); }
NTSTATUS RtlStringCbLengthA(PCSTR s, size_t cbMax, size_t* out) { return Length(s, cbMax, out); }
NTSTATUS RtlStringCchLengthA(PCSTR s, size_t cchMax, size_t* out) { return Length(s, cchMax, out); }

}  // extern "C"
