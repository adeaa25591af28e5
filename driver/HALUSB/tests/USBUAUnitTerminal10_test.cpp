// The UAC 1.0 terminal objects with their jack protocol and selectable types, and
// the logical terminal and terminal-type units they make, against a simulated
// UAC 1.0 device whose request log is checked.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

#include "USBDescriptorValidate.h"
#include "USBTerminalTypeMap.h"
#include "USBUAUnitMixer10.h"
#include "USBUAUnitSelector10.h"
#include "USBUAUnitFixture.h"
#include "USBUAUnitTerminal.h"
#include "USBUAUnitTerminal10.h"
#include "USBUAUnitTerminalJacks.h"
#include "USBUAUnitTerminalType.h"
#include "USBUnitControls.h"
#include "UnitTestSupport.h"
#include "descriptor_dumps.h"
#include "usbdevices/reference_devices.h"
#include "usbdevices/uac.h"

// Its own namespace, so that its helpers share a unity batch with other sources'.
namespace usbuaunit_terminal10_test {
namespace {

using namespace usbdevices;
using unit_test::Create;
using unit_test::Drop;
using usb_test::Request;
using usb_test::Requests;

// Entity ids inside the built configuration. Terminal 1 feeds output terminal 3, and microphone
// terminal 4 feeds a streaming output terminal whose id, 6, is written out in TerminalDevice.
constexpr UCHAR kStreamIn = 1;
constexpr UCHAR kOutput = 3;
constexpr UCHAR kMicrophone = 4;
// The entity id sits in the high byte and the interface number, 0 for the audio-control interface
// built below, in the low byte, so terminal 3 gives 0x0300.
constexpr USHORT kAt = kOutput << 8;  // wIndex of the output terminal's requests

using Entry = std::array<std::uint8_t, 8>;
// Front left and right, no presence detection bit, green, 1/8" jack, rear, primary box.
constexpr Entry kSpeakerJack = {0x03, 0x00, 0x00, 0x00, 0x00, 0x40, 0x01, 0x02};
// Front left / front right jacks with presence detection, black and grey.
constexpr Entry kHeadphoneLeft = {0x01, 0x00, 0x00, 0x00, 0x00, 0x10, 0x01, 0x13};
// Bytes 0 to 3 are the channel mask, low byte first. The high nibble of byte 5 picks the colour,
// byte 6 is the connection type, and byte 7 holds GeoLocation in its low and GenLocation in its
// high nibble, so 0x13 reads as 3 and 1.
constexpr Entry kHeadphoneRight = {0x02, 0x00, 0x00, 0x00, 0x00, 0x20, 0x01, 0x13};

// Returns the unfinished builder so that PlugWith can use it twice with the same arguments, once
// for raw configuration bytes and once for the device model. The two must stay identical, because
// units are built from the bytes but talk to the model.
ConfigBuilder TerminalDevice(USHORT outputType = kTermSpeaker) {
  return ConfigBuilder()
      .Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
      .Uac1Header({})
      .Uac1InputTerminal(kStreamIn, kTermUsbStreaming, 2, 0x3)
      .Uac1OutputTerminal(kOutput, outputType, kStreamIn)
      .Uac1InputTerminal(kMicrophone, kTermMicrophone, 1, 0x4)
      .Uac1OutputTerminal(6, kTermUsbStreaming, kMicrophone);
}

// The mask 0x1 covers front left only. With headphones current, the left jack (0x01) is connected
// and the right one (0x02) is not, which lets tests tell the two jacks apart.
AudioDevice::TerminalJacks SpeakersAndHeadphones() {
  AudioDevice::TerminalJacks jacks;
  jacks.jacksByType[kTermSpeaker] = {kSpeakerJack};
  jacks.jacksByType[kTermHeadphones] = {kHeadphoneLeft, kHeadphoneRight};
  jacks.connectedMask = 0x1;
  // The order here fixes the type indexes the tests pass to the jack methods: speakers are index 0
  // and headphones index 1. Their type codes are 1 and 2, so index and code must not be mixed up.
  jacks.selectableTypes = {kTermSpeaker, kTermHeadphones};
  jacks.currentType = kTermSpeaker;
  return jacks;
}

// One spare element keeps data() usable for a unit without sources. The count is passed by
// address, so the vector is trimmed to the value it holds after the call.
std::vector<ULONG> Sources(PAUDIOUNIT unit) {
  ULONG count = unit->GetNumOfSource();
  std::vector<ULONG> ids(count + 1);
  EXPECT_EQ(unit->GetSourceIds(&count, ids.data()), STATUS_SUCCESS);
  ids.resize(count);
  return ids;
}

// A type-change sink as the switch and level units are: answers both sink faces.
class RecordingSink : public ITypeChangeSink, public IUSBTypeChangeSink {
 public:
  // Each face is a separate base subobject, so the pointer is cast to the base that was asked for.
  // IUnknown is reachable through both bases and is answered through ITypeChangeSink. A refused id
  // clears the output pointer and takes no reference.
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
    if (IsEqualGUID(iid, IID_ITypeChangeSink) || IsEqualGUID(iid, IID_IUnknown)) {
      *object = static_cast<ITypeChangeSink*>(this);
    } else if (IsEqualGUID(iid, IID_IUSBTypeChangeSink)) {
      *object = static_cast<IUSBTypeChangeSink*>(this);
    } else {
      *object = nullptr;
      return STATUS_INVALID_PARAMETER;
    }
    ++references;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++references); }
  // Only counts and never deletes: sinks here are fixture members or locals, so their lifetime
  // does not depend on the references taken.
  STDMETHODIMP_(ULONG) Release() override { return ULONG(--references); }
  // The overload of ITypeChangeSink. A caller that found the IUSBTypeChangeSink face is expected
  // to use the other overload, so tests check that this list stays empty.
  STDMETHODIMP_(NTSTATUS) NotifyTypeChange(ULONG type) override {
    plain.push_back(type);
    return STATUS_SUCCESS;
  }
  // Pushes to both lists together, so callbacks[i] belongs to notified[i].
  STDMETHODIMP_(NTSTATUS) NotifyTypeChange(ULONG type, PCALLBACK_OBJECT callback) override {
    notified.push_back(type);
    callbacks.push_back(callback);
    return STATUS_SUCCESS;
  }
  int references = 0;
  std::vector<ULONG> plain;
  std::vector<ULONG> notified;
  std::vector<PCALLBACK_OBJECT> callbacks;
};

class Terminal10Test : public usb_test::UsbUnitFixture {
 protected:
  // Units are released before the base fixture tears down the device and HAL they were initialised
  // with. A test that builds only one kind arrives here with the other pointer still null.
  void TearDown() override {
    Drop(output_);
    Drop(input_);
    UsbUnitFixture::TearDown();
  }

