// A simulated device on the Rowan controller (USB Audio Class 2.0, high speed,
// VID 0x36F9, PID 0xD001, model text "Rowan" in string descriptor 0x32), the
// device whose hardware abstraction carries the surround-headphone effect:
//   interface 0 audio control: IT 1 (USB streaming, 2 ch) → FU 2 (master mute and
//   volume, volume per channel, and in its vendor control block the effect switch
//   0x8C on the master) → OT 3 (headphones); clock source 10 (internal,
//   programmable, 44.1/48 kHz). The input terminal comes first, so that it is the
//   first unit the driver makes. Interrupt endpoint 0x87 (6 bytes).
//   interface 1 render: alt 1 = 2 ch at 16 bits, async OUT 0x01 with explicit
//   feedback IN 0x81.
// The effect switch answers CUR like the class controls and keeps what was set.
#pragma once

#include <memory>

#include "usbdevices/audio_device.h"
#include "usbdevices/uac.h"

namespace usbdevices {

namespace rowan {
inline constexpr std::uint16_t kVendorId = 0x36F9;
inline constexpr std::uint16_t kProductId = 0xD001;
inline constexpr std::uint8_t kModelStringIndex = 0x32;
inline constexpr char16_t kModelText[] = u"Rowan";
inline constexpr std::uint8_t kClockSource = 10;
inline constexpr std::uint8_t kInputTerminal = 1;
inline constexpr std::uint8_t kFeatureUnit = 2;
inline constexpr std::uint8_t kOutputTerminal = 3;
inline constexpr std::uint8_t kEffectControl = 0x8C;
inline constexpr std::uint8_t kRenderInterface = 1;
inline constexpr std::uint8_t kRenderEndpoint = 0x01;
inline constexpr std::uint8_t kFeedbackEndpoint = 0x81;
inline constexpr std::uint8_t kInterruptEndpoint = 0x87;
// The capture path of the edition that has one (`MakeRowanCaptureDevice`).
inline constexpr std::uint8_t kMicrophoneTerminal = 4;
inline constexpr std::uint8_t kCaptureOutputTerminal = 6;
inline constexpr std::uint8_t kCaptureInterface = 2;
inline constexpr std::uint8_t kCaptureEndpoint = 0x82;
}  // namespace rowan

// The configuration above, with OT 3 of another USB terminal type where given, and
// with `capture` a microphone besides: IT 4 (microphone, 1 ch) → OT 6 (USB
// streaming), interface 2 alt 1 = 1 ch at 16 bits, async IN 0x82.
Bytes RowanDeviceConfiguration(std::uint16_t outputTerminalType = kTermHeadphones, bool capture = false);
// The feature unit's vendor control block (entity memory): its length at offset 16,
// then the master's capability mask with the effect switch readable and settable.
Bytes RowanVendorControlBlock();
std::unique_ptr<AudioDevice> MakeRowanDevice();
// The same device under other ids (the customers' editions of the controller).
std::unique_ptr<AudioDevice> MakeRowanDevice(std::uint16_t vendorId, std::uint16_t productId,
                                             std::uint16_t outputTerminalType = kTermHeadphones);
// The Rowan device with the capture path, its source at rowan::kCaptureEndpoint.
std::unique_ptr<AudioDevice> MakeRowanCaptureDevice();

}  // namespace usbdevices
