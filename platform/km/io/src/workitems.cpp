// Work items: routines queued by drivers that run at PASSIVE_LEVEL on the system's
// worker threads, with the device object kept referenced while they run. The same
// threads deliver the power requests of PoRequestPowerIrp that must not reach a
// power-pageable stack at the caller's raised IRQL.
#include "io_internal.h"

#include <platform/clock.h>
#include <platform/stop.h>

#include <chrono>
#include <deque>
#include <thread>

struct _IO_WORKITEM {
  PDEVICE_OBJECT device = nullptr;
  bool queued = false;
  PIO_WORKITEM_ROUTINE routine = nullptr;
  PIO_WORKITEM_ROUTINE_EX routineEx = nullptr;
  PVOID context = nullptr;
};

namespace km::io {
namespace {

class WorkerPool {
 public:
  WorkerPool() {
    for (int i = 0; i < 3; ++i) std::thread([this] {
        km::internal::NormalPriorityThread();
        Run();
      }).detach();
    km::internal::AddDrainer([this] { return Drain(); });
  }

  void Queue(PIO_WORKITEM item) {
    std::lock_guard lk(mu_);
    queue_.push_back({item, nullptr});
    cv_.notify_one();
  }

  // The kernel's own work: runs at PASSIVE_LEVEL on a worker thread.
  void QueueSystemWork(std::function<void()> work) {
    std::lock_guard lk(mu_);
    queue_.push_back({nullptr, std::move(work)});
    cv_.notify_one();
  }

 private:
  struct Entry {
    PIO_WORKITEM item;
    std::function<void()> work;
  };

  void Run() {
    km::internal::Current().role = "worker";
    for (;;) {
      Entry entry;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return !queue_.empty(); });
        entry = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
      }
      if (entry.item)
        RunItem(entry.item);
      else
        km::internal::RunGuarded([&] {
          entry.work();
          km::internal::CheckCallbackReturn(PASSIVE_LEVEL, "system work on a worker thread");
        });
      {
        std::lock_guard lk(mu_);
        --running_;
        // A drain waits for all the work to end, queued and running.
        if (queue_.empty() && running_ == 0) idle_.notify_all();
      }
    }
  }

  void RunItem(PIO_WORKITEM item) {
    PDEVICE_OBJECT device = item->device;
    PIO_WORKITEM_ROUTINE routine = item->routine;
    PIO_WORKITEM_ROUTINE_EX routineEx = item->routineEx;
    PVOID context = item->context;
    // The routine may free or requeue its own work item.
    item->queued = false;
    km::internal::RunGuarded([&] {
      km::internal::DriverScope scope(device->DriverObject);
      if (routineEx)
        routineEx(device, context, item);
      else
        routine(device, context);
      km::internal::CheckCallbackReturn(PASSIVE_LEVEL, "work item routine");
    });
    ObDereferenceObject(device);
  }

  // Waits for queued work to finish. A routine that blocks on the virtual clock cannot
  // finish before time moves, so the wait is bounded and such a routine counts as idle.
  bool Drain() {
    std::unique_lock lk(mu_);
    if (queue_.empty() && running_ == 0) return false;
    idle_.wait_for(lk, std::chrono::milliseconds(200), [&] { return queue_.empty() && running_ == 0; });
    return queue_.empty() && running_ == 0;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_;
  std::deque<Entry> queue_;
  int running_ = 0;
};

WorkerPool& Workers() {
  static auto* pool = new WorkerPool;  // its threads live as long as the process
  return *pool;
}

}  // namespace
}  // namespace km::io

using namespace km::io;

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT DeviceObject) {
  km::internal::RequireIrqlAtMost(DISPATCH_LEVEL, "IoAllocateWorkItem");
  if (DeviceObject == nullptr || DeviceObject->DeviceObjectExtension == nullptr)
    platform::Stop("invalid device object", "IoAllocateWorkItem without a device object");
  if (ShouldFail("IoAllocateWorkItem")) return nullptr;
  auto* item = new _IO_WORKITEM;
  item->device = DeviceObject;
  ++Ledger().workItems;
  return item;
}

VOID IoFreeWorkItem(PIO_WORKITEM IoWorkItem) {
  if (IoWorkItem == nullptr) platform::Stop("invalid parameter", "IoFreeWorkItem(NULL)");
  if (IoWorkItem->queued) platform::Stop("queued work item freed", "IoFreeWorkItem on a work item still queued");
  delete IoWorkItem;
  --Ledger().workItems;
}

