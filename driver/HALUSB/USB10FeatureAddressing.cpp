/*
 * Finds the bitmaps of a feature unit that carry a control, turns a logical channel into a
 * request's wValue, and converts levels between wire bytes and 16.16 dB. USB10FeatureAddress
 * counts the logical channels first, and that count tests one bitmap after another through
 * USB10FeatureChannelHasControl. The bitmap count underneath bounds the raw reads of descriptor
 * and vendor block. Nothing is kept between calls, so the caller passes both buffers each time.
 */
#include "USB10FeatureAddressing.h"

#include <usbaudio.h>

namespace {

bool IsVendor(ULONG control) { return control >= USB10_VENDOR_CONTROL; }

ULONG VendorBlockLength(const UCHAR* block) { return block[16] | (static_cast<ULONG>(block[17]) << 8); }

bool IsFeatureUnit(const UCHAR* d) {
  return d != nullptr && d[0] >= 7 && d[1] == USB_AUDIO_CS_INTERFACE && d[2] == USB_AUDIO_AC_FEATURE_UNIT;
}

// Does no bounds check: Channel must already be below USB10FeatureBitmapCount, which
// USB10FeatureChannelHasControl makes sure of. With 2-byte bitmaps, channel 3 is read from bytes
// 12 and 13.
ULONG BitmapAt(const UCHAR* d, const UCHAR* block, ULONG control, ULONG channel) {
  if (IsVendor(control)) {
    const UCHAR* p = block + USB10_VENDOR_BLOCK_MIN + 2 * channel;
    return p[0] | (static_cast<ULONG>(p[1]) << 8);
  }
  const ULONG size = d[5];
  const UCHAR* p = d + 6 + size * channel;
  return size == 1 ? p[0] : p[0] | (static_cast<ULONG>(p[1]) << 8);
}

// Control numbers start at 1, so control 0x81 gives bit 0 and 0x90 gives bit 15. Control 0 would
// wrap, hence the caller's test for it.
ULONG BitOf(ULONG control) { return IsVendor(control) ? (control - 1) % 32 : control - 1; }

}  // namespace

BOOLEAN USB10VendorBlockLengthValid(ULONG Length) {
  return Length >= USB10_VENDOR_BLOCK_MIN && Length <= USB10_VENDOR_BLOCK_MAX;
}

ULONG USB10FeatureBitmapCount(const UCHAR* Descriptor, const UCHAR* VendorBlock, ULONG Control) {
  if (IsVendor(Control)) {
    if (VendorBlock == nullptr || VendorBlock[18] != 2) return 0;
    const ULONG length = VendorBlockLength(VendorBlock);
    // The comparison keeps the unsigned subtraction from wrapping. A length of 21 gives one
    // bitmap, 19 or 20 none.
    return length < USB10_VENDOR_BLOCK_MIN ? 0 : (length - USB10_VENDOR_BLOCK_MIN) / 2;
  }
  if (!IsFeatureUnit(Descriptor) || Descriptor[5] == 0) return 0;
  // A bLength of 13 with 2-byte bitmaps gives (13 - 7) / 2 = 3: the master and two channels.
  return (Descriptor[0] - 7u) / Descriptor[5];
}

BOOLEAN USB10FeatureChannelHasControl(const UCHAR* Descriptor, const UCHAR* VendorBlock, ULONG Control,
                                      ULONG Channel) {
  if (Control == 0 || Channel >= USB10FeatureBitmapCount(Descriptor, VendorBlock, Control)) return FALSE;
  const ULONG bit = BitOf(Control);
  if (bit >= 16) return FALSE;  // beyond the bits of a bitmap the driver reads
  return (BitmapAt(Descriptor, VendorBlock, Control, Channel) >> bit) & 1 ? TRUE : FALSE;
}

BOOLEAN USB10FeatureHasControl(const UCHAR* Descriptor, const UCHAR* VendorBlock, ULONG Control) {
  const ULONG count = USB10FeatureBitmapCount(Descriptor, VendorBlock, Control);
  for (ULONG channel = 0; channel < count; ++channel) {
    if (USB10FeatureChannelHasControl(Descriptor, VendorBlock, Control, channel)) return TRUE;
  }
  return FALSE;
}

