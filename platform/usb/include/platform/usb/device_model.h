// The boundary between the virtual host controller and a simulated USB device.
//
// The host controller owns the bus: it schedules frames on the process clock,
// carries control transfers, and moves isochronous, interrupt and bulk data. A
// device model only answers what arrives at its endpoints. The interface is plain
// C++ so that device models (testbench/usbdevices) need no kernel headers.
//
// Threads: the host calls a model from its own threads (control worker, frame
// scheduler, completion thread), one call at a time per model. A model may call
// HostPort::EndpointReady from any thread; the call only posts work and returns.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::usb {

enum class Speed { kFull, kHigh };

// The 8-byte setup stage of a control transfer.
struct SetupPacket {
  std::uint8_t bmRequestType = 0;
  std::uint8_t bRequest = 0;
  std::uint16_t wValue = 0;
  std::uint16_t wIndex = 0;
  std::uint16_t wLength = 0;

  bool IsIn() const { return (bmRequestType & 0x80) != 0; }
  std::uint8_t Type() const { return (bmRequestType >> 5) & 3; }       // 0 standard, 1 class, 2 vendor
  std::uint8_t Recipient() const { return bmRequestType & 0x1F; }      // 0 device, 1 interface, 2 endpoint, 3 other
};

// How the device ends a control transfer: data stage then ACK, or a STALL.
struct ControlReply {
  bool stall = false;
  std::vector<std::uint8_t> data;  // IN data; the host sends at most wLength of it

  static ControlReply Ack(std::vector<std::uint8_t> bytes = {}) { return ControlReply{false, std::move(bytes)}; }
  static ControlReply Stall() { return ControlReply{true, {}}; }
};

// One isochronous IN packet as the device answers it. `status` is a USBD status
// the host copies into the packet descriptor (0: success).
struct IsoInPacket {
  std::vector<std::uint8_t> data;
  std::int32_t status = 0;
};

// What the host offers the model.
class HostPort {
 public:
  virtual ~HostPort() = default;
  // The model has data for an interrupt or bulk IN endpoint (address with bit 7).
  virtual void EndpointReady(std::uint8_t endpointAddress) = 0;
};

class DeviceModel {
 public:
  virtual ~DeviceModel() = default;

  virtual Speed GetSpeed() const = 0;

  // A control transfer on the default pipe. `out` holds the OUT data stage.
  virtual ControlReply Control(const SetupPacket& setup, std::span<const std::uint8_t> out) = 0;

  // Isochronous data, one call per packet in frame order. `microframe` is 0 at full
  // speed and 0..7 at high speed. An IN packet is what the device sends, up to
  // `maxLength`, the endpoint's bytes per service interval; the host does not tell
  // the device how much room its buffer has, and a packet larger than the host's
  // slot is lost (an overrun).
  virtual void IsoOut(std::uint8_t endpointAddress, std::uint32_t frame, std::uint32_t microframe,
                      std::span<const std::uint8_t> payload) = 0;
  virtual IsoInPacket IsoIn(std::uint8_t endpointAddress, std::uint32_t frame, std::uint32_t microframe,
                            std::uint32_t maxLength) = 0;

  // Interrupt or bulk IN: one packet when the endpoint has data, of at most
  // `maxPacket` (the endpoint's packet size), nothing while it would NAK. An empty
  // vector is a zero-length packet. The host polls again after a full-size packet
  // until the transfer's buffer is full; a packet larger than the room left in the
  // buffer is babble.
  virtual std::optional<std::vector<std::uint8_t>> PollIn(std::uint8_t endpointAddress, std::uint32_t maxPacket) = 0;
  // Interrupt or bulk OUT; false stalls the endpoint.
  virtual bool DataOut(std::uint8_t endpointAddress, std::span<const std::uint8_t> data) = 0;

  // The host plugs the model in (port) or unplugs it (nullptr).
  virtual void Attach(HostPort* port) = 0;
  // The port was reset or cycled: the device returns to its unconfigured state.
  virtual void BusReset() = 0;
};

}  // namespace platform::usb
