// The fixture of the USB unit classes' tests: a simulated device plugged as
// UsbDeviceFixture does, behind a hardware abstraction that has been through Init
// (so that it keeps a unit list and a callback object) with the simulated device's
// physical device object as its device context, so that the logical units' settings
// land in that device's driver key ("Settings" subkey). The hardware abstraction
// also answers IUsbAudioHal with a double that counts the re-enumerations asked for
// and fails them on demand.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "IUsbAudioHal.h"
#include "UsbTestDev.h"
#include "km/io_test.h"
#include "usbdevices/audio_device.h"
#include "usbdevices/descriptor_builder.h"

namespace usb_test {

class RecordingUsbAudioHal : public IUsbAudioHal {
 public:
  explicit RecordingUsbAudioHal(PUNKNOWN owner) : owner_(owner) {}
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
    return owner_->QueryInterface(iid, object);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return owner_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return owner_->Release(); }

  STDMETHODIMP_(NTSTATUS) NeedReenumStreamEngineType(PVOID unused) override {
    reenumerations.push_back(static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(unused)));
    return reenumerateStatus;
  }
  STDMETHODIMP_(NTSTATUS) GetHalCallbackObject(PCALLBACK_OBJECT* callback) override {
    if (!callback) return STATUS_UNSUCCESSFUL;
    *callback = this->callback;
    return callbackStatus;
  }
  STDMETHODIMP_(NTSTATUS) UsbParseAudioControl10Interface(const UCHAR*, ULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  STDMETHODIMP_(NTSTATUS) UsbParseAudioStream10Interface(PUSB_CONFIGURATION_DESCRIPTOR, const UCHAR*, ULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  STDMETHODIMP_(NTSTATUS) AttachPathUnits(CUSBStreamEngine*, ULONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) InitHardware(ULONG) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) InsertStreamMute(CUSBStreamEngine*) override { return STATUS_NOT_IMPLEMENTED; }

  std::vector<ULONG> reenumerations;  // the argument of each call (the terminal's entity id)
  NTSTATUS reenumerateStatus = STATUS_SUCCESS;
  NTSTATUS callbackStatus = STATUS_SUCCESS;
  PCALLBACK_OBJECT callback = nullptr;

 private:
  PUNKNOWN owner_;
};

// A HAL with nothing to probe: Init leaves it with empty lists and a callback object.
class StartedUsbHal : public TestUsbHal {
 public:
  StartedUsbHal(PUNKNOWN outer, IUSBDev* device)
      : TestUsbHal(outer, device), usbAudioHal_(static_cast<PUNKNOWN>(static_cast<PAUDIOHAL>(this))) {}
  STDMETHODIMP_(NTSTATUS) NonDelegatingQueryInterface(REFIID iid, PVOID* object) override {
    if (IsEqualGUID(iid, IID_IUsbAudioHal)) {
      *object = static_cast<IUsbAudioHal*>(&usbAudioHal_);
      usbAudioHal_.AddRef();
      return STATUS_SUCCESS;
    }
    return TestUsbHal::NonDelegatingQueryInterface(iid, object);
  }
  STDMETHODIMP_(NTSTATUS) ProbHW() override { return STATUS_SUCCESS; }
  RecordingUsbAudioHal& UsbAudioHal() { return usbAudioHal_; }
  PCALLBACK_OBJECT Callback() const { return m_HalCallback; }

 private:
  RecordingUsbAudioHal usbAudioHal_;
};

class UsbUnitFixture : public UsbDeviceFixture {
 protected:
  void SetUp() override {
    UsbDeviceFixture::SetUp();
    km::io::test::ResetRegistry();
  }
  void TearDown() override {
    UsbDeviceFixture::TearDown();
    km::io::test::ResetRegistry();
  }

  // Releases the HAL (and the units it holds), the device, the host controller and
  // the model, so that a test can plug another model.
  void Replug() {
    unit_test::Drop(hal_);
    hal_ = nullptr;
    started_ = nullptr;
    device_.reset();
    host_.reset();
    model_.reset();
  }

