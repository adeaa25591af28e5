// Routes control requests to handlers by request type, request, value and index, keeps
// a log of the requests with their data (the last kLogLimit of them, so that a device
// in a long run does not grow with every request), and fails requests on demand.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/usb/device_model.h"

namespace usbdevices {

using platform::usb::ControlReply;
using platform::usb::SetupPacket;
using Bytes = std::vector<std::uint8_t>;

// Fields left empty match anything. valueMask/indexMask narrow the compare (for
// instance 0xFF00 to match the control selector or the entity id only).
struct RequestMatch {
  RequestMatch() = default;
  RequestMatch(std::optional<std::uint8_t> type, std::optional<std::uint8_t> request = std::nullopt,
               std::optional<std::uint16_t> value = std::nullopt, std::optional<std::uint16_t> index = std::nullopt)
      : bmRequestType(type), bRequest(request), wValue(value), wIndex(index) {}

  std::optional<std::uint8_t> bmRequestType;
  std::optional<std::uint8_t> bRequest;
  std::optional<std::uint16_t> wValue;
  std::optional<std::uint16_t> wIndex;
  std::uint16_t valueMask = 0xFFFF;
  std::uint16_t indexMask = 0xFFFF;

  bool Matches(const SetupPacket& s) const;
};

struct LoggedRequest {
  SetupPacket setup;
  Bytes outData;   // OUT data stage as the host sent it
  Bytes inData;    // IN data the device answered (before the host cut it to wLength)
  bool stalled = false;
  bool injected = false;  // answered by a Fail/Answer rule rather than a handler
};

using ControlHandler = std::function<ControlReply(const SetupPacket&, std::span<const std::uint8_t>)>;

class ControlRouter {
 public:
  // Handlers added later take precedence over earlier ones for the same request.
  void Route(const RequestMatch& match, ControlHandler handler);
  // Stall the next `times` matching requests (times < 0: all of them).
  void Fail(const RequestMatch& match, int times = -1);
  // Answer the next `times` matching requests with a fixed reply.
  void Answer(const RequestMatch& match, ControlReply reply, int times = -1);
  void ClearFaults();

  // Fault rules first, then handlers; no handler: STALL.
  ControlReply Dispatch(const SetupPacket& setup, std::span<const std::uint8_t> out);

  static constexpr std::size_t kLogLimit = 1 << 14;

  // The requests dispatched since the router was made or the log last cleared, oldest
  // first: the last kLogLimit of them.
  std::vector<LoggedRequest> Log() const;
  std::size_t Count(const RequestMatch& match) const;
  void ClearLog();

 private:
  struct Rule {
    RequestMatch match;
    ControlReply reply;
    int remaining;
  };
  mutable std::mutex mu_;
  std::vector<std::pair<RequestMatch, ControlHandler>> routes_;
  std::vector<Rule> rules_;
  std::deque<LoggedRequest> log_;
};

}  // namespace usbdevices
