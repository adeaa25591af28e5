// The pages' test device answered directly: its audio controls' ranges, the maker's
// HID function (on it and on the reference devices) keeping and answering its
// reports, and the button's input report.
#include <gtest/gtest.h>

#include "usbdevices/endpoints.h"
#include "usbdevices/maker_hid.h"
#include "usbdevices/page_device.h"
#include "usbdevices/reference_devices.h"
#include "usbdevices/uac.h"

using namespace usbdevices;

namespace {

ControlReply Request(UsbDevice& d, std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                     Bytes data, std::uint16_t length = 0) {
  const auto size = static_cast<std::uint16_t>(data.empty() ? length : data.size());
  return d.Control(SetupPacket{type, request, value, index, size}, data);
}

// Every device that carries the maker's HID function: the pages' device, the UAC 2.0
// reference device and both UAC 1.0 headsets, each on interface 3 with its button on
// 0x84.
struct HidDevice {
  const char* name;
  std::unique_ptr<AudioDevice> (*make)();
};
const HidDevice kHidDevices[] = {{"pages", MakePageDevice},
                                 {"uac2", MakeUac2Device},
                                 {"headset", MakeUac1Headset},
                                 {"headset terminal", MakeUac1HeadsetTerminal}};

TEST(PageDevice, HidFunctionKeepsItsReportsAndAnswersThem) {
  for (const HidDevice& device : kHidDevices) {
    SCOPED_TRACE(device.name);
    auto d = device.make();
    const std::uint16_t hid = 3;
    EXPECT_EQ(Request(*d, 0x81, kReqGetDescriptor, 0x2200, hid, {}, 1024).data, MakerHidReportDescriptor());
    // Feature 1 (the equaliser): enable and ten bands as sent.
    const Bytes eq = {1, 1, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
    ASSERT_FALSE(Request(*d, 0x21, kHidSetReport, 0x0201, hid, eq).stall);
    EXPECT_EQ(Request(*d, 0xA1, kHidGetReport, 0x0301, hid, {}, 17).data, eq);
    // Another feature is untouched; a report of another type, an id outside 1-14, one
    // whose first byte is not its id or one longer than 17 bytes stalls.
    EXPECT_EQ(Request(*d, 0xA1, kHidGetReport, 0x0302, hid, {}, 3).data, (Bytes{2, 0, 0}));
    EXPECT_TRUE(Request(*d, 0x21, kHidSetReport, 0x0301, hid, {1, 0}).stall);
    EXPECT_TRUE(Request(*d, 0x21, kHidSetReport, 0x020F, hid, {15, 0}).stall);
    EXPECT_TRUE(Request(*d, 0x21, kHidSetReport, 0x0203, hid, {4, 0}).stall);
    EXPECT_TRUE(Request(*d, 0x21, kHidSetReport, 0x0203, hid, Bytes(18, 3)).stall);
    EXPECT_EQ(Request(*d, 0xA1, kHidGetReport, 0x0301, hid, {}, 17).data, eq);
    // The button's input report on 0x84.
    auto in = d->Endpoint<InterruptInEndpoint>(0x84);
    ASSERT_NE(in, nullptr);
    PressMakerHidButton(*d, 0x84);
    EXPECT_EQ(in->PollIn(16), (std::optional<Bytes>(Bytes{makerhid::kButtonReport, 1})));
  }
}

TEST(PageDevice, ButtonPostsItsInputReport) {
  auto d = MakePageDevice();
  auto in = d->Endpoint<InterruptInEndpoint>(pagedevice::kHidEndpoint);
  ASSERT_NE(in, nullptr);
  PressPageDeviceButton(*d);
  EXPECT_EQ(in->Pending(), 1u);
  EXPECT_EQ(in->PollIn(16), (std::optional<Bytes>(Bytes{pagedevice::kButtonReport, 1})));
}

}  // namespace
