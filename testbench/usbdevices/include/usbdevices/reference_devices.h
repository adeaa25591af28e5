// The two reference devices the host program and the driver's tests start from.
//
// UAC 1.0 stereo headset (full speed, VID 0x1209, PID 0xA701):
//   interface 0 audio control: IT 1 (USB streaming, 2 ch) → FU 2 (master mute,
//   volume per channel) → OT 3 (headphones); IT 4 (microphone, 1 ch) → FU 5 (master
//   mute and volume) → OT 6 (USB streaming); interrupt status endpoint 0x83 (2 bytes).
//   interface 1 playback: alt 1, 2 × 16-bit at 44.1/48 kHz, adaptive OUT 0x01.
//   interface 2 capture: alt 1, 1 × 16-bit at 44.1/48 kHz, async IN 0x82.
//   interface 3 HID (buttons), interrupt IN 0x84.
// UAC 2.0 device (high speed, VID 0x1209, PID 0xA702):
//   interface 0 audio control: clock source 10 (internal, programmable, 44.1–192 kHz);
//   IT 1 (USB streaming, 8 ch) → FU 2 (master mute and volume, volume per channel) →
//   OT 3 (speaker); IT 4 (line in, 2 ch) → FU 5 (master mute and volume) → OT 6 (USB
//   streaming); interrupt endpoint 0x87 (6 bytes).
//   interface 1 render: alts 1/2/3 = 8 ch at 16/24/32 bits, async OUT 0x01 with
//   explicit feedback IN 0x81.
//   interface 2 capture: alts 1/2/3 = 2 ch at 16/24/32 bits, async IN 0x82.
#pragma once

#include <memory>

#include "usbdevices/audio_device.h"

namespace usbdevices {

namespace headset {
inline constexpr std::uint16_t kVendorId = 0x1209;
inline constexpr std::uint16_t kProductId = 0xA701;
inline constexpr std::uint8_t kPlaybackInterface = 1;
inline constexpr std::uint8_t kCaptureInterface = 2;
inline constexpr std::uint8_t kHidInterface = 3;
inline constexpr std::uint8_t kPlaybackEndpoint = 0x01;
inline constexpr std::uint8_t kCaptureEndpoint = 0x82;
inline constexpr std::uint8_t kStatusEndpoint = 0x83;
inline constexpr std::uint8_t kHidEndpoint = 0x84;
inline constexpr std::uint8_t kPlaybackFeatureUnit = 2;
inline constexpr std::uint8_t kCaptureFeatureUnit = 5;
}  // namespace headset

namespace uac2device {
inline constexpr std::uint16_t kVendorId = 0x1209;
inline constexpr std::uint16_t kProductId = 0xA702;
inline constexpr std::uint8_t kClockSource = 10;
inline constexpr std::uint8_t kRenderInterface = 1;
inline constexpr std::uint8_t kCaptureInterface = 2;
inline constexpr std::uint8_t kRenderEndpoint = 0x01;
inline constexpr std::uint8_t kFeedbackEndpoint = 0x81;
inline constexpr std::uint8_t kCaptureEndpoint = 0x82;
inline constexpr std::uint8_t kInterruptEndpoint = 0x87;
inline constexpr std::uint8_t kRenderFeatureUnit = 2;
inline constexpr std::uint8_t kCaptureFeatureUnit = 5;
}  // namespace uac2device

Bytes Uac1HeadsetConfiguration();
Bytes Uac2DeviceConfiguration();

std::unique_ptr<AudioDevice> MakeUac1Headset();
std::unique_ptr<AudioDevice> MakeUac2Device();

// A device model around descriptors taken from real hardware (device and
// configuration descriptor bytes). UAC 2.0 clock sources offer `clockRates`.
std::unique_ptr<AudioDevice> MakeFromDescriptors(platform::usb::Speed speed, Bytes deviceDescriptor,
                                                 std::vector<Bytes> configurations,
                                                 const std::vector<std::uint32_t>& clockRates = {44100, 48000});

}  // namespace usbdevices
