#include "USBStreamRender.h"

#include <intrin.h>

#include <cstring>

#include "AudioHal.h"
#include "USBStreamFeedback.h"
#include "USBStreamPackets.h"
#include "USBTrace.h"

namespace {

constexpr unsigned kMxcsrFlushToZero = 0x8000;
constexpr unsigned kMxcsrRoundingMask = 0x6000;
// Feedback transfers: IN, short transfers allowed, as soon as possible.
constexpr ULONG kFeedbackTransferFlags =
    USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK | USBD_START_ISO_TRANSFER_ASAP;

// The first packet that failed, copied into the URB's status (a transfer whose
// packets failed but whose URB did not counts as failed).
void CopyFirstPacketFailure(PURB Urb) {
  auto& iso = Urb->UrbIsochronousTransfer;
  for (ULONG i = 0; i < iso.NumberOfPackets; ++i) {
    if (USBD_ERROR(iso.IsoPacket[i].Status)) {
      Urb->UrbHeader.Status = iso.IsoPacket[i].Status;
      return;
    }
  }
}

}  // namespace

// ---- The shared render part ------------------------------------------------------------

CUSBStreamRenderBase::CUSBStreamRenderBase(PUNKNOWN UnknownOuter, ULONG InterfaceNumber)
    : CUSBStreamEngine(UnknownOuter, InterfaceNumber),
      m_FeedbackPool{},
      m_FeedbackPoolMade(FALSE),
      m_Rate(0),
      m_RateAccumulator(0),
      m_Compaction(1),
      m_StreamFormat{} {}

NTSTATUS CUSBStreamRenderBase::CreateFeedbackContexts() {
  PAGED_CODE();
  if (!UsesFeedbackPool()) return STATUS_SUCCESS;
  m_FeedbackPoolMade = TRUE;
  return CreatePool(&m_FeedbackPool);
}

void CUSBStreamRenderBase::ReleaseFeedbackContexts() {
  if (!m_FeedbackPoolMade) return;
  ReleasePool(&m_FeedbackPool);
  m_FeedbackPoolMade = FALSE;
}

void CUSBStreamRenderBase::OnOpened(const WAVEFORMATEX* Format) {
  // The client record holds a whole WAVEFORMATEXTENSIBLE (IUsbStream.h).
  std::memcpy(&m_StreamFormat, Format, sizeof(m_StreamFormat));
  // The packet fill runs the opened format.
  SetCurrentFormat(&m_StreamFormat);
  InterlockedExchange(&m_Rate, static_cast<LONG>(Format->nSamplesPerSec));
  m_RateAccumulator = 0;
  m_Compaction = CompactsToTwoChannels() ? CompactionDivisor(Format->nChannels, Format->wBitsPerSample) : 1;
}

void CUSBStreamRenderBase::OnRestarting() { m_RateAccumulator = 0; }

ULONG CUSBStreamRenderBase::UrbPacketCapacity() {
  PAGED_CODE();
  const ULONG data = CUSBStreamEngine::UrbPacketCapacity();
  if (!UsesFeedbackPool()) return data;
  // The feedback transfers share the pools' URB size: a high-speed feedback pipe of
  // bInterval 1 takes eight packets a frame whatever the data pipe's interval.
  PUSBDEV device = nullptr;
  BOOLEAN highSpeed = FALSE;
  if (NT_SUCCESS(QueryDevice(&device)) && device) {
    highSpeed = device->IsHighSpeed();
    device->Release();
  }
  const ULONG feedback = highSpeed ? 8 * m_FramesPerUrb : m_FramesPerUrb;
  return feedback > data ? feedback : data;
}

BOOLEAN CUSBStreamRenderBase::HasFeedbackPipe() const {
  return m_FeedbackPoolMade && m_InterfaceInfo && m_InterfaceInfo->NumberOfPipes >= 2 &&
         PipeHandle(m_FeedbackPipeIndex) != nullptr;
}

