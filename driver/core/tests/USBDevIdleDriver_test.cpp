// Selective suspend through the whole driver on the simulated reference headset:
// the plug-and-play manager installs the driver with "SelectiveSuspendEnabled" set,
// the idle request goes out, and the device is removed or pulled out while the bus
// still holds it. Nothing may stay behind.
#include <gtest/gtest.h>
#include <platform/clock.h>

#include <chrono>
#include <thread>

#include "Adapter.h"
#include "hostos/audio_engine.h"
#include "hostos/pnp_manager.h"
#include "km/io_test.h"
#include "km/testapi.h"
#include "platform/testing.h"
#include "platform/usb/host_controller.h"
#include "portcls/test.h"
#include "usbdevices/reference_devices.h"

namespace {

namespace io = km::io::test;
namespace clk = platform::clock;

class USBDevIdleDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ClearStopsSeen();
    io::ResetRegistry();
    io::ClearFaults();
    io::SetSystemRoot(root_.Path());
    pnp_.OnSurpriseRemoval(hostos::AudioEngine::DeviceRemoved);
    poolBefore_ = km::test::PoolBlocks();
    timersBefore_ = km::test::ActiveTimers();
    irpsBefore_ = io::Outstanding().irps;
  }

  void TearDown() override {
    if (driver_) {
      EXPECT_EQ(pnp_.UnloadDriver(driver_), "");
    }
    host_.reset();
    model_.reset();
    EXPECT_TRUE(portcls::test::Subdevices().empty());
    EXPECT_EQ(io::OpenKeyHandles(), 0u);
    EXPECT_EQ(km::test::ActiveTimers(), timersBefore_);
    EXPECT_EQ(io::Outstanding().irps, irpsBefore_);
    EXPECT_EQ(io::Outstanding().workItems, 0);
    EXPECT_EQ(km::test::PoolBlocks(), poolBefore_) << km::test::LeakReport();
  }

  // Installs the driver on the headset with selective suspend on and waits for the
  // first idle request.
  void InstallAndIdle() {
    model_ = usbdevices::MakeUac1Headset();
    // The maker's controllers carry their model text in string descriptor 0x32.
    model_->SetString(0x32, u"USB Audio Device");
    host_ = std::make_unique<platform::usb::HostController>();
    pdo_ = host_->Plug(model_.get());
    ASSERT_NE(pdo_, nullptr);
    io::SetDword(io::DeviceKeyPath(pdo_), u"SelectiveSuspendEnabled", 1);
    ASSERT_EQ(pnp_.LoadDriver(u"VAREN_A7_CREST", DriverEntry, &driver_), STATUS_SUCCESS);
    ASSERT_EQ(pnp_.Install(driver_, pdo_), STATUS_SUCCESS);
    EXPECT_FALSE(host_->IdleRequestPending());
    // A check that finds a request of the start-up still in flight lets the next
    // one send the idle request.
    bool pending = false;
    for (int round = 0; round < 6 && !pending; ++round) {
      clk::Advance(5 * clk::kSecond);
      for (int i = 0; i < 500 && !pending; ++i) {
        pending = host_->IdleRequestPending();
        if (!pending) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    ASSERT_TRUE(pending);
  }

  platform::testing::ScratchFolder root_{"usbdev-idle"};
  hostos::PnpManager pnp_;
  std::unique_ptr<usbdevices::AudioDevice> model_;
  std::unique_ptr<platform::usb::HostController> host_;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT pdo_ = nullptr;
  size_t poolBefore_ = 0;
  size_t timersBefore_ = 0;
  long irpsBefore_ = 0;
};

TEST_F(USBDevIdleDriver, AnOrderlyRemovalTakesTheIdleRequestBack) {
  InstallAndIdle();
  std::string stop = platform::testing::StopRule([&] { EXPECT_EQ(pnp_.RemoveDevice(pdo_), STATUS_SUCCESS); });
  EXPECT_EQ(stop, "");
  EXPECT_FALSE(host_->IdleRequestPending());
}

TEST_F(USBDevIdleDriver, APulledDeviceWithTheIdleRequestOutGoesCleanly) {
  InstallAndIdle();
  std::string stop = platform::testing::StopRule([&] {
    host_->Unplug();
    EXPECT_EQ(pnp_.Unplug(pdo_), STATUS_SUCCESS);
  });
  EXPECT_EQ(stop, "");
}

// The hub's callback puts the headset in D2 through the driver's stack; the next
// plug-and-play request wakes it: the idle request is cancelled, its completion asks
// for D0 at DISPATCH_LEVEL, and the kernel hands that to the power-pageable stack at
// PASSIVE_LEVEL, where port-class gives it to the device object and its HAL. The
// request waits for it; the device is then removed in order.
TEST_F(USBDevIdleDriver, ARequestWakesTheDeviceFromD2ThroughTheDriversStack) {
  InstallAndIdle();
  PDEVICE_OBJECT top = hostos::PnpManager::Stack(pdo_).front();
  ASSERT_TRUE(host_->InvokeIdleCallback());
  bool asleep = false;
  for (int i = 0; i < 2000 && !asleep; ++i) {
    asleep = io::PowerOf(pdo_).device == PowerDeviceD2 && io::PowerOf(top).device == PowerDeviceD2;
    if (!asleep) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(asleep);
  io::SendPnp(top, IRP_MN_QUERY_PNP_DEVICE_STATE);
  EXPECT_FALSE(host_->IdleRequestPending());
  EXPECT_EQ(io::PowerOf(top).device, PowerDeviceD0);
  EXPECT_EQ(io::PowerOf(pdo_).device, PowerDeviceD0);
  std::string stop = platform::testing::StopRule([&] { EXPECT_EQ(pnp_.RemoveDevice(pdo_), STATUS_SUCCESS); });
  EXPECT_EQ(stop, "");
  EXPECT_TRUE(platform::StopsSeen().empty());
}

}  // namespace
