// The jack protocol the terminal objects share: the records decoded from the
// device's 8-byte jack entries, and the connection state from the connected-channel
// mask.
//
// Jack entry: bytes 0-3 the channel mapping (little-endian); byte 5, low nibble
// non-zero: no presence detection (always connected), high nibble the colour index;
// byte 6 the connection type; byte 7, low nibble the geometric and high nibble the
// general location.
#pragma once

#include <ntddk.h>

#include "UnitControls.h"

#define USB_JACK_ENTRY_BYTES 8

// 0x00RRGGBB of colour index Index (0 to 15; others 0).
ULONG USBJackColor(ULONG Index);
// Count entries from Entries (Count * 8 bytes) into Records.
void USBDecodeJackEntries(const UCHAR* Entries, ULONG Count, PJACK_RECORD Records);
// The connection rule: a jack whose channel mapping shares a bit with Mask is
// connected; otherwise one with presence detection is not, and one without it is.
// The connected word is written into Stored and into Copy (each may be null).
// Returns MaskStatus (the status of the mask read; a failed read passes a mask of
// 0), turned into success by any jack without presence detection.
NTSTATUS USBApplyJackConnection(ULONG Mask, NTSTATUS MaskStatus, PJACK_RECORD Stored, PJACK_RECORD Copy, ULONG Count);
