// Rtl strings, bounded printf, memory compare, version and routine look-up.
#include <ntstrsafe.h>

#include <string>

#include "fixture.h"

namespace kmtest {
namespace {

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
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
    EXPECT_EQ(RtlEqualUnicodeString(&a, &b, c.insensitive), c.sign == 0);
  }
  UNICODE_STRING s;
  RtlInitUnicodeString(&s, u"Lis");
  EXPECT_EQ(s.Length, 6);
  EXPECT_EQ(s.MaximumLength, 8);
  RtlInitUnicodeString(&s, nullptr);
  EXPECT_EQ(s.Length + s.MaximumLength, 0);
  EXPECT_EQ(s.Buffer, nullptr);
}

TEST_F(Rtl, FreeUnicodeStringReturnsItsBufferToPool) {
  UNICODE_STRING s;
  s.Buffer = static_cast<PWCH>(ExAllocatePoolWithTag(PagedPool, 16, MakeTag("Str ")));
  s.Length = 0;
  s.MaximumLength = 16;
  RtlFreeUnicodeString(&s);
  EXPECT_EQ(s.Buffer, nullptr);
  EXPECT_EQ(km::test::PoolUsageOf(MakeTag("Str ")).blocks, 0u);
}

TEST_F(Rtl, PrintfFormatsAsWindowsDoes) {
  WCHAR w[64];
  void* p = reinterpret_cast<void*>(0x12AB);
  ASSERT_EQ(RtlStringCbPrintfW(w, sizeof w, u"\\Callback\\AudioHalAddr%p", p), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(w), u"\\Callback\\AudioHalAddr00000000000012AB");
  ASSERT_EQ(RtlStringCbPrintfW(w, sizeof w, u"%sOut%02d", u"Speaker", 3), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(w), u"SpeakerOut03");
  ASSERT_EQ(RtlStringCchPrintfW(w, 64, u"%S|%hs|%ws|%c|%lu|%I64d|%x|%-4d|", "nar", "row", u"wide", u'Z', 4000000000UL,
                                -5LL, 255, 7),
            STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(w), u"nar|row|wide|Z|4000000000|-5|ff|7   |");
  char a[32];
  ASSERT_EQ(RtlStringCbPrintfA(a, sizeof a, "%s %S %08X", "n", u"w", 0xBEEFu), STATUS_SUCCESS);
  EXPECT_STREQ(a, "n w 0000BEEF");
}

TEST_F(Rtl, PrintfTruncatesAndAnswersBufferOverflow) {
  WCHAR w[8];
  EXPECT_EQ(RtlStringCbPrintfW(w, sizeof w, u"%s", u"12345678"), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(std::u16string(w), u"1234567");
  EXPECT_EQ(RtlStringCchPrintfW(w, 8, u"%s", u"1234567"), STATUS_SUCCESS);
  EXPECT_EQ(RtlStringCbPrintfW(w, 0, u"x"), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(RtlStringCbPrintfW(w, 1, u"x"), STATUS_INVALID_PARAMETER);  // not even one character
  char a[4];
  EXPECT_EQ(RtlStringCbPrintfA(a, sizeof a, "%d", 12345), STATUS_BUFFER_OVERFLOW);
  EXPECT_STREQ(a, "123");
  EXPECT_EQ(RtlStringCbCopyW(w, sizeof w, u"abc"), STATUS_SUCCESS);
  EXPECT_EQ(RtlStringCbCatW(w, sizeof w, u"defgh"), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(std::u16string(w), u"abcdefg");
  size_t len = 0;
  EXPECT_EQ(RtlStringCbLengthW(w, sizeof w, &len), STATUS_SUCCESS);
  EXPECT_EQ(len, 14u);
}

TEST_F(Rtl, CompareMemoryCountsTheMatchingPrefix) {
  const char a[] = "abcdef", b[] = "abcxef";
  EXPECT_EQ(RtlCompareMemory(a, b, 6), 3u);
  EXPECT_EQ(RtlCompareMemory(a, a, 6), 6u);
  EXPECT_EQ(RtlCompareMemory(a, b, 0), 0u);
}

TEST_F(Rtl, VersionIsSettable) {
  EXPECT_TRUE(RtlIsNtDdiVersionAvailable(NTDDI_WINXP));
  EXPECT_TRUE(RtlIsNtDdiVersionAvailable(NTDDI_VISTA));
  RTL_OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_EQ(RtlGetVersion(&v), STATUS_SUCCESS);
  EXPECT_EQ(v.dwMajorVersion, 10u);
  km::test::SetSystemVersion(5, 1, 2600, NTDDI_WINXP);
  EXPECT_TRUE(RtlIsNtDdiVersionAvailable(NTDDI_WINXP));
  EXPECT_FALSE(RtlIsNtDdiVersionAvailable(NTDDI_VISTA));
  ASSERT_EQ(RtlGetVersion(&v), STATUS_SUCCESS);
  EXPECT_EQ(v.dwBuildNumber, 2600u);
  km::test::SetSystemVersion(5, 0, 2195, 0x05000000);
  EXPECT_FALSE(RtlIsNtDdiVersionAvailable(NTDDI_WINXP));
  km::test::SetSystemVersion(10, 0, 19045, 0x0A000008);
  v.dwOSVersionInfoSize = 3;
  EXPECT_EQ(RtlGetVersion(&v), STATUS_INVALID_PARAMETER);
}

NTSTATUS FakeQuery(ULONG, PVOID, ULONG, PULONG) { return STATUS_SUCCESS; }

TEST_F(Rtl, SystemRoutineAnswersAreSettable) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"NtQuerySystemInformation");
  EXPECT_EQ(MmGetSystemRoutineAddress(&name), nullptr);
  km::test::SetSystemRoutine(u"NtQuerySystemInformation", reinterpret_cast<PVOID>(&FakeQuery));
  EXPECT_EQ(MmGetSystemRoutineAddress(&name), reinterpret_cast<PVOID>(&FakeQuery));
  km::test::ResetSystemRoutines();
  EXPECT_EQ(MmGetSystemRoutineAddress(&name), nullptr);
  RtlInitUnicodeString(&name, u"KeQueryInterruptTimePrecise");
  EXPECT_EQ(MmGetSystemRoutineAddress(&name), reinterpret_cast<PVOID>(&KeQueryInterruptTimePrecise));
}

}  // namespace
}  // namespace kmtest
