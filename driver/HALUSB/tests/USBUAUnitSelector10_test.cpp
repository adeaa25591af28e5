// The UAC 1.0 selector and mixer unit objects and their logical units (the USB
// selector unit with its saved, clamped selection; the sum unit), against a
// simulated UAC 1.0 device whose request log is checked.
#include <gtest/gtest.h>

#include <vector>

#include "USBUAUnitFixture.h"
#include "USBUAUnitMixer10.h"
#include "USBUAUnitSelector.h"
#include "USBUAUnitSelector10.h"
#include "USBUAUnitSum.h"
#include "UnitTestSupport.h"
#include "km/testapi.h"
#include "usbdevices/uac.h"

// Its own namespace, so that its helpers share a unity batch with other sources'.
namespace usbuaunit_selector10_test {
namespace {

using namespace usbdevices;
using unit_test::Create;
using unit_test::Drop;
using usb_test::Request;
using usb_test::Requests;

// Checks two layers for a selector and a mixer: the USB unit object built from a class descriptor,
// and the one logical unit it makes and adds to the HAL's list. Selections travel from the logical
// unit through the USB unit to the simulated device, so the tests compare the unit's selection,
// the device's value, the saved setting and the request log. The fixture plugs in the device but
// builds no unit; a test builds what it needs before it uses the helpers that read it.
constexpr UCHAR kSelector = 7;
constexpr UCHAR kMixer = 8;

// Selector inputs count from 1, so 1, 2 and 3 stand for terminals 1, 4 and 5. The mixer takes
// terminals 1 and 4, which is 1 + 2 channels in and 2 out: 6 control bits, hence one bitmap byte,
// and 0x00 marks no crosspoint as programmable.
ConfigBuilder SelectorMixerDevice() {
  return ConfigBuilder()
      .Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
      .Uac1Header({})
      .Uac1InputTerminal(1, kTermMicrophone, 1, 0x4)
      .Uac1InputTerminal(4, kTermLineConnector, 2, 0x3)
      .Uac1InputTerminal(5, kTermUsbStreaming, 2, 0x3)
      .Uac1SelectorUnit(kSelector, {1, 4, 5})
      .Uac1MixerUnit(kMixer, {1, 4}, 2, 0x3, {0x00})
      .Uac1OutputTerminal(9, kTermUsbStreaming, kSelector)
      .Uac1OutputTerminal(10, kTermSpeaker, kMixer);
}

// The extra element keeps data() usable when a unit has no sources. The capacity passed is still
// the real count, and the list is cut to the count the call returns.
std::vector<ULONG> Sources(PAUDIOUNIT unit) {
  ULONG count = unit->GetNumOfSource();
  std::vector<ULONG> ids(count + 1);
  EXPECT_EQ(unit->GetSourceIds(&count, ids.data()), STATUS_SUCCESS);
  ids.resize(count);
  return ids;
}

class SelectorMixer10Test : public usb_test::UsbUnitFixture {
 protected:
  void SetUp() override {
    UsbUnitFixture::SetUp();
    // The same configuration the device is plugged in with, kept as bytes so that tests can pick
    // descriptors out of it and alter copies.
    config_ = SelectorMixerDevice().Build();
    PlugStarted(usb_test::MakeDevice(SelectorMixerDevice()));
  }
  // The units go before the base fixture takes away the device and HAL they were initialised with.
  void TearDown() override {
    Drop(selector_);
    Drop(mixer_);
    UsbUnitFixture::TearDown();
  }

  // Finds the class descriptor by subtype and unit id: 5 is a selector unit, and 4, used below, a
  // mixer unit. The pointer is overwritten, so a test that builds again drops the old unit first.
  NTSTATUS BuildSelector() {
    selector_ = Create<CUSB10SelectorUnit>(0u);
    const Bytes d = usb_test::ClassDescriptor(config_, 5, kSelector);
    return selector_->InitSelectorUnit10(d.data(), Device(), Hal());
  }
  NTSTATUS BuildMixer() {
    mixer_ = Create<CUSB10MixerUnit>(0u);
    const Bytes d = usb_test::ClassDescriptor(config_, 4, kMixer);
    return mixer_->InitMixerUnit10(d.data(), Device(), Hal());
  }
  // The selector's logical unit (the only one), borrowed.
  CUSBSelectorUnit* Logical() {
    PAUDIOUNIT unit = nullptr;
    EXPECT_EQ(selector_->GetUnitAt(0, &unit), STATUS_SUCCESS);
    // The cast is unchecked and holds because a selector's unit at index 0 is its
    // CUSBSelectorUnit. No reference is handed to the caller, so the result is not dropped.
    return static_cast<CUSBSelectorUnit*>(unit);
  }
  // Reads the selection the logical unit holds and sends no request, so it can be called before
  // the log is compared.
  ULONG Selection() {
    ULONG selection = 0;
    EXPECT_EQ(Logical()->GetSelection(&selection), STATUS_SUCCESS);
    return selection;
  }

