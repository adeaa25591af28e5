// CMiniWaveRTStream: the stream of a WaveRT pin. It owns the cyclic buffer the
// system's audio engine reads (render) or writes (capture), registers itself as a
// client of its USB stream engine (IUsbStream) while it runs, and moves data between
// the cyclic buffer and the engine's packets in the client callback the engine calls
// on the transfer path. It reports the buffer position, interpolated between
// transfer completions, signals notification events once per buffer period, serves
// the packet mode of WaveRT, and hands protected-content identifiers to the engine.
//
// Render position: a USB render transfer takes its data when it is sent and plays
// 10 to 30 ms later, so the device fetches ahead of what it plays by up to the
// transfers in flight. The reported render position is therefore the fetch point
// (what the transfers have taken from the buffer, the DMA read position of WaveRT),
// the period events and the packet count follow it, and GetHWLatency reports the
// distance to what plays (the transfers in flight) as the FIFO size. A client that
// writes ahead of the position and refills each period the event names never has
// data taken before it was written, whatever its buffer. Transfers are sized to at
// most one period, and at the start a transfer that the primed buffer cannot cover
// goes out silent. The presentation position stays what the device has played.
//
// Ownership: the stream holds references on its engine and its port stream, none on
// its miniport (whose destructor waits until the stream is gone).
//
// Locking: one spin lock (taken with raise to DISPATCH_LEVEL) guards the position
// fields, the size ring, the counters and the notification-event list. The client
// callback and everything it calls, GetPosition and the packet calls are non-paged;
// SetState, SetFormat and the buffer allocators are pageable.
#pragma once

#include <drmk.h>
#include <ks.h>
#include <ksmedia.h>
#include <portcls.h>
#include <stdunk.h>

#include "IStreamEngine.h"
#include "IUsbStream.h"

class CMiniportWaveRT;

// Transfers the stream can track between their fill (or delivery) and completion.
#define WAVERT_SIZE_RING_ENTRIES 100
// The end-of-stream flag of SetWritePacket.
#define WAVERT_PACKET_FLAG_END_OF_STREAM 0x200

