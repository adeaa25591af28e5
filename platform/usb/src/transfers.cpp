// Transfers: the controller's work and completion queues, completing and cancelling
// transfers, injected faults, dispatch of the URBs a client sends, and interrupt and
// bulk transfers.
#include <usbdlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "host_controller_internal.h"
#include "platform/stop.h"

namespace platform::usb {

namespace {

bool IsControlFunction(USHORT f) {
  switch (f) {
    case URB_FUNCTION_CONTROL_TRANSFER:
    case URB_FUNCTION_CONTROL_TRANSFER_EX:
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE:
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT:
    case URB_FUNCTION_SET_DESCRIPTOR_TO_DEVICE:
    case URB_FUNCTION_SET_DESCRIPTOR_TO_INTERFACE:
    case URB_FUNCTION_SET_DESCRIPTOR_TO_ENDPOINT:
    case URB_FUNCTION_SET_FEATURE_TO_DEVICE:
    case URB_FUNCTION_SET_FEATURE_TO_INTERFACE:
    case URB_FUNCTION_SET_FEATURE_TO_ENDPOINT:
    case URB_FUNCTION_SET_FEATURE_TO_OTHER:
    case URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE:
    case URB_FUNCTION_CLEAR_FEATURE_TO_INTERFACE:
    case URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT:
    case URB_FUNCTION_CLEAR_FEATURE_TO_OTHER:
    case URB_FUNCTION_GET_STATUS_FROM_DEVICE:
    case URB_FUNCTION_GET_STATUS_FROM_INTERFACE:
    case URB_FUNCTION_GET_STATUS_FROM_ENDPOINT:
    case URB_FUNCTION_GET_STATUS_FROM_OTHER:
    case URB_FUNCTION_VENDOR_DEVICE:
    case URB_FUNCTION_VENDOR_INTERFACE:
    case URB_FUNCTION_VENDOR_ENDPOINT:
    case URB_FUNCTION_VENDOR_OTHER:
    case URB_FUNCTION_CLASS_DEVICE:
    case URB_FUNCTION_CLASS_INTERFACE:
    case URB_FUNCTION_CLASS_ENDPOINT:
    case URB_FUNCTION_CLASS_OTHER:
    case URB_FUNCTION_GET_CONFIGURATION:
    case URB_FUNCTION_GET_INTERFACE:
      return true;
    default:
      return false;
  }
}

// The smallest header length a URB of each function must state.
size_t MinimumLength(USHORT f) {
  switch (f) {
    case URB_FUNCTION_SELECT_CONFIGURATION:
      return offsetof(struct _URB_SELECT_CONFIGURATION, Interface);
    case URB_FUNCTION_SELECT_INTERFACE:
      return offsetof(struct _URB_SELECT_INTERFACE, Interface) + GET_USBD_INTERFACE_SIZE(0);
    case URB_FUNCTION_ABORT_PIPE:
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
    case URB_FUNCTION_SYNC_RESET_PIPE:
    case URB_FUNCTION_SYNC_CLEAR_STALL:
      return sizeof(struct _URB_PIPE_REQUEST);
    case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER:
      return sizeof(struct _URB_GET_CURRENT_FRAME_NUMBER);
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
      return sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER);
    case URB_FUNCTION_ISOCH_TRANSFER:
      return GET_ISO_URB_SIZE(1);
    case URB_FUNCTION_CONTROL_TRANSFER:
      return sizeof(struct _URB_CONTROL_TRANSFER);
    case URB_FUNCTION_CONTROL_TRANSFER_EX:
      return sizeof(struct _URB_CONTROL_TRANSFER_EX);
    default:
      return sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST);
  }
}

