// Walks an arbitrary configuration descriptor into units and stream engines: the
// UAC 1.0 and the UAC 2.0 hardware abstractions each probe a device object that
// serves the input as its configuration descriptor and answers every control
// request with bytes of the input, and the UAC 2.0 audio-control walk dispatches the
// same bytes to creators that accept everything. The walks must end with a status, never read outside the
// descriptor, and give every pool block back when the hardware abstraction goes.
//
// The same bytes are split into functions as the generic parent of a composite
// device splits them, and the audio function's filtered configuration is walked too.
//
// Each input also goes through one of the controllers' hardware abstractions, whose
// walks make their own units and engines (the render channel count of some set by
// the terminals the walk met first).
//
// Input: byte 0 picks the device ids and the controller's class, byte 1 is the byte every control request
// answers with; the rest is the configuration descriptor (its wTotalLength is set
// to the bytes given, as the device object guarantees).
#include <ntddk.h>
#include <usb.h>
#include <usbdlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "HalUAC10.h"
#include "HalUAC20.h"
#include "HalVariants.h"
#include "km/testapi.h"
#include "platform/usb/composite.h"

namespace {

struct Ids {
  USHORT vendor;
  USHORT product;
};
constexpr Ids kIds[] = {{0x1209, 0x0001}, {0x1B1C, 0x0A04}, {0x1B1C, 0x0B00}, {0x0D8C, 0x0058}, {0x0B05, 0x192E}};

NTSTATUS CreateLarchModel1(PUNKNOWN* hal, PUNKNOWN outer, USHORT vendor, USHORT product) {
  return CreateHalLarchA(hal, outer, vendor, product, 1);
}
using Creator = NTSTATUS (*)(PUNKNOWN*, PUNKNOWN, USHORT, USHORT);
constexpr Creator kControllers[] = {CreateHalSorrel,      CreateHalJuniper,     CreateHalAlder,   CreateHalMaple,
                                    CreateHalKVMaple,     CreateHalCRVMapleWQX, CreateHalCedar,   CreateHalHazel,
                                    CreateLarchModel1,    CreateHalOlive,       CreateHalOliveB,  CreateHalTandiOlive,
                                    CreateHalMirroweOlive};

// The device object: the configuration descriptor from the input, every control
// request answered in full with one byte value, every other request succeeding.
class FuzzDevice : public IUSBDev {
 public:
  FuzzDevice(std::vector<UCHAR> config, UCHAR fill) : config_(std::move(config)), fill_(fill) {}
  virtual ~FuzzDevice() = default;
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
    if (IsEqualGUID(iid, IID_IUSBDev)) {
      *object = static_cast<IUSBDev*>(this);
      return STATUS_SUCCESS;
    }
    if (inner && !IsEqualGUID(iid, IID_IUnknown)) return inner->QueryInterface(iid, object);
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP_(PUSB_CONFIGURATION_DESCRIPTOR) GetConfigurationDescriptor() override {
    return reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config_.data());
  }
  STDMETHODIMP_(USBD_CONFIGURATION_HANDLE) GetConfigurationHandle() override { return nullptr; }
  STDMETHODIMP_(UCHAR) GetAudioInterfaceNumber() override { return 0; }
  STDMETHODIMP_(NTSTATUS) SetDeviceActive(UCHAR) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) CallLowerDriver(PIRP) override { return STATUS_NOT_SUPPORTED; }
  STDMETHODIMP_(NTSTATUS) SendIrpWithTimeout(PURB urb) override {
    switch (urb->UrbHeader.Function) {
      case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
        auto& r = urb->UrbControlDescriptorRequest;
        if (r.TransferBuffer) std::memset(r.TransferBuffer, fill_, r.TransferBufferLength);
        return STATUS_SUCCESS;
      }
      case URB_FUNCTION_CLASS_INTERFACE:
      case URB_FUNCTION_CLASS_ENDPOINT:
      case URB_FUNCTION_VENDOR_DEVICE:
      case URB_FUNCTION_VENDOR_INTERFACE:
      case URB_FUNCTION_VENDOR_OTHER: {
        auto& r = urb->UrbControlVendorClassRequest;
        if (r.TransferBuffer && (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN)) {
          std::memset(r.TransferBuffer, fill_, r.TransferBufferLength);
        }
        return STATUS_SUCCESS;
      }
      default:
        return STATUS_NOT_SUPPORTED;
    }
  }
  STDMETHODIMP_(NTSTATUS) GetCurrentFrameNumber(PULONG frame) override {
    *frame = 0;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(PIRP) AllocateIrp() override { return nullptr; }
  STDMETHODIMP_(NTSTATUS) FreeIrp(PIRP) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(BOOLEAN) IsHighSpeed() override { return (fill_ & 1) ? TRUE : FALSE; }
  STDMETHODIMP_(BOOLEAN) CheckPortStatus() override { return FALSE; }
  STDMETHODIMP_(BOOLEAN) CyclePort() override { return FALSE; }
  STDMETHODIMP_(PDEVICE_OBJECT) GetLowerDevice() override { return nullptr; }
  STDMETHODIMP_(LONG) AcquireIoReference() override { return 1; }
  STDMETHODIMP_(LONG) ReleaseIoReference() override { return 0; }
  STDMETHODIMP_(NTSTATUS) UsbCreateUSBHal() override { return STATUS_NOT_SUPPORTED; }

  PUNKNOWN inner = nullptr;

 private:
  std::vector<UCHAR> config_;
  UCHAR fill_;
};

