// The plug-and-play manager of the test bench: loads a driver, builds its device
// stack on a physical device object (the USB host controller's PDO, or a root
// device for tests without a bus), starts, powers, removes and unloads it, and
// checks that the driver gave back every pool block it took.
#pragma once

#include <ntddk.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "km/io_test.h"
#include "km/testapi.h"

namespace hostos {

class PnpManager {
 public:
  PnpManager() = default;
  PnpManager(const PnpManager&) = delete;
  PnpManager& operator=(const PnpManager&) = delete;

  // Creates the driver object "\Driver\<name>" and runs its entry point with the
  // service key "\Registry\Machine\System\CurrentControlSet\Services\<name>". On
  // failure the driver object is gone again and *out is null.
  NTSTATUS LoadDriver(std::u16string_view name, PDRIVER_INITIALIZE entry, PDRIVER_OBJECT* out);

  // Calls the driver's AddDevice for `pdo`, which attaches the driver's device to the
  // stack. The driver must have set an AddDevice routine.
  NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo);
  // The device objects of the stack, from the top to `pdo`.
  static std::vector<PDEVICE_OBJECT> Stack(PDEVICE_OBJECT pdo);

  NTSTATUS StartDevice(PDEVICE_OBJECT pdo);
  NTSTATUS SurpriseRemove(PDEVICE_OBJECT pdo);
  // Sends REMOVE_DEVICE; the stack's function device is gone afterwards.
  NTSTATUS RemoveDevice(PDEVICE_OBJECT pdo);
  // A device power IRP (SET_POWER, after QUERY_POWER when powering down).
  NTSTATUS SetDevicePower(PDEVICE_OBJECT pdo, DEVICE_POWER_STATE state);

  // The whole life of a device: AddDevice then START_DEVICE.
  NTSTATUS Install(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo);

  // Who is told when a device is pulled out, as applications registered for its
  // notifications are; they are expected to close their handles on it.
  using RemovalListener = std::function<void(PDEVICE_OBJECT pdo)>;
  void OnSurpriseRemoval(RemovalListener listener);
  // The unplug of a device, in Windows' order: SURPRISE_REMOVAL, then the listeners are
  // told, then REMOVE_DEVICE once the last file opened on the device is closed. While
  // one is still open the removal waits (STATUS_PENDING) for FinishRemovals.
  NTSTATUS Unplug(PDEVICE_OBJECT pdo);
  // Sends REMOVE_DEVICE to every unplugged device whose files are all closed now;
  // STATUS_PENDING while some device still waits.
  NTSTATUS FinishRemovals();
  bool RemovalPending(PDEVICE_OBJECT pdo) const;

  // Calls the driver's unload routine and frees the driver object. Returns what the
  // driver left in the pool since it was loaded, one line per tag ("" when nothing).
  std::string UnloadDriver(PDRIVER_OBJECT driver);

 private:
  struct Loaded {
    PDRIVER_OBJECT driver;
    std::vector<km::test::PoolUsage> poolBefore;
  };
  std::vector<Loaded> loaded_;
  std::vector<RemovalListener> listeners_;
  std::vector<PDEVICE_OBJECT> unplugged_;  // surprise-removed, waiting for their files to close
};

// A root-enumerated physical device object, standing where a bus driver's PDO would.
// It completes every plug-and-play and power request successfully.
class RootDevice {
 public:
  explicit RootDevice(std::u16string_view instancePath = u"ROOT\\MEDIA\\0000",
                      std::vector<std::u16string> hardwareIds = {u"ROOT\\MEDIA"});
  ~RootDevice();
  RootDevice(const RootDevice&) = delete;
  RootDevice& operator=(const RootDevice&) = delete;
  PDEVICE_OBJECT pdo() const { return bus_ ? bus_->Pdo() : nullptr; }

 private:
  std::unique_ptr<km::io::test::BusDevice> bus_;
};

}  // namespace hostos
