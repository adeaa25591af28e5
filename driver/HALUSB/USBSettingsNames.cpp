/*
 * Builds the registry value names of USB units by formatting ids into a caller's buffer of
 * USB_SETTINGS_NAME_CHARS characters.
 */
#include "USBSettingsNames.h"

#include <ntstrsafe.h>

const WCHAR USBInitialTypeBySelectionName[] = u"INITOTTYPEBYSEL";
const WCHAR USBSetJackConnectName[] = u"SetJackConnect";

namespace {

// A result cut to the buffer is what the names are defined to be.
NTSTATUS Cut(NTSTATUS status) { return status == STATUS_BUFFER_OVERFLOW ? STATUS_SUCCESS : status; }

}  // namespace

NTSTATUS USBFormatChannelValueName(PWSTR Buffer, ULONG UnitId, ULONG TerminalType) {
  PAGED_CODE();
  if (!Buffer) return STATUS_INVALID_PARAMETER;
  // Unit 7 with type 769 gives Unit07_769_. Two ten-digit numbers would need 26 characters, so
  // this is the one form of the three that can be cut to the 18 that fit.
  return Cut(RtlStringCchPrintfW(Buffer, USB_SETTINGS_NAME_CHARS, u"%s%02d_%2d_", u"Unit", UnitId, TerminalType));
}

NTSTATUS USBFormatUnitValueName(PWSTR Buffer, ULONG UnitId) {
  PAGED_CODE();
  if (!Buffer) return STATUS_INVALID_PARAMETER;
  return Cut(RtlStringCchPrintfW(Buffer, USB_SETTINGS_NAME_CHARS, u"%s%02d_", u"Unit", UnitId));
}

NTSTATUS USBFormatTerminalValueName(PWSTR Buffer, ULONG EntityId) {
  PAGED_CODE();
  if (!Buffer) return STATUS_INVALID_PARAMETER;
  return Cut(RtlStringCchPrintfW(Buffer, USB_SETTINGS_NAME_CHARS, u"%s%02d", u"UACUnit", EntityId));
}
