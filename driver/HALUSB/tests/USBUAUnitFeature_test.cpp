// The UAC 1.0 feature unit object: its requests (checked in the simulated device's
// request log), the vendor control block, the logical units it builds and their
// order, and the feature units of the real devices' descriptor dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "USB10FeatureAddressing.h"
#include "USBDescriptorValidate.h"
#include "USBUAUnitFeature.h"
#include "USBUAUnitFixture.h"
#include "USBUAUnitLevel.h"
#include "USBUAUnitSwitch.h"
#include "UnitTestSupport.h"
#include "descriptor_dumps.h"
#include "km/testapi.h"
#include "usbdevices/reference_devices.h"
#include "usbdevices/uac.h"

// Its own namespace, so that its helpers share a unity batch with other sources'.
namespace usbuaunit_feature_test {
namespace {

using namespace usbdevices;
using unit_test::Create;
using unit_test::Drop;
using usb_test::Request;
using usb_test::Requests;

constexpr UCHAR kUnit = 2;
constexpr USHORT kIndex = kUnit << 8;  // entity 2 on interface 0
constexpr std::uint32_t M = 1u << (kFuMute - 1);
constexpr std::uint32_t V = 1u << (kFuVolume - 1);
constexpr std::uint32_t B = 1u << (kFuBass - 1);
constexpr std::uint32_t MID = 1u << (kFuMid - 1);
constexpr std::uint32_t T = 1u << (kFuTreble - 1);
constexpr std::uint32_t AGC = 1u << (kFuAgc - 1);
constexpr std::uint32_t LOUD = 1u << (kFuLoudness - 1);

ConfigBuilder FeatureDevice(std::uint8_t controlSize, const std::vector<std::uint32_t>& controls) {
  return ConfigBuilder()
      .Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
      .Uac1Header({})
      .Uac1InputTerminal(1, kTermUsbStreaming, static_cast<std::uint8_t>(controls.size() - 1), 0x3)
      .Uac1FeatureUnit(kUnit, 1, controlSize, controls)
      .Uac1OutputTerminal(3, kTermSpeaker, kUnit);
}

// A vendor control block of `length` bytes stating `stated` at offset 16, bitmap size
// `s` and master bitmap `master`.
Bytes VendorBlock(std::size_t length, std::uint16_t stated, std::uint8_t s, std::uint16_t master) {
  Bytes b(std::max<std::size_t>(length, 21), 0);
  b[16] = static_cast<std::uint8_t>(stated);
  b[17] = static_cast<std::uint8_t>(stated >> 8);
  b[18] = s;
  b[19] = static_cast<std::uint8_t>(master);
  b[20] = static_cast<std::uint8_t>(master >> 8);
  b.resize(length);
  return b;
}

std::vector<ULONG> Sources(PAUDIOUNIT unit) {
  ULONG count = unit->GetNumOfSource();
  std::vector<ULONG> ids(count + 1);
  EXPECT_EQ(unit->GetSourceIds(&count, ids.data()), STATUS_SUCCESS);
  ids.resize(count);
  return ids;
}

class FeatureUnit10Test : public usb_test::UsbUnitFixture {
 protected:
  void TearDown() override {
    Drop(feature_);
    UsbUnitFixture::TearDown();
  }

  AudioDevice& Audio() { return static_cast<AudioDevice&>(Model()); }

  void PlugFeature(std::uint8_t controlSize, const std::vector<std::uint32_t>& controls) {
    builder_ = FeatureDevice(controlSize, controls);
    PlugStarted(usb_test::MakeDevice(builder_));
  }
  NTSTATUS Build() {
    feature_ = Create<CUSB10FeatureUnit>(0u);
    const Bytes d = usb_test::ClassDescriptor(builder_.Build(), 6, kUnit);
    return feature_->InitFeatureUnit10(d.data(), Device(), Hal());
  }
  // The logical units in list (signal) order, borrowed.
  std::vector<PAUDIOUNIT> Units() {
    std::vector<PAUDIOUNIT> units;
    ULONG count = 0;
    EXPECT_EQ(feature_->GetUnitCount(&count), STATUS_SUCCESS);
    for (ULONG i = 0; i < count; ++i) {
      PAUDIOUNIT unit = nullptr;
      EXPECT_EQ(feature_->GetUnitAt(i, &unit), STATUS_SUCCESS);
      units.push_back(unit);
    }
    return units;
  }
  PUSBVOLUMECONTROL Levels() { return static_cast<PUSBVOLUMECONTROL>(feature_); }
  PUSBSWITCHCONTROL Switches() { return static_cast<IUSB10FeatureUnit*>(feature_); }

