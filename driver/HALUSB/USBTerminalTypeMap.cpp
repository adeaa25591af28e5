/*
 * Translates USB terminal types into the driver's own codes by linear search through constant
 * tables, with a fixed fallback for types that no row names. Two independent sets of tables exist:
 * one behind the Map functions, the other behind the USB-prefixed ones. They can answer
 * differently for the same type, so a change to one set does not carry over to the other. No state
 * is kept between calls.
 */
#include "USBTerminalTypeMap.h"

#include <usbaudio.h>

namespace {

struct TerminalTypeMapping {
  USHORT usb;
  UCHAR input;
  UCHAR output;
};

constexpr TerminalTypeMapping kTerminalTypes[] = {
    {USB_AUDIO_TERMINAL_MICROPHONE, 7, 1},
    {USB_AUDIO_TERMINAL_DESKTOP_MICROPHONE, 11, 1},
    {USB_AUDIO_TERMINAL_HEADPHONES, 2, 2},
    {USB_AUDIO_TERMINAL_COMMUNICATION_SPEAKER, 6, 19},
    {USB_AUDIO_TERMINAL_HANDSET, 13, 13},
    {USB_AUDIO_TERMINAL_HEADSET, 14, 14},
    {USB_AUDIO_TERMINAL_ECHO_SUPPRESSING_SPEAKERPHONE, 18, 18},
    {USB_AUDIO_TERMINAL_ANALOG_CONNECTOR, 6, 6},
    {USB_AUDIO_TERMINAL_LINE_CONNECTOR, 6, 6},
    {USB_AUDIO_TERMINAL_SPDIF_INTERFACE, 3, 3},
};
// Returned when no row matches; its usb value is never compared. A plain speaker has no row and so
// gets output code 1 from here.
constexpr TerminalTypeMapping kOtherType = {0, 6, 1};

// The reference points into constant data, so callers may read it without copying.
const TerminalTypeMapping& Find(USHORT usb) {
  for (const TerminalTypeMapping& m : kTerminalTypes) {
    if (m.usb == usb) return m;
  }
  return kOtherType;
}

}  // namespace

ULONG MapInputTerminalType(USHORT UsbTerminalType) { return Find(UsbTerminalType).input; }
ULONG MapOutputTerminalType(USHORT UsbTerminalType) { return Find(UsbTerminalType).output; }

namespace {

struct OutputCode {
  USHORT usb;
  UCHAR code;
};

constexpr OutputCode kOutputCodes[] = {
    {USB_AUDIO_TERMINAL_USB_STREAMING, 0},
    {USB_AUDIO_TERMINAL_SPEAKER, 1},
    {USB_AUDIO_TERMINAL_HEADPHONES, 2},
    {USB_AUDIO_TERMINAL_COMMUNICATION_SPEAKER, 19},
    {USB_AUDIO_TERMINAL_HANDSET, 13},
    {USB_AUDIO_TERMINAL_HEADSET, 14},
    {USB_AUDIO_TERMINAL_ECHO_SUPPRESSING_SPEAKERPHONE, 18},
    {USB_AUDIO_TERMINAL_ANALOG_CONNECTOR, 6},
    {USB_AUDIO_TERMINAL_LINE_CONNECTOR, 6},
    {USB_AUDIO_TERMINAL_SPDIF_INTERFACE, 3},
};
constexpr UCHAR kOtherOutputCode = 1;

// Input ranges: first and last USB type, the code, and the UAC 2.0 code where it differs.
struct InputCode {
  USHORT first;
  USHORT last;
  UCHAR code;
  UCHAR code20;
};

// The ranges do not overlap, so row order does not affect the result. An analog connector (0x0601)
// has no row and becomes 8, where MapInputTerminalType gives 6.
constexpr InputCode kInputCodes[] = {
    {0x0101, 0x0101, 0, 0},    // USB streaming
    {0x0201, 0x0206, 7, 7},    // microphones
    {0x0401, 0x0402, 14, 14},  // handset, headset
    {0x0403, 0x0403, 15, 15},  // speakerphone
    {0x0404, 0x0404, 18, 15},  // echo-suppressing speakerphone
    {0x0405, 0x0405, 15, 15},  // echo-cancelling speakerphone
    {0x0603, 0x0603, 6, 6},    // line connector
    {0x0605, 0x0605, 3, 3},    // S/PDIF interface
};
constexpr UCHAR kOtherInputCode = 8;

struct TypeRange {
  USHORT first;
  USHORT last;
};

// Kept apart from the code table: 0x0601 has jacks although it has no row there, and USB streaming
// has a row there but no jacks.
constexpr TypeRange kInputsWithJacks[] = {
    {0x0201, 0x0206},  // microphones
    {0x0401, 0x0405},  // bidirectional terminals
    {0x0601, 0x0601},  // analog connector
    {0x0603, 0x0603},  // line connector
    {0x0605, 0x0605},  // S/PDIF interface
};

}  // namespace

ULONG USBOutputTerminalCode(USHORT UsbTerminalType, BOOLEAN FromDevice) {
  // Tested before the table, whose row would answer 19 for this type in both cases.
  if (FromDevice && UsbTerminalType == USB_AUDIO_TERMINAL_COMMUNICATION_SPEAKER) {
    return 1;
  }
  for (const OutputCode& c : kOutputCodes) {
    if (c.usb == UsbTerminalType) return c.code;
  }
  return kOtherOutputCode;
}

ULONG USBInputTerminalCode(USHORT UsbTerminalType, ULONG Version) {
  for (const InputCode& c : kInputCodes) {
    // Both ends of a range are included, so 0x0206 still maps to 7. For 0x0404, version 1 gives 18
    // and version 2 gives 15.
    if (UsbTerminalType >= c.first && UsbTerminalType <= c.last) return Version >= 2 ? c.code20 : c.code;
  }
  return kOtherInputCode;
}

BOOLEAN USBInputTerminalHasJacks(USHORT UsbTerminalType) {
  for (const TypeRange& r : kInputsWithJacks) {
    if (UsbTerminalType >= r.first && UsbTerminalType <= r.last) return TRUE;
  }
  return FALSE;
}
