// The bounded string routines of <ntstrsafe.h>.
#include <ntstrsafe.h>

#include <cstring>
#include <string>
#include <string_view>

#include "format.h"

namespace {

// Bounds each write by the destination's size, for two kinds of string. The terminated routines go
// through Copy, Cat or a formatter into Put, which cuts the text to fit and ends it with a zero.
// The counted routines check the descriptor with ValidCounted and go through PutCounted, which
// sets Length and adds no terminator. In both, text that doesn't fit is still written in part and
// reported as STATUS_BUFFER_OVERFLOW, while bad arguments give STATUS_INVALID_PARAMETER.
template <class Ch>
NTSTATUS Put(Ch* dest, size_t cch, const std::basic_string<Ch>& text) {
  if (dest == nullptr || cch == 0 || cch > NTSTRSAFE_MAX_CCH) return STATUS_INVALID_PARAMETER;
  size_t n = text.size();
  NTSTATUS status = STATUS_SUCCESS;
  // Equality counts as overflow because the terminator needs a place: "abcd" into 4 characters
  // becomes "abc" plus zero.
  if (n >= cch) {
    n = cch - 1;
    status = STATUS_BUFFER_OVERFLOW;
  }
  text.copy(dest, n);
  dest[n] = 0;
  return status;
}

// Stops at max without reading s[max], so a result equal to max means no terminator was found
// within the bound.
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
  // Put sees only the rest of the buffer, and its terminator replaces nothing but the old one
  // onwards. With 8 characters holding "abc", 5 remain, so appending "defghi" leaves "abcdefg" and
  // reports overflow.
  return Put(dest + have, cch - have, std::basic_string<Ch>(src, Len(src, NTSTRSAFE_MAX_CCH)));
}

// The terminator must lie within cchMax: "abc" passes with 4 and fails with 3. Failure sets the
// result to 0, and `out` may be null when only the check is wanted.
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
  // Put makes the same test, but only after its argument is built; testing here avoids formatting
  // for a destination that can't be used.
  if (d == nullptr || cch == 0 || cch > NTSTRSAFE_MAX_CCH) return STATUS_INVALID_PARAMETER;
  return Put(d, cch, FormatWide(f, a));
}
// The Cb forms take bytes. Halving rounds down, so an odd last byte is not used: 7 bytes hold 3
// characters. A size of 1 becomes 0 and is rejected.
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
  // Converts characters back to bytes; after a failure this is still 0.
  if (out) *out *= 2;
  return st;
}
NTSTATUS RtlStringCchLengthW(PCWSTR s, size_t cchMax, size_t* out) { return Length(s, cchMax, out); }
NTSTATUS RtlStringCbLengthA(PCSTR s, size_t cbMax, size_t* out) { return Length(s, cbMax, out); }
NTSTATUS RtlStringCchLengthA(PCSTR s, size_t cchMax, size_t* out) { return Length(s, cchMax, out); }

// ---- Counted strings ------------------------------------------------------------

}  // extern "C"

namespace {

constexpr size_t kMaxCountedBytes = 0xFFFE;  // UNICODE_STRING_MAX_BYTES

// Lengths must be even, since they count bytes of two-byte characters. A null buffer is accepted
// only with MaximumLength 0, which makes an empty descriptor valid.
bool ValidCounted(PCUNICODE_STRING s) {
  if (s == nullptr) return false;
  if ((s->Length & 1) || (s->MaximumLength & 1) || s->Length > s->MaximumLength) return false;
  if (s->Buffer == nullptr && s->MaximumLength != 0) return false;
  return true;
}

// Writes `text` after the first `keep` characters of `dest`, truncating to what its
// MaximumLength holds.
NTSTATUS PutCounted(PUNICODE_STRING dest, size_t keep, std::u16string_view text) {
  const size_t room = dest->MaximumLength / sizeof(WCHAR);
  size_t n = text.size();
  NTSTATUS status = STATUS_SUCCESS;
  if (keep + n > room) {
    // Can't go below zero as long as `keep` is at most `room`, which ValidCounted ensures for
    // callers passing the current length. With MaximumLength 10, room is 5: keeping 3 and adding 4
    // writes 2 and sets Length to 10.
    n = room - keep;
    status = STATUS_BUFFER_OVERFLOW;
  }
  // Skipped for no text, when the buffer may be null. The source must not overlap the part being
  // written.
  if (n) std::memcpy(dest->Buffer + keep, text.data(), n * sizeof(WCHAR));
  dest->Length = static_cast<USHORT>((keep + n) * sizeof(WCHAR));
  return status;
}

std::u16string_view ViewOf(PCWSTR s) {
  if (s == nullptr) return {};
  // Looks one character past the largest count, so text that is too long shows up as too long
  // instead of seeming to fit exactly.
  return std::u16string_view(s, Len(s, kMaxCountedBytes / sizeof(WCHAR) + 1));
}

}  // namespace

