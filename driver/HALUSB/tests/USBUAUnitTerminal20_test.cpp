// The UAC 2.0 terminal objects: the jack and terminal-type protocol by class
// requests, the jack records and their colours, the selectable types each selected
// on the device while its jacks are read, the starting type (with the UAC 1.0
// terminal beside it), the jacks of a type that is not current, and the changes the
// device reports, against simulated UAC 2.0 devices whose request log is checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "USBUAUnit20Fixture.h"
#include "USBUAUnitTerminal.h"
#include "USBUAUnitTerminal10.h"
#include "USBUAUnitTerminal20.h"
#include "USBUAUnitTerminalType.h"
#include "UnitTestSupport.h"
#include "km/testapi.h"
#include "km/io_test.h"
#include "usbdevices/uac.h"

namespace {

using namespace usbdevices;
using unit_test::Create;
using unit_test::Drop;
using usb20_test::Kinds;
using usb20_test::Sources;
using usb20_test::Units;
using usb_test::Request;
using usb_test::Requests;

constexpr UCHAR kClock = 10;
constexpr UCHAR kStreamIn = 1;
constexpr UCHAR kOutput = 3;
constexpr UCHAR kMicrophone = 4;
constexpr USHORT kAt = kOutput << 8;  // wIndex of the output terminal's requests
constexpr USHORT kMicAt = kMicrophone << 8;

using Entry = std::array<std::uint8_t, 8>;
// Front left and right, no presence detection, green, 1/8" jack, rear, primary box.
constexpr Entry kSpeakerJack = {0x03, 0x00, 0x00, 0x00, 0x00, 0x41, 0x01, 0x02};
// Front left / front right with presence detection, black and grey.
constexpr Entry kHeadphoneLeft = {0x01, 0x00, 0x00, 0x00, 0x00, 0x10, 0x01, 0x13};
constexpr Entry kHeadphoneRight = {0x02, 0x00, 0x00, 0x00, 0x00, 0x20, 0x01, 0x13};

ConfigBuilder TerminalDevice20(USHORT outputType = kTermSpeaker) {
  return usb20_test::Uac2Control()
      .Uac2ClockSource(kClock, 0x01, 0x07)
      .Uac2InputTerminal(kStreamIn, kTermUsbStreaming, kClock, 2, 0x3)
      .Uac2OutputTerminal(kOutput, outputType, kStreamIn, kClock)
      .Uac2InputTerminal(kMicrophone, kTermMicrophone, kClock, 1, 0x4)
      .Uac2OutputTerminal(6, kTermUsbStreaming, kMicrophone, kClock);
}

ConfigBuilder TerminalDevice10() {
  return ConfigBuilder()
      .Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
      .Uac1Header({})
      .Uac1InputTerminal(kStreamIn, kTermUsbStreaming, 2, 0x3)
      .Uac1OutputTerminal(kOutput, kTermSpeaker, kStreamIn);
}

AudioDevice::TerminalJacks SpeakersAndHeadphones() {
  AudioDevice::TerminalJacks jacks;
  jacks.jacksByType[kTermSpeaker] = {kSpeakerJack};
  jacks.jacksByType[kTermHeadphones] = {kHeadphoneLeft, kHeadphoneRight};
  jacks.connectedMask = 0x1;
  jacks.selectableTypes = {kTermSpeaker, kTermHeadphones};
  jacks.currentType = kTermSpeaker;
  return jacks;
}

class Terminal20Test : public usb20_test::Unit20Fixture {
 protected:
  void TearDown() override {
    DropUnits();
    Unit20Fixture::TearDown();
  }
  void DropUnits() {
    Drop(output_);
    Drop(output10_);
    Drop(input_);
    output_ = nullptr;
    output10_ = nullptr;
    input_ = nullptr;
  }
  void Again() {
    DropUnits();
    Replug();
    km::io::test::ResetRegistry();
  }

