// The device object's selective suspend on the virtual clock: the idle timer, the
// idle request the bus holds, the bus's callback that asks for D2, the request path
// that takes the idle request back, and removal while an idle request is out.
#include <platform/clock.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "UsbDevFixture.h"

namespace usbdev_test {
namespace {

namespace clk = platform::clock;

// Real time to wait for work handed to other threads (completions, the hub's
// callback thread); the virtual clock does not move meanwhile.
bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

class USBDevIdleTest : public UsbDevFixture {
 protected:
  void SetUp() override {
    UsbDevFixture::SetUp();
    timersBefore_ = km::test::ActiveTimers();
    irpsBefore_ = io::Outstanding().irps;
  }

  void TearDown() override {
    if (registered_) PcUnregisterAdapterPowerManagement(fdo_);
    UsbDevFixture::TearDown();
    EXPECT_EQ(km::test::ActiveTimers(), timersBefore_) << "a timer outlived the device object";
    // The idle IRP is the object's own and is freed before its release returns. A
    // power request (the hub callback's D2, the release's D0) belongs to the power
    // manager, which frees it on the completing thread after the completion function
    // has run: that thread may not have got there yet.
    EXPECT_TRUE(Eventually([&] { return io::Outstanding().irps == irpsBefore_; }))
        << "an IRP outlived the device object: " << io::Outstanding().irps - irpsBefore_;
    EXPECT_EQ(io::Outstanding().workItems, 0);
  }

  // Plugs the device with "SelectiveSuspendEnabled" as given (absent when negative)
  // and starts the device object. With `power`, the device object is the adapter's
  // power management, so the power requests it makes reach it through port-class.
  void StartWith(int selectiveSuspend, bool power = true,
                 std::unique_ptr<usbdevices::UsbDevice> model = MakeDevice({})) {
    Plug(std::move(model));
    if (selectiveSuspend >= 0) {
      io::SetDword(io::DeviceKeyPath(pdo_), u"SelectiveSuspendEnabled", static_cast<ULONG>(selectiveSuspend));
    }
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    if (power) {
      ASSERT_EQ(PcRegisterAdapterPowerManagement(unknown_, fdo_), STATUS_SUCCESS);
      registered_ = true;
    }
  }

  // Ends this device and starts afresh, for case tables.
  void Restart() {
    if (registered_) PcUnregisterAdapterPowerManagement(fdo_);
    registered_ = false;
    UsbDevFixture::TearDown();
    driver_ = nullptr;
    pdo_ = nullptr;
    fdo_ = nullptr;
    UsbDevFixture::SetUp();
  }

  // Lets the idle request go out and the hub's callback put the device in D2 through
  // port-class; returns once the callback is done with its D2 request (its record
  // freed, the callback record of the idle request the one "Temp" block left).
  void SleepInD2() {
    clk::Advance(5 * clk::kSecond);
    ASSERT_TRUE(Eventually([&] { return Pending(); }));
    ASSERT_TRUE(Host().InvokeIdleCallback());
    ASSERT_TRUE(Eventually([&] {
      return Dev()->DevicePowerState() == PowerDeviceD2 && io::PowerOf(pdo_).device == PowerDeviceD2 &&
             km::test::PoolUsageOf(km::test::MakeTag("Temp")).blocks == 1;
    }));
  }

  // D0 from the power manager, as a system wake would send it.
  void WakeByPowerManager() {
    POWER_STATE d0{};
    d0.DeviceState = PowerDeviceD0;
    EXPECT_EQ(io::SendPower(fdo_, IRP_MN_SET_POWER, DevicePowerState, d0).status, STATUS_SUCCESS);
  }

  size_t IdleTimers() const { return km::test::ActiveTimers() - timersBefore_; }
  bool Pending() { return Host().IdleRequestPending(); }

  // One request through the adapter's pre-dispatch, on its own thread so that a
  // wait on the virtual clock shows as a request that does not finish.
  bool PreDispatchFinishes() {
    auto done = std::async(std::launch::async, [this] { return Dev()->PreDispatchIrp(nullptr); });
    return done.wait_for(std::chrono::seconds(5)) == std::future_status::ready && done.get() == STATUS_SUCCESS;
  }

