#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "SkinText.h"

namespace {

TEST(SkinTextTest, FormatString) {
  EXPECT_EQ(FormatString(nullptr), u"");
  EXPECT_EQ(FormatString(u""), u"");
  EXPECT_EQ(FormatString(u"%s(%d)", u"Speaker", 7), u"Speaker(7)");
  EXPECT_EQ(FormatString(u"%.2f", 0.126), u"0.13");
  const std::u16string longText(5000, u'x');
  EXPECT_EQ(FormatString(u"[%s]", longText.c_str()), u"[" + longText + u"]");
  EXPECT_EQ(FormatString(u"%5.1f%%|%-3d|%I64d|%ls|%hs", 2.3, 7, 1LL << 40, u"w", "n"),
            u"  2.3%|7  |1099511627776|w|n");
}

// Formats from language and markup files are outside input: a malformed one gives
// an empty string instead of reaching the runtime, which would end the process.
TEST(SkinTextTest, MalformedFormatsGiveAnEmptyString) {
  for (const char16_t* format : {u"100%", u"%", u"%5", u"%.", u"%l", u"%I64", u"%y", u"%n", u"%q %d", u"%d %"}) {
    SCOPED_TRACE(std::string(format, format + wcslen(format)));
    EXPECT_EQ(FormatString(format, 1, 2), u"");
  }
}

TEST(SkinTextTest, MakeUpperAsciiAndWideToAnsi) {
  std::u16string text = u"abz-\u00e9Q9";
  MakeUpperAscii(text);
  EXPECT_EQ(text, u"ABZ-\u00e9Q9");

  EXPECT_EQ(WideToAnsi(nullptr), nullptr);
  EXPECT_EQ(WideToAnsi(u""), nullptr);
  std::unique_ptr<char[]> ansi(WideToAnsi(u"1.5\u00e9"));
  ASSERT_NE(ansi, nullptr);
  EXPECT_STREQ(ansi.get(), "1.5\xC3\xA9");  // this system's ANSI code page is UTF-8
}

}  // namespace