  void PlugWith(AudioDevice::TerminalJacks jacks, USHORT outputType = kTermSpeaker) {
    Plug20(TerminalDevice20(outputType), [&](AudioDevice& a) { a.SetTerminalJacks(kOutput, jacks); });
  }
  NTSTATUS BuildOutput() {
    output_ = Create<CUSB20OutputTerminalUnit>(0u);
    const Bytes d = Descriptor(3, kOutput);
    return output_->InitOutputTerminal20(d.data(), Device(), Hal());
  }
  NTSTATUS BuildInput(UCHAR id) {
    input_ = Create<CUSB20InputTerminalUnit>(0u);
    const Bytes d = Descriptor(2, id);
    return input_->InitInputTerminal20(d.data(), Device(), Hal());
  }
  std::vector<PAUDIOUNIT> UnitsOfKind(CUSBUnit* owner, ULONG kind) {
    std::vector<PAUDIOUNIT> units;
    for (PAUDIOUNIT unit : Units(owner)) {
      if (unit->GetUnitType() == kind) units.push_back(unit);
    }
    return units;
  }
  CUSBTerminalTypeUnit* TypeUnit() {
    auto units = UnitsOfKind(output_, UnitKindTerminalType);
    return units.size() == 1 ? static_cast<CUSBTerminalTypeUnit*>(units[0]) : nullptr;
  }
  ULONG Current(PTERMINALCONTROL terminal) {
    ULONG type = 0xFF;
    EXPECT_EQ(terminal->GetTerminalTypeCurrentValue(&type), STATUS_SUCCESS);
    return type;
  }

  static Request Select() { return {0x21, 0x01, 0x0800, kAt, 2}; }
  static Request ReadCurrent() { return {0xA1, 0x01, 0x0800, kAt, 2}; }
  static Request ListCount() { return {0xA1, 0x02, 0x0800, kAt, 2}; }
  static Request List(USHORT types) { return {0xA1, 0x02, 0x0800, kAt, USHORT(types * 6 + 2)}; }
  static Request JackHead() { return {0xA1, 0x01, 0x02FF, kAt, 9}; }
  static Request Jacks(USHORT count) { return {0xA1, 0x01, 0x02FF, kAt, USHORT(count * 8 + 1)}; }
  static Request Mask() { return {0xA1, 0x01, 0x0200, kAt, 6}; }

  // The USB types sent by the select requests of the log, in order (both versions).
  std::vector<USHORT> Selected() {
    std::vector<USHORT> types;
    for (const auto& r : Model().Router().Log()) {
      if ((r.setup.bmRequestType & 0x80) == 0 && r.setup.wValue == 0x0800 && r.outData.size() == 2) {
        types.push_back(USHORT(r.outData[0] | r.outData[1] << 8));
      }
    }
    return types;
  }

