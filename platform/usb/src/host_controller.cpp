// The virtual host controller: the bus driver a USB client driver's stack sits on.
//
// Locks: `mu_` guards the bus state (pipes, transfers, faults, the URB log) and is
// held while the frame scheduler talks to the model; `modelMu_` serialises every
// call into the device model and is always taken after `mu_`, never before it. The
// work and completion queues have their own locks and are never held across a call
// out of the controller.
#include "platform/usb/host_controller.h"

#include <km/io_test.h>
#include <usbbusif.h>
#include <usbdi.h>
#include <usbdlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/stop.h"

namespace platform::usb {

namespace {

// One bus frame is one millisecond of clock time at either speed. High-speed microframes get no
// timers of their own: ProcessFrame handles all eight of a frame in one go and only numbers them.
constexpr clock::Nanos kFrame = clock::kMillisecond;

// Maps a URB status to the NTSTATUS its IRP ends with. The success test comes first because
// USBD_SUCCESS accepts a whole range of values, not just one. Statuses without a case here, such
// as a stall, babble or an isochronous failure, end as STATUS_UNSUCCESSFUL, so a client has to
// read the URB to tell them apart.
NTSTATUS StatusFromUsbd(USBD_STATUS s) {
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

// Tells which functions carry a setup packet. SubmitUrb calls BuildSetup for these, for the log
// and for fault matching, and RunControl calls it again to do the work. A function added here
// needs a case in BuildSetup too, or its URBs end with USBD_STATUS_INVALID_PARAMETER. Selections
// and pipe resets also go through RunControl but are left out, since the client supplies no setup
// packet for them.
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
      // No interface entry is demanded here, because a URB with a null descriptor only
      // unconfigures the device. SelectConfiguration checks the room for each entry itself.
      return offsetof(struct _URB_SELECT_CONFIGURATION, Interface);
    case URB_FUNCTION_SELECT_INTERFACE:
      // SelectInterface subtracts the offset of Interface from the header length and relies on
      // this minimum to keep that unsigned result from wrapping.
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
    // Unknown functions land here as well, so a short one fails for its length before SubmitUrb
    // gets to refuse its function code.
    default:
      return sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST);
  }
}

