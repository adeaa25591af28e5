/*
 * Runs the isochronous IN transfers of a USB audio capture interface and passes the received audio
 * on. SendStreamUrb submits a transfer; CompleteStreamUrb delivers it, recycles its context and,
 * while the engine runs, sends the next. Both engines deliver through DeliverThrough, which moves
 * the packets into the ring under a lock and hands on what leaves it. Buffer size, packet offsets
 * and delivery geometry all derive from one slot size, nBlockAlign times m_BaseSamplesPerPacket,
 * so they have to change together. The UAC 1.0 and 2.0 classes differ in how they set the sampling
 * rate and in the delivery kind.
 */
#include "USBStreamCapture.h"

#include <usbdlib.h>

#include <cstring>

#include "USBStreamRender.h"
#include "USBTrace.h"

namespace {

// Capture transfers: IN, short packets allowed.
constexpr ULONG kCaptureTransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
// Milliseconds a capture engine keeps in flight at least.
constexpr ULONG kCaptureMillisecondsInFlight = 10;

}  // namespace

// ---- The shared capture part -------------------------------------------------------------

CUSBStreamCaptureBase::CUSBStreamCaptureBase(PUNKNOWN UnknownOuter, ULONG InterfaceNumber)
    : CUSBStreamEngine(UnknownOuter, InterfaceNumber), m_StreamFormat{} {}

ULONG CUSBStreamCaptureBase::GetMaxSamplesPerPacket(UCHAR AlternateSetting, const WAVEFORMATEX* Format) {
  PAGED_CODE();
  const ULONG ppm = m_PacketsPerMs ? m_PacketsPerMs : 1;
  // 48000 Hz gives 54 samples with one packet per millisecond and 12 with eight; the added 6 leave
  // room for packets that carry more than the average.
  const ULONG fallback = Format->nSamplesPerSec / (ppm * 1000u) + 6;
  if (Format->nBlockAlign == 0) return fallback;
  PUSBDEV device = nullptr;
  if (!NT_SUCCESS(QueryDevice(&device)) || !device) return fallback;
  ULONG samples = 0;
  PUSB_CONFIGURATION_DESCRIPTOR config = device->GetConfigurationDescriptor();
  PUSB_INTERFACE_DESCRIPTOR iface = config ? FindAlternateSettingDescriptor(device, AlternateSetting) : nullptr;
  if (iface && iface->bNumEndpoints > 0) {
    auto* endpoint = reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(
        USBD_ParseDescriptors(config, config->wTotalLength, iface, USB_ENDPOINT_DESCRIPTOR_TYPE));
    // Bits 0-10 of wMaxPacketSize are a transaction's size; at high speed bits 11
    // and 12 count the transactions after the first in each microframe, and a packet
    // carries all of them. (The whole 16-bit value divided by the frame size would
    // read the count bits as bytes: 0x0800 | 200 as 2,248 bytes, not 400.)
    if (endpoint) {
      const ULONG size = endpoint->wMaxPacketSize & USB_ENDPOINT_MAX_PACKET_SIZE_MASK;
      const ULONG transactions =
          device->IsHighSpeed() ? 1 + USB_ENDPOINT_ADDITIONAL_TRANSACTIONS(endpoint->wMaxPacketSize) : 1;
      // Two transactions of 200 bytes with 4-byte frames give 100. A packet smaller than one frame
      // gives 0 and so takes the fallback.
      samples = size * transactions / Format->nBlockAlign;
    }
  }
  device->Release();
  return samples ? samples : fallback;
}

void CUSBStreamCaptureBase::AdjustClientGeometry(PUSB_STREAM_CLIENT Client) {
  if (!Client || Client->FramesPerUrb == 0) return;
  // Rounds up: 4 frames per URB need 3 URBs, 12 ms in all. A client that asks for more keeps its
  // own count.
  const ULONG least = (kCaptureMillisecondsInFlight + Client->FramesPerUrb - 1) / Client->FramesPerUrb;
  if (Client->UrbsInFlight < least) Client->UrbsInFlight = least;
}