// The URBs the bus driver accepts only at PASSIVE_LEVEL (it waits for the device
// while carrying them out), by name; null for the others.
const char* PassiveOnlyUrb(USHORT f) {
  switch (f) {
    case URB_FUNCTION_SELECT_CONFIGURATION:
      return "URB_FUNCTION_SELECT_CONFIGURATION";
    case URB_FUNCTION_SELECT_INTERFACE:
      return "URB_FUNCTION_SELECT_INTERFACE";
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
      return "URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL";
    case URB_FUNCTION_SYNC_RESET_PIPE:
      return "URB_FUNCTION_SYNC_RESET_PIPE";
    case URB_FUNCTION_SYNC_CLEAR_STALL:
      return "URB_FUNCTION_SYNC_CLEAR_STALL";
    default:
      return nullptr;
  }
}

bool Matches(const UrbMatch& m, USHORT function, std::uint8_t endpoint, const SetupPacket* setup) {
  if (m.function && *m.function != function) return false;
  if (m.endpoint && (setup != nullptr || *m.endpoint != endpoint)) return false;
  bool wantsSetup = m.bmRequestType || m.bRequest || m.wValue || m.wIndex;
  if (wantsSetup) {
    if (setup == nullptr) return false;
    if (m.bmRequestType && *m.bmRequestType != setup->bmRequestType) return false;
    if (m.bRequest && *m.bRequest != setup->bRequest) return false;
    if (m.wValue && *m.wValue != setup->wValue) return false;
    if (m.wIndex && *m.wIndex != setup->wIndex) return false;
  }
  return true;
}

}  // namespace

NTSTATUS HostController::Impl::StatusFromUsbd(USBD_STATUS s) {
  if (USBD_SUCCESS(s)) return STATUS_SUCCESS;
  switch (s) {
    case USBD_STATUS_CANCELED:
      return STATUS_CANCELLED;
    case USBD_STATUS_DEVICE_GONE:
      return STATUS_DEVICE_NOT_CONNECTED;
    case USBD_STATUS_INVALID_PARAMETER:
    case USBD_STATUS_INVALID_URB_FUNCTION:
    case USBD_STATUS_INVALID_PIPE_HANDLE:
    case USBD_STATUS_INTERFACE_NOT_FOUND:
      return STATUS_INVALID_PARAMETER;
    case USBD_STATUS_INSUFFICIENT_RESOURCES:
      return STATUS_INSUFFICIENT_RESOURCES;
    case USBD_STATUS_TIMEOUT:
      return STATUS_IO_TIMEOUT;
    default:
      return STATUS_UNSUCCESSFUL;
  }
}

bool HostController::Impl::IsPipeReset(USHORT f) {
  return f == URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL || f == URB_FUNCTION_SYNC_RESET_PIPE ||
         f == URB_FUNCTION_SYNC_CLEAR_STALL;
}

// A request that needs PASSIVE_LEVEL sent above it is refused (the IRP completes with
// STATUS_INVALID_DEVICE_STATE, so it goes back to its sender) and is a verifier stop.
void HostController::Impl::RequirePassive(PIRP irp, const char* request) {
  KIRQL irql = KeGetCurrentIrql();
  if (irql == PASSIVE_LEVEL) return;
  irp->IoStatus.Status = STATUS_INVALID_DEVICE_STATE;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  std::string level = irql == DISPATCH_LEVEL ? "DISPATCH_LEVEL" : irql == APC_LEVEL ? "APC_LEVEL" : "IRQL " + std::to_string(irql);
  Stop("IRQL too high", std::string(request) + " sent at " + level + "; allowed only at PASSIVE_LEVEL");
}

void HostController::Impl::Post(std::function<void()> job) {
  {
    std::lock_guard g(qmu_);
    work.push_back(std::move(job));
  }
  workCv_.notify_one();
}

void HostController::Impl::QueueCompletion(PIRP irp, NTSTATUS status) {
  {
    std::lock_guard g(qmu_);
    completions.push_back({irp, status});
  }
  completionCv_.notify_one();
}

