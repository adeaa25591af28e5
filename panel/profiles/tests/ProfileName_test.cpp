// The profile name check: what trimming removes, and every name that cannot become a
// file name in the profile folder.
#include <gtest/gtest.h>

#include <string>

#include "ProfileName.h"

namespace {

std::string NameText(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
  return out;
}

TEST(ProfileName, OnlySpacesAreTrimmed) {
  const struct {
    const char16_t* typed;
    const char16_t* trimmed;
  } cases[] = {
      {u"  Game  ", u"Game"}, {u"   ", u""}, {u"", u""}, {u"\tGame ", u"\tGame"},
      {u" Movie Night ", u"Movie Night"}, {u"\u3000Game", u"\u3000Game"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimProfileName(c.typed), c.trimmed) << NameText(c.typed);
}

TEST(ProfileName, NamesThatCannotBeFileNamesAreRefused) {
  using enum ProfileNameCheck;
  const struct {
    std::u16string name;
    ProfileNameCheck verdict;
  } cases[] = {
      {u"", kEmpty},
      {u"Game", kOk}, {u"Movie Night", kOk}, {u"a.b", kOk}, {u"Console", kOk}, {u"COM0", kOk},
      {u"COM10", kOk}, {u"LPT", kOk}, {u"nulled", kOk}, {u"\u00c9t\u00e9", kOk}, {u".hidden", kOk},
      {u"a/b", kInvalid}, {u"a\\b", kInvalid}, {u"a:b", kInvalid}, {u"*", kInvalid}, {u"why?", kInvalid},
      {u"\"q\"", kInvalid}, {u"<x", kInvalid}, {u"x>", kInvalid}, {u"a|b", kInvalid},
      // Control characters, a tab among them (it is not trimmed).
      {u"\tGame", kInvalid}, {u"Ga\nme", kInvalid}, {std::u16string(u"Ga\0me", 5), kInvalid}, {u"x\x7f", kInvalid},
      // A trailing dot is dropped by the file system: the file would get another name.
      {u"Game.", kInvalid}, {u"...", kInvalid},
      // Reserved device names in any case, with any extension.
      {u"CON", kInvalid}, {u"con", kInvalid}, {u"Prn", kInvalid}, {u"aux.txt", kInvalid}, {u"NUL.profile", kInvalid},
      {u"com1", kInvalid}, {u"COM9", kInvalid}, {u"lpt5.a.b", kInvalid}, {u"LPT1 .x", kInvalid},
      // The consoles, and COM and LPT with a superscript one, two or three.
      {u"CONIN$", kInvalid}, {u"conout$.txt", kInvalid}, {u"Conin$ ", kInvalid}, {u"CONIN", kOk}, {u"CONOUT$x", kOk},
      {u"COM\u00b9", kInvalid}, {u"lpt\u00b2.profile", kInvalid}, {u"LPT\u00b3", kInvalid}, {u"COM\u2074", kOk},
      // Unpaired surrogates: alone, reversed, at the end; a pair is a character.
      {u"a\xD800" u"b", kInvalid}, {u"\xDC00", kInvalid}, {u"x\xDC00\xD800", kInvalid}, {u"end\xD83C", kInvalid},
      {u"\U0001F3B5 Music", kOk},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckProfileName(c.name), c.verdict) << NameText(c.name);
}

TEST(ProfileName, TheKeyFoldTouchesOnlyAsciiCapitals) {
  EXPECT_EQ(FoldProfileKey(u"Speaker_GAME Z@[\u00c9"), u"speaker_game z@[\u00c9");
}

}  // namespace
