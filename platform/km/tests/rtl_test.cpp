// Rtl strings, bounded printf, memory compare, version and routine look-up.
#include <ntstrsafe.h>

#include <string>

#include "fixture.h"

namespace kmtest {
namespace {

// Exercises the runtime helpers a driver leans on, mostly against literal results. Tests fill
// small local buffers, call one routine family and compare the status, the text and the lengths
// written, so byte counts, character counts and truncation points are pinned together. The
// version, system routine and pool failure tests also change answers through km::test setters, and
// they set those answers again before they end. Order matters inside such a test: the setter comes
// before the query whose answer it decides.
class Rtl : public Kernel {};

TEST_F(Rtl, UnicodeStringsCompareWithAndWithoutCase) {
  struct Case {
    PCWSTR a, b;
    bool insensitive;
    int sign;
  };
  const Case cases[] = {
      {u"Settings", u"Settings", false, 0}, {u"Settings", u"SETTINGS", true, 0}, {u"Settings", u"SETTINGS", false, 1},
      {u"abc", u"abd", true, -1},           {u"ab", u"abc", false, -1},          {u"\u00e9t\u00e9", u"\u00c9T\u00c9", true, 0},
      {u"", u"", false, 0},                 {u"\u0436", u"\u0416", true, 0},
  };
  for (const Case& c : cases) {
    UNICODE_STRING a, b;
    RtlInitUnicodeString(&a, c.a);
    RtlInitUnicodeString(&b, c.b);
    LONG r = RtlCompareUnicodeString(&a, &b, c.insensitive);
    // Reduces the result to -1, 0 or 1, because only the order is checked and not the size of the
    // difference. "Settings" against "SETTINGS" with case first differs at 'e' (0x65) and 'E'
    // (0x45), so the sign is 1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
    EXPECT_EQ(RtlEqualUnicodeString(&a, &b, c.insensitive), c.sign == 0);
  }
  UNICODE_STRING s;
  RtlInitUnicodeString(&s, u"Lis");
  // Length and MaximumLength count bytes: three characters make 6, and the terminator brings
  // MaximumLength to 8.
  EXPECT_EQ(s.Length, 6);
  EXPECT_EQ(s.MaximumLength, 8);
  // A null source is accepted and gives an empty string with no buffer.
  RtlInitUnicodeString(&s, nullptr);
  EXPECT_EQ(s.Length + s.MaximumLength, 0);
  EXPECT_EQ(s.Buffer, nullptr);
}

TEST_F(Rtl, FreeUnicodeStringReturnsItsBufferToPool) {
  UNICODE_STRING s;
  // The buffer has to come from pool because RtlFreeUnicodeString hands it back there. The tag
  // lets the last check count what is still allocated.
  s.Buffer = static_cast<PWCH>(ExAllocatePoolWithTag(PagedPool, 16, MakeTag("Str ")));
  s.Length = 0;
  s.MaximumLength = 16;
  RtlFreeUnicodeString(&s);
  EXPECT_EQ(s.Buffer, nullptr);
  EXPECT_EQ(km::test::PoolUsageOf(MakeTag("Str ")).blocks, 0u);
}

TEST_F(Rtl, PrintfFormatsAsWindowsDoes) {
  WCHAR w[64];
  // The value is only formatted, never dereferenced. %p writes sixteen upper-case digits with
  // leading zeros and no 0x.
  void* p = reinterpret_cast<void*>(0x12AB);
  ASSERT_EQ(RtlStringCbPrintfW(w, sizeof w, u"\\Callback\\AudioHalAddr%p", p), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(w), u"\\Callback\\AudioHalAddr00000000000012AB");
  ASSERT_EQ(RtlStringCbPrintfW(w, sizeof w, u"%sOut%02d", u"Speaker", 3), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(w), u"SpeakerOut03");
  // %S means the other width than the format string, so it takes a narrow string here and a wide
  // one in the narrow call below. %hs and %ws name the width outright. 4000000000 fits 32 bits
  // only as unsigned, so a signed reading would show up as a negative number.
  ASSERT_EQ(RtlStringCchPrintfW(w, 64, u"%S|%hs|%ws|%c|%lu|%I64d|%x|%-4d|", "nar", "row", u"wide", u'Z', 4000000000UL,
                                -5LL, 255, 7),
            STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(w), u"nar|row|wide|Z|4000000000|-5|ff|7   |");
  char a[32];
  ASSERT_EQ(RtlStringCbPrintfA(a, sizeof a, "%s %S %08X", "n", u"w", 0xBEEFu), STATUS_SUCCESS);
  EXPECT_STREQ(a, "n w 0000BEEF");
}

// A field wider than any fixed scratch buffer is formatted whole (it used to be
// read past the end of a 96-byte buffer for integers and cut at 511 for floats).
TEST_F(Rtl, PrintfWritesWideFieldsWhole) {
  char a[900];
  // The first field is 199 spaces and a digit, the second 597 spaces and "2.5". With the bar that
  // makes 801 characters, which fit in 900 with the terminator.
  ASSERT_EQ(RtlStringCbPrintfA(a, sizeof a, "%200d|%600.1f", 7, 2.5), STATUS_SUCCESS);
  const std::string text(a);
  EXPECT_EQ(text, std::string(199, ' ') + "7|" + std::string(597, ' ') + "2.5");
}

TEST_F(Rtl, PrintfTruncatesAndAnswersBufferOverflow) {
  WCHAR w[8];
  // Eight characters need nine places with the terminator, so seven are kept and the result is
  // still terminated. The seven-character text below fits exactly.
  EXPECT_EQ(RtlStringCbPrintfW(w, sizeof w, u"%s", u"12345678"), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(std::u16string(w), u"1234567");
  EXPECT_EQ(RtlStringCchPrintfW(w, 8, u"%s", u"1234567"), STATUS_SUCCESS);
  EXPECT_EQ(RtlStringCbPrintfW(w, 0, u"x"), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(RtlStringCbPrintfW(w, 1, u"x"), STATUS_INVALID_PARAMETER);  // not even one character
  char a[4];
  EXPECT_EQ(RtlStringCbPrintfA(a, sizeof a, "%d", 12345), STATUS_BUFFER_OVERFLOW);
  EXPECT_STREQ(a, "123");
  EXPECT_EQ(RtlStringCbCopyW(w, sizeof w, u"abc"), STATUS_SUCCESS);
  // "abc" leaves room for four more characters before the terminator, so "defg" is appended and
  // 'h' is dropped.
  EXPECT_EQ(RtlStringCbCatW(w, sizeof w, u"defgh"), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(std::u16string(w), u"abcdefg");
  size_t len = 0;
  EXPECT_EQ(RtlStringCbLengthW(w, sizeof w, &len), STATUS_SUCCESS);
  // The length is in bytes and leaves out the terminator: seven characters of two bytes.
  EXPECT_EQ(len, 14u);
}

TEST_F(Rtl, CompareMemoryCountsTheMatchingPrefix) {
  const char a[] = "abcdef", b[] = "abcxef";
  // The result is the number of equal leading bytes, not an ordering as from memcmp. 'd' and 'x'
  // differ at index 3, so it is 3, and a full match returns the whole length.
  EXPECT_EQ(RtlCompareMemory(a, b, 6), 3u);
  EXPECT_EQ(RtlCompareMemory(a, a, 6), 6u);
  EXPECT_EQ(RtlCompareMemory(a, b, 0), 0u);
}

TEST_F(Rtl, VersionIsSettable) {
  EXPECT_TRUE(RtlIsNtDdiVersionAvailable(NTDDI_WINXP));
  EXPECT_TRUE(RtlIsNtDdiVersionAvailable(NTDDI_VISTA));
  RTL_OSVERSIONINFOW v{};
  // The caller must fill in the size before the call, since RtlGetVersion checks it; the size of 3
  // further down is refused.
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_EQ(RtlGetVersion(&v), STATUS_SUCCESS);
  EXPECT_EQ(v.dwMajorVersion, 10u);
  // The first three numbers feed RtlGetVersion, and the NTDDI value decides the availability
  // checks.
  km::test::SetSystemVersion(5, 1, 2600, NTDDI_WINXP);
  EXPECT_TRUE(RtlIsNtDdiVersionAvailable(NTDDI_WINXP));
  EXPECT_FALSE(RtlIsNtDdiVersionAvailable(NTDDI_VISTA));
  ASSERT_EQ(RtlGetVersion(&v), STATUS_SUCCESS);
  EXPECT_EQ(v.dwBuildNumber, 2600u);
  km::test::SetSystemVersion(5, 0, 2195, 0x05000000);
  EXPECT_FALSE(RtlIsNtDdiVersionAvailable(NTDDI_WINXP));
  // Puts a version 10 answer back in place of the 5.0 one.
  km::test::SetSystemVersion(10, 0, 19045, 0x0A000008);
  v.dwOSVersionInfoSize = 3;
  EXPECT_EQ(RtlGetVersion(&v), STATUS_INVALID_PARAMETER);
}

// Only the address of this function is used; no test calls it.
NTSTATUS FakeQuery(ULONG, PVOID, ULONG, PULONG) { return STATUS_SUCCESS; }

TEST_F(Rtl, SystemRoutineAnswersAreSettable) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"NtQuerySystemInformation");
  EXPECT_EQ(MmGetSystemRoutineAddress(&name), nullptr);
  km::test::SetSystemRoutine(u"NtQuerySystemInformation", reinterpret_cast<PVOID>(&FakeQuery));
  EXPECT_EQ(MmGetSystemRoutineAddress(&name), reinterpret_cast<PVOID>(&FakeQuery));
  km::test::ResetSystemRoutines();
  EXPECT_EQ(MmGetSystemRoutineAddress(&name), nullptr);
  // This name resolves after the reset without being registered, so the look-up also knows
  // routines of its own.
  RtlInitUnicodeString(&name, u"KeQueryInterruptTimePrecise");
  EXPECT_EQ(MmGetSystemRoutineAddress(&name), reinterpret_cast<PVOID>(&KeQueryInterruptTimePrecise));
}

// The counted-string forms bound the result by MaximumLength, set Length, add no
// terminator, and refuse a destination whose lengths do not hold together.
TEST_F(Rtl, CountedStringRoutinesTruncateToMaximumLength) {
  WCHAR buffer[8];
  UNICODE_STRING d{0, sizeof buffer, buffer};
  // Builds the text from Length, because the buffer need not hold a terminator. It captures by
  // reference, so each call reads the current state of d.
  auto text = [&] { return std::u16string(d.Buffer, d.Length / 2); };

  EXPECT_EQ(RtlUnicodeStringPrintf(&d, u"%s-%d", u"In", 7), STATUS_SUCCESS);
  EXPECT_EQ(text(), u"In-7");
  EXPECT_EQ(RtlUnicodeStringCatString(&d, u"abc"), STATUS_SUCCESS);
  EXPECT_EQ(text(), u"In-7abc");
  // Seven of the eight places are taken, so only 'x' goes in and the call reports the loss.
  EXPECT_EQ(RtlUnicodeStringCatString(&d, u"xyz"), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(text(), u"In-7abcx");  // all eight characters, no room kept for a terminator
  // Printing replaces the old text instead of appending. "0000ABCD1" has nine characters, so the
  // last digit is cut.
  EXPECT_EQ(RtlUnicodeStringPrintf(&d, u"%08X%d", 0xABCDu, 1), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(text(), u"0000ABCD");

  UNICODE_STRING src;
  RtlInitUnicodeString(&src, u"Line");
  EXPECT_EQ(RtlUnicodeStringCopy(&d, &src), STATUS_SUCCESS);
  // Four and four characters fill the buffer exactly, which still counts as success.
  EXPECT_EQ(RtlUnicodeStringCat(&d, &src), STATUS_SUCCESS);
  EXPECT_EQ(text(), u"LineLine");
  EXPECT_EQ(RtlUnicodeStringCopyString(&d, u"Out"), STATUS_SUCCESS);
  EXPECT_EQ(text(), u"Out");

  UNICODE_STRING init;
  EXPECT_EQ(RtlUnicodeStringInit(&init, u"Speaker"), STATUS_SUCCESS);
  EXPECT_EQ(init.Length, 14);
  EXPECT_EQ(init.MaximumLength, 16);

  // Broken destinations: Length past MaximumLength, odd lengths, no buffer.
  UNICODE_STRING broken[] = {{10, 8, buffer}, {3, 8, buffer}, {0, 8, nullptr}};
  for (UNICODE_STRING& b : broken) {
    EXPECT_EQ(RtlUnicodeStringValidate(&b), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(RtlUnicodeStringCopyString(&b, u"x"), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(RtlUnicodeStringPrintf(&b, u"x"), STATUS_INVALID_PARAMETER);
  }
}

// Base 0 means decimal when writing; when reading it lets a 0x, 0o or 0b prefix choose the base.
TEST_F(Rtl, IntegersToAndFromCountedStrings) {
  struct ToText {
    ULONG value, base;
    const char16_t* text;
  } const toText[] = {{0, 10, u"0"}, {48000, 0, u"48000"}, {255, 16, u"FF"}, {5, 2, u"101"},
                      {8, 8, u"10"}, {0xFFFFFFFF, 10, u"4294967295"}};
  for (const ToText& c : toText) {
    WCHAR buffer[16];
    UNICODE_STRING s{0, sizeof buffer, buffer};
    ASSERT_EQ(RtlIntegerToUnicodeString(c.value, c.base, &s), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(s.Buffer, s.Length / 2), c.text);
    // When there is room, a terminator follows the digits without being counted in Length.
    EXPECT_EQ(s.Buffer[s.Length / 2], 0);
  }
  WCHAR small[2];
  UNICODE_STRING tight{0, sizeof small, small};
  // Three digits need 6 bytes and the buffer has 4.
  EXPECT_EQ(RtlIntegerToUnicodeString(123, 10, &tight), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(RtlIntegerToUnicodeString(12, 10, &tight), STATUS_SUCCESS);  // fits without its terminator
  EXPECT_EQ(RtlIntegerToUnicodeString(1, 7, &tight), STATUS_INVALID_PARAMETER);

  struct FromText {
    const char16_t* text;
    ULONG base;
    ULONG value;
  } const fromText[] = {{u"  42", 0, 42},  {u"-1", 10, 0xFFFFFFFF}, {u"0x1F", 0, 31}, {u"0b101", 0, 5},
                        {u"0o17", 0, 15},  {u"FF", 16, 255},        {u"12ab", 10, 12}, {u"", 10, 0},
                        {u"+7", 0, 7},     {u"19", 8, 1}};
  // Reading skips leading spaces, takes a sign and stops at the first character that is no digit
  // of the base: "12ab" gives 12 and "19" in base 8 gives 1. Empty text succeeds with 0, and "-1"
  // wraps to 0xFFFFFFFF.
  for (const FromText& c : fromText) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    UNICODE_STRING s;
    RtlInitUnicodeString(&s, c.text);
    // No case expects 99, so a call that leaves the value unwritten fails the check.
    ULONG value = 99;
    EXPECT_EQ(RtlUnicodeStringToInteger(&s, c.base, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, c.value);
  }
  UNICODE_STRING s;
  RtlInitUnicodeString(&s, u"1");
  ULONG value = 0;
  EXPECT_EQ(RtlUnicodeStringToInteger(&s, 3, &value), STATUS_INVALID_PARAMETER);
}

TEST_F(Rtl, AllocatePool2ZeroesByFlagsAndRefusesBadFlags) {
  const ULONG tag = MakeTag("Pl2 ");
  auto* p = static_cast<unsigned char*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, 40, tag));
  ASSERT_NE(p, nullptr);
  // Without POOL_FLAG_UNINITIALIZED the whole block must arrive zeroed.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(p[i], 0) << i;
  POOL_TYPE type{};
  ASSERT_TRUE(km::test::IsPoolBlock(p, nullptr, nullptr, &type));
  EXPECT_EQ(type, NonPagedPoolNx);
  ExFreePoolWithTag(p, tag);
  p = static_cast<unsigned char*>(ExAllocatePool2(POOL_FLAG_PAGED | POOL_FLAG_UNINITIALIZED, 8, tag));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0xC5);  // left as pool hands it out
  ExFreePool(p);

  // Exactly one kind of pool has to be named: neither and both are stops.
  EXPECT_STOP("invalid pool flags", ExAllocatePool2(0, 8, tag));
  EXPECT_STOP("invalid pool flags", ExAllocatePool2(POOL_FLAG_PAGED | POOL_FLAG_NON_PAGED, 8, tag));
  km::test::AtIrql(DISPATCH_LEVEL, [&] {
    EXPECT_STOP("paged allocation at DISPATCH_LEVEL", ExAllocatePool2(POOL_FLAG_PAGED, 8, tag));
  });
  // While the tag is set to fail, an allocation returns null, or stops if
  // POOL_FLAG_RAISE_ON_FAILURE was given.
  km::test::FailTag(tag);
  EXPECT_EQ(ExAllocatePool2(POOL_FLAG_NON_PAGED, 8, tag), nullptr);
  EXPECT_STOP("pool allocation raised", ExAllocatePool2(POOL_FLAG_NON_PAGED | POOL_FLAG_RAISE_ON_FAILURE, 8, tag));
  km::test::FailTag(tag, false);

  // Starts with nonzero fields so that the zeros below prove they were written.
  PROCESSOR_NUMBER n{7, 7, 7};
  EXPECT_EQ(KeGetCurrentProcessorNumberEx(&n), 0u);
  EXPECT_EQ(n.Group, 0);
  EXPECT_EQ(n.Number, 0);
}

}  // namespace
}  // namespace kmtest