ULONG CUSBStreamRenderBase::QueryHalIdleState() {
  PAUDIOHAL hal = nullptr;
  if (!m_Hal || !NT_SUCCESS(m_Hal->QueryInterface(IID_IAudioHal, reinterpret_cast<PVOID*>(&hal))) || !hal) {
    return 0;
  }
  const ULONG state = hal->GetIdleState();
  hal->Release();
  return state;
}

NTSTATUS CUSBStreamRenderBase::SendRenderUrb(ULONG Steps) {
  KIRQL irql;
  KeAcquireSpinLock(&m_SubmissionLock, &irql);
  PUSBDEV device = nullptr;
  NTSTATUS status = QueryDevice(&device);
  if (!NT_SUCCESS(status) || !device) {
    KeReleaseSpinLock(&m_SubmissionLock, irql);
    return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  }
  if (CanBuildTransfer()) {
    if ((Steps & RenderSendFeedback) && HasFeedbackPipe()) {
      const NTSTATUS feedback = SendFeedbackUrb(device);
      if (IsDeviceGoneStatus(feedback)) status = feedback;
    }
    PUSB_STREAM_TRANSFER context = NT_SUCCESS(status) ? AcquireContext() : nullptr;
    if (NT_SUCCESS(status) && !context) status = STATUS_BUFFER_TOO_SMALL;
    if (context) {
      PURB urb = context->Urb;
      const ULONG blockAlign = m_StreamFormat.Format.nBlockAlign;
      FillIsochUrb(context, DataPipeHandle(), 0, m_PacketsPerMs * m_FramesPerUrb);
      ULONG length = SizeRenderPackets(urb, ReadAcquire(&m_Rate), &m_RateAccumulator, blockAlign, m_DataBytes);
      if (Steps & RenderZeroBuffer) std::memset(context->Data, 0, length);
      NotifyData(USB_STREAM_REASON_RENDER_BUFFER, context->Data, length);
      // The per-controller limiter runs inside the packet pass when it can, so that
      // the packet is converted to floats and back once.
      m_RunPlanarHook = (Steps & RenderPacketHook) && LimiterRuns() ? TRUE : FALSE;
      m_PlanarHookRan = FALSE;
      if (!(Steps & RenderGateFill) || QueryHalIdleState() != 0) {
        FillPacket(context->Data, length);
      } else {
        // Rendering waits for the idle value: the packet goes out silent, also over
        // what the clients wrote on the record above, whose positions still move on.
        std::memset(context->Data, 0, length);
      }
      m_RunPlanarHook = FALSE;
      if (Steps & RenderPacketHook) length = RunPacketHook(context, length, m_PlanarHookRan != FALSE);
      context->ByteCount = length;
      SetStartFrame(urb, (Steps & RenderUseResync) ? TRUE : FALSE);
      status = SendTransferIrp(device, context, UrbCompletionRoutine);
    }
  }
  device->Release();
  KeReleaseSpinLock(&m_SubmissionLock, irql);
  return status;
}

bool CUSBStreamRenderBase::LimiterRuns() const {
  const WAVEFORMATEX& format = m_StreamFormat.Format;
  // The limiter needs its own buffers and the engine's planar buffers for every
  // channel; PCM only (other formats carry no samples to limit).
  bool planar = m_Channels && m_Interleave && format.nChannels <= STREAM_ENGINE_MAX_CHANNELS;
  for (ULONG ch = 0; planar && ch < format.nChannels; ++ch) planar = m_Channels[ch] != nullptr;
  return LimiterReady() && planar && FormatCodeOf(m_StreamFormat) == WAVE_FORMAT_PCM;
}

void CUSBStreamRenderBase::ProcessPlanarChunk(ULONG Frames) {
  m_Limiter->Process(m_Channels, static_cast<int>(Frames));
}

