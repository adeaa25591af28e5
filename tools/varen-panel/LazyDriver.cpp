#include "LazyDriver.h"

#include <cstdio>
#include <optional>

#include "SimulatedDevices.h"
#include "hostos/driver_bench.h"
#include "km/testapi.h"
#include "usbdevices/audio_device.h"

namespace varen_panel {

namespace dc = testbench::devcfglink;

std::unique_ptr<LazyDriver> LazyDriver::Make(const std::string& device, std::string systemRoot, std::string* error) {
  auto model = simdevices::MakeDevice(device, std::nullopt, error);
  if (!model) return nullptr;
  return std::unique_ptr<LazyDriver>(new LazyDriver(std::move(model), std::move(systemRoot)));
}

void LazyDriver::PrintDevices() { simdevices::PrintList(stdout); }

LazyDriver::LazyDriver(std::unique_ptr<usbdevices::AudioDevice> model, std::string systemRoot)
    : model_(std::move(model)), systemRoot_(std::move(systemRoot)) {}

LazyDriver::~LazyDriver() { Close(); }

hostos::DriverBench* LazyDriver::Bench() {
  std::lock_guard lock(mu_);
  return bench_ && bench_->Started() ? bench_.get() : nullptr;
}

std::string LazyDriver::Close() {
  std::lock_guard lock(mu_);
  if (!bench_) return "";
  const std::string problem = bench_->Close();
  return !failure_.empty() ? failure_ : problem;
}

std::int32_t LazyDriver::Init(const std::uint8_t* interfaceClass16) {
  hostos::DriverBench* bench = nullptr;
  {
    std::lock_guard lock(mu_);
    if (!bench_) {
      // Verifier stops end the program as a bug check does, as under varen-host.
      if (!km::test::Booted()) km::test::Boot(km::test::BootOptions{.verifier = true});
      bench_ = std::make_unique<hostos::DriverBench>(systemRoot_, std::move(model_));
      if (!bench_->Started()) {
        failure_ = bench_->Problem();  // said at the end, as the exit status's reason
      } else if (resolver_) {
        bench_->SetSoundResolver(resolver_);
      }
    }
    if (bench_->Started()) bench = bench_.get();
  }
  // The bench's backend is behind the library from now on; this first call goes to it too.
  return bench != nullptr ? bench->backend()->Init(interfaceClass16) : dc::kErrorDeviceNotConnected;
}

std::int32_t LazyDriver::CreateDeviceList() { return dc::kErrorDeviceNotConnected; }
std::int32_t LazyDriver::DeviceCount(std::int32_t, std::int32_t* count) {
  if (count != nullptr) *count = 0;
  return dc::kErrorDeviceNotConnected;
}
std::int32_t LazyDriver::DeviceById(std::int32_t, std::int32_t, dc::Key*) { return dc::kErrorDeviceNotConnected; }
std::int32_t LazyDriver::Property(const dc::Key&, const std::u16string&, std::uint8_t*, std::uint8_t*, bool) {
  return dc::kErrorDeviceNotConnected;
}
std::int32_t LazyDriver::PlayTestSound(const std::u16string&, std::int32_t, const dc::Key&) {
  return dc::kErrorDeviceNotConnected;
}
std::int32_t LazyDriver::StopTestSound() { return dc::kErrorDeviceNotConnected; }
std::int32_t LazyDriver::CloseTestSound() { return dc::kErrorDeviceNotConnected; }
std::int32_t LazyDriver::RunListen(const dc::Key&) { return dc::kErrorDeviceNotConnected; }
std::int32_t LazyDriver::StopListen(const dc::Key&) { return dc::kErrorDeviceNotConnected; }
std::int32_t LazyDriver::ShowAsioPanel(const std::uint8_t*) { return dc::kErrorNotSupported; }

}  // namespace varen_panel
