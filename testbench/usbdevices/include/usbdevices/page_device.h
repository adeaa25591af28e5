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
//   interface 3 HID: the maker's HID function, interrupt IN 0x84 for its button. Its
//   report descriptor (vendor page 0xFF00) declares output and feature reports 1-14
//   of 16 bytes, one per HID feature, and input report 15 of 1 byte. The function keeps
//   what an output report sets (SET_REPORT: the report id, then up to 16 bytes) and
//   answers it as the feature report of the same id (GET_REPORT). LED output reports
//   16 status (1 byte), 17 configuration (4), 18 colour table (386), 19 multi-LED
//   configuration (387), 20 save to flash (1) are kept as sent when of their exact
//   length and answered as the output report of their id; other reports stall.
#pragma once

#include <memory>

#include "usbdevices/audio_device.h"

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
inline constexpr std::uint8_t kHidFeatures = 14;     // report ids 1-14: one per HID feature
inline constexpr std::uint8_t kButtonReport = 0x0F;  // the button's input report id
struct LedReport {
  std::uint8_t id;
  std::uint16_t bytes;  // after the id
};
inline constexpr LedReport kLedReports[] = {{16, 1}, {17, 4}, {18, 386}, {19, 387}, {20, 1}};
}  // namespace pagedevice

Bytes PageDeviceConfiguration();
std::unique_ptr<AudioDevice> MakePageDevice();
// The button pressed: its input report {15, 1} on the HID interrupt endpoint.
void PressPageDeviceButton(AudioDevice& device);

}  // namespace usbdevices
