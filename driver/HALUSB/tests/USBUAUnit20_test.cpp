// The UAC 2.0 unit objects other than terminals: the feature unit (control bits,
// channel addressing, CUR and RANGE, the vendor block, the logical units and the
// changes the device reports), the clock source, the selector and the mixer and
// extension units, against a simulated UAC 2.0 device whose request log is checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <vector>

#include "USBUAUnit20Fixture.h"
#include "USBUAUnitClockSource20.h"
#include "USBUAUnitFeature20.h"
#include "USBUAUnitMixer20.h"
#include "USBUAUnitSelector20.h"
#include "UnitTestSupport.h"
#include "km/testapi.h"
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
constexpr UCHAR kStream = 1;
constexpr UCHAR kFeature = 2;
constexpr USHORT kAt = kFeature << 8;  // wIndex of the feature unit's requests (interface 0)

// Readable and programmable bits of control c in a bmaControls bitmap (vendor
// controls: in a vendor mask), positions modulo 32.
constexpr std::uint32_t RW(unsigned c) { return 3u << ((2 * c - 2) % 32); }
constexpr std::uint32_t RO(unsigned c) { return 1u << ((2 * c - 2) % 32); }
constexpr std::uint32_t M = RW(1);
constexpr std::uint32_t V = RW(2);

ConfigBuilder FeatureDevice(const std::vector<std::uint32_t>& bitmaps) {
  return usb20_test::Uac2Control()
      .Uac2ClockSource(kClock, 0x01, 0x07)
      .Uac2InputTerminal(kStream, kTermUsbStreaming, kClock, static_cast<std::uint8_t>(bitmaps.size() - 1), 0x3)
      .Uac2FeatureUnit(kFeature, kStream, bitmaps)
      .Uac2OutputTerminal(3, kTermSpeaker, kFeature, kClock);
}

// A vendor control block of `length` bytes stating `stated` at 16, with `masks`
// from byte 18.
Bytes VendorBlock(std::size_t length, std::uint16_t stated, const std::vector<std::uint32_t>& masks) {
  Bytes b(18, 0);
  b[16] = static_cast<std::uint8_t>(stated);
  b[17] = static_cast<std::uint8_t>(stated >> 8);
  for (auto m : masks) PutU32(b, m);
  b.resize(length, 0);
  return b;
}

class Feature20Test : public usb20_test::Unit20Fixture {
 protected:
  void TearDown() override {
    Drop(feature_);
    Unit20Fixture::TearDown();
  }
  template <class Prepare>
  void PlugFeature(const std::vector<std::uint32_t>& bitmaps, Prepare prepare) {
    Plug20(FeatureDevice(bitmaps), prepare);
  }
  void PlugFeature(const std::vector<std::uint32_t>& bitmaps) {
    PlugFeature(bitmaps, [](AudioDevice&) {});
  }
  NTSTATUS Build() {
    feature_ = Create<CUSB20FeatureUnit>(0u);
    const Bytes d = Descriptor(6, kFeature);
    return feature_->InitFeatureUnit20(d.data(), Device(), Hal());
  }
  void Rebuild() {
    Drop(feature_);
    feature_ = nullptr;
    Replug();
  }
  PUSBVOLUMECONTROL Levels() { return static_cast<PUSBVOLUMECONTROL>(feature_); }
  PUSBSWITCHCONTROL Switches() { return static_cast<IUSB20FeatureUnit*>(feature_); }

  CUSB20FeatureUnit* feature_ = nullptr;
};

