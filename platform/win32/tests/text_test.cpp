// The wide C runtime and code-page conversion.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <tchar.h>
#include <windows.h>

#include "platform/stop.h"
#include "platform/testing.h"

namespace {

// Formats through the va_list form into a 256-unit stack buffer and returns an owned copy, so the
// tests below can compare whole strings. A negative result is recorded by EXPECT_GE but does not
// stop the test. Varargs convert nothing to fit the format, so each argument must already have the
// width its specifier reads; that is why callers cast.
std::u16string Fmt(const char16_t* fmt, ...) {
  char16_t buf[256];
  va_list ap;
  va_start(ap, fmt);
  int n = vswprintf(buf, 256, fmt, ap);
  va_end(ap);
  EXPECT_GE(n, 0);
  return buf;
}

TEST(WideFormat, MatchesWindowsResults) {
  EXPECT_EQ(Fmt(u"%s=%d", u"Volume", -12), u"Volume=-12");
  EXPECT_EQ(Fmt(u"%.2f dB", 3.14159), u"3.14 dB");
  // The double nearest 0.005 lies slightly above it, so this is no tie and rounds away from zero
  // to -0.01.
  EXPECT_EQ(Fmt(u"%.2f", -0.005), u"-0.01");
  EXPECT_EQ(Fmt(u"%08X", 0xBEEFu), u"0000BEEF");
  EXPECT_EQ(Fmt(u"%08x", 0xDEADBEEFu), u"deadbeef");
  // In a wide format %S takes a narrow string, the opposite of %s, while %hs is narrow in either
  // kind of format.
  EXPECT_EQ(Fmt(u"%S and %hs", "narrow", "h-narrow"), u"narrow and h-narrow");
  EXPECT_EQ(Fmt(u"%ls|%ws|%c|%C", u"wide", u"w", u'\u00e9', 'n'), u"wide|w|\u00e9|n");
  EXPECT_EQ(Fmt(u"%5s|%-5s|%.3s", u"ab", u"cd", u"abcdef"), u"   ab|cd   |abc");
  // 4000000000 is above the signed 32-bit limit, so reading it as signed would print -294967296.
  EXPECT_EQ(Fmt(u"%ld %lu", static_cast<LONG>(-5), static_cast<DWORD>(4000000000u)), u"-5 4000000000");
  EXPECT_EQ(Fmt(u"%I64d %lld %I64X", static_cast<long long>(-1) << 40, 1234567890123ll, 0xFFFFFFFFFFull),
            u"-1099511627776 1234567890123 FFFFFFFFFF");
  EXPECT_EQ(Fmt(u"%Iu %zu", static_cast<std::size_t>(7), static_cast<std::size_t>(8)), u"7 8");
  // Each * takes an int from the arguments before the value: 4 then 7 gives "   7". 2.25 is exact
  // in binary, a true tie at one decimal, and goes to the even digit, 2.2.
  EXPECT_EQ(Fmt(u"%*d|%-*d|%.*f", 4, 7, 3, 1, 1, 2.25), u"   7|1  |2.2");
  EXPECT_EQ(Fmt(u"%+d %+.1e %g %%", 3, 12345.0, 0.0001), u"+3 +1.2e+04 0.0001 %");
  EXPECT_EQ(Fmt(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)");
  EXPECT_EQ(Fmt(u"%p", reinterpret_cast<void*>(0x1234)), u"0000000000001234");
  // The narrow argument is decoded as UTF-8: five bytes become three units.
  EXPECT_EQ(Fmt(u"%S", "\xC3\xA9t\xC3\xA9"), u"\u00e9t\u00e9");
}

TEST(WideFormat, BufferRules) {
  char16_t buf[8];
  // swprintf: too long answers -1 and leaves a terminated prefix.
  EXPECT_EQ(swprintf(buf, 8, u"%s", u"0123456789"), -1);
  EXPECT_EQ(std::u16string(buf), u"0123456");
  // _snwprintf: exactly filling leaves no terminator; longer answers -1.
  wmemset(buf, u'#', 8);
  EXPECT_EQ(_snwprintf(buf, 4, u"%d", 1234), 4);
  // The '#' fill makes a stray terminator visible: the four digits take indexes 0 to 3, and index
  // 4 must be untouched.
  EXPECT_EQ(buf[4], u'#');
  EXPECT_EQ(_snwprintf(buf, 4, u"%d", 12345), -1);
  // _snwprintf_s: _TRUNCATE keeps what fits; a count below the length truncates to it.
  EXPECT_EQ(_snwprintf_s(buf, 8, _TRUNCATE, u"%s", u"0123456789"), -1);
  EXPECT_EQ(std::u16string(buf), u"0123456");
  EXPECT_EQ(_snwprintf_s(buf, 8, 3, u"%s", u"0123456789"), -1);
  EXPECT_EQ(std::u16string(buf), u"012");
  EXPECT_EQ(_snwprintf_s(buf, _TRUNCATE, u"%d", 42), 2);
  EXPECT_EQ(std::u16string(buf), u"42");
  // Only counts, without a buffer: 3 + 1 + 3 units, terminator excluded.
  EXPECT_EQ(_scwprintf(u"%s-%d", u"abc", 100), 7);
  // Legacy two-argument swprintf on an array.
  char16_t arr[16];
  EXPECT_EQ(swprintf(arr, u"%d%%", 50), 3);
  EXPECT_EQ(std::u16string(arr), u"50%");
}

TEST(WideFormat, OverflowsAreInvalidParameters) {
  char16_t buf[4] = u"abc";
  EXPECT_STOP("invalid parameter", swprintf_s(buf, 4, u"%s", u"toolong"));
  EXPECT_EQ(buf[0], 0);
  // The count of 10 allows all seven characters, but the buffer holds three and a terminator.
  // Without _TRUNCATE that is an error, not a shortened copy.
  EXPECT_STOP("invalid parameter", _snwprintf_s(buf, 4, 10, u"%s", u"toolong"));
  EXPECT_STOP("invalid parameter", swprintf_s(buf, 4, u"%n", nullptr));
}

// The array overloads take the size, 5, from buf, so four characters fit. The steps share buf, and
// each append relies on what the step before left there.
TEST(WideCrt, SecureCopiesTruncateOnlyWhenAsked) {
  char16_t buf[5];
  EXPECT_EQ(wcscpy_s(buf, u"abcd"), 0);
  EXPECT_EQ(std::u16string(buf), u"abcd");
  EXPECT_EQ(wcsncpy_s(buf, u"abcdefgh", _TRUNCATE), STRUNCATE);
  EXPECT_EQ(std::u16string(buf), u"abcd");
  // An explicit count of 2 is a complete copy and answers 0; only _TRUNCATE cutting the text
  // answers STRUNCATE.
  EXPECT_EQ(wcsncpy_s(buf, u"abcdefgh", 2), 0);
  EXPECT_EQ(std::u16string(buf), u"ab");
  EXPECT_EQ(wcscat_s(buf, u"cd"), 0);
  EXPECT_EQ(std::u16string(buf), u"abcd");
  EXPECT_EQ(wcsncpy_s(buf, u"x", 0), 0);
  EXPECT_EQ(std::u16string(buf), u"");
  EXPECT_EQ(wcscpy_s(buf, u"ab"), 0);
  // "ab" leaves room for two more characters and the terminator, so "cd" is kept and the cut is
  // reported.
  EXPECT_EQ(wcsncat_s(buf, u"cdef", _TRUNCATE), STRUNCATE);
  EXPECT_EQ(std::u16string(buf), u"abcd");

  EXPECT_STOP("invalid parameter", wcscpy_s(buf, u"abcde"));
  EXPECT_EQ(buf[0], 0);
  // The failed copy emptied buf, so it is filled again; "abc" and "de" then need six units where
  // five exist.
  wcscpy_s(buf, u"abc");
  EXPECT_STOP("invalid parameter", wcscat_s(buf, u"de"));
  EXPECT_EQ(buf[0], 0);
  EXPECT_STOP("invalid parameter", wcsncpy_s(buf, u"abcdef", 5));
}

TEST(WideCrt, ComparesAndSearches) {
  EXPECT_EQ(_wcsicmp(u"Setting", u"SETTING"), 0);
  EXPECT_LT(_wcsicmp(u"abc", u"ABD"), 0);
  // Lower-case folding puts '_' below letters, as on Windows.
  EXPECT_LT(_wcsicmp(u"_", u"A"), 0);
  EXPECT_EQ(_wcsicmp(u"\u00c9T\u00c9", u"\u00e9t\u00e9"), 0);
  EXPECT_EQ(_wcsnicmp(u"HeLLo world", u"hello WORLD!", 11), 0);
  EXPECT_GT(wcscmp(u"b", u"a"), 0);
  EXPECT_EQ(wcsncmp(u"abcx", u"abcy", 3), 0);
  const char16_t* s = u"a\\b\\c.ini";
  EXPECT_EQ(wcsrchr(s, u'\\'), s + 3);
  EXPECT_EQ(wcschr(s, u'.'), s + 5);
  EXPECT_EQ(wcsstr(s, u"b\\"), s + 2);
  EXPECT_EQ(wcsstr(s, u"zz"), nullptr);
  EXPECT_EQ(wcscspn(u"abc,def", u",;"), 3u);
  // A writable array, because wcstok_s puts terminators into the text it splits.
  char16_t list[] = u" 1, 2,,3 ";
  char16_t* ctx = nullptr;
  std::u16string got;
  // The first call passes the list, later ones null, with the position kept in ctx. Runs of
  // separators count as one, so ",," gives no empty token.
  for (char16_t* t = wcstok_s(list, u", ", &ctx); t; t = wcstok_s(nullptr, u", ", &ctx)) got += std::u16string(t) + u"|";
  EXPECT_EQ(got, u"1|2|3|");
  EXPECT_EQ(lstrcmpiW(u"Abc", u"aBC"), 0);
  EXPECT_EQ(_tcslen(_T("four")), 4u);
}

TEST(WideCrt, ClassificationByUnicodeProperty) {
  struct Case {
    char16_t c;
    bool alpha, alnum, space, upper, punct;
  } cases[] = {
      {u'a', 1, 1, 0, 0, 0},      {u'Z', 1, 1, 0, 1, 0},      {u'5', 0, 1, 0, 0, 0},
      {u' ', 0, 0, 1, 0, 0},      {u'\t', 0, 0, 1, 0, 0},     {u'!', 0, 0, 0, 0, 1},
      {u'\u00e9', 1, 1, 0, 0, 0}, {u'\u00c9', 1, 1, 0, 1, 0}, {u'\u4e2d', 1, 1, 0, 0, 0},
      {u'\u0416', 1, 1, 0, 1, 0}, {u'\u3000', 0, 0, 1, 0, 0}, {u'\xD800', 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.c));
    // These functions answer any nonzero value for true, so each result is reduced to a bool
    // before comparing.
    EXPECT_EQ(iswalpha(c.c) != 0, c.alpha);
    EXPECT_EQ(iswalnum(c.c) != 0, c.alnum);
    EXPECT_EQ(iswspace(c.c) != 0, c.space);
    EXPECT_EQ(iswupper(c.c) != 0, c.upper);
    EXPECT_EQ(iswpunct(c.c) != 0, c.punct);
  }
  EXPECT_EQ(towlower(u'\u0416'), u'\u0436');
  EXPECT_EQ(towupper(u'\u00e9'), u'\u00c9');
  EXPECT_FALSE(iswdigit(u'\u0663'));  // Arabic-Indic digits are not C digits
}

TEST(WideCrt, NumberParsingInTheCLocale) {
  struct Case {
    const char16_t* text;
    long value;
    // Units consumed, counting leading spaces and sign: "  -17xyz" uses 5. Text without digits
    // uses 0, since end goes back to the start.
    std::size_t used;
  } cases[] = {
      {u"42", 42, 2},          {u"  -17xyz", -17, 5},  {u"+8", 8, 2},
      {u"abc", 0, 0},          {u"-", 0, 0},           {u"99999999999", 0x7FFFFFFF, 11},
      {u"-99999999999", -0x7FFFFFFF - 1, 12},          {u"0x1A", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + wcslen(c.text)));
    char16_t* end = nullptr;
    // Values clamp to the 32-bit limits, yet the whole digit run is consumed: "99999999999" gives
    // 0x7FFFFFFF and uses 11. In base 10, "0x1A" stops at the x after one zero.
    EXPECT_EQ(wcstol(c.text, &end, 10), c.value);
    EXPECT_EQ(static_cast<std::size_t>(end - c.text), c.used);
  }
  char16_t* end = nullptr;
  EXPECT_EQ(wcstol(u"0x1A", &end, 16), 26);
  EXPECT_EQ(wcstol(u"0x1A", &end, 0), 26);
  // The minus negates in 32-bit unsigned arithmetic, so -1 wraps to the largest value instead of
  // failing.
  EXPECT_EQ(wcstoul(u"-1", nullptr, 10), 0xFFFFFFFFul);
  EXPECT_EQ(_wtoi(u" 123abc"), 123);
  EXPECT_EQ(_wtoi64(u"-9000000000"), -9000000000ll);
  EXPECT_DOUBLE_EQ(wcstod(u"1.5e2x", &end), 150.0);
  EXPECT_EQ(*end, u'x');
  EXPECT_DOUBLE_EQ(_wtof(u"-0.25"), -0.25);
  EXPECT_DOUBLE_EQ(_wtof(u"3,5"), 3.0);  // the C locale's decimal point is '.'
  char16_t buf[34];
  EXPECT_EQ(std::u16string(_itow(-255, buf, 10)), u"-255");
  // Only base 10 writes a sign; other bases show the 32-bit pattern.
  EXPECT_EQ(std::u16string(_itow(-1, buf, 16)), u"ffffffff");
  EXPECT_EQ(_itow_s(12345, buf, 34, 2), 0);
  EXPECT_EQ(std::u16string(buf), u"11000000111001");
}

