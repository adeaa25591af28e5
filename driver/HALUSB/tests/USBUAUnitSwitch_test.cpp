// The USB switch units on a UAC 1.0 feature unit of a simulated device: what they
// send (checked in the request log), what they keep and save per terminal type, and
// how the three setters treat a device that refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "AudioHal.h"
#include "USBUAUnitFeature.h"
#include "USBUAUnitFixture.h"
#include "USBUAUnitSwitch.h"
#include "UnitTestSupport.h"
#include "usbdevices/uac.h"

// Its own namespace, so that its helpers share a unity batch with other sources'.
namespace usbuaunit_switch_test {
namespace {

using namespace usbdevices;
using unit_test::Create;
using unit_test::Drop;
using usb_test::Request;
using usb_test::Requests;

constexpr UCHAR kUnit = 2;
constexpr USHORT kIndex = kUnit << 8;
constexpr std::uint32_t M = 1u << (kFuMute - 1);
// Vendor controls 0x8D and 0x90 in the master bitmap of the vendor block.
constexpr std::uint16_t kVendorMaster = (1u << ((0x8D - 1) % 32)) | (1u << ((0x90 - 1) % 32));

ConfigBuilder MuteDevice(std::size_t channels) {
  std::vector<std::uint32_t> controls(channels + 1, M);
  controls[0] = 0;
  return ConfigBuilder()
      .Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
      .Uac1Header({})
      .Uac1InputTerminal(1, kTermUsbStreaming, static_cast<std::uint8_t>(channels), 0x3)
      .Uac1FeatureUnit(kUnit, 1, 1, controls)
      .Uac1OutputTerminal(3, kTermSpeaker, kUnit);
}

Bytes VendorBlock() {
  Bytes b(21, 0);
  b[16] = 21;
  b[18] = 2;
  b[19] = static_cast<std::uint8_t>(kVendorMaster);
  b[20] = static_cast<std::uint8_t>(kVendorMaster >> 8);
  return b;
}

struct Notifications {
  std::vector<ULONG> units;
  static void Callback(PVOID self, PVOID argument1, PVOID) {
    static_cast<Notifications*>(self)->units.push_back(static_cast<PHAL_NOTIFICATION>(argument1)->UnitId);
  }
};

// A feature unit whose switch reads run a hook once the device has answered: the
// moment the status thread's update meets a switch the panel sets while it reads.
class HookedFeatureUnit : public CUSB10FeatureUnit {
 public:
  using CUSB10FeatureUnit::CUSB10FeatureUnit;
  STDMETHODIMP_(NTSTATUS) GetSwitchValue(ULONG Control, ULONG Channel, PUCHAR Value) override {
    const NTSTATUS status = CUSB10FeatureUnit::GetSwitchValue(Control, Channel, Value);
    if (afterRead) afterRead(Channel);
    return status;
  }
  std::function<void(ULONG)> afterRead;
};

class SwitchUnitTest : public usb_test::UsbUnitFixture {
 protected:
  void TearDown() override {
    Drop(feature_);
    UsbUnitFixture::TearDown();
  }
  AudioDevice& Audio() { return static_cast<AudioDevice&>(Model()); }

  // A feature unit with mute on `channels` channels; the mute unit is logical unit 0.
  void BuildMute(std::size_t channels) {
    builder_ = MuteDevice(channels);
    PlugStarted(usb_test::MakeDevice(builder_));
    Audio().SetEntityMemory(kUnit, VendorBlock());
  }
  void BuildFeature() {
    hooked_ = Create<HookedFeatureUnit>(0u);
    feature_ = hooked_;
    const Bytes d = usb_test::ClassDescriptor(builder_.Build(), 6, kUnit);
    ASSERT_EQ(feature_->InitFeatureUnit10(d.data(), Device(), Hal()), STATUS_SUCCESS);
  }
  CUSBOnOffUnit* Mute() {
    PAUDIOUNIT unit = nullptr;
    EXPECT_EQ(feature_->GetUnitAt(0, &unit), STATUS_SUCCESS);
    return static_cast<CUSBMuteUnit*>(unit);
  }
  PONOFFCONTROL OnOff(CUSBOnOffUnit* unit) { return static_cast<PONOFFCONTROL>(unit); }
  std::vector<UCHAR> Values(CUSBOnOffUnit* unit) {
    ULONG count = 0;
    std::vector<UCHAR> values;
    // The unit's own channel count, not the reported one.
    while (true) {
      UCHAR v = 0;
      if (!NT_SUCCESS(OnOff(unit)->GetChannelValue(count, &v))) break;
      values.push_back(v);
      ++count;
    }
    return values;
  }
  PAUDIOUNIT Feature() { return static_cast<PAUDIOUNIT>(feature_); }