// Building asks MEM for the vendor block, then each logical unit's channels with CUR
// and RANGE, every request with the class layout and the unit's wIndex.
TEST_F(Feature20Test, AStereoVolumeWithMasterMuteAsksExactlyItsChannels) {
  PlugFeature({M, V, V});
  ASSERT_EQ(Build(), STATUS_SUCCESS);
  const std::vector<Request> expected = {
      {0xA1, 0x03, 0x0010, kAt, 2},  // MEM: the vendor block's length (stalled: no memory)
      {0xA1, 0x01, 0x0100, kAt, 1},  // mute, master
      {0xA1, 0x02, 0x0201, kAt, 8},  // volume RANGE of channel 1
      {0xA1, 0x01, 0x0201, kAt, 2},  // volume, channels 1 and 2
      {0xA1, 0x01, 0x0202, kAt, 2},
  };
  EXPECT_EQ(Requests(Model()), expected);
  EXPECT_EQ(feature_->GetUnitId(), kFeature);
  EXPECT_EQ(feature_->GetUnitType(), 6u);
  EXPECT_EQ(Sources(feature_), std::vector<ULONG>{kStream});
  EXPECT_EQ(feature_->VendorBlock(), nullptr);
  EXPECT_EQ(Kinds(feature_), (std::vector<ULONG>{UnitKindVolume, UnitKindMute}));
  const auto units = Units(feature_);
  EXPECT_EQ(units[1]->GetUnitId(), 0u);
  EXPECT_EQ(units[0]->GetUnitId(), 1u);
  EXPECT_EQ(Sources(units[1]), std::vector<ULONG>{1}) << "mute follows the volume";
  EXPECT_EQ(Hal()->GetUnitCount(), 2u);

  // The device's range, in 16.16 dB: -60 dB to 0 dB by 1 dB.
  LONG maximum = 1, minimum = 1, resolution = 1;
  EXPECT_EQ(Levels()->GetVolumeRange(kFuVolume, &maximum, &minimum, &resolution), STATUS_SUCCESS);
  EXPECT_EQ(minimum, -60 * 65536);
  EXPECT_EQ(maximum, 0);
  EXPECT_EQ(resolution, 65536);
}

