// IRPs: allocation and reuse, IoCallDriver, completion up the stack, pending and
// cancellation, device-control requests built for kernel callers, and what the I/O
// manager does when a request it owns reaches the top of its stack.
#include "io_internal.h"

#include <km/io_test.h>

#include <platform/stop.h>

#include <cstdlib>
#include <unordered_map>

namespace km::io {

namespace {
// Carries each IRP from allocation to release, with an IrpShadow beside it that holds what the
// packet itself has no room for. IofCallDriver moves the IRP one location down and runs the
// dispatch routine; IofCompleteRequest walks back up, runs completion routines, and gives an IRP
// owned by the I/O manager to FinishManagedIrp, which returns its results and frees it. Both
// record pending marks in the shadow, because dispatch and completion may run on different threads
// and either can be the one that sees a broken rule. The request builders and test senders rest on
// this same path.
constexpr CSHORT kIoTypeIrp = 6;

// Guards the g_irps map, not the shadows in it; their pending records have a lock of their own.
std::mutex g_irpMu;
std::unordered_map<PIRP, std::shared_ptr<IrpShadow>> g_irps;
KSPIN_LOCK g_cancelLock = 0;

std::string Where(PIRP irp) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "IRP %p (location %d of %d)", static_cast<void*>(irp), irp->CurrentLocation,
                irp->StackCount);
  return buf;
}
// Prints the IRP as a bare pointer and never reads through it, so it can be called after the IRP
// has been freed.
std::string PendingDetail(PIRP irp, int loc) {
  char buf[200];
  std::snprintf(buf, sizeof buf,
                "IRP %p: the dispatch routine at location %d returned STATUS_PENDING, and the location was not "
                "marked with IoMarkIrpPending by the time completion passed it",
                static_cast<void*>(irp), loc);
  return buf;
}
}  // namespace

Counters& Ledger() {
  static Counters counters;
  return counters;
}

// Returns shared ownership, so the caller's shadow outlives the IRP even if another thread
// completes and frees it meanwhile. A null result means the address is not a live IRP, which is
// how double frees and double completions are noticed.
std::shared_ptr<IrpShadow> ShadowOf(PIRP irp) {
  std::lock_guard lk(g_irpMu);
  auto it = g_irps.find(irp);
  return it == g_irps.end() ? nullptr : it->second;
}

// Allocates the packet and its stack locations as one block, and registers its shadow before the
// pointer is returned. A stack size below one is raised to one. The current process is recorded as
// the requestor, so the IRP must be built in the context of the process it is for.
static PIRP NewIrp(CCHAR stackSize, IrpKind kind, bool managed) {
  if (stackSize < 1) stackSize = 1;
  USHORT size = IoSizeOfIrp(stackSize);
  // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding: 300 bytes
  // become 304.
  auto* irp = static_cast<PIRP>(std::aligned_alloc(16, (size + 15) & ~15u));
  if (!irp) return nullptr;
  IoInitializeIrp(irp, size, stackSize);
  auto shadow = std::make_shared<IrpShadow>();
  shadow->kind = kind;
  shadow->ioManagerOwned = managed;
  shadow->requestor = CurrentProcess();
  {
    std::lock_guard lk(g_irpMu);
    g_irps[irp] = shadow;
  }
  ++Ledger().irps;
  return irp;
}

PIRP AllocateManagedIrp(CCHAR stackSize, IrpKind kind) { return NewIrp(stackSize, kind, true); }

// The map entry goes before the memory does. In the other order another thread could be given the
// same address for a new IRP, and the erase would then remove that one's shadow.
static void ReleaseIrpMemory(PIRP irp) {
  {
    std::lock_guard lk(g_irpMu);
    g_irps.erase(irp);
  }
  irp->Type = 0;
  std::free(irp);
  --Ledger().irps;
}

