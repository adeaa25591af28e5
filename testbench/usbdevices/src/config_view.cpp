/*
 * Parses a raw USB configuration descriptor into a list of interface settings with their endpoints
 * and class-specific descriptors. The constructor makes one pass and attaches what it keeps to the
 * latest interface or endpoint; the finders then search that list in order. They return null or a
 * pointer into the view's own list, so a result must not outlive the view.
 */
#include "usbdevices/config_view.h"

#include <algorithm>

namespace usbdevices {

ConfigView::ConfigView(const std::vector<std::uint8_t>& bytes) {
  std::size_t total = bytes.size();
  // The declared total may shorten the walk but not extend it: 60 bytes that claim 500 are read as
  // 60.
  if (total >= 4) total = std::min<std::size_t>(total, bytes[2] | (bytes[3] << 8));
  if (total >= 6) value_ = bytes[5];
  std::size_t pos = 0;
  while (pos + 2 <= total) {
    std::uint8_t length = bytes[pos];
    // A length of 0 would stall the walk, so parsing stops here and keeps what it has.
    if (length < 2 || pos + length > total) break;
    DescriptorRef d{bytes.data() + pos, length};
    pos += length;
    if (d.type() == 0x04 && length >= 9) {
      interfaces_.push_back(InterfaceView{d, {}, {}});
    } else if (interfaces_.empty()) {
      continue;
    } else if (d.type() == 0x05 && length >= 7) {
      interfaces_.back().endpoints.push_back(EndpointView{d, {}});
    } else if (d.type() == 0x25 && !interfaces_.back().endpoints.empty()) {
      interfaces_.back().endpoints.back().classSpecific.push_back(d);
    } else if (interfaces_.back().endpoints.empty()) {
      interfaces_.back().classSpecific.push_back(d);
    }
  }
}

const InterfaceView* ConfigView::Find(std::uint8_t number, std::uint8_t alternate) const {
  for (const auto& i : interfaces_) {
    if (i.number() == number && i.alternate() == alternate) return &i;
  }
  return nullptr;
}

const InterfaceView* ConfigView::FindFirst(std::uint8_t cls, std::uint8_t subclass) const {
  for (const auto& i : interfaces_) {
    if (i.interfaceClass() == cls && i.subClass() == subclass) return &i;
  }
  return nullptr;
}

// Prefers an audio-control interface that describes more than its header (subtype 1), else takes
// the first one.
const InterfaceView* ConfigView::FindAudioControl() const {
  for (const auto& i : interfaces_) {
    if (i.interfaceClass() != 1 || i.subClass() != 1) continue;
    for (const auto& d : i.classSpecific) {
      if (d.type() == 0x24 && d.subtype() != 1) return &i;
    }
  }
  return FindFirst(1, 1);
}

const EndpointView* ConfigView::FindEndpoint(std::uint8_t number, std::uint8_t alternate,
                                             std::uint8_t address) const {
  const InterfaceView* i = Find(number, alternate);
  if (i == nullptr) return nullptr;
  for (const auto& e : i->endpoints) {
    if (e.address() == address) return &e;
  }
  return nullptr;
}

}  // namespace usbdevices
