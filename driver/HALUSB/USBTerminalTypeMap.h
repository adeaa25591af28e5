// USB terminal types (wTerminalType) as the driver's terminal-type codes
// (TerminalType.h), for input and for output terminals. Types the tables do not
// name become a line connection (6) on input and speakers (1) on output.
#pragma once

#include <ntddk.h>

ULONG MapInputTerminalType(USHORT UsbTerminalType);
ULONG MapOutputTerminalType(USHORT UsbTerminalType);
