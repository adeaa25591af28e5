// Reads an arbitrary recording as varen-host does with --device PATH: the listing's
// device qualifier, the speed the descriptors call for, and the device model with its
// configurations and qualifier. Every step must end with a result, never read outside
// the bytes given, and the model must answer its descriptors.
//
// Input: byte 0 is the device descriptor's length, byte 1 the first configuration's;
// then the device descriptor, the first configuration, and the rest split in half: a
// second configuration and the listing's text.
#include <cstdint>
#include <string>

#include "usbdevices/recorded_devices.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t deviceLength = data[0], configLength = data[1];
  data += 2, size -= 2;
  auto take = [&](std::size_t n) {
    n = n < size ? n : size;
    usbdevices::Bytes piece(data, data + n);
    data += n, size -= n;
    return piece;
  };
  usbdevices::Recording r;
  r.name = "fuzz";
  r.device = take(deviceLength);
  r.configurations.push_back(take(configLength));
  const usbdevices::Bytes second = take(size / 2);
  if (!second.empty()) r.configurations.push_back(second);
  const usbdevices::Bytes text = take(size);
  r.qualifier = usbdevices::QualifierFromListing(std::string(text.begin(), text.end()));
  const auto speed = usbdevices::RecordedSpeed(r);
  auto model = usbdevices::MakeRecordedDevice(r, speed);
  if (model) {
    usbdevices::UsbDevice& device = *model;
    platform::usb::SetupPacket get{0x80, 6, 0x0200, 0, 255};
    device.Control(get, {});
    get.wValue = 0x0201;
    device.Control(get, {});
  }
  return 0;
}
