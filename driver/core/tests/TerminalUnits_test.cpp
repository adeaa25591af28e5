// Terminal units, the sum unit's terminal mode and the selectable-output-pin-type
// unit with its type-change sinks.
#include <gtest/gtest.h>

#include <vector>

#include "LevelUnits.h"
#include "OnOffUnits.h"
#include "TerminalUnits.h"
#include "UnitTrace.h"
#include "UnitTestSupport.h"

namespace {

using unit_test::Create;
using unit_test::Drop;
using unit_test::Query;

class TerminalUnitTest : public unit_test::PoolBalanced {};

// The record is nine words long and only the second one varies, so records made with different
// colours can be told apart after a copy.
JACK_RECORD Jack(ULONG color) { return JACK_RECORD{3, color, 1, 1, 0, 0, 0, 1, 0}; }

// count goes in as the room for eight ids and comes back as the number stored, so a unit without
// sources gives an empty vector.
std::vector<ULONG> SourcesOf(PAUDIOUNIT unit) {
  ULONG count = 8;
  std::vector<ULONG> ids(8);
  EXPECT_EQ(unit->GetSourceIds(&count, ids.data()), STATUS_SUCCESS);
  ids.resize(count);
  return ids;
}

TEST_F(TerminalUnitTest, TerminalInitChecksItsListsAndSetsTheSources) {
  // Six entries, one more than the units accept, so the row with six types fails on its count and
  // not because the list is too short.
  const ULONG types[6] = {2, 1, 19, 3, 6, 7};
  const JACK_RECORD jacks[2] = {Jack(0xFF0000), Jack(0x00FF00)};
  struct Case {
    const char* what;
    ULONG typeCount;
    const ULONG* typeList;
    ULONG jackCount;
    const JACK_RECORD* jackList;
    ULONG failTag;
    NTSTATUS status;
  };
  const Case cases[] = {
      {"one type, no jacks", 1, types, 0, nullptr, 0, STATUS_SUCCESS},
      {"five types, two jacks", 5, types, 2, jacks, 0, STATUS_SUCCESS},
      {"no types", 0, types, 0, nullptr, 0, STATUS_INVALID_PARAMETER},
      {"six types", 6, types, 0, nullptr, 0, STATUS_INVALID_PARAMETER},
      {"null type list", 1, nullptr, 0, nullptr, 0, STATUS_INVALID_PARAMETER},
      {"jack count without records", 1, types, 2, nullptr, 0, STATUS_INVALID_PARAMETER},
      {"type list allocation", 2, types, 2, jacks, TAG_TERT, STATUS_INSUFFICIENT_RESOURCES},
      {"source list allocation", 2, types, 2, jacks, TAG_TOPO, STATUS_INSUFFICIENT_RESOURCES},
  };
  for (const Case& c : cases) {
    auto* in = Create<CInputTerminalUnit>(ULONG(1));
    auto* out = Create<COutputTerminalUnit>(ULONG(2));
    // Set after both units were created, so the failure can only strike inside the two Init calls.
    if (c.failTag) km::test::FailTag(c.failTag);
    NTSTATUS inStatus = in->Init(c.typeCount, c.typeList, c.jackCount, c.jackList);
    // The output terminal takes its source id, 9, ahead of the lists; the input terminal has no
    // such parameter.
    NTSTATUS outStatus = out->Init(9, c.typeCount, c.typeList, c.jackCount, c.jackList);
    km::test::ClearPoolFailures();
    // An input terminal stores no source list, so a failing source allocation cannot reach it.
    EXPECT_EQ(inStatus, c.failTag == TAG_TOPO ? STATUS_SUCCESS : c.status) << c.what;
    EXPECT_EQ(outStatus, c.status) << c.what;

    // The marks of 99 show that the getters write even on a unit whose Init failed: they succeed
    // and report 0.
    ULONG current = 99, count = 99, jackCount = 99;
    EXPECT_EQ(out->GetTerminalTypeCurrentValue(&current), STATUS_SUCCESS);
    EXPECT_EQ(out->GetTerminalTypeCount(&count), STATUS_SUCCESS);
    EXPECT_EQ(out->GetJackCount(&jackCount, 0), STATUS_SUCCESS);
    if (NT_SUCCESS(c.status)) {
      EXPECT_EQ(current, types[0]) << c.what << ": the first type is current";
      EXPECT_EQ(count, c.typeCount) << c.what;
      EXPECT_EQ(jackCount, c.jackCount) << c.what;
      EXPECT_EQ(SourcesOf(out), std::vector<ULONG>{9}) << c.what;
      EXPECT_EQ(SourcesOf(in), std::vector<ULONG>{}) << c.what;
    } else {
      // This covers the failing source list as well: the types are no longer counted although
      // their own allocation was allowed, so a failed Init leaves nothing half set.
      EXPECT_EQ(count, 0u) << c.what << ": left uninitialised";
      EXPECT_EQ(jackCount, 0u) << c.what;
      EXPECT_EQ(static_cast<PAUDIOUNIT>(out)->GetNumOfSource(), 0u) << c.what;
    }
    EXPECT_EQ(static_cast<PAUDIOUNIT>(in)->GetUnitType(), ULONG(UnitKindInputTerminal));
    EXPECT_EQ(static_cast<PAUDIOUNIT>(out)->GetUnitType(), ULONG(UnitKindOutputTerminal));
    Drop(in);
    Drop(out);
  }
}

TEST_F(TerminalUnitTest, TerminalTypesAndJacksReadBack) {
  auto* out = Create<COutputTerminalUnit>(ULONG(2));
  PTERMINALCONTROL terminal = out;
  ULONG empty = 99;
  EXPECT_EQ(terminal->SetTerminalTypeValue(1), STATUS_INVALID_PARAMETER) << "an empty list takes no type";
  // An empty list is no error for the reader: the call succeeds, copies nothing and leaves the
  // mark as it was.
  EXPECT_EQ(terminal->GetTerminalTypeValueArray(&empty), STATUS_SUCCESS);
  EXPECT_EQ(empty, 99u);

  const ULONG types[] = {2, 19, 1};
  const JACK_RECORD jacks[2] = {Jack(0x112233), Jack(0x445566)};
  ASSERT_EQ(out->Init(5, 3, types, 2, jacks), STATUS_SUCCESS);

  // The call is given no array size, so the caller has to provide room for the full type count.
  // The fourth entry shows that exactly three are written.
  ULONG list[4] = {0, 0, 0, 0xEE};
  EXPECT_EQ(terminal->GetTerminalTypeValueArray(list), STATUS_SUCCESS);
  EXPECT_EQ(std::vector<ULONG>(list, list + 4), (std::vector<ULONG>{2, 19, 1, 0xEE}));

  struct TypeCase {
    ULONG type;
    NTSTATUS status;
    ULONG currentAfter;
  };
  // The rows build on each other: 19 is in the list and becomes current, 7 is not and leaves 19 in
  // place, and 1 replaces it.
  const TypeCase typeCases[] = {{19, STATUS_SUCCESS, 19}, {7, STATUS_INVALID_PARAMETER, 19}, {1, STATUS_SUCCESS, 1}};
  for (const TypeCase& c : typeCases) {
    ULONG current = 0;
    EXPECT_EQ(terminal->SetTerminalTypeValue(c.type), c.status) << c.type;
    EXPECT_EQ(terminal->GetTerminalTypeCurrentValue(&current), STATUS_SUCCESS);
    EXPECT_EQ(current, c.currentAfter) << c.type;
  }

  struct JackCase {
    const char* what;
    ULONG bytes;
    bool buffer;
    NTSTATUS status;
    ULONG wordsCopied;
  };
  // A record is 36 bytes, so 56 bytes cover one record and 20 bytes of the next, 14 words in all:
  // a copy may end inside a record. The two records make 72 bytes; asking for 200 fails outright
  // and does not give a short copy.
  const JackCase jackCases[] = {
      {"zero bytes", 0, true, STATUS_INVALID_PARAMETER, 0},
      {"null buffer", 72, false, STATUS_INVALID_PARAMETER, 0},
      {"a record and five words", 56, true, STATUS_SUCCESS, 14},
      {"both records", 72, true, STATUS_SUCCESS, 18},
      {"more room than records: the count asked is older than the records", 200, true,
       STATUS_INVALID_BUFFER_SIZE, 0},
  };
  for (const JackCase& c : jackCases) {
    // The 24 words are 96 bytes, more than the 72 that can be copied, so a write past the
    // requested size is seen. The 200-byte row claims more room than there is and depends on the
    // call failing before it writes.
    ULONG words[24];
    std::fill(std::begin(words), std::end(words), 0xEEEEEEEE);
    EXPECT_EQ(terminal->GetJackDescription(c.bytes, c.buffer ? reinterpret_cast<PJACK_RECORD>(words) : nullptr, 3),
              c.status)
        << c.what;
    // The records are compared word by word, because a copy can end in the middle of one. No row
    // copies more than 18 words, so expected is not read past the two records.
    const ULONG* expected = reinterpret_cast<const ULONG*>(jacks);
    for (ULONG i = 0; i < 24; ++i) {
      EXPECT_EQ(words[i], i < c.wordsCopied ? expected[i] : 0xEEEEEEEE) << c.what << " word " << i;
    }
  }

  // The terminal keeps the structure as a whole and gives it back byte for byte, which is why
  // memcmp is enough. Several different fields are set, so a copy that drops one of them is
  // noticed.
  HAL_CAPS info = {0x3E087, 0, 0, 0, 12, 0, HAL_CAPS_ASIO, 0};
  HAL_CAPS back = {};
  EXPECT_EQ(terminal->SetTerminalInfo(&info), STATUS_SUCCESS);
  EXPECT_EQ(terminal->GetTerminalInfo(&back), STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(&info, &back, sizeof(info)), 0);
  EXPECT_EQ(terminal->SetTerminalInfo(nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(terminal->GetTerminalInfo(nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(terminal->GetTerminalTypeCurrentValue(nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(terminal->GetTerminalTypeCount(nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(terminal->GetJackCount(nullptr, 0), STATUS_INVALID_PARAMETER);
  Drop(out);
}

TEST_F(TerminalUnitTest, InputTerminalWithoutJacksHasNoDescriptions) {
  auto* in = Create<CInputTerminalUnit>(ULONG(1));
  const ULONG type = 7;
  ASSERT_EQ(in->Init(1, &type, 0, nullptr), STATUS_SUCCESS);
  JACK_RECORD jack = {};
  // The buffer is valid and large enough for a record; the call fails because there is nothing to
  // describe.
  EXPECT_EQ(in->GetJackDescription(sizeof(jack), &jack, 0), STATUS_INVALID_PARAMETER);
  Drop(in);
}

// ---------------------------------------------------------------------------
// Sum unit

TEST_F(TerminalUnitTest, SumUnitSwitchesBetweenMixerAndStereoMixTerminal) {
  auto* sum = Create<CSumUnit>(ULONG(6));
  // The same pointer is used in both modes. Switching changes what the object answers, not the
  // object itself.
  PAUDIOUNIT unit = sum;
  const ULONG sources[] = {3, 4};
  ASSERT_EQ(unit->Init(2, sources), STATUS_SUCCESS);

  // Called before and after terminal mode, so any trace the mode leaves behind, such as lost
  // sources, makes the second call fail.
  auto expectMixer = [&](const char* when) {
    EXPECT_EQ(unit->GetUnitType(), ULONG(UnitKindSum)) << when;
    EXPECT_EQ(unit->GetNumOfSource(), 2u) << when;
    EXPECT_EQ(SourcesOf(unit), (std::vector<ULONG>{3, 4})) << when;
    // In mixer mode the terminal interface is refused, so a client can tell the two modes apart by
    // asking for it.
    EXPECT_EQ(Query<ITerminalControl>(unit, IID_ITerminalControl), nullptr) << when;
  };
  expectMixer("after Init");

  auto* mode = Query<ISumUnitControl>(unit, IID_ISumUnitControl);
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->SetTerminalMode(1), STATUS_SUCCESS);
  EXPECT_EQ(unit->GetUnitType(), ULONG(UnitKindInputTerminal));
  // The sources are only hidden: expectMixer finds 3 and 4 again after the switch back, without
  // another Init.
  EXPECT_EQ(unit->GetNumOfSource(), 0u);
  EXPECT_EQ(SourcesOf(unit), std::vector<ULONG>{});
  auto* terminal = Query<ITerminalControl>(unit, IID_ITerminalControl);
  ASSERT_NE(terminal, nullptr);
  ULONG current = 0, jacks = 0;
  JACK_RECORD jack = {};
  EXPECT_EQ(terminal->GetTerminalTypeCurrentValue(&current), STATUS_SUCCESS);
  EXPECT_EQ(current, ULONG(TerminalTypeStereoMix));
  EXPECT_EQ(terminal->GetJackCount(&jacks, 0), STATUS_SUCCESS);
  EXPECT_EQ(jacks, 1u);
  EXPECT_EQ(terminal->GetJackDescription(sizeof(jack), &jack, 0), STATUS_SUCCESS);
  // The sum unit supplies this one record itself; its Init was given sources only, no jacks and no
  // types.
  const JACK_RECORD expected = {3, 0, 7, 14, 1, 1, 0, 1, 0};
  EXPECT_EQ(std::memcmp(&jack, &expected, sizeof(jack)), 0);
  terminal->Release();

  EXPECT_EQ(mode->SetTerminalMode(0), STATUS_SUCCESS);
  expectMixer("back from terminal mode");
  mode->Release();
  Drop(sum);
}

TEST_F(TerminalUnitTest, SumUnitReportsFailuresOfItsInit) {
  const ULONG sources[] = {3, 4};
  struct Case {
    const char* what;
    ULONG failTag;
    ULONG typeCount;
  };
  // When the terminal lists fail, no type is counted. When the source list fails, the one terminal
  // type is already there and stays, so the count is 1 although Init reports the error. In both
  // rows the unit has no source.
  const Case cases[] = {
      {"terminal lists cannot be allocated", TAG_TERT, 0},
      // The source list failing used to be reported as success.
      {"source list cannot be stored", TAG_TOPO, 1},
  };
  for (const Case& c : cases) {
    auto* sum = Create<CSumUnit>(ULONG(6));
    km::test::FailTag(c.failTag);
    EXPECT_EQ(static_cast<PAUDIOUNIT>(sum)->Init(2, sources), STATUS_INSUFFICIENT_RESOURCES) << c.what;
    km::test::ClearPoolFailures();
    ULONG count = 99;
    EXPECT_EQ(static_cast<PTERMINALCONTROL>(sum)->GetTerminalTypeCount(&count), STATUS_SUCCESS);
    EXPECT_EQ(count, c.typeCount) << c.what;
    EXPECT_EQ(static_cast<PAUDIOUNIT>(sum)->GetNumOfSource(), 0u) << c.what;
    Drop(sum);
  }
}

// ---------------------------------------------------------------------------
// Selectable output pin type

// A type-change sink that records what it was told and can refuse.
class RecordingSink : public ITypeChangeSink, public CUnknown {
 public:
  // Declares the IUnknown methods, which forward to the outer object, and
  // NonDelegatingQueryInterface, which is defined below the class.
  DECLARE_STD_UNKNOWN();
  RecordingSink(PUNKNOWN outer, std::vector<std::pair<int, ULONG>>* log, int name, NTSTATUS answer)
      : CUnknown(outer), log_(log), name_(name), answer_(answer) {}
  STDMETHODIMP_(NTSTATUS) NotifyTypeChange(ULONG type) override {
    log_->push_back({name_, type});
    return answer_;
  }

 private:
  // Borrowed from the test, so the log has to outlive every sink that writes to it. Several sinks
  // share one log, which is how the order between them becomes visible.
  std::vector<std::pair<int, ULONG>>* log_;
  int name_;
  NTSTATUS answer_;
};

NTSTATUS RecordingSink::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  // IUnknown is reached through two base classes, so the cast to the sink interface picks one of
  // them. IUnknown and ITypeChangeSink get the same pointer.
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_ITypeChangeSink)) {
    *object = PVOID(static_cast<PTYPECHANGESINK>(this));
    // The caller receives a counted pointer and has to release it. A refused interface gives null
    // and adds no reference.
    AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

TEST_F(TerminalUnitTest, TerminalTypeInitChecksItsList) {
  const ULONG types[6] = {1, 2, 3, 4, 5, 6};
  struct Case {
    const char* what;
    ULONG count;
    const ULONG* list;
    ULONG failTag;
    NTSTATUS status;
  };
  const Case cases[] = {
      {"five types", 5, types, 0, STATUS_SUCCESS},
      {"no type", 0, types, 0, STATUS_INVALID_PARAMETER},
      {"six types", 6, types, 0, STATUS_INVALID_PARAMETER},
      {"null list", 2, nullptr, 0, STATUS_INVALID_PARAMETER},
      {"lists cannot be allocated", 2, types, TAG_TERT, STATUS_INSUFFICIENT_RESOURCES},
      {"source cannot be stored", 2, types, TAG_TOPO, STATUS_INSUFFICIENT_RESOURCES},
  };
  for (const Case& c : cases) {
    auto* unit = Create<CTerminalTypeUnit>(ULONG(8));
    if (c.failTag) km::test::FailTag(c.failTag);
    EXPECT_EQ(static_cast<PTERMINALTYPECONTROL>(unit)->Init(4, c.count, c.list), c.status) << c.what;
    km::test::ClearPoolFailures();
    ULONG count = 99, current = 99;
    EXPECT_EQ(unit->GetTerminalTypeCount(&count), STATUS_SUCCESS);
    EXPECT_EQ(unit->GetTerminalTypeCurrentValue(&current), STATUS_SUCCESS);
    EXPECT_EQ(count, NT_SUCCESS(c.status) ? c.count : 0u) << c.what;
    // The first type of the list, 1, is current after a successful Init. After a failure the
    // current type is 0, even where only the source could not be stored.
    EXPECT_EQ(current, NT_SUCCESS(c.status) ? 1u : 0u) << c.what;
    EXPECT_EQ(static_cast<PAUDIOUNIT>(unit)->GetUnitType(), ULONG(UnitKindTerminalType));
    Drop(unit);
  }
}

TEST_F(TerminalUnitTest, TypeChangeReachesSinksInOrderUntilOneRefuses) {
  std::vector<std::pair<int, ULONG>> log;
  auto* unit = Create<CTerminalTypeUnit>(ULONG(8));
  PTERMINALTYPECONTROL control = unit;
  const ULONG types[] = {1, 2, 19};
  ASSERT_EQ(control->Init(4, 3, types), STATUS_SUCCESS);
  EXPECT_EQ(control->AddTypeChangeSink(nullptr), STATUS_INVALID_PARAMETER);

  auto* first = Create<RecordingSink>(&log, 1, STATUS_SUCCESS);
  auto* refusing = Create<RecordingSink>(&log, 2, STATUS_UNSUCCESSFUL);
  auto* never = Create<RecordingSink>(&log, 3, STATUS_SUCCESS);
  // The order of registration is the order of notification. Each sink then has two references, one
  // from Create and one taken by the unit.
  for (RecordingSink* sink : {first, refusing, never}) {
    EXPECT_EQ(control->AddTypeChangeSink(sink), STATUS_SUCCESS);
    EXPECT_EQ(sink->GetRefCount(), 2) << "the unit holds a reference";
  }

  struct Case {
    ULONG type;
    NTSTATUS status;
    ULONG changed;
    std::vector<std::pair<int, ULONG>> told;
  };
  // The rows share one unit, so the current type carries over: it is 1 for the first two and 19
  // after the third. In the third row sink 2 refuses and sink 3 hears nothing, yet the call
  // succeeds and the type counts as changed.
  const Case cases[] = {
      {1, STATUS_SUCCESS, 0, {}},                          // already current: no effect
      {7, STATUS_INVALID_PARAMETER, 0, {}},                // not in the list
      {19, STATUS_SUCCESS, 1, {{1, 19}, {2, 19}}},         // the refusing sink ends the round
      {19, STATUS_SUCCESS, 0, {}},                         // the same again
  };
  for (const Case& c : cases) {
    log.clear();
    // The changed flag is reset before each row, so that it speaks only for the call that follows.
    EXPECT_EQ(control->ClearTypeChanged(), STATUS_SUCCESS);
    EXPECT_EQ(control->SetTerminalTypeValue(c.type), c.status) << c.type;
    EXPECT_EQ(control->IsTypeChanged(), c.changed) << c.type;
    EXPECT_EQ(log, c.told) << c.type;
  }
  // The unit goes first. The sinks outlive it with the reference from Create, which shows that the
  // unit released its own and no more.
  Drop(unit);
  for (RecordingSink* sink : {first, refusing, never}) {
    EXPECT_EQ(sink->GetRefCount(), 1) << "the unit's reference is dropped with it";
    Drop(sink);
  }
}

TEST_F(TerminalUnitTest, PinTypeChangeChangesTheChannelsOfTheChainBehindIt) {
  auto* pinType = Create<CTerminalTypeUnit>(ULONG(8));
  auto* volume = Create<CVolumeUnit>(ULONG(6));
  auto* mute = Create<CMuteUnit>(ULONG(7));
  const ULONG types[] = {1, 2};
  ASSERT_EQ(static_cast<PTERMINALTYPECONTROL>(pinType)->Init(7, 2, types), STATUS_SUCCESS);
  ASSERT_EQ(static_cast<PVOLUMECONTROL>(volume)->Init(5, 6, 0, 0, 0), STATUS_SUCCESS);
  ASSERT_EQ(static_cast<PONOFFCONTROL>(mute)->Init(6, 6), STATUS_SUCCESS);
  // Both units are sinks themselves, so the pin type needs to know nothing about levels or
  // switches.
  ASSERT_EQ(pinType->AddTypeChangeSink(volume), STATUS_SUCCESS);
  ASSERT_EQ(pinType->AddTypeChangeSink(mute), STATUS_SUCCESS);

  // Begins with 2 because 1 is already current, and setting the current type notifies nobody. Type
  // 2 limits both units to two channels; going back to 1 restores the six given to Init.
  for (ULONG type : {2u, 1u}) {
    ASSERT_EQ(pinType->SetTerminalTypeValue(type), STATUS_SUCCESS);
    ULONG levelChannels = 0, switchChannels = 0;
    EXPECT_EQ(volume->GetNumOfSupportVolumeChannel(&levelChannels), STATUS_SUCCESS);
    EXPECT_EQ(mute->GetNumOfSupportOnOffChannel(&switchChannels), STATUS_SUCCESS);
    EXPECT_EQ(levelChannels, type == 2 ? 2u : 6u) << type;
    EXPECT_EQ(switchChannels, type == 2 ? 2u : 6u) << type;
  }
  // Goes before the other two, so that the references it holds on them are released before they
  // are dropped.
  Drop(pinType);
  Drop(volume);
  Drop(mute);
}

}  // namespace