  CUSB20OutputTerminalUnit* output_ = nullptr;
  CUSB10OutputTerminalUnit* output10_ = nullptr;
  CUSB20InputTerminalUnit* input_ = nullptr;
};

// Two selectable types: each is selected while its jacks are read, the current one
// last; one output-terminal unit per type and a terminal-type unit feeding both.
TEST_F(Terminal20Test, EachSelectableTypeIsSelectedWhileItsJacksAreReadThenTheCurrentOne) {
  PlugWith(SpeakersAndHeadphones());
  ASSERT_EQ(BuildOutput(), STATUS_SUCCESS);
  EXPECT_EQ(output_->GetUnitId(), kOutput);
  EXPECT_EQ(output_->GetUnitType(), 3u);
  EXPECT_EQ(Sources(output_), (std::vector<ULONG>{kStreamIn}));
  EXPECT_EQ(Requests(Model()), (std::vector<Request>{ReadCurrent(), ListCount(), List(2), Select(), JackHead(),
                                                     Jacks(1), Select(), JackHead(), Jacks(2), Select(), Mask()}));
  EXPECT_EQ(Selected(), (std::vector<USHORT>{kTermSpeaker, kTermHeadphones, kTermSpeaker}));
  EXPECT_EQ(Audio().TerminalCurrentType(kOutput), kTermSpeaker);

  ULONG count = 0;
  EXPECT_EQ(output_->GetTerminalTypeCount(&count), STATUS_SUCCESS);
  EXPECT_EQ(count, 2u);
  ULONG types[2] = {};
  EXPECT_EQ(output_->GetTerminalTypeValueArray(types), STATUS_SUCCESS);
  EXPECT_EQ(types[0], 1u);
  EXPECT_EQ(types[1], 2u);
  EXPECT_EQ(Current(output_), 1u);
  EXPECT_EQ(Kinds(output_), (std::vector<ULONG>{UnitKindTerminalType, UnitKindOutputTerminal, UnitKindOutputTerminal}));
  CUSBTerminalTypeUnit* typeUnit = TypeUnit();
  ASSERT_NE(typeUnit, nullptr);
  for (PAUDIOUNIT unit : UnitsOfKind(output_, UnitKindOutputTerminal)) {
    EXPECT_EQ(Sources(unit), (std::vector<ULONG>{typeUnit->GetUnitId()}));
  }
  ULONG jacks = 0;
  EXPECT_EQ(output_->GetJackCount(&jacks, 1), STATUS_SUCCESS);
  EXPECT_EQ(jacks, 2u);
  ULONG clock = 0;
  EXPECT_EQ(output_->GetClockSourceId(&clock), STATUS_SUCCESS);
  EXPECT_EQ(clock, kClock);
  EXPECT_EQ(output_->GetClockSourceId(nullptr), STATUS_INVALID_PARAMETER);

  // Windows selects headphones: the device is told, the type saved, the units follow.
  Model().Router().ClearLog();
  EXPECT_EQ(output_->SetTerminalTypeValue(2), STATUS_SUCCESS);
  EXPECT_EQ(Selected(), std::vector<USHORT>{kTermHeadphones});
  EXPECT_EQ(Audio().TerminalCurrentType(kOutput), kTermHeadphones);
  EXPECT_EQ(Setting32(u"UACUnit03"), 2u);
  EXPECT_EQ(output_->SetTerminalTypeValue(13), STATUS_UNSUCCESSFUL) << "not a listed type";
}

// A count below two or above five builds no list: the descriptor's one type.
TEST_F(Terminal20Test, TypeCountsOutsideTwoToFiveLeaveTheDescriptorsOneType) {
  struct Case {
    const char* label;
    std::vector<std::uint16_t> listed;
  } cases[] = {
      {"no list", {}},
      {"a list of one", {kTermHeadphones}},
      {"a list of six", {kTermSpeaker, kTermHeadphones, kTermHeadset, 0x0304, 0x0305, 0x0307}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    AudioDevice::TerminalJacks jacks = SpeakersAndHeadphones();
    jacks.selectableTypes = c.listed;
    PlugWith(jacks);
    ASSERT_EQ(BuildOutput(), STATUS_SUCCESS);
    EXPECT_EQ(Requests(Model()), (std::vector<Request>{ReadCurrent(), ListCount(), JackHead(), Jacks(1), Mask()}));
    ULONG count = 0;
    EXPECT_EQ(output_->GetTerminalTypeCount(&count), STATUS_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(TypeUnit(), nullptr);
    EXPECT_EQ(Current(output_), 1u);
    Again();
  }
}

// The starting type by "INITOTTYPEBYSEL", the saved "UACUnit03" value and the
// device's current type, for the UAC 1.0 and the UAC 2.0 output terminal: a saved
// type wins in UAC 2.0 only.
TEST_F(Terminal20Test, StartingTypeByInitialTypeBySelectionSavedTypeAndClassVersion) {
  struct Case {
    const char* label;
    std::optional<ULONG> bySelection;
    std::optional<ULONG> saved;
    std::uint16_t device;
    bool readFails;
    ULONG uac1, uac2;
  } cases[] = {
      {"by selection, saved speakers, device on headphones", 1, 1, kTermHeadphones, false, 2, 1},
      {"by selection, nothing saved, device on headphones", 1, std::nullopt, kTermHeadphones, false, 2, 2},
      {"saved headphones, device on speakers", std::nullopt, 2, kTermSpeaker, false, 2, 2},
      {"by selection 0, saved headphones, device on speakers", 0, 2, kTermSpeaker, false, 2, 2},
      {"nothing set, device on headphones", std::nullopt, std::nullopt, kTermHeadphones, false, 1, 1},
      {"by selection, nothing saved, the read fails", 1, std::nullopt, kTermHeadphones, true, 1, 1},
      {"by selection, saved headphones, the read fails", 1, 2, kTermSpeaker, true, 2, 2},
  };
  for (const Case& c : cases) {
    for (int version : {1, 2}) {
      SCOPED_TRACE(testing::Message() << c.label << ", UAC " << version);
      AudioDevice::TerminalJacks jacks = SpeakersAndHeadphones();
      jacks.currentType = c.device;
      if (version == 1) {
        config_ = TerminalDevice10().Build();
        auto model = usb_test::MakeDevice(TerminalDevice10());
        model->SetTerminalJacks(kOutput, jacks);
        PlugStarted(std::move(model));
      } else {
        PlugWith(jacks);
      }
      if (c.bySelection) SaveSetting32(u"INITOTTYPEBYSEL", *c.bySelection);
      if (c.saved) SaveSetting32(u"UACUnit03", *c.saved);
      if (c.readFails) {
        Model().Router().Fail(RequestMatch(version == 1 ? 0xC1 : 0xA1, version == 1 ? 0x81 : 0x01, 0x0800), 1);
      }
      const Bytes d = Descriptor(3, kOutput);
      PTERMINALCONTROL terminal;
      if (version == 1) {
        output10_ = Create<CUSB10OutputTerminalUnit>(0u);
        ASSERT_EQ(output10_->InitOutputTerminal10(d.data(), Device(), Hal()), STATUS_SUCCESS);
        terminal = output10_;
      } else {
        output_ = Create<CUSB20OutputTerminalUnit>(0u);
        ASSERT_EQ(output_->InitOutputTerminal20(d.data(), Device(), Hal()), STATUS_SUCCESS);
        terminal = output_;
      }
      const ULONG expected = version == 1 ? c.uac1 : c.uac2;
      EXPECT_EQ(Current(terminal), expected);
      // The last select puts the device on the starting type.
      ASSERT_FALSE(Selected().empty());
      EXPECT_EQ(Selected().back(), expected == 2 ? kTermHeadphones : kTermSpeaker);
      EXPECT_EQ(Audio().TerminalCurrentType(kOutput), expected == 2 ? kTermHeadphones : kTermSpeaker);
      Again();
    }
  }
}

// A communication speaker the device lists or reports keeps its code (19) in UAC
// 2.0; UAC 1.0 makes it speakers.
TEST_F(Terminal20Test, ACommunicationSpeakerFromTheDeviceKeepsItsCode) {
  AudioDevice::TerminalJacks jacks = SpeakersAndHeadphones();
  jacks.selectableTypes = {0x0306, kTermHeadphones};
  jacks.jacksByType[0x0306] = {kSpeakerJack};
  jacks.currentType = 0x0306;
  PlugWith(jacks);
  SaveSetting32(u"INITOTTYPEBYSEL", 1);
  ASSERT_EQ(BuildOutput(), STATUS_SUCCESS);
  ULONG types[2] = {};
  EXPECT_EQ(output_->GetTerminalTypeValueArray(types), STATUS_SUCCESS);
  EXPECT_EQ(types[0], 19u);
  EXPECT_EQ(types[1], 2u);
  EXPECT_EQ(Current(output_), 19u);
}

// The jacks of the type that is current follow the connection mask; those of the
// other type follow "SetJackConnect" and cost no request.
TEST_F(Terminal20Test, JacksOfATypeThatIsNotCurrentFollowSetJackConnect) {
  for (std::optional<ULONG> setting : {std::optional<ULONG>(), std::optional<ULONG>(0), std::optional<ULONG>(5)}) {
    SCOPED_TRACE(setting ? int(*setting) : -1);
    PlugWith(SpeakersAndHeadphones());
    if (setting) SaveSetting32(u"SetJackConnect", *setting);
    ASSERT_EQ(BuildOutput(), STATUS_SUCCESS);
    Model().Router().ClearLog();
    JACK_RECORD jacks[2] = {};
    EXPECT_EQ(output_->GetJackDescription(sizeof(jacks), jacks, 1), STATUS_SUCCESS);
    const ULONG expected = setting && *setting ? 1 : 0;
    EXPECT_EQ(jacks[0].IsConnected, expected);
    EXPECT_EQ(jacks[1].IsConnected, expected);
    EXPECT_TRUE(Model().Router().Log().empty());
    // The current type's speaker jack has no presence detection: connected.
    JACK_RECORD speaker = {};
    EXPECT_EQ(output_->GetJackDescription(sizeof(speaker), &speaker, 0), STATUS_SUCCESS);
    EXPECT_EQ(speaker.IsConnected, 1u);
    EXPECT_EQ(Requests(Model()), std::vector<Request>{Mask()});
    Again();
  }
}

// A microphone's jacks, read with class requests and decoded with their colours;
// a mask of 0x3 connects every jack whose mapping holds front left or front right,
// and a jack without presence detection is connected whatever the mask says.
TEST_F(Terminal20Test, InputJacksDecodeWithTheirColoursAndFollowTheMask) {
  const ULONG colours[16] = {0,        0x000000, 0x808080, 0x0000FF, 0x00FF00, 0xFF0000, 0xFF8000, 0xFFFF00,
                             0x800080, 0xFF0080, 0,        0,        0,        0,        0xFFFFFF, 0};
  AudioDevice::TerminalJacks jacks;
  std::vector<Entry> entries;
  // Colour index i on jack i; mappings cycle front left, front right, both, centre.
  const std::uint32_t mappings[4] = {0x1, 0x2, 0x3, 0x4};
  for (std::uint8_t i = 0; i < 16; ++i) {
    const std::uint32_t m = mappings[i % 4];
    const std::uint8_t detection = i == 11 ? 0x02 : 0x00;  // jack 11: no presence detection
    entries.push_back({static_cast<std::uint8_t>(m), 0, 0, 0, 0, static_cast<std::uint8_t>(i << 4 | detection),
                       static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(0x21)});
  }
  jacks.jacksByType[0] = entries;
  jacks.connectedMask = 0x3;
  Plug20(TerminalDevice20(), [&](AudioDevice& a) { a.SetTerminalJacks(kMicrophone, jacks); });
  ASSERT_EQ(BuildInput(kMicrophone), STATUS_SUCCESS);
  EXPECT_EQ(input_->GetUnitId(), kMicrophone);
  EXPECT_EQ(input_->GetUnitType(), 2u);
  EXPECT_EQ(Kinds(input_), std::vector<ULONG>{UnitKindInputTerminal});
  const auto log = Requests(Model());
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], (Request{0xA1, 0x01, 0x02FF, kMicAt, 9}));
  EXPECT_EQ(log[1], (Request{0xA1, 0x01, 0x02FF, kMicAt, 16 * 8 + 1}));

  ULONG count = 0;
  EXPECT_EQ(input_->GetJackCount(&count, 0), STATUS_SUCCESS);
  ASSERT_EQ(count, 16u);
  Model().Router().ClearLog();
  JACK_RECORD records[16] = {};
  EXPECT_EQ(input_->GetJackDescription(sizeof(records), records, 0), STATUS_SUCCESS);
  EXPECT_EQ(Requests(Model()), (std::vector<Request>{{0xA1, 0x01, 0x0200, kMicAt, 6}}));
  for (ULONG i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].ChannelMapping, mappings[i % 4]);
    EXPECT_EQ(records[i].Color, colours[i]);
    EXPECT_EQ(records[i].ConnectionType, i);
    EXPECT_EQ(records[i].GeoLocation, 1u);
    EXPECT_EQ(records[i].GenLocation, 2u);
    EXPECT_EQ(records[i].PresenceDetection, i == 11 ? 0u : 1u);
    EXPECT_EQ(records[i].IsConnected, (mappings[i % 4] & 0x3) || i == 11 ? 1u : 0u);
  }
  ULONG clock = 0, type = 0;
  EXPECT_EQ(input_->GetClockSourceId(&clock), STATUS_SUCCESS);
  EXPECT_EQ(clock, kClock);
  EXPECT_EQ(input_->GetTerminalTypeCurrentValue(&type), STATUS_SUCCESS);
  EXPECT_EQ(type, 7u);  // a microphone
}

