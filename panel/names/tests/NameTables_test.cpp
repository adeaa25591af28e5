/*
 * Checks the constant name tables against rows written out as text, so that a changed, missing or
 * reordered record fails with its row named. TableRows splits each text into rows of string
 * fields; the tests compare the row count first and then field by field, with the index column
 * guarding the order. Three functions defined in a second source hand out that source's view of
 * the tables, which shows whether a table is copied per source or shared by the process.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "ProfileSchemaNames.h"
#include "SpeakerPositionNames.h"
#include "TextBoxCommandNames.h"
#include "platform/table_rows.h"

// Defined in the second test source. They return pointers, so a test can compare addresses as well
// as contents.
const std::u16string* OtherSourceTextBoxCommands();
const EndpointSchemaEntry* OtherSourceEndpointTable();
float* OtherSourceSpeakerDefaultAngles();

namespace {

// The tables' rows as the documentation lists them: "index | field | field ...".
const char kTextBoxRows[] = R"(
0 | TextBox_Cut
1 | TextBox_Copy
2 | TextBox_Paste
3 | TextBox_Delete
4 | TextBox_SelectAll
)";

const char kEndpointNodeRows[] = R"(
0 | Name
1 | DataFlow
)";

const char kPropertyNodeRows[] = R"(
0 | Name
1 | Value
2 | UIName
3 | ValueType
4 | Args
5 | ArgsType
)";

const char kEndpointRows[] = R"(
0 | 12 | SpeakersQuarter | Out
1 | 1 | Speakers | Out
2 | 4 | SPDIF | Out
3 | 2 | Mic | In
4 | 10 | DesktopMic | In
5 | 3 | Line | In
6 | 104 | SPDIF | In
7 | 7 | Headphone | Out
8 | 13 | Headset | Out
9 | 8 | StereoMix | In
10 | 5 | Aux | Out
11 | 6 | CDPlayer | Out
12 | 9 | HDMI | Out
13 | 20 | CommunicationSpeaker | Out
)";

// The speaker room: index | angle | distance | level text | level bar | degrees | radians.
const char kSpeakerRows[] = R"(
0 | SS_C_ANGLE | SS_C_DIST | C_dB | C_dB_Bar | 0 | 0
1 | SS_LF_ANGLE | SS_LF_DIST | LF_dB | LF_dB_Bar | -45 | -0.7853975
2 | SS_LB_ANGLE | SS_LB_DIST | LB_dB | LB_dB_Bar | -135 | -2.3561925
3 | SS_LS_ANGLE | SS_LS_DIST | LS_dB | LS_dB_Bar | -90 | -1.570795
4 | SS_RF_ANGLE | SS_RF_DIST | RF_dB | RF_dB_Bar | 45 | 0.7853975
5 | SS_RB_ANGLE | SS_RB_DIST | RB_dB | RB_dB_Bar | 135 | 2.3561925
6 | SS_RS_ANGLE | SS_RS_DIST | RS_dB | RS_dB_Bar | 90 | 1.570795
7 | SS_LFE_ANGLE | SS_LFE_DIST | W_dB | W_dB_Bar | 15 | 0.2617992
)";

using platform::testing::TableRows;

// Widens each char to one UTF-16 unit, which is exact for the ASCII names used here.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Taking the array by reference lets the compiler deduce N, so the row count is checked against
// the real table size.
template <std::size_t N>
void ExpectNames(const std::u16string (&table)[N], const char* rowsText) {
  const auto rows = TableRows(rowsText);
  // A fatal check, because the loop below indexes rows up to N. It leaves this helper alone; the
  // calling test goes on to its next table.
  ASSERT_EQ(rows.size(), N);
  for (std::size_t i = 0; i < N; ++i) {
    SCOPED_TRACE(rows[i][1]);
    EXPECT_EQ(std::stoul(rows[i][0]), i);
    EXPECT_EQ(table[i], Wide(rows[i][1]));
  }
}

TEST(NameTablesTest, NameListsMatchTheirRows) {
  ExpectNames(kTextBoxMenuCommands, kTextBoxRows);
  ExpectNames(kEndpointNodeAttributes, kEndpointNodeRows);
  ExpectNames(kPropertyNodeAttributes, kPropertyNodeRows);
}

TEST(NameTablesTest, EndpointTableMatchesItsRows) {
  const auto rows = TableRows(kEndpointRows);
  ASSERT_EQ(rows.size(), std::size(kEndpointTable));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i][2]);
    EXPECT_EQ(std::stoul(rows[i][0]), i);
    EXPECT_EQ(kEndpointTable[i].type, std::stoi(rows[i][1]));
    EXPECT_EQ(kEndpointTable[i].name, Wide(rows[i][2]));
    EXPECT_EQ(kEndpointTable[i].dataFlow, Wide(rows[i][3]));
  }
}

// The type of the row with this name and data flow, or -1.
int TypeOf(const std::u16string& name, const std::u16string& flow) {
  // The name alone would stop at the first SPDIF row, type 4; comparing the flow as well lets the
  // input, type 104, be reached.
  for (const EndpointSchemaEntry& e : kEndpointTable) {
    if (e.name == name && e.dataFlow == flow) return e.type;
  }
  return -1;
}

TEST(NameTablesTest, EndpointsAreFoundByNameAndDataFlow) {
  EXPECT_EQ(TypeOf(u"SPDIF", u"In"), 104);
  EXPECT_EQ(TypeOf(u"SPDIF", u"Out"), 4);
  EXPECT_EQ(TypeOf(u"Speakers", u"In"), -1);
  // Every (name, data flow) pair is unique, and S/PDIF RCA in and the LED light have
  // no row.
  for (const EndpointSchemaEntry& e : kEndpointTable) {
    // The inner loop meets the entry itself too, so a unique pair counts exactly 1 and a duplicate
    // at least 2.
    int same = 0;
    for (const EndpointSchemaEntry& f : kEndpointTable) same += (e.name == f.name && e.dataFlow == f.dataFlow);
    EXPECT_EQ(same, 1);
    EXPECT_NE(e.type, 11);
    EXPECT_NE(e.type, 21);
    EXPECT_TRUE(e.dataFlow == u"In" || e.dataFlow == u"Out");
  }
}

TEST(NameTablesTest, EachSourceHasAnIdenticalCopy) {
  const std::u16string* other = OtherSourceTextBoxCommands();
  // A static const array has internal linkage, so each source gets its own array at its own
  // address, with equal contents.
  EXPECT_NE(other, kTextBoxMenuCommands);
  for (std::size_t i = 0; i < std::size(kTextBoxMenuCommands); ++i) EXPECT_EQ(other[i], kTextBoxMenuCommands[i]);
  const EndpointSchemaEntry* table = OtherSourceEndpointTable();
  for (std::size_t i = 0; i < std::size(kEndpointTable); ++i) {
    EXPECT_EQ(table[i].type, kEndpointTable[i].type);
    EXPECT_EQ(table[i].name, kEndpointTable[i].name);
  }
}

TEST(NameTablesTest, SpeakerPositionsMatchTheirRows) {
  const auto rows = TableRows(kSpeakerRows);
  ASSERT_EQ(rows.size(), std::size_t(kSpeakerPositionCount));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i][1]);
    EXPECT_EQ(std::stoul(rows[i][0]), i);
    EXPECT_EQ(std::u16string(kSpeakerAngleKeys[i]), Wide(rows[i][1]));
    EXPECT_EQ(std::u16string(kSpeakerDistanceKeys[i]), Wide(rows[i][2]));
    EXPECT_EQ(std::u16string(kSpeakerLevelTexts[i]), Wide(rows[i][3]));
    EXPECT_EQ(std::u16string(kSpeakerLevelBars[i]), Wide(rows[i][4]));
    EXPECT_EQ(kSpeakerFallbackDegrees[i], std::stoi(rows[i][5]));
    // Exact comparison works because both sides come from the same decimal digits. It also needs
    // the table in its initial state, which the test that writes to it restores.
    EXPECT_EQ(gSpeakerDefaultAngles[i], std::stof(rows[i][6]));
  }
}

// Unlike the constant tables, the default angles are one table for the process: a
// reset written through one source is what every other reads.
TEST(NameTablesTest, SpeakerDefaultAnglesAreOneTableForTheProcess) {
  float* other = OtherSourceSpeakerDefaultAngles();
  EXPECT_EQ(other, gSpeakerDefaultAngles);
  const float kept = gSpeakerDefaultAngles[1];
  // -45 * 0.0175 is -0.7875, which differs from the initial -0.7853975, so the next check can
  // succeed only if the write reached the shared table.
  other[1] = -45 * 0.0175f;
  EXPECT_EQ(gSpeakerDefaultAngles[1], -45 * 0.0175f);
  // Puts the initial value back for tests that run later in this process.
  other[1] = kept;
}

}  // namespace
