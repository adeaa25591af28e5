// Rtl string and memory helpers, the system version, and system routine look-up.
#include <map>

#include "km/internal/core.h"
#include "km/testapi.h"
#include "platform/stop.h"

namespace {

// Keeps counted strings within their 16-bit byte lengths, parses and prints integers, and answers
// questions about the system's version and routines. The version and the routine overrides live in
// one shared object reached through V(); its mutex is held for each read or write of them, so a
// test can change them while other threads ask. The string routines hold no state: they work on
// the caller's descriptors and buffers and write a terminator only where MaximumLength leaves
// room. Readers must therefore go by Length and not look for a zero.
struct Version {
  std::mutex mu;
  ULONG major = 10, minor = 0, build = 19045;
  ULONG ntddi = 0x0A000008;
  std::map<std::u16string, PVOID> routines;
  std::map<std::u16string, bool> overridden;
};

// Built on first use, which the language makes thread-safe, and never deleted, so the mutex stays
// usable while other static objects are being destroyed.
Version& V() {
  static auto* v = new Version;
  return *v;
}

size_t WideLength(PCWSTR s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Routines the stand-in itself answers MmGetSystemRoutineAddress for.
const std::map<std::u16string, PVOID>& BuiltIns() {
  // Filled once and constant afterwards, which is why look-ups read it without the mutex. Names
  // must match exactly, including case.
  static const auto* table = new std::map<std::u16string, PVOID>{
      {u"KeQueryInterruptTimePrecise", reinterpret_cast<PVOID>(&KeQueryInterruptTimePrecise)},
      {u"KeQuerySystemTimePrecise", reinterpret_cast<PVOID>(&KeQuerySystemTimePrecise)},
      {u"ExSetTimerResolution", reinterpret_cast<PVOID>(&ExSetTimerResolution)},
      {u"RtlGetVersion", reinterpret_cast<PVOID>(&RtlGetVersion)},
      {u"ExAllocatePool2", reinterpret_cast<PVOID>(&ExAllocatePool2)},
      {u"KeGetCurrentProcessorNumberEx", reinterpret_cast<PVOID>(&KeGetCurrentProcessorNumberEx)},
      {u"RtlIsNtDdiVersionAvailable", reinterpret_cast<PVOID>(&RtlIsNtDdiVersionAvailable)},
      {u"KeFlushQueuedDpcs", reinterpret_cast<PVOID>(&KeFlushQueuedDpcs)},
  };
  return *table;
}

}  // namespace

extern "C" {

void RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString) {
  if (SourceString == nullptr) {
    DestinationString->Length = DestinationString->MaximumLength = 0;
    DestinationString->Buffer = nullptr;
    return;
  }
  size_t bytes = WideLength(SourceString) * sizeof(WCHAR);
  // Length is a 16-bit byte count, and MaximumLength needs two bytes more. 40000 characters are
  // 80000 bytes: capped, they give Length 65532 and MaximumLength 65534; uncapped, the cast would
  // leave 14464.
  if (bytes > 0xFFFC) bytes = 0xFFFC;
  DestinationString->Length = static_cast<USHORT>(bytes);
  DestinationString->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
  // The descriptor borrows the source text, so that text must outlive it, and writing through
  // Buffer writes to the source.
  DestinationString->Buffer = const_cast<PWCH>(SourceString);
}

void RtlInitString(PSTRING DestinationString, PCSZ SourceString) {
  if (SourceString == nullptr) {
    DestinationString->Length = DestinationString->MaximumLength = 0;
    DestinationString->Buffer = nullptr;
    return;
  }
  size_t n = std::strlen(SourceString);
  // One byte is kept back for the terminator, so MaximumLength reaches at most 0xFFFF.
  if (n > 0xFFFE) n = 0xFFFE;
  DestinationString->Length = static_cast<USHORT>(n);
  DestinationString->MaximumLength = static_cast<USHORT>(n + 1);
  DestinationString->Buffer = const_cast<PCHAR>(SourceString);
}

void RtlInitAnsiString(PANSI_STRING DestinationString, PCSZ SourceString) {
  RtlInitString(DestinationString, SourceString);
}

// Maps one UTF-16 unit to one unit, so upcasing never changes a string's length. Units outside the
// ranges below come back unchanged.
WCHAR RtlUpcaseUnicodeChar(WCHAR c) {
  if (c >= u'a' && c <= u'z') return static_cast<WCHAR>(c - 0x20);
  if (c < 0x80) return c;
  // 0xF7 is the division sign, which sits among the small letters but has no capital. 0xE9 becomes
  // 0xC9.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<WCHAR>(c - 0x20);
  // The capital of this letter lies outside Latin-1, so the fixed offset can't reach it.
  if (c == 0xFF) return 0x178;
  // The four exceptions have no capital next to them. By parity alone, 0x131 would turn into 0x130
  // and 0x149 into 0x148.
  if (c >= 0x100 && c <= 0x17F && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    // Latin Extended-A pairs capital and small letters: capital even, small odd, except
    // from 0x139 to 0x148 and from 0x179 up, where the small letter is the even one.
    bool evenSmall = (c >= 0x139 && c <= 0x148) || c >= 0x179;
    // 0x101 is odd in an ordinary pair and gives 0x100; 0x13A is even in the shifted range and
    // gives 0x139.
    if (evenSmall ? (c % 2 == 0) : (c % 2 == 1)) return static_cast<WCHAR>(c - 1);
    return c;
  }
  // 0x3C2, the final sigma, is left alone: the offset would take it to 0x3A2, which is not a
  // letter.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<WCHAR>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<WCHAR>(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return static_cast<WCHAR>(c - 0x50);
  if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<WCHAR>(c - 0x20);
  return c;
}

// Orders by code unit, not by language rules. The result is the difference itself, so callers may
// rely on its sign but not on -1 or 1. When one string is a prefix of the other, the shorter sorts
// first: "AB" against "ABC" gives 2 - 3 = -1.
LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive) {
  size_t n1 = String1->Length / sizeof(WCHAR), n2 = String2->Length / sizeof(WCHAR);
  size_t n = n1 < n2 ? n1 : n2;
  for (size_t i = 0; i < n; ++i) {
    WCHAR a = String1->Buffer[i], b = String2->Buffer[i];
    if (CaseInSensitive) {
      a = RtlUpcaseUnicodeChar(a);
      b = RtlUpcaseUnicodeChar(b);
    }
    if (a != b) return static_cast<LONG>(a) - static_cast<LONG>(b);
  }
  return static_cast<LONG>(n1) - static_cast<LONG>(n2);
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive) {
  // Enough to decide even when case is ignored, because upcasing keeps the number of units.
  if (String1->Length != String2->Length) return FALSE;
  return RtlCompareUnicodeString(String1, String2, CaseInSensitive) == 0 ? TRUE : FALSE;
}

