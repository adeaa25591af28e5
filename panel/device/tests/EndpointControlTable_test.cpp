/*
 * Checks the static table that ties endpoint types to named groups of property items, and the name
 * tables that stand beside it. The expected content is written as text rows, which TableRows
 * splits into cells and the first test compares with the real table, field by field and in order.
 * Some groups point to one common item list while others own theirs, so the tests compare list
 * addresses as well as contents. The table is writable and shared by the tests in this program, so
 * a test that changes a value has to put it back.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "EndpointControlTable.h"
#include "platform/table_rows.h"

namespace {

// Widens byte by byte, which is right only for ASCII text such as the names used here.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

using platform::testing::TableRows;

// The item lists by kind: UIName = built-in Value.
const char kKinds[] = R"(
kSpeakerBalanceItems | __FrontBalance=1 __CWBalance=1 __RearBalance=1 __SideBalance=1
kRotationItems | __WiseArround=0 __CounterClockwise=0 __Clockwise=0 __Manual=0
kBalanceItems | __Balance=1
kInputLevelItems | __Balance=1 __AABalance=1
)";

// row | endpoint type | group name | item list | shared | count
const char kControlRows[] = R"(
0 | 1 | SpeakerVolume | kSpeakerBalanceItems | A | 4
1 | 1 | VirtualSpeaker | kRotationItems | B | 4
2 | 4 | SPDIFOutVolume | kBalanceItems | | 1
3 | 4 | SPDIFOutVirtual | kRotationItems | | 4
4 | 2 | MicInVolume | kInputLevelItems | | 2
5 | 3 | LineInVolume | kInputLevelItems | | 2
6 | 104 | SPDIFInVolume | kBalanceItems | | 1
7 | 7 | HeadphoneVolume | kBalanceItems | | 1
8 | 7 | HeadphoneVirtual | kRotationItems | | 4
9 | 8 | StereoMixVolume | kBalanceItems | | 1
10 | 9 | HDMIVolume | kBalanceItems | | 1
11 | 10 | DesktopMicVolume | kInputLevelItems | | 2
12 | 11 | SPDIFInRCAVolume | kBalanceItems | | 1
13 | 12 | SpeakerQuarterVolume | kSpeakerBalanceItems | A | 4
14 | 12 | VirtualSpeakerQuarter | kRotationItems | B | 4
15 | 13 | HeadsetVolume | kBalanceItems | | 1
16 | 20 | CommuniSpeakerVolume | kSpeakerBalanceItems | A | 4
17 | 20 | VirtualCommuniSpeaker | kRotationItems | B | 4
)";

// Gives null for an unknown name. Most callers dereference the result directly, so the names they
// pass must be in the table.
const EndpointControlInfo* Group(const std::u16string& name) {
  for (const EndpointControlInfo& row : kEndpointControlTable) {
    if (row.groupName == name) return &row;
  }
  return nullptr;
}

// The pointer leads into the table's own list, not to a copy: writing through it changes the value
// for each group that uses the list.
PropertyItem* Find(const EndpointControlInfo& row, const std::u16string& uiName) {
  for (int i = 0; i < row.count; ++i) {
    if (row.items[i].UIName == uiName) return &row.items[i];
  }
  return nullptr;
}

TEST(EndpointControlTableTest, RowsMatchTheirDescription) {
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> kinds;
  for (const auto& kind : TableRows(kKinds)) {
    // The second cell holds the items separated by blanks, and each is cut at its equals sign:
    // "__Balance=1" becomes the pair "__Balance" and "1".
    std::istringstream items(kind[1]);
    std::string item;
    while (items >> item) kinds[kind[0]].emplace_back(item.substr(0, item.find('=')), item.substr(item.find('=') + 1));
  }

  const auto rows = TableRows(kControlRows);
  // Fatal on purpose, since the loop below indexes both tables with the same number.
  ASSERT_EQ(rows.size(), std::size(kEndpointControlTable));
  // Addresses of the lists marked with a letter, and of those a row must have to itself.
  std::map<std::string, const PropertyItem*> sharedLists;
  std::set<const PropertyItem*> ownLists;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& expected = rows[i];
    const EndpointControlInfo& row = kEndpointControlTable[i];
    SCOPED_TRACE(expected[2]);
    // The number written in the row must equal its position, so a row inserted or moved in the
    // description is noticed.
    EXPECT_EQ(std::stoul(expected[0]), i);
    EXPECT_EQ(row.endpointType, std::stoi(expected[1]));
    EXPECT_EQ(row.groupName, Wide(expected[2]));
    EXPECT_EQ(row.count, std::stoi(expected[5]));
    const auto& items = kinds.at(expected[3]);
    // Stops the test before the item loop could run past the end of the described items.
    ASSERT_EQ(items.size(), static_cast<std::size_t>(row.count));
    for (int k = 0; k < row.count; ++k) {
      const PropertyItem& item = row.items[k];
      EXPECT_EQ(item.UIName, Wide(items[k].first));
      EXPECT_EQ(item.Value, Wide(items[k].second));
      EXPECT_EQ(item.ValueType, u"System.Boolean");
      EXPECT_EQ(item.Name, u"");
      EXPECT_EQ(item.Args, u"");
      EXPECT_EQ(item.ArgsType, u"");
    }
    const std::string& shared = expected[4];
    if (!shared.empty()) {
      // Only the first row with a letter is stored, and later ones must point to the same list.
      // For B, row 1 is stored and rows 14 and 17 are compared with it.
      auto [it, first] = sharedLists.emplace(shared, row.items);
      if (!first) {
        EXPECT_EQ(it->second, row.items);
      }
    } else {
      // The insertion fails if an earlier unmarked row already used this address, so equal
      // contents in one common list do not pass.
      EXPECT_TRUE(ownLists.insert(row.items).second);
    }
  }
  // A shared list must not also serve a row described as having its own.
  for (const auto& [letter, list] : sharedLists) EXPECT_EQ(ownLists.count(list), 0u) << letter;
  EXPECT_NE(sharedLists.at("A"), sharedLists.at("B"));
}

// Groups are collected in table order, so the first entry of a type is its first row. Type 1, for
// example, gives SpeakerVolume and then VirtualSpeaker. A type has at most two groups, and the
// first one is the volume group.
TEST(EndpointControlTableTest, GroupNamesAreUniqueAndVolumeComesFirst) {
  std::set<std::u16string> names;
  std::map<int, std::vector<std::u16string>> byType;
  for (const EndpointControlInfo& row : kEndpointControlTable) {
    EXPECT_TRUE(names.insert(row.groupName).second);
    byType[row.endpointType].push_back(row.groupName);
  }
  for (const auto& [type, groups] : byType) {
    SCOPED_TRACE(type);
    EXPECT_NE(groups[0].find(u"Volume"), std::u16string::npos);
    EXPECT_LE(groups.size(), 2u);
  }
  // These endpoint types have no rows at all.
  EXPECT_EQ(byType.count(5) + byType.count(6) + byType.count(21), 0u);
}

// Changes one value and looks at it through other groups: it must show in those with the same list
// and stay hidden from those whose list only has the same items.
TEST(EndpointControlTableTest, SharedListsShareValues) {
  PropertyItem* wise = Find(*Group(u"VirtualSpeaker"), u"__WiseArround");
  ASSERT_NE(wise, nullptr);
  wise->Value = u"1";
  EXPECT_EQ(Find(*Group(u"VirtualSpeakerQuarter"), u"__WiseArround")->Value, u"1");
  EXPECT_EQ(Find(*Group(u"VirtualCommuniSpeaker"), u"__WiseArround")->Value, u"1");
  EXPECT_EQ(Find(*Group(u"SPDIFOutVirtual"), u"__WiseArround")->Value, u"0");
  EXPECT_EQ(Find(*Group(u"HeadphoneVirtual"), u"__WiseArround")->Value, u"0");
  // Puts the built-in value back. The row test expects 0 here and could run later in the same
  // process.
  wise->Value = u"0";

  // Same items, independent lists.
  PropertyItem* mic = Find(*Group(u"MicInVolume"), u"__AABalance");
  mic->Value = u"0";
  EXPECT_EQ(Find(*Group(u"LineInVolume"), u"__AABalance")->Value, u"1");
  EXPECT_EQ(Find(*Group(u"DesktopMicVolume"), u"__AABalance")->Value, u"1");
  mic->Value = u"1";

  // Equal values alone would not tell one list from two, so the addresses are compared too.
  EXPECT_EQ(Find(*Group(u"HeadsetVolume"), u"__Balance")->Value, Find(*Group(u"HeadphoneVolume"), u"__Balance")->Value);
  EXPECT_NE(Group(u"HeadsetVolume")->items, Group(u"HeadphoneVolume")->items);
}

TEST(EndpointControlTableTest, DriverAccessNameTables) {
  for (int band = 0; band < 10; ++band) {
    // Bands count from 0 and names from 1: band 0 is EQ_Slider1 and band 9 is EQ_Slider10.
    EXPECT_EQ(kEqSliderNames[band], u"EQ_Slider" + Wide(std::to_string(band + 1)));
  }
  EXPECT_EQ(std::size(kEqSliderNames), 10u);
  const std::u16string inputs[] = {u"MicIn", u"LineIn", u"AuxIn"};
  // The order matters as well as the names, because entries are compared by index. The size check
  // is fatal to keep that index in range.
  ASSERT_EQ(std::size(kInputEndpointNames), std::size(inputs));
  for (std::size_t i = 0; i < std::size(inputs); ++i) EXPECT_EQ(kInputEndpointNames[i], inputs[i]);
}

}  // namespace
