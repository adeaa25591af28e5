// The UAC 2.0 device the panel's pages are tested on (high speed, VID 0x1209, PID
// 0xA745):
//   interface 0 audio control: clock source 10 (internal, programmable, 44.1–192 kHz);
//   IT 1 (USB streaming, 8 ch) → FU 2 (master mute, volume, bass, treble and AGC;
//   volume per channel) → OT 3 (speaker, switchable to headphones through the
//   maker's terminal-type requests); IT 4 (microphone, 1 ch) → FU 5 (master mute,
//   volume as the input gain pad, AGC) → OT 6 (USB streaming); interrupt endpoint
//   0x87 (6 bytes).
//   interface 1 render: alternates 1–6 = 8, 6 and 2 channels, each at 16 and 24 bits
//   (in that order), async OUT 0x01 with explicit feedback IN 0x81.
//   interface 2 capture: alternate 1 = 1 channel at 16 bits, async IN 0x82.
//   interface 3 HID: the maker's HID function (maker_hid.h), interrupt IN 0x84 for its
//   button.
#pragma once

#include <memory>

#include "usbdevices/audio_device.h"
#include "usbdevices/maker_hid.h"

namespace usbdevices {

namespace pagedevice {
inline constexpr std::uint16_t kVendorId = 0x1209;
inline constexpr std::uint16_t kProductId = 0xA745;
inline constexpr std::uint8_t kClockSource = 10;
inline constexpr std::uint8_t kRenderFeatureUnit = 2;
inline constexpr std::uint8_t kSpeakerTerminal = 3;
inline constexpr std::uint8_t kMicFeatureUnit = 5;
inline constexpr std::uint8_t kRenderEndpoint = 0x01;
inline constexpr std::uint8_t kFeedbackEndpoint = 0x81;
inline constexpr std::uint8_t kCaptureEndpoint = 0x82;
inline constexpr std::uint8_t kHidInterface = 3;
inline constexpr std::uint8_t kHidEndpoint = 0x84;
inline constexpr std::uint8_t kInterruptEndpoint = 0x87;
inline constexpr std::uint8_t kHidFeatures = makerhid::kFeatures;
inline constexpr std::uint8_t kButtonReport = makerhid::kButtonReport;
using makerhid::kLedReports;
}  // namespace pagedevice

Bytes PageDeviceConfiguration();
std::unique_ptr<AudioDevice> MakePageDevice();
// The button pressed: its input report {15, 1} on the HID interrupt endpoint.
void PressPageDeviceButton(AudioDevice& device);

}  // namespace usbdevices