  ConfigBuilder builder_;
  CUSB10FeatureUnit* feature_ = nullptr;
};

// The requests building makes: GET_MEM for the vendor block's length, then each
// logical unit's channel count, range and current values, on the right channels.
TEST_F(FeatureUnit10Test, BuildingAStereoVolumeWithMasterMuteAsksExactlyItsChannels) {
  PlugFeature(1, {M, V, V});  // iFeature follows the three bitmaps: not a channel
  ASSERT_EQ(Build(), STATUS_SUCCESS);
  const std::vector<Request> expected = {
      {0xA1, 0x85, 0x0010, kIndex, 2},  // GET_MEM: vendor block length (stalled: no memory)
      {0xA1, 0x81, 0x0100, kIndex, 1},  // mute, master
      {0xA1, 0x83, 0x0201, kIndex, 2},  // volume range of channel 1
      {0xA1, 0x82, 0x0201, kIndex, 2}, {0xA1, 0x84, 0x0201, kIndex, 2},
      {0xA1, 0x81, 0x0201, kIndex, 2},  // volume, channels 1 and 2
      {0xA1, 0x81, 0x0202, kIndex, 2},
  };
  EXPECT_EQ(Requests(Model()), expected);
  EXPECT_EQ(feature_->GetUnitId(), kUnit);
  EXPECT_EQ(feature_->GetUnitType(), 6u);
  EXPECT_EQ(Sources(feature_), std::vector<ULONG>{1});
  EXPECT_EQ(feature_->VendorBlock(), nullptr);

  const auto units = Units();
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0]->GetUnitType(), ULONG(UnitKindVolume)) << "made second, heads the list";
  EXPECT_EQ(units[1]->GetUnitType(), ULONG(UnitKindMute));
  EXPECT_EQ(units[1]->GetUnitId(), 0u);
  EXPECT_EQ(units[0]->GetUnitId(), 1u);
  EXPECT_EQ(Sources(units[1]), std::vector<ULONG>{1}) << "mute follows the volume";
  ULONG output = 99;
  EXPECT_EQ(feature_->GetOutputUnitId(&output), STATUS_SUCCESS);
  EXPECT_EQ(output, 0u);
  EXPECT_EQ(Hal()->GetUnitCount(), 2u);
  ULONG channels = 0;
  EXPECT_EQ(Levels()->GetNumOfSupportVolumeChannel(kFuVolume, &channels), STATUS_SUCCESS);
  EXPECT_EQ(channels, 2u);
  ULONG updated = 77;
  EXPECT_EQ(feature_->CheckUpdateUnit(0, 0, &updated), STATUS_SUCCESS);
  EXPECT_EQ(updated, 77u) << "the UAC 1.0 HAL updates the logical units itself";
}

struct ChannelCase {
  const char* label;
  std::uint8_t controlSize;
  std::vector<std::uint32_t> controls;
  ULONG control;
  std::vector<USHORT> wValue;  // SET_CUR per logical channel
};

