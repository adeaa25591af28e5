// The isochronous transfer machinery every USB stream engine shares: the pool of
// transfer contexts and its lookaside lists, the URB fields every stream URB
// shares, render packet sizing, start frames, submission and the completion
// bookkeeping (outstanding count, idle event, error flag), the notification records
// on the cyclic-control callback object and protected-content forwarding.
//
// Everything here but the pool's creation and release runs at DISPATCH_LEVEL or
// below and touches only non-paged memory.
#include <drmk.h>
#include <portcls.h>
#include <usbioctl.h>

#include <cstring>

#include "USBStreamEngine.h"
#include "USBTrace.h"

namespace {

// Explicit start frames stay this far ahead of the bus.
constexpr ULONG kResyncLead = 10;

}  // namespace

// ---- Lookaside lists and contexts --------------------------------------------------

void CUSBStreamEngine::InitializeLookasideLists() {
  // Each list fixes its entry size when it is made, so a changed m_UrbBytes or m_DataBytes takes
  // effect only by rebuilding. Every context from the earlier lists must have been released by
  // then.
  if (m_LookasideReady) DeleteLookasideLists();
  ExInitializeNPagedLookasideList(&m_UrbLookaside, nullptr, nullptr, 0, m_UrbBytes, TAG_URB, 0);
  ExInitializeNPagedLookasideList(&m_ContextLookaside, nullptr, nullptr, 0, sizeof(USB_STREAM_TRANSFER), TAG_URB, 0);
  ExInitializeNPagedLookasideList(&m_DataLookaside, nullptr, nullptr, 0, m_DataBytes, TAG_URB, 0);
  m_LookasideReady = TRUE;
}

// Pools go first: ReleaseContext returns its three buffers to these lists. The flag turns a
// repeated call into a no-op.
void CUSBStreamEngine::DeleteLookasideLists() {
  if (!m_LookasideReady) return;
  ExDeleteNPagedLookasideList(&m_UrbLookaside);
  ExDeleteNPagedLookasideList(&m_ContextLookaside);
  ExDeleteNPagedLookasideList(&m_DataLookaside);
  m_LookasideReady = FALSE;
}

// Builds one transfer as a chain in which each allocation is tried only if the one before it
// succeeded, so a non-null IRP at the end proves that all four parts exist. On failure *Slot stays
// null and nothing is kept.
NTSTATUS CUSBStreamEngine::CreateContext(PUSB_STREAM_TRANSFER* Slot) {
  PAGED_CODE();
  if (!Slot) return STATUS_INVALID_PARAMETER;
  *Slot = nullptr;
  if (!m_LookasideReady) return STATUS_INVALID_DEVICE_STATE;
  PUSBDEV device = nullptr;
  NTSTATUS status = QueryDevice(&device);
  if (!NT_SUCCESS(status) || !device) {
    // Success without a device is turned into a failure, or the caller would take an empty slot
    // for a usable one.
    return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  }
  auto* context = static_cast<PUSB_STREAM_TRANSFER>(ExAllocateFromNPagedLookasideList(&m_ContextLookaside));
  PUCHAR data = nullptr;
  PURB urb = nullptr;
  PIRP irp = nullptr;
  if (context) {
    std::memset(context, 0, sizeof(*context));
    data = static_cast<PUCHAR>(ExAllocateFromNPagedLookasideList(&m_DataLookaside));
  }
  if (data) {
    std::memset(data, 0, m_DataBytes);
    urb = static_cast<PURB>(ExAllocateFromNPagedLookasideList(&m_UrbLookaside));
  }
  if (urb) {
    std::memset(urb, 0, m_UrbBytes);
    irp = device->AllocateIrp();
  }
  if (irp) {
    // The same status RecyclePoolContext gives the IRP, so a new context and a recycled one start
    // out alike.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    context->Irp = irp;
    context->Urb = urb;
    context->Data = data;
    context->Engine = this;
    *Slot = context;
    status = STATUS_SUCCESS;
  } else {
    // The IRP came last in the chain and is null on this path, so only the buffers need returning.
    if (urb) ExFreeToNPagedLookasideList(&m_UrbLookaside, urb);
    if (data) ExFreeToNPagedLookasideList(&m_DataLookaside, data);
    if (context) ExFreeToNPagedLookasideList(&m_ContextLookaside, context);
    status = STATUS_INSUFFICIENT_RESOURCES;
  }
  device->Release();
  return status;
}

