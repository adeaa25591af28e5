// What carries the HID library's entries to a device behind the stand-in.
//
// Without a backend the library answers from its scripted device (hidcfglink_test.h).
// With one, HidLinkInit opens the plugged device's HID interface through it (vendor
// and product id must be the plugged device's, and it must have a HID interface) and
// each status entry travels as one report of the maker's HID function:
//
//   report id n = the feature number of the entry: 1 HidLinkEqualizerStatus,
//   2 HidLinkZorvSurroundHeadphoneStatus, 3 HidLinkZorvAudioBrilliantStatus,
//   4 HidLinkZorvDynamicBassStatus, 5 HidLinkZorvSmartVolumeStatus,
//   6 HidLinkZorvVoiceClarityStatus, 7 HidLinkZorvSurroundMaxStatus, 8 HidLinkENCStatus,
//   9 HidLinkMagicVoiceStatus, 10 HidLinkProfileControlStatus, 11 HidLinkLEDControlStatus,
//   12 HidLinkLEDModeControlStatus, 13 HidLinkNoiseReductionStatus,
//   14 HidLinkAINoiseReductionStatus;
//   byte 0 the id, then one byte per argument after the direction, in argument order
//   (the pointed values, and for 11 and 12 the trailing plain value too; the
//   equaliser's bands as the panel passes them, band + 20), each clamped to 0..255,
//   the rest of the report zero. The report is as long as the device's report
//   descriptor declares that id's output report; an entry whose values do not fit, or
//   whose id the device does not declare, fails (returns 0) and sends nothing.
//
// A push (direction 1) sends it as the output report of its id; a read back (direction
// 0) reads the feature report of that id and writes byte k into the k-th pointed
// value (255 for a value past the report's end); a failed transfer returns 0 and
// writes nothing. HidLinkHIDCommandSetOutputReport sends its bytes as they are.
// HidLinkGetSupportFeature sets flag n−1 when the device declares output and feature
// report n; HidLinkGetLEDSupport answers 1 (a single LED) when it declares report 11,
// else fails.
//
// The LED entries are output reports too (values clamped to a byte, periods to 16
// bits little-endian, the rest of the declared length zero):
//   16 HidLinkSetLEDStatus: status;
//   17 HidLinkSetLEDConfiguration: mode, array size, period (2 bytes);
//   18 HidLinkSetLEDColorArray: count (0..128), flag, then 128 red, 128 green and 128
//      blue bytes (the first count entries of each table);
//   19 HidLinkSetMultiLEDConfiguration: mode, period (2 bytes), 128 red, 128 green,
//      128 blue;
//   20 HidLinkLEDSaveToFlash: 1.
//
// Input reports: report 15 is the function's button, byte 1 nonzero when pressed. A
// press is posted to the window given to HidLinkInit as message 5120, wParam 15 (the
// report id), lParam the byte; other input reports are dropped. The scripted results,
// the observer and the call log still apply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace testbench::hidcfglink {

inline constexpr std::uint8_t kButtonReport = 15;
inline constexpr std::uint32_t kButtonMessage = 5120;

class Backend {
 public:
  using InputSink = std::function<void(const std::vector<std::uint8_t>& report)>;
  virtual ~Backend() = default;
  // The plugged device's HID interface when its ids are these; input reports go to
  // `input` on the backend's own thread until Close.
  virtual bool Open(std::uint16_t vendorId, std::uint16_t productId, InputSink input) = 0;
  virtual void Close() = 0;
  // Lengths the device declares (with the id byte); 0: not declared.
  virtual std::size_t OutputReportLength(std::uint8_t id) = 0;
  virtual std::size_t FeatureReportLength(std::uint8_t id) = 0;
  virtual bool SendOutputReport(const std::vector<std::uint8_t>& report) = 0;
  virtual bool GetFeatureReport(std::uint8_t id, std::vector<std::uint8_t>* report) = 0;
};

// Null: back to the scripted device. Reset also goes back.
void SetBackend(Backend* backend);

// How the library posts window messages: the process's PostMessageW (a shared object
// of the stand-ins carries no window system of its own). Reset clears it; without one
// nothing is posted.
using WindowPoster =
    std::function<bool(void* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)>;
void SetWindowPoster(WindowPoster poster);

}  // namespace testbench::hidcfglink
