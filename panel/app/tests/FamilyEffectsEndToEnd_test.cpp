// The driver's own effect units on the controller families' devices, switched from
// their pages as a person clicks them: each page's switch goes through the
// configuration library's driver backend to the units on the endpoint's path, and
// what reaches the device's render sink is what those units make of the dry signal.
// The headphone surround page (the speakers' edition of it on a speaker output)
// switches every surround-headphone effect of the path: the Cedar, Larch, Hazel, the
// plain Olive editions' and the Maple DSP units send their wet path through the
// limiter at double gain (twice the level, once per unit in a row), the Mirrowe
// Olive's unit renders through the headphone-surround engine, and the Alder's plain
// effect unit switches the device's own effect (vendor control 140) and leaves the
// samples as they are. The Alder's processing unit is its virtual-speaker unit behind
// the output terminal, reached from the virtual room page: the speakers panned at the
// room's layout, rendered binaurally, at x1.5848 through the limiter. Off is the dry
// path again, sample for sample. The Rowan family's two surround-headphone units (its
// switch unit and its headphone unit) double twice. A family without any of these
// units offers neither page, nor does the Larch A, whose plain two-channel render
// engine runs none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "DriverPageFixture.h"
#include "MainHandler.h"
#include "MainHandlerOnHost.h"
#include "SkinButton.h"
#include "VirtualHandler.h"
#include "ZorvSurroundHeadPhoneHandler.h"
#include "usbdevices/family_devices.h"