// Accepts a partly filled context. The context itself goes back last because its fields are read
// until then, and its IRP must no longer be in flight.
void CUSBStreamEngine::ReleaseContext(PUSB_STREAM_TRANSFER Context) {
  if (!Context) return;
  if (Context->Data) ExFreeToNPagedLookasideList(&m_DataLookaside, Context->Data);
  if (Context->Urb) ExFreeToNPagedLookasideList(&m_UrbLookaside, Context->Urb);
  if (Context->Irp) IoFreeIrp(Context->Irp);
  ExFreeToNPagedLookasideList(&m_ContextLookaside, Context);
}

// A failure part way leaves the contexts already made in Pool->Free for ReleasePool to free.
// Emptying all slots first lets that walk cover the whole array even when creation stopped early.
NTSTATUS CUSBStreamEngine::CreatePool(USB_STREAM_CONTEXT_POOL* Pool) {
  PAGED_CODE();
  for (ULONG i = 0; i < USB_STREAM_MAX_URBS_IN_FLIGHT; ++i) {
    Pool->Busy[i] = nullptr;
    Pool->Free[i] = nullptr;
  }
  for (ULONG i = 0; i < USB_STREAM_MAX_URBS_IN_FLIGHT; ++i) {
    NTSTATUS status = CreateContext(&Pool->Free[i]);
    if (!NT_SUCCESS(status)) {
      USB_TRACE("CUSBStreamEngine::CreatePool interface %u context %u %x", m_EngineId, i, status);
      return status;
    }
    // The context's fixed home: recycling uses this index to find both the Free and the Busy
    // entry.
    Pool->Free[i]->SlotIndex = i;
  }
  return STATUS_SUCCESS;
}

// Takes no lock, so nothing may acquire or recycle from this pool meanwhile. Empty slots are
// skipped, which also covers a pool whose creation failed.
void CUSBStreamEngine::ReleasePool(USB_STREAM_CONTEXT_POOL* Pool) {
  for (ULONG i = 0; i < USB_STREAM_MAX_URBS_IN_FLIGHT; ++i) {
    if (Pool->Free[i]) ReleaseContext(Pool->Free[i]);
    Pool->Free[i] = nullptr;
    // Only idle contexts are released; one still in flight would be a caller that
    // did not wait for the idle event.
    PVOID busy = InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&Pool->Busy[i]), nullptr);
    if (busy) USB_TRACE("CUSBStreamEngine::ReleasePool interface %u slot %u still in flight", m_EngineId, i);
  }
}

// Moves a context from Free to Busy and hands it to the caller, who owns it until
// RecyclePoolContext. Null means that no slot within the bound was free.
PUSB_STREAM_TRANSFER CUSBStreamEngine::AcquirePoolContext(USB_STREAM_CONTEXT_POOL* Pool, PKSPIN_LOCK Lock) {
  PUSB_STREAM_TRANSFER result = nullptr;
  KIRQL irql;
  KeAcquireSpinLock(Lock, &irql);
  // The pool is built with the maximum number of contexts, but only the first m_UrbsInFlight slots
  // are handed out. With a value of 3, slots 0 to 2 are used and a fourth transfer has to wait for
  // a recycle.
  const ULONG bound = m_UrbsInFlight < USB_STREAM_MAX_URBS_IN_FLIGHT ? m_UrbsInFlight : USB_STREAM_MAX_URBS_IN_FLIGHT;
  for (ULONG i = 0; i < bound; ++i) {
    PUSB_STREAM_TRANSFER candidate = Pool->Free[i];
    if (!candidate) continue;
    // The slot is claimed only if its Busy entry is empty; Free is cleared after the claim, so a
    // refused claim leaves the slot as it was.
    if (InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(&Pool->Busy[i]), candidate, nullptr) ==
        nullptr) {
      Pool->Free[i] = nullptr;
      result = candidate;
      break;
    }
  }
  KeReleaseSpinLock(Lock, irql);
  return result;
}

