// The property table against its published shape: first-row lookups, the empty rows,
// the flag and mask values it uses, its groups in first-row order, and the endpoint
// mask mapping both ways.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ProfilePropertyTable.h"

namespace {

// A lookup compares the whole name exactly: another case or a trailing blank gives -1, and so does
// "SurroundMax", which is the name of a group and not of a row. The empty name is found at 104,
// because the filled rows all have names and the first unused row is therefore the first match.
TEST(ProfilePropertyTable, LookupsAnswerTheFirstRowOfANameAndNothingByCase) {
  const struct {
    const char16_t* name;
    int row;
  } cases[] = {
      {u"Enable_Channel_COPY_LFX", 52}, {u"Enable_TARNEL_HPSPK_LFX", 65}, {u"TARNEL_HPSPK_USEHP", 66},
      {u"MuteControl", 0},              {u"SurroundMax", -1},             {u"", 104},
      {u"mutecontrol", -1},             {u"MuteControl ", -1},            {u"Unknown", -1},
      {u"VirtualSurroundRoomSize", 102},
  };
  for (const auto& c : cases) {
    // Each UTF-16 unit is narrowed to one char for the trace, which is enough for the ASCII names
    // used here.
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    EXPECT_EQ(FindPropertyRow(c.name), c.row);
  }
  // Null is checked outside the loop because the trace above measures the name's length and would
  // read through the pointer.
  EXPECT_EQ(FindPropertyRow(nullptr), -1);
  const ProfilePropertyInfo& copy = kProfilePropertyTable[52];
  // 1543 is 1024 + 512 + 4 + 2 + 1, so the row covers five endpoint bits.
  EXPECT_EQ(copy.deviceMask, 1543);
  EXPECT_EQ(std::u16string(copy.group), u"Virtual");
  EXPECT_EQ(std::u16string(copy.parentSwitch), u"Enable_SS_LFX");
  EXPECT_EQ(copy.flags, 7);
  const ProfilePropertyInfo& empty = kProfilePropertyTable[104];
  // The OR is 0 only when all three fields are 0.
  EXPECT_EQ(empty.deviceMask | empty.kind | empty.flags, 0);
}

TEST(ProfilePropertyTable, RowsHoldOnlyThePublishedValues) {
  std::vector<std::u16string> groups;
  std::set<INT32> masks, flags;
  int copies = 0;
  for (int i = 0; i < kProfilePropertyCount; ++i) {
    SCOPED_TRACE(i);
    const ProfilePropertyInfo& r = kProfilePropertyTable[i];
    EXPECT_EQ(r.reserved, 0);
    if (i >= kProfilePropertyFilled) {
      // The joined text is empty only if all three strings are. They must be empty strings and not
      // null pointers, since a std::u16string cannot be built from null.
      EXPECT_EQ(std::u16string(r.name) + r.group + r.parentSwitch, u"");
      EXPECT_EQ(r.deviceMask | r.kind | r.flags, 0);
      continue;
    }
    // A filled row without a name ends the test here, before the collected sets are compared.
    ASSERT_NE(std::u16string(r.name), u"");
    EXPECT_EQ(r.deviceMask & 256, 0);  // no row reaches the S/PDIF RCA input
    masks.insert(r.deviceMask);
    flags.insert(r.flags);
    // Comparing with the last new group skips the search for most neighbouring rows. The search
    // below keeps a group that returns later from being listed twice, so the list holds first
    // appearances only.
    if (std::u16string(r.group) != (groups.empty() ? u"" : groups.back())) {
      bool seen = false;
      for (const auto& g : groups) seen = seen || g == r.group;
      if (!seen) groups.push_back(r.group);
    }
    // Application-side settings, and only they, are named with two underscores.
    EXPECT_EQ(std::u16string(r.name).rfind(u"__", 0) == 0, (r.flags & kPropertyFlagDevice) == 0);
    EXPECT_TRUE(r.kind == kPropertyKindInt || r.kind == kPropertyKindFloat || r.kind == kPropertyKindShort);
    if (std::u16string(r.name) == u"Enable_Channel_COPY_LFX") ++copies;
  }
  // Whole sets are compared, so a new value fails just as a vanished one does. 1791 is all eleven
  // bits (2047) without 256, and 1278 is 1791 without 512 and 1.
  EXPECT_EQ(masks, (std::set<INT32>{1791, 176, 1278, 1543, 1539, 513, 512, 4}));
  EXPECT_EQ(flags, (std::set<INT32>{0, 2, 6, 7}));
  EXPECT_EQ(copies, 4);
  EXPECT_EQ(groups, (std::vector<std::u16string>{u"Vol", u"Setting", u"HWEQ", u"SamplingRate", u"EQ", u"EM",
                                                 u"Virtual", u"FlexBass", u"PitchShifter", u"VocalFading",
                                                 u"ZorvSurroundHeadPhone", u"ZorvSurroundSpeakers", u"DTSSS",
                                                 u"DTSNeoPC", u"ZorvSmartVolume", u"ZorvDynamicBass",
                                                 u"ZorvAudioBrilliant", u"ZorvVoiceClarity",
                                                 u"VirtualZorvSurroundHeadPhone", u"SurroundMax"}));
  // The kinds that are not integers.
  std::vector<int> floats, shorts;
  for (int i = 0; i < kProfilePropertyFilled; ++i) {
    if (kProfilePropertyTable[i].kind == kPropertyKindFloat) floats.push_back(i);
    if (kProfilePropertyTable[i].kind == kPropertyKindShort) shorts.push_back(i);
  }
  // Rows are pinned by index, so inserting a row above them means updating these lists and the row
  // numbers in the lookup test.
  EXPECT_EQ(floats, (std::vector<int>{2, 3, 16, 17}));
  EXPECT_EQ(shorts, (std::vector<int>{10, 19}));
}

// Types without a bit of their own (9, 20, 5, 0, -1) fall back to bit 1. Type 11 has bit 256, but
// that bit leads back to type 1, so the round trip does not restore it.
TEST(ProfilePropertyTable, EndpointMaskBitsBothWays) {
  const struct {
    int type;
    INT32 bit;
    int back;  // the type the bit addresses
  } cases[] = {
      {1, 1, 1},     {7, 2, 7},       {4, 4, 4},       {104, 8, 104},  {2, 16, 2},      {3, 32, 3},
      {8, 64, 8},    {10, 128, 10},   {11, 256, 1},    {12, 512, 12},  {13, 1024, 13},  {9, 1, 1},
      {20, 1, 1},    {5, 1, 1},       {0, 1, 1},       {-1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(EndpointTypeToMask(c.type), c.bit);
    EXPECT_EQ(MaskToEndpointType(EndpointTypeToMask(c.type)), c.back);
  }
  // Only a single known bit names an endpoint; zero, combined bits such as 3 or 1543, and the
  // unknown bit 2048 all give type 1.
  for (INT32 odd : {0, 3, 2048, -1, 1543}) EXPECT_EQ(MaskToEndpointType(odd), 1) << odd;
  // Every bit exactly once in the visiting order.
  INT32 all = 0;
  for (INT32 bit : kProfileMaskVisitOrder) {
    // A repeated bit must be caught before it is merged, as the final OR would still be 2047.
    EXPECT_EQ(all & bit, 0);
    all |= bit;
  }
  EXPECT_EQ(all, 2047);
  EXPECT_EQ(kProfileMaskVisitOrder[2], 1024);  // the headset right after the headphone
}

}  // namespace
