// The USB level units on a UAC 1.0 feature unit of a simulated device: what each
// setter keeps and sends (checked in the request log), Restore, Update, the pad's
// every-channel form, and the gain unit on the packet path.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "USBUAUnitFeature.h"
#include "USBUAUnitFixture.h"
#include "USBUAUnitLevel.h"
#include "UnitTestSupport.h"
#include "km/testapi.h"
#include "usbdevices/uac.h"

namespace {

using namespace usbdevices;
using unit_test::Create;
using unit_test::Drop;
using usb_test::Request;
using usb_test::Requests;

constexpr UCHAR kUnit = 2;
constexpr USHORT kIndex = kUnit << 8;
constexpr LONG kDb = 65536;
constexpr LONG kSilence = USB_LEVEL_SILENCE;
constexpr std::uint32_t V = 1u << (kFuVolume - 1);
constexpr std::uint32_t B = 1u << (kFuBass - 1);
constexpr std::uint32_t PAD = 1u << (kFu2InputGainPad - 1);

ConfigBuilder LevelDevice() {
  return ConfigBuilder()
      .Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
      .Uac1Header({})
      .Uac1InputTerminal(1, kTermUsbStreaming, 2, 0x3)
      .Uac1FeatureUnit(kUnit, 1, 2, {0, V | B | PAD, V | B | PAD})
      .Uac1OutputTerminal(3, kTermSpeaker, kUnit);
}

Bytes Wire16(LONG value16_16) {
  const auto w = static_cast<std::uint16_t>(value16_16 == kSilence ? 0x8000 : value16_16 >> 8);
  return {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8)};
}

std::vector<UCHAR> Le32(LONG v) {
  return {static_cast<UCHAR>(v), static_cast<UCHAR>(v >> 8), static_cast<UCHAR>(v >> 16), static_cast<UCHAR>(v >> 24)};
}

// A feature unit whose level reads run a hook once the device has answered: the
// moment the status thread's update meets a level the panel sets while it reads.
class HookedFeatureUnit : public CUSB10FeatureUnit {
 public:
  using CUSB10FeatureUnit::CUSB10FeatureUnit;
  STDMETHODIMP_(NTSTATUS) GetVolumeValue(ULONG Control, ULONG Channel, PLONG Value) override {
    const NTSTATUS status = CUSB10FeatureUnit::GetVolumeValue(Control, Channel, Value);
    if (afterRead) afterRead(Channel);
    return status;
  }
  std::function<void(ULONG)> afterRead;
};

class LevelUnitTest : public usb_test::UsbUnitFixture {
 protected:
  void SetUp() override {
    UsbUnitFixture::SetUp();
    PlugStarted(usb_test::MakeDevice(LevelDevice()));
  }
  void TearDown() override {
    for (auto* unit : made_) Drop(unit);
    Drop(feature_);
    UsbUnitFixture::TearDown();
  }
  AudioDevice& Audio() { return static_cast<AudioDevice&>(Model()); }

  void BuildFeature() {
    hooked_ = Create<HookedFeatureUnit>(0u);
    feature_ = hooked_;
    const Bytes d = usb_test::ClassDescriptor(LevelDevice().Build(), 6, kUnit);
    ASSERT_EQ(feature_->InitFeatureUnit10(d.data(), Device(), Hal()), STATUS_SUCCESS);
  }
  template <class T>
  T* Make(ULONG id, ULONG control) {
    if (!feature_) BuildFeature();
    T* unit = Create<T>(id);
    made_.push_back(unit);
    EXPECT_EQ(unit->InitFromFeatureUnit(static_cast<PAUDIOUNIT>(feature_), control, Hal()->GetDeviceContext()),
              STATUS_SUCCESS);
    Model().Router().ClearLog();
    return unit;
  }
  static PVOLUMECONTROL Level(CUSBLevelUnit* unit) { return static_cast<PVOLUMECONTROL>(unit); }
  static LONG Value(CUSBLevelUnit* unit, ULONG channel) {
    LONG v = 0x12345;
    EXPECT_EQ(Level(unit)->GetVolumeValue(channel, &v), STATUS_SUCCESS);
    return v;
  }

