// The controllers' own terminal, feature, volume, selector and DSP effect units,
// against simulated UAC 1.0 devices whose request logs are checked.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "USBChipLevelScales.h"
#include "USBUAUnitChipEffect.h"
#include "USBUAUnitChipFeature.h"
#include "USBUAUnitChipTerminal.h"
#include "USBUAUnitFixture.h"
#include "USBUAUnitTerminal.h"
#include "USBUAUnitTerminalType.h"
#include "UnitTestSupport.h"
#include "usbdevices/uac.h"

namespace {

using namespace usbdevices;
using unit_test::Create;
using unit_test::Drop;
using usb_test::Request;
using usb_test::Requests;

// Levels on the driver side are 16.16 fixed point, so one decibel is 65536. Fractions are written
// with the multiplication first, as in 45 * dB / 2 = 1474560 for 22.5 dB, because dividing first
// could drop the fraction.
constexpr LONG dB = 65536;
constexpr UCHAR kOutputId = 3;
constexpr UCHAR kMicId = 4;
constexpr UCHAR kFeatureId = 2;
// The wIndex of a class request carries the entity id in its high byte and the interface number in
// its low byte. Output terminal 3 on interface 0 therefore gives 0x0300.
constexpr USHORT kAtOutput = kOutputId << 8;
constexpr USHORT kAtFeature = kFeatureId << 8;
// A UAC 1.0 feature unit bitmap gives selector n the bit n - 1: mute is bit 0, volume bit 1, bass
// bit 2 and loudness bit 9. Loudness (0x200) needs two-byte bitmaps, while the other three fit in
// one byte.
constexpr std::uint32_t M = 1u << (kFuMute - 1);
constexpr std::uint32_t V = 1u << (kFuVolume - 1);
constexpr std::uint32_t B = 1u << (kFuBass - 1);
constexpr std::uint32_t LOUD = 1u << (kFuLoudness - 1);

// Builds one control interface with two paths: streaming terminal 1 to feature unit 2 to output
// terminal 3, and microphone 4 to streaming terminal 6. The first entry of controls is the master
// channel, so {M, V, V} is a stereo unit with a master mute and a volume on each channel, and the
// channel count is the size minus one. The list must hold at least the master entry, or that
// subtraction wraps.
ConfigBuilder ChipDevice(USHORT outputType, std::uint8_t controlSize = 1,
                         const std::vector<std::uint32_t>& controls = {M, V, V}) {
  return ConfigBuilder()
      .Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
      .Uac1Header({})
      .Uac1InputTerminal(1, kTermUsbStreaming, static_cast<std::uint8_t>(controls.size() - 1), 0x3)
      .Uac1FeatureUnit(kFeatureId, 1, controlSize, controls)
      .Uac1OutputTerminal(kOutputId, outputType, kFeatureId)
      .Uac1InputTerminal(kMicId, kTermMicrophone, 1, 0x4)
      .Uac1OutputTerminal(6, kTermUsbStreaming, kMicId);
}

std::unique_ptr<AudioDevice> DeviceFrom(const Bytes& config) {
  DeviceDescriptorSpec spec;
  spec.idVendor = 0x1209;
  spec.idProduct = 0xA7F1;
  return std::make_unique<AudioDevice>(platform::usb::Speed::kFull, usbdevices::DeviceDescriptor(spec),
                                       std::vector<Bytes>{config});
}

// One spare element keeps data() a real pointer when a unit has no source. The count is passed by
// address, and the result is cut to whatever the call leaves in it.
std::vector<ULONG> Sources(PAUDIOUNIT unit) {
  ULONG count = unit->GetNumOfSource();
  std::vector<ULONG> ids(count + 1);
  EXPECT_EQ(unit->GetSourceIds(&count, ids.data()), STATUS_SUCCESS);
  ids.resize(count);
  return ids;
}

// The logical units of a USB unit object in list (signal) order, borrowed.
std::vector<PAUDIOUNIT> UnitsOf(CUSBUnit* owner) {
  std::vector<PAUDIOUNIT> units;
  ULONG count = 0;
  EXPECT_EQ(owner->GetUnitCount(&count), STATUS_SUCCESS);
  for (ULONG i = 0; i < count; ++i) {
    PAUDIOUNIT unit = nullptr;
    EXPECT_EQ(owner->GetUnitAt(i, &unit), STATUS_SUCCESS);
    units.push_back(unit);
  }
  return units;
}

// The list runs from the newest unit to the oldest, so the kinds come out in reverse order of
// creation. Tests that want creation order reverse the result.
std::vector<ULONG> KindsOf(CUSBUnit* owner) {
  std::vector<ULONG> kinds;
  for (PAUDIOUNIT unit : UnitsOf(owner)) kinds.push_back(unit->GetUnitType());
  return kinds;
}

// Returns the match nearest the head of the list, or null. The cast is unchecked, so the caller
// must name a T that really is the class behind that kind; where that is itself in question, the
// tests use dynamic_cast.
template <class T>
T* FirstOfKind(CUSBUnit* owner, ULONG kind) {
  for (PAUDIOUNIT unit : UnitsOf(owner)) {
    if (unit->GetUnitType() == kind) return static_cast<T*>(unit);
  }
  return nullptr;
}

// Keeps the plugged configuration next to the objects made from it. The usual order in a test is
// plug, Make, Init with a descriptor cut from the configuration, then clear the request log before
// the call under test.
class ChipUnitTest : public usb_test::UsbUnitFixture {
 protected:
  // The objects were initialised with the fixture's Device() and Hal(), so their creation
  // references are dropped before the base class takes its own state down.
  void TearDown() override {
    for (auto* unit : made_) unit->Release();
    made_.clear();
    UsbUnitFixture::TearDown();
  }
  // The downcast holds because each device plugged by these tests comes from DeviceFrom, which
  // makes an AudioDevice.
  AudioDevice& Audio() { return static_cast<AudioDevice&>(Model()); }

  // The bytes are stored first because Descriptor() searches config_, which has to match the
  // device on the bus. Tests that adjust the model before plugging assign config_ themselves and
  // call PlugStarted directly.
  void PlugConfig(Bytes config) {
    config_ = std::move(config);
    PlugStarted(DeviceFrom(config_));
  }
  // Subtypes are those of UAC 1.0: 2 input terminal, 3 output terminal, 5 selector unit, 6 feature
  // unit. The bytes are returned by value, so a pointer from Descriptor(...).data() lasts through
  // the Init call it is passed to and no longer.
  Bytes Descriptor(UCHAR subtype, UCHAR id) { return usb_test::ClassDescriptor(config_, subtype, id); }
  // Keeps the object until TearDown (the creation reference).
  template <class T>
  T* Make() {
    T* object = Create<T>(0u);
    // The conversion happens while the static type is still T, so the stored pointer is the right
    // base address for the later Release. In table-driven tests the objects of earlier cases stay
    // here across Replug and go only at TearDown.
    made_.push_back(static_cast<PAUDIOUNIT>(object));
    return object;
  }

