/*
 * Table-driven checks pin down how skin attribute text becomes colours, points, rectangles,
 * doubles and token lists, and how floats are compared within a tolerance. Each table row pairs an
 * input with its exact result, and a loop feeds the rows to one parser. Malformed or null text is
 * expected to give a fallback value, not an error, so the rows fix those defaults as firmly as the
 * normal results.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SkinValueParsers.h"

namespace {

// Six characters after the # give an opaque colour; eight give alpha first, read apart from the
// rest, so #12GG0000 keeps alpha 0x12. The last six are one number: #-00001 is -1, which sets
// every bit. Other lengths and unknown names give opaque white, and names match whole and by case.
TEST(SkinValueParsersTest, ParseColor) {
  struct Case {
    const char16_t* text;
    DWORD argb;
  } cases[] = {
      {u"#80FF0000", 0x80FF0000}, {u"#FF0000", 0xFFFF0000},   {u"#00ff00", 0xFF00FF00},
      {u"#00000000", 0x00000000}, {u"#GG0000", 0xFF000000},   {u"#12GG0000", 0x12000000},
      {u"#FF00", 0xFFFFFFFF},     {u"#FF000", 0xFFFFFFFF},    {u"#FF000000FF", 0xFFFFFFFF},
      {u"Red", 0xFFFF0000},       {u"red", 0xFFFFFFFF},       {u"Redder", 0xFFFFFFFF},
      {u"white", 0xFFFFFFFF},     {u"", 0xFFFFFFFF},          {nullptr, 0xFFFFFFFF},
      {u"Black", 0xFF000000},     {u"Green", 0xFF008000},     {u"Blue", 0xFF0000FF},
      {u"Yellow", 0xFFFFFF00},    {u"Cyan", 0xFF00FFFF},      {u"Gray", 0xFF808080},
      {u"LightGray", 0xFFD3D3D3}, {u"Silver", 0xFFC0C0C0},    {u"Purple", 0xFF800080},
      {u"Maroon", 0xFF800000},    {u"Fuchsia", 0xFFFF00FF},   {u"Lime", 0xFF00FF00},
      {u"Olive", 0xFF808000},     {u"Navy", 0xFF000080},      {u"Teal", 0xFF008080},
      {u"White", 0xFFFFFFFF},     {u" Red", 0xFFFFFFFF},
      // Digits of either case; forms that are not plain digits read as wcstol reads
      // them (a prefix, blanks, a sign, a letter past the digits).
      {u"#aBcDeF", 0xFFABCDEF},   {u"#9fAf09e0", 0x9FAF09E0}, {u"#0x1234", 0xFF001234},
      {u"# 12345", 0xFF012345},   {u"#-00001", 0xFFFFFFFF},   {u"#+ABCDE", 0xFF0ABCDE},
      {u"#FF00000G", 0xFF000000}, {u"# 1FF0000", 0x01FF0000}, {u"#FF\u0660\u0661\u0662\u0663", 0xFF0000FF},
  };
  for (const Case& c : cases) {
    // The null row needs its own branch, since wcslen must not be given a null pointer.
    EXPECT_EQ(ParseColor(c.text), c.argb) << (c.text ? std::string(c.text, c.text + wcslen(c.text)) : "null");
  }
}

// A lone number is y, not x: "7" gives (0, 7).
TEST(SkinValueParsersTest, ParsePointAndRect) {
  struct PointCase {
    const char16_t* text;
    LONG x, y;
  } points[] = {
      {u"7", 0, 7},   {u"3,4", 3, 4},        {u" -3 , 4px", -3, 4}, {u"", 0, 0},
      {u",5", 0, 5},  {u"1,2,3", 1, 2},      {u"a,b", 0, 0},        {nullptr, 0, 0},
  };
  for (const PointCase& c : points) {
    const POINT p = ParsePoint(c.text);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
  }
  // The last of up to four numbers goes to bottom and the earlier ones fill left, top and right in
  // order, so "1,2,3" leaves right at 0. An unreadable item counts as 0 but keeps its place.
  struct RectCase {
    const char16_t* text;
    RECT rect;
  } rects[] = {
      {u"1,2,3,4", {1, 2, 3, 4}}, {u"1,2", {1, 0, 0, 2}},        {u"5", {0, 0, 0, 5}},
      {u"1,2,3", {1, 2, 0, 3}},   {u"1,2,3,4,5", {1, 2, 3, 4}},  {u"", {0, 0, 0, 0}},
      {u" 8, -9 ,x,10", {8, -9, 0, 10}},
  };
  for (const RectCase& c : rects) {
    const RECT r = ParseRect(c.text);
    // Unlike the point table, this one must hold no null text, because the message measures it
    // unconditionally.
    EXPECT_EQ(r.left, c.rect.left) << std::string(c.text, c.text + wcslen(c.text));
    EXPECT_EQ(r.top, c.rect.top);
    EXPECT_EQ(r.right, c.rect.right);
    EXPECT_EQ(r.bottom, c.rect.bottom);
  }
}

TEST(SkinValueParsersTest, ParseDouble) {
  struct Case {
    const char16_t* text;
    double value;
  } cases[] = {
      {u"0.5", 0.5}, {u"  -2.25e1x", -22.5}, {u"", 0.0}, {nullptr, 0.0}, {u"abc", 0.0}, {u"3,5", 3.0}, {u"1.", 1.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(ParseDouble(c.text), c.value);
}

// Plain decimals are read without the narrow copy: bit for bit what atof gives, for
// values that round (0.1, 17 and more significant digits), signs, zeros and the
// shortest and longest forms taken that way.
TEST(SkinValueParsersTest, PlainDecimalsAreReadAsAtofReadsThem) {
  // 9007199254740993 is 2^53 + 1, which no double holds, so it tests rounding. Forms such as "1e3"
  // and " 2" must match atof too.
  const char* texts[] = {"0.1", "-0.1", "+0.3", "-0", "0", ".5", "5.", "12", "0.30000000000000004",
                         "1.00000000000000011102230246251565", "123456789012345678901234567890.123456",
                         "0.000000000000000000000000000000000000000001", "9007199254740993", "72.5", "-1.5.3",
                         "1e3", " 2", "3 ", "123456789012345", "999999999999999", "99999999999999.9",
                         "9.99999999999999", "0.12345678901234", "2.675", "-0.000000000000001",
                         "1234567890123456", "0.000000000000001", "4.35", "1.0", "9"};
  for (const char* text : texts) {
    const std::u16string wide(text, text + std::char_traits<char>::length(text));
    const double expected = std::atof(text);
    const double read = ParseDouble(wide.c_str());
    // Comparing bytes tells -0 from 0, which == would treat as equal.
    EXPECT_EQ(std::memcmp(&read, &expected, sizeof read), 0) << text << ": " << read << " vs " << expected;
  }
}

// Each character of the separator text splits on its own, and empty pieces are dropped, yet empty
// input still yields one empty token.
TEST(SkinValueParsersTest, SplitString) {
  using Tokens = std::vector<std::u16string>;
  struct Case {
    const char16_t* text;
    const char16_t* separators;
    Tokens tokens;
  } cases[] = {
      {u",a,,b,", u",", Tokens{u"a", u"b"}},
      {u"", u",", Tokens{u""}},
      {u"a,b", u"", Tokens{u"a,b"}},
      {u"a b;c", u" ;", Tokens{u"a", u"b", u"c"}},
      {u",,,", u",", Tokens{}},
      {u"one", u",", Tokens{u"one"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitString(c.text, c.separators), c.tokens);
}

TEST(SkinValueParsersTest, IsNearlyEqual) {
  EXPECT_EQ(IsNearlyEqual(1.0f, 1.05f, 0.1f), 1);
  EXPECT_EQ(IsNearlyEqual(1.0f, 1.1f, 0.05f), 0);
  // These values are exact in binary, so the difference equals the tolerance without rounding.
  EXPECT_EQ(IsNearlyEqual(2.0f, 2.5f, 0.5f), 0);  // below, not at, the tolerance
}

}  // namespace
