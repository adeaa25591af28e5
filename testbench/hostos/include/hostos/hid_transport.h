// The test bench's HID class driver for one HID interface, as Windows' HID class and
// USB miniport drivers serve a HID function: on the function's PDO (the generic
// parent's child for the HID interface) it reads the configuration, the HID
// descriptor and the report descriptor (hid_report.h), selects the interface, keeps a
// read pending on its interrupt IN endpoint (input reports go to the sink, on the
// transport's reader thread, in the order the device sent them), and carries output
// and feature reports as the HID class requests SET_REPORT and GET_REPORT on the
// default pipe. A report must have the length the report descriptor declares for its
// id (STATUS_INVALID_PARAMETER otherwise, nothing sent), as HidD_SetOutputReport and
// HidD_GetFeature require. Once the device has left the bus every request fails with
// STATUS_DEVICE_NOT_CONNECTED until the transport is opened again.
#pragma once

#include <ntddk.h>
#include <usb.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "hostos/hid_report.h"

namespace hostos {

class HidTransport {
 public:
  using InputSink = std::function<void(const std::vector<std::uint8_t>& report)>;

  HidTransport() = default;
  ~HidTransport();
  HidTransport(const HidTransport&) = delete;
  HidTransport& operator=(const HidTransport&) = delete;

  // The first HID interface of the function below `pdo`. Fails (nothing kept open)
  // when the function has none, its descriptors cannot be read or decoded, or the
  // selection fails; Problem() says why.
  NTSTATUS Open(PDEVICE_OBJECT pdo, InputSink sink);
  // Stops the reader (its pending read cancelled) and deselects the interface.
  void Close();
  bool IsOpen() const { return pdo_ != nullptr; }
  const HidReportLayout& Layout() const { return layout_; }
  std::uint8_t InterfaceNumber() const { return interface_; }
  const std::string& Problem() const { return problem_; }

  // `report` starts with its id byte when the descriptor uses ids.
  NTSTATUS SetOutputReport(std::span<const std::uint8_t> report);
  NTSTATUS GetFeatureReport(std::uint8_t id, std::vector<std::uint8_t>* report);

 private:
  NTSTATUS Sync(PURB urb);
  NTSTATUS Descriptor(USHORT function, std::uint8_t type, std::uint16_t index, std::vector<std::uint8_t>* out);
  NTSTATUS Class(bool in, std::uint8_t request, std::uint16_t value, std::vector<std::uint8_t>* data);
  NTSTATUS Fail(NTSTATUS status, std::string why);
  void Read();

  std::mutex mu_;  // one class request at a time
  PDEVICE_OBJECT pdo_ = nullptr;
  std::uint8_t interface_ = 0;
  HidReportLayout layout_;
  std::string problem_;
  USBD_PIPE_HANDLE inPipe_ = nullptr;
  ULONG inLength_ = 0;
  InputSink sink_;

  // The reader's one IRP, its own (freed by it), cancelled by Close.
  std::mutex readMu_;
  PIRP readIrp_ = nullptr;
  bool reading_ = false;  // readIrp_ is down the stack
  bool stop_ = false;
  std::thread reader_;
  // The device left the bus (its read ended so): every request fails until reopened,
  // as a HID device's handle does once the device is gone.
  std::atomic<bool> gone_{false};
};

}  // namespace hostos