  CUSB10FeatureUnit* feature_ = nullptr;
  HookedFeatureUnit* hooked_ = nullptr;  // feature_, when BuildFeature made it
  std::vector<CUSBLevelUnit*> made_;
};

struct SetCase {
  const char* label;
  bool tone;  // bass rather than volume
  LONG value;
  LONG kept;
  Bytes sent;
};

// The model's volume runs from -60 dB to 0 dB in steps of 1 dB, its bass from -12 dB
// to +12 dB in quarter decibels.
TEST_F(LevelUnitTest, EachSetterKeepsAndSendsWhatItsTableSays) {
  const LONG tenPointThree = -675020;  // -10.3 dB
  const SetCase cases[] = {
      {"volume above the maximum: kept and sent as the maximum", false, 5 * kDb, 0, Wire16(0)},
      {"volume below the minimum", false, -100 * kDb, -60 * kDb, Wire16(-60 * kDb)},
      {"volume silence: sent as 0x8000 and kept", false, kSilence, kSilence, {0x00, 0x80}},
      {"volume -10.3 dB: -10 dB sent and kept, the level the device holds", false, tenPointThree, -10 * kDb,
       Wire16(-10 * kDb)},
      {"bass -6 dB", true, -6 * kDb, -6 * kDb, {0xE8}},
      {"bass silence: the minimum sent, silence kept", true, kSilence, kSilence, {0xD0}},
      {"bass above the maximum", true, 20 * kDb, 12 * kDb, {0x30}},
  };
  auto* volume = Make<CUSBVolumeUnit>(4, kFuVolume);
  auto* bass = Make<CUSBBassUnit>(5, kFuBass);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CUSBLevelUnit* unit = c.tone ? static_cast<CUSBLevelUnit*>(bass) : volume;
    Model().Router().ClearLog();
    EXPECT_EQ(Level(unit)->SetVolumeValue(1, c.value), STATUS_SUCCESS);
    const auto log = Model().Router().Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].setup.bmRequestType, 0x21);
    EXPECT_EQ(log[0].setup.bRequest, 0x01);
    EXPECT_EQ(log[0].setup.wValue, (c.tone ? 0x0300 : 0x0200) | 0x02);
    EXPECT_EQ(log[0].setup.wIndex, kIndex);
    EXPECT_EQ(log[0].outData, c.sent);
    EXPECT_EQ(Value(unit, 1), c.kept);
    EXPECT_EQ(Setting(c.tone ? u"Unit05_ 0_1" : u"Unit04_ 0_1"), Le32(c.kept));
  }
}

