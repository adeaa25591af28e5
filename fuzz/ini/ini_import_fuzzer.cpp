// Feeds arbitrary bytes as the driver's INI file through the whole import: version,
// device section lookup and every section's values into the registry. Any crash,
// overrun or leaked pool block is a finding.
#include <ntddk.h>
#include <portcls.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "IniFile.h"
#include "Settings.h"
#include "km/io_test.h"
#include "km/testapi.h"

namespace {

namespace io = km::io::test;

// Builds a simulated bus device with an adapter driver on top once, then runs each input through
// CIniFile as that driver's INI file. Device and file path are kept in the two globals and reused,
// while the registry is emptied and the file rewritten for every input. After the import object is
// gone, pool blocks and open handles are checked against their expected counts.
PDEVICE_OBJECT g_fdo = nullptr;
std::filesystem::path g_file;

// Ends each IRP at the bottom of the stack with the status it arrived with. The status is copied
// first because an IRP must not be touched once completed.
NTSTATUS BusDispatch(PDEVICE_OBJECT, PIRP irp) {
  NTSTATUS status = irp->IoStatus.Status;
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS StartDevice(PDEVICE_OBJECT, PIRP, PRESOURCELIST) { return STATUS_SUCCESS; }

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  return PcAddAdapterDevice(driver, pdo, StartDevice, 20, 0);
}

void SetUpDevice() {
  auto root = std::filesystem::temp_directory_path() / ("varen-ini-fuzz-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  io::SetSystemRoot(root);
  g_file = root / "VAREN_A7_CREST.INI";
  PDRIVER_OBJECT bus = io::CreateDriverObject(u"fuzzbus");
  for (auto& f : bus->MajorFunction) f = BusDispatch;
  PDEVICE_OBJECT pdo = nullptr;
  if (IoCreateDevice(bus, 0, nullptr, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &pdo) != STATUS_SUCCESS) std::abort();
  io::PhysicalDeviceInfo info;
  info.instancePath = u"USB\\VID_0B05&PID_17F3\\FUZZ";
  info.hardwareIds = {u"USB\\VID_0B05&PID_17F3&REV_0100"};
  io::MakePhysicalDevice(pdo, info);
  PDRIVER_OBJECT driver = io::CreateDriverObject(u"VAREN_A7_CREST");
  io::LoadDriver(driver, [](PDRIVER_OBJECT d, PUNICODE_STRING path) { return PcInitializeAdapterDriver(d, path, AddDevice); },
                 u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\VAREN_A7_CREST");
  if (driver->DriverExtension->AddDevice(driver, pdo) != STATUS_SUCCESS) std::abort();
  // Fetches the top of the device stack. The reference is dropped at once; the pointer is kept
  // because nothing here removes the device. Being non-null, it also marks the setup as done.
  g_fdo = IoGetAttachedDeviceReference(pdo);
  ObDereferenceObject(g_fdo);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_fdo == nullptr) SetUpDevice();
  // Clears the IniVersion an earlier input may have stored, which could otherwise make this one
  // skip its import.
  io::ResetRegistry();
  {
    // The inner scope closes the stream, flushing the bytes before the import opens the file.
    std::ofstream out(g_file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::size_t blocks = km::test::PoolBlocks();
  {
    // The scope destroys the object before the leak check, so blocks and handles it releases in
    // its destructor are not counted.
    CIniFile ini(g_fdo);
    if (NT_SUCCESS(ini.Init())) {
      ULONG version = ini.GetVersion();
      ULONG stored = 0;
      AccessSettingsValue(g_fdo, SETTINGS_READ, &stored, sizeof stored, u"IniVersion");
      // Only a version above the stored one is imported: with 0 stored, version 3 goes on and
      // version 0 does not. The version is written last, after both import steps succeed, so a
      // failed import is not recorded as done.
      if (stored < version && NT_SUCCESS(ini.PrepareImport()) && NT_SUCCESS(ini.ImportAll()))
        AccessSettingsValue(g_fdo, SETTINGS_WRITE, &version, sizeof version, u"IniVersion");
    }
  }
  if (km::test::PoolBlocks() != blocks || io::OpenFileHandles() != 0 || io::OpenKeyHandles() != 0) {
    std::fprintf(stderr, "INI import leaked: %s\n", km::test::LeakReport().c_str());
    std::abort();
  }
  return 0;
}