void HostController::Impl::WorkerLoop() {
  std::unique_lock lk(qmu_);
  for (;;) {
    workCv_.wait(lk, [&] { return stopping || !work.empty(); });
    if (work.empty()) return;
    auto job = std::move(work.front());
    work.pop_front();
    workBusy = true;
    lk.unlock();
    try {
      job();
    } catch (const StopError&) {
    }
    lk.lock();
    workBusy = false;
    if (IdleLocked()) idleCv_.notify_all();
  }
}

void HostController::Impl::CompletionLoop() {
  std::unique_lock lk(qmu_);
  for (;;) {
    completionCv_.wait(lk, [&] { return stopping || !completions.empty(); });
    if (completions.empty()) return;
    Completion c = completions.front();
    completions.pop_front();
    completionBusy = true;
    lk.unlock();
    try {
      KIRQL old;
      KeRaiseIrql(DISPATCH_LEVEL, &old);
      c.irp->IoStatus.Status = c.status;
      IoCompleteRequest(c.irp, IO_NO_INCREMENT);
      KeLowerIrql(old);
    } catch (const StopError&) {
    }
    lk.lock();
    completionBusy = false;
    if (IdleLocked()) idleCv_.notify_all();
  }
}

// Nothing queued and nothing running on either thread (qmu_ held). The queues only
// empty while a thread is busy, so the threads' ends of work are where this turns true.
bool HostController::Impl::IdleLocked() const {
  return work.empty() && completions.empty() && !workBusy && !completionBusy;
}

void HostController::Impl::Quiesce() {
  std::unique_lock lk(qmu_);
  idleCv_.wait(lk, [&] { return IdleLocked(); });
}

void HostController::Impl::EndpointReady(std::uint8_t address) {
  Post([this, address] { ServiceIn(address); });
}

NTSTATUS HostController::Impl::CompleteNow(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// The record of that number, or null when it left the log (cut or cleared).
UrbRecord* HostController::Impl::LoggedUrb(std::size_t record) {
  return record >= logDropped && record - logDropped < log.size() ? &log[record - logDropped] : nullptr;
}

void HostController::Impl::Record(std::size_t index, NTSTATUS s, USBD_STATUS u) {
  if (UrbRecord* rec = LoggedUrb(index)) {
    rec->irpStatus = s;
    rec->urbStatus = u;
  }
}

// Ends a transfer (mu_ held): it leaves the bus state and its IRP goes to the
// completion thread. A transfer already gone (cancelled) is left alone.
void HostController::Impl::FinishLocked(PIRP irp, NTSTATUS status, USBD_STATUS urbStatus) {
  auto it = transfers.find(irp);
  if (it == transfers.end()) return;
  Transfer& t = *it->second;
  if (t.running) {
    if (!t.endPending) {
      t.endPending = true;
      t.endStatus = status;
      t.endUrbStatus = urbStatus;
    }
    return;
  }
  if (t.urb != nullptr) t.urb->UrbHeader.Status = urbStatus;
  Record(t.record, status, urbStatus);
  transfers.erase(it);
  IoSetCancelRoutine(irp, nullptr);
  irp->IoStatus.Information = 0;
  QueueCompletion(irp, status);
}

void HostController::Impl::Finish(PIRP irp, NTSTATUS status, USBD_STATUS urbStatus) {
  clock::Nanos late = 0;
  {
    std::lock_guard g(mu_);
    auto it = transfers.find(irp);
    if (it == transfers.end()) return;
    late = it->second->late;
    it->second->late = 0;
    if (late == 0) {
      FinishLocked(irp, status, urbStatus);
      return;
    }
  }
  clock::ScheduleAt(clock::Now() + late, [this, irp, status, urbStatus] { Finish(irp, status, urbStatus); });
}

bool HostController::Impl::BeginRun(PIRP irp) {
  std::lock_guard g(mu_);
  auto it = transfers.find(irp);
  if (it == transfers.end()) return false;
  it->second->running = true;
  return true;
}

void HostController::Impl::EndRun(PIRP irp, NTSTATUS status, USBD_STATUS urbStatus) {
  {
    std::lock_guard g(mu_);
    auto it = transfers.find(irp);
    if (it == transfers.end()) return;
    Transfer& t = *it->second;
    t.running = false;
    if (t.endPending) {
      t.late = 0;
      FinishLocked(irp, t.endStatus, t.endUrbStatus);
      return;
    }
  }
  Finish(irp, status, urbStatus);
}

void HostController::Impl::CancelRoutine(PDEVICE_OBJECT device, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  Impl* self = *static_cast<Impl**>(device->DeviceExtension);
  std::lock_guard g(self->mu_);
  if (irp == self->idleIrp) {
    self->idleIrp = nullptr;
    self->QueueCompletion(irp, STATUS_CANCELLED);
    return;
  }
  self->FinishLocked(irp, STATUS_CANCELLED, USBD_STATUS_CANCELED);
}

// Registers an asynchronous transfer (mu_ held). The IRP is marked pending.
HostController::Impl::Transfer& HostController::Impl::Track(PIRP irp, PURB urb, Pipe* pipe, std::size_t record) {
  auto t = std::make_unique<Transfer>();
  t->irp = irp;
  t->urb = urb;
  t->pipe = pipe;
  t->record = record;
  t->sequence = nextSequence++;
  Transfer& ref = *t;
  transfers[irp] = std::move(t);
  IoMarkIrpPending(irp);
  IoSetCancelRoutine(irp, &Impl::CancelRoutine);
  if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
    // Cancelled before the routine was set: end it now.
    transfers.erase(irp);
    QueueCompletion(irp, STATUS_CANCELLED);
  }
  return ref;
}