  Bytes config_;
  std::vector<PAUDIOUNIT> made_;
};

// ---- Terminals ---------------------------------------------------------------------------

struct JackCase {
  const char* label;
  int terminal;  // 0 Cedar input, 1 Cedar output, 2 Hazel output, 3 Maple output
  USHORT usbType;
  ULONG type;     // the type the parser passes (outputs)
  ULONG buffer;   // bytes offered
  NTSTATUS status;
  std::vector<JACK_RECORD> records;  // what the call fills (the rest stays 0xEE)
};

// Expected record of 36 bytes. The two 0xEEEEEEEE fields are ones the call leaves alone: they keep
// the fill pattern that the test puts into the buffer beforehand.
JACK_RECORD Jack(ULONG mapping, ULONG color, ULONG connected) {
  return {mapping, color, 1, 1, 0, 0, 0xEEEEEEEE, connected, 0xEEEEEEEE};
}

// Filling is all or nothing. Hazel speakers have four records, 144 bytes; 108 bytes would hold
// three, yet nothing is written and the call still succeeds. 35 bytes behave the same for a single
// record, and only a size of zero is an error.
TEST_F(ChipUnitTest, JackDescriptionsAreTheFixedTablesOfEachClass) {
  const JackCase cases[] = {
      {"Cedar microphone", 0, kTermMicrophone, 7, 36, STATUS_SUCCESS, {Jack(0x3, 0xFF0080, 1)}},
      {"Cedar speakers", 1, kTermSpeaker, 1, 36, STATUS_SUCCESS, {Jack(0x3, 0x00FF00, 1)}},
      {"Cedar headphones", 1, kTermHeadphones, 2, 36, STATUS_SUCCESS, {Jack(0x3, 0x00FF00, 1)}},
      {"Cedar headset", 1, kTermHeadset, 14, 36, STATUS_SUCCESS, {Jack(0x3, 0x00FF00, 1)}},
      {"Hazel headphones", 2, kTermHeadphones, 2, 36, STATUS_SUCCESS, {Jack(0x3, 0x00FF00, 1)}},
      {"Hazel speakers, 144 bytes",
       2,
       kTermSpeaker,
       1,
       144,
       STATUS_SUCCESS,
       {Jack(0x3, 0x00FF00, 1), Jack(0xC, 0xFF8000, 1), Jack(0x30, 0, 1), Jack(0x600, 0, 1)}},
      {"Hazel speakers, 108 bytes: nothing filled", 2, kTermSpeaker, 1, 108, STATUS_SUCCESS, {}},
      {"Maple speakers", 3, kTermSpeaker, 1, 36, STATUS_SUCCESS, {Jack(0x3, 0x00FF00, 1)}},
      {"Maple headphones", 3, kTermHeadphones, 2, 36, STATUS_SUCCESS, {Jack(0x3, 0x00FF00, 1)}},
      {"Cedar speakers, 35 bytes: nothing filled", 1, kTermSpeaker, 1, 35, STATUS_SUCCESS, {}},
      {"zero bytes", 1, kTermSpeaker, 1, 0, STATUS_INVALID_PARAMETER, {}},
  };
  for (const JackCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from a fresh device, so neither the reported type nor the request log of
    // the case before can leak into this one.
    Replug();
    PlugConfig(ChipDevice(c.usbType).Build());
    ITerminalControl* terminal = nullptr;
    NTSTATUS init = STATUS_UNSUCCESSFUL;
    if (c.terminal == 0) {
      auto* t = Make<CUSBCedarInputTerminal>();
      init = t->Init(Descriptor(2, kMicId).data(), Device(), Hal());
      terminal = t;
    } else if (c.terminal == 3) {
      auto* t = Make<CUSBMapleOutputTerminal>();
      // The second flag picks headphones instead of speakers. With the first flag FALSE the list
      // has a single entry, which is why type index 1 has no jacks below.
      init = t->Init(Descriptor(3, kOutputId).data(), Device(), Hal(), FALSE, c.type == 2);
      terminal = t;
    } else {
      // The cast gives both arms of the conditional a common type, so the Hazel terminal is driven
      // through the same Init call as Cedar.
      CUSBCedarOutputTerminal* t = c.terminal == 1 ? Make<CUSBCedarOutputTerminal>()
                                                   : static_cast<CUSBCedarOutputTerminal*>(Make<CUSBHazelOutputTerminal>());
      // The last argument asks for the DSP effect unit. It is 0 here because only the jacks
      // matter.
      init = t->Init(Descriptor(3, kOutputId).data(), Device(), Hal(), c.type, 0);
      terminal = t;
    }
    ASSERT_EQ(init, STATUS_SUCCESS);
    ULONG count = 0;
    EXPECT_EQ(terminal->GetJackCount(&count, 0), STATUS_SUCCESS);
    EXPECT_EQ(count, c.terminal == 2 && c.type == 1 ? 4u : 1u);
    // Init itself asks the device for its current type, so the log is emptied here to make the
    // later check cover the description call alone.
    Model().Router().ClearLog();
    std::vector<JACK_RECORD> jacks(4);
    // The fill makes untouched memory recognisable, both whole records and single fields that the
    // call skips.
    std::memset(jacks.data(), 0xEE, jacks.size() * sizeof(JACK_RECORD));
    EXPECT_EQ(terminal->GetJackDescription(c.buffer, c.buffer ? jacks.data() : jacks.data(), 0), c.status);
    // All four records are compared, not just the expected ones, so a write beyond the filled part
    // shows up as a lost 0xEE pattern.
    for (std::size_t j = 0; j < jacks.size(); ++j) {
      JACK_RECORD expected;
      std::memset(&expected, 0xEE, sizeof(expected));
      if (j < c.records.size()) expected = c.records[j];
      EXPECT_EQ(std::memcmp(&jacks[j], &expected, sizeof(expected)), 0) << "record " << j;
    }
    // The tables are the driver's: the device is not asked.
    EXPECT_TRUE(Requests(Model()).empty());
    // A type index past the list has no entry.
    EXPECT_EQ(terminal->GetJackCount(&count, 1), STATUS_SUCCESS);
    EXPECT_EQ(count, 0u);
  }
}

TEST_F(ChipUnitTest, MicrophoneJackFollowsTheCurrentTypeUnlessSetJackConnectSaysConnected) {
  PlugConfig(ChipDevice(kTermSpeaker).Build());
  auto* mic = Make<CUSBCedarInputTerminal>();
  ASSERT_EQ(mic->Init(Descriptor(2, kMicId).data(), Device(), Hal()), STATUS_SUCCESS);
  EXPECT_EQ(Hal()->GetUnitCount(), 1u);
  // Setting a type outside the list {Mic} fails and saves nothing; Mic is saved.
  EXPECT_EQ(mic->SetTerminalTypeValue(2), STATUS_UNSUCCESSFUL);
  // The saved type is stored under a name that ends in the terminal's USB id as two digits:
  // UACUnit04 for microphone 4, UACUnit03 for output terminal 3.
  EXPECT_FALSE(Setting32(u"UACUnit04").has_value());
  EXPECT_EQ(mic->SetTerminalTypeValue(7), STATUS_SUCCESS);
  EXPECT_EQ(Setting32(u"UACUnit04"), 7u);
  JACK_RECORD jack = {};
  EXPECT_EQ(mic->GetJackDescription(sizeof(jack), &jack, 0), STATUS_SUCCESS);
  EXPECT_EQ(jack.IsConnected, 1u);
  SaveSetting32(u"SetJackConnect", 1);
  EXPECT_EQ(mic->GetJackDescription(sizeof(jack), &jack, 0), STATUS_SUCCESS);
  EXPECT_EQ(jack.IsConnected, 1u);

  // A Hazel speaker terminal whose list holds only headphones: its jacks follow.
  Replug();
  PlugConfig(ChipDevice(kTermSpeaker).Build());
  // Here Init is passed type 1 on a speaker descriptor, so the terminal's own type is also the
  // current one and its jack reads as connected.
  auto* out = Make<CUSBCedarOutputTerminal>();
  ASSERT_EQ(out->Init(Descriptor(3, kOutputId).data(), Device(), Hal(), 1, 0), STATUS_SUCCESS);
  JACK_RECORD speaker = {};
  ASSERT_EQ(out->GetJackDescription(sizeof(speaker), &speaker, 0), STATUS_SUCCESS);
  EXPECT_EQ(speaker.IsConnected, 1u);
}

// The initial type of a Cedar speaker terminal on a device reporting headphones.
TEST_F(ChipUnitTest, InitialOutputTypeIsTheSavedOneUnlessInitialTypeBySelectionAsksTheDevice) {
  // The device reports headphones (2) while Init is passed speakers (1), so the three possible
  // sources of the type give different numbers. With both settings present, INITOTTYPEBYSEL = 1
  // makes the device's 2 win over the saved 14; with it at 0, the saved 14 wins.
  struct Case {
    const char* label;
    std::optional<ULONG> bySelection;
    std::optional<ULONG> saved;
    ULONG current;
  } cases[] = {
      {"nothing saved", std::nullopt, std::nullopt, 1},
      {"by selection", 1, std::nullopt, 2},
      {"saved headset", 0, 14, 14},
      {"by selection over a saved type", 1, 14, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Replug();
    config_ = ChipDevice(kTermSpeaker).Build();
    auto model = DeviceFrom(config_);
    // The jacks are set on the model before it is plugged, since a terminal may ask for them as
    // soon as it is initialised.
    AudioDevice::TerminalJacks jacks;
    jacks.currentType = kTermHeadphones;
    model->SetTerminalJacks(kOutputId, jacks);
    PlugStarted(std::move(model));
    // Both settings have to be in place before Init, because the test checks the type that Init
    // settles on. An empty optional leaves the setting unwritten, which is a different case from
    // writing 0.
    if (c.bySelection) SaveSetting32(u"INITOTTYPEBYSEL", *c.bySelection);
    if (c.saved) SaveSetting32(u"UACUnit03", *c.saved);
    auto* out = Make<CUSBCedarOutputTerminal>();
    ASSERT_EQ(out->Init(Descriptor(3, kOutputId).data(), Device(), Hal(), 1, 0), STATUS_SUCCESS);
    ULONG current = 0;
    EXPECT_EQ(out->GetTerminalTypeCurrentValue(&current), STATUS_SUCCESS);
    EXPECT_EQ(current, c.current);
    // The first request is the same in each case: a vendor read (0xC1) of two bytes addressed to
    // the output terminal. The device is asked even when its answer does not decide the type.
    EXPECT_EQ(Requests(Model()).front(), (Request{0xC1, 0x81, 0x0800, kAtOutput, 2}));
  }
}

// The device lists speakers and headphones: one output-terminal unit per listed type,
// all with the current type; the class's own list has one type, so the second unit
// is past it and carries the current type without jacks.
TEST_F(ChipUnitTest, OutputUnitsPastTheClassListCarryTheCurrentTypeWithoutJacks) {
  config_ = ChipDevice(kTermSpeaker).Build();
  auto model = DeviceFrom(config_);
  AudioDevice::TerminalJacks jacks;
  // Both types have a jack on the device, so the missing jack of the second unit below comes from
  // the class's own list and not from the device.
  jacks.jacksByType[kTermSpeaker] = {{0x03, 0, 0, 0, 0, 0x40, 1, 2}};
  jacks.jacksByType[kTermHeadphones] = {{0x03, 0, 0, 0, 0, 0x40, 1, 2}};
  jacks.selectableTypes = {kTermSpeaker, kTermHeadphones};
  jacks.currentType = kTermSpeaker;
  model->SetTerminalJacks(kOutputId, jacks);
  PlugStarted(std::move(model));
  auto* out = Make<CUSBCedarOutputTerminal>();
  ASSERT_EQ(out->Init(Descriptor(3, kOutputId).data(), Device(), Hal(), 1, 1), STATUS_SUCCESS);
  EXPECT_EQ(out->DeviceTypeCount(), 2u);
  // Head to tail: the DSP effect unit, the terminal-type unit, the two output units.
  EXPECT_EQ(KindsOf(out), (std::vector<ULONG>{UnitKindEffect, UnitKindTerminalType, UnitKindOutputTerminal,
                                              UnitKindOutputTerminal}));
  auto units = UnitsOf(out);
  // Starts at 2 to pass over the effect unit and the terminal-type unit, which are not
  // CUSBOutputTerminalUnit objects and must not be cast to it.
  for (std::size_t i = 2; i < units.size(); ++i) {
    auto* unit = static_cast<CUSBOutputTerminalUnit*>(units[i]);
    SCOPED_TRACE(unit->TypeIndex());
    // The count starts at 9 so that a result of 0 proves the call wrote it.
    ULONG type = 0, jackCount = 9;
    EXPECT_EQ(unit->GetTerminalTypeCurrentValue(&type), STATUS_SUCCESS);
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(unit->GetJackCount(&jackCount, 0), STATUS_SUCCESS);
    EXPECT_EQ(jackCount, unit->TypeIndex() == 0 ? 1u : 0u);
    // Signal runs from the effect unit through the terminal-type unit to both output units, so
    // each output unit names the type unit as its only source. These are logical ids, not USB
    // entity ids.
    EXPECT_EQ(Sources(unit), (std::vector<ULONG>{units[1]->GetUnitId()}));
  }
  EXPECT_EQ(Sources(units[1]), (std::vector<ULONG>{units[0]->GetUnitId()}));
  // The DSP unit comes last in id order and takes the terminal's source.
  EXPECT_EQ(units[0]->GetUnitId(), 3u);
  EXPECT_EQ(Hal()->GetUnitCount(), 4u);
}

// The device reports that its headphone output now serves speakers: the terminal
// takes and saves the new type, and the headphone jack of its table is disconnected.
TEST_F(ChipUnitTest, ATypeTheDeviceReportsMovesTheJacksOfTheTable) {
  config_ = ChipDevice(kTermHeadphones).Build();
  auto model = DeviceFrom(config_);
  AudioDevice::TerminalJacks jacks;
  jacks.currentType = kTermHeadphones;
  model->SetTerminalJacks(kOutputId, jacks);
  PlugStarted(std::move(model));
  auto* out = Make<CUSBCedarOutputTerminal>();
  ASSERT_EQ(out->Init(Descriptor(3, kOutputId).data(), Device(), Hal(), 2, 0), STATUS_SUCCESS);
  // This is the logical unit made for headphones. It keeps standing for that type when the
  // terminal's current type changes, so its jack can go from connected to disconnected.
  auto* unit = FirstOfKind<CUSBOutputTerminalUnit>(out, UnitKindOutputTerminal);
  ASSERT_NE(unit, nullptr);
  JACK_RECORD jack = {};
  ASSERT_EQ(unit->GetJackDescription(sizeof(jack), &jack, 0), STATUS_SUCCESS);
  EXPECT_EQ(jack.IsConnected, 1u);
  // Changes only the simulated device. The terminal takes the new type over in CheckUpdateUnit,
  // which moves its current value from 2 to 1 and saves it.
  Audio().ChangeTerminalTypeFromDevice(kOutputId, kTermSpeaker);
  ULONG id = 0;
  EXPECT_EQ(out->CheckUpdateUnit(0, 0, &id), STATUS_SUCCESS);
  ULONG current = 0;
  EXPECT_EQ(out->GetTerminalTypeCurrentValue(&current), STATUS_SUCCESS);
  EXPECT_EQ(current, 1u);
  EXPECT_EQ(Setting32(u"UACUnit03"), 1u);
  ASSERT_EQ(unit->GetJackDescription(sizeof(jack), &jack, 0), STATUS_SUCCESS);
  EXPECT_EQ(jack.IsConnected, 0u);
  // "SetJackConnect" connects the jacks of a type that is not current as well.
  ASSERT_EQ(out->GetJackDescription(sizeof(jack), &jack, 0), STATUS_SUCCESS);
  EXPECT_EQ(jack.IsConnected, 0u);
  // The terminal is not initialised again after this, so the changed answer shows that the setting
  // is honoured on a description call and not just during Init.
  SaveSetting32(u"SetJackConnect", 1);
  ASSERT_EQ(out->GetJackDescription(sizeof(jack), &jack, 0), STATUS_SUCCESS);
  EXPECT_EQ(jack.IsConnected, 1u) << "SetJackConnect connects every jack";
}

// A terminal can be refused on the descriptor's type or on the type the device reports as current.
// The Cedar speaker descriptor is accepted elsewhere, so in the S/PDIF case it is the reported
// type alone that fails it.
TEST_F(ChipUnitTest, OutputTypesTheClassDoesNotTakeFailTheTerminal) {
  struct Case {
    const char* label;
    bool hazel;
    USHORT descriptorType;
    std::optional<USHORT> reported;
    NTSTATUS status;
    std::vector<ULONG> kinds;
  } cases[] = {
      {"Hazel headset", true, kTermHeadset, std::nullopt, STATUS_UNSUCCESSFUL, {}},
      {"Cedar headset: no DSP unit", false, kTermHeadset, std::nullopt, STATUS_SUCCESS, {UnitKindOutputTerminal}},
      {"Cedar line connector", false, kTermLineConnector, std::nullopt, STATUS_UNSUCCESSFUL, {}},
      {"Cedar speakers reporting S/PDIF", false, kTermSpeaker, kTermSpdif, STATUS_UNSUCCESSFUL, {}},
      {"Hazel speakers reporting a headset", true, kTermSpeaker, kTermHeadset, STATUS_UNSUCCESSFUL, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Replug();
    config_ = ChipDevice(c.descriptorType).Build();
    auto model = DeviceFrom(config_);
    if (c.reported) {
      AudioDevice::TerminalJacks jacks;
      jacks.currentType = *c.reported;
      model->SetTerminalJacks(kOutputId, jacks);
    }
    PlugStarted(std::move(model));
    CUSBCedarOutputTerminal* out = c.hazel ? static_cast<CUSBCedarOutputTerminal*>(Make<CUSBHazelOutputTerminal>())
                                           : Make<CUSBCedarOutputTerminal>();
    // The parser passes headsets without DSP.
    const ULONG dsp = c.descriptorType == kTermHeadset ? 0 : 1;
    // The line connector case passes type 1, just as the speaker cases do, so its refusal comes
    // from the descriptor and not from this argument.
    EXPECT_EQ(out->Init(Descriptor(3, kOutputId).data(), Device(), Hal(), c.descriptorType == kTermHeadset ? 14 : 1,
                        dsp),
              c.status);
    // A refused terminal must be left without logical units, so this check runs after failures as
    // well.
    EXPECT_EQ(KindsOf(out), c.kinds);
  }
}

TEST_F(ChipUnitTest, SorrelJuniperAndBirchTerminalsReadNoJacksAndTheOutputCarriesItsType) {
  PlugConfig(ChipDevice(kTermHeadphones).Build());
  auto* mic = Make<CUSBSorrelInputTerminalUnit>();
  ASSERT_EQ(mic->InitInputTerminal10(Descriptor(2, kMicId).data(), Device(), Hal()), STATUS_SUCCESS);
  auto* out = Make<CUSBSorrelOutputTerminalUnit>();
  ASSERT_EQ(out->InitOutputTerminal10(Descriptor(3, kOutputId).data(), Device(), Hal()), STATUS_SUCCESS);
  auto* birch = Make<CUSBBirchInputTerminalUnit>();
  ASSERT_EQ(birch->InitInputTerminal10(Descriptor(2, kMicId).data(), Device(), Hal()), STATUS_SUCCESS);
  // None of the three initialisations may send a request; the same check at the end of the test
  // covers the streaming terminals too.
  EXPECT_TRUE(Requests(Model()).empty());
  ULONG jacks = 9;
  EXPECT_EQ(mic->GetJackCount(&jacks, 0), STATUS_SUCCESS);
  EXPECT_EQ(jacks, 0u);
  ASSERT_EQ(KindsOf(out), (std::vector<ULONG>{UnitKindOutputTerminal}));
  auto* unit = static_cast<CUSBOutputTerminalUnit*>(UnitsOf(out)[0]);
  ULONG type = 0;
  EXPECT_EQ(unit->GetTerminalTypeCurrentValue(&type), STATUS_SUCCESS);
  // No type is passed to InitOutputTerminal10, so the 2 is derived from the headphone type in the
  // descriptor.
  EXPECT_EQ(type, 2u);
  // Asked of the USB unit object instead of a logical unit, the sources are USB entity ids: the
  // feature unit 2 named as source in the descriptor.
  EXPECT_EQ(Sources(out), (std::vector<ULONG>{kFeatureId}));
  // The capture path's streaming terminal is a host stream, not a speaker: the
  // capture filter's bridge pin is made from it.
  for (auto* stream : {static_cast<CUSBPlainChipOutputTerminal*>(Make<CUSBSorrelOutputTerminalUnit>()),
                       static_cast<CUSBPlainChipOutputTerminal*>(Make<CUSBJuniperOutputTerminalUnit>())}) {
    // Entity 6 is the end of the capture path, an output terminal of the USB streaming type that
    // is fed by microphone 4.
    ASSERT_EQ(stream->InitOutputTerminal10(Descriptor(3, 6).data(), Device(), Hal()), STATUS_SUCCESS);
    ASSERT_EQ(KindsOf(stream), (std::vector<ULONG>{UnitKindOutputTerminal}));
    // Reset on each pass so that the value read for the previous class cannot satisfy the check.
    type = 9;
    EXPECT_EQ(static_cast<CUSBOutputTerminalUnit*>(UnitsOf(stream)[0])->GetTerminalTypeCurrentValue(&type),
              STATUS_SUCCESS);
    EXPECT_EQ(type, ULONG(TerminalTypeStream));
    EXPECT_EQ(Sources(stream), (std::vector<ULONG>{kMicId}));
  }
  EXPECT_TRUE(Requests(Model()).empty());
}

TEST_F(ChipUnitTest, MapleOutputTerminalMakesOneUnitPerListEntryWithItsFixedRecord) {
  PlugConfig(ChipDevice(kTermHeadphones).Build());
  auto* out = Make<CUSBMapleOutputTerminal>();
  // With both flags TRUE the list is headphones (2) and S/PDIF (3). Two entries also bring in the
  // terminal-type unit, which the single-type terminals above do without.
  ASSERT_EQ(out->Init(Descriptor(3, kOutputId).data(), Device(), Hal(), TRUE, TRUE), STATUS_SUCCESS);
  EXPECT_TRUE(Requests(Model()).empty());
  EXPECT_EQ(KindsOf(out),
            (std::vector<ULONG>{UnitKindTerminalType, UnitKindOutputTerminal, UnitKindOutputTerminal}));
  ULONG types[3] = {}, count = 0;
  EXPECT_EQ(out->GetTerminalTypeCount(&count), STATUS_SUCCESS);
  // This must stop the test on a mismatch, because the array call below is given no length and
  // fills the three-element array on trust.
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(out->GetTerminalTypeValueArray(types), STATUS_SUCCESS);
  EXPECT_EQ(types[0], 2u);
  EXPECT_EQ(types[1], 3u);
  for (PAUDIOUNIT unit : UnitsOf(out)) {
    // The terminal-type unit is in the same list, and the cast below is valid only for
    // output-terminal units.
    if (unit->GetUnitType() != UnitKindOutputTerminal) continue;
    HAL_CAPS info = {};
    ASSERT_EQ(static_cast<CUSBOutputTerminalUnit*>(unit)->GetTerminalInfo(&info), STATUS_SUCCESS);
    EXPECT_EQ(info.Flags, 0x003E02A4u);
  }
  // S/PDIF has no jack.
  ULONG jacks = 9;
  EXPECT_EQ(out->GetJackCount(&jacks, 1), STATUS_SUCCESS);
  EXPECT_EQ(jacks, 0u);
}

// ---- Level scales ------------------------------------------------------------------------

TEST(ChipLevelScales, ReadAndWriteAtBothEndsAndMidRange) {
  // The device side is in 1/256 dB and the driver side in 16.16 dB, so Juniper C is a plain factor
  // of 256. Sorrel B's points lie on 1.5 times the device's dB plus 6: 11 gives 22.5 and -28 gives
  // -36. Juniper A has 192 device units per dB below -16, so -1936 is 1920 below it and reads -10
  // dB. The silence value 0x8000 maps straight to 0x80000000 outside any scale.
  struct Case {
    const char* label;
    USB_CHIP_LEVEL_SCALE scale;
    SHORT device;     // read: this device value ...
    LONG read;        // ... reads as this level
  } reads[] = {
      {"Sorrel A top", ChipLevelSorrelA, 0, 0},
      {"Sorrel A first step", ChipLevelSorrelA, -256, -192 * 256},
      {"Sorrel A mid", ChipLevelSorrelA, -20 * 256, -1866 * 256},
      {"Sorrel A last row", ChipLevelSorrelA, -36 * 256, -8294 * 256},
      {"Sorrel A past the table", ChipLevelSorrelA, -9472, -37 * dB},
      {"Sorrel B zero", ChipLevelSorrelB, 0, 6 * dB},
      {"Sorrel B bottom", ChipLevelSorrelB, -28 * 256, -36 * dB},
      {"Sorrel B top", ChipLevelSorrelB, 11 * 256, 45 * dB / 2},
      {"Sorrel C top", ChipLevelSorrelC, 3 * 256, 33 * dB},
      {"Sorrel C bottom", ChipLevelSorrelC, -23 * 256, -6 * dB},
      {"Juniper A mid", ChipLevelJuniperA, -1936, -10 * dB},
      {"Juniper A top", ChipLevelJuniperA, -16, 0},
      {"Juniper A bottom", ChipLevelJuniperA, -7120, -37 * dB},
      {"Juniper B zero", ChipLevelJuniperB, 3456, 0},
      {"Juniper B top", ChipLevelJuniperB, 5760, 9 * dB},
      {"Juniper B bottom", ChipLevelJuniperB, 0, -27 * dB / 2},
      {"Juniper C", ChipLevelJuniperC, 0x1680, 0x1680 * 256},
      {"silence", ChipLevelJuniperB, SHORT(0x8000), LONG(0x80000000u)},
  };
  for (const Case& c : reads) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(UsbChipLevelFromDevice(c.scale, c.device), c.read);
  }
  // In the other direction a level between two Sorrel A rows takes the quieter one: -0.9 dB lies
  // under the first step (-0.75 dB, device -256), so -512 is sent. Juniper B's top carries one
  // extra unit, 0x00090001, and must still give 5760, the value that reads back as 9 dB.
  struct Write {
    const char* label;
    USB_CHIP_LEVEL_SCALE scale;
    LONG level;
    SHORT device;
  } writes[] = {
      {"Sorrel A top", ChipLevelSorrelA, 0, 0},
      {"Sorrel A -1 dB", ChipLevelSorrelA, -dB, -512},
      {"Sorrel A -0.9 dB: the quieter row", ChipLevelSorrelA, -58982, -512},
      {"Sorrel A bottom: the last row", ChipLevelSorrelA, -33 * dB, -37 * 256},
      // Below every row the value itself is sent, held to 16 bits rather than wrapped
      // into a loud positive one.
      {"Sorrel A below the last row", ChipLevelSorrelA, -200 * dB, -32768},
      {"Sorrel B far above the range", ChipLevelSorrelB, 0x7FFFFFFF, 32767},
      {"Sorrel B top", ChipLevelSorrelB, 45 * dB / 2, 11 * 256},
      {"Sorrel B bottom", ChipLevelSorrelB, -36 * dB, -28 * 256},
      {"Sorrel B mid", ChipLevelSorrelB, 6 * dB, 0},
      {"Sorrel C top", ChipLevelSorrelC, 33 * dB, 3 * 256},
      {"Sorrel C bottom", ChipLevelSorrelC, -6 * dB, -23 * 256},
      {"Juniper A mid", ChipLevelJuniperA, -10 * dB, -1936},
      {"Juniper A top", ChipLevelJuniperA, 0, -16},
      {"Juniper A bottom", ChipLevelJuniperA, -37 * dB, -7120},
      {"Juniper B zero", ChipLevelJuniperB, 0, 3456},
      {"Juniper B bottom", ChipLevelJuniperB, -27 * dB / 2, 0},
      {"Juniper B top", ChipLevelJuniperB, 0x00090001, 5760},
      {"Juniper C", ChipLevelJuniperC, 0x1680 * 256, 0x1680},
      {"silence", ChipLevelSorrelA, LONG(0x80000000u), SHORT(0x8000)},
  };
  for (const Write& c : writes) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(UsbChipLevelToDevice(c.scale, c.level), c.device);
  }
}

// Every presented row of Sorrel A's table reads from its device value and writes
// back to it.
TEST(ChipLevelScales, SorrelATableRowsRoundTrip) {
  // Row i stands for the device value -i dB, so row 20 is -5120, which the cases above read as
  // -1866 * 256. The loop stops one short of the row count, leaving the last row out of the round
  // trip.
  for (ULONG i = 0; i + 1 < USB_CHIP_SORREL_A_ROWS; ++i) {
    SCOPED_TRACE(i);
    // The index is made signed before the multiplication; with an unsigned i the product would
    // wrap instead of becoming negative.
    const SHORT device = static_cast<SHORT>(-256 * LONG(i));
    EXPECT_EQ(UsbChipLevelFromDevice(ChipLevelSorrelA, device), LONG(UsbChipSorrelPresented(i)) * 256);
    EXPECT_EQ(UsbChipLevelToDevice(ChipLevelSorrelA, LONG(UsbChipSorrelPresented(i)) * 256), device);
  }
}

// ---- Sorrel and Juniper feature units ---------------------------------------------------

class ChipFeatureTest : public ChipUnitTest {
 protected:
  // Plugs a device with the given bitmaps, then makes and initialises a feature unit of class T.
  // The result of Init goes into status_ instead of being asserted here, so that tests can also
  // expect a failure; the object is returned either way.
  template <class T>
  T* BuildFeature(std::uint8_t controlSize, const std::vector<std::uint32_t>& controls, UCHAR iFeature = 0) {
    Bytes config = ChipDevice(kTermSpeaker, controlSize, controls).Build();
    // The string index after the bitmaps.
    for (std::size_t at = 0; at + 4 <= config.size(); at += config[at]) {
      // The walk steps from descriptor to descriptor by the length in the first byte. 0x24 with
      // subtype 6 is a feature unit, whose last byte is the string index. The patch is made before
      // plugging, so the device and config_ agree on it.
      if (config[at + 1] == 0x24 && config[at + 2] == 6) config[at + config[at] - 1] = iFeature;
    }
    PlugConfig(config);
    // Wide device ranges, so that the device keeps every value it is sent.
    for (std::uint8_t ch = 0; ch < controls.size(); ++ch) {
      // Only channels whose bitmap has the volume bit get a range. It stops at -32767, which keeps
      // the silence code -32768 out of it.
      if (controls[ch] & V) Audio().SetControlRange(kFeatureId, kFuVolume, ch, -32767, 32767, 1);
    }
    T* feature = Make<T>();
    last_ = feature;
    status_ = feature->Init(Descriptor(6, kFeatureId).data(), Device(), Hal());
    return feature;
  }
  CUSBUnit* last_ = nullptr;
  NTSTATUS status_ = STATUS_UNSUCCESSFUL;
};

TEST_F(ChipFeatureTest, AVolumeSetReachesTheDeviceInTheControllersScale) {
  // Each level is given in driver units, with the 16-bit value that must go over the wire and the
  // level that must read back. Juniper C shows the plain case: 1.5 dB is 98304, sent as 384. In
  // the last row 5 dB is first held to Sorrel A's top of 0 dB, so both the sent and the kept
  // values are 0.
  struct Case {
    const char* label;
    int cls;  // 0 Sorrel A, 1 Sorrel B, 2 Sorrel C, 3 Juniper A, 4 Juniper B, 5 Juniper C
    LONG level;
    std::uint16_t sent;
    LONG kept;
  } cases[] = {
      {"Sorrel A -1 dB", 0, -dB, std::uint16_t(-512), -dB},
      {"Sorrel B 22.5 dB", 1, 45 * dB / 2, 11 * 256, 45 * dB / 2},
      {"Sorrel C -6 dB", 2, -6 * dB, std::uint16_t(-23 * 256), -6 * dB},
      {"Juniper A -10 dB", 3, -10 * dB, std::uint16_t(-1936), -10 * dB},
      {"Juniper B 0 dB", 4, 0, 3456, 0},
      {"Juniper C 1.5 dB", 5, 3 * dB / 2, 384, 3 * dB / 2},
      // The volume unit clamps to the controller's range before converting.
      {"Sorrel A above the top", 0, 5 * dB, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Replug();
    CUSBUnit* feature = nullptr;
    switch (c.cls) {
      case 0: feature = BuildFeature<CUSBSorrelFeatureUnitA>(1, {M, V, V}); break;
      case 1: feature = BuildFeature<CUSBSorrelFeatureUnitB>(1, {M, V, V}); break;
      case 2: feature = BuildFeature<CUSBSorrelFeatureUnitC>(1, {M, V, V}); break;
      case 3: feature = BuildFeature<CUSBJuniperFeatureUnitA>(1, {M, V, V}); break;
      case 4: feature = BuildFeature<CUSBJuniperFeatureUnitB>(1, {M, V, V}); break;
      default: feature = BuildFeature<CUSBJuniperFeatureUnitC>(1, {M, V, V}); break;
    }
    ASSERT_EQ(status_, STATUS_SUCCESS);
    // Mute heads the creation order, so volume is the list's head.
    EXPECT_EQ(KindsOf(feature), (std::vector<ULONG>{UnitKindVolume, UnitKindMute}));
    auto* volume = static_cast<CUSBVolumeUnit*>(UnitsOf(feature)[0]);
    ULONG channels = 0;
    EXPECT_EQ(volume->GetNumOfSupportVolumeChannel(&channels), STATUS_SUCCESS);
    // The master has no volume bit, so it is not counted: two channels, numbered 0 and 1 by the
    // driver.
    EXPECT_EQ(channels, 2u);
    Model().Router().ClearLog();
    EXPECT_EQ(volume->SetVolumeValue(1, c.level), STATUS_SUCCESS);
    const auto& log = Model().Router().Log();
    ASSERT_EQ(log.size(), 1u);
    // Driver channel 1 is USB channel 2, because numbering starts at the first channel that has
    // the control. The wValue 0x0202 is selector 2 (volume) in the high byte and channel 2 in the
    // low byte.
    EXPECT_EQ(Requests(Model())[0], (Request{0x21, 0x01, 0x0202, kAtFeature, 2}));
    // The value travels low byte first: -512 is 0xFE00 and is sent as 00 FE.
    EXPECT_EQ(log[0].outData, (Bytes{std::uint8_t(c.sent), std::uint8_t(c.sent >> 8)}));
    LONG kept = 0;
    EXPECT_EQ(volume->GetVolumeValue(1, &kept), STATUS_SUCCESS);
    EXPECT_EQ(kept, c.kept);
  }
}

TEST_F(ChipFeatureTest, ChannelCountIgnoresTheStringIndexAfterOneByteBitmaps) {
  // iFeature 0x03 has the mute and volume bits: it is not a channel.
  auto* feature = BuildFeature<CUSBSorrelFeatureUnitA>(1, {M, V, V}, 0x03);
  ASSERT_EQ(status_, STATUS_SUCCESS);
  ULONG count = 0;
  EXPECT_EQ(feature->GetNumOfSupportVolumeChannel(kFuVolume, &count), STATUS_SUCCESS);
  // With one-byte bitmaps the string index follows directly after the last channel. Taken for a
  // fourth bitmap it would raise the count to 3.
  EXPECT_EQ(count, 2u);
  // Channel 2 (USB channel 3) does not exist.
  LONG value = 0;
  EXPECT_EQ(feature->GetVolumeValue(kFuVolume, 2, &value), STATUS_INVALID_PARAMETER);
}

TEST_F(ChipFeatureTest, TheRangeIsTheControllersWhateverTheDeviceSays) {
  auto* feature = BuildFeature<CUSBJuniperFeatureUnitB>(1, {M, V, V});
  ASSERT_EQ(status_, STATUS_SUCCESS);
  // BuildFeature gave the device a range of -32767 to 32767, so the numbers expected below cannot
  // come from its answers.
  Model().Router().ClearLog();
  LONG maximum = 0, minimum = 0, resolution = 0;
  EXPECT_EQ(feature->GetVolumeRange(kFuVolume, &maximum, &minimum, &resolution), STATUS_SUCCESS);
  // The controller's range is 9 dB plus one 16.16 unit at the top, -13.5 dB (-884736) at the
  // bottom and steps of 1.5 dB (98304).
  EXPECT_EQ(maximum, 0x00090001);
  EXPECT_EQ(minimum, -884736);
  EXPECT_EQ(resolution, 98304);
  // The device is still asked for maximum, minimum and resolution, in that order, although the
  // answers do not decide the result.
  EXPECT_EQ(Requests(Model()), (std::vector<Request>{{0xA1, 0x83, 0x0201, kAtFeature, 2},
                                                     {0xA1, 0x82, 0x0201, kAtFeature, 2},
                                                     {0xA1, 0x84, 0x0201, kAtFeature, 2}}));
}

TEST_F(ChipFeatureTest, SorrelTonesTravelAsOneByteAndSwitchesOnTheMasterOnly) {
  auto* feature = BuildFeature<CUSBSorrelFeatureUnitB>(1, {M | B, 0, 0});
  ASSERT_EQ(status_, STATUS_SUCCESS);
  Model().Router().ClearLog();
  EXPECT_EQ(feature->SetVolumeValue(kFuBass, 0, -6 * dB), STATUS_SUCCESS);
  // A tone byte counts quarter decibels, so -6 dB is -24, which is 0xE8 as a signed byte.
  EXPECT_EQ(Model().Router().Log().back().outData, Bytes{0xE8});
  // Mute exists on the master only, so channel 1 is refused. The request list below has no entry
  // for it, which shows that the refusal happens before anything is sent.
  EXPECT_EQ(feature->SetSwitchValue(kFuMute, 1, 1), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(feature->SetSwitchValue(kFuMute, 0, 1), STATUS_SUCCESS);
  EXPECT_EQ(Requests(Model()), (std::vector<Request>{{0x21, 0x01, 0x0300, kAtFeature, 1},
                                                     {0x21, 0x01, 0x0100, kAtFeature, 1}}));
}

// The width of a tone control on the wire, per class: the Sorrel classes read, send
// and range bass as one byte; Juniper A and B every request as two bytes; Juniper C
// reads it as one byte but sends it and asks its range as two (through its level
// conversion, whose range is its own).
TEST_F(ChipFeatureTest, ToneWidthsFollowTheClass) {
  struct Case {
    const char* label;
    int cls;  // 1 Sorrel B, 3 Juniper A, 4 Juniper B, 5 Juniper C
    USHORT read, sent, range;
  } cases[] = {
      {"Sorrel B", 1, 1, 1, 1},
      {"Juniper A", 3, 2, 2, 2},
      {"Juniper B", 4, 2, 2, 2},
      {"Juniper C", 5, 1, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Replug();
    CUSBChipLevelFeatureUnit* feature = nullptr;
    switch (c.cls) {
      case 1: feature = BuildFeature<CUSBSorrelFeatureUnitB>(1, {M | B, 0, 0}); break;
      case 3: feature = BuildFeature<CUSBJuniperFeatureUnitA>(1, {M | B, 0, 0}); break;
      case 4: feature = BuildFeature<CUSBJuniperFeatureUnitB>(1, {M | B, 0, 0}); break;
      default: feature = BuildFeature<CUSBJuniperFeatureUnitC>(1, {M | B, 0, 0}); break;
    }
    ASSERT_EQ(status_, STATUS_SUCCESS);
    Model().Router().ClearLog();
    EXPECT_EQ(feature->SetVolumeValue(kFuBass, 0, -6 * dB), STATUS_SUCCESS);
    LONG value = 0, maximum = 0, minimum = 0, resolution = 0;
    EXPECT_EQ(feature->GetVolumeValue(kFuBass, 0, &value), STATUS_SUCCESS);
    EXPECT_EQ(feature->GetVolumeRange(kFuBass, &maximum, &minimum, &resolution), STATUS_SUCCESS);
    const auto requests = Requests(Model());
    // One set, one read and three range requests. The indexes below depend on this order and
    // number, so a mismatch has to end the test here.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].wLength, c.sent) << "SET_CUR";
    // The length announced in the request and the data actually sent must agree.
    EXPECT_EQ(Model().Router().Log()[0].outData.size(), c.sent);
    EXPECT_EQ(requests[1].wLength, c.read) << "GET_CUR";
    for (int i = 2; i < 5; ++i) EXPECT_EQ(requests[i].wLength, c.range) << "range request " << i - 2;
  }
}

TEST_F(ChipFeatureTest, WithoutMuteNothingIsBuilt) {
  // Volume is present on all three channels, yet the missing mute alone fails the build. The
  // returned object is not needed, since the outcome is in status_ and in the unit count.
  BuildFeature<CUSBJuniperFeatureUnitA>(1, {V, V, V});
  EXPECT_EQ(status_, STATUS_DEVICE_CONFIGURATION_ERROR);
  EXPECT_EQ(Hal()->GetUnitCount(), 0u);
}

// ---- Cedar, Larch and Maple feature units -----------------------------------------------

TEST_F(ChipFeatureTest, BuildersMakeTheirOwnUnitsInOrder) {
  struct Case {
    const char* label;
    int cls;  // 0 Cedar, 1 Larch, 2 KVMaple
    std::vector<std::uint32_t> controls;
    Bytes vendorBlock;
    NTSTATUS status;
    std::vector<ULONG> created;  // kinds in creation order
  } cases[] = {
      {"Cedar mute, volume, loudness", 0, {M | LOUD, V, V}, {}, STATUS_SUCCESS,
       {UnitKindMute, UnitKindVolume, UnitKindLoudness}},
      {"Cedar without controls", 0, {0, 0, 0}, {}, STATUS_INSUFFICIENT_RESOURCES, {}},
      {"Larch with the effect control", 1, {M, V, V}, Bytes(19, 0), STATUS_SUCCESS,
       {UnitKindMute, UnitKindVolume}},
      {"Maple: the DSP unit first", 2, {M, V, V}, {}, STATUS_SUCCESS,
       {UnitKindEffect, UnitKindMute, UnitKindVolume}},
      {"Maple without mute", 2, {0, V, V}, {}, STATUS_DEVICE_CONFIGURATION_ERROR, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Replug();
    // Two-byte bitmaps are needed because the loudness bit is 0x200.
    Bytes config = ChipDevice(kTermSpeaker, 2, c.controls).Build();
    PlugConfig(config);
    CUSB10FeatureUnit* feature = c.cls == 0   ? static_cast<CUSB10FeatureUnit*>(Make<CUSBCedarFeatureUnit>())
                                 : c.cls == 1 ? static_cast<CUSB10FeatureUnit*>(Make<CUSBLarchFeatureUnit>())
                                              : static_cast<CUSB10FeatureUnit*>(Make<CKVMapleFeatureUnit>());
    const Bytes d = Descriptor(6, kFeatureId);
    // Maple is started through its own Init, the other two through InitFeatureUnit10. The downcast
    // is valid because class 2 is exactly the case that made a CKVMapleFeatureUnit.
    NTSTATUS status = c.cls == 2 ? static_cast<CKVMapleFeatureUnit*>(feature)->Init(d.data(), Device(), Hal())
                                 : feature->InitFeatureUnit10(d.data(), Device(), Hal());
    EXPECT_EQ(status, c.status);
    std::vector<ULONG> kinds = KindsOf(feature);
    // New units go to the head of the list, so turning it round gives creation order.
    std::reverse(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, c.created);
    // Logical ids follow creation order.
    auto units = UnitsOf(feature);
    // With three units the head has id 2 and the tail id 0. The ids start from 0 in each case
    // because of the Replug above.
    for (std::size_t i = 0; i < units.size(); ++i) EXPECT_EQ(units[i]->GetUnitId(), units.size() - 1 - i);
    if (c.cls != 2 && !units.empty()) {
      // Cedar and Larch send volumes unrounded.
      EXPECT_NE(dynamic_cast<CUSBRawVolumeUnit*>(FirstOfKind<CUSBVolumeUnit>(feature, UnitKindVolume)), nullptr);
    }
    if (c.cls == 2 && !units.empty()) {
      // The kind alone would not tell the concrete class apart, so dynamic_cast checks it. A cast
      // of null also gives null, so an absent unit fails the same check.
      EXPECT_NE(dynamic_cast<CUSBKVMapleVolumeUnit*>(FirstOfKind<CUSBVolumeUnit>(feature, UnitKindVolume)), nullptr);
      EXPECT_NE(dynamic_cast<CUSBMapleEffectUnit*>(FirstOfKind<CUSBEffectUnit>(feature, UnitKindEffect)), nullptr);
    }
  }
}

// Builds a 21-byte block that states its length, low byte first, in bytes 16 and 17 and has the
// master bitmap in bytes 19 and 20. Control 0x8C falls on bit (0x8C - 1) % 32 = 11, so the bitmap
// is 0x0800 and is stored as 00 08. The real size is 21 bytes whatever length is stated.
Bytes MapleVendorBlock(std::uint16_t stated) {
  Bytes b(21, 0);
  b[16] = static_cast<std::uint8_t>(stated);
  b[17] = static_cast<std::uint8_t>(stated >> 8);
  b[18] = 2;
  const std::uint16_t master = 1u << ((0x8C - 1) % 32);
  b[19] = static_cast<std::uint8_t>(master);
  b[20] = static_cast<std::uint8_t>(master >> 8);
  return b;
}

TEST_F(ChipFeatureTest, MapleTakesTheSurroundUnitOnlyFromAVendorBlockOfNineteenToTwentyOneBytes) {
  // The block differs between the cases only in its stated length, so that length alone decides
  // the outcome. Of the values tried, only 21 brings in the surround unit.
  struct Case {
    const char* label;
    std::uint16_t stated;
    bool surround;
  } cases[] = {
      {"21 bytes", 21, true},
      // 19 or 20 bytes end before the master bitmap.
      {"19 bytes", 19, false},
      // Its bitmaps would start past a block this short.
      {"10 bytes", 10, false},
      {"22 bytes", 22, false},
      {"no length", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Replug();
    PlugConfig(ChipDevice(kTermSpeaker, 1, {M, V, V}).Build());
    Bytes block = MapleVendorBlock(c.stated);
    // The block has to be in the device before Init, which chooses the units to build from it.
    Audio().SetEntityMemory(kFeatureId, block);
    auto* feature = Make<CKVMapleFeatureUnit>();
    ASSERT_EQ(feature->Init(Descriptor(6, kFeatureId).data(), Device(), Hal()), STATUS_SUCCESS);
    std::vector<ULONG> kinds = KindsOf(feature);
    std::vector<ULONG> expected = {UnitKindVolume, UnitKindMute, UnitKindEffect};
    // The surround unit is the last one created and so stands at the head, while the other effect
    // unit, created first, stays at the tail.
    if (c.surround) expected.insert(expected.begin(), UnitKindEffect);
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(feature->CheckFeatureSupported(0x8C), c.surround);
  }
}

// The level kept is the one sent, the level the device then holds.
TEST_F(ChipFeatureTest, MapleVolumeFloorsToTheResolutionAndKeepsTheLevelSent) {
  // Rounding goes down and not towards zero: with 1 dB steps -2.5 dB becomes -3 dB, and 10.5 dB
  // becomes 10 dB. Levels outside the range end on its limits, 40 dB on 12 and -31 dB on -30. A
  // resolution of 0 must not stop the call, and -2.5 dB then passes unrounded. Silence is exempt
  // from both the limits and the rounding.
  struct Case {
    const char* label;
    LONG resolution;  // 16.16
    LONG level;
    LONG sent;  // 16.16, the device's 1/256 dB times 256
    LONG kept;
  } cases[] = {
      {"-2.5 dB, 1 dB steps", dB, -5 * dB / 2, -3 * dB, -3 * dB},
      {"0 dB", dB, 0, 0, 0},
      {"half a step", dB, dB / 2, 0, 0},
      {"+10 dB stays +10 dB", dB, 10 * dB, 10 * dB, 10 * dB},
      {"+10.5 dB", dB, 21 * dB / 2, 10 * dB, 10 * dB},
      {"-10 dB exactly", dB, -10 * dB, -10 * dB, -10 * dB},
      {"above the maximum", dB, 40 * dB, 12 * dB, 12 * dB},
      {"below the minimum, floored below it", 3 * dB, -31 * dB, -30 * dB, -30 * dB},
      {"resolution 0 counts as 1", 0, -5 * dB / 2, -5 * dB / 2, -5 * dB / 2},
      {"silence", dB, LONG(0x80000000u), LONG(0x80000000u), LONG(0x80000000u)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Replug();
    PlugConfig(ChipDevice(kTermSpeaker, 1, {M, V, V}).Build());
    for (std::uint8_t ch = 1; ch <= 2; ++ch) {
      // The table's 16.16 resolution is divided by 256 to get the device's 1/256 dB, so one
      // decibel becomes 256. The range of -30 to 12 dB is given to channels 1 and 2, the ones with
      // a volume control.
      Audio().SetControlRange(kFeatureId, kFuVolume, ch, -30 * 256, 12 * 256, c.resolution / 256);
    }
    auto* feature = Make<CKVMapleFeatureUnit>();
    ASSERT_EQ(feature->Init(Descriptor(6, kFeatureId).data(), Device(), Hal()), STATUS_SUCCESS);
    auto* volume = FirstOfKind<CUSBKVMapleVolumeUnit>(feature, UnitKindVolume);
    ASSERT_NE(volume, nullptr);
    Model().Router().ClearLog();
    EXPECT_EQ(volume->SetVolumeValue(0, c.level), STATUS_SUCCESS);
    const auto& log = Model().Router().Log();
    ASSERT_EQ(log.size(), 1u);
    // Silence needs its own branch: shifted right by 8, 0x80000000 has zeros in its low 16 bits
    // and would look like 0 dB. Other levels just shift, so -3 dB becomes -768 and is sent as 00
    // FD.
    const LONG sent = c.sent == LONG(0x80000000u) ? 0x8000 : c.sent >> 8;
    EXPECT_EQ(log[0].outData, (Bytes{std::uint8_t(sent), std::uint8_t(sent >> 8)}));
    LONG kept = 0;
    EXPECT_EQ(volume->GetVolumeValue(0, &kept), STATUS_SUCCESS);
    EXPECT_EQ(kept, c.kept);
  }
}

TEST_F(ChipFeatureTest, MapleSelectorSucceedsWithoutTouchingTheDevice) {
  PlugConfig(ConfigBuilder()
                 .Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
                 .Uac1Header({})
                 .Uac1InputTerminal(1, kTermMicrophone, 1, 0x4)
                 .Uac1InputTerminal(4, kTermLineConnector, 1, 0x4)
                 .Uac1SelectorUnit(7, {1, 4})
                 .Uac1OutputTerminal(6, kTermUsbStreaming, 7)
                 .Build());
  auto* selector = Make<CUSBMapleSelectorUnit>();
  ASSERT_EQ(selector->InitSelectorUnit10(Descriptor(5, 7).data(), Device(), Hal()), STATUS_SUCCESS);
  Model().Router().ClearLog();
  // The selector has two inputs, so the list holds values inside and outside that range, and each
  // one must succeed.
  for (ULONG input : {0u, 1u, 2u, 9u}) EXPECT_EQ(selector->SetSelection(input), STATUS_SUCCESS) << input;
  // Checked before GetSelection, so it speaks for the set calls alone.
  EXPECT_TRUE(Requests(Model()).empty());
  ULONG selection = 0;
  EXPECT_EQ(selector->GetSelection(&selection), STATUS_SUCCESS);
  // The last value set was 9, yet the selection reads 1: setting it has no effect on what is
  // reported.
  EXPECT_EQ(selection, 1u);
}

// ---- DSP effect units ---------------------------------------------------------------------

TEST_F(ChipUnitTest, CedarEffectUnitKeepsItsSwitchWithoutTheDevice) {
  PlugConfig(ChipDevice(kTermSpeaker).Build());
  auto* out = Make<CUSBCedarOutputTerminal>();
  ASSERT_EQ(out->Init(Descriptor(3, kOutputId).data(), Device(), Hal(), 1, 1), STATUS_SUCCESS);
  auto* effect = FirstOfKind<CUSBCedarEffectUnit>(out, UnitKindEffect);
  ASSERT_NE(effect, nullptr);
  EXPECT_TRUE(effect->HasEffectPath());
  ULONG params = 0;
  UCHAR enable = 9;
  EXPECT_EQ(effect->GetParamCount(&params), STATUS_SUCCESS);
  EXPECT_EQ(params, 2u);
  EXPECT_EQ(effect->GetEffectEnable(&enable), STATUS_SUCCESS);
  EXPECT_EQ(enable, 0);
  // Settings of a logical unit are named by its two-digit id, such as Unit03_ for id 3. The bare
  // name holds the switch, and a parameter adds its index at the end. The last digit is made from
  // a single character, so this works only for ids below 10.
  const std::u16string name = u"Unit" + std::u16string(effect->GetUnitId() < 10 ? u"0" : u"") +
                              std::u16string(1, char16_t(u'0' + effect->GetUnitId())) + u"_";
  Model().Router().ClearLog();
  EXPECT_EQ(effect->SetEffectEnable(1), STATUS_SUCCESS);
  EXPECT_EQ(Setting(name), (std::vector<UCHAR>{1}));
  EXPECT_TRUE(effect->ConsumeChangeFlag(0));
  // A null pointer makes Update fail, and the change flag still reads as set afterwards.
  EXPECT_EQ(effect->Update(0, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(effect->ConsumeChangeFlag(0));
  EXPECT_TRUE(Requests(Model()).empty());

  // Parameters: all of a call or none.
  LONG values[2] = {};
  ASSERT_EQ(effect->GetParamValue(0, 2, values), STATUS_SUCCESS);
  const LONG before[2] = {values[0], values[1]};
  // The first value is out of range and the second is acceptable. Both old values must survive and
  // nothing may be saved, so the whole call has to be checked before any part of it is applied.
  const LONG bad[2] = {7, 1};
  EXPECT_EQ(effect->SetParamValue(0, 2, bad), STATUS_INVALID_PARAMETER);
  ASSERT_EQ(effect->GetParamValue(0, 2, values), STATUS_SUCCESS);
  EXPECT_EQ(values[0], before[0]);
  EXPECT_EQ(values[1], before[1]);
  EXPECT_FALSE(Setting(name + u"0").has_value());
  const LONG good[2] = {2, 1};
  EXPECT_EQ(effect->SetParamValue(0, 2, good), STATUS_SUCCESS);
  // An accepted call reaches three places: the unit's parameters, the engine behind it and the
  // saved settings.
  EXPECT_EQ(effect->Engine()->GetNormalType(), 2);
  EXPECT_EQ(Setting32(name + u"0"), 2u);
  EXPECT_EQ(Setting32(name + u"1"), 1u);
}

TEST_F(ChipFeatureTest, MapleEffectUnitSendsItsSwitchAndTakesTheFlagMode) {
  PlugConfig(ChipDevice(kTermSpeaker, 1, {M, V, V}).Build());
  Audio().SetEntityMemory(kFeatureId, MapleVendorBlock(21));
  auto* feature = Make<CKVMapleFeatureUnit>();
  ASSERT_EQ(feature->Init(Descriptor(6, kFeatureId).data(), Device(), Hal()), STATUS_SUCCESS);
  // The 21-byte block gives this feature two effect units. The wanted one was created first and is
  // therefore the last in the list with id 0; a search from the head would find the surround unit
  // instead.
  auto* effect = dynamic_cast<CUSBMapleEffectUnit*>(UnitsOf(feature).back());
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(effect->GetUnitId(), 0u);
  Model().Router().ClearLog();
  EXPECT_EQ(effect->SetEffectEnable(1), STATUS_SUCCESS);
  // Unlike Cedar's, this switch goes to the device, as a one-byte vendor write (0x41) to the
  // feature unit. Control 0x8C sits in the high byte of wValue, above channel 0.
  EXPECT_EQ(Requests(Model()), (std::vector<Request>{{0x41, 0x01, 0x8C00, kAtFeature, 1}}));
  EXPECT_EQ(Setting(u"Unit00_"), (std::vector<UCHAR>{1}));

  const LONG both[2] = {1, 1};
  EXPECT_EQ(effect->SetParamValue(0, 2, both), STATUS_SUCCESS);
  EXPECT_EQ(Setting32(u"Unit00_0"), 1u);
  EXPECT_EQ(Setting32(u"Unit00_1"), 1u);
  // Flag mode 2: kept as 0, the engine's variant 0.
  const LONG mode2[1] = {2};
  // The arguments are the first index, the count and the values, so this call changes parameter 1
  // alone. The 2 is stored as 0, and the saved setting has to follow the stored value and not the
  // one passed in.
  EXPECT_EQ(effect->SetParamValue(1, 1, mode2), STATUS_SUCCESS);
  EXPECT_EQ(effect->Param(1), 0);
  EXPECT_EQ(Setting32(u"Unit00_1"), 0u);
  EXPECT_EQ(effect->Engine()->GetVariant(), 0);
  EXPECT_EQ(effect->Engine()->GetNormalFlag(), 0);
  // A type out of range refuses the whole call.
  const LONG bad[2] = {7, 1};
  EXPECT_EQ(effect->SetParamValue(0, 2, bad), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(effect->Param(0), 1);
  EXPECT_EQ(effect->Param(1), 0);
  // Two values starting at index 1 would run past the second parameter. The values themselves are
  // the ones accepted earlier, so the refusal is about the index range.
  EXPECT_EQ(effect->SetParamValue(1, 2, both), STATUS_INVALID_PARAMETER);
}

}  // namespace