// Pipe resets cancel other transfers while they run, so SubmitUrb uses this to keep them off the
// immediate path. Abort is not listed: SubmitUrb carries it out by itself and it needs no answer
// from the device.
bool IsPipeReset(USHORT f) {
  return f == URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL || f == URB_FUNCTION_SYNC_RESET_PIPE ||
         f == URB_FUNCTION_SYNC_CLEAR_STALL;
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

// A request that needs PASSIVE_LEVEL sent above it is refused (the IRP completes with
// STATUS_INVALID_DEVICE_STATE, so it goes back to its sender) and is a verifier stop.
void RequirePassive(PIRP irp, const char* request) {
  // The IRP is completed before Stop is called, and the callers go on using the IRP when this
  // function returns. It may therefore return only at PASSIVE_LEVEL, and Stop has to leave by
  // another way.
  KIRQL irql = KeGetCurrentIrql();
  if (irql == PASSIVE_LEVEL) return;
  irp->IoStatus.Status = STATUS_INVALID_DEVICE_STATE;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  std::string level = irql == DISPATCH_LEVEL ? "DISPATCH_LEVEL" : irql == APC_LEVEL ? "APC_LEVEL" : "IRQL " + std::to_string(irql);
  Stop("IRQL too high", std::string(request) + " sent at " + level + "; allowed only at PASSIVE_LEVEL");
}

// Tests one URB against a fault's criteria. A criterion that is not set accepts anything, so an
// empty match fits every URB. One setup field is enough to rule out URBs without a setup packet: a
// match on bRequest alone does not fit a bulk transfer.
bool Matches(const UrbMatch& m, USHORT function, std::uint8_t endpoint, const SetupPacket* setup) {
  if (m.function && *m.function != function) return false;
  // The endpoint criterion is for URBs without a setup packet. A control URB is turned down even
  // when the criterion says endpoint 0; it has to be picked by function or by setup fields.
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

// Holds all the state behind HostController. SubmitUrb logs a URB, applies faults and registers a
// Transfer. Control, bulk and interrupt work then runs on the worker thread, isochronous work in
// Tick on the clock. Whoever finishes a transfer removes it from `transfers` under mu_ and queues
// its IRP for the completion thread, so completion routines run without mu_ and may submit again.
// The exception is immediate control completion, which ends the IRP on the sender's thread.
struct HostController::Impl : HostPort {
  // One endpoint of a selected interface. Its address is the pipe handle the client holds, so the
  // object must not move or be freed while a client could still present that handle.
  struct Pipe {
    std::uint8_t address = 0;
    std::uint8_t type = 0;
    std::uint16_t maxPacket = 0;
    std::uint8_t interval = 1;
    std::uint8_t interfaceNumber = 0;
    // Set by babble on IN or a refused OUT, cleared by a pipe reset or a port reset. While it is
    // set, ServiceIn passes over the pipe and new bulk and interrupt transfers fail at once.
    bool halted = false;
    bool streaming = false;  // an isochronous stream is scheduled; nextFrame is valid
    ULONG nextFrame = 0;
  };

  // One URB in flight. Its entry in `transfers` is what counts as ownership of the IRP:
  // completion, cancellation, timers and disconnect may race, and the one that erases the entry
  // under mu_ ends the IRP. The others find nothing and leave.
  struct Transfer {
    PIRP irp = nullptr;
    PURB urb = nullptr;
    Pipe* pipe = nullptr;  // null: default pipe
    std::size_t record = 0;
    std::uint64_t sequence = 0;  // submission order: a pipe serves its transfers first in, first out
    // Also set on a transfer whose data is complete and whose delay timer is running, so that
    // ServiceIn and the frame scheduler pass over it. Cancellation, abort and disconnect still end
    // a held transfer.
    bool hold = false;      // never completes by itself
    // Set back to zero when the delay timer is armed, so the second attempt to finish goes
    // through.
    clock::Nanos late = 0;  // completion delay
    bool in = false;
    UCHAR* buffer = nullptr;  // the transfer buffer in system space (given directly or as an MDL)
    ULONG length = 0;         // bytes the client asked for
    // Interrupt and bulk IN: bytes received so far.
    ULONG received = 0;
    // Isochronous.
    bool iso = false;
    ULONG start = 0;
    ULONG frames = 0;
    ULONG onTime = 0;  // first frame still ahead when the transfer was scheduled
    // At most one of this and framesPerPacket is above 1: either several packets share a frame, or
    // one packet stands for several frames. PrepareIso derives both from the endpoint's interval.
    ULONG packetsPerFrame = 1;
    ULONG framesPerPacket = 1;
    std::vector<ULONG> slots;  // per packet: OUT bytes to send, IN room in the buffer
    // Statuses to force, by packet index. PrepareIso copies them in when the transfer is
    // scheduled, so clearing the faults later does not change a transfer already on its way.
    std::map<ULONG, USBD_STATUS> injected;
  };

  struct Completion {
    PIRP irp;
    NTSTATUS status;
  };

  explicit Impl(HostControllerOptions o) : options(std::move(o)) {}

  // ---- state (mu_) ----
  mutable std::mutex mu_;
  std::mutex modelMu_;
  HostControllerOptions options;
  DeviceModel* model = nullptr;
  bool connected = false;
  PDRIVER_OBJECT driver = nullptr;
  PDEVICE_OBJECT pdo = nullptr;
  std::vector<UCHAR> deviceDescriptor;
  // The interface and endpoint descriptor pointers used during selection point into this buffer,
  // so it must not be resized while one of them is in use.
  std::vector<UCHAR> configuration;  // the device's configuration descriptor, as the host read it
  std::uint8_t configurationValue = 0;
  // Counts successful configuration selections and is part of the configuration handle. A handle
  // from an earlier selection no longer compares equal, and SelectInterface refuses it.
  int configurationToken = 0;
  std::map<std::uint8_t, std::uint8_t> alternates;  // interface number -> alternate setting selected
  std::map<Pipe*, std::unique_ptr<Pipe>> pipes;
  // Keeping the old Pipe objects allocated stops the allocator from giving the same address to a
  // new pipe. A stale handle then fails the lookup in `pipes` instead of reaching a different
  // endpoint.
  std::vector<std::unique_ptr<Pipe>> retiredPipes;  // handles are never reused
  std::map<PIRP, std::unique_ptr<Transfer>> transfers;
  std::vector<Fault> faults;
  // A status to force on one packet of the coming isochronous transfers of an endpoint.
  // `transfers` counts down with each transfer scheduled; 0 means used up and a negative count has
  // no limit.
  struct PacketFault {
    std::uint8_t endpoint;
    ULONG index;
    USBD_STATUS status;
    int transfers;
  };
  std::vector<PacketFault> packetFaults;
  NTSTATUS portStatusFault = STATUS_SUCCESS;
  // Queries still to fail: 0 for none, negative for no limit.
  int portStatusFaults = 0;
  bool failBusTime = false;
  std::vector<UrbRecord> log;
  std::uint64_t nextSequence = 0;
  int resets = 0, cycles = 0, busRefs = 0;
  // The pending idle request, at most one. It is not in `transfers`, so cancelling, completing and
  // disconnecting each deal with it separately.
  PIRP idleIrp = nullptr;
  // Frame scheduler.
  bool tickScheduled = false;
  clock::TimerId tickId = 0;
  // The last frame handed to ProcessFrame. Tick carries on from the one after it.
  ULONG processedUpTo = 0;

  // ---- threads ----
  std::mutex qmu_;
  std::condition_variable qcv_;
  // One thread runs these jobs in order, so posted control requests and bulk or interrupt data
  // reach the model one after another in the order posted.
  std::deque<std::function<void()>> work;
  std::deque<Completion> completions;
  // The busy flags cover the time when a job has left its queue but is still running. Without them
  // Quiesce would take an empty queue for finished work.
  bool workBusy = false, completionBusy = false, stopping = false;
  std::thread worker, completer;
  std::vector<std::thread> idleThreads;
  clock::QuiescerId quiescer = 0;

  // For example, with a base of 1000, clock times from 2 ms up to just under 3 ms are frame 1002.
  // The number wraps like any ULONG, so frames are compared elsewhere through the sign of their
  // difference and not with a plain less-than.
  ULONG CurrentFrame() const { return options.frameBase + static_cast<ULONG>(clock::Now() / kFrame); }
  // The inverse of CurrentFrame: with a base of 1000, frame 1003 starts at 3 ms. The subtraction
  // is unsigned, so it also holds after the frame number has wrapped past zero.
  clock::Nanos FrameStart(ULONG frame) const {
    return static_cast<clock::Nanos>(frame - options.frameBase) * kFrame;
  }
  bool HighSpeed() const { return model != nullptr && model->GetSpeed() == Speed::kHigh; }

  // ---- queues ----
  void Post(std::function<void()> job) {
    {
      std::lock_guard g(qmu_);
      work.push_back(std::move(job));
    }
    // The worker, the completion thread and Quiesce all wait on this one condition variable.
    // Waking a single waiter could pick one that has no use for the change, and the job would sit
    // in the queue.
    qcv_.notify_all();
  }
  // Takes only qmu_, so it may be called with mu_ held, as FinishLocked does. It carries the
  // status alone; Information must already be right in the IRP.
  void QueueCompletion(PIRP irp, NTSTATUS status) {
    {
      std::lock_guard g(qmu_);
      completions.push_back({irp, status});
    }
    qcv_.notify_all();
  }
  void WorkerLoop() {
    std::unique_lock lk(qmu_);
    for (;;) {
      qcv_.wait(lk, [&] { return stopping || !work.empty(); });
      // The wait ends with an empty queue only when stopping. Jobs still queued at that time are
      // run first, and only then does the thread leave.
      if (work.empty()) return;
      auto job = std::move(work.front());
      work.pop_front();
      // Set before the lock is let go, so Quiesce has no moment in which the queue is empty and
      // the job looks finished.
      workBusy = true;
      lk.unlock();
      try {
        // A verifier stop raised inside a job ends that job and not the thread. Otherwise the
        // exception would leave the thread function and end the process.
        job();
      } catch (const StopError&) {
      }
      lk.lock();
      workBusy = false;
      qcv_.notify_all();
    }
  }
  void CompletionLoop() {
    std::unique_lock lk(qmu_);
    for (;;) {
      qcv_.wait(lk, [&] { return stopping || !completions.empty(); });
      if (completions.empty()) return;
      Completion c = completions.front();
      completions.pop_front();
      completionBusy = true;
      lk.unlock();
      try {
        KIRQL old;
        // Completion routines run at DISPATCH_LEVEL, as they commonly do under a real bus driver.
        // A client that does passive-level work in one then shows it here.
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        c.irp->IoStatus.Status = c.status;
        IoCompleteRequest(c.irp, IO_NO_INCREMENT);
        KeLowerIrql(old);
      } catch (const StopError&) {
      }
      lk.lock();
      completionBusy = false;
      qcv_.notify_all();
    }
  }
  // Waits until both queues are empty and neither thread is in the middle of an item. It must not
  // be called from a job or a completion routine on those threads, since their own busy flag would
  // keep it waiting for ever. Held transfers and running delay timers are not waited for.
  void Quiesce() {
    std::unique_lock lk(qmu_);
    qcv_.wait(lk, [&] { return work.empty() && completions.empty() && !workBusy && !completionBusy; });
  }

  // ---- HostPort ----
  void EndpointReady(std::uint8_t address) override {
    // Only queued, not run here. A model that reports data from inside one of its own methods is
    // being called with modelMu_ held, and ServiceIn starts by taking mu_, which has to come
    // first.
    Post([this, address] { ServiceIn(address); });
  }

  // ---- completion of transfers ----
  static NTSTATUS CompleteNow(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // Returns the parameter rather than reading it back from the IRP, which no longer belongs to
    // the bus driver once IoCompleteRequest has been called.
    return status;
  }

  void Record(std::size_t index, NTSTATUS s, USBD_STATUS u) {
    if (index < log.size()) {
      log[index].irpStatus = s;
      log[index].urbStatus = u;
    }
  }

  // Ends a transfer (mu_ held): it leaves the bus state and its IRP goes to the
  // completion thread. A transfer already gone (cancelled) is left alone.
  void FinishLocked(PIRP irp, NTSTATUS status, USBD_STATUS urbStatus) {
    auto it = transfers.find(irp);
    if (it == transfers.end()) return;
    Transfer& t = *it->second;
    // The URB and the log are filled in before the IRP is queued, because the client may reuse or
    // free the URB as soon as its completion routine runs. The log index also has to be read
    // before the erase below, which destroys the transfer.
    if (t.urb != nullptr) t.urb->UrbHeader.Status = urbStatus;
    Record(t.record, status, urbStatus);
    transfers.erase(it);
    // The result can be ignored. A cancel routine that has already started waits for mu_ and then
    // finds no entry under this IRP.
    IoSetCancelRoutine(irp, nullptr);
    irp->IoStatus.Information = 0;
    QueueCompletion(irp, status);
  }

  // Ends a transfer from a thread that does not hold mu_, and applies its delay. With a delay of 5
  // ms the first call zeroes it and books a second call 5 ms later; that one finds zero and
  // completes. The transfer stays in `transfers` meanwhile, so it can still be cancelled, and the
  // second call then finds nothing to do.
  void Finish(PIRP irp, NTSTATUS status, USBD_STATUS urbStatus) {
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

  static void CancelRoutine(PDEVICE_OBJECT device, PIRP irp) {
    // The cancel spin lock is shared by the whole system and held at raised IRQL, so it is
    // released before waiting for mu_. The IRP stays valid because it is completed only by whoever
    // wins under mu_.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    Impl* self = *static_cast<Impl**>(device->DeviceExtension);
    std::lock_guard g(self->mu_);
    // The idle request has no Transfer, so FinishLocked would not find it.
    if (irp == self->idleIrp) {
      self->idleIrp = nullptr;
      self->QueueCompletion(irp, STATUS_CANCELLED);
      return;
    }
    self->FinishLocked(irp, STATUS_CANCELLED, USBD_STATUS_CANCELED);
  }

  // Registers an asynchronous transfer (mu_ held). The IRP is marked pending.
  Transfer& Track(PIRP irp, PURB urb, Pipe* pipe, std::size_t record) {
    // The returned reference is dead if the IRP had already been cancelled, because the entry is
    // erased below. A caller must look the IRP up in `transfers` again before touching it; handing
    // the IRP to FinishLocked is fine, as that does its own lookup.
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
    // A non-null result means the cancel routine was taken back before anyone called it, so the
    // IRP is ended here. A null result means CancelRoutine is already on its way; it waits for mu_
    // and ends the transfer through FinishLocked.
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
      // Cancelled before the routine was set: end it now.
      transfers.erase(irp);
      QueueCompletion(irp, STATUS_CANCELLED);
    }
    return ref;
  }

  void FailAllLocked(NTSTATUS status, USBD_STATUS urbStatus, const Pipe* onlyPipe = nullptr) {
    // The IRPs are collected first because FinishLocked erases from the map being walked.
    std::vector<PIRP> irps;
    for (auto& [irp, t] : transfers) {
      if (onlyPipe == nullptr || t->pipe == onlyPipe) irps.push_back(irp);
    }
    for (PIRP irp : irps) FinishLocked(irp, status, urbStatus);
  }

  // ---- faults ----
  std::optional<Fault> TakeFault(USHORT function, std::uint8_t endpoint, const SetupPacket* setup) {
    // Returns the first fault that fits and is due, so earlier injected faults win. With skip 2
    // and count 1, two matching URBs pass, the third gets the fault and later ones pass again. A
    // negative count does not run down. A fault that is still skipping lets the search go on, so a
    // later entry may hit the same URB.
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

  // ---- model access ----
  ControlReply ModelControl(const SetupPacket& s, std::span<const std::uint8_t> out) {
    std::lock_guard g(modelMu_);
    // Before the first device is plugged in, a request gets a stall, which callers treat like a
    // refusal by the device.
    if (model == nullptr) return ControlReply::Stall();
    return model->Control(s, out);
  }

  // ---- descriptors the host keeps ----
  void ReadDescriptors() {
    // Type 1 in the high byte of wValue asks for the device descriptor, which is 18 bytes long.
    // The configuration below is type 2, asked for in one go with the largest length instead of
    // reading its header first to learn the size.
    ControlReply d = ModelControl(SetupPacket{0x80, USB_REQUEST_GET_DESCRIPTOR, 0x0100, 0, 18}, {});
    deviceDescriptor.assign(d.data.begin(), d.data.end());
    ControlReply c = ModelControl(SetupPacket{0x80, USB_REQUEST_GET_DESCRIPTOR, 0x0200, 0, 0xFFFF}, {});
    configuration.assign(c.data.begin(), c.data.end());
    if (configuration.size() >= 4) {
      // wTotalLength sits in bytes 2 and 3, low byte first. A reply of 120 bytes that states 100
      // is cut to 100; a reply shorter than stated is kept as it is and handled in
      // HostConfiguration.
      size_t total = configuration[2] | (configuration[3] << 8);
      if (total < configuration.size()) configuration.resize(total);
    }
  }

  // Gives the stored descriptor in parsed form, or null when fewer bytes than its fixed header
  // came. The pointer is into `configuration`, and a stated length that is too large is corrected
  // in that stored copy.
  PUSB_CONFIGURATION_DESCRIPTOR HostConfiguration() {
    if (configuration.size() < sizeof(USB_CONFIGURATION_DESCRIPTOR)) return nullptr;
    auto* cfg = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(configuration.data());
    // Only what the device really sent is walked.
    if (cfg->wTotalLength > configuration.size()) cfg->wTotalLength = static_cast<USHORT>(configuration.size());
    return cfg;
  }

  // Collects the endpoint descriptors that follow an interface descriptor. `i` must point into the
  // stored configuration, which is also why the result of HostConfiguration is not checked again.
  // Class-specific descriptors in between are stepped over by their length. The list comes out
  // shorter than bNumEndpoints when the next interface or the end of the data is reached first.
  std::vector<PUSB_ENDPOINT_DESCRIPTOR> Endpoints(PUSB_INTERFACE_DESCRIPTOR i) {
    std::vector<PUSB_ENDPOINT_DESCRIPTOR> out;
    auto* cfg = HostConfiguration();
    auto* p = reinterpret_cast<UCHAR*>(i) + i->bLength;
    UCHAR* end = configuration.data() + cfg->wTotalLength;
    while (end - p >= 2 && out.size() < i->bNumEndpoints) {
      UCHAR length = p[0];
      // A length below 2 would keep the walk from moving on, and one beyond the bytes left would
      // lead out of the buffer. Either ends the walk with what was found so far.
      if (length < 2 || length > end - p || p[1] == USB_INTERFACE_DESCRIPTOR_TYPE) break;
      if (p[1] == USB_ENDPOINT_DESCRIPTOR_TYPE && length >= sizeof(USB_ENDPOINT_DESCRIPTOR)) {
        out.push_back(reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(p));
      }
      p += length;
    }
    return out;
  }

  // Replaces the pipes of an interface (mu_ held); their transfers are cancelled.
  void RetireInterfacePipes(std::uint8_t interfaceNumber) {
    for (auto it = pipes.begin(); it != pipes.end();) {
      if (it->second->interfaceNumber == interfaceNumber) {
        // The transfers end while their pipe is still in the map; after that the pipe moves to the
        // retired list and its handle stops working.
        FailAllLocked(STATUS_CANCELLED, USBD_STATUS_CANCELED, it->first);
        retiredPipes.push_back(std::move(it->second));
        it = pipes.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Makes the pipes of one interface setting and writes them into the client's entry. mu_ must be
  // held. The size is checked before anything is retired, so a buffer that is too small leaves the
  // interface's present pipes and transfers alone.
  USBD_STATUS FillInterface(PUSBD_INTERFACE_INFORMATION info, size_t room, PUSB_INTERFACE_DESCRIPTOR d) {
    auto endpoints = Endpoints(d);
    // Length is what the client states for this entry and `room` is what is left of the URB. Both
    // have to cover all pipes, since the loop below writes one record for each.
    if (info->Length < GET_USBD_INTERFACE_SIZE(endpoints.size()) || room < GET_USBD_INTERFACE_SIZE(endpoints.size())) {
      return USBD_STATUS_BUFFER_TOO_SMALL;
    }
    RetireInterfacePipes(d->bInterfaceNumber);
    info->Class = d->bInterfaceClass;
    info->SubClass = d->bInterfaceSubClass;
    info->Protocol = d->bInterfaceProtocol;
    info->InterfaceHandle = reinterpret_cast<USBD_INTERFACE_HANDLE>(static_cast<ULONG_PTR>(0x1000 + d->bInterfaceNumber));
    info->NumberOfPipes = static_cast<ULONG>(endpoints.size());
    for (size_t k = 0; k < endpoints.size(); ++k) {
      auto pipe = std::make_unique<Pipe>();
      pipe->address = endpoints[k]->bEndpointAddress;
      pipe->type = endpoints[k]->bmAttributes & USB_ENDPOINT_TYPE_MASK;
      // Kept unmasked, because the bits above the size give the extra transactions of a high-speed
      // endpoint, which MaxBytesPerInterval needs. The client is shown the masked size only.
      pipe->maxPacket = endpoints[k]->wMaxPacketSize;
      pipe->interval = endpoints[k]->bInterval;
      pipe->interfaceNumber = d->bInterfaceNumber;
      USBD_PIPE_INFORMATION& p = info->Pipes[k];
      p.MaximumPacketSize = pipe->maxPacket & USB_ENDPOINT_MAX_PACKET_SIZE_MASK;
      p.EndpointAddress = pipe->address;
      p.Interval = pipe->interval;
      p.PipeType = static_cast<USBD_PIPE_TYPE>(pipe->type);
      // The handle is the object's own address. SubmitUrb and RunControl look it up as a key
      // before following it, so a made-up or retired handle is simply not found.
      p.PipeHandle = pipe.get();
      Pipe* key = pipe.get();
      pipes[key] = std::move(pipe);
    }
    return USBD_STATUS_SUCCESS;
  }

  // Selects a configuration, or unconfigures the device when the URB has no descriptor. It takes
  // mu_ itself and must be called without it. The device is asked first, so if it stalls, the
  // present pipes stay. After that the old pipes are retired and each interface entry of the URB
  // is filled in turn.
  USBD_STATUS SelectConfiguration(PURB urb) {
    auto& sc = urb->UrbSelectConfiguration;
    if (sc.ConfigurationDescriptor == nullptr) {
      ModelControl(SetupPacket{0x00, USB_REQUEST_SET_CONFIGURATION, 0, 0, 0}, {});
      std::lock_guard g(mu_);
      for (auto& [key, p] : pipes) FailAllLocked(STATUS_CANCELLED, USBD_STATUS_CANCELED, key);
      for (auto& [key, p] : pipes) retiredPipes.push_back(std::move(p));
      pipes.clear();
      configurationValue = 0;
      alternates.clear();
      return USBD_STATUS_SUCCESS;
    }
    std::uint8_t value = sc.ConfigurationDescriptor->bConfigurationValue;
    UCHAR count = sc.ConfigurationDescriptor->bNumInterfaces;
    if (ModelControl(SetupPacket{0x00, USB_REQUEST_SET_CONFIGURATION, value, 0, 0}, {}).stall) {
      return USBD_STATUS_SET_CONFIG_FAILED;
    }
    // Alternate settings are noted under mu_ and sent to the device after it is released. Setting
    // 0 is not noted, because an interface is at 0 after SET_CONFIGURATION anyway.
    std::vector<std::pair<UCHAR, UCHAR>> chosen;
    {
      std::lock_guard g(mu_);
      auto* cfg = HostConfiguration();
      if (cfg == nullptr) return USBD_STATUS_INVALID_CONFIGURATION_DESCRIPTOR;
      for (auto& [key, p] : pipes) FailAllLocked(STATUS_CANCELLED, USBD_STATUS_CANCELED, key);
      for (auto& [key, p] : pipes) retiredPipes.push_back(std::move(p));
      pipes.clear();
      alternates.clear();
      auto* base = reinterpret_cast<UCHAR*>(urb);
      auto* info = &sc.Interface;
      for (UCHAR i = 0; i < count; ++i) {
        auto* at = reinterpret_cast<UCHAR*>(info);
        // With a header length of 200 and an entry at offset 56, 144 bytes are left. An entry at
        // or past the end gets 0 and not a wrapped unsigned number.
        size_t room = urb->UrbHeader.Length > at - base ? urb->UrbHeader.Length - (at - base) : 0;
        // `room` is tested first, since the entry's Length may be read only once the entry is
        // known to lie inside the URB.
        if (room < GET_USBD_INTERFACE_SIZE(0) || info->Length < GET_USBD_INTERFACE_SIZE(0)) {
          return USBD_STATUS_INVALID_PARAMETER;
        }
        auto* d = USBD_ParseConfigurationDescriptorEx(cfg, cfg, info->InterfaceNumber, info->AlternateSetting, -1, -1, -1);
        if (d == nullptr) return USBD_STATUS_INTERFACE_NOT_FOUND;
        USBD_STATUS s = FillInterface(info, room, d);
        if (!USBD_SUCCESS(s)) return s;
        alternates[info->InterfaceNumber] = info->AlternateSetting;
        if (info->AlternateSetting != 0) chosen.emplace_back(info->InterfaceNumber, info->AlternateSetting);
        // Entries vary in size with their pipe count, so the next one is found through the Length
        // the client stated. The minimum checked above guarantees that the walk moves forward.
        info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(at + info->Length);
      }
      configurationValue = value;
      ++configurationToken;
      sc.ConfigurationHandle = reinterpret_cast<USBD_CONFIGURATION_HANDLE>(static_cast<ULONG_PTR>(0xC0000 + configurationToken));
    }
    for (auto [number, alt] : chosen) {
      ModelControl(SetupPacket{0x01, USB_REQUEST_SET_INTERFACE, alt, number, 0}, {});
    }
    return USBD_STATUS_SUCCESS;
  }

  USBD_STATUS SelectInterface(PURB urb) {
    auto& si = urb->UrbSelectInterface;
    size_t room = urb->UrbHeader.Length - offsetof(struct _URB_SELECT_INTERFACE, Interface);
    UCHAR number = si.Interface.InterfaceNumber;
    UCHAR alt = si.Interface.AlternateSetting;
    {
      std::lock_guard g(mu_);
      // The handle must come from the latest selection; after an unconfigure no handle is
      // accepted.
      if (configurationValue == 0 ||
          si.ConfigurationHandle != reinterpret_cast<USBD_CONFIGURATION_HANDLE>(static_cast<ULONG_PTR>(0xC0000 + configurationToken))) {
        return USBD_STATUS_INVALID_PARAMETER;
      }
      auto* cfg = HostConfiguration();
      auto* d = cfg ? USBD_ParseConfigurationDescriptorEx(cfg, cfg, number, alt, -1, -1, -1) : nullptr;
      if (d == nullptr) return USBD_STATUS_INTERFACE_NOT_FOUND;
      // The size is checked before the old pipes go, so a client that gets BUFFER_TOO_SMALL still
      // has working pipes and can try again with more room.
      if (si.Interface.Length < GET_USBD_INTERFACE_SIZE(Endpoints(d).size())) return USBD_STATUS_BUFFER_TOO_SMALL;
      RetireInterfacePipes(number);
    }
    if (ModelControl(SetupPacket{0x01, USB_REQUEST_SET_INTERFACE, alt, number, 0}, {}).stall) {
      return USBD_STATUS_STALL_PID;
    }
    std::lock_guard g(mu_);
    // The descriptor is looked up again because mu_ was released for the call to the device, and
    // pointers found earlier are not carried across that gap.
    auto* cfg = HostConfiguration();
    auto* d = cfg ? USBD_ParseConfigurationDescriptorEx(cfg, cfg, number, alt, -1, -1, -1) : nullptr;
    if (d == nullptr) return USBD_STATUS_INTERFACE_NOT_FOUND;
    USBD_STATUS s = FillInterface(&si.Interface, room, d);
    if (USBD_SUCCESS(s)) alternates[number] = alt;
    return s;
  }

  // Setup packet, data buffer and length of a control-kind URB.
  bool BuildSetup(PURB urb, SetupPacket& s, UCHAR*& buffer, ULONG& length) {
    USHORT f = urb->UrbHeader.Function;
    // The buffer fields sit at the same place in the control URBs, so they can be read before the
    // function is known in detail.
    auto& vc = urb->UrbControlVendorClassRequest;  // the common prefix of the control URBs
    PVOID tb = vc.TransferBuffer;
    if (tb == nullptr && vc.TransferBufferMDL != nullptr) tb = MmGetSystemAddressForMdlSafe(vc.TransferBufferMDL, NormalPagePriority);
    buffer = static_cast<UCHAR*>(tb);
    length = vc.TransferBufferLength;
    // Works because the device, interface and endpoint codes of a request follow one another:
    // SET_FEATURE_TO_ENDPOINT minus SET_FEATURE_TO_DEVICE is 2, the recipient code of an endpoint.
    // The codes for "other" are outside that run, so they are given 3 by hand.
    auto recipientOf = [](USHORT fn, USHORT dev) { return static_cast<std::uint8_t>(fn - dev); };
    switch (f) {
      case URB_FUNCTION_CONTROL_TRANSFER:
      case URB_FUNCTION_CONTROL_TRANSFER_EX: {
        const UCHAR* sp = f == URB_FUNCTION_CONTROL_TRANSFER ? urb->UrbControlTransfer.SetupPacket
                                                             : urb->UrbControlTransferEx.SetupPacket;
        s = SetupPacket{sp[0], sp[1], static_cast<std::uint16_t>(sp[2] | sp[3] << 8),
                        static_cast<std::uint16_t>(sp[4] | sp[5] << 8), static_cast<std::uint16_t>(sp[6] | sp[7] << 8)};
        // The smaller of buffer and wLength counts: a 64-byte buffer with a wLength of 18 moves at
        // most 18 bytes.
        length = std::min<ULONG>(length, s.wLength);
        break;
      }
      case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
      case URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE:
      case URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT:
      case URB_FUNCTION_SET_DESCRIPTOR_TO_DEVICE:
      case URB_FUNCTION_SET_DESCRIPTOR_TO_INTERFACE:
      case URB_FUNCTION_SET_DESCRIPTOR_TO_ENDPOINT: {
        auto& d = urb->UrbControlDescriptorRequest;
        bool get = f == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE || f == URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE ||
                   f == URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT;
        std::uint8_t recipient = f == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE || f == URB_FUNCTION_SET_DESCRIPTOR_TO_DEVICE ? 0
                                 : f == URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE || f == URB_FUNCTION_SET_DESCRIPTOR_TO_INTERFACE
                                     ? 1
                                     : 2;
        s = SetupPacket{static_cast<std::uint8_t>((get ? 0x80 : 0x00) | recipient),
                        static_cast<std::uint8_t>(get ? USB_REQUEST_GET_DESCRIPTOR : USB_REQUEST_SET_DESCRIPTOR),
                        static_cast<std::uint16_t>(d.DescriptorType << 8 | d.Index), d.LanguageId,
                        static_cast<std::uint16_t>(std::min<ULONG>(length, 0xFFFF))};
        break;
      }
      case URB_FUNCTION_SET_FEATURE_TO_DEVICE:
      case URB_FUNCTION_SET_FEATURE_TO_INTERFACE:
      case URB_FUNCTION_SET_FEATURE_TO_ENDPOINT:
      case URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE:
      case URB_FUNCTION_CLEAR_FEATURE_TO_INTERFACE:
      case URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT:
      case URB_FUNCTION_SET_FEATURE_TO_OTHER:
      case URB_FUNCTION_CLEAR_FEATURE_TO_OTHER: {
        auto& fr = urb->UrbControlFeatureRequest;
        bool set = f == URB_FUNCTION_SET_FEATURE_TO_DEVICE || f == URB_FUNCTION_SET_FEATURE_TO_INTERFACE ||
                   f == URB_FUNCTION_SET_FEATURE_TO_ENDPOINT || f == URB_FUNCTION_SET_FEATURE_TO_OTHER;
        std::uint8_t recipient = f == URB_FUNCTION_SET_FEATURE_TO_OTHER || f == URB_FUNCTION_CLEAR_FEATURE_TO_OTHER ? 3
                                 : set ? recipientOf(f, URB_FUNCTION_SET_FEATURE_TO_DEVICE)
                                       : recipientOf(f, URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE);
        s = SetupPacket{recipient, static_cast<std::uint8_t>(set ? USB_REQUEST_SET_FEATURE : USB_REQUEST_CLEAR_FEATURE),
                        fr.FeatureSelector, fr.Index, 0};
        // Feature requests have no data stage, so whatever the buffer fields hold is dropped and
        // cannot make the final check fail.
        buffer = nullptr;
        length = 0;
        break;
      }
      case URB_FUNCTION_GET_STATUS_FROM_DEVICE:
      case URB_FUNCTION_GET_STATUS_FROM_INTERFACE:
      case URB_FUNCTION_GET_STATUS_FROM_ENDPOINT:
      case URB_FUNCTION_GET_STATUS_FROM_OTHER: {
        std::uint8_t recipient = f == URB_FUNCTION_GET_STATUS_FROM_OTHER ? 3 : recipientOf(f, URB_FUNCTION_GET_STATUS_FROM_DEVICE);
        s = SetupPacket{static_cast<std::uint8_t>(0x80 | recipient), USB_REQUEST_GET_STATUS, 0,
                        urb->UrbControlGetStatusRequest.Index, 2};
        length = std::min<ULONG>(length, 2);
        break;
      }
      case URB_FUNCTION_GET_CONFIGURATION:
        s = SetupPacket{0x80, USB_REQUEST_GET_CONFIGURATION, 0, 0, 1};
        length = std::min<ULONG>(length, 1);
        break;
      case URB_FUNCTION_GET_INTERFACE:
        s = SetupPacket{0x81, USB_REQUEST_GET_INTERFACE, 0, urb->UrbControlGetInterfaceRequest.Interface, 1};
        length = std::min<ULONG>(length, 1);
        break;
      default: {  // vendor and class requests
        std::uint8_t type;
        std::uint8_t recipient;
        if (f >= URB_FUNCTION_VENDOR_DEVICE && f <= URB_FUNCTION_VENDOR_ENDPOINT) {
          type = 0x40;
          recipient = static_cast<std::uint8_t>(f - URB_FUNCTION_VENDOR_DEVICE);
        } else if (f >= URB_FUNCTION_CLASS_DEVICE && f <= URB_FUNCTION_CLASS_ENDPOINT) {
          type = 0x20;
          recipient = static_cast<std::uint8_t>(f - URB_FUNCTION_CLASS_DEVICE);
        } else if (f == URB_FUNCTION_VENDOR_OTHER) {
          type = 0x40;
          recipient = 3;
        } else if (f == URB_FUNCTION_CLASS_OTHER) {
          type = 0x20;
          recipient = 3;
        } else {
          return false;
        }
        // The function code does not give the direction of vendor and class requests; the transfer
        // flag does. A class request to an interface with the IN flag gets 0x80, 0x20 and 1, which
        // is 0xA1.
        bool in = (vc.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
        s = SetupPacket{static_cast<std::uint8_t>((in ? 0x80 : 0) | type | recipient | vc.RequestTypeReservedBits), vc.Request,
                        vc.Value, vc.Index, static_cast<std::uint16_t>(std::min<ULONG>(length, 0xFFFF))};
        break;
      }
    }
    // Data without a reachable buffer, including an MDL that could not be mapped, makes the URB
    // invalid. A zero length needs no buffer.
    return length == 0 || buffer != nullptr;
  }

  // Runs a control-kind URB against the model; returns the URB status.
  USBD_STATUS RunControl(PURB urb, const std::optional<Fault>& fault) {
    // Must be called without mu_, because the branches below take it themselves and also call into
    // the model.
    USHORT f = urb->UrbHeader.Function;
    if (f == URB_FUNCTION_SELECT_CONFIGURATION) return SelectConfiguration(urb);
    if (f == URB_FUNCTION_SELECT_INTERFACE) return SelectInterface(urb);
    if (IsPipeReset(f)) {
      std::uint8_t address;
      // SYNC_RESET_PIPE touches the host side alone, so the device is not told to clear its halt.
      bool clearHalt = f != URB_FUNCTION_SYNC_RESET_PIPE;
      {
        std::lock_guard g(mu_);
        auto it = pipes.find(static_cast<Pipe*>(urb->UrbPipeRequest.PipeHandle));
        if (it == pipes.end()) return USBD_STATUS_INVALID_PIPE_HANDLE;
        FailAllLocked(STATUS_CANCELLED, USBD_STATUS_CANCELED, it->first);
        it->second->halted = false;
        it->second->streaming = false;
        // Copied while mu_ is held, since the pipe may be retired once the lock is gone and the
        // request to the device follows after that.
        address = it->second->address;
        // An isochronous endpoint has no halt feature: resetting its pipe resets the
        // host side only.
        if (f == URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL && it->second->type == USB_ENDPOINT_TYPE_ISOCHRONOUS) {
          clearHalt = false;
        }
      }
      if (clearHalt) {
        if (ModelControl(SetupPacket{0x02, USB_REQUEST_CLEAR_FEATURE, USB_FEATURE_ENDPOINT_STALL, address, 0}, {}).stall) {
          return USBD_STATUS_STALL_PID;
        }
      }
      return USBD_STATUS_SUCCESS;
    }
    SetupPacket s;
    UCHAR* buffer = nullptr;
    ULONG length = 0;
    if (!BuildSetup(urb, s, buffer, length)) return USBD_STATUS_INVALID_PARAMETER;
    auto& vc = urb->UrbControlVendorClassRequest;
    // An injected stall is answered here and the model does not see the request, so the device's
    // state stays as it was.
    if (fault && fault->kind == FaultKind::kStall) {
      vc.TransferBufferLength = 0;
      return USBD_STATUS_STALL_PID;
    }
    std::span<const std::uint8_t> out;
    if (!s.IsIn() && buffer != nullptr) out = std::span<const std::uint8_t>(buffer, length);
    ControlReply reply = ModelControl(s, out);
    if (reply.stall) {
      vc.TransferBufferLength = 0;
      return USBD_STATUS_STALL_PID;
    }
    if (s.IsIn()) {
      // The client is told the bytes it really got: a 9-byte reply into a 64-byte buffer reports
      // 9, and a 100-byte reply is cut to 64.
      ULONG n = std::min<ULONG>(length, static_cast<ULONG>(reply.data.size()));
      if (n > 0) std::memcpy(buffer, reply.data.data(), n);
      vc.TransferBufferLength = n;
    } else {
      vc.TransferBufferLength = length;
    }
    return USBD_STATUS_SUCCESS;
  }

  // ---- interrupt and bulk ----

  // The system-space address of a transfer buffer given directly or as an MDL; null
  // when neither is given or the MDL cannot be mapped.
  static UCHAR* SystemBuffer(PVOID buffer, PMDL mdl) {
    if (buffer != nullptr) return static_cast<UCHAR*>(buffer);
    if (mdl != nullptr) return static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
    return nullptr;
  }

  static ULONG MaxPacketOf(const Pipe& p) {
    // At least 1, because with a size of 0 an empty packet would equal the maximum and ServiceIn
    // would wait for more data without end. With 1, an empty packet is short and ends the
    // transfer.
    return std::max<ULONG>(1, p.maxPacket & USB_ENDPOINT_MAX_PACKET_SIZE_MASK);
  }

  // Moves IN packets from the model into the oldest transfer on the endpoint's pipe,
  // packet by packet as the bus does: a transfer ends on a short packet or when its
  // buffer is full; a packet larger than the room left is babble, which fails the
  // transfer and halts the pipe until it is reset.
  void ServiceIn(std::uint8_t address) {
    // Each round moves one packet and chooses the transfer afresh, because mu_ is released while
    // the model is asked. With 64-byte packets and a 100-byte buffer, 64 bytes leave room for 36.
    // A packet of 36 then fills the buffer and completes with 100, while another of 64 is babble
    // and reports only the first 64.
    for (;;) {
      PIRP irp = nullptr;
      ULONG room = 0;
      ULONG maxPacket = 0;
      {
        std::lock_guard g(mu_);
        Transfer* oldest = nullptr;
        for (auto& [i, t] : transfers) {
          if (t->pipe == nullptr || t->iso || !t->in || t->hold || t->pipe->address != address || t->pipe->halted) continue;
          // The map is sorted by IRP address, so first in, first out has to come from the sequence
          // number.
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
      // No value means the endpoint has nothing to send, and the transfer stays waiting until
      // EndpointReady or another submission posts this again. An empty packet is different: it
      // counts as short and ends the transfer.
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
      // Only a full packet with room left keeps the transfer open. A buffer of exactly two full
      // packets ends on the second without waiting for an empty one.
      if (n == maxPacket && t.received < t.length) continue;  // more packets to come
      bt.TransferBufferLength = t.received;
      if (t.late != 0) {
        clock::Nanos late = t.late;
        t.late = 0;
        clock::ScheduleAt(clock::Now() + late, [this, irp] { Finish(irp, STATUS_SUCCESS, USBD_STATUS_SUCCESS); });
        // Takes the transfer out of the search above, so the next packet goes to the transfer
        // behind it while this one waits for its timer.
        t.hold = true;  // no further data for it
        continue;
      }
      FinishLocked(irp, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
    }
  }

  // ---- isochronous ----
  static ULONG MaxBytesPerInterval(const Pipe& p) {
    // The low bits of wMaxPacketSize are the packet size and the two bits above them the extra
    // transactions. 0x1400 means 1024 bytes and 2 extra, so 3072 bytes in one interval.
    return (p.maxPacket & USB_ENDPOINT_MAX_PACKET_SIZE_MASK) * (1 + USB_ENDPOINT_ADDITIONAL_TRANSACTIONS(p.maxPacket));
  }

  // The frame packet `index` of a transfer is carried in.
  static ULONG FrameOfPacket(const Transfer& t, ULONG index) {
    // The integer division comes first and drops the place within the frame. From start 100 with 8
    // packets a frame, packet 17 is in frame 102; with one packet every 2 frames, packet 3 is in
    // frame 106.
    return t.start + index / t.packetsPerFrame * t.framesPerPacket;
  }

  // Checks an isochronous URB and lays out its schedule, with mu_ held and t.buffer already set.
  // The pipe's stream position and the packet faults are touched only after all checks have
  // passed, so a refused transfer uses up neither.
  USBD_STATUS PrepareIso(Transfer& t) {
    auto& u = t.urb->UrbIsochronousTransfer;
    Pipe& p = *t.pipe;
    if (p.type != USB_ENDPOINT_TYPE_ISOCHRONOUS) return USBD_STATUS_INVALID_PIPE_HANDLE;
    ULONG n = u.NumberOfPackets;
    // A full-speed transfer carries at most 255 packets, a high-speed one 1024.
    ULONG mostPackets = HighSpeed() ? 1024 : 255;
    // The header must be long enough for n packet records, since the loops below and the frame
    // scheduler index that array without further checks.
    if (n == 0 || n > mostPackets || u.Hdr.Length < GET_ISO_URB_SIZE(n)) return USBD_STATUS_INVALID_PARAMETER;
    // Keeps the shifts below in range for a descriptor with an interval of 0 or above 16.
    std::uint8_t interval = std::clamp<std::uint8_t>(p.interval, 1, 16);
    if (HighSpeed()) {
      // At high speed the period is 2^(interval-1) microframes. Interval 1 gives 8 packets a
      // frame, 3 gives 2 and 4 gives 1; interval 6 gives one packet every 4 frames.
      t.packetsPerFrame = interval <= 4 ? 8u >> (interval - 1) : 1;
      t.framesPerPacket = interval <= 4 ? 1 : 1u << (interval - 4);
    } else {
      t.packetsPerFrame = 1;
      // At full speed the period is counted in frames: interval 3 means one packet every 4 frames.
      t.framesPerPacket = 1u << (interval - 1);
    }
    // A transfer must fill whole frames, so that the next can start at a frame boundary: 12
    // packets are refused when a frame takes 8.
    if (n % t.packetsPerFrame != 0) return USBD_STATUS_INVALID_PARAMETER;
    ULONG maxBytes = MaxBytesPerInterval(p);
    if (t.buffer == nullptr) return USBD_STATUS_INVALID_PARAMETER;
    t.in = (p.address & USB_ENDPOINT_DIRECTION_MASK) != 0;
    for (ULONG i = 0; i < n; ++i) {
      ULONG offset = u.IsoPacket[i].Offset;
      // A packet reaches to the offset of the next one, and the last to the end of the buffer.
      // Offsets 0, 192 and 384 in a 576-byte buffer give three packets of 192.
      ULONG next = i + 1 < n ? u.IsoPacket[i + 1].Offset : u.TransferBufferLength;
      if (offset > u.TransferBufferLength || next < offset || next > u.TransferBufferLength) return USBD_STATUS_INVALID_PARAMETER;
      // OUT packet sizes follow from the offsets, as the bus driver computes them.
      if (!t.in && next - offset > maxBytes) return USBD_STATUS_INVALID_PARAMETER;
      t.slots.push_back(next - offset);
    }
    t.frames = n / t.packetsPerFrame * t.framesPerPacket;
    ULONG now = CurrentFrame();
    if (u.TransferFlags & USBD_START_ISO_TRANSFER_ASAP) {
      // While the stream's next frame is still ahead, the transfer joins on without a gap. Once
      // the stream has run dry, or before it starts, it begins a fixed latency from now. With the
      // bus at 500, a next frame of 510 is used and one of 498 is not.
      t.start = p.streaming && static_cast<LONG>(p.nextFrame - now) > 0 ? p.nextFrame : now + options.asapLatencyFrames;
    } else {
      // A start frame behind the bus is taken as given: the packets of frames gone by
      // are marked late below. Only one outside the window is refused.
      LONG ahead = static_cast<LONG>(u.StartFrame - now);
      if (ahead < -USBD_ISO_START_FRAME_RANGE || ahead > USBD_ISO_START_FRAME_RANGE) return USBD_STATUS_BAD_START_FRAME;
      t.start = u.StartFrame;
    }
    t.onTime = now;
    u.StartFrame = t.start;
    u.ErrorCount = 0;
    for (ULONG i = 0; i < n; ++i) {
      bool late = static_cast<LONG>(FrameOfPacket(t, i) - t.onTime) < 0;
      // The late mark stays, because ProcessFrame skips frames before onTime. A start two frames
      // back with 8 packets a frame marks packets 0 to 15; the current frame itself is not late.
      u.IsoPacket[i].Status = late ? USBD_STATUS_ISO_NA_LATE_USBPORT : USBD_STATUS_NOT_ACCESSED;
      if (t.in) u.IsoPacket[i].Length = 0;
    }
    p.streaming = true;
    // The frame right after this transfer, where the next ASAP transfer joins on.
    p.nextFrame = t.start + t.frames;
    for (auto& pf : packetFaults) {
      if (pf.transfers != 0 && pf.endpoint == p.address) {
        t.injected[pf.index] = pf.status;
        if (pf.transfers > 0) --pf.transfers;
      }
    }
    return USBD_STATUS_SUCCESS;
  }

  // Whether every frame of the transfer had gone by when it was scheduled.
  static bool EntirelyLate(const Transfer& t) { return static_cast<LONG>(t.start + t.frames - t.onTime) <= 0; }

  void ScheduleTickLocked() {
    // One timer at a time. The destructor relies on this test as well: it sets the flag to keep
    // any further tick from being booked.
    if (tickScheduled) return;
    tickScheduled = true;
    ULONG now = CurrentFrame();
    tickId = clock::ScheduleAt(FrameStart(now + 1), [this] { Tick(); });
  }

  void Tick() {
    std::lock_guard g(mu_);
    tickScheduled = false;
    // The current frame is still running, so only frames that are completely over are handled.
    ULONG last = CurrentFrame() - 1;
    // Catches up when the clock moved more than one frame: with 100 done and the bus at 104,
    // frames 101, 102 and 103 are handled in order. The signed difference keeps the loop right
    // across a wrap.
    for (ULONG f = processedUpTo + 1; static_cast<LONG>(last - f) >= 0; ++f) ProcessFrame(f);
    processedUpTo = last;
    // The tick books itself again only while an isochronous transfer is still waiting for frames.
    // SubmitUrb starts it again when the next one comes.
    bool anyIso = std::any_of(transfers.begin(), transfers.end(), [](auto& e) { return e.second->iso && !e.second->hold; });
    if (anyIso) ScheduleTickLocked();
  }

  void ProcessFrame(ULONG frame) {
    // Finished transfers are only noted in the loop, since completing one erases it from the map
    // being walked.
    std::vector<PIRP> done;
    for (auto& [irp, tp] : transfers) {
      Transfer& t = *tp;
      if (!t.iso || t.hold) continue;
      LONG rel = static_cast<LONG>(frame - t.start);
      if (rel < 0 || rel >= static_cast<LONG>(t.frames)) continue;
      bool late = static_cast<LONG>(frame - t.onTime) < 0;  // its packets are marked already
      // With one packet every 4 frames, only frames 0, 4 and 8 of the transfer carry one; the
      // frames between pass without data.
      if (!late && static_cast<ULONG>(rel) % t.framesPerPacket == 0) {
        auto& u = t.urb->UrbIsochronousTransfer;
        // The first packet of this frame: frame 2 with 8 packets each starts at packet 16, and
        // frame 8 with one packet every 4 starts at packet 2.
        ULONG first = static_cast<ULONG>(rel) / t.framesPerPacket * t.packetsPerFrame;
        ULONG maxBytes = MaxBytesPerInterval(*t.pipe);
        for (ULONG i = first; i < first + t.packetsPerFrame; ++i) {
          auto& pkt = u.IsoPacket[i];
          // Spreads the packets over the frame's 8 microframes: 8 packets get 0 to 7, 2 packets
          // get 0 and 4.
          ULONG micro = HighSpeed() ? (i - first) * (8 / t.packetsPerFrame) : 0;
          auto inj = t.injected.find(i);
          // A packet with an injected status is not passed to the model in either direction.
          if (inj != t.injected.end()) {
            pkt.Status = inj->second;
            if (t.in) pkt.Length = 0;
            continue;
          }
          std::lock_guard m(modelMu_);
          if (t.in) {
            // The device sends what it has, up to its packet size; it never shrinks a
            // packet to the host's slot. One that does not fit is lost.
            IsoInPacket r = model ? model->IsoIn(t.pipe->address, frame, micro, maxBytes) : IsoInPacket{};
            ULONG n = static_cast<ULONG>(r.data.size());
            // Two different faults: more than the endpoint may send in an interval is babble,
            // while a legal packet too big for the client's slot is an overrun. Neither copies
            // anything, so the neighbouring slots keep their data.
            if (n > maxBytes) {
              pkt.Length = 0;
              pkt.Status = USBD_STATUS_BABBLE_DETECTED;
            } else if (n > t.slots[i]) {
              pkt.Length = 0;
              pkt.Status = USBD_STATUS_DATA_OVERRUN;
            } else {
              if (n > 0) std::memcpy(t.buffer + pkt.Offset, r.data.data(), n);
              pkt.Length = n;
              pkt.Status = r.status;
            }
          } else {
            ULONG n = t.slots[i];
            if (model) model->IsoOut(t.pipe->address, frame, micro, std::span<const std::uint8_t>(t.buffer + pkt.Offset, n));
            pkt.Length = n;
            pkt.Status = USBD_STATUS_SUCCESS;
          }
        }
      }
      // The transfer ends with its last frame, not its last packet: 3 packets spaced 4 frames
      // apart are over after frame 11, counted from 0.
      if (rel == static_cast<LONG>(t.frames) - 1) done.push_back(irp);
    }
    for (PIRP irp : done) CompleteIsoLocked(irp);
  }

  // Ends an isochronous transfer whose last frame has gone by (mu_ held).
  void CompleteIsoLocked(PIRP irp) {
    // The IRP must be in `transfers`, because the lookup would otherwise insert an empty entry.
    // Both callers hold mu_ and have just seen it there.
    Transfer& t = *transfers[irp];
    auto& u = t.urb->UrbIsochronousTransfer;
    ULONG errors = 0;
    ULONG received = 0;
    for (ULONG i = 0; i < u.NumberOfPackets; ++i) {
      errors += USBD_SUCCESS(u.IsoPacket[i].Status) ? 0 : 1;
      received += u.IsoPacket[i].Length;
    }
    u.ErrorCount = errors;
    if (t.in) u.TransferBufferLength = received;
    // One good packet is enough for success: 7 failures out of 8 end well with an ErrorCount of 7.
    // Only a transfer in which each packet failed is reported as failed.
    USBD_STATUS s = errors == u.NumberOfPackets ? USBD_STATUS_ISOCH_REQUEST_FAILED : USBD_STATUS_SUCCESS;
    if (t.late != 0) {
      clock::Nanos late = t.late;
      t.late = 0;
      // Keeps the frame scheduler off the transfer during its delay, while Finish or a
      // cancellation can still end it.
      t.hold = true;
      clock::ScheduleAt(clock::Now() + late, [this, irp, s] { Finish(irp, StatusFromUsbd(s), s); });
      return;
    }
    FinishLocked(irp, StatusFromUsbd(s), s);
  }

  // ---- dispatch ----
  NTSTATUS SubmitUrb(PIRP irp, PURB urb) {
    // The order of the steps matters. Bad lengths are turned away before logging; then the URB is
    // logged and a fault drawn, so rejected URBs appear in the log too; then come the connection
    // and parameter checks. Only after those is the IRP tracked, and from there on the answer is
    // STATUS_PENDING, whatever the outcome.
    if (urb == nullptr) return CompleteNow(irp, STATUS_INVALID_PARAMETER);
    USHORT f = urb->UrbHeader.Function;
    if (const char* name = PassiveOnlyUrb(f)) {
      // Set in advance because RequirePassive completes the IRP when it refuses it. At
      // PASSIVE_LEVEL the value is overwritten when the URB ends.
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
      // The handle is at the same place in these URBs, so one view of the union serves them all.
      // It is compared as a key and not followed.
      auto it = pipes.find(static_cast<Pipe*>(urb->UrbPipeRequest.PipeHandle));
      if (it != pipes.end()) pipe = it->first;
      rec.endpoint = pipe ? pipe->address : 0;
    }
    if (control) {
      UCHAR* b;
      ULONG l;
      // The result is ignored, since only the setup packet is wanted here. RunControl builds it
      // again and reports a bad buffer.
      BuildSetup(urb, setup, b, l);
      rec.setup = setup;
    }
    if (f == URB_FUNCTION_ISOCH_TRANSFER || f == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER || control) {
      rec.transferFlags = urb->UrbBulkOrInterruptTransfer.TransferFlags;
      rec.transferLength = urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
    }
    if (f == URB_FUNCTION_ISOCH_TRANSFER) rec.packets = urb->UrbIsochronousTransfer.NumberOfPackets;
    std::size_t index = log.size();
    log.push_back(rec);
    fault = TakeFault(f, rec.endpoint, control ? &setup : nullptr);
    // Ends the URB on the sender's thread, with success as well as failure. The lock goes first
    // because a completion routine may submit another URB straight away.
    auto failNow = [&](NTSTATUS s, USBD_STATUS u) {
      urb->UrbHeader.Status = u;
      Record(index, s, u);
      lk.unlock();
      return CompleteNow(irp, s);
    };
    if (fault && fault->kind == FaultKind::kReject) return failNow(fault->irpStatus, fault->urbStatus);
    if (!connected) {
      // Without a device, isochronous URBs end through the completion queue and return
      // STATUS_PENDING, while the others complete right here.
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
    // Pipe resets are not covered here; an unknown handle in one is found by RunControl.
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
      // The next ASAP transfer starts afresh instead of joining on to the aborted stream. A halt
      // is left in place: abort does not clear it.
      pipe->streaming = false;
      urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
      Record(index, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
      IoMarkIrpPending(irp);
      irp->IoStatus.Information = 0;
      QueueCompletion(irp, STATUS_SUCCESS);  // after the cancelled transfers
      return STATUS_PENDING;
    }

    // Only transfers that move data on a pipe are tied to it. A pipe reset is tracked with none,
    // or it would cancel its own IRP when it fails everything on the pipe.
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
      // Finish takes mu_ itself, hence the unlock, and applies the delay stored just before. The
      // device does not see this URB.
      Finish(irp, fault->irpStatus, fault->urbStatus);
      return STATUS_PENDING;
    }
    if (fault && fault->kind == FaultKind::kLate) t.late = fault->delay;

    if (f == URB_FUNCTION_ISOCH_TRANSFER) {
      t.iso = true;
      USBD_STATUS s = PrepareIso(t);
      log[index].startFrame = t.start;
      if (!USBD_SUCCESS(s)) {
        FinishLocked(irp, StatusFromUsbd(s), s);
        return STATUS_PENDING;
      }
      if (EntirelyLate(t)) {
        CompleteIsoLocked(irp);  // no frame left to carry it
        return STATUS_PENDING;
      }
      // With no tick running, the counter may be far behind. It is moved up so that the first tick
      // does not walk through all the idle frames. While a tick is booked it must stay, or frames
      // other transfers wait for would be skipped.
      if (!tickScheduled) processedUpTo = CurrentFrame() - 1;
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
        // The model is asked at once, in case it has data ready from before this transfer was
        // there. If not, the transfer waits for EndpointReady.
        Post([this, address] { ServiceIn(address); });
        return STATUS_PENDING;
      }
      lk.unlock();
      Post([this, irp, buffer, length, address] {
        bool ok;
        {
          std::lock_guard m(modelMu_);
          ok = model == nullptr || model->DataOut(address, std::span<const std::uint8_t>(buffer, length));
        }
        if (!ok) {
          // The pipe is halted before the transfer ends, so a client that submits again from its
          // completion routine already meets the halt.
          std::lock_guard g(mu_);
          auto it = transfers.find(irp);
          if (it != transfers.end() && it->second->pipe) it->second->pipe->halted = true;
        }
        Finish(irp, ok ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL, ok ? USBD_STATUS_SUCCESS : USBD_STATUS_STALL_PID);
      });
      return STATUS_PENDING;
    }

    // Control-kind URBs: carried out on the host thread, or here when asked to.
    lk.unlock();
    auto run = [this, irp, urb, fault] {
      USBD_STATUS s = RunControl(urb, fault);
      Finish(irp, StatusFromUsbd(s), s);
    };
    // A pipe reset completes after the transfers it cancels, so it always goes
    // through the host thread and the completion queue behind them.
    bool immediate = options.immediateControlCompletion && !(fault && fault->kind == FaultKind::kLate) &&
                     !IsPipeReset(f);
    if (!immediate) {
      Post(run);
      return STATUS_PENDING;
    }
    USBD_STATUS s = RunControl(urb, fault);
    {
      // Does what FinishLocked does, except for queueing: the IRP completes on the sender's thread
      // and at its IRQL, before this call returns.
      std::lock_guard g(mu_);
      auto it = transfers.find(irp);
      if (it == transfers.end()) return STATUS_PENDING;  // cancelled while it ran
      transfers.erase(it);
      urb->UrbHeader.Status = s;
      Record(index, StatusFromUsbd(s), s);
      IoSetCancelRoutine(irp, nullptr);
    }
    // Already marked pending: completing here and answering STATUS_PENDING is allowed.
    CompleteNow(irp, StatusFromUsbd(s));
    return STATUS_PENDING;
  }

  // A bus reset of the port: the device returns to its default state, and the hub
  // driver puts back the configuration and the alternate settings the client had
  // selected, so the client's handles stay valid.
  NTSTATUS ResetPort() {
    // Works in three steps so that the locks are not nested: copy what has to be restored under
    // mu_, reset the model, then send the requests. Pipes lose their halt and stream state but
    // stay in place, and transfers in flight are not cancelled.
    std::uint8_t value;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> chosen;
    {
      std::lock_guard g(mu_);
      ++resets;
      if (!connected) return STATUS_DEVICE_NOT_CONNECTED;
      for (auto& [key, p] : pipes) p->halted = false, p->streaming = false;
      value = configurationValue;
      for (auto [number, alt] : alternates) {
        if (alt != 0) chosen.emplace_back(number, alt);
      }
    }
    {
      std::lock_guard m(modelMu_);
      if (model != nullptr) model->BusReset();
    }
    // A device that had no configuration has nothing to put back.
    if (value == 0) return STATUS_SUCCESS;
    if (ModelControl(SetupPacket{0x00, USB_REQUEST_SET_CONFIGURATION, value, 0, 0}, {}).stall) return STATUS_UNSUCCESSFUL;
    for (auto [number, alt] : chosen) {
      if (ModelControl(SetupPacket{0x01, USB_REQUEST_SET_INTERFACE, alt, number, 0}, {}).stall) return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
  }

  NTSTATUS InternalControl(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    switch (code) {
      case IOCTL_INTERNAL_USB_SUBMIT_URB:
        return SubmitUrb(irp, static_cast<PURB>(stack->Parameters.Others.Argument1));
      case IOCTL_INTERNAL_USB_GET_PORT_STATUS: {
        auto* status = static_cast<PULONG>(stack->Parameters.Others.Argument1);
        NTSTATUS result = STATUS_SUCCESS;
        {
          std::lock_guard g(mu_);
          if (portStatusFaults != 0) {
            if (portStatusFaults > 0) --portStatusFaults;
            result = portStatusFault;
          }
          if (NT_SUCCESS(result)) {
            if (status == nullptr) {
              result = STATUS_INVALID_PARAMETER;
            } else {
              *status = connected ? (USBD_PORT_ENABLED | USBD_PORT_CONNECTED) : 0;
            }
          }
        }
        return CompleteNow(irp, result);
      }
      case IOCTL_INTERNAL_USB_RESET_PORT:
        RequirePassive(irp, "IOCTL_INTERNAL_USB_RESET_PORT");
        return CompleteNow(irp, ResetPort());
      case IOCTL_INTERNAL_USB_CYCLE_PORT: {
        RequirePassive(irp, "IOCTL_INTERNAL_USB_CYCLE_PORT");
        bool was;
        {
          std::lock_guard g(mu_);
          ++cycles;
          was = connected;
        }
        // The device drops off the bus; it comes back only when a test plugs it again.
        if (was) Disconnect();
        return CompleteNow(irp, STATUS_SUCCESS);
      }
      case IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION: {
        std::lock_guard g(mu_);
        if (stack->Parameters.Others.Argument1 == nullptr) return CompleteNow(irp, STATUS_INVALID_PARAMETER);
        if (!connected) return CompleteNow(irp, STATUS_DEVICE_NOT_CONNECTED);
        if (idleIrp != nullptr) return CompleteNow(irp, STATUS_DEVICE_BUSY);
        // The request now stays with the bus until it is cancelled, the device goes away or
        // CompleteIdleRequest ends it. A second one is refused as busy until then.
        idleIrp = irp;
        IoMarkIrpPending(irp);
        IoSetCancelRoutine(irp, &Impl::CancelRoutine);
        if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
          idleIrp = nullptr;
          QueueCompletion(irp, STATUS_CANCELLED);
        }
        return STATUS_PENDING;
      }
      default:
        return CompleteNow(irp, STATUS_NOT_SUPPORTED);
    }
  }

  // ---- bus interface ----
  static void BusReference(PVOID context) {
    auto* self = static_cast<Impl*>(context);
    std::lock_guard g(self->mu_);
    ++self->busRefs;
  }
  static void BusDereference(PVOID context) {
    auto* self = static_cast<Impl*>(context);
    std::lock_guard g(self->mu_);
    --self->busRefs;
  }
  static void GetVersion(PVOID, PUSBD_VERSION_INFORMATION version, PULONG capabilities) {
    USBD_GetUSBDIVersion(version);
    if (capabilities) *capabilities = 0;
  }
  static NTSTATUS QueryBusTime(PVOID context, PULONG frame) {
    auto* self = static_cast<Impl*>(context);
    std::lock_guard g(self->mu_);
    if (self->failBusTime || frame == nullptr) return STATUS_UNSUCCESSFUL;
    *frame = self->CurrentFrame();
    return STATUS_SUCCESS;
  }
  static NTSTATUS SubmitIsoOut(PVOID, PURB) { return STATUS_NOT_SUPPORTED; }
  static NTSTATUS QueryBusInformation(PVOID, ULONG, PVOID, PULONG, PULONG) { return STATUS_NOT_SUPPORTED; }
  static BOOLEAN IsHighSpeed(PVOID context) {
    auto* self = static_cast<Impl*>(context);
    std::lock_guard g(self->mu_);
    return self->HighSpeed() ? TRUE : FALSE;
  }

  NTSTATUS Pnp(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Starts from the status the IRP arrived with, so a request not handled here completes
    // unchanged, as PnP expects of a bus driver.
    NTSTATUS status = irp->IoStatus.Status;
    switch (stack->MinorFunction) {
      case IRP_MN_QUERY_INTERFACE: {
        auto& q = stack->Parameters.QueryInterface;
        if (q.InterfaceType == nullptr || !IsEqualGUID(*q.InterfaceType, USB_BUS_INTERFACE_USBDI_GUID)) break;
        // A version 0 caller may have a buffer that ends before the field version 1 added, so the
        // size asked for depends on the version.
        USHORT needed = q.Version == USB_BUSIF_USBDI_VERSION_0 ? sizeof(USB_BUS_INTERFACE_USBDI_V0)
                                                              : sizeof(USB_BUS_INTERFACE_USBDI_V1);
        if (q.Version > USB_BUSIF_USBDI_VERSION_1 || q.Size < needed || q.Interface == nullptr) {
          status = STATUS_NOT_SUPPORTED;
          break;
        }
        // Version 1 begins with the fields of version 0, so one view fills both. The added member
        // is written only for version 1, as it would lie past the end of a version 0 buffer.
        auto* bus = reinterpret_cast<PUSB_BUS_INTERFACE_USBDI_V1>(q.Interface);
        bus->Size = needed;
        bus->Version = q.Version;
        bus->BusContext = this;
        bus->InterfaceReference = &Impl::BusReference;
        bus->InterfaceDereference = &Impl::BusDereference;
        bus->GetUSBDIVersion = &Impl::GetVersion;
        bus->QueryBusTime = &Impl::QueryBusTime;
        bus->SubmitIsoOutUrb = &Impl::SubmitIsoOut;
        bus->QueryBusInformation = &Impl::QueryBusInformation;
        if (q.Version >= USB_BUSIF_USBDI_VERSION_1) bus->IsDeviceHighSpeed = &Impl::IsHighSpeed;
        // The interface is handed out with one reference already taken; the client gives it back
        // through InterfaceDereference.
        BusReference(this);
        status = STATUS_SUCCESS;
        break;
      }
      case IRP_MN_QUERY_CAPABILITIES: {
        PDEVICE_CAPABILITIES caps = stack->Parameters.DeviceCapabilities.Capabilities;
        if (caps != nullptr) {
          caps->Removable = 1;
          caps->SurpriseRemovalOK = 1;
          caps->DeviceD2 = 1;
        }
        status = STATUS_SUCCESS;
        break;
      }
      // These are only acknowledged. Removal does not delete the device object, which stays for
      // the next Plug until the destructor deletes it.
      case IRP_MN_START_DEVICE:
      case IRP_MN_SURPRISE_REMOVAL:
      case IRP_MN_REMOVE_DEVICE:
      case 0x01:  // QUERY_REMOVE_DEVICE
      case 0x03:  // CANCEL_REMOVE_DEVICE
      case 0x04:  // STOP_DEVICE
      case 0x05:  // QUERY_STOP_DEVICE
      case 0x06:  // CANCEL_STOP_DEVICE
        status = STATUS_SUCCESS;
        break;
      default:
        break;
    }
    // Information is passed on because CompleteNow would otherwise reset it to 0.
    return CompleteNow(irp, status, irp->IoStatus.Information);
  }

  void Disconnect() {
    {
      // The two locks are taken one after the other and not nested, since mu_ inside modelMu_
      // would break the lock order. The model is detached first. The `model` pointer itself is
      // kept and jobs may still use it, so the device model has to stay alive until another is
      // plugged in or the controller is gone.
      std::lock_guard m(modelMu_);
      if (model) model->Attach(nullptr);
    }
    std::lock_guard g(mu_);
    connected = false;
    FailAllLocked(STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE);
    if (idleIrp != nullptr && IoSetCancelRoutine(idleIrp, nullptr) != nullptr) {
      QueueCompletion(idleIrp, STATUS_DEVICE_NOT_CONNECTED);
    }
    idleIrp = nullptr;
  }
};

namespace {

// The device extension holds just this one pointer, which Plug writes after creating the device.
HostController::Impl* ImplOf(PDEVICE_OBJECT device) {
  return *static_cast<HostController::Impl**>(device->DeviceExtension);
}

NTSTATUS DispatchInternal(PDEVICE_OBJECT device, PIRP irp) { return ImplOf(device)->InternalControl(irp); }
NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) { return ImplOf(device)->Pnp(irp); }
NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == DevicePowerState) {
    PoSetPowerState(device, DevicePowerState, stack->Parameters.Power.State);
  }
  // Lets the power manager send the next power IRP. It has to be called while this driver still
  // owns the current one, so before it is completed.
  PoStartNextPowerIrp(irp);
  NTSTATUS status = stack->MinorFunction == IRP_MN_SET_POWER || stack->MinorFunction == 0x03 /* QUERY_POWER */
                        ? STATUS_SUCCESS
                        : irp->IoStatus.Status;
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}
NTSTATUS DispatchCreateClose(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

// Four upper-case digits with leading zeros, as hardware ids need them: 0x1A2 becomes 01A2. Bits
// above the lowest 16 are dropped.
std::u16string Hex4(unsigned v) {
  const char16_t* digits = u"0123456789ABCDEF";
  std::u16string s;
  for (int shift = 12; shift >= 0; shift -= 4) s.push_back(digits[(v >> shift) & 0xF]);
  return s;
}

}  // namespace

HostController::HostController(HostControllerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  Impl* i = impl_.get();
  i->worker = std::thread([i] { i->WorkerLoop(); });
  i->completer = std::thread([i] { i->CompletionLoop(); });
  // Gives the clock a way to wait until both threads have worked off their queues.
  i->quiescer = clock::AddQuiescer([i] { i->Quiesce(); });
  i->processedUpTo = i->CurrentFrame() - 1;
}

HostController::~HostController() {
  Impl* i = impl_.get();
  // The order of shutdown matters. Unplugging fails what is in flight, ticks are stopped, the
  // queues run dry so each IRP gets back to its client, and only then do the threads end. The
  // device and driver objects go last, because completions may still need them.
  if (Connected()) Unplug();
  clock::RemoveQuiescer(i->quiescer);
  clock::TimerId tick;
  {
    std::lock_guard g(i->mu_);
    tick = i->tickScheduled ? i->tickId : 0;
    // Claims that a tick is booked when none is, which makes ScheduleTickLocked return early. The
    // timer is cancelled after mu_ is released, as Tick takes that lock too.
    i->tickScheduled = true;  // no new tick from here on
  }
  if (tick != 0) clock::Cancel(tick);
  i->Quiesce();
  {
    std::lock_guard g(i->qmu_);
    i->stopping = true;
  }
  i->qcv_.notify_all();
  i->worker.join();
  i->completer.join();
  // An idle callback may still be running client code, so its thread is waited for before the
  // device is deleted.
  for (auto& t : i->idleThreads) t.join();
  if (i->pdo != nullptr) IoDeleteDevice(i->pdo);
  if (i->driver != nullptr) km::io::test::UnloadDriver(i->driver);
}

PDEVICE_OBJECT HostController::Plug(DeviceModel* model) {
  Impl* i = impl_.get();
  // Unplugging first fails the transfers of the old device, so no pipe retired below still has one
  // in flight.
  if (Connected()) Unplug();
  {
    // A device plugged in (again) starts unconfigured, as after enumeration.
    std::lock_guard g(i->mu_);
    for (auto& [key, p] : i->pipes) i->retiredPipes.push_back(std::move(p));
    i->pipes.clear();
    i->configurationValue = 0;
    i->alternates.clear();
  }
  {
    std::lock_guard g(i->modelMu_);
    i->model = model;
    model->BusReset();
  }
  // Read before `connected` is set, so no client URB can reach the device while the host is still
  // getting to know it.
  i->ReadDescriptors();
  std::uint16_t vid = 0, pid = 0, rev = 0;
  // Vendor, product and release are in bytes 8 to 13, low byte first. With a shorter descriptor
  // they stay 0.
  if (i->deviceDescriptor.size() >= 14) {
    vid = static_cast<std::uint16_t>(i->deviceDescriptor[8] | i->deviceDescriptor[9] << 8);
    pid = static_cast<std::uint16_t>(i->deviceDescriptor[10] | i->deviceDescriptor[11] << 8);
    rev = static_cast<std::uint16_t>(i->deviceDescriptor[12] | i->deviceDescriptor[13] << 8);
  }
  // The device object is made once and used again when a device is plugged later, so pointers to
  // it stay good over unplug and replug. Its ids are those of the first device.
  if (i->pdo == nullptr) {
    i->driver = km::io::test::CreateDriverObject(u"usbhub");
    i->driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = DispatchInternal;
    i->driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    i->driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    i->driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreateClose;
    i->driver->MajorFunction[IRP_MJ_CLOSE] = DispatchCreateClose;
    NTSTATUS s = IoCreateDevice(i->driver, sizeof(Impl*), nullptr, FILE_DEVICE_USB, FILE_AUTOGENERATED_DEVICE_NAME,
                                FALSE, &i->pdo);
    if (!NT_SUCCESS(s)) Stop("USB host controller", "IoCreateDevice failed for the physical device object");
    *static_cast<Impl**>(i->pdo->DeviceExtension) = i;
    // IoCreateDevice leaves this flag set, and outside DriverEntry the driver has to clear it
    // itself; until then the I/O manager lets nobody attach or open.
    i->pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    km::io::test::PhysicalDeviceInfo info;
    std::u16string id = u"USB\\VID_" + Hex4(vid) + u"&PID_" + Hex4(pid);
    // The default path is replaced by one built from the device's ids. A path set in the options
    // is kept as given.
    info.instancePath = i->options.instancePath == u"USB\\VID_0000&PID_0000\\1" ? id + u"\\1" : i->options.instancePath;
    info.hardwareIds = {id + u"&REV_" + Hex4(rev), id};
    info.compatibleIds = {u"USB\\Class_01&SubClass_01", u"USB\\Class_01"};
    info.description = u"USB Audio Device";
    km::io::test::MakePhysicalDevice(i->pdo, info);
  }
  {
    // The model gets its way to call back only after the device object exists and the descriptors
    // are read.
    std::lock_guard g(i->modelMu_);
    model->Attach(i);
  }
  std::lock_guard g(i->mu_);
  i->connected = true;
  return i->pdo;
}

void HostController::Unplug() { impl_->Disconnect(); }

bool HostController::Connected() const {
  std::lock_guard g(impl_->mu_);
  return impl_->connected;
}

PDEVICE_OBJECT HostController::Pdo() const { return impl_->pdo; }
ULONG HostController::CurrentFrame() const { return impl_->CurrentFrame(); }

void HostController::SetImmediateControlCompletion(bool immediate) {
  std::lock_guard g(impl_->mu_);
  impl_->options.immediateControlCompletion = immediate;
}

// Faults are tried in the order they were added, so a broad one added early hides a narrower one
// behind it until it is used up.
void HostController::InjectFault(const Fault& fault) {
  std::lock_guard g(impl_->mu_);
  impl_->faults.push_back(fault);
}

// Affects later URBs only. Transfers already held, delayed or marked with packet statuses keep
// what they were given.
void HostController::ClearFaults() {
  std::lock_guard g(impl_->mu_);
  impl_->faults.clear();
  impl_->packetFaults.clear();
  impl_->portStatusFaults = 0;
  impl_->failBusTime = false;
}

// Takes hold when a transfer is scheduled, so those already in flight are not touched. A negative
// number of transfers means no limit.
void HostController::InjectPacketStatus(std::uint8_t endpoint, ULONG packetIndex, USBD_STATUS status, int transfers) {
  std::lock_guard g(impl_->mu_);
  impl_->packetFaults.push_back({endpoint, packetIndex, status, transfers});
}

void HostController::FailPortStatus(NTSTATUS status, int count) {
  std::lock_guard g(impl_->mu_);
  impl_->portStatusFault = status;
  impl_->portStatusFaults = count;
}

void HostController::FailQueryBusTime(bool fail) {
  std::lock_guard g(impl_->mu_);
  impl_->failBusTime = fail;
}

std::size_t HostController::InFlight(std::uint8_t endpoint) const {
  std::lock_guard g(impl_->mu_);
  std::size_t n = 0;
  // Endpoint 0 stands for everything without a pipe, so selections and pipe resets count there
  // next to control requests. Transfers waiting out a delay are counted, those already queued for
  // completion are not.
  for (auto& [irp, t] : impl_->transfers) n += (t->pipe ? t->pipe->address : 0) == endpoint ? 1 : 0;
  return n;
}

std::size_t HostController::InFlightTotal() const {
  std::lock_guard g(impl_->mu_);
  return impl_->transfers.size();
}

std::vector<UrbRecord> HostController::Urbs() const {
  std::lock_guard g(impl_->mu_);
  return impl_->log;
}

void HostController::ClearUrbLog() {
  std::lock_guard g(impl_->mu_);
  impl_->log.clear();
}

int HostController::PortResets() const {
  std::lock_guard g(impl_->mu_);
  return impl_->resets;
}

int HostController::PortCycles() const {
  std::lock_guard g(impl_->mu_);
  return impl_->cycles;
}

int HostController::BusInterfaceReferences() const {
  std::lock_guard g(impl_->mu_);
  return impl_->busRefs;
}

bool HostController::IdleRequestPending() const {
  std::lock_guard g(impl_->mu_);
  return impl_->idleIrp != nullptr;
}

// Starts the client's idle callback and returns true once it is started, not when it is done. It
// returns false without a pending request or a callback.
bool HostController::InvokeIdleCallback() {
  USB_IDLE_CALLBACK_INFO info{};
  {
    std::lock_guard g(impl_->mu_);
    if (impl_->idleIrp == nullptr) return false;
    auto* p = static_cast<PUSB_IDLE_CALLBACK_INFO>(IoGetCurrentIrpStackLocation(impl_->idleIrp)->Parameters.Others.Argument1);
    // Copied under mu_, because the request may end and take its memory with it before the
    // callback runs.
    info = *p;
  }
  if (info.IdleCallback == nullptr) return false;
  // Runs on a thread of its own and without mu_, so the callback can send requests to this
  // controller. The destructor joins the thread.
  impl_->idleThreads.emplace_back([info] { info.IdleCallback(info.IdleContext); });
  return true;
}

bool HostController::CompleteIdleRequest(NTSTATUS status) {
  std::lock_guard g(impl_->mu_);
  PIRP irp = impl_->idleIrp;
  // A null result means the cancel routine is already under way and will end the request. idleIrp
  // must then stay set, because that is how CancelRoutine recognises it.
  if (irp == nullptr || IoSetCancelRoutine(irp, nullptr) == nullptr) return false;
  impl_->idleIrp = nullptr;
  impl_->QueueCompletion(irp, status);
  return true;
}

void HostController::Quiesce() { impl_->Quiesce(); }

}  // namespace platform::usb