// Base 10 reads the wide text directly: every integer parser gives what the narrow C
// parse of the same text gives, value, end and errno, around the 64-bit limits and for
// digit runs longer than any number.
TEST(WideCrt, DecimalIntegersMatchTheNarrowParse) {
  std::vector<std::string> texts = {"0", "-0", "+0", " \t+7", "007", "  -", "12.5", "9223372036854775807",
                                    "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
                                    "18446744073709551615", "18446744073709551616", "-18446744073709551615",
                                    "99999999999999999999999", "4294967295", "4294967296", "-2147483649",
                                    "2147483647z"};
  texts.push_back(std::string(4050, '7'));
  // Leading zeros add length but no magnitude, so this is still -12 and must not be taken for an
  // overflow.
  texts.push_back("-" + std::string(3999, '0') + "12");
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    const std::u16string wide(text.begin(), text.end());
    char* narrowEnd = nullptr;
    // A successful parse leaves errno alone, so it is cleared before each call and saved right
    // after; otherwise an earlier ERANGE would leak into the next comparison.
    errno = 0;
    // The unsigned parse accepts a minus and negates modulo 2^64: "-18446744073709551615" gives 1
    // without a range error.
    const unsigned long long narrow = std::strtoull(text.c_str(), &narrowEnd, 10);
    const int narrowErrno = errno;
    char16_t* end = nullptr;
    errno = 0;
    EXPECT_EQ(wcstoull(wide.c_str(), &end, 10), narrow);
    EXPECT_EQ(errno, narrowErrno);
    // The two ends point into different buffers, so they are compared as offsets.
    EXPECT_EQ(end - wide.c_str(), narrowEnd - text.c_str());
    errno = 0;
    const long long narrowSigned = std::strtoll(text.c_str(), &narrowEnd, 10);
    const int signedErrno = errno;
    errno = 0;
    EXPECT_EQ(wcstoll(wide.c_str(), &end, 10), narrowSigned);
    EXPECT_EQ(errno, signedErrno);
    EXPECT_EQ(end - wide.c_str(), narrowEnd - text.c_str());
  }
}