// What the I/O manager does once a request it owns has been completed by every driver.
static void FinishManagedIrp(PIRP irp, IrpShadow& shadow) {
  // Copied to a local because the status is still needed for the caller's status block after the
  // buffers are gone.
  NTSTATUS status = irp->IoStatus.Status;
  std::string overrun;
  if (irp->Flags & IRP_BUFFERED_IO) {
    // NT_ERROR is true for error codes alone, so a warning such as STATUS_BUFFER_OVERFLOW still
    // gets its partial output copied back.
    if ((irp->Flags & IRP_INPUT_OPERATION) && !NT_ERROR(status)) {
      // Information is the driver's claim of how much it wrote. With a 16-byte output buffer and
      // Information 20, nothing is copied, and the report waits until the request has been cleaned
      // up.
      if (irp->IoStatus.Information > shadow.outputLength) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "Information %llu is larger than the output buffer (%lu bytes)",
                      static_cast<unsigned long long>(irp->IoStatus.Information),
                      static_cast<unsigned long>(shadow.outputLength));
        overrun = buf;
      } else if (irp->IoStatus.Information && shadow.userOutput)
        std::memcpy(shadow.userOutput, irp->AssociatedIrp.SystemBuffer, irp->IoStatus.Information);
    }
    if (irp->Flags & IRP_DEALLOCATE_BUFFER) std::free(irp->AssociatedIrp.SystemBuffer);
    irp->AssociatedIrp.SystemBuffer = nullptr;
  }
  // The MDL is detached first, then unlocked if its pages were locked, and freed last. One built
  // for nonpaged pool has no locked pages to release. IRPs of kind Driver keep theirs.
  if (irp->MdlAddress && shadow.kind != IrpKind::Driver) {
    PMDL mdl = irp->MdlAddress;
    irp->MdlAddress = nullptr;
    if (mdl->MdlFlags & MDL_PAGES_LOCKED) MmUnlockPages(mdl);
    IoFreeMdl(mdl);
  }
  // The caller's status block is filled before the event is set further down, so a thread woken by
  // the event finds the final values in it.
  if (irp->UserIosb) {
    irp->UserIosb->Status = status;
    irp->UserIosb->Information = irp->IoStatus.Information;
  }
  if (shadow.powerCompletion) {
    IO_STATUS_BLOCK iosb = irp->IoStatus;
    shadow.powerCompletion(shadow.powerTarget, shadow.powerMinor, shadow.powerState, shadow.powerContext, &iosb);
  }
  if (shadow.powerTarget) ObDereferenceObject(shadow.powerTarget);
  // Moved out of the shadow so that whatever the callback captured is released with this call,
  // even if someone else still holds the shadow. The callback runs while the IRP is still
  // allocated and may read its status.
  auto onComplete = std::move(shadow.onComplete);
  PKEVENT event = irp->UserEvent;
  if (onComplete) onComplete(irp);
  if (event) KeSetEvent(event, IO_NO_INCREMENT, FALSE);
  ReleaseIrpMemory(irp);
  // Nothing was copied; the request is gone, and the driver's fault is reported.
  if (!overrun.empty()) platform::Stop("buffered I/O overrun", overrun);
}

// Installs the callback before the call, as the IRP may complete inside IoCallDriver. The IRP is
// freed on completion, so the result is copied into the Waiter and the IRP is not touched after
// the call.
SyncResult SendAndWait(PDEVICE_OBJECT target, PIRP irp) {
  struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    SyncResult result{};
  };
  // Shared between this thread and the callback: the completing thread may still be unlocking the
  // mutex when the waiting thread wakes and returns, so the Waiter cannot live on this stack.
  auto waiter = std::make_shared<Waiter>();
  ShadowOf(irp)->onComplete = [waiter](PIRP done) {
    std::lock_guard lk(waiter->mu);
    waiter->result = {done->IoStatus.Status, done->IoStatus.Information};
    waiter->done = true;
    waiter->cv.notify_all();
  };
  NTSTATUS status = IoCallDriver(target, irp);
  std::unique_lock lk(waiter->mu);
  // A status other than STATUS_PENDING says that the IRP has already completed. If it has not, the
  // wait below might never end, so this stops instead.
  if (status != STATUS_PENDING && !waiter->done)
    platform::Stop("dispatch returned without completing",
                   "a dispatch routine returned a status other than STATUS_PENDING without completing the IRP");
  waiter->cv.wait(lk, [&] { return waiter->done; });
  return waiter->result;
}