void HostController::Impl::FailAllLocked(NTSTATUS status, USBD_STATUS urbStatus, const Pipe* onlyPipe) {
  std::vector<PIRP> irps;
  for (auto& [irp, t] : transfers) {
    if (onlyPipe == nullptr || t->pipe == onlyPipe) irps.push_back(irp);
  }
  for (PIRP irp : irps) FinishLocked(irp, status, urbStatus);
}

std::optional<Fault> HostController::Impl::TakeFault(USHORT function, std::uint8_t endpoint, const SetupPacket* setup) {
  for (auto& f : faults) {
    if (f.count == 0 || !Matches(f.match, function, endpoint, setup)) continue;
    if (f.skip > 0) {
      --f.skip;
      continue;
    }
    if (f.count > 0) --f.count;
    return f;
  }
  return std::nullopt;
}

// The system-space address of a transfer buffer given directly or as an MDL; null
// when neither is given or the MDL cannot be mapped.
UCHAR* HostController::Impl::SystemBuffer(PVOID buffer, PMDL mdl) {
  if (buffer != nullptr) return static_cast<UCHAR*>(buffer);
  if (mdl != nullptr) return static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
  return nullptr;
}

ULONG HostController::Impl::MaxPacketOf(const Pipe& p) {
  return std::max<ULONG>(1, p.maxPacket & USB_ENDPOINT_MAX_PACKET_SIZE_MASK);
}