TEST_F(LevelUnitTest, ARefusedLevelKeepsTheOldValueAndStillAnswersSuccess) {
  auto* volume = Make<CUSBVolumeUnit>(4, kFuVolume);
  const LONG before = Value(volume, 0);
  Model().Router().Fail({0x21, 0x01});
  EXPECT_EQ(Level(volume)->SetVolumeValue(0, -20 * kDb), STATUS_SUCCESS);
  EXPECT_EQ(Value(volume, 0), before);
  EXPECT_FALSE(Setting(u"Unit04_ 0_0").has_value());

  Model().Router().ClearFaults();
  Model().Router().ClearLog();
  EXPECT_EQ(Level(volume)->SetVolumeValue(2, 0), STATUS_INVALID_PARAMETER);
  LONG v = 0;
  EXPECT_EQ(Level(volume)->GetVolumeValue(2, &v), STATUS_INVALID_PARAMETER) << "the spare entry is not a channel";
  EXPECT_EQ(Level(volume)->GetVolumeValue(0, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(Requests(Model()).empty());
}

// A resolution of 0 would divide by zero in the rounding: it counts as 1.
TEST_F(LevelUnitTest, AResolutionOfZeroRoundsNothingAndDividesByNothing) {
  for (std::uint8_t channel : {1, 2}) Audio().SetControlRange(kUnit, kFuVolume, channel, -0x3C00, 0, 0);
  auto* volume = Make<CUSBVolumeUnit>(4, kFuVolume);
  LONG maximum = 1, minimum = 1, resolution = 1;
  EXPECT_EQ(Level(volume)->GetVolumeRange(&maximum, &minimum, &resolution), STATUS_SUCCESS);
  EXPECT_EQ(resolution, 0);
  EXPECT_EQ(Level(volume)->SetVolumeValue(0, -675020), STATUS_SUCCESS);
  EXPECT_EQ(Model().Router().Log().at(0).outData, Wire16(-675020));
  EXPECT_EQ(Value(volume, 0), -675020);
  Audio().SetControlValue(kUnit, kFuVolume, 2, Wire16(-3 * kDb));
  EXPECT_EQ(volume->Update(0, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(Value(volume, 1), -3 * kDb);
}

TEST_F(LevelUnitTest, TheRawSetterSendsTheClampedValueUnrounded) {
  auto* raw = Make<CUSBRawVolumeUnit>(4, kFuVolume);
  EXPECT_EQ(raw->GetUnitType(), ULONG(UnitKindVolume));
  EXPECT_EQ(Level(raw)->SetVolumeValue(0, -675020), STATUS_SUCCESS);
  EXPECT_EQ(Level(raw)->SetVolumeValue(1, 3 * kDb), STATUS_SUCCESS);
  const auto log = Model().Router().Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].outData, Wire16(-675020));
  EXPECT_EQ(log[1].outData, Wire16(0));
}

struct UpdateCase {
  const char* label;
  LONG device0, device1;
  NTSTATUS status;
  LONG kept0, kept1;
};

// The stored values are -10 dB on both channels. Every channel is compared: only a
// read in which nothing changed fails.
TEST_F(LevelUnitTest, VolumeUpdateComparesEveryChannel) {
  const UpdateCase cases[] = {
      {"nothing changed", -10 * kDb, -10 * kDb, STATUS_UNSUCCESSFUL, -10 * kDb, -10 * kDb},
      {"only channel 1 changed", -10 * kDb, -4 * kDb, STATUS_SUCCESS, -10 * kDb, -4 * kDb},
      {"only channel 0 changed", -7 * kDb, -10 * kDb, STATUS_SUCCESS, -7 * kDb, -10 * kDb},
  };
  auto* volume = Make<CUSBVolumeUnit>(4, kFuVolume);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    km::io::test::ResetRegistry();
    ASSERT_EQ(Level(volume)->SetVolumeValue(0, -10 * kDb), STATUS_SUCCESS);
    ASSERT_EQ(Level(volume)->SetVolumeValue(1, -10 * kDb), STATUS_SUCCESS);
    Audio().SetControlValue(kUnit, kFuVolume, 1, Wire16(c.device0));
    Audio().SetControlValue(kUnit, kFuVolume, 2, Wire16(c.device1));
    km::io::test::ResetRegistry();
    EXPECT_EQ(volume->Update(0, nullptr), c.status);
    EXPECT_EQ(Value(volume, 0), c.kept0);
    EXPECT_EQ(Value(volume, 1), c.kept1);
    EXPECT_EQ(Setting(u"Unit04_ 0_1").has_value(), c.kept1 != -10 * kDb);
  }
  Model().Router().Fail({0xA1, 0x81});
  EXPECT_FALSE(NT_SUCCESS(volume->Update(0, nullptr))) << "a failed read ends the update";
}

// A level between the device's steps (-10.3 dB) is sent and kept as the step (-10 dB),
// the level the device holds: an update that reads that step back finds nothing
// changed.
TEST_F(LevelUnitTest, AnUpdateReadingTheStepOfTheKeptLevelChangesNothing) {
  auto* volume = Make<CUSBVolumeUnit>(4, kFuVolume);
  const LONG tenPointThree = -675020;
  ASSERT_EQ(Level(volume)->SetVolumeValue(0, tenPointThree), STATUS_SUCCESS);
  ASSERT_EQ(Level(volume)->SetVolumeValue(1, tenPointThree), STATUS_SUCCESS);
  EXPECT_EQ(volume->Update(0, nullptr), STATUS_UNSUCCESSFUL) << "no change to report";
  EXPECT_EQ(Value(volume, 0), -10 * kDb);
  EXPECT_EQ(Value(volume, 1), -10 * kDb);
}

struct RaceCase {
  const char* label;
  bool tone;               // the bass (level update) rather than the volume (volume update)
  LONG kept;               // set on both channels before the update
  Bytes device;            // what the device holds when the update reads it
  std::vector<LONG> sets;  // levels set on the channel being read, once the device answered
  Bytes sent;              // what the device holds at the end
};

// Every channel's read meets a set, so the update yields on every channel: the set's
// value stays kept, saved and on the device, and the update fails, which is what keeps
// the hardware abstraction from reporting a change for it.
TEST_F(LevelUnitTest, ALevelSetWhileTheUpdateReadsTheDeviceIsNotUndone) {
  const RaceCase cases[] = {
      {"volume: device as kept, one set", false, -10 * kDb, Wire16(-10 * kDb), {-20 * kDb}, Wire16(-20 * kDb)},
      {"volume: device moved by its own knob, one set", false, -10 * kDb, Wire16(-4 * kDb), {-20 * kDb},
       Wire16(-20 * kDb)},
      {"volume: device moved, a set away and back to the kept level", false, -10 * kDb, Wire16(-4 * kDb),
       {-20 * kDb, -10 * kDb}, Wire16(-10 * kDb)},
      {"bass: knob moved to -2 dB, +3 dB set", true, -kDb, {0xF8}, {3 * kDb}, {0x0C}},
      {"bass: device as kept, a set away and back", true, -kDb, {0xFC}, {6 * kDb, -kDb}, {0xFC}},
  };
  auto* volume = Make<CUSBVolumeUnit>(4, kFuVolume);
  auto* bass = Make<CUSBBassUnit>(5, kFuBass);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CUSBLevelUnit* unit = c.tone ? static_cast<CUSBLevelUnit*>(bass) : volume;
    const UCHAR control = c.tone ? kFuBass : kFuVolume;
    const char16_t* name[2] = {c.tone ? u"Unit05_ 0_0" : u"Unit04_ 0_0", c.tone ? u"Unit05_ 0_1" : u"Unit04_ 0_1"};
    for (ULONG channel : {0u, 1u}) {
      ASSERT_EQ(Level(unit)->SetVolumeValue(channel, c.kept), STATUS_SUCCESS);
      Audio().SetControlValue(kUnit, control, static_cast<std::uint8_t>(channel + 1), c.device);
    }
    hooked_->afterRead = [&](ULONG channel) {
      for (LONG level : c.sets) ASSERT_EQ(Level(unit)->SetVolumeValue(channel, level), STATUS_SUCCESS);
    };
    EXPECT_EQ(unit->Update(0, nullptr), STATUS_UNSUCCESSFUL) << "no change to report";
    hooked_->afterRead = nullptr;
    const LONG last = c.sets.back();
    for (ULONG channel : {0u, 1u}) {
      EXPECT_EQ(Value(unit, channel), last);
      EXPECT_EQ(Audio().ControlValue(kUnit, control, static_cast<std::uint8_t>(channel + 1)), c.sent);
      EXPECT_EQ(Setting32(name[channel]), ULONG(last));
    }
    // Nothing set during the next read: the device and the kept level agree.
    EXPECT_EQ(unit->Update(0, nullptr), c.tone ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Value(unit, 0), last);
  }
}