// A terminal without the jack protocol has no jacks and still builds.
TEST_F(Terminal20Test, ATerminalWithoutTheJackProtocolHasNoJacks) {
  Plug20(TerminalDevice20());
  ASSERT_EQ(BuildInput(kMicrophone), STATUS_SUCCESS);
  ULONG count = 9;
  EXPECT_EQ(input_->GetJackCount(&count, 0), STATUS_SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Requests(Model()), (std::vector<Request>{{0xA1, 0x01, 0x02FF, kMicAt, 9}}));
  ASSERT_EQ(BuildOutput(), STATUS_SUCCESS);
  EXPECT_EQ(output_->GetJackCount(&count, 0), STATUS_SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Current(output_), 1u);
}

// Changes the device reports: the output terminal follows its connector (2) and its
// type (8), the input terminal its connector on channel 0 only.
TEST_F(Terminal20Test, TheDeviceReportsConnectorAndTypeChanges) {
  PlugWith(SpeakersAndHeadphones());
  ASSERT_EQ(BuildOutput(), STATUS_SUCCESS);
  CUSBTerminalTypeUnit* typeUnit = TypeUnit();
  ASSERT_NE(typeUnit, nullptr);

  Model().Router().ClearLog();
  ULONG id = 0xEE;
  EXPECT_EQ(output_->CheckUpdateUnit(5, 0, &id), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(Model().Router().Log().empty());
  // The connector: no type read, the units re-read their jacks.
  EXPECT_EQ(output_->CheckUpdateUnit(2, 0, &id), STATUS_SUCCESS);
  const auto connector = Requests(Model());
  EXPECT_EQ(std::count(connector.begin(), connector.end(), ReadCurrent()), 0);
  EXPECT_NE(std::count(connector.begin(), connector.end(), Mask()), 0);
  EXPECT_EQ(id, 0xEEu) << "the output terminal names no unit";

  // The type: read, stored, saved, and the terminal-type unit takes it.
  Audio().ChangeTerminalTypeFromDevice(kOutput, kTermHeadphones);
  Model().Router().ClearLog();
  EXPECT_EQ(output_->CheckUpdateUnit(8, 0, &id), STATUS_SUCCESS);
  EXPECT_EQ(Requests(Model()).front(), ReadCurrent());
  EXPECT_EQ(Current(output_), 2u);
  EXPECT_EQ(Setting32(u"UACUnit03"), 2u);
  ULONG current = 0;
  EXPECT_EQ(typeUnit->GetTerminalTypeCurrentValue(&current), STATUS_SUCCESS);
  EXPECT_EQ(current, 2u);

  // A failing type read is returned at once.
  Model().Router().Fail(RequestMatch(0xA1, 0x01, 0x0800), 1);
  EXPECT_FALSE(NT_SUCCESS(output_->CheckUpdateUnit(8, 0, &id)));
  EXPECT_EQ(Current(output_), 2u);

  ASSERT_EQ(BuildInput(kMicrophone), STATUS_SUCCESS);
  const ULONG inputUnit = Units(input_)[0]->GetUnitId();
  struct Case {
    ULONG control, channel;
    NTSTATUS status;
  } cases[] = {{2, 0, STATUS_SUCCESS}, {2, 1, STATUS_UNSUCCESSFUL}, {8, 0, STATUS_UNSUCCESSFUL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.control << "/" << c.channel);
    id = 0xEE;
    EXPECT_EQ(input_->CheckUpdateUnit(c.control, c.channel, &id), c.status);
    EXPECT_EQ(id, NT_SUCCESS(c.status) ? inputUnit : 0xEEu);
  }
}

// Without memory for the per-type arrays or the jack records the terminal fails
// cleanly: nothing is left in the pool when the fixture ends.
// The device changes its jacks and its type while KS requests read the logical
// units: the refresh on one thread (the status thread's CheckUpdateUnit) and the
// reads on another never meet half a record, and each read is one the device
// reported (the ThreadSanitizer build runs this case).
TEST_F(Terminal20Test, JacksAndTypeRefreshedWhileTheUnitsAreRead) {
  PlugWith(SpeakersAndHeadphones());
  ASSERT_EQ(BuildOutput(), STATUS_SUCCESS);
  const std::vector<PAUDIOUNIT> outputs = UnitsOfKind(output_, UnitKindOutputTerminal);
  ASSERT_EQ(outputs.size(), 2u);
  CUSBTerminalTypeUnit* typeUnit = TypeUnit();
  ASSERT_NE(typeUnit, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    std::vector<JACK_RECORD> records(4);
    while (!stop) {
      for (PAUDIOUNIT unit : outputs) {
        auto* terminal = static_cast<CUSBOutputTerminalUnit*>(unit);
        ULONG count = 0;
        EXPECT_EQ(terminal->GetJackCount(&count, 0), STATUS_SUCCESS);
        ASSERT_LE(count, records.size());
        if (count == 0) continue;
        ASSERT_EQ(terminal->GetJackDescription(ULONG(count * sizeof(JACK_RECORD)), records.data(), 0),
                  STATUS_SUCCESS);
        for (ULONG j = 0; j < count; ++j) {
          EXPECT_LE(records[j].IsConnected, 1u);
          EXPECT_TRUE(records[j].ChannelMapping == 0x1 || records[j].ChannelMapping == 0x2 ||
                      records[j].ChannelMapping == 0x3)
              << records[j].ChannelMapping;
        }
        ULONG type = 0;
        EXPECT_EQ(terminal->GetTerminalTypeCurrentValue(&type), STATUS_SUCCESS);
      }
      ULONG current = 0;
      EXPECT_EQ(typeUnit->GetTerminalTypeCurrentValue(&current), STATUS_SUCCESS);
      EXPECT_TRUE(current == 1 || current == 2) << current;
      ++reads;
    }
  });
  ULONG id = 0;
  for (int i = 0; i < 400; ++i) {
    Audio().SetJackConnectedMask(kOutput, i % 2 ? 0x3 : 0x0, false);
    EXPECT_EQ(output_->CheckUpdateUnit(2, 0, &id), STATUS_SUCCESS);
    if (i % 10 == 0) {
      Audio().ChangeTerminalTypeFromDevice(kOutput, (i / 10) % 2 ? kTermHeadphones : kTermSpeaker);
      EXPECT_EQ(output_->CheckUpdateUnit(8, 0, &id), STATUS_SUCCESS);
    }
  }
  EXPECT_TRUE(unit_test::Eventually([&] { return reads.load() >= 10; }));
  stop = true;
  reader.join();
  // The last changes show: the headphones current, both their jacks connected.
  EXPECT_EQ(Current(output_), 2u);
  ULONG current = 0;
  EXPECT_EQ(typeUnit->GetTerminalTypeCurrentValue(&current), STATUS_SUCCESS);
  EXPECT_EQ(current, 2u);
  bool seen = false;
  for (PAUDIOUNIT unit : outputs) {
    auto* terminal = static_cast<CUSBOutputTerminalUnit*>(unit);
    ULONG type = 0, count = 0;
    ASSERT_EQ(terminal->GetTerminalTypeCurrentValue(&type), STATUS_SUCCESS);
    if (type != 2) continue;
    seen = true;
    ASSERT_EQ(terminal->GetJackCount(&count, 0), STATUS_SUCCESS);
    ASSERT_EQ(count, 2u);
    JACK_RECORD jacks[2] = {};
    ASSERT_EQ(terminal->GetJackDescription(sizeof(jacks), jacks, 0), STATUS_SUCCESS);
    EXPECT_EQ(jacks[0].IsConnected, 1u);
    EXPECT_EQ(jacks[1].IsConnected, 1u);
  }
  EXPECT_TRUE(seen);
}