ULONG CUSBStreamRenderBase::RunPacketHook(PUSB_STREAM_TRANSFER Context, ULONG Length, bool Limited) {
  const WAVEFORMATEX& format = m_StreamFormat.Format;
  const ULONG blockAlign = format.nBlockAlign;
  if (blockAlign == 0) return Length;
  const ULONG frames = Length / blockAlign;
  if (!Limited && LimiterRuns()) {
    const unsigned saved = _mm_getcsr();
    _mm_setcsr((saved & ~kMxcsrRoundingMask) | kMxcsrFlushToZero);
    CWideStateScope wide;
    KeAcquireSpinLockAtDpcLevel(&m_SpinLock);
    PUCHAR at = Context->Data;
    for (ULONG done = 0; done < frames;) {
      const ULONG chunk = frames - done < STREAM_ENGINE_CHUNK_FRAMES ? frames - done : STREAM_ENGINE_CHUNK_FRAMES;
      DeviceFormatToFloat(this, at, m_Channels, m_Interleave, chunk, m_StreamFormat, wide.Width());
      m_Limiter->Process(m_Channels, static_cast<int>(chunk));
      FloatToDeviceFormat(this, at, m_Channels, m_Interleave, chunk, m_StreamFormat, wide.Width());
      at += chunk * blockAlign;
      done += chunk;
    }
    KeReleaseSpinLockFromDpcLevel(&m_SpinLock);
    _mm_setcsr(saved);
  }
  const ULONG k = m_Compaction;
  if (k <= 1) return Length;
  CompactToTwoChannels(Context->Data, frames, format.nChannels, format.wBitsPerSample, format.nBlockAlign);
  auto& iso = Context->Urb->UrbIsochronousTransfer;
  for (ULONG i = 0; i < iso.NumberOfPackets; ++i) {
    iso.IsoPacket[i].Offset /= k;
    iso.IsoPacket[i].Length /= k;
  }
  iso.TransferBufferLength /= k;
  return Length / k;
}