// Only channel 1's read meets a set: channel 0 takes the device's value and the
// update reports a change.
TEST_F(LevelUnitTest, AnUpdateThatYieldsOnOneChannelStillStoresTheOthers) {
  auto* bass = Make<CUSBBassUnit>(5, kFuBass);
  Audio().SetControlValue(kUnit, kFuBass, 1, {0xF8});
  Audio().SetControlValue(kUnit, kFuBass, 2, {0xF8});
  hooked_->afterRead = [&](ULONG channel) {
    if (channel == 1) {
      ASSERT_EQ(Level(bass)->SetVolumeValue(1, 3 * kDb), STATUS_SUCCESS);
    }
  };
  EXPECT_EQ(bass->Update(0, nullptr), STATUS_SUCCESS);
  hooked_->afterRead = nullptr;
  EXPECT_EQ(Value(bass, 0), -2 * kDb);
  EXPECT_EQ(Value(bass, 1), 3 * kDb);
  EXPECT_EQ(Audio().ControlValue(kUnit, kFuBass, 2), (Bytes{0x0C}));
}

TEST_F(LevelUnitTest, LevelUpdateReadsAndSavesEveryChannel) {
  auto* bass = Make<CUSBBassUnit>(5, kFuBass);
  Audio().SetControlValue(kUnit, kFuBass, 1, {0xFC});
  Audio().SetControlValue(kUnit, kFuBass, 2, {0x08});
  EXPECT_EQ(bass->Update(0, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(Value(bass, 0), -kDb);
  EXPECT_EQ(Value(bass, 1), 2 * kDb);
  EXPECT_EQ(Setting32(u"Unit05_ 0_1"), ULONG(2 * kDb));
  const std::vector<Request> expected = {{0xA1, 0x81, 0x0301, kIndex, 1}, {0xA1, 0x81, 0x0302, kIndex, 1}};
  EXPECT_EQ(Requests(Model()), expected);
}

TEST_F(LevelUnitTest, RestoreSendsEveryStoredValueAndInitTakesTheSavedOnes) {
  SaveSetting32(u"Unit04_ 0_1", static_cast<ULONG>(-20 * kDb));
  auto* volume = Make<CUSBVolumeUnit>(4, kFuVolume);
  EXPECT_EQ(Value(volume, 0), 0) << "the device's value";
  EXPECT_EQ(Value(volume, 1), -20 * kDb) << "the saved value";
  EXPECT_EQ(volume->Restore(0, nullptr), STATUS_SUCCESS);
  const auto log = Model().Router().Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].setup.wValue, 0x0201);
  EXPECT_EQ(log[1].setup.wValue, 0x0202);
  EXPECT_EQ(log[1].outData, Wire16(-20 * kDb));
  auto* blank = Create<CUSBVolumeUnit>(9u);
  EXPECT_EQ(blank->Restore(0, nullptr), STATUS_INVALID_PARAMETER);
  Drop(blank);
}

