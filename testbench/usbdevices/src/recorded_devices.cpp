/*
 * Loads USB descriptors recorded as files sharing one base name, and turns them into an emulated
 * device. LoadRecording checks and collects the device descriptor, one or two configurations and
 * an optional qualifier parsed from a text listing. RecordedSpeed then infers the bus speed from
 * that data, and MakeRecordedDevice builds the device at whatever speed its caller passes.
 */
#include "usbdevices/recorded_devices.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "usbdevices/config_view.h"
#include "usbdevices/reference_devices.h"
#include "usbdevices/uac.h"

namespace usbdevices {

namespace fs = std::filesystem;
using platform::usb::Speed;

namespace {

constexpr const char* kSuffixes[] = {".dev.bin", ".cfg2.bin", ".cfg.bin", ".txt"};

// The size test must come first, because the unsigned subtraction would wrap for a string shorter
// than the suffix.
bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// An empty file gives empty Bytes, not nullopt; the callers' own length checks deal with it.
std::optional<Bytes> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A configuration descriptor file: the 9-byte header of type 2 and exactly
// wTotalLength bytes.
bool ConfigurationFileOk(const Bytes& b, const fs::path& path, std::string* error) {
  // The size test also guards the reads of bytes 2 and 3 below.
  if (b.size() < 9 || b[0] < 9 || b[1] != 2) {
    *error = path.string() + ": not a configuration descriptor";
    return false;
  }
  const std::size_t total = b[2] | (b[3] << 8);
  if (total != b.size()) {
    *error = path.string() + ": wTotalLength " + std::to_string(total) + " but " + std::to_string(b.size()) +
             " bytes";
    return false;
  }
  return true;
}

}  // namespace

// Accepts the base path or any one of the recording's files. On failure it returns nullopt and
// writes the reason to error, which must not be null.
std::optional<Recording> LoadRecording(const fs::path& path, std::string* error) {
  std::string base = path.string();
  for (const char* suffix : kSuffixes) {
    if (EndsWith(base, suffix)) {
      base.resize(base.size() - std::string(suffix).size());
      break;
    }
  }
  Recording r;
  r.name = fs::path(base).filename().string();
  const fs::path device = base + ".dev.bin";
  auto bytes = ReadAll(device);
  if (!bytes) {
    *error = device.string() + ": cannot be read";
    return std::nullopt;
  }
  if (bytes->size() != 18 || (*bytes)[0] != 18 || (*bytes)[1] != 1) {
    *error = device.string() + ": not an 18-byte device descriptor";
    return std::nullopt;
  }
  r.device = std::move(*bytes);
  // The first configuration is required and the second optional, but a second file that is present
  // and malformed still fails the whole recording.
  for (const char* suffix : {".cfg.bin", ".cfg2.bin"}) {
    const fs::path file = base + suffix;
    auto config = ReadAll(file);
    if (!config) {
      if (r.configurations.empty()) {
        *error = file.string() + ": cannot be read";
        return std::nullopt;
      }
      break;
    }
    if (!ConfigurationFileOk(*config, file, error)) return std::nullopt;
    r.configurations.push_back(std::move(*config));
  }
  // A missing or unparsable listing is no error; the qualifier just stays empty.
  if (auto listing = ReadAll(base + ".txt")) r.qualifier = QualifierFromListing(std::string(listing->begin(), listing->end()));
  return r;
}

// Rebuilds the 10 descriptor bytes from the listing's text, or returns empty if a field is absent,
// out of order or without a value.
Bytes QualifierFromListing(const std::string& listing) {
  const auto at = listing.find("Device Qualifier");
  if (at == std::string::npos) return {};
  std::istringstream lines(listing.substr(at));
  std::string line;
  // Drops the rest of the heading line, so that the next line read is the first field.
  std::getline(lines, line);
  // The fields in their descriptor order; bcdUSB is written "M.mm" in BCD.
  const char* fields[] = {"bLength", "bDescriptorType", "bcdUSB", "bDeviceClass", "bDeviceSubClass",
                          "bDeviceProtocol", "bMaxPacketSize0", "bNumConfigurations"};
  Bytes q;
  for (const char* field : fields) {
    if (!std::getline(lines, line)) return {};
    std::istringstream words(line);
    std::string name, value;
    words >> name >> value;
    if (name != field || value.empty()) return {};
    if (name == "bcdUSB") {
      const auto dot = value.find('.');
      if (dot == std::string::npos) return {};
      // BCD digits read as hexadecimal give the byte directly: "2.10" becomes major 0x02 and minor
      // 0x10, stored low byte first as 10 02.
      const unsigned long major = std::strtoul(value.substr(0, dot).c_str(), nullptr, 16);
      const unsigned long minor = std::strtoul(value.substr(dot + 1).c_str(), nullptr, 16);
      q.push_back(static_cast<std::uint8_t>(minor));
      q.push_back(static_cast<std::uint8_t>(major));
    } else {
      // Base 0 accepts both notations: "0x40" and "64" give the same byte.
      q.push_back(static_cast<std::uint8_t>(std::strtoul(value.c_str(), nullptr, 0)));
    }
  }
  q.push_back(0);  // bReserved
  if (q[0] != 10 || q[1] != 6) return {};
  return q;
}

// Looks for proof of high speed, strongest evidence first, and falls back to full speed when
// nothing exceeds what a full-speed bus allows. The clockRates matter just for UAC 2.0, whose
// format descriptors carry no rates.
Speed RecordedSpeed(const Recording& recording, const std::vector<std::uint32_t>& clockRates) {
  if (recording.device.size() < 4) return Speed::kFull;
  const std::uint16_t bcdUsb = static_cast<std::uint16_t>(recording.device[2] | (recording.device[3] << 8));
  if (bcdUsb < 0x0200) return Speed::kFull;
  if (!recording.qualifier.empty()) return Speed::kHigh;
  // 0 stands for an unknown rate and turns off the packet capacity test below for UAC 2.0
  // settings.
  const std::uint32_t lowestClock =
      clockRates.empty() ? 0 : *std::min_element(clockRates.begin(), clockRates.end());
  for (const Bytes& config : recording.configurations) {
    ConfigView view(config);
    // A UAC 1.0 synch endpoint is the one a data endpoint names in bSynchAddress
    // (byte 8 of the 9-byte audio endpoint descriptor); it carries 3-byte feedback
    // values, not audio, whatever its usage bits say.
    std::set<std::uint8_t> synch;
    // The addresses are gathered over all interfaces before any endpoint is judged.
    for (const auto& i : view.interfaces()) {
      for (const auto& e : i.endpoints) {
        if (e.descriptor.length >= 9 && e.descriptor.at(8) != 0) synch.insert(e.descriptor.at(8));
      }
    }
    for (const auto& i : view.interfaces()) {
      const bool streaming = i.interfaceClass() == kClassAudio && i.subClass() == kSubclassAudioStreaming;
      // One frame of the alternate setting's format and the lowest rate it runs.
      std::uint32_t frameBytes = 0, lowest = 0, channels = 0;
      for (const auto& cs : i.classSpecific) {
        if (!streaming || cs.type() != kDescCsInterface) continue;
        if (i.protocol() == kProtocolUac2) {
          // The channel count has to be read before the format descriptor that uses it; in the
          // other order frameBytes stays 0 and the capacity test is skipped.
          if (cs.subtype() == kAsGeneral && cs.length >= 11) channels = cs.at(10);
          if (cs.subtype() == kAsFormatType && cs.length >= 6 && cs.at(3) == kFormatTypeI) {
            frameBytes = channels * cs.at(4);
            lowest = lowestClock;
          }
        } else if (cs.subtype() == kAsFormatType && cs.length >= 8 && cs.at(3) == kFormatTypeI) {
          frameBytes = std::uint32_t(cs.at(4)) * cs.at(5);
          const std::uint8_t n = cs.at(7);
          lowest = 0;
          // A count of 0 means a continuous range whose lower bound is at byte 8; otherwise n
          // discrete 3-byte rates start there.
          if (n == 0 && cs.length >= 14) lowest = cs.u24(8);
          // The length bound keeps a count larger than the descriptor from reading past it: two
          // rates need 8 + 6 = 14 bytes.
          for (std::uint8_t r = 0; r < n && 8u + 3u * r + 3u <= cs.length; ++r) {
            const std::uint32_t rate = cs.u24(8 + 3 * r);
            if (lowest == 0 || rate < lowest) lowest = rate;
          }
        }
      }
      for (const auto& e : i.endpoints) {
        const std::uint8_t type = e.attributes() & 3;
        const std::uint16_t packet = e.maxPacketSize() & 0x7FF;
        const bool extraTransactions = (e.maxPacketSize() >> 11) & 3;
        // Full-speed bulk and interrupt packets are limited to 64 bytes.
        if ((type == 2 || type == 3) && packet > 64) return Speed::kHigh;
        if (type != kEpIsochronous) continue;
        // Full speed allows 1023 bytes and one transaction per isochronous interval.
        if (packet > 1023 || extraTransactions) return Speed::kHigh;
        if (!streaming) continue;
        // A full-speed audio endpoint is serviced every frame.
        if (e.interval() > 1) return Speed::kHigh;
        const bool data = (e.attributes() & 0x30) == 0 && synch.count(e.address()) == 0;
        // A full-speed packet must hold 1 ms of audio, with frames rounded up: 44100 Hz at 4 bytes
        // a frame needs 45 * 4 = 180 bytes. An endpoint too small even for its lowest rate must
        // run more often than once a millisecond.
        if (data && frameBytes && lowest && packet < (lowest + 999) / 1000 * frameBytes) return Speed::kHigh;
      }
    }
  }
  return Speed::kFull;
}

// A null result from MakeFromDescriptors is passed on to the caller.
std::unique_ptr<AudioDevice> MakeRecordedDevice(const Recording& recording, Speed speed) {
  auto device = MakeFromDescriptors(speed, recording.device, recording.configurations, kRecordedClockRates);
  if (device && !recording.qualifier.empty()) device->SetDeviceQualifier(recording.qualifier);
  return device;
}

}  // namespace usbdevices