// Truncates silently to MaximumLength; a caller that cares must compare the lengths itself. A null
// source empties the destination but leaves its buffer as it was.
void RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString) {
  if (SourceString == nullptr || SourceString->Buffer == nullptr) {
    DestinationString->Length = 0;
    return;
  }
  USHORT n = SourceString->Length < DestinationString->MaximumLength ? SourceString->Length
                                                                      : DestinationString->MaximumLength;
  std::memmove(DestinationString->Buffer, SourceString->Buffer, n);
  DestinationString->Length = n;
  // With MaximumLength 8, a 6-byte copy gets a terminator at index 3, while an 8-byte copy fills
  // the buffer and gets none.
  if (n + sizeof(WCHAR) <= DestinationString->MaximumLength) DestinationString->Buffer[n / sizeof(WCHAR)] = 0;
}

// Appends everything or nothing: when the sum doesn't fit, the destination is left untouched.
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source) {
  if (Source == nullptr || Source->Length == 0) return STATUS_SUCCESS;
  // Added as size_t, since two 16-bit lengths can sum to more than a USHORT holds and would then
  // pass the test below.
  size_t total = size_t{Destination->Length} + Source->Length;
  if (total > Destination->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
  // Length counts bytes, hence the char pointer; adding it to a WCHAR pointer would land twice as
  // far in.
  std::memmove(reinterpret_cast<char*>(Destination->Buffer) + Destination->Length, Source->Buffer, Source->Length);
  Destination->Length = static_cast<USHORT>(total);
  if (total + sizeof(WCHAR) <= Destination->MaximumLength) Destination->Buffer[total / sizeof(WCHAR)] = 0;
  return STATUS_SUCCESS;
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source) {
  if (Source == nullptr) return STATUS_SUCCESS;
  UNICODE_STRING s;
  RtlInitUnicodeString(&s, Source);
  return RtlAppendUnicodeStringToString(Destination, &s);
}

// Only for buffers from the pool, not for text borrowed through RtlInitUnicodeString. Clearing the
// fields makes a second call on the same descriptor skip the free.
void RtlFreeUnicodeString(PUNICODE_STRING UnicodeString) {
  if (UnicodeString->Buffer != nullptr) ExFreePool(UnicodeString->Buffer);
  UnicodeString->Buffer = nullptr;
  UnicodeString->Length = UnicodeString->MaximumLength = 0;
}

// Returns how many leading bytes agree, not an ordering: the blocks are equal when the result is
// Length, and 0 means the first byte differs.
SIZE_T RtlCompareMemory(const void* Source1, const void* Source2, SIZE_T Length) {
  auto* a = static_cast<const unsigned char*>(Source1);
  auto* b = static_cast<const unsigned char*>(Source2);
  SIZE_T i = 0;
  while (i < Length && a[i] == b[i]) ++i;
  return i;
}

BOOLEAN RtlIsNtDdiVersionAvailable(ULONG Version) {
  std::lock_guard g(V().mu);
  return Version <= V().ntddi ? TRUE : FALSE;
}

BOOLEAN RtlIsServicePackVersionInstalled(ULONG Version) { return RtlIsNtDdiVersionAvailable(Version); }

NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW info) {
  if (info == nullptr) return STATUS_INVALID_PARAMETER;
  // The caller sets the size beforehand, and it alone tells which of the two structures the
  // pointer refers to.
  if (info->dwOSVersionInfoSize != sizeof(RTL_OSVERSIONINFOW) &&
      info->dwOSVersionInfoSize != sizeof(RTL_OSVERSIONINFOEXW)) {
    return STATUS_INVALID_PARAMETER;
  }
  // Held across the reads, so the three numbers come from the same SetSystemVersion call.
  std::lock_guard g(V().mu);
  info->dwMajorVersion = V().major;
  info->dwMinorVersion = V().minor;
  info->dwBuildNumber = V().build;
  info->dwPlatformId = 2;  // VER_PLATFORM_WIN32_NT
  info->szCSDVersion[0] = 0;
  // The extra fields exist only in the larger structure; writing them for the smaller one would
  // run past the caller's memory.
  if (info->dwOSVersionInfoSize == sizeof(RTL_OSVERSIONINFOEXW)) {
    auto* ex = reinterpret_cast<PRTL_OSVERSIONINFOEXW>(info);
    ex->wServicePackMajor = ex->wServicePackMinor = 0;
    ex->wSuiteMask = 0x100;  // VER_SUITE_SINGLEUSERTS
    ex->wProductType = 1;    // VER_NT_WORKSTATION
    ex->wReserved = 0;
  }
  return STATUS_SUCCESS;
}