ULONG CUSBStreamCaptureBase::ComputeBaseSamplesPerPacket(const WAVEFORMATEX* Format) {
  return GetMaxSamplesPerPacket(m_AlternateSetting, Format);
}

ULONG CUSBStreamCaptureBase::ComputeDataBufferBytes(const WAVEFORMATEX* Format) {
  const ULONG ppm = m_PacketsPerMs ? m_PacketsPerMs : 1;
  // Room for one full slot per packet of a URB, matching the slots that SendStreamUrb lays out.
  return Format->nBlockAlign * ppm * m_FramesPerUrb * m_BaseSamplesPerPacket;
}

void CUSBStreamCaptureBase::OnOpened(const WAVEFORMATEX* Format) {
  // Format must point to a whole WAVEFORMATEXTENSIBLE, because the copy takes that size and not
  // just the WAVEFORMATEX head.
  std::memcpy(&m_StreamFormat, Format, sizeof(m_StreamFormat));
  // The packet fill runs the opened format.
  SetCurrentFormat(&m_StreamFormat);
}

void CUSBStreamCaptureBase::TakeCapturePipes() {
  for (ULONG i = 0; i < m_InterfaceInfo->NumberOfPipes; ++i) {
    // Bit 7 of an endpoint address marks the IN direction. The last IN pipe wins, and without one
    // m_DataPipeIndex keeps its old value.
    if (m_InterfaceInfo->Pipes[i].EndpointAddress & 0x80) {
      m_DataPipeIndex = static_cast<UCHAR>(i);
      USB_TRACE("CUSBStream10Capture::SelectAlternateSetting data pipe %u max packet %u", i,
                m_InterfaceInfo->Pipes[i].MaximumPacketSize);
    }
  }
}

