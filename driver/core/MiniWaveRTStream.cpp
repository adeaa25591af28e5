/*
 * Carries audio between a client's cyclic buffer and the USB stream engine and reports how far it
 * has got. Once a buffer exists, SetState registers the stream with the engine on the way to RUN.
 * The engine then calls OnStreamNotification, which fills render packets from the buffer or stores
 * captured ones in it and queues their sizes in a ring. Completions take sizes from the ring and
 * advance the position that the queries report. Transfer callbacks and queries share these
 * counters under one spin lock, while buffer and state calls run at passive level.
 */
#include "MiniWaveRTStream.h"

#include <cstring>

#include "KernelAlloc.h"
#include "MiniportWaveRT.h"

namespace {

// Equals a packet counter of 0 less 1 in 32 bits, which GetReadPacket relies on.
constexpr ULONG kNoPacket = 0xFFFFFFFF;
constexpr ULONG kPageBytes = 4096;
// URBs the engine keeps in flight for a WaveRT client.
constexpr ULONG kCaptureUrbsInFlight = 3;
constexpr ULONG kRenderUrbsInFlight = 2;
// The engine's start frame lies this many frames after the frame OpenClient reports.
constexpr ULONG kStartFrameLead = 5;

ULONG Min(ULONG a, ULONG b) { return a < b ? a : b; }

// Copies Length bytes between a packet and the cyclic buffer at Offset, in two
// pieces when the range passes the buffer's end.
void CopyOut(const UCHAR* Ring, ULONG RingSize, ULONG Offset, PUCHAR Packet, ULONG Length) {
  // With a ring of 1000 bytes, offset 900 and length 300, the pieces are 100 and 200 bytes. The
  // offset must lie inside the ring and the length must not exceed its size; the callers check the
  // length and keep the offset reduced modulo the size.
  const ULONG first = Min(Length, RingSize - Offset);
  std::memcpy(Packet, Ring + Offset, first);
  if (first < Length) std::memcpy(Packet + first, Ring, Length - first);
}
void CopyIn(PUCHAR Ring, ULONG RingSize, ULONG Offset, const UCHAR* Packet, ULONG Length) {
  const ULONG first = Min(Length, RingSize - Offset);
  std::memcpy(Ring + Offset, Packet, first);
  if (first < Length) std::memcpy(Ring, Packet + first, Length - first);
}

}  // namespace

CMiniWaveRTStream::CMiniWaveRTStream(PUNKNOWN UnknownOuter)
    : CUnknown(UnknownOuter),
      m_Miniport(nullptr),
      m_Engine(nullptr),
      m_PortStream(nullptr),
      m_Pin(0),
      m_State(KSSTATE_STOP),
      m_FramesPerUrb(10),
      m_BufferDuration(0),
      m_ClientHandle(nullptr),
      m_ClientRecord(nullptr),
      m_Format{},
      m_Buffer(nullptr),
      m_BufferMdl(nullptr),
      m_BufferSize(0),
      m_Position(0),
      m_FillOffset(0),
      m_PendingSize(0),
      m_CompletionTime(0),
      m_Capture(0),
      m_Counted(0),
      m_LastPosition(0),
      m_LastWritePosition(0),
      m_PacketCounter(0),
      m_TotalBytes(0),
      m_FetchedBytes(0),
      m_StartSilentFills(0),
      m_NotifiedBytes(0),
      m_NotificationCount(0),
      m_LastReadPacket(kNoPacket),
      m_LastWritePacket(0),
      m_EndOfStream(0),
      m_EndOffset(0),
      m_SizeRing{},
      m_RingRead(0),
      m_RingWrite(0),
      m_NotificationTime(0),
      m_OwnBytesPerMs(0),
      m_OwnThousandths(0),
      m_RunningRate(0),
      m_RunningBytesPerMs(0),
      m_RunningThousandths(0),
      m_RunningAccumulator(0),
      m_RunningThousandthsAccumulator(0),
      m_OwnCarry(0),
      m_PeriodBytes(0),
      m_PeriodAccumulator(0) {
  KeInitializeSpinLock(&m_Lock);
  // The list head must point to itself even if Init fails, because the destructor walks the list
  // regardless.
  InitializeListHead(&m_NotificationEvents);
}

CMiniWaveRTStream::~CMiniWaveRTStream() {
  // Port-class steps the pin to stop and frees the buffer before it releases the
  // stream; a stream released otherwise still leaves the engine and the pool clean.
  if (m_ClientRecord && m_Engine) {
    // The client has to leave the engine before the buffer goes, or a callback could still copy to
    // or from freed pages.
    PUSBSTREAM usb = nullptr;
    if (NT_SUCCESS(m_Engine->QueryInterface(IID_IUsbStream, reinterpret_cast<PVOID*>(&usb))) && usb) {
      usb->StopClient(m_ClientHandle, nullptr);
      UnregisterFromEngine(usb, true);
      usb->Release();
    }
  }
  if (m_BufferMdl && m_PortStream) {
    // The mapping is removed before the pages under it, and both calls need the port stream, which
    // is released further down.
    if (m_Buffer) m_PortStream->UnmapAllocatedPages(m_Buffer, m_BufferMdl);
    m_PortStream->FreePagesFromMdl(m_BufferMdl);
  }
  m_Buffer = nullptr;
  m_BufferMdl = nullptr;
  while (!IsListEmpty(&m_NotificationEvents)) {
    PLIST_ENTRY links = RemoveHeadList(&m_NotificationEvents);
    ExFreePoolWithTag(CONTAINING_RECORD(links, NotificationEntry, Links), TAG_WAVERT_EVENT);
  }
  if (m_Engine) m_Engine->Release();
  m_Engine = nullptr;
  if (m_PortStream) m_PortStream->Release();
  m_PortStream = nullptr;
  // The miniport may go as soon as its last stream is uncounted: touch it last.
  if (m_Miniport) {
    m_Miniport->SetStreamOpen(false);
    if (m_Counted) m_Miniport->StreamDestroyed();
  }
  m_Miniport = nullptr;
}

