// The two reference devices the host program and the driver's tests start from.
//
// UAC 1.0 stereo headset (full speed, VID 0x1209, PID 0xA701; its headset-terminal
// edition PID 0xA703, whose OT 3 is a headset, 0x0402, instead of headphones):
//   interface 0 audio control: IT 1 (USB streaming, 2 ch) → FU 2 (master mute,
//   volume per channel) → OT 3 (headphones); IT 4 (microphone, 1 ch) → FU 5 (master
//   mute and volume) → OT 6 (USB streaming); interrupt status endpoint 0x83 (2 bytes).
//   interface 1 playback: alt 1, 2 × 16-bit at 44.1/48 kHz, adaptive OUT 0x01.
//   interface 2 capture: alt 1, 1 × 16-bit at 44.1/48 kHz, async IN 0x82.
//   interface 3 HID: the maker's HID function (maker_hid.h), interrupt IN 0x84.
//   Maker effects: the equaliser, environment, karaoke, virtual speaker, the surround
//   effects and AI noise reduction on playback; noise reduction, ENC, echo
//   cancellation, beam forming, magic voice and AI noise reduction on the microphone;
//   surround sensation. The headset-terminal edition's microphone has karaoke
//   (singing echo with the magic voice) instead of the magic voice alone.
// UAC 2.0 device (high speed, VID 0x1209, PID 0xA702):
//   interface 0 audio control: clock source 10 (internal, programmable, 44.1–192 kHz);
//   IT 1 (USB streaming, 8 ch) → FU 2 (master mute and volume, volume per channel) →
//   OT 3 (speaker); IT 4 (line in, 2 ch) → FU 5 (master mute and volume) → OT 6 (USB
//   streaming); interrupt endpoint 0x87 (6 bytes).
//   Clock 10 offers 44.1, 48, 88.2, 96, 176.4 and 192 kHz.
//   interface 1 render: alts 1–9 = 8, 6 and 2 channels, each at 16, 24 and 32 bits
//   (in that order: alt 1 is 8 × 16 bits, alt 9 is 2 × 32 bits), async OUT 0x01 with
//   explicit feedback IN 0x81.
//   interface 2 capture: alts 1/2/3 = 2 ch at 16/24/32 bits, async IN 0x82.
//   interface 3 HID: the maker's HID function (maker_hid.h), interrupt IN 0x84.
//   Maker effects: every one the panel has a page for on the speakers (the
//   equalisers, environment, karaoke, virtual speaker, the surround effects, the
//   Zorv effects, AI noise reduction, Neo:PC and surround sensation); none on the
//   line input.
#pragma once

#include <memory>

#include "usbdevices/audio_device.h"

namespace usbdevices {

namespace headset {
inline constexpr std::uint16_t kVendorId = 0x1209;
inline constexpr std::uint16_t kProductId = 0xA701;
inline constexpr std::uint16_t kTerminalProductId = 0xA703;  // the headset-terminal edition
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
inline constexpr std::uint8_t kHidInterface = 3;
inline constexpr std::uint8_t kHidEndpoint = 0x84;
}  // namespace uac2device

Bytes Uac1HeadsetConfiguration(std::uint16_t outputTerminalType = 0x0302);
// The UAC 2.0 reference device's streaming alternates carry 16, 24 and 32 bits in
// subslots of 2, 3 and 4 bytes; `wideSubslots` puts its 24 bits in 4-byte subslots
// instead, the layout most UAC 2.0 devices use.
Bytes Uac2DeviceConfiguration(bool wideSubslots = false);

std::unique_ptr<AudioDevice> MakeUac1Headset();
std::unique_ptr<AudioDevice> MakeUac1HeadsetTerminal();
std::unique_ptr<AudioDevice> MakeUac2Device();
// The same device with its 24-bit formats in 4-byte subslots.
std::unique_ptr<AudioDevice> MakeUac2DeviceWideSubslots();

// A device model around descriptors taken from real hardware (device and
// configuration descriptor bytes). UAC 2.0 clock sources offer `clockRates`.
std::unique_ptr<AudioDevice> MakeFromDescriptors(platform::usb::Speed speed, Bytes deviceDescriptor,
                                                 std::vector<Bytes> configurations,
                                                 const std::vector<std::uint32_t>& clockRates = {44100, 48000});

}  // namespace usbdevices