extern "C" {

NTSTATUS RtlUnicodeStringInit(PUNICODE_STRING d, PCWSTR s) {
  if (d == nullptr) return STATUS_INVALID_PARAMETER;
  d->Buffer = const_cast<PWSTR>(s);
  d->Length = d->MaximumLength = 0;
  std::u16string_view v = ViewOf(s);
  // Leaves room for the terminator in MaximumLength: 32766 characters pass and 32767 fail. On
  // failure Buffer already points at the text, but both lengths are 0.
  if (v.size() * sizeof(WCHAR) > kMaxCountedBytes - sizeof(WCHAR)) return STATUS_INVALID_PARAMETER;
  d->Length = static_cast<USHORT>(v.size() * sizeof(WCHAR));
  // Null text gives an empty descriptor with no room at all, while an empty string still counts
  // its terminator and gets 2.
  d->MaximumLength = static_cast<USHORT>(d->Length + (s ? sizeof(WCHAR) : 0));
  return STATUS_SUCCESS;
}

NTSTATUS RtlUnicodeStringValidate(PCUNICODE_STRING s) {
  return ValidCounted(s) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS RtlUnicodeStringCopy(PUNICODE_STRING d, PCUNICODE_STRING s) {
  if (!ValidCounted(d) || !ValidCounted(s)) return STATUS_INVALID_PARAMETER;
  return PutCounted(d, 0, std::u16string_view(s->Buffer, s->Length / sizeof(WCHAR)));
}

NTSTATUS RtlUnicodeStringCopyString(PUNICODE_STRING d, PCWSTR s) {
  if (!ValidCounted(d)) return STATUS_INVALID_PARAMETER;
  return PutCounted(d, 0, ViewOf(s));
}

NTSTATUS RtlUnicodeStringCat(PUNICODE_STRING d, PCUNICODE_STRING s) {
  if (!ValidCounted(d) || !ValidCounted(s)) return STATUS_INVALID_PARAMETER;
  return PutCounted(d, d->Length / sizeof(WCHAR), std::u16string_view(s->Buffer, s->Length / sizeof(WCHAR)));
}

NTSTATUS RtlUnicodeStringCatString(PUNICODE_STRING d, PCWSTR s) {
  if (!ValidCounted(d)) return STATUS_INVALID_PARAMETER;
  return PutCounted(d, d->Length / sizeof(WCHAR), ViewOf(s));
}

NTSTATUS RtlUnicodeStringVPrintf(PUNICODE_STRING d, PCWSTR f, va_list a) {
  if (!ValidCounted(d) || f == nullptr) return STATUS_INVALID_PARAMETER;
  // The formatted text is a temporary that lives until PutCounted returns, long enough for the
  // view of it to be copied.
  return PutCounted(d, 0, FormatWide(f, a));
}

NTSTATUS RtlUnicodeStringPrintf(PUNICODE_STRING d, PCWSTR f, ...) {
  va_list a;
  va_start(a, f);
  NTSTATUS s = RtlUnicodeStringVPrintf(d, f, a);
  va_end(a);
  return s;
}

}  // extern "C"
