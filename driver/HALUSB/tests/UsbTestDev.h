// Test doubles for code that reaches a USB device through IUSBDev, until the real
// device object stands in every test:
//  - TestUsbDev: an IUSBDev over the USB stand-in. A simulated device is plugged
//    into its own host controller; URBs go down to the PDO as IRPs and are waited
//    for, so every request lands in the simulated device's request log exactly as
//    the driver framed it.
//  - TestUsbHal: a hardware abstraction (CAudioHal) that also answers IUSBDev with
//    that device, as a HAL aggregated by the device object does. It is the "device"
//    the descriptor walk hands to the USB unit initialisers.
//  - UsbDeviceFixture: both, around a device model the test builds, with the pool
//    ledger checked at the end.
#pragma once

#include <ntddk.h>
#include <usb.h>
#include <usbdi.h>
#include <usbdlib.h>
#include <usbioctl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "AudioHal.h"
#include "IUSBDev.h"
#include "UnitTestSupport.h"
#include "platform/usb/host_controller.h"
#include "usbdevices/usb_device.h"

namespace usb_test {

class TestUsbDev : public IUSBDev {
 public:
  TestUsbDev(platform::usb::HostController* host, PDEVICE_OBJECT pdo, BOOLEAN highSpeed = FALSE)
      : host_(host), pdo_(pdo), highSpeed_(highSpeed) {}
  virtual ~TestUsbDev() { EXPECT_EQ(references_.load(), 0) << "IUSBDev references left over"; }
  TestUsbDev(const TestUsbDev&) = delete;
  TestUsbDev& operator=(const TestUsbDev&) = delete;

  // IUnknown: the object belongs to the test; references are only counted, so a
  // test can check that every query was released.
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
    if (IsEqualGUID(iid, IID_IUSBDev) || IsEqualGUID(iid, IID_IUnknown)) {
      *object = static_cast<IUSBDev*>(this);
      AddRef();
      return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++references_); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--references_); }
  LONG References() const { return references_.load(); }

  // Reads the configuration descriptor once (both steps, as a driver does).
  STDMETHODIMP_(PUSB_CONFIGURATION_DESCRIPTOR) GetConfigurationDescriptor() override {
    if (config_.empty()) {
      std::vector<UCHAR> head(sizeof(USB_CONFIGURATION_DESCRIPTOR));
      if (!NT_SUCCESS(GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, head))) return nullptr;
      std::vector<UCHAR> whole(reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(head.data())->wTotalLength);
      if (whole.size() < head.size() || !NT_SUCCESS(GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, whole))) {
        return nullptr;
      }
      config_ = std::move(whole);
    }
    return reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config_.data());
  }
  STDMETHODIMP_(USBD_CONFIGURATION_HANDLE) GetConfigurationHandle() override { return configHandle_; }
  STDMETHODIMP_(UCHAR) GetAudioInterfaceNumber() override { return audioInterface_; }
  STDMETHODIMP_(NTSTATUS) SetDeviceActive(UCHAR active) override {
    active_ = active;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) CallLowerDriver(PIRP irp) override { return IoCallDriver(pdo_, irp); }

  // Synchronous submission without the time-out (the device object's own job).
  STDMETHODIMP_(NTSTATUS) SendIrpWithTimeout(PURB urb) override {
    ++urbsSent_;
    PIRP irp = IoAllocateIrp(pdo_->StackSize, FALSE);
    if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine(irp, OnComplete, &done, TRUE, TRUE, TRUE);
    if (IoCallDriver(pdo_, irp) == STATUS_PENDING) {
      KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    }
    const NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    return status;
  }
  STDMETHODIMP_(NTSTATUS) GetCurrentFrameNumber(PULONG frame) override {
    *frame = host_->CurrentFrame();
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(PIRP) AllocateIrp() override { return IoAllocateIrp(static_cast<CCHAR>(pdo_->StackSize + 1), FALSE); }
  STDMETHODIMP_(NTSTATUS) FreeIrp(PIRP irp) override {
    IoFreeIrp(irp);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(BOOLEAN) IsHighSpeed() override { return highSpeed_; }
  STDMETHODIMP_(BOOLEAN) CheckPortStatus() override { return host_->Connected() ? FALSE : TRUE; }
  STDMETHODIMP_(BOOLEAN) CyclePort() override { return host_->Connected() ? FALSE : TRUE; }
  STDMETHODIMP_(PDEVICE_OBJECT) GetLowerDevice() override { return pdo_; }
  STDMETHODIMP_(LONG) AcquireIoReference() override { return ++ioReferences_; }
  STDMETHODIMP_(LONG) ReleaseIoReference() override { return --ioReferences_; }
  STDMETHODIMP_(NTSTATUS) UsbCreateUSBHal() override { return STATUS_NOT_SUPPORTED; }

  // Selects the configuration with every interface at alternate setting 0 and keeps
  // the configuration handle (what select-interface requests name).
  NTSTATUS SelectConfiguration() {
    PUSB_CONFIGURATION_DESCRIPTOR config = GetConfigurationDescriptor();
    if (!config) return STATUS_UNSUCCESSFUL;
    std::vector<USBD_INTERFACE_LIST_ENTRY> list;
    for (LONG number = 0;; ++number) {
      PUSB_INTERFACE_DESCRIPTOR i = USBD_ParseConfigurationDescriptorEx(config, config, number, 0, -1, -1, -1);
      if (!i) break;
      list.push_back({i, nullptr});
    }
    list.push_back({nullptr, nullptr});
    PURB urb = USBD_CreateConfigurationRequestEx(config, list.data());
    if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = SendIrpWithTimeout(urb);
    if (NT_SUCCESS(status)) configHandle_ = urb->UrbSelectConfiguration.ConfigurationHandle;
    ExFreePool(urb);
    return status;
  }
  void SetAudioInterfaceNumber(UCHAR number) { audioInterface_ = number; }
  UCHAR DeviceActive() const { return active_; }
  LONG IoReferences() const { return ioReferences_.load(); }
  int UrbsSent() const { return urbsSent_; }

 private:
  static NTSTATUS OnComplete(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  NTSTATUS GetDescriptor(UCHAR type, UCHAR index, std::vector<UCHAR>& into) {
    URB urb = {};
    UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), type, index, 0, into.data(), nullptr,
                                 static_cast<ULONG>(into.size()), nullptr);
    NTSTATUS status = SendIrpWithTimeout(&urb);
    if (NT_SUCCESS(status) && urb.UrbControlDescriptorRequest.TransferBufferLength != into.size()) {
      status = STATUS_UNSUCCESSFUL;
    }
    return status;
  }

  platform::usb::HostController* host_;
  PDEVICE_OBJECT pdo_;
  BOOLEAN highSpeed_;
  std::vector<UCHAR> config_;
  USBD_CONFIGURATION_HANDLE configHandle_ = nullptr;
  UCHAR audioInterface_ = 0;
  UCHAR active_ = 1;
  std::atomic<LONG> references_{0};
  std::atomic<LONG> ioReferences_{0};
  std::atomic<int> urbsSent_{0};  // engines send from their own threads
};

