#include "USBUAUnitTerminalJacks.h"

namespace {

constexpr ULONG kJackColors[16] = {
    0x000000, 0x000000, 0x808080, 0x0000FF, 0x00FF00, 0xFF0000, 0xFF8000, 0xFFFF00,
    0x800080, 0xFF0080, 0x000000, 0x000000, 0x000000, 0x000000, 0xFFFFFF, 0x000000,
};

}  // namespace

ULONG USBJackColor(ULONG Index) { return Index < 16 ? kJackColors[Index] : 0; }

void USBDecodeJackEntries(const UCHAR* Entries, ULONG Count, PJACK_RECORD Records) {
  PAGED_CODE();
  for (ULONG i = 0; i < Count; ++i) {
    const UCHAR* e = Entries + SIZE_T(i) * USB_JACK_ENTRY_BYTES;
    JACK_RECORD& r = Records[i];
    const bool alwaysConnected = (e[5] & 0x0F) != 0;
    r.ChannelMapping = ULONG(e[0]) | ULONG(e[1]) << 8 | ULONG(e[2]) << 16 | ULONG(e[3]) << 24;
    r.Color = USBJackColor(e[5] >> 4);
    r.ConnectionType = e[6];
    r.GeoLocation = e[7] & 0x0F;
    r.GenLocation = e[7] >> 4;
    r.PortConnection = 0;
    r.DetectionFlags = 0;
    r.IsConnected = alwaysConnected ? 1 : 0;
    r.PresenceDetection = alwaysConnected ? 0 : 1;
  }
}

NTSTATUS USBApplyJackConnection(ULONG Mask, NTSTATUS MaskStatus, PJACK_RECORD Stored, PJACK_RECORD Copy, ULONG Count) {
  PAGED_CODE();
  NTSTATUS result = MaskStatus;
  for (ULONG i = 0; i < Count; ++i) {
    const JACK_RECORD& jack = Stored ? Stored[i] : Copy[i];
    ULONG connected;
    if (jack.ChannelMapping & Mask) {
      connected = 1;
    } else if (jack.PresenceDetection) {
      connected = 0;
    } else {
      connected = 1;
      result = STATUS_SUCCESS;
    }
    if (Copy) Copy[i].IsConnected = connected;
    if (Stored) Stored[i].IsConnected = connected;
  }
  return result;
}
