// The whole driver on the simulated reference headset with the model text that marks
// its engines for ASIO, and the test bench's user-mode ASIO client in a 64-bit or a
// 32-bit process. Every test ends with the device unplugged, the driver unloaded,
// nothing left in the pool, no mapping left in a process and no verifier stop.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Adapter.h"
#include "TimePasses.h"
#include "hostos/asio_client.h"
#include "hostos/pnp_manager.h"
#include "km/io_test.h"
#include "km/testapi.h"
#include "platform/clock.h"
#include "platform/testing.h"
#include "platform/usb/host_controller.h"
#include "portcls/test.h"
#include "usbdevices/endpoints.h"
#include "usbdevices/reference_devices.h"

namespace asio_test {

namespace io = km::io::test;

// The controller model whose engines ASIO may drive.
constexpr UCHAR kModelStringIndex = 0x32;
inline constexpr char16_t kAsioModel[] = u"KVC300 USB Audio";

class AsioDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ClearStopsSeen();
    io::ResetRegistry();
    io::ClearFaults();
    io::SetSystemRoot(root_.Path());
    poolBefore_ = km::test::PoolBlocks();
    mappingsBefore_ = io::Outstanding().userMappings;
  }
  void TearDown() override {
    // A running client's stop waits for the transfers in flight: time must pass.
    Settle([&] { clients_.clear(); });
    processes_.clear();
    if (pdo_ && host_ && host_->Connected()) {
      std::string stop = platform::testing::StopRule([&] {
        host_->Unplug();
        EXPECT_EQ(pnp_.Unplug(pdo_), STATUS_SUCCESS);
      });
      EXPECT_EQ(stop, "");
    }
    if (driver_) {
      EXPECT_EQ(pnp_.UnloadDriver(driver_), "");
    }
    host_.reset();
    model_.reset();
    EXPECT_EQ(io::Outstanding().userMappings, mappingsBefore_);
    EXPECT_EQ(io::OpenFileHandles(), 0u);
    EXPECT_EQ(km::test::PoolBlocks(), poolBefore_) << km::test::LeakReport();
  }

  // Plugs the headset in (with `adjust` applied to the model first) and installs the driver.
  template <class Adjust>
  NTSTATUS Install(Adjust adjust) {
    auto model = usbdevices::MakeUac1Headset();
    model->SetString(kModelStringIndex, kAsioModel);
    adjust(*model);
    return InstallModel(std::move(model));
  }
  NTSTATUS Install() {
    return Install([](usbdevices::AudioDevice&) {});
  }
  // Plugs another model in and installs the driver.
  NTSTATUS InstallModel(std::unique_ptr<usbdevices::AudioDevice> model) {
    model_ = std::move(model);
    host_ = std::make_unique<platform::usb::HostController>();
    pdo_ = host_->Plug(model_.get());
    if (!pdo_) return STATUS_UNSUCCESSFUL;
    NTSTATUS status = pnp_.LoadDriver(u"VAREN_A7_CREST", DriverEntry, &driver_);
    if (!NT_SUCCESS(status)) return status;
    return pnp_.Install(driver_, pdo_);
  }

  // A client in a process of its own, with the ASIO interface open.
  hostos::AsioClient& Client(bool is32bit) {
    processes_.push_back(std::make_unique<io::Process>(is32bit ? "asio32" : "asio64", is32bit));
    clients_.push_back(std::make_unique<hostos::AsioClient>(*processes_.back()));
    auto& client = *clients_.back();
    EXPECT_EQ(client.Open(hostos::AsioClient::FindInterface(pdo_)), STATUS_SUCCESS);
    return client;
  }

  // Moves the virtual clock on in 1 ms steps, servicing the clients every `every` ms.
  void Run(int ms, int every = 2) {
    for (int i = 1; i <= ms; ++i) {
      platform::clock::Advance(platform::clock::kMillisecond);
      if (i % every == 0)
        for (auto& c : clients_) c->Service();
    }
  }

  // Runs `work` on a thread of its own while the virtual clock moves on in 1 ms steps
  // until it returns (a stop or a power change waits for the transfers in flight to
  // complete, however late a loaded machine lets its thread start). A work that has
  // not returned after two minutes of real time is stuck: the program ends with that
  // message rather than hang.
  static void Settle(const std::function<void()>& work) { e2etest::WhileTimePasses(work); }
  NTSTATUS SetPower(DEVICE_POWER_STATE state) {
    NTSTATUS status = STATUS_PENDING;
    Settle([&] { status = pnp_.SetDevicePower(pdo_, state); });
    return status;
  }

  platform::testing::ScratchFolder root_{"asio"};
  hostos::PnpManager pnp_;
  std::unique_ptr<usbdevices::AudioDevice> model_;
  std::unique_ptr<platform::usb::HostController> host_;
  PDEVICE_OBJECT pdo_ = nullptr;
  PDRIVER_OBJECT driver_ = nullptr;
  std::vector<std::unique_ptr<hostos::AsioClient>> clients_;
  std::vector<std::unique_ptr<io::Process>> processes_;
  size_t poolBefore_ = 0;
  long mappingsBefore_ = 0;
};

// The same for each process width.
class AsioWidth : public AsioDevice, public ::testing::WithParamInterface<bool> {
 protected:
  bool Is32() const { return GetParam(); }
  hostos::AsioClient& Client() { return AsioDevice::Client(Is32()); }
};

inline std::string WidthName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Process32" : "Process64"; }

}  // namespace asio_test
