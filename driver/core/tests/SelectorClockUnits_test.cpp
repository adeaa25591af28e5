// Selector, clock, value-array and effect units.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClockUnit.h"
#include "ProcessingUnits.h"
#include "SelectorUnit.h"
#include "UnitTrace.h"
#include "UnitTestSupport.h"

namespace {

using unit_test::Create;
using unit_test::Drop;
using unit_test::Query;

class SelectorClockUnitTest : public unit_test::PoolBalanced {};

// A selection listener that records the calls it gets ("name:changing new old",
// "name:changed new") and answers with a fixed status.
class RecordingListener : public ISelectionListener, public CUnknown {
 public:
  // Declares the IUnknown methods, which forward to the outer unknown, and
  // NonDelegatingQueryInterface, which is defined below the class.
  DECLARE_STD_UNKNOWN();
  // The log is borrowed and must outlive the listener. Several listeners can share one log, which
  // then shows the order of calls across all of them.
  RecordingListener(PUNKNOWN outer, std::vector<std::string>* log, std::string name, NTSTATUS answer)
      : CUnknown(outer), log_(log), name_(std::move(name)), answer_(answer) {}
  // The call is logged before the answer is returned, so a listener that fails still shows up in
  // the log.
  STDMETHODIMP_(NTSTATUS) OnSelectionChanging(ULONG next, ULONG old) override {
    log_->push_back(name_ + ":changing " + std::to_string(next) + " " + std::to_string(old));
    return answer_;
  }
  STDMETHODIMP_(NTSTATUS) OnSelectionChanged(ULONG next) override {
    log_->push_back(name_ + ":changed " + std::to_string(next));
    return answer_;
  }
  // Succeeds whatever the fixed answer is. No expected log in these tests holds an "index" entry,
  // so an unexpected call during a compared step would make that comparison fail.
  STDMETHODIMP_(NTSTATUS) SetSelectionIndex(ULONG index) override {
    log_->push_back(name_ + ":index " + std::to_string(index));
    return STATUS_SUCCESS;
  }