// Overrides set by a test win over the built-in table, and a name in neither gives null.
PVOID MmGetSystemRoutineAddress(PUNICODE_STRING SystemRoutineName) {
  km::internal::RequireIrqlAtMost(PASSIVE_LEVEL, "MmGetSystemRoutineAddress");
  if (SystemRoutineName == nullptr || SystemRoutineName->Buffer == nullptr) return nullptr;
  std::u16string name(SystemRoutineName->Buffer, SystemRoutineName->Length / sizeof(WCHAR));
  {
    std::lock_guard g(V().mu);
    auto it = V().routines.find(name);
    // Tests for presence, not for a non-null address: an override of null hides a built-in routine
    // and makes it look absent.
    if (it != V().routines.end()) return it->second;
  }
  auto it = BuiltIns().find(name);
  return it == BuiltIns().end() ? nullptr : it->second;
}

}  // extern "C"

namespace km::test {

// The ntddi value is stored as given and not derived from the other three, so the caller keeps
// them consistent.
void SetSystemVersion(ULONG major, ULONG minor, ULONG build, ULONG ntddi) {
  std::lock_guard g(V().mu);
  V().major = major;
  V().minor = minor;
  V().build = build;
  V().ntddi = ntddi;
}

void SetSystemRoutine(std::u16string_view name, PVOID address) {
  std::lock_guard g(V().mu);
  V().routines[std::u16string(name)] = address;
}

// Drops the overrides only; a version set by SetSystemVersion stays in force.
void ResetSystemRoutines() {
  std::lock_guard g(V().mu);
  V().routines.clear();
}

}  // namespace km::test