void CUSBStreamEngine::RecyclePoolContext(USB_STREAM_CONTEXT_POOL* Pool, PKSPIN_LOCK Lock,
                                          PUSB_STREAM_TRANSFER Context) {
  if (!Context || Context->SlotIndex >= USB_STREAM_MAX_URBS_IN_FLIGHT) return;
  KIRQL irql;
  KeAcquireSpinLock(Lock, &irql);
  Pool->Free[Context->SlotIndex] = Context;
  InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&Pool->Busy[Context->SlotIndex]), nullptr);
  // The IRP is reset before the lock is dropped. AcquirePoolContext, given the same lock,
  // therefore cannot hand out this context while its IRP still carries the last transfer's state.
  IoReuseIrp(Context->Irp, STATUS_NOT_SUPPORTED);
  KeReleaseSpinLock(Lock, irql);
}

// ---- URBs ---------------------------------------------------------------------------------

USBD_PIPE_HANDLE CUSBStreamEngine::PipeHandle(UCHAR PipeIndex) const {
  // Null covers three cases: no interface selected, no such pipe in this setting, and an index
  // beyond the pipes the interface reported.
  if (!m_InterfaceInfo || PipeIndex == USB_STREAM_NO_PIPE || PipeIndex >= m_InterfaceInfo->NumberOfPipes) {
    return nullptr;
  }
  return m_InterfaceInfo->Pipes[PipeIndex].PipeHandle;
}

USBD_PIPE_HANDLE CUSBStreamEngine::DataPipeHandle() const { return PipeHandle(m_DataPipeIndex); }

// Leaves packet descriptors, buffer length and start frame at zero. SizeRenderPackets and
// SetStartFrame fill them in and so must run after this, since the clearing here would wipe their
// work.
void CUSBStreamEngine::FillIsochUrb(PUSB_STREAM_TRANSFER Context, USBD_PIPE_HANDLE Pipe, ULONG TransferFlags,
                                    ULONG Packets) {
  // The URB buffer was sized for ppm x frames per URB packets when the engine opened.
  const ULONG most = (m_UrbBytes - USB_STREAM_URB_BYTES(0)) / 12u;
  // A packet descriptor takes 12 bytes. If the buffer has room for 80 and 100 are asked for, the
  // URB carries 80, so later steps must take the count from NumberOfPackets.
  if (Packets > most) Packets = most;
  const ULONG bytes = USB_STREAM_URB_BYTES(Packets);
  PURB urb = Context->Urb;
  std::memset(urb, 0, bytes);
  auto& iso = urb->UrbIsochronousTransfer;
  iso.Hdr.Length = static_cast<USHORT>(bytes);
  iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
  iso.PipeHandle = Pipe;
  iso.TransferFlags = TransferFlags;
  iso.TransferBuffer = Context->Data;
  iso.TransferBufferMDL = nullptr;
  iso.UrbLink = nullptr;
  iso.NumberOfPackets = Packets;
}

// Spreads a rate that is no whole number of samples per packet. At 44100 Hz with 1 packet per ms
// and a base of 44, d is 1000 and step 100: nine packets carry 44 samples and the tenth 45, making
// 441 in 10 ms. The remainder goes back through Accumulator, so the pattern continues across
// transfers.
ULONG CUSBStreamEngine::SizeRenderPacketArray(USBD_ISO_PACKET_DESCRIPTOR* Packets, ULONG Count, ULONG PacketsPerMs,
                                              ULONG BaseSamples, LONG Rate, PLONG Accumulator, ULONG BlockAlign,
                                              ULONG Capacity) {
  const LONG d = static_cast<LONG>((PacketsPerMs ? PacketsPerMs : 1) * 1000u);
  // Negative when the rate is below the base. At 43900 with a base of 44 it is -100; division
  // truncates toward zero and the remainder keeps its sign, so the tenth packet drops to 43
  // samples.
  const LONG step = Rate - d * static_cast<LONG>(BaseSamples);
  LONG accumulator = *Accumulator;
  ULONG offset = 0;
  for (ULONG i = 0; i < Count; ++i) {
    accumulator += step;
    const LONG extra = accumulator / d;
    accumulator %= d;
    LONG samples = static_cast<LONG>(BaseSamples) + extra;
    if (samples < 0) samples = 0;
    ULONG length = static_cast<ULONG>(samples) * BlockAlign;
    // Never past the data buffer: what does not fit is cut to whole frames.
    if (offset + length > Capacity) {
      // With Capacity 1000, offset 980 and 8-byte frames, 20 bytes remain and the packet gets 16.
      // Once less than a frame is left, the following packets get length 0.
      length = Capacity > offset && BlockAlign ? (Capacity - offset) / BlockAlign * BlockAlign : 0;
    }
    Packets[i].Offset = offset;
    Packets[i].Length = length;
    offset += length;
  }
  *Accumulator = accumulator;
  return offset;
}

