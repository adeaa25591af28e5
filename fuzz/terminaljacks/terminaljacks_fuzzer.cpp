// Builds the UAC 1.0 input and output terminals of a simulated device whose answers
// to the terminals' vendor requests come from the input, then asks them what the
// topology and the interrupt path ask: jack counts and descriptions of every type,
// a device-reported change, and every type through the terminal-type unit. Every
// step must end with a status, never a read past an answer or a crash, and all pool
// blocks must be back when the objects are released.
//
// Input: byte 0, bit 0 makes the select request stall, bit 1 sets INITOTTYPEBYSEL,
// bits 2-3 pick the output terminal's type; then four pieces, each a length byte and
// that many bytes: the jack information, the connected-channel answer, the type-list
// answer and the current-type answer (an empty piece stalls that request).
#include <ntddk.h>
#include <usb.h>
#include <usbioctl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "AudioHal.h"
#include "IUSBDev.h"
#include "USBUAUnitTerminal10.h"
#include "km/io_test.h"
#include "km/testapi.h"
#include "platform/usb/host_controller.h"
#include "usbdevices/audio_device.h"
#include "usbdevices/descriptor_builder.h"
#include "usbdevices/uac.h"

namespace {

using usbdevices::Bytes;
using usbdevices::ControlReply;
using usbdevices::RequestMatch;
using usbdevices::SetupPacket;

// The device object's part the terminals use: synchronous URBs to the PDO.
class FuzzUsbDev : public IUSBDev {
 public:
  explicit FuzzUsbDev(PDEVICE_OBJECT pdo) : pdo_(pdo) {}
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
    if (IsEqualGUID(iid, IID_IUSBDev) || IsEqualGUID(iid, IID_IUnknown)) {
      *object = static_cast<IUSBDev*>(this);
      return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP_(PUSB_CONFIGURATION_DESCRIPTOR) GetConfigurationDescriptor() override { return nullptr; }
  STDMETHODIMP_(USBD_CONFIGURATION_HANDLE) GetConfigurationHandle() override { return nullptr; }
  STDMETHODIMP_(UCHAR) GetAudioInterfaceNumber() override { return 0; }
  STDMETHODIMP_(NTSTATUS) SetDeviceActive(UCHAR) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) CallLowerDriver(PIRP irp) override { return IoCallDriver(pdo_, irp); }
  STDMETHODIMP_(NTSTATUS) SendIrpWithTimeout(PURB urb) override {
    PIRP irp = IoAllocateIrp(pdo_->StackSize, FALSE);
    if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine(irp, OnComplete, &done, TRUE, TRUE, TRUE);
    if (IoCallDriver(pdo_, irp) == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    const NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    return status;
  }
  STDMETHODIMP_(NTSTATUS) GetCurrentFrameNumber(PULONG frame) override {
    *frame = 0;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(PIRP) AllocateIrp() override { return nullptr; }
  STDMETHODIMP_(NTSTATUS) FreeIrp(PIRP) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(BOOLEAN) IsHighSpeed() override { return FALSE; }
  STDMETHODIMP_(BOOLEAN) CheckPortStatus() override { return FALSE; }
  STDMETHODIMP_(BOOLEAN) CyclePort() override { return FALSE; }
  STDMETHODIMP_(PDEVICE_OBJECT) GetLowerDevice() override { return pdo_; }
  STDMETHODIMP_(LONG) AcquireIoReference() override { return 1; }
  STDMETHODIMP_(LONG) ReleaseIoReference() override { return 0; }
  STDMETHODIMP_(NTSTATUS) UsbCreateUSBHal() override { return STATUS_NOT_SUPPORTED; }

 private:
  static NTSTATUS OnComplete(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  PDEVICE_OBJECT pdo_;
};

// A HAL with nothing to probe, answering IUSBDev with the fuzz device.
class FuzzHal : public CAudioHal {
 public:
  FuzzHal(PUNKNOWN outer, IUSBDev* device) : CAudioHal(outer), device_(device) {}
  NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* object) override {
    if (IsEqualGUID(iid, IID_IUSBDev)) return device_->QueryInterface(iid, object);
    return CAudioHal::NonDelegatingQueryInterface(iid, object);
  }
  STDMETHODIMP_(NTSTATUS) ProbHW() override { return STATUS_SUCCESS; }

 private:
  IUSBDev* device_;
};

constexpr ULONG kTag = 'zzuF';
constexpr std::uint16_t kOutputTypes[] = {usbdevices::kTermSpeaker, usbdevices::kTermHeadphones,
                                          usbdevices::kTermUsbStreaming, 0x0306};

Bytes Piece(const std::uint8_t*& data, std::size_t& size) {
  if (size == 0) return {};
  std::size_t n = data[0];
  ++data, --size;
  if (n > size) n = size;
  Bytes piece(data, data + n);
  data += n, size -= n;
  return piece;
}

template <class T>
T* Make(ULONG id) {
  T* object = new (NonPagedPoolNx, kTag) T(nullptr, id);
  if (!object) std::abort();
  object->GetNonDelegatingUnknown()->AddRef();
  return object;
}

void AskEverything(PTERMINALCONTROL terminal) {
  ULONG count = 0;
  terminal->GetTerminalTypeCount(&count);
  for (ULONG index = 0; index <= count && index < 8; ++index) {
    ULONG jacks = 0;
    if (!NT_SUCCESS(terminal->GetJackCount(&jacks, index))) continue;
    std::vector<JACK_RECORD> records(jacks + 1);
    terminal->GetJackDescription(ULONG(records.size() * sizeof(JACK_RECORD)), records.data(), index);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One host controller for the run; each input plugs a new model, and the host
  // keeps using the previous one until then.
  static platform::usb::HostController& host = *new platform::usb::HostController();
  static std::unique_ptr<usbdevices::AudioDevice>& plugged = *new std::unique_ptr<usbdevices::AudioDevice>();
  if (size < 1) return 0;
  const std::uint8_t flags = data[0];
  ++data, --size;
  const Bytes jackInformation = Piece(data, size);
  const Bytes connected = Piece(data, size);
  const Bytes typeList = Piece(data, size);
  const Bytes currentType = Piece(data, size);
  const std::uint16_t outputType = kOutputTypes[(flags >> 2) & 3];

  const usbdevices::ConfigBuilder builder =
      usbdevices::ConfigBuilder()
          .Interface(0, 0, usbdevices::kClassAudio, usbdevices::kSubclassAudioControl, usbdevices::kProtocolUac1)
          .Uac1Header({})
          .Uac1InputTerminal(1, usbdevices::kTermUsbStreaming, 2, 0x3)
          .Uac1OutputTerminal(3, outputType, 1)
          .Uac1InputTerminal(4, usbdevices::kTermMicrophone, 1, 0x4)
          .Uac1OutputTerminal(6, usbdevices::kTermUsbStreaming, 4);
  const Bytes config = builder.Build();
  auto model = std::make_unique<usbdevices::AudioDevice>(
      platform::usb::Speed::kFull, usbdevices::DeviceDescriptor(usbdevices::DeviceDescriptorSpec{}),
      std::vector<Bytes>{config});
  auto answer = [](const Bytes& bytes) {
    return [bytes](const SetupPacket&, std::span<const std::uint8_t>) {
      return bytes.empty() ? ControlReply::Stall() : ControlReply::Ack(bytes);
    };
  };
  model->Router().Route(RequestMatch(0xC1, 0x81, 0x02FF), answer(jackInformation));
  model->Router().Route(RequestMatch(0xC1, 0x81, 0x0200), answer(connected));
  model->Router().Route(RequestMatch(0xC1, 0x86, 0x0800), answer(typeList));
  model->Router().Route(RequestMatch(0xC1, 0x81, 0x0800), answer(currentType));
  model->Router().Route(RequestMatch(0x41, 0x81, 0x0800), [flags](const SetupPacket&, std::span<const std::uint8_t>) {
    return (flags & 1) ? ControlReply::Stall() : ControlReply::Ack();
  });
  PDEVICE_OBJECT pdo = host.Plug(model.get());
  if (!pdo) std::abort();
  plugged = std::move(model);

  km::io::test::ResetRegistry();
  if (flags & 2) {
    std::vector<UCHAR> one = {1, 0, 0, 0};
    km::io::test::SetValue(km::io::test::DriverKeyPath(pdo) + u"\\Settings", u"INITOTTYPEBYSEL", REG_BINARY, one);
  }

  const std::size_t before = km::test::PoolBlocks();
  {
    FuzzUsbDev device(pdo);
    auto* hal = new (NonPagedPoolNx, kTag) FuzzHal(nullptr, &device);
    if (!hal) std::abort();
    hal->GetNonDelegatingUnknown()->AddRef();
    if (!NT_SUCCESS(hal->Init(nullptr, pdo, nullptr, nullptr))) std::abort();
    PVOID asDevice = static_cast<PAUDIOHAL>(hal);

    auto* output = Make<CUSB10OutputTerminalUnit>(0);
    // Terminal 3 is the output under test, terminal 4 the microphone input.
    for (std::size_t at = 0; at + 3 <= config.size() && config[at] > 0; at += config[at]) {
      const UCHAR* d = config.data() + at;
      if (d[1] == 0x24 && d[2] == 3 && d[3] == 3) output->InitOutputTerminal10(d, asDevice, hal);
      if (d[1] == 0x24 && d[2] == 2 && d[3] == 4) {
        auto* input = Make<CUSB10InputTerminalUnit>(0);
        input->InitInputTerminal10(d, asDevice, hal);
        AskEverything(static_cast<IUSB10InputTerminal*>(input));
        ULONG id = 0;
        input->CheckUpdateUnit(0, 0, &id);
        input->GetNonDelegatingUnknown()->Release();
      }
    }
    AskEverything(static_cast<IUSB10OutputTerminal*>(output));
    ULONG id = 0;
    output->CheckUpdateUnit(0, 0, &id);
    ULONG types[MAX_TERMINAL_TYPES] = {};
    ULONG count = 0;
    output->GetTerminalTypeCount(&count);
    if (count <= MAX_TERMINAL_TYPES) {
      output->GetTerminalTypeValueArray(types);
      for (ULONG i = 0; i < count; ++i) output->SetTerminalTypeValue(types[i]);
    }
    AskEverything(static_cast<IUSB10OutputTerminal*>(output));
    output->GetNonDelegatingUnknown()->Release();
    hal->GetNonDelegatingUnknown()->Release();
  }
  if (km::test::PoolBlocks() != before) std::abort();
  return 0;
}
