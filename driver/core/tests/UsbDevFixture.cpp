/*
 * Puts a simulated device, a port-class driver and the device object under test together, and
 * takes them apart again. Plug builds the stack from the bottom up, and Start needs the two device
 * objects it leaves in `pdo_` and `fdo_`. Creators are plain functions with no link to the
 * fixture, so tests steer the fake HALs through Script() and read results from Record(), both
 * process-wide and reset by SetUp.
 */
#include "UsbDevFixture.h"

#include "KernelAlloc.h"
#include "VendorRequest.h"

namespace usbdev_test {

FakeHalScript& Script() {
  static FakeHalScript script;
  return script;
}

FakeHalRecord& Record() {
  static FakeHalRecord record;
  return record;
}

NTSTATUS FakeUsbHal::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (IsEqualGUID(iid, IID_IUsbAudioHal) && Script().answersUsbAudioHal) {
    *object = PVOID(static_cast<IUsbAudioHal*>(this));
    static_cast<IUsbAudioHal*>(this)->AddRef();
    return STATUS_SUCCESS;
  }
  // With the power face switched off, the refusal must come before CAudioHal gets the query. The
  // result is nulled as for a failed query.
  if (IsEqualGUID(iid, IID_IAdapterPowerManagement) && !Script().answersPower) {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  return CAudioHal::NonDelegatingQueryInterface(iid, object);
}

NTSTATUS FakeUsbHal::ProbHW() {
  if (Script().probeReadsRegister) {
    UCHAR value = 0;
    ULONG length = 1;
    NTSTATUS status = ReadData(GetOuterUnknown(), &value, &length, 2, 0x51);
    // A failed read hides `probeStatus`, which counts only when the read succeeds or is not asked
    // for.
    if (!NT_SUCCESS(status)) return status;
  }
  return Script().probeStatus;
}

namespace {

// N is both the index into `kNames` and the entry's position in `kRecording`, so the two orders
// must agree: Recording<8> records "Rowan".
template <int N>
NTSTATUS Recording(PUNKNOWN* hal, PUNKNOWN outer, USHORT, USHORT) {
  static const char* const kNames[] = {
      "UAC10",     "UAC20",       "Birch",        "Sorrel",      "Juniper",           "Alder",
      "Olive",     "MirroweOlive", "Rowan",       "ZDLRowanWQX", "QLMRowanT40GRANDE", "QLMRowanT40R",
      "Maple",     "KVMaple",     "CRVMapleWQX",  "CorvaneMaple", "Cedar",            "CedarB",
      "CedarC",    "Hazel",       "OliveB",       "TandiOlive"};
  // Recorded before the allocation, so a creation that fails for lack of memory still shows up in
  // `created`.
  Record().created.push_back(kNames[N]);
  auto object = new (NonPagedPoolNx, kFakeHalTag) FakeUsbHal(outer);
  if (!object) return STATUS_INSUFFICIENT_RESOURCES;
  *hal = object->GetNonDelegatingUnknown();
  (*hal)->AddRef();
  return STATUS_SUCCESS;
}

// The Larch creators record their edition and the model byte they were given.
template <char Edition>
NTSTATUS RecordingLarch(PUNKNOWN* hal, PUNKNOWN outer, USHORT, USHORT, UCHAR model) {
  // to_string widens the byte to a number: edition B with model 3 gives "LarchB model 3".
  Record().created.push_back(std::string("Larch") + Edition + " model " + std::to_string(model));
  auto object = new (NonPagedPoolNx, kFakeHalTag) FakeUsbHal(outer);
  if (!object) return STATUS_INSUFFICIENT_RESOURCES;
  *hal = object->GetNonDelegatingUnknown();
  (*hal)->AddRef();
  return STATUS_SUCCESS;
}

// Filled by position: two swapped entries of the same signature would still compile but record the
// wrong names.
constexpr USB_HAL_CREATORS kRecording = {
    Recording<0>,  Recording<1>,  Recording<2>,  Recording<3>,  Recording<4>,  Recording<5>,
    Recording<6>,  Recording<7>,  Recording<8>,  Recording<9>,  Recording<10>, Recording<11>,
    Recording<12>, Recording<13>, Recording<14>, Recording<15>, Recording<16>, Recording<17>,
    Recording<18>, Recording<19>, Recording<20>, Recording<21>,
    {RecordingLarch<'A'>, RecordingLarch<'B'>, RecordingLarch<'C'>, RecordingLarch<'D'>, RecordingLarch<'E'>,
     RecordingLarch<'F'>},
};

// Does nothing because the fixture's Start runs Init itself.
NTSTATUS StartDevice(PDEVICE_OBJECT, PIRP, PRESOURCELIST) { return STATUS_SUCCESS; }

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  return PcAddAdapterDevice(driver, pdo, StartDevice, 20, 0);
}

}  // namespace

PCUSB_HAL_CREATORS RecordingCreators() { return &kRecording; }

