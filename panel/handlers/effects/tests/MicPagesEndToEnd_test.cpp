// The microphone pages on our driver and the pages' test device: the boost page's
// range comes from the gain pad's basic support and its moves reach the microphone
// feature unit's gain pad; the echo-cancellation, noise-cancellation, noise-reduction
// and magic-voice switches live in the configuration library's effect store (no unit
// of the driver serves them) and their HID pushes reach the device's HID function as
// its reports 8, 9 and 13.
#include <gtest/gtest.h>

#include "DriverPageFixture.h"
#include "MicInHandlers.h"
#include "MicInKaraokeHandler.h"
#include "SkinButton.h"
#include "SkinRadioButton.h"
#include "SkinSlider.h"
#include "SkinTextBox.h"
#include "usbdevices/page_device.h"

namespace {

using namespace effect_pages;

namespace pd = usbdevices::pagedevice;
constexpr std::uint8_t kVolumeSelector = 2;

// Echo cancellation (0x800), noise cancellation (0x1000), noise reduction (0x200) and
// magic voice without the singing echo (0x20000).
constexpr char16_t kMicEffects[] = u"137728,0,0,0,0,0,0";

class MicPagesEndToEnd : public DriverPageFixture {
 protected:
  std::u16string SupportFeature() const override { return kMicEffects; }
  bool WantsHid() const override { return true; }
  // What the effect store holds for the microphone now, past the driver-access
  // object's cache.
  INT32 Held(const char16_t* name) {
    EndpointInfo* mic = OfType(2);
    INT32 v = -999;
    void* out = &v;
    EXPECT_EQ(driver_->GetPropertyOf(mic, name, &out, 1, 4, nullptr, 0, 0, 0, 0), 0) << Ascii(name);
    return v;
  }
  template <class Handler>
  Handler* Show(const std::u16string& panel) {
    auto* h = LoadPage<Handler>(panel);
    if (h) h->Refresh();
    ClearLog();
    return h;
  }
  // The gain pad's level at the device, 1/256 dB.
  int GainPad() {
    const auto v = bench_->ControlValue(pd::kMicFeatureUnit, kVolumeSelector, 0);
    return v.size() >= 2 ? std::int16_t(v[0] | (v[1] << 8)) : 0x7FFF'FFFF;
  }
  std::vector<std::uint8_t> Report(std::initializer_list<std::uint8_t> head) {
    std::vector<std::uint8_t> r(head);
    r.resize(17, 0);
    return r;
  }
  std::string Text(const std::u16string& name) {
    if (auto* box = Ctl<CxSkinTextBox>(name)) return Ascii(box->GetText());
    auto* c = Ctl<CxSkinCtrl>(name);
    return c ? Ascii(c->GetText()) : "<none>";
  }
};

// The device's gain pad runs from -12 to +30 dB in 1 dB steps: the page shows a slider
// over that range, a move lands on the device on its steps, and a level set on the
// device shows after a poll.
TEST_F(MicPagesEndToEnd, TheBoostSliderHasTheGainPadsRangeAndReachesIt) {
  ASSERT_NE(driver_->IsFeatureSupported(u"MicInBoost"), 0);
  auto* boost = Show<CMicInBoostHandler>(u"MicInBoost");
  ASSERT_NE(boost, nullptr);
  EXPECT_EQ(boost->GetMaximum(), 30);
  EXPECT_EQ(boost->GetMinimum(), -12);
  EXPECT_EQ(boost->GetStep(), 1);
  EXPECT_TRUE(Ctl<CxSkinCtrl>(u"ShowSlider")->IsVisible());
  EXPECT_FALSE(Ctl<CxSkinCtrl>(u"ShowCheckBox")->IsVisible());
  EXPECT_EQ(Text(u"BoostLowValue"), "-12");
  EXPECT_EQ(Text(u"BoostHighValue"), "30");

  // 12.7 dB: the driver keeps it on the pad's 1 dB steps.
  EXPECT_EQ(boost->OnSliderChanged(u"Boost", 12.7f, 1), 1);
  EXPECT_EQ(GainPad(), 12 * 256);
  EXPECT_EQ(Text(u"BoostValue"), "12");
  boost->Refresh();
  EXPECT_EQ(boost->GetValue(), 12);
  EXPECT_FLOAT_EQ(Ctl<CxSkinSlider>(u"Boost")->GetPos(), 12.0f);
  EXPECT_EQ(boost->PollState(), 0);
  // Out of the pad's range: the driver holds it at the top.
  boost->SetBoost(40.0f);
  EXPECT_EQ(GainPad(), 30 * 256);

  // Turned on the device: the poll sees it, the refresh shows it.
  boost->Refresh();
  ASSERT_EQ(boost->PollState(), 0);
  bench_->ChangeFromDevice(pd::kMicFeatureUnit, kVolumeSelector, 0, {0x00, 0xFB});  // -5 dB
  ASSERT_TRUE(RunUntil([&] { return boost->PollState() != 0; }));
  boost->Refresh();
  EXPECT_EQ(boost->GetValue(), -5);
  EXPECT_EQ(Text(u"BoostValue"), "-5");
}

TEST_F(MicPagesEndToEnd, TheSwitchesLiveInTheEffectStoreAndTheirPushesReachTheDevice) {
  // Noise cancellation on: the store holds it and report 8 carries it.
  auto* enc = Show<CMicInENCHandler>(u"MicInENC");
  ASSERT_NE(enc, nullptr);
  {
    INT32 v = -1;
    void* out = &v;
    ASSERT_EQ(driver_->GetPropertyOf(OfType(2), u"Enable_ENC_LFX", &out, 1, 4, nullptr, 0, 0, 0, 0), 1168)
        << "never set: absent, the switch shows off";
  }
  enc->OnButtonClick(u"BtnEnableENC");
  EXPECT_EQ(Held(u"Enable_ENC_LFX"), 1);
  EXPECT_EQ(bench_->HidFeatureReport(8), Report({8, 1}));

  // Echo cancellation on switches noise cancellation off in the store; it pushes
  // nothing itself, so report 8 still says on.
  auto* aec = Show<CMicInAECHandler>(u"MicInAEC");
  ASSERT_NE(aec, nullptr);
  aec->OnButtonClick(u"BtnEnableAEC");
  EXPECT_EQ(Held(u"Enable_AEC_LFX"), 1);
  EXPECT_EQ(Held(u"Enable_ENC_LFX"), 0);
  EXPECT_EQ(bench_->HidFeatureReport(8), Report({8, 1}));
  enc = Show<CMicInENCHandler>(u"MicInENC");
  ASSERT_NE(enc, nullptr);
  EXPECT_EQ(Ctl<CxSkinButton>(u"BtnEnableENC")->GetPowerState(), 0);
  enc->OnButtonClick(u"BtnEnableENC");
  EXPECT_EQ(bench_->HidFeatureReport(8), Report({8, 1}));
  EXPECT_EQ(Held(u"Enable_AEC_LFX"), 1) << "noise cancellation leaves echo cancellation alone";

  // Noise reduction: the switch and the level (truncated), each followed by report 13.
  auto* nr = Show<CMicInNoiseReductionHandler>(u"MicInNoiseReduction");
  ASSERT_NE(nr, nullptr);
  nr->OnButtonClick(u"BtnEnableNR");
  EXPECT_EQ(Held(u"Enable_NOISEREDUCTION_LFX"), 1);
  EXPECT_EQ(bench_->HidFeatureReport(13), Report({13, 1, 0}));
  nr->OnSliderChanged(u"SuppressionLevel", 9.6f, 1);
  EXPECT_EQ(Held(u"NoiseReduction_Level"), 9);
  EXPECT_EQ(bench_->HidFeatureReport(13), Report({13, 1, 9}));
  nr = Show<CMicInNoiseReductionHandler>(u"MicInNoiseReduction");
  ASSERT_NE(nr, nullptr);
  EXPECT_FLOAT_EQ(Ctl<CxSkinSlider>(u"SuppressionLevel")->GetPos(), 9.0f);
  EXPECT_EQ(Ctl<CxSkinButton>(u"BtnEnableNR")->GetPowerState(), 1);

  // Magic voice: a voice chosen pushes report 9 with the selection; the switch too.
  auto* voice = Show<CMicInKaraokeHandler>(u"MicInZorvMagicVoice");
  ASSERT_NE(voice, nullptr);
  voice->OnButtonClick(u"BtnEnableMagicVoice");
  EXPECT_EQ(Held(u"Enable_MAGICVOICE"), 1);
  EXPECT_EQ(bench_->HidFeatureReport(9), Report({9, 1, 0}));
  voice->OnButtonClick(u"BtnWoman");
  EXPECT_EQ(Held(u"MagicVoice_Selection"), 3);
  EXPECT_EQ(bench_->HidFeatureReport(9), Report({9, 1, 3}));
  voice = Show<CMicInKaraokeHandler>(u"MicInZorvMagicVoice");
  ASSERT_NE(voice, nullptr);
  EXPECT_EQ(voice->GetVoiceOn(), 1);
  EXPECT_EQ(Ctl<CxSkinRadioButton>(u"BtnWoman")->GetCheck(), 1);
}

}  // namespace