// The transfer method sits in the low two bits of the control code and decides how the buffers
// travel. On failure the flags and pointers describe just what was obtained, so DiscardManagedIrp
// can release a half-built request.
NTSTATUS SetUpDeviceControl(PIRP irp, KPROCESSOR_MODE mode, ULONG code, const void* in, ULONG inLen, void* out,
                            ULONG outLen, bool internal) {
  auto shadow = ShadowOf(irp);
  irp->RequestorMode = mode;
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = internal ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
  stack->Parameters.DeviceIoControl.IoControlCode = code;
  stack->Parameters.DeviceIoControl.InputBufferLength = inLen;
  stack->Parameters.DeviceIoControl.OutputBufferLength = outLen;
  irp->UserBuffer = out;
  const ULONG method = METHOD_FROM_CTL_CODE(code);
  switch (method) {
    case METHOD_BUFFERED: {
      // One system buffer of the larger of the two lengths; the input is copied in, and
      // on completion the output is copied back from the same buffer.
      ULONG size = inLen > outLen ? inLen : outLen;
      // With 8 bytes in and 32 out the buffer has 32 bytes, and calloc leaves the 24 after the
      // input zero. When both lengths are zero there is no buffer and no flag, so completion has
      // nothing to copy or free.
      if (size) {
        irp->AssociatedIrp.SystemBuffer = std::calloc(1, size);
        if (!irp->AssociatedIrp.SystemBuffer) return STATUS_INSUFFICIENT_RESOURCES;
        if (in && inLen) std::memcpy(irp->AssociatedIrp.SystemBuffer, in, inLen);
        irp->Flags = IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
        // This flag makes FinishManagedIrp copy the output back. The direct methods below leave it
        // out: their system buffer holds input and is merely freed, while the output goes through
        // the MDL.
        if (outLen) irp->Flags |= IRP_INPUT_OPERATION;
      }
      shadow->userOutput = out;
      shadow->outputLength = outLen;
      break;
    }
    case METHOD_IN_DIRECT:
    case METHOD_OUT_DIRECT:
      if (inLen) {
        irp->AssociatedIrp.SystemBuffer = std::calloc(1, inLen);
        if (!irp->AssociatedIrp.SystemBuffer) return STATUS_INSUFFICIENT_RESOURCES;
        if (in) std::memcpy(irp->AssociatedIrp.SystemBuffer, in, inLen);
        irp->Flags = IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
      }
      if (out && outLen) {
        irp->MdlAddress = IoAllocateMdl(out, outLen, FALSE, FALSE, nullptr);
        if (!irp->MdlAddress) return STATUS_INSUFFICIENT_RESOURCES;
        // The access is named from the device's side: for METHOD_IN_DIRECT the device reads the
        // second buffer, for METHOD_OUT_DIRECT it writes to it.
        MmProbeAndLockPages(irp->MdlAddress, mode, method == METHOD_IN_DIRECT ? IoReadAccess : IoWriteAccess);
      }
      break;
    default:
      // METHOD_NEITHER: the raw pointers are passed on, input here and output in UserBuffer, with
      // nothing copied or locked.
      stack->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(in);
      break;
  }
  return STATUS_SUCCESS;
}

// For an IRP that never reached a driver: it releases the same resources as FinishManagedIrp but
// writes no status block, sets no event and calls no callback.
void DiscardManagedIrp(PIRP irp) {
  if (irp->Flags & IRP_DEALLOCATE_BUFFER) std::free(irp->AssociatedIrp.SystemBuffer);
  irp->AssociatedIrp.SystemBuffer = nullptr;
  if (PMDL mdl = irp->MdlAddress) {
    irp->MdlAddress = nullptr;
    if (mdl->MdlFlags & MDL_PAGES_LOCKED) MmUnlockPages(mdl);
    IoFreeMdl(mdl);
  }
  ReleaseIrpMemory(irp);
}

}  // namespace km::io

using namespace km::io;

// Locations count from 1, the lowest driver, up to StackCount, the first to be called. A fresh IRP
// stands one past the top: with StackSize 3, CurrentLocation is 4 and the stack pointer is just
// behind the third entry. Each call moves both down together, and they must stay in step.
VOID IoInitializeIrp(PIRP Irp, USHORT PacketSize, CCHAR StackSize) {
  std::memset(Irp, 0, PacketSize);
  Irp->Type = kIoTypeIrp;
  Irp->Size = PacketSize;
  Irp->StackCount = StackSize;
  Irp->CurrentLocation = static_cast<CHAR>(StackSize + 1);
  Irp->ApcEnvironment = 0;
  InitializeListHead(&Irp->ThreadListEntry);
  Irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(Irp + 1) + StackSize;
}

PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN) {
  km::internal::RequireIrqlAtMost(DISPATCH_LEVEL, "IoAllocateIrp");
  if (ShouldFail("IoAllocateIrp")) return nullptr;
  return NewIrp(StackSize, IrpKind::Driver, false);
}

