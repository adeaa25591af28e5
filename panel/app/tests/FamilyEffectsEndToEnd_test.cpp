// The headphone surround page on our driver and the controller families' devices
// whose hardware abstractions carry effect units (the Alder, the Olive editions, the
// Cedar and the KV-Maple): the page's switch, clicked as a person clicks it, goes
// through the configuration library's driver backend to every effect the
// endpoint's path has, and what reaches the device's render sink is what those units
// make of the dry signal: the Cedar, plain Olive and KV-Maple units send their wet
// path through the limiter at double gain (twice the level, once per unit), the
// Mirrowe Olive's unit renders through the headphone-surround engine, and the Alder's
// plain effect unit switches the device's own effect (vendor control 140) and leaves
// the samples as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "DriverPageFixture.h"
#include "MainHandler.h"
#include "SkinButton.h"
#include "ZorvSurroundHeadPhoneHandler.h"
#include "usbdevices/family_devices.h"

namespace {

using namespace effect_pages;

struct FamilyEffect {
  const char* device;
  std::size_t effects;   // the effects the page's switch drives
  int doublings;         // limiter-only units in a row: the wet level is 2^n times the source's
  bool engine;           // the headphone-surround engine renders the wet path
  bool deviceControl;    // the switch reaches the device's vendor control 140 on FU 2
};

const FamilyEffect kFamilies[] = {
    {"alder", 1, 0, false, true},
    {"olive", 1, 1, false, false},
    {"mirrowe-olive", 1, 0, true, false},
    {"cedar", 1, 1, false, false},
    {"kvmaple", 2, 2, false, true},
};

constexpr double kAmplitude = 2000;
constexpr std::uint8_t kEffectControl = 0x8C;

class FamilyEffectsEndToEnd : public DriverPageFixture, public ::testing::WithParamInterface<FamilyEffect> {
 protected:
  std::unique_ptr<usbdevices::AudioDevice> BenchModel() const override {
    return usbdevices::MakeFamilyDevice(GetParam().device);
  }

  void SetUp() override {
    DriverPageFixture::SetUp();
    if (HasFatalFailure()) return;
    main_ = new CMainHandler;
    IHandler* stand = host_->GetHandler();
    host_->SetHandler(main_);
    main_->SetPanel(host_.get());
    if (stand != nullptr) stand->Release();
    for (int i = 0; i < driver_->GetEndpointCount(); ++i)
      if (driver_->Endpoint(i)->key.flow == 0 && output_ == nullptr) output_ = driver_->Endpoint(i);
    ASSERT_NE(output_, nullptr);
  }
  void TearDown() override {
    if (bench_) bench_->StopEngineStreams();
    DriverPageFixture::TearDown();
  }

  int Click(CZorvSurroundHeadPhoneHandler* page, const char16_t* name) {
    int result = 0;
    RunWithClock([&] { result = page->OnButtonClick(name); });
    return result;
  }
  // A second and a half of a 1 kHz tone on all eight channels of the endpoint's
  // stream: what reached the sink's first channel in its last second.
  std::vector<std::int32_t> Render() {
    bench_->ClearSink();
    EXPECT_TRUE(bench_->StartEngineTone(output_->key.id, 1000, kAmplitude));
    bench_->RunFor(500);
    bench_->ClearSink();
    bench_->RunFor(1000);
    bench_->StopEngineStreams();
    return bench_->SinkSamples(0);
  }
  static double Peak(const std::vector<std::int32_t>& samples) {
    std::int32_t peak = 0;
    for (auto v : samples) peak = std::max(peak, std::abs(v));
    return peak;
  }
  static std::size_t Differing(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b) {
    std::size_t n = 0;
    for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) n += a[k] != b[k];
    return n;
  }

  CMainHandler* main_ = nullptr;
  EndpointInfo* output_ = nullptr;
};

TEST_P(FamilyEffectsEndToEnd, TheHeadphoneSurroundSwitchDrivesTheDriversEffectUnits) {
  const FamilyEffect& family = GetParam();
  ASSERT_EQ(output_->key.type, 7) << "the family devices' terminal is headphones";
  ASSERT_EQ(bench_->EffectSwitches(output_->key.id), std::vector<int>(family.effects, 0));
  INT32 eight = 8;  // the controllers' render engines take eight channels
  ASSERT_EQ(driver_->SetProperty(u"DevChannelNumControl", &eight, 1, 4, nullptr, 0, 0), 0);

  main_->ShowEndpointSurroundPanel(output_->key.type);
  EXPECT_EQ(Ascii(main_->GetContentPanelName()), "HeadPhoneZorvSurroundHeadPhone");
  page_ = main_->GetShownPanelElement();
  auto* page = dynamic_cast<CZorvSurroundHeadPhoneHandler*>(main_->GetShownPanelHandler());
  ASSERT_NE(page, nullptr);
  RunWithClock([&] { page->Refresh(); });
  auto* button = Ctl<CxSkinButton>(u"BtnEnableZorvSurroundHeadPhone");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->GetPowerState(), 0);

  const std::vector<std::int32_t> dry = Render();
  ASSERT_GE(dry.size(), 48000u * 9 / 10);
  EXPECT_GT(Peak(dry), kAmplitude / 2) << "the dry path plays the tone (folded to the device's two channels)";

  EXPECT_EQ(Click(page, u"BtnEnableZorvSurroundHeadPhone"), 1);
  EXPECT_EQ(button->GetPowerState(), 1);
  EXPECT_EQ(bench_->EffectSwitches(output_->key.id), std::vector<int>(family.effects, 1));
  if (family.deviceControl) {
    EXPECT_EQ(bench_->ControlValue(usbdevices::family::kRenderFeatureUnit, kEffectControl, 0),
              std::vector<std::uint8_t>{1})
        << "the device's own effect is on";
  }
  const std::vector<std::int32_t> wet = Render();
  ASSERT_GE(wet.size(), 48000u * 9 / 10);
  if (family.doublings > 0) {
    EXPECT_NEAR(Peak(wet), kAmplitude * (1 << family.doublings), 0.03 * kAmplitude * (1 << family.doublings))
        << "the wet path is the source at double gain per unit";
    EXPECT_GT(Differing(dry, wet), wet.size() / 2);
  } else if (family.engine) {
    EXPECT_GT(Differing(dry, wet), wet.size() / 2) << "the engine's rendering is heard";
    EXPECT_GT(std::abs(Peak(wet) - 2 * kAmplitude), 0.03 * 2 * kAmplitude) << "more than the limiter alone";
  } else {
    EXPECT_EQ(Differing(dry, wet), 0u) << "the device's own effect: the driver passes the samples as they are";
  }

  EXPECT_EQ(Click(page, u"BtnEnableZorvSurroundHeadPhone"), 1);
  EXPECT_EQ(bench_->EffectSwitches(output_->key.id), std::vector<int>(family.effects, 0));
  if (family.deviceControl) {
    EXPECT_EQ(bench_->ControlValue(usbdevices::family::kRenderFeatureUnit, kEffectControl, 0),
              std::vector<std::uint8_t>{0});
  }
  const std::vector<std::int32_t> again = Render();
  EXPECT_EQ(Differing(dry, again), 0u) << "off is the dry path again, sample for sample";
  EXPECT_TRUE(bench_->UnroutedNames().empty());
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyEffectsEndToEnd, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<FamilyEffect>& info) {
                           std::string name = info.param.device;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