// The direction decides which packet interface exists: a capture stream answers for the input one,
// a render stream for the output one. An unknown interface clears the result pointer.
NTSTATUS CMiniWaveRTStream::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  if (!Interface) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(InterfaceId, IID_IUnknown) || IsEqualGUID(InterfaceId, IID_IMiniportWaveRTStream) ||
      IsEqualGUID(InterfaceId, IID_IMiniportWaveRTStreamNotification)) {
    *Interface = PVOID(static_cast<PMINIPORTWAVERTSTREAMNOTIFICATION>(this));
  } else if (m_Capture && IsEqualGUID(InterfaceId, IID_IMiniportWaveRTInputStream)) {
    *Interface = PVOID(static_cast<PMINIPORTWAVERTINPUTSTREAM>(this));
  } else if (!m_Capture && IsEqualGUID(InterfaceId, IID_IMiniportWaveRTOutputStream)) {
    *Interface = PVOID(static_cast<PMINIPORTWAVERTOUTPUTSTREAM>(this));
  } else if (IsEqualGUID(InterfaceId, IID_IDrmAudioStream)) {
    *Interface = PVOID(static_cast<PDRMAUDIOSTREAM>(this));
  } else {
    *Interface = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  static_cast<PUNKNOWN>(*Interface)->AddRef();
  return STATUS_SUCCESS;
}

NTSTATUS CMiniWaveRTStream::Init(CMiniportWaveRT* Miniport, PPORTWAVERTSTREAM PortStream, ULONG Pin, BOOLEAN Capture,
                                 PKSDATAFORMAT DataFormat, PSTREAMENGINE Engine) {
  PAGED_CODE();
  if (!Miniport || !PortStream || !Engine) return STATUS_INVALID_PARAMETER;
  PWAVEFORMATEX wave = nullptr;
  const NTSTATUS status = CMiniportWaveRT::LocateWaveFormat(DataFormat, Engine, &wave);
  if (!NT_SUCCESS(status)) return status;

  // Nothing is stored until the format is accepted, so after a failed Init the pointers are null
  // and the destructor has nothing to give back. The engine and the port stream are referenced;
  // the miniport is held as a plain pointer and told of the stream through StreamCreated.
  m_Miniport = Miniport;
  m_Engine = Engine;
  m_Engine->AddRef();
  m_PortStream = PortStream;
  m_PortStream->AddRef();
  m_Capture = Capture ? 1 : 0;
  m_Pin = Pin;
  m_State = KSSTATE_STOP;
  m_FramesPerUrb = 10;
  ResetPositions();
  m_LastWritePacket = 0;

  ULONG bytes = sizeof(WAVEFORMATEX) + wave->cbSize;
  // The copy is limited to what m_Format can hold, whatever cbSize says. A plain format with
  // cbSize 0 copies 18 bytes, an extensible one with 22 copies 40.
  if (bytes > sizeof(WAVEFORMATEXTENSIBLE)) bytes = sizeof(WAVEFORMATEXTENSIBLE);
  std::memset(&m_Format, 0, sizeof(m_Format));
  std::memcpy(&m_Format, wave, bytes);
  SetOwnRate();

  m_Miniport->StreamCreated();
  m_Counted = 1;
  m_Miniport->SetStreamOpen(true);
  return STATUS_SUCCESS;
}

// Splits the rate so that AdvancePosition can work in whole milliseconds without drifting: 176400
// bytes per second become 176 per millisecond and 400 thousandths. The carry restarts, since a
// fraction collected at the old rate means nothing at the new one.
void CMiniWaveRTStream::SetOwnRate() {
  m_OwnBytesPerMs = m_Format.Format.nAvgBytesPerSec / 1000;
  m_OwnThousandths = m_Format.Format.nAvgBytesPerSec % 1000;
  m_OwnCarry = 0;
}

// Caller holds the lock, or the stream is not running.
void CMiniWaveRTStream::ResetPositions() {
  m_PacketCounter = 0;
  m_TotalBytes = 0;
  m_FetchedBytes = 0;
  m_StartSilentFills = 0;
  m_NotifiedBytes = 0;
  m_LastPosition = 0;
  m_LastWritePosition = 0;
  m_PendingSize = 0;
  m_Position = 0;
  m_FillOffset = 0;
  m_EndOfStream = 0;
  m_EndOffset = 0;
  m_PeriodAccumulator = 0;
  // The queued sizes go together with the counters: a size left over from an earlier run would
  // move the new position by bytes that were never part of it.
  std::memset(m_SizeRing, 0, sizeof(m_SizeRing));
  m_RingRead = 0;
  m_RingWrite = 0;
  m_LastReadPacket = kNoPacket;
  m_LastWritePacket = kNoPacket;
}

LONGLONG CMiniWaveRTStream::CounterTo10us(LONGLONG Counter, LONGLONG Frequency) {
  if (Frequency <= 0) return 0;
  // counter × 100000 / frequency overflows 64 bits after 106 days at 10 MHz; the
  // quotient and remainder never do.
  const LONGLONG whole = Counter / Frequency;
  // At 10 MHz a counter of 25000001 gives whole 2 and rest 5000001, that is 200000 + 50000 =
  // 250000 units of 10 microseconds, or 2.5 seconds.
  const LONGLONG rest = Counter % Frequency;
  return whole * 100000 + rest * 100000 / Frequency;
}

ULONGLONG CMiniWaveRTStream::BytesIn10us(ULONG Elapsed, ULONG AverageBytesPerSecond) {
  // At 192000 bytes per second, 150 units (1.5 ms) give 288 bytes.
  return static_cast<ULONGLONG>(Elapsed) * AverageBytesPerSecond / 100000;
}

LONGLONG CMiniWaveRTStream::Now10us() {
  LARGE_INTEGER frequency;
  const LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
  return CounterTo10us(counter.QuadPart, frequency.QuadPart);
}

LONGLONG CMiniWaveRTStream::RawCounter() { return KeQueryPerformanceCounter(nullptr).QuadPart; }

// Estimates how far the transfer in progress has got from the time since the last completion. The
// result is capped at Pending, so a late completion holds the position still instead of letting it
// run past the transfer's data.
ULONG CMiniWaveRTStream::Interpolate(ULONG Pending) const {
  const ULONG elapsed = static_cast<ULONG>(Now10us() - m_CompletionTime);
  ULONGLONG bytes = BytesIn10us(elapsed, m_Format.Format.nAvgBytesPerSec);
  // Whole frames only: a client that resynchronises to the position must land on a
  // frame boundary (transfers carry whole frames, so the pending size is one).
  const ULONG align = m_Format.Format.nBlockAlign;
  if (align > 1) bytes -= bytes % align;
  return bytes < Pending ? static_cast<ULONG>(bytes) : Pending;
}