// The cancel routine as IoSetCancelRoutine leaves it: a cancel on another thread may
// exchange it at any moment (a cancel racing a completion is allowed), so the checks
// read it atomically too.
static PDRIVER_CANCEL CancelRoutineOf(PIRP Irp) {
  return __atomic_load_n(&Irp->CancelRoutine, __ATOMIC_ACQUIRE);
}

// An IRP may be freed only when it stands above its top location, as it does before it is sent or
// in the allocator's own completion routine.
VOID IoFreeIrp(PIRP Irp) {
  km::internal::RequireIrqlAtMost(DISPATCH_LEVEL, "IoFreeIrp");
  auto shadow = ShadowOf(Irp);
  if (!shadow) platform::Stop("free of an unknown IRP", "IoFreeIrp on an IRP that is not allocated (freed twice?)");
  if (Irp->CurrentLocation <= Irp->StackCount)
    platform::Stop("IRP freed while owned by a driver", "IoFreeIrp on " + Where(Irp) + " that a driver still holds");
  if (CancelRoutineOf(Irp)) platform::Stop("IRP freed with a cancel routine", "IoFreeIrp on " + Where(Irp));
  if (shadow->ioManagerOwned)
    platform::Stop("free of an I/O manager IRP", "IoFreeIrp on an IRP that the I/O manager built and frees itself");
  ReleaseIrpMemory(Irp);
}

VOID IoReuseIrp(PIRP Irp, NTSTATUS Iostatus) {
  auto shadow = ShadowOf(Irp);
  if (!shadow) platform::Stop("reuse of an unknown IRP", "IoReuseIrp on an IRP that is not allocated");
  if (Irp->CurrentLocation <= Irp->StackCount)
    platform::Stop("IRP reused while owned by a driver", "IoReuseIrp on " + Where(Irp) + " that a driver still holds");
  if (CancelRoutineOf(Irp)) platform::Stop("IRP reused with a cancel routine", "IoReuseIrp on " + Where(Irp));
  // Initialization clears the whole packet, so the allocation flags are carried across it by hand.
  UCHAR allocationFlags = Irp->AllocationFlags;
  IoInitializeIrp(Irp, Irp->Size, Irp->StackCount);
  Irp->AllocationFlags = allocationFlags;
  Irp->IoStatus.Status = Iostatus;
  // Also starts a new generation, which tells a dispatch routine still returning from the previous
  // use that its records are stale.
  shadow->ResetPending();
  shadow->completed = false;
}

// Sets the mark twice: in the stack location, from which completion derives PendingReturned, and
// in the shadow, which IofCallDriver can still read after the location has been cleared or the IRP
// freed.
VOID IoMarkIrpPending(PIRP Irp) {
  IoGetCurrentIrpStackLocation(Irp)->Control |= SL_PENDING_RETURNED;
  if (auto shadow = ShadowOf(Irp)) {
    int loc = Irp->CurrentLocation;
    std::lock_guard lk(shadow->pendingMu);
    if (loc >= 0 && loc < static_cast<int>(shadow->markedPending.size())) shadow->markedPending[loc] = true;
  }
}

NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  km::internal::RequireIrqlAtMost(DISPATCH_LEVEL, "IoCallDriver");
  auto shadow = ShadowOf(Irp);
  if (!shadow) platform::Stop("call with an unknown IRP", "IoCallDriver with an IRP that is not allocated");
  if (DeviceObject == nullptr || DeviceObject->DeviceObjectExtension == nullptr)
    platform::Stop("invalid device object", "IoCallDriver to something that is not a device object");
  // Going below location 1 means more drivers were called than the IRP has locations. That is
  // caught before the stack pointer moves out of the array.
  Irp->CurrentLocation--;
  if (Irp->CurrentLocation <= 0) KeBugCheckEx(0x35 /* NO_MORE_IRP_STACK_LOCATIONS */, (ULONG_PTR)Irp, 0, 0, 0);
  Irp->Tail.Overlay.CurrentStackLocation--;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  stack->DeviceObject = DeviceObject;
  // Saved now, because the dispatch routine may complete and free the IRP, after which its
  // CurrentLocation can no longer be read.
  int loc = Irp->CurrentLocation;
  unsigned generation;
  {
    std::lock_guard lk(shadow->pendingMu);
    // An IRP can be sent more than once without a reuse, so the records of this location are
    // cleared for the new call. The generation is remembered to recognize a reuse that happens
    // before the dispatch returns.
    generation = shadow->generation;
    shadow->markedPending[loc] = false;
    shadow->returnedPending[loc] = false;
    shadow->passed[loc] = false;
    shadow->markedWhenPassed[loc] = false;
    shadow->pendingBelow[loc] = false;
  }
  PDRIVER_DISPATCH dispatch = DeviceObject->DriverObject->MajorFunction[stack->MajorFunction];
  KIRQL irql = KeGetCurrentIrql();
  NTSTATUS status;
  {
    km::internal::DriverScope scope(DeviceObject->DriverObject);
    // The stack location is read before this call; afterwards the IRP pointer serves only as a
    // number in messages.
    status = dispatch(DeviceObject, Irp);
  }
  if (KeGetCurrentIrql() != irql) platform::Stop("IRQL changed by a dispatch routine", "the IRQL on return differs");
  // The IRP may be complete and gone by now: only the shadow is read.
  bool unmarked = false, unmarkedAtReturn = false, markedButNotPending = false;
  {
    // Example: the driver at location 2 calls the one at location 1, which marks the IRP and
    // returns STATUS_PENDING, so pendingBelow[2] is set. If location 2 then returns STATUS_PENDING
    // unmarked, it is not reported yet; returnedPending[2] is set, and completion decides when it
    // passes location 2. The lock makes this check and that passing happen one after the other.
    std::lock_guard lk(shadow->pendingMu);
    if (shadow->generation != generation) {
      // Completed, and reused by its owner, while the dispatch was still returning (as a
      // driver may once its completion routine has taken the IRP back): the records of
      // this call are gone and belong to the new use now.
    } else if (status == STATUS_PENDING) {
      // The caller's dispatch (one location up) may now return STATUS_PENDING unmarked
      // and mark its location from its completion routine.
      if (loc + 1 < static_cast<int>(shadow->pendingBelow.size())) shadow->pendingBelow[loc + 1] = true;
      // Marked in time is what counts: by the time completion passes this location. A
      // routine that neither marked nor got STATUS_PENDING from below holds the IRP
      // unmarked: nothing can mark it any more, and the fault is certain now (an IRP it
      // never completes would otherwise never be reported).
      if (shadow->passed[loc])
        unmarked = !shadow->markedWhenPassed[loc];
      else if (!shadow->markedPending[loc] && !shadow->pendingBelow[loc])
        unmarkedAtReturn = true;
      else
        shadow->returnedPending[loc] = true;
    } else {
      markedButNotPending = shadow->markedPending[loc];
    }
  }
  // The stops come after the lock is released, so reporting never runs with pendingMu held.
  if (unmarked) platform::Stop("STATUS_PENDING without IoMarkIrpPending", PendingDetail(Irp, loc));
  if (unmarkedAtReturn) {
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "IRP %p: the dispatch routine at location %d returned STATUS_PENDING without IoMarkIrpPending, and "
                  "no driver below it returned STATUS_PENDING",
                  static_cast<void*>(Irp), loc);
    platform::Stop("STATUS_PENDING without IoMarkIrpPending", buf);
  }
  if (markedButNotPending) {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "IRP %p: a dispatch routine marked the IRP pending at location %d and returned 0x%08X instead of "
                  "STATUS_PENDING",
                  static_cast<void*>(Irp), loc, static_cast<unsigned>(status));
    platform::Stop("IoMarkIrpPending without STATUS_PENDING", buf);
  }
  return status;
}