static void QueueItem(PIO_WORKITEM item) {
  km::internal::RequireIrqlAtMost(DISPATCH_LEVEL, "IoQueueWorkItem");
  if (item->queued) platform::Stop("work item queued twice", "IoQueueWorkItem on a work item already queued");
  item->queued = true;
  ObReferenceObject(item->device);
  Workers().Queue(item);
}

VOID IoQueueWorkItem(PIO_WORKITEM IoWorkItem, PIO_WORKITEM_ROUTINE WorkerRoutine, WORK_QUEUE_TYPE,
                     PVOID Context) {
  IoWorkItem->routine = WorkerRoutine;
  IoWorkItem->routineEx = nullptr;
  IoWorkItem->context = Context;
  QueueItem(IoWorkItem);
}

VOID IoQueueWorkItemEx(PIO_WORKITEM IoWorkItem, PIO_WORKITEM_ROUTINE_EX WorkerRoutine, WORK_QUEUE_TYPE,
                       PVOID Context) {
  IoWorkItem->routine = nullptr;
  IoWorkItem->routineEx = WorkerRoutine;
  IoWorkItem->context = Context;
  QueueItem(IoWorkItem);
}

ULONG IoSizeofWorkItem() { return sizeof(_IO_WORKITEM); }

// ---- Power ------------------------------------------------------------------------

NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                           PREQUEST_POWER_COMPLETE CompletionFunction, PVOID Context, PIRP* Irp) {
  km::internal::RequireIrqlAtMost(DISPATCH_LEVEL, "PoRequestPowerIrp");
  if (Irp) *Irp = nullptr;
  if (DeviceObject == nullptr || DeviceObject->DeviceObjectExtension == nullptr)
    platform::Stop("invalid device object", "PoRequestPowerIrp without a device object");
  if (!DeviceObject->DeviceObjectExtension->physical)
    platform::Stop("power request on a non-PDO", "PoRequestPowerIrp must be given the physical device object");
  if (MinorFunction != IRP_MN_SET_POWER && MinorFunction != IRP_MN_QUERY_POWER && MinorFunction != IRP_MN_WAIT_WAKE)
    return STATUS_INVALID_PARAMETER_2;
  NTSTATUS failure;
  if (ShouldFail("PoRequestPowerIrp", &failure)) return failure;
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(DeviceObject);
  PIRP irp = AllocateManagedIrp(top->StackSize, IrpKind::Power);
  if (!irp) {
    ObDereferenceObject(top);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  auto shadow = ShadowOf(irp);
  shadow->powerCompletion = CompletionFunction;
  shadow->powerContext = Context;
  shadow->powerTarget = DeviceObject;
  ObReferenceObject(DeviceObject);
  shadow->powerState = PowerState;
  shadow->powerMinor = MinorFunction;
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  irp->Tail.Overlay.Thread = PsGetCurrentThread();
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = IRP_MJ_POWER;
  stack->MinorFunction = MinorFunction;
  stack->Parameters.Power.Type = DevicePowerState;
  stack->Parameters.Power.State = PowerState;
  stack->Parameters.Power.ShutdownType = PowerActionNone;
  if (Irp) *Irp = irp;
  // A stack whose top is power-pageable (DO_POWER_PAGABLE) is called at PASSIVE_LEVEL:
  // a request made at a raised IRQL reaches it on a worker thread. A stack that is not
  // pageable is called at once, at the caller's IRQL.
  if ((top->Flags & DO_POWER_PAGABLE) && KeGetCurrentIrql() > PASSIVE_LEVEL) {
    Workers().QueueSystemWork([top, irp] {
      IoCallDriver(top, irp);
      ObDereferenceObject(top);
    });
    return STATUS_PENDING;
  }
  IoCallDriver(top, irp);
  ObDereferenceObject(top);
  return STATUS_PENDING;
}

POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type, POWER_STATE State) {
  std::lock_guard lk(DeviceLock());
  auto* ext = DeviceObject->DeviceObjectExtension;
  POWER_STATE old{};
  ++ext->powerStateSets;
  if (Type == DevicePowerState) {
    old.DeviceState = ext->devicePower;
    ext->devicePower = State.DeviceState;
  } else {
    old.SystemState = ext->systemPower;
    ext->systemPower = State.SystemState;
  }
  return old;
}

NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) { return IofCallDriver(DeviceObject, Irp); }

VOID PoStartNextPowerIrp(PIRP) {}
