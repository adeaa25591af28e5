// Recordings of real devices: reading their files, the device qualifier of a listing,
// the bus speed their descriptors call for, and the model built from them.
#include "usbdevices/recorded_devices.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "descriptor_dumps.h"
#include "platform/testing.h"
#include "usbdevices/descriptor_builder.h"
#include "usbdevices/uac.h"

namespace {

using namespace usbdevices;
using platform::usb::Speed;

// Every recording of the test data at the speed its descriptors call for, and why.
TEST(RecordedDevices, EveryRecordingPlugsInAtTheSpeedItsDescriptorsCallFor) {
  SKIP_WITHOUT_DESCRIPTOR_DUMPS();
  // Keys are file names without ".dev.bin". The map has to change together with the test data: a
  // recording without an entry stops the loop at the lookup below, and an entry without a
  // recording shows up in the count at the end.
  const std::map<std::string, Speed> kSpeeds = {
      {"uac1-allenheath-xone43c-0x22f0-0x000f", Speed::kHigh},        // qualifier recorded, 512-byte bulk
      {"uac1-fiio-digihug-0x1852-0x7022", Speed::kFull},              // bcdUSB 1.10
      {"uac1-hercules-dj-console-0x06f8-0xb000", Speed::kFull},       // bcdUSB 1.10
      {"uac1-logitech-g633-0x046d-0x0a5c", Speed::kFull},             // 2.00, nothing only high speed allows
      {"uac1-razer-kraken-x-0x1532-0x0526", Speed::kFull},            // 2.00, nothing only high speed allows
      {"uac1-sony-dualsense-0x054c-0x0ce6", Speed::kHigh},            // audio endpoints of bInterval 4
      {"uac2-arturia-af16rig-0x1c75-0xaf20", Speed::kHigh},           // 34 channels in 952 bytes
      {"uac2-behringer-umc202hd-0x1397-0x0507", Speed::kHigh},        // qualifier recorded
      {"uac2-behringer-wing-0x1397-0x050b", Speed::kHigh},            // qualifier recorded
      {"uac2-focusrite-scarlett-2i2-2nd-gen-0x1235-0x8202", Speed::kHigh},  // qualifier recorded
      {"uac2-topping-d50s-0x152a-0x8750", Speed::kHigh},              // feedback of bInterval 4
  };
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(usbtest::DescriptorDumps())) {
    const std::string file = entry.path().filename().string();
    // A recording is counted once, by its ".dev.bin" file of 8 trailing characters. The size test
    // has to come first: for a 5-character name, size() - 8 would wrap round to a huge position
    // and compare would throw.
    if (file.size() < 8 || file.compare(file.size() - 8, 8, ".dev.bin") != 0) continue;
    const std::string name = file.substr(0, file.size() - 8);
    SCOPED_TRACE(name);
    std::string error;
    // The path given here is the ".dev.bin" file itself, while the next test passes a bare base
    // name and a ".txt" path. Whichever form is used, the recording's name has to come out as the
    // shared base name.
    auto recording = LoadRecording(entry.path(), &error);
    ASSERT_TRUE(recording) << error;
    EXPECT_EQ(recording->name, name);
    auto expected = kSpeeds.find(name);
    ASSERT_NE(expected, kSpeeds.end()) << "a recording without an expected speed";
    EXPECT_EQ(RecordedSpeed(*recording), expected->second);
    ++seen;
    auto model = MakeRecordedDevice(*recording, RecordedSpeed(*recording));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetSpeed(), expected->second);
  }
  // File names in a folder are unique and each counted one was found in the map, so equal counts
  // mean that no expected recording is absent.
  EXPECT_EQ(seen, kSpeeds.size());
}

// The parts of a recording beyond the two descriptor files: the second configuration
// where there is one and the qualifier of the listing.
TEST(RecordedDevices, SecondConfigurationsAndQualifiersAreModelled) {
  SKIP_WITHOUT_DESCRIPTOR_DUMPS();
  std::string error;
  auto wing = LoadRecording(usbtest::DescriptorDumps() / "uac2-behringer-wing-0x1397-0x050b", &error);
  ASSERT_TRUE(wing) << error;
  ASSERT_EQ(wing->configurations.size(), 2u);
  // In descriptor order: length 10, type 6, bcdUSB 0x0200 with its low byte first, class, subclass
  // and protocol 0, 64-byte endpoint 0, one configuration and a reserved zero.
  EXPECT_EQ(wing->qualifier, (Bytes{10, 6, 0x00, 0x02, 0, 0, 0, 64, 1, 0}));
  auto model = MakeRecordedDevice(*wing, Speed::kHigh);
  // ConfigurationBytes counts from 0, so index 1 is the second configuration.
  EXPECT_EQ(model->ConfigurationBytes(1), wing->configurations[1]);
  auto kraken = LoadRecording(usbtest::DescriptorDumps() / "uac1-razer-kraken-x-0x1532-0x0526.txt", &error);
  ASSERT_TRUE(kraken) << error;
  EXPECT_EQ(kraken->configurations.size(), 1u);
  // A recording without a qualifier still loads; the empty field is what tells the two kinds
  // apart.
  EXPECT_TRUE(kraken->qualifier.empty());
}

