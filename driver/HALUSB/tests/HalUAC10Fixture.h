// A CHalUAC10 aggregated by a small outer object that stands for the device
// object: it answers IUSBDev with the fixture's TestUsbDev and hands every other
// query to the hardware abstraction's non-delegating IUnknown. The HAL is released
// before the device double checks its references.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "HalUAC10.h"
#include "UsbTestDev.h"
#include "usbdevices/audio_device.h"
#include "usbdevices/descriptor_builder.h"
#include "usbdevices/uac.h"

namespace usb_test {

class TestDeviceObject : public IUnknown {
 public:
  explicit TestDeviceObject(IUSBDev* device) : device_(device) {}
  virtual ~TestDeviceObject() = default;
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
    if (IsEqualGUID(iid, IID_IUSBDev)) return device_->QueryInterface(iid, object);
    if (IsEqualGUID(iid, IID_IUnknown)) {
      *object = static_cast<IUnknown*>(this);
      AddRef();
      return STATUS_SUCCESS;
    }
    if (inner_) return inner_->QueryInterface(iid, object);
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++references_); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--references_); }
  LONG References() const { return references_.load(); }
  // The HAL's non-delegating IUnknown (its QueryInterface is the non-delegating one).
  PUNKNOWN inner_ = nullptr;

 private:
  IUSBDev* device_;
  std::atomic<LONG> references_{0};
};

class HalUAC10Fixture : public UsbDeviceFixture {
 protected:
  // Plugs the model and creates the HAL for its vendor and product ids.
  void PlugHal(std::unique_ptr<usbdevices::AudioDevice> model, BOOLEAN highSpeed = FALSE) {
    const USHORT vendor = model->VendorId();
    const USHORT product = model->ProductId();
    const UCHAR control = model->AudioControlInterface();
    Plug(std::move(model), highSpeed);
    // The device object reports the audio-control interface the units address.
    Dev().SetAudioInterfaceNumber(control);
    CreateHal(vendor, product);
  }
  void CreateHal(USHORT vendor, USHORT product) {
    outer_ = std::make_unique<TestDeviceObject>(&Dev());
    ASSERT_EQ(CreateHalUAC10(&inner_, outer_.get(), vendor, product), STATUS_SUCCESS);
    ASSERT_NE(inner_, nullptr);
    outer_->inner_ = inner_;
    PVOID face = nullptr;
    ASSERT_EQ(inner_->QueryInterface(IID_IAudioHal, &face), STATUS_SUCCESS);
    uac_ = static_cast<CHalUAC10*>(static_cast<PAUDIOHAL>(face));
    outer_->Release();  // the query's reference lands on the outer object
  }
  NTSTATUS InitHal(PDEVICE_OBJECT fdo = nullptr) {
    return static_cast<PAUDIOHAL>(uac_)->Init(nullptr, fdo, nullptr, nullptr);
  }
  void ReleaseHal() {
    if (inner_) inner_->Release();
    inner_ = nullptr;
    uac_ = nullptr;
  }
  void TearDown() override {
    ReleaseHal();
    if (outer_) {
      EXPECT_EQ(outer_->References(), 0) << "references left on the device object";
    }
    outer_.reset();
    UsbDeviceFixture::TearDown();
  }

  std::unique_ptr<TestDeviceObject> outer_;
  PUNKNOWN inner_ = nullptr;
  CHalUAC10* uac_ = nullptr;
};

// A device descriptor with the ids.
inline usbdevices::Bytes DeviceWithIds(USHORT vendor, USHORT product) {
  usbdevices::DeviceDescriptorSpec spec;
  spec.idVendor = vendor;
  spec.idProduct = product;
  return usbdevices::DeviceDescriptor(spec);
}

// The wTerminalType of output terminal Terminal in the configuration as the device
// object keeps it (0 when there is none).
inline USHORT TerminalTypeInConfiguration(PUSB_CONFIGURATION_DESCRIPTOR Config, UCHAR Terminal) {
  const UCHAR* p = reinterpret_cast<const UCHAR*>(Config);
  for (ULONG at = 0; at + 6 <= Config->wTotalLength && p[at] >= 2; at += p[at]) {
    if (p[at + 1] == usbdevices::kDescCsInterface && p[at + 2] == usbdevices::kAcOutputTerminal && p[at + 3] == Terminal) {
      return static_cast<USHORT>(p[at + 4] | (p[at + 5] << 8));
    }
  }
  return 0;
}

}  // namespace usb_test