// Walks from the completing driver's location to the top. `stack` is the location being left,
// while CurrentLocation already names the one above it, whose driver set the completion routine
// stored in `stack`. With two locations and completion at 1, the first pass leaves 1 for 2, and
// the second leaves 2 for 3, the place of the IRP's originator.
VOID IofCompleteRequest(PIRP Irp, CCHAR) {
  km::internal::RequireIrqlAtMost(DISPATCH_LEVEL, "IoCompleteRequest");
  auto shadow = ShadowOf(Irp);
  if (!shadow) platform::Stop("IRP completed twice", "IoCompleteRequest on an IRP that is no longer allocated");
  if (Irp->CurrentLocation > Irp->StackCount)
    platform::Stop("IRP completed twice", "IoCompleteRequest on " + Where(Irp) + " that no driver holds");
  if (Irp->IoStatus.Status == STATUS_PENDING)
    platform::Stop("IRP completed with STATUS_PENDING", "IoCompleteRequest on " + Where(Irp));
  if (CancelRoutineOf(Irp))
    platform::Stop("IRP completed with a cancel routine", "IoCompleteRequest on " + Where(Irp) + " whose cancel routine is still set");

  // A location that returned STATUS_PENDING unmarked is reported once completion has
  // run its course, so the IRP is left as consistent as Windows would leave it.
  int unmarkedAt = -1;
  struct Report {
    int& at;
    PIRP irp;
    void operator()() const {
      if (at >= 0) platform::Stop("STATUS_PENDING without IoMarkIrpPending", PendingDetail(irp, at));
    }
  } report{unmarkedAt, Irp};

  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  for (Irp->CurrentLocation++, Irp->Tail.Overlay.CurrentStackLocation++;
       Irp->CurrentLocation <= static_cast<CHAR>(Irp->StackCount + 1);
       stack++, Irp->CurrentLocation++, Irp->Tail.Overlay.CurrentStackLocation++) {
    Irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) ? TRUE : FALSE;
    {
      const int passing = Irp->CurrentLocation - 1;
      std::lock_guard lk(shadow->pendingMu);
      shadow->passed[passing] = true;
      shadow->markedWhenPassed[passing] = Irp->PendingReturned;
      // Keeps the first faulty location found on the way up, which is the lowest one.
      if (shadow->returnedPending[passing] && !Irp->PendingReturned && unmarkedAt < 0) unmarkedAt = passing;
    }
    // Read again on each pass, since a completion routine may have changed the status, and that
    // decides whether the next routine is invoked.
    NTSTATUS st = Irp->IoStatus.Status;
    bool invoke = stack->CompletionRoutine &&
                  ((NT_SUCCESS(st) && (stack->Control & SL_INVOKE_ON_SUCCESS)) ||
                   (!NT_SUCCESS(st) && (stack->Control & SL_INVOKE_ON_ERROR)) ||
                   (Irp->Cancel && (stack->Control & SL_INVOKE_ON_CANCEL)));
    if (invoke) {
      // Routine and context are saved because the location is wiped before the call. The wipe
      // cannot wait until afterwards: the routine may free the IRP.
      PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
      PVOID context = stack->Context;
      std::memset(stack, 0, sizeof(*stack));
      // The routine belongs to the driver above, so it gets that driver's device. Past the top
      // there is no such location, and the originator's routine gets null.
      PDEVICE_OBJECT device = Irp->CurrentLocation == Irp->StackCount + 1
                                  ? nullptr
                                  : IoGetCurrentIrpStackLocation(Irp)->DeviceObject;
      NTSTATUS next;
      {
        km::internal::DriverScope scope(device ? device->DriverObject : km::internal::Current().driver);
        next = routine(device, Irp, context);
      }
      // The routine has taken the IRP back and may already have freed or reused it, so the walk
      // ends without another look at it; the report uses no more than its address.
      if (next == STATUS_MORE_PROCESSING_REQUIRED) {
        report();
        return;
      }
    } else {
      // The mark goes up to the driver above, which returns what IoCallDriver returned.
      if (Irp->PendingReturned && Irp->CurrentLocation <= Irp->StackCount)
        IoGetCurrentIrpStackLocation(Irp)->Control |= SL_PENDING_RETURNED;
      std::memset(stack, 0, sizeof(*stack));
    }
  }
  // Every driver is done with it. Park the location one past the top so that another
  // IoCompleteRequest is caught.
  Irp->CurrentLocation = static_cast<CHAR>(Irp->StackCount + 1);
  // The loop ends one step further, at StackCount + 2, so the stack pointer is set back together
  // with the location.
  Irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(Irp + 1) + Irp->StackCount;
  shadow->completed = true;
  if (!shadow->ioManagerOwned) {
    report();
    platform::Stop("driver IRP completed to the I/O manager",
                   "an IRP from IoAllocateIrp was completed past its last completion routine; the allocator's "
                   "routine must return STATUS_MORE_PROCESSING_REQUIRED");
  }
  FinishManagedIrp(Irp, *shadow);
  report();
}

