/*
 * Drives the HID interface of a USB function by sending URBs to the device object beneath it. Open
 * reads the configuration, finds the interface, has its report descriptor parsed into layout_,
 * selects it and starts a reader thread. That thread hands input reports to the sink, while output
 * and feature reports go through Class on the caller's thread, sized by layout_. Sync carries the
 * control and selection requests; the reader has an IRP of its own so that Close can cancel it.
 * readMu_ orders the reader against Close, and mu_ keeps the two report calls from overlapping.
 */
#include "hostos/hid_transport.h"

#include <usb.h>
#include <usbdlib.h>
#include <usbioctl.h>

#include <cstring>

namespace hostos {

namespace {

constexpr std::uint8_t kClassHid = 3;
constexpr std::uint8_t kHidDescriptor = 0x21, kReportDescriptor = 0x22;
constexpr std::uint8_t kGetReport = 0x01, kSetReport = 0x09, kSetIdle = 0x0A;
constexpr std::uint8_t kOutputReport = 2, kFeatureReport = 3;

// Wakes Read when its transfer completes. The returned status stops the I/O manager from
// completing the IRP any further, so Read can still look at it and use it again.
NTSTATUS OnReadDone(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;  // the IRP is the reader's own
}

}  // namespace

HidTransport::~HidTransport() { Close(); }

// Keeps the text for the caller and clears pdo_, so report calls after a failed Open answer that
// no device is connected. The status comes back unchanged, which lets Open fail in one return
// statement.
NTSTATUS HidTransport::Fail(NTSTATUS status, std::string why) {
  problem_ = std::move(why);
  pdo_ = nullptr;
  return status;
}

// Sends one URB and waits for it. The I/O manager frees an IRP built this way when it completes,
// so it is not freed here. The event and the status block live on this stack and are written at
// completion, hence the wait without a timeout.
NTSTATUS HidTransport::Sync(PURB urb) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, pdo_, nullptr, 0, nullptr, 0, TRUE, &done,
                                           &iosb);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = urb;
  NTSTATUS status = IoCallDriver(pdo_, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    status = iosb.Status;
  }
  return status;
}

// The size of out on entry is the length asked for, and on success it shrinks to what arrived. A
// short answer is still a success, so the caller checks the size itself. For an interface request,
// index carries the interface number.
NTSTATUS HidTransport::Descriptor(USHORT function, std::uint8_t type, std::uint16_t index,
                                  std::vector<std::uint8_t>* out) {
  URB urb;
  std::memset(&urb, 0, sizeof urb);
  UsbBuildGetDescriptorRequest(&urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), type, 0, index, out->data(),
                               nullptr, static_cast<ULONG>(out->size()), nullptr);
  // The build macro has set the function code for a device request; this replaces it, so it must
  // come after the macro.
  urb.UrbHeader.Function = function;
  NTSTATUS status = Sync(&urb);
  if (NT_SUCCESS(status)) out->resize(urb.UrbControlDescriptorRequest.TransferBufferLength);
  return status;
}

// Sends a class request to the interface Open chose. An outgoing request sends all of data; an
// incoming one uses its size as the limit and shrinks it to the bytes received.
NTSTATUS HidTransport::Class(bool in, std::uint8_t request, std::uint16_t value, std::vector<std::uint8_t>* data) {
  URB urb;
  std::memset(&urb, 0, sizeof urb);
  auto& r = urb.UrbControlVendorClassRequest;
  r.Hdr.Length = sizeof(r);
  r.Hdr.Function = URB_FUNCTION_CLASS_INTERFACE;
  r.TransferFlags = in ? (USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK) : 0;
  r.TransferBufferLength = static_cast<ULONG>(data->size());
  r.TransferBuffer = data->empty() ? nullptr : data->data();
  r.Request = request;
  r.Value = value;
  r.Index = interface_;
  NTSTATUS status = Sync(&urb);
  if (NT_SUCCESS(status) && in) data->resize(r.TransferBufferLength);
  return status;
}

