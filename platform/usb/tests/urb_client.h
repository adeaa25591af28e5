// A minimal client of the bus driver for the tests: sends URBs and internal device
// controls down to the host controller's PDO and records how they completed.
#pragma once

#include <ntddk.h>
#include <usbdi.h>

#include <gtest/gtest.h>

#include <platform/stop.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace usbtest {

struct Call {
  PIRP irp = nullptr;
  NTSTATUS sendStatus = STATUS_PENDING;  // what IoCallDriver returned
  NTSTATUS status = STATUS_PENDING;      // as completed
  KIRQL completionIrql = 0xFF;
  bool completedDuringSend = false;
  bool sending = false;
  std::thread::id sender;
  bool done = false;
  std::mutex mu;
  std::condition_variable cv;
};

inline NTSTATUS OnComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* call = static_cast<Call*>(context);
  std::lock_guard g(call->mu);
  call->status = irp->IoStatus.Status;
  call->completionIrql = KeGetCurrentIrql();
  // Completed inside IoCallDriver: on the sending thread before it returned.
  call->completedDuringSend = call->sending && std::this_thread::get_id() == call->sender;
  call->done = true;
  call->cv.notify_all();
  return STATUS_MORE_PROCESSING_REQUIRED;
}

class Client {
 public:
  explicit Client(PDEVICE_OBJECT pdo) : pdo_(pdo) {}
  ~Client() {
    for (auto& c : calls_) {
      if (c->done) IoFreeIrp(c->irp);
    }
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // An IRP for a request, allocated now and sent later with Send(call).
  std::shared_ptr<Call> Prepare(ULONG code, PVOID argument1) {
    auto call = std::make_shared<Call>();
    call->irp = IoAllocateIrp(pdo_->StackSize, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(call->irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = code;
    next->Parameters.Others.Argument1 = argument1;
    IoSetCompletionRoutine(call->irp, OnComplete, call.get(), TRUE, TRUE, TRUE);
    calls_.push_back(call);
    return call;
  }
  void Send(const std::shared_ptr<Call>& call) {
    {
      std::lock_guard g(call->mu);
      call->sending = true;
      call->sender = std::this_thread::get_id();
    }
    try {
      call->sendStatus = IoCallDriver(pdo_, call->irp);
    } catch (const platform::StopError&) {
      // A verifier stop in the bus driver's dispatch (the test expects it).
      std::lock_guard g(call->mu);
      call->sending = false;
      throw;
    }
    std::lock_guard g(call->mu);
    call->sending = false;
  }
  std::shared_ptr<Call> Send(ULONG code, PVOID argument1) {
    auto call = Prepare(code, argument1);
    Send(call);
    return call;
  }
  std::shared_ptr<Call> Submit(PURB urb) { return Send(IOCTL_INTERNAL_USB_SUBMIT_URB, urb); }

  // Waits (real time) for a call handed to the controller's threads.
  static bool Wait(Call& c, int ms = 5000) {
    std::unique_lock lk(c.mu);
    return c.cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return c.done; });
  }
  NTSTATUS Sync(PURB urb) {
    auto c = Submit(urb);
    EXPECT_TRUE(Wait(*c));
    return c->status;
  }

 private:
  PDEVICE_OBJECT pdo_;
  std::vector<std::shared_ptr<Call>> calls_;
};

}  // namespace usbtest