ULONG CMiniWaveRTStream::LongestTransfer(ULONG FramesPerUrb) const {
  const ULONGLONG frames =
      (static_cast<ULONGLONG>(m_Format.Format.nSamplesPerSec) * FramesPerUrb + 999) / 1000;
  return static_cast<ULONG>(frames * m_Format.Format.nBlockAlign);
}

ULONG CMiniWaveRTStream::RenderFramesPerUrb(ULONG EngineFrames) const {
  // A polling client has no periods: it is taken to refill each half buffer.
  const ULONG period = m_NotificationCount ? m_PeriodBytes : m_BufferSize / 2;
  // Shortens the transfer until it fits one period, or until the minimum is reached, so that a
  // single fetch does not reach beyond what the client has refilled. With 192 bytes per frame and
  // a period of 960 bytes, 10 engine frames become 5 if the minimum allows it.
  ULONG frames = EngineFrames;
  while (frames > USB_STREAM_MIN_FRAMES_PER_URB && LongestTransfer(frames) > period) --frames;
  return frames;
}

// ---- Buffers ------------------------------------------------------------------------

NTSTATUS CMiniWaveRTStream::AllocateAndMap(ULONG Size, PMDL* Mdl) {
  PAGED_CODE();
  PHYSICAL_ADDRESS highest;
  // Restricts the pages to physical addresses below 4 GB.
  highest.QuadPart = 0xFFFFFFFF;
  PMDL mdl = m_PortStream->AllocatePagesForMdl(highest, Size);
  if (!mdl) return STATUS_UNSUCCESSFUL;
  PVOID address = m_PortStream->MapAllocatedPages(mdl, MmCached);
  if (!address) {
    // The pages have no owner yet at this point; the members are set after the mapping has worked,
    // so a failure leaves the stream without a buffer.
    m_PortStream->FreePagesFromMdl(mdl);
    return STATUS_UNSUCCESSFUL;
  }
  m_Buffer = static_cast<PUCHAR>(address);
  m_BufferMdl = mdl;
  *Mdl = mdl;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS)
CMiniWaveRTStream::AllocateAudioBuffer(ULONG RequestedSize, PMDL* AudioBufferMdl, ULONG* ActualSize,
                                       ULONG* OffsetFromFirstPage, MEMORY_CACHING_TYPE* CacheType) {
  PAGED_CODE();
  if (!AudioBufferMdl || !ActualSize || !OffsetFromFirstPage || !CacheType) return STATUS_INVALID_PARAMETER;
  // One buffer at a time: a second would replace the pointers needed to free the first.
  if (m_BufferMdl) return STATUS_UNSUCCESSFUL;
  const ULONG align = m_Format.Format.nBlockAlign;
  // Whole pages, then whole frames (in 64 bits: a size near 4 GB must not wrap to a
  // small buffer).
  ULONGLONG size = (static_cast<ULONGLONG>(RequestedSize) + kPageBytes - 1) / kPageBytes * kPageBytes;
  // Rounding up to frames keeps the buffer's end on a frame boundary. 5000 requested bytes become
  // 8192, and with 6-byte frames 8196.
  if (align) size = (size + align - 1) / align * align;
  if (size == 0 || size > 0xFFFFFFFFull || m_Format.Format.nAvgBytesPerSec == 0) return STATUS_UNSUCCESSFUL;
  PMDL mdl = nullptr;
  const NTSTATUS status = AllocateAndMap(static_cast<ULONG>(size), &mdl);
  WAVERT_TRACE("CMiniWaveRTStream::AllocateAudioBuffer requested %u size %u %!STATUS!", RequestedSize,
               static_cast<ULONG>(size), status);
  if (!NT_SUCCESS(status)) return status;
  m_BufferSize = static_cast<ULONG>(size);
  // The whole buffer counts as one period, and a notification count of 0 marks a polling client,
  // for which the packet calls answer STATUS_NOT_SUPPORTED.
  m_PeriodBytes = m_BufferSize;
  m_NotificationCount = 0;
  const ULONG duration = static_cast<ULONG>(size * 1000 / m_Format.Format.nAvgBytesPerSec);
  // A render duration covers half the buffer, matching the half-buffer refills assumed in
  // RenderFramesPerUrb.
  m_BufferDuration = m_Capture ? duration : duration / 2;
  *AudioBufferMdl = mdl;
  *ActualSize = m_BufferSize;
  *OffsetFromFirstPage = 0;
  *CacheType = MmCached;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS)