NTSTATUS HidTransport::Open(PDEVICE_OBJECT pdo, InputSink sink) {
  Close();
  problem_.clear();
  gone_ = false;
  if (pdo == nullptr) return Fail(STATUS_NO_SUCH_DEVICE, "no device");
  // Sync sends to pdo_, so it is set before the first descriptor is read.
  pdo_ = pdo;
  // The configuration as the function's parent gives it.
  std::vector<std::uint8_t> head(9);
  NTSTATUS s = Descriptor(URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, &head);
  if (!NT_SUCCESS(s) || head.size() < 9) return Fail(NT_SUCCESS(s) ? STATUS_DEVICE_DATA_ERROR : s, "no configuration");
  // Bytes 2 and 3 of the header hold the length of the whole configuration, low byte first: 0x29
  // 0x00 asks for 41 bytes in the second read.
  std::vector<std::uint8_t> config(head[2] | (head[3] << 8));
  s = Descriptor(URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, &config);
  if (!NT_SUCCESS(s) || config.size() < 9) return Fail(NT_SUCCESS(s) ? STATUS_DEVICE_DATA_ERROR : s, "no configuration");
  // Its first HID interface (alternate 0): the HID descriptor's report length and the
  // interrupt IN endpoint.
  bool found = false;
  std::size_t reportLength = 0;
  std::uint8_t inEndpoint = 0;
  bool inHid = false;
  for (std::size_t at = 9; at + 2 <= config.size();) {
    const std::size_t length = config[at];
    // A length below 2 could leave the walk standing still, and one past the end would read
    // outside the buffer; either ends the walk with what was found so far.
    if (length < 2 || at + length > config.size()) break;
    const std::uint8_t* d = config.data() + at;
    if (d[1] == USB_INTERFACE_DESCRIPTOR_TYPE && length >= 9) {
      // The next interface descriptor, be it another alternate of the same interface, ends the
      // search, so its endpoints are not taken for the chosen one's.
      if (found) break;
      inHid = d[5] == kClassHid && d[3] == 0;
      if (inHid) {
        found = true;
        interface_ = d[2];
      }
    } else if (inHid && d[1] == kHidDescriptor && length >= 9) {
      // Entries of three bytes start at offset 6: a type, then a length, low byte first. Both the
      // count in d[5] and the descriptor's own length bound the loop: with length 9, k = 0 passes
      // (8 < 9) and k = 1 does not (11 < 9).
      for (std::size_t k = 0; 6 + 3 * k + 2 < length && k < d[5]; ++k) {
        if (d[6 + 3 * k] == kReportDescriptor) reportLength = d[7 + 3 * k] | (d[8 + 3 * k] << 8);
      }
    } else if (inHid && d[1] == USB_ENDPOINT_DESCRIPTOR_TYPE && length >= 7 && (d[2] & 0x80) != 0 &&
               (d[3] & 3) == USB_ENDPOINT_TYPE_INTERRUPT && inEndpoint == 0) {
      inEndpoint = d[2];
    }
    at += length;
  }
  if (!found) return Fail(STATUS_NO_SUCH_DEVICE, "the function has no HID interface");
  if (reportLength == 0) return Fail(STATUS_DEVICE_DATA_ERROR, "the HID descriptor names no report descriptor");
  std::vector<std::uint8_t> report(reportLength);
  s = Descriptor(URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE, kReportDescriptor, interface_, &report);
  if (!NT_SUCCESS(s)) return Fail(s, "the report descriptor cannot be read");
  std::string why = ReadHidReportDescriptor(report, &layout_);
  if (!why.empty()) return Fail(STATUS_DEVICE_DATA_ERROR, "report descriptor: " + why);
  // Select the interface.
  auto* desc = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config.data());
  USBD_INTERFACE_LIST_ENTRY list[] = {
      {USBD_ParseConfigurationDescriptorEx(desc, desc, interface_, 0, -1, -1, -1), nullptr}, {nullptr, nullptr}};
  if (list[0].InterfaceDescriptor == nullptr) return Fail(STATUS_DEVICE_DATA_ERROR, "the HID interface is not parsed");
  // On success the request points list[0].Interface at memory inside itself, so the pipe handle
  // and packet size are copied out before it is freed.
  PURB select = USBD_CreateConfigurationRequestEx(desc, list);
  if (select == nullptr) return Fail(STATUS_INSUFFICIENT_RESOURCES, "no selection request");
  s = Sync(select);
  if (NT_SUCCESS(s)) {
    for (ULONG p = 0; p < list[0].Interface->NumberOfPipes; ++p) {
      const auto& pipe = list[0].Interface->Pipes[p];
      if (pipe.EndpointAddress == inEndpoint) {
        inPipe_ = pipe.PipeHandle;
        inLength_ = pipe.MaximumPacketSize;
      }
    }
  }
  ExFreePool(select);
  if (!NT_SUCCESS(s)) return Fail(s, "the HID interface cannot be selected");
  // As the class driver does: no repeated input reports while nothing changes (a
  // device may refuse it).
  std::vector<std::uint8_t> none;
  Class(false, kSetIdle, 0, &none);
  sink_ = std::move(sink);
  // Without an interrupt IN endpoint no pipe matched above; the device then opens for output and
  // feature reports alone.
  if (inPipe_ != nullptr) {
    readIrp_ = IoAllocateIrp(pdo_->StackSize, FALSE);
    if (readIrp_ == nullptr) {
      // Close comes before Fail because it needs pdo_ to deselect the interface, and Fail clears
      // it.
      Close();
      return Fail(STATUS_INSUFFICIENT_RESOURCES, "no read request");
    }
    stop_ = false;
    reader_ = std::thread([this] { Read(); });
  }
  return STATUS_SUCCESS;
}

