// The simulated devices the command-line hosts plug in, by the names `--list` shows:
// the two built-in reference devices, each controller family's or customer
// edition's device, and the recordings of real devices (by name, or any recording
// by the path of its files).
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "platform/usb/host_controller.h"

namespace usbdevices {
class AudioDevice;
}

namespace simdevices {

// The UAC 2.0 reference device (the hosts' default) and the UAC 1.0 reference headset.
inline constexpr const char* kBuiltIn = "uac2-device";
inline constexpr const char* kBuiltInHeadset = "uac1-headset";
// The UAC 1.0 headset whose output terminal is a headset (0x0402).
inline constexpr const char* kBuiltInHeadsetTerminal = "uac1-headset-terminal";

// The device called `name`: a built-in one, a recording of the test data by name, or
// a recording by path (a name holding '/' or '.'). A recording runs at the speed its
// descriptors call for unless `speed` says otherwise. Null, with a one-line reason in
// `error`, when the name is unknown, the files cannot be used or a speed is given
// for a built-in device.
std::unique_ptr<usbdevices::AudioDevice> MakeDevice(const std::string& name,
                                                    std::optional<platform::usb::Speed> speed, std::string* error);

// One line per device, as `--list` prints them.
void PrintList(std::FILE* to);

}  // namespace simdevices