  // The jacks are set before PlugStarted because the model is moved away there. Settings that a
  // unit reads while it is built have to be saved between this call and BuildOutput.
  void PlugWith(AudioDevice::TerminalJacks jacks, USHORT outputType = kTermSpeaker) {
    config_ = TerminalDevice(outputType).Build();
    auto model = usb_test::MakeDevice(TerminalDevice(outputType));
    model->SetTerminalJacks(kOutput, std::move(jacks));
    PlugStarted(std::move(model));
  }
  // An unchecked downcast, valid only while the plugged model is an AudioDevice.
  AudioDevice& Audio() { return static_cast<AudioDevice&>(Model()); }

  // The pointer is stored before initialisation, so after a failure the object can still be
  // queried and is released by TearDown. A second call overwrites output_, so loops drop the old
  // unit first. The descriptor bytes are a local copy, valid only during the call; 3 is the output
  // terminal subtype.
  NTSTATUS BuildOutput() {
    output_ = Create<CUSB10OutputTerminalUnit>(0u);
    const Bytes d = usb_test::ClassDescriptor(config_, 3, kOutput);
    return output_->InitOutputTerminal10(d.data(), Device(), Hal());
  }
  // As BuildOutput, with descriptor subtype 2, the input terminal. The id chooses between the
  // streaming terminal 1 and the microphone 4.
  NTSTATUS BuildInput(UCHAR id) {
    input_ = Create<CUSB10InputTerminalUnit>(0u);
    const Bytes d = usb_test::ClassDescriptor(config_, 2, id);
    return input_->InitInputTerminal10(d.data(), Device(), Hal());
  }
  // A failed lookup records a test failure and returns null without ending the test, so callers
  // that dereference the result rely on a valid index.
  PAUDIOUNIT UnitAt(CUSBUnit* owner, ULONG index) {
    PAUDIOUNIT unit = nullptr;
    EXPECT_EQ(owner->GetUnitAt(index, &unit), STATUS_SUCCESS);
    return unit;
  }
  // The logical units of the output terminal by kind, in list order.
  std::vector<PAUDIOUNIT> UnitsOfKind(ULONG kind) {
    std::vector<PAUDIOUNIT> units;
    ULONG count = 0;
    EXPECT_EQ(output_->GetUnitCount(&count), STATUS_SUCCESS);
    for (ULONG i = 0; i < count; ++i) {
      if (UnitAt(output_, i)->GetUnitType() == kind) units.push_back(UnitAt(output_, i));
    }
    return units;
  }
  // Null means that there is not exactly one terminal-type unit. Tests use that both to require
  // the unit and to prove its absence. The kind check is what makes the downcast valid.
  CUSBTerminalTypeUnit* TypeUnit() {
    auto units = UnitsOfKind(UnitKindTerminalType);
    return units.size() == 1 ? static_cast<CUSBTerminalTypeUnit*>(units[0]) : nullptr;
  }
  ULONG TerminalCurrent() {
    // Starts from a code that no test expects, so a call that fails to write the value cannot pass
    // for a real type.
    ULONG type = 0xFF;
    EXPECT_EQ(output_->GetTerminalTypeCurrentValue(&type), STATUS_SUCCESS);
    return type;
  }

  // Request type 0x41 is a vendor request out to an interface and 0xC1 one in from it. Select and
  // ReadCurrent share request, value and length, and differ only in direction.
  static Request Select() { return {0x41, 0x81, 0x0800, kAt, 2}; }
  static Request ReadCurrent() { return {0xC1, 0x81, 0x0800, kAt, 2}; }
  static Request ListCount() { return {0xC1, 0x86, 0x0800, kAt, 2}; }
  // Two bytes of count, then six bytes per type: two types make 14. ListCount asks for the two
  // count bytes alone, so the full length is known before this request is sent.
  static Request List(USHORT types) { return {0xC1, 0x86, 0x0800, kAt, USHORT(types * 6 + 2)}; }
  // Nine bytes are the leading count byte plus one 8-byte entry. Jacks(1) has the same length, so
  // a terminal with one jack shows two identical requests in the log, while Jacks(2) asks for 17.
  static Request JackHead() { return {0xC1, 0x81, 0x02FF, kAt, 9}; }
  static Request Jacks(USHORT count) { return {0xC1, 0x81, 0x02FF, kAt, USHORT(count * 8 + 1)}; }
  static Request Mask() { return {0xC1, 0x81, 0x0200, kAt, 6}; }

  // The USB types sent by the select requests of the log, in order.
  std::vector<USHORT> Selected() {
    std::vector<USHORT> types;
    for (const auto& r : Model().Router().Log()) {
      // Type reads use the same wValue, so the direction in bmRequestType separates selects from
      // them. The size check guards the two byte reads below.
      if (r.setup.bmRequestType == 0x41 && r.setup.wValue == 0x0800 && r.outData.size() == 2) {
        // The type travels low byte first: 01 03 becomes 0x0301, the speaker type.
        types.push_back(USHORT(r.outData[0] | r.outData[1] << 8));
      }
    }
    return types;
  }

  Bytes config_;
  RecordingSink sink_;  // outlives the units that hold it
  CUSB10OutputTerminalUnit* output_ = nullptr;
  CUSB10InputTerminalUnit* input_ = nullptr;
};

