// The driver-access object's behaviours that do not depend on what a test scripts,
// run twice: on the library's scripted tables and on its driver backend (our driver on
// the simulated UAC 2.0 device). Both must give the same answers through the same
// calls: the endpoint list with its roles and identifiers, a write read back and left
// in the cache, a narrow read cached as read, the per-name failures, a refused name,
// and notices arriving on the library's thread while the user-interface thread reads.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DriverFixture.h"
#include "PropertyValueCache.h"
#include "hostos/driver_bench.h"

namespace device_test {
namespace {

enum class Mode { Scripted, Driver };

std::atomic<int> g_notices{0};
void CountNotice(void*, void*, INT32, INT32) { ++g_notices; }

class DriverInstanceModes : public DriverFixture, public ::testing::WithParamInterface<Mode> {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    g_notices = 0;
    PropertyValueCache::DestroyInstance();
    if (GetParam() == Mode::Driver) {
      scratch_.Write("system/.keep", "");
      bench_ = std::make_unique<hostos::DriverBench>(scratch_ / "system");
      ASSERT_TRUE(bench_->Started()) << bench_->Problem();
    } else {
      // The same device as the driver shows it.
      const std::u16string id = u"usb\\vid_1209&pid_a702\\1";
      speaker_ = AddEndpoint({.listFlow = 0, .type = 1, .deviceId = id});
      lineIn_ = AddEndpoint({.listFlow = 1, .type = 3, .deviceId = id, .keyFlow = 1});
      for (int ep : {speaker_, lineIn_}) {
        dc::SetValue(ep, u"MuteControl", dc::Value::Int(0));
        dc::SetValue(ep, u"DevChannelNumControl", dc::Value::Int(2));
      }
    }
    MakeAndRefresh();
  }
  void TearDown() override {
    if (driver_ != nullptr) driver_->Release();
    driver_ = nullptr;
    bench_.reset();
    PropertyValueCache::DestroyInstance();
    DriverFixture::TearDown();
  }
  EndpointInfo* OfType(int type) {
    for (int i = 0; i < driver_->GetEndpointCount(); ++i)
      if (driver_->Endpoint(i)->key.type == type) return driver_->Endpoint(i);
    return nullptr;
  }
  // A control change made where the mode's device lives: on the simulated device, or
  // a notice fired by the scripted library.
  void ChangeOnDevice(int step) {
    if (bench_) {
      bench_->ChangeFromDevice(hostos::DriverBench::kRenderFeatureUnit, 2, 1,
                               {0x00, std::uint8_t(0xF0 + (step & 7))});
      bench_->RunFor(10);
    } else {
      dc::Fire(12, 0);
    }
  }

  std::unique_ptr<hostos::DriverBench> bench_;
  int speaker_ = -1, lineIn_ = -1;
};

TEST_P(DriverInstanceModes, ListRolesAndIdentifiers) {
  ASSERT_EQ(driver_->GetEndpointCount(), 2);
  EndpointInfo* speaker = OfType(1);
  EndpointInfo* lineIn = OfType(3);
  ASSERT_NE(speaker, nullptr);
  ASSERT_NE(lineIn, nullptr);
  EXPECT_EQ(speaker->key.flow, 0);
  EXPECT_EQ(lineIn->key.flow, 1);
  EXPECT_EQ(driver_->VendorId(), 0x1209);
  EXPECT_EQ(driver_->ProductId(), 0xA702);
  EXPECT_EQ(driver_->GetActiveEndpointCount(), 2);
}

TEST_P(DriverInstanceModes, WriteIsReadBackAndCached) {
  EndpointInfo* speaker = OfType(1);
  ASSERT_NE(speaker, nullptr);
  for (INT32 muted : {1, 0, 1}) {
    ASSERT_EQ(SetInt(speaker, u"MuteControl", muted, 0), 0);
    EXPECT_EQ(PropertyValueCache::Instance()->Find(u"Speaker.MuteControl"), muted ? u"1" : u"0");
    INT32 back = -1;
    ASSERT_EQ(GetInt(speaker, u"MuteControl", &back, 0), 0);
    EXPECT_EQ(back, muted);
  }
}

// A 16-bit channel count is written at its own size and cached as read (under ASan
// an overread of the caller's variable shows).
TEST_P(DriverInstanceModes, NarrowReadIsCachedAsRead) {
  EndpointInfo* speaker = OfType(1);
  ASSERT_NE(speaker, nullptr);
  auto channels = std::make_unique<INT16>(-1);
  void* out = channels.get();
  ASSERT_EQ(driver_->GetPropertyOf(speaker, u"DevChannelNumControl", &out, 1, 2, nullptr, 0, 0, 1, 0), 0);
  // The scripted speaker has 2 channels; on the driver the reference device's render
  // pin opens with all 8.
  const bool driver = GetParam() == Mode::Driver;
  EXPECT_EQ(*channels, driver ? 8 : 2);
  EXPECT_EQ(PropertyValueCache::Instance()->Find(u"Speaker.DevChannelNumControl"), driver ? u"8" : u"2");
}

TEST_P(DriverInstanceModes, PerNameFailuresAndRefusedNames) {
  EndpointInfo* speaker = OfType(1);
  ASSERT_NE(speaker, nullptr);
  dc::SetNameFailure(u"MuteControl", 31, 0);
  INT32 v = 77;
  EXPECT_EQ(GetInt(speaker, u"MuteControl", &v, 0), 31);
  EXPECT_EQ(v, 77) << "a failed read leaves the caller's value";
  EXPECT_EQ(SetInt(speaker, u"MuteControl", 1, 0), 0);
  dc::SetNameFailure(u"MuteControl", 0, 0);
  ASSERT_EQ(GetInt(speaker, u"MuteControl", &v, 0), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(GetInt(speaker, u"NoSuchControl", &v), 1168);
}

// Notices arrive on the library's thread while the user-interface thread reads and
// writes (run under ThreadSanitizer too).
TEST_P(DriverInstanceModes, NoticesArriveWhileTheInterfaceThreadReads) {
  EndpointInfo* speaker = OfType(1);
  ASSERT_NE(speaker, nullptr);
  ASSERT_EQ(driver_->RegisterCallback(CountNotice), 0);
  std::atomic<bool> stop{false};
  std::thread device([&] {
    for (int step = 0; !stop; ++step) ChangeOnDevice(step);
  });
  for (int i = 0; i < 200; ++i) {
    INT32 v = 0;
    EXPECT_EQ(GetInt(speaker, u"MuteControl", &v, 0), 0);
    EXPECT_EQ(SetInt(speaker, u"MuteControl", i & 1, 0), 0);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (g_notices == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  stop = true;
  device.join();
  EXPECT_GT(g_notices, 0);
  driver_->Release();  // stops the library's thread while notices may still come
  driver_ = nullptr;
  EXPECT_FALSE(dc::CallbackRegistered());
}

INSTANTIATE_TEST_SUITE_P(Library, DriverInstanceModes, ::testing::Values(Mode::Scripted, Mode::Driver),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           return info.param == Mode::Scripted ? std::string("Scripted") : std::string("Driver");
                         });

}  // namespace
}  // namespace device_test
