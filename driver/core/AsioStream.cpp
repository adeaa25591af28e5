// The ASIO shared blocks, the streaming registration with every ASIO engine, start
// and stop at a common frame, and the stream callback that copies between the blocks
// and the isochronous packets.
//
// Everything but the callback runs at PASSIVE_LEVEL under the device object's ASIO
// lock. The callback runs on the transfer path at DISPATCH_LEVEL and touches the
// slots only under the ASIO spin lock, as do the reset at start and the stop's fill.
#include <cstring>

#include <usb.h>
#include <usbdlib.h>

#include "PoolTags.h"
#include "USBDev.h"
#include "UnitTrace.h"

const GUID AsioPcmSubFormat = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID AsioDsdSubFormat = {0x00000D8C, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

namespace {

// Callers index this through AsioLatencyMs. AsioBufferSizes takes entry 0 (4 ms) as the PCM
// minimum, entry 1 (6 ms) as the DSD minimum and entry 7 (50 ms) as the maximum for both, so the
// values must stay in rising order.
constexpr ULONG kLatencyTable[ASIO_LATENCY_ENTRIES] = {4, 6, 8, 10, 20, 30, 40, 50};
// One DSD container is 64 bits wide and holds 64 one-bit samples of a channel. That is why the
// bytes per sample are 8 and the bit rate is divided by 64 to get containers per second.
constexpr ULONG kDsdBytesPerSample = 8;
constexpr ULONG kDsdRateDivisor = 64;

// The devices that are told when ASIO streaming starts (1) and stops (0).
struct AsioVendorDevice {
  USHORT vendorId;
  USHORT productId;
};
constexpr AsioVendorDevice kStreamingRequestDevices[] = {
    {0x0B05, 0x17A8}, {0x0B05, 0x17CD}, {0x0B05, 0x17F3}, {0x1043, 0x8592}, {0x1043, 0x8593},
};
constexpr UCHAR kStreamingRequest = 7;

// Copies `Bytes` between the ring of `Size` bytes at `Position` and `Packet`, in the
// given direction, wrapping at the end; returns the new position.
ULONG RingCopy(PUCHAR Ring, ULONG Size, ULONG Position, PUCHAR Packet, ULONG Bytes, bool toPacket) {
  // Needs Position below Size and a non-zero Size: otherwise the subtraction wraps, or the run is
  // 0 and the loop never ends. AsioStreamEvent checks both first. With Size 100, Position 90 and
  // Bytes 25 it copies 10 bytes, wraps to 0, copies 15 and returns 15.
  ULONG done = 0;
  while (done < Bytes) {
    ULONG run = Size - Position;
    if (run > Bytes - done) run = Bytes - done;
    if (toPacket) {
      std::memcpy(Packet + done, Ring + Position, run);
    } else {
      std::memcpy(Ring + Position, Packet + done, run);
    }
    done += run;
    Position += run;
    // Wrapping inside the loop also covers a copy that ends exactly at the end of the ring, so the
    // returned position is below Size and can be stored as it is.
    if (Position >= Size) Position = 0;
  }
  return Position;
}

// The header sits at the very start of the block; the sample data follows directly behind it, as
// AsioStreamEvent computes.
PASIO_BLOCK_HEADER HeaderOf(PASIO_ENGINE_SLOT Slot) { return reinterpret_cast<PASIO_BLOCK_HEADER>(Slot->Block); }

}  // namespace

// Values go one way, from slot to header. ResetAsioBuffers calls this with the ASIO spin lock
// held, so that the callback cannot move the ring position or the counter halfway through the
// copy.
void AsioPublishSlot(PASIO_ENGINE_SLOT Slot) {
  if (!Slot->Block) return;
  PASIO_BLOCK_HEADER header = HeaderOf(Slot);
  header->Active = Slot->Active;
  header->Direction = Slot->Direction;
  header->Channels = Slot->Channels;
  header->FirstChannel = Slot->FirstChannel;
  header->DataSize = Slot->DataSize;
  header->RingPosition = Slot->RingPosition;
  header->StartPosition = Slot->StartPosition;
  header->PreRoll = Slot->PreRoll;
  header->SwitchSource = Slot->SwitchSource;
  header->CompletionCount = Slot->CompletionCount;
}

// ---------------------------------------------------------------------------
// The protocol's arithmetic

ULONG AsioLatencyMs(ULONG Index) {
  // The index is checked before the lookup, so an out-of-range value from a caller gives the
  // default latency and never reads past the table.
  return kLatencyTable[Index < ASIO_LATENCY_ENTRIES ? Index : ASIO_DEFAULT_LATENCY_INDEX];
}

// Validity is derived from the size, so a type added to AsioSampleBytes is accepted here at once.
// It needs an entry in AsioSampleBits too, or AsioWantedFormat will refuse it.
BOOLEAN AsioIsValidSampleType(ULONG SampleType) { return AsioSampleBytes(SampleType) != 0; }

// Returns the container size, not the valid bits: a type with 18 valid bits in a 32-bit container
// still takes 4 bytes. Zero marks an unknown type, on which AsioIsValidSampleType relies.
ULONG AsioSampleBytes(ULONG SampleType) {
  switch (SampleType) {
    case ASIO_SAMPLE_INT16:
      return 2;
    case ASIO_SAMPLE_INT24:
      return 3;
    case ASIO_SAMPLE_INT32:
    case ASIO_SAMPLE_INT32_16:
    case ASIO_SAMPLE_INT32_18:
    case ASIO_SAMPLE_INT32_20:
    case ASIO_SAMPLE_INT32_24:
      return 4;
    default:
      return 0;
  }
}

BOOLEAN AsioSampleBits(ULONG SampleType, USHORT* Container, USHORT* Valid) {
  // The 32-bit container is the default, so those cases set only the valid bits. The results go
  // through locals, which leaves the caller's variables untouched when the type is unknown.
  USHORT container = 32;
  USHORT valid = 0;
  switch (SampleType) {
    case ASIO_SAMPLE_INT16:
      container = valid = 16;
      break;
    case ASIO_SAMPLE_INT24:
      container = valid = 24;
      break;
    case ASIO_SAMPLE_INT32:
      valid = 32;
      break;
    case ASIO_SAMPLE_INT32_16:
      valid = 16;
      break;
    case ASIO_SAMPLE_INT32_18:
      valid = 18;
      break;
    case ASIO_SAMPLE_INT32_20:
      valid = 20;
      break;
    case ASIO_SAMPLE_INT32_24:
      valid = 24;
      break;
    default:
      return FALSE;
  }
  *Container = container;
  *Valid = valid;
  return TRUE;
}

BOOLEAN AsioIsDsdRate(ULONG Rate) { return Rate >= ASIO_DSD_MIN_RATE; }

ULONG AsioBufferMs(ULONG BufferFrames, ULONG Rate, BOOLEAN Dsd) {
  // The frames per millisecond are truncated, the same way AsioBufferSizes truncates PCM sizes, so
  // the two agree. At 44100 Hz this is 44, and the 880 frames offered for 20 ms come back as
  // exactly 20. A rate below one frame per millisecond gives 0 here and must not be divided by.
  const ULONG perMs = Dsd ? Rate / (kDsdRateDivisor * 1000) : Rate / 1000;
  return perMs ? BufferFrames / perMs : 0;
}

void AsioLatencies(ULONG IoFormat, ULONG Rate, ULONG Index, PULONG Latencies) {
  const ULONG ms = AsioLatencyMs(Index);
  if (IoFormat != ASIO_IO_FORMAT_DSD) {
    // The second value is twice the first. At 48000 Hz with the 20 ms entry this gives 960 and
    // 1920.
    Latencies[0] = Rate / 1000 * ms;
    Latencies[1] = 2 * (Rate / 1000) * ms;
  } else if (AsioIsDsdRate(Rate) && Rate % 44100 == 0) {
    // The rate's multiple of 44100 is scaled by 44 samples per millisecond: 2822400 is 64 times
    // 44100, so 20 ms gives 64 * 20 * 44 = 56320, and twice that for the second value. A rate
    // divisible by both 44100 and 48000 is treated as the 44.1 kHz family, because that test comes
    // first.
    Latencies[0] = Rate / 44100 * ms * 44;
    Latencies[1] = Rate / 44100 * ms * 88;
  } else if (AsioIsDsdRate(Rate)) {
    Latencies[0] = Rate / 48000 * ms * 48;
    Latencies[1] = Rate / 48000 * ms * 96;
  } else {
    // Below the DSD minimum the rate is ignored. 2816 is 64 * 44 and 5632 is 64 * 88, so the
    // result equals that for a rate of 2822400.
    Latencies[0] = ms * 2816;
    Latencies[1] = ms * 5632;
  }
}

NTSTATUS AsioBufferSizes(ULONG IoFormat, ULONG Rate, ULONG Index, PULONG Sizes) {
  const ULONG index = Index < ASIO_LATENCY_ENTRIES ? Index : ASIO_DEFAULT_LATENCY_INDEX;
  if (IoFormat != ASIO_IO_FORMAT_DSD) {
    // At 48000 Hz and index 4 this gives 192, 2400 and 960 frames with a granularity of 1. The PCM
    // path does not check the rate and cannot fail.
    Sizes[0] = Rate / 1000 * AsioLatencyMs(0);
    Sizes[1] = Rate / 1000 * AsioLatencyMs(7);
    Sizes[2] = Rate / 1000 * AsioLatencyMs(index);
    Sizes[3] = 1;
    return STATUS_SUCCESS;
  }
  // Unlike AsioLatencies, which falls back to a default, this refuses a rate outside both
  // families, and leaves Sizes unwritten.
  if (!AsioIsDsdRate(Rate) || (Rate % 44100 != 0 && Rate % 48000 != 0)) return STATUS_INVALID_PARAMETER;
  const bool cd = Rate % 44100 == 0;
  const ULONG m = cd ? Rate / 44100 : Rate / 48000;
  const ULONG f = cd ? 44 : 48;
  // At 2822400 the multiple is 64, so the minimum is 64 * 6 * 44 = 16896 and the maximum 64 * 50 *
  // 44 = 140800. Every size is a multiple of the granularity.
  Sizes[0] = m * AsioLatencyMs(1) * f;
  Sizes[1] = m * AsioLatencyMs(7) * f;
  // Index 0 is raised to 1, since its 4 ms would put the preferred size below the DSD minimum of 6
  // ms.
  Sizes[2] = m * AsioLatencyMs(index > 1 ? index : 1) * f;
  Sizes[3] = m;
  return STATUS_SUCCESS;
}

void AsioSplitBuffer(ULONG Ms, BOOLEAN Lower, PULONG Packets, PULONG PacketMs) {
  // Longer buffers get longer packets, and the count stays between 2 and 5 for the lengths from 8
  // ms up, up to 7 for shorter ones. 5 ms gives 5 packets of 1 ms, 10 ms gives 5 of 2 ms, 16 ms
  // gives 4 of 4 ms. Division rounds down, so 9 ms becomes 4 packets of 2 ms.
  ULONG packets = 0;
  ULONG packetMs = 1;
  if (Ms <= 1) {
    packets = 2;
    packetMs = 1;
  } else if (Ms >= 20) {
    // The cap applies from 30 ms up: 50 ms would be 10 packets of 5 ms but becomes 5.
    packets = Ms / 5 > 5 ? 5 : Ms / 5;
    packetMs = 5;
  } else if (Ms < 8) {
    packets = Ms;
    packetMs = 1;
  } else if (Ms < 16) {
    packets = Ms / 2;
    packetMs = 2;
  } else {
    packets = Ms / 4;
    packetMs = 4;
  }
  // The floor of two packets holds even when lowering, so a count of 2 stays 2 while 5 becomes 4.
  if (Lower && packets > 2) --packets;
  *Packets = packets;
  *PacketMs = packetMs;
}

ULONGLONG AsioPcmDataSize(ULONG Channels, ULONG SampleBytes, ULONG Rate) {
  // The 64-bit product keeps channels * bytes * rate * 40 from overflowing 32 bits before the
  // division by 1000.
  const ULONGLONG frame = ULONGLONG(Channels) * SampleBytes;
  if (!frame) return 0;
  const ULONGLONG bytes = frame * Rate * ASIO_BLOCK_MS / 1000;
  // Cuts the size down to whole frames so that the ring never wraps inside one. Stereo 16-bit at
  // 44100 Hz gives 7056 bytes, which is 1764 frames of 4 bytes.
  return bytes / frame * frame;
}

ULONGLONG AsioDsdDataSize(ULONG Channels, ULONG Rate) {
  const ULONGLONG group = ULONGLONG(kDsdBytesPerSample) * Channels;
  if (!group) return 0;
  // The factor 5 * 8 is the block's 40 ms. Stereo at 2822400 has 44100 groups of 16 bytes per
  // second, hence 28224 bytes or 1764 whole groups. A change to ASIO_BLOCK_MS does not reach this
  // line and has to be made here as well.
  return (ULONGLONG(Rate / kDsdRateDivisor) * group * 5 * 8 / 1000 / group) * group;
}

BOOLEAN AsioWantedFormat(ULONG SampleType, ULONG IoFormat, ULONG Channels, ULONG Rate, PWAVEFORMATEXTENSIBLE Format) {
  // The locals start out as the DSD format and the PCM branch replaces all four. SampleType
  // therefore plays no part for DSD, and an unknown IoFormat fails before Format is written.
  USHORT container = 64;
  USHORT valid = 64;
  ULONG rate = Rate / kDsdRateDivisor;
  GUID subFormat = AsioDsdSubFormat;
  if (IoFormat == ASIO_IO_FORMAT_PCM) {
    if (!AsioSampleBits(SampleType, &container, &valid)) return FALSE;
    rate = Rate;
    subFormat = AsioPcmSubFormat;
  } else if (IoFormat != ASIO_IO_FORMAT_DSD) {
    return FALSE;
  }
  // nChannels is a 16-bit field, so a larger count would be cut off silently by the cast below.
  if (Channels == 0 || Channels > 0xFFFF) return FALSE;
  RtlZeroMemory(Format, sizeof(*Format));
  Format->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  Format->Format.nChannels = static_cast<WORD>(Channels);
  Format->Format.nSamplesPerSec = rate;
  Format->Format.wBitsPerSample = container;
  // For stereo with 32-bit containers at 48000 Hz this is 8 bytes and the next line gives 384000
  // bytes per second. Stereo DSD at 2822400 has rate 44100, 16 bytes per block and 705600 bytes
  // per second.
  Format->Format.nBlockAlign = static_cast<WORD>(Channels * container / 8);
  Format->Format.nAvgBytesPerSec = rate * Format->Format.nBlockAlign;
  Format->Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  Format->Samples.wValidBitsPerSample = valid;
  Format->SubFormat = subFormat;
  return TRUE;
}

BOOLEAN AsioIsPcmFormat(const WAVEFORMATEXTENSIBLE* Format) {
  return IsEqualGUID(Format->SubFormat, AsioPcmSubFormat) ? TRUE : FALSE;
}

BOOLEAN AsioIsDsdFormat(const WAVEFORMATEXTENSIBLE* Format) {
  return IsEqualGUID(Format->SubFormat, AsioDsdSubFormat) ? TRUE : FALSE;
}

// Only the shapes MatchAsioFormat accepts for a type are advertised: a 32-bit
// container counts as type 18 only with all 32 bits valid.
ULONG AsioMaskTypeOf(const WAVEFORMATEXTENSIBLE* Format) {
  // DSD formats advertise no sample type; AsioIsDsdFormat tells them apart.
  if (!AsioIsPcmFormat(Format)) return 0;
  const USHORT container = Format->Format.wBitsPerSample;
  const USHORT valid = Format->Samples.wValidBitsPerSample;
  if (container == 16 && valid == 16) return ASIO_SAMPLE_INT16;
  if (container == 24 && valid == 24) return ASIO_SAMPLE_INT24;
  if (container == 32 && valid == 16) return ASIO_SAMPLE_INT32_16;
  if (container == 32 && valid == 24) return ASIO_SAMPLE_INT32_24;
  if (container == 32 && valid == 32) return ASIO_SAMPLE_INT32;
  return 0;
}

// ---------------------------------------------------------------------------
// Blocks and registrations

PASIO_ENGINE_SLOT CUSBDev::AsioSlot(ULONG Index) const {
  // The loops over m_AsioEngineCount use the result without a null check, so the count must be
  // zero whenever the table is null.
  return m_AsioEngineTable && Index < m_AsioEngineCount ? &m_AsioEngineTable[Index] : nullptr;
}

// Unmaps (in the caller's process, the owner's), frees the MDLs and the blocks of
// every engine. The registrations must be gone already.
void CUSBDev::FreeAsioBlocks() {
  PAGED_CODE();
  for (ULONG i = 0; i < m_AsioEngineCount; ++i) {
    PASIO_ENGINE_SLOT slot = AsioSlot(i);
    KIRQL irql;
    // The pointers are taken and the slot cleared in one step under the lock. A callback that runs
    // later finds no block and copies nothing, so the memory can be freed after the lock is
    // released.
    KeAcquireSpinLock(&m_AsioSpinLock, &irql);
    PUCHAR block = slot->Block;
    PVOID user = slot->UserAddress;
    PMDL mdl = slot->Mdl;
    RtlZeroMemory(slot, sizeof(*slot));
    KeReleaseSpinLock(&m_AsioSpinLock, irql);
    // The order matters: the user mapping goes first because it is described by the MDL, then the
    // MDL, and last the pool memory that both refer to.
    if (mdl && user) MmUnmapLockedPages(user, mdl);
    if (mdl) IoFreeMdl(mdl);
    if (block) ExFreePoolWithTag(block, TAG_USBDEV);
  }
}

NTSTATUS CUSBDev::MatchAsioFormat(ULONG EngineIndex, PWAVEFORMATEXTENSIBLE Format) {
  PAGED_CODE();
  PASIO_ENGINE_SLOT slot = AsioSlot(EngineIndex);
  // Without an owner there is no IoFormat to match against, so the call fails before anything is
  // computed.
  if (!slot || !m_AsioOwner) return STATUS_NO_MATCH;
  WAVEFORMATEXTENSIBLE wanted;
  if (!AsioWantedFormat(m_AsioCurrentSampleType, m_AsioOwner->IoFormat, slot->Channels, m_AsioSampleRate, &wanted)) {
    return STATUS_NO_MATCH;
  }
  PSTREAMENGINE engine = nullptr;
  if (!NT_SUCCESS(GetStreamEngine(EngineIndex, &engine)) || !engine) return STATUS_NO_MATCH;
  const ULONG count = engine->GetNumOfSupportFormat();
  for (ULONG i = 0; i < count; ++i) {
    WAVEFORMATEXTENSIBLE offered;
    RtlZeroMemory(&offered, sizeof(offered));
    // A format the engine cannot report is skipped, and the search goes on with the next index.
    if (!NT_SUCCESS(engine->GetSupportFormat(i, &offered))) continue;
    // Only the fields that fix the sample layout and rate are compared. The caller gets the
    // engine's own offered format, so other fields, such as the channel mask, are the engine's.
    if (offered.Format.nChannels == wanted.Format.nChannels &&
        offered.Format.nSamplesPerSec == wanted.Format.nSamplesPerSec &&
        offered.Format.wBitsPerSample == wanted.Format.wBitsPerSample &&
        offered.Samples.wValidBitsPerSample == wanted.Samples.wValidBitsPerSample &&
        IsEqualGUID(offered.SubFormat, wanted.SubFormat)) {
      *Format = offered;
      // A side effect of every successful match: the sample size follows the container, 3 for 24
      // bits and 8 for DSD.
      m_AsioSampleBytes = offered.Format.wBitsPerSample / 8;
      return STATUS_SUCCESS;
    }
  }
  UNIT_TRACE("CUSBDev::MatchAsioFormat engine %u: no %u ch %u Hz %u/%u format", EngineIndex, slot->Channels,
             wanted.Format.nSamplesPerSec, wanted.Format.wBitsPerSample, wanted.Samples.wValidBitsPerSample);
  return STATUS_NO_MATCH;
}

NTSTATUS CUSBDev::RegisterAsioClients() {
  PAGED_CODE();
  const BOOLEAN dsd = m_AsioOwner && m_AsioOwner->IoFormat == ASIO_IO_FORMAT_DSD;
  ULONG packets = 0;
  ULONG packetMs = 0;
  // Uses the lowered packet count. 960 frames at 48000 Hz are 20 ms, split into 4 packets of 5 ms
  // and registered as 3.
  AsioSplitBuffer(AsioBufferMs(m_AsioBufferFrames, m_AsioSampleRate, dsd), TRUE, &packets, &packetMs);
  NTSTATUS status = STATUS_SUCCESS;
  for (ULONG i = 0; i < m_AsioEngineCount && NT_SUCCESS(status); ++i) {
    PASIO_ENGINE_SLOT slot = AsioSlot(i);
    if (!slot->Block || !slot->Active) continue;
    WAVEFORMATEXTENSIBLE format;
    status = MatchAsioFormat(i, &format);
    PSTREAMENGINE engine = nullptr;
    if (NT_SUCCESS(status)) status = GetStreamEngine(i, &engine);
    PUSBSTREAM stream = nullptr;
    if (NT_SUCCESS(status)) {
      status = engine ? engine->QueryInterface(IID_IUsbStream, reinterpret_cast<PVOID*>(&stream))
                      : STATUS_UNSUCCESSFUL;
    }
    if (NT_SUCCESS(status) && stream) {
      PUSB_STREAM_CLIENT record = nullptr;
      // The device object is passed as the callback's context, and AsioStreamCallback turns it
      // back into a CUSBDev. It must therefore outlive the registration.
      status = stream->RegisterClient(USB_STREAM_CLIENT_ASIO, &format.Format, packetMs, packets,
                                      reinterpret_cast<PCALLBACK_FUNCTION>(&CUSBDev::AsioStreamCallback), this,
                                      &record);
      stream->Release();
      if (NT_SUCCESS(status)) {
        KIRQL irql;
        KeAcquireSpinLock(&m_AsioSpinLock, &irql);
        // AsioStreamEvent finds its slot by comparing this pointer, so it is stored under the
        // lock. A notification that arrives before this finds no slot and is dropped.
        slot->Registration = record;
        KeReleaseSpinLock(&m_AsioSpinLock, irql);
      }
    }
    if (!NT_SUCCESS(status)) UNIT_TRACE("CUSBDev::RegisterAsioClients engine %u status %x", i, status);
  }
  // All or nothing: the loop stops at the first failure, and the engines registered so far are
  // taken back.
  if (!NT_SUCCESS(status)) UnregisterAsioClients();
  return status;
}

void CUSBDev::UnregisterAsioClients() {
  PAGED_CODE();
  for (ULONG i = 0; i < m_AsioEngineCount; ++i) {
    PASIO_ENGINE_SLOT slot = AsioSlot(i);
    KIRQL irql;
    KeAcquireSpinLock(&m_AsioSpinLock, &irql);
    // The record is detached from the slot before the stream is told, so the callback stops
    // matching it at once. A second call finds null and does nothing, which makes this usable
    // after a partial registration.
    PUSB_STREAM_CLIENT record = slot->Registration;
    slot->Registration = nullptr;
    KeReleaseSpinLock(&m_AsioSpinLock, irql);
    if (!record) continue;
    PSTREAMENGINE engine = nullptr;
    PUSBSTREAM stream = nullptr;
    if (NT_SUCCESS(GetStreamEngine(i, &engine)) && engine &&
        NT_SUCCESS(engine->QueryInterface(IID_IUsbStream, reinterpret_cast<PVOID*>(&stream))) && stream) {
      stream->UnregisterClient(record->Registration);
      stream->Release();
    }
  }
}

// Ring positions, pre-roll and counters back to the start. A render block starts with
// its pre-roll queued: with one or two packets the ring starts one packet before its
// end and two packets ahead are queued, otherwise one packet fewer than the count.
void CUSBDev::ResetAsioBuffers(PKEVENT Event) {
  const BOOLEAN dsd = m_AsioOwner && m_AsioOwner->IoFormat == ASIO_IO_FORMAT_DSD;
  const ULONG sampleBytes = dsd ? kDsdBytesPerSample : AsioSampleBytes(m_AsioCurrentSampleType);
  const ULONG framesPerMs = dsd ? m_AsioSampleRate / (kDsdRateDivisor * 1000) : m_AsioSampleRate / 1000;
  ULONG packets = 0;
  ULONG packetMs = 0;
  // Takes the full packet count, not the lowered one; the branches below take the one packet off
  // themselves.
  AsioSplitBuffer(AsioBufferMs(m_AsioBufferFrames, m_AsioSampleRate, dsd), FALSE, &packets, &packetMs);
  KIRQL irql;
  KeAcquireSpinLock(&m_AsioSpinLock, &irql);
  m_AsioSampleBytes = sampleBytes;
  for (ULONG i = 0; i < m_AsioEngineCount; ++i) {
    PASIO_ENGINE_SLOT slot = AsioSlot(i);
    if (!slot->Block) continue;
    slot->RingPosition = 0;
    slot->StartPosition = 0;
    slot->PreRoll = 0;
    slot->CompletionCount = 0;
    if (slot->Direction == 0) {
      // Bytes of one packet. For stereo 32-bit at 48000 Hz and 5 ms packets this is 2 * 4 * 5 * 48
      // = 1920.
      const ULONGLONG packet = ULONGLONG(slot->Channels) * sampleBytes * packetMs * framesPerMs;
      ULONG queued = packets;
      if (packets <= 2) {
        // With 96 frames at 48000 Hz, stereo 32-bit, there are 2 packets of 384 bytes in a ring of
        // 15360. The ring starts at 14976 and the pre-roll is 768. A packet as large as the ring
        // gives a step back of 0, and the check below turns the position into 0.
        const ULONG back = packet < slot->DataSize ? static_cast<ULONG>(packet) : 0;
        slot->RingPosition = slot->DataSize - back;
        if (slot->RingPosition >= slot->DataSize) slot->RingPosition = 0;
        slot->StartPosition = slot->RingPosition;
        queued = 2;
      } else {
        // The amount queued now equals the packet count RegisterAsioClients passes for the same
        // buffer: 4 packets are registered as 3 and 3 are queued.
        --queued;
      }
      const ULONGLONG preRoll = packet * queued;
      slot->PreRoll = preRoll < slot->DataSize ? static_cast<ULONG>(preRoll) : slot->DataSize;
    }
    AsioPublishSlot(slot);
  }
  // The callback reads this event under the same lock, so once this returns it can no longer
  // signal the former one. Null turns the signalling off.
  m_AsioSwitchEvent = Event;
  KeReleaseSpinLock(&m_AsioSpinLock, irql);
}

void CUSBDev::SendAsioVendorRequest(USHORT Value) {
  PAGED_CODE();
  bool listed = false;
  for (const auto& ids : kStreamingRequestDevices) {
    listed = listed || (ids.vendorId == m_VendorId && ids.productId == m_ProductId);
  }
  // Devices outside the list get no request at all.
  if (!listed) return;
  auto urb = static_cast<PURB>(
      ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST), TAG_VENDOR_URB));
  // Failure here and in the request below is not reported, so streaming starts or stops
  // regardless.
  if (!urb) return;
  RtlZeroMemory(urb, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
  // The request has no data stage: the start or stop value travels in the Value field, with a null
  // buffer and zero length.
  UsbBuildVendorRequest(urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 0, 0,
                        kStreamingRequest, Value, 0, nullptr, nullptr, 0, nullptr);
  NTSTATUS status = SendIrpWithTimeout(urb);
  UNIT_TRACE("CUSBDev::SendAsioVendorRequest value %u status %x", Value, status);
  ExFreePoolWithTag(urb, TAG_VENDOR_URB);
}