// A stored level is brought into the unit's range (-60 dB to 0 dB) when it is read: at
// start and on a type change, before it is answered or sent. Silence stays silence.
TEST_F(LevelUnitTest, StoredLevelsOutsideTheRangeAreClampedWhereTheyAreRead) {
  struct Case {
    const char* label;
    std::vector<UCHAR> stored;
    LONG held;
  } cases[] = {
      {"in range", Le32(-20 * kDb), -20 * kDb},
      {"largest", Le32(0x7FFFFFFF), 0},
      {"past the maximum", Le32(12 * kDb), 0},
      {"below the minimum", Le32(-200 * kDb), -60 * kDb},
      {"smallest but silence", Le32(static_cast<LONG>(0x80000001u)), -60 * kDb},
      {"silence", Le32(kSilence), kSilence},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SaveSetting(u"Unit04_ 0_1", c.stored);
    SaveSetting(u"Unit04_19_1", c.stored);
    auto* volume = Make<CUSBVolumeUnit>(4, kFuVolume);
    EXPECT_EQ(Value(volume, 1), c.held) << "at start";
    PUSBTYPECHANGESINK sink =
        unit_test::Query<IUSBTypeChangeSink>(static_cast<CUSBLevelUnit*>(volume), IID_IUSBTypeChangeSink);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->NotifyTypeChange(19, nullptr), STATUS_SUCCESS);
    sink->Release();
    EXPECT_EQ(Value(volume, 1), c.held) << "after a type change";
    EXPECT_EQ(Model().Router().Log().back().outData, Wire16(c.held));
  }
}