NTSTATUS USB10FeatureChannelCount(const UCHAR* Descriptor, const UCHAR* VendorBlock, ULONG Control, PULONG Count) {
  if (Count == nullptr || !IsFeatureUnit(Descriptor) || (IsVendor(Control) && VendorBlock == nullptr)) {
    return STATUS_INVALID_PARAMETER;
  }
  const ULONG bitmaps = USB10FeatureBitmapCount(Descriptor, VendorBlock, Control);
  ULONG n = 0;
  for (ULONG channel = 1; channel < bitmaps; ++channel) {
    if (USB10FeatureChannelHasControl(Descriptor, VendorBlock, Control, channel)) ++n;
  }
  // The master counts only when no separate channel has the control; otherwise it would add a
  // logical channel that is not there.
  if (n == 0 && USB10FeatureChannelHasControl(Descriptor, VendorBlock, Control, 0)) n = 1;
  *Count = n;
  return n > 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

ULONG USB10WireChannel(ULONG Channel) {
  switch (Channel) {
    case 5: return 7;
    case 6: return 8;
    case 7: return 5;
    case 8: return 6;
    default: return Channel;
  }
}

NTSTATUS USB10FeatureAddress(const UCHAR* Descriptor, const UCHAR* VendorBlock, ULONG Control, ULONG Channel,
                             PUSHORT Value) {
  ULONG n = 0;
  NTSTATUS status = USB10FeatureChannelCount(Descriptor, VendorBlock, Control, &n);
  if (!NT_SUCCESS(status)) return status;
  if (Value == nullptr || Channel >= n) return STATUS_INVALID_PARAMETER;
  // With several logical channels the master is skipped, so logical 0 is USB channel 1. With one,
  // the master is tried first and USB channel 1 second, since the count alone does not tell which
  // of them has the control.
  ULONG usb = n > 1 ? Channel + 1 : Channel;
  if (!USB10FeatureChannelHasControl(Descriptor, VendorBlock, Control, usb)) {
    if (n == 1 && USB10FeatureChannelHasControl(Descriptor, VendorBlock, Control, usb + 1)) {
      usb += 1;
    } else {
      return STATUS_INVALID_PARAMETER;
    }
  }
  // The trade of 5 and 6 with 7 and 8 follows an eight-channel unit's order: on a unit
  // without the channel it would send to (six channels have no 7 and 8) a channel keeps
  // its own number, or the device would refuse every request for it.
  ULONG wire = USB10WireChannel(usb);
  if (wire != usb && !USB10FeatureChannelHasControl(Descriptor, VendorBlock, Control, wire)) {
    wire = usb;
  }
  *Value = static_cast<USHORT>(((Control & 0xFF) << 8) | (wire & 0xFF));
  // Control 2 on logical channel 4 of a unit with all eight channels: USB channel 5, wire channel
  // 7, value 0x0207.
  return STATUS_SUCCESS;
}

ULONG USB10LevelSize(ULONG Control) {
  return Control >= USB_AUDIO_FU_BASS_CONTROL && Control <= USB_AUDIO_FU_TREBLE_CONTROL ? 1 : 2;
}

LONG USB10LevelFromWire(ULONG Control, const UCHAR* Wire) {
  if (USB10LevelSize(Control) == 1) {
    // A quarter dB is 1 << 14 in 16.16, so byte 0xFA (-6) becomes -98304, which is -1.5 dB. The
    // cast through signed char keeps the sign.
    return static_cast<LONG>(static_cast<signed char>(Wire[0])) * (1 << 14);
  }
  const auto w = static_cast<SHORT>(Wire[0] | (Wire[1] << 8));
  return static_cast<LONG>(w) * (1 << 8);
}

void USB10LevelToWire(ULONG Control, LONG Value, PUCHAR Wire) {
  if (USB10LevelSize(Control) == 1) {
    Wire[0] = static_cast<UCHAR>(Value >> 14);
    return;
  }
  // Silence needs its own case: shifted right by 8, the low 16 bits of 0x80000000 are 0, which
  // would be sent as 0 dB.
  const USHORT w = Value == static_cast<LONG>(0x80000000u) ? 0x8000 : static_cast<USHORT>(Value >> 8);
  Wire[0] = static_cast<UCHAR>(w);
  Wire[1] = static_cast<UCHAR>(w >> 8);
}
