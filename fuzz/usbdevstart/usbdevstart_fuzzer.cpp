// Starts the USB device object on a simulated device that answers from the input:
// its configuration descriptor, the model strings 0x50 and 0x32, the product and
// manufacturer strings and the Alder registers are arbitrary bytes, and the ids come
// from a small table so that every branch of the hardware-abstraction choice is
// reached. Start-up must end with a status, never a crash, and the device object
// must give back every pool block when it is released.
//
// Input: byte 0 picks the ids, byte 1 the registers 0x20 and 0x1A come from bytes 1
// and 2; then five pieces, each a length byte and that many bytes: configuration
// descriptor, string 0x50, string 0x32, product string, manufacturer string (an empty
// piece leaves that string unanswered).
#include <ntddk.h>
#include <portcls.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "USBDev.h"
#include "UsbHalCreators.h"
#include "km/io_test.h"
#include "km/testapi.h"
#include "platform/usb/host_controller.h"
#include "usbdevices/descriptor_builder.h"
#include "usbdevices/usb_device.h"

namespace {

namespace io = km::io::test;
using usbdevices::Bytes;

struct Ids {
  std::uint16_t vendorId;
  std::uint16_t productId;
};
// The last four reach the controller variants' rows by id: the Maple device that
// also has two register bits set, an Alder product, a Juniper product and a Maple
// model-code-6 product.
constexpr Ids kIds[] = {{0x1209, 0x0001}, {0x0BDA, 0x8773}, {0x0D8C, 0x0326}, {0x36F9, 0xD000}, {0x260D, 0x2019},
                        {0x0D8C, 0x0334}, {0x0E6A, 0x0111}, {0x0B05, 0x17F3}, {0x0D8C, 0x0068}, {0x0D8C, 0x032A},
                        {0x3224, 0x01B0}, {0x1B1C, 0x0A06}, {0x2B0D, 0x0086}};

NTSTATUS StartDevice(PDEVICE_OBJECT, PIRP, PRESOURCELIST) { return STATUS_SUCCESS; }
NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  return PcAddAdapterDevice(driver, pdo, StartDevice, 20, 0);
}

// One host controller and adapter for the whole run; each input plugs a new model.
struct Bench {
  Bench() {
    host = std::make_unique<platform::usb::HostController>();
    auto first = Model(0x1209, 0x0001, {});
    pdo = host->Plug(first.get());
    model = std::move(first);
    driver = io::CreateDriverObject(u"VAREN_A7_CREST");
    io::LoadDriver(
        driver, [](PDRIVER_OBJECT d, PUNICODE_STRING path) { return PcInitializeAdapterDriver(d, path, AddDevice); },
        u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\VAREN_A7_CREST");
    driver->DriverExtension->AddDevice(driver, pdo);
    fdo = IoGetAttachedDeviceReference(pdo);
    ObDereferenceObject(fdo);
  }
  static std::unique_ptr<usbdevices::UsbDevice> Model(std::uint16_t vid, std::uint16_t pid, Bytes config) {
    usbdevices::DeviceDescriptorSpec spec;
    spec.idVendor = vid;
    spec.idProduct = pid;
    if (config.empty()) config = usbdevices::ConfigBuilder().Interface(0, 0, 1, 1, 0).Build();
    return std::make_unique<usbdevices::UsbDevice>(platform::usb::Speed::kFull, usbdevices::DeviceDescriptor(spec),
                                                   std::vector<Bytes>{config});
  }
  std::unique_ptr<platform::usb::HostController> host;
  std::unique_ptr<usbdevices::UsbDevice> model;
  PDRIVER_OBJECT driver = nullptr;
  PDEVICE_OBJECT pdo = nullptr;
  PDEVICE_OBJECT fdo = nullptr;
};

Bytes Piece(const std::uint8_t*& data, std::size_t& size) {
  if (size == 0) return {};
  std::size_t n = data[0];
  ++data, --size;
  if (n > size) n = size;
  Bytes piece(data, data + n);
  data += n, size -= n;
  return piece;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Kept for the whole run (never destroyed: the driver stays attached to the PDO).
  static Bench& bench = *new Bench;
  if (size < 3) return 0;
  const Ids ids = kIds[data[0] % (sizeof kIds / sizeof kIds[0])];
  const std::uint8_t register20 = data[1];
  const std::uint8_t register1A = data[2];
  data += 3, size -= 3;
  Bytes config = Piece(data, size);
  Bytes strings[4] = {Piece(data, size), Piece(data, size), Piece(data, size), Piece(data, size)};

  auto model = Bench::Model(ids.vendorId, ids.productId, config);
  const std::uint8_t indexes[4] = {0x50, 0x32, 2, 1};
  for (int i = 0; i < 4; ++i) {
    if (strings[i].empty()) {
      model->RemoveString(indexes[i]);
    } else {
      model->SetRawString(indexes[i], strings[i]);
    }
  }
  model->SetRegister(0x20, register20);
  model->SetRegister(0x1A, register1A);
  bench.host->Plug(model.get());
  bench.model = std::move(model);

  const std::size_t before = km::test::PoolBlocks();
  PUNKNOWN unknown = nullptr;
  if (!NT_SUCCESS(CreateUSBDev(&unknown, UsbHalCreatorTable()))) std::abort();
  PUSBDEV device = nullptr;
  unknown->QueryInterface(IID_IUSBDev, reinterpret_cast<PVOID*>(&device));
  auto usbdev = static_cast<CUSBDev*>(device);
  device->Release();
  usbdev->Init(nullptr, bench.fdo, bench.pdo, bench.pdo);
  unknown->Release();
  if (km::test::PoolBlocks() != before) std::abort();
  return 0;
}