  // Plugs the model and replaces the fixture's HAL by a started one.
  void PlugStarted(std::unique_ptr<usbdevices::UsbDevice> model) {
    Plug(std::move(model));
    ASSERT_NE(hal_, nullptr);
    unit_test::Drop(hal_);
    started_ = unit_test::Create<StartedUsbHal>(device_.get());
    hal_ = started_;
    ASSERT_NE(started_, nullptr);
    ASSERT_EQ(started_->Init(nullptr, Host().Pdo(), nullptr, nullptr), STATUS_SUCCESS);
    started_->UsbAudioHal().callback = started_->Callback();
    Model().Router().ClearLog();
  }

  std::u16string SettingsPath() { return km::io::test::DriverKeyPath(Host().Pdo()) + u"\\Settings"; }
  void SaveSetting(std::u16string_view name, std::vector<UCHAR> bytes) {
    km::io::test::SetValue(SettingsPath(), name, REG_BINARY, std::move(bytes));
  }
  void SaveSetting32(std::u16string_view name, ULONG value) {
    std::vector<UCHAR> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    SaveSetting(name, std::move(bytes));
  }
  std::optional<std::vector<UCHAR>> Setting(std::u16string_view name) {
    auto value = km::io::test::GetValue(SettingsPath(), name);
    if (!value) return std::nullopt;
    return value->data;
  }
  std::optional<ULONG> Setting32(std::u16string_view name) {
    auto bytes = Setting(name);
    if (!bytes || bytes->size() != 4) return std::nullopt;
    ULONG value = 0;
    std::memcpy(&value, bytes->data(), 4);
    return value;
  }

  StartedUsbHal* started_ = nullptr;
};

// A UAC 1.0 device (full speed) around the configuration the builder wrote.
inline std::unique_ptr<usbdevices::AudioDevice> MakeDevice(const usbdevices::ConfigBuilder& builder) {
  usbdevices::DeviceDescriptorSpec spec;
  spec.idVendor = 0x1209;
  spec.idProduct = 0xA7F0;
  return std::make_unique<usbdevices::AudioDevice>(platform::usb::Speed::kFull, usbdevices::DeviceDescriptor(spec),
                                                   std::vector<usbdevices::Bytes>{builder.Build()});
}

// The class-specific audio-control descriptor of Subtype whose entity id (byte 3)
// is Id, from a configuration; empty when there is none.
inline usbdevices::Bytes ClassDescriptor(const usbdevices::Bytes& config, UCHAR subtype, UCHAR id) {
  for (std::size_t at = 0; at + 4 <= config.size() && config[at] > 0; at += config[at]) {
    if (config[at + 1] == 0x24 && config[at + 2] == subtype && config[at + 3] == id) {
      return usbdevices::Bytes(config.begin() + at, config.begin() + at + config[at]);
    }
  }
  return {};
}

// The request log as compact rows, for comparing against a table of expected requests.
struct Request {
  UCHAR bmRequestType;
  UCHAR bRequest;
  USHORT wValue;
  USHORT wIndex;
  USHORT wLength;
  bool operator==(const Request&) const = default;
};
inline std::vector<Request> Requests(usbdevices::UsbDevice& model) {
  std::vector<Request> rows;
  for (const auto& r : model.Router().Log()) {
    rows.push_back({r.setup.bmRequestType, r.setup.bRequest, r.setup.wValue, r.setup.wIndex, r.setup.wLength});
  }
  return rows;
}
inline void PrintTo(const Request& r, std::ostream* os) {
  char text[64];
  std::snprintf(text, sizeof(text), "{%02X %02X %04X %04X %u}", r.bmRequestType, r.bRequest, r.wValue, r.wIndex,
                r.wLength);
  *os << text;
}

}  // namespace usb_test