// Every logical channel's SET_CUR, as the device sees it: wValue = control << 8 |
// wire channel, class request to the interface, the control's own length.
TEST_F(FeatureUnit10Test, LogicalChannelsReachTheWireChannelsTheAddressingGives) {
  const ChannelCase cases[] = {
      {"stereo volume on channels 1 and 2", 1, {M, V, V}, kFuVolume, {0x0201, 0x0202}},
      {"volume on the master only", 1, {V, 0, 0}, kFuVolume, {0x0200}},
      {"mute on channel 1 only", 1, {0, M, 0}, kFuMute, {0x0101}},
      {"eight channels: 5 and 7 trade places, 6 and 8",
       2,
       {0, V, V, V, V, V, V, V, V},
       kFuVolume,
       {0x0201, 0x0202, 0x0203, 0x0204, 0x0207, 0x0208, 0x0205, 0x0206}},
      {"treble on two channels", 1, {0, T, T}, kFuTreble, {0x0501, 0x0502}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PlugFeature(c.controlSize, c.controls);
    ASSERT_EQ(Build(), STATUS_SUCCESS);
    Model().Router().ClearLog();
    const USHORT length = c.control == kFuMute ? 1 : static_cast<USHORT>(USB10LevelSize(c.control));
    std::vector<Request> expected;
    for (ULONG p = 0; p < c.wValue.size(); ++p) {
      if (c.control == kFuMute) {
        EXPECT_EQ(Switches()->SetSwitchValue(c.control, p, 1), STATUS_SUCCESS);
      } else {
        EXPECT_EQ(Levels()->SetVolumeValue(c.control, p, 0), STATUS_SUCCESS);
      }
      expected.push_back({0x21, 0x01, c.wValue[p], kIndex, length});
    }
    // One past the last logical channel is refused before any request.
    EXPECT_EQ(Levels()->SetVolumeValue(c.control, static_cast<ULONG>(c.wValue.size()), 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Requests(Model()), expected);
    Drop(feature_);
    feature_ = nullptr;
    Unplug();
  }
}

TEST_F(FeatureUnit10Test, TonesTravelInQuarterDecibelsAndSilenceAsTheUsbValue) {
  PlugFeature(1, {V | B, 0, 0});
  ASSERT_EQ(Build(), STATUS_SUCCESS);
  Model().Router().ClearLog();
  EXPECT_EQ(Levels()->SetVolumeValue(kFuBass, 0, -6 * 65536), STATUS_SUCCESS);
  EXPECT_EQ(Levels()->SetVolumeValue(kFuVolume, 0, static_cast<LONG>(0x80000000u)), STATUS_SUCCESS);
  auto log = Model().Router().Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].setup.wValue, 0x0300);
  EXPECT_EQ(log[0].outData, Bytes{0xE8});
  EXPECT_EQ(log[1].setup.wValue, 0x0200);
  EXPECT_EQ(log[1].outData, (Bytes{0x00, 0x80}));

  LONG bass = 0;
  EXPECT_EQ(Levels()->GetVolumeValue(kFuBass, 0, &bass), STATUS_SUCCESS);
  EXPECT_EQ(bass, -393216);
  LONG maximum = 0, minimum = 0, resolution = 0;
  EXPECT_EQ(Levels()->GetVolumeRange(kFuBass, &maximum, &minimum, &resolution), STATUS_SUCCESS);
  EXPECT_EQ(maximum, 12 * 65536);  // the model's bass: -48..48 quarter decibels in steps of 1
  EXPECT_EQ(minimum, -12 * 65536);
  EXPECT_EQ(resolution, 65536 / 4);
  EXPECT_EQ(Levels()->GetVolumeValue(kFuBass, 0, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Levels()->GetVolumeRange(kFuBass, nullptr, &minimum, &resolution), STATUS_INVALID_PARAMETER);
}

TEST_F(FeatureUnit10Test, ARefusedOrFailingRequestPassesItsStatusUp) {
  PlugFeature(1, {M, V, V});
  ASSERT_EQ(Build(), STATUS_SUCCESS);
  Model().Router().Fail({0x21, 0x01});
  EXPECT_FALSE(NT_SUCCESS(Levels()->SetVolumeValue(kFuVolume, 1, 0)));
  Model().Router().Fail({0xA1, 0x83});
  LONG maximum = 0, minimum = 0, resolution = 0;
  EXPECT_FALSE(NT_SUCCESS(Levels()->GetVolumeRange(kFuVolume, &maximum, &minimum, &resolution)));
  UCHAR value = 0;
  EXPECT_EQ(Switches()->GetSwitchValue(kFuBass, 0, &value), STATUS_UNSUCCESSFUL) << "no channel has bass";
}

struct VendorCase {
  const char* label;
  Bytes memory;  // empty: GET_MEM stalls
  bool kept;
};

// GET_MEM at offset 16 gives the block's length L; only 19 <= L <= 21 is read (S lies
// at byte 18, the bitmaps from 19). Vendor control 0x8C is bit 11 of the bitmap.
TEST_F(FeatureUnit10Test, TheVendorBlockIsReadOnlyWhenItsLengthHoldsSAndABitmap) {
  const std::uint16_t effect = 1u << ((0x8C - 1) % 32);
  const VendorCase cases[] = {
      {"no memory", {}, false},
      {"L = 18: S would be the last byte, no bitmap", VendorBlock(18, 18, 2, effect), false},
      {"L = 19: S, no whole bitmap", VendorBlock(21, 19, 2, effect), true},
      {"L = 21: the master bitmap", VendorBlock(21, 21, 2, effect), true},
      {"L = 22: refused", VendorBlock(22, 22, 2, effect), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PlugFeature(1, {M, 0, 0});
    if (!c.memory.empty()) Audio().SetEntityMemory(kUnit, c.memory);
    Model().Router().ClearLog();
    ASSERT_EQ(Build(), STATUS_SUCCESS);
    const auto log = Requests(Model());
    ASSERT_GE(log.size(), 1u);
    EXPECT_EQ(log[0], (Request{0xA1, 0x85, 0x0010, kIndex, 2}));
    const ULONG length = c.memory.size() >= 18 ? (c.memory[16] | c.memory[17] << 8) : 0;
    if (c.kept) {
      ASSERT_GE(log.size(), 2u);
      EXPECT_EQ(log[1], (Request{0xA1, 0x85, 0x0000, kIndex, static_cast<USHORT>(length)}));
      std::size_t size = 0;
      ULONG tag = 0;
      ASSERT_TRUE(km::test::IsPoolBlock(feature_->VendorBlock(), &size, &tag));
      EXPECT_EQ(size, length);
      EXPECT_EQ(tag, km::test::MakeTag("UA10"));
    } else {
      EXPECT_EQ(feature_->VendorBlock(), nullptr);
      if (log.size() >= 2) {
        EXPECT_NE(log[1].bRequest, 0x85) << "no second GET_MEM";
      }
    }
    // Only a whole bitmap inside L counts: L = 19 has none.
    const bool present = c.kept && length >= 21;
    EXPECT_EQ(feature_->HasControl(0x8C), present);
    ULONG count = 0;
    EXPECT_EQ(NT_SUCCESS(Switches()->GetNumOfSupportSwitchChannel(0x8C, &count)), present);
    if (present) {
      Model().Router().ClearLog();
      UCHAR value = 0;
      Switches()->GetSwitchValue(0x8C, 0, &value);
      EXPECT_EQ(Requests(Model()), (std::vector<Request>{{0xC1, 0x81, 0x8C00, kIndex, 1}})) << "vendor request";
    }
    Drop(feature_);
    feature_ = nullptr;
    Unplug();
  }
}

// Vendor control 0x8C becomes an effect unit, the last one made (the list's head).
TEST_F(FeatureUnit10Test, TheVendorEffectSwitchIsTheLastLogicalUnit) {
  PlugFeature(1, {M, 0, 0});
  Audio().SetEntityMemory(kUnit, VendorBlock(21, 21, 2, 1u << ((0x8C - 1) % 32)));
  ASSERT_EQ(Build(), STATUS_SUCCESS);
  const std::vector<Request> expected = {
      {0xA1, 0x85, 0x0010, kIndex, 2},   // the block's length
      {0xA1, 0x85, 0x0000, kIndex, 21},  // the block
      {0xA1, 0x81, 0x0100, kIndex, 1},   // mute, master
      {0xC1, 0x81, 0x8C00, kIndex, 1},   // the effect switch, a vendor request
  };
  EXPECT_EQ(Requests(Model()), expected);
  const auto units = Units();
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0]->GetUnitType(), ULONG(UnitKindEffect));
  EXPECT_EQ(units[1]->GetUnitType(), ULONG(UnitKindMute));
  EXPECT_EQ(Sources(units[1]), std::vector<ULONG>{units[0]->GetUnitId()});
}