// Opens every active registration, then starts the inputs and the outputs at one
// frame a little past the last open, so that both directions begin together.
NTSTATUS CUSBDev::StartAsioStreaming() {
  PAGED_CODE();
  NTSTATUS status = STATUS_SUCCESS;
  ULONG framesPerUrb = 0;
  ULONG frame = 0;
  for (ULONG i = 0; i < m_AsioEngineCount && NT_SUCCESS(status); ++i) {
    PASIO_ENGINE_SLOT slot = AsioSlot(i);
    // The start loop below uses the same filter, so every client it starts was opened here first.
    if (!slot->Block || !slot->Active || !slot->Registration) continue;
    WAVEFORMATEXTENSIBLE format;
    // The format itself is not used; the call makes sure the engine still offers it before its
    // client is opened.
    status = MatchAsioFormat(i, &format);
    PSTREAMENGINE engine = nullptr;
    PUSBSTREAM stream = nullptr;
    if (NT_SUCCESS(status) && NT_SUCCESS(status = GetStreamEngine(i, &engine)) && engine &&
        NT_SUCCESS(status = engine->QueryInterface(IID_IUsbStream, reinterpret_cast<PVOID*>(&stream))) && stream) {
      // Each open overwrites the frame number, so the last one counts. Computing the start from an
      // earlier open could name a frame that has already passed.
      status = stream->OpenClient(slot->Registration->Registration, &framesPerUrb, &frame);
      stream->Release();
    }
  }
  // With a last reported frame of 1000, all clients are started at frame 1005.
  const ULONG start = frame + ASIO_START_LEAD_FRAMES;
  for (ULONG pass = 0; pass < 2 && NT_SUCCESS(status); ++pass) {
    const ULONG direction = pass == 0 ? 1 : 0;  // inputs first
    for (ULONG i = 0; i < m_AsioEngineCount && NT_SUCCESS(status); ++i) {
      PASIO_ENGINE_SLOT slot = AsioSlot(i);
      if (!slot->Block || !slot->Active || !slot->Registration || slot->Direction != direction) continue;
      PSTREAMENGINE engine = nullptr;
      PUSBSTREAM stream = nullptr;
      if (NT_SUCCESS(status = GetStreamEngine(i, &engine)) && engine &&
          NT_SUCCESS(status = engine->QueryInterface(IID_IUsbStream, reinterpret_cast<PVOID*>(&stream))) && stream) {
        status = stream->StartClient(slot->Registration->Registration, start, &framesPerUrb, nullptr);
        stream->Release();
      }
    }
  }
  if (!NT_SUCCESS(status)) {
    UNIT_TRACE("CUSBDev::StartAsioStreaming status %x", status);
    // Handles a mix of started, merely opened and untouched clients. The registrations stay in
    // place for UnregisterAsioClients.
    StopAsioStreaming();
    return status;
  }
  // Set only after every client has started; StopAsioStreaming reads it to decide whether the
  // device must be told.
  m_AsioStreaming = 1;
  SendAsioVendorRequest(1);
  return STATUS_SUCCESS;
}

