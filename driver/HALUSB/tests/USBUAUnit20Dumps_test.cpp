// The audio-control units and terminals of the real UAC 2.0 devices' descriptor
// dumps, each built by its class's descriptor initialiser against a device model
// made from the same descriptors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "USBDescriptorValidate.h"
#include "USBUAUnit20Fixture.h"
#include "USBUAUnitClockSource20.h"
#include "USBUAUnitFeature20.h"
#include "USBUAUnitMixer20.h"
#include "USBUAUnitSelector20.h"
#include "USBUAUnitTerminal20.h"
#include "UnitTestSupport.h"
#include "descriptor_dumps.h"
#include "usbdevices/reference_devices.h"

namespace {

using namespace usbdevices;
using unit_test::Create;
using unit_test::Drop;

Bytes Read(const std::filesystem::path& p) {
  // A file that cannot be opened gives an empty vector rather than an error; the size assertions
  // in the test are what catch a missing dump.
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The class-specific descriptors of the UAC 2.0 audio-control interfaces that pass
// the descriptor check.
struct Collect {
  // Carries over from one visited descriptor to the next: class-specific descriptors say nothing
  // of their interface, so they belong to the last interface descriptor seen.
  bool inControl = false;
  std::vector<Bytes> descriptors;
  static VOID Visit(PVOID self, const UCHAR* d) {
    auto* c = static_cast<Collect*>(self);
    // Every interface descriptor sets the flag afresh, so the class-specific descriptors of a
    // streaming interface after the control one are left out. The length is tested before bytes 5
    // to 7 are read.
    if (d[1] == 0x04 && d[0] >= 9) {
      c->inControl = d[5] == 0x01 && d[6] == 0x01 && d[7] == 0x20;
    } else if (c->inControl && d[1] == 0x24 && d[0] >= 4) {
      c->descriptors.emplace_back(d, d + d[0]);
    }
  }
};

// The feature-unit controls that get a logical unit when a bitmap has them.
ULONG FeatureUnitsExpected(const Bytes& d) {
  ULONG count = 0;
  for (ULONG c : {1u, 2u, 3u, 4u, 5u, 7u, 10u, 12u}) {
    bool present = false;
    // The bitmaps start at byte 5, four bytes each, master first, and one string index byte ends
    // the descriptor: a length of 18 gives (18 - 6) / 4 = 3 bitmaps, the master and two channels.
    for (std::size_t i = 0; i < (d[0] - 6u) / 4u; ++i) {
      const std::uint32_t bits = d[5 + 4 * i] | d[6 + 4 * i] << 8 | d[7 + 4 * i] << 16 | std::uint32_t(d[8 + 4 * i]) << 24;
      // Two bits per control, counted from control 1: volume (2) is at bits 2 and 3, control 12 at
      // bits 22 and 23. Either bit is enough, so a read-only control counts too.
      present = present || ((bits >> (2 * c - 2)) & 3) != 0;
    }
    // Counted once per control, however many channels have it.
    if (present) ++count;
  }
  return count;
}

bool HasMute(const Bytes& d) {
  for (std::size_t i = 0; i < (d[0] - 6u) / 4u; ++i) {
    // Mute is control 1, the two lowest bits, so the low byte of each bitmap is enough.
    if ((d[5 + 4 * i] & 3) != 0) return true;
  }
  return false;
}

class Dumps20Test : public usb20_test::Unit20Fixture {};

TEST_F(Dumps20Test, TheAudioControlUnitsOfRealUac2DevicesBuild) {
  SKIP_WITHOUT_DESCRIPTOR_DUMPS();
  typedef NTSTATUS (CUSBUnit::*Initialiser)(const UCHAR*, PVOID, PAUDIOHAL);
  int built = 0, devices = 0, withoutMute = 0;
  for (const auto& entry : std::filesystem::directory_iterator(usbtest::DescriptorDumps())) {
    const std::string name = entry.path().filename().string();
    // A configuration dump is paired with its device dump by the stem: uac2-x.cfg.bin goes with
    // uac2-x.dev.bin.
    if (name.rfind("uac2-", 0) != 0 || name.find(".cfg.bin") == std::string::npos) continue;
    SCOPED_TRACE(name);
    ++devices;
    const std::string stem = name.substr(0, name.find(".cfg"));
    const Bytes dev = Read(entry.path().parent_path() / (stem + ".dev.bin"));
    const Bytes cfg = Read(entry.path());
    ASSERT_GE(dev.size(), 18u);
    ASSERT_GE(cfg.size(), 9u);
    Collect collect;
    // The stated total length is cut to the bytes in the file, so a truncated dump is not read
    // past its end.
    const ULONG total = std::min<ULONG>(static_cast<ULONG>(cfg.size()), cfg[2] | cfg[3] << 8);
    USBAudioValidateConfiguration(dev[8] | dev[9] << 8, dev[10] | dev[11] << 8, cfg.data(), total, Collect::Visit,
                                  &collect);
    auto model = MakeFromDescriptors(platform::usb::Speed::kHigh, dev, {cfg});
    // Taken before the model is moved into the fixture, after which the pointer is empty.
    const UCHAR acInterface = model->AudioControlInterface();
    PlugStarted(std::move(model));
    Dev().SetAudioInterfaceNumber(acInterface);  // as the device object finds it
    for (const Bytes& d : collect.descriptors) {
      SCOPED_TRACE(testing::Message() << "subtype " << int(d[2]) << " id " << int(d[3]));
      CUSBUnit* unit = nullptr;
      // The initialisers are all members of CUSBUnit, so one pointer type serves every class.
      Initialiser initialise = nullptr;
      ULONG expected = 1;
      NTSTATUS status = STATUS_SUCCESS;
      switch (d[2]) {
        case 0x02:
          unit = Create<CUSB20InputTerminalUnit>(0u);
          initialise = &CUSBUnit::InitInputTerminal20;
          break;
        case 0x03:
          unit = Create<CUSB20OutputTerminalUnit>(0u);
          initialise = &CUSBUnit::InitOutputTerminal20;
          break;
        case 0x04:
          unit = Create<CUSB20MixerUnit>(0u);
          initialise = &CUSBUnit::InitMixerUnit20;
          break;
        case 0x05:
          unit = Create<CUSB20SelectorUnit>(0u);
          initialise = &CUSBUnit::InitSelectorUnit20;
          break;
        case 0x06:
          unit = Create<CUSB20FeatureUnit>(0u);
          initialise = &CUSBUnit::InitFeatureUnit20;
          expected = FeatureUnitsExpected(d);
          // A feature unit without mute makes nothing and fails.
          if (!HasMute(d)) {
            expected = 0;
            status = STATUS_DEVICE_CONFIGURATION_ERROR;
            ++withoutMute;
          }
          break;
        case 0x09:
          unit = Create<CUSB20MixerUnit>(0u);
          initialise = &CUSBUnit::InitExtensionUnit20;
          break;
        case 0x0A:
          unit = Create<CUSB20ClockSourceUnit>(0u);
          initialise = &CUSBUnit::InitClockSource20;
          break;
        default:
          // Continues the descriptor loop; no unit has been created yet, so there is nothing to
          // drop.
          continue;  // headers, clock selectors and the units the walk builds itself
      }
      EXPECT_EQ((unit->*initialise)(d.data(), Device(), Hal()), status);
      // A start value no case expects, so a count left unwritten shows up.
      ULONG count = 99;
      EXPECT_EQ(unit->GetUnitCount(&count), STATUS_SUCCESS);
      EXPECT_EQ(count, expected);
      if (NT_SUCCESS(status)) {
        EXPECT_EQ(unit->GetUnitId(), d[3]);
        ++built;
      }
      Drop(unit);
    }
    Unplug();
  }
  // Without these minimums an empty dump directory, or a collector that finds nothing, would pass.
  EXPECT_GE(devices, 5);
  EXPECT_GE(built, 20);
  // Some real devices have feature units without mute (volume only).
  EXPECT_GT(withoutMute, 0);
}

}  // namespace