  // Class requests to an interface, 0xA1 to read and 0x21 to write. A selector has a single
  // control, so wValue is 0, and wIndex is 7 << 8 = 0x0700, the unit id over interface 0.
  static constexpr Request GetCur() { return {0xA1, 0x81, 0x0000, kSelector << 8, 1}; }
  static constexpr Request SetCur() { return {0x21, 0x01, 0x0000, kSelector << 8, 1}; }

  Bytes config_;
  CUSB10SelectorUnit* selector_ = nullptr;
  CUSB10MixerUnit* mixer_ = nullptr;
};

TEST_F(SelectorMixer10Test, SelectorTakesItsSourcesAndMakesOneSelectorUnitFromTheDevice) {
  ASSERT_EQ(BuildSelector(), STATUS_SUCCESS);
  EXPECT_EQ(selector_->GetUnitId(), kSelector);
  EXPECT_EQ(selector_->GetUnitType(), 5u);
  EXPECT_EQ(Sources(selector_), (std::vector<ULONG>{1, 4, 5}));

  ULONG count = 0;
  ASSERT_EQ(selector_->GetUnitCount(&count), STATUS_SUCCESS);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(Hal()->GetUnitCount(), 1u);
  CUSBSelectorUnit* unit = Logical();
  EXPECT_EQ(unit->GetUnitId(), 0u);  // the first unit of the HAL's list
  EXPECT_EQ(unit->GetUnitType(), ULONG(UnitKindSelector));
  // Placeholders until the walk translates the descriptor's sources.
  EXPECT_EQ(Sources(unit), (std::vector<ULONG>{0, 0, 0}));
  // The temporary vector lives until the end of the statement, long enough for the call. The ids
  // 2, 3 and 4 are logical ones, and they reach the logical unit through the USB selector that
  // made it.
  EXPECT_EQ(selector_->SetHeadSourceIds(3, std::vector<ULONG>{2, 3, 4}.data()), STATUS_SUCCESS);
  EXPECT_EQ(Sources(unit), (std::vector<ULONG>{2, 3, 4}));

  // Building took a single read and setting the sources sent nothing.
  EXPECT_EQ(Requests(Model()), (std::vector<Request>{GetCur()}));
  EXPECT_EQ(Selection(), 1u);  // what the device answered
}

TEST_F(SelectorMixer10Test, StartingSelectionIsTheSavedOneClampedToTheInputs) {
  struct Case {
    const char* label;
    UCHAR device;
    std::optional<ULONG> saved;
    ULONG expected;
  } cases[] = {
      {"device's selection without a saved one", 2, std::nullopt, 2},
      {"saved selection over the device's", 2, 3, 3},
      {"saved 0 starts at input 1", 2, 0, 1},
      {"saved beyond bNrInPins starts at the last input", 1, 9, 3},
      {"device answering 0 starts at input 1", 0, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each round's logical unit takes the next id of the HAL's list, and its own name.
    const ULONG id = Hal()->GetUnitCount();
    // One digit is enough here: the five rounds take ids 0 to 4, giving "Unit00_" to "Unit04_".
    // From id 10 on this expression would no longer give a digit.
    std::u16string name = u"Unit0" + std::u16string(1, char16_t(u'0' + id)) + u"_";
    // The setting and the device's value both have to be in place before BuildSelector, which
    // settles the starting selection.
    if (c.saved) SaveSetting32(name, *c.saved);
    static_cast<AudioDevice&>(Model()).SetControlValue(kSelector, 0, 0, {c.device});
    Drop(selector_);
    ASSERT_EQ(BuildSelector(), STATUS_SUCCESS);
    EXPECT_EQ(Logical()->GetUnitId(), id);
    EXPECT_EQ(Selection(), c.expected);
    // A clamped start is not written back: in the round that saved 9 the selection is 3 and the
    // setting still reads 9.
    EXPECT_EQ(Setting32(name), c.saved) << "starting saves nothing";
  }
}

TEST_F(SelectorMixer10Test, UsbSelectorRefusesInputsOutsideOneToBNrInPinsBeforeAnyRequest) {
  ASSERT_EQ(BuildSelector(), STATUS_SUCCESS);
  Model().Router().ClearLog();
  // The descriptor lists three inputs, so 0 and 4 are the nearest values outside the range on
  // either side.
  EXPECT_EQ(selector_->SetSelection(0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(selector_->SetSelection(4), STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(Model().Router().Log().empty());

  EXPECT_EQ(selector_->SetSelection(3), STATUS_SUCCESS);
  auto log = Model().Router().Log();
  ASSERT_EQ(Requests(Model()), (std::vector<Request>{SetCur()}));
  EXPECT_EQ(log[0].outData, (Bytes{3}));
  ULONG count = 0;
  EXPECT_EQ(selector_->GetNumOfSources(&count), STATUS_SUCCESS);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(selector_->AddSelectionListener(nullptr), STATUS_NOT_IMPLEMENTED);
}

TEST_F(SelectorMixer10Test, SelectionChangesOnlyWhenTheDeviceTakesItAndIsSaved) {
  ASSERT_EQ(BuildSelector(), STATUS_SUCCESS);
  CUSBSelectorUnit* unit = Logical();
  Model().Router().ClearLog();

  // The base would accept 0; the USB selector unit does not, and sends nothing.
  EXPECT_EQ(unit->SetSelection(0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(unit->SetSelection(4), STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(Model().Router().Log().empty());

  Model().Router().Fail(RequestMatch(0x21, 0x01), 1);
  // The input is in range, so this request does go out and the device refuses it. The selection
  // stays at the 1 read when the unit was built, and no setting appears.
  EXPECT_NE(unit->SetSelection(2), STATUS_SUCCESS);
  EXPECT_EQ(Selection(), 1u);
  EXPECT_FALSE(Setting(u"Unit00_").has_value());

  // The same call again: the scheduled failure covered one request, so this time the device, the
  // unit and the setting all move to 2.
  EXPECT_EQ(unit->SetSelection(2), STATUS_SUCCESS);
  EXPECT_EQ(Selection(), 2u);
  EXPECT_EQ(Setting32(u"Unit00_"), 2u);
  EXPECT_EQ(static_cast<AudioDevice&>(Model()).ControlValue(kSelector, 0, 0), (Bytes{2}));
}

TEST_F(SelectorMixer10Test, UpdateReadsTheDeviceAndRestoreSendsTheSelection) {
  ASSERT_EQ(BuildSelector(), STATUS_SUCCESS);
  CUSBSelectorUnit* unit = Logical();
  static_cast<AudioDevice&>(Model()).SetControlValue(kSelector, 0, 0, {3});
  Model().Router().ClearLog();
  // The device was moved from 1 to 3 without the unit knowing, so the 3 seen next comes from this
  // read. The effect unit's Update saves what it reads; this one does not.
  EXPECT_EQ(unit->Update(0, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(Selection(), 3u);
  EXPECT_FALSE(Setting(u"Unit00_").has_value()) << "an update saves nothing";
  EXPECT_EQ(Requests(Model()), (std::vector<Request>{GetCur()}));

  static_cast<AudioDevice&>(Model()).SetControlValue(kSelector, 0, 0, {1});
  Model().Router().ClearLog();
  // The device is back at 1 while the unit holds 3. The byte sent is 3, so Restore writes the
  // unit's selection without reading first.
  EXPECT_EQ(unit->Restore(0, nullptr), STATUS_SUCCESS);
  auto log = Model().Router().Log();
  ASSERT_EQ(Requests(Model()), (std::vector<Request>{SetCur()}));
  EXPECT_EQ(log[0].outData, (Bytes{3}));
}

TEST_F(SelectorMixer10Test, MixerTakesItsSourcesAndMakesOneSumUnitWithoutARequest) {
  ASSERT_EQ(BuildMixer(), STATUS_SUCCESS);
  EXPECT_EQ(mixer_->GetUnitId(), kMixer);
  EXPECT_EQ(mixer_->GetUnitType(), 4u);
  EXPECT_EQ(Sources(mixer_), (std::vector<ULONG>{1, 4}));
  PAUDIOUNIT sum = nullptr;
  ASSERT_EQ(mixer_->GetUnitAt(0, &sum), STATUS_SUCCESS);
  EXPECT_EQ(sum->GetUnitType(), ULONG(UnitKindSum));
  // There is one placeholder for each of the mixer's two sources, so the logical unit's count is
  // right before its ids are known.
  EXPECT_EQ(Sources(sum), (std::vector<ULONG>{0, 0}));
  // A different count leaves the placeholders; the right one replaces them.
  EXPECT_EQ(mixer_->SetHeadSourceIds(1, std::vector<ULONG>{6}.data()), STATUS_SUCCESS);
  // A list of the wrong length is ignored and still reported as success, so a caller cannot tell
  // from the status that the ids were not taken.
  EXPECT_EQ(Sources(sum), (std::vector<ULONG>{0, 0}));
  EXPECT_EQ(mixer_->SetHeadSourceIds(2, std::vector<ULONG>{6, 7}.data()), STATUS_SUCCESS);
  EXPECT_EQ(Sources(sum), (std::vector<ULONG>{6, 7}));
  EXPECT_TRUE(Model().Router().Log().empty());
}

// Both classes offer both initialisers, so two things must match: the descriptor's subtype and the
// class of the object. The descriptors are intact, which leaves the mismatch, or the null device
// or HAL, as the reason for a refusal.
TEST_F(SelectorMixer10Test, InitialisersRefuseOtherClassesAndOtherSubtypes) {
  const Bytes selector = usb_test::ClassDescriptor(config_, 5, kSelector);
  const Bytes mixer = usb_test::ClassDescriptor(config_, 4, kMixer);
  selector_ = Create<CUSB10SelectorUnit>(0u);
  mixer_ = Create<CUSB10MixerUnit>(0u);
  EXPECT_EQ(selector_->InitSelectorUnit10(mixer.data(), Device(), Hal()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(mixer_->InitMixerUnit10(selector.data(), Device(), Hal()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(mixer_->InitSelectorUnit10(selector.data(), Device(), Hal()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(selector_->InitMixerUnit10(mixer.data(), Device(), Hal()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(selector_->InitSelectorUnit10(selector.data(), nullptr, Hal()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(selector_->InitSelectorUnit10(selector.data(), Device(), nullptr), STATUS_INVALID_PARAMETER);
  // After six refusals nothing was added to the HAL's list, and the selector's type is still 0
  // because it was not set on the way.
  EXPECT_EQ(Hal()->GetUnitCount(), 0u);
  EXPECT_EQ(selector_->GetUnitType(), 0u);
}

TEST_F(SelectorMixer10Test, AllocationFailuresAreReportedAndLeaveNoUnitBehind) {
  const Bytes d = usb_test::ClassDescriptor(config_, 5, kSelector);
  for (ULONG tag : {TAG_UA10, ULONG(TAG_SELT)}) {
    SCOPED_TRACE(tag);
    Drop(selector_);
    selector_ = Create<CUSB10SelectorUnit>(0u);
    // Switched on after Create, so that the unit object itself can be allocated and the failure
    // falls inside the initialiser. It is switched off again before the next round allocates.
    km::test::FailTag(tag);
    EXPECT_EQ(selector_->InitSelectorUnit10(d.data(), Device(), Hal()), STATUS_INSUFFICIENT_RESOURCES);
    km::test::FailTag(tag, false);
    EXPECT_EQ(Hal()->GetUnitCount(), 0u);
    // Starts at 1 so that the 0 checked below must have been written by the call.
    ULONG own = 1;
    EXPECT_EQ(selector_->GetUnitCount(&own), STATUS_SUCCESS);
    EXPECT_EQ(own, 0u);
  }
}

TEST_F(SelectorMixer10Test, SourceListsPastBLengthAreRefusedUnread) {
  // bNrInPins promises three sources; bLength holds two of them.
  Bytes selector = usb_test::ClassDescriptor(config_, 5, kSelector);
  Bytes mixer = usb_test::ClassDescriptor(config_, 4, kMixer);
  // Sources start at byte 5 in both descriptors. A length of 7 covers bytes 5 and 6, two of the
  // selector's three sources; a length of 6 covers one of the mixer's two. Only the length byte is
  // changed and the buffers keep their full size, so the refusal has to come from comparing the
  // count with bLength.
  selector[0] = 7;
  mixer[0] = 6;
  selector_ = Create<CUSB10SelectorUnit>(0u);
  mixer_ = Create<CUSB10MixerUnit>(0u);
  EXPECT_EQ(selector_->InitSelectorUnit10(selector.data(), Device(), Hal()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(mixer_->InitMixerUnit10(mixer.data(), Device(), Hal()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(selector_->GetNumOfSource(), 0u);
  EXPECT_EQ(Hal()->GetUnitCount(), 0u);
  EXPECT_TRUE(Model().Router().Log().empty());
}

}  // namespace
}  // namespace usbuaunit_selector10_test
