// Where the controls of a UAC 1.0 feature unit are, and how a logical channel of a
// control is addressed on the wire. Pure functions over the feature unit's
// descriptor (which passed USBDescriptorValidate.h) and its optional vendor control
// block; the feature unit's requests use them.
//
// Descriptor: bControlSize (n, byte 5) bytes per bitmap from byte 6, master first,
// then iFeature; bit (c - 1) of a bitmap marks control c. There are (bLength - 7) / n
// bitmaps: iFeature is not a channel. Of each bitmap the first byte counts when n is
// 1, the first 16 bits (little-endian) otherwise; n = 0 means no bitmap.
//
// Vendor control block (controls 0x80 and above): L, its length, at bytes 16-17; S,
// the bitmap size, at byte 18 (only 2 counts); 16-bit bitmaps from byte 19, bit
// ((c - 1) mod 32) for control c. A block is kept only when 19 <= L <= 21, so that
// S lies inside it; it then holds at most the master bitmap. Bytes 16-17 of a kept
// block must say how many bytes it holds (its owner writes the length it read
// there), so that no bitmap is looked for past it whatever the device answered.
#pragma once

#include <ntddk.h>

#define USB10_VENDOR_CONTROL 0x80
#define USB10_VENDOR_BLOCK_MIN 19
#define USB10_VENDOR_BLOCK_MAX 21

// L as GET_MEM answers it: a block of L bytes is worth reading.
BOOLEAN USB10VendorBlockLengthValid(ULONG Length);

// Number of bitmaps of the descriptor (master included), or of the block for vendor
// controls (0 without a block or with S other than 2).
ULONG USB10FeatureBitmapCount(const UCHAR* Descriptor, const UCHAR* VendorBlock, ULONG Control);
// Bitmap Channel (0 = master) has Control; false for a bitmap that does not exist.
BOOLEAN USB10FeatureChannelHasControl(const UCHAR* Descriptor, const UCHAR* VendorBlock, ULONG Control,
                                      ULONG Channel);
// Any bitmap has Control.
BOOLEAN USB10FeatureHasControl(const UCHAR* Descriptor, const UCHAR* VendorBlock, ULONG Control);
// The number of logical channels having Control: the channels 1..K that have it,
// else 1 when the master has it (STATUS_UNSUCCESSFUL with 0 when none has it).
// STATUS_INVALID_PARAMETER for a null count, a descriptor that is not a feature
// unit, or a vendor control without a block.
NTSTATUS USB10FeatureChannelCount(const UCHAR* Descriptor, const UCHAR* VendorBlock, ULONG Control, PULONG Count);
// wValue (control << 8 | channel number on the wire) for logical channel Channel.
NTSTATUS USB10FeatureAddress(const UCHAR* Descriptor, const UCHAR* VendorBlock, ULONG Control, ULONG Channel,
                             PUSHORT Value);
// The channel number the device expects for USB channel Channel: 5 and 6 are sent as
// 7 and 8, and 7 and 8 as 5 and 6. USB10FeatureAddress trades them only where the unit
// has the channel traded to.
ULONG USB10WireChannel(ULONG Channel);

// Levels: bass, mid and treble (3, 4, 5) travel as one signed byte in 1/4 dB, the
// others as two signed bytes in 1/256 dB with 0x8000 for silence (0x80000000 in
// 16.16 dB). Size is the byte count on the wire for Control.
ULONG USB10LevelSize(ULONG Control);
LONG USB10LevelFromWire(ULONG Control, const UCHAR* Wire);
void USB10LevelToWire(ULONG Control, LONG Value, PUCHAR Wire);
