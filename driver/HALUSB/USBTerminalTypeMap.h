// USB terminal types (wTerminalType) as the driver's terminal-type codes
// (TerminalType.h), for input and for output terminals. Types the tables do not
// name become a line connection (6) on input and speakers (1) on output.
#pragma once

#include <ntddk.h>

ULONG MapInputTerminalType(USHORT UsbTerminalType);
ULONG MapOutputTerminalType(USHORT UsbTerminalType);

// The terminal objects' own tables, as the terminal classes use them:
//  - USBOutputTerminalCode: an output's terminal-type code. A communication speaker
//    (0x0306) is 19, except that a UAC 1.0 device reporting it as its current type
//    or listing it as selectable gets speakers (1): FromDevice says the type came
//    from the device rather than from the descriptor. Others as
//    MapOutputTerminalType, with USB streaming 0 and speaker 1.
//  - USBInputTerminalCode: the current type an input terminal reports. Version is
//    the class version (1 or 2): an echo-suppressing speakerphone is 18 in UAC 1.0
//    and 15 in UAC 2.0.
//  - USBInputTerminalHasJacks: the input types whose jacks are reported.
ULONG USBOutputTerminalCode(USHORT UsbTerminalType, BOOLEAN FromDevice);
ULONG USBInputTerminalCode(USHORT UsbTerminalType, ULONG Version);
BOOLEAN USBInputTerminalHasJacks(USHORT UsbTerminalType);
