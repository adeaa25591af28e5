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
constexpr TerminalTypeMapping kOtherType = {0, 6, 1};

const TerminalTypeMapping& Find(USHORT usb) {
  for (const TerminalTypeMapping& m : kTerminalTypes) {
    if (m.usb == usb) return m;
  }
  return kOtherType;
}

}  // namespace

ULONG MapInputTerminalType(USHORT UsbTerminalType) { return Find(UsbTerminalType).input; }
ULONG MapOutputTerminalType(USHORT UsbTerminalType) { return Find(UsbTerminalType).output; }
