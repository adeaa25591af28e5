// The simulated Birch controller: the controller's one fixed configuration (509 bytes
// in its own layout) followed by HID interface 3, the chip id behind vendor request
// 0x81 (recipient other, wIndex 9 and 8), six chip registers written by HID output
// reports {0x20, value low, value high, register} on interface 3, and the button
// report (three bytes, input report 0) whose bit 4 of byte 0 a test scripts per poll.
//
// The audio-control interface 0:
//   IT 1 (USB streaming, 8 ch) → MU 12 (listen-to mixer: 1, 9, 11) → FU 13 → OT 3 (speaker)
//   IT 5 (microphone) → FU 8 (recording), FU 9 (listen-to)
//   MU 14 (stereo mix of MU 12) → FU 2 (stereo-mix recording)
//   IT 6 (line input) → FU 15 (recording), FU 11 (listen-to)
//   IT 4 (S/PDIF input) → FU 16
//   SU 17 (8, 15, 16, 2) → OT 7 (USB streaming)
// Interface 1 playback: alt 1 = 8 ch, alt 2 = 2 ch, alt 3 = 4 ch, alt 4 = 6 ch (16 bits,
// 44.1/48 kHz), alt 5 = 2 ch at one rate (44.1 kHz; the driver rewrites it to 96 kHz),
// adaptive OUT 0x01. Interface 2 recording: alt 1 = 2 ch, 44.1/48 kHz, async IN 0x82.
// The device descriptor is of class 0xFF, so the bus hands the whole device, HID
// interface included, to the audio driver.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "usbdevices/audio_device.h"

namespace usbdevices {

namespace birch {
inline constexpr std::uint8_t kRenderInterface = 1;
inline constexpr std::uint8_t kCaptureInterface = 2;
inline constexpr std::uint8_t kHidInterface = 3;
inline constexpr std::uint8_t kRenderEndpoint = 0x01;
inline constexpr std::uint8_t kCaptureEndpoint = 0x82;
inline constexpr std::size_t kConfigurationBytes = 509;
}  // namespace birch

// The controller's configuration alone: exactly 509 bytes.
Bytes BirchConfiguration();

class BirchDevice : public AudioDevice {
 public:
  BirchDevice(std::uint16_t vendorId, std::uint16_t productId, std::uint8_t chip9 = 0x9F, std::uint8_t chip8 = 0x03);

  // The chip's registers as the output reports left them (0 before any).
  std::uint16_t ChipRegister(std::uint8_t index) const;
  // Every output report the host set on interface 3, in order.
  std::vector<std::array<std::uint8_t, 4>> OutputReports() const;

  // Bit 4 of byte 0 of the next button reports, one entry per GET_REPORT; after the
  // script the last entry holds (before any script the bit is clear).
  void ScriptButton(std::vector<bool> bitSet);
  // GET_REPORT requests answered so far.
  std::size_t Polls() const;
  // Called inside each GET_REPORT with its number (1 for the first), while the host
  // waits for the answer.
  void OnPoll(std::function<void(std::size_t)> hook);

 private:
  mutable std::mutex birchMu_;
  std::array<std::uint16_t, 6> chip_{};
  std::vector<std::array<std::uint8_t, 4>> outputReports_;
  std::vector<bool> script_;
  std::size_t scriptAt_ = 0;
  bool held_ = false;
  std::size_t polls_ = 0;
  std::function<void(std::size_t)> hook_;
};

std::unique_ptr<BirchDevice> MakeBirchDevice(std::uint16_t vendorId, std::uint16_t productId,
                                             std::uint8_t chip9 = 0x9F, std::uint8_t chip8 = 0x03);

// The controller as the products of the Birch hardware abstraction's device table,
// one a row, each with the matching chip (register 9 0x9F, register 8 0x03), and an
// unlisted product (1209:A740) that falls to the table's default row:
//   name              ids         the row's effect on the controller
//   birch-1e7d-3750   1E7D:3750   2 and 6 channels, no S/PDIF input, button thread, unit G
//   birch-5131-001c   5131:001C   6 channels only, no S/PDIF input, no stereo mix
//   birch-28da-268e   28DA:268E   no line or S/PDIF input, units F
//   birch-0d8c-0163   0D8C:0163   no line or S/PDIF input
//   birch-0d8c-0053   0D8C:0053   no line or S/PDIF input, no 8 channels, units E
//   birch-0d8c-0078   0D8C:0078   as 0D8C:0053, units D
//   birch-0a1b-0110   0A1B:0110   as 0D8C:0053, units D
//   birch-0a6a-0160   0A6A:0160   no line or S/PDIF input, 8 channels kept
//   birch-default     1209:A740   no 8 channels (the default row with the chip)
struct BirchTableDevice {
  const char* name;  // the name varen-host's --device takes
  std::uint16_t vendorId;
  std::uint16_t productId;
};
const std::vector<BirchTableDevice>& BirchTableDevices();
// The entry of that name, or null.
const BirchTableDevice* FindBirchTableDevice(const std::string& name);

}  // namespace usbdevices