STDMETHODIMP_(NTSTATUS) CUSBStreamCaptureBase::SendStreamUrb() {
  KIRQL irql;
  // Held until the transfer is submitted, so that two callers cannot interleave building and
  // sending; each exit below has to release it.
  KeAcquireSpinLock(&m_SubmissionLock, &irql);
  PUSBDEV device = nullptr;
  NTSTATUS status = QueryDevice(&device);
  if (!NT_SUCCESS(status) || !device) {
    KeReleaseSpinLock(&m_SubmissionLock, irql);
    return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  }
  // When this is false nothing is sent and the call still returns success.
  if (CanBuildTransfer()) {
    PUSB_STREAM_TRANSFER context = AcquireContext();
    if (!context) {
      status = STATUS_BUFFER_TOO_SMALL;
    } else {
      FillIsochUrb(context, DataPipeHandle(), kCaptureTransferFlags, m_PacketsPerMs * m_FramesPerUrb);
      auto& iso = context->Urb->UrbIsochronousTransfer;
      // Packets sit one slot apart whatever arrives: 54 samples of 4 bytes make a 216-byte slot,
      // so packet 3 starts at 648. Length is an output of an IN transfer and receives the bytes
      // that came in.
      const ULONG slot = m_StreamFormat.Format.nBlockAlign * m_BaseSamplesPerPacket;
      for (ULONG i = 0; i < iso.NumberOfPackets; ++i) {
        iso.IsoPacket[i].Offset = i * slot;
        iso.IsoPacket[i].Length = 0;
      }
      iso.TransferBufferLength = iso.NumberOfPackets * slot;
      // DeliverThrough uses this later as a limit on the bytes it may take from the buffer.
      context->ByteCount = iso.TransferBufferLength;
      SetStartFrame(context->Urb, TRUE);
      status = SendTransferIrp(device, context, UrbCompletionRoutine);
    }
  }
  device->Release();
  KeReleaseSpinLock(&m_SubmissionLock, irql);
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBStreamCaptureBase::CompleteStreamUrb(PDEVICE_OBJECT, PIRP Irp, PVOID Context) {
  auto* context = static_cast<PUSB_STREAM_TRANSFER>(Context);
  const NTSTATUS status = Irp->IoStatus.Status;
  if (IsRunning()) {
    if (!NT_SUCCESS(status)) {
      RecycleContext(context);
      if (status != STATUS_CANCELLED) {
        USB_TRACE("CUSBStreamEngine::CompleteStreamUrb interface %u slot %u %x", m_EngineId, context->SlotIndex,
                  status);
        ReportTransferFailure();
      }
    } else {
      // What arrived is delivered even when the transfer then counts as failed.
      Deliver(context);
      // Read before the context is recycled, since from then on another transfer may take it and
      // refill its URB. Deliver has to come first for the same reason.
      const USBD_STATUS urbStatus = context->Urb->UrbHeader.Status;
      RecycleContext(context);
      if (USBD_SUCCESS(urbStatus)) {
        if (TakeResubmitTurn()) SendStreamUrb();
      } else {
        USB_TRACE("CUSBStreamEngine::CompleteStreamUrb interface %u urb %x", m_EngineId, urbStatus);
        ReportTransferFailure();
      }
    }
  } else {
    // A stopped engine still hands on data that arrived but sends nothing more, so the transfers
    // in flight run out.
    if (NT_SUCCESS(status)) Deliver(context);
    RecycleContext(context);
  }
  TransferFinished();
  return STATUS_MORE_PROCESSING_REQUIRED;
}

void CUSBStreamCaptureBase::DeliverThrough(PKSPIN_LOCK Lock, USB_CAPTURE_DELIVERY Kind, PUSB_STREAM_TRANSFER Context) {
  const WAVEFORMATEX& format = m_StreamFormat.Format;
  const ULONG ppm = m_PacketsPerMs ? m_PacketsPerMs : 1;
  USB_CAPTURE_GEOMETRY geometry = {};
  geometry.Kind = Kind;
  geometry.BlockAlign = format.nBlockAlign;
  geometry.SlotBytes = format.nBlockAlign * m_BaseSamplesPerPacket;
  geometry.SilentBytes = CaptureSilentBytes(Kind, format.nSamplesPerSec, ppm, format.nBlockAlign, geometry.SlotBytes);
  auto& iso = Context->Urb->UrbIsochronousTransfer;
  // The packet count is the engine's own; never more than the URB buffer holds.
  ULONG packets = iso.NumberOfPackets;
  // An isochronous packet descriptor is three ULONGs, 12 bytes, so this is the count that fits
  // behind the fixed part of the URB.
  const ULONG most = (m_UrbBytes - USB_STREAM_URB_BYTES(0)) / 12u;
  if (packets > most) packets = most;
  const ULONG capacity = Context->ByteCount < m_DataBytes ? Context->ByteCount : m_DataBytes;

  KIRQL irql;
  KeAcquireSpinLock(Lock, &irql);
  // StageCapturedPackets works on this copy of the ring positions. They are written back under the
  // same lock, so the next completion carries on from there. Without a ring the size is 0.
  USB_CAPTURE_RING ring = {m_Ring, m_Ring ? m_RingSize : 0, m_RingRead, m_RingWrite};
  USB_CAPTURE_TAKEN taken;
  StageCapturedPackets(geometry, &ring, Context->Data, capacity, iso.IsoPacket, packets, &taken);
  m_RingRead = ring.Read;
  m_RingWrite = ring.Write;
  if (taken.OddPackets) {
    USB_TRACE("CUSBStreamEngine::DeliverCapturedData interface %u odd packet length at %u (%u packets)", m_EngineId,
              taken.FirstOddPacket, taken.OddPackets);
  }
  if (taken.Misaligned) {
    USB_TRACE("CUSBStreamEngine::DeliverCapturedData interface %u %u bytes of a partial frame wait", m_EngineId,
              taken.Misaligned);
  }
  if (taken.Limited) {
    USB_TRACE("CUSBStreamEngine::DeliverCapturedData interface %u delivery limited to %u bytes", m_EngineId,
              taken.Bytes);
  }
  if (taken.Bytes) {
    // The data can lie in the ring itself, so its consumers run before the lock is released and a
    // later transfer cannot overwrite what they read. They run at DISPATCH_LEVEL and must not take
    // this lock again.
    FillPacket(taken.Data, taken.Bytes);
    NotifyData(USB_STREAM_REASON_CAPTURE_DATA, taken.Data, taken.Bytes);
    NotifyTransferCompleted(taken.Bytes, taken.Bytes);
  }
  KeReleaseSpinLock(Lock, irql);
}

// ---- UAC 1.0 ---------------------------------------------------------------------------

CUSBStream10Capture::CUSBStream10Capture(PUNKNOWN UnknownOuter, ULONG InterfaceNumber, ULONG LinkUnitId)
    : CUSBStreamCaptureBase(UnknownOuter, InterfaceNumber), m_LinkUnitId(LinkUnitId) {}

STDMETHODIMP_(NTSTATUS) CUSBStream10Capture::SelectAlternateSetting(UCHAR AlternateSetting, PUSB_STREAM_CLIENT Client) {
  PAGED_CODE();
  PUSBDEV device = nullptr;
  NTSTATUS status = QueryDevice(&device);
  if (!NT_SUCCESS(status) || !device) {
    return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  }
  // The interface is selected first, so that the pipe choice and the rate request apply to the new
  // setting. A null Client skips the rate. If the rate is refused, the interface stays selected
  // and UpdateIoReference is not called.
  status = SelectInterface(device, AlternateSetting);
  if (NT_SUCCESS(status)) {
    TakeCapturePipes();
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

STDMETHODIMP_(NTSTATUS) CUSBStream10Capture::SendStartUrb() {
  NTSTATUS status = STATUS_SUCCESS;
  for (ULONG i = 0; i < m_UrbsInFlight; ++i) {
    status = SendStreamUrb();
    // SendStreamUrb reports an empty context pool with this code. Transfers sent in earlier rounds
    // are not recalled on this exit or the next.
    if (status == STATUS_BUFFER_TOO_SMALL) return STATUS_INSUFFICIENT_RESOURCES;
    if (!NT_SUCCESS(status)) break;
  }
  return status;
}

// ---- UAC 2.0 ---------------------------------------------------------------------------

CUSBStream20Capture::CUSBStream20Capture(PUNKNOWN UnknownOuter, ULONG InterfaceNumber, ULONG ClockEntityId)
    : CUSBStreamCaptureBase(UnknownOuter, InterfaceNumber), m_ClockEntityId(ClockEntityId) {}

STDMETHODIMP_(NTSTATUS) CUSBStream20Capture::SelectAlternateSetting(UCHAR AlternateSetting, PUSB_STREAM_CLIENT) {
  PAGED_CODE();
  PUSBDEV device = nullptr;
  NTSTATUS status = QueryDevice(&device);
  if (!NT_SUCCESS(status) || !device) {
    return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  }
  // No rate is sent here; PrepareClock gives it to the clock entity instead.
  status = SelectInterface(device, AlternateSetting);
  if (NT_SUCCESS(status)) {
    TakeCapturePipes();
    UpdateIoReference(device, AlternateSetting);
  }
  device->Release();
  return status;
}

STDMETHODIMP_(BOOLEAN) CUSBStream20Capture::IsAlternateSettingValid(UCHAR AlternateSetting, ULONG) {
  PAGED_CODE();
  // The rate argument plays no part in the answer.
  return QueryValidAlternateSetting(AlternateSetting);
}

STDMETHODIMP_(NTSTATUS) CUSBStream20Capture::DeliverCapturedData(PUSB_STREAM_TRANSFER Transfer) {
  if (!Transfer) return STATUS_INVALID_PARAMETER;
  DeliverThrough(&m_CaptureLock, UsbCaptureDelivery20, Transfer);
  return STATUS_SUCCESS;
}

NTSTATUS CUSBStream20Capture::PrepareClock(const WAVEFORMATEX* Format) {
  PAGED_CODE();
  return SetEngineClockRate(m_Hal, m_ClockEntityId, Format->nSamplesPerSec);
}