CMiniWaveRTStream::AllocateBufferWithNotification(ULONG NotificationCount, ULONG RequestedSize, PMDL* AudioBufferMdl,
                                                  ULONG* ActualSize, ULONG* OffsetFromFirstPage,
                                                  MEMORY_CACHING_TYPE* CacheType) {
  PAGED_CODE();
  if (!AudioBufferMdl || !ActualSize || !OffsetFromFirstPage || !CacheType) return STATUS_INVALID_PARAMETER;
  const ULONG align = m_Format.Format.nBlockAlign;
  if (NotificationCount == 0 || RequestedSize == 0 || RequestedSize < align || m_BufferMdl ||
      m_Format.Format.nAvgBytesPerSec == 0) {
    return STATUS_UNSUCCESSFUL;
  }
  // Rounds down to whole frames, unlike AllocateAudioBuffer, and adds no page rounding: 3845 bytes
  // with 4-byte frames become 3844.
  const ULONG size = align ? RequestedSize / align * align : RequestedSize;
  WAVERT_TRACE("CMiniWaveRTStream::AllocateBufferWithNotification %u", size);
  PMDL mdl = nullptr;
  const NTSTATUS status = AllocateAndMap(size, &mdl);
  if (!NT_SUCCESS(status)) return status;
  m_BufferSize = size;
  // The period drives both the events and the packet count. 3840 bytes with 2 notifications give
  // periods of 1920; at 192000 bytes per second the buffer lasts 20 ms and a render duration is 10
  // ms.
  m_PeriodBytes = size / NotificationCount;
  const ULONG duration = static_cast<ULONG>(static_cast<ULONGLONG>(size) * 1000 / m_Format.Format.nAvgBytesPerSec);
  m_BufferDuration = m_Capture ? duration : duration / NotificationCount;
  m_NotificationCount = NotificationCount;
  *AudioBufferMdl = mdl;
  *ActualSize = size;
  *OffsetFromFirstPage = 0;
  *CacheType = MmCached;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(VOID) CMiniWaveRTStream::FreeAudioBuffer(PMDL AudioBufferMdl, ULONG) {
  PAGED_CODE();
  if (!AudioBufferMdl) return;
  // Only the stream's own MDL has a mapping known here, so for another one just the pages are
  // freed and the stream's buffer stays as it is.
  if (m_Buffer && AudioBufferMdl == m_BufferMdl) m_PortStream->UnmapAllocatedPages(m_Buffer, AudioBufferMdl);
  m_PortStream->FreePagesFromMdl(AudioBufferMdl);
  if (AudioBufferMdl == m_BufferMdl) {
    m_Buffer = nullptr;
    m_BufferMdl = nullptr;
    m_BufferSize = 0;
  }
}

STDMETHODIMP_(VOID) CMiniWaveRTStream::FreeBufferWithNotification(PMDL AudioBufferMdl, ULONG) {
  PAGED_CODE();
  if (AudioBufferMdl) {
    if (m_Buffer && AudioBufferMdl == m_BufferMdl) m_PortStream->UnmapAllocatedPages(m_Buffer, AudioBufferMdl);
    m_PortStream->FreePagesFromMdl(AudioBufferMdl);
    if (AudioBufferMdl == m_BufferMdl) {
      m_Buffer = nullptr;
      m_BufferMdl = nullptr;
    }
  }
  // A size of 0 makes AdvancePosition and GetPosition leave the position alone, and a count of 0
  // turns the packet calls off until the next allocation.
  m_BufferSize = 0;
  m_NotificationCount = 0;
}

STDMETHODIMP_(VOID) CMiniWaveRTStream::GetHWLatency(PKSRTAUDIO_HWLATENCY HwLatency) {
  if (!HwLatency) return;
  if (m_Capture) {
    HwLatency->FifoSize = 32;
  } else {
    // The render position is the fetch point: what lies between it and what plays is
    // the transfers in flight.
    ULONG frames = m_FramesPerUrb;
    // Before RUN the transfer length is not settled, so the one SetState would ask for is worked
    // out here. With 10 frames of 192 bytes, the two transfers in flight amount to 3840 bytes.
    if (m_State != KSSTATE_RUN && m_Engine) {
      frames = m_BufferSize ? RenderFramesPerUrb(m_Engine->GetBufferCount()) : m_Engine->GetBufferCount();
    }
    HwLatency->FifoSize = kRenderUrbsInFlight * LongestTransfer(frames);
  }
  HwLatency->ChipsetDelay = 0;
  HwLatency->CodecDelay = 4;
}

STDMETHODIMP_(NTSTATUS) CMiniWaveRTStream::GetPositionRegister(PKSRTAUDIO_HWREGISTER) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CMiniWaveRTStream::GetClockRegister(PKSRTAUDIO_HWREGISTER) { return STATUS_NOT_IMPLEMENTED; }

// ---- Format and state ---------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CMiniWaveRTStream::SetFormat(PKSDATAFORMAT DataFormat) {
  PAGED_CODE();
  // A running client was registered with the current format, and the position arithmetic depends
  // on it, so the stream has to leave RUN first.
  if (m_State == KSSTATE_RUN) return STATUS_UNSUCCESSFUL;
  PWAVEFORMATEX wave = nullptr;
  if (!NT_SUCCESS(CMiniportWaveRT::LocateWaveFormat(DataFormat, m_Engine, &wave))) return STATUS_INVALID_PARAMETER;
  if (wave->nSamplesPerSec != m_Format.Format.nSamplesPerSec || wave->nChannels != m_Format.Format.nChannels ||
      wave->wBitsPerSample != m_Format.Format.wBitsPerSample) {
    ULONG bytes = sizeof(WAVEFORMATEX) + wave->cbSize;
    if (bytes > sizeof(WAVEFORMATEXTENSIBLE)) bytes = sizeof(WAVEFORMATEXTENSIBLE);
    KIRQL irql;
    // The format and the rates derived from it change together under the lock, because the
    // callbacks and position queries use both.
    KeAcquireSpinLock(&m_Lock, &irql);
    std::memset(&m_Format, 0, sizeof(m_Format));
    std::memcpy(&m_Format, wave, bytes);
    SetOwnRate();
    KeReleaseSpinLock(&m_Lock, irql);
  }
  return STATUS_SUCCESS;
}

// Takes the client out of the engine. Close is set when the client was opened: an
// open client must be closed before the engine lets it go.
void CMiniWaveRTStream::UnregisterFromEngine(PUSBSTREAM UsbStream, bool Close) {
  if (Close) UsbStream->CloseClient(m_ClientHandle);
  UsbStream->UnregisterClient(m_ClientHandle);
  // Clearing the record makes OnStreamNotification ignore whatever still arrives, and tells the
  // destructor that there is no client left to take out.
  m_ClientRecord = nullptr;
  m_ClientHandle = nullptr;
}