// The reader thread: one transfer at a time into one buffer, until a stop or the first failed
// read. The sink runs on this thread and delays the next read until it returns. It must not call
// Close, which joins this thread.
void HidTransport::Read() {
  std::vector<std::uint8_t> buffer(inLength_ == 0 ? 64 : inLength_);
  KEVENT done;
  for (;;) {
    URB urb;
    std::memset(&urb, 0, sizeof urb);
    UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), inPipe_,
                                           buffer.data(), nullptr, static_cast<ULONG>(buffer.size()),
                                           USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    {
      // Testing stop_ and setting reading_ under one lock leaves Close two cases: it comes first
      // and the reader returns here, or it finds reading_ set and cancels. IoReuseIrp resets the
      // IRP's cancel state, so it has to run before reading_ is set, or it could wipe out a
      // cancel.
      std::lock_guard g(readMu_);
      if (stop_) return;
      IoReuseIrp(readIrp_, STATUS_SUCCESS);
      PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(readIrp_);
      next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
      next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
      next->Parameters.Others.Argument1 = &urb;
      IoSetCompletionRoutine(readIrp_, OnReadDone, &done, TRUE, TRUE, TRUE);
      reading_ = true;
    }
    IoCallDriver(pdo_, readIrp_);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS status;
    {
      std::lock_guard g(readMu_);
      reading_ = false;
      status = readIrp_->IoStatus.Status;
    }
    // Cancelled, the device gone, the endpoint halted: the read ends, as the class
    // driver's does until the device is opened again.
    if (!NT_SUCCESS(status)) {
      // From here on the report calls are refused without sending anything to the device.
      if (status == STATUS_DEVICE_NOT_CONNECTED) gone_ = true;
      return;
    }
    const ULONG got = urb.UrbBulkOrInterruptTransfer.TransferBufferLength;
    if (got > 0 && sink_) sink_(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + got));
  }
}

// Stops in the reverse order of Open: the reader is cancelled and joined, then its IRP is freed,
// then the pipes are given up. Freeing the IRP earlier would take it from under a running read.
// With nothing open it does nothing, so Open and the destructor can call it at any time.
void HidTransport::Close() {
  if (reader_.joinable()) {
    {
      std::lock_guard g(readMu_);
      stop_ = true;
      if (reading_) IoCancelIrp(readIrp_);
    }
    reader_.join();
  }
  if (readIrp_ != nullptr) {
    IoFreeIrp(readIrp_);
    readIrp_ = nullptr;
  }
  if (pdo_ != nullptr && inPipe_ != nullptr) {
    // Deselect the function: its pipes go, the device stays configured for the others.
    URB unconfigure;
    std::memset(&unconfigure, 0, sizeof unconfigure);
    UsbBuildSelectConfigurationRequest(&unconfigure, sizeof(struct _URB_SELECT_CONFIGURATION), nullptr);
    Sync(&unconfigure);
  }
  inPipe_ = nullptr;
  pdo_ = nullptr;
  sink_ = nullptr;
}

// With report IDs in use, the first byte of the report is its ID and counts in the length. The
// size must match the layout exactly, so an empty report is refused in every case. The request
// value holds the type above the ID: output report 5 gives 0x0205.
NTSTATUS HidTransport::SetOutputReport(std::span<const std::uint8_t> report) {
  std::lock_guard g(mu_);
  if (pdo_ == nullptr || gone_) return STATUS_DEVICE_NOT_CONNECTED;
  const std::uint8_t id = layout_.usesIds && !report.empty() ? report[0] : 0;
  const std::size_t length = layout_.Length(layout_.output, id);
  if (length == 0 || report.size() != length) return STATUS_INVALID_PARAMETER;
  std::vector<std::uint8_t> data(report.begin(), report.end());
  return Class(false, kSetReport, static_cast<std::uint16_t>(kOutputReport << 8 | id), &data);
}

NTSTATUS HidTransport::GetFeatureReport(std::uint8_t id, std::vector<std::uint8_t>* report) {
  std::lock_guard g(mu_);
  if (pdo_ == nullptr || gone_) return STATUS_DEVICE_NOT_CONNECTED;
  const std::size_t length = layout_.Length(layout_.feature, id);
  if (length == 0) return STATUS_INVALID_PARAMETER;
  report->assign(length, 0);
  NTSTATUS s = Class(true, kGetReport, static_cast<std::uint16_t>(kFeatureReport << 8 | id), report);
  // The first byte must repeat the ID asked for; otherwise the data belongs to another report or
  // is empty.
  if (NT_SUCCESS(s) && layout_.usesIds && (report->empty() || (*report)[0] != id)) return STATUS_DEVICE_DATA_ERROR;
  return s;
}

}  // namespace hostos
