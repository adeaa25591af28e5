// The configuration library's backend: the first initialisation of the library boots
// the kernel stand-in and starts our driver on the simulated device
// (hostos::DriverBench), whose own backend then answers every call through this one.
// A second start of the panel that hands over to the first never initialises the
// library, so it boots nothing. What the panel set is kept in the run folder between
// starts (PropertyStore.h): every property set that succeeded, set again after the
// next start's first endpoint list; a volume set is kept as the level it left on each
// channel of its endpoint. No platform type here: the panel's side includes
// the user-mode headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PropertyStore.h"
#include "devcfglink/backend.h"

namespace hostos {
class DriverBench;
}
namespace usbdevices {
class AudioDevice;
}

namespace varen_panel {

class LazyDriver final : public testbench::devcfglink::Backend {
 public:
  // The device `--device` names (simdevices::MakeDevice); null with a one-line reason
  // in `error` for an unknown one. `systemRoot`: the kernel's system folder; `keptFile`:
  // the properties kept from earlier starts, read now within the store's limit (a file
  // refused is renamed with ".bad" added, older refused copies kept a number older, and
  // `warning` says why; one that cannot be renamed is left and not written at exit),
  // written again by Close as a new file renamed over the old one.
  static std::unique_ptr<LazyDriver> Make(const std::string& device, std::string systemRoot, std::string keptFile,
                                          std::string* error, std::string* warning);
  ~LazyDriver() override;
  // The devices by name, as --list prints them.
  static void PrintDevices();

  // The running bench, null until the driver started (or when it did not).
  hostos::DriverBench* Bench();
  // The kernel stand-in's pool in use (live blocks' bytes, paged and non-paged);
  // false while it has not booted.
  struct PoolUse {
    std::size_t pagedBytes = 0, nonPagedBytes = 0, blocks = 0;
  };
  static bool Pool(PoolUse* use);
  // Unplugs and unloads a booted driver: "" when it started and left nothing, else why
  // not. The kept properties are written when the driver started.
  std::string Close();

  std::int32_t Init(const std::uint8_t* interfaceClass16) override;
  // The started bench's backend answers these; without one they fail as the library
  // does with no device.
  std::int32_t UnInit() override;
  std::int32_t CreateDeviceList() override;
  std::int32_t DeviceCount(std::int32_t flow, std::int32_t* count) override;
  std::int32_t DeviceById(std::int32_t flow, std::int32_t index, testbench::devcfglink::Key* key) override;
  std::int32_t Property(const testbench::devcfglink::Key& key, const std::u16string& name, std::uint8_t* value,
                        std::uint8_t* aux, bool set) override;
  std::int32_t PlayTestSound(const std::u16string& path, std::int32_t mask,
                             const testbench::devcfglink::Key& key) override;
  std::int32_t StopTestSound() override;
  std::int32_t CloseTestSound() override;
  std::int32_t RunListen(const testbench::devcfglink::Key& key) override;
  std::int32_t StopListen(const testbench::devcfglink::Key& key) override;
  std::int32_t ShowAsioPanel(const std::uint8_t* clsid16) override;

  // Where a test sound's Windows path lies on this machine (set before the boot).
  void SetSoundResolver(std::function<std::string(const std::u16string& path)> resolver) {
    resolver_ = std::move(resolver);
  }

 private:
  LazyDriver(std::unique_ptr<usbdevices::AudioDevice> model, std::string systemRoot, std::string keptFile);
  // The started bench's backend, or null.
  testbench::devcfglink::Backend* Started();
  static std::vector<KeptProperty> ChannelLevels(testbench::devcfglink::Backend* b,
                                                 const testbench::devcfglink::Key& key);

  std::mutex mu_;
  std::string keptFile_;
  std::mutex keptMu_;
  PropertyStore kept_;
  bool replayed_ = false;
  std::unique_ptr<usbdevices::AudioDevice> model_;
  std::string systemRoot_;
  std::unique_ptr<hostos::DriverBench> bench_;
  std::string failure_;
  std::function<std::string(const std::u16string& path)> resolver_;
};

}  // namespace varen_panel