// Moves the pin between states, with the engine involved in entering and leaving RUN. The
// interface obtained at the top is a reference that each return below must release. m_State
// changes after a step has succeeded, so a failed start leaves the old state and no registered
// client.
STDMETHODIMP_(NTSTATUS) CMiniWaveRTStream::SetState(KSSTATE State) {
  PAGED_CODE();
  const KSSTATE old = m_State;
  WAVERT_TRACE("CMiniWaveRTStream::SetState new %u old %u", static_cast<ULONG>(State), static_cast<ULONG>(old));
  PUSBSTREAM usb = nullptr;
  NTSTATUS status = m_Engine->QueryInterface(IID_IUsbStream, reinterpret_cast<PVOID*>(&usb));
  if (!NT_SUCCESS(status)) return status;
  if (State == old) {
    usb->Release();
    return STATUS_SUCCESS;
  }
  switch (State) {
    case KSSTATE_STOP: {
      if (old > KSSTATE_STOP) {
        KIRQL irql;
        KeAcquireSpinLock(&m_Lock, &irql);
        // Stop is the step that forgets the position; a pause keeps it, so a later RUN continues
        // at the same place in the buffer.
        ResetPositions();
        KeReleaseSpinLock(&m_Lock, irql);
      }
      m_State = KSSTATE_STOP;
      break;
    }
    case KSSTATE_ACQUIRE:
      m_State = State;
      break;
    case KSSTATE_PAUSE:
      if (old == KSSTATE_RUN && m_ClientRecord) {
        // The order is stop, close, unregister, since the engine does not let go of an open
        // client. The record is dropped even when unregistering fails, but the state then stays
        // RUN.
        usb->StopClient(m_ClientHandle, nullptr);
        usb->CloseClient(m_ClientHandle);
        status = usb->UnregisterClient(m_ClientHandle);
        m_ClientRecord = nullptr;
        m_ClientHandle = nullptr;
        if (NT_SUCCESS(status)) m_State = KSSTATE_PAUSE;
      } else {
        m_State = KSSTATE_PAUSE;
      }
      break;
    case KSSTATE_RUN: {
      if (!m_Buffer) {
        status = STATUS_UNSUCCESSFUL;
        break;
      }
      // Capture takes the engine's transfer length as it is. Render may shorten it to suit the
      // client's period; OpenClient and StartClient can still change it through the pointer they
      // are given.
      m_FramesPerUrb = m_Capture ? m_Engine->GetBufferCount() : RenderFramesPerUrb(m_Engine->GetBufferCount());
      PUSB_STREAM_CLIENT record = nullptr;
      status = usb->RegisterClient(USB_STREAM_CLIENT_WAVERT, &m_Format.Format, m_FramesPerUrb,
                                   m_Capture ? kCaptureUrbsInFlight : kRenderUrbsInFlight, OnStreamNotification, this,
                                   &record);
      if (NT_SUCCESS(status) && !record) status = STATUS_UNSUCCESSFUL;
      if (!NT_SUCCESS(status)) break;
      // Stored before the client is opened and started, because OnStreamNotification drops
      // notifications while the record is null and the first render packets are requested during
      // the start.
      m_ClientRecord = record;
      m_ClientHandle = record->Registration;
      ULONG startFrame = 0;
      status = usb->OpenClient(m_ClientHandle, &m_FramesPerUrb, &startFrame);
      if (!NT_SUCCESS(status)) {
        // Opening failed, so there is nothing to close, just the registration to undo.
        UnregisterFromEngine(usb, false);
        break;
      }
      KIRQL irql;
      if (!m_Capture) {
        // The start sends its transfers at once from what the client primed: those
        // that would leave less than one more transfer of primed data for the first
        // completion go out silent (before the data, so nothing is cut out of it).
        const ULONG longest = LongestTransfer(m_FramesPerUrb);
        const ULONGLONG allowance = m_BufferSize > longest ? m_BufferSize - longest : 0;
        ULONG silent = 0;
        // With transfers of 960 bytes and a buffer of 3840, the allowance is 2880 and both
        // transfers carry data. A buffer of 1920 allows 960, so one goes out silent; a buffer of
        // 960 allows nothing, so both do.
        while (silent < kRenderUrbsInFlight &&
               static_cast<ULONGLONG>(kRenderUrbsInFlight - silent) * longest > allowance) {
          ++silent;
        }
        KeAcquireSpinLock(&m_Lock, &irql);
        m_StartSilentFills = silent;
        KeReleaseSpinLock(&m_Lock, irql);
      }
      // The lock must not be held across this call: the packets filled during the start take it in
      // FillRenderPacket, and a spin lock cannot be taken twice by the same holder.
      status = usb->StartClient(m_ClientHandle, startFrame + kStartFrameLead, &m_FramesPerUrb, nullptr);
      KeAcquireSpinLock(&m_Lock, &irql);
      // A silent fill not used during the start must not blank a later packet.
      m_StartSilentFills = 0;
      KeReleaseSpinLock(&m_Lock, irql);
      if (!NT_SUCCESS(status)) {
        // The client is open: close it first, or the engine refuses to let it go
        // and stays open with the record listed.
        UnregisterFromEngine(usb, true);
        break;
      }
      KeAcquireSpinLock(&m_Lock, &irql);
      // Interpolation measures from the last completion. Without a fresh time, the first query
      // after a pause would count the whole pause as playing time.
      m_CompletionTime = Now10us();
      KeReleaseSpinLock(&m_Lock, irql);
      m_State = KSSTATE_RUN;
      break;
    }
    default:
      status = STATUS_INVALID_PARAMETER;
      break;
  }
  usb->Release();
  WAVERT_TRACE("CMiniWaveRTStream::SetState state %u %!STATUS!", static_cast<ULONG>(m_State), status);
  return status;
}

// ---- Transfer path --------------------------------------------------------------------

void CMiniWaveRTStream::OnStreamNotification(PVOID Context, PVOID Argument1, PVOID) {
  auto* stream = static_cast<CMiniWaveRTStream*>(Context);
  auto* record = static_cast<PUSB_STREAM_NOTIFICATION>(Argument1);
  if (!stream || !record) return;
  PUSB_STREAM_CLIENT mine = stream->m_ClientRecord;
  if (!mine) return;
  // The running client's format sets the rate the engine moves bytes at; with no
  // running client named, the stream's own.
  const WAVEFORMATEXTENSIBLE* running = record->Client ? &record->Client->Format : &stream->m_Format;
  switch (record->Reason) {
    case USB_STREAM_REASON_CLIENT_GEOMETRY:
      // The value carries a flag beside the frame count, which has to be masked out before it is
      // used as a length.
      stream->SetGeometry(record->Values.Value0 & ~USB_STREAM_GEOMETRY_RESTARTED, running);
      return;
    case USB_STREAM_REASON_TRANSFER_COMPLETED:
      if (mine->Started) stream->AdvancePosition(record->Values.Value0, running);
      return;
    case USB_STREAM_REASON_RENDER_BUFFER:
      if (mine->Started && record->Data) {
        // Data is copied when the packet belongs to this client. For another client's packet the
        // stream only keeps its place, without writing to the packet.
        stream->FillRenderPacket(static_cast<PUCHAR>(record->Data), record->Bytes, record->Client == mine, running);
      }
      return;
    case USB_STREAM_REASON_CAPTURE_DATA:
      if (mine->Started && record->Data)
        stream->StoreCapturePacket(static_cast<const UCHAR*>(record->Data), record->Bytes);
      return;
    default:
      return;
  }
}

