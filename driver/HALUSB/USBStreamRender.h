// The render engines: UAC 1.0 and UAC 2.0 render interfaces and the
// per-controller variants built on them (USBStreamVariants.h).
//
// Every render transfer is built under the submission lock at DISPATCH_LEVEL: an
// optional feedback transfer first (when the interface has a feedback pipe), then a
// context from the pool, the packets sized from the rate and its accumulator, the
// reason-3 record (the listeners may write the buffer), the packet fill from the
// acquired streams, the class's packet hook, the start frame and the send.
//
// The rate starts at the opened format's nSamplesPerSec and follows the feedback
// endpoint; it is one 32-bit value written by the feedback completion and read by
// the send path on any processor.
#pragma once

#include "USBStreamEngine.h"

// The part every render engine shares: the feedback pool and its transfers, the
// rate, the send path with its per-class steps and the render completion.
class CUSBStreamRenderBase : public CUSBStreamEngine {
 public:
  LONG Rate() const { return ReadAcquire(&m_Rate); }
  // Divisor of the two-channel compaction of the opened format (1: none).
  ULONG CompactionDivisorInUse() const { return m_Compaction; }

 protected:
  CUSBStreamRenderBase(PUNKNOWN UnknownOuter, ULONG InterfaceNumber);

  // How one class builds and completes its transfers.
  enum : ULONG {
    RenderZeroBuffer = 0x01,    // zero the transfer's bytes before the reason-3 record
    RenderUseResync = 0x02,     // the resync countdown moves explicit start frames
    RenderSendFeedback = 0x04,  // a feedback transfer first when there is a feedback pipe
    RenderPacketHook = 0x08,    // limiter and two-channel compaction after the fill
    RenderGateFill = 0x10,      // the packet is filled only while the HAL's idle state is nonzero, else silent
  };
  enum RenderCompletion {
    RenderCompletion10,       // packet status check, a second reason-1 record on failure
    RenderCompletion20,       // no packet check
    RenderCompletionCompact,  // packet check, bytes before the compaction, no second record
  };

  // One transfer with the class's steps; STATUS_BUFFER_TOO_SMALL when the pool is
  // empty, the feedback send's device-gone status, else the send's status.
  NTSTATUS SendRenderUrb(ULONG Steps);
  // The render completion of the class's kind (the shape every engine follows).
  NTSTATUS CompleteRenderUrb(PIRP Irp, PUSB_STREAM_TRANSFER Context, RenderCompletion Kind);

  // Feedback transfers (submission lock held). No context: the QueryInterface
  // status (success) and no transfer.
  BOOLEAN HasFeedbackPipe() const;
  NTSTATUS SendFeedbackUrb(PUSBDEV Device);
  PUSB_STREAM_TRANSFER AcquireFeedbackContext() { return AcquirePoolContext(&m_FeedbackPool, &m_CaptureLock); }
  void RecycleFeedbackContext(PUSB_STREAM_TRANSFER Context) {
    RecyclePoolContext(&m_FeedbackPool, &m_CaptureLock, Context);
  }
  static NTSTATUS FeedbackCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
  void CompleteFeedbackUrb(PIRP Irp, PUSB_STREAM_TRANSFER Context);
  // The class's parse of a successful feedback transfer.
  virtual void ParseFeedbackTransfer(PUSB_STREAM_TRANSFER Context) = 0;
  // Parses the transfer's values into the rate, each packet's value in the format
  // its received length gives (3 bytes: 10.14, 4 bytes: 16.16).
  void ParseFeedbackValuesInto(PUSB_STREAM_TRANSFER Context, BOOLEAN Uac20);

  // Limiter (under the engine spin lock, MXCSR set) and two-channel compaction of a
  // filled transfer; returns the length to send and divides the packets.
  // Limited: the limiter already ran inside the packet pass (ProcessPlanarChunk).
  ULONG RunPacketHook(PUSB_STREAM_TRANSFER Context, ULONG Length, bool Limited);
  // The limiter can run on this format's planar buffers.
  bool LimiterRuns() const;
  void ProcessPlanarChunk(ULONG Frames) override;
  // The hardware abstraction's idle state (IAudioHal slot 17); 0 when unreachable.
  ULONG QueryHalIdleState();

