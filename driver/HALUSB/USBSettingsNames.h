// Names of the registry values in which the USB logical units keep their settings
// (REG_BINARY values under the device's "Settings" subkey). Every name fits a buffer
// of USB_SETTINGS_NAME_CHARS characters; a longer result is cut to one less.
//
//   USBFormatChannelValueName  "Unit" + unit id (two digits or more) + "_" + terminal
//                              type (two characters, space-padded) + "_"; the settings
//                              store appends the channel index: Unit07_ 2_0
//   USBFormatUnitValueName     "Unit" + unit id + "_": selectors, terminal-type and
//                              effect units
//   USBFormatTerminalValueName "UACUnit" + USB entity id of an output terminal
#pragma once

#include <ntddk.h>

#define USB_SETTINGS_NAME_CHARS 19

extern const WCHAR USBInitialTypeBySelectionName[];  // "INITOTTYPEBYSEL"
extern const WCHAR USBSetJackConnectName[];          // "SetJackConnect"

// Buffer holds USB_SETTINGS_NAME_CHARS characters. STATUS_INVALID_PARAMETER for a
// null buffer; a cut name is still a success.
NTSTATUS USBFormatChannelValueName(PWSTR Buffer, ULONG UnitId, ULONG TerminalType);
NTSTATUS USBFormatUnitValueName(PWSTR Buffer, ULONG UnitId);
NTSTATUS USBFormatTerminalValueName(PWSTR Buffer, ULONG EntityId);
