// The settings the USB switch and level units keep per channel and terminal type,
// and the report they send after reloading them.
//
// A channel's value lives in the driver's settings store under the name
// USBFormatChannelValueName gives (unit id and terminal type) followed by the channel
// index: 1 byte for switches, 4 bytes (16.16 dB) for levels. A read that finds no
// value leaves the buffer as it was; a unit without a device context keeps its
// values in memory only.
//
// Pageable, PASSIVE_LEVEL.
#pragma once

#include <ntddk.h>

// Mode is SETTINGS_READ or SETTINGS_WRITE (Settings.h).
NTSTATUS USBUnitChannelSetting(PVOID DeviceContext, ULONG Mode, ULONG UnitId, ULONG TerminalType, ULONG Channel,
                               PVOID Buffer, ULONG Size);

// Sends the hardware abstraction's unit-change record {1, 1, UnitId, 0} on Callback
// (nothing when it is null).
void USBUnitReportChange(PCALLBACK_OBJECT Callback, ULONG UnitId);
