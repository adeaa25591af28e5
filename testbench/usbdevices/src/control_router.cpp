/*
 * Answers USB control requests from registered handlers, lets injected replies take precedence,
 * and keeps a bounded log. Dispatch looks for a fault rule first, then a route, and stalls when
 * neither matches. One mutex guards rules, routes and log, but is released while a handler runs.
 */
#include "usbdevices/control_router.h"

namespace usbdevices {

// Unset fields match any value. Masks apply to both sides, so wValue 0x0100 under mask 0xFF00
// accepts 0x0102.
bool RequestMatch::Matches(const SetupPacket& s) const {
  if (bmRequestType && *bmRequestType != s.bmRequestType) return false;
  if (bRequest && *bRequest != s.bRequest) return false;
  if (wValue && (*wValue & valueMask) != (s.wValue & valueMask)) return false;
  if (wIndex && (*wIndex & indexMask) != (s.wIndex & indexMask)) return false;
  return true;
}

// Later routes win, because Dispatch searches from the newest back.
void ControlRouter::Route(const RequestMatch& match, ControlHandler handler) {
  std::lock_guard g(mu_);
  routes_.emplace_back(match, std::move(handler));
}

void ControlRouter::Fail(const RequestMatch& match, int times) {
  std::lock_guard g(mu_);
  rules_.push_back(Rule{match, ControlReply::Stall(), times});
}

// Rules are tried oldest first. A positive times is used up by one per match, zero disables the
// rule, and a negative one lasts until ClearFaults.
void ControlRouter::Answer(const RequestMatch& match, ControlReply reply, int times) {
  std::lock_guard g(mu_);
  rules_.push_back(Rule{match, std::move(reply), times});
}

void ControlRouter::ClearFaults() {
  std::lock_guard g(mu_);
  rules_.clear();
}

ControlReply ControlRouter::Dispatch(const SetupPacket& setup, std::span<const std::uint8_t> out) {
  LoggedRequest entry;
  entry.setup = setup;
  entry.outData.assign(out.begin(), out.end());
  std::optional<ControlReply> reply;
  ControlHandler handler;
  {
    std::lock_guard g(mu_);
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
      if (it->remaining == 0 || !it->match.Matches(setup)) continue;
      reply = it->reply;
      if (it->remaining > 0) --it->remaining;
      entry.injected = true;
      break;
    }
    if (!reply) {
      for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
        if (it->first.Matches(setup)) {
          handler = it->second;
          break;
        }
      }
    }
  }
  // Handlers run without the router's lock: they may read the log or add routes.
  if (!reply) reply = handler ? handler(setup, out) : ControlReply::Stall();
  entry.stalled = reply->stall;
  entry.inData = reply->data;
  // Logged after the handler returns, so concurrent requests appear in order of completion.
  std::lock_guard g(mu_);
  log_.push_back(std::move(entry));
  if (log_.size() > kLogLimit) log_.pop_front();
  return *reply;
}

std::vector<LoggedRequest> ControlRouter::Log() const {
  std::lock_guard g(mu_);
  return std::vector<LoggedRequest>(log_.begin(), log_.end());
}

// Counts only entries still held; the oldest fall out past kLogLimit.
std::size_t ControlRouter::Count(const RequestMatch& match) const {
  std::lock_guard g(mu_);
  std::size_t n = 0;
  for (const auto& e : log_) n += match.Matches(e.setup) ? 1 : 0;
  return n;
}

void ControlRouter::ClearLog() {
  std::lock_guard g(mu_);
  log_.clear();
}

}  // namespace usbdevices