// Follows one build through three layers: the requests it sends, the answers of the terminal
// object, and the logical units it adds to the HAL. Two types give three units, one output unit
// per type and one terminal-type unit that is the source of both.
TEST_F(Terminal10Test, TwoSelectableTypesMakeTwoOutputUnitsWithTheirJacksAndOneTypeUnitFeedingBoth) {
  PlugWith(SpeakersAndHeadphones());
  ASSERT_EQ(BuildOutput(), STATUS_SUCCESS);
  EXPECT_EQ(output_->GetUnitId(), kOutput);
  EXPECT_EQ(output_->GetUnitType(), 3u);
  EXPECT_EQ(Sources(output_), (std::vector<ULONG>{kStreamIn}));

  // Each type's jacks are read with that type selected, then the current one is selected.
  EXPECT_EQ(Requests(Model()), (std::vector<Request>{ReadCurrent(), ListCount(), List(2), Select(), JackHead(),
                                                     Jacks(1), Select(), JackHead(), Jacks(2), Select(), Mask()}));
  EXPECT_EQ(Selected(), (std::vector<USHORT>{kTermSpeaker, kTermHeadphones, kTermSpeaker}));
  EXPECT_EQ(Audio().TerminalCurrentType(kOutput), kTermSpeaker);

  ULONG count = 0;
  EXPECT_EQ(output_->GetTerminalTypeCount(&count), STATUS_SUCCESS);
  EXPECT_EQ(count, 2u);
  // These are the driver's type codes, not USB types: 0x0301 becomes 1 and 0x0302 becomes 2.
  ULONG types[2] = {};
  EXPECT_EQ(output_->GetTerminalTypeValueArray(types), STATUS_SUCCESS);
  EXPECT_EQ(types[0], 1u);
  EXPECT_EQ(types[1], 2u);
  EXPECT_EQ(TerminalCurrent(), 1u);

  // List order is signal order: the terminal-type unit heads, the output units follow.
  auto outputs = UnitsOfKind(UnitKindOutputTerminal);
  ASSERT_EQ(outputs.size(), 2u);
  CUSBTerminalTypeUnit* typeUnit = TypeUnit();
  ASSERT_NE(typeUnit, nullptr);
  EXPECT_EQ(UnitAt(output_, 0), static_cast<PAUDIOUNIT>(typeUnit));
  // Unit ids do not follow list order: the type unit heads the list but has id 2, while the output
  // units have 0 and 1. The id also appears in the name of the type unit's saved setting, Unit02_.
  EXPECT_EQ(typeUnit->GetUnitId(), 2u);
  ULONG outputId = 0;
  ASSERT_EQ(output_->GetOutputUnitId(&outputId), STATUS_SUCCESS);
  EXPECT_EQ(outputId, 0u);
  EXPECT_EQ(Hal()->GetUnitCount(), 3u);

  // Indexed by type index. The headphone row has two zeros although mask 0x1 covers its left jack,
  // because the mask is not applied to a type that is not selected.
  struct Expect {
    ULONG type;
    std::vector<ULONG> connected;
  } expect[] = {{1, {1}}, {2, {0, 0}}};  // index 1 is not current: disconnected
  for (PAUDIOUNIT unit : outputs) {
    auto* out = static_cast<CUSBOutputTerminalUnit*>(unit);
    SCOPED_TRACE(out->TypeIndex());
    // The row is looked up by TypeIndex and not by loop position, since the output units are not
    // listed in type order: the first one in the list is the headphone unit, index 1.
    const Expect& e = expect[out->TypeIndex()];
    EXPECT_EQ(out->GetUnitId(), out->TypeIndex());
    EXPECT_EQ(Sources(out), (std::vector<ULONG>{typeUnit->GetUnitId()}));
    ULONG n = 0, type = 0;
    EXPECT_EQ(out->GetTerminalTypeCount(&n), STATUS_SUCCESS);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(out->GetTerminalTypeCurrentValue(&type), STATUS_SUCCESS);
    EXPECT_EQ(type, e.type);
    // Each output unit carries a single type, so its own jacks are at index 0 whatever its
    // TypeIndex is.
    EXPECT_EQ(out->GetJackCount(&n, 0), STATUS_SUCCESS);
    ASSERT_EQ(n, e.connected.size());
    std::vector<JACK_RECORD> jacks(n);
    EXPECT_EQ(out->GetJackDescription(n * sizeof(JACK_RECORD), jacks.data(), 0), STATUS_SUCCESS);
    for (ULONG j = 0; j < n; ++j) EXPECT_EQ(jacks[j].IsConnected, e.connected[j]) << j;
  }

  ULONG typeCount = 0, current = 0;
  EXPECT_EQ(typeUnit->GetTerminalTypeCount(&typeCount), STATUS_SUCCESS);
  EXPECT_EQ(typeCount, 2u);
  EXPECT_EQ(typeUnit->GetTerminalTypeCurrentValue(&current), STATUS_SUCCESS);
  EXPECT_EQ(current, 1u);
}

