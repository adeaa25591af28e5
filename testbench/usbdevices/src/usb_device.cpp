/*
 * Plays one USB device towards a simulated host: control requests go through a router to handlers
 * that read or change the state kept here, and data goes to the handler of its endpoint address.
 * The chosen configuration and alternate settings decide which endpoints are active. mu_ guards
 * that state and is taken twice by one thread in places, so it must be recursive. portMu_ guards
 * the host port and is taken after mu_ where both are held. Stream and data handlers are called
 * once these methods have released mu_.
 */
#include "usbdevices/usb_device.h"

#include "usbdevices/descriptor_builder.h"
#include "usbdevices/uac.h"

namespace usbdevices {

using platform::usb::HostPort;
using platform::usb::IsoInPacket;
using platform::usb::Speed;

// The routes capture this, so the device must stay at one address for as long as it lives.
UsbDevice::UsbDevice(Speed speed, Bytes deviceDescriptor, std::vector<Bytes> configurations)
    : speed_(speed), device_(std::move(deviceDescriptor)), configurations_(std::move(configurations)) {
  RouteStandardRequests();
  RouteVendorRegisters();
}

UsbDevice::~UsbDevice() = default;

// The vendor id is in bytes 8 and 9 of the device descriptor, the product id in 10 and 11. A
// descriptor too short to hold them gives 0.
std::uint16_t UsbDevice::VendorId() const { return device_.size() >= 10 ? GetU16(&device_[8]) : 0; }
std::uint16_t UsbDevice::ProductId() const { return device_.size() >= 12 ? GetU16(&device_[10]) : 0; }

// Replaces any string at that index. Text stored at index 0 doesn't reach the host, because
// GetDescriptor answers index 0 with the language list.
void UsbDevice::SetString(std::uint8_t index, const std::u16string& text) {
  std::lock_guard g(mu_);
  strings_[index] = StringDescriptor(text);
}

void UsbDevice::SetRawString(std::uint8_t index, Bytes descriptor) {
  std::lock_guard g(mu_);
  strings_[index] = std::move(descriptor);
}

void UsbDevice::RemoveString(std::uint8_t index) {
  std::lock_guard g(mu_);
  strings_.erase(index);
}

void UsbDevice::SetLanguages(std::vector<std::uint16_t> languages) {
  std::lock_guard g(mu_);
  languages_ = std::move(languages);
}

void UsbDevice::SetDeviceQualifier(Bytes descriptor) {
  std::lock_guard g(mu_);
  qualifier_ = std::move(descriptor);
}

RegisterTable& UsbDevice::Registers() { return registers_; }

std::uint8_t UsbDevice::Register(std::uint16_t address) const {
  std::lock_guard g(mu_);
  auto it = registers_.values.find(address);
  return it == registers_.values.end() ? 0 : it->second;
}

void UsbDevice::SetRegister(std::uint16_t address, std::uint8_t value) {
  std::lock_guard g(mu_);
  registers_.values[address] = value;
}

// Replaces any handler at the address. On an attached device the notifier is set here, since
// Attach has already gone through its list; otherwise Attach sets it later.
void UsbDevice::AddEndpoint(std::uint8_t address, std::shared_ptr<DataEndpoint> handler) {
  std::lock_guard g(mu_);
  endpoints_[address] = handler;
  std::lock_guard p(portMu_);
  if (port_ != nullptr) {
    handler->SetNotifier([this, address] {
      // Holding portMu_ during the call keeps Attach from changing the port until EndpointReady
      // returns.
      std::lock_guard pl(portMu_);
      if (port_ != nullptr) port_->EndpointReady(address);
    });
  }
}

std::shared_ptr<DataEndpoint> UsbDevice::EndpointHandler(std::uint8_t address) const {
  std::lock_guard g(mu_);
  auto it = endpoints_.find(address);
  return it == endpoints_.end() ? nullptr : it->second;
}

std::uint8_t UsbDevice::Configuration() const {
  std::lock_guard g(mu_);
  return configuration_;
}

// An interface without an entry is in alternate 0, so clearing alternates_ resets them all.
std::uint8_t UsbDevice::AlternateSetting(std::uint8_t interfaceNumber) const {
  std::lock_guard g(mu_);
  auto it = alternates_.find(interfaceNumber);
  return it == alternates_.end() ? 0 : it->second;
}

bool UsbDevice::EndpointHalted(std::uint8_t address) const {
  std::lock_guard g(mu_);
  return halted_.count(address) != 0;
}

bool UsbDevice::Attached() const {
  std::lock_guard p(portMu_);
  return port_ != nullptr;
}

// ---------------------------------------------------------------------------
// Standard requests

void UsbDevice::RouteStandardRequests() {
  router_.Route({0x80, kReqGetDescriptor}, [this](const SetupPacket& s, auto) { return GetDescriptor(s); });
  router_.Route({0x00, kReqSetAddress}, [](const SetupPacket&, auto) { return ControlReply::Ack(); });
  router_.Route({0x00, kReqSetConfiguration},
                [this](const SetupPacket& s, auto) { return SetConfiguration(static_cast<std::uint8_t>(s.wValue)); });
  router_.Route({0x80, kReqGetConfiguration}, [this](const SetupPacket&, auto) {
    std::lock_guard g(mu_);
    return ControlReply::Ack({configuration_});
  });
  router_.Route({0x01, kReqSetInterface}, [this](const SetupPacket& s, auto) {
    return SetInterface(static_cast<std::uint8_t>(s.wIndex), static_cast<std::uint8_t>(s.wValue));
  });
  router_.Route({0x81, kReqGetInterface}, [this](const SetupPacket& s, auto) {
    std::lock_guard g(mu_);
    // An unconfigured device has no interfaces to report on, so it stalls. AlternateSetting below
    // takes mu_ a second time.
    if (configuration_ == 0 || view_.Find(static_cast<std::uint8_t>(s.wIndex), 0) == nullptr) {
      return ControlReply::Stall();
    }
    return ControlReply::Ack({AlternateSetting(static_cast<std::uint8_t>(s.wIndex))});
  });
  // The reply is two bytes, low byte first. Device and interface status are 0 here; for an
  // endpoint, bit 0 tells whether it is halted.
  for (std::uint8_t type : {0x80, 0x81, 0x82}) {
    router_.Route({type, kReqGetStatus}, [this, type](const SetupPacket& s, auto) {
      std::lock_guard g(mu_);
      std::uint8_t status = 0;
      if (type == 0x82) status = halted_.count(static_cast<std::uint8_t>(s.wIndex)) ? 1 : 0;
      return ControlReply::Ack({status, 0});
    });
  }
  for (std::uint8_t request : {kReqClearFeature, kReqSetFeature}) {
    router_.Route({0x02, request}, [this, request](const SetupPacket& s, auto) {
      if (s.wValue != 0) return ControlReply::Stall();  // only ENDPOINT_HALT
      std::lock_guard g(mu_);
      // The address keeps its direction bit, so 0x01 and 0x81 halt separately.
      auto address = static_cast<std::uint8_t>(s.wIndex);
      if (request == kReqSetFeature) {
        halted_.insert(address);
      } else {
        halted_.erase(address);
      }
      return ControlReply::Ack();
    });
    router_.Route({0x00, request}, [](const SetupPacket&, auto) { return ControlReply::Ack(); });
  }
}

// wValue holds the type in its high byte and the index in its low byte. The whole descriptor is
// returned without a cut to wLength, and the language in wIndex plays no part in choosing a
// string. An unknown type or index stalls.
ControlReply UsbDevice::GetDescriptor(const SetupPacket& s) {
  std::lock_guard g(mu_);
  auto type = static_cast<std::uint8_t>(s.wValue >> 8);
  auto index = static_cast<std::uint8_t>(s.wValue);
  switch (type) {
    case kDescDevice:
      return ControlReply::Ack(device_);
    case kDescConfiguration:
      if (index >= configurations_.size()) return ControlReply::Stall();
      return ControlReply::Ack(configurations_[index]);
    case kDescString: {
      if (index == 0) return ControlReply::Ack(LanguageDescriptor(languages_));
      auto it = strings_.find(index);
      if (it == strings_.end()) return ControlReply::Stall();
      return ControlReply::Ack(it->second);
    }
    case kDescDeviceQualifier:
      if (qualifier_.empty()) return ControlReply::Stall();
      return ControlReply::Ack(qualifier_);
    default:
      return ControlReply::Stall();
  }
}

// Value 0 means unconfigured. Other values are compared with byte 5 of each configuration, its
// bConfigurationValue, which need not equal its position in the list; the first match wins.
ControlReply UsbDevice::SetConfiguration(std::uint8_t value) {
  std::vector<std::uint8_t> interfaces;
  {
    std::lock_guard g(mu_);
    if (value != 0) {
      const Bytes* chosen = nullptr;
      for (const auto& c : configurations_) {
        if (c.size() >= 6 && c[5] == value) {
          chosen = &c;
          break;
        }
      }
      // Stalls before anything has changed, so an unknown value leaves the current configuration
      // in place.
      if (chosen == nullptr) return ControlReply::Stall();
      for (const auto& i : view_.interfaces()) interfaces.push_back(i.number());
      view_ = ConfigView(*chosen);
    } else {
      for (const auto& i : view_.interfaces()) interfaces.push_back(i.number());
      view_ = ConfigView();
    }
    configuration_ = value;
    // Every interface starts again in alternate 0 with no endpoint halted, even when the same
    // configuration is chosen again.
    alternates_.clear();
    halted_.clear();
    for (const auto& i : view_.interfaces()) interfaces.push_back(i.number());
  }
  for (auto i : interfaces) RestartStreams(i);
  OnSetConfiguration(value);
  return ControlReply::Ack();
}

// An alternate that the configuration lacks stalls with nothing changed. Otherwise halts are
// cleared on the endpoints of all the interface's alternates, also when the current alternate is
// selected again.
ControlReply UsbDevice::SetInterface(std::uint8_t interfaceNumber, std::uint8_t alternate) {
  {
    std::lock_guard g(mu_);
    if (configuration_ == 0 || view_.Find(interfaceNumber, alternate) == nullptr) return ControlReply::Stall();
    alternates_[interfaceNumber] = alternate;
    for (const auto& i : view_.interfaces()) {
      if (i.number() != interfaceNumber) continue;
      for (const auto& e : i.endpoints) halted_.erase(e.address());
    }
  }
  RestartStreams(interfaceNumber);
  OnSetInterface(interfaceNumber, alternate);
  return ControlReply::Ack();
}

// Sorts the handlers under the lock and calls them after it; the shared pointers keep them alive
// in between. Stops go first because alternates can share an address: MakeUac2's render endpoint
// is in alternates 1 to 9, so choosing 3 lists its handler eight times to stop and once to start,
// and it must end up started.
void UsbDevice::RestartStreams(std::uint8_t interfaceNumber) {
  std::vector<std::shared_ptr<DataEndpoint>> stop;
  std::vector<std::tuple<std::shared_ptr<DataEndpoint>, PcmFormat, std::uint32_t>> start;
  {
    std::lock_guard g(mu_);
    std::uint8_t alt = AlternateSetting(interfaceNumber);
    for (const auto& i : view_.interfaces()) {
      if (i.number() != interfaceNumber) continue;
      for (const auto& e : i.endpoints) {
        auto h = endpoints_.find(e.address());
        if (h == endpoints_.end()) continue;
        if (i.alternate() == alt && configuration_ != 0) {
          start.emplace_back(h->second, StreamFormat(interfaceNumber, alt), PacketsPerSecond(e));
        } else {
          stop.push_back(h->second);
        }
      }
    }
  }
  for (auto& h : stop) h->OnStreamStop();
  for (auto& [h, f, pps] : start) h->OnStreamStart(f, pps);
}

// For isochronous and high-speed endpoints the interval is an exponent: 4 at high speed gives 8000
// >> 3, 1000 packets per second. A full-speed interrupt interval of 10 gives 1000 / 10, 100.
// Interval 0 counts as 1, and the floor of 1 keeps 8000 >> 15 from giving 0.
std::uint32_t UsbDevice::PacketsPerSecond(const EndpointView& e) const {
  std::uint8_t interval = e.interval() == 0 ? 1 : e.interval();
  bool periodicPowerOfTwo = (e.attributes() & 3) == kEpIsochronous || speed_ == Speed::kHigh;
  if (!periodicPowerOfTwo) return 1000 / interval;  // full-speed interrupt: bInterval in frames
  std::uint32_t exponent = std::min<std::uint32_t>(interval - 1, 15);
  std::uint32_t base = speed_ == Speed::kHigh ? 8000 : 1000;
  return std::max<std::uint32_t>(1, base >> exponent);
}

// Offsets differ by class version. UAC 2.0 has the channels in the general descriptor and the
// sample size in the format descriptor; its rate belongs to the clock, so rate keeps its default
// here. The length tests keep each read inside its descriptor, and an unknown alternate returns
// the defaults.
PcmFormat UsbDevice::StreamFormat(std::uint8_t interfaceNumber, std::uint8_t alternate) const {
  PcmFormat f;
  const InterfaceView* i = view_.Find(interfaceNumber, alternate);
  if (i == nullptr) return f;
  bool uac2 = i->protocol() == kProtocolUac2;
  for (const auto& d : i->classSpecific) {
    if (d.type() != kDescCsInterface) continue;
    if (uac2 && d.subtype() == kAsGeneral && d.length >= 16) {
      f.channels = d.at(10);
    } else if (uac2 && d.subtype() == kAsFormatType && d.length >= 6) {
      f.subslotBytes = d.at(4);
      f.validBits = d.at(5);
    } else if (!uac2 && d.subtype() == kAsFormatType && d.length >= 8) {
      f.channels = d.at(4);
      f.subslotBytes = d.at(5);
      f.validBits = d.at(6);
      // Bytes 8 to 10 hold the first listed rate, or the lowest of a continuous range. For the
      // headset that is 44100, whatever rate the host selects.
      if (d.length >= 11) f.rate = d.u24(8);
    }
  }
  // The slot is corrected first because the bits are checked against it. A slot of 0 or more than
  // 4 bytes becomes 2; bits that are 0 or don't fit become the full slot, so 24 bits in 2 bytes
  // turn into 16.
  if (f.subslotBytes == 0 || f.subslotBytes > 4) f.subslotBytes = 2;
  if (f.validBits == 0 || f.validBits > f.subslotBytes * 8) f.validBits = static_cast<std::uint16_t>(f.subslotBytes * 8);
  return f;
}

void UsbDevice::OnSetConfiguration(std::uint8_t) {}
void UsbDevice::OnSetInterface(std::uint8_t, std::uint8_t) {}

// ---------------------------------------------------------------------------
// Vendor registers and HID

void UsbDevice::RouteVendorRegisters() {
  // These routes name only the request type and check the request number against the table
  // themselves. A read returns wLength bytes from register wValue upward, with 0 for registers
  // never written. Addresses wrap at 16 bits: 4 bytes from 0xFFFE end at 0x0001.
  for (std::uint8_t type : {0xC0, 0xC1, 0xC3}) {
    router_.Route({type}, [this](const SetupPacket& s, auto) {
      std::lock_guard g(mu_);
      if (registers_.readRequests.count(s.bRequest) == 0) return ControlReply::Stall();
      Bytes data;
      for (std::uint32_t i = 0; i < s.wLength; ++i) {
        auto it = registers_.values.find(static_cast<std::uint16_t>(s.wValue + i));
        data.push_back(it == registers_.values.end() ? 0 : it->second);
      }
      return ControlReply::Ack(std::move(data));
    });
  }
  for (std::uint8_t type : {0x40, 0x41, 0x43}) {
    router_.Route({type}, [this](const SetupPacket& s, std::span<const std::uint8_t> out) {
      std::lock_guard g(mu_);
      if (registers_.writeRequests.count(s.bRequest) == 0) return ControlReply::Stall();
      // The bytes received set the count here, not wLength; addresses wrap as they do for reads.
      for (std::size_t i = 0; i < out.size(); ++i) {
        registers_.values[static_cast<std::uint16_t>(s.wValue + i)] = out[i];
      }
      return ControlReply::Ack();
    });
  }
}

void UsbDevice::AddHidInterface(HidInterfaceSpec spec) {
  std::uint8_t number = spec.interfaceNumber;
  {
    std::lock_guard g(mu_);
    hid_.push_back(spec);
  }
  RequestMatch onInterface;
  onInterface.wIndex = number;
  // The interface number is the low byte of wIndex, so the mask leaves the high byte out of the
  // comparison.
  onInterface.indexMask = 0x00FF;
  auto match = [&](std::uint8_t type, std::uint8_t request) {
    RequestMatch m = onInterface;
    m.bmRequestType = type;
    m.bRequest = request;
    return m;
  };
  // Each HID interface adds its own route, and the captured number picks its descriptor from hid_
  // when the request comes.
  router_.Route(match(0x81, kReqGetDescriptor), [this, number](const SetupPacket& s, auto) {
    std::lock_guard g(mu_);
    for (const auto& h : hid_) {
      if (h.interfaceNumber == number && (s.wValue >> 8) == kDescHidReport) return ControlReply::Ack(h.reportDescriptor);
    }
    return ControlReply::Stall();
  });
  // Reports are kept by type and id but not by interface, so HID interfaces using the same pair
  // share an entry. What the host sets here is read with LastSetReport and doesn't change what
  // GET_REPORT returns, which comes from SetReport.
  router_.Route(match(0x21, kHidSetReport), [this](const SetupPacket& s, std::span<const std::uint8_t> out) {
    std::lock_guard g(mu_);
    reportsSet_[{static_cast<std::uint8_t>(s.wValue >> 8), static_cast<std::uint8_t>(s.wValue)}] =
        Bytes(out.begin(), out.end());
    return ControlReply::Ack();
  });
  router_.Route(match(0xA1, kHidGetReport), [this](const SetupPacket& s, auto) {
    std::lock_guard g(mu_);
    auto key = std::make_pair(static_cast<std::uint8_t>(s.wValue >> 8), static_cast<std::uint8_t>(s.wValue));
    auto it = reportsGet_.find(key);
    if (it != reportsGet_.end()) return ControlReply::Ack(it->second);
    // A report never set reads back as its id followed by zeros.
    Bytes zero(s.wLength, 0);
    // With wValue 0x0307 and wLength 4 the reply is 07 00 00 00. Id 0 stands for reports without
    // an id byte, so those stay all zeros.
    if (!zero.empty() && key.second != 0) zero[0] = key.second;
    return ControlReply::Ack(std::move(zero));
  });
  for (std::uint8_t request : {kHidSetIdle, kHidSetProtocol}) {
    router_.Route(match(0x21, request), [](const SetupPacket&, auto) { return ControlReply::Ack(); });
  }
  for (std::uint8_t request : {kHidGetIdle, kHidGetProtocol}) {
    router_.Route(match(0xA1, request), [](const SetupPacket&, auto) { return ControlReply::Ack({0}); });
  }
  // Endpoint 0 means the interface has none. A handler added before this call is kept.
  if (spec.inputEndpoint != 0 && EndpointHandler(spec.inputEndpoint) == nullptr) {
    AddEndpoint(spec.inputEndpoint, std::make_shared<InterruptInEndpoint>());
  }
}

Bytes UsbDevice::LastSetReport(std::uint8_t type, std::uint8_t id) const {
  std::lock_guard g(mu_);
  auto it = reportsSet_.find({type, id});
  return it == reportsSet_.end() ? Bytes{} : it->second;
}

void UsbDevice::SetReport(std::uint8_t type, std::uint8_t id, Bytes report) {
  std::lock_guard g(mu_);
  reportsGet_[{type, id}] = std::move(report);
}

// ---------------------------------------------------------------------------
// DeviceModel

ControlReply UsbDevice::Control(const SetupPacket& setup, std::span<const std::uint8_t> out) {
  return router_.Dispatch(setup, out);
}

// Takes no lock itself, so callers must hold mu_. An address counts only if the selected alternate
// of its interface contains it.
bool UsbDevice::EndpointActive(std::uint8_t address) const {
  if (configuration_ == 0) return false;
  for (const auto& i : view_.interfaces()) {
    auto it = alternates_.find(i.number());
    std::uint8_t alt = it == alternates_.end() ? 0 : it->second;
    if (i.alternate() != alt) continue;
    for (const auto& e : i.endpoints) {
      if (e.address() == address) return true;
    }
  }
  return false;
}

// The handler is looked up under the lock and called after it, so a slow one doesn't hold up
// control requests. Halts aren't checked, because isochronous transfers have no handshake to
// report one with.
void UsbDevice::IsoOut(std::uint8_t address, std::uint32_t frame, std::uint32_t microframe,
                       std::span<const std::uint8_t> payload) {
  std::shared_ptr<DataEndpoint> h;
  {
    std::lock_guard g(mu_);
    if (!EndpointActive(address)) return;
    h = EndpointHandler(address);
  }
  if (h) h->IsoOut(frame, microframe, payload);
}

IsoInPacket UsbDevice::IsoIn(std::uint8_t address, std::uint32_t frame, std::uint32_t microframe,
                             std::uint32_t maxLength) {
  std::shared_ptr<DataEndpoint> h;
  {
    std::lock_guard g(mu_);
    if (!EndpointActive(address)) return {};
    h = EndpointHandler(address);
  }
  return h ? h->IsoIn(frame, microframe, maxLength) : IsoInPacket{};
}

// An inactive, halted or unserved endpoint gives nullopt, and the caller can't tell these cases
// apart.
std::optional<Bytes> UsbDevice::PollIn(std::uint8_t address, std::uint32_t maxPacket) {
  std::shared_ptr<DataEndpoint> h;
  {
    std::lock_guard g(mu_);
    if (!EndpointActive(address) || halted_.count(address)) return std::nullopt;
    h = EndpointHandler(address);
  }
  return h ? h->PollIn(maxPacket) : std::nullopt;
}

bool UsbDevice::DataOut(std::uint8_t address, std::span<const std::uint8_t> data) {
  std::shared_ptr<DataEndpoint> h;
  {
    std::lock_guard g(mu_);
    if (!EndpointActive(address) || halted_.count(address)) return false;
    h = EndpointHandler(address);
  }
  // With no handler, data for an active endpoint counts as accepted and is dropped.
  return h ? h->DataOut(data) : true;
}

// A null port detaches the device. The port is stored before the notifiers are installed, so the
// first notification already finds it, and a copied list lets the handlers be called with neither
// lock held.
void UsbDevice::Attach(HostPort* port) {
  std::map<std::uint8_t, std::shared_ptr<DataEndpoint>> endpoints;
  {
    std::lock_guard g(mu_);
    endpoints = endpoints_;
  }
  {
    std::lock_guard p(portMu_);
    port_ = port;
  }
  for (auto& [address, h] : endpoints) {
    if (port == nullptr) {
      h->SetNotifier(nullptr);
      continue;
    }
    std::uint8_t a = address;
    h->SetNotifier([this, a] {
      std::lock_guard pl(portMu_);
      if (port_ != nullptr) port_->EndpointReady(a);
    });
  }
}

// Leaves the device unconfigured, so no endpoint is active until the host selects a configuration
// again. Strings, registers and reports are kept.
void UsbDevice::BusReset() { SetConfiguration(0); }

}  // namespace usbdevices
