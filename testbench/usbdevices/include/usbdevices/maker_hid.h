// The maker's HID function, as the devices that carry it declare it on one HID
// interface with an interrupt IN endpoint for its button.
//
// Its report descriptor (vendor page 0xFF00) declares output and feature reports 1-14
// of 16 bytes, one per HID feature, and input report 15 of 1 byte. The function keeps
// what an output report sets (SET_REPORT: the report id, then up to 16 bytes) and
// answers it as the feature report of the same id (GET_REPORT). LED output reports
// 16 status (1 byte), 17 configuration (4), 18 colour table (386), 19 multi-LED
// configuration (387), 20 save to flash (1) are kept as sent when of their exact
// length and answered as the output report of their id; other reports stall.
#pragma once

#include <cstdint>

#include "usbdevices/audio_device.h"

namespace usbdevices {

namespace makerhid {
inline constexpr std::uint8_t kFeatures = 14;      // report ids 1-14: one per HID feature
inline constexpr std::uint8_t kButtonReport = 0x0F;  // the button's input report id
inline constexpr std::uint8_t kReportBytes = 16;   // a feature report after its id
struct LedReport {
  std::uint8_t id;
  std::uint16_t bytes;  // after the id
};
inline constexpr LedReport kLedReports[] = {{16, 1}, {17, 4}, {18, 386}, {19, 387}, {20, 1}};
}  // namespace makerhid

// The function's report descriptor (for the configuration's HID class descriptor).
const Bytes& MakerHidReportDescriptor();
// Gives `device` the function on its HID interface `interfaceNumber` (declared in its
// configuration with `buttonEndpoint` as interrupt IN).
void AddMakerHidFunction(AudioDevice& device, std::uint8_t interfaceNumber, std::uint8_t buttonEndpoint);
// The button pressed: its input report {15, 1} on the interrupt endpoint.
void PressMakerHidButton(AudioDevice& device, std::uint8_t buttonEndpoint);

}  // namespace usbdevices