// Stops and closes every registration that was opened; one that never was refuses
// both, which changes nothing.
void CUSBDev::StopAsioStreaming() {
  PAGED_CODE();
  for (ULONG i = 0; i < m_AsioEngineCount; ++i) {
    PASIO_ENGINE_SLOT slot = AsioSlot(i);
    if (!slot->Block || !slot->Active || !slot->Registration) continue;
    PSTREAMENGINE engine = nullptr;
    PUSBSTREAM stream = nullptr;
    if (NT_SUCCESS(GetStreamEngine(i, &engine)) && engine &&
        NT_SUCCESS(engine->QueryInterface(IID_IUsbStream, reinterpret_cast<PVOID*>(&stream))) && stream) {
      // Each client is stopped before it is closed, and the slot keeps its registration, so a
      // later start can open it again.
      stream->StopClient(slot->Registration->Registration, nullptr);
      stream->CloseClient(slot->Registration->Registration);
      stream->Release();
    }
  }
  // The flag is read before it is cleared, so the stop request goes out once per successful start
  // and not when a failed start is undone or a stop is repeated.
  const bool wasRunning = m_AsioStreaming != 0;
  m_AsioStreaming = 0;
  if (wasRunning) SendAsioVendorRequest(0);
}

// ---------------------------------------------------------------------------
// The stream callback

