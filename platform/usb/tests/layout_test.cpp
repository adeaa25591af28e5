// The sizes and offsets a driver relies on when it allocates and fills URBs itself.
#include <usbdi.h>
#include <usbdlib.h>

#include <gtest/gtest.h>

// Pins the byte sizes, field offsets and control codes that code filling URBs by hand must agree
// on, all for a build with 8-byte pointers. The three tests share no state and call no driver, so
// a failure points at the headers or the target's packing.
TEST(UsbLayout, UrbSizesMatchTheSixtyFourBitPlatform) {
  EXPECT_EQ(sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), 0x88u);
  EXPECT_EQ(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 0x88u);
  EXPECT_EQ(sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), 0x80u);
  EXPECT_EQ(sizeof(struct _URB_PIPE_REQUEST), 0x28u);
  EXPECT_EQ(sizeof(struct _URB_ISOCH_TRANSFER), 152u);
  // The fixed part ends at 140, where IsoPacket starts, and each packet adds 12 bytes: ten packets
  // give 260, and one gives the 152 of the plain struct.
  EXPECT_EQ(GET_ISO_URB_SIZE(10), 140u + 12u * 10u);
  for (int n : {0, 1, 2, 3}) {
    EXPECT_EQ(GET_SELECT_INTERFACE_REQUEST_SIZE(n), 56u + 24u * n);
    EXPECT_EQ(GET_USBD_INTERFACE_SIZE(n), 24u + 24u * n);
    // Repeated with an unsigned count because of n = 0: a formula that subtracts one pipe first
    // would wrap to 0xFFFFFFFF instead of reaching -1.
    EXPECT_EQ(GET_SELECT_INTERFACE_REQUEST_SIZE(static_cast<ULONG>(n)), 56u + 24u * n);
  }
  EXPECT_EQ(sizeof(USB_IDLE_CALLBACK_INFO), 16u);
}

TEST(UsbLayout, ClassRequestFieldsSitAtTheirWireOffsets) {
  EXPECT_EQ(offsetof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST, TransferFlags), 32u);
  EXPECT_EQ(offsetof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST, TransferBufferLength), 36u);
  EXPECT_EQ(offsetof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST, TransferBuffer), 40u);
  EXPECT_EQ(offsetof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST, UrbLink), 56u);
  EXPECT_EQ(offsetof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST, RequestTypeReservedBits), 128u);
  EXPECT_EQ(offsetof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST, Value), 130u);
  // Index and DescriptorType overlay the two bytes of Value, low byte first, so type 2 with index
  // 0 reads as 0x0200.
  EXPECT_EQ(offsetof(struct _URB_CONTROL_DESCRIPTOR_REQUEST, Index), 130u);
  EXPECT_EQ(offsetof(struct _URB_CONTROL_DESCRIPTOR_REQUEST, DescriptorType), 131u);
  EXPECT_EQ(offsetof(struct _URB_CONTROL_DESCRIPTOR_REQUEST, LanguageId), 132u);
  EXPECT_EQ(offsetof(struct _URB_ISOCH_TRANSFER, StartFrame), 128u);
  EXPECT_EQ(offsetof(struct _URB_ISOCH_TRANSFER, IsoPacket), 140u);
}

TEST(UsbLayout, InternalControlCodesHaveTheirDocumentedValues) {
  EXPECT_EQ(IOCTL_INTERNAL_USB_SUBMIT_URB, 0x220003u);
  EXPECT_EQ(IOCTL_INTERNAL_USB_GET_PORT_STATUS, 0x220013u);
  EXPECT_EQ(IOCTL_INTERNAL_USB_RESET_PORT, 0x220007u);
  EXPECT_EQ(IOCTL_INTERNAL_USB_CYCLE_PORT, 0x22001Fu);
  EXPECT_EQ(IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION, 0x220027u);
}
