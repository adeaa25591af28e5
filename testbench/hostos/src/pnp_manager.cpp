#include "hostos/pnp_manager.h"

#include <algorithm>
#include <map>

#include "km/io_test.h"

namespace hostos {
namespace io = km::io::test;

namespace {

NTSTATUS RootDispatch(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
  NTSTATUS status = irp->IoStatus.Status;
  if (sp->MajorFunction == IRP_MJ_PNP || sp->MajorFunction == IRP_MJ_POWER) status = STATUS_SUCCESS;
  if (sp->MajorFunction == IRP_MJ_POWER) PoStartNextPowerIrp(irp);
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

}  // namespace

NTSTATUS PnpManager::LoadDriver(std::u16string_view name, PDRIVER_INITIALIZE entry, PDRIVER_OBJECT* out) {
  if (!out || !entry || name.empty()) return STATUS_INVALID_PARAMETER;
  *out = nullptr;
  auto before = km::test::PoolLedger();
  PDRIVER_OBJECT driver = io::CreateDriverObject(name);
  std::u16string path = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";
  path += name;
  NTSTATUS status = io::LoadDriver(driver, entry, path);
  if (!NT_SUCCESS(status)) {
    // A driver whose entry point failed is never unloaded through its unload routine.
    driver->DriverUnload = nullptr;
    io::UnloadDriver(driver);
    return status;
  }
  loaded_.push_back({driver, std::move(before)});
  *out = driver;
  return STATUS_SUCCESS;
}

NTSTATUS PnpManager::AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  if (!driver || !pdo || !driver->DriverExtension || !driver->DriverExtension->AddDevice)
    return STATUS_INVALID_PARAMETER;
  return driver->DriverExtension->AddDevice(driver, pdo);
}

std::vector<PDEVICE_OBJECT> PnpManager::Stack(PDEVICE_OBJECT pdo) {
  std::vector<PDEVICE_OBJECT> stack;
  for (PDEVICE_OBJECT d = pdo; d; d = d->AttachedDevice) stack.insert(stack.begin(), d);
  return stack;
}

NTSTATUS PnpManager::StartDevice(PDEVICE_OBJECT pdo) { return io::SendPnp(pdo, IRP_MN_START_DEVICE).status; }

NTSTATUS PnpManager::SurpriseRemove(PDEVICE_OBJECT pdo) { return io::SendPnp(pdo, IRP_MN_SURPRISE_REMOVAL).status; }

NTSTATUS PnpManager::RemoveDevice(PDEVICE_OBJECT pdo) { return io::SendPnp(pdo, IRP_MN_REMOVE_DEVICE).status; }

NTSTATUS PnpManager::SetDevicePower(PDEVICE_OBJECT pdo, DEVICE_POWER_STATE state) {
  POWER_STATE ps{};
  ps.DeviceState = state;
  if (state != PowerDeviceD0) {
    NTSTATUS q = io::SendPower(pdo, IRP_MN_QUERY_POWER, DevicePowerState, ps).status;
    if (!NT_SUCCESS(q)) return q;
  }
  return io::SendPower(pdo, IRP_MN_SET_POWER, DevicePowerState, ps).status;
}

NTSTATUS PnpManager::Install(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  NTSTATUS status = AddDevice(driver, pdo);
  if (!NT_SUCCESS(status)) return status;
  status = StartDevice(pdo);
  if (!NT_SUCCESS(status)) {
    // A device that fails to start is removed again, as Windows does.
    RemoveDevice(pdo);
  }
  return status;
}

NTSTATUS PnpManager::Unplug(PDEVICE_OBJECT pdo) {
  NTSTATUS status = SurpriseRemove(pdo);
  NTSTATUS removed = RemoveDevice(pdo);
  return NT_SUCCESS(status) ? removed : status;
}

std::string PnpManager::UnloadDriver(PDRIVER_OBJECT driver) {
  auto it = std::find_if(loaded_.begin(), loaded_.end(), [&](const Loaded& l) { return l.driver == driver; });
  if (it == loaded_.end()) return "driver not loaded by this manager\n";
  auto before = std::move(it->poolBefore);
  loaded_.erase(it);
  io::UnloadDriver(driver);
  // What the pool holds now beyond what it held before the driver came.
  std::map<ULONG, km::test::PoolUsage> was;
  for (auto& u : before) was[u.tag] = u;
  std::string report;
  for (auto& u : km::test::PoolLedger()) {
    auto w = was.find(u.tag);
    std::size_t blocks = w == was.end() ? 0 : w->second.blocks;
    std::size_t bytes = w == was.end() ? 0 : w->second.bytes;
    if (u.blocks > blocks)
      report += "tag '" + km::test::TagName(u.tag) + "': " + std::to_string(u.blocks - blocks) + " blocks, " +
                std::to_string(u.bytes - bytes) + " bytes\n";
  }
  return report;
}

RootDevice::RootDevice(std::u16string_view instancePath, std::vector<std::u16string> hardwareIds) {
  static int counter = 0;
  std::u16string name = u"rootbus";
  for (char c : std::to_string(counter++)) name += char16_t(c);
  bus_ = io::CreateDriverObject(name);
  for (auto& f : bus_->MajorFunction) f = RootDispatch;
  if (!NT_SUCCESS(IoCreateDevice(bus_, 0, nullptr, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &pdo_))) {
    pdo_ = nullptr;
    return;
  }
  io::PhysicalDeviceInfo info;
  info.instancePath = std::u16string(instancePath);
  info.hardwareIds = std::move(hardwareIds);
  io::MakePhysicalDevice(pdo_, info);
  pdo_->Flags &= ~DO_DEVICE_INITIALIZING;
}

RootDevice::~RootDevice() {
  if (pdo_) IoDeleteDevice(pdo_);
  io::UnloadDriver(bus_);
}

}  // namespace hostos