  size_t timersBefore_ = 0;
  long irpsBefore_ = 0;
  bool registered_ = false;
};

TEST_F(USBDevIdleTest, WithoutTheSettingNoTimerRunsAndNoIdleRequestIsSent) {
  for (int setting : {-1, 0}) {
    SCOPED_TRACE(setting);
    StartWith(setting, false);
    EXPECT_FALSE(Dev()->SelectiveSuspendEnabled());
    EXPECT_EQ(IdleTimers(), 0u);
    clk::Advance(30 * clk::kSecond);
    EXPECT_FALSE(Pending());
    EXPECT_TRUE(PreDispatchFinishes());
    Restart();
  }
}

// The one controller model that does not come back from selective suspend gets no
// timer even with the setting on.
TEST_F(USBDevIdleTest, AControllerThatCannotResumeGetsNoTimer) {
  auto model = MakeDevice({});
  model->SetString(0x50, u"AlderS");
  model->SetRegister(0x1A, 0x40);
  StartWith(1, false, std::move(model));
  EXPECT_TRUE(Dev()->SelectiveSuspendEnabled());
  EXPECT_FALSE(Dev()->IdleTimerAllowed());
  EXPECT_EQ(IdleTimers(), 0u);
  clk::Advance(30 * clk::kSecond);
  EXPECT_FALSE(Pending());
}

TEST_F(USBDevIdleTest, AnIdleRequestGoesOutAfterFiveSecondsAndStopsTheTimerWhileOut) {
  StartWith(1);
  EXPECT_TRUE(Dev()->SelectiveSuspendEnabled());
  EXPECT_EQ(IdleTimers(), 1u);
  clk::Advance(5 * clk::kSecond - clk::kMillisecond);
  EXPECT_FALSE(Pending());
  clk::Advance(clk::kMillisecond);
  ASSERT_TRUE(Eventually([&] { return Pending(); }));
  EXPECT_TRUE(Dev()->IdleRequestBusy());
  EXPECT_EQ(IdleTimers(), 0u);
  // The callback record and the IRP are the request's while it is out.
  EXPECT_EQ(km::test::PoolUsageOf(km::test::MakeTag("Temp")).blocks, 1u);
}

TEST_F(USBDevIdleTest, AnIoReferenceOrABusyRequestBlocksEveryIdleRequest) {
  StartWith(1);
  Dev()->AcquireIoReference();
  clk::Advance(30 * clk::kSecond);
  EXPECT_FALSE(Pending());
  EXPECT_EQ(IdleTimers(), 1u) << "the timer keeps checking";
  Dev()->ReleaseIoReference();
  clk::Advance(5 * clk::kSecond);
  EXPECT_TRUE(Eventually([&] { return Pending(); }));
}

TEST_F(USBDevIdleTest, ARequestTakesTheIdleRequestBackAndTheTimerIsArmedAgain) {
  StartWith(1);
  clk::Advance(5 * clk::kSecond);
  ASSERT_TRUE(Eventually([&] { return Pending(); }));
  ASSERT_TRUE(PreDispatchFinishes());
  EXPECT_FALSE(Pending());
  EXPECT_TRUE(Eventually([&] { return !Dev()->IdleRequestBusy(); }));
  EXPECT_EQ(IdleTimers(), 1u);
  EXPECT_EQ(Dev()->BusyCount(), 1);
  EXPECT_EQ(km::test::PoolUsageOf(km::test::MakeTag("Temp")).blocks, 0u);
  // Still in D0: nothing asked for power.
  EXPECT_TRUE(Record().powerStates.empty());
  clk::Advance(5 * clk::kSecond);
  EXPECT_TRUE(Eventually([&] { return Pending(); }));
}

// The hub's callback asks for D2 through the physical device's stack: port-class
// hands it to the device object (and so to the HAL), the bus puts the device in D2.
// The request stays out while the device sleeps; the object's release takes it back
// and asks for D0 before it goes.
TEST_F(USBDevIdleTest, TheHubsCallbackPutsTheDeviceInD2) {
  StartWith(1);
  SleepInD2();
  EXPECT_EQ(Record().powerStates, std::vector<ULONG>{ULONG(PowerDeviceD2)});
  EXPECT_EQ(io::PowerOf(fdo_).device, PowerDeviceD2);
  EXPECT_TRUE(Pending());
  EXPECT_EQ(IdleTimers(), 0u);
  // Port-class's reference goes first, as a removal drops it; the D0 request of the
  // release then finds no power management above the bus.
  PcUnregisterAdapterPowerManagement(fdo_);
  registered_ = false;
  Release();
  EXPECT_EQ(io::PowerOf(pdo_).device, PowerDeviceD0);
}

// The way back from D2, all of it real: the next request cancels the idle request;
// its completion, on the bus's completion thread at DISPATCH_LEVEL, asks for D0; the
// kernel hands that request to the power-pageable stack at PASSIVE_LEVEL on a worker
// thread, port-class passes it to the device object (pageable code), and the request
// waits for all of it. The next round of the timer then finds the device idle again.
TEST_F(USBDevIdleTest, ARequestInD2CancelsTheIdleRequestAndWaitsForD0ThroughPortClass) {
  platform::ClearStopsSeen();
  StartWith(1);
  SleepInD2();
  ASSERT_TRUE(PreDispatchFinishes());
  EXPECT_FALSE(Pending());
  EXPECT_EQ(Dev()->DevicePowerState(), ULONG(PowerDeviceD0));
  EXPECT_EQ(Record().powerStates, (std::vector<ULONG>{ULONG(PowerDeviceD2), ULONG(PowerDeviceD0)}));
  EXPECT_EQ(io::PowerOf(fdo_).device, PowerDeviceD0);
  EXPECT_EQ(io::PowerOf(pdo_).device, PowerDeviceD0);
  EXPECT_TRUE(Eventually([&] { return !Dev()->IdleRequestBusy(); }));
  EXPECT_EQ(IdleTimers(), 1u);
  EXPECT_EQ(km::test::PoolUsageOf(km::test::MakeTag("Temp")).blocks, 0u);
  clk::Advance(5 * clk::kSecond);
  EXPECT_TRUE(Eventually([&] { return Pending(); }));
  EXPECT_TRUE(platform::StopsSeen().empty());
}

// How the idle request ends, and whether the device is asked back to D0: only a
// failure other than "not supported" of a request that ended in a low state does.
// The low state is the hub callback's D2, and the way back goes through port-class.
TEST_F(USBDevIdleTest, TheCompletionAsksForD0OnlyAfterAFailureInALowState) {
  struct Case {
    const char* label;
    NTSTATUS status;
    bool lowState;
    bool powersUp;
  } cases[] = {
      {"failed in D0", STATUS_UNSUCCESSFUL, false, false},
      {"not supported in D2", STATUS_NOT_SUPPORTED, true, false},
      {"succeeded in D2", STATUS_SUCCESS, true, false},
      {"failed in D2", STATUS_UNSUCCESSFUL, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StartWith(1);
    if (c.lowState) {
      SleepInD2();
    } else {
      clk::Advance(5 * clk::kSecond);
      ASSERT_TRUE(Eventually([&] { return Pending(); }));
    }
    const size_t powerChanges = Record().powerStates.size();
    ASSERT_TRUE(Host().CompleteIdleRequest(c.status));
    ASSERT_TRUE(Eventually([&] { return !Dev()->IdleRequestBusy(); }));
    // A request waits for the power-up, if one was asked for.
    ASSERT_TRUE(PreDispatchFinishes());
    EXPECT_EQ(Record().powerStates.size() - powerChanges, c.powersUp ? 1u : 0u);
    const bool inD0 = !c.lowState || c.powersUp;
    EXPECT_EQ(Dev()->DevicePowerState(), ULONG(inD0 ? PowerDeviceD0 : PowerDeviceD2));
    EXPECT_EQ(io::PowerOf(pdo_).device, inD0 ? PowerDeviceD0 : PowerDeviceD2);
    EXPECT_EQ(IdleTimers(), 1u) << "re-armed after every ending";
    if (!inD0) WakeByPowerManager();
    Restart();
  }
}

// The work item looked at the counts before it set the idle request up; what comes
// after that look and before the request is sent (a stream opened by a request that
// passed while nothing was out to take back, the power manager's D3) is seen by the
// last look, made after the idle lock is released: the request is not sent, its IRP
// and callback record are freed and the timer goes on checking. The hook runs the
// arrival on the work item's own thread, inside that window.
TEST_F(USBDevIdleTest, WhatArrivesAfterTheIdleRequestIsSetUpKeepsItFromBeingSent) {
  struct Case {
    const char* label;
    std::function<void()> arrive;
    std::function<void()> leave;
  } cases[] = {
      {"a stream opens", [this] { Dev()->AcquireIoReference(); }, [this] { Dev()->ReleaseIoReference(); }},
      {"the power manager sends D3",
       [this] {
         POWER_STATE d3{};
         d3.DeviceState = PowerDeviceD3;
         EXPECT_EQ(io::SendPower(fdo_, IRP_MN_SET_POWER, DevicePowerState, d3).status, STATUS_SUCCESS);
       },
       [this] { WakeByPowerManager(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StartWith(1);
    struct Window {
      const std::function<void()>& arrive;
      std::atomic<int> entered{0};
    } window{c.arrive};
    Dev()->SetIdleWindowHook(
        [](PVOID context) {
          auto w = static_cast<Window*>(context);
          if (w->entered.fetch_add(1) == 0) w->arrive();
        },
        &window);
    clk::Advance(5 * clk::kSecond);
    ASSERT_TRUE(Eventually([&] { return window.entered.load() == 1 && !Dev()->IdleRequestBusy(); }));
    EXPECT_FALSE(Pending()) << "the idle request went out";
    EXPECT_TRUE(Eventually([&] { return io::Outstanding().irps == irpsBefore_; })) << "the idle IRP was not freed";
    EXPECT_EQ(km::test::PoolUsageOf(km::test::MakeTag("Temp")).blocks, 0u);
    EXPECT_EQ(IdleTimers(), 1u) << "the timer keeps checking";
    // Once what arrived has gone, the next round sends the request.
    Dev()->SetIdleWindowHook(nullptr, nullptr);
    c.leave();
    clk::Advance(5 * clk::kSecond);
    EXPECT_TRUE(Eventually([&] { return Pending(); }));
    Restart();
  }
}

TEST_F(USBDevIdleTest, ARefusedPowerUpLeavesNothingToWaitFor) {
  StartWith(1);
  SleepInD2();
  io::FailCall("PoRequestPowerIrp", STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_TRUE(PreDispatchFinishes());
  EXPECT_FALSE(Pending());
  EXPECT_EQ(Dev()->DevicePowerState(), ULONG(PowerDeviceD2));
  WakeByPowerManager();
  EXPECT_EQ(Dev()->DevicePowerState(), ULONG(PowerDeviceD0));
}

// Removal while the bus holds the idle request: the destructor cancels the timer,
// takes the request back and waits for it before anything is released; the fixture
// checks that no timer, IRP, work item or pool block is left.
TEST_F(USBDevIdleTest, ReleasingTheDeviceObjectWithAnIdleRequestOutIsClean) {
  StartWith(1);
  clk::Advance(5 * clk::kSecond);
  ASSERT_TRUE(Eventually([&] { return Pending(); }));
  PcUnregisterAdapterPowerManagement(fdo_);
  registered_ = false;
  Release();
  EXPECT_FALSE(Pending());
  EXPECT_EQ(Record().alive, 0);
}

TEST_F(USBDevIdleTest, ASurpriseRemovalEndsTheIdleRequestAndTheObjectGoesCleanly) {
  StartWith(1);
  clk::Advance(5 * clk::kSecond);
  ASSERT_TRUE(Eventually([&] { return Pending(); }));
  Host().Unplug();
  ASSERT_TRUE(Eventually([&] { return !Dev()->IdleRequestBusy(); }));
  Host().Quiesce();
  clk::Advance(5 * clk::kSecond);
  EXPECT_FALSE(Pending());
  PcUnregisterAdapterPowerManagement(fdo_);
  registered_ = false;
  Release();
}

// The timer's checks keep coming while the object goes: whatever round is in
// flight when the last reference drops, the destructor waits it out.
TEST_F(USBDevIdleTest, ReleasingTheObjectAtEveryPointOfARoundIsClean) {
  for (clk::Nanos offset : {clk::Nanos(0), 5 * clk::kSecond - clk::kMillisecond, 5 * clk::kSecond}) {
    SCOPED_TRACE(offset);
    StartWith(1, false);
    clk::Advance(offset);
    std::thread release([this] { Release(); });
    release.join();
    EXPECT_EQ(IdleTimers(), 0u);
    Restart();
  }
}

}  // namespace
}  // namespace usbdev_test