TEST_F(Terminal20Test, ATerminalWithoutMemoryForItsJacksFails) {
  PlugWith(SpeakersAndHeadphones());
  km::test::FailTag(TAG_UA20);
  EXPECT_EQ(BuildOutput(), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(BuildInput(kMicrophone), STATUS_INSUFFICIENT_RESOURCES);
  km::test::ClearPoolFailures();
  EXPECT_EQ(Units(output_).size(), 0u);
  EXPECT_EQ(Units(input_).size(), 0u);
}

TEST_F(Terminal20Test, InitialisersRefuseOtherClassesAndUac1Descriptors) {
  PlugWith(SpeakersAndHeadphones());
  const Bytes out = Descriptor(3, kOutput);
  const Bytes in = Descriptor(2, kMicrophone);
  output_ = Create<CUSB20OutputTerminalUnit>(0u);
  input_ = Create<CUSB20InputTerminalUnit>(0u);
  EXPECT_EQ(output_->InitInputTerminal20(in.data(), Device(), Hal()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(input_->InitOutputTerminal20(out.data(), Device(), Hal()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(output_->InitOutputTerminal10(out.data(), Device(), Hal()), STATUS_INVALID_PARAMETER);
  // A UAC 1.0-sized output terminal (9 bytes) is below the UAC 2.0 minimum.
  const Bytes uac1 = usb_test::ClassDescriptor(TerminalDevice10().Build(), 3, kOutput);
  EXPECT_EQ(output_->InitOutputTerminal20(uac1.data(), Device(), Hal()), STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(Model().Router().Log().empty());
}

}  // namespace