TEST_F(FeatureUnit10Test, AVendorBlockWithAnotherBitmapSizeHasNoVendorControls) {
  PlugFeature(1, {M, 0, 0});
  Audio().SetEntityMemory(kUnit, VendorBlock(21, 21, 4, 0xFFFF));
  ASSERT_EQ(Build(), STATUS_SUCCESS);
  ASSERT_NE(feature_->VendorBlock(), nullptr);
  EXPECT_FALSE(feature_->HasControl(0x8C));
  EXPECT_FALSE(feature_->HasControl(0x82));
}

// Every control of the table, on the master: the units come in the table's order and
// chain in reverse; their ids continue the HAL's unit count.
TEST_F(FeatureUnit10Test, TheLogicalUnitsAreMadeInTheirOrderWithDenseIds) {
  PlugFeature(2, {M | V | B | MID | T | AGC | LOUD, 0, 0});
  // One unit already in the HAL: the feature unit's ids start after it.
  auto* other = Create<CMuteUnit>(0u);
  ASSERT_EQ(static_cast<CAudioHal*>(Hal())->AddUnit(other), STATUS_SUCCESS);
  Drop(other);
  ASSERT_EQ(Build(), STATUS_SUCCESS);
  const auto units = Units();
  const std::vector<ULONG> kinds = {UnitKindLoudness, UnitKindAgc,    UnitKindTreble, UnitKindMid,
                                    UnitKindBass,     UnitKindVolume, UnitKindMute};
  ASSERT_EQ(units.size(), kinds.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    EXPECT_EQ(units[i]->GetUnitType(), kinds[i]) << i;
    EXPECT_EQ(units[i]->GetUnitId(), 7 - i) << i;
    if (i > 0) {
      EXPECT_EQ(Sources(units[i]), std::vector<ULONG>{units[i - 1]->GetUnitId()}) << i;
    }
  }
  EXPECT_EQ(Hal()->GetUnitCount(), 8u);
}

