#include "usbdevices/maker_hid.h"

#include "usbdevices/endpoints.h"
#include "usbdevices/uac.h"

namespace usbdevices {

namespace {

constexpr std::uint8_t kHidReportOutput = 2, kHidReportFeature = 3;

// Vendor-defined page 0xFF00: output and feature reports 1–14 of 16 bytes, input
// report 15 of 1 byte, then the LED output reports 16-20 of their own lengths.
Bytes BuildReportDescriptor() {
  Bytes d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x10};
  for (std::uint8_t id = 1; id <= makerhid::kFeatures; ++id) {
    d.insert(d.end(), {0x85, id, 0x09, 0x01, 0x91, 0x02, 0x09, 0x01, 0xB1, 0x02});
  }
  for (const auto& led : makerhid::kLedReports) {
    d.insert(d.end(), {0x85, led.id, 0x96, static_cast<std::uint8_t>(led.bytes), static_cast<std::uint8_t>(led.bytes >> 8),
                       0x09, 0x03, 0x91, 0x02});
  }
  d.insert(d.end(), {0x85, makerhid::kButtonReport, 0x95, 0x01, 0x09, 0x02, 0x81, 0x02, 0xC0});
  return d;
}

}  // namespace

const Bytes& MakerHidReportDescriptor() {
  static const Bytes descriptor = BuildReportDescriptor();
  return descriptor;
}

void AddMakerHidFunction(AudioDevice& device, std::uint8_t interfaceNumber, std::uint8_t buttonEndpoint) {
  device.AddHidInterface(HidInterfaceSpec{interfaceNumber, MakerHidReportDescriptor(), buttonEndpoint});
  // An output report of a feature (ids 1 to 14, the id and up to 16 value bytes) is
  // kept and answered by the feature report of the same id.
  RequestMatch setReport(0x21, kHidSetReport);
  setReport.wIndex = interfaceNumber;
  setReport.indexMask = 0x00FF;
  AudioDevice* d = &device;
  device.Router().Route(setReport, [d](const SetupPacket& s, std::span<const std::uint8_t> out) {
    const std::uint8_t type = static_cast<std::uint8_t>(s.wValue >> 8);
    const std::uint8_t id = static_cast<std::uint8_t>(s.wValue);
    // An LED report of its exact length is kept as sent.
    for (const auto& led : makerhid::kLedReports) {
      if (id != led.id) continue;
      if (type != kHidReportOutput || out.size() != std::size_t(led.bytes) + 1 || out[0] != id) {
        return ControlReply::Stall();
      }
      d->SetReport(kHidReportOutput, id, Bytes(out.begin(), out.end()));
      return ControlReply::Ack();
    }
    if (type != kHidReportOutput || id < 1 || id > makerhid::kFeatures || out.empty() ||
        out.size() > std::size_t(makerhid::kReportBytes) + 1 || out[0] != id) {
      return ControlReply::Stall();
    }
    d->SetReport(kHidReportFeature, id, Bytes(out.begin(), out.end()));
    return ControlReply::Ack();
  });
}

void PressMakerHidButton(AudioDevice& device, std::uint8_t buttonEndpoint) {
  if (auto in = device.Endpoint<InterruptInEndpoint>(buttonEndpoint)) in->Push({makerhid::kButtonReport, 0x01});
}

}  // namespace usbdevices
