// The Neo:PC, sound-stage and LED pages on our driver and the pages' test device: the
// two sound pages read and write the configuration library's effect store (no unit of
// the driver serves them) and follow the endpoint's channel count as the driver
// reports it; the LED page's switch and light modes reach the device's HID function as
// its reports 11 and 12 and "BtnSave" as its store request.
#include <gtest/gtest.h>

#include "ColorPickerHandler.h"
#include "DTSNeoPCHandler.h"
#include "DTSSSHandler.h"
#include "DriverPageFixture.h"
#include "SkinButton.h"
#include "SkinRadioButton.h"
#include "SkinSlider.h"

namespace {

using namespace effect_pages;

class StageEndToEnd : public DriverPageFixture {
 protected:
  int SetChannels(INT32 channels) { return driver_->SetProperty(u"DevChannelNumControl", &channels, 1, 4, nullptr, 0, 0); }
};

TEST_F(StageEndToEnd, TheSoundPagesKeepTheirValuesInTheEffectStoreAndFollowTheChannels) {
  ASSERT_EQ(SetChannels(8), 0);
  auto* neo = ShowPage<CSpeakerDTSNeoPCHandler>(u"SpeakerDTSNeoPC");
  ASSERT_NE(neo, nullptr);
  EXPECT_TRUE(Shown(u"MainContent"));
  EXPECT_EQ(neo->OnButtonClick(u"BtnEnableDTSNeoPC"), 1);
  neo->OnButtonClick(u"BtnMusicMode");
  neo->OnSliderChanged(u"CenterGain", 3.0f, 1);
  neo->OnSliderChanged(u"Dimension", 9.0f, 1);
  EXPECT_EQ(Held(u"Enable_NEOPC_LFX"), 1);
  EXPECT_EQ(Held(u"NEOPC_MODE"), 1);
  EXPECT_EQ(Held(u"NEOPC_SLIDER_CENTERGAIN"), 3);
  EXPECT_EQ(Held(u"NEOPC_SLIDER_DIMENSION"), 9);
  neo = ShowPage<CSpeakerDTSNeoPCHandler>(u"SpeakerDTSNeoPC");
  ASSERT_NE(neo, nullptr);
  EXPECT_EQ(Ctl<CxSkinButton>(u"BtnEnableDTSNeoPC")->GetPowerState(), 1);
  EXPECT_EQ(Ctl<CxSkinRadioButton>(u"BtnMusicMode")->GetCheck(), 1);
  EXPECT_FLOAT_EQ(Ctl<CxSkinSlider>(u"CenterGain")->GetPos(), 3.0f);
  EXPECT_EQ(Ctl<CxSkinCtrl>(u"Fan")->GetClipAngle(), 66);
  EXPECT_EQ(neo->PollState(), 0);

  // Two channels: the sound stage works, Neo:PC warns.
  ASSERT_EQ(SetChannels(2), 0);
  neo->Refresh();
  EXPECT_TRUE(Shown(u"WarningContent"));
  auto* stage = ShowPage<CSpeakerDTSSSHandler>(u"SpeakerDTSSS");
  ASSERT_NE(stage, nullptr);
  // The store holds none of the page's values yet: the panel's start-up seeds them.
  stage->SyncOnStartup(1);
  stage->Refresh();
  EXPECT_TRUE(Shown(u"MainContent"));
  EXPECT_EQ(stage->ToggleEnable(), 0);
  EXPECT_EQ(stage->OnButtonClick(u"ModeHeadphone"), 1);
  EXPECT_EQ(stage->OnButtonClick(u"ContentTypeMusic"), 1);
  EXPECT_EQ(stage->OnSliderChanged(u"DTSVoiceClarityGain", 61.0f, 1), 0);
  EXPECT_EQ(stage->SetDialogClarity(1), 0);
  EXPECT_EQ(Held(u"Enable_SURRSENS_LFX"), 1);
  EXPECT_EQ(Held(u"Enable_SURRSENS_USEHP"), 1);
  EXPECT_EQ(Held(u"SURRSENS_CONTENTTYPE"), 1);
  EXPECT_EQ(Held(u"SURRSENS_DIALOGCLARITY_GAIN"), 61);
  EXPECT_EQ(Held(u"ENABLE_SURRSENS_DIALOGCLARITY"), 1);
  // Switching the sound stage on switched virtual surround off in the same store.
  EXPECT_EQ(Held(u"Enable_TARNEL_HPSPK_LFX"), 0);
  stage = ShowPage<CSpeakerDTSSSHandler>(u"SpeakerDTSSS");
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(Ctl<CxSkinButton>(u"EnableDTSSS")->GetPowerState(), 1);
  EXPECT_EQ(Ctl<CxSkinRadioButton>(u"ModeHeadphone")->GetCheck(), 1);
  EXPECT_EQ(Ctl<CxSkinRadioButton>(u"ContentTypeMusic")->GetCheck(), 1);
  EXPECT_TRUE(Shown(u"DiagramHeadphone"));
  EXPECT_FLOAT_EQ(Ctl<CxSkinSlider>(u"DTSVoiceClarityGain")->GetPos(), 61.0f);
  EXPECT_EQ(stage->PollState(), 0);
  ASSERT_EQ(SetChannels(6), 0);
  stage->Refresh();
  EXPECT_TRUE(Shown(u"WarningContent"));
}

class LedEndToEnd : public StageEndToEnd {
 protected:
  bool WantsHid() const override { return true; }
  // The feature report of `id` as the device holds it: the id and the first bytes.
  std::vector<std::uint8_t> Report(std::initializer_list<std::uint8_t> head) {
    std::vector<std::uint8_t> r(head);
    r.resize(17, 0);
    return r;
  }
  void ClickSwitch(CColorPickerHandler* led) { EXPECT_EQ(ClickCheck(led, u"BtnEnableLED"), 1); }
};

TEST_F(LedEndToEnd, TheSwitchAndTheModesReachReportsElevenAndTwelveAndSaveItsStoreRequest) {
  ASSERT_EQ(driver_->LedSupportKind(), 1);
  auto* led = ShowPage<CColorPickerHandler>(u"PanelLEDLight");
  ASSERT_NE(led, nullptr);
  ASSERT_EQ(led->IsLedOn(), 1);
  ClickSwitch(led);
  EXPECT_EQ(bench_->HidFeatureReport(11), Report({11, 0, 1}));
  ClickSwitch(led);
  EXPECT_EQ(bench_->HidFeatureReport(11), Report({11, 1, 1}));
  // List item 1 is the device's mode 2, item 2 its mode 1 (reported one up), of four.
  EXPECT_EQ(led->OnComboBoxSelect(u"ComboBoxLightMode", 1), 1);
  EXPECT_EQ(bench_->HidFeatureReport(12), Report({12, 4, 3, 1}));
  led->OnSliderChanged(u"SldSpeed", 70.0f, 1);
  EXPECT_EQ(bench_->HidOutputReport(17), (std::vector<std::uint8_t>{17, 2, 128, 70, 0}));
  EXPECT_EQ(led->OnComboBoxSelect(u"ComboBoxLightMode", 2), 1);
  EXPECT_EQ(bench_->HidFeatureReport(12), Report({12, 4, 2, 1}));
  const std::vector<std::uint8_t> colours = bench_->HidOutputReport(18);
  ASSERT_EQ(colours.size(), 387u);
  EXPECT_EQ(colours[1], 128);
  EXPECT_EQ(colours[3], 200);        // red 0
  EXPECT_EQ(colours[3 + 128], 10);   // green 0
  EXPECT_EQ(colours[3 + 256 + 45], 60);  // blue 45
  EXPECT_EQ(led->OnButtonClick(u"BtnSave"), 1);
  EXPECT_EQ(bench_->HidOutputReport(20), (std::vector<std::uint8_t>{20, 1}));
}

}  // namespace
