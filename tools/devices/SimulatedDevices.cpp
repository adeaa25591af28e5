/*
 * Turns a device name from the command line into a simulated device and prints the names that can
 * be given. MakeDevice tries the built-in reference devices, then the controller families, then
 * the device table, and takes what is left as a recording, by path or by its name in the test data
 * folder. The first match wins, so a recording that shared a built-in name could be reached by
 * path only. PrintList and the lookup by name scan the folder through the same function, so they
 * agree on which recordings exist.
 */
#include "SimulatedDevices.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "usbdevices/birch_device.h"
#include "usbdevices/family_devices.h"
#include "usbdevices/recorded_devices.h"
#include "usbdevices/reference_devices.h"

namespace simdevices {

namespace {

namespace fs = std::filesystem;

// The recorded devices by the base name their files share.
std::vector<std::string> RecordedDevices() {
  std::vector<std::string> names;
  // With an error code, a folder that cannot be opened gives an empty list instead of an
  // exception, and the built-in devices stay usable.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(VAREN_USB_TESTDATA, error)) {
    std::string file = entry.path().filename().string();
    const std::string suffix = ".dev.bin";
    if ((file.rfind("uac1-", 0) == 0 || file.rfind("uac2-", 0) == 0) && file.size() > suffix.size() &&
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
      names.push_back(file.substr(0, file.size() - suffix.size()));
    }
  }
  // Directory order is unspecified; sorting keeps the printed list stable.
  std::sort(names.begin(), names.end());
  return names;
}

// The maker's controllers carry their model text in string descriptor 0x32; the
// hardware abstraction's probe reads it.
constexpr std::uint8_t kModelStringIndex = 0x32;

// A null device passes straight through, so a failed make reaches the caller as null.
std::unique_ptr<usbdevices::AudioDevice> WithModelString(std::unique_ptr<usbdevices::AudioDevice> device) {
  if (device) device->SetString(kModelStringIndex, u"USB Audio Device");
  return device;
}

// A device argument naming a recording by path rather than by its --list name.
bool IsPath(const std::string& device) {
  // Listed names hold neither character. A recording in the current folder therefore needs "./x"
  // or an extension, as a plain "x" is looked up in the list.
  return device.find('/') != std::string::npos || device.find('.') != std::string::npos;
}

}  // namespace

std::unique_ptr<usbdevices::AudioDevice> MakeDevice(const std::string& name,
                                                    std::optional<platform::usb::Speed> speed, std::string* error) {
  if (name == kBuiltIn || name == kBuiltInHeadset || name == kBuiltInHeadsetTerminal) {
    // `error` is written without a check here and below, so callers must pass a valid pointer.
    if (speed) {
      *error = "--speed applies to recorded devices, not to the built-in " + name;
      return nullptr;
    }
    return WithModelString(name == kBuiltIn          ? usbdevices::MakeUac2Device()
                           : name == kBuiltInHeadset ? usbdevices::MakeUac1Headset()
                                                     : usbdevices::MakeUac1HeadsetTerminal());
  }
  // A controller family's device keeps its own model text: it is what the driver's
  // selection chooses the family's hardware abstraction by.
  if (usbdevices::FindFamilyDevice(name)) {
    if (speed) {
      *error = "--speed applies to recorded devices, not to the built-in " + name;
      return nullptr;
    }
    return usbdevices::MakeFamilyDevice(name);
  }
  // The Birch controller as the products of its device table: its model text stays.
  if (const auto* birch = usbdevices::FindBirchTableDevice(name)) {
    if (speed) {
      *error = "--speed applies to recorded devices, not to the built-in " + name;
      return nullptr;
    }
    return usbdevices::MakeBirchDevice(birch->vendorId, birch->productId);
  }
  fs::path path;
  if (IsPath(name)) {
    path = name;
  } else {
    auto names = RecordedDevices();
    // Checking the list first gives a mistyped name a message that points to --list rather than
    // one about an unreadable file.
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      *error = "unknown device '" + name + "' (--list shows the devices)";
      return nullptr;
    }
    // The base path without an extension, shared by the recording's files.
    path = fs::path(VAREN_USB_TESTDATA) / name;
  }
  auto recording = usbdevices::LoadRecording(path, error);
  if (!recording) return nullptr;
  // A given speed overrides the one worked out from the descriptors, even if they call for
  // another.
  return WithModelString(usbdevices::MakeRecordedDevice(*recording, speed ? *speed : usbdevices::RecordedSpeed(*recording)));
}

void PrintList(std::FILE* to) {
  std::fprintf(to, "%s (built in, the default: the UAC 2.0 reference device)\n", kBuiltIn);
  std::fprintf(to, "%s (built in, the default with --asio: the UAC 1.0 reference headset)\n", kBuiltInHeadset);
  std::fprintf(to, "%s (built in, the UAC 1.0 headset with a headset terminal)\n", kBuiltInHeadsetTerminal);
  for (const auto& family : usbdevices::FamilyDevices()) {
    std::fprintf(to, "%s (built in, %s controller family: %s, %04x:%04x)\n", family.name,
                 family.uac2 ? "UAC 2.0" : "UAC 1.0", family.halClass, family.vendorId, family.productId);
  }
  // Prints nothing if the test data folder cannot be opened.
  for (const auto& name : RecordedDevices()) std::fprintf(to, "%s\n", name.c_str());
  for (const auto& birch : usbdevices::BirchTableDevices()) {
    std::fprintf(to, "%s (built in, UAC 1.0 controller family: CHalBirch, %04x:%04x, a row of its device table)\n",
                 birch.name, birch.vendorId, birch.productId);
  }
}

}  // namespace simdevices
