// The IUSBDev test double: URBs reach the simulated device as the driver framed them,
// and every reference taken on it is given back.
#include <gtest/gtest.h>

#include "UsbTestDev.h"
#include "usbdevices/reference_devices.h"
#include "usbdevices/uac.h"

namespace {

using namespace usbdevices;

class UsbTestDevTest : public usb_test::UsbDeviceFixture {};

TEST_F(UsbTestDevTest, ClassRequestsReachTheDeviceLogAndTheConfigurationIsSelected) {
  Plug(MakeUac1Headset());
  PUSB_CONFIGURATION_DESCRIPTOR config = Dev().GetConfigurationDescriptor();
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->wTotalLength, Uac1HeadsetConfiguration().size());
  ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
  EXPECT_NE(Dev().GetConfigurationHandle(), nullptr);

  // GET_CUR of the playback feature unit's mute, through the HAL's IUSBDev.
  PVOID raw = nullptr;
  // The HAL passes this query on to the test device, which counts one reference for it; the
  // Release below must balance it.
  ASSERT_EQ(static_cast<PUNKNOWN>(Hal())->QueryInterface(IID_IUSBDev, &raw), STATUS_SUCCESS);
  auto* dev = static_cast<IUSBDev*>(raw);
  // Reading the descriptor and selecting the configuration sent requests too. Without clearing
  // them the log would not hold exactly one entry.
  Model().Router().ClearLog();
  // Preset to a nonzero value, so the 0 expected later has to come from the device.
  UCHAR mute = 0xFF;
  URB urb = {};
  urb.UrbHeader.Length = sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
  urb.UrbHeader.Function = URB_FUNCTION_CLASS_INTERFACE;
  urb.UrbControlVendorClassRequest.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
  urb.UrbControlVendorClassRequest.TransferBuffer = &mute;
  urb.UrbControlVendorClassRequest.TransferBufferLength = 1;
  urb.UrbControlVendorClassRequest.Request = 0x81;
  // The high byte selects the mute control, 1, and the low byte channel 0, the master. In the
  // index, the high byte is the unit id and the low byte interface 0.
  urb.UrbControlVendorClassRequest.Value = 0x0100;
  urb.UrbControlVendorClassRequest.Index = headset::kPlaybackFeatureUnit << 8;
  EXPECT_EQ(dev->SendIrpWithTimeout(&urb), STATUS_SUCCESS);
  dev->Release();
  EXPECT_EQ(Dev().References(), 0);
  EXPECT_EQ(mute, 0);

  auto log = Model().Router().Log();
  ASSERT_EQ(log.size(), 1u);
  // The driver sets no request type itself: 0xA1 combines the IN direction, 0x80, with class,
  // 0x20, and interface recipient, 0x01, from the URB's flag and function.
  EXPECT_EQ(log[0].setup.bmRequestType, 0xA1);
  EXPECT_EQ(log[0].setup.bRequest, 0x81);
  EXPECT_EQ(log[0].setup.wValue, 0x0100);
  EXPECT_EQ(log[0].setup.wIndex, headset::kPlaybackFeatureUnit << 8);
  EXPECT_EQ(log[0].setup.wLength, 1);
}

}  // namespace
