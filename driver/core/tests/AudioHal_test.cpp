// The hardware-abstraction framework on a scripted fake device: lists and getters,
// Init with its failures, the HAL callback object, selector wiring (with a
// malformed device whose sources form a cycle), engine binding, start and stop,
// and the base and USB Audio Class power sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HalFakes.h"
#include "LevelUnits.h"
#include "OnOffUnits.h"
#include "SelectorUnit.h"
#include "TerminalUnits.h"
#include "UnitTrace.h"

namespace {

using hal_test::DeviceState;
using hal_test::FakeEngine;
using hal_test::FakeHal;
using hal_test::FakeUnit;
using hal_test::Log;
using unit_test::Create;
using unit_test::Drop;
using unit_test::Query;

// A made-up address that is handed to Init and compared afterwards. It only has to be
// recognisable; the tests here do not read through it.
const PDEVICE_OBJECT kDevice = reinterpret_cast<PDEVICE_OBJECT>(0x10000);

// GoogleTest builds a new fixture for each test, so a test starts with an empty log. A HAL made
// here writes into that log through a pointer, so each test drops its HAL before the fixture goes
// away.
class AudioHalTest : public unit_test::PoolBalanced {
 protected:
  // The probe stands in for the device's topology. It is stored here and runs later, inside Init,
  // so anything it assigns is only filled in once Init has been called. The HAL comes back with
  // one reference, which the test gives up with Drop. Passing true for usbPower selects the USB
  // power sequence in place of the base one.
  FakeHal* MakeHal(FakeHal::Probe probe, bool usbPower = false) {
    return Create<FakeHal>(std::move(probe), &log, usbPower);
  }
  // Lines of the log that start with the prefix.
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& line : log) {
      // Searching backwards from position 0 can match only at the very start. The prefixes used
      // below carry the colon, so "1:" finds the lines of unit 1 but not those of unit 11 or 101.
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
  }
  // The HAL and the fakes it adds append to this one log, so the order of lines shows the order of
  // calls across objects. Several tests clear it after Init to leave out the lines from probing,
  // wiring and restoring.
  Log log;
};