std::unique_ptr<usbdevices::UsbDevice> MakeDevice(const DeviceSpec& spec) {
  usbdevices::DeviceDescriptorSpec device;
  device.idVendor = spec.vendorId;
  device.idProduct = spec.productId;
  device.iManufacturer = spec.iManufacturer;
  device.iProduct = spec.iProduct;
  device.iSerialNumber = 0;
  usbdevices::ConfigBuilder config;
  if (spec.audioControl) {
    config.Interface(0, 0, 0x01, 0x01, spec.protocol);
  } else {
    config.Interface(0, 0, 0xFF, 0x00, 0x00);
  }
  // Alternate 0 has no endpoint and so takes no bandwidth; alternate 1 adds an isochronous OUT
  // endpoint of 192 bytes, room for 48 stereo 16-bit frames (48 * 4).
  config.Interface(1, 0, 0x01, 0x02, spec.protocol)
      .Interface(1, 1, 0x01, 0x02, spec.protocol)
      .Endpoint(0x01, 0x09, 192, 1);
  auto model = std::make_unique<usbdevices::UsbDevice>(spec.speed, usbdevices::DeviceDescriptor(device),
                                                       std::vector<Bytes>{config.Build()});
  // Index 0 means "no string" in USB descriptors, so nothing is registered for it.
  if (spec.iManufacturer) model->SetString(spec.iManufacturer, u"Varen Devices");
  if (spec.iProduct) model->SetString(spec.iProduct, u"Test Audio");
  return model;
}

void UsbDevFixture::SetUp() {
  io::ResetRegistry();
  io::ClearFaults();
  io::SetSystemRoot(root_.Path());
  Script() = FakeHalScript{};
  Record() = FakeHalRecord{};
  // Taken last, so that blocks the resets free or allocate do not count against the test.
  poolBaseline_ = km::test::PoolBlocks();
}

void UsbDevFixture::Plug(std::unique_ptr<usbdevices::UsbDevice> model, platform::usb::HostControllerOptions options) {
  model_ = std::move(model);
  // The fixture's devices are one function of two interfaces without the association
  // or header that groups them: the whole device is the driver's.
  options.compositeParent = false;
  host_ = std::make_unique<platform::usb::HostController>(options);
  // The host gets a bare pointer; `model_` keeps ownership and has to outlive `host_`.
  pdo_ = host_->Plug(model_.get());
  ASSERT_NE(pdo_, nullptr);
  driver_ = io::CreateDriverObject(u"VAREN_A7_CREST");
  ASSERT_EQ(
      io::LoadDriver(
          driver_, [](PDRIVER_OBJECT d, PUNICODE_STRING path) { return PcInitializeAdapterDriver(d, path, AddDevice); },
          u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\VAREN_A7_CREST"),
      STATUS_SUCCESS);
  ASSERT_EQ(driver_->DriverExtension->AddDevice(driver_, pdo_), STATUS_SUCCESS);
  fdo_ = IoGetAttachedDeviceReference(pdo_);
  // The reference is dropped at once: `fdo_` is a borrowed pointer, valid while the device stays
  // attached.
  ObDereferenceObject(fdo_);
  ASSERT_NE(fdo_, pdo_);
}

NTSTATUS UsbDevFixture::Start(PCUSB_HAL_CREATORS creators) {
  NTSTATUS status = CreateUSBDev(&unknown_, creators);
  if (!NT_SUCCESS(status)) return status;
  PUSBDEV usb = nullptr;
  EXPECT_EQ(unknown_->QueryInterface(IID_IUSBDev, reinterpret_cast<PVOID*>(&usb)), STATUS_SUCCESS);
  dev_ = static_cast<CUSBDev*>(usb);
  // `unknown_` keeps the only reference held here, and `dev_` borrows it. If Init then fails, both
  // stay set, so a test can still inspect the object before Release.
  usb->Release();
  return dev_->Init(nullptr, fdo_, pdo_, pdo_);
}

void UsbDevFixture::Release() {
  if (unknown_) {
    unknown_->Release();
    unknown_ = nullptr;
    dev_ = nullptr;
  }
}

// Releases the device object before its stack goes, and the host before the model it points to.
// The null checks cover tests that stopped early or already called Release. Handles and pool are
// counted last, once all owners are gone.
void UsbDevFixture::TearDown() {
  Release();
  EXPECT_EQ(Record().alive, 0) << "a hardware abstraction outlived the device object";
  if (host_ && host_->Connected()) host_->Unplug();
  if (fdo_) io::SendPnp(fdo_, IRP_MN_REMOVE_DEVICE);
  if (driver_) io::UnloadDriver(driver_);
  host_.reset();
  model_.reset();
  io::ClearFaults();
  km::test::ClearPoolFailures();
  EXPECT_EQ(io::OpenKeyHandles(), 0u);
  EXPECT_EQ(io::OpenFileHandles(), 0u);
  EXPECT_EQ(km::test::PoolBlocks(), poolBaseline_) << km::test::LeakReport();
}

// Needs a prior Plug; the counts stay readable after an unplug because the fixture still owns the
// model.
size_t UsbDevFixture::Seen(UCHAR type, UCHAR request, USHORT value) const {
  return model_->Router().Count(usbdevices::RequestMatch(type, request, value));
}

}  // namespace usbdev_test