class CMiniWaveRTStream : public IMiniportWaveRTStreamNotification,
                          public IMiniportWaveRTInputStream,
                          public IMiniportWaveRTOutputStream,
                          public IDrmAudioStream,
                          public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  explicit CMiniWaveRTStream(PUNKNOWN UnknownOuter);
  ~CMiniWaveRTStream() override;

  // From NewStream: validates and copies the format, takes the references and
  // counts the stream with its miniport.
  NTSTATUS Init(CMiniportWaveRT* Miniport, PPORTWAVERTSTREAM PortStream, ULONG Pin, BOOLEAN Capture,
                PKSDATAFORMAT DataFormat, PSTREAMENGINE Engine);

  // IMiniportWaveRTStream
  STDMETHODIMP_(NTSTATUS) SetFormat(PKSDATAFORMAT DataFormat) override;
  STDMETHODIMP_(NTSTATUS) SetState(KSSTATE State) override;
  STDMETHODIMP_(NTSTATUS) GetPosition(PKSAUDIO_POSITION Position) override;
  STDMETHODIMP_(NTSTATUS)
  AllocateAudioBuffer(ULONG RequestedSize, PMDL* AudioBufferMdl, ULONG* ActualSize, ULONG* OffsetFromFirstPage,
                      MEMORY_CACHING_TYPE* CacheType) override;
  STDMETHODIMP_(VOID) FreeAudioBuffer(PMDL AudioBufferMdl, ULONG BufferSize) override;
  STDMETHODIMP_(VOID) GetHWLatency(PKSRTAUDIO_HWLATENCY HwLatency) override;
  STDMETHODIMP_(NTSTATUS) GetPositionRegister(PKSRTAUDIO_HWREGISTER Register) override;
  STDMETHODIMP_(NTSTATUS) GetClockRegister(PKSRTAUDIO_HWREGISTER Register) override;
  // IMiniportWaveRTStreamNotification
  STDMETHODIMP_(NTSTATUS)
  AllocateBufferWithNotification(ULONG NotificationCount, ULONG RequestedSize, PMDL* AudioBufferMdl, ULONG* ActualSize,
                                 ULONG* OffsetFromFirstPage, MEMORY_CACHING_TYPE* CacheType) override;
  STDMETHODIMP_(VOID) FreeBufferWithNotification(PMDL AudioBufferMdl, ULONG BufferSize) override;
  STDMETHODIMP_(NTSTATUS) RegisterNotificationEvent(PKEVENT NotificationEvent) override;
  STDMETHODIMP_(NTSTATUS) UnregisterNotificationEvent(PKEVENT NotificationEvent) override;
  // IMiniportWaveRTInputStream (capture streams)
  STDMETHODIMP_(NTSTATUS)
  GetReadPacket(ULONG* PacketNumber, DWORD* Flags, ULONG64* PerformanceCounterValue, BOOL* MoreData) override;
  // IMiniportWaveRTOutputStream (render streams)
  STDMETHODIMP_(NTSTATUS) SetWritePacket(ULONG PacketNumber, DWORD Flags, ULONG EosPacketLength) override;
  STDMETHODIMP_(NTSTATUS)
  GetOutputStreamPresentationPosition(PKSAUDIO_PRESENTATION_POSITION PresentationPosition) override;
  STDMETHODIMP_(NTSTATUS) GetPacketCount(ULONG* PacketCount) override;
  // IDrmAudioStream
  STDMETHODIMP_(NTSTATUS) SetContentId(ULONG ContentId, PCDRMRIGHTS DrmRights) override;

  // The client callback registered with IUsbStream::RegisterClient: Context is the
  // stream, Argument1 the USB_STREAM_NOTIFICATION. DISPATCH_LEVEL for reasons 1, 3
  // and 4, PASSIVE_LEVEL for reason 2.
  static void OnStreamNotification(PVOID Context, PVOID Argument1, PVOID Argument2);

  // The time base of completion times: the performance counter in 10-µs units,
  // computed as quotient and remainder so that no product overflows at any uptime.
  static LONGLONG CounterTo10us(LONGLONG Counter, LONGLONG Frequency);
  // Bytes a stream of AverageBytesPerSecond moves in Elapsed 10-µs units (64-bit).
  static ULONGLONG BytesIn10us(ULONG Elapsed, ULONG AverageBytesPerSecond);

  // Read side for tests and diagnostics.
  KSSTATE State() const { return m_State; }
  ULONG BufferSize() const { return m_BufferSize; }
  ULONG Position() const { return m_Position; }
  ULONG FillOffset() const { return m_FillOffset; }
  ULONG PendingSize() const { return m_PendingSize; }
  ULONG PeriodBytes() const { return m_PeriodBytes; }
  ULONG BufferDuration() const { return m_BufferDuration; }
  ULONGLONG TotalBytes() const { return m_TotalBytes; }
  ULONGLONG FetchedBytes() const { return m_FetchedBytes; }
  ULONGLONG PacketCounter() const { return m_PacketCounter; }
  ULONG FramesPerUrb() const { return m_FramesPerUrb; }
  PUSB_STREAM_CLIENT ClientRecord() const { return m_ClientRecord; }
  PUCHAR Buffer() const { return m_Buffer; }
  const WAVEFORMATEXTENSIBLE& Format() const { return m_Format; }

 private:
  NTSTATUS AllocateAndMap(ULONG Size, PMDL* Mdl);
  void ResetPositions();
  void SetOwnRate();
  void SetGeometry(ULONG FramesPerUrb, const WAVEFORMATEXTENSIBLE* Running);
  void FillRenderPacket(PUCHAR Data, ULONG Length, bool Copy, const WAVEFORMATEXTENSIBLE* Running);
  void StoreCapturePacket(const UCHAR* Data, ULONG Length);
  void AdvancePosition(ULONG Bytes, const WAVEFORMATEXTENSIBLE* Running);
  void PushSize(ULONG Length);
  // Counts Bytes into the period accumulator and sets the events once a period is
  // full. Caller holds the lock.
  void CountPeriods(ULONG Bytes);
  // Render: the milliseconds per transfer that keep one transfer within a period.
  ULONG RenderFramesPerUrb(ULONG EngineFrames) const;
  // Bytes of the longest transfer of FramesPerUrb milliseconds at the stream's rate.
  ULONG LongestTransfer(ULONG FramesPerUrb) const;
  ULONG RingHead() const;
  bool RingEmpty() const { return m_RingRead == m_RingWrite; }
  ULONG PopSize();
  // Bytes the transfer in progress has moved since the last completion, clamped to
  // Pending. Caller holds the lock.
  ULONG Interpolate(ULONG Pending) const;
  static LONGLONG Now10us();
  static LONGLONG RawCounter();
  void UnregisterFromEngine(PUSBSTREAM UsbStream, bool Close);

  struct NotificationEntry {
    LIST_ENTRY Links;
    PKEVENT Event;
  };

  CMiniportWaveRT* m_Miniport;
  PSTREAMENGINE m_Engine;
  PPORTWAVERTSTREAM m_PortStream;
  ULONG m_Pin;
  KSSTATE m_State;
  ULONG m_FramesPerUrb;
  ULONG m_BufferDuration;
  PVOID m_ClientHandle;
  PUSB_STREAM_CLIENT m_ClientRecord;
  WAVEFORMATEXTENSIBLE m_Format;
  PUCHAR m_Buffer;
  PMDL m_BufferMdl;
  ULONG m_BufferSize;
  ULONG m_Position;
  ULONG m_FillOffset;
  ULONG m_PendingSize;
  LONGLONG m_CompletionTime;
  KSPIN_LOCK m_Lock;
  UCHAR m_Capture;
  UCHAR m_Counted;
  ULONGLONG m_LastPosition;
  ULONGLONG m_LastWritePosition;
  ULONGLONG m_PacketCounter;
  ULONGLONG m_TotalBytes;    // completed (played) bytes since the start
  ULONGLONG m_FetchedBytes;  // render: bytes the transfers took from the buffer since the start
  ULONG m_StartSilentFills;  // render: start transfers left to send silent
  ULONGLONG m_NotifiedBytes;
  ULONG m_NotificationCount;
  ULONG m_LastReadPacket;
  ULONG m_LastWritePacket;
  UCHAR m_EndOfStream;
  ULONG m_EndOffset;
  ULONG m_SizeRing[WAVERT_SIZE_RING_ENTRIES];
  ULONG m_RingRead;
  ULONG m_RingWrite;
  LONGLONG m_NotificationTime;
  // Rate conversion between the running client's rate and the stream's own.
  ULONG m_OwnBytesPerMs;
  ULONG m_OwnThousandths;
  ULONG m_RunningRate;  // average bytes per second the running values below were made for
  ULONG m_RunningBytesPerMs;
  ULONG m_RunningThousandths;
  LONG m_RunningAccumulator;  // running bytes not yet worth a whole millisecond; may dip below 0
  ULONG m_RunningThousandthsAccumulator;
  ULONG m_OwnCarry;
  LIST_ENTRY m_NotificationEvents;
  ULONG m_PeriodBytes;
  ULONG m_PeriodAccumulator;
};