  // Open hooks.
  NTSTATUS CreateFeedbackContexts() override;
  void ReleaseFeedbackContexts() override;
  void OnOpened(const WAVEFORMATEX* Format) override;
  void OnRestarting() override;
  // High speed: room for a feedback pipe's eight packets per frame.
  ULONG UrbPacketCapacity() override;
  // Engines without a feedback endpoint make no feedback pool.
  virtual BOOLEAN UsesFeedbackPool() const { return TRUE; }
  // Engines that compact to two channels.
  virtual BOOLEAN CompactsToTwoChannels() const { return FALSE; }

  USB_STREAM_CONTEXT_POOL m_FeedbackPool;
  BOOLEAN m_FeedbackPoolMade;
  volatile LONG m_Rate;
  LONG m_RateAccumulator;
  ULONG m_Compaction;
  // The opened client's format: the packet path's block alignment, channels and tag.
  WAVEFORMATEXTENSIBLE m_StreamFormat;
};

class CUSBStream10Render : public CUSBStreamRenderBase {
 public:
  CUSBStream10Render(PUNKNOWN UnknownOuter, ULONG InterfaceNumber, ULONG LinkUnitId);
  // Pipes: an IN endpoint is the feedback pipe, any other the data pipe. The
  // sampling-frequency request follows when a client is given; its result is
  // not looked at.
  STDMETHODIMP_(NTSTATUS) SelectAlternateSetting(UCHAR AlternateSetting, PUSB_STREAM_CLIENT Client) override;
  // Feedback transfer, zeroed transfer, reason-3 record, fill, resync countdown.
  STDMETHODIMP_(NTSTATUS) SendStreamUrb() override;
  // Up to URBs-in-flight zeroed transfers with their reason-3 records, no fill and no
  // feedback; no context left: STATUS_INSUFFICIENT_RESOURCES.
  STDMETHODIMP_(NTSTATUS) SendStartUrb() override;
  STDMETHODIMP_(NTSTATUS) CompleteStreamUrb(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) override;
  ULONG LinkUnitId() const { return m_LinkUnitId; }

 protected:
  // 3-byte and 4-byte values, without the UAC 2.0 rounding step.
  void ParseFeedback(PUSB_STREAM_TRANSFER Context);
  void ParseFeedbackTransfer(PUSB_STREAM_TRANSFER Context) override { ParseFeedback(Context); }

 private:
  ULONG m_LinkUnitId;
};

class CUSBStream20Render : public CUSBStreamRenderBase {
 public:
  CUSBStream20Render(PUNKNOWN UnknownOuter, ULONG InterfaceNumber, ULONG ClockEntityId);
  // Pipes as the UAC 1.0 engine; no sampling-frequency request (the clock unit
  // takes the rate when the engine opens).
  STDMETHODIMP_(NTSTATUS) SelectAlternateSetting(UCHAR AlternateSetting, PUSB_STREAM_CLIENT Client) override;
  // The vendor raw-format request for the opened client (slot 11's place).
  STDMETHODIMP_(NTSTATUS) AbortDataPipe() override;
  // Waits for the idle event, then resets the pipes and sends up to 3 transfers
  // starting 2 frames ahead of the bus; the device gone: STATUS_DEVICE_NOT_CONNECTED.
  STDMETHODIMP_(NTSTATUS) Recover() override;
  // As the UAC 1.0 engine, without zeroing and without the resync countdown.
  STDMETHODIMP_(NTSTATUS) SendStreamUrb() override;
  STDMETHODIMP_(NTSTATUS) CompleteStreamUrb(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) override;
  STDMETHODIMP_(BOOLEAN) IsAlternateSettingValid(UCHAR AlternateSetting, ULONG Rate) override;
  ULONG ClockEntityId() const { return m_ClockEntityId; }

 protected:
  // 3-byte and 4-byte values with the UAC 2.0 rounding step.
  void ParseFeedbackTransfer(PUSB_STREAM_TRANSFER Context) override;
  // The clock unit of the engine's clock entity takes the format's rate.
  NTSTATUS PrepareClock(const WAVEFORMATEX* Format) override;
  ULONG RingTag() const override { return TAG_US20; }

 private:
  ULONG m_ClockEntityId;
};

// The clock step of the UAC 2.0 engines: the unit with the clock entity's id among
// the HAL's units, asked for IClockControl, takes Rate.
NTSTATUS SetEngineClockRate(PUNKNOWN Hal, ULONG ClockEntityId, ULONG Rate);