// Files that are not a recording give a reason, never a model.
TEST(RecordedDevices, UnusableFilesAreRefusedWithAReason) {
  platform::testing::ScratchFolder folder("recorded_devices_test");
  const auto write = [&](const std::string& name, const Bytes& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // LoadRecording opens the file.
    std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                 static_cast<std::streamsize>(bytes.size()));
  };
  // A usable pair of descriptors. The cases below leave out or spoil one of the two, so the reason
  // reported can come from that one alone.
  const Bytes device = DeviceDescriptor({});
  const Bytes config = ConfigBuilder().Interface(0, 0, kClassAudio, kSubclassAudioControl, 0).Build();
  Bytes longer = config;
  longer.push_back(0);
  struct Case {
    const char* name;
    Bytes device, config;
    const char* reason;
  } cases[] = {
      {"no device descriptor", {}, config, "x.dev.bin: cannot be read"},
      {"short device descriptor", Bytes(device.begin(), device.begin() + 17), config, "not an 18-byte device"},
      {"not a device descriptor", Bytes(18, 0), config, "not an 18-byte device"},
      {"no configuration", device, {}, "x.cfg.bin: cannot be read"},
      {"a configuration shorter than its header", device, {9, 2, 9}, "not a configuration descriptor"},
      {"bytes past wTotalLength", device, longer, "wTotalLength"},
  };
  // Both files are removed first, or a good one left by the previous case would hide the absence
  // this case is about. Empty bytes in a case mean that the file is not written at all, not that
  // it is written empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(folder / "x.dev.bin");
    std::filesystem::remove(folder / "x.cfg.bin");
    if (!c.device.empty()) write("x.dev.bin", c.device);
    if (!c.config.empty()) write("x.cfg.bin", c.config);
    std::string error;
    EXPECT_FALSE(LoadRecording(folder / "x", &error));
    // The reason is looked for as a part of the message, so the text around it may change freely.
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST(RecordedDevices, QualifierOfAListing) {
  const std::string block =
      "Device Qualifier (for other device speed):\n  bLength                10\n  bDescriptorType         6\n"
      "  bcdUSB               2.00\n  bDeviceClass          239 Miscellaneous Device\n  bDeviceSubClass         2\n"
      "  bDeviceProtocol         1 Interface Association\n  bMaxPacketSize0        64\n  bNumConfigurations      1\n";
  // Lines before and after the block must not disturb the reading. The listing's numbers are
  // decimal (class 239 is 0xEF), except that bcdUSB 2.00 becomes the bytes 0x00, 0x02. The closing
  // reserved 0 has no line in the listing.
  EXPECT_EQ(QualifierFromListing("Bus 001\n" + block + "Device Status: 0x0000\n"),
            (Bytes{10, 6, 0x00, 0x02, 239, 2, 1, 64, 1, 0}));
  EXPECT_TRUE(QualifierFromListing("Bus 001 Device 002\n").empty());
  // Without its last two fields the block yields nothing rather than a partly filled qualifier.
  EXPECT_TRUE(QualifierFromListing(block.substr(0, block.find("  bMaxPacketSize0"))).empty()) << "cut short";
  std::string wrongLength = block;
  // The heading has no digits, so the first "10" in the block is the value of bLength.
  wrongLength.replace(wrongLength.find("10"), 2, "12");
  EXPECT_TRUE(QualifierFromListing(wrongLength).empty());
}