ULONG CUSBStreamEngine::SizeRenderPackets(PURB Urb, LONG Rate, PLONG Accumulator, ULONG BlockAlign, ULONG Capacity) {
  auto& iso = Urb->UrbIsochronousTransfer;
  const ULONG total = SizeRenderPacketArray(iso.IsoPacket, iso.NumberOfPackets, m_PacketsPerMs, m_BaseSamplesPerPacket,
                                            Rate, Accumulator, BlockAlign, Capacity);
  // The packets lie back to back from offset 0, so their sum is also the extent of the buffer in
  // use.
  iso.TransferBufferLength = total;
  return total;
}

// ---- Start frames ------------------------------------------------------------------------

void CUSBStreamEngine::ResyncStartFrame() {
  PUSBDEV device = nullptr;
  if (!NT_SUCCESS(QueryDevice(&device)) || !device) return;
  ULONG frame = 0;
  device->GetCurrentFrameNumber(&frame);
  // The start frame only moves forward. With the bus at 1000, a next start of 1004 becomes 1010,
  // while 1015 stays.
  if (m_NextStartFrame < frame + kResyncLead) {
    USB_TRACE("CUSBStreamEngine::ResyncStartFrame interface %u start frame %u -> %u (bus %u)", m_EngineId,
              m_NextStartFrame, frame + kResyncLead, frame);
    m_NextStartFrame = frame + kResyncLead;
  }
  device->Release();
}

void CUSBStreamEngine::SetStartFrame(PURB Urb, BOOLEAN UseResync) {
  auto& iso = Urb->UrbIsochronousTransfer;
  if (m_ExplicitStart) {
    // Each checked transfer uses up one count. At zero the bus is no longer asked and the start
    // frames advance by m_FramesPerUrb alone.
    if (UseResync && m_ResyncCountdown != 0) {
      ResyncStartFrame();
      --m_ResyncCountdown;
    }
    iso.StartFrame = m_NextStartFrame;
    // Makes consecutive transfers adjoin: with 10 frames per URB, a start at 500 is followed by
    // 510. Callers must be serialized, as neither this value nor the countdown is updated
    // atomically.
    m_NextStartFrame += m_FramesPerUrb;
  } else {
    iso.StartFrame = 0;
    // Added with OR to keep the flags FillIsochUrb stored; the USB stack then picks the frame
    // itself.
    iso.TransferFlags |= USBD_START_ISO_TRANSFER_ASAP;
  }
}

// ---- Submission and completion -----------------------------------------------------------

NTSTATUS CUSBStreamEngine::SendTransferIrp(PUSBDEV Device, PUSB_STREAM_TRANSFER Context,
                                           PIO_COMPLETION_ROUTINE Routine) {
  PIRP irp = Context->Irp;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = Context->Urb;
  next->Parameters.Others.Argument2 = nullptr;
  // The three TRUE values call the routine on success, error and cancel alike, so each outcome
  // reaches the engine's completion.
  IoSetCompletionRoutine(irp, Routine, Context, TRUE, TRUE, TRUE);
  // Counted before the call because the completion may run before CallLowerDriver returns;
  // counting afterwards could let TransferFinished lower the count first. A failed status does not
  // take the count back here.
  TransferSent();
  const NTSTATUS status = Device->CallLowerDriver(irp);
  if (!NT_SUCCESS(status)) {
    USB_TRACE("CUSBStreamEngine::SendTransferIrp interface %u slot %u %x", m_EngineId, Context->SlotIndex, status);
  }
  return status;
}

NTSTATUS CUSBStreamEngine::UrbCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
  auto* transfer = static_cast<PUSB_STREAM_TRANSFER>(Context);
  // The virtual call picks the completion of the engine's own class, and its status goes back to
  // the I/O manager unchanged.
  return static_cast<PUSBSTREAM>(transfer->Engine)->CompleteStreamUrb(DeviceObject, Irp, Context);
}

void CUSBStreamEngine::TransferSent() {
  if (InterlockedIncrement(&m_Outstanding) == 1) KeClearEvent(&m_IdleEvent);
}