  ConfigBuilder builder_;
  CUSB10FeatureUnit* feature_ = nullptr;
  HookedFeatureUnit* hooked_ = nullptr;  // feature_, when BuildFeature made it
};

TEST_F(SwitchUnitTest, InitTakesTheDeviceValuesThenTheSavedOnesAndSendsNothing) {
  BuildMute(2);
  Audio().SetControlValue(kUnit, kFuMute, 1, {1});
  SaveSetting(u"Unit00_ 0_1", {1});
  BuildFeature();
  EXPECT_EQ(Values(Mute()), (std::vector<UCHAR>{1, 1}));
  for (const auto& r : Requests(Model())) EXPECT_NE(r.bmRequestType, 0x21) << "no SET during init";
  EXPECT_EQ(Mute()->GetUnitType(), ULONG(UnitKindMute));
}

struct SetterCase {
  const char* label;
  ULONG kind;       // which class
  bool refuse;      // the device stalls the SET_CUR
  bool kept;        // the new value is kept and saved
  size_t requests;  // SET requests sent
};

// Switch setters answer success in every case; what they keep differs.
TEST_F(SwitchUnitTest, TheThreeSettersKeepWhatTheirKindSays) {
  const SetterCase cases[] = {
      {"lenient mute, accepted", UnitKindMute, false, true, 1},
      {"lenient mute, refused: still kept and saved", UnitKindMute, true, true, 1},
      {"strict device switch, accepted", UnitKindDeviceSwitch, false, true, 1},
      {"strict device switch, refused: old value", UnitKindDeviceSwitch, true, false, 1},
      {"stored extension switch: never sent", UnitKindExtSwitchB, true, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    BuildMute(2);
    BuildFeature();
    CUSBOnOffUnit* unit = nullptr;
    CUSBOnOffUnit* made = nullptr;
    UCHAR control = kFuMute;
    if (c.kind == UnitKindMute) {
      unit = Mute();
    } else {
      control = c.kind == UnitKindDeviceSwitch ? 0x90 : 0x8D;
      made = c.kind == UnitKindDeviceSwitch ? static_cast<CUSBOnOffUnit*>(Create<CUSBDeviceSwitchUnit>(5u))
                                            : static_cast<CUSBOnOffUnit*>(Create<CUSBExtSwitchUnitB>(5u));
      ASSERT_EQ(made->InitFromFeatureUnit(Feature(), control, Hal()->GetDeviceContext()), STATUS_SUCCESS);
      unit = made;
    }
    const bool vendor = control >= 0x80;
    const UCHAR type = vendor ? 0x41 : 0x21;
    if (c.refuse) {
      Model().Router().Fail({type, 0x01});
    } else if (vendor) {
      Model().Router().Route({type, 0x01}, [](const SetupPacket&, std::span<const std::uint8_t>) {
        return platform::usb::ControlReply::Ack();
      });
    }
    Model().Router().ClearLog();
    const ULONG channel = vendor ? 0 : 1;
    EXPECT_EQ(OnOff(unit)->SetChannelValue(channel, 1), STATUS_SUCCESS);
    UCHAR value = 9;
    EXPECT_EQ(OnOff(unit)->GetChannelValue(channel, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, c.kept ? 1 : 0);
    const std::u16string name = (vendor ? u"Unit05_ 0_" : u"Unit00_ 0_") + std::u16string(1, u'0' + channel);
    if (c.kept) {
      EXPECT_EQ(Setting(name), std::vector<UCHAR>{1});
    } else {
      EXPECT_FALSE(Setting(name).has_value());
    }
    std::vector<Request> expected;
    if (c.requests) {
      expected.push_back({type, 0x01, static_cast<USHORT>(control << 8 | (vendor ? 0 : 2)), kIndex, 1});
    }
    EXPECT_EQ(Requests(Model()), expected);
    EXPECT_EQ(OnOff(unit)->SetChannelValue(vendor ? 1 : 2, 1), STATUS_INVALID_PARAMETER) << "past the channels";
    Drop(made);
    Drop(feature_);
    feature_ = nullptr;
    Unplug();
    km::io::test::ResetRegistry();
  }
}

TEST_F(SwitchUnitTest, RestoreSendsAndSavesEveryChannel) {
  BuildMute(2);
  Audio().SetControlValue(kUnit, kFuMute, 2, {1});
  BuildFeature();
  Model().Router().ClearLog();
  EXPECT_EQ(Mute()->Restore(0, nullptr), STATUS_SUCCESS);
  const std::vector<Request> expected = {{0x21, 0x01, 0x0101, kIndex, 1}, {0x21, 0x01, 0x0102, kIndex, 1}};
  EXPECT_EQ(Requests(Model()), expected);
  EXPECT_EQ(Model().Router().Log()[1].outData, Bytes{1});
  EXPECT_EQ(Setting(u"Unit00_ 0_0"), std::vector<UCHAR>{0});
  EXPECT_EQ(Setting(u"Unit00_ 0_1"), std::vector<UCHAR>{1});

  auto* blank = Create<CUSBMuteUnit>(9u);
  EXPECT_EQ(blank->Restore(0, nullptr), STATUS_INVALID_PARAMETER) << "no channels";
  Drop(blank);
}

TEST_F(SwitchUnitTest, UpdateReadsEveryChannelAndStopsAtTheFirstFailure) {
  BuildMute(3);
  BuildFeature();
  Audio().SetControlValue(kUnit, kFuMute, 1, {1});
  Audio().SetControlValue(kUnit, kFuMute, 3, {1});
  Model().Router().ClearLog();
  EXPECT_EQ(Mute()->Update(0, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(Values(Mute()), (std::vector<UCHAR>{1, 0, 1}));
  EXPECT_EQ(Setting(u"Unit00_ 0_2"), std::vector<UCHAR>{1});
  EXPECT_EQ(Requests(Model()).size(), 3u);

  Audio().SetControlValue(kUnit, kFuMute, 1, {0});
  Model().Router().Fail(usbdevices::RequestMatch(0xA1, 0x81, 0x0102));
  EXPECT_FALSE(NT_SUCCESS(Mute()->Update(0, nullptr)));
  EXPECT_EQ(Values(Mute()), (std::vector<UCHAR>{0, 0, 1})) << "channel 0 read, channel 2 not reached";
}

struct SwitchRaceCase {
  const char* label;
  std::vector<ULONG> setOn;  // channels whose read meets a mute set to on
  NTSTATUS status;
  std::vector<UCHAR> kept;
};

// The device holds both channels off; a channel whose read meets a set keeps the
// set's value, on the device too. When every channel yielded the update reports no
// change.
TEST_F(SwitchUnitTest, ASwitchSetWhileTheUpdateReadsTheDeviceIsNotUndone) {
  const SwitchRaceCase cases[] = {
      {"both channels meet a set", {0, 1}, STATUS_UNSUCCESSFUL, {1, 1}},
      {"only channel 1 meets a set", {1}, STATUS_SUCCESS, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    BuildMute(2);
    BuildFeature();
    CUSBOnOffUnit* mute = Mute();
    hooked_->afterRead = [&](ULONG channel) {
      if (std::find(c.setOn.begin(), c.setOn.end(), channel) != c.setOn.end()) {
        ASSERT_EQ(OnOff(mute)->SetChannelValue(channel, 1), STATUS_SUCCESS);
      }
    };
    EXPECT_EQ(mute->Update(0, nullptr), c.status);
    hooked_->afterRead = nullptr;
    EXPECT_EQ(Values(mute), c.kept);
    for (ULONG channel : {0u, 1u}) {
      const UCHAR on = c.kept[channel];
      EXPECT_EQ(Audio().ControlValue(kUnit, kFuMute, static_cast<std::uint8_t>(channel + 1)), Bytes{on});
      EXPECT_EQ(Setting(u"Unit00_ 0_" + std::u16string(1, u'0' + channel)), std::vector<UCHAR>{on});
    }
    Drop(feature_);
    feature_ = nullptr;
    Unplug();
    km::io::test::ResetRegistry();
  }
}

// Six channels serving headphones report two: only channels 0 and 1 come back from
// the values saved under type 2, are sent, and the reload is reported once.
TEST_F(SwitchUnitTest, ATypeChangeReloadsTheReportedChannelsFromTheNewTypesSettings) {
  BuildMute(6);
  BuildFeature();
  for (int c = 0; c < 6; ++c) SaveSetting(u"Unit00_ 2_" + std::u16string(1, u'0' + c), {1});
  Notifications seen;
  PVOID registration = ExRegisterCallback(started_->Callback(), Notifications::Callback, &seen);
  ASSERT_NE(registration, nullptr);
  Model().Router().ClearLog();

  PUSBTYPECHANGESINK sink = unit_test::Query<IUSBTypeChangeSink>(Mute(), IID_IUSBTypeChangeSink);
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(sink->NotifyTypeChange(2, started_->Callback()), STATUS_SUCCESS);
  sink->Release();
  ExUnregisterCallback(registration);

  ULONG reported = 0;
  EXPECT_EQ(OnOff(Mute())->GetNumOfSupportOnOffChannel(&reported), STATUS_SUCCESS);
  EXPECT_EQ(reported, 2u);
  EXPECT_EQ(Values(Mute()), (std::vector<UCHAR>{1, 1, 0, 0, 0, 0}));
  const std::vector<Request> expected = {{0x21, 0x01, 0x0101, kIndex, 1}, {0x21, 0x01, 0x0102, kIndex, 1}};
  EXPECT_EQ(Requests(Model()), expected);
  EXPECT_EQ(seen.units, std::vector<ULONG>{0});

  // The plain sink interface reloads too, without a report.
  Model().Router().ClearLog();
  auto* plain = unit_test::Query<ITypeChangeSink>(Mute(), IID_ITypeChangeSink);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->NotifyTypeChange(0), STATUS_SUCCESS);
  plain->Release();
  EXPECT_EQ(OnOff(Mute())->GetNumOfSupportOnOffChannel(&reported), STATUS_SUCCESS);
  EXPECT_EQ(Requests(Model()).size(), reported);
  EXPECT_EQ(seen.units.size(), 1u);
}

TEST_F(SwitchUnitTest, ASingleChannelSwitchTakesItsSavedValueWithoutTheDevice) {
  BuildMute(2);
  BuildFeature();
  SaveSetting(u"Unit04_ 0_0", {1});
  auto* ext = Create<CUSBExtSwitchUnit>(4u);
  Model().Router().ClearLog();
  ASSERT_EQ(ext->InitSingleChannel(Feature(), Hal()->GetDeviceContext()), STATUS_SUCCESS);
  EXPECT_EQ(Values(ext), std::vector<UCHAR>{1});
  EXPECT_EQ(ext->Update(0, nullptr), STATUS_SUCCESS) << "the base update: nothing to read";
  EXPECT_TRUE(Requests(Model()).empty());
  Drop(ext);
}

// A stored switch byte other than 0 or 1 is on, and a restore sends the device 1.
TEST_F(SwitchUnitTest, AStoredByteOtherThanZeroOrOneIsOn) {
  BuildMute(2);
  SaveSetting(u"Unit00_ 0_0", {0x37});
  SaveSetting(u"Unit00_ 0_1", {0xFF});
  BuildFeature();
  EXPECT_EQ(Values(Mute()), (std::vector<UCHAR>{1, 1}));
  Model().Router().ClearLog();
  EXPECT_EQ(Mute()->Restore(0, nullptr), STATUS_SUCCESS);
  const auto log = Model().Router().Log();
  ASSERT_EQ(log.size(), 2u);
  for (const auto& r : log) EXPECT_EQ(r.outData, Bytes{1});
}

TEST_F(SwitchUnitTest, TheSelectionListeningMuteRemembersItsPathAndTheSelection) {
  auto* mute = Create<CUSBMuteUnitEx>(3u);
  auto* listener = unit_test::Query<ISelectionListener>(static_cast<CUSBOnOffUnit*>(mute), IID_ISelectionListener);
  ASSERT_NE(listener, nullptr);
  EXPECT_EQ(listener->SetSelectionIndex(2), STATUS_SUCCESS);
  EXPECT_EQ(listener->OnSelectionChanging(3, 1), STATUS_SUCCESS);
  EXPECT_EQ(mute->ActiveSelection(), 0u);
  EXPECT_EQ(listener->OnSelectionChanged(3), STATUS_SUCCESS);
  EXPECT_EQ(mute->PathIndex(), 2u);
  EXPECT_EQ(mute->ActiveSelection(), 3u);
  listener->Release();
  EXPECT_EQ(static_cast<CUSBOnOffUnit*>(mute)->GetUnitType(), ULONG(UnitKindMute));
  Drop(mute);
}

}  // namespace
}  // namespace usbuaunit_switch_test
