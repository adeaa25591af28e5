// The USB device object's tests: a small stand-in for the adapter (a port-class
// adapter driver whose AddDevice attaches a functional device object to the PDO a
// simulated device is plugged in as), a recording table of HAL creators, and a fake
// hardware abstraction for the creators to hand out.
//
// The fixture checks at the end that the device object, its HAL and every request
// left nothing behind: the pool ledger is where it started and no registry key or
// file stayed open.
#pragma once

#include <gtest/gtest.h>
#include <ntddk.h>
#include <portcls.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "AudioHal.h"
#include "IUsbAudioHal.h"
#include "USBDev.h"
#include "km/io_test.h"
#include "km/testapi.h"
#include "platform/testing.h"
#include "platform/usb/host_controller.h"
#include "usbdevices/descriptor_builder.h"
#include "usbdevices/usb_device.h"

namespace usbdev_test {

namespace io = km::io::test;
using usbdevices::Bytes;

constexpr ULONG kFakeHalTag = km::test::MakeTag("FkHl");

// What the fake HAL does; set by a test before the device object starts.
struct FakeHalScript {
  bool answersUsbAudioHal = true;
  bool answersPower = true;
  NTSTATUS probeStatus = STATUS_SUCCESS;
  // Engines the fake reports, all with this capability record.
  ULONG engines = 0;
  HAL_CAPS caps = {};
  // The probe reads one vendor register through the outer object's IUSBDev (as
  // the real HALs do); its status becomes the probe's when it fails.
  bool probeReadsRegister = false;
};

// Everything the fakes report back.
struct FakeHalRecord {
  std::vector<std::string> created;  // creator names, in call order
  std::vector<ULONG> powerStates;    // PowerChangeState arguments the HAL saw
  int alive = 0;                     // fake HAL objects not yet destroyed
  int started = 0;
  int stopped = 0;
};

FakeHalScript& Script();
FakeHalRecord& Record();

// A hardware abstraction with the faces of the USB ones: IUsbAudioHal (optional)
// and those of CAudioHal.
class FakeUsbHal : public IUsbAudioHal, public CAudioHal {
 public:
  DECLARE_STD_UNKNOWN();
  FakeUsbHal(PUNKNOWN outer) : CAudioHal(outer) { ++Record().alive; }
  ~FakeUsbHal() override { --Record().alive; }

  STDMETHODIMP_(NTSTATUS) ProbHW() override;
  STDMETHODIMP_(NTSTATUS) Start() override {
    ++Record().started;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) Stop() override {
    ++Record().stopped;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(ULONG) GetStreamEngineCount() override { return Script().engines; }
  STDMETHODIMP_(NTSTATUS) GetHalCaps(ULONG, PHAL_CAPS caps) override {
    *caps = Script().caps;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(void) PowerChangeState(POWER_STATE state) override {
    Record().powerStates.push_back(state.DeviceState);
  }

  // IUsbAudioHal: nothing to walk in these tests.
  STDMETHODIMP_(NTSTATUS) NeedReenumStreamEngineType(PVOID) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) GetHalCallbackObject(PCALLBACK_OBJECT*) override { return STATUS_UNSUCCESSFUL; }
  STDMETHODIMP_(NTSTATUS) UsbParseAudioControl10Interface(const UCHAR*, ULONG) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) UsbParseAudioStream10Interface(PUSB_CONFIGURATION_DESCRIPTOR, const UCHAR*, ULONG) override {
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) AttachPathUnits(CUSBStreamEngine*, ULONG) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) InitHardware(ULONG) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) InsertStreamMute(CUSBStreamEngine*) override { return STATUS_SUCCESS; }
};

// A creator table whose every entry records its name and hands out a FakeUsbHal.
PCUSB_HAL_CREATORS RecordingCreators();

// A device with one configuration: an audio-control interface (class 1, subclass 1)
// with the given protocol and an audio-streaming interface, manufacturer string 1
// and product string 2.
struct DeviceSpec {
  USHORT vendorId = 0x1209;
  USHORT productId = 0x0001;
  UCHAR protocol = 0x00;
  bool audioControl = true;
  UCHAR iManufacturer = 1;
  UCHAR iProduct = 2;
  platform::usb::Speed speed = platform::usb::Speed::kFull;
};
std::unique_ptr<usbdevices::UsbDevice> MakeDevice(const DeviceSpec& spec);

class UsbDevFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Plugs the model in and adds the adapter's functional device object above it.
  void Plug(std::unique_ptr<usbdevices::UsbDevice> model, platform::usb::HostControllerOptions options = {});
  // Creates the device object and runs its Init as StartDevice does.
  NTSTATUS Start(PCUSB_HAL_CREATORS creators = RecordingCreators());
  // Drops the device object (the adapter's one reference).
  void Release();

  CUSBDev* Dev() { return dev_; }
  usbdevices::UsbDevice& Model() { return *model_; }
  platform::usb::HostController& Host() { return *host_; }
  PDEVICE_OBJECT Fdo() const { return fdo_; }
  PDEVICE_OBJECT Pdo() const { return pdo_; }
  std::u16string SettingsPath() const { return io::DriverKeyPath(pdo_) + u"\\Settings"; }
  // Control requests the device saw with this bmRequestType, bRequest and wValue.
  size_t Seen(UCHAR type, UCHAR request, USHORT value) const;

  platform::testing::ScratchFolder root_{"usbdev"};
  std::unique_ptr<usbdevices::UsbDevice> model_;
  std::unique_ptr<platform::usb::HostController> host_;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT pdo_ = nullptr;
  PDEVICE_OBJECT fdo_ = nullptr;
  PUNKNOWN unknown_ = nullptr;
  CUSBDev* dev_ = nullptr;
  size_t poolBaseline_ = 0;
};

}  // namespace usbdev_test
