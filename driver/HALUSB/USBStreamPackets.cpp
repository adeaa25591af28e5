#include "USBStreamPackets.h"

#include <cstring>

ULONG CompactionDivisor(USHORT Channels, USHORT BitsPerSample) {
  if (Channels < 4 || Channels % 2 != 0) return 1;
  if (BitsPerSample != 16 && BitsPerSample != 24 && BitsPerSample != 32) return 1;
  return Channels / 2u;
}

namespace {

// Moves the first Keep bytes of every frame of Stride bytes down to Keep-byte frames;
// the whole frame is read before it is written, so overlapping frames are safe.
template <ULONG Keep>
void CompactFrames(PUCHAR Data, ULONG Frames, ULONG Stride) {
  for (ULONG f = 1; f < Frames; ++f) {
    UCHAR frame[Keep];
    std::memcpy(frame, Data + static_cast<SIZE_T>(f) * Stride, Keep);
    std::memcpy(Data + static_cast<SIZE_T>(f) * Keep, frame, Keep);
  }
}

}  // namespace

ULONG CompactToTwoChannels(PUCHAR Data, ULONG Frames, USHORT Channels, USHORT BitsPerSample, USHORT BlockAlign) {
  if (CompactionDivisor(Channels, BitsPerSample) == 1) return BlockAlign;
  ULONG keep;
  ULONG stride;
  switch (BitsPerSample) {
    case 16:
      keep = 4;
      stride = Channels * 2u;
      break;
    case 24:
      keep = 6;
      stride = BlockAlign;
      break;
    default:
      keep = 8;
      stride = Channels * 4u;
      break;
  }
  if (stride < keep) return BlockAlign;
  // Frame 0 stays where it is; every later frame moves down, never over a frame not
  // yet read (the destination trails the source). Each frame's two samples are one
  // fixed-size load and store rather than a call per frame.
  switch (keep) {
    case 4:
      CompactFrames<4>(Data, Frames, stride);
      break;
    case 6:
      CompactFrames<6>(Data, Frames, stride);
      break;
    default:
      CompactFrames<8>(Data, Frames, stride);
      break;
  }
  return keep;
}

ULONG CaptureSilentBytes(USB_CAPTURE_DELIVERY Kind, ULONG SamplesPerSec, ULONG PacketsPerMs, ULONG BlockAlign,
                         ULONG SlotBytes) {
  if (PacketsPerMs == 0) PacketsPerMs = 1;
  ULONG bytes;
  if (Kind == UsbCaptureDeliveryPerController) {
    bytes = SlotBytes;
  } else {
    bytes = (SamplesPerSec / (PacketsPerMs * 1000) + 1) * BlockAlign;
  }
  return bytes > SlotBytes ? SlotBytes : bytes;
}

namespace {

// Appends Length bytes at the write position, wrapping at the ring end as often as
// needed (a length beyond the ring overwrites its own start, never past the block).
void RingWrite(PUSB_CAPTURE_RING Ring, const UCHAR* From, ULONG Length) {
  while (Length > 0) {
    ULONG piece = Ring->Size - Ring->Write;
    if (piece > Length) piece = Length;
    memcpy(Ring->Block + Ring->Write, From, piece);
    From += piece;
    Length -= piece;
    Ring->Write = (Ring->Write + piece) % Ring->Size;
  }
}

}  // namespace

void StageCapturedPackets(const USB_CAPTURE_GEOMETRY& Geometry, PUSB_CAPTURE_RING Ring, PUCHAR Buffer, ULONG Capacity,
                          PUSBD_ISO_PACKET_DESCRIPTOR Packets, ULONG Count, PUSB_CAPTURE_TAKEN Taken) {
  *Taken = {};
  if (!Ring->Block || Ring->Size == 0 || Ring->Read >= Ring->Size || Ring->Write >= Ring->Size) return;
  ULONG transferBytes = 0;
  for (ULONG i = 0; i < Count; ++i) {
    USBD_ISO_PACKET_DESCRIPTOR& p = Packets[i];
    if (p.Offset >= Capacity) {
      p.Length = 0;
      continue;
    }
    if (p.Length == 0 && USBD_SUCCESS(p.Status)) {
      p.Length = Geometry.SilentBytes;
      if (p.Length > Capacity - p.Offset) p.Length = Capacity - p.Offset;
      memset(Buffer + p.Offset, 0, p.Length);
    }
    if (Geometry.Kind == UsbCaptureDelivery10 && p.Length > Geometry.SlotBytes) p.Length = Geometry.SlotBytes;
    if (p.Length > Capacity - p.Offset) p.Length = Capacity - p.Offset;
    if (Geometry.Kind != UsbCaptureDelivery20 && (p.Length & 1)) {
      if (Taken->OddPackets++ == 0) Taken->FirstOddPacket = i;
    }
    RingWrite(Ring, Buffer + p.Offset, p.Length);
    transferBytes += p.Length;
  }

  const ULONG size = Ring->Size;
  const ULONG available = (size - Ring->Read + Ring->Write) % size;
  ULONG take;
  if (Geometry.Kind == UsbCaptureDelivery20) {
    take = transferBytes < size ? transferBytes : size - 1;
  } else {
    const ULONG align = Geometry.BlockAlign ? Geometry.BlockAlign : 1;
    Taken->Misaligned = available % align;
    take = available - Taken->Misaligned;
  }
  if (take == 0) return;
  if (Ring->Read + take > size) {
    if (take > Capacity) {
      take = Capacity;
      Taken->Limited = TRUE;
    }
    const ULONG first = size - Ring->Read;
    const ULONG firstBytes = first < take ? first : take;
    memcpy(Buffer, Ring->Block + Ring->Read, firstBytes);
    memcpy(Buffer + firstBytes, Ring->Block, take - firstBytes);
    Taken->Data = Buffer;
  } else {
    Taken->Data = Ring->Block + Ring->Read;
  }
  Taken->Bytes = take;
  Ring->Read = (Ring->Read + take) % size;
}
