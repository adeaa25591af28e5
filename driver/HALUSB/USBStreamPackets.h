// The packet arithmetic of the USB stream engines that needs no engine: the in-place
// reduction of a multichannel render transfer to its first two channels, and the
// capture ring with the three ways a completed capture transfer leaves it.
//
// All of it is non-paged and allocation-free: it runs in completion routines and
// under the submission lock at DISPATCH_LEVEL.
#pragma once

#include <ntddk.h>
#include <usb.h>

// ---- Render ---------------------------------------------------------------------

// Keeps the first two channels of every frame, in place, and returns the bytes per
// frame afterwards: 16-bit samples keep 4 bytes, 24-bit 6, 32-bit 8. Formats of one
// channel, two channels, an odd channel count or another sample size are left as
// they are (the frame size is returned unchanged).
ULONG CompactToTwoChannels(PUCHAR Data, ULONG Frames, USHORT Channels, USHORT BitsPerSample, USHORT BlockAlign);

// The divisor of a compacted transfer's lengths: nChannels / 2 for an even count of
// at least 4 channels of 16, 24 or 32 bits, else 1 (no compaction).
ULONG CompactionDivisor(USHORT Channels, USHORT BitsPerSample);

// ---- Capture --------------------------------------------------------------------

typedef struct _USB_CAPTURE_RING {
  PUCHAR Block;
  ULONG Size;  // whole frames; 0 while no ring exists
  ULONG Read;
  ULONG Write;
} USB_CAPTURE_RING, *PUSB_CAPTURE_RING;

// How a capture engine's delivery treats packets and what it hands on.
typedef enum _USB_CAPTURE_DELIVERY {
  UsbCaptureDelivery10,             // UAC 1.0: packets cut to one slot, whole frames out
  UsbCaptureDeliveryPerController,  // per-controller engines: packets whole, whole frames out
  UsbCaptureDelivery20,             // UAC 2.0: packets whole, this transfer's bytes out
} USB_CAPTURE_DELIVERY;

typedef struct _USB_CAPTURE_GEOMETRY {
  USB_CAPTURE_DELIVERY Kind;
  ULONG BlockAlign;
  ULONG SlotBytes;    // nBlockAlign x maximum samples per packet
  ULONG SilentBytes;  // what an empty packet that did not fail becomes
} USB_CAPTURE_GEOMETRY, *PUSB_CAPTURE_GEOMETRY;

// The silent length of an empty packet for the kind, never more than one slot.
ULONG CaptureSilentBytes(USB_CAPTURE_DELIVERY Kind, ULONG SamplesPerSec, ULONG PacketsPerMs, ULONG BlockAlign,
                         ULONG SlotBytes);

// What one completed transfer hands on: Bytes at Data (into the ring, or into the
// transfer's own buffer when the frames wrap), and the ring's trace-worthy events.
typedef struct _USB_CAPTURE_TAKEN {
  PUCHAR Data;
  ULONG Bytes;
  ULONG OddPackets;  // packets of an odd length (the first index in FirstOddPacket)
  ULONG FirstOddPacket;
  ULONG Misaligned;  // bytes of a partial frame left in the ring
  BOOLEAN Limited;   // fewer bytes handed on than were ready (the buffer was full)
} USB_CAPTURE_TAKEN, *PUSB_CAPTURE_TAKEN;

// Copies the packets of a completed transfer (Buffer of Capacity bytes) into the
// ring, then takes what leaves it: whole frames, or for UAC 2.0 the transfer's
// bytes. Empty packets that did not fail become SilentBytes zero bytes in Buffer
// first; a packet is never read past Capacity. Data that wraps at the ring end is
// copied contiguously into Buffer (at most Capacity bytes); other data is handed on
// in place. The read position has moved past what is returned.
void StageCapturedPackets(const USB_CAPTURE_GEOMETRY& Geometry, PUSB_CAPTURE_RING Ring, PUCHAR Buffer, ULONG Capacity,
                          PUSBD_ISO_PACKET_DESCRIPTOR Packets, ULONG Count, PUSB_CAPTURE_TAKEN Taken);
