/*
 * Builds one vendor control request per call, sends it and reports how many bytes moved. Callers
 * that hold only an IUnknown enter through VendorControlTransfer, ReadData or WriteData, which
 * query it for IUSBDev, keep that reference for the length of the request and then release it. The
 * request itself is built and sent in UsbVendorRequest, which owns the URB from allocation to
 * free. The length is in-out: bytes wanted on entry, bytes transferred on return.
 * UpdateRegisterBit is a read followed by a write on top of these.
 */
#include "VendorRequest.h"

#include <usb.h>
#include <usbdlib.h>

#include "PoolTags.h"
#include "UnitTrace.h"

NTSTATUS UsbVendorRequest(PUSBDEV Device, UCHAR Request, USHORT Value, USHORT Index, UCHAR Direction, PVOID Buffer,
                          PULONG Length) {
  PAGED_CODE();
  // Taken before *Length is overwritten with the result; a null Length asks for a transfer of zero
  // bytes.
  ULONG requested = Length ? *Length : 0;
  auto urb = static_cast<PURB>(
      ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST), TAG_VENDOR_URB));
  if (!urb) {
    if (Length) *Length = 0;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  RtlZeroMemory(urb, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
  // Only exactly VENDOR_REQUEST_IN reads; any other direction value is sent as a write.
  ULONG flags =
      Direction == VENDOR_REQUEST_IN ? (USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK) : USBD_SHORT_TRANSFER_OK;
  UsbBuildVendorRequest(urb, URB_FUNCTION_VENDOR_OTHER, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST), flags, 0,
                        Request, Value, Index, Buffer, nullptr, requested, nullptr);
  NTSTATUS status = Device->SendIrpWithTimeout(urb);
  // The count comes out of the URB, so this has to precede the free. The comparison is with
  // STATUS_SUCCESS, not NT_SUCCESS: another success code, such as STATUS_PENDING, also gives
  // length 0.
  if (Length) {
    *Length = status == STATUS_SUCCESS && Buffer ? urb->UrbControlVendorClassRequest.TransferBufferLength : 0;
  }
  ExFreePoolWithTag(urb, TAG_VENDOR_URB);
  return status;
}

NTSTATUS UsbVendorReadWrite(PUSBDEV Device, UCHAR Direction, PVOID Buffer, PULONG Length, UCHAR Request, USHORT Value,
                            USHORT Index, PCSTR TraceName) {
  PAGED_CODE();
  if (!Length) {
    UNIT_TRACE("%s no length, request %u value %x not sent", TraceName, Request, Value);
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status = UsbVendorRequest(Device, Request, Value, Index, Direction, Buffer, Length);
  if (status != STATUS_SUCCESS) {
    *Length = 0;
    UNIT_TRACE("%s request %u value %x status %x", TraceName, Request, Value, status);
  }
  return status;
}

namespace {

// On success the caller owns one reference on *Device and must release it.
NTSTATUS WithDevice(PUNKNOWN Object, PUSBDEV* Device) {
  *Device = nullptr;
  if (!Object) return STATUS_INVALID_PARAMETER;
  return Object->QueryInterface(IID_IUSBDev, reinterpret_cast<PVOID*>(Device));
}

NTSTATUS ReadWriteOn(PUNKNOWN Object, UCHAR Direction, PVOID Buffer, PULONG Length, UCHAR Request, USHORT Value,
                     PCSTR TraceName) {
  // Checked before the device query, because the failure path below writes through Length.
  if (!Length) {
    UNIT_TRACE("%s no length, request %u value %x not sent", TraceName, Request, Value);
    return STATUS_INVALID_PARAMETER;
  }
  PUSBDEV device = nullptr;
  NTSTATUS status = WithDevice(Object, &device);
  if (!NT_SUCCESS(status)) {
    *Length = 0;
    UNIT_TRACE("%s no device, status %x", TraceName, status);
    return status;
  }
  status = UsbVendorReadWrite(device, Direction, Buffer, Length, Request, Value, 0, TraceName);
  device->Release();
  return status;
}

}  // namespace

// Unlike ReadData and WriteData, this accepts a null Length, passes the caller's Index on and
// traces nothing.
NTSTATUS VendorControlTransfer(PUNKNOWN Object, UCHAR Request, USHORT Value, USHORT Index, UCHAR Direction,
                               PVOID Buffer, PULONG Length) {
  PAGED_CODE();
  PUSBDEV device = nullptr;
  NTSTATUS status = WithDevice(Object, &device);
  if (!NT_SUCCESS(status)) {
    if (Length) *Length = 0;
    return status;
  }
  status = UsbVendorRequest(device, Request, Value, Index, Direction, Buffer, Length);
  device->Release();
  return status;
}

NTSTATUS ReadData(PUNKNOWN Object, PVOID Buffer, PULONG Length, UCHAR Request, USHORT Value) {
  PAGED_CODE();
  return ReadWriteOn(Object, VENDOR_REQUEST_IN, Buffer, Length, Request, Value, "ReadData");
}

NTSTATUS WriteData(PUNKNOWN Object, PVOID Buffer, PULONG Length, UCHAR Request, USHORT Value) {
  PAGED_CODE();
  return ReadWriteOn(Object, VENDOR_REQUEST_OUT, Buffer, Length, Request, Value, "WriteData");
}

NTSTATUS UpdateRegisterBit(PUNKNOWN Object, UCHAR BitValue, UCHAR BitNumber, USHORT Register) {
  PAGED_CODE();
  UCHAR buffer[512] = {};
  ULONG length = 1;
  ReadData(Object, buffer, &length, 2, Register);
  // A bit number past the byte changes nothing (the shifted value keeps no bit of it).
  if (BitNumber < 8) {
    const unsigned bit = 1u << BitNumber;
    // Clears the bit, then ORs in the shifted value. Setting bit 3 of 0x41 gives (0x41 & ~0x08) |
    // 0x08 = 0x49; clearing bit 0 of it gives 0x40.
    buffer[0] = static_cast<UCHAR>((buffer[0] & ~bit) | ((unsigned(BitValue) << BitNumber) & 0xFF));
  }
  WriteData(Object, buffer, &length, 1, Register);
  return STATUS_SUCCESS;
}
