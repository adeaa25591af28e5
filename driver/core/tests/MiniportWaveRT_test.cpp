// The WaveRT miniport over a hardware abstraction with one scripted engine: the
// filter it describes, its data ranges, the intersection, stream creation and the
// small interfaces.
#include "MiniportWaveRT.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "Adapter.h"
#include "MiniWaveRTStream.h"
#include "StreamEngineFakes.h"
#include "WaveRTFakes.h"

namespace {

using unit_test::Create;
using unit_test::Drop;
using wavert_test::Extensible;
using wavert_test::FakePort;
using wavert_test::FakePortStream;
using wavert_test::MakePinFormat;
using wavert_test::ScriptedEngine;
using wavert_test::TestHal;

constexpr GUID kFloat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;

// Fixture that owns one reference each to a hardware abstraction, a port and, once NewMiniport has
// run, a miniport. Tests that loop over cases swap hal_ and clear miniport_ themselves, so both
// members must hold something TearDown can release, or null for miniport_, at every point where an
// ASSERT may leave the test body.
class MiniportWaveRT : public unit_test::PoolBalanced {
 protected:
  void SetUp() override {
    PoolBalanced::SetUp();
    hal_ = Create<TestHal>();
    port_ = Create<FakePort>();
  }
  void TearDown() override {
    // A test may have released its miniport already and set the member to null, hence the check.
    // The fixture's references go before PoolBalanced::TearDown runs, so that nothing held here is
    // still allocated at that point.
    if (miniport_) miniport_->Release();
    miniport_ = nullptr;
    Drop(port_);
    Drop(hal_);
    PoolBalanced::TearDown();
  }

  // Builds an engine with the given formats and two terminals and hands it to hal_. The second
  // terminal argument is the direction, 0 for an input and 1 for an output, so a render engine has
  // the host stream as its input and the physical terminal as its output, and capture swaps them.
  // The creator's reference is dropped before returning, so a caller must not release the result.
  ScriptedEngine* AddEngine(ULONG type, const std::vector<WAVEFORMATEXTENSIBLE>& formats, ULONG terminalType = 1) {
    auto* engine = Create<ScriptedEngine>(ULONG{1});
    EXPECT_EQ(engine->Init(type, 10), STATUS_SUCCESS);
    for (const auto& f : formats) EXPECT_EQ(engine->AddSupportFormat(&f), STATUS_SUCCESS);
    EXPECT_EQ(engine->SetName(u"SPKOut00"), STATUS_SUCCESS);
    // The host-stream terminal (unit 7) and the engine's physical terminal (unit 9).
    auto* stream =
        Create<engine_test::FakeTerminal>(ULONG{7}, type == STREAM_ENGINE_CAPTURE ? ULONG{1} : ULONG{0}, ULONG{0});
    auto* physical =
        Create<engine_test::FakeTerminal>(ULONG{9}, type == STREAM_ENGINE_CAPTURE ? ULONG{0} : ULONG{1}, terminalType);
    // The physical terminal goes in ahead of the host-stream one. A lookup that simply took the
    // first unit would report 9, so the expected connection id of 7 in
    // FilterDescriptorPerDirection also shows that the terminals are told apart.
    EXPECT_EQ(engine->AddUnit(physical), STATUS_SUCCESS);
    EXPECT_EQ(engine->AddUnit(stream), STATUS_SUCCESS);
    Drop(stream);
    Drop(physical);
    EXPECT_EQ(hal_->AddStreamEngine(engine), STATUS_SUCCESS);
    Drop(engine);
    return engine;
  }

  // Creates a miniport for the engine at the index, keeps its WaveRT interface in miniport_ and
  // returns the status of Init alone. miniport_ is set even when Init fails, so the caller still
  // has to release it, and must do so before the next call, which overwrites the pointer. The
  // checks inside are EXPECT because ASSERT cannot be used in a function that returns a value.
  NTSTATUS NewMiniport(ULONG index = 0) {
    PUNKNOWN unknown = nullptr;
    EXPECT_EQ(CreateMiniportWaveRT(&unknown, CLSID_PortWaveRT, nullptr, NonPagedPoolNx, index), STATUS_SUCCESS);
    EXPECT_EQ(unknown->QueryInterface(IID_IMiniportWaveRT, reinterpret_cast<PVOID*>(&miniport_)), STATUS_SUCCESS);
    // QueryInterface added a reference for miniport_, so the one from creation is given back and a
    // single Release later destroys the object.
    unknown->Release();
    return miniport_->Init(static_cast<PAUDIOHAL>(hal_), nullptr, port_);
  }
  CMiniportWaveRT* Miniport() { return static_cast<CMiniportWaveRT*>(miniport_); }
  // The descriptor is read in place and not freed by the tests. Anything reached through it, such
  // as pins, ranges or the automation table, is used before the miniport is released.
  PPCFILTER_DESCRIPTOR Description() {
    PPCFILTER_DESCRIPTOR d = nullptr;
    EXPECT_EQ(miniport_->GetDescription(&d), STATUS_SUCCESS);
    return d;
  }