// Moves IN packets from the model into the oldest transfer on the endpoint's pipe,
// packet by packet as the bus does: a transfer ends on a short packet or when its
// buffer is full; a packet larger than the room left is babble, which fails the
// transfer and halts the pipe until it is reset.
void HostController::Impl::ServiceIn(std::uint8_t address) {
  for (;;) {
    PIRP irp = nullptr;
    ULONG room = 0;
    ULONG maxPacket = 0;
    {
      std::lock_guard g(mu_);
      Transfer* oldest = nullptr;
      for (auto& [i, t] : transfers) {
        if (t->pipe == nullptr || t->iso || !t->in || t->hold || t->pipe->address != address || t->pipe->halted) continue;
        if (oldest == nullptr || t->sequence < oldest->sequence) oldest = t.get();
      }
      if (oldest == nullptr) return;
      irp = oldest->irp;
      room = oldest->length - oldest->received;
      maxPacket = MaxPacketOf(*oldest->pipe);
    }
    std::optional<std::vector<std::uint8_t>> data;
    {
      std::lock_guard g(modelMu_);
      if (model != nullptr) data = model->PollIn(address, maxPacket);
    }
    if (!data) return;
    std::lock_guard g(mu_);
    auto it = transfers.find(irp);
    if (it == transfers.end()) continue;  // cancelled meanwhile; the data is lost as on a real bus
    Transfer& t = *it->second;
    auto& bt = t.urb->UrbBulkOrInterruptTransfer;
    ULONG n = static_cast<ULONG>(data->size());
    if (n > room || n > maxPacket) {
      bt.TransferBufferLength = t.received;
      t.pipe->halted = true;
      FinishLocked(irp, StatusFromUsbd(USBD_STATUS_BABBLE_DETECTED), USBD_STATUS_BABBLE_DETECTED);
      continue;
    }
    if (n > 0) std::memcpy(t.buffer + t.received, data->data(), n);
    t.received += n;
    if (n == maxPacket && t.received < t.length) continue;  // more packets to come
    bt.TransferBufferLength = t.received;
    if (t.late != 0) {
      clock::Nanos late = t.late;
      t.late = 0;
      clock::ScheduleAt(clock::Now() + late, [this, irp] { Finish(irp, STATUS_SUCCESS, USBD_STATUS_SUCCESS); });
      t.hold = true;  // no further data for it
      continue;
    }
    FinishLocked(irp, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
  }
}

NTSTATUS HostController::Impl::SubmitUrb(PIRP irp, PURB urb, std::size_t view) {
  if (urb == nullptr) return CompleteNow(irp, STATUS_INVALID_PARAMETER);
  USHORT f = urb->UrbHeader.Function;
  if (const char* name = PassiveOnlyUrb(f)) {
    urb->UrbHeader.Status = USBD_STATUS_INVALID_PARAMETER;
    RequirePassive(irp, name);
  }
  UrbRecord rec;
  rec.function = f;
  std::optional<Fault> fault;
  SetupPacket setup;
  bool control = IsControlFunction(f);
  std::unique_lock lk(mu_);
  if (urb->UrbHeader.Length < MinimumLength(f)) {
    urb->UrbHeader.Status = USBD_STATUS_INVALID_PARAMETER;
    lk.unlock();
    return CompleteNow(irp, STATUS_INVALID_PARAMETER);
  }
  Pipe* pipe = nullptr;
  if (f == URB_FUNCTION_ISOCH_TRANSFER || f == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER || f == URB_FUNCTION_ABORT_PIPE ||
      f == URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL || f == URB_FUNCTION_SYNC_RESET_PIPE ||
      f == URB_FUNCTION_SYNC_CLEAR_STALL) {
    auto it = pipes.find(static_cast<Pipe*>(urb->UrbPipeRequest.PipeHandle));
    if (it != pipes.end()) pipe = it->first;
    rec.endpoint = pipe ? pipe->address : 0;
  }
  if (control) {
    UCHAR* b;
    ULONG l;
    BuildSetup(urb, setup, b, l);
    rec.setup = setup;
  }
  if (f == URB_FUNCTION_ISOCH_TRANSFER || f == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER || control) {
    rec.transferFlags = urb->UrbBulkOrInterruptTransfer.TransferFlags;
    rec.transferLength = urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
  }
  if (f == URB_FUNCTION_ISOCH_TRANSFER) rec.packets = urb->UrbIsochronousTransfer.NumberOfPackets;
  std::size_t index = logDropped + log.size();
  log.push_back(rec);
  if (log.size() > kUrbLogLimit) {
    log.pop_front();
    ++logDropped;
  }
  fault = TakeFault(f, rec.endpoint, control ? &setup : nullptr);
  auto failNow = [&](NTSTATUS s, USBD_STATUS u) {
    urb->UrbHeader.Status = u;
    Record(index, s, u);
    lk.unlock();
    return CompleteNow(irp, s);
  };
  if (fault && fault->kind == FaultKind::kReject) return failNow(fault->irpStatus, fault->urbStatus);
  if (!connected) {
    if (f == URB_FUNCTION_ISOCH_TRANSFER) {
      Track(irp, urb, pipe, index);
      FinishLocked(irp, STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE);
      return STATUS_PENDING;
    }
    return failNow(STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE);
  }
  if (f == URB_FUNCTION_GET_CURRENT_FRAME_NUMBER) {
    urb->UrbGetCurrentFrameNumber.FrameNumber = CurrentFrame();
    return failNow(STATUS_SUCCESS, USBD_STATUS_SUCCESS);
  }
  bool pipeFunction = f == URB_FUNCTION_ISOCH_TRANSFER || f == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER ||
                      f == URB_FUNCTION_ABORT_PIPE;
  if (pipeFunction && pipe == nullptr) return failNow(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PIPE_HANDLE);
  UCHAR* buffer = nullptr;
  ULONG length = 0;
  if (f == URB_FUNCTION_ISOCH_TRANSFER || f == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER) {
    // Both share the buffer fields' layout. The buffer is mapped here, on the
    // sender's thread, as the bus driver maps it when the transfer is queued.
    auto& bt = urb->UrbBulkOrInterruptTransfer;
    length = bt.TransferBufferLength;
    buffer = SystemBuffer(bt.TransferBuffer, bt.TransferBufferMDL);
    if (buffer == nullptr && bt.TransferBufferMDL != nullptr) {
      return failNow(STATUS_INSUFFICIENT_RESOURCES, USBD_STATUS_INSUFFICIENT_RESOURCES);
    }
    if (buffer == nullptr && length != 0) return failNow(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
  }
  if (!control && !pipeFunction && f != URB_FUNCTION_SELECT_CONFIGURATION && f != URB_FUNCTION_SELECT_INTERFACE &&
      f != URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL && f != URB_FUNCTION_SYNC_RESET_PIPE &&
      f != URB_FUNCTION_SYNC_CLEAR_STALL) {
    return failNow(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_URB_FUNCTION);
  }

  if (f == URB_FUNCTION_ABORT_PIPE) {
    FailAllLocked(STATUS_CANCELLED, USBD_STATUS_CANCELED, pipe);
    pipe->streaming = false;
    urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
    Record(index, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
    IoMarkIrpPending(irp);
    irp->IoStatus.Information = 0;
    QueueCompletion(irp, STATUS_SUCCESS);  // after the cancelled transfers
    return STATUS_PENDING;
  }

  Transfer& t = Track(irp, urb, pipeFunction ? pipe : nullptr, index);
  if (transfers.find(irp) == transfers.end()) return STATUS_PENDING;  // cancelled at once
  t.buffer = buffer;
  t.length = length;
  if (fault && fault->kind == FaultKind::kNeverComplete) {
    t.hold = true;
    return STATUS_PENDING;
  }
  if (fault && fault->kind == FaultKind::kFail) {
    t.late = fault->delay;
    lk.unlock();
    Finish(irp, fault->irpStatus, fault->urbStatus);
    return STATUS_PENDING;
  }
  if (fault && fault->kind == FaultKind::kLate) t.late = fault->delay;

  if (f == URB_FUNCTION_ISOCH_TRANSFER) {
    t.iso = true;
    USBD_STATUS s = PrepareIso(t);
    if (UrbRecord* logged = LoggedUrb(index)) logged->startFrame = t.start;
    if (!USBD_SUCCESS(s)) {
      FinishLocked(irp, StatusFromUsbd(s), s);
      return STATUS_PENDING;
    }
    if (EntirelyLate(t)) {
      CompleteIsoLocked(irp);  // no frame left to carry it
      return STATUS_PENDING;
    }
    // The scheduler carries this transfer from the frame it was placed against, even
    // when the clock has moved on since (the tick counts frames per transfer).
    const ULONG placedAt = t.onTime;
    if (isoSubmissionDelay > 0 && clock::IsVirtual()) {
      const clock::Nanos delay = isoSubmissionDelay;
      isoSubmissionDelay = 0;
      lk.unlock();
      clock::Advance(delay);
      lk.lock();
    }
    if (!tickScheduled) processedUpTo = placedAt - 1;
    ScheduleTickLocked();
    return STATUS_PENDING;
  }
  if (f == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER) {
    if (pipe->type != USB_ENDPOINT_TYPE_BULK && pipe->type != USB_ENDPOINT_TYPE_INTERRUPT) {
      FinishLocked(irp, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PIPE_HANDLE);
      return STATUS_PENDING;
    }
    if (pipe->halted) {
      FinishLocked(irp, STATUS_UNSUCCESSFUL, USBD_STATUS_ENDPOINT_HALTED);
      return STATUS_PENDING;
    }
    t.in = (pipe->address & USB_ENDPOINT_DIRECTION_MASK) != 0;
    std::uint8_t address = pipe->address;
    if (t.in) {
      lk.unlock();
      Post([this, address] { ServiceIn(address); });
      return STATUS_PENDING;
    }
    lk.unlock();
    Post([this, irp, buffer, length, address] {
      if (!BeginRun(irp)) return;  // cancelled before the host got to it
      bool ok;
      {
        std::lock_guard m(modelMu_);
        ok = model == nullptr || model->DataOut(address, std::span<const std::uint8_t>(buffer, length));
      }
      if (!ok) {
        std::lock_guard g(mu_);
        auto it = transfers.find(irp);
        if (it != transfers.end() && it->second->pipe) it->second->pipe->halted = true;
      }
      EndRun(irp, ok ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL, ok ? USBD_STATUS_SUCCESS : USBD_STATUS_STALL_PID);
    });
    return STATUS_PENDING;
  }

  // Control-kind URBs: carried out on the host thread, or here when asked to.
  lk.unlock();
  auto run = [this, irp, urb, fault, view] {
    if (!BeginRun(irp)) return;  // cancelled before the host got to it
    USBD_STATUS s = RunControl(urb, fault, view);
    EndRun(irp, StatusFromUsbd(s), s);
  };
  // A pipe reset completes after the transfers it cancels, so it always goes
  // through the host thread and the completion queue behind them.
  bool immediate = options.immediateControlCompletion && !(fault && fault->kind == FaultKind::kLate) &&
                   !IsPipeReset(f);
  if (!immediate) {
    Post(run);
    return STATUS_PENDING;
  }
  if (!BeginRun(irp)) return STATUS_PENDING;  // cancelled at once
  USBD_STATUS s = RunControl(urb, fault, view);
  {
    std::lock_guard g(mu_);
    auto it = transfers.find(irp);
    if (it == transfers.end()) return STATUS_PENDING;
    if (it->second->endPending) {  // cancelled or failed while it ran
      it->second->running = false;
      FinishLocked(irp, it->second->endStatus, it->second->endUrbStatus);
      return STATUS_PENDING;
    }
    transfers.erase(it);
    urb->UrbHeader.Status = s;
    Record(index, StatusFromUsbd(s), s);
    IoSetCancelRoutine(irp, nullptr);
  }
  // Already marked pending: completing here and answering STATUS_PENDING is allowed.
  CompleteNow(irp, StatusFromUsbd(s));
  return STATUS_PENDING;
}

}  // namespace platform::usb
