// IRPs through a two-driver stack: completion routines, pending, cancel, reuse, the
// verifier's IRP rules, work items and power requests.
#include "io_fixture.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace iotest;

namespace {

// A copy of what the completion routine saw, so that a test can check it after the IRP has been
// reused or freed.
struct Seen {
  int calls = 0;
  NTSTATUS status = 0;
  BOOLEAN pendingReturned = FALSE;
  PDEVICE_OBJECT device = nullptr;
  ULONG_PTR information = 0;
};

// Returning STATUS_MORE_PROCESSING_REQUIRED ends completion here and gives the IRP back to the
// test, which may then read it and must free it or reuse it. With STATUS_CONTINUE_COMPLETION the
// completion would run on to the I/O manager, which is a stop for a driver-allocated IRP.
NTSTATUS RecordAndStop(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
  auto* seen = static_cast<Seen*>(context);
  ++seen->calls;
  seen->status = irp->IoStatus.Status;
  seen->pendingReturned = irp->PendingReturned;
  seen->device = device;
  seen->information = irp->IoStatus.Information;
  return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

class IrpStack : public Stack {};

// The lower driver completes at once, pends and completes later from another thread,
// or fails; the upper driver's completion routine sees each outcome.
TEST_F(IrpStack, UpperCompletionRoutineSeesEachOutcomeOfTheLowerDriver) {
  struct Case {
    const char* name;
    NTSTATUS final;
    bool pend;
  } cases[] = {
      {"completes", STATUS_SUCCESS, false},
      {"pends", STATUS_SUCCESS, true},
      {"fails", STATUS_DEVICE_NOT_CONNECTED, false},
      {"pends then fails", STATUS_IO_TIMEOUT, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled by the lower driver's script in the pending cases, so that the test can complete the
    // request itself later.
    PIRP held = nullptr;
    g_lower = [&](PDEVICE_OBJECT, PIRP irp) -> NTSTATUS {
      irp->IoStatus.Information = 7;
      if (c.pend) {
        // The mark is made before the dispatch returns STATUS_PENDING. The upper driver skipped
        // its location, so the mark lands on the one holding RecordAndStop, and the routine sees
        // PendingReturned as TRUE.
        IoMarkIrpPending(irp);
        held = irp;
        return STATUS_PENDING;
      }
      irp->IoStatus.Status = c.final;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      return c.final;
    };
    // StackSize is 2, one location for each driver. The allocating test has none of its own, which
    // is why its routine is called with a null device.
    PIRP irp = IoAllocateIrp(fdo_->StackSize, FALSE);
    ASSERT_NE(irp, nullptr);
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    Seen seen;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    IoSetCompletionRoutine(irp, RecordAndStop, &seen, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(fdo_, irp);
    if (c.pend) {
      EXPECT_EQ(status, STATUS_PENDING);
      EXPECT_EQ(seen.calls, 0);
      // Completion runs the routine on this other thread. Joining at once means that the checks on
      // seen below start only after it has finished.
      std::thread([&] {
        held->IoStatus.Status = c.final;
        IoCompleteRequest(held, IO_NO_INCREMENT);
      }).join();
    } else {
      EXPECT_EQ(status, c.final);
    }
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.status, c.final);
    EXPECT_EQ(seen.information, 7u);
    EXPECT_EQ(seen.pendingReturned, c.pend ? TRUE : FALSE);
    EXPECT_EQ(seen.device, nullptr);  // the allocator's own location has no device
    IoFreeIrp(irp);
  }
}

TEST_F(IrpStack, CompletionRoutineFlagsSelectWhichOutcomesInvokeIt) {
  // The first three fields are the flags given to IoSetCompletionRoutine. In the second row only
  // onError is set and the request succeeds, so the routine is passed over and the count stays 0;
  // the third row has the same flags and a failing status, so the count becomes 1.
  struct Case {
    bool onSuccess, onError, onCancel;
    NTSTATUS final;
    bool cancel;
    bool invoked;
  } cases[] = {
      {true, false, false, STATUS_SUCCESS, false, true},
      {false, true, false, STATUS_SUCCESS, false, false},
      {false, true, false, STATUS_UNSUCCESSFUL, false, true},
      {true, false, false, STATUS_UNSUCCESSFUL, false, false},
      {false, false, true, STATUS_CANCELLED, true, true},
  };
  // A function driver in the middle registers the routine, so a routine that is not
  // invoked lets the completion run on to the I/O manager's own request.
  for (const auto& c : cases) {
    Seen seen;
    // The location is copied, not skipped, because the routine is stored in the next location
    // down. After a skip it would overwrite what the caller had stored in the shared one.
    g_upper = [&](PDEVICE_OBJECT d, PIRP irp) {
      IoCopyCurrentIrpStackLocationToNext(irp);
      IoSetCompletionRoutine(
          irp,
          [](PDEVICE_OBJECT, PIRP i, PVOID ctx) -> NTSTATUS {
            ++static_cast<Seen*>(ctx)->calls;
            // A routine that lets completion continue has to carry the pending mark up to its own
            // driver's location, or the mark made below would be lost there.
            if (i->PendingReturned) IoMarkIrpPending(i);
            return STATUS_CONTINUE_COMPLETION;
          },
          &seen, c.onSuccess, c.onError, c.onCancel);
      return IoCallDriver(*static_cast<PDEVICE_OBJECT*>(d->DeviceExtension), irp);
    };
    g_lower = [&](PDEVICE_OBJECT, PIRP irp) {
      // The cancel flag of the routine is matched against Irp->Cancel, not against the status. In
      // the last row the success and error flags are both off, so only this field can cause the
      // call.
      if (c.cancel) irp->Cancel = TRUE;
      irp->IoStatus.Status = c.final;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      return c.final;
    };
    auto r = io::SendPnp(fdo_, IRP_MN_QUERY_CAPABILITIES);
    EXPECT_EQ(r.status, c.final);
    EXPECT_EQ(seen.calls, c.invoked ? 1 : 0);
  }
}

TEST_F(IrpStack, CancelOfAPendedIrpRunsItsCancelRoutine) {
  PIRP held = nullptr;
  // The cancel routine is a plain function pointer and cannot capture, so its counter is static.
  // It is set back to 0 in case the test runs more than once in a process.
  static std::atomic<int> cancels{0};
  cancels = 0;
  g_lower = [&](PDEVICE_OBJECT, PIRP irp) -> NTSTATUS {
    IoMarkIrpPending(irp);
    held = irp;
    IoSetCancelRoutine(irp, [](PDEVICE_OBJECT, PIRP i) {
      ++cancels;
      // A cancel routine is entered with the cancel spin lock held. It releases the lock, back to
      // the IRQL saved in the IRP, before completing, since completion calls other drivers'
      // routines.
      IoReleaseCancelSpinLock(i->CancelIrql);
      i->IoStatus.Status = STATUS_CANCELLED;
      i->IoStatus.Information = 0;
      IoCompleteRequest(i, IO_NO_INCREMENT);
    });
    return STATUS_PENDING;
  };
  PIRP irp = IoAllocateIrp(fdo_->StackSize, FALSE);
  Seen seen;
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  IoSetCompletionRoutine(irp, RecordAndStop, &seen, TRUE, TRUE, TRUE);
  EXPECT_EQ(IoCallDriver(fdo_, irp), STATUS_PENDING);
  // TRUE means that a cancel routine was found and called. It runs inside this call and completes
  // the IRP, so the counts can be checked at once without waiting.
  EXPECT_TRUE(IoCancelIrp(irp));
  EXPECT_EQ(cancels.load(), 1);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.status, STATUS_CANCELLED);
  // The IRP is still valid here because RecordAndStop kept it from completing any further.
  EXPECT_TRUE(irp->Cancel);
  // Cancelling again finds no routine.
  EXPECT_FALSE(IoCancelIrp(irp));
  IoFreeIrp(irp);
}

TEST_F(IrpStack, CancelWithoutACancelRoutineOnlyMarksTheIrp) {
  PIRP held = nullptr;
  g_lower = [&](PDEVICE_OBJECT, PIRP irp) -> NTSTATUS {
    IoMarkIrpPending(irp);
    held = irp;
    return STATUS_PENDING;
  };
  PIRP irp = IoAllocateIrp(fdo_->StackSize, FALSE);
  Seen seen;
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  IoSetCompletionRoutine(irp, RecordAndStop, &seen, TRUE, TRUE, TRUE);
  EXPECT_EQ(IoCallDriver(fdo_, irp), STATUS_PENDING);
  // With no cancel routine set, the call returns FALSE and only sets Irp->Cancel. The lower driver
  // still owns the request and has to complete it, which the test does for it through held.
  EXPECT_FALSE(IoCancelIrp(irp));
  EXPECT_TRUE(held->Cancel);
  held->IoStatus.Status = STATUS_CANCELLED;
  IoCompleteRequest(held, IO_NO_INCREMENT);
  EXPECT_EQ(seen.status, STATUS_CANCELLED);
  IoFreeIrp(irp);
}

// With no script set, the bus device completes each request at once. RecordAndStop then hands the
// IRP back, and that is what makes it legal to reuse it straight after IoCallDriver.
TEST_F(IrpStack, ReusedIrpStartsAfreshWithTheGivenStatus) {
  PIRP irp = IoAllocateIrp(fdo_->StackSize, FALSE);
  Seen seen;
  for (int round = 0; round < 3; ++round) {
    // The major function and the routine are set again in each round, as IoReuseIrp returns the
    // IRP to its freshly allocated state.
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    IoSetCompletionRoutine(irp, RecordAndStop, &seen, TRUE, TRUE, TRUE);
    IoCallDriver(fdo_, irp);
    IoReuseIrp(irp, STATUS_NOT_SUPPORTED);
    EXPECT_EQ(irp->IoStatus.Status, STATUS_NOT_SUPPORTED);
    // CurrentLocation counts down as the IRP is passed on. One above StackCount means that no
    // driver has a location yet: 3 for this IRP of two locations.
    EXPECT_EQ(irp->CurrentLocation, irp->StackCount + 1);
    EXPECT_FALSE(irp->Cancel);
  }
  EXPECT_EQ(seen.calls, 3);
  IoFreeIrp(irp);
}

// StopRule runs the call and gives the rule text of the stop it raised, or an empty string if
// there was none. Each block takes its IRP back after the stop and frees it, so the leak checks of
// TearDown still hold.
TEST_F(IrpStack, VerifierStopsOnBrokenIrpRules) {
  // Completing the same IRP twice.
  g_lower = [](PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // The first completion ended in RecordAndStop and the IRP has not been freed, so this second
    // call works on a live IRP and meets the verifier's rule.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
  };
  {
    PIRP irp = IoAllocateIrp(fdo_->StackSize, FALSE);
    Seen seen;
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_READ;
    IoSetCompletionRoutine(irp, RecordAndStop, &seen, TRUE, TRUE, TRUE);
    EXPECT_EQ(StopRule([&] { IoCallDriver(fdo_, irp); }), "IRP completed twice");
    IoFreeIrp(irp);
  }
  // Returning STATUS_PENDING without IoMarkIrpPending.
  PIRP held = nullptr;
  // The script keeps the IRP and returns STATUS_PENDING without a mark. The test needs held to
  // complete the request afterwards.
  g_lower = [&](PDEVICE_OBJECT, PIRP irp) {
    held = irp;
    return STATUS_PENDING;
  };
  {
    PIRP irp = IoAllocateIrp(fdo_->StackSize, FALSE);
    Seen seen;
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_READ;
    IoSetCompletionRoutine(irp, RecordAndStop, &seen, TRUE, TRUE, TRUE);
    // Nothing was passed down, so nothing can mark the location later: the fault is
    // reported on return, even for an IRP the driver never completes.
    EXPECT_EQ(StopRule([&] { IoCallDriver(fdo_, irp); }), "STATUS_PENDING without IoMarkIrpPending");
    // Freeing it while the lower driver still owns it.
    EXPECT_EQ(StopRule([&] { IoFreeIrp(irp); }), "IRP freed while owned by a driver");
    // The lower driver may still complete the IRP after the stops above. The missing mark was
    // already reported when the dispatch returned, so completion passes without a second stop, and
    // the IRP can then be freed once.
    held->IoStatus.Status = STATUS_SUCCESS;
    EXPECT_EQ(StopRule([&] { IoCompleteRequest(held, IO_NO_INCREMENT); }), "") << "reported once";
    EXPECT_EQ(seen.calls, 1);
    IoFreeIrp(irp);
    EXPECT_EQ(StopRule([&] { IoFreeIrp(irp); }), "free of an unknown IRP");
  }
  // A driver-allocated IRP whose last routine lets completion run on.
  g_lower = nullptr;
  {
    // No completion routine is set, so nothing halts completion at the allocator. The IRP stays
    // the test's own even after the stop, and it is freed below.
    PIRP irp = IoAllocateIrp(fdo_->StackSize, FALSE);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_READ;
    EXPECT_EQ(StopRule([&] { IoCallDriver(fdo_, irp); }), "driver IRP completed to the I/O manager");
    IoFreeIrp(irp);
  }
}

// The pending rule as Windows checks it: a location whose dispatch returned
// STATUS_PENDING must be marked by the time completion passes it, whether the lower
// driver completes before or after the dispatch returns; marking pending and then
// returning another status is a stop of its own.
TEST_F(IrpStack, PendingRuleIsCheckedWhenCompletionPassesTheLocation) {
  // How the function driver treats the request: forward it with a routine that repeats the pending
  // mark, give up its location, or forward it with a routine that leaves the mark out.
  enum class Upper { ForwardsAndMarksInRoutine, Skips, ForgetsToMarkInRoutine };
  // What the bus driver does: whether it marks the IRP, whether it completes it inside the
  // dispatch or leaves it in held, and which status it returns. Only PendsCompletesLater and
  // UnmarkedKeeps leave something in held.
  enum class Lower { PendsCompletesLater, PendsCompletesAtOnce, UnmarkedCompletesAtOnce, UnmarkedKeeps, MarksReturnsSuccess };
  struct Case {
    const char* name;
    Upper upper;
    Lower lower;
    // An empty string expects no stop. In stopOnCompletion a null pointer differs from an empty
    // string: null means the IRP was already completed during the call, so there is nothing left
    // to complete.
    const char* stopOnCall;
    const char* stopOnCompletion;  // when the test completes the held IRP
  } const cases[] = {
      {"standard forwarding, completed later", Upper::ForwardsAndMarksInRoutine, Lower::PendsCompletesLater, "", ""},
      {"standard forwarding, completed at once", Upper::ForwardsAndMarksInRoutine, Lower::PendsCompletesAtOnce, "",
       nullptr},
      {"skipped location, completed later", Upper::Skips, Lower::PendsCompletesLater, "", ""},
      {"routine forgets the mark, completed later", Upper::ForgetsToMarkInRoutine, Lower::PendsCompletesLater, "",
       "STATUS_PENDING without IoMarkIrpPending"},
      {"routine forgets the mark, completed at once", Upper::ForgetsToMarkInRoutine, Lower::PendsCompletesAtOnce,
       "STATUS_PENDING without IoMarkIrpPending", nullptr},
      {"pending returned unmarked, completed at once", Upper::Skips, Lower::UnmarkedCompletesAtOnce,
       "STATUS_PENDING without IoMarkIrpPending", nullptr},
      {"pending returned unmarked and kept, below a forwarding routine", Upper::ForwardsAndMarksInRoutine,
       Lower::UnmarkedKeeps, "STATUS_PENDING without IoMarkIrpPending", ""},
      {"marked but success returned", Upper::Skips, Lower::MarksReturnsSuccess,
       "IoMarkIrpPending without STATUS_PENDING", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PIRP held = nullptr;
    g_upper = [&](PDEVICE_OBJECT d, PIRP irp) {
      PDEVICE_OBJECT lower = *static_cast<PDEVICE_OBJECT*>(d->DeviceExtension);
      // After a skip both drivers share one location, so the lower driver's mark, or the lack of
      // one, counts for both and no routine is needed.
      if (c.upper == Upper::Skips) {
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(lower, irp);
      }
      IoCopyCurrentIrpStackLocationToNext(irp);
      // The routine cannot capture, so its context pointer serves as a flag. Any non-null value
      // means that the mark is repeated; the IRP is passed just because it is at hand, and the
      // routine never reads through it.
      IoSetCompletionRoutine(
          irp,
          [](PDEVICE_OBJECT, PIRP i, PVOID marks) -> NTSTATUS {
            if (marks && i->PendingReturned) IoMarkIrpPending(i);
            return STATUS_CONTINUE_COMPLETION;
          },
          c.upper == Upper::ForwardsAndMarksInRoutine ? irp : nullptr, TRUE, TRUE, TRUE);
      return IoCallDriver(lower, irp);
    };
    g_lower = [&](PDEVICE_OBJECT, PIRP irp) -> NTSTATUS {
      // Set before the switch so that a held IRP already carries its final status when the test
      // completes it.
      irp->IoStatus.Status = STATUS_SUCCESS;
      switch (c.lower) {
        case Lower::PendsCompletesLater:
          IoMarkIrpPending(irp);
          held = irp;
          return STATUS_PENDING;
        case Lower::PendsCompletesAtOnce:
          // The mark has to come before the completion, because once the IRP is completed its
          // stack location is no longer this driver's to write.
          IoMarkIrpPending(irp);
          IoCompleteRequest(irp, IO_NO_INCREMENT);
          return STATUS_PENDING;
        case Lower::UnmarkedCompletesAtOnce:
          IoCompleteRequest(irp, IO_NO_INCREMENT);
          return STATUS_PENDING;
        case Lower::UnmarkedKeeps:
          held = irp;
          return STATUS_PENDING;
        case Lower::MarksReturnsSuccess:
          IoMarkIrpPending(irp);
          IoCompleteRequest(irp, IO_NO_INCREMENT);
          return STATUS_SUCCESS;
      }
      return STATUS_SUCCESS;
    };
    PIRP irp = IoAllocateIrp(fdo_->StackSize, FALSE);
    Seen seen;
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_READ;
    IoSetCompletionRoutine(irp, RecordAndStop, &seen, TRUE, TRUE, TRUE);
    // When the lower driver completes at once, completion runs inside this call and a forgotten
    // mark stops here. When it holds the IRP, the same omission in the upper routine shows only at
    // the completion below.
    EXPECT_EQ(StopRule([&] { IoCallDriver(fdo_, irp); }), c.stopOnCall);
    if (c.stopOnCompletion) {
      ASSERT_NE(held, nullptr);
      EXPECT_EQ(seen.calls, 0);
      EXPECT_EQ(StopRule([&] { IoCompleteRequest(held, IO_NO_INCREMENT); }), c.stopOnCompletion);
    }
    // The allocator's routine runs once in every row, also in those with a stop, so the IRP is
    // back with the test and can be freed.
    EXPECT_EQ(seen.calls, 1);
    // True only if neither step expects a stop. For the routine that forgets the mark and is
    // completed later, stopOnCall is empty but stopOnCompletion is not, so the row is not clean
    // and PendingReturned is left unchecked.
    const bool clean = !*c.stopOnCall && (!c.stopOnCompletion || !*c.stopOnCompletion);
    if (clean) {
      EXPECT_TRUE(seen.pendingReturned);  // the allocator sees the pending request as pending
    }
    IoFreeIrp(irp);
  }
}

TEST_F(IrpStack, RunningOutOfStackLocationsIsABugCheck) {
  PIRP irp = IoAllocateIrp(1, FALSE);  // one short: the FDO and the PDO need two
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_READ;
  EXPECT_NE(StopRule([&] { IoCallDriver(fdo_, irp); }), "");
  // Puts the IRP back to its unused position before the free: 2 for an IRP with one location, the
  // same relation that IoReuseIrp leaves.
  irp->CurrentLocation = static_cast<CHAR>(irp->StackCount + 1);
  IoFreeIrp(irp);
}

TEST_F(IrpStack, KernelDeviceControlBuildsBuffersAndSignalsItsEvent) {
  // The low two bits of a control code give the transfer method. 0x220013 ends in binary 11, which
  // is 3, METHOD_NEITHER, so no system buffer is made and the write goes straight to portStatus.
  g_lower = [](PDEVICE_OBJECT, PIRP irp) {
    auto* stack = IoGetCurrentIrpStackLocation(irp);
    EXPECT_EQ(stack->MajorFunction, IRP_MJ_INTERNAL_DEVICE_CONTROL);
    EXPECT_EQ(stack->Parameters.DeviceIoControl.IoControlCode, 0x220013u);
    // METHOD_NEITHER: the caller's pointers as they are.
    *static_cast<ULONG*>(irp->UserBuffer) = 3;
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
  };
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  ULONG portStatus = 0;
  // The TRUE argument asks for an internal device control request. The I/O manager owns an IRP
  // built this way and frees it on completion, so the test neither frees it nor touches it after
  // IoCallDriver.
  PIRP irp = IoBuildDeviceIoControlRequest(0x220013, fdo_, nullptr, 0, &portStatus, sizeof portStatus, TRUE, &event,
                                           &iosb);
  ASSERT_NE(irp, nullptr);
  EXPECT_EQ(IoCallDriver(fdo_, irp), STATUS_SUCCESS);
  // The event is read without a wait because the lower driver completes inside IoCallDriver. The
  // status block and the event are both filled in by the time the call returns.
  EXPECT_EQ(KeReadStateEvent(&event), 1);
  EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
  EXPECT_EQ(portStatus, 3u);
}

TEST_F(IrpStack, WorkItemRunsAtPassiveLevelWithTheDeviceReferenced) {
  struct Ctx {
    KEVENT done;
    // No real IRQL has this value, so a routine that never ran cannot pass the check for
    // PASSIVE_LEVEL, which is 0.
    KIRQL irql = 0xFF;
    LONG_PTR refsInside = 0;
    PIO_WORKITEM item = nullptr;
  } ctx;
  KeInitializeEvent(&ctx.done, NotificationEvent, FALSE);
  LONG_PTR refsBefore = io::ReferenceCount(fdo_);
  ctx.item = IoAllocateWorkItem(fdo_);
  ASSERT_NE(ctx.item, nullptr);
  // Queued at DISPATCH_LEVEL, the highest IRQL that IoQueueWorkItem accepts, to show that the
  // routine does not inherit the caller's level.
  km::test::AtIrql(DISPATCH_LEVEL, [&] {
    IoQueueWorkItem(
        ctx.item,
        [](PDEVICE_OBJECT device, PVOID p) {
          auto* c = static_cast<Ctx*>(p);
          c->irql = KeGetCurrentIrql();
          c->refsInside = io::ReferenceCount(device);
          IoFreeWorkItem(c->item);  // a routine may free its own item
          // Signalled last, since the waiting test may go on and read the context as soon as the
          // event is set.
          KeSetEvent(&c->done, IO_NO_INCREMENT, FALSE);
        },
        DelayedWorkQueue, &ctx);
  });
  KeWaitForSingleObject(&ctx.done, Executive, KernelMode, FALSE, nullptr);
  EXPECT_EQ(ctx.irql, PASSIVE_LEVEL);
  EXPECT_EQ(ctx.refsInside, refsBefore + 1);
  // The worker drops its device reference after the routine returns, which is later than the
  // event. Without this drain the count read below could still be refsBefore + 1.
  km::internal::Quiesce();
  EXPECT_EQ(io::ReferenceCount(fdo_), refsBefore);
}

TEST_F(IrpStack, PowerRequestCompletesThroughItsCallback) {
  g_lower = [](PDEVICE_OBJECT, PIRP irp) {
    auto* stack = IoGetCurrentIrpStackLocation(irp);
    EXPECT_EQ(stack->MajorFunction, IRP_MJ_POWER);
    EXPECT_EQ(stack->Parameters.Power.Type, DevicePowerState);
    PoStartNextPowerIrp(irp);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
  };
  struct Ctx {
    int calls = 0;
    UCHAR minor = 0;
    DEVICE_POWER_STATE state = PowerDeviceUnspecified;
    NTSTATUS status = STATUS_PENDING;
    PDEVICE_OBJECT device = nullptr;
  } ctx;
  POWER_STATE ps;
  ps.DeviceState = PowerDeviceD2;
  PIRP irp = nullptr;
  // The request is made at PASSIVE_LEVEL, so it is sent down inside this call and the callback has
  // run before it returns. The result is STATUS_PENDING all the same; the real outcome reaches
  // only the callback.
  NTSTATUS status = PoRequestPowerIrp(
      pdo_, IRP_MN_SET_POWER, ps,
      [](PDEVICE_OBJECT d, UCHAR minor, POWER_STATE s, PVOID p, PIO_STATUS_BLOCK iosb) {
        auto* c = static_cast<Ctx*>(p);
        ++c->calls;
        c->minor = minor;
        c->state = s.DeviceState;
        c->status = iosb->Status;
        c->device = d;
      },
      &ctx, &irp);
  EXPECT_EQ(status, STATUS_PENDING);
  EXPECT_EQ(ctx.calls, 1);
  EXPECT_EQ(ctx.minor, IRP_MN_SET_POWER);
  EXPECT_EQ(ctx.state, PowerDeviceD2);
  EXPECT_EQ(ctx.status, STATUS_SUCCESS);
  // The callback is given the physical device named in the request, although the IRP was sent to
  // the top of the stack.
  EXPECT_EQ(ctx.device, pdo_);
  // Only a PDO may be named.
  EXPECT_EQ(StopRule([&] { PoRequestPowerIrp(fdo_, IRP_MN_SET_POWER, ps, nullptr, nullptr, nullptr); }),
            "power request on a non-PDO");
  POWER_STATE d3;
  d3.DeviceState = PowerDeviceD3;
  // PoSetPowerState records the new state and returns the one it replaces. It sends no IRP, so
  // neither driver's script runs here.
  EXPECT_EQ(PoSetPowerState(fdo_, DevicePowerState, d3).DeviceState, PowerDeviceD0);
  EXPECT_EQ(io::PowerOf(fdo_).device, PowerDeviceD3);
}

// Where a requested power IRP runs: a power-pageable stack is called at PASSIVE_LEVEL,
// on a worker thread when the request was made at DISPATCH_LEVEL; a stack that is not
// pageable is called at once at the caller's IRQL. Either way the requester's callback
// comes once the IRP has completed, and the kernel's drain (what the clock and the
// shut-down check run) waits for a worker's delivery to finish.
TEST_F(IrpStack, RequestedPowerIrpReachesAPageableStackAtPassiveLevel) {
  // Only the first row is both pageable and asked above PASSIVE_LEVEL, the one combination that
  // goes through a worker. The other three are dispatched on the requesting thread at its own
  // IRQL.
  struct Case {
    const char* label;
    bool pageable;
    KIRQL requestIrql;
    KIRQL dispatchIrql;
    bool onWorker;
  } cases[] = {
      {"pageable, asked at DISPATCH_LEVEL", true, DISPATCH_LEVEL, PASSIVE_LEVEL, true},
      {"pageable, asked at PASSIVE_LEVEL", true, PASSIVE_LEVEL, PASSIVE_LEVEL, false},
      {"not pageable, asked at DISPATCH_LEVEL", false, DISPATCH_LEVEL, DISPATCH_LEVEL, false},
      {"not pageable, asked at PASSIVE_LEVEL", false, PASSIVE_LEVEL, PASSIVE_LEVEL, false},
  };
  // A worker may write these fields, so the plain ones are read only after Quiesce has waited for
  // it.
  struct Seen {
    std::atomic<int> dispatches{0};
    KIRQL upperIrql = 0xFF;
    KIRQL lowerIrql = 0xFF;
    std::thread::id upperThread;
    std::atomic<int> callbacks{0};
    NTSTATUS status = STATUS_PENDING;
    DEVICE_POWER_STATE state = PowerDeviceUnspecified;
  };
  // The power callback is a plain function pointer and cannot capture, so it finds the current
  // record through this static. It points at a local of the loop body and is cleared before that
  // local ends.
  static Seen* seen = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Seen s;
    seen = &s;
    // The flag goes on the function device because PoRequestPowerIrp looks at the top of the
    // stack, not at the physical device it is given. It is cleared at the end of the round, so the
    // next row starts without it.
    if (c.pageable) fdo_->Flags |= DO_POWER_PAGABLE;
    g_upper = [](PDEVICE_OBJECT d, PIRP irp) {
      seen->upperIrql = KeGetCurrentIrql();
      seen->upperThread = std::this_thread::get_id();
      ++seen->dispatches;
      // Long enough in real time that a drain that did not wait would see it unfinished.
      if (KeGetCurrentIrql() == PASSIVE_LEVEL) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      PoStartNextPowerIrp(irp);
      IoSkipCurrentIrpStackLocation(irp);
      return PoCallDriver(*static_cast<PDEVICE_OBJECT*>(d->DeviceExtension), irp);
    };
    g_lower = [](PDEVICE_OBJECT, PIRP irp) {
      seen->lowerIrql = KeGetCurrentIrql();
      PoStartNextPowerIrp(irp);
      irp->IoStatus.Status = STATUS_SUCCESS;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      return STATUS_SUCCESS;
    };
    // PoRequestPowerIrp references the top device until its IoCallDriver has returned, on the
    // worker in the queued case. The count must be back to this value after the drain.
    const LONG_PTR refsBefore = io::ReferenceCount(fdo_);
    POWER_STATE d0{};
    d0.DeviceState = PowerDeviceD0;
    NTSTATUS status = STATUS_SUCCESS;
    km::test::AtIrql(c.requestIrql, [&] {
      status = PoRequestPowerIrp(
          pdo_, IRP_MN_SET_POWER, d0,
          [](PDEVICE_OBJECT, UCHAR, POWER_STATE state, PVOID, PIO_STATUS_BLOCK iosb) {
            seen->status = iosb->Status;
            seen->state = state.DeviceState;
            ++seen->callbacks;
          },
          nullptr, nullptr);
    });
    EXPECT_EQ(status, STATUS_PENDING);
    km::internal::Quiesce();
    EXPECT_EQ(s.dispatches.load(), 1);
    EXPECT_EQ(s.upperIrql, c.dispatchIrql);
    EXPECT_EQ(s.lowerIrql, c.dispatchIrql);
    // The left side is true when the upper driver ran on a thread other than the test's, which
    // must match the column onWorker.
    EXPECT_EQ(s.upperThread != std::this_thread::get_id(), c.onWorker);
    EXPECT_EQ(s.callbacks.load(), 1);
    EXPECT_EQ(s.status, STATUS_SUCCESS);
    EXPECT_EQ(s.state, PowerDeviceD0);
    EXPECT_EQ(io::ReferenceCount(fdo_), refsBefore) << "the top of the stack stayed referenced";
    // The requester never frees the power IRP; the system does so once it has completed, and the
    // count shows that none is left.
    EXPECT_EQ(io::Outstanding().irps, before_.irps);
    fdo_->Flags &= ~DO_POWER_PAGABLE;
    g_upper = nullptr;
    seen = nullptr;
  }
}

TEST_F(IrpStack, AttachedDeviceReferencesAndStackShape) {
  // Attaching makes the stack size one more than that of the device below: 1 for the PDO, so 2
  // here.
  EXPECT_EQ(fdo_->StackSize, 2);
  EXPECT_EQ(pdo_->AttachedDevice, fdo_);
  LONG_PTR before = io::ReferenceCount(fdo_);
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo_);
  EXPECT_EQ(top, fdo_);
  EXPECT_EQ(io::ReferenceCount(fdo_), before + 1);
  ObDereferenceObject(top);
  // Both lookups return a device with an added reference that the caller has to drop. This one is
  // counted on the PDO, so the count of the FDO stays as it was.
  PDEVICE_OBJECT base = IoGetDeviceAttachmentBaseRef(fdo_);
  EXPECT_EQ(base, pdo_);
  ObDereferenceObject(base);
  EXPECT_EQ(io::ReferenceCount(fdo_), before);
}

TEST_F(IrpStack, DevicePropertiesAnswerFromThePdoOnly) {
  WCHAR buffer[128];
  ULONG length = 0;
  EXPECT_EQ(IoGetDeviceProperty(pdo_, DevicePropertyHardwareID, 4, buffer, &length), STATUS_BUFFER_TOO_SMALL);
  std::u16string first = u"USB\\VID_1234&PID_5678&REV_0100";
  std::u16string second = u"USB\\VID_1234&PID_5678";
  // The value is a list of strings, each with its terminator, and one more terminator to close the
  // list. With 30 and 21 characters that makes 31 + 22 + 1 = 54, or 108 bytes. The call reports
  // this size even when the buffer is too small.
  EXPECT_EQ(length, (first.size() + 1 + second.size() + 1 + 1) * 2);
  ASSERT_EQ(IoGetDeviceProperty(pdo_, DevicePropertyHardwareID, sizeof buffer, buffer, &length), STATUS_SUCCESS);
  // Building the string from the buffer stops at the first terminator, so only the first ID of the
  // list is compared.
  EXPECT_EQ(std::u16string(buffer), first);
  EXPECT_STOP("bug check 0xCA", IoGetDeviceProperty(fdo_, DevicePropertyHardwareID, sizeof buffer, buffer, &length));

  WCHAR name[] = u"Varen Test";
  EXPECT_EQ(IoSetDevicePropertyData(pdo_, &DEVPKEY_Device_FriendlyName, 0, PLUGPLAY_PROPERTY_PERSISTENT,
                                    DEVPROP_TYPE_STRING, sizeof name, name),
            STATUS_SUCCESS);
  EXPECT_EQ(io::GetDevicePropertyString(pdo_, DEVPKEY_Device_FriendlyName), std::u16string(u"Varen Test"));
  EXPECT_FALSE(io::GetDevicePropertyString(pdo_, DEVPKEY_Device_Manufacturer).has_value());
  ULONG required = 0;
  DEVPROPTYPE type = 0;
  // Two bytes are too few for the string, yet the call still gives its type and full size: 11
  // characters with the terminator, 22 bytes.
  EXPECT_EQ(IoGetDevicePropertyData(pdo_, &DEVPKEY_Device_FriendlyName, 0, 0, 2, buffer, &required, &type),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(required, sizeof name);
  EXPECT_EQ(type, static_cast<DEVPROPTYPE>(DEVPROP_TYPE_STRING));
  // A string whose size leaves out the terminator is refused.
  EXPECT_EQ(IoSetDevicePropertyData(pdo_, &DEVPKEY_Device_Manufacturer, 0, 0, DEVPROP_TYPE_STRING, sizeof name - 2,
                                    name),
            STATUS_INVALID_PARAMETER);
}

// A timer's DPC queues a work item; moving virtual time past the timer also lets the
// work item finish before the clock call returns.
TEST_F(IrpStack, WorkItemQueuedFromATimerDpcSettlesWithTheClock) {
  struct Ctx {
    KTIMER timer;
    KDPC dpc;
    PIO_WORKITEM item;
    std::atomic<int> ran{0};
  } ctx;
  ctx.item = IoAllocateWorkItem(fdo_);
  KeInitializeTimer(&ctx.timer);
  KeInitializeDpc(
      &ctx.dpc,
      [](PKDPC, PVOID p, PVOID, PVOID) {
        auto* c = static_cast<Ctx*>(p);
        // A DPC runs at DISPATCH_LEVEL, where queuing a work item is still allowed. The item
        // itself was allocated beforehand, and the routine only counts, so the same item stays
        // valid until the test frees it.
        IoQueueWorkItem(
            c->item, [](PDEVICE_OBJECT, PVOID q) { ++static_cast<Ctx*>(q)->ran; }, DelayedWorkQueue, c);
      },
      &ctx);
  LARGE_INTEGER due;
  // A negative due time is relative to now and counts in units of 100 ns, so 10 * 10000 units are
  // 10 ms.
  due.QuadPart = -10 * 10000;  // 10 ms
  KeSetTimer(&ctx.timer, due, &ctx.dpc);
  // Moving 20 ms passes the due time of 10 ms, so the DPC runs and queues the item within this
  // call. The count is checked directly after it, with no wait of the test's own.
  platform::clock::Advance(20 * platform::clock::kMillisecond);
  EXPECT_EQ(ctx.ran.load(), 1);
  // Lets the worker finish with the item and its device before the free, as freeing an item that
  // is still queued is a stop.
  km::internal::Quiesce();
  IoFreeWorkItem(ctx.item);
}