  TestHal* hal_ = nullptr;
  FakePort* port_ = nullptr;
  PMINIPORTWAVERT miniport_ = nullptr;
};

// The expected contents of one audio data range: the lowest and highest depth and rate, and the
// largest channel count, over the formats that share a sub-format.
struct Range {
  GUID sub;
  ULONG channels, minBits, maxBits, minRate, maxRate;
};

struct RangeCase {
  const char* label;
  std::vector<WAVEFORMATEXTENSIBLE> formats;
  std::vector<Range> ranges;
};

// Each range is the envelope of its formats, not a list of them. In the first case 44.1 kHz/16, 48
// kHz/16 and 96 kHz/24 give 16 to 24 bits and 44100 to 96000 Hz. In the last case the 6 channels
// come from one format and the 8000 Hz minimum from another, and the 24 valid bits in a 32-bit
// container count as 24.
TEST_F(MiniportWaveRT, RangesOnePerSubFormatWidenedOverItsFormats) {
  const RangeCase cases[] = {
      {"rates and depths of one sub-format, the vendor raw format left out",
       {Extensible(2, 44100, 16), Extensible(2, 48000, 16), Extensible(2, 96000, 24),
        Extensible(2, 48000, 16, wavert_test::kVendorRaw)},
       {{KSDATAFORMAT_SUBTYPE_PCM, 2, 16, 24, 44100, 96000}}},
      {"two sub-formats in the order they first appear",
       {Extensible(2, 48000, 32, kFloat), Extensible(2, 48000, 16), Extensible(2, 44100, 32, kFloat)},
       {{kFloat, 2, 32, 32, 44100, 48000}, {KSDATAFORMAT_SUBTYPE_PCM, 2, 16, 16, 48000, 48000}}},
      {"the widest channel count; bits from the valid bits, not the container",
       {Extensible(1, 48000, 16), Extensible(6, 48000, 32, KSDATAFORMAT_SUBTYPE_PCM, 24), Extensible(2, 8000, 16)},
       {{KSDATAFORMAT_SUBTYPE_PCM, 6, 16, 24, 8000, 48000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    AddEngine(STREAM_ENGINE_RENDER, c.formats);
    ASSERT_EQ(NewMiniport(), STATUS_SUCCESS);
    const PCPIN_DESCRIPTOR& pin = Description()->Pins[0];
    // The array holds two entries per sub-format, the range at 2i and its attribute list at 2i +
    // 1, so the case with two sub-formats expects a count of 4.
    ASSERT_EQ(pin.KsPinDescriptor.DataRangesCount, 2 * c.ranges.size());
    for (size_t i = 0; i < c.ranges.size(); ++i) {
      const auto* r = reinterpret_cast<const KSDATARANGE_AUDIO*>(pin.KsPinDescriptor.DataRanges[2 * i]);
      // 88 is the 64-byte KSDATARANGE header plus five ULONGs, 84 bytes, rounded up to the
      // structure's alignment of 8.
      EXPECT_EQ(r->DataRange.FormatSize, 88u);
      // This flag is what tells a reader of the array that the next entry is an attribute list and
      // not another range. Without it the list would be taken for a KSDATARANGE.
      EXPECT_EQ(r->DataRange.Flags, ULONG(KSDATARANGE_ATTRIBUTES));
      EXPECT_TRUE(IsEqualGUID(r->DataRange.MajorFormat, KSDATAFORMAT_TYPE_AUDIO));
      EXPECT_TRUE(IsEqualGUID(r->DataRange.Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX));
      EXPECT_TRUE(IsEqualGUID(r->DataRange.SubFormat, c.ranges[i].sub)) << i;
      EXPECT_EQ(r->MaximumChannels, c.ranges[i].channels) << i;
      EXPECT_EQ(r->MinimumBitsPerSample, c.ranges[i].minBits) << i;
      EXPECT_EQ(r->MaximumBitsPerSample, c.ranges[i].maxBits) << i;
      EXPECT_EQ(r->MinimumSampleFrequency, c.ranges[i].minRate) << i;
      EXPECT_EQ(r->MaximumSampleFrequency, c.ranges[i].maxRate) << i;
      // Each range is followed by the one-entry attribute list of the processing mode.
      const auto* list = reinterpret_cast<const KSATTRIBUTE_LIST*>(pin.KsPinDescriptor.DataRanges[2 * i + 1]);
      ASSERT_EQ(list->Count, 1u);
      EXPECT_EQ(list->Attributes[0]->Size, sizeof(KSATTRIBUTE));
      EXPECT_EQ(list->Attributes[0]->Flags, 0u);
      EXPECT_TRUE(IsEqualGUID(list->Attributes[0]->Attribute, KSATTRIBUTEID_AUDIOSIGNALPROCESSING_MODE));
    }
    // The next case needs a miniport and an abstraction of its own. With the old hal_ its engine
    // would land at index 1, while NewMiniport looks at index 0.
    miniport_->Release();
    miniport_ = nullptr;
    ASSERT_EQ(hal_->GetStreamEngineCount(), 1u);
    Drop(hal_);
    hal_ = Create<TestHal>();
  }
}

// Three ways for Init to fail. The vendor raw format gets no data range, so an engine that lists
// nothing else leaves nothing to offer. A miniport whose Init failed remains a live object: it
// answers GetDescription with an error and still has to be released.
TEST_F(MiniportWaveRT, InitFailsWithoutOfferableFormatsOrEngine) {
  AddEngine(STREAM_ENGINE_RENDER, {Extensible(2, 48000, 16, wavert_test::kVendorRaw)});
  EXPECT_EQ(NewMiniport(), STATUS_INSUFFICIENT_RESOURCES);
  PPCFILTER_DESCRIPTOR d = nullptr;
  EXPECT_EQ(miniport_->GetDescription(&d), STATUS_DEVICE_CONFIGURATION_ERROR);
  miniport_->Release();
  miniport_ = nullptr;
  // No engine at the index; a null port.
  EXPECT_NE(NewMiniport(3), STATUS_SUCCESS);
  miniport_->Release();
  miniport_ = nullptr;
  // The steps of NewMiniport are written out because that helper passes port_ to Init, and this
  // case needs a null port. TearDown releases the result.
  PUNKNOWN unknown = nullptr;
  ASSERT_EQ(CreateMiniportWaveRT(&unknown, CLSID_PortWaveRT, nullptr, NonPagedPoolNx, 0), STATUS_SUCCESS);
  ASSERT_EQ(unknown->QueryInterface(IID_IMiniportWaveRT, reinterpret_cast<PVOID*>(&miniport_)), STATUS_SUCCESS);
  unknown->Release();
  EXPECT_EQ(miniport_->Init(static_cast<PAUDIOHAL>(hal_), nullptr, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(MiniportWaveRT, InitAllocationFailuresLeaveNothing) {
  AddEngine(STREAM_ENGINE_RENDER, {Extensible(2, 48000, 16), Extensible(2, 48000, 32, kFloat)});
  // Every allocation Init makes in turn fails once; each failure is
  // STATUS_INSUFFICIENT_RESOURCES and the pool is back where it was.
  for (std::uint64_t nth = 1; nth < 20; ++nth) {
    PUNKNOWN unknown = nullptr;
    ASSERT_EQ(CreateMiniportWaveRT(&unknown, CLSID_PortWaveRT, nullptr, NonPagedPoolNx, 0), STATUS_SUCCESS);
    ASSERT_EQ(unknown->QueryInterface(IID_IMiniportWaveRT, reinterpret_cast<PVOID*>(&miniport_)), STATUS_SUCCESS);
    unknown->Release();
    // Taken after the miniport exists and before Init, so the count covers the object itself. By
    // the time of the comparison the object is released too, which is why the check below is "at
    // most" and not "equal".
    const std::size_t before = km::test::PoolBlocks();
    km::test::FailAllocation(nth);
    const NTSTATUS status = miniport_->Init(static_cast<PAUDIOHAL>(hal_), nullptr, port_);
    // Read before ClearPoolFailures resets the bookkeeping. It ties the error from Init to the
    // injected failure, so that an Init failing for some other reason does not pass as a handled
    // allocation failure.
    const bool failed = km::test::PoolFailures() > 0;
    km::test::ClearPoolFailures();
    miniport_->Release();
    miniport_ = nullptr;
    if (NT_SUCCESS(status)) break;
    EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES) << nth;
    EXPECT_LE(km::test::PoolBlocks(), before) << nth;
    EXPECT_TRUE(failed);
  }
}

// Pin 0 is the streaming pin and pin 1 the bridge pin in both directions; what changes is the data
// flow and the wiring. A connection reads from node, from pin, to node, to pin. Render runs filter
// pin 0 to node pin 1, then node pin 0 to filter pin 1. Capture enters at filter pin 1 and leaves
// at filter pin 0.
TEST_F(MiniportWaveRT, FilterDescriptorPerDirection) {
  struct Case {
    const char* label;
    ULONG type;
    // The physical terminal's type, passed on to AddEngine. It selects the node type for render,
    // where 1 expects a DAC and 3 an S/PDIF interface. The capture case also uses 3 and still
    // expects an ADC, so the type has no such effect there.
    ULONG terminal;
    const GUID* node;
    const GUID* category;
    KSPIN_DATAFLOW streamFlow, bridgeFlow;
    PCCONNECTION_DESCRIPTOR first, second;
  } cases[] = {
      {"render to speakers",
       STREAM_ENGINE_RENDER,
       1,
       &KSNODETYPE_DAC,
       &KSCATEGORY_RENDER,
       KSPIN_DATAFLOW_IN,
       KSPIN_DATAFLOW_OUT,
       {KSFILTER_NODE, 0, 0, 1},
       {0, 0, KSFILTER_NODE, 1}},
      {"render to S/PDIF",
       STREAM_ENGINE_RENDER,
       3,
       &KSNODETYPE_SPDIF_INTERFACE,
       &KSCATEGORY_RENDER,
       KSPIN_DATAFLOW_IN,
       KSPIN_DATAFLOW_OUT,
       {KSFILTER_NODE, 0, 0, 1},
       {0, 0, KSFILTER_NODE, 1}},
      {"capture",
       STREAM_ENGINE_CAPTURE,
       3,
       &KSNODETYPE_ADC,
       &KSCATEGORY_CAPTURE,
       KSPIN_DATAFLOW_OUT,
       KSPIN_DATAFLOW_IN,
       {KSFILTER_NODE, 1, 0, 1},
       {0, 0, KSFILTER_NODE, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    AddEngine(c.type, {Extensible(2, 48000, 16)}, c.terminal);
    ASSERT_EQ(NewMiniport(), STATUS_SUCCESS);
    PPCFILTER_DESCRIPTOR d = Description();
    EXPECT_EQ(d->Version, 0u);
    ASSERT_EQ(d->PinCount, 2u);
    const KSPIN_DESCRIPTOR& stream = d->Pins[0].KsPinDescriptor;
    const KSPIN_DESCRIPTOR& bridge = d->Pins[1].KsPinDescriptor;
    // One instance per filter and one overall, which matches the single stream that NewStream
    // allows at a time.
    EXPECT_EQ(d->Pins[0].MaxGlobalInstanceCount, 1u);
    EXPECT_EQ(d->Pins[0].MaxFilterInstanceCount, 1u);
    EXPECT_EQ(d->Pins[0].MinFilterInstanceCount, 0u);
    EXPECT_EQ(d->Pins[0].AutomationTable, nullptr);
    EXPECT_EQ(stream.DataFlow, c.streamFlow);
    // The streaming pin is a sink for capture as well. Communication says who receives the
    // connection request, not which way the audio flows, so it does not follow DataFlow.
    EXPECT_EQ(stream.Communication, KSPIN_COMMUNICATION_SINK);
    EXPECT_TRUE(IsEqualGUID(*stream.Category, KSCATEGORY_AUDIO));
    EXPECT_EQ(stream.Name, nullptr);
    // The bridge pin stands for a fixed physical connection. No instance of it may be opened,
    // which agrees with its KSPIN_COMMUNICATION_NONE.
    EXPECT_EQ(d->Pins[1].MaxGlobalInstanceCount, 0u);
    EXPECT_EQ(bridge.DataFlow, c.bridgeFlow);
    EXPECT_EQ(bridge.Communication, KSPIN_COMMUNICATION_NONE);
    ASSERT_EQ(bridge.DataRangesCount, 1u);
    // 64 is a bare KSDATARANGE: an analog bridge has no rates, depths or channels to state.
    EXPECT_EQ(bridge.DataRanges[0]->FormatSize, 64u);
    EXPECT_TRUE(IsEqualGUID(bridge.DataRanges[0]->SubFormat, KSDATAFORMAT_SUBTYPE_ANALOG));
    EXPECT_TRUE(IsEqualGUID(bridge.DataRanges[0]->Specifier, KSDATAFORMAT_SPECIFIER_NONE));
    ASSERT_EQ(d->NodeCount, 1u);
    EXPECT_TRUE(IsEqualGUID(*d->Nodes[0].Type, *c.node));
    ASSERT_EQ(d->ConnectionCount, 2u);
    // PCCONNECTION_DESCRIPTOR is four ULONGs without padding, so comparing bytes is the same as
    // comparing the fields.
    EXPECT_EQ(std::memcmp(&d->Connections[0], &c.first, sizeof(c.first)), 0);
    EXPECT_EQ(std::memcmp(&d->Connections[1], &c.second, sizeof(c.second)), 0);
    ASSERT_EQ(d->CategoryCount, 4u);
    EXPECT_TRUE(IsEqualGUID(d->Categories[0], KSCATEGORY_AUDIO));
    EXPECT_TRUE(IsEqualGUID(d->Categories[1], *c.category));
    EXPECT_TRUE(IsEqualGUID(d->Categories[2], KSCATEGORY_REALTIME));
    EXPECT_TRUE(IsEqualGUID(d->Categories[3], GUID_KVEnumPrivateInterface));
    ASSERT_NE(d->AutomationTable, nullptr);
    EXPECT_EQ(d->AutomationTable->PropertyCount, 1u);
    EXPECT_EQ(d->AutomationTable->Properties[0].Id, ULONG(WAVERT_PROPERTY_CAPS));
    EXPECT_EQ(d->AutomationTable->Properties[0].Flags, ULONG(PCPROPERTY_ITEM_FLAG_GET));

    PSUBDEVICEINFO info = nullptr;
    ASSERT_EQ(miniport_->QueryInterface(IID_ISubdeviceInfo, reinterpret_cast<PVOID*>(&info)), STATUS_SUCCESS);
    PWSTR name = nullptr;
    EXPECT_EQ(info->GetSubdeviceName(&name), STATUS_SUCCESS);
    // The name is the engine's own name, set to SPKOut00 by AddEngine for capture too, with "Wave"
    // appended.
    EXPECT_EQ(std::u16string(name), u"SPKOut00Wave");
    EXPECT_EQ(info->GetSubdeviceName(nullptr), STATUS_INVALID_PARAMETER);
    // A start value that differs from the unit id, so the check below fails if GetConnectionId
    // reports success without writing.
    ULONG id = 0xAAAA;
    EXPECT_EQ(info->GetConnectionId(&id), STATUS_SUCCESS);
    EXPECT_EQ(id, 7u) << "the host-stream terminal's unit id";
    // The queried interface holds a reference on the miniport. It has to go first, or the Release
    // that follows would not be the last one.
    info->Release();

    miniport_->Release();
    miniport_ = nullptr;
    Drop(hal_);
    hal_ = Create<TestHal>();
  }
}

// The engine is put together by hand because AddEngine adds a host-stream terminal each time. The
// lone terminal here has the direction of a render host stream but another type, so direction
// alone must not match. GetConnectionId then succeeds and leaves the caller's value as it was, so
// a caller has to initialise the variable.
TEST_F(MiniportWaveRT, ConnectionIdUnchangedWithoutHostStreamTerminal) {
  auto* engine = Create<ScriptedEngine>(ULONG{1});
  ASSERT_EQ(engine->Init(STREAM_ENGINE_RENDER, 10), STATUS_SUCCESS);
  const auto f = Extensible(2, 48000, 16);
  ASSERT_EQ(engine->AddSupportFormat(&f), STATUS_SUCCESS);
  // An input terminal of a microphone type, not a host stream.
  auto* terminal = Create<engine_test::FakeTerminal>(ULONG{4}, ULONG{0}, ULONG{5});
  ASSERT_EQ(engine->AddUnit(terminal), STATUS_SUCCESS);
  Drop(terminal);
  ASSERT_EQ(hal_->AddStreamEngine(engine), STATUS_SUCCESS);
  Drop(engine);
  ASSERT_EQ(NewMiniport(), STATUS_SUCCESS);
  PSUBDEVICEINFO info = nullptr;
  ASSERT_EQ(miniport_->QueryInterface(IID_ISubdeviceInfo, reinterpret_cast<PVOID*>(&info)), STATUS_SUCCESS);
  ULONG id = 0x1234;
  EXPECT_EQ(info->GetConnectionId(&id), STATUS_SUCCESS);
  EXPECT_EQ(id, 0x1234u);
  info->Release();
}

TEST_F(MiniportWaveRT, FacesAndQueries) {
  AddEngine(STREAM_ENGINE_RENDER, {Extensible(2, 48000, 16)});
  ASSERT_EQ(NewMiniport(), STATUS_SUCCESS);
  const GUID* answered[] = {&IID_IUnknown,        &IID_IMiniport,
                            &IID_IMiniportWaveRT, &IID_IMiniportAudioSignalProcessing,
                            &IID_ISubdeviceInfo,  &IID_IPowerNotify};
  for (const GUID* iid : answered) {
    // Query returns a counted interface, so each answer is released at once. A null result means
    // the interface is not offered.
    PUNKNOWN face = unit_test::Query<IUnknown>(miniport_, *iid);
    ASSERT_NE(face, nullptr);
    face->Release();
  }
  EXPECT_EQ(unit_test::Query<IUnknown>(miniport_, IID_IMiniportTopology), nullptr);
  EXPECT_EQ(unit_test::Query<IUnknown>(miniport_, IID_IStreamEngine), nullptr);

  DEVICE_DESCRIPTION description;
  // Filling the structure with a nonzero pattern makes the FALSE and zero checks meaningful:
  // Dma64BitAddresses and DmaChannel pass only if GetDeviceDescription clears them.
  std::memset(&description, 0xCC, sizeof(description));
  EXPECT_EQ(miniport_->GetDeviceDescription(&description), STATUS_SUCCESS);
  EXPECT_TRUE(description.Master);
  EXPECT_TRUE(description.ScatterGather);
  EXPECT_TRUE(description.Dma32BitAddresses);
  EXPECT_FALSE(description.Dma64BitAddresses);
  EXPECT_EQ(description.InterfaceType, PCIBus);
  // 0xFFFFFE is 16777214 bytes, two below 16 MiB.
  EXPECT_EQ(description.MaximumLength, 0xFFFFFEu);
  EXPECT_EQ(description.DmaChannel, 0u);

  // Power: device states 1 to 4 are kept, anything else ignored.
  PPOWERNOTIFY power = unit_test::Query<IPowerNotify>(miniport_, IID_IPowerNotify);
  // Device states are numbered from PowerDeviceD0, which is 1, to PowerDeviceD3, which is 4. A new
  // miniport therefore starts out as fully powered.
  EXPECT_EQ(Miniport()->PowerState(), 1u);
  // 0 is PowerDeviceUnspecified and 5 is PowerDeviceMaximum, neither of them a real state. They
  // sit between two valid states, and the last valid one, 2, is what PowerState reports.
  for (ULONG state : {4u, 0u, 5u, 2u}) {
    POWER_STATE s;
    s.DeviceState = DEVICE_POWER_STATE(state);
    power->PowerChangeNotify(s);
  }
  EXPECT_EQ(Miniport()->PowerState(), 2u);
  power->Release();
}

// The count works both ways: on entry it is the capacity of the array, on return the number of
// modes. A null array asks for the number and succeeds, while an array with too little room fails
// but still reports the 1 that is needed. Pin 1, the bridge, has no modes.
TEST_F(MiniportWaveRT, GetModes) {
  AddEngine(STREAM_ENGINE_RENDER, {Extensible(2, 48000, 16)});
  ASSERT_EQ(NewMiniport(), STATUS_SUCCESS);
  auto* modes = unit_test::Query<IMiniportAudioSignalProcessing>(miniport_, IID_IMiniportAudioSignalProcessing);
  GUID array[2] = {};
  ULONG count = 0;
  EXPECT_EQ(modes->GetModes(0, array, nullptr), STATUS_INVALID_PARAMETER);
  count = 2;
  EXPECT_EQ(modes->GetModes(1, array, &count), STATUS_NOT_SUPPORTED);
  count = 0;
  EXPECT_EQ(modes->GetModes(0, array, &count), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 1u);
  count = 0;
  EXPECT_EQ(modes->GetModes(0, nullptr, &count), STATUS_SUCCESS);
  EXPECT_EQ(count, 1u);
  // More room than needed: the count comes back as 1, the entries written, and not as the capacity
  // passed in.
  count = 2;
  EXPECT_EQ(modes->GetModes(0, array, &count), STATUS_SUCCESS);
  EXPECT_EQ(count, 1u);
  EXPECT_TRUE(IsEqualGUID(array[0], AUDIO_SIGNALPROCESSINGMODE_DEFAULT));
  modes->Release();
}

// Calls the handler from the filter's automation table directly, with a request filled in the way
// port class would do it. MajorTarget has to be the miniport, since the handler is a plain
// function and has no other route to the object.
TEST_F(MiniportWaveRT, CapabilityProperty) {
  AddEngine(STREAM_ENGINE_RENDER, {Extensible(2, 48000, 16)});
  HAL_CAPS caps{};
  caps.Flags = 0x55;
  caps.AsioWord = HAL_CAPS_ASIO;
  hal_->SetCaps(caps);
  ASSERT_EQ(NewMiniport(), STATUS_SUCCESS);
  const PCPROPERTY_ITEM& item = Description()->AutomationTable->Properties[0];
  HAL_CAPS value{};
  PCPROPERTY_REQUEST request{};
  request.MajorTarget = miniport_;
  request.PropertyItem = &item;
  request.Verb = KSPROPERTY_TYPE_GET;
  request.Value = &value;
  // One byte short of the 32 the handler asks for. The request is refused as a whole, with no
  // partial copy reported as success.
  request.ValueSize = 31;
  EXPECT_EQ(item.Handler(&request), STATUS_INVALID_DEVICE_REQUEST);
  request.ValueSize = 32;
  EXPECT_EQ(item.Handler(&request), STATUS_SUCCESS);
  EXPECT_EQ(request.ValueSize, 32u);
  EXPECT_EQ(value.Flags, 0x55u);
  EXPECT_EQ(value.AsioWord, ULONG(HAL_CAPS_ASIO));
}

// ---- Intersection ---------------------------------------------------------------------

KSDATARANGE_AUDIO ClientRange(const GUID& specifier, ULONG channels, ULONG minBits, ULONG maxBits, ULONG minRate,
                              ULONG maxRate, const GUID& sub = KSDATAFORMAT_SUBTYPE_PCM) {
  // Zero-initialised, so Flags is 0 and the range does not announce an attribute list behind it.
  // FormatSize starts out as the full 88 bytes; the intersection test overwrites it per case.
  KSDATARANGE_AUDIO r{};
  r.DataRange.FormatSize = sizeof(r);
  r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  r.DataRange.SubFormat = sub;
  r.DataRange.Specifier = specifier;
  r.MaximumChannels = channels;
  r.MinimumBitsPerSample = minBits;
  r.MaximumBitsPerSample = maxBits;
  r.MinimumSampleFrequency = minRate;
  r.MaximumSampleFrequency = maxRate;
  return r;
}

// One call of DataRangeIntersection and its outcome. The client's range is matched against the
// first range the miniport builds from the engine formats.
struct IntersectionCase {
  const char* label;
  std::vector<WAVEFORMATEXTENSIBLE> engine;
  KSDATARANGE_AUDIO client;
  // Replaces FormatSize in the client's range: 88 for a complete audio range, 64 for the header
  // alone. The header alone is enough with a wildcard specifier, where the audio fields are not
  // needed, and is rejected with the WAVEFORMATEX one.
  ULONG clientSize;
  // 0 makes the test pass a null buffer, which is the question for the size. The answer is
  // STATUS_BUFFER_OVERFLOW with 104, that is 64 bytes of KSDATAFORMAT plus 40 of
  // WAVEFORMATEXTENSIBLE.
  ULONG outputLength;
  NTSTATUS status;
  ULONG outLength;              // checked when not 0
  WAVEFORMATEXTENSIBLE result;  // checked on success
  // The SampleSize expected in the answer. A specific match gives bytes per frame, such as 2
  // channels of 3 bytes = 6 or 2 of 2 = 4, while a wildcard match gives 0.
  ULONG sampleSize;
};

// The proposal takes the smaller of the two maxima for each property and must then be a format the
// engine lists. 8 channels/32 bits/192 kHz against 2/24/96 kHz gives 2/24/96 kHz, which is listed.
// A mono client at up to 48 kHz/16 gives 1/16/48 kHz, which is not, so there is no match even
// though the ranges overlap.
TEST_F(MiniportWaveRT, DataRangeIntersection) {
  const std::vector<WAVEFORMATEXTENSIBLE> three = {Extensible(2, 44100, 16), Extensible(2, 48000, 16),
                                                   Extensible(2, 96000, 24)};
  // The range built from these reaches 24 bits and 96 kHz, but no single format has both. That
  // separates a range overlap from a format that really exists.
  const std::vector<WAVEFORMATEXTENSIBLE> noTop = {Extensible(2, 96000, 16), Extensible(2, 48000, 24)};
  const GUID& wild = KSDATAFORMAT_SPECIFIER_WILDCARD;
  const GUID& wfx = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  // Valid in every field but the major format. The analog GUID serves merely as a value that is
  // not the audio type.
  KSDATARANGE_AUDIO video = ClientRange(wfx, 2, 16, 16, 48000, 48000);
  video.DataRange.MajorFormat = KSDATAFORMAT_SUBTYPE_ANALOG;
  const IntersectionCase cases[] = {
      {"wildcard: the size first", three, ClientRange(wild, 0, 0, 0, 0, 0), 88, 0, STATUS_BUFFER_OVERFLOW, 104, {}, 0},
      {"wildcard: too small", three, ClientRange(wild, 0, 0, 0, 0, 0), 88, 103, STATUS_BUFFER_TOO_SMALL, 0, {}, 0},
      {"wildcard: the engine's format at my maxima", three, ClientRange(wild, 0, 0, 0, 0, 0), 64, 104, STATUS_SUCCESS,
       104, Extensible(2, 96000, 24), 0},
      {"8 channels to 192 kHz: the listed 2-channel 24-bit 96 kHz format", three,
       ClientRange(wfx, 8, 8, 32, 8000, 192000), 88, 104, STATUS_SUCCESS, 104, Extensible(2, 96000, 24), 6},
      {"8 channels to 192 kHz: maxima not listed together",
       noTop,
       ClientRange(wfx, 8, 8, 32, 8000, 192000),
       88,
       104,
       STATUS_NO_MATCH,
       0,
       {},
       0},
      {"a client narrower than my range",
       three,
       ClientRange(wfx, 1, 16, 16, 8000, 48000),
       88,
       104,
       STATUS_NO_MATCH,
       0,
       {},
       0},
      {"a client at 2/16/48", three, ClientRange(wfx, 2, 16, 16, 8000, 48000), 88, 104, STATUS_SUCCESS, 104,
       Extensible(2, 48000, 16), 4},
      {"DirectSound",
       three,
       ClientRange(KSDATAFORMAT_SPECIFIER_DSOUND, 2, 16, 16, 48000, 48000),
       88,
       104,
       STATUS_NOT_SUPPORTED,
       0,
       {},
       0},
      {"not audio", three, video, 88, 104, STATUS_NO_MATCH, 0, {}, 0},
      {"a sub-format the engine lacks",
       three,
       ClientRange(wfx, 2, 32, 32, 48000, 48000, kFloat),
       88,
       104,
       STATUS_NO_MATCH,
       0,
       {},
       0},
      {"rates apart", three, ClientRange(wfx, 2, 16, 24, 8000, 22050), 88, 104, STATUS_NO_MATCH, 0, {}, 0},
      {"depths apart", three, ClientRange(wfx, 2, 32, 32, 8000, 192000), 88, 104, STATUS_NO_MATCH, 0, {}, 0},
      {"a bare range header",
       three,
       ClientRange(wfx, 2, 16, 16, 48000, 48000),
       64,
       104,
       STATUS_INVALID_PARAMETER,
       0,
       {},
       0},
      {"specific: the size first",
       three,
       ClientRange(wfx, 2, 16, 16, 48000, 48000),
       88,
       0,
       STATUS_BUFFER_OVERFLOW,
       104,
       {},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    AddEngine(STREAM_ENGINE_RENDER, c.engine);
    ASSERT_EQ(NewMiniport(), STATUS_SUCCESS);
    PKSDATARANGE mine = Description()->Pins[0].KsPinDescriptor.DataRanges[0];
    KSDATARANGE_AUDIO client = c.client;
    client.DataRange.FormatSize = c.clientSize;
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE out;
    // Bytes the miniport fails to write keep this pattern and show up in the comparison of the
    // whole wave format below.
    std::memset(&out, 0xEE, sizeof(out));
    ULONG outLength = 0;
    EXPECT_EQ(miniport_->DataRangeIntersection(0, &client.DataRange, mine, c.outputLength,
                                               c.outputLength ? &out : nullptr, &outLength),
              c.status);
    if (c.outLength) {
      EXPECT_EQ(outLength, c.outLength);
    }
    if (c.status == STATUS_SUCCESS) {
      EXPECT_EQ(out.DataFormat.FormatSize, 104u);
      EXPECT_EQ(out.DataFormat.SampleSize, c.sampleSize);
      EXPECT_TRUE(IsEqualGUID(out.DataFormat.MajorFormat, KSDATAFORMAT_TYPE_AUDIO));
      EXPECT_TRUE(IsEqualGUID(out.DataFormat.Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX));
      // Compares the complete structure, including valid bits, channel mask and sub-format. The
      // answer must equal the engine's listed format, not just agree in rate and depth. The
      // structure is packed, so no padding bytes take part.
      EXPECT_EQ(std::memcmp(&out.WaveFormatExt, &c.result, sizeof(c.result)), 0);
    }
    miniport_->Release();
    miniport_ = nullptr;
    Drop(hal_);
    hal_ = Create<TestHal>();
  }
}

// The wildcard is in the specifier, while the sub-format is still named as float. The answer
// carries the sub-format twice, in the KSDATAFORMAT header and in the wave format, and the two
// must agree.
TEST_F(MiniportWaveRT, WildcardOnAFloatRangeAnswersFloat) {
  AddEngine(STREAM_ENGINE_RENDER, {Extensible(2, 48000, 32, kFloat)});
  ASSERT_EQ(NewMiniport(), STATUS_SUCCESS);
  KSDATARANGE_AUDIO client = ClientRange(KSDATAFORMAT_SPECIFIER_WILDCARD, 0, 0, 0, 0, 0, kFloat);
  KSDATAFORMAT_WAVEFORMATEXTENSIBLE out{};
  ULONG outLength = 0;
  ASSERT_EQ(miniport_->DataRangeIntersection(0, &client.DataRange, Description()->Pins[0].KsPinDescriptor.DataRanges[0],
                                             sizeof(out), &out, &outLength),
            STATUS_SUCCESS);
  EXPECT_TRUE(IsEqualGUID(out.DataFormat.SubFormat, kFloat));
  EXPECT_TRUE(IsEqualGUID(out.WaveFormatExt.SubFormat, kFloat));
}

// ---- NewStream ----------------------------------------------------------------------------

class MiniportNewStream : public MiniportWaveRT {
 protected:
  // The base SetUp comes first because AddEngine needs hal_. Each test then starts with an
  // initialised miniport whose engine lists exactly one format, 48 kHz/16-bit stereo.
  void SetUp() override {
    MiniportWaveRT::SetUp();
    AddEngine(STREAM_ENGINE_RENDER, {Extensible(2, 48000, 16)});
    ASSERT_EQ(NewMiniport(), STATUS_SUCCESS);
    portStream_ = Create<FakePortStream>();
  }
  void TearDown() override {
    Drop(portStream_);
    MiniportWaveRT::TearDown();
  }
  // Opens a stream on pin 0 as render, the FALSE being the capture argument. On success the caller
  // owns a reference and has to release it, since an open stream blocks the next one.
  NTSTATUS New(PKSDATAFORMAT format, PMINIPORTWAVERTSTREAM* stream) {
    return miniport_->NewStream(stream, portStream_, 0, FALSE, format);
  }
  FakePortStream* portStream_ = nullptr;
};

// The accepted sizes are 64 + 18 = 82 for a plain WAVEFORMATEX, 64 + 40 = 104 for the extensible
// form, and 72 + 18 = 90 where 8 bytes lie between header and wave format. In the last case the
// header states 82 bytes, but the wave format's cbSize promises an extension that would lie beyond
// them.
TEST_F(MiniportNewStream, FormatSizesAndLayouts) {
  const WAVEFORMATEXTENSIBLE ext = Extensible(2, 48000, 16);
  // The same audio as ext in the short form: the tag becomes PCM and cbSize 0, as no extension
  // follows.
  WAVEFORMATEX plain = ext.Format;
  plain.wFormatTag = WAVE_FORMAT_PCM;
  plain.cbSize = 0;
  struct Case {
    const char* label;
    ULONG size;
    ULONG waveAt;
    bool plainWave;
    NTSTATUS status;
  } cases[] = {
      {"82: KSDATAFORMAT_WAVEFORMATEX", 82, 64, true, STATUS_SUCCESS},
      {"104: the extensible form", 104, 64, false, STATUS_SUCCESS},
      {"90: the wave format 72 bytes in", 90, 72, true, STATUS_SUCCESS},
      {"below 82", 81, 64, true, STATUS_INVALID_PARAMETER},
      {"another size", 96, 64, true, STATUS_INVALID_PARAMETER},
      {"82 claiming an extension it does not carry", 82, 64, false, STATUS_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    wavert_test::PinFormat f;
    PKSDATAFORMAT header = f.Header();
    header->FormatSize = c.size;
    header->MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    header->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    header->Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    if (c.plainWave) {
      std::memcpy(f.bytes + c.waveAt, &plain, sizeof(plain));
    } else {
      std::memcpy(f.bytes + c.waveAt, &ext, sizeof(ext));
    }
    PMINIPORTWAVERTSTREAM stream = nullptr;
    EXPECT_EQ(New(header, &stream), c.status);
    if (stream) {
      // 48000 frames of 2 channels with 2 bytes each make 192000 bytes per second. The value is
      // read from the stream's own format, so it shows that the wave format was found at the right
      // offset, including 72 for the 90-byte layout.
      EXPECT_EQ(static_cast<CMiniWaveRTStream*>(stream)->Format().Format.nAvgBytesPerSec, 192000u);
      // Needed before the next case: with this stream still open, NewStream would refuse with
      // STATUS_INVALID_DEVICE_REQUEST.
      stream->Release();
    }
  }
  // A format the engine does not list, and a non-audio major format.
  wavert_test::PinFormat other = MakePinFormat(Extensible(2, 44100, 16));
  PMINIPORTWAVERTSTREAM stream = nullptr;
  EXPECT_EQ(New(other.Header(), &stream), STATUS_INVALID_PARAMETER);
  wavert_test::PinFormat video = MakePinFormat(ext);
  video.Header()->MajorFormat = KSDATAFORMAT_SUBTYPE_ANALOG;
  EXPECT_EQ(New(video.Header(), &stream), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(stream, nullptr);
}

// The count follows the stream's lifetime: the last Release of the first stream takes it back to
// 0, and with that the same format opens again. The refused attempt must leave the output pointer
// null.
TEST_F(MiniportNewStream, OneStreamAtATime) {
  wavert_test::PinFormat f = MakePinFormat(Extensible(2, 48000, 16));
  PMINIPORTWAVERTSTREAM first = nullptr, second = nullptr;
  ASSERT_EQ(New(f.Header(), &first), STATUS_SUCCESS);
  EXPECT_EQ(Miniport()->StreamCount(), 1);
  EXPECT_EQ(New(f.Header(), &second), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(second, nullptr);
  first->Release();
  EXPECT_EQ(Miniport()->StreamCount(), 0);
  ASSERT_EQ(New(f.Header(), &second), STATUS_SUCCESS);
  second->Release();
}

// The attribute list behind a 104-byte format starts at byte 104 (already a
// multiple of 8).
struct AttributeCase {
  const char* label;
  // The size stated in the list header, which includes the 8 bytes of that header. One attribute
  // of 40 bytes makes 48 and two make 88.
  ULONG listSize;
  ULONG count;
  std::vector<std::pair<GUID, ULONG>> attributes;  // id and stated size
  NTSTATUS status;
};

// A mode attribute is 40 bytes, a 24-byte KSATTRIBUTE plus a 16-byte mode GUID. Both Size and
// Count come from the caller, so Count must not carry the walk past Size: a count of 1000000 in a
// 48-byte list has to end in an error after the first attribute. A list of 8 bytes with no entries
// is valid, whereas 4 bytes cannot even hold the header.
TEST_F(MiniportNewStream, AttributeListIsWalkedInsideItsStatedSize) {
  const GUID& mode = KSATTRIBUTEID_AUDIOSIGNALPROCESSING_MODE;
  const AttributeCase cases[] = {
      {"one mode attribute", 48, 1, {{mode, 40}}, STATUS_SUCCESS},
      {"two mode attributes", 88, 2, {{mode, 40}, {mode, 40}}, STATUS_SUCCESS},
      {"an unknown attribute", 48, 1, {{KSDATAFORMAT_SUBTYPE_PCM, 40}}, STATUS_NOT_SUPPORTED},
      {"a mode attribute of the wrong size", 48, 1, {{mode, 24}}, STATUS_INVALID_PARAMETER},
      {"a count beyond the list", 48, 1000000, {{mode, 40}}, STATUS_INVALID_PARAMETER},
      {"a list shorter than its one attribute", 30, 1, {{mode, 40}}, STATUS_INVALID_PARAMETER},
      {"a list shorter than its own header", 4, 0, {}, STATUS_INVALID_PARAMETER},
      {"an empty list", 8, 0, {}, STATUS_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    wavert_test::PinFormat f = MakePinFormat(Extensible(2, 48000, 16));
    // Announces that an attribute list follows the format, which is what makes the miniport look
    // behind byte 104.
    f.Header()->Flags = KSDATAFORMAT_ATTRIBUTES;
    auto* list = reinterpret_cast<KSMULTIPLE_ITEM*>(f.bytes + 104);
    list->Size = c.listSize;
    list->Count = c.count;
    ULONG at = 104 + sizeof(KSMULTIPLE_ITEM);
    for (const auto& a : c.attributes) {
      auto* attribute = reinterpret_cast<KSATTRIBUTE_AUDIOSIGNALPROCESSING_MODE*>(f.bytes + at);
      attribute->AttributeHeader.Size = a.second;
      attribute->AttributeHeader.Attribute = a.first;
      attribute->SignalProcessingMode = AUDIO_SIGNALPROCESSINGMODE_DEFAULT;
      // The step is the real size of an entry and not the stated one, so the case that claims 24
      // bytes still has a complete attribute in memory.
      at += 40;
    }
    PMINIPORTWAVERTSTREAM stream = nullptr;
    EXPECT_EQ(New(f.Header(), &stream), c.status);
    if (stream) stream->Release();
  }
}

TEST_F(MiniportNewStream, StreamAllocationFailure) {
  wavert_test::PinFormat f = MakePinFormat(Extensible(2, 48000, 16));
  // Switched on after SetUp has built the miniport, so the failure hits what NewStream allocates
  // under this tag. It stays on until the call with false.
  km::test::FailTag(TAG_WAVERT);
  PMINIPORTWAVERTSTREAM stream = nullptr;
  EXPECT_EQ(New(f.Header(), &stream), STATUS_INSUFFICIENT_RESOURCES);
  km::test::FailTag(TAG_WAVERT, false);
  EXPECT_EQ(stream, nullptr);
  // The failed attempt must not leave the miniport marked as in use, or later streams would be
  // refused although none exists.
  EXPECT_FALSE(Miniport()->IsStreamOpen());
  EXPECT_EQ(Miniport()->StreamCount(), 0);
}

// The adapter's functional device object as far as the miniport reads it: the
// adapter's record behind port-class's area of the extension.
struct AdapterDevice {
  DRIVER_EXTENSION driverExtension{};
  DRIVER_OBJECT driver{};
  DEVICE_OBJECT device{};
  alignas(16) UCHAR extension[PORT_CLASS_DEVICE_EXTENSION_SIZE + sizeof(ADAPTER_EXTENSION)] = {};
  // The objects are linked through pointers into this very instance, so it must not be copied or
  // moved, and it has to outlive the abstraction and miniport that use the device.
  AdapterDevice() {
    driverExtension.AddDevice = AddDevice;
    driver.DriverExtension = &driverExtension;
    device.DriverObject = &driver;
    device.DeviceExtension = extension;
    Record()->FunctionalDeviceObject = &device;
    // The record starts as zeroed bytes. The mutex has to be initialised before the miniport or
    // the test waits on it.
    KeInitializeMutex(&Record()->AdapterMutex, 0);
  }
  PADAPTER_EXTENSION Record() {
    return reinterpret_cast<PADAPTER_EXTENSION>(extension + PORT_CLASS_DEVICE_EXTENSION_SIZE);
  }
};

// Makes the inherited device object settable, so that a test can place the abstraction on an
// AdapterDevice without a real device.
class DeviceHal : public TestHal {
 public:
  explicit DeviceHal(PUNKNOWN outer) : TestHal(outer) {}
  void SetDevice(PDEVICE_OBJECT device) { m_DeviceObject = device; }
};

// The miniport's last Release blocks for as long as its stream exists, so it runs on a second
// thread while the test thread watches the mutex and then lets the stream go. The miniport is a
// local one: the fixture's miniport_ stays in place for TearDown, and the release here is not
// repeated.
TEST_F(MiniportNewStream, DestructorWaitsForTheStreamUnderTheAdapterMutex) {
  AdapterDevice adapter;
  // A hardware abstraction on the adapter's device object, with the fixture's engine.
  auto* hal = Create<DeviceHal>();
  PSTREAMENGINE engine = nullptr;
  ASSERT_EQ(hal_->GetStreamEngine(0, &engine), STATUS_SUCCESS);
  ASSERT_EQ(hal->AddStreamEngine(engine), STATUS_SUCCESS);
  hal->SetDevice(&adapter.device);
  PUNKNOWN unknown = nullptr;
  ASSERT_EQ(CreateMiniportWaveRT(&unknown, CLSID_PortWaveRT, nullptr, NonPagedPoolNx, 0), STATUS_SUCCESS);
  PMINIPORTWAVERT miniport = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_IMiniportWaveRT, reinterpret_cast<PVOID*>(&miniport)), STATUS_SUCCESS);
  unknown->Release();
  ASSERT_EQ(miniport->Init(static_cast<PAUDIOHAL>(hal), nullptr, port_), STATUS_SUCCESS);
  Drop(hal);

  wavert_test::PinFormat f = MakePinFormat(Extensible(2, 48000, 16));
  PMINIPORTWAVERTSTREAM stream = nullptr;
  ASSERT_EQ(miniport->NewStream(&stream, portStream_, 0, FALSE, f.Header()), STATUS_SUCCESS);
  // Set on the release thread and read on the test thread, hence atomic. It turns true only once
  // Release has returned.
  std::atomic<bool> gone{false};
  {
    unit_test::SystemThread release([&] {
      miniport->Release();
      gone = true;
    });
    // The last release waits for the stream, holding the adapter mutex meanwhile.
    LARGE_INTEGER now;
    // A zero timeout makes each wait a poll. STATUS_TIMEOUT then means that another thread owns
    // the mutex. The poll has to run on a different thread from the owner, because a kernel mutex
    // can be acquired again by the thread that holds it.
    now.QuadPart = 0;
    ASSERT_TRUE(unit_test::Eventually([&] {
      if (KeWaitForSingleObject(&adapter.Record()->AdapterMutex, Executive, KernelMode, FALSE, &now) ==
          STATUS_TIMEOUT) {
        return true;
      }
      // The mutex must go back at once, or the release thread could not take it and the condition
      // would not come true.
      KeReleaseMutex(&adapter.Record()->AdapterMutex, FALSE);  // taken before the release thread got there
      return false;
    }));
    // The mutex is held and Release has not returned, so the destructor is waiting. Releasing the
    // stream next is what lets it finish.
    EXPECT_FALSE(gone);
    stream->Release();
  }
  // Relies on the inner scope: the SystemThread object ends there, and its thread must have
  // finished by then.
  EXPECT_TRUE(gone);
  // The mutex was released with the miniport.
  LARGE_INTEGER now;
  now.QuadPart = 0;
  // With a zero timeout this succeeds only if the mutex is free. Success also makes this thread
  // the owner, so the release below is required.
  ASSERT_EQ(KeWaitForSingleObject(&adapter.Record()->AdapterMutex, Executive, KernelMode, FALSE, &now), STATUS_SUCCESS);
  KeReleaseMutex(&adapter.Record()->AdapterMutex, FALSE);
}

}  // namespace