TEST(CodePages, Utf8RoundTripAndReplacement) {
  const char* utf8 = "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x8E\xB5";  // A é 中 🎵
  // An output size of 0 asks for the length needed, and the input length -1 includes the
  // terminator in it.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  EXPECT_EQ(n, 6);  // A, é, 中, two surrogates, terminator
  std::u16string w(static_cast<std::size_t>(n), u'\0');
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, utf8, -1, w.data(), n), n);
  // The explicit length 6 takes in the literal's terminator, which the conversion also wrote into
  // w.
  EXPECT_EQ(w, std::u16string(u"A\u00e9\u4e2d\U0001F3B5", 6));
  char back[32];
  // 1 + 2 + 3 + 4 bytes for the characters and 1 for the terminator.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, back, sizeof back, nullptr, nullptr), 11);
  EXPECT_STREQ(back, utf8);

  struct Bad {
    // A hex escape takes every hex digit that follows, so "\xFF" and "b" are separate literals.
    const char* bytes;
    std::u16string expect;
  } bad[] = {
      {"a\xFF" "b", u"a\uFFFDb"},
      {"\xC3", u"\uFFFD"},
      {"\xE4\xB8" "x", u"\uFFFDx"},           // truncated sequence: one replacement
      {"\xC0\xAF", u"\uFFFD\uFFFD"},          // overlong form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
  };
  for (const Bad& b : bad) {
    wchar_t unused = 0;
    (void)unused;
    char16_t out[8];
    // The byte count leaves out the terminator, so len covers just the converted text and out is
    // not terminated.
    int len = MultiByteToWideChar(CP_UTF8, 0, b.bytes, static_cast<int>(std::strlen(b.bytes)), out, 8);
    EXPECT_EQ(std::u16string(out, static_cast<std::size_t>(len)), b.expect);
    SetLastError(0);
    // With the strict flag the same bytes fail as a whole instead of being replaced. The last
    // error was cleared first, so the code read next comes from this call.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, b.bytes, -1, out, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  }
  // A lone surrogate becomes U+FFFD in UTF-8.
  char16_t lone[] = {u'x', 0xD800, u'y'};
  char out[8];
  // lone has no terminator, so its length is passed: 1 + 3 + 1 bytes.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, 3, out, 8, nullptr, nullptr), 5);
  EXPECT_EQ(std::string(out, 5), "x\xEF\xBF\xBDy");
}

TEST(CodePages, ErrorsAreReported) {
  char16_t small[2];
  // "abc" with its terminator needs four units, and small has two.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, small, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 0, small, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, small, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  BOOL used = FALSE;
  char out[4];
  // "a" would fit in out; the call is refused because UTF-8 does not allow the used-default
  // pointer.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", -1, out, 4, nullptr, &used), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