// A feature unit that carries only a delay control (a real DJ console's line input
// has one) is transparent: the build succeeds without any logical unit.
TEST_F(FeatureUnit10Test, WithoutAnyOfItsControlsTheFeatureUnitIsTransparent) {
  PlugFeature(2, {1u << (kFuDelay - 1), 0, 0});
  EXPECT_EQ(Build(), STATUS_SUCCESS);
  EXPECT_TRUE(Units().empty());
}

// Every allocation of a build failed in turn: the build never crashes or leaks, a
// mute unit without memory ends it, and a later unit without memory is skipped while
// the build still succeeds with the others.
TEST_F(FeatureUnit10Test, AUnitWithoutMemoryIsSkippedOnlyAfterTheFirst) {
  bool muteRefused = false;
  bool volumeSkipped = false;
  for (std::uint64_t nth = 1; nth < 400; ++nth) {
    PlugFeature(1, {M | V | B, 0, 0});
    feature_ = Create<CUSB10FeatureUnit>(0u);
    const Bytes d = usb_test::ClassDescriptor(builder_.Build(), 6, kUnit);
    const std::uint64_t failuresBefore = km::test::PoolFailures();
    km::test::FailAllocation(nth);
    const NTSTATUS status = feature_->InitFeatureUnit10(d.data(), Device(), Hal());
    const bool hit = km::test::PoolFailures() > failuresBefore;
    km::test::ClearPoolFailures();
    std::vector<ULONG> kinds;
    ULONG count = 0;
    if (NT_SUCCESS(feature_->GetUnitCount(&count))) {
      for (PAUDIOUNIT unit : Units()) kinds.push_back(unit->GetUnitType());
    }
    if (status == STATUS_INSUFFICIENT_RESOURCES && kinds.empty() && Requests(Model()).size() == 1) {
      muteRefused = true;  // GET_MEM went out, the mute unit did not come
    }
    if (status == STATUS_SUCCESS && kinds == std::vector<ULONG>{UnitKindBass, UnitKindMute}) volumeSkipped = true;
    Drop(feature_);
    feature_ = nullptr;
    Unplug();
    if (!hit) {
      EXPECT_EQ(status, STATUS_SUCCESS);
      EXPECT_EQ(kinds.size(), 3u);
      break;
    }
  }
  EXPECT_TRUE(muteRefused);
  EXPECT_TRUE(volumeSkipped);
}

