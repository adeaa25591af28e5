// Test API of the virtual USB host controller: the bus driver below a USB client
// driver. It owns the physical device object (PDO) a device model is plugged in as,
// answers the internal device controls (submit URB, port status, reset and cycle
// port, idle notification) and the USBDI bus interface query, and carries URBs to
// the device model: control transfers on a host thread, isochronous transfers frame
// by frame on the process clock, interrupt and bulk IN when the model has data.
// Completions run on the controller's completion thread at DISPATCH_LEVEL.
#pragma once

#include <wdm.h>

#include <usb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/usb/device_model.h"

namespace platform::usb {

// Which URBs a fault applies to. Empty fields match anything; the setup fields
// match control transfers only, the endpoint field pipe transfers only.
struct UrbMatch {
  std::optional<USHORT> function;
  std::optional<std::uint8_t> endpoint;
  std::optional<std::uint8_t> bmRequestType;
  std::optional<std::uint8_t> bRequest;
  std::optional<std::uint16_t> wValue;
  std::optional<std::uint16_t> wIndex;
};

enum class FaultKind {
  kFail,           // completes (asynchronously) with irpStatus and urbStatus
  kReject,         // the send itself fails: completed inside IoCallDriver with irpStatus
  kNeverComplete,  // stays pending until cancelled, aborted or the device is unplugged
  kLate,           // carried out, completed `delay` later on the clock
  kStall,          // a control transfer the device stalls (USBD_STATUS_STALL_PID)
};

struct Fault {
  UrbMatch match;
  FaultKind kind = FaultKind::kFail;
  NTSTATUS irpStatus = STATUS_UNSUCCESSFUL;
  USBD_STATUS urbStatus = USBD_STATUS_DEV_NOT_RESPONDING;
  clock::Nanos delay = 0;
  int skip = 0;   // matching URBs let through first
  int count = 1;  // URBs affected, < 0: all of them
};

struct UrbRecord {
  USHORT function = 0;
  std::uint8_t endpoint = 0;  // 0 for the default pipe
  SetupPacket setup;          // control transfers
  ULONG transferFlags = 0;
  ULONG transferLength = 0;
  ULONG startFrame = 0;       // isochronous: the frame actually scheduled
  ULONG packets = 0;
  NTSTATUS irpStatus = STATUS_PENDING;  // as completed (STATUS_PENDING while outstanding)
  USBD_STATUS urbStatus = USBD_STATUS_PENDING;
};

struct HostControllerOptions {
  std::u16string instancePath = u"USB\\VID_0000&PID_0000\\1";  // replaced from the device descriptor
  bool immediateControlCompletion = false;  // control URBs complete inside IoCallDriver
  std::uint32_t asapLatencyFrames = 2;      // first ASAP transfer starts this many frames ahead
  std::uint32_t frameBase = 0x1000;         // frame number at clock time 0
  // The generic parent's split of composite devices (composite.h), as Windows does it.
  // A fixture whose device is meant as one function but lacks the association or
  // header that says so turns it off, and then sees the whole device.
  bool compositeParent = true;
};

class HostController {
 public:
  explicit HostController(HostControllerOptions options = {});
  ~HostController();
  HostController(const HostController&) = delete;
  HostController& operator=(const HostController&) = delete;

  // Plugs a model in (the host does not own it) and returns the PDO a function driver
  // attaches to. One device per controller. A composite device (composite.h) is split
  // as the generic parent splits it, and the PDO is the child of the function an audio
  // driver is matched to: its driver sees and touches only that function.
  PDEVICE_OBJECT Plug(DeviceModel* model);
  // Whether the plugged device is split, and the interfaces of the PDO's function.
  bool Composite() const;
  std::vector<std::uint8_t> FunctionInterfaces() const;
  // The PDO of the function holding an interface of a split device: the PDO above for
  // the audio function, else a sibling child of the parent, made on first ask and
  // kept with the controller (its driver, as another function's, sees only that
  // function). Null when the device is not split or has no such interface.
  PDEVICE_OBJECT FunctionPdo(std::uint8_t interfaceNumber);
  // Surprise removal: pending and new transfers fail with STATUS_DEVICE_NOT_CONNECTED
  // (USBD_STATUS_DEVICE_GONE) and the port answers not connected. The PDO stays until
  // the controller is destroyed.
  void Unplug();
  bool Connected() const;
  PDEVICE_OBJECT Pdo() const;

  // The bus frame counter (1 ms frames), following the process clock.
  ULONG CurrentFrame() const;

  void SetImmediateControlCompletion(bool immediate);
  void InjectFault(const Fault& fault);
  void ClearFaults();
  // Status of packet `packetIndex` of the next `transfers` isochronous transfers on an
  // endpoint (the packet carries no data).
  void InjectPacketStatus(std::uint8_t endpoint, ULONG packetIndex, USBD_STATUS status, int transfers = 1);
  // The next isochronous transfer's submission is held up for `delay` of virtual time
  // after the bus has chosen its frames and before it returns, as a sender preempted
  // inside the bus driver while the frame clock runs on. Virtual clock only; the test
  // calls it with no other thread advancing the clock.
  void DelayNextIsoSubmission(clock::Nanos delay);
  // IOCTL_INTERNAL_USB_GET_PORT_STATUS answers `status` for the next `count` requests.
  void FailPortStatus(NTSTATUS status, int count = 1);
  void FailQueryBusTime(bool fail);

  // Transfers outstanding on an endpoint's pipe (0: the default pipe), and overall.
  std::size_t InFlight(std::uint8_t endpoint) const;
  std::size_t InFlightTotal() const;
  // The URBs submitted, oldest first: the last 65,536 since the controller was made or
  // the log last cleared.
  std::vector<UrbRecord> Urbs() const;
  void ClearUrbLog();
  int PortResets() const;
  int PortCycles() const;
  int BusInterfaceReferences() const;  // references taken minus released

  // Selective suspend: whether an idle request is pending; calls its callback on a
  // worker thread at PASSIVE_LEVEL (as the hub does when the bus may sleep); completes
  // it with a status.
  bool IdleRequestPending() const;
  bool InvokeIdleCallback();
  bool CompleteIdleRequest(NTSTATUS status);

  // Waits until the controller's threads have finished the work handed to them.
  void Quiesce();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::usb