// With such a list the log stops at ListCount: the types themselves are not fetched, nothing is
// selected, and the jacks are read once. The one-entry case lists headphones, yet the terminal
// still reports speakers, so the list has no say in the type.
TEST_F(Terminal10Test, TypeListsOutsideTwoToFiveLeaveTheDescriptorsOneType) {
  struct Case {
    const char* label;
    std::vector<std::uint16_t> listed;  // empty: the list request stalls
    std::vector<Request> requests;
  } cases[] = {
      {"no list", {}, {ReadCurrent(), ListCount(), JackHead(), Jacks(1), Mask()}},
      {"a list of one", {kTermHeadphones}, {ReadCurrent(), ListCount(), JackHead(), Jacks(1), Mask()}},
      // Six types would need six selects and a terminal-type unit that takes five.
      {"a list of six",
       {kTermSpeaker, kTermHeadphones, kTermHeadset, 0x0304, 0x0305, 0x0307},
       {ReadCurrent(), ListCount(), JackHead(), Jacks(1), Mask()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    AudioDevice::TerminalJacks jacks = SpeakersAndHeadphones();
    jacks.selectableTypes = c.listed;
    PlugWith(jacks);
    ASSERT_EQ(BuildOutput(), STATUS_SUCCESS);
    EXPECT_EQ(Requests(Model()), c.requests);
    ULONG count = 0;
    EXPECT_EQ(output_->GetTerminalTypeCount(&count), STATUS_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(TypeUnit(), nullptr);
    EXPECT_EQ(UnitsOfKind(UnitKindOutputTerminal).size(), 1u);
    EXPECT_EQ(TerminalCurrent(), 1u);  // the descriptor's speaker
    // The unit goes before the device is replugged, and the pointer is cleared so that TearDown
    // does not drop it again if a later iteration ends early.
    Drop(output_);
    output_ = nullptr;
    Replug();
  }
}

// The order of precedence is the device's current type if INITOTTYPEBYSEL is non-zero and the read
// succeeds, then the saved type, then the descriptor's. In the first row speakers (1) are saved,
// but the device reports headphones, so the result is 2.
TEST_F(Terminal10Test, StartingTypeFollowsTheDeviceOnlyWhenInitialTypeBySelectionIsSet) {
  struct Case {
    const char* label;
    std::optional<ULONG> bySelection;
    std::optional<ULONG> saved;
    std::uint16_t deviceCurrent;
    bool readFails;
    ULONG expected;
  } cases[] = {
      {"by selection, saved speakers, device on headphones", 1, 1, kTermHeadphones, false, 2},
      {"saved headphones, device on speakers", std::nullopt, 2, kTermSpeaker, false, 2},
      {"nothing saved: the descriptor's type", std::nullopt, std::nullopt, kTermHeadphones, false, 1},
      {"by selection but the read fails: the saved type", 1, 2, kTermSpeaker, true, 2},
      {"by selection set to 0", 0, std::nullopt, kTermHeadphones, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    AudioDevice::TerminalJacks jacks = SpeakersAndHeadphones();
    jacks.currentType = c.deviceCurrent;
    PlugWith(jacks);
    if (c.bySelection) SaveSetting32(u"INITOTTYPEBYSEL", *c.bySelection);
    // The saved value is a type code, and the setting's name carries the terminal id, 3.
    if (c.saved) SaveSetting32(u"UACUnit03", *c.saved);
    if (c.readFails) Model().Router().Fail(RequestMatch(0xC1, 0x81, 0x0800), 1);
    ASSERT_EQ(BuildOutput(), STATUS_SUCCESS);
    EXPECT_EQ(TerminalCurrent(), c.expected);
    // The last select puts the device on the starting type.
    ASSERT_FALSE(Selected().empty());
    // Building selects each type in turn to read its jacks, so only the last select tells where
    // the device was left.
    EXPECT_EQ(Selected().back(), c.expected == 2 ? kTermHeadphones : kTermSpeaker);
    EXPECT_EQ(Audio().TerminalCurrentType(kOutput), c.expected == 2 ? kTermHeadphones : kTermSpeaker);
    Drop(output_);
    output_ = nullptr;
    Replug();
    // Clears the saved settings, which would otherwise decide the starting type of the next case.
    km::io::test::ResetRegistry();
  }
}

// The three settings are absent, 0 and 5. Any non-zero value counts as connected and is reported
// as 1, so 5 gives 1 and not 5, while an absent setting behaves as 0.
TEST_F(Terminal10Test, JacksOfATypeThatIsNotCurrentFollowSetJackConnect) {
  for (std::optional<ULONG> setting : {std::optional<ULONG>(), std::optional<ULONG>(0), std::optional<ULONG>(5)}) {
    SCOPED_TRACE(setting ? int(*setting) : -1);
    PlugWith(SpeakersAndHeadphones());
    if (setting) SaveSetting32(u"SetJackConnect", *setting);
    ASSERT_EQ(BuildOutput(), STATUS_SUCCESS);
    // Building already sent jack requests, so the log is emptied to show that the description
    // below comes from stored data and the setting alone.
    Model().Router().ClearLog();
    JACK_RECORD jacks[2] = {};
    EXPECT_EQ(output_->GetJackDescription(sizeof(jacks), jacks, 1), STATUS_SUCCESS);
    const ULONG expected = setting && *setting ? 1 : 0;
    EXPECT_EQ(jacks[0].IsConnected, expected);
    EXPECT_EQ(jacks[1].IsConnected, expected);
    EXPECT_TRUE(Model().Router().Log().empty()) << "no request for a type that is not selected";
    Drop(output_);
    output_ = nullptr;
    Replug();
    km::io::test::ResetRegistry();
  }
}

TEST_F(Terminal10Test, JackDescriptionArgumentsAreCheckedBeforeAnyRequest) {
  PlugWith(SpeakersAndHeadphones());
  ASSERT_EQ(BuildOutput(), STATUS_SUCCESS);
  Model().Router().ClearLog();
  JACK_RECORD jacks[2] = {};
  EXPECT_EQ(output_->GetJackDescription(sizeof(jacks), nullptr, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(output_->GetJackDescription(0, jacks, 0), STATUS_INVALID_PARAMETER);
  // With two types the valid indexes are 0 and 1, so 2 is the first one refused.
  EXPECT_EQ(output_->GetJackDescription(sizeof(jacks), jacks, 2), STATUS_INVALID_PARAMETER);
  // Index 1 is headphones with two jacks. A buffer for one record is refused outright, not filled
  // in part.
  EXPECT_EQ(output_->GetJackDescription(sizeof(JACK_RECORD), jacks, 1), STATUS_INVALID_PARAMETER);
  ULONG count = 7;
  EXPECT_EQ(output_->GetJackCount(&count, 2), STATUS_INVALID_PARAMETER);
  // The count is cleared even when the index is refused, so a caller that ignores the status sees
  // no jacks instead of its old value.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(output_->GetJackCount(nullptr, 0), STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(Model().Router().Log().empty());
  HAL_CAPS info = {};
  EXPECT_EQ(output_->GetTerminalInfo(&info), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(output_->SetTerminalInfo(&info), STATUS_NOT_IMPLEMENTED);
}

// Only the colour nibble varies; the other fields are fixed to values that expose byte order and
// nibble order. Bytes 04 00 01 80 must give 0x80010004, and 0x71 must split into GeoLocation 1 and
// GenLocation 7.
TEST_F(Terminal10Test, JackEntriesDecodeIntoRecordsWithTheColourTable) {
  // Indexes 10 to 13 and 15 give 0, the same value as black at index 1, so a colour of 0 does not
  // reveal which index was sent.
  const ULONG colours[16] = {0,        0x000000, 0x808080, 0x0000FF, 0x00FF00, 0xFF0000, 0xFF8000, 0xFFFF00,
                             0x800080, 0xFF0080, 0,        0,        0,        0,        0xFFFFFF, 0};
  for (ULONG index = 0; index < 16; ++index) {
    SCOPED_TRACE(index);
    const UCHAR entry[8] = {0x04, 0x00, 0x01, 0x80, 0x00, UCHAR(index << 4), 0x08, 0x71};
    JACK_RECORD r = {};
    USBDecodeJackEntries(entry, 1, &r);
    EXPECT_EQ(r.ChannelMapping, 0x80010004u);
    EXPECT_EQ(r.Color, colours[index]);
    EXPECT_EQ(r.ConnectionType, 8u);
    EXPECT_EQ(r.GeoLocation, 1u);
    EXPECT_EQ(r.GenLocation, 7u);
    EXPECT_EQ(r.PortConnection, 0u);
    EXPECT_EQ(r.DetectionFlags, 0u);
    // Decoding alone leaves a jack disconnected; the connection state comes from the separate mask
    // read. A zero low nibble in byte 5 gives PresenceDetection 1.
    EXPECT_EQ(r.IsConnected, 0u);
    EXPECT_EQ(r.PresenceDetection, 1u);
  }
}

// A jack with detection is connected when its channel mask overlaps the reported mask: with 0x3,
// channels 0x01 and 0x02 match and 0x04 does not. A non-zero low nibble in byte 5, as in 0x11 and
// 0x12, marks a jack without detection, which ignores the mask.
TEST_F(Terminal10Test, ConnectionMaskAndPresenceDetectionDecideConnected) {
  struct Case {
    const char* label;
    std::vector<Entry> jacks;
    std::uint32_t mask;
    bool maskFails;
    std::vector<ULONG> connected;
    NTSTATUS result;
  } cases[] = {
      {"mask 0x3 connects front left and right",
       {kHeadphoneLeft, kHeadphoneRight, {0x04, 0, 0, 0, 0, 0x10, 1, 0}},
       0x3,
       false,
       {1, 1, 0},
       STATUS_SUCCESS},
      {"no presence detection: connected whatever the mask",
       {{0x04, 0, 0, 0, 0, 0x11, 1, 0}},
       0x0,
       false,
       {1},
       STATUS_SUCCESS},
      {"failed mask read: jacks with detection are disconnected",
       {kHeadphoneLeft},
       0x3,
       true,
       {0},
       STATUS_UNSUCCESSFUL},
      {"failed mask read turned into success by a jack without detection",
       {kHeadphoneLeft, {0x04, 0, 0, 0, 0, 0x12, 1, 0}},
       0x3,
       true,
       {0, 1},
       STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    AudioDevice::TerminalJacks jacks;
    jacks.jacksByType[kTermSpeaker] = c.jacks;
    jacks.connectedMask = c.mask;
    jacks.currentType = kTermSpeaker;
    PlugWith(jacks);
    // The failure has to cover two mask reads, the one made during BuildOutput and the one made by
    // GetJackDescription below.
    if (c.maskFails) Model().Router().Fail(RequestMatch(0xC1, 0x81, 0x0200));
    NTSTATUS built = BuildOutput();
    if (c.result != STATUS_SUCCESS) {
      // The output-terminal unit reads the jacks while it is made: the failure ends it.
      EXPECT_FALSE(NT_SUCCESS(built));
    } else {
      ASSERT_EQ(built, STATUS_SUCCESS);
    }
    std::vector<JACK_RECORD> records(c.jacks.size());
    // Asked even after a failed build: the records must still be written, with the jacks that have
    // detection shown as disconnected.
    NTSTATUS status = output_->GetJackDescription(ULONG(records.size() * sizeof(JACK_RECORD)), records.data(), 0);
    EXPECT_EQ(NT_SUCCESS(status), NT_SUCCESS(c.result));
    for (std::size_t j = 0; j < records.size(); ++j) EXPECT_EQ(records[j].IsConnected, c.connected[j]) << j;
    Drop(output_);
    output_ = nullptr;
    Replug();
  }
}

// The new type is selected on the device first, then the HAL is asked to re-enumerate, and only
// after that succeeds are the sinks told and the type saved. The next test covers the failing side
// of the same order.
TEST_F(Terminal10Test, ChangingTheTypeSelectsItReenumeratesNotifiesTheSinksAndSaves) {
  PlugWith(SpeakersAndHeadphones());
  ASSERT_EQ(BuildOutput(), STATUS_SUCCESS);
  CUSBTerminalTypeUnit* typeUnit = TypeUnit();
  ASSERT_NE(typeUnit, nullptr);
  // The fixture's sink is used because the type unit holds it until TearDown drops the units,
  // after the test body has ended.
  RecordingSink& sink = sink_;
  ASSERT_EQ(typeUnit->AddTypeChangeSink(static_cast<ITypeChangeSink*>(&sink)), STATUS_SUCCESS);

  // The current type: nothing sent, nobody told.
  Model().Router().ClearLog();
  EXPECT_EQ(typeUnit->SetTerminalTypeValue(1), STATUS_SUCCESS);
  EXPECT_TRUE(Model().Router().Log().empty());
  EXPECT_TRUE(sink.notified.empty());
  EXPECT_TRUE(started_->UsbAudioHal().reenumerations.empty());

  EXPECT_EQ(typeUnit->SetTerminalTypeValue(2), STATUS_SUCCESS);
  EXPECT_EQ(Selected(), (std::vector<USHORT>{kTermHeadphones}));
  EXPECT_EQ(Audio().TerminalCurrentType(kOutput), kTermHeadphones);
  EXPECT_EQ(TerminalCurrent(), 2u);
  // Re-enumeration is asked for by the terminal's id, 3, not by the type unit's id, 2.
  EXPECT_EQ(started_->UsbAudioHal().reenumerations, (std::vector<ULONG>{kOutput}));
  EXPECT_EQ(sink.notified, (std::vector<ULONG>{2}));
  EXPECT_EQ(sink.callbacks, (std::vector<PCALLBACK_OBJECT>{started_->Callback()}));
  EXPECT_TRUE(sink.plain.empty());
  EXPECT_EQ(typeUnit->IsTypeChanged(), 1u);
  // The type is saved twice, by the terminal under its entity id and by the type unit under its
  // logical id. Both must change together, since each object loads its own value when it is built.
  EXPECT_EQ(Setting32(u"UACUnit03"), 2u);
  EXPECT_EQ(Setting32(u"Unit02_"), 2u);
  // The output-terminal units were updated: the headphone jacks are now current.
  auto* headphones = static_cast<CUSBOutputTerminalUnit*>(UnitsOfKind(UnitKindOutputTerminal)[0]);
  ASSERT_EQ(headphones->TypeIndex(), 1u);
  JACK_RECORD jacks[2] = {};
  EXPECT_EQ(headphones->GetJackDescription(sizeof(jacks), jacks, 0), STATUS_SUCCESS);
  EXPECT_EQ(jacks[0].IsConnected, 1u);  // mask 0x1: front left
  EXPECT_EQ(jacks[1].IsConnected, 0u);
}

// Both cases fail after the select has gone out, so the old type has to be selected again.
// Otherwise the device would play through headphones while the driver still reported speakers.
TEST_F(Terminal10Test, AFailedReenumerationPutsTheOldTypeBackOnTheDevice) {
  struct Case {
    const char* label;
    NTSTATUS reenumerate;
    NTSTATUS callback;
  } cases[] = {
      {"re-enumeration fails", STATUS_UNSUCCESSFUL, STATUS_SUCCESS},
      {"no callback object", STATUS_SUCCESS, STATUS_UNSUCCESSFUL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PlugWith(SpeakersAndHeadphones());
    ASSERT_EQ(BuildOutput(), STATUS_SUCCESS);
    CUSBTerminalTypeUnit* typeUnit = TypeUnit();
    ASSERT_NE(typeUnit, nullptr);
    // A local sink, so the units holding it have to be dropped before the iteration ends.
    RecordingSink sink;
    ASSERT_EQ(typeUnit->AddTypeChangeSink(static_cast<ITypeChangeSink*>(&sink)), STATUS_SUCCESS);
    started_->UsbAudioHal().reenumerateStatus = c.reenumerate;
    started_->UsbAudioHal().callbackStatus = c.callback;
    Model().Router().ClearLog();

    EXPECT_EQ(typeUnit->SetTerminalTypeValue(2), STATUS_UNSUCCESSFUL);
    // Selected, then taken back.
    EXPECT_EQ(Selected(), (std::vector<USHORT>{kTermHeadphones, kTermSpeaker}));
    EXPECT_EQ(Audio().TerminalCurrentType(kOutput), kTermSpeaker);
    EXPECT_EQ(TerminalCurrent(), 1u);
    ULONG current = 0;
    EXPECT_EQ(typeUnit->GetTerminalTypeCurrentValue(&current), STATUS_SUCCESS);
    EXPECT_EQ(current, 1u);
    EXPECT_TRUE(sink.notified.empty());
    EXPECT_FALSE(Setting32(u"Unit02_").has_value());
    Drop(output_);
    output_ = nullptr;
    Replug();
    km::io::test::ResetRegistry();
  }
}

TEST_F(Terminal10Test, ATypeTheTerminalDoesNotListIsRefusedWithoutARequest) {
  PlugWith(SpeakersAndHeadphones());
  ASSERT_EQ(BuildOutput(), STATUS_SUCCESS);
  CUSBTerminalTypeUnit* typeUnit = TypeUnit();
  ASSERT_NE(typeUnit, nullptr);
  Model().Router().ClearLog();
  // Code 14 is a real terminal type, the one 0x0402 maps to, but this terminal lists only 1 and 2.
  EXPECT_EQ(typeUnit->SetTerminalTypeValue(14), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(Selected().empty());
  EXPECT_TRUE(started_->UsbAudioHal().reenumerations.empty());
  EXPECT_EQ(TerminalCurrent(), 1u);
}

// CheckUpdateUnit reads the current type and does nothing more if it is unchanged. A change runs
// the same steps as a user's choice, with re-enumeration, sinks and both saved values, but without
// the select, since the device is already there.
TEST_F(Terminal10Test, ATypeReportedByTheDeviceIsStoredSavedAndSwitchesTheTypeUnit) {
  PlugWith(SpeakersAndHeadphones());
  ASSERT_EQ(BuildOutput(), STATUS_SUCCESS);
  CUSBTerminalTypeUnit* typeUnit = TypeUnit();
  ASSERT_NE(typeUnit, nullptr);
  RecordingSink& sink = sink_;
  ASSERT_EQ(typeUnit->AddTypeChangeSink(static_cast<ITypeChangeSink*>(&sink)), STATUS_SUCCESS);

  // Unchanged: one read, nothing else.
  Model().Router().ClearLog();
  EXPECT_EQ(output_->CheckUpdateUnit(0, 0, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(Requests(Model()), (std::vector<Request>{ReadCurrent()}));

  Audio().ChangeTerminalTypeFromDevice(kOutput, kTermHeadphones);
  Model().Router().ClearLog();
  EXPECT_EQ(output_->CheckUpdateUnit(0, 0, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(TerminalCurrent(), 2u);
  EXPECT_EQ(Setting32(u"UACUnit03"), 2u);
  ULONG current = 0;
  EXPECT_EQ(typeUnit->GetTerminalTypeCurrentValue(&current), STATUS_SUCCESS);
  EXPECT_EQ(current, 2u);
  EXPECT_EQ(Setting32(u"Unit02_"), 2u);
  EXPECT_EQ(sink.notified, (std::vector<ULONG>{2}));  // the sinks reload for headphones
  EXPECT_EQ(started_->UsbAudioHal().reenumerations, (std::vector<ULONG>{kOutput}));
  EXPECT_TRUE(Selected().empty()) << "the device chose the type: nothing is selected back";

  // A communication speaker reported by a UAC 1.0 device counts as speakers.
  Audio().ChangeTerminalTypeFromDevice(kOutput, 0x0306);
  // The same USB type gives a different code by origin: 0x0306 is 19 in a descriptor but 1 when
  // the device reports it, so this check goes from headphones back to speakers.
  EXPECT_EQ(output_->CheckUpdateUnit(0, 0, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(TerminalCurrent(), 1u);
}

// A type the device reports that the engines cannot follow is rolled back in the
// unit as in the terminal: both keep the old type and nothing is saved.
TEST_F(Terminal10Test, AReportedTypeTheEnginesCannotFollowLeavesUnitAndTerminalAgreeing) {
  PlugWith(SpeakersAndHeadphones());
  ASSERT_EQ(BuildOutput(), STATUS_SUCCESS);
  CUSBTerminalTypeUnit* typeUnit = TypeUnit();
  ASSERT_NE(typeUnit, nullptr);
  // Set only after the build, so that the failure strikes the change reported next.
  started_->UsbAudioHal().reenumerateStatus = STATUS_UNSUCCESSFUL;
  Audio().ChangeTerminalTypeFromDevice(kOutput, kTermHeadphones);
  output_->CheckUpdateUnit(0, 0, nullptr);
  EXPECT_EQ(started_->UsbAudioHal().reenumerations, (std::vector<ULONG>{kOutput})) << "the engines were asked";
  EXPECT_EQ(TerminalCurrent(), 1u);
  ULONG current = 0;
  // The qualified call bypasses the unit's own override and returns the value stored in the base
  // class. That is where a missed rollback would show.
  EXPECT_EQ(typeUnit->CTerminalTypeUnit::GetTerminalTypeCurrentValue(&current), STATUS_SUCCESS);
  EXPECT_EQ(current, 1u) << "the unit's own record agrees with the terminal";
  EXPECT_FALSE(Setting32(u"Unit02_").has_value());
  // Once the engines can follow, the next check takes the type.
  started_->UsbAudioHal().reenumerateStatus = STATUS_SUCCESS;
  Audio().ChangeTerminalTypeFromDevice(kOutput, kTermHeadphones);
  EXPECT_EQ(output_->CheckUpdateUnit(0, 0, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(TerminalCurrent(), 2u);
  EXPECT_EQ(typeUnit->CTerminalTypeUnit::GetTerminalTypeCurrentValue(&current), STATUS_SUCCESS);
  EXPECT_EQ(current, 2u);
  EXPECT_EQ(Setting32(u"Unit02_"), 2u);
}

TEST_F(Terminal10Test, TheSavedTypeUnitValueIsTakenUnchecked) {
  PlugWith(SpeakersAndHeadphones());
  // Saved before the build, because the type unit loads the value while it is made. Code 9 is
  // neither of the two listed types, and it is kept as it is.
  SaveSetting32(u"Unit02_", 9);
  ASSERT_EQ(BuildOutput(), STATUS_SUCCESS);
  ULONG current = 0;
  CUSBTerminalTypeUnit* typeUnit = TypeUnit();
  ASSERT_NE(typeUnit, nullptr);
  // Read through ITerminalTypeControl's base answer: the stored value.
  EXPECT_EQ(typeUnit->CTerminalTypeUnit::GetTerminalTypeCurrentValue(&current), STATUS_SUCCESS);
  EXPECT_EQ(current, 9u);
}

// The model has jacks and selectable types for this terminal, so the empty log shows that the
// streaming type alone stops the requests. Nothing is saved here, and the type is 0.
TEST_F(Terminal10Test, AStreamingOutputTakesTheSavedTypeWithoutAnyRequest) {
  PlugWith(SpeakersAndHeadphones(), kTermUsbStreaming);
  ASSERT_EQ(BuildOutput(), STATUS_SUCCESS);
  EXPECT_TRUE(Model().Router().Log().empty());
  EXPECT_EQ(TerminalCurrent(), 0u);
  ULONG count = 5;
  // Index 3 would be refused on a terminal with jacks. A streaming one answers success with a
  // count of 0 for it.
  EXPECT_EQ(output_->GetJackCount(&count, 3), STATUS_SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(UnitsOfKind(UnitKindOutputTerminal).size(), 1u);
}

TEST_F(Terminal10Test, InputTerminalsReportTheirTypeAndJacksAndAStreamingOneSendsNothing) {
  AudioDevice::TerminalJacks jacks;
  // Key 0 because an input terminal has no type to select: its jacks are read without a select
  // before them.
  jacks.jacksByType[0] = {kHeadphoneLeft};
  jacks.connectedMask = 0x1;
  PlugWith({});
  Audio().SetTerminalJacks(kMicrophone, jacks);

  ASSERT_EQ(BuildInput(kMicrophone), STATUS_SUCCESS);
  const USHORT at = kMicrophone << 8;
  // One jack, so the head request and the full read are both nine bytes and look the same. The
  // mask read follows them.
  EXPECT_EQ(
      Requests(Model()),
      (std::vector<Request>{{0xC1, 0x81, 0x02FF, at, 9}, {0xC1, 0x81, 0x02FF, at, 9}, {0xC1, 0x81, 0x0200, at, 6}}));
  EXPECT_EQ(input_->GetUnitId(), kMicrophone);
  EXPECT_EQ(input_->GetUnitType(), 2u);
  PAUDIOUNIT unit = UnitAt(input_, 0);
  EXPECT_EQ(unit->GetUnitType(), ULONG(UnitKindInputTerminal));
  EXPECT_EQ(unit->GetNumOfSource(), 0u);
  auto* logical = static_cast<CUSBInputTerminalUnit*>(unit);
  ULONG value = 0;
  EXPECT_EQ(logical->GetTerminalTypeCurrentValue(&value), STATUS_SUCCESS);
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(logical->GetJackCount(&value, 0), STATUS_SUCCESS);
  EXPECT_EQ(value, 1u);
  JACK_RECORD record = {};
  EXPECT_EQ(logical->GetJackDescription(sizeof(record), &record, 0), STATUS_SUCCESS);
  EXPECT_EQ(record.IsConnected, 1u);

  // The device reports the jack unplugged; CheckUpdateUnit names the unit and re-reads.
  jacks.connectedMask = 0;
  Audio().SetTerminalJacks(kMicrophone, jacks);
  // A value that is not the unit's id, so the comparison below fails if CheckUpdateUnit leaves it
  // untouched.
  ULONG id = 99;
  EXPECT_EQ(input_->CheckUpdateUnit(5, 3, &id), STATUS_SUCCESS);
  EXPECT_EQ(id, logical->GetUnitId());
  EXPECT_EQ(logical->GetJackDescription(sizeof(record), &record, 0), STATUS_SUCCESS);
  EXPECT_EQ(record.IsConnected, 0u);

  // BuildInput overwrites input_, so the microphone unit has to be released first. Clearing the
  // log then leaves only what the streaming terminal sends.
  Drop(input_);
  Model().Router().ClearLog();
  ASSERT_EQ(BuildInput(kStreamIn), STATUS_SUCCESS);
  EXPECT_TRUE(Model().Router().Log().empty());
  EXPECT_EQ(input_->GetJackCount(&value, 0), STATUS_SUCCESS);
  EXPECT_EQ(value, 0u);
}

// The input codes have one column for each value of the second argument, 1 or 2. Among these rows
// only 0x0404 differs, with 18 against 15. Type 0x0302 is an output type: as an input it still
// gets a code, 8, but no jacks.
TEST_F(Terminal10Test, InputTypeCodesAndJackTypesFollowTheirTables) {
  struct Case {
    USHORT usb;
    ULONG code10;
    ULONG code20;
    bool jacks;
  } cases[] = {
      {0x0101, 0, 0, false},  {0x0201, 7, 7, true},   {0x0206, 7, 7, true},   {0x0401, 14, 14, true},
      {0x0402, 14, 14, true}, {0x0403, 15, 15, true}, {0x0404, 18, 15, true}, {0x0405, 15, 15, true},
      {0x0601, 8, 8, true},   {0x0603, 6, 6, true},   {0x0605, 3, 3, true},   {0x0302, 8, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.usb);
    EXPECT_EQ(USBInputTerminalCode(c.usb, 1), c.code10);
    EXPECT_EQ(USBInputTerminalCode(c.usb, 2), c.code20);
    EXPECT_EQ(bool(USBInputTerminalHasJacks(c.usb)), c.jacks);
  }
  struct OutputCase {
    USHORT usb;
    ULONG descriptor;
    ULONG device;
  } outputs[] = {
      {0x0101, 0, 0},   {0x0301, 1, 1}, {0x0302, 2, 2}, {0x0306, 19, 1}, {0x0401, 13, 13}, {0x0402, 14, 14},
      {0x0404, 18, 18}, {0x0601, 6, 6}, {0x0603, 6, 6}, {0x0605, 3, 3},  {0x0307, 1, 1},
  };
  for (const OutputCase& c : outputs) {
    SCOPED_TRACE(c.usb);
    // FALSE takes the type as read from a descriptor and TRUE as reported by the device. Only
    // 0x0306 differs here, 19 against 1.
    EXPECT_EQ(USBOutputTerminalCode(c.usb, FALSE), c.descriptor);
    EXPECT_EQ(USBOutputTerminalCode(c.usb, TRUE), c.device);
  }
}

// Two kinds of mismatch are refused: an initialiser that does not belong to the object's class,
// and the right initialiser given a descriptor of the other subtype. Neither may send a request or
// leave a logical unit in the HAL.
TEST_F(Terminal10Test, InitialisersRefuseOtherClasses) {
  PlugWith(SpeakersAndHeadphones());
  const Bytes out = usb_test::ClassDescriptor(config_, 3, kOutput);
  const Bytes in = usb_test::ClassDescriptor(config_, 2, kMicrophone);
  output_ = Create<CUSB10OutputTerminalUnit>(0u);
  input_ = Create<CUSB10InputTerminalUnit>(0u);
  EXPECT_EQ(output_->InitInputTerminal10(in.data(), Device(), Hal()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(input_->InitOutputTerminal10(out.data(), Device(), Hal()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(output_->InitOutputTerminal10(in.data(), Device(), Hal()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(input_->InitInputTerminal10(out.data(), Device(), Hal()), STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(Model().Router().Log().empty());
  EXPECT_EQ(Hal()->GetUnitCount(), 0u);
}

// The UAC 1.0 devices of the descriptor dumps (which answer none of the terminals'
// vendor requests): every terminal, selector and mixer that passes the descriptor
// check builds, an input terminal or mixer with one logical unit, an output
// terminal with one output-terminal unit of its descriptor's type.
TEST_F(Terminal10Test, TheTerminalsSelectorsAndMixersOfRealUac1DevicesBuild) {
  SKIP_WITHOUT_DESCRIPTOR_DUMPS();
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  std::map<UCHAR, int> built;  // by subtype, over all devices
  for (const auto& entry : std::filesystem::directory_iterator(usbtest::DescriptorDumps())) {
    const std::string name = entry.path().filename().string();
    // Each device is a pair of files with a common stem, and the configuration file leads: the
    // device descriptor is found by replacing everything from ".cfg" on with ".dev.bin".
    if (name.rfind("uac1-", 0) != 0 || name.find(".cfg.bin") == std::string::npos) continue;
    SCOPED_TRACE(name);
    const std::string stem = name.substr(0, name.find(".cfg"));
    const Bytes dev = read(entry.path().parent_path() / (stem + ".dev.bin"));
    const Bytes cfg = read(entry.path());
    // A USB device descriptor is 18 bytes. A file that could not be opened reads as empty and
    // stops here, before bytes 8 to 11 are used.
    ASSERT_GE(dev.size(), 18u);
    // The descriptors that pass the check, then those of them inside audio-control
    // interfaces (streaming interfaces reuse the subtype numbers).
    struct Collect {
      // These point into cfg and are compared by address below, so cfg must stay unchanged until
      // the walk is finished.
      std::vector<const UCHAR*> passed;
      static VOID Visit(PVOID self, const UCHAR* d) { static_cast<Collect*>(self)->passed.push_back(d); }
    } collect;
    // Bytes 2 and 3 hold the configuration's total length. It is capped at the file size so that
    // the walk does not read past the end of a shorter dump.
    const ULONG total = std::min<ULONG>(static_cast<ULONG>(cfg.size()), cfg[2] | cfg[3] << 8);
    // Bytes 8 to 11 of the device descriptor are the vendor and product ids, low byte first.
    USBAudioValidateConfiguration(dev[8] | dev[9] << 8, dev[10] | dev[11] << 8, cfg.data(), total, Collect::Visit,
                                  &collect);
    struct {
      std::vector<Bytes> entities;
    } audioControl;
    bool inAudioControl = false;
    // Steps by each descriptor's own length byte. A length below 2 ends the walk; a zero would
    // otherwise repeat the same position forever.
    for (ULONG at = 0; at + 2 <= total && cfg[at] >= 2; at += cfg[at]) {
      const UCHAR* d = cfg.data() + at;
      // The flag changes only at interface descriptors, so the class-specific descriptors after
      // one belong to it. Class 1 with subclass 1 is audio control; any other interface switches
      // the flag off.
      if (d[1] == 0x04 && d[0] >= 9) inAudioControl = d[5] == 0x01 && d[6] == 0x01;
      const bool passed = std::find(collect.passed.begin(), collect.passed.end(), d) != collect.passed.end();
      // Type 0x24 is a class-specific interface descriptor, and subtypes 2 to 5 are input
      // terminal, output terminal, mixer and selector. The minimum length of 4 makes the entity id
      // in byte 3 readable.
      if (inAudioControl && passed && d[1] == 0x24 && d[0] >= 4 && d[2] >= 2 && d[2] <= 5) {
        audioControl.entities.emplace_back(d, d + d[0]);
      }
    }
    ASSERT_FALSE(audioControl.entities.empty());
    auto model = MakeFromDescriptors(platform::usb::Speed::kFull, dev, {cfg});
    // Read before the model is moved into PlugStarted, after which the local pointer no longer
    // owns it.
    const UCHAR acInterface = model->AudioControlInterface();
    PlugStarted(std::move(model));
    // A real device may number its audio-control interface other than 0, so the number is set
    // before the units are built.
    Dev().SetAudioInterfaceNumber(acInterface);
    for (const Bytes& d : audioControl.entities) {
      SCOPED_TRACE(testing::Message() << "subtype " << int(d[2]) << " entity " << int(d[3]));
      CUSBUnit* unit = nullptr;
      // Starts as a failure, so success can only come from an initialiser that ran.
      NTSTATUS status = STATUS_UNSUCCESSFUL;
      switch (d[2]) {
        case 2:
          unit = Create<CUSB10InputTerminalUnit>(0u);
          status = unit->InitInputTerminal10(d.data(), Device(), Hal());
          break;
        case 3:
          unit = Create<CUSB10OutputTerminalUnit>(0u);
          status = unit->InitOutputTerminal10(d.data(), Device(), Hal());
          break;
        case 4:
          unit = Create<CUSB10MixerUnit>(0u);
          status = unit->InitMixerUnit10(d.data(), Device(), Hal());
          break;
        case 5:
          unit = Create<CUSB10SelectorUnit>(0u);
          status = unit->InitSelectorUnit10(d.data(), Device(), Hal());
          break;
      }
      EXPECT_EQ(status, STATUS_SUCCESS);
      EXPECT_EQ(unit->GetUnitId(), d[3]);
      ULONG count = 0;
      EXPECT_EQ(unit->GetUnitCount(&count), STATUS_SUCCESS);
      EXPECT_EQ(count, 1u);
      PAUDIOUNIT logical = nullptr;
      if (count == 1 && NT_SUCCESS(unit->GetUnitAt(0, &logical)) && d[2] == 3) {
        ULONG type = 0;
        auto* out = static_cast<CUSBOutputTerminalUnit*>(logical);
        EXPECT_EQ(out->GetTerminalTypeCurrentValue(&type), STATUS_SUCCESS);
        // These devices do not report a type, so the code must match the one for the descriptor's
        // own terminal type, stored low byte first in bytes 4 and 5.
        EXPECT_EQ(type, USBOutputTerminalCode(USHORT(d[4] | d[5] << 8), FALSE));
      }
      ++built[d[2]];
      // Each unit is released before the next entity is built, and all of them before the device
      // is replugged.
      Drop(unit);
    }
    Replug();
  }
  // Lower bounds keep the test from passing when the file filter or the descriptor walk finds too
  // little, while still allowing more dumps to be added.
  EXPECT_GE(built[2], 6);
  EXPECT_GE(built[3], 6);
  EXPECT_GE(built[4], 1);  // the Hercules mixer
  EXPECT_GE(built[5], 1);  // the Razer selector
}

}  // namespace
}  // namespace usbuaunit_terminal10_test