void CUSBDev::AsioStreamCallback(PVOID Device, PVOID Notification, PVOID) {
  if (!Device || !Notification) return;
  static_cast<CUSBDev*>(Device)->AsioStreamEvent(static_cast<PUSB_STREAM_NOTIFICATION>(Notification));
}

// Every value that steers a copy (ring position, data size, activity) is the
// kernel's own; the header only receives them.
void CUSBDev::AsioStreamEvent(PUSB_STREAM_NOTIFICATION Notification) {
  const ULONG reason = Notification->Reason;
  // A null client must be turned away here: it would match every slot without a registration in
  // the search below.
  if (!Notification->Client || (reason != USB_STREAM_REASON_TRANSFER_COMPLETED &&
                                reason != USB_STREAM_REASON_RENDER_BUFFER && reason != USB_STREAM_REASON_CAPTURE_DATA)) {
    return;
  }
  KIRQL irql;
  KeAcquireSpinLock(&m_AsioSpinLock, &irql);
  PASIO_ENGINE_SLOT slot = nullptr;
  for (ULONG i = 0; i < m_AsioEngineCount; ++i) {
    if (m_AsioEngineTable[i].Registration == Notification->Client) slot = &m_AsioEngineTable[i];
  }
  // An inactive slot, or one already cleared by FreeAsioBlocks, is passed over. The check on
  // DataSize also keeps RingCopy from a ring of length zero.
  if (slot && slot->Active && slot->Block && slot->DataSize) {
    PUCHAR data = slot->Block + sizeof(ASIO_BLOCK_HEADER);
    PUCHAR packet = static_cast<PUCHAR>(Notification->Data);
    const ULONG bytes = Notification->Bytes;
    if (reason == USB_STREAM_REASON_TRANSFER_COMPLETED) {
      // The slot's counter is advanced and then copied out; reading it back from the header would
      // let user-mode writes into it.
      ++slot->CompletionCount;
      HeaderOf(slot)->CompletionCount = slot->CompletionCount;
      // Only a slot marked as switch source signals, so completions of the other engines do not
      // wake the waiter. Wait is FALSE, as setting an event at DISPATCH_LEVEL requires.
      if (slot->SwitchSource && m_AsioSwitchEvent) KeSetEvent(m_AsioSwitchEvent, 8, FALSE);
    } else if (packet && bytes && bytes <= slot->DataSize && slot->RingPosition < slot->DataSize) {
      // Render data goes from ring to packet, capture data from packet to ring. The checks above
      // keep the position inside the ring and the packet no longer than it, so a packet cannot
      // overwrite its own start. From 14976 in a ring of 15360, 384 bytes bring the position to 0.
      slot->RingPosition = RingCopy(data, slot->DataSize, slot->RingPosition, packet, bytes,
                                    reason == USB_STREAM_REASON_RENDER_BUFFER);
      HeaderOf(slot)->RingPosition = slot->RingPosition;
    }
  }
  KeReleaseSpinLock(&m_AsioSpinLock, irql);
}
