// The composite split: which interfaces make a function, and the configuration
// descriptor a function's driver reads. Plain byte walks, bounded by what the device
// sent: a descriptor whose bLength is below 2 or runs past the end ends the walk.
#include "platform/usb/composite.h"

#include <algorithm>

namespace platform::usb {

namespace {

// Descriptor types, compared with byte 1 of a descriptor.
constexpr std::uint8_t kDeviceDescriptor = 1;
constexpr std::uint8_t kConfigurationDescriptor = 2;
constexpr std::uint8_t kInterfaceDescriptor = 4;
constexpr std::uint8_t kAssociationDescriptor = 0x0B;
constexpr std::uint8_t kCsInterface = 0x24;
// The audio values belong to different fields although some are equal: the class is compared with
// byte 5 of an interface descriptor, the subclass with byte 6, and kAcHeader with byte 2 of a
// class-specific descriptor.
constexpr std::uint8_t kAudioClass = 1;
constexpr std::uint8_t kAudioControl = 1;
constexpr std::uint8_t kAudioStreaming = 2;
constexpr std::uint8_t kAcHeader = 1;

// Calls `visit(descriptor, length)` for each whole descriptor after the header.
template <class F>
void Walk(Descriptors c, F visit) {
  if (c.size() < 9 || c[1] != kConfigurationDescriptor) return;
  // The total length is little-endian and capped by the bytes at hand: 0x20, 0x01 means 288, but
  // with 200 bytes received the walk ends at 200.
  std::size_t total = std::min<std::size_t>(c.size(), c[2] | (c[3] << 8));
  // A header that claims fewer than 9 bytes is still skipped as 9. The loop condition makes the
  // length and type bytes readable, so a visitor may read d[0] and d[1] freely but must check
  // length before going further.
  for (std::size_t at = c[0] < 9 ? 9 : c[0]; at + 2 <= total;) {
    const std::size_t length = c[at];
    // A length of 0 would keep the walk in place for ever.
    if (length < 2 || at + length > total) return;
    visit(c.data() + at, length);
    at += length;
  }
}

// One record per interface number; the class fields come from the first descriptor with that
// number, and later alternate settings do not change them.
struct Interface {
  std::uint8_t number, cls, subclass, protocol;
  std::vector<std::uint8_t> listed;  // an audio-control header's streaming interfaces
};

// Lists the interfaces in order of first appearance. While walking, current points to the
// audio-control interface whose header may still follow, and is null otherwise.
std::vector<Interface> Interfaces(Descriptors c) {
  std::vector<Interface> out;
  Interface* current = nullptr;
  Walk(c, [&](const std::uint8_t* d, std::size_t length) {
    if (d[1] == kInterfaceDescriptor && length >= 9) {
      auto it = std::find_if(out.begin(), out.end(), [&](const Interface& i) { return i.number == d[2]; });
      if (it == out.end()) {
        out.push_back({d[2], d[5], d[6], d[7], {}});
        // Adding an element can move the vector's storage, so the pointer is taken afresh after
        // each push_back.
        current = &out.back();
      } else {
        current = &*it;
      }
      // Only a UAC 1.0 header lists its streaming interfaces (UAC 2.0 functions come
      // with an association).
      if (current->cls != kAudioClass || current->subclass != kAudioControl || current->protocol != 0) current = nullptr;
    } else if (d[1] == kInterfaceDescriptor) {
      // Without this, a header after a truncated interface descriptor would be credited to the
      // interface before it.
      current = nullptr;
    } else if (current && d[1] == kCsInterface && length >= 8 && d[2] == kAcHeader && current->listed.empty()) {
      // UAC 1.0 header: bInCollection at 7, the interface numbers after it.
      for (std::size_t k = 0; k < d[7] && 8 + k < length; ++k) current->listed.push_back(d[8 + k]);
    }
  });
  return out;
}

}  // namespace

// The device class must be 0 or the triple EF/02/01 used with interface associations, and there
// must be exactly one configuration. The interface count in the header is not enough: the walk
// must also find two different interface numbers.
bool IsComposite(Descriptors device, Descriptors configuration) {
  if (device.size() < 18 || device[1] != kDeviceDescriptor || configuration.size() < 9) return false;
  const bool classOk = device[4] == 0 || (device[4] == 0xEF && device[5] == 0x02 && device[6] == 0x01);
  return classOk && device[17] == 1 && configuration[4] > 1 && Interfaces(configuration).size() > 1;
}

// Puts each interface found into exactly one function. Functions are ordered by the interface that
// first led to them, and the numbers inside each are sorted.
std::vector<std::vector<std::uint8_t>> CompositeFunctions(Descriptors configuration) {
  struct Association {
    std::uint8_t first, count;
  };
  std::vector<Association> associations;
  Walk(configuration, [&](const std::uint8_t* d, std::size_t length) {
    if (d[1] == kAssociationDescriptor && length >= 8) associations.push_back({d[2], d[3]});
  });
  const auto interfaces = Interfaces(configuration);
  auto exists = [&](std::uint8_t n) {
    return std::any_of(interfaces.begin(), interfaces.end(), [&](const Interface& i) { return i.number == n; });
  };
  std::vector<std::uint8_t> assigned;
  auto taken = [&](std::uint8_t n) { return std::find(assigned.begin(), assigned.end(), n) != assigned.end(); };
  std::vector<std::vector<std::uint8_t>> functions;
  for (const Interface& i : interfaces) {
    if (taken(i.number)) continue;
    std::vector<std::uint8_t> function;
    auto add = [&](std::uint8_t n) {
      // An association or audio header may name an interface that is absent or already placed, and
      // such a number is dropped.
      if (exists(n) && !taken(n)) {
        function.push_back(n);
        assigned.push_back(n);
      }
    };
    auto association = std::find_if(associations.begin(), associations.end(), [&](const Association& a) {
      // The lower bound is tested before the subtraction. First 2 with count 3 claims interfaces
      // 2, 3 and 4; a count of 0 claims none.
      return a.count > 0 && i.number >= a.first && i.number - a.first < a.count;
    });
    if (association != associations.end()) {
      // The counter is wider than a byte so that it cannot wrap: first 254 with count 5 yields 254
      // and 255 and then stops.
      for (unsigned n = association->first; n < unsigned(association->first) + association->count && n < 256; ++n)
        add(static_cast<std::uint8_t>(n));
    } else {
      // Without an association an interface stands alone, unless it is an audio control with a
      // list: interface 0 listing 1 and 2 gives {0, 1, 2}.
      add(i.number);
      if (i.cls == kAudioClass && i.subclass == kAudioControl) {
        for (std::uint8_t n : i.listed) {
          // Only interfaces no association claims join the header's function.
          const bool associated = std::any_of(associations.begin(), associations.end(), [&](const Association& a) {
            return n >= a.first && n - a.first < a.count;
          });
          if (!associated) add(n);
        }
      }
    }
    std::sort(function.begin(), function.end());
    functions.push_back(std::move(function));
  }
  return functions;
}

// Returns an index, not an interface number. The result is 0 when no function has an audio
// interface, and also for an empty list, so a caller must make sure the list has an element before
// using it.
std::size_t AudioFunction(Descriptors configuration, const std::vector<std::vector<std::uint8_t>>& functions) {
  const auto interfaces = Interfaces(configuration);
  auto holds = [&](const std::vector<std::uint8_t>& f, bool streaming) {
    return std::any_of(interfaces.begin(), interfaces.end(), [&](const Interface& i) {
      return std::find(f.begin(), f.end(), i.number) != f.end() && i.cls == kAudioClass &&
             (!streaming || i.subclass == kAudioStreaming);
    });
  };
  // All functions are searched for a streaming interface before a control-only one is accepted: if
  // function 0 has just audio control and function 1 has streaming, the result is 1.
  for (bool streaming : {true, false})
    for (std::size_t k = 0; k < functions.size(); ++k)
      if (holds(functions[k], streaming)) return k;
  return 0;
}

std::vector<std::uint8_t> FunctionConfiguration(Descriptors configuration, const std::vector<std::uint8_t>& interfaces) {
  if (configuration.size() < 9 || configuration[1] != kConfigurationDescriptor) {
    return std::vector<std::uint8_t>(configuration.begin(), configuration.end());
  }
  std::vector<std::uint8_t> out(configuration.begin(), configuration.begin() + 9);
  auto mine = [&](std::uint8_t n) { return std::find(interfaces.begin(), interfaces.end(), n) != interfaces.end(); };
  // Descriptors ahead of the first association or interface belong to no function and are left
  // out.
  bool keep = false;
  Walk(configuration, [&](const std::uint8_t* d, std::size_t length) {
    // The flag carries over to the descriptors that follow, so class-specific and endpoint
    // descriptors share the fate of their interface. An association is judged by its first
    // interface.
    if (d[1] == kAssociationDescriptor) keep = length >= 3 && mine(d[2]);
    if (d[1] == kInterfaceDescriptor) keep = length >= 3 && mine(d[2]);
    if (keep) out.insert(out.end(), d, d + length);
  });
  // Only 9 header bytes were copied, so the length is set to match even if the device's header was
  // longer. The total length and interface count are then rewritten for the reduced set.
  out[0] = 9;
  out[2] = static_cast<std::uint8_t>(out.size());
  out[3] = static_cast<std::uint8_t>(out.size() >> 8);
  // This counts interface numbers, so several alternate settings of one interface count once.
  out[4] = static_cast<std::uint8_t>(interfaces.size());
  return out;
}

}  // namespace platform::usb