void CMiniWaveRTStream::SetGeometry(ULONG FramesPerUrb, const WAVEFORMATEXTENSIBLE* Running) {
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  SetOwnRate();
  const ULONG rate = Running->Format.nAvgBytesPerSec;
  // The running rate is split the same way as the stream's own. The accumulators restart with it,
  // because their remainders are in units of the earlier rate.
  if (rate != m_Format.Format.nAvgBytesPerSec) {
    m_RunningRate = rate;
    m_RunningBytesPerMs = rate / 1000;
    m_RunningThousandths = rate % 1000;
    m_RunningAccumulator = 0;
    m_RunningThousandthsAccumulator = 0;
  }
  m_FramesPerUrb = FramesPerUrb;
  KeReleaseSpinLock(&m_Lock, irql);
}

void CMiniWaveRTStream::PushSize(ULONG Length) {
  // The ring pairs each packet handled with its later completion, first in, first out. Callers
  // hold the lock, as the indices are shared between the fill, store and completion paths.
  m_SizeRing[m_RingWrite] = Length;
  m_RingWrite = (m_RingWrite + 1) % WAVERT_SIZE_RING_ENTRIES;
}

ULONG CMiniWaveRTStream::RingHead() const { return RingEmpty() ? 0 : m_SizeRing[m_RingRead]; }

ULONG CMiniWaveRTStream::PopSize() {
  // An empty ring gives 0, so a completion without a recorded packet moves nothing.
  if (RingEmpty()) return 0;
  const ULONG size = m_SizeRing[m_RingRead];
  m_RingRead = (m_RingRead + 1) % WAVERT_SIZE_RING_ENTRIES;
  return size;
}

void CMiniWaveRTStream::FillRenderPacket(PUCHAR Data, ULONG Length, bool Copy, const WAVEFORMATEXTENSIBLE* Running) {
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  // Byte counts match between the packet and this stream only at equal rates; otherwise
  // AdvancePosition follows the time instead. The length must stay below the buffer size, which
  // also limits CopyOut to a single wrap.
  if (m_Buffer && Running->Format.nAvgBytesPerSec == m_Format.Format.nAvgBytesPerSec && Length < m_BufferSize) {
    if (Copy && m_StartSilentFills) {
      // Start-up silence: nothing is taken from the buffer, and its completion moves
      // no position.
      --m_StartSilentFills;
      std::memset(Data, 0, Length);
      // A size of 0 is still queued: without it, this packet's completion would take the size of
      // the next one and the position would run ahead.
      PushSize(0);
    } else {
      if (Copy) CopyOut(m_Buffer, m_BufferSize, m_FillOffset, Data, Length);
      // The fetch point moves even when nothing was copied, so the stream keeps pace while another
      // client's packets go out.
      m_FillOffset = (m_FillOffset + Length) % m_BufferSize;
      m_FetchedBytes += Length;
      PushSize(Length);
      // The client may refill what was taken: periods count as they are fetched.
      CountPeriods(Length);
    }
  }
  KeReleaseSpinLock(&m_Lock, irql);
}

void CMiniWaveRTStream::StoreCapturePacket(const UCHAR* Data, ULONG Length) {
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  if (m_Buffer && Length < m_BufferSize) {
    // The data goes in at the fill offset and is reported later: its size stays in the ring until
    // AdvancePosition has taken it and the following completion has counted it as done.
    CopyIn(m_Buffer, m_BufferSize, m_FillOffset, Data, Length);
    m_FillOffset = (m_FillOffset + Length) % m_BufferSize;
    PushSize(Length);
  }
  KeReleaseSpinLock(&m_Lock, irql);
}

// Runs once per completed transfer. At equal rates it moves the position by the recorded packet
// size; at different rates it converts the engine's bytes to this stream's rate by way of time.
void CMiniWaveRTStream::AdvancePosition(ULONG Bytes, const WAVEFORMATEXTENSIBLE* Running) {
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  // Without a buffer there is no position, and the modulo below would divide by zero.
  if (m_BufferSize == 0) {
    KeReleaseSpinLock(&m_Lock, irql);
    return;
  }
  ULONG done = 0;
  const ULONG runningRate = Running->Format.nAvgBytesPerSec;
  if (runningRate == m_Format.Format.nAvgBytesPerSec) {
    m_CompletionTime = Now10us();
    if (m_Capture) {
      // Capture runs one delivery behind: the previous one now counts as complete, and the one
      // just taken from the ring becomes the part GetPosition interpolates through. A client thus
      // sees the new data appear gradually instead of in one jump.
      done = m_PendingSize;
      m_PendingSize = PopSize();
    } else {
      // Render counts the finished transfer at once; the next size in the ring is the transfer now
      // playing.
      done = PopSize();
      m_PendingSize = RingHead();
    }
    m_Position = static_cast<ULONG>((static_cast<ULONGLONG>(m_Position) + done) % m_BufferSize);
  } else {
    // Another client's format runs the engine: turn its bytes into whole
    // milliseconds and those into bytes of this stream's rate, carrying the
    // fractions on both sides so that nothing drifts.
    if (runningRate != m_RunningRate) {
      m_RunningRate = runningRate;
      m_RunningBytesPerMs = runningRate / 1000;
      m_RunningThousandths = runningRate % 1000;
      m_RunningAccumulator = 0;
      m_RunningThousandthsAccumulator = 0;
    }
    ULONG own = 0;
    if (m_RunningBytesPerMs) {
      // If the engine runs at 192000 bytes per second and this stream at 176400, 1920 bytes are 10
      // ms, which gives 10 × 176 + 4000 / 1000 = 1764 bytes here.
      const LONGLONG available = static_cast<LONGLONG>(m_RunningAccumulator) + Bytes;
      const ULONG ms = available > 0 ? static_cast<ULONG>(available / m_RunningBytesPerMs) : 0;
      m_RunningAccumulator = static_cast<LONG>(available - static_cast<LONGLONG>(ms) * m_RunningBytesPerMs);
      const ULONGLONG thousandths = static_cast<ULONGLONG>(ms) * m_RunningThousandths + m_RunningThousandthsAccumulator;
      // Takes off the fraction the whole-byte division left out, so the accumulator can become
      // negative. At 176400, 1760 bytes give 10 ms and leave -4, which the next transfer makes up
      // for.
      m_RunningAccumulator -= static_cast<LONG>(thousandths / 1000);
      m_RunningThousandthsAccumulator = static_cast<ULONG>(thousandths % 1000);
      const ULONGLONG ownThousandths = static_cast<ULONGLONG>(ms) * m_OwnThousandths + m_OwnCarry;
      own = static_cast<ULONG>(static_cast<ULONGLONG>(ms) * m_OwnBytesPerMs + ownThousandths / 1000);
      // The remaining thousandths of a byte wait for the next transfer; dropping them would make
      // the position fall slowly behind.
      m_OwnCarry = static_cast<ULONG>(ownThousandths % 1000);
    }
    m_Position = static_cast<ULONG>((static_cast<ULONGLONG>(m_Position) + own) % m_BufferSize);
    m_CompletionTime = Now10us();
    m_PendingSize = m_Capture ? own : PopSize();
    if (!m_Capture) {
      // Nothing is fetched while another rate runs the engine: the position is the
      // one the time gives.
      m_FillOffset = m_Position;
      m_FetchedBytes = m_TotalBytes;
    }
  }

  m_TotalBytes += done;
  // The fetched total must not be less than the completed one, because GetPosition subtracts them
  // as unsigned numbers.
  if (!m_Capture) m_FetchedBytes = m_FetchedBytes > m_TotalBytes ? m_FetchedBytes : m_TotalBytes;
  // Render periods count as they are fetched (FillRenderPacket).
  if (m_Capture) CountPeriods(done);
  KeReleaseSpinLock(&m_Lock, irql);
}