TEST_F(FeatureUnit10Test, TheDescriptorInitialiserRefusesWhatIsNotItsDescriptorOrItsClass) {
  PlugFeature(1, {M, V, V});
  feature_ = Create<CUSB10FeatureUnit>(0u);
  Bytes d = usb_test::ClassDescriptor(builder_.Build(), 6, kUnit);
  EXPECT_EQ(feature_->InitFeatureUnit10(nullptr, Device(), Hal()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(feature_->InitFeatureUnit10(d.data(), nullptr, Hal()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(feature_->InitFeatureUnit10(d.data(), Device(), nullptr), STATUS_INVALID_PARAMETER);
  Bytes selector = d;
  selector[2] = 5;
  EXPECT_EQ(feature_->InitFeatureUnit10(selector.data(), Device(), Hal()), STATUS_INVALID_PARAMETER);
  Bytes shortened = d;
  shortened[0] = 6;  // no room for a bitmap and iFeature
  EXPECT_EQ(feature_->InitFeatureUnit10(shortened.data(), Device(), Hal()), STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(Requests(Model()).empty()) << "nothing was asked of the device";

  auto* plain = Create<CUSBUnit>(0u);
  EXPECT_EQ(plain->InitFeatureUnit10(d.data(), Device(), Hal()), STATUS_INVALID_PARAMETER);
  Drop(plain);
}

// The UAC 1.0 devices of the descriptor dumps: every feature unit that passes the
// descriptor check builds one logical unit per control of the table it has.
TEST_F(FeatureUnit10Test, TheFeatureUnitsOfRealUac1DevicesBuild) {
  SKIP_WITHOUT_DESCRIPTOR_DUMPS();
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  int built = 0;
  for (const auto& entry : std::filesystem::directory_iterator(usbtest::DescriptorDumps())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("uac1-", 0) != 0 || name.find(".cfg.bin") == std::string::npos) continue;
    SCOPED_TRACE(name);
    const std::string stem = name.substr(0, name.find(".cfg"));
    const Bytes dev = read(entry.path().parent_path() / (stem + ".dev.bin"));
    const Bytes cfg = read(entry.path());
    ASSERT_GE(dev.size(), 18u);
    struct Collect {
      std::vector<Bytes> features;
      static VOID Visit(PVOID self, const UCHAR* d) {
        if (d[1] == 0x24 && d[2] == 6 && d[0] >= 7) static_cast<Collect*>(self)->features.emplace_back(d, d + d[0]);
      }
    } collect;
    const ULONG total = std::min<ULONG>(static_cast<ULONG>(cfg.size()), cfg[2] | cfg[3] << 8);
    USBAudioValidateConfiguration(dev[8] | dev[9] << 8, dev[10] | dev[11] << 8, cfg.data(), total, Collect::Visit,
                                  &collect);
    auto model = MakeFromDescriptors(platform::usb::Speed::kFull, dev, {cfg});
    const UCHAR acInterface = model->AudioControlInterface();
    PlugStarted(std::move(model));
    Dev().SetAudioInterfaceNumber(acInterface);  // as the device object finds it
    for (const Bytes& d : collect.features) {
      ULONG expected = 0;
      for (ULONG control : {1u, 2u, 3u, 4u, 5u, 7u, 10u}) {
        if (USB10FeatureHasControl(d.data(), nullptr, control)) ++expected;
      }
      auto* feature = Create<CUSB10FeatureUnit>(0u);
      const NTSTATUS status = feature->InitFeatureUnit10(d.data(), Device(), Hal());
      EXPECT_EQ(status, STATUS_SUCCESS) << "unit " << int(d[3]);
      ULONG count = 0;
      EXPECT_EQ(feature->GetUnitCount(&count), STATUS_SUCCESS);
      EXPECT_EQ(count, expected) << "unit " << int(d[3]);
      built += expected ? 1 : 0;
      Drop(feature);
    }
    Unplug();
  }
  EXPECT_GE(built, 6);
}

}  // namespace
}  // namespace usbuaunit_feature_test
