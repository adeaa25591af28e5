/*
 * Plays the part of the Plug and Play manager for drivers under test: it loads them, builds and
 * starts device stacks, and takes both down again. Install adds and starts a device; Unplug
 * reports the surprise removal and leaves the final remove to FinishRemovals, which holds it back
 * while files are open on the device. unplugged_ lists the devices waiting for that, so
 * FinishRemovals has to be called again once files close. Each loaded driver keeps a pool snapshot
 * from before its load, against which UnloadDriver reports what was left behind.
 */
#include "hostos/pnp_manager.h"

#include <algorithm>
#include <map>

#include "km/io_test.h"

namespace hostos {
namespace io = km::io::test;

NTSTATUS PnpManager::LoadDriver(std::u16string_view name, PDRIVER_INITIALIZE entry, PDRIVER_OBJECT* out) {
  if (!out || !entry || name.empty()) return STATUS_INVALID_PARAMETER;
  *out = nullptr;
  // Taken before the driver object is made, so that whatever is allocated from there on counts
  // against the driver.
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
  // Only a driver that loaded is recorded; UnloadDriver answers any other with an error text.
  loaded_.push_back({driver, std::move(before)});
  *out = driver;
  return STATUS_SUCCESS;
}

NTSTATUS PnpManager::AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  if (!driver || !pdo || !driver->DriverExtension || !driver->DriverExtension->AddDevice)
    return STATUS_INVALID_PARAMETER;
  return driver->DriverExtension->AddDevice(driver, pdo);
}

// Walks up from the given device and puts each one in front, so the top of the stack comes first
// and pdo last. A null pdo gives an empty list.
std::vector<PDEVICE_OBJECT> PnpManager::Stack(PDEVICE_OBJECT pdo) {
  std::vector<PDEVICE_OBJECT> stack;
  for (PDEVICE_OBJECT d = pdo; d; d = d->AttachedDevice) stack.insert(stack.begin(), d);
  return stack;
}

NTSTATUS PnpManager::StartDevice(PDEVICE_OBJECT pdo) { return io::SendPnp(pdo, IRP_MN_START_DEVICE).status; }

NTSTATUS PnpManager::SurpriseRemove(PDEVICE_OBJECT pdo) { return io::SendPnp(pdo, IRP_MN_SURPRISE_REMOVAL).status; }

NTSTATUS PnpManager::RemoveDevice(PDEVICE_OBJECT pdo) { return io::SendPnp(pdo, IRP_MN_REMOVE_DEVICE).status; }

// A move to a state other than D0 is asked for first, and a refusal is returned without the set
// being sent. Going to D0 is not a question, so it is set at once.
NTSTATUS PnpManager::SetDevicePower(PDEVICE_OBJECT pdo, DEVICE_POWER_STATE state) {
  POWER_STATE ps{};
  ps.DeviceState = state;
  if (state != PowerDeviceD0) {
    NTSTATUS q = io::SendPower(pdo, IRP_MN_QUERY_POWER, DevicePowerState, ps).status;
    if (!NT_SUCCESS(q)) return q;
  }
  return io::SendPower(pdo, IRP_MN_SET_POWER, DevicePowerState, ps).status;
}

// After a failed start the caller gets the start's status, not that of the removal that follows.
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

void PnpManager::OnSurpriseRemoval(RemovalListener listener) { listeners_.push_back(std::move(listener)); }

NTSTATUS PnpManager::Unplug(PDEVICE_OBJECT pdo) {
  NTSTATUS status = SurpriseRemove(pdo);
  // Listeners run before the removal is tried, so one that closes its files here lets the device
  // go within this same call.
  for (auto& listener : listeners_) listener(pdo);
  unplugged_.push_back(pdo);
  NTSTATUS removed = FinishRemovals();
  if (RemovalPending(pdo)) return STATUS_PENDING;
  return NT_SUCCESS(status) ? removed : status;
}

// Goes through all waiting devices and removes those without open files. A device leaves the list
// even when its removal fails, so it is not tried twice; the first such failure is the result once
// nothing waits any more.
NTSTATUS PnpManager::FinishRemovals() {
  NTSTATUS result = STATUS_SUCCESS;
  for (auto it = unplugged_.begin(); it != unplugged_.end();) {
    if (io::OpenFiles(*it) > 0) {
      ++it;
      continue;
    }
    NTSTATUS s = RemoveDevice(*it);
    if (!NT_SUCCESS(s) && NT_SUCCESS(result)) result = s;
    it = unplugged_.erase(it);
  }
  return unplugged_.empty() ? result : STATUS_PENDING;
}

bool PnpManager::RemovalPending(PDEVICE_OBJECT pdo) const {
  return std::find(unplugged_.begin(), unplugged_.end(), pdo) != unplugged_.end();
}

std::string PnpManager::UnloadDriver(PDRIVER_OBJECT driver) {
  auto it = std::find_if(loaded_.begin(), loaded_.end(), [&](const Loaded& l) { return l.driver == driver; });
  if (it == loaded_.end()) return "driver not loaded by this manager\n";
  // The snapshot is moved out first because the erase destroys the entry that holds it.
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
    // A tag unknown before counts from zero. With 2 blocks before and 5 now, the report names 3;
    // an empty report means no tag holds more blocks than before.
    if (u.blocks > blocks)
      report += "tag '" + km::test::TagName(u.tag) + "': " + std::to_string(u.blocks - blocks) + " blocks, " +
                std::to_string(u.bytes - bytes) + " bytes\n";
  }
  return report;
}

RootDevice::RootDevice(std::u16string_view instancePath, std::vector<std::u16string> hardwareIds) {
  // The counter gives every root device of the process its own bus name: rootbus0, rootbus1 and so
  // on.
  static int counter = 0;
  std::u16string name = u"rootbus";
  for (char c : std::to_string(counter++)) name += char16_t(c);
  io::PhysicalDeviceInfo info;
  info.instancePath = std::u16string(instancePath);
  info.hardwareIds = std::move(hardwareIds);
  bus_ = std::make_unique<io::BusDevice>(name, info);
}

RootDevice::~RootDevice() = default;

}  // namespace hostos