NTSTATUS IoSetCompletionRoutineEx(PDEVICE_OBJECT, PIRP Irp, PIO_COMPLETION_ROUTINE CompletionRoutine, PVOID Context,
                                  BOOLEAN InvokeOnSuccess, BOOLEAN InvokeOnError, BOOLEAN InvokeOnCancel) {
  if (ShouldFail("IoSetCompletionRoutineEx")) return STATUS_INSUFFICIENT_RESOURCES;
  IoSetCompletionRoutine(Irp, CompletionRoutine, Context, InvokeOnSuccess, InvokeOnError, InvokeOnCancel);
  return STATUS_SUCCESS;
}

VOID IoAcquireCancelSpinLock(PKIRQL Irql) { KeAcquireSpinLock(&g_cancelLock, Irql); }
VOID IoReleaseCancelSpinLock(KIRQL Irql) { KeReleaseSpinLock(&g_cancelLock, Irql); }

// The atomic exchange lets one side win: when a cancel and a completing driver both swap in null,
// one gets the routine and the other gets null. A driver that gets null back for a routine it had
// set knows that the cancel has taken it.
PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine) {
  return reinterpret_cast<PDRIVER_CANCEL>(InterlockedExchangePointer(
      reinterpret_cast<PVOID volatile*>(const_cast<PDRIVER_CANCEL*>(&Irp->CancelRoutine)),
      reinterpret_cast<PVOID>(CancelRoutine)));
}

// Returns TRUE if a cancel routine was called and FALSE if none was set; in the second case the
// Cancel flag stays set for drivers to check.
BOOLEAN IoCancelIrp(PIRP Irp) {
  km::internal::RequireIrqlAtMost(DISPATCH_LEVEL, "IoCancelIrp");
  if (!ShadowOf(Irp)) platform::Stop("cancel of an unknown IRP", "IoCancelIrp on an IRP that is not allocated");
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  Irp->Cancel = TRUE;
  PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
  if (routine) {
    if (Irp->CurrentLocation > Irp->StackCount)
      platform::Stop("cancel routine on an IRP no driver holds", "IoCancelIrp found a cancel routine on " + Where(Irp));
    // Must be stored before the call, because the routine needs this IRQL to release the cancel
    // spin lock.
    Irp->CancelIrql = irql;
    // The routine releases the cancel spin lock itself.
    routine(IoGetCurrentIrpStackLocation(Irp)->DeviceObject, Irp);
    return TRUE;
  }
  IoReleaseCancelSpinLock(irql);
  return FALSE;
}

// Builds the request without sending it. Once the caller passes it to IoCallDriver, completion
// fills the status block, sets the event and frees the IRP, so the caller must not free it and
// must keep both valid until then.
PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                   ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                   BOOLEAN InternalDeviceIoControl, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock) {
  km::internal::RequireIrqlAtMost(PASSIVE_LEVEL, "IoBuildDeviceIoControlRequest");
  if (ShouldFail("IoBuildDeviceIoControlRequest")) return nullptr;
  PIRP irp = NewIrp(DeviceObject->StackSize, IrpKind::DeviceControl, true);
  if (!irp) return nullptr;
  irp->UserIosb = IoStatusBlock;
  irp->UserEvent = Event;
  irp->Tail.Overlay.Thread = PsGetCurrentThread();
  if (!NT_SUCCESS(SetUpDeviceControl(irp, KernelMode, IoControlCode, InputBuffer, InputBufferLength, OutputBuffer,
                                     OutputBufferLength, InternalDeviceIoControl))) {
    DiscardManagedIrp(irp);
    return nullptr;
  }
  return irp;
}

PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer, ULONG Length,
                                  PLARGE_INTEGER StartingOffset, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock) {
  km::internal::RequireIrqlAtMost(PASSIVE_LEVEL, "IoBuildSynchronousFsdRequest");
  PIRP irp = NewIrp(DeviceObject->StackSize, IrpKind::Sync, true);
  if (!irp) return nullptr;
  irp->UserIosb = IoStatusBlock;
  irp->UserEvent = Event;
  irp->UserBuffer = Buffer;
  irp->Tail.Overlay.Thread = PsGetCurrentThread();
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = static_cast<UCHAR>(MajorFunction);
  if (MajorFunction == IRP_MJ_READ || MajorFunction == IRP_MJ_WRITE) {
    // The Read and Write parameters share one layout, so filling Read serves both major functions.
    stack->Parameters.Read.Length = Length;
    if (StartingOffset) stack->Parameters.Read.ByteOffset = *StartingOffset;
    irp->MdlAddress = IoAllocateMdl(Buffer, Length, FALSE, FALSE, nullptr);
    if (irp->MdlAddress) MmBuildMdlForNonPagedPool(irp->MdlAddress);
  }
  return irp;
}

