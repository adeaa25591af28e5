// Vendor register requests: the one body behind the device object's members and the
// free helpers the hardware abstractions call, checked through what the simulated
// device saw and through the length each caller gets back.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "UsbDevFixture.h"
#include "VendorRequest.h"

namespace usbdev_test {
namespace {

// Shared starting point of the tests: a plugged and started simulated device whose request log and
// URB log are both empty.
class VendorRequests : public UsbDevFixture {
 protected:
  void SetUp() override {
    UsbDevFixture::SetUp();
    Plug(MakeDevice({}));
    // A failed start is fatal here, so the test body does not run against a device that never came
    // up.
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    // Cleared after the start, not before, so that a test finds its own traffic in the logs. The
    // checks for an empty URB list depend on this.
    Model().Router().ClearLog();
    Host().ClearUrbLog();
  }
  // The object a HAL hands to the free helpers: the device object through any face.
  PUNKNOWN Object() { return static_cast<PUNKNOWN>(static_cast<PAUDIOHAL>(Dev())); }

  // Returns a copy of the newest logged request. An empty log fails the test but still yields a
  // default request, because back() on an empty vector is undefined and ASSERT cannot be used in a
  // function that returns a value.
  usbdevices::LoggedRequest Last() {
    auto log = Model().Router().Log();
    EXPECT_FALSE(log.empty());
    return log.empty() ? usbdevices::LoggedRequest{} : log.back();
  }
};

// Each entry point, reading and writing, frames the request the same way.
struct Framing {
  const char* label;
  // Takes both the object and the device so that one table can hold free helpers and members; a
  // row uses one and ignores the other.
  std::function<NTSTATUS(PUNKNOWN object, CUSBDev* dev, PVOID, PULONG)> call;
  // 0xC3 is device to host, vendor type, recipient "other"; 0x43 is the same with the direction
  // bit (0x80) clear.
  UCHAR bmRequestType;
  UCHAR bRequest;
  USHORT wValue;
  USHORT wIndex;
  ULONG transferFlags;
};

class VendorFraming : public VendorRequests, public ::testing::WithParamInterface<Framing> {};

TEST_P(VendorFraming, FramesAVendorOtherRequestAndReportsTheTransferredLength) {
  const Framing& f = GetParam();
  // Two neighbouring registers, so a two-byte read from 0x51 must return 0x1F and then 0x20.
  Model().SetRegister(0x0051, 0x1F);
  Model().SetRegister(0x0052, 0x20);
  // Doubles as the payload of a write and as old content that a read has to replace.
  UCHAR buffer[2] = {0x11, 0x22};
  ULONG length = 2;
  ASSERT_EQ(f.call(Object(), Dev(), buffer, &length), STATUS_SUCCESS);
  EXPECT_EQ(length, 2u);
  auto request = Last();
  EXPECT_EQ(request.setup.bmRequestType, f.bmRequestType);
  EXPECT_EQ(request.setup.bRequest, f.bRequest);
  EXPECT_EQ(request.setup.wValue, f.wValue);
  EXPECT_EQ(request.setup.wIndex, f.wIndex);
  EXPECT_EQ(request.setup.wLength, 2);
  auto urbs = Host().Urbs();
  ASSERT_FALSE(urbs.empty());
  EXPECT_EQ(urbs.back().function, URB_FUNCTION_VENDOR_OTHER);
  EXPECT_EQ(urbs.back().transferFlags, f.transferFlags);
  if (f.bmRequestType == 0xC3) {
    EXPECT_EQ(buffer[0], 0x1F);
    EXPECT_EQ(buffer[1], 0x20);
  } else {
    EXPECT_EQ(request.outData, (Bytes{0x11, 0x22}));
  }
}

// The entry points order their arguments differently. The rows that take an index pass 7, 3 or 9
// and expect it in wIndex; those without one expect 0. Reads add the IN direction flag to the
// short-transfer flag that writes carry alone.
const Framing kFraming[] = {
    {"FreeReadData", [](PUNKNOWN o, CUSBDev*, PVOID b, PULONG l) { return ReadData(o, b, l, 2, 0x51); }, 0xC3, 2, 0x51,
     0, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK},
    {"FreeWriteData", [](PUNKNOWN o, CUSBDev*, PVOID b, PULONG l) { return WriteData(o, b, l, 1, 0x51); }, 0x43, 1,
     0x51, 0, USBD_SHORT_TRANSFER_OK},
    {"FreeVendorControlTransfer",
     [](PUNKNOWN o, CUSBDev*, PVOID b, PULONG l) {
       return VendorControlTransfer(o, 2, 0x51, 7, VENDOR_REQUEST_IN, b, l);
     },
     0xC3, 2, 0x51, 7, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK},
    {"MemberReadData", [](PUNKNOWN, CUSBDev* d, PVOID b, PULONG l) { return d->ReadData(b, l, 0, 0x51); }, 0xC3, 0,
     0x51, 0, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK},
    {"MemberWriteData", [](PUNKNOWN, CUSBDev* d, PVOID b, PULONG l) { return d->WriteData(b, l, 1, 0x51, 3); }, 0x43, 1,
     0x51, 3, USBD_SHORT_TRANSFER_OK},
    {"MemberVendorRequest",
     [](PUNKNOWN, CUSBDev* d, PVOID b, PULONG l) { return d->VendorRequest(1, 0x51, 9, VENDOR_REQUEST_OUT, b, l); },
     0x43, 1, 0x51, 9, USBD_SHORT_TRANSFER_OK},
};
// The label becomes the test name suffix, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(EntryPoints, VendorFraming, ::testing::ValuesIn(kFraming),
                         [](const ::testing::TestParamInfo<Framing>& info) { return info.param.label; });

// Null length: nothing goes to the device and the answer is INVALID_PARAMETER for
// reads and writes alike (a read used to answer success without any data).
TEST_F(VendorRequests, ANullLengthSendsNothingAndIsAnInvalidParameter) {
  UCHAR buffer[1] = {};
  EXPECT_EQ(ReadData(Object(), buffer, nullptr, 2, 0x51), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(WriteData(Object(), buffer, nullptr, 1, 0x51), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Dev()->ReadData(buffer, nullptr, 2, 0x51), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Dev()->WriteData(buffer, nullptr, 1, 0x51, 0), STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(Host().Urbs().empty());
}

// Both directions are made to fail by matching the request type alone, whatever the request number
// or register.
TEST_F(VendorRequests, AFailedRequestLeavesALengthOfZero) {
  Model().Router().Fail(usbdevices::RequestMatch(0xC3));
  Model().Router().Fail(usbdevices::RequestMatch(0x43));
  UCHAR buffer[4] = {};
  ULONG length = 4;
  EXPECT_FALSE(NT_SUCCESS(ReadData(Object(), buffer, &length, 2, 0x51)));
  EXPECT_EQ(length, 0u);
  // Set back to 4 before the next call; the previous one left 0, which would make the following
  // check pass without proving anything.
  length = 4;
  EXPECT_FALSE(NT_SUCCESS(WriteData(Object(), buffer, &length, 1, 0x51)));
  EXPECT_EQ(length, 0u);
  length = 4;
  EXPECT_FALSE(NT_SUCCESS(Dev()->VendorRequest(2, 0x51, 0, VENDOR_REQUEST_IN, buffer, &length)));
  EXPECT_EQ(length, 0u);
}

// A null buffer with a length of 0 is a valid request without data, unlike a null length pointer,
// which is refused.
TEST_F(VendorRequests, WithoutABufferTheLengthIsZeroEvenOnSuccess) {
  ULONG length = 0;
  EXPECT_EQ(VendorControlTransfer(Object(), 1, 0x51, 0, VENDOR_REQUEST_OUT, nullptr, &length), STATUS_SUCCESS);
  EXPECT_EQ(length, 0u);
}

TEST_F(VendorRequests, AnObjectWithoutTheDeviceInterfaceGetsTheQueryFailure) {
  // The fake HAL's non-delegating face answers only the HAL interfaces.
  PUNKNOWN hal = Dev()->HalObject();
  UCHAR byte = 0;
  // Starts at 1 so that the zero seen below must come from the call, although it fails before a
  // request is sent.
  ULONG length = 1;
  EXPECT_EQ(ReadData(hal, &byte, &length, 2, 0x51), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(length, 0u);
  EXPECT_TRUE(Host().Urbs().empty());
}

struct BitCase {
  const char* label;
  UCHAR before;
  UCHAR bitValue;
  UCHAR bitNumber;
  UCHAR after;
};

class RegisterBits : public VendorRequests, public ::testing::WithParamInterface<BitCase> {};

// The helper is a read-modify-write of one byte. For SetBit3 it reads 0x01, adds 0x08 and writes
// 0x09.
TEST_P(RegisterBits, UpdateRegisterBitReadsWithRequest2AndWritesWithRequest1) {
  const BitCase& c = GetParam();
  Model().SetRegister(0x30, c.before);
  EXPECT_EQ(UpdateRegisterBit(Object(), c.bitValue, c.bitNumber, 0x30), STATUS_SUCCESS);
  EXPECT_EQ(Model().Register(0x30), c.after);
  // Exactly one read and one write, also for AlreadySet: the byte is written back even when its
  // value does not change.
  EXPECT_EQ(Seen(0xC3, 2, 0x30), 1u);
  EXPECT_EQ(Seen(0x43, 1, 0x30), 1u);
}

// Clearing bit 0 of 0x0F leaves 0x0E. Bit 9 would be 0x200, outside the byte, so 0x5A goes back as
// it was.
const BitCase kBits[] = {
    {"SetBit3", 0x01, 1, 3, 0x09},
    {"ClearBit0", 0x0F, 0, 0, 0x0E},
    {"SetBit7", 0x00, 1, 7, 0x80},
    {"AlreadySet", 0x04, 1, 2, 0x04},
    {"BitPastTheByteChangesNothing", 0x5A, 1, 9, 0x5A},
};
INSTANTIATE_TEST_SUITE_P(Bits, RegisterBits, ::testing::ValuesIn(kBits),
                         [](const ::testing::TestParamInfo<BitCase>& info) { return info.param.label; });

TEST_F(VendorRequests, UpdateRegisterBitAfterAFailedReadWritesNothingAndStillSucceeds) {
  Model().SetRegister(0x30, 0x5A);
  // Matches just the read of register 0x30, so the write that follows still reaches the device.
  Model().Router().Fail(usbdevices::RequestMatch(0xC3, 2, 0x30));
  EXPECT_EQ(UpdateRegisterBit(Object(), 1, 0, 0x30), STATUS_SUCCESS);
  EXPECT_EQ(Model().Register(0x30), 0x5A);
  // The write goes out with the length the failed read left: no data.
  auto log = Model().Router().Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().setup.bmRequestType, 0x43);
  EXPECT_EQ(log.back().setup.wLength, 0);
}

}  // namespace
}  // namespace usbdev_test