void CUSBStreamEngine::TransferFinished() {
  // Only the step from 1 to 0 signals idle, so every TransferSent needs exactly one
  // TransferFinished; a missing one would leave waiters on the event blocked.
  if (InterlockedDecrement(&m_Outstanding) == 0) KeSetEvent(&m_IdleEvent, IO_SOUND_INCREMENT, FALSE);
}

void CUSBStreamEngine::ReportTransferFailure() {
  // The exchange shows whether recovery was already requested. If three transfers fail in a row,
  // the first sets the wake event and the other two find the flag in place and stay quiet.
  if (InterlockedExchange(&m_ErrorFlag, USB_STREAM_ERROR_RECOVER) != USB_STREAM_ERROR_RECOVER) {
    KeSetEvent(&m_WakeEvent, IO_SOUND_INCREMENT, FALSE);
  }
}

// Refuses while recovery is pending or while another processor is between the two exchanges.
BOOLEAN CUSBStreamEngine::TakeResubmitTurn() {
  if (InterlockedCompareExchange(&m_ErrorFlag, USB_STREAM_ERROR_SUBMIT, USB_STREAM_ERROR_NONE) !=
      USB_STREAM_ERROR_NONE) {
    return FALSE;
  }
  // A compare rather than a plain write: if ReportTransferFailure raised the recovery flag in
  // between, it survives.
  InterlockedCompareExchange(&m_ErrorFlag, USB_STREAM_ERROR_NONE, USB_STREAM_ERROR_SUBMIT);
  return TRUE;
}

// ---- Notification records -----------------------------------------------------------------

void CUSBStreamEngine::SendNotification(PUSB_STREAM_NOTIFICATION Record) {
  // ExNotifyCallback runs the listeners before it returns, which is why the callers can pass
  // records on their own stack. Without a callback object the record is dropped.
  if (m_CyclicCallback) ExNotifyCallback(m_CyclicCallback, Record, nullptr);
}

void CUSBStreamEngine::NotifyTransferCompleted(ULONG Bytes, ULONG BytesAgain, ULONG Failed) {
  USB_STREAM_NOTIFICATION record = {};
  record.Client = RunningClient();
  record.Reason = USB_STREAM_REASON_TRANSFER_COMPLETED;
  record.Values.Value0 = Bytes;
  record.Values.Value1 = Failed;
  record.Bytes = BytesAgain;
  SendNotification(&record);
}

void CUSBStreamEngine::NotifyGeometry(PUSB_STREAM_CLIENT Client, BOOLEAN Restarted) {
  USB_STREAM_NOTIFICATION record = {};
  record.Client = Client;
  record.Reason = USB_STREAM_REASON_CLIENT_GEOMETRY;
  const ULONG frames = Client ? Client->FramesPerUrb : m_FramesPerUrb;
  // The restart mark shares the value with the frame count, so a listener has to mask it out to
  // read the count.
  record.Values.Value0 = Restarted ? (frames | USB_STREAM_GEOMETRY_RESTARTED) : frames;
  record.Values.Value1 = Client ? Client->UrbsInFlight : m_UrbsInFlight;
  SendNotification(&record);
}

void CUSBStreamEngine::NotifyData(ULONG Reason, PVOID Data, ULONG Bytes) {
  USB_STREAM_NOTIFICATION record = {};
  record.Client = RunningClient();
  record.Reason = Reason;
  record.Data = Data;
  record.Bytes = Bytes;
  SendNotification(&record);
}

// ---- Protected content ---------------------------------------------------------------------

NTSTATUS CUSBStreamEngine::ForwardContent(ULONG ContentId) {
  PUSBDEV device = nullptr;
  NTSTATUS status = QueryDevice(&device);
  if (!NT_SUCCESS(status) || !device) {
    return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  }
  DRMFORWARD forward = {};
  forward.Flags = DRMFORWARD_FLAGS_NONE;
  forward.DeviceObject = device->GetLowerDevice();
  // Before an interface is selected, or without a data pipe, this is null, and the content is
  // forwarded with neither file object nor context.
  PVOID pipe = m_InterfaceInfo ? static_cast<PVOID>(DataPipeHandle()) : nullptr;
  forward.FileObject = static_cast<PFILE_OBJECT>(pipe);
  forward.Context = pipe;
  device->Release();
  return PcForwardContentToDeviceObject(ContentId, nullptr, &forward);
}

STDMETHODIMP_(NTSTATUS) CUSBStreamEngine::SetContentId(ULONG ContentId, PVOID) { return ForwardContent(ContentId); }