// Which USB channel a logical channel's get and set go to: the readable bit for
// gets, the programmable one for sets, channels counted from 1 when there are
// several, the first channel standing in for an absent master when there is one.
TEST_F(Feature20Test, LogicalChannelsMapToUsbChannelsByTheirReadableAndProgrammableBits) {
  struct Case {
    const char* label;
    std::vector<std::uint32_t> bitmaps;
    ULONG channel;
    std::optional<USHORT> get;  // wValue, or STATUS_INVALID_PARAMETER
    std::optional<USHORT> set;
    ULONG count;
  } cases[] = {
      {"read-only volume on channel 1 only", {M, RO(2)}, 0, 0x0201, std::nullopt, 1},
      {"master volume", {M | V, 0}, 0, 0x0200, 0x0200, 1},
      {"master and channel volumes: channel 1 first", {M | V, V, V}, 1, 0x0202, 0x0202, 2},
      {"no renumbering of channel 5 in 8 channels", {M, V, V, V, V, V, V, V, V}, 4, 0x0205, 0x0205, 8},
      {"a logical channel beyond the count", {M, V, V}, 2, std::nullopt, std::nullopt, 2},
      {"write-only volume on the master", {M | (2u << 2)}, 0, std::nullopt, 0x0200, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PlugFeature(c.bitmaps);
    ASSERT_EQ(Build(), STATUS_SUCCESS);
    ULONG count = 0;
    EXPECT_EQ(Levels()->GetNumOfSupportVolumeChannel(kFuVolume, &count), STATUS_SUCCESS);
    EXPECT_EQ(count, c.count);
    Model().Router().ClearLog();
    LONG value = 0;
    const NTSTATUS get = Levels()->GetVolumeValue(kFuVolume, c.channel, &value);
    const NTSTATUS set = Levels()->SetVolumeValue(kFuVolume, c.channel, -3 * 65536);
    std::vector<Request> expected;
    if (c.get) expected.push_back({0xA1, 0x01, *c.get, kAt, 2});
    if (c.set) expected.push_back({0x21, 0x01, *c.set, kAt, 2});
    EXPECT_EQ(Requests(Model()), expected);
    EXPECT_EQ(get, c.get ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER);
    EXPECT_EQ(set, c.set ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER);
    Rebuild();
  }
}

// Values cross as 16.16 dB: tone controls one signed byte in 1/4 dB, other levels
// two in 1/256 dB, silence as 0x8000.
TEST_F(Feature20Test, LevelsAreConvertedBothWays) {
  PlugFeature({M | V | RW(3), 0});
  ASSERT_EQ(Build(), STATUS_SUCCESS);
  struct Case {
    ULONG control;
    LONG value;
    Bytes wire;
  } cases[] = {
      {kFuVolume, -3 * 65536, {0x00, 0xFD}},
      {kFuVolume, static_cast<LONG>(0x80000000u), {0x00, 0x80}},
      {kFuVolume, 65536 / 2, {0x80, 0x00}},
      {kFuBass, -2 * 65536, {0xF8}},
      {kFuBass, 65536 / 4, {0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "control " << c.control << " value " << c.value);
    Model().Router().ClearLog();
    ASSERT_EQ(Levels()->SetVolumeValue(c.control, 0, c.value), STATUS_SUCCESS);
    ASSERT_EQ(Model().Router().Log().size(), 1u);
    EXPECT_EQ(Model().Router().Log()[0].outData, c.wire);
    Audio().SetControlValue(kFeature, static_cast<std::uint8_t>(c.control), 0, c.wire);
    LONG back = 0;
    ASSERT_EQ(Levels()->GetVolumeValue(c.control, 0, &back), STATUS_SUCCESS);
    // Silence reads back as the most negative level the wire holds.
    EXPECT_EQ(back, c.value == static_cast<LONG>(0x80000000u) ? -128 * 65536 : c.value);
  }
  // Switches are one byte.
  Model().Router().ClearLog();
  EXPECT_EQ(Switches()->SetSwitchValue(kFuMute, 0, 1), STATUS_SUCCESS);
  EXPECT_EQ(Requests(Model()), (std::vector<Request>{{0x21, 0x01, 0x0100, kAt, 1}}));
  EXPECT_EQ(Audio().ControlValue(kFeature, kFuMute, 0), Bytes{1});
}

// RANGE answers: one sub-range is read (the tone controls' five bytes, the levels'
// eight); several sub-ranges fail the range, the level unit and the rest of the
// feature unit.
TEST_F(Feature20Test, ARangeWithSeveralSubRangesFailsTheFeatureUnit) {
  struct Case {
    const char* label;
    ULONG control;
    Bytes range;
    NTSTATUS status;
    LONG minimum, maximum, resolution;
  } cases[] = {
      {"one volume sub-range", kFuVolume, {1, 0, 0x00, 0xC4, 0x00, 0x06, 0x80, 0x00}, STATUS_SUCCESS,
       -60 * 65536, 6 * 65536, 65536 / 2},
      {"two volume sub-ranges", kFuVolume,
       {2, 0, 0x00, 0xC4, 0x00, 0xF6, 0x00, 0x01, 0x00, 0xF6, 0x00, 0x00, 0x80, 0x00}, STATUS_UNSUCCESSFUL, 0, 0, 0},
      {"no sub-range", kFuVolume, {0, 0, 0, 0, 0, 0, 0, 0}, STATUS_UNSUCCESSFUL, 0, 0, 0},
      {"one bass sub-range", kFuBass, {1, 0, 0xF0, 0x10, 0x02}, STATUS_SUCCESS, -4 * 65536, 4 * 65536, 65536 / 2},
      {"two bass sub-ranges", kFuBass, {2, 0, 0xF0, 0x10, 0x02, 0xF0, 0x10, 0x01}, STATUS_UNSUCCESSFUL, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto control = static_cast<std::uint8_t>(c.control);
    PlugFeature({M, RW(c.control)}, [&](AudioDevice& a) { a.SetRawRange(kFeature, control, 1, c.range); });
    const NTSTATUS built = Build();
    EXPECT_EQ(built, c.status);
    LONG maximum = 0, minimum = 0, resolution = 0;
    EXPECT_EQ(Levels()->GetVolumeRange(c.control, &maximum, &minimum, &resolution), c.status);
    if (NT_SUCCESS(c.status)) {
      EXPECT_EQ(minimum, c.minimum);
      EXPECT_EQ(maximum, c.maximum);
      EXPECT_EQ(resolution, c.resolution);
      EXPECT_EQ(Kinds(feature_).size(), 2u);
    } else {
      EXPECT_EQ(Kinds(feature_), std::vector<ULONG>{UnitKindMute}) << "only the mute unit was made";
    }
    const Request range = {0xA1, 0x02, static_cast<USHORT>(c.control << 8 | 1), kAt,
                           static_cast<USHORT>(c.control == kFuBass ? 5 : 8)};
    EXPECT_EQ(Requests(Model()).back(), range);
    Rebuild();
  }
}

// The mute control is required: without it no logical unit is made.
TEST_F(Feature20Test, AFeatureUnitWithoutMuteMakesNothingAndFails) {
  PlugFeature({V, V, V});
  EXPECT_EQ(Build(), STATUS_DEVICE_CONFIGURATION_ERROR) << "a descriptor stop, not a memory failure";
  ULONG count = 99;
  EXPECT_EQ(feature_->GetUnitCount(&count), STATUS_SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Hal()->GetUnitCount(), 0u);
  EXPECT_EQ(Requests(Model()), (std::vector<Request>{{0xA1, 0x03, 0x0010, kAt, 2}}));
  Rebuild();

  // So does a mute unit that cannot be had.
  PlugFeature({M, V, V});
  km::test::FailTag(TAG_UA20);
  EXPECT_EQ(Build(), STATUS_INSUFFICIENT_RESOURCES);
  km::test::ClearPoolFailures();
  EXPECT_EQ(Units(feature_).size(), 0u);
  EXPECT_EQ(Hal()->GetUnitCount(), 0u);
}

// Every control of the table gets its logical unit, in table order (so the list,
// in signal order, is reversed).
TEST_F(Feature20Test, EveryControlOfTheTableMakesItsUnitInOrder) {
  PlugFeature({M | V | RW(3) | RW(4) | RW(5) | RW(7) | RW(10) | RW(12), 0});
  ASSERT_EQ(Build(), STATUS_SUCCESS);
  EXPECT_EQ(Kinds(feature_),
            (std::vector<ULONG>{UnitKindInputGainPad, UnitKindLoudness, UnitKindAgc, UnitKindTreble, UnitKindMid,
                                UnitKindBass, UnitKindVolume, UnitKindMute}));
  EXPECT_EQ(Hal()->GetUnitCount(), 8u);
}

// The vendor block: a stated length is taken when the block holds the master's mask
// and at most one mask per channel of the descriptor; its masks then give the vendor
// controls, asked with class requests like the others.
TEST_F(Feature20Test, TheVendorBlockIsTakenForLengthsThatHoldMasksAndGivesTheVendorControls) {
  // Two channels: masks for the master and channels 1 and 2, bytes 18 to 29.
  const std::uint32_t gain = RW(0x82);  // the same bits as volume, modulo 32
  struct Case {
    std::uint16_t stated;
    bool taken;
  } cases[] = {{0, false}, {21, false}, {22, true}, {26, true}, {30, true}, {31, false}, {0x1000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stated);
    PlugFeature({M, V, V}, [&](AudioDevice& a) {
      a.SetEntityMemory(kFeature, VendorBlock(30, c.stated, {gain, 0, 0}));
      a.SetControlValue(kFeature, 0x82, 0, {0x00, 0x00});
      a.SetControlRange(kFeature, 0x82, 0, -0x2000, 0, 0x100);
    });
    ASSERT_EQ(Build(), STATUS_SUCCESS);
    std::vector<Request> head = {{0xA1, 0x03, 0x0010, kAt, 2}};
    if (c.stated >= 22 && c.stated <= 30) head.push_back({0xA1, 0x03, 0x0000, kAt, c.stated});
    const auto log = Requests(Model());
    ASSERT_GE(log.size(), head.size());
    EXPECT_EQ(std::vector<Request>(log.begin(), log.begin() + head.size()), head);
    EXPECT_EQ(feature_->VendorBlock() != nullptr, c.taken);
    EXPECT_EQ(feature_->HasControl(0x82), c.taken);
    if (c.taken) {
      EXPECT_EQ(Kinds(feature_), (std::vector<ULONG>{UnitKindVolume, UnitKindVolume, UnitKindMute}));
      // The gain volume's requests: its RANGE and CUR on the master, in its mask.
      EXPECT_NE(std::find(log.begin(), log.end(), Request{0xA1, 0x02, 0x8200, kAt, 8}), log.end());
      EXPECT_NE(std::find(log.begin(), log.end(), Request{0xA1, 0x01, 0x8200, kAt, 2}), log.end());
    } else {
      EXPECT_EQ(Kinds(feature_), (std::vector<ULONG>{UnitKindVolume, UnitKindMute}));
      ULONG count = 0;
      EXPECT_EQ(Levels()->GetNumOfSupportVolumeChannel(0x82, &count), STATUS_INVALID_PARAMETER);
    }
    Rebuild();
  }
}

// Only masks that lie wholly inside the block count: a block of 25 bytes holds the
// master's mask and not channel 1's.
TEST_F(Feature20Test, AVendorMaskCutByTheBlocksEndIsAbsent) {
  const std::uint32_t extB = RW(0x8D);
  PlugFeature({M, V, V}, [&](AudioDevice& a) {
    a.SetEntityMemory(kFeature, VendorBlock(25, 25, {0, extB}));
    a.SetControlValue(kFeature, 0x8D, 1, {0});
  });
  ASSERT_EQ(Build(), STATUS_SUCCESS);
  ASSERT_NE(feature_->VendorBlock(), nullptr);
  EXPECT_EQ(feature_->VendorBlockLength(), 25u);
  EXPECT_FALSE(feature_->HasControl(0x8D));
  Rebuild();

  PlugFeature({M, V, V}, [&](AudioDevice& a) {
    a.SetEntityMemory(kFeature, VendorBlock(26, 26, {0, extB}));
    a.SetControlValue(kFeature, 0x8D, 1, {0});
  });
  ASSERT_EQ(Build(), STATUS_SUCCESS);
  EXPECT_TRUE(feature_->HasControl(0x8D));
  EXPECT_EQ(Kinds(feature_).front(), ULONG(UnitKindExtSwitchB));
  // One channel in the masks is addressed as the master; unlike a standard control,
  // a vendor control does not fall back to channel 1's mask.
  ULONG count = 0;
  EXPECT_EQ(Switches()->GetNumOfSupportSwitchChannel(0x8D, &count), STATUS_SUCCESS);
  EXPECT_EQ(count, 1u);
  Model().Router().ClearLog();
  UCHAR value = 7;
  EXPECT_EQ(Switches()->GetSwitchValue(0x8D, 0, &value), STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(Model().Router().Log().empty());
  Rebuild();

  PlugFeature({M, V, V}, [&](AudioDevice& a) {
    a.SetEntityMemory(kFeature, VendorBlock(26, 26, {extB, extB}));
    a.SetControlValue(kFeature, 0x8D, 0, {1});
  });
  ASSERT_EQ(Build(), STATUS_SUCCESS);
  Model().Router().ClearLog();
  EXPECT_EQ(Switches()->GetSwitchValue(0x8D, 0, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(Requests(Model()), (std::vector<Request>{{0xA1, 0x01, 0x8D00, kAt, 1}}));
}

// A change the device reports names the logical unit of the control's kind; the
// gain volume, made after the volume, is found for either volume control.
TEST_F(Feature20Test, CheckUpdateUnitNamesTheUnitOfTheReportedControl) {
  PlugFeature({M | V | RW(12) | RW(7), 0}, [&](AudioDevice& a) {
    a.SetEntityMemory(kFeature, VendorBlock(26, 26, {RW(0x82) | RW(0x90), 0}));
    a.SetControlValue(kFeature, 0x82, 0, {0x00, 0x00});
    a.SetControlRange(kFeature, 0x82, 0, -0x2000, 0, 0x100);
    a.SetControlValue(kFeature, 0x90, 0, {0});
  });
  ASSERT_EQ(Build(), STATUS_SUCCESS);
  std::map<ULONG, ULONG> idOfKind;
  PAUDIOUNIT gain = nullptr;
  for (PAUDIOUNIT unit : Units(feature_)) {
    if (!idOfKind.count(unit->GetUnitType())) idOfKind[unit->GetUnitType()] = unit->GetUnitId();
    if (unit->GetUnitType() == UnitKindVolume && !gain) gain = unit;
  }
  ASSERT_NE(gain, nullptr);
  struct Case {
    ULONG control;
    NTSTATUS status;
    std::optional<ULONG> id;
  } cases[] = {
      {kFuMute, STATUS_SUCCESS, idOfKind[UnitKindMute]},
      {kFuVolume, STATUS_SUCCESS, gain->GetUnitId()},
      {0x82, STATUS_SUCCESS, gain->GetUnitId()},
      {7, STATUS_SUCCESS, idOfKind[UnitKindAgc]},
      {12, STATUS_UNSUCCESSFUL, std::nullopt},    // input gain pad: not followed
      {0x90, STATUS_UNSUCCESSFUL, std::nullopt},  // device switch: not followed
      {kFuBass, STATUS_UNSUCCESSFUL, std::nullopt},  // absent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    ULONG id = 0xEE;
    EXPECT_EQ(feature_->CheckUpdateUnit(c.control, 0, &id), c.status);
    EXPECT_EQ(id, c.id.value_or(0xEE));
  }
  // The unit re-reads its value from the device.
  Model().Router().ClearLog();
  Audio().SetControlValue(kFeature, kFuMute, 0, {1});
  ULONG id = 0;
  ASSERT_EQ(feature_->CheckUpdateUnit(kFuMute, 0, &id), STATUS_SUCCESS);
  EXPECT_EQ(Requests(Model()), (std::vector<Request>{{0xA1, 0x01, 0x0100, kAt, 1}}));
}

TEST_F(Feature20Test, InitialisersRefuseOtherClassesAndOtherDescriptors) {
  PlugFeature({M, V, V});
  const Bytes d = Descriptor(6, kFeature);
  feature_ = Create<CUSB20FeatureUnit>(0u);
  EXPECT_EQ(feature_->InitFeatureUnit20(nullptr, Device(), Hal()), STATUS_INVALID_PARAMETER);
  Bytes shortened = d;
  shortened[0] = 9;  // below the UAC 2.0 minimum
  EXPECT_EQ(feature_->InitFeatureUnit20(shortened.data(), Device(), Hal()), STATUS_INVALID_PARAMETER);
  Bytes partial = d;
  partial[0] = static_cast<UCHAR>(d[0] - 2);  // a bitmap cut short
  EXPECT_EQ(feature_->InitFeatureUnit20(partial.data(), Device(), Hal()), STATUS_INVALID_PARAMETER);
  auto* selector = Create<CUSB20SelectorUnit>(0u);
  EXPECT_EQ(selector->InitFeatureUnit20(d.data(), Device(), Hal()), STATUS_INVALID_PARAMETER);
  Drop(selector);
  EXPECT_TRUE(Model().Router().Log().empty());
}

// ---------------------------------------------------------------------------
// Clock source

class ClockSource20Test : public usb20_test::Unit20Fixture {
 protected:
  void TearDown() override {
    Drop(clock_);
    Unit20Fixture::TearDown();
  }
  template <class Prepare>
  void PlugClock(Prepare prepare) {
    Plug20(usb20_test::Uac2Control().Uac2ClockSource(kClock, 0x03, 0x07), prepare);
  }
  NTSTATUS Build() {
    clock_ = Create<CUSB20ClockSourceUnit>(0u);
    const Bytes d = Descriptor(0x0A, kClock);
    return clock_->InitClockSource20(d.data(), Device(), Hal());
  }
  PCLOCKCONTROL Clock() { return static_cast<PCLOCKCONTROL>(clock_); }
  static constexpr USHORT kClockAt = kClock << 8;

  CUSB20ClockSourceUnit* clock_ = nullptr;
};

TEST_F(ClockSource20Test, DiscreteRatesAreOfferedInDeviceOrder) {
  PlugClock([](AudioDevice& a) { a.SetClockRates(kClock, {44100, 48000, 96000}); });
  ASSERT_EQ(Build(), STATUS_SUCCESS);
  EXPECT_EQ(clock_->GetUnitId(), kClock);
  EXPECT_EQ(clock_->GetUnitType(), 0x0Au);
  const auto units = Units(clock_);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0]->GetUnitType(), ULONG(UnitKindClock));

  // The logical unit holds the device's rates.
  PVOID face = nullptr;
  ASSERT_EQ(units[0]->QueryInterface(IID_IClockControl, &face), STATUS_SUCCESS);
  auto* logical = static_cast<PCLOCKCONTROL>(face);
  ULONG count = 8;
  ULONG rates[8] = {};
  EXPECT_EQ(logical->GetSampleRates(&count, rates), STATUS_SUCCESS);
  EXPECT_EQ(std::vector<ULONG>(rates, rates + count), (std::vector<ULONG>{44100, 48000, 96000}));
  logical->Release();

  // Asked of the device: the count, then the list cut to the caller's room.
  Model().Router().ClearLog();
  count = 2;
  ULONG two[2] = {};
  EXPECT_EQ(Clock()->GetSampleRates(&count, two), STATUS_SUCCESS);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(two[1], 48000u);
  EXPECT_EQ(Requests(Model()),
            (std::vector<Request>{{0xA1, 0x02, 0x0100, kClockAt, 14}, {0xA1, 0x02, 0x0100, kClockAt, 26}}));

  // The current rate and the validity.
  Model().Router().ClearLog();
  EXPECT_EQ(Clock()->SetCurrentSampleRate(96000), STATUS_SUCCESS);
  EXPECT_EQ(Audio().ClockRate(kClock), 96000u);
  ULONG rate = 0;
  EXPECT_EQ(Clock()->GetCurrentSampleRate(&rate), STATUS_SUCCESS);
  EXPECT_EQ(rate, 96000u);
  UCHAR valid = 0;
  EXPECT_EQ(Clock()->IsClockValid(&valid), STATUS_SUCCESS);
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(Requests(Model()), (std::vector<Request>{{0x21, 0x01, 0x0100, kClockAt, 4},
                                                     {0xA1, 0x01, 0x0100, kClockAt, 4},
                                                     {0xA1, 0x01, 0x0200, kClockAt, 1}}));
  EXPECT_FALSE(NT_SUCCESS(Clock()->SetCurrentSampleRate(22050)));
  EXPECT_EQ(Audio().ClockRate(kClock), 96000u) << "a rate the device does not offer is refused";
}

// Sub-ranges that are not one discrete rate are refused, and with them the clock.
TEST_F(ClockSource20Test, AContinuousOrSteppedRangeFailsTheClock) {
  auto subRange = [](Bytes& b, std::uint32_t minimum, std::uint32_t maximum, std::uint32_t resolution) {
    PutU32(b, minimum);
    PutU32(b, maximum);
    PutU32(b, resolution);
  };
  struct Case {
    const char* label;
    std::vector<std::array<std::uint32_t, 3>> subRanges;
    std::vector<ULONG> written;  // the rates written, 0 where refused
  } cases[] = {
      {"continuous", {{44100, 96000, 1}}, {0}},
      {"a discrete rate with a resolution", {{48000, 48000, 100}}, {0}},
      {"a discrete rate before a stepped range", {{44100, 44100, 0}, {48000, 192000, 48000}}, {44100, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes range;
    PutU16(range, static_cast<std::uint16_t>(c.subRanges.size()));
    for (const auto& s : c.subRanges) subRange(range, s[0], s[1], s[2]);
    PlugClock([&](AudioDevice& a) { a.SetRawRange(kClock, kCs2SamFreq, 0, range); });
    EXPECT_EQ(Build(), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Units(clock_).size(), 0u);
    ULONG count = 4;
    ULONG rates[4] = {};
    EXPECT_EQ(Clock()->GetSampleRates(&count, rates), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(std::vector<ULONG>(rates, rates + count), c.written);
    Drop(clock_);
    clock_ = nullptr;
    Replug();
  }
}

// An answer that stops before the sub-ranges it counts is a failed request: what it
// did not send would read as rates of 0 Hz.
TEST_F(ClockSource20Test, ARangeShorterThanItsCountFailsTheClock) {
  struct Case {
    const char* label;
    std::uint16_t count;
    std::vector<std::uint32_t> rates;  // discrete sub-ranges sent
    size_t cutBytes;                   // bytes cut off the end
  } cases[] = {
      {"three counted, two sent", 3, {44100, 48000}, 0},
      {"one counted, none sent", 1, {}, 0},
      {"half a sub-range", 1, {48000}, 6},
      {"one byte of the count", 1, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes range;
    PutU16(range, c.count);
    for (std::uint32_t r : c.rates) {
      PutU32(range, r);
      PutU32(range, r);
      PutU32(range, 0);
    }
    range.resize(range.size() - c.cutBytes);
    PlugClock([&](AudioDevice& a) { a.SetRawRange(kClock, kCs2SamFreq, 0, range); });
    EXPECT_FALSE(NT_SUCCESS(Build()));
    EXPECT_EQ(Units(clock_).size(), 0u);
    ULONG count = 4;
    ULONG rates[4] = {};
    EXPECT_EQ(Clock()->GetSampleRates(&count, rates), STATUS_DEVICE_DATA_ERROR);
    EXPECT_EQ(std::count(rates, rates + 4, 0u), 4) << "no rate written";
    Drop(clock_);
    clock_ = nullptr;
    Replug();
  }
  // The answer of a clock with no sub-ranges is its count alone, and holds.
  Bytes none;
  PutU16(none, 0);
  PlugClock([&](AudioDevice& a) { a.SetRawRange(kClock, kCs2SamFreq, 0, none); });
  Build();
  ULONG count = 4;
  EXPECT_EQ(Clock()->GetNumOfSampleRates(&count), STATUS_SUCCESS);
  EXPECT_EQ(count, 0u);
}

// ---------------------------------------------------------------------------
// Selector, mixer and extension units

class Selector20Test : public usb20_test::Unit20Fixture {};

TEST_F(Selector20Test, SelectionUsesTheSelectorControlAndTheSourcesFollowTheDescriptor) {
  Plug20(usb20_test::Uac2Control()
             .Uac2ClockSource(kClock, 0x01, 0x07)
             .Uac2InputTerminal(1, kTermMicrophone, kClock, 1, 0x4)
             .Uac2InputTerminal(4, kTermLineConnector, kClock, 2, 0x3)
             .Uac2SelectorUnit(7, {1, 4}));
  auto* selector = Create<CUSB20SelectorUnit>(0u);
  const Bytes d = Descriptor(5, 7);
  ASSERT_EQ(selector->InitSelectorUnit20(d.data(), Device(), Hal()), STATUS_SUCCESS);
  EXPECT_EQ(selector->GetUnitId(), 7u);
  EXPECT_EQ(selector->GetUnitType(), 5u);
  EXPECT_EQ(Sources(selector), (std::vector<ULONG>{1, 4}));
  const auto units = Units(selector);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0]->GetUnitType(), ULONG(UnitKindSelector));

  PSELECTORCONTROL control = selector;
  Model().Router().ClearLog();
  ULONG count = 0, selection = 0;
  EXPECT_EQ(control->GetNumOfSources(&count), STATUS_SUCCESS);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(control->SetSelection(0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(control->SetSelection(3), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(control->SetSelection(2), STATUS_SUCCESS);
  EXPECT_EQ(control->GetSelection(&selection), STATUS_SUCCESS);
  EXPECT_EQ(selection, 2u);
  EXPECT_EQ(Requests(Model()), (std::vector<Request>{{0x21, 0x01, 0x0100, 0x0700, 1}, {0xA1, 0x01, 0x0100, 0x0700, 1}}));
  // The UAC 1.0 initialiser refuses it, and the UAC 2.0 one a UAC 1.0-sized copy.
  EXPECT_EQ(selector->InitSelectorUnit10(d.data(), Device(), Hal()), STATUS_INVALID_PARAMETER);
  Drop(selector);
}

TEST_F(Selector20Test, MixerAndExtensionUnitsStandForTheMixOfTheirSources) {
  // An extension unit: bUnitID, wExtensionCode, bNrInPins, baSourceID, the channel
  // cluster, bmControls and iExtension.
  const Bytes extension = {17, 0x24, 0x09, 9, 0x34, 0x12, 2, 1, 4, 2, 0x03, 0, 0, 0, 0, 0x00, 0};
  ConfigBuilder builder = usb20_test::Uac2Control()
                              .Uac2ClockSource(kClock, 0x01, 0x07)
                              .Uac2InputTerminal(1, kTermUsbStreaming, kClock, 2, 0x3)
                              .Uac2InputTerminal(4, kTermLineConnector, kClock, 2, 0x3)
                              .Uac2MixerUnit(8, {1, 4}, 2, 0x3, Bytes{0x00});
  builder.Raw(extension);
  Plug20(builder);
  struct Case {
    UCHAR subtype;
    UCHAR id;
    NTSTATUS (CUSBUnit::*initialise)(const UCHAR*, PVOID, PAUDIOHAL);
  } cases[] = {{4, 8, &CUSBUnit::InitMixerUnit20}, {9, 9, &CUSBUnit::InitExtensionUnit20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.subtype));
    auto* mixer = Create<CUSB20MixerUnit>(0u);
    const Bytes d = Descriptor(c.subtype, c.id);
    ASSERT_FALSE(d.empty());
    ASSERT_EQ((mixer->*c.initialise)(d.data(), Device(), Hal()), STATUS_SUCCESS);
    EXPECT_EQ(mixer->GetUnitId(), c.id);
    EXPECT_EQ(mixer->GetUnitType(), ULONG(c.subtype));
    EXPECT_EQ(Sources(mixer), (std::vector<ULONG>{1, 4}));
    const auto units = Units(mixer);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0]->GetUnitType(), ULONG(UnitKindSum));
    // One placeholder per source; the walk links them to the sources' units.
    EXPECT_EQ(units[0]->GetNumOfSource(), 2u);
    // Each initialiser takes only its own subtype.
    const auto other = c.subtype == 4 ? &CUSBUnit::InitExtensionUnit20 : &CUSBUnit::InitMixerUnit20;
    auto* second = Create<CUSB20MixerUnit>(0u);
    EXPECT_EQ((second->*other)(d.data(), Device(), Hal()), STATUS_INVALID_PARAMETER);
    Drop(second);
    Drop(mixer);
  }
  EXPECT_TRUE(Model().Router().Log().empty()) << "mixers are not programmed";
}

}  // namespace