// ---- Integers as text -----------------------------------------------------------

extern "C" {

NTSTATUS RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String) {
  if (Base == 0) Base = 10;
  if (String == nullptr || (Base != 2 && Base != 8 && Base != 10 && Base != 16)) return STATUS_INVALID_PARAMETER;
  // Base 2 is the longest case, with 32 digits for a 32-bit value.
  char16_t digits[33];
  int n = 0;
  // Runs at least once, so zero yields "0". Digits come out lowest first: 26 in base 16 gives A,
  // then 1, and the copy below reverses them to "1A".
  do {
    ULONG d = Value % Base;
    digits[n++] = static_cast<char16_t>(d < 10 ? u'0' + d : u'A' + d - 10);
    Value /= Base;
  } while (Value != 0);
  const USHORT bytes = static_cast<USHORT>(n * sizeof(WCHAR));
  // Tested before the first write, so a failed call leaves both the buffer and Length unchanged.
  if (String->Buffer == nullptr || bytes > String->MaximumLength) return STATUS_BUFFER_OVERFLOW;
  for (int i = 0; i < n; ++i) String->Buffer[i] = digits[n - 1 - i];
  String->Length = bytes;
  if (bytes + sizeof(WCHAR) <= String->MaximumLength) String->Buffer[n] = 0;
  return STATUS_SUCCESS;
}

// Parses as far as it can and reports success even when no digit is found, with the value 0. A
// minus sign negates modulo 2^32, so "-1" gives 0xFFFFFFFF.
NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING String, ULONG Base, PULONG Value) {
  if (String == nullptr || Value == nullptr || (Base != 0 && Base != 2 && Base != 8 && Base != 10 && Base != 16))
    return STATUS_INVALID_PARAMETER;
  const WCHAR* p = String->Buffer;
  size_t left = p ? String->Length / sizeof(WCHAR) : 0;
  while (left && *p <= u' ') ++p, --left;
  bool negative = false;
  if (left && (*p == u'-' || *p == u'+')) {
    negative = *p == u'-';
    ++p, --left;
  }
  // Prefixes are recognised only when Base is 0. With Base 16, "0x1F" stops at the x and yields 0.
  // A bare leading zero does not mean octal: "012" is 12.
  if (Base == 0) {
    Base = 10;
    if (left >= 2 && p[0] == u'0') {
      const WCHAR x = p[1];
      if (x == u'x' || x == u'X') Base = 16;
      else if (x == u'o' || x == u'O') Base = 8;
      else if (x == u'b' || x == u'B') Base = 2;
      if (Base != 10) p += 2, left -= 2;
    }
  }
  ULONG result = 0;
  for (; left; ++p, --left) {
    ULONG d;
    if (*p >= u'0' && *p <= u'9') d = *p - u'0';
    else if (*p >= u'a' && *p <= u'f') d = *p - u'a' + 10;
    else if (*p >= u'A' && *p <= u'F') d = *p - u'A' + 10;
    else break;
    // A digit too large for the base ends the number like any other character: "19" in base 8
    // gives 1.
    if (d >= Base) break;
    result = result * Base + d;  // wraps on overflow, as Windows does
  }
  *Value = negative ? 0u - result : result;
  return STATUS_SUCCESS;
}

}  // extern "C"
