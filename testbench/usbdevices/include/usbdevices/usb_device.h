// The device-model framework: a simulated USB device with its descriptors, standard
// requests, a request router with a log and fault rules, a vendor register table, HID
// interfaces and per-endpoint data handlers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/usb/device_model.h"
#include "usbdevices/config_view.h"
#include "usbdevices/control_router.h"
#include "usbdevices/endpoints.h"

namespace usbdevices {

// Registers a vendor request reads and writes: IN requests whose bRequest is in
// readRequests return wLength bytes from register wValue on; OUT requests in
// writeRequests store their data there. Unset registers read as 0.
struct RegisterTable {
  std::set<std::uint8_t> readRequests{0x00, 0x02};
  std::set<std::uint8_t> writeRequests{0x01};
  std::map<std::uint16_t, std::uint8_t> values;
};

struct HidInterfaceSpec {
  std::uint8_t interfaceNumber = 0;
  Bytes reportDescriptor;
  std::uint8_t inputEndpoint = 0;  // interrupt IN endpoint for input reports (0: none)
};

class UsbDevice : public platform::usb::DeviceModel {
 public:
  UsbDevice(platform::usb::Speed speed, Bytes deviceDescriptor, std::vector<Bytes> configurations);
  ~UsbDevice() override;

  // Descriptors. Strings are answered at any index that has one; index 0 is the
  // language list. A raw string replaces the whole descriptor (for malformed ones).
  void SetString(std::uint8_t index, const std::u16string& text);
  void SetRawString(std::uint8_t index, Bytes descriptor);
  void RemoveString(std::uint8_t index);
  void SetLanguages(std::vector<std::uint16_t> languages);
  void SetDeviceQualifier(Bytes descriptor);  // empty: requests for it stall
  const Bytes& DeviceDescriptorBytes() const { return device_; }
  const Bytes& ConfigurationBytes(std::size_t index = 0) const { return configurations_.at(index); }
  std::uint16_t VendorId() const;
  std::uint16_t ProductId() const;

  ControlRouter& Router() { return router_; }
  RegisterTable& Registers();
  std::uint8_t Register(std::uint16_t address) const;
  void SetRegister(std::uint16_t address, std::uint8_t value);

  void AddHidInterface(HidInterfaceSpec spec);
  // The last report the host set, by (report type, id); and the answer to GET_REPORT.
  Bytes LastSetReport(std::uint8_t type, std::uint8_t id) const;
  void SetReport(std::uint8_t type, std::uint8_t id, Bytes report);

  // Endpoint handlers by address; the host reaches an endpoint only while the
  // alternate setting that declares it is selected.
  void AddEndpoint(std::uint8_t address, std::shared_ptr<DataEndpoint> handler);
  template <class T>
  std::shared_ptr<T> Endpoint(std::uint8_t address) const {
    return std::dynamic_pointer_cast<T>(EndpointHandler(address));
  }
  std::shared_ptr<DataEndpoint> EndpointHandler(std::uint8_t address) const;

  // State the host has set.
  std::uint8_t Configuration() const;
  std::uint8_t AlternateSetting(std::uint8_t interfaceNumber) const;
  bool EndpointHalted(std::uint8_t address) const;
  const ConfigView& ActiveConfiguration() const { return view_; }
  bool Attached() const;

  // DeviceModel.
  platform::usb::Speed GetSpeed() const override { return speed_; }
  ControlReply Control(const SetupPacket& setup, std::span<const std::uint8_t> out) override;
  void IsoOut(std::uint8_t endpointAddress, std::uint32_t frame, std::uint32_t microframe,
              std::span<const std::uint8_t> payload) override;
  platform::usb::IsoInPacket IsoIn(std::uint8_t endpointAddress, std::uint32_t frame, std::uint32_t microframe,
                                   std::uint32_t maxLength) override;
  std::optional<Bytes> PollIn(std::uint8_t endpointAddress, std::uint32_t maxPacket) override;
  bool DataOut(std::uint8_t endpointAddress, std::span<const std::uint8_t> data) override;
  void Attach(platform::usb::HostPort* port) override;
  void BusReset() override;

 protected:
  // Hooks for device classes; called with no lock held.
  virtual void OnSetConfiguration(std::uint8_t value);
  virtual void OnSetInterface(std::uint8_t interfaceNumber, std::uint8_t alternate);
  // Stream format of an alternate setting for the data handlers (default: 48 kHz stereo 16-bit).
  virtual PcmFormat StreamFormat(std::uint8_t interfaceNumber, std::uint8_t alternate) const;
  // Packets per second of an endpoint on this bus.
  std::uint32_t PacketsPerSecond(const EndpointView& endpoint) const;
  // Starts or stops the data handlers of an interface's endpoints.
  void RestartStreams(std::uint8_t interfaceNumber);

  mutable std::recursive_mutex mu_;

 private:
  void RouteStandardRequests();
  void RouteVendorRegisters();
  ControlReply GetDescriptor(const SetupPacket& s);
  ControlReply SetConfiguration(std::uint8_t value);
  ControlReply SetInterface(std::uint8_t interfaceNumber, std::uint8_t alternate);
  bool EndpointActive(std::uint8_t address) const;

  platform::usb::Speed speed_;
  Bytes device_;
  std::vector<Bytes> configurations_;
  Bytes qualifier_;
  std::vector<std::uint16_t> languages_{0x0409};
  std::map<std::uint8_t, Bytes> strings_;
  ControlRouter router_;
  RegisterTable registers_;
  std::vector<HidInterfaceSpec> hid_;
  std::map<std::pair<std::uint8_t, std::uint8_t>, Bytes> reportsSet_;
  std::map<std::pair<std::uint8_t, std::uint8_t>, Bytes> reportsGet_;
  std::map<std::uint8_t, std::shared_ptr<DataEndpoint>> endpoints_;
  std::set<std::uint8_t> halted_;
  std::uint8_t configuration_ = 0;
  std::map<std::uint8_t, std::uint8_t> alternates_;
  ConfigView view_;
  mutable std::mutex portMu_;
  platform::usb::HostPort* port_ = nullptr;
};

}  // namespace usbdevices
