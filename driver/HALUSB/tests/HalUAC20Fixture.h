// A CHalUAC20 aggregated by the small outer object of HalUAC10Fixture.h that
// stands for the device object (it answers IUSBDev with the fixture's TestUsbDev).
// The HAL is released before the device checks its references and the pool ledger.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "HalUAC10Fixture.h"
#include "HalUAC20.h"

namespace usb_test {

class HalUAC20Fixture : public UsbDeviceFixture {
 protected:
  // Plugs the model (high speed, as UAC 2.0 devices run) and creates the HAL for its
  // vendor and product ids.
  void PlugHal(std::unique_ptr<usbdevices::AudioDevice> model, BOOLEAN highSpeed = TRUE) {
    const USHORT vendor = model->VendorId();
    const USHORT product = model->ProductId();
    const UCHAR control = model->AudioControlInterface();
    Plug(std::move(model), highSpeed);
    Dev().SetAudioInterfaceNumber(control);
    CreateHal(vendor, product);
  }
  void CreateHal(USHORT vendor, USHORT product) {
    outer_ = std::make_unique<TestDeviceObject>(&Dev());
    ASSERT_EQ(CreateHalUAC20(&inner_, outer_.get(), vendor, product), STATUS_SUCCESS);
    ASSERT_NE(inner_, nullptr);
    outer_->inner_ = inner_;
    PVOID face = nullptr;
    ASSERT_EQ(inner_->QueryInterface(IID_IAudioHal, &face), STATUS_SUCCESS);
    uac_ = static_cast<CHalUAC20*>(static_cast<PAUDIOHAL>(face));
    outer_->Release();  // the query's reference lands on the outer object
  }
  NTSTATUS InitHal(PDEVICE_OBJECT fdo = nullptr) {
    return static_cast<PAUDIOHAL>(uac_)->Init(nullptr, fdo, nullptr, nullptr);
  }
  PAUDIOHAL Audio() { return uac_; }
  PUSBAUDIOHAL20 Usb() { return uac_; }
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
  CHalUAC20* uac_ = nullptr;
};

}  // namespace usb_test
