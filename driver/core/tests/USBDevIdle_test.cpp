// The device object's selective suspend on the virtual clock: the idle timer, the
// idle request the bus holds, the bus's callback that asks for D2, the request path
// that takes the idle request back, and removal while an idle request is out.
#include <platform/clock.h>

#include <chrono>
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
    EXPECT_EQ(io::Outstanding().irps, irpsBefore_) << "an IRP outlived the device object";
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
  clk::Advance(5 * clk::kSecond);
  ASSERT_TRUE(Eventually([&] { return Pending(); }));
  ASSERT_TRUE(Host().InvokeIdleCallback());
  ASSERT_TRUE(Eventually([&] { return io::PowerOf(pdo_).device == PowerDeviceD2; }));
  ASSERT_TRUE(Eventually([&] { return Record().powerStates.size() == 1; }));
  EXPECT_EQ(Record().powerStates[0], ULONG(PowerDeviceD2));
  EXPECT_TRUE(Pending());
  EXPECT_EQ(IdleTimers(), 0u);
  // The D0 request of the completion reaches port-class at DISPATCH_LEVEL (see
  // below), so the device object stops being the power management first.
  PcUnregisterAdapterPowerManagement(fdo_);
  registered_ = false;
  Release();
  EXPECT_EQ(io::PowerOf(pdo_).device, PowerDeviceD0);
}

// The way back from D2: the next request cancels the idle request, its completion
// asks for D0, and the request waits for both. Port-class is not given the device
// object here: the kernel stand-in delivers a power request made at DISPATCH_LEVEL
// on the spot, where Windows delivers it at PASSIVE_LEVEL, so the device object
// takes its low state directly as port-class would hand it over.
TEST_F(USBDevIdleTest, ARequestInALowStateCancelsTheIdleRequestAndWaitsForD0) {
  StartWith(1, false);
  clk::Advance(5 * clk::kSecond);
  ASSERT_TRUE(Eventually([&] { return Pending(); }));
  POWER_STATE d2{};
  d2.DeviceState = PowerDeviceD2;
  Dev()->PowerChangeState(d2);
  const int sets = io::PowerOf(pdo_).sets;
  ASSERT_TRUE(PreDispatchFinishes());
  EXPECT_FALSE(Pending());
  EXPECT_EQ(io::PowerOf(pdo_).sets, sets + 1);
  EXPECT_EQ(io::PowerOf(pdo_).device, PowerDeviceD0);
  EXPECT_EQ(IdleTimers(), 1u);
  POWER_STATE d0{};
  d0.DeviceState = PowerDeviceD0;
  Dev()->PowerChangeState(d0);
}

// How the idle request ends, and whether the device is asked back to D0: only a
// failure other than "not supported" of a request that ended in a low state does.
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
    StartWith(1, false);
    clk::Advance(5 * clk::kSecond);
    ASSERT_TRUE(Eventually([&] { return Pending(); }));
    POWER_STATE state{};
    state.DeviceState = c.lowState ? PowerDeviceD2 : PowerDeviceD0;
    Dev()->PowerChangeState(state);
    const int sets = io::PowerOf(pdo_).sets;
    ASSERT_TRUE(Host().CompleteIdleRequest(c.status));
    ASSERT_TRUE(Eventually([&] { return !Dev()->IdleRequestBusy(); }));
    Host().Quiesce();
    EXPECT_EQ(io::PowerOf(pdo_).sets - sets, c.powersUp ? 1 : 0);
    EXPECT_EQ(IdleTimers(), 1u) << "re-armed after every ending";
    state.DeviceState = PowerDeviceD0;
    Dev()->PowerChangeState(state);
    Restart();
  }
}

TEST_F(USBDevIdleTest, ARefusedPowerUpLeavesNothingToWaitFor) {
  StartWith(1, false);
  clk::Advance(5 * clk::kSecond);
  ASSERT_TRUE(Eventually([&] { return Pending(); }));
  POWER_STATE state{};
  state.DeviceState = PowerDeviceD2;
  Dev()->PowerChangeState(state);
  io::FailCall("PoRequestPowerIrp", STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_TRUE(PreDispatchFinishes());
  EXPECT_FALSE(Pending());
  state.DeviceState = PowerDeviceD0;
  Dev()->PowerChangeState(state);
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
