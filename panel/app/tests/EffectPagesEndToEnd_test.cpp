// The karaoke, environment and branded level pages on our driver and the pages' test
// device: their properties live in the configuration library's effect store (no unit
// of the driver serves them), so what a page writes is what a page loaded afresh reads;
// the branded switches' HID pushes reach the device's HID function as its reports 3 to 6.
#include <gtest/gtest.h>

#include "DriverPageFixture.h"
#include "KaraokeEMEndpointHandlers.h"
#include "MainHandler.h"
#include "MainHandlerOnHost.h"
#include "Settings.h"
#include "SkinButton.h"
#include "SkinComboBox.h"
#include "SkinRadioButton.h"
#include "SkinSlider.h"
#include "SkinTextBox.h"
#include "ZorvLevelHandlers.h"

namespace {

using namespace effect_pages;

// The maker effects the device offers: environment, bass management, key shift, vocal
// cancellation and the four branded level effects.
constexpr char16_t kMakerEffects[] = u"3956746,0,0,0,0,0,0";

class EffectStoreEndToEnd : public DriverPageFixture {
 protected:
  std::u16string SupportFeature() const override { return kMakerEffects; }
};

TEST_F(EffectStoreEndToEnd, WhatAPageWritesAFreshPageReads) {
  ASSERT_NE(driver_->IsFeatureSupported(u"SpeakerKaraoke"), 0);
  ASSERT_NE(driver_->IsFeatureSupported(u"SpeakerZorvDynamicBass"), 0);

  auto* karaoke = ShowPage<CKaraokeHandler>(u"SpeakerKaraoke");
  ASSERT_NE(karaoke, nullptr);
  ASSERT_EQ(karaoke->GetKeyShiftEnable(), 0);
  EXPECT_EQ(karaoke->OnButtonClick(u"BtnEnableKeyShifting"), 1);
  EXPECT_EQ(karaoke->OnSliderChanged(u"KeyShifting", -3.4f, 1), 1);
  EXPECT_EQ(karaoke->OnSliderChanged(u"VocalCanellation", 64.0f, 1), 1);
  EXPECT_EQ(Held(u"Enable_KEYSHIFT_GFX"), 1);
  EXPECT_EQ(Held(u"KEYSHIFT_LEVEL"), -3);
  EXPECT_EQ(Held(u"VOCALCANCEL_LEVEL"), 64);
  karaoke = ShowPage<CKaraokeHandler>(u"SpeakerKaraoke");
  ASSERT_NE(karaoke, nullptr);
  EXPECT_EQ(Ctl<CxSkinButton>(u"BtnEnableKeyShifting")->GetPowerState(), 1);
  EXPECT_FLOAT_EQ(Ctl<CxSkinSlider>(u"KeyShifting")->GetPos(), -3.0f);
  EXPECT_EQ(Ascii(Ctl<CxSkinTextBox>(u"VocalCancelValue")->GetText()), "64");
  EXPECT_EQ(karaoke->PollState(), 0);

  auto* em = ShowPage<CEMHandler>(u"SpeakerEM");
  ASSERT_NE(em, nullptr);
  EXPECT_EQ(em->OnButtonClick(u"BtnEnableEM"), 1);
  EXPECT_EQ(em->OnComboBoxSelect(u"EffectList", 7), 0);
  EXPECT_EQ(em->OnButtonClick(u"BtnLargeRoom"), 1);
  EXPECT_EQ(Held(u"Enable_RFX_GFX"), 1);
  EXPECT_EQ(Held(u"RFX_ENVIRONMENT"), 8);
  EXPECT_EQ(Held(u"RFX_ROOMSIZE"), 2);
  em = ShowPage<CEMHandler>(u"SpeakerEM");
  ASSERT_NE(em, nullptr);
  EXPECT_EQ(Ctl<CxSkinComboBox>(u"EffectList")->GetCurSel(), 7);
  EXPECT_EQ(Ctl<CxSkinButton>(u"BtnConcertHall")->GetPowerState(), 1);
  EXPECT_EQ(Ctl<CxSkinRadioButton>(u"BtnLargeRoom")->GetCheck(), 1);
  EXPECT_EQ(Ctl<CxSkinButton>(u"BtnEnableEM")->GetPowerState(), 1);

  auto* bass = ShowPage<CZorvDynamicBassHandler>(u"SpeakerZorvDynamicBass");
  ASSERT_NE(bass, nullptr);
  EXPECT_EQ(bass->OnTextBoxEnter(u"FrequencyTextBox", u"300"), 1);
  EXPECT_EQ(bass->OnSliderChanged(u"BassLevel", 9.0f, 1), 1);
  EXPECT_EQ(Held(u"VIRTUALBASS_CutOffFrequency"), 300);
  bass = ShowPage<CZorvDynamicBassHandler>(u"SpeakerZorvDynamicBass");
  ASSERT_NE(bass, nullptr);
  EXPECT_EQ(bass->GetValue(1), 300);
  EXPECT_FLOAT_EQ(Ctl<CxSkinSlider>(u"CutoffFrequency")->GetPos(), 300.0f);
  EXPECT_EQ(Ascii(Ctl<CxSkinTextBox>(u"LevelTextBox")->GetText()), "9");
}

// The pages as the main window's handler shows them in its content area: the first
// from "LastAPOName", the others switched to by name.
class ShownByTheMainWindow : public EffectStoreEndToEnd {
 protected:
  void SetUp() override {
    EffectStoreEndToEnd::SetUp();
    if (HasFatalFailure()) return;
    main_ = app_test::PutMainHandlerOn(host_.get());
  }
  // The handler of the page shown now, and its controls for Ctl.
  template <class Handler>
  Handler* Shown() {
    page_ = main_->GetShownPanelElement();
    return dynamic_cast<Handler*>(main_->GetShownPanelHandler());
  }
  CMainHandler* main_ = nullptr;
};

TEST_F(ShownByTheMainWindow, EachPageReadsAndWritesTheEffectStore) {
  settings_->m_lastApoName = u"SpeakerKaraoke";
  main_->CreateContentPanel(nullptr, RECT{0, 0, 400, 360});
  ASSERT_EQ(main_->IsContentLoaded(), 1);
  auto* karaoke = Shown<CKaraokeHandler>();
  ASSERT_NE(karaoke, nullptr);
  EXPECT_EQ(Ascii(karaoke->GetName()), "SpeakerKaraokeHandler");
  karaoke->Refresh();
  karaoke->OnButtonClick(u"BtnEnableVocalCanellation");
  karaoke->OnSliderChanged(u"VocalCanellation", 35.0f, 1);
  EXPECT_EQ(Held(u"Enable_VOCALCANCEL_GFX"), 1);
  EXPECT_EQ(Held(u"VOCALCANCEL_LEVEL"), 35);

  main_->ShowContentPanel(u"SpeakerEM", 0);
  auto* em = Shown<CEMHandler>();
  ASSERT_NE(em, nullptr);
  EXPECT_EQ(Ascii(main_->GetContentPanelName()), "SpeakerEM");
  em->Refresh();
  em->OnButtonClick(u"BtnEnableEM");
  em->OnButtonClick(u"BtnPsychotic");
  EXPECT_EQ(Held(u"RFX_ENVIRONMENT"), 26);

  main_->ShowContentPanel(u"SpeakerZorvSmartVolume", 0);
  auto* smart = Shown<CZorvSmartVolHandler>();
  ASSERT_NE(smart, nullptr);
  smart->Refresh();
  smart->OnTextBoxEnter(u"LevelTextBox", u"55");
  EXPECT_EQ(Held(u"ADAPTIVEVOLUME_LEVEL"), 55);

  // Back to the first two: each page, loaded afresh, reads what it wrote.
  main_->ShowContentPanel(u"SpeakerKaraoke", 0);
  karaoke = Shown<CKaraokeHandler>();
  ASSERT_NE(karaoke, nullptr);
  karaoke->Refresh();
  EXPECT_EQ(karaoke->GetVocalCancelLevel(), 35);
  EXPECT_EQ(Ascii(Ctl<CxSkinTextBox>(u"VocalCancelValue")->GetText()), "35");
  main_->ShowContentPanel(u"SpeakerEM", 0);
  ASSERT_NE(Shown<CEMHandler>(), nullptr);
  Shown<CEMHandler>()->Refresh();
  EXPECT_EQ(Ctl<CxSkinComboBox>(u"EffectList")->GetCurSel(), 25);
  EXPECT_EQ(Ctl<CxSkinButton>(u"BtnPsychotic")->GetPowerState(), 1);
  EXPECT_EQ(Ascii(settings_->m_lastApoName), "SpeakerEM");
}

class EffectStoreEndToEndHid : public EffectStoreEndToEnd {
 protected:
  bool WantsHid() const override { return true; }
  std::vector<std::uint8_t> Report(std::initializer_list<std::uint8_t> head) {
    std::vector<std::uint8_t> r(head);
    r.resize(17, 0);
    return r;
  }
};

TEST_F(EffectStoreEndToEndHid, TheBrandedSwitchesReachTheDevicesReportsThreeToSix) {
  auto* brilliant = ShowPage<CZorvAudioBrilliantHandler>(u"SpeakerZorvAudioBrilliant");
  ASSERT_NE(brilliant, nullptr);
  brilliant->OnSliderChanged(u"BrilliantLevel", 6.0f, 1);
  ASSERT_EQ(brilliant->OnButtonClick(u"BtnEnableAudioBrilliant"), 1);
  EXPECT_EQ(bench_->HidFeatureReport(3), Report({3, 1, 2}));  // levels from 5 on travel 4 down

  auto* bass = ShowPage<CZorvDynamicBassHandler>(u"SpeakerZorvDynamicBass");
  ASSERT_NE(bass, nullptr);
  bass->OnSliderChanged(u"BassLevel", 8.0f, 1);
  bass->OnTextBoxEnter(u"FrequencyTextBox", u"150");
  ASSERT_EQ(bass->OnButtonClick(u"BtnEnableDynamicBass"), 1);
  EXPECT_EQ(bench_->HidFeatureReport(4), Report({4, 1, 8, 150}));

  auto* smart = ShowPage<CZorvSmartVolHandler>(u"SpeakerZorvSmartVolume");
  ASSERT_NE(smart, nullptr);
  smart->OnSliderChanged(u"VolumeLevel", 90.0f, 1);
  smart->OnComboBoxSelect(u"Mode", 1);
  ASSERT_EQ(smart->OnButtonClick(u"BtnEnableSmartVol"), 1);
  EXPECT_EQ(bench_->HidFeatureReport(5), Report({5, 1, 90, 1}));

  // Voice clarity's sliders push at once, before the switch.
  auto* clarity = ShowPage<CZorvVoiceClarityHandler>(u"SpeakerZorvVoiceClarity");
  ASSERT_NE(clarity, nullptr);
  clarity->OnSliderChanged(u"VoiceClarityLevel", 6.0f, 1);
  EXPECT_EQ(bench_->HidFeatureReport(6), Report({6, 0, 2, 0}));
  clarity->OnSliderChanged(u"SuppLevel", 10.0f, 1);
  EXPECT_EQ(bench_->HidFeatureReport(6), Report({6, 0, 2, 2}));
  ASSERT_EQ(clarity->OnButtonClick(u"BtnEnableVoiceClarity"), 1);
  EXPECT_EQ(bench_->HidFeatureReport(6), Report({6, 1, 2, 2}));
  // Off again: the report follows.
  ASSERT_EQ(clarity->OnButtonClick(u"BtnEnableVoiceClarity"), 1);
  EXPECT_EQ(bench_->HidFeatureReport(6), Report({6, 0, 2, 2}));
}

}  // namespace