// The model's pad runs from -20 dB to 0 dB in steps of 10 dB.
TEST_F(LevelUnitTest, ThePadSetsEveryChannelThroughChannelAll) {
  auto* pad = Make<CUSBInputGainPadUnit>(6, kFu2InputGainPad);
  EXPECT_EQ(Level(pad)->SetVolumeValue(USB_LEVEL_ALL_CHANNELS, -13 * kDb), STATUS_SUCCESS);
  const std::vector<Request> expected = {{0x21, 0x01, 0x0C01, kIndex, 2}, {0x21, 0x01, 0x0C02, kIndex, 2}};
  EXPECT_EQ(Requests(Model()), expected);
  EXPECT_EQ(Model().Router().Log()[1].outData, Wire16(-10 * kDb));
  // Kept as the device holds it, to its 10 dB step.
  EXPECT_EQ(Value(pad, 1), -10 * kDb);
  EXPECT_EQ(Value(pad, USB_LEVEL_ALL_CHANNELS), -10 * kDb);

  // Silence keeps the minimum; a refusal on channel 1 stops the loop after channel 0.
  Model().Router().Fail(usbdevices::RequestMatch(0x21, 0x01, 0x0C02));
  EXPECT_EQ(Level(pad)->SetVolumeValue(USB_LEVEL_ALL_CHANNELS, kSilence), STATUS_SUCCESS);
  EXPECT_EQ(Value(pad, 0), -20 * kDb);
  EXPECT_EQ(Value(pad, 1), -10 * kDb);
}

TEST_F(LevelUnitTest, ATypeChangeReloadsTheLevelsSavedForTheNewType) {
  auto* volume = Make<CUSBVolumeUnit>(4, kFuVolume);
  SaveSetting32(u"Unit04_19_0", static_cast<ULONG>(-30 * kDb));
  PUSBTYPECHANGESINK sink =
      unit_test::Query<IUSBTypeChangeSink>(static_cast<CUSBLevelUnit*>(volume), IID_IUSBTypeChangeSink);
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(sink->NotifyTypeChange(19, nullptr), STATUS_SUCCESS);
  sink->Release();
  EXPECT_EQ(Value(volume, 0), -30 * kDb);
  EXPECT_EQ(Value(volume, 1), 0) << "nothing saved for channel 1 under type 19";
  EXPECT_EQ(Requests(Model()).size(), 2u);
  EXPECT_EQ(Setting32(u"Unit04_19_1"), 0u) << "sent and saved again under the new type";
}