namespace {

using namespace effect_pages;

struct FamilyEffect {
  const char* device;
  std::size_t effects;   // the effects on the output's path that the headphone surround page switches
  int doublings;         // limiter-only units in a row: the wet level is 2^n times the source's
  bool engine;           // the headphone-surround engine renders the wet path
  bool deviceControl;    // the switch reaches the device's vendor control 140 on FU 2
  bool virtualSpeaker;   // the virtual room page's switch drives the virtual-speaker unit
  int channels = 8;      // the render stream's channels: the controllers' engines take eight
  // The headphone surround page is offered: where the path has effects and the render
  // engine runs them (a two-channel engine passes its blocks as they are).
  bool page() const { return effects > 0 && channels == 8; }
};

const FamilyEffect kFamilies[] = {
    {"alder", 1, 0, false, true, true},
    {"olive", 1, 1, false, false, false},
    {"mirrowe-olive", 1, 0, true, false, false},
    {"olive-b", 1, 1, false, false, false},
    {"tandi-olive", 1, 1, false, false, false},
    {"cedar", 1, 1, false, false, false},
    {"cedar-b", 1, 1, false, false, false},
    {"cedar-c", 1, 1, false, false, false},
    {"hazel", 1, 1, false, false, false},
    {"larch-a", 1, 1, false, false, false, 2},
    {"larch-b", 1, 1, false, false, false},
    {"larch-c", 1, 1, false, false, false},
    {"larch-d", 1, 1, false, false, false},
    {"larch-e", 1, 1, false, false, false},
    {"larch-f", 1, 1, false, false, false},
    {"kvmaple", 2, 2, false, true, false},
    {"crvmaple-wqx", 1, 1, false, false, false},
    {"corvane-maple", 1, 1, false, false, false},
    {"rowan", 2, 2, false, false, false},
    {"zdl-rowan-wqx", 2, 2, false, false, false},
    {"qlm-rowan-t40grande", 2, 2, false, false, false},
    {"qlm-rowan-t40r", 2, 2, false, false, false},
    {"maple", 0, 0, false, false, false},
    {"sorrel", 0, 0, false, false, false},
    {"juniper", 0, 0, false, false, false},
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
    main_ = app_test::PutMainHandlerOn(host_.get());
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

TEST_P(FamilyEffectsEndToEnd, EachPageOfTheDriversUnitsMovesTheSamplesAtTheDevice) {
  const FamilyEffect& family = GetParam();
  const int type = output_->key.type;
  ASSERT_TRUE(type == 7 || type == 1) << "the family devices' output is headphones or speakers";
  const std::u16string endpoint = driver_->EndpointNameFromType(type);
  const std::u16string surroundPage = endpoint + u"ZorvSurroundHeadPhone";
  const std::u16string roomPage = endpoint + u"Virtual";
  ASSERT_EQ(bench_->EffectSwitches(output_->key.id), std::vector<int>(family.effects, 0));
  EXPECT_EQ(bench_->VirtualSpeakerValues(output_->key.id).empty(), !family.virtualSpeaker);
  // The device offers the pages its units serve, and no other of them.
  EXPECT_EQ(driver_->IsFeatureSupported(surroundPage.c_str()) != 0, family.page()) << Ascii(surroundPage);
  EXPECT_EQ(driver_->IsFeatureSupported(roomPage.c_str()) != 0, family.virtualSpeaker) << Ascii(roomPage);
  if (!family.page() && !family.virtualSpeaker) return;
  INT32 channels = family.channels;
  ASSERT_EQ(driver_->SetProperty(u"DevChannelNumControl", &channels, 1, 4, nullptr, 0, 0), 0);

  const std::vector<std::int32_t> dry = Render();
  ASSERT_GE(dry.size(), 48000u * 9 / 10);
  EXPECT_GT(Peak(dry), kAmplitude / 2) << "the dry path plays the tone (folded to the device's two channels)";

  if (family.page()) {
    SCOPED_TRACE(Ascii(surroundPage));
    main_->ShowEndpointSurroundPanel(type);
    EXPECT_EQ(Ascii(main_->GetContentPanelName()), Ascii(surroundPage));
    page_ = main_->GetShownPanelElement();
    auto* page = dynamic_cast<CZorvSurroundHeadPhoneHandler*>(main_->GetShownPanelHandler());
    ASSERT_NE(page, nullptr);
    RunWithClock([&] { page->Refresh(); });
    auto* button = Ctl<CxSkinButton>(u"BtnEnableZorvSurroundHeadPhone");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->GetPowerState(), 0);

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
    if (family.virtualSpeaker) {
      EXPECT_EQ(bench_->VirtualSpeakerValues(output_->key.id).at(0), 0) << "the room's unit has its own page";
    }

    EXPECT_EQ(Click(page, u"BtnEnableZorvSurroundHeadPhone"), 1);
    EXPECT_EQ(bench_->EffectSwitches(output_->key.id), std::vector<int>(family.effects, 0));
    if (family.deviceControl) {
      EXPECT_EQ(bench_->ControlValue(usbdevices::family::kRenderFeatureUnit, kEffectControl, 0),
                std::vector<std::uint8_t>{0});
    }
    const std::vector<std::int32_t> again = Render();
    EXPECT_EQ(Differing(dry, again), 0u) << "off is the dry path again, sample for sample";
  }

  if (family.virtualSpeaker) {
    SCOPED_TRACE(Ascii(roomPage));
    main_->ShowContentPanel(roomPage, 0);
    EXPECT_EQ(Ascii(main_->GetContentPanelName()), Ascii(roomPage));
    page_ = main_->GetShownPanelElement();
    auto* page = dynamic_cast<CVirtualHandler*>(main_->GetShownPanelHandler());
    ASSERT_NE(page, nullptr);
    RunWithClock([&] { page->Refresh(); });
    auto* button = Ctl<CxSkinButton>(u"BtnEnableSpeakerVirtual");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->GetPowerState(), 0);

    int clicked = 0;
    RunWithClock([&] { clicked = page->OnButtonClick(u"BtnEnableSpeakerVirtual"); });
    EXPECT_EQ(clicked, 1);
    EXPECT_EQ(button->GetPowerState(), 1);
    const std::vector<long> values = bench_->VirtualSpeakerValues(output_->key.id);
    ASSERT_EQ(values.size(), 17u);
    EXPECT_EQ(values[0], 1) << "the unit's switch";
    EXPECT_EQ(bench_->EffectSwitches(output_->key.id), std::vector<int>(family.effects, 0)) << "its own switch only";
    const std::vector<std::int32_t> wet = Render();
    ASSERT_GE(wet.size(), 48000u * 9 / 10);
    // The eight speakers panned at the room's layout and rendered binaurally, each
    // filtered and delayed by its own direction, at x1.5848 (the unit's own tests
    // check that path sample for sample): the tone arrives with another level and
    // phase than the dry fold gives it.
    EXPECT_GT(Differing(dry, wet), wet.size() / 2);
    EXPECT_GT(Peak(wet), kAmplitude / 4) << "the rendered speakers are heard";
    EXPECT_GT(std::abs(Peak(wet) - Peak(dry)), 0.03 * Peak(dry)) << "another level than the dry path's";

    RunWithClock([&] { clicked = page->OnButtonClick(u"BtnEnableSpeakerVirtual"); });
    EXPECT_EQ(button->GetPowerState(), 0);
    EXPECT_EQ(bench_->VirtualSpeakerValues(output_->key.id).at(0), 0);
    const std::vector<std::int32_t> again = Render();
    EXPECT_EQ(Differing(dry, again), 0u) << "off is the dry path again, sample for sample";
  }
  EXPECT_TRUE(bench_->UnroutedNames().empty());
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyEffectsEndToEnd, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<FamilyEffect>& info) {
                           std::string name = info.param.device;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