// Turns a stream of byte counts into periods and signals the registered events. With periods of
// 1920, an accumulator of 1500 and 960 new bytes, one period is counted and 540 bytes remain. The
// caller holds the lock, which also protects the event list.
void CMiniWaveRTStream::CountPeriods(ULONG Bytes) {
  m_PeriodAccumulator += Bytes;
  bool signal = false;
  // A loop, because one transfer can complete several short periods; a period size of 0 would
  // otherwise never end it. However many were completed, the events are set once.
  while (m_PeriodBytes && m_PeriodAccumulator >= m_PeriodBytes) {
    m_NotifiedBytes += m_PeriodBytes;
    m_NotificationTime = RawCounter();
    // After the end of the stream the packet number stands still, though the events go on.
    if (!m_EndOfStream) ++m_PacketCounter;
    m_PeriodAccumulator -= m_PeriodBytes;
    signal = true;
  }
  if (signal) {
    for (PLIST_ENTRY links = m_NotificationEvents.Flink; links != &m_NotificationEvents; links = links->Flink) {
      KeSetEvent(CONTAINING_RECORD(links, NotificationEntry, Links)->Event, IO_NO_INCREMENT, FALSE);
    }
  }
}

// ---- Position and packets -------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CMiniWaveRTStream::GetPosition(PKSAUDIO_POSITION Position) {
  if (!Position) return STATUS_INVALID_PARAMETER;
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  // Outside RUN the client gets the last position reported, so a pause shows no jump.
  Position->PlayOffset = m_LastPosition;
  Position->WriteOffset = m_LastWritePosition;
  if (m_State == KSSTATE_RUN && m_BufferSize) {
    // Capture: the stored data, interpolated through the delivery in progress;
    // render: the fetch point, what the transfers have taken (never a byte more).
    ULONG h = m_Capture ? Interpolate(m_PendingSize) : static_cast<ULONG>(m_FetchedBytes - m_TotalBytes);
    if (m_EndOfStream) {
      // Valid data ends at the end offset: the interpolation does not run past it.
      // The distance is measured from the completed position (measured from the
      // last reported one, a second call could report less than the first).
      const ULONG toEnd = (m_EndOffset + m_BufferSize - m_Position) % m_BufferSize;
      if (h > toEnd) h = toEnd;
    }
    const ULONGLONG reported = (static_cast<ULONGLONG>(m_Position) + h) % m_BufferSize;
    Position->PlayOffset = reported;
    Position->WriteOffset = reported;
    m_LastPosition = reported;
    m_LastWritePosition = reported;
  }
  KeReleaseSpinLock(&m_Lock, irql);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS)