 private:
  std::vector<std::string>* log_;
  std::string name_;
  NTSTATUS answer_;
};

// A successful query adds a reference that the caller must release; an unknown interface id sets
// the result to null and adds none.
NTSTATUS RecordingListener::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_ISelectionListener)) {
    *object = PVOID(static_cast<PSELECTIONLISTENER>(this));
    AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// Inputs count from 1, and 0 is accepted as a selection too, so three sources allow 0 to 3. Each
// accepted change is announced twice, before it with the new and old values and after it with the
// new one.
TEST_F(SelectorClockUnitTest, SelectionAcceptsZeroToTheSourceCount) {
  std::vector<std::string> log;
  auto* selector = Create<CSelectorUnit>(ULONG(4));
  const ULONG sources[] = {1, 2, 3};
  ASSERT_EQ(static_cast<PAUDIOUNIT>(selector)->Init(3, sources), STATUS_SUCCESS);
  auto* listener = Create<RecordingListener>(&log, std::string("L"), STATUS_SUCCESS);
  ASSERT_EQ(selector->AddSelectionListener(listener), STATUS_SUCCESS);

  ULONG selection = 0, count = 0;
  EXPECT_EQ(selector->GetSelection(&selection), STATUS_SUCCESS);
  EXPECT_EQ(selection, 1u) << "input 1 is selected at construction";
  EXPECT_EQ(selector->GetNumOfSources(&count), STATUS_SUCCESS);
  EXPECT_EQ(count, 3u);

  struct Case {
    ULONG input;
    NTSTATUS status;
    ULONG selectionAfter;
    std::vector<std::string> told;
  };
  // The rows run on one selector, so each old value is what the row before left. Input 4 is past
  // the three sources: it is refused, nobody is told, and the selection stays 3, which is why the
  // next row logs "changing 2 3".
  const Case cases[] = {
      {0, STATUS_SUCCESS, 0, {"L:changing 0 1", "L:changed 0"}},
      {3, STATUS_SUCCESS, 3, {"L:changing 3 0", "L:changed 3"}},
      {4, STATUS_INVALID_PARAMETER, 3, {}},
      {2, STATUS_SUCCESS, 2, {"L:changing 2 3", "L:changed 2"}},
  };
  for (const Case& c : cases) {
    // Clearing here leaves just this row's calls for the comparison, without those of earlier rows
    // or of adding the listener.
    log.clear();
    EXPECT_EQ(selector->SetSelection(c.input), c.status) << c.input;
    EXPECT_EQ(selector->GetSelection(&selection), STATUS_SUCCESS);
    EXPECT_EQ(selection, c.selectionAfter) << c.input;
    EXPECT_EQ(log, c.told) << c.input;
  }
  EXPECT_EQ(selector->GetSelection(nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(selector->GetNumOfSources(nullptr), STATUS_INVALID_PARAMETER);
  Drop(selector);
  // The selector gives back its reference to the listener when it is destroyed, which leaves the
  // one the test has held since creation.
  EXPECT_EQ(listener->GetRefCount(), 1);
  Drop(listener);
}

// A failure stops the telling of later listeners in that round, but it is no veto: the round after
// the change still takes place and SetSelection still reports success.
TEST_F(SelectorClockUnitTest, AFailingListenerEndsItsRoundButNotTheChange) {
  std::vector<std::string> log;
  auto* selector = Create<CSelectorUnit>(ULONG(4));
  const ULONG sources[] = {1, 2};
  ASSERT_EQ(static_cast<PAUDIOUNIT>(selector)->Init(2, sources), STATUS_SUCCESS);
  auto* a = Create<RecordingListener>(&log, std::string("A"), STATUS_SUCCESS);
  auto* b = Create<RecordingListener>(&log, std::string("B"), STATUS_UNSUCCESSFUL);
  auto* c = Create<RecordingListener>(&log, std::string("C"), STATUS_SUCCESS);
  // Listeners are told in the order they were added, so B in the middle has one listener before it
  // and one after it.
  for (auto* l : {a, b, c}) ASSERT_EQ(selector->AddSelectionListener(l), STATUS_SUCCESS);

  EXPECT_EQ(selector->SetSelection(2), STATUS_SUCCESS);
  // B fails in both rounds, so C hears nothing in either. The log is not cleared after the
  // listeners are added, so this also shows that adding them called none of their methods.
  EXPECT_EQ(log, (std::vector<std::string>{"A:changing 2 1", "B:changing 2 1", "A:changed 2", "B:changed 2"}));
  ULONG selection = 0;
  EXPECT_EQ(selector->GetSelection(&selection), STATUS_SUCCESS);
  EXPECT_EQ(selection, 2u);
  // The selector goes first because it still holds references to the listeners.
  Drop(selector);
  for (auto* l : {a, b, c}) Drop(l);
}

// The listener list is allocated by Init, not by the constructor, so a selector cannot take
// listeners until Init has succeeded.
TEST_F(SelectorClockUnitTest, SelectorListenersNeedTheListFromInit) {
  std::vector<std::string> log;
  auto* listener = Create<RecordingListener>(&log, std::string("L"), STATUS_SUCCESS);

  auto* uninitialised = Create<CSelectorUnit>(ULONG(4));
  EXPECT_EQ(uninitialised->AddSelectionListener(listener), STATUS_INSUFFICIENT_RESOURCES);
  // The null check comes before the check for the list; otherwise this call would report
  // insufficient resources like the one above.
  EXPECT_EQ(uninitialised->AddSelectionListener(nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(listener->GetRefCount(), 1) << "a refused listener keeps no reference";
  Drop(uninitialised);

  auto* failing = Create<CSelectorUnit>(ULONG(5));
  const ULONG sources[] = {1, 2};
  // Makes the allocation of the listener list fail, so Init has to stop halfway.
  km::test::FailTag(TAG_SELT);
  EXPECT_EQ(static_cast<PAUDIOUNIT>(failing)->Init(2, sources), STATUS_UNSUCCESSFUL);
  // The forced failure would otherwise stay in force for later allocations with the same tag.
  km::test::ClearPoolFailures();
  EXPECT_EQ(static_cast<PAUDIOUNIT>(failing)->GetNumOfSource(), 0u) << "sources are stored after the list";
  Drop(failing);
  Drop(listener);
}

// ---------------------------------------------------------------------------
// Clock

TEST_F(SelectorClockUnitTest, ClockTakesUpToThirtyRates) {
  // Holds 31 real entries, 8000 to 38000 in steps of 1000, so the thirty-one row is refused for
  // its count and not for a list that is too short.
  std::vector<ULONG> rates(31);
  for (ULONG i = 0; i < 31; ++i) rates[i] = 8000 + 1000 * i;
  // `list` set to false passes a null pointer in place of the rates, and a `failTag` of 0 means
  // that no allocation is made to fail.
  struct Case {
    const char* what;
    ULONG count;
    bool list;
    ULONG failTag;
    NTSTATUS status;
  };
  const Case cases[] = {
      {"thirty", 30, true, 0, STATUS_SUCCESS},
      {"thirty-one", 31, true, 0, STATUS_INSUFFICIENT_RESOURCES},
      {"null list", 2, false, 0, STATUS_INSUFFICIENT_RESOURCES},
      {"allocation fails", 2, true, TAG_CLOC, STATUS_INSUFFICIENT_RESOURCES},
      {"one", 1, true, 0, STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    auto* clock = Create<CClockUnit>(ULONG(10));
    const ULONG oldSource = 3;
    // Each row starts with a new clock that has one source, so the source count afterwards tells
    // the outcomes apart: 0 once rates were accepted, still 1 after a refusal.
    ASSERT_EQ(static_cast<PAUDIOUNIT>(clock)->Init(1, &oldSource), STATUS_SUCCESS);
    // Set only after Init, so the failure hits the allocation in SetSampleRates and not the one
    // for the source list.
    if (c.failTag) km::test::FailTag(c.failTag);
    EXPECT_EQ(clock->SetSampleRates(c.count, c.list ? rates.data() : nullptr), c.status) << c.what;
    km::test::ClearPoolFailures();
    ULONG count = 99;
    EXPECT_EQ(clock->GetNumOfSampleRates(&count), STATUS_SUCCESS);
    // Starting from 99, a count of 0 can only have been written by the call. A refused list leaves
    // the clock with no rates.
    EXPECT_EQ(count, NT_SUCCESS(c.status) ? c.count : 0u) << c.what;
    EXPECT_EQ(static_cast<PAUDIOUNIT>(clock)->GetNumOfSource(), NT_SUCCESS(c.status) ? 0u : 1u)
        << c.what << ": a clock's rates replace its sources";
    Drop(clock);
  }
}

TEST_F(SelectorClockUnitTest, ClockHandsOutItsRatesIntoABigEnoughList) {
  auto* clock = Create<CClockUnit>(ULONG(10));
  PCLOCKCONTROL control = clock;
  const ULONG rates[] = {44100, 48000, 96000};
  ASSERT_EQ(control->SetSampleRates(3, rates), STATUS_SUCCESS);
  // `room` is the capacity passed in through the count, and `countAfter` is what the same variable
  // holds when the call returns.
  struct Case {
    ULONG room;
    NTSTATUS status;
    ULONG countAfter;
  };
  // With room for 2 the call fails and the count stays 2, so the caller does not learn the size it
  // needs. With room for 8 the count is lowered to the 3 rates copied.
  const Case cases[] = {{2, STATUS_INVALID_PARAMETER, 2}, {3, STATUS_SUCCESS, 3}, {8, STATUS_SUCCESS, 3}};
  for (const Case& c : cases) {
    ULONG count = c.room;
    ULONG out[8] = {};
    EXPECT_EQ(control->GetSampleRates(&count, out), c.status) << c.room;
    EXPECT_EQ(count, c.countAfter) << c.room;
    if (NT_SUCCESS(c.status)) {
      // The fourth element must still be zero, so exactly three rates were written even when there
      // was room for more.
      EXPECT_EQ(std::vector<ULONG>(out, out + 4), (std::vector<ULONG>{44100, 48000, 96000, 0}));
    }
  }
  ULONG count = 3;
  // There is room enough here, so the null list alone is the reason for the refusal.
  EXPECT_EQ(control->GetSampleRates(&count, nullptr), STATUS_INVALID_PARAMETER);

  ULONG rate = 0;
  UCHAR valid = 0;
  EXPECT_EQ(control->SetCurrentSampleRate(96000), STATUS_SUCCESS);
  EXPECT_EQ(control->GetCurrentSampleRate(&rate), STATUS_SUCCESS);
  EXPECT_EQ(rate, 96000u);
  EXPECT_EQ(control->IsClockValid(&valid), STATUS_SUCCESS);
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(static_cast<PAUDIOUNIT>(clock)->GetUnitType(), ULONG(UnitKindClock));
  Drop(clock);
}

// ---------------------------------------------------------------------------
// Value array and effect: the bases leave the behaviour to their derived classes.

class TestValueArrayUnit : public CValueArrayUnit {
 public:
  // A derived class supplies the identity and the count by filling the base's members. The
  // interface's own id serves as the array id simply because the test can compare it with a known
  // value.
  TestValueArrayUnit(PUNKNOWN outer, ULONG id) : CValueArrayUnit(outer, id) {
    m_ArrayId = IID_IValueArrayControl;
    m_ValueCount = 12;
  }
};

class TestEffectUnit : public CEffectUnit {
 public:
  // As with the value array, the derived class sets just the identity and the parameter count and
  // overrides none of the base's methods.
  TestEffectUnit(PUNKNOWN outer, ULONG id) : CEffectUnit(outer, id) {
    m_EffectId = IID_IEffectControl;
    m_ParamCount = 5;
  }
};

TEST_F(SelectorClockUnitTest, ValueArrayBaseAnswersOnlyItsIdentityAndCount) {
  auto* unit = Create<TestValueArrayUnit>(ULONG(20));
  // The query returns a counted reference, so it is released before the unit itself is dropped.
  auto* control = Query<IValueArrayControl>(static_cast<PAUDIOUNIT>(unit), IID_IValueArrayControl);
  ASSERT_NE(control, nullptr);
  GUID id = {};
  ULONG count = 0, a = 0, b = 0, c = 0;
  LONG values[4] = {};
  EXPECT_EQ(control->GetArrayId(&id), STATUS_SUCCESS);
  EXPECT_TRUE(IsEqualGUID(id, IID_IValueArrayControl));
  EXPECT_EQ(control->GetValueCount(&count), STATUS_SUCCESS);
  EXPECT_EQ(count, 12u);
  // The base refuses to read, write or describe values although the unit declares 12 of them; a
  // derived class has to override these methods to serve any.
  EXPECT_EQ(control->GetValues(0, 4, values), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(control->SetValues(0, 4, values), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(control->GetValueInfo(0, &a, &b, &c), STATUS_INVALID_PARAMETER);
  // This Init takes a single source id, unlike the audio unit's, which takes a count and a list.
  EXPECT_EQ(control->Init(17), STATUS_SUCCESS);
  // `one` gives the room in the list, a single id, and the call must fill in the 17 that was
  // passed to Init.
  ULONG source = 0, one = 1;
  EXPECT_EQ(static_cast<PAUDIOUNIT>(unit)->GetSourceIds(&one, &source), STATUS_SUCCESS);
  EXPECT_EQ(source, 17u);
  EXPECT_EQ(static_cast<PAUDIOUNIT>(unit)->GetUnitType(), ULONG(UnitKindValueArray));
  control->Release();
  Drop(unit);
}

TEST_F(SelectorClockUnitTest, EffectBaseKeepsTheEnableByteButCannotSwitch) {
  auto* unit = Create<TestEffectUnit>(ULONG(25));
  auto* control = Query<IEffectControl>(static_cast<PAUDIOUNIT>(unit), IID_IEffectControl);
  ASSERT_NE(control, nullptr);
  UCHAR enable = 0;
  // The byte is stored before the failure is reported, so a caller cannot take this status to mean
  // that the state is unchanged.
  EXPECT_EQ(control->SetEffectEnable(1), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(control->GetEffectEnable(&enable), STATUS_SUCCESS);
  EXPECT_EQ(enable, 1) << "stored although reported as failed";
  // A null pointer gives STATUS_UNSUCCESSFUL here, not the STATUS_INVALID_PARAMETER that the
  // selector's getters return for it.
  EXPECT_EQ(control->GetEffectEnable(nullptr), STATUS_UNSUCCESSFUL);

  GUID id = {};
  ULONG count = 0, a = 0, b = 0, c = 0;
  LONG values[2] = {};
  EXPECT_EQ(control->GetEffectId(&id), STATUS_SUCCESS);
  EXPECT_TRUE(IsEqualGUID(id, IID_IEffectControl));
  EXPECT_EQ(control->GetParamCount(&count), STATUS_SUCCESS);
  EXPECT_EQ(count, 5u);
  // The parameter calls are refused by the base even though the unit reports five parameters.
  EXPECT_EQ(control->GetParamValue(0, 2, values), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(control->SetParamValue(0, 2, values), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(control->GetParamInfo(0, &a, &b, &c), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(control->Init(9), STATUS_SUCCESS);
  EXPECT_EQ(static_cast<PAUDIOUNIT>(unit)->GetNumOfSource(), 1u);
  EXPECT_EQ(static_cast<PAUDIOUNIT>(unit)->GetUnitType(), ULONG(UnitKindEffect));
  control->Release();
  Drop(unit);
}

}  // namespace
