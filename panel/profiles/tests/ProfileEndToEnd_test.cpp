// The add-profile dialog on our driver and the pages' test device: what a save on the
// speaker captures is what the device holds, read through the driver-access object,
// the configuration library's driver backend and the driver.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "ProfileAddingDlgHandler.h"
#include "ProfileDialogFixture.h"
#include "devcfglink/backend.h"
#include "hostos/driver_bench.h"
#include "usbdevices/page_device.h"

namespace {

using namespace profile_dialogs;

class AddProfileOnTheDriver : public DialogFixture {
 protected:
  void PrepareDevice() override {
    scratch_.Write("system/.keep", "");
    bench_ = std::make_unique<hostos::DriverBench>(scratch_ / "system", hostos::DriverBench::Device::Pages);
    ASSERT_TRUE(bench_->Started()) << bench_->Problem();
  }
  void ReleaseDevice() override { bench_.reset(); }

  EndpointInfo* OfType(int type) {
    for (int i = 0; i < driver_->GetEndpointCount(); ++i)
      if (driver_->Endpoint(i)->key.type == type) return driver_->Endpoint(i);
    return nullptr;
  }

  // Whether the driver-access object reads `want` for the endpoint's property before a
  // deadline, the virtual clock moving meanwhile.
  bool DriverReads(EndpointInfo* endpoint, const char16_t* name, float want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      float got = 0;
      INT32 selector = 0;
      void* out = &got;
      void* aux = &selector;
      if (driver_->GetPropertyOf(endpoint, name, &out, 2, 4, &aux, 0, 4, 1, 0) == 0 && got == want) return true;
      std::this_thread::yield();  // lets the driver's threads run before the next step
      bench_->RunFor(10);
    }
    return false;
  }

  std::unique_ptr<hostos::DriverBench> bench_;
};

TEST_F(AddProfileOnTheDriver, ASaveOnTheSpeakerCapturesWhatTheDeviceHolds) {
  EndpointInfo* speaker = OfType(1);
  ASSERT_NE(speaker, nullptr);
  ASSERT_EQ(Ascii(driver_->GetDefaultRenderName()), "Speaker");
  // The device format at 96 kHz, set through the library as another program would
  // while the engine's stream runs (which reopens it at that rate and so sets the
  // device's clock); the bass turned to +6 dB on the device itself (1/4 dB steps: 24).
  ASSERT_TRUE(bench_->StartEngineStream(speaker->key.id));
  bench_->RunFor(100);
  std::uint8_t value[dc::kPropertyBufferBytes] = {};
  const std::int32_t rate = 96000;
  std::memcpy(value, &rate, 4);
  const dc::Key key{speaker->key.id, speaker->key.type, speaker->key.flow, speaker->key.state};
  ASSERT_EQ(bench_->backend()->Property(key, u"DevSampleRateControl", value, nullptr, true), 0);
  ASSERT_EQ(bench_->ClockRate(), 96000u);
  bench_->StopEngineStreams();
  constexpr std::uint8_t kBass = 3;
  bench_->ChangeFromDevice(usbdevices::pagedevice::kRenderFeatureUnit, kBass, 0, {0x18});
  // The driver hears of the change through the device's status interrupt, on its own
  // threads: the save must come after it reads +6 dB, or it captures the old value.
  ASSERT_TRUE(DriverReads(speaker, u"HWEQBassControl", 6.0f));

  auto* add = Open<CProfileAddingDlgHandler>(u"Dialog_AddProFile", {});
  ASSERT_NE(add, nullptr);
  Ctl<CxSkinTextBox>(u"AddProfileName")->SetText(u"Studio", 0);
  EXPECT_EQ(add->OnButtonClick(u"AddProFileBtnYes"), 1);
  EXPECT_EQ(dialog_->Result(), IDYES);
  EXPECT_TRUE(boxes_.empty());
  const std::string saved = ReadData("Profile/Speaker/Studio.profile");
  EXPECT_EQ(saved.rfind("<Profile Name=\"UserDefine\">\n  <Endpoint Name=\"Speakers\" DataFlow=\"Out\">\n", 0), 0u)
      << saved;
  EXPECT_NE(saved.find("    <ApoEffect Name=\"SpeakerSamplingRate\">\n"
                       "      <Property Name=\"DevSampleRateControl\" Value=\"96000\" UIName=\"\" ValueType=\"\" "
                       "Args=\"\" ArgsType=\"\" />\n"),
            std::string::npos)
      << saved;
  EXPECT_NE(saved.find("    <ApoEffect Name=\"SpeakerHWEQ\">\n"
                       "      <Property Name=\"HWEQBassControl\" Value=\"6.000000\" UIName=\"\" ValueType=\"\" "
                       "Args=\"0\" ArgsType=\"\" />\n"),
            std::string::npos)
      << saved;
  // The capture only read: the device is as it was.
  EXPECT_EQ(bench_->ClockRate(), 96000u);
  EXPECT_EQ(bench_->ControlValue(usbdevices::pagedevice::kRenderFeatureUnit, kBass, 0), std::vector<std::uint8_t>{0x18});
  EXPECT_TRUE(DataExists("Profile/Speaker/Studio.skn"));
}

}  // namespace
