// The ASIO data side of the USB device object: the per-open context, the engine
// table with its shared blocks, and the arithmetic the protocol fixes (latency table,
// sample sizes, the split of a buffer into packets, the block sizes and the format an
// engine must offer). The device object's operations that use them live in
// USBDevAsio.cpp (protocol) and AsioStream.cpp (blocks, streaming, the callback).
//
// Shared blocks: each ASIO engine's block is a 40-byte ASIO_BLOCK_HEADER and 40 ms of
// sample data, mapped writable into the owner's process. The driver keeps every value
// it needs (ring position, data size, activity, switch source, counters) in the
// kernel's own slot and only publishes them to the header: nothing the user-mode side
// writes into the block ever steers a copy.
#pragma once

#include <ntddk.h>
#include <ksmedia.h>
#include <mmreg.h>

#include "IASIOPrivateInterface.h"
#include "IUsbStream.h"

// One open of the ASIO interface (non-paged no-execute pool, tag "USBd", zero-filled).
typedef struct _ASIO_CLIENT_CONTEXT {
  LIST_ENTRY Links;
  PFILE_OBJECT FileObject;
  PKEVENT NotifyEvent;  // referenced, or null
  PKEVENT SwitchEvent;  // referenced, or null
  ULONG SampleType;
  ULONG LatencyIndex;
  ULONG SampleRate;
  ULONG IoFormat;        // ASIO_IO_FORMAT_PCM or ASIO_IO_FORMAT_DSD
  ULONG BuffersCreated;  // 1 once this context created the blocks
} ASIO_CLIENT_CONTEXT, *PASIO_CLIENT_CONTEXT;

// One slot per stream engine of the hardware abstraction (same index). The first four
// fields are the block, its address in the owner's process, its MDL and the streaming
// registration; the rest is the kernel's own copy of what the header shows.
typedef struct _ASIO_ENGINE_SLOT {
  PUCHAR Block;  // header + data, whole pages
  PVOID UserAddress;
  PMDL Mdl;
  PUSB_STREAM_CLIENT Registration;
  ULONG BlockBytes;  // allocated bytes (a multiple of the page size)
  ULONG Active;
  ULONG Direction;  // 1 capture, 0 render
  ULONG Channels;
  ULONG FirstChannel;
  ULONG DataSize;
  ULONG RingPosition;
  ULONG StartPosition;
  ULONG PreRoll;
  ULONG SwitchSource;
  ULONG CompletionCount;
} ASIO_ENGINE_SLOT, *PASIO_ENGINE_SLOT;

// Milliseconds of sample data in a shared block.
#define ASIO_BLOCK_MS 40
// A sample rate at or above this is a DSD rate.
#define ASIO_DSD_MIN_RATE 2822400u
// Frames the streaming start waits past the frame number the last open reported.
#define ASIO_START_LEAD_FRAMES 5
// DSD blocks start out as DSD silence.
#define ASIO_DSD_SILENCE 0x69
// Largest data part of a block: far above 40 ms of any device's format.
#define ASIO_MAX_DATA_BYTES (16u * 1024u * 1024u)

// {00000001-0000-0010-8000-00AA00389B71} and {00000D8C-0000-0010-8000-00AA00389B71}
extern const GUID AsioPcmSubFormat;
extern const GUID AsioDsdSubFormat;

// The latency table entry of an index (ms); an index above 7 reads entry 4.
ULONG AsioLatencyMs(ULONG Index);
// The sample types the driver takes: 16, 17, 18 and 24 to 27.
BOOLEAN AsioIsValidSampleType(ULONG SampleType);
// Bytes of one sample of a type (16 → 2, 17 → 3, the 32-bit types → 4; 0 otherwise).
ULONG AsioSampleBytes(ULONG SampleType);
// Container and valid bits of a PCM sample type (FALSE for an unknown type).
BOOLEAN AsioSampleBits(ULONG SampleType, USHORT* Container, USHORT* Valid);
BOOLEAN AsioIsDsdRate(ULONG Rate);
// The buffer's length in milliseconds (0 when the rate is too low to divide by).
ULONG AsioBufferMs(ULONG BufferFrames, ULONG Rate, BOOLEAN Dsd);
// Input and output latency in samples for the latency index at the rate (PCM: one
// and two buffers of the table's length; DSD: by its 44.1 or 48 kHz family).
void AsioLatencies(ULONG IoFormat, ULONG Rate, ULONG Index, PULONG Latencies);
// Minimum, maximum, preferred and granularity of the buffer size in frames; a DSD
// rate outside both families is STATUS_INVALID_PARAMETER.
NTSTATUS AsioBufferSizes(ULONG IoFormat, ULONG Rate, ULONG Index, PULONG Sizes);
// Splits a buffer of `Ms` milliseconds into `*Packets` packets of `*PacketMs`; the
// registration lowers a count above 2 by one (`Lower`), the reset does not.
void AsioSplitBuffer(ULONG Ms, BOOLEAN Lower, PULONG Packets, PULONG PacketMs);
// Data bytes of a block: PCM, whole frames of 40 ms; DSD, whole 8-byte groups per channel.
ULONGLONG AsioPcmDataSize(ULONG Channels, ULONG SampleBytes, ULONG Rate);
ULONGLONG AsioDsdDataSize(ULONG Channels, ULONG Rate);
// The engine format ASIO asks for: PCM at the rate with the type's bits, or DSD at
// rate / 64 in 64-bit containers.
BOOLEAN AsioWantedFormat(ULONG SampleType, ULONG IoFormat, ULONG Channels, ULONG Rate,
                         PWAVEFORMATEXTENSIBLE Format);
// Writes the kernel's values of a slot to the header the user-mode side reads.
void AsioPublishSlot(PASIO_ENGINE_SLOT Slot);
// Whether an engine format is the PCM or the DSD kind.
BOOLEAN AsioIsPcmFormat(const WAVEFORMATEXTENSIBLE* Format);
BOOLEAN AsioIsDsdFormat(const WAVEFORMATEXTENSIBLE* Format);
// The sample type a PCM format advertises in the format mask (0: none the match takes).
ULONG AsioMaskTypeOf(const WAVEFORMATEXTENSIBLE* Format);