// A hardware abstraction that answers IUSBDev with a TestUsbDev, as the USB HAL
// classes do through their outer object (the device object).
class TestUsbHal : public CAudioHal {
 public:
  TestUsbHal(PUNKNOWN outer, IUSBDev* device) : CAudioHal(outer), device_(device) {}
  STDMETHODIMP_(NTSTATUS) NonDelegatingQueryInterface(REFIID iid, PVOID* object) override {
    if (IsEqualGUID(iid, IID_IUSBDev)) {
      return device_->QueryInterface(iid, object);
    }
    return CAudioHal::NonDelegatingQueryInterface(iid, object);
  }

 private:
  IUSBDev* device_;
};

// A simulated device plugged into a host controller, reached through a TestUsbDev and
// a TestUsbHal. Plug() takes the model the test built; the pool ledger must be back
// where it started when the fixture ends (units, HAL and device released).
class UsbDeviceFixture : public unit_test::PoolBalanced {
 protected:
  void Plug(std::unique_ptr<usbdevices::UsbDevice> model, BOOLEAN highSpeed = FALSE,
            platform::usb::HostControllerOptions options = {}) {
    options.immediateControlCompletion = true;
    // The walks' fixtures are built as one function, some without the association or
    // header that would group their interfaces: the whole device is the driver's.
    options.compositeParent = false;
    model_ = std::move(model);
    host_ = std::make_unique<platform::usb::HostController>(options);
    PDEVICE_OBJECT pdo = host_->Plug(model_.get());
    ASSERT_NE(pdo, nullptr);
    device_ = std::make_unique<TestUsbDev>(host_.get(), pdo, highSpeed);
    hal_ = unit_test::Create<TestUsbHal>(device_.get());
    ASSERT_NE(hal_, nullptr);
  }
  void TearDown() override {
    Unplug();
    PoolBalanced::TearDown();
  }

  // Releases the HAL, the device, the host controller and the model, in that order,
  // so that a test can plug another model (units made on the HAL go first).
  void Unplug() {
    unit_test::Drop(hal_);
    hal_ = nullptr;
    device_.reset();
    host_.reset();
    model_.reset();
  }

  // What the descriptor walk passes to the unit initialisers as the device.
  PVOID Device() { return static_cast<PAUDIOHAL>(hal_); }
  PAUDIOHAL Hal() { return hal_; }
  TestUsbDev& Dev() { return *device_; }
  usbdevices::UsbDevice& Model() { return *model_; }
  platform::usb::HostController& Host() { return *host_; }

  std::unique_ptr<usbdevices::UsbDevice> model_;
  std::unique_ptr<platform::usb::HostController> host_;
  std::unique_ptr<TestUsbDev> device_;
  TestUsbHal* hal_ = nullptr;
};

}  // namespace usb_test
