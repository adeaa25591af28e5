// A bounds-checked reading of a configuration descriptor: its interfaces (every
// alternate setting), the descriptors that follow each, and their endpoints. Used by
// the device models to answer requests about their own descriptors; it never reads
// past the bytes it was given, whatever they hold.
#pragma once

#include <cstdint>
#include <vector>

namespace usbdevices {

struct DescriptorRef {
  const std::uint8_t* p = nullptr;
  std::uint8_t length = 0;
  std::uint8_t type() const { return length > 1 ? p[1] : 0; }
  std::uint8_t subtype() const { return length > 2 ? p[2] : 0; }
  std::uint8_t at(std::size_t i) const { return i < length ? p[i] : 0; }
  std::uint16_t u16(std::size_t i) const { return static_cast<std::uint16_t>(at(i) | (at(i + 1) << 8)); }
  std::uint32_t u24(std::size_t i) const { return at(i) | (at(i + 1) << 8) | (static_cast<std::uint32_t>(at(i + 2)) << 16); }
  std::uint32_t u32(std::size_t i) const { return u24(i) | (static_cast<std::uint32_t>(at(i + 3)) << 24); }
};

struct EndpointView {
  DescriptorRef descriptor;
  std::vector<DescriptorRef> classSpecific;  // CS_ENDPOINT descriptors after it
  std::uint8_t address() const { return descriptor.at(2); }
  std::uint8_t attributes() const { return descriptor.at(3); }
  std::uint16_t maxPacketSize() const { return descriptor.u16(4); }
  std::uint8_t interval() const { return descriptor.at(6); }
};

struct InterfaceView {
  DescriptorRef descriptor;
  std::vector<DescriptorRef> classSpecific;  // descriptors before the first endpoint
  std::vector<EndpointView> endpoints;
  std::uint8_t number() const { return descriptor.at(2); }
  std::uint8_t alternate() const { return descriptor.at(3); }
  std::uint8_t interfaceClass() const { return descriptor.at(5); }
  std::uint8_t subClass() const { return descriptor.at(6); }
  std::uint8_t protocol() const { return descriptor.at(7); }
};

class ConfigView {
 public:
  ConfigView() = default;
  explicit ConfigView(const std::vector<std::uint8_t>& bytes);

  std::uint8_t configurationValue() const { return value_; }
  const std::vector<InterfaceView>& interfaces() const { return interfaces_; }
  const InterfaceView* Find(std::uint8_t number, std::uint8_t alternate) const;
  const InterfaceView* FindFirst(std::uint8_t cls, std::uint8_t subclass) const;
  // The audio-control interface of the audio function: the first that describes
  // terminals or units (a MIDI function may carry a bare header of its own ahead of
  // it), else the first audio-control interface.
  const InterfaceView* FindAudioControl() const;
  // The interface (alternate 0 if present) an endpoint address is declared in.
  const EndpointView* FindEndpoint(std::uint8_t number, std::uint8_t alternate, std::uint8_t address) const;

 private:
  std::uint8_t value_ = 0;
  std::vector<InterfaceView> interfaces_;
};

}  // namespace usbdevices