// UAC 2.0 creators that accept every descriptor the walk hands them.
class AcceptingUac20Hal : public IUsbAudioHal20 {
 public:
  virtual ~AcceptingUac20Hal() = default;
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID, PVOID*) override { return STATUS_INVALID_PARAMETER; }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP_(NTSTATUS) NeedReenumStreamEngineType(PVOID) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) GetHalCallbackObject(PCALLBACK_OBJECT*) override { return STATUS_UNSUCCESSFUL; }
  STDMETHODIMP_(NTSTATUS) UsbParseAudioStream20Interface(PUSB_CONFIGURATION_DESCRIPTOR, const UCHAR*, ULONG) override {
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) CreateInputTerminal20(const UCHAR* d) override { return Touch(d); }
  STDMETHODIMP_(NTSTATUS) CreateOutputTerminal20(const UCHAR* d) override { return Touch(d); }
  STDMETHODIMP_(NTSTATUS) CreateMixerUnit20(const UCHAR* d) override { return Touch(d); }
  STDMETHODIMP_(NTSTATUS) CreateSelectorUnit20(const UCHAR* d) override { return Touch(d); }
  STDMETHODIMP_(NTSTATUS) CreateFeatureUnit20(const UCHAR* d) override { return Touch(d); }
  STDMETHODIMP_(NTSTATUS) CreateClockSource20(const UCHAR* d) override { return Touch(d); }
  STDMETHODIMP_(NTSTATUS) CreateExtensionUnit20(const UCHAR* d) override { return Touch(d); }

 private:
  // Reads every byte the descriptor claims, so that a length the walk let through
  // past the input shows under the address sanitizer.
  NTSTATUS Touch(const UCHAR* d) {
    volatile UCHAR sum = 0;
    for (ULONG i = 0; i < d[0]; ++i) sum = static_cast<UCHAR>(sum + d[i]);
    return STATUS_SUCCESS;
  }
};

void WalkUac20(std::vector<UCHAR>& config) {
  auto* c = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config.data());
  PUSB_INTERFACE_DESCRIPTOR iface = USBD_ParseConfigurationDescriptorEx(c, c, -1, -1, 1, 1, 0x20);
  if (!iface) return;
  const ULONG offset = static_cast<ULONG>(reinterpret_cast<PUCHAR>(iface) - config.data());
  AcceptingUac20Hal hal;
  CObjectList list;
  UsbParseAudioControl20Interface(&hal, &list, 0x1209, 0x0002, reinterpret_cast<PUCHAR>(iface),
                                  static_cast<ULONG>(config.size()) - offset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 + sizeof(USB_CONFIGURATION_DESCRIPTOR) || size > 2 + 0xFFFF) return 0;
  const Ids ids = kIds[data[0] % (sizeof(kIds) / sizeof(kIds[0]))];
  std::vector<UCHAR> config(data + 2, data + size);
  config[2] = static_cast<UCHAR>(config.size());
  config[3] = static_cast<UCHAR>(config.size() >> 8);

  const std::size_t before = km::test::PoolBlocks();
  const std::size_t idCount = sizeof(kIds) / sizeof(kIds[0]);
  const Creator controller = kControllers[(data[0] / idCount) % (sizeof(kControllers) / sizeof(kControllers[0]))];
  for (Creator create : {CreateHalUAC10, CreateHalUAC20, controller}) {
    FuzzDevice device(config, data[1]);
    PUNKNOWN hal = nullptr;
    if (!NT_SUCCESS(create(&hal, &device, ids.vendor, ids.product))) std::abort();
    device.inner = hal;
    PVOID face = nullptr;
    if (!NT_SUCCESS(hal->QueryInterface(IID_IAudioHal, &face))) std::abort();
    static_cast<PAUDIOHAL>(face)->Init(nullptr, nullptr, nullptr, nullptr);
    hal->Release();
  }
  WalkUac20(config);
  // The generic parent's split of the same bytes: every function's filtered
  // configuration holds its own length and interface count, never more than the
  // device sent, and walks like any other.
  const auto functions = platform::usb::CompositeFunctions(config);
  for (const auto& function : functions) {
    const auto filtered = platform::usb::FunctionConfiguration(config, function);
    if (filtered.size() > config.size() || filtered[4] != static_cast<UCHAR>(function.size()) ||
        static_cast<std::size_t>(filtered[2] | (filtered[3] << 8)) != filtered.size()) {
      std::abort();
    }
  }
  if (!functions.empty()) {
    auto audio = platform::usb::FunctionConfiguration(config, functions[platform::usb::AudioFunction(config, functions)]);
    WalkUac20(audio);
  }
  if (km::test::PoolBlocks() != before) std::abort();
  return 0;
}