// Without an IRP the question is about the current process. With one it is about the process that
// built it, and a kernel-mode request is never 32-bit.
BOOLEAN IoIs32bitProcess(PIRP Irp) {
  PEPROCESS process = CurrentProcess();
  if (Irp) {
    auto shadow = ShadowOf(Irp);
    process = shadow && shadow->requestor ? shadow->requestor : nullptr;
    if (Irp->RequestorMode == KernelMode) return FALSE;
  }
  return process && process->is32bit ? TRUE : FALSE;
}

// Falls back to the system process when the IRP is unknown or has no recorded requestor.
PEPROCESS IoGetRequestorProcess(PIRP Irp) {
  auto shadow = ShadowOf(Irp);
  return shadow && shadow->requestor ? shadow->requestor : SystemProcess();
}

// ---- Test API ---------------------------------------------------------------------

namespace km::io::test {

// Each counter is loaded by itself, so the figures form a consistent picture only while no other
// thread is allocating or freeing.
IoLedger Outstanding() {
  auto& l = Ledger();
  return {l.irps.load(), l.mdls.load(), l.workItems.load(), l.userMappings.load(), l.pageAllocations.load()};
}

// Sends to the top of the device's stack and holds a reference on that device until the request
// has completed. `setUp` runs last before sending, so it can also replace the file object set
// here.
IoResult SendIrp(PDEVICE_OBJECT device, const std::function<void(PIO_STACK_LOCATION)>& setUp,
                   NTSTATUS initialStatus, PFILE_OBJECT fileObject) {
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(device);
  PIRP irp = AllocateManagedIrp(top->StackSize, IrpKind::Sync);
  if (!irp) {
    ObDereferenceObject(top);
    return {STATUS_INSUFFICIENT_RESOURCES, 0};
  }
  irp->IoStatus.Status = initialStatus;
  irp->Tail.Overlay.Thread = PsGetCurrentThread();
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->FileObject = fileObject;
  setUp(stack);
  auto result = SendAndWait(top, irp);
  ObDereferenceObject(top);
  return {result.status, result.information};
}

// PnP and power requests start as STATUS_NOT_SUPPORTED, so a caller can tell a request that no
// driver handled from one that succeeded.
IoResult SendPnp(PDEVICE_OBJECT device, UCHAR minor) {
  return SendIrp(
      device,
      [&](PIO_STACK_LOCATION s) {
        s->MajorFunction = IRP_MJ_PNP;
        s->MinorFunction = minor;
      },
      STATUS_NOT_SUPPORTED);
}

IoResult SendPower(PDEVICE_OBJECT device, UCHAR minor, POWER_STATE_TYPE type, POWER_STATE state) {
  return SendIrp(
      device,
      [&](PIO_STACK_LOCATION s) {
        s->MajorFunction = IRP_MJ_POWER;
        s->MinorFunction = minor;
        s->Parameters.Power.Type = type;
        s->Parameters.Power.State = state;
        s->Parameters.Power.ShutdownType = PowerActionNone;
      },
      STATUS_NOT_SUPPORTED);
}

IoResult SendDeviceControl(PDEVICE_OBJECT device, ULONG code, const void* in, ULONG inLen, void* out, ULONG outLen,
                             bool internal) {
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(device);
  PIRP irp = AllocateManagedIrp(top->StackSize, IrpKind::DeviceControl);
  if (!irp) {
    ObDereferenceObject(top);
    return {STATUS_INSUFFICIENT_RESOURCES, 0};
  }
  irp->Tail.Overlay.Thread = PsGetCurrentThread();
  // A request that could not be set up is discarded without reaching a driver, and the device
  // reference is returned on this way out as well.
  if (!NT_SUCCESS(SetUpDeviceControl(irp, KernelMode, code, in, inLen, out, outLen, internal))) {
    DiscardManagedIrp(irp);
    ObDereferenceObject(top);
    return {STATUS_INSUFFICIENT_RESOURCES, 0};
  }
  auto result = SendAndWait(top, irp);
  ObDereferenceObject(top);
  return {result.status, result.information};
}

}  // namespace km::io::test
