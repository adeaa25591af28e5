// Devices recorded from real hardware: the files of a recording and the device model
// built from them.
//
// A recording NAME is a set of files side by side: NAME.dev.bin (the 18-byte device
// descriptor), NAME.cfg.bin (the whole configuration descriptor, exactly wTotalLength
// bytes), NAME.cfg2.bin (a second configuration, where the device reports one) and
// NAME.txt (the `lsusb -v` listing it was taken from, whose "Device Qualifier" block,
// where present, gives the device qualifier).
//
// The bus speed a recording is plugged in at follows from its descriptors: a device
// of bcdUSB 2.00 or later runs at high speed when a device qualifier was recorded, or
// when an endpoint has an interval or packet size that only high speed allows (a
// bulk or interrupt packet above 64 bytes, an isochronous one above 1023 bytes or
// with extra transactions, an audio-streaming isochronous endpoint serviced less
// often than every bus interval, or an audio data endpoint too small for one
// millisecond of its format at the lowest rate it runs; a UAC 1.0 synch endpoint,
// the one a data endpoint's bSynchAddress names, is not a data endpoint). Anything
// else runs at full speed: a listing without a qualifier (the device answered none,
// or lsusb could not open it) says nothing for high speed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "usbdevices/audio_device.h"

namespace usbdevices {

struct Recording {
  std::string name;                   // the file names' shared base
  Bytes device;                       // NAME.dev.bin
  std::vector<Bytes> configurations;  // NAME.cfg.bin, then NAME.cfg2.bin where recorded
  Bytes qualifier;                    // from NAME.txt, empty where none was recorded
};

// The rates a recorded UAC 2.0 device's clock sources offer (they are not in
// descriptors; the simulated device answers them).
inline const std::vector<std::uint32_t> kRecordedClockRates = {44100, 48000};

// Reads a recording from its base path (".../NAME") or the path of any of its files.
// A missing or malformed device or configuration descriptor file gives nothing and a
// one-line reason in `error`.
std::optional<Recording> LoadRecording(const std::filesystem::path& path, std::string* error);

// The device qualifier of an `lsusb -v` listing (its "Device Qualifier" block); empty
// when the listing has none or the block is incomplete.
Bytes QualifierFromListing(const std::string& listing);

platform::usb::Speed RecordedSpeed(const Recording& recording,
                                   const std::vector<std::uint32_t>& clockRates = kRecordedClockRates);

// The device model of a recording at a bus speed, with every configuration and the
// qualifier recorded.
std::unique_ptr<AudioDevice> MakeRecordedDevice(const Recording& recording, platform::usb::Speed speed);

}  // namespace usbdevices