CMiniWaveRTStream::GetOutputStreamPresentationPosition(PKSAUDIO_PRESENTATION_POSITION PresentationPosition) {
  if (!PresentationPosition) return STATUS_INVALID_PARAMETER;
  if (m_NotificationCount == 0) return STATUS_NOT_SUPPORTED;
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  PresentationPosition->u64QPCPosition = static_cast<ULONGLONG>(RawCounter());
  const ULONG align = m_Format.Format.nBlockAlign ? m_Format.Format.nBlockAlign : 1;
  // Unlike GetPosition, this counts what has been played: completed bytes plus the estimated part
  // of the transfer at the head of the ring. It is a running total in audio frames that does not
  // wrap with the buffer.
  const ULONG h = m_State == KSSTATE_RUN ? Interpolate(RingHead()) : 0;
  PresentationPosition->u64PositionInBlocks = (m_TotalBytes + h) / align;
  KeReleaseSpinLock(&m_Lock, irql);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CMiniWaveRTStream::GetPacketCount(ULONG* PacketCount) {
  if (!PacketCount) return STATUS_INVALID_PARAMETER;
  if (m_NotificationCount == 0) return STATUS_NOT_SUPPORTED;
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  *PacketCount = static_cast<ULONG>(m_PacketCounter);
  KeReleaseSpinLock(&m_Lock, irql);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS)
CMiniWaveRTStream::GetReadPacket(ULONG* PacketNumber, DWORD* Flags, ULONG64* PerformanceCounterValue, BOOL* MoreData) {
  if (!PacketNumber || !Flags || !PerformanceCounterValue || !MoreData) return STATUS_INVALID_PARAMETER;
  if (m_NotificationCount == 0) return STATUS_NOT_SUPPORTED;
  *Flags = 0;
  if (m_State < KSSTATE_PAUSE) return STATUS_INVALID_DEVICE_STATE;
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  // The packet before the one in progress is the newest complete one. While the counter is 0 this
  // gives 0xFFFFFFFF, the value a reset stores as last read, so the client is told to wait; the
  // same test refuses a packet already handed out.
  const ULONG n = static_cast<ULONG>(m_PacketCounter - 1);
  if (n == m_LastReadPacket) {
    KeReleaseSpinLock(&m_Lock, irql);
    return STATUS_DEVICE_NOT_READY;
  }
  const ULONG h = Interpolate(m_PendingSize);
  const ULONGLONG packetSize = m_BufferSize / m_NotificationCount;
  // The distance from the packet's start to the present position. With packets of 1920 bytes, 3840
  // bytes done and n = 1, it is 1920.
  const LONGLONG into = static_cast<LONGLONG>(m_TotalBytes + h) - static_cast<LONGLONG>(packetSize * n);
  LARGE_INTEGER frequency;
  const LONGLONG now = KeQueryPerformanceCounter(&frequency).QuadPart;
  LONGLONG ticks = 0;
  if (into > 0 && m_Format.Format.nAvgBytesPerSec) {
    // Bytes into the packet as 100-ns units, then as counter ticks.
    const LONGLONG hundredNs = into * 10000000 / m_Format.Format.nAvgBytesPerSec;
    // Seconds and remainder are converted separately to keep the product within 64 bits. 1920
    // bytes at 192000 per second are 100000 units of 100 ns, which at 10 MHz are 100000 ticks, so
    // the packet is dated 10 ms back.
    ticks = hundredNs / 10000000 * frequency.QuadPart + hundredNs % 10000000 * frequency.QuadPart / 10000000;
  }
  *PerformanceCounterValue = static_cast<ULONG64>(now - ticks);
  *PacketNumber = n;
  *MoreData = FALSE;
  m_LastReadPacket = n;
  KeReleaseSpinLock(&m_Lock, irql);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CMiniWaveRTStream::SetWritePacket(ULONG PacketNumber, DWORD Flags, ULONG EosPacketLength) {
  if (m_NotificationCount == 0) return STATUS_NOT_SUPPORTED;
  // Once the final packet has been accepted, no further one is taken until ResetPositions clears
  // the flag.
  if (m_EndOfStream) return STATUS_INVALID_DEVICE_STATE;
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  // While running, the packet in progress belongs to the transfers and the client writes the one
  // after it; before RUN it primes the current one. With a counter of 4, packet 5 is accepted
  // while running: 4 is late and 6 is an overrun.
  const ULONG expected = static_cast<ULONG>(m_PacketCounter) + (m_State == KSSTATE_RUN ? 1 : 0);
  NTSTATUS status = STATUS_SUCCESS;
  const ULONG packetSize = m_BufferSize / m_NotificationCount;
  // Packet numbers keep growing while the buffer repeats: with 2 packets of 1920 bytes, packet 3
  // starts at 1920.
  const ULONG base = packetSize * (PacketNumber % m_NotificationCount);
  if (PacketNumber < expected) {
    status = STATUS_DATA_LATE_ERROR;
  } else if (PacketNumber > expected) {
    status = STATUS_DATA_OVERRUN;
  } else if (!(Flags & WAVERT_PACKET_FLAG_END_OF_STREAM)) {
    m_LastWritePacket = PacketNumber;
    m_EndOffset = base;
  } else if (EosPacketLength > packetSize) {
    status = STATUS_INVALID_PARAMETER;
  } else if (static_cast<ULONGLONG>(EosPacketLength) + base > m_BufferSize) {
    status = STATUS_INVALID_DEVICE_REQUEST;
  } else {
    m_LastWritePacket = PacketNumber;
    // The final packet may be partly filled, so the end offset is where its valid bytes stop.
    // GetPosition does not report past it.
    m_EndOffset = EosPacketLength + base;
    m_EndOfStream = 1;
  }
  KeReleaseSpinLock(&m_Lock, irql);
  if (m_EndOfStream && NT_SUCCESS(status)) {
    WAVERT_TRACE("CMiniWaveRTStream::SetWritePacket end of stream packet %u end %u", PacketNumber, m_EndOffset);
  }
  return status;
}

// ---- Notification events --------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CMiniWaveRTStream::RegisterNotificationEvent(PKEVENT NotificationEvent) {
  if (!NotificationEvent) return STATUS_INVALID_PARAMETER;
  // Allocated before the lock is taken, and from nonpaged pool because CountPeriods walks the list
  // while holding the spin lock, where a page fault cannot be handled.
  auto* entry = static_cast<NotificationEntry*>(
      ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(NotificationEntry), TAG_WAVERT_EVENT));
  if (!entry) return STATUS_INSUFFICIENT_RESOURCES;
  // The pointer is kept as given, without a reference, so the event must stay valid until it is
  // unregistered or the stream is gone.
  entry->Event = NotificationEvent;
  bool duplicate = false;
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  for (PLIST_ENTRY links = m_NotificationEvents.Flink; links != &m_NotificationEvents; links = links->Flink) {
    if (CONTAINING_RECORD(links, NotificationEntry, Links)->Event == NotificationEvent) duplicate = true;
  }
  // The check and the insertion share one hold of the lock; otherwise two calls with the same
  // event could both find it absent.
  if (!duplicate) InsertTailList(&m_NotificationEvents, &entry->Links);
  KeReleaseSpinLock(&m_Lock, irql);
  if (duplicate) {
    // The refused entry is not kept anywhere: free it here.
    ExFreePoolWithTag(entry, TAG_WAVERT_EVENT);
    return STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CMiniWaveRTStream::UnregisterNotificationEvent(PKEVENT NotificationEvent) {
  NotificationEntry* found = nullptr;
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  for (PLIST_ENTRY links = m_NotificationEvents.Flink; links != &m_NotificationEvents; links = links->Flink) {
    auto* entry = CONTAINING_RECORD(links, NotificationEntry, Links);
    if (entry->Event == NotificationEvent) {
      // Registration refuses duplicates, so the first match is the only one. The entry is unlinked
      // under the lock and freed after it, when CountPeriods can no longer reach it.
      RemoveEntryList(links);
      found = entry;
      break;
    }
  }
  KeReleaseSpinLock(&m_Lock, irql);
  if (!found) return STATUS_NOT_FOUND;
  ExFreePoolWithTag(found, TAG_WAVERT_EVENT);
  return STATUS_SUCCESS;
}

// ---- Protected content ----------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CMiniWaveRTStream::SetContentId(ULONG ContentId, PCDRMRIGHTS DrmRights) {
  PAGED_CODE();
  PUSBSTREAMDRM drm = nullptr;
  NTSTATUS status = m_Engine->QueryInterface(IID_IUsbStreamDrm, reinterpret_cast<PVOID*>(&drm));
  if (!NT_SUCCESS(status)) return status;
  // The rights are passed on to the engine and its answer is returned. The cast is needed because
  // the engine's method takes a pointer to non-const.
  status = drm->SetContentId(ContentId, const_cast<PDRMRIGHTS>(DrmRights));
  drm->Release();
  return status;
}