// The HAL callback objects still referenced. The objects are permanent, so one
// that nobody references any more stays listed, with no references.
std::vector<km::test::CallbackObjectInfo> HalCallbackObjects() {
  std::vector<km::test::CallbackObjectInfo> out;
  for (const auto& info : km::test::CallbackObjects()) {
    // Only the start of the name is compared, so the rest of it may differ from one HAL to the
    // next. The reference test is needed because permanent objects left by earlier HALs stay in
    // the listing.
    if (info.name.rfind(u"\\Callback\\AudioHalAddr", 0) == 0 && info.references > 0) out.push_back(info);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Lists and getters

TEST_F(AudioHalTest, GettersBeforeInitFindNoLists) {
  auto* hal = MakeHal(nullptr);
  PAUDIOHAL face = hal;
  // The outputs start as a non-null dummy, so the nullptr checks below prove that a failing getter
  // clears the caller's pointer and does not merely leave it alone.
  PSTREAMENGINE engine = reinterpret_cast<PSTREAMENGINE>(1);
  PAUDIOUNIT unit = reinterpret_cast<PAUDIOUNIT>(1);
  EXPECT_EQ(face->GetStreamEngineCount(), 0u);
  EXPECT_EQ(face->GetUnitCount(), 0u);
  EXPECT_EQ(face->GetStreamEngine(0, &engine), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(engine, nullptr);
  EXPECT_EQ(face->GetUnit(0, &unit), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(unit, nullptr);
  PVOID registration = nullptr;
  EXPECT_EQ(face->RegisterHalCallback([](PVOID, PVOID, PVOID) {}, nullptr, &registration), STATUS_UNSUCCESSFUL)
      << "no callback object before Init";
  // A null entry is answered as a bad parameter, not with the error the getters give for a missing
  // list, although the lists do not exist yet either.
  EXPECT_EQ(hal->AddUnit(nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(hal->AddStreamEngine(nullptr), STATUS_INVALID_PARAMETER);
  Drop(hal);
}

TEST_F(AudioHalTest, GettersHandOutBorrowedEntriesInCreationOrder) {
  FakeEngine* engines[2] = {};
  FakeUnit* units[3] = {};
  // The order of the Add calls in the probe decides the index under which the getters later find
  // each entry. The arrays are captured by reference and stay null until Init has run the probe.
  auto* hal = MakeHal([&](FakeHal* h) {
    units[0] = h->AddFakeUnit(1, UnitKindInputTerminal, {});
    units[1] = h->AddFakeUnit(2, UnitKindMute, {1});
    units[2] = h->AddFakeUnit(3, UnitKindOutputTerminal, {2});
    engines[0] = h->AddFakeEngine(STREAM_ENGINE_RENDER, "render");
    engines[1] = h->AddFakeEngine(STREAM_ENGINE_CAPTURE, "capture");
    return STATUS_SUCCESS;
  });
  PAUDIOHAL face = hal;
  ASSERT_EQ(face->Init(nullptr, kDevice, nullptr, nullptr), STATUS_SUCCESS);
  ASSERT_EQ(face->GetStreamEngineCount(), 2u);
  ASSERT_EQ(face->GetUnitCount(), 3u);
  for (ULONG i = 0; i < 2; ++i) {
    PSTREAMENGINE engine = nullptr;
    EXPECT_EQ(face->GetStreamEngine(i, &engine), STATUS_SUCCESS);
    EXPECT_EQ(engine, static_cast<PSTREAMENGINE>(engines[i]));
    // Since a getter adds no reference, its caller must not release the result, and the pointer is
    // good only while the HAL still lists the entry.
    EXPECT_EQ(engines[i]->GetRefCount(), 1) << "the list holds the one reference; getters add none";
  }
  for (ULONG i = 0; i < 3; ++i) {
    PAUDIOUNIT unit = nullptr;
    EXPECT_EQ(face->GetUnit(i, &unit), STATUS_SUCCESS);
    EXPECT_EQ(unit, static_cast<PAUDIOUNIT>(units[i]));
    EXPECT_EQ(units[i]->GetRefCount(), 1);
  }

  struct Case {
    ULONG index;
    NTSTATUS engine;
    NTSTATUS unit;
  };
  // With two engines and three units, index 2 is just past the engines but is still the last unit,
  // so each getter must check its own list. Index 3 is past both. 0xFFFFFFFF would slip through a
  // signed comparison, or a check that adds one to the index.
  const Case cases[] = {{2, STATUS_INVALID_PARAMETER, STATUS_SUCCESS},
                        {3, STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
                        {0xFFFFFFFF, STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER}};
  for (const Case& c : cases) {
    PSTREAMENGINE engine = reinterpret_cast<PSTREAMENGINE>(1);
    PAUDIOUNIT unit = reinterpret_cast<PAUDIOUNIT>(1);
    EXPECT_EQ(face->GetStreamEngine(c.index, &engine), c.engine) << c.index;
    EXPECT_EQ(face->GetUnit(c.index, &unit), c.unit) << c.index;
    // The dummy value must be gone only where the call failed; on success the output holds a real
    // entry, which the loops above have already compared.
    if (!NT_SUCCESS(c.engine)) {
      EXPECT_EQ(engine, nullptr) << c.index;
    }
    if (!NT_SUCCESS(c.unit)) {
      EXPECT_EQ(unit, nullptr) << c.index;
    }
  }
  // Index 0 is valid here, so the error can come only from the missing output pointer.
  EXPECT_EQ(face->GetStreamEngine(0, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(face->GetDeviceContext(), kDevice);
  Drop(hal);
}

TEST_F(AudioHalTest, AddingToAFullPoolDropsTheReferenceAgain) {
  auto* hal = MakeHal([](FakeHal* h) {
    // The two objects are made by hand, without a log, so that the test holds the creation
    // reference and can still read the count after the HAL has refused them.
    auto* unit = Create<FakeUnit>(ULONG(1), ULONG(UnitKindMute), unsigned(hal_test::kNoFaces), static_cast<Log*>(nullptr));
    auto* engine = Create<FakeEngine>(ULONG(STREAM_ENGINE_RENDER), std::string("render"), static_cast<Log*>(nullptr));
    // The failure is armed inside the probe, when Init has already made the lists and both objects
    // exist. Only the list nodes carry this tag, so the Add calls fail while everything before
    // them has worked.
    km::test::FailTag(TAG_OBJECT_LIST_NODE);
    EXPECT_EQ(h->AddUnit(unit), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(h->AddStreamEngine(engine), STATUS_INSUFFICIENT_RESOURCES);
    // The failure has to be lifted before the probe returns, because the rest of Init still runs
    // afterwards and is expected to succeed.
    km::test::ClearPoolFailures();
    // A count of 1 means the refused add kept nothing, so the Drop calls below free both objects.
    // A count of 2 would be a leak.
    EXPECT_EQ(unit->GetRefCount(), 1);
    EXPECT_EQ(engine->GetRefCount(), 1);
    Drop(unit);
    Drop(engine);
    return STATUS_SUCCESS;
  });
  ASSERT_EQ(static_cast<PAUDIOHAL>(hal)->Init(nullptr, kDevice, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(static_cast<PAUDIOHAL>(hal)->GetUnitCount(), 0u);
  EXPECT_EQ(static_cast<PAUDIOHAL>(hal)->GetStreamEngineCount(), 0u);
  Drop(hal);
}

// The ids in list order are 5, 6, 5. A search that stopped at the first hit would return the mute
// unit; the expected answer is the third entry, so the search has to run to the end of the list.
TEST_F(AudioHalTest, FindUnitByIdKeepsTheLastMatch) {
  FakeUnit* second = nullptr;
  auto* hal = MakeHal([&](FakeHal* h) {
    h->AddFakeUnit(5, UnitKindMute, {});
    h->AddFakeUnit(6, UnitKindVolume, {});
    second = h->AddFakeUnit(5, UnitKindVolume, {});
    return STATUS_SUCCESS;
  });
  ASSERT_EQ(static_cast<PAUDIOHAL>(hal)->Init(nullptr, kDevice, nullptr, nullptr), STATUS_SUCCESS);
  PAUDIOUNIT found = nullptr;
  EXPECT_EQ(hal->FindUnitById(5, &found), STATUS_SUCCESS);
  EXPECT_EQ(found, static_cast<PAUDIOUNIT>(second));
  // Reset to a dummy so that the failed search for id 7 must clear the pointer itself.
  found = reinterpret_cast<PAUDIOUNIT>(1);
  EXPECT_EQ(hal->FindUnitById(7, &found), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(found, nullptr);
  Drop(hal);
}

TEST_F(AudioHalTest, AnswersItsInterfacesAndTheBaseSlots) {
  auto* hal = MakeHal(nullptr);
  PAUDIOHAL face = hal;
  auto* unknown = Query<IUnknown>(face, IID_IUnknown);
  auto* audioHal = Query<IAudioHal>(face, IID_IAudioHal);
  auto* power = Query<IAdapterPowerManagement>(face, IID_IAdapterPowerManagement);
  // Compared as raw addresses: the HAL has more than one interface base, and IUnknown is expected
  // to be the one at the start of the IAudioHal face.
  EXPECT_EQ(static_cast<PVOID>(unknown), static_cast<PVOID>(face));
  EXPECT_EQ(audioHal, face);
  EXPECT_EQ(power, static_cast<PADAPTERPOWERMANAGEMENT>(hal));
  EXPECT_EQ(Query<IAudioUnit>(face, IID_IAudioUnit), nullptr);
  // One reference from creation plus one for each of the three queries that succeeded makes 4. The
  // refused IAudioUnit query must not add a fifth.
  EXPECT_EQ(hal->GetRefCount(), 4);
  // Gives back the three queried references, so that the Drop at the end removes the last one.
  for (PUNKNOWN p : {static_cast<PUNKNOWN>(unknown), static_cast<PUNKNOWN>(audioHal), static_cast<PUNKNOWN>(power)})
    p->Release();

  KSCOMPONENTID id = {};
  HAL_CAPS caps = {};
  DEVICE_CAPABILITIES capabilities = {};
  EXPECT_EQ(face->GetComponentId(&id), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(face->PreDispatchIrp(nullptr), STATUS_SUCCESS);
  EXPECT_EQ(face->SetIdleState(0), STATUS_NOT_IMPLEMENTED);
  // The answer is 1 even though SetIdleState(0) was called just before: that call was refused and
  // changed nothing.
  EXPECT_EQ(face->GetIdleState(), 1u);
  EXPECT_EQ(face->Reserved19(), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(face->GetHalCaps(0, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(face->GetHalCapsFor(0, 0, nullptr), STATUS_INVALID_PARAMETER);
  hal->SetCaps({0x3E087, 0, 0, 0, 12, 0, HAL_CAPS_ASIO, 0});
  EXPECT_EQ(face->GetHalCaps(5, &caps), STATUS_SUCCESS) << "the index is ignored";
  EXPECT_EQ(caps.Flags, 0x3E087u);
  // Cleared so that the second getter has to fill in the record itself and cannot pass on what the
  // first one left there.
  caps = {};
  EXPECT_EQ(face->GetHalCapsFor(STREAM_ENGINE_CAPTURE, TerminalTypeMicrophone, &caps), STATUS_SUCCESS);
  EXPECT_EQ(caps.DeviceValue, 12u);
  EXPECT_EQ(caps.AsioWord, ULONG(HAL_CAPS_ASIO));
  EXPECT_EQ(power->QueryPowerChangeState(DeviceState(PowerDeviceD3)), STATUS_SUCCESS);
  EXPECT_EQ(power->QueryDeviceCapabilities(&capabilities), STATUS_SUCCESS);
  EXPECT_EQ(capabilities.SurpriseRemovalOK, 1u);
  Drop(hal);
}

TEST_F(AudioHalTest, RealUnitChainLivesAndDiesWithTheHal) {
  // Host stream -> mute -> volume -> speaker, made of the driver's own unit classes.
  auto* hal = MakeHal([](FakeHal* h) {
    const ULONG stream = TerminalTypeStream, speaker = TerminalTypeSpeaker;
    const JACK_RECORD jack = {3, 0, 1, 1, 0, 0, 0, 1, 0};
    auto* in = Create<CInputTerminalUnit>(ULONG(0));
    auto* mute = Create<CMuteUnit>(ULONG(1));
    auto* volume = Create<CVolumeUnit>(ULONG(2));
    auto* out = Create<COutputTerminalUnit>(ULONG(3));
    // Each step runs only if the one before succeeded, so the first error skips the rest, is
    // returned by the probe and makes Init fail. The first argument of the mute and volume Init
    // calls names the feeding unit: 0 for the mute, 1 for the volume.
    NTSTATUS status = in->Init(1, &stream, 0, nullptr);
    if (NT_SUCCESS(status)) status = static_cast<PONOFFCONTROL>(mute)->Init(0, 2);
    if (NT_SUCCESS(status)) status = static_cast<PVOLUMECONTROL>(volume)->Init(1, 2, 0, -0x600000, 0x8000);
    if (NT_SUCCESS(status)) status = out->Init(2, 1, &speaker, 1, &jack);
    for (PAUDIOUNIT unit : {static_cast<PAUDIOUNIT>(in), static_cast<PAUDIOUNIT>(mute),
                            static_cast<PAUDIOUNIT>(volume), static_cast<PAUDIOUNIT>(out)}) {
      if (NT_SUCCESS(status)) status = h->AddUnit(unit);
    }
    // AddUnit took a reference of its own for each listed unit, so the creation references are
    // dropped here. This runs on the error path too; there a unit that was never added is freed at
    // once.
    Drop(in);
    Drop(mute);
    Drop(volume);
    Drop(out);
    return status;
  });
  PAUDIOHAL face = hal;
  ASSERT_EQ(face->Init(nullptr, kDevice, nullptr, nullptr), STATUS_SUCCESS);
  ASSERT_EQ(face->GetUnitCount(), 4u);
  // Starts at 1 because unit 0 is the host stream terminal, which has no source to ask for.
  for (ULONG id = 1; id < 4; ++id) {
    PAUDIOUNIT unit = nullptr;
    ASSERT_EQ(hal->FindUnitById(id, &unit), STATUS_SUCCESS);
    // The count goes in as the room available, one id. 99 is not an id in this chain, so an output
    // that was never written would fail the comparison.
    ULONG count = 1, source = 99;
    EXPECT_EQ(unit->GetSourceIds(&count, &source), STATUS_SUCCESS);
    EXPECT_EQ(source, id - 1) << "unit " << id << " is fed by the unit before it";
  }
  EXPECT_EQ(face->Start(), STATUS_SUCCESS);
  // The way down to D3 matters: a request for D0 while the state is already D0 does nothing, so
  // only this detour makes the real units go through a restore after Init.
  static_cast<PADAPTERPOWERMANAGEMENT>(hal)->PowerChangeState(DeviceState(PowerDeviceD3));
  static_cast<PADAPTERPOWERMANAGEMENT>(hal)->PowerChangeState(DeviceState(PowerDeviceD0));
  EXPECT_EQ(hal->PowerState(), ULONG(PowerDeviceD0));
  EXPECT_EQ(face->Stop(), STATUS_SUCCESS);
  Drop(hal);
  // Checked after the Drop and tag by tag, so that a block left behind is reported under its own
  // tag name.
  for (ULONG tag : {TAG_TOPO, TAG_MTAG, TAG_VTAG, TAG_TERT, TAG_HALB}) {
    EXPECT_EQ(km::test::PoolUsageOf(tag).blocks, 0u) << km::test::TagName(tag);
  }
}

// ---------------------------------------------------------------------------
// Init, the callback object and clean-up

TEST_F(AudioHalTest, PlainBaseCannotProbe) {
  // Uses the base class itself and not the fake, so there is no device probe to run and the base's
  // refusal becomes the result of Init.
  auto* hal = Create<CAudioHal>();
  EXPECT_EQ(static_cast<PAUDIOHAL>(hal)->Init(nullptr, kDevice, nullptr, nullptr), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(static_cast<PAUDIOHAL>(hal)->GetUnitCount(), 0u);
  Drop(hal);
  EXPECT_TRUE(HalCallbackObjects().empty());
}

TEST_F(AudioHalTest, InitCreatesTheNamedCallbackObjectAndNotifiesListeners) {
  auto* hal = MakeHal([](FakeHal* h) {
    h->AddFakeUnit(1, UnitKindMute, {});
    return STATUS_SUCCESS;
  });
  PAUDIOHAL face = hal;
  ASSERT_EQ(face->Init(nullptr, kDevice, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(km::test::PoolUsageOf(TAG_TEMP).blocks, 0u) << "the name buffer is freed";
  EXPECT_EQ(hal->PowerState(), ULONG(PowerDeviceD0));

  auto objects = HalCallbackObjects();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_LE(objects[0].name.size(), size_t(HAL_CALLBACK_NAME_CHARS));
  EXPECT_TRUE(objects[0].permanent);
  EXPECT_TRUE(objects[0].allowMultiple);

  // Collects what the listener receives. The callback has no captures, so it reaches this struct
  // through the context pointer given at registration. The struct must outlive the registration.
  struct Seen {
    std::vector<std::vector<ULONG>> records;
    std::vector<PVOID> contexts;
    int secondArguments = 0;
  } seen;
  auto callback = [](PVOID context, PVOID argument1, PVOID argument2) {
    auto* s = static_cast<Seen*>(context);
    auto* words = static_cast<const ULONG*>(argument1);
    // The six words are copied out during the call, so the checks below do not depend on how long
    // the sender keeps its record.
    s->records.push_back({words[0], words[1], words[2], words[3], words[4], words[5]});
    s->contexts.push_back(context);
    s->secondArguments += argument2 != nullptr;
  };
  PVOID registration = nullptr;
  ASSERT_EQ(face->RegisterHalCallback(callback, &seen, &registration), STATUS_SUCCESS);
  ASSERT_NE(registration, nullptr);
  // Without a place to store the registration the caller could never undo it, so the call is
  // refused. The single record counted after the notification also shows that no second listener
  // was left behind.
  EXPECT_EQ(face->RegisterHalCallback(callback, &seen, nullptr), STATUS_UNSUCCESSFUL);

  hal->NotifyUnitChange(7);
  ASSERT_EQ(seen.records.size(), 1u);
  // The third word is the changed unit's id, the 7 passed to NotifyUnitChange.
  EXPECT_EQ(seen.records[0], (std::vector<ULONG>{1, 1, 7, 0, 0, 0}));
  EXPECT_EQ(seen.secondArguments, 0);

  EXPECT_EQ(face->UnregisterHalCallback(registration), STATUS_SUCCESS);
  hal->NotifyUnitChange(8);
  EXPECT_EQ(seen.records.size(), 1u) << "no delivery after unregistering";
  Drop(hal);
  EXPECT_TRUE(HalCallbackObjects().empty()) << "the destructor dereferences the callback object";
}

TEST_F(AudioHalTest, FailingInitLeavesNoUnitOrEngineBehind) {
  // One row per point of failure. A failTag of 0 means that allocations work and the error comes
  // from the probe's answer or from the wiring. callbackCreated says whether Init got as far as
  // making the callback object.
  struct Case {
    const char* what;
    ULONG failTag;
    NTSTATUS probeAnswer;
    bool badSelectorSource;
    NTSTATUS status;
    bool callbackCreated;
  };
  const Case cases[] = {
      {"probe fails", 0, STATUS_DEVICE_CONFIGURATION_ERROR, false, STATUS_DEVICE_CONFIGURATION_ERROR, true},
      {"a selector names a unit that is not there", 0, STATUS_SUCCESS, true, STATUS_UNSUCCESSFUL, true},
      {"lists cannot be allocated", TAG_HALB, STATUS_SUCCESS, false, STATUS_INSUFFICIENT_RESOURCES, false},
      {"name buffer cannot be allocated", TAG_TEMP, STATUS_SUCCESS, false, STATUS_INSUFFICIENT_RESOURCES, false},
  };
  for (const Case& c : cases) {
    log.clear();
    auto* hal = MakeHal([&](FakeHal* h) {
      h->AddFakeUnit(1, UnitKindInputTerminal, {});
      // With the flag set the selector's sources are 1 and 99. No unit has id 99, so the wiring
      // step after a successful probe fails. Otherwise both inputs name unit 1, which is listed.
      h->AddFakeUnit(2, UnitKindSelector, {1, c.badSelectorSource ? 99u : 1u}, hal_test::kSelector);
      h->AddFakeEngine(STREAM_ENGINE_RENDER, "render");
      return c.probeAnswer;
    });
    PAUDIOHAL face = hal;
    // Armed after the HAL itself exists, so that the failure hits Init and not the creation of the
    // object under test.
    if (c.failTag) km::test::FailTag(c.failTag);
    EXPECT_EQ(face->Init(nullptr, kDevice, nullptr, nullptr), c.status) << c.what;
    km::test::ClearPoolFailures();
    EXPECT_EQ(face->GetUnitCount(), 0u) << c.what;
    EXPECT_EQ(face->GetStreamEngineCount(), 0u) << c.what;
    // Where an allocation failed, the probe never ran and nothing was added. In the other rows two
    // units and an engine were added and must be gone again, although the HAL lives on.
    EXPECT_EQ(km::test::PoolUsageOf(unit_test::kTestObjectTag).blocks, 1u)
        << c.what << ": only the HAL itself is left; every unit and engine was released";
    EXPECT_EQ(km::test::PoolUsageOf(TAG_HALB).blocks, 0u) << c.what;
    EXPECT_EQ(km::test::PoolUsageOf(TAG_TEMP).blocks, 0u) << c.what;
    // A failed Init empties the lists but keeps a callback object it has already made. That
    // reference is given back only when the HAL is destroyed, as the last check of the loop
    // confirms.
    EXPECT_EQ(hal->CallbackObject() != nullptr, c.callbackCreated) << c.what;
    EXPECT_EQ(Lines("hal:probe").size(), c.failTag ? 0u : 1u) << c.what;
    EXPECT_EQ(HalCallbackObjects().size(), c.callbackCreated ? 1u : 0u) << c.what;
    Drop(hal);
    EXPECT_TRUE(HalCallbackObjects().empty()) << c.what << ": still dereferenced by the destructor";
  }
}

// ---------------------------------------------------------------------------
// Selector wiring

TEST_F(AudioHalTest, SelectorInputsAreWiredForUpToTenSources) {
  struct Case {
    ULONG sources;
    ULONG wired;
  };
  // Ten inputs is the limit. With eleven the selector gets no listeners at all, not the first ten,
  // and Init still succeeds.
  const Case cases[] = {{1, 1}, {2, 2}, {10, 10}, {11, 0}};
  for (const Case& c : cases) {
    log.clear();
    FakeUnit* selector = nullptr;
    auto* hal = MakeHal([&](FakeHal* h) {
      std::vector<ULONG> ids;
      for (ULONG j = 1; j <= c.sources; ++j) {
        // Input j is a volume unit with id j, fed by a terminal with id 100 + j. For input 3 that
        // is unit 3 fed by unit 103. The selector's id 50 lies between the two ranges, so no id
        // occurs twice.
        h->AddFakeUnit(100 + j, UnitKindInputTerminal, {});
        h->AddFakeUnit(j, UnitKindVolume, {100 + j}, hal_test::kListener);
        ids.push_back(j);
      }
      selector = h->AddFakeUnit(50, UnitKindSelector, ids, hal_test::kSelector);
      // Set before the wiring happens, so that each new listener can be told a recognisable
      // current selection, 2. The row with a single source shows that the value is passed on as it
      // is.
      selector->selection = 2;
      return STATUS_SUCCESS;
    });
    ASSERT_EQ(static_cast<PAUDIOHAL>(hal)->Init(nullptr, kDevice, nullptr, nullptr), STATUS_SUCCESS) << c.sources;
    ASSERT_EQ(selector->listeners.size(), c.wired) << c.sources;
    for (ULONG j = 1; j <= c.wired; ++j) {
      // The listener list holds interface pointers. The downcast holds because every listener in
      // this test was made by AddFakeUnit.
      auto* listener = static_cast<FakeUnit*>(selector->listeners[j - 1]);
      EXPECT_EQ(static_cast<PAUDIOUNIT>(listener)->GetUnitId(), j) << c.sources;
      std::string id = std::to_string(j) + ":";
      auto lines = Lines(id);
      // Init also restores each unit, which writes lines of its own. With those removed, exactly
      // two must remain, in this order: the input number the listener belongs to, then the current
      // selection.
      lines.erase(std::remove_if(lines.begin(), lines.end(),
                                 [](const std::string& s) { return s.find("restore") != std::string::npos; }),
                  lines.end());
      EXPECT_EQ(lines, (std::vector<std::string>{id + "index " + std::to_string(j), id + "changed 2"}))
          << "input " << j << " of " << c.sources;
    }
    Drop(hal);
  }
}

TEST_F(AudioHalTest, ChainIsRegisteredFurthestUpstreamFirstAndStopsAtAMixingUnit) {
  // selector <- A <- B <- C, where C mixes two inputs.
  FakeUnit* selector = nullptr;
  auto* hal = MakeHal([&](FakeHal* h) {
    // All the units have the listener face, so a unit that is left out was left out by the walk
    // along the sources and not for lack of the interface.
    h->AddFakeUnit(11, UnitKindInputTerminal, {}, hal_test::kListener);
    h->AddFakeUnit(12, UnitKindInputTerminal, {}, hal_test::kListener);
    h->AddFakeUnit(3, UnitKindSum, {11, 12}, hal_test::kListener);     // C
    h->AddFakeUnit(2, UnitKindVolume, {3}, hal_test::kListener);       // B
    h->AddFakeUnit(1, UnitKindMute, {2}, hal_test::kListener);         // A
    h->AddFakeUnit(20, UnitKindInputTerminal, {}, hal_test::kListener);
    // Input 1 leads to terminal 20 and input 2 to the chain that starts with A. The walk on input
    // 2 goes 1, 2, 3 and ends at 3 because that unit has two sources.
    selector = h->AddFakeUnit(9, UnitKindSelector, {20, 1}, hal_test::kSelector);
    return STATUS_SUCCESS;
  });
  ASSERT_EQ(static_cast<PAUDIOHAL>(hal)->Init(nullptr, kDevice, nullptr, nullptr), STATUS_SUCCESS);
  auto wiring = Lines("9:listener");
  EXPECT_EQ(wiring, (std::vector<std::string>{"9:listener 2", "9:listener 1"}))
      << "input 1 (a terminal without sources) gets nobody; on input 2, B before A; C and above never";
  // A and B both get 2, the selector input they sit behind, and not their place within the chain.
  EXPECT_EQ(Lines("2:index"), std::vector<std::string>{"2:index 2"});
  EXPECT_EQ(Lines("1:index"), std::vector<std::string>{"1:index 2"});
  EXPECT_TRUE(Lines("3:index").empty());
  EXPECT_TRUE(Lines("20:index").empty());
  Drop(hal);
}

TEST_F(AudioHalTest, SourceCycleOfAMalformedDeviceIsStoppedNotFollowed) {
  struct Case {
    const char* what;
    std::function<void(FakeHal*)> device;
  };
  const Case cases[] = {
      {"A <- B <- A",
       [](FakeHal* h) {
         // The walk from the selector goes 1, 2 and then back to 1.
         h->AddFakeUnit(1, UnitKindMute, {2}, hal_test::kListener);
         h->AddFakeUnit(2, UnitKindVolume, {1}, hal_test::kListener);
         h->AddFakeUnit(9, UnitKindSelector, {1}, hal_test::kSelector);
       }},
      {"A <- A",
       [](FakeHal* h) {
         h->AddFakeUnit(1, UnitKindMute, {1}, hal_test::kListener);
         // Both inputs lead into the same loop, so the walk has to end on each of them.
         h->AddFakeUnit(9, UnitKindSelector, {1, 1}, hal_test::kSelector);
       }},
      {"a one-source selector fed by its own output",
       [](FakeHal* h) {
         // With just one source the selector does not count as a mixing unit, so the walk passes
         // through it: 1, 9, 1 and so on.
         h->AddFakeUnit(1, UnitKindMute, {9}, hal_test::kListener);
         h->AddFakeUnit(9, UnitKindSelector, {1}, hal_test::kSelector | hal_test::kListener);
       }},
      {"A <- B <- C <- B",
       [](FakeHal* h) {
         // The loop does not include the unit where the walk starts: 1, 2, 3, 2, 3. Comparing each
         // unit with the first one would never notice it.
         h->AddFakeUnit(1, UnitKindMute, {2}, hal_test::kListener);
         h->AddFakeUnit(2, UnitKindVolume, {3}, hal_test::kListener);
         h->AddFakeUnit(3, UnitKindVolume, {2}, hal_test::kListener);
         h->AddFakeUnit(9, UnitKindSelector, {1}, hal_test::kSelector);
       }},
  };
  for (const Case& c : cases) {
    log.clear();
    // Cleared for each row, or the cycle message from an earlier row would satisfy the check
    // below.
    km::test::ClearTraceRecords();
    auto* hal = MakeHal([&](FakeHal* h) {
      c.device(h);
      return STATUS_SUCCESS;
    });
    // A cycle is not an error for Init: the device comes up, but without listeners on that input.
    // In the last row this also leaves out unit 1, which only leads into the loop.
    EXPECT_EQ(static_cast<PAUDIOHAL>(hal)->Init(nullptr, kDevice, nullptr, nullptr), STATUS_SUCCESS) << c.what;
    EXPECT_TRUE(Lines("9:listener").empty()) << c.what << ": nothing on the cycle is registered";
    bool reported = false;
    for (const auto& record : km::test::TraceRecords()) {
      reported |= record.message.find("cycle") != std::string::npos;
    }
    EXPECT_TRUE(reported) << c.what << ": the cycle is traced";
    Drop(hal);
  }
}

TEST_F(AudioHalTest, RealSelectorTellsItsWiredListeners) {
  CSelectorUnit* selector = nullptr;
  auto* hal = MakeHal([&](FakeHal* h) {
    h->AddFakeUnit(11, UnitKindInputTerminal, {});
    h->AddFakeUnit(12, UnitKindInputTerminal, {});
    h->AddFakeUnit(1, UnitKindMute, {11}, hal_test::kListener);
    h->AddFakeUnit(2, UnitKindMute, {12}, hal_test::kListener);
    selector = Create<CSelectorUnit>(ULONG(9));
    const ULONG sources[] = {1, 2};
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // lambda that returns a status.
    EXPECT_EQ(static_cast<PAUDIOUNIT>(selector)->Init(2, sources), STATUS_SUCCESS);
    EXPECT_EQ(h->AddUnit(selector), STATUS_SUCCESS);
    // The pointer stays usable after this, because the HAL's list holds a reference until the HAL
    // is dropped.
    Drop(selector);
    return STATUS_SUCCESS;
  });
  ASSERT_EQ(static_cast<PAUDIOHAL>(hal)->Init(nullptr, kDevice, nullptr, nullptr), STATUS_SUCCESS);
  log.clear();
  EXPECT_EQ(selector->SetSelection(2), STATUS_SUCCESS);
  // Both listeners are told that the selection is about to change before either is told that it
  // has changed.
  EXPECT_EQ(log, (std::vector<std::string>{"1:changing 2 1", "2:changing 2 1", "1:changed 2", "2:changed 2"}));
  Drop(hal);
}

// ---------------------------------------------------------------------------
// Engine binding, restore, start and stop

TEST_F(AudioHalTest, EnginesBindTheirDeviceControlsAndResetRenderPaths) {
  FakeEngine* capture = nullptr;
  FakeUnit* control = nullptr;
  FakeUnit* devSwitch = nullptr;
  auto* hal = MakeHal([&](FakeHal* h) {
    // This unit could also be reset as a render path. It sits only on the capture engine, so a
    // reset line for it would show that the engine's direction was ignored. Unit 3 is the mirror
    // case on the render engine.
    control = h->AddFakeUnit(1, UnitKindDevSpecificControl, {}, hal_test::kDevControl | hal_test::kRenderPath);
    devSwitch = h->AddFakeUnit(2, UnitKindDevSpecificSwitch, {}, hal_test::kDevSwitch);
    FakeUnit* path = h->AddFakeUnit(3, UnitKindVolume, {}, hal_test::kRenderPath | hal_test::kDevControl);
    // Has neither face and sits on both engines, so binding and resetting must both pass over
    // units that do not answer the query.
    FakeUnit* plain = h->AddFakeUnit(4, UnitKindMute, {});
    capture = h->AddFakeEngine(STREAM_ENGINE_CAPTURE, "capture");
    capture->AddUnit(control);
    capture->AddUnit(devSwitch);
    capture->AddUnit(plain);
    FakeEngine* render = h->AddFakeEngine(STREAM_ENGINE_RENDER, "render");
    render->AddUnit(path);
    render->AddUnit(plain);
    return STATUS_SUCCESS;
  });
  ASSERT_EQ(static_cast<PAUDIOHAL>(hal)->Init(nullptr, kDevice, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(Lines("1:bound").size(), 1u);
  EXPECT_EQ(Lines("2:bound").size(), 1u);
  // Binding happens during Init, after the probe has filled the engines, so these pointers are set
  // without any further call.
  EXPECT_EQ(control->boundEngine, static_cast<PSTREAMENGINE>(capture));
  EXPECT_EQ(devSwitch->boundEngine, static_cast<PSTREAMENGINE>(capture));
  EXPECT_TRUE(Lines("1:reset").empty()) << "capture engines do not reset";
  EXPECT_EQ(Lines("3:reset"), std::vector<std::string>{"3:reset 0"});
  EXPECT_TRUE(Lines("3:bound").empty()) << "render engines do not bind";
  EXPECT_EQ(control->GetRefCount(), 2) << "the HAL list and the engine; the queried interface is released";
  Drop(hal);
}

TEST_F(AudioHalTest, RestoreStopsAtTheFirstFailureAndFailsInit) {
  auto* hal = MakeHal([&](FakeHal* h) {
    h->AddFakeUnit(1, UnitKindMute, {});
    // Set while the probe runs, before Init reaches the restore step. The error must come out of
    // Init unchanged.
    h->AddFakeUnit(2, UnitKindMute, {})->restoreAnswer = STATUS_INTERNAL_ERROR;
    h->AddFakeUnit(3, UnitKindMute, {});
    return STATUS_SUCCESS;
  });
  EXPECT_EQ(static_cast<PAUDIOHAL>(hal)->Init(nullptr, kDevice, nullptr, nullptr), STATUS_INTERNAL_ERROR);
  // The number after "restore" is 0 for the first unit and 1 for the second, following list order.
  // No line for unit 3 means the loop ended at the error.
  EXPECT_EQ(Lines("1:restore"), std::vector<std::string>{"1:restore 0"});
  EXPECT_EQ(Lines("2:restore"), std::vector<std::string>{"2:restore 1"});
  EXPECT_TRUE(Lines("3:restore").empty());
  Drop(hal);
}

TEST_F(AudioHalTest, StartAndStopReachEveryUnitWhateverTheyAnswer) {
  auto* hal = MakeHal([&](FakeHal* h) {
    h->AddFakeUnit(1, UnitKindMute, {});
    h->AddFakeUnit(2, UnitKindVolume, {});
    h->AddFakeEngine(STREAM_ENGINE_RENDER, "render");
    return STATUS_SUCCESS;
  });
  PAUDIOHAL face = hal;
  ASSERT_EQ(face->Init(nullptr, kDevice, nullptr, nullptr), STATUS_SUCCESS);
  log.clear();
  EXPECT_EQ(face->Start(), STATUS_SUCCESS);
  EXPECT_EQ(face->Stop(), STATUS_SUCCESS);
  // The HAL's own step comes before the units in both directions, and Stop visits the units in the
  // same order as Start, not in reverse.
  EXPECT_EQ(log, (std::vector<std::string>{"hal:start", "1:start 0", "2:start 1", "hal:stop", "1:stop 0", "2:stop 1"}))
      << "the engines are not touched";
  Drop(hal);
}

// ---------------------------------------------------------------------------
// Power

TEST_F(AudioHalTest, BasePowerChangeRestoresOnlyOnAChangeToD0) {
  auto* hal = MakeHal([&](FakeHal* h) {
    h->AddFakeUnit(1, UnitKindMute, {});
    h->AddFakeEngine(STREAM_ENGINE_RENDER, "render");
    return STATUS_SUCCESS;
  });
  PADAPTERPOWERMANAGEMENT power = hal;
  ASSERT_EQ(static_cast<PAUDIOHAL>(hal)->Init(nullptr, kDevice, nullptr, nullptr), STATUS_SUCCESS);
  // The rows run in order on one HAL, so each starts from the state the row before it left. The
  // stored state is what PowerState must report afterwards, and seen is the whole log of the one
  // call.
  struct Case {
    ULONG state;
    ULONG stored;
    std::vector<std::string> seen;
  };
  // Init leaves the state at 1, D0. The invalid values 5 and 0 arrive while 4 is stored and must
  // leave it at 4. The later step from 4 to 1 is the only one that restores the unit. The engine
  // never appears in the log.
  const Case cases[] = {
      {1, 1, {}},                 // already D0: not even the restore
      {4, 4, {}},
      {4, 4, {}},
      {5, 4, {}},                 // not a device state
      {0, 4, {}},
      {1, 1, {"1:restore 0"}},
      {2, 2, {}},
  };
  for (const Case& c : cases) {
    log.clear();
    power->PowerChangeState(DeviceState(c.state));
    EXPECT_EQ(hal->PowerState(), c.stored) << c.state;
    EXPECT_EQ(log, c.seen) << c.state;
  }
  Drop(hal);
}

TEST_F(AudioHalTest, UsbPowerChangeRunsTheUnitsTheEnginesAndStartOrStop) {
  FakeEngine* engines[2] = {};
  auto* hal = MakeHal(
      [&](FakeHal* h) {
        h->AddFakeUnit(1, UnitKindMute, {});
        engines[0] = h->AddFakeEngine(STREAM_ENGINE_RENDER, "e0");
        engines[1] = h->AddFakeEngine(STREAM_ENGINE_CAPTURE, "e1");
        return STATUS_SUCCESS;
      },
      true);
  PADAPTERPOWERMANAGEMENT power = hal;
  ASSERT_EQ(static_cast<PAUDIOHAL>(hal)->Init(nullptr, kDevice, nullptr, nullptr), STATUS_SUCCESS);

  // As in the base test, the rows build on each other. firstEnginePower is the answer engine e0
  // gives to the power call in that row.
  struct Case {
    const char* what;
    ULONG state;
    NTSTATUS firstEnginePower;
    std::vector<std::string> seen;
  };
  // Going down, the engines are told first and then the HAL and its units stop. Coming back, the
  // hardware is set up and the units restored before any engine is powered, and start comes last.
  // In the final row the refusal of e0 keeps the call from e1, yet the stop still runs.
  const Case cases[] = {
      {"same state", 1, STATUS_SUCCESS, {}},
      {"not a device state", 7, STATUS_SUCCESS, {}},
      {"to D3", 4, STATUS_SUCCESS, {"e0:power 4", "e1:power 4", "hal:stop", "1:stop 0"}},
      {"back to D0",
       1,
       STATUS_SUCCESS,
       {"hal:init hardware", "1:restore 0", "e0:power 1", "e0:update miniport", "e1:power 1", "e1:update miniport",
        "hal:start", "1:start 0"}},
      {"to D2, first engine refuses", 3, STATUS_UNSUCCESSFUL, {"e0:power 3", "hal:stop", "1:stop 0"}},
  };
  for (const Case& c : cases) {
    log.clear();
    // Set anew for each row, so a refusal lasts for that row only.
    engines[0]->powerAnswer = c.firstEnginePower;
    power->PowerChangeState(DeviceState(c.state));
    EXPECT_EQ(log, c.seen) << c.what;
  }
  // The new state is stored even though an engine refused it.
  EXPECT_EQ(hal->PowerState(), 3u);
  // The last row never reached e1, so these are the arguments it received on the way back to D0.
  EXPECT_EQ(engines[1]->lastDevice, kDevice);
  EXPECT_EQ(engines[1]->lastIrp, nullptr);
  // The HAL has several interface bases, so the cast to IUnknown has to name the one it goes
  // through. The engines are given the IAudioHal side.
  EXPECT_EQ(engines[1]->lastAdapter, static_cast<PUNKNOWN>(static_cast<PAUDIOHAL>(hal)));
  Drop(hal);
}

}  // namespace