// Speeds from descriptors built to the point: only what full speed cannot carry
// makes a bcdUSB 2.00 device high speed.
TEST(RecordedDevices, SpeedFromEndpointsThatOnlyHighSpeedAllows) {
  // The highest rate sets the need: 48 samples per 1 ms frame * 2 channels * 2 bytes = 192 bytes,
  // which a 196-byte packet holds. With 8 channels it is 768 bytes per frame, too much for that
  // packet, but only 96 per 125 microsecond microframe at high speed.
  const auto uac1 = [](std::uint16_t packet, std::uint8_t interval, std::uint8_t channels) {
    return ConfigBuilder()
        .Interface(0, 0, kClassAudio, kSubclassAudioControl, 0)
        .Interface(1, 0, kClassAudio, kSubclassAudioStreaming, 0)
        .Interface(1, 1, kClassAudio, kSubclassAudioStreaming, 0)
        .Uac1AsGeneral(1, 1, 1)
        .Uac1FormatType(kFormatTypeI, channels, 2, 16, {44100, 48000})
        .AudioEndpoint(0x01, kEpIsochronous | kEpAdaptive, packet, interval)
        .Uac1IsoEndpointGeneral(0x01)
        .Build();
  };
  // A headset's render interface with a UAC 1.0 synch endpoint: 3 bytes, usage bits 0,
  // serviced every frame.
  const auto withSynch = [](std::uint8_t synchInterval) {
    // The data endpoint 0x01 names 0x83 as its synch endpoint. Measured against the 192 bytes per
    // frame of the stream, a 3-byte packet would look far too small, so it must be left out of
    // that sum, yet its interval still counts.
    return ConfigBuilder()
        .Interface(0, 0, kClassAudio, kSubclassAudioControl, 0)
        .Interface(1, 0, kClassAudio, kSubclassAudioStreaming, 0)
        .Interface(1, 1, kClassAudio, kSubclassAudioStreaming, 0)
        .Uac1AsGeneral(1, 1, 1)
        .Uac1FormatType(kFormatTypeI, 2, 2, 16, {44100, 48000})
        .AudioEndpoint(0x01, kEpIsochronous | kEpAsync, 196, 1, 0, 0x83)
        .Uac1IsoEndpointGeneral(0x01)
        .AudioEndpoint(0x83, kEpIsochronous, 3, synchInterval, 3, 0)
        .Build();
  };
  // Attribute 2 is bulk, where full speed stops at 64 bytes per packet and high speed uses 512.
  // The interface is vendor specific (0xFF), so endpoints outside the audio function count too.
  const auto withBulk = [](std::uint16_t packet) {
    return ConfigBuilder().Interface(0, 0, 0xFF, 0, 0).Endpoint(0x02, 2, packet, 0).Build();
  };
  // Full-speed devices may also report bcdUSB 2.00, so that value alone decides nothing, whereas
  // 1.10 predates high speed and settles the matter.
  DeviceDescriptorSpec usb2;
  usb2.bcdUSB = 0x0200;
  DeviceDescriptorSpec usb11;
  usb11.bcdUSB = 0x0110;
  struct Case {
    const char* name;
    DeviceDescriptorSpec spec;
    Bytes config;
    Speed speed;
  } cases[] = {
      {"stereo every frame", usb2, uac1(196, 1, 2), Speed::kFull},
      {"stereo every 8 microframes", usb2, uac1(196, 4, 2), Speed::kHigh},
      {"bcdUSB 1.10 whatever the interval", usb11, uac1(196, 4, 2), Speed::kFull},
      {"8 channels in 196 bytes", usb2, uac1(196, 1, 8), Speed::kHigh},
      {"isochronous packet of 1024 bytes", usb2, uac1(1024, 1, 2), Speed::kHigh},
      {"extra transactions", usb2, uac1(0x0800 | 196, 1, 2), Speed::kHigh},
      {"a 3-byte synch endpoint is no data endpoint", usb2, withSynch(1), Speed::kFull},
      {"a synch endpoint serviced every 8 microframes", usb2, withSynch(4), Speed::kHigh},
      {"64-byte bulk", usb2, withBulk(64), Speed::kFull},
      {"512-byte bulk", usb2, withBulk(512), Speed::kHigh},
  };
  // An interval of 4 means 2^(4-1) = 8 periods: 1 ms in microframes, but 8 ms in full-speed
  // frames, too slow for this stream. 1024 bytes is one more than a full-speed isochronous packet
  // may have, and 0x0800 sets the bits for one extra transaction per microframe, which full speed
  // lacks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last field, the qualifier, stays empty so that the speed follows from the descriptors
    // alone.
    Recording r{"x", DeviceDescriptor(c.spec), {c.config}, {}};
    EXPECT_EQ(RecordedSpeed(r), c.speed);
  }
  // The same descriptors as "stereo every frame", which gave full speed. The qualifier alone turns
  // the result, since it describes a device that can run at both speeds.
  Recording qualified{"x", DeviceDescriptor(usb2), {uac1(196, 1, 2)}, Bytes{10, 6, 0, 2, 0, 0, 0, 64, 1, 0}};
  EXPECT_EQ(RecordedSpeed(qualified), Speed::kHigh) << "a recorded qualifier";
}

}  // namespace