// The gain unit stands for vendor control 0x82 (bit 1 of the vendor block's master
// bitmap); the model answers its vendor requests from one 2-byte value.
class GainUnitTest : public LevelUnitTest {
 protected:
  void SetUp() override {
    LevelUnitTest::SetUp();
    Bytes block(21, 0);
    block[16] = 21;
    block[18] = 2;
    block[19] = 1u << ((0x82 - 1) % 32);
    Audio().SetEntityMemory(kUnit, block);
    Model().Router().Route({0xC1}, [this](const SetupPacket& s, std::span<const std::uint8_t>) {
      LONG v = s.bRequest == 0x81 ? cur_ : s.bRequest == 0x82 ? -40 * kDb : s.bRequest == 0x83 ? 0 : kDb;
      return platform::usb::ControlReply::Ack(Wire16(v));
    });
    Model().Router().Route({0x41, 0x01}, [this](const SetupPacket&, std::span<const std::uint8_t> out) {
      if (out.size() == 2) cur_ = static_cast<SHORT>(out[0] | out[1] << 8) * 256;
      return platform::usb::ControlReply::Ack();
    });
  }
  CUSBGainVolumeUnit* MakeGain() { return Make<CUSBGainVolumeUnit>(7, 0x82); }

  // Two PCM channels of `frames` ones; Process over them.
  std::vector<std::vector<float>> Run(CUSBGainVolumeUnit* gain, WORD tag = WAVE_FORMAT_PCM, ULONG subTag = 0) {
    std::vector<std::vector<float>> data(2, std::vector<float>(16, 1.0f));
    float* buffers[2] = {data[0].data(), data[1].data()};
    WAVEFORMATEXTENSIBLE format = {};
    format.Format.wFormatTag = tag;
    format.Format.nChannels = 2;
    format.SubFormat.Data1 = subTag;
    auto* stream = unit_test::Query<IStreamControl>(static_cast<CUSBLevelUnit*>(gain), IID_IStreamControl);
    EXPECT_NE(stream, nullptr);
    EXPECT_EQ(stream->Process(&format, buffers, 16), STATUS_SUCCESS);
    stream->Release();
    return data;
  }

  LONG cur_ = -6 * kDb;
};

// One channel (a vendor control lives in the master bitmap only), so of a stereo
// stream only channel 0 is scaled: channels below min(format, unit, 8).
TEST_F(GainUnitTest, ProcessScalesTheUnitsChannelsOnly) {
  auto* gain = MakeGain();
  ASSERT_NE(gain->Gains(), nullptr);
  const float expected = std::pow(10.0f, -6.0f / 20.0f);
  EXPECT_NEAR(gain->Gains()[0], expected, 1e-3);
  auto out = Run(gain);
  EXPECT_NEAR(out[0][5], expected, 1e-3);
  EXPECT_EQ(out[1][5], 1.0f);

  auto extensible = Run(gain, WAVE_FORMAT_EXTENSIBLE, WAVE_FORMAT_PCM);
  EXPECT_NEAR(extensible[0][0], expected, 1e-3);
  EXPECT_EQ(Run(gain, 3)[0][0], 1.0f) << "float formats are left alone";

  // Silence: a gain of 0; the selector's other input: left alone.
  EXPECT_EQ(Level(gain)->SetVolumeValue(0, kSilence), STATUS_SUCCESS);
  EXPECT_EQ(Run(gain)[0][3], 0.0f);
  auto* listener = unit_test::Query<ISelectionListener>(static_cast<CUSBLevelUnit*>(gain), IID_ISelectionListener);
  ASSERT_NE(listener, nullptr);
  listener->SetSelectionIndex(1);
  for (ULONG other : {2u, 0u}) {
    listener->OnSelectionChanged(other);
    EXPECT_EQ(Run(gain)[0][3], 1.0f) << "input " << other << " selected";
  }
  listener->OnSelectionChanged(1);
  EXPECT_EQ(Run(gain)[0][3], 0.0f) << "its own input selected again";
  listener->Release();
}

