// The pages' test device answered directly: its audio controls' ranges, the maker's
// HID function keeping and answering its reports, and the button's input report.
#include <gtest/gtest.h>

#include "usbdevices/endpoints.h"
#include "usbdevices/page_device.h"
#include "usbdevices/uac.h"

using namespace usbdevices;

namespace {

ControlReply Request(UsbDevice& d, std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                     Bytes data, std::uint16_t length = 0) {
  const auto size = static_cast<std::uint16_t>(data.empty() ? length : data.size());
  return d.Control(SetupPacket{type, request, value, index, size}, data);
}

TEST(PageDevice, HidFunctionKeepsItsReportsAndAnswersThem) {
  auto d = MakePageDevice();
  const std::uint16_t hid = pagedevice::kHidInterface;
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
