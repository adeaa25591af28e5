// The audio-unit base: source lists, interface answers, terminal-type names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AudioUnit.h"
#include "UnitControls.h"
#include "UnitTrace.h"
#include "UnitTestSupport.h"

namespace {

using unit_test::Create;
using unit_test::Drop;
using unit_test::Query;

class AudioUnitTest : public unit_test::PoolBalanced {};

// Reads the whole source list back through the public calls. The count goes in as the room offered
// and comes out as the number of ids copied.
std::vector<ULONG> Sources(PAUDIOUNIT unit) {
  ULONG count = unit->GetNumOfSource();
  // The spare element keeps data() usable when the unit has no sources, because GetSourceIds
  // refuses a null buffer even if nothing would be copied.
  std::vector<ULONG> ids(count + 1, 0xEEEEEEEE);
  EXPECT_EQ(unit->GetSourceIds(&count, ids.data()), STATUS_SUCCESS);
  ids.resize(count);
  return ids;
}

TEST_F(AudioUnitTest, GetSourceIdsCopiesAtMostTheSourceCount) {
  auto* unit = Create<CAudioUnit>(ULONG(9), ULONG(UnitKindMute));
  const ULONG ids[] = {4, 5, 6};
  ASSERT_EQ(unit->Init(3, ids), STATUS_SUCCESS);

  struct Case {
    ULONG asked;
    ULONG countAfter;
    std::vector<ULONG> copied;
  };
  // The count ends as the smaller of what was asked and the three sources held: asking for 2
  // copies 4 and 5, asking for 7 copies three ids and lowers the count to 3.
  const Case cases[] = {
      {0, 0, {}},
      {2, 2, {4, 5}},
      {3, 3, {4, 5, 6}},
      {7, 3, {4, 5, 6}},
  };
  for (const Case& c : cases) {
    ULONG count = c.asked;
    // Eight slots exceed the largest request of 7, so a copy that trusted the caller's count would
    // overwrite filler values and show up in the comparison.
    std::vector<ULONG> out(8, 0xEEEEEEEE);
    EXPECT_EQ(unit->GetSourceIds(&count, out.data()), STATUS_SUCCESS) << c.asked;
    EXPECT_EQ(count, c.countAfter) << c.asked;
    std::vector<ULONG> expected = c.copied;
    expected.resize(8, 0xEEEEEEEE);
    EXPECT_EQ(out, expected) << "nothing written past the copied ids, asked " << c.asked;
  }

  // Both locals are valid, so each call below has exactly one null argument to be refused for.
  ULONG count = 1;
  ULONG id = 0;
  EXPECT_EQ(unit->GetSourceIds(nullptr, &id), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(unit->GetSourceIds(&count, nullptr), STATUS_INVALID_PARAMETER);
  Drop(unit);
}

TEST_F(AudioUnitTest, InitSetsClearsOrKeepsTheSourceList) {
  const ULONG first[] = {1, 2};
  const ULONG other[] = {8};
  struct Case {
    const char* what;
    ULONG count;
    const ULONG* ids;
    bool failTopo;
    NTSTATUS status;
    std::vector<ULONG> after;
  };
  // Each case starts from a fresh unit holding {1, 2}. A refused or failed Init must leave that
  // list intact, while a count of 0 empties it whether or not a list pointer is given.
  const Case cases[] = {
      {"null list, count 0: no sources", 0, nullptr, false, STATUS_SUCCESS, {}},
      {"null list, count 2: refused, list kept", 2, nullptr, false, STATUS_INVALID_PARAMETER, {1, 2}},
      {"list with count 0: cleared", 0, other, false, STATUS_SUCCESS, {}},
      {"new list replaces the old", 1, other, false, STATUS_SUCCESS, {8}},
      {"allocation fails: list kept", 1, other, true, STATUS_INSUFFICIENT_RESOURCES, {1, 2}},
  };
  for (const Case& c : cases) {
    auto* unit = Create<CAudioUnit>(ULONG(3), ULONG(UnitKindVolume));
    ASSERT_EQ(unit->Init(2, first), STATUS_SUCCESS);
    // Armed only after the first Init, so the failure hits the replacement list, and disarmed
    // before the next case builds its unit.
    km::test::FailTag(TAG_TOPO, c.failTopo);
    EXPECT_EQ(unit->Init(c.count, c.ids), c.status) << c.what;
    km::test::FailTag(TAG_TOPO, false);
    EXPECT_EQ(unit->GetNumOfSource(), c.after.size()) << c.what;
    EXPECT_EQ(Sources(unit), c.after) << c.what;
    Drop(unit);
  }
  // Replaced, cleared and kept lists must all have been freed by the time their units are dropped.
  EXPECT_EQ(km::test::PoolUsageOf(TAG_TOPO).blocks, 0u);
}

TEST_F(AudioUnitTest, AnswersIUnknownAndIAudioUnitWithOneFace) {
  auto* unit = Create<CAudioUnit>(ULONG(5), ULONG(UnitKindClock));
  PAUDIOUNIT face = unit;
  LONG before = unit->GetRefCount();

  auto* asUnknown = Query<IUnknown>(face, IID_IUnknown);
  auto* asUnit = Query<IAudioUnit>(face, IID_IAudioUnit);
  ASSERT_NE(asUnknown, nullptr);
  ASSERT_NE(asUnit, nullptr);
  // Compared as raw addresses, since the two interface pointers have different static types.
  EXPECT_EQ(static_cast<PVOID>(asUnknown), static_cast<PVOID>(face));
  EXPECT_EQ(asUnit, face);
  EXPECT_EQ(unit->GetRefCount(), before + 2) << "each answer takes a reference";
  asUnknown->Release();
  asUnit->Release();

  EXPECT_EQ(Query<IOnOffControl>(face, IID_IOnOffControl), nullptr);
  // Starts non-null so that the check below proves a refused query clears the output pointer.
  PVOID result = face;
  EXPECT_EQ(face->QueryInterface(IID_IStreamControl, &result), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(result, nullptr);
  // The two releases undo the two successful queries, so a leftover difference would mean a
  // refused query had taken a reference.
  EXPECT_EQ(unit->GetRefCount(), before);
  Drop(unit);
}

TEST_F(AudioUnitTest, BaseOperationsSucceedDoingNothing) {
  auto* unit = Create<CAudioUnit>(ULONG(12), ULONG(UnitKindClock));
  EXPECT_EQ(unit->GetUnitId(), 12u);
  EXPECT_EQ(unit->GetUnitType(), ULONG(UnitKindClock));
  EXPECT_EQ(unit->GetNumOfSource(), 0u);
  EXPECT_EQ(unit->Restore(0, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(unit->Update(1, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(unit->Start(2, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(unit->Stop(3, nullptr), STATUS_SUCCESS);
  Drop(unit);
}

TEST(EndpointKindNames, NamesEveryTerminalTypeCode) {
  // Position is the code, so code 2 must give "HP". The order of these entries matters as much as
  // their spelling.
  const char16_t* expected[TERMINAL_TYPE_COUNT] = {
      u"Stream",   u"SPK",       u"HP",        u"SPDIF",     u"HDMI",      u"DisplayPort",
      u"Line",     u"Mic",       u"Aux",       u"CD",        u"Video",     u"FMic",
      u"Telephone", u"HandSet",  u"HeadSet",   u"Speakerphone", u"StereoMix", u"FHP",
      u"EchoSuppressingSpeakerphone", u"CommSPK", u"Rec",
  };
  for (ULONG code = 0; code < TERMINAL_TYPE_COUNT; ++code) {
    EXPECT_EQ(std::u16string(EndpointKindNames[code]), std::u16string(expected[code])) << code;
    // Compares pointers, not text: the lookup must return the table's own string.
    EXPECT_EQ(EndpointKindName(code), EndpointKindNames[code]);
  }
  EXPECT_EQ(EndpointKindName(TERMINAL_TYPE_COUNT), nullptr);
  // As a ULONG the status is 0xC0000001, far beyond the table, so the bound must hold for huge
  // values and not just for the first code past the end.
  EXPECT_EQ(EndpointKindName(ULONG(STATUS_UNSUCCESSFUL)), nullptr) << "a status is no code";
}

}  // namespace