// The gain is made from the stored level after it is brought into the range (-40 dB
// to 0 dB): a stored 0x7FFFFFFF gave an infinite gain, and the samples with it.
TEST_F(GainUnitTest, AStoredLevelPastTheRangeGivesTheGainOfTheRangesEnd) {
  const std::pair<LONG, float> cases[] = {
      {0x7FFFFFFF, 1.0f}, {100 * kDb, 1.0f}, {-1000 * kDb, 0.01f}, {kSilence, 0.0f}};
  for (const auto& [stored, gain] : cases) {
    SCOPED_TRACE(stored);
    SaveSetting(u"Unit07_ 0_0", Le32(stored));
    auto* unit = MakeGain();
    ASSERT_NE(unit->Gains(), nullptr);
    EXPECT_NEAR(unit->Gains()[0], gain, 1e-4);
    const auto out = Run(unit);
    EXPECT_TRUE(std::isfinite(out[0][5]));
    EXPECT_NEAR(out[0][5], gain, 1e-4);
  }
}

TEST_F(GainUnitTest, UpdateSendsTheDeviceValueBackAndTheGainFollows) {
  auto* gain = MakeGain();
  cur_ = -20 * kDb;
  EXPECT_EQ(gain->Update(0, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(Value(gain, 0), -20 * kDb);
  EXPECT_NEAR(gain->Gains()[0], 0.1f, 1e-3);
  const auto rows = Requests(Model());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (Request{0xC1, 0x81, 0x8200, kIndex, 2}));
  EXPECT_EQ(rows[1], (Request{0x41, 0x01, 0x8200, kIndex, 2}));
}

// A gain set while the update reads the device: the update neither keeps the value it
// read nor sends it back, and the channel's gain stays the set's.
TEST_F(GainUnitTest, AGainSetWhileTheUpdateReadsIsNeitherUndoneNorSentOver) {
  auto* gain = MakeGain();
  cur_ = -20 * kDb;
  hooked_->afterRead = [&](ULONG) { ASSERT_EQ(Level(gain)->SetVolumeValue(0, -3 * kDb), STATUS_SUCCESS); };
  EXPECT_EQ(gain->Update(0, nullptr), STATUS_UNSUCCESSFUL) << "no change to report";
  hooked_->afterRead = nullptr;
  EXPECT_EQ(Value(gain, 0), -3 * kDb);
  EXPECT_EQ(cur_, -3 * kDb) << "the stale value was sent back";
  EXPECT_NEAR(gain->Gains()[0], std::pow(10.0f, -3.0f / 20.0f), 1e-3);
  EXPECT_EQ(Setting32(u"Unit07_ 0_0"), ULONG(-3 * kDb));
  const auto rows = Requests(Model());
  ASSERT_EQ(rows.size(), 2u) << "the read and the set's own send only";
  EXPECT_EQ(rows[1], (Request{0x41, 0x01, 0x8200, kIndex, 2}));
}

// Every allocation of the gain unit's initialisation failed in turn: where only the
// gains are missing the unit still works and passes the audio through.
TEST_F(GainUnitTest, WithoutGainsTheAudioPassesThrough) {
  BuildFeature();
  bool sawNoGains = false;
  for (std::uint64_t nth = 1; nth < 200 && !sawNoGains; ++nth) {
    auto* gain = Create<CUSBGainVolumeUnit>(7u);
    const std::uint64_t before = km::test::PoolFailures();
    km::test::FailAllocation(nth);
    const NTSTATUS status =
        gain->InitFromFeatureUnit(static_cast<PAUDIOUNIT>(feature_), 0x82, Hal()->GetDeviceContext());
    const bool hit = km::test::PoolFailures() > before;
    km::test::ClearPoolFailures();
    if (NT_SUCCESS(status) && gain->Gains() == nullptr) {
      sawNoGains = true;
      EXPECT_EQ(Level(gain)->SetVolumeValue(0, -3 * kDb), STATUS_SUCCESS);
      auto out = Run(gain);
      EXPECT_EQ(out[0][0], 1.0f);
      EXPECT_EQ(gain->Update(0, nullptr), STATUS_SUCCESS);
    }
    Drop(gain);
    if (!hit) break;
  }
  EXPECT_TRUE(sawNoGains);
}

}  // namespace