NTSTATUS CUSBStreamRenderBase::CompleteRenderUrb(PIRP Irp, PUSB_STREAM_TRANSFER Context, RenderCompletion Kind) {
  const NTSTATUS status = Irp->IoStatus.Status;
  PURB urb = Context->Urb;
  // Engines that compact report what the stream gave, before the reduction, so that
  // the WaveRT position runs at the stream's byte rate (m_Compaction is 1 elsewhere).
  const ULONG reported = Context->ByteCount * m_Compaction;
  if (IsRunning()) {
    if (IsDeviceGoneStatus(status)) SetDeviceGone();
    if (status != STATUS_CANCELLED && Kind != RenderCompletion20) CopyFirstPacketFailure(urb);
    const bool failed =
        status != STATUS_CANCELLED && (!NT_SUCCESS(status) || USBD_ERROR(urb->UrbHeader.Status));
    // One record per transfer, the failure flagged in it: a second record would move
    // the clients' positions a transfer past what the device consumed.
    NotifyTransferCompleted(reported, 0, failed ? USB_STREAM_TRANSFER_FAILED : 0);
    if (status == STATUS_CANCELLED) {
      RecycleContext(Context);
    } else {
      if (failed) {
        USB_TRACE("CUSBStreamEngine::CompleteStreamUrb interface %u slot %u %x urb %x", m_EngineId, Context->SlotIndex,
                  status, urb->UrbHeader.Status);
        RecycleContext(Context);
        ReportTransferFailure();
      } else {
        RecycleContext(Context);
        if (TakeResubmitTurn()) SendStreamUrb();
      }
    }
  } else {
    NotifyTransferCompleted(reported, 0);
    RecycleContext(Context);
  }
  TransferFinished();
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// ---- Feedback --------------------------------------------------------------------------

NTSTATUS CUSBStreamRenderBase::SendFeedbackUrb(PUSBDEV Device) {
  const USBD_PIPE_INFORMATION& pipe = m_InterfaceInfo->Pipes[m_FeedbackPipeIndex];
  const BOOLEAN highSpeed = Device->IsHighSpeed();
  // Room for a 4-byte value where the bus or the endpoint allows one: a full-speed
  // synch endpoint of 3 bytes gets 3-byte slots.
  const ULONG p = highSpeed || (pipe.MaximumPacketSize & 0x7FF) >= 4 ? 4 : 3;
  // The transfer covers the data transfer's frames in whole service intervals of the
  // feedback pipe, as many packets as the bus takes for its interval; the URB and
  // the data buffer bound it.
  ULONG most = (m_UrbBytes - USB_STREAM_URB_BYTES(0)) / 12u;
  if (most > m_DataBytes / p) most = m_DataBytes / p;
  const ULONG count = FeedbackPacketCount(highSpeed, pipe.Interval, m_FramesPerUrb, most);
  if (count == 0) return STATUS_SUCCESS;
  PUSB_STREAM_TRANSFER context = AcquireFeedbackContext();
  if (!context) return STATUS_SUCCESS;
  FillIsochUrb(context, PipeHandle(m_FeedbackPipeIndex), kFeedbackTransferFlags, count);
  auto& iso = context->Urb->UrbIsochronousTransfer;
  const ULONG packets = iso.NumberOfPackets;
  // A packet the device leaves empty reads as 0, which the parse ignores.
  std::memset(context->Data, 0, p * packets);
  for (ULONG i = 0; i < packets; ++i) {
    iso.IsoPacket[i].Offset = i * p;
    iso.IsoPacket[i].Length = p;
  }
  iso.TransferBufferLength = p * packets;
  iso.StartFrame = 0;
  context->ByteCount = iso.TransferBufferLength;
  return SendTransferIrp(Device, context, FeedbackCompletionRoutine);
}

NTSTATUS CUSBStreamRenderBase::FeedbackCompletionRoutine(PDEVICE_OBJECT, PIRP Irp, PVOID Context) {
  auto* transfer = static_cast<PUSB_STREAM_TRANSFER>(Context);
  static_cast<CUSBStreamRenderBase*>(transfer->Engine)->CompleteFeedbackUrb(Irp, transfer);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

void CUSBStreamRenderBase::CompleteFeedbackUrb(PIRP Irp, PUSB_STREAM_TRANSFER Context) {
  const NTSTATUS status = Irp->IoStatus.Status;
  if (IsRunning() && status != STATUS_CANCELLED) {
    if (!NT_SUCCESS(status) || USBD_ERROR(Context->Urb->UrbHeader.Status)) {
      USB_TRACE("CUSBStreamEngine::CompleteFeedbackUrb interface %u %x urb %x", m_EngineId, status,
                Context->Urb->UrbHeader.Status);
      ReportTransferFailure();
    } else {
      ParseFeedbackTransfer(Context);
    }
  }
  RecycleFeedbackContext(Context);
  TransferFinished();
}

void CUSBStreamRenderBase::ParseFeedbackValuesInto(PUSB_STREAM_TRANSFER Context, BOOLEAN Uac20) {
  const auto& iso = Context->Urb->UrbIsochronousTransfer;
  USB_FEEDBACK_PARSE parse = {};
  parse.Data = Context->Data;
  // One value per packet, as wide as the device sent it.
  parse.Count = iso.NumberOfPackets;
  parse.Packets = iso.IsoPacket;
  parse.DataBytes = Context->ByteCount;
  parse.PacketsPerMs = m_PacketsPerMs ? m_PacketsPerMs : 1;
  parse.Nominal = m_StreamFormat.Format.nSamplesPerSec;
  parse.Uac20 = Uac20;
  parse.StepFrames = m_FramesPerUrb;
  LONG rate = ReadAcquire(&m_Rate);
  if (ParseFeedbackValues(parse, &rate)) InterlockedExchange(&m_Rate, rate);
}

// ---- UAC 1.0 ---------------------------------------------------------------------------

CUSBStream10Render::CUSBStream10Render(PUNKNOWN UnknownOuter, ULONG InterfaceNumber, ULONG LinkUnitId)
    : CUSBStreamRenderBase(UnknownOuter, InterfaceNumber), m_LinkUnitId(LinkUnitId) {}

STDMETHODIMP_(NTSTATUS) CUSBStream10Render::SelectAlternateSetting(UCHAR AlternateSetting, PUSB_STREAM_CLIENT Client) {
  PAGED_CODE();
  PUSBDEV device = nullptr;
  NTSTATUS status = QueryDevice(&device);
  if (!NT_SUCCESS(status) || !device) {
    return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  }
  status = SelectInterface(device, AlternateSetting);
  if (NT_SUCCESS(status)) {
    for (ULONG i = 0; i < m_InterfaceInfo->NumberOfPipes; ++i) {
      if (m_InterfaceInfo->Pipes[i].EndpointAddress & 0x80) {
        m_FeedbackPipeIndex = static_cast<UCHAR>(i);
      } else {
        m_DataPipeIndex = static_cast<UCHAR>(i);
      }
    }
    // A rate the device refused fails the open as it does for capture: the stream
    // would otherwise run at a rate the device never took.
    if (Client) {
      status = SetSamplingFrequency(device, AlternateSetting, Client->Format.Format.nSamplesPerSec);
    }
    if (NT_SUCCESS(status)) {
      UpdateIoReference(device, AlternateSetting);
    }
  }
  device->Release();
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBStream10Render::SendStreamUrb() {
  return SendRenderUrb(RenderSendFeedback | RenderZeroBuffer | RenderUseResync);
}

STDMETHODIMP_(NTSTATUS) CUSBStream10Render::SendStartUrb() {
  KIRQL irql;
  KeAcquireSpinLock(&m_SubmissionLock, &irql);
  PUSBDEV device = nullptr;
  NTSTATUS status = QueryDevice(&device);
  if (!NT_SUCCESS(status) || !device) {
    KeReleaseSpinLock(&m_SubmissionLock, irql);
    return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  }
  if (CanBuildTransfer()) {
    for (ULONG i = 0; i < m_UrbsInFlight; ++i) {
      PUSB_STREAM_TRANSFER context = AcquireContext();
      if (!context) {
        status = STATUS_INSUFFICIENT_RESOURCES;
        break;
      }
      PURB urb = context->Urb;
      FillIsochUrb(context, DataPipeHandle(), 0, m_PacketsPerMs * m_FramesPerUrb);
      const ULONG length =
          SizeRenderPackets(urb, ReadAcquire(&m_Rate), &m_RateAccumulator, m_StreamFormat.Format.nBlockAlign, m_DataBytes);
      std::memset(context->Data, 0, length);
      NotifyData(USB_STREAM_REASON_RENDER_BUFFER, context->Data, length);
      context->ByteCount = length;
      SetStartFrame(urb, TRUE);
      status = SendTransferIrp(device, context, UrbCompletionRoutine);
      if (!NT_SUCCESS(status)) {
        USB_TRACE("CUSBStream10Render::SendStartUrb interface %u transfer %u %x", m_EngineId, i, status);
        break;
      }
    }
  }
  device->Release();
  KeReleaseSpinLock(&m_SubmissionLock, irql);
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBStream10Render::CompleteStreamUrb(PDEVICE_OBJECT, PIRP Irp, PVOID Context) {
  return CompleteRenderUrb(Irp, static_cast<PUSB_STREAM_TRANSFER>(Context), RenderCompletion10);
}

void CUSBStream10Render::ParseFeedback(PUSB_STREAM_TRANSFER Context) { ParseFeedbackValuesInto(Context, FALSE); }

// ---- UAC 2.0 ---------------------------------------------------------------------------

NTSTATUS SetEngineClockRate(PUNKNOWN Hal, ULONG ClockEntityId, ULONG Rate) {
  PAGED_CODE();
  PAUDIOHAL hal = nullptr;
  if (!Hal || !NT_SUCCESS(Hal->QueryInterface(IID_IAudioHal, reinterpret_cast<PVOID*>(&hal))) || !hal) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  // The engine's outer object answers IAudioHal with the device object, which keeps no
  // units of its own and hands out those of the hardware abstraction through the
  // interface: look the clock up there (the last unit with the id, borrowed).
  PAUDIOUNIT unit = nullptr;
  const ULONG count = hal->GetUnitCount();
  for (ULONG k = 0; k < count; ++k) {
    PAUDIOUNIT candidate = nullptr;
    if (NT_SUCCESS(hal->GetUnit(k, &candidate)) && candidate && candidate->GetUnitId() == ClockEntityId) {
      unit = candidate;
    }
  }
  NTSTATUS status = unit ? STATUS_SUCCESS : STATUS_NOT_FOUND;
  PCLOCKCONTROL clock = nullptr;
  if (NT_SUCCESS(status)) status = unit->QueryInterface(IID_IClockControl, reinterpret_cast<PVOID*>(&clock));
  if (NT_SUCCESS(status) && !clock) status = STATUS_NOT_FOUND;
  if (NT_SUCCESS(status)) {
    status = clock->SetCurrentSampleRate(Rate);
    clock->Release();
  }
  hal->Release();
  return status;
}

CUSBStream20Render::CUSBStream20Render(PUNKNOWN UnknownOuter, ULONG InterfaceNumber, ULONG ClockEntityId)
    : CUSBStreamRenderBase(UnknownOuter, InterfaceNumber), m_ClockEntityId(ClockEntityId) {}

STDMETHODIMP_(NTSTATUS) CUSBStream20Render::SelectAlternateSetting(UCHAR AlternateSetting, PUSB_STREAM_CLIENT) {
  PAGED_CODE();
  PUSBDEV device = nullptr;
  NTSTATUS status = QueryDevice(&device);
  if (!NT_SUCCESS(status) || !device) {
    return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  }
  status = SelectInterface(device, AlternateSetting);
  if (NT_SUCCESS(status)) {
    for (ULONG i = 0; i < m_InterfaceInfo->NumberOfPipes; ++i) {
      if (m_InterfaceInfo->Pipes[i].EndpointAddress & 0x80) {
        m_FeedbackPipeIndex = static_cast<UCHAR>(i);
      } else {
        m_DataPipeIndex = static_cast<UCHAR>(i);
      }
    }
    UpdateIoReference(device, AlternateSetting);
  }
  device->Release();
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBStream20Render::AbortDataPipe() {
  PAGED_CODE();
  if (!m_OpenedClient) return STATUS_SUCCESS;
  return PrepareVendorFormat(&m_OpenedClient->Format);
}

STDMETHODIMP_(BOOLEAN) CUSBStream20Render::IsAlternateSettingValid(UCHAR AlternateSetting, ULONG) {
  PAGED_CODE();
  return QueryValidAlternateSetting(AlternateSetting);
}

NTSTATUS CUSBStream20Render::PrepareClock(const WAVEFORMATEX* Format) {
  PAGED_CODE();
  return SetEngineClockRate(m_Hal, m_ClockEntityId, Format->nSamplesPerSec);
}

STDMETHODIMP_(NTSTATUS) CUSBStream20Render::Recover() {
  PAGED_CODE();
  return RecoverByPipeReset();
}

STDMETHODIMP_(NTSTATUS) CUSBStream20Render::SendStreamUrb() { return SendRenderUrb(RenderSendFeedback); }

STDMETHODIMP_(NTSTATUS) CUSBStream20Render::CompleteStreamUrb(PDEVICE_OBJECT, PIRP Irp, PVOID Context) {
  return CompleteRenderUrb(Irp, static_cast<PUSB_STREAM_TRANSFER>(Context), RenderCompletion20);
}

void CUSBStream20Render::ParseFeedbackTransfer(PUSB_STREAM_TRANSFER Context) {
  ParseFeedbackValuesInto(Context, TRUE);
}
