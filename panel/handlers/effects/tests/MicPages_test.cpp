// The microphone pages (echo and noise cancellation, beam forming, boost, noise
// reduction, the microphone effects and the AI noise reduction) on the default skin
// over the scripted configuration library: the wire order of writes, notices and HID
// pushes, and what the controls show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "AINoiseReductionHandlers.h"
#include "PageFixture.h"
#include "MicInHandlers.h"
#include "MicInKaraokeHandler.h"
#include "SkinButton.h"
#include "SkinRadioButton.h"
#include "SkinSlider.h"
#include "SkinTextBox.h"
#include "SoundPlayer.h"

namespace {

using namespace effect_pages;
using Strings = std::vector<std::string>;

constexpr INT32 kSingingEcho = 0x8000, kMagicVoice = 0x20000;

class MicPages : public PageFixture {
 protected:
  // The owner with a processor answer and a real test-sound player.
  class MicOwner final : public Owner {
   public:
    MicOwner(PageFixture* f, int cpu) : Owner(f), cpu_(cpu) {}
    int IsCpuFeatureAvailable() override { return cpu_; }
    CSoundPlayer* GetTestSoundPlayer() override { return &player_; }
    CSoundPlayer player_;

   private:
    int cpu_;
  };

  void PrepareDevice() override {
    PageFixture::PrepareDevice();
    for (const char16_t* n : {u"Enable_AEC_LFX", u"Enable_ENC_LFX", u"Enable_MICARRAY_LFX",
                              u"Enable_NOISEREDUCTION_LFX", u"NoiseReduction_Level", u"Enable_MICECHO", u"MICECHO_Level",
                              u"Enable_MAGICVOICE", u"MagicVoice_Selection", u"AI_NR_Enable", u"AI_NR_Level"})
      dc::SetValue(mic_, n, dc::Value::Int(0));
    for (int ep : {speaker_, headphone_}) {
      dc::SetValue(ep, u"AI_Playback_NR_Enable", dc::Value::Int(0));
      dc::SetValue(ep, u"AI_Playback_NR_Level", dc::Value::Int(0));
    }
  }
  void SetOwner(int cpu) {
    IHandler* old = host_->GetHandler();
    owner_ = new MicOwner(this, cpu);
    host_->SetHandler(owner_);
    if (old != nullptr) old->Release();
  }
  void Support(int ep, INT32 flags) {
    const std::string s = std::to_string(flags) + ",0,0,0,0,0,0";
    dc::SetValue(ep, u"GetSupportFeature", dc::Value::Text(std::u16string(s.begin(), s.end())));
    driver_->RefreshEndpoints();
  }
  template <class H>
  H* Page(const std::u16string& panel) {
    H* h = LoadPage<H>(panel);
    if (h != nullptr) h->Refresh();
    ClearLog();
    return h;
  }
  bool Visible(const std::u16string& name) {
    auto* c = Ctl<CxSkinCtrl>(name);
    return c != nullptr && static_cast<CLayerWnd*>(c)->IsVisible();
  }
  bool Enabled(const std::u16string& name) {
    auto* c = Ctl<CxSkinCtrl>(name);
    return c != nullptr && static_cast<CLayerWnd*>(c)->IsEnabled(FALSE);
  }
  int Power(const std::u16string& name) { return Ctl<CxSkinButton>(name)->GetPowerState(); }
  // What the host window shows inside the control's rectangle, once the page painted.
  std::vector<uint32_t> ShownPixels(const std::u16string& name) {
    Pump();
    RECT r{};
    if (auto* c = Ctl<CxSkinCtrl>(name)) static_cast<CLayerWnd*>(c)->GetRectInRoot(&r);
    const auto image = platform::win32::gdi::test::ShownImageOf(host_->GetSafeHwnd());
    std::vector<uint32_t> out;
    for (int y = r.top; y < r.bottom && y < image.height; ++y)
      for (int x = r.left; x < r.right && x < image.width; ++x) out.push_back(image.Shown(x, y));
    return out;
  }
  static bool Uniform(const std::vector<uint32_t>& pixels) {
    return std::all_of(pixels.begin(), pixels.end(), [&](uint32_t p) { return p == pixels.front(); });
  }

  MicOwner* owner_ = nullptr;
};

// ---- Echo cancellation, noise cancellation, beam forming ----------------------------

TEST_F(MicPages, EchoAndBeamFormingSwitchNoiseCancellationOffOnlyAfterTheirOwnWrite) {
  dc::SetValue(mic_, u"Enable_ENC_LFX", dc::Value::Int(1));
  auto* aec = Page<CMicInAECHandler>(u"MicInAEC");
  ASSERT_NE(aec, nullptr);
  EXPECT_EQ(aec->GetName(), u"MicInAECHandler");
  EXPECT_FALSE(Visible(u"Diagram_AECOn"));
  EXPECT_TRUE(Visible(u"Diagram_AECOff"));
  EXPECT_EQ(aec->OnButtonClick(u"AnyName"), 1);
  EXPECT_EQ(Log(), (Strings{"w Enable_AEC_LFX=1", "w Enable_ENC_LFX=0", "n Enable_ENC_LFX 1", "n Enable_AEC_LFX 1"}));
  EXPECT_EQ(Power(u"BtnEnableAEC"), 1);
  EXPECT_TRUE(Visible(u"Diagram_AECOn"));
  EXPECT_FALSE(Visible(u"Diagram_AECOff"));
  // Off leaves noise cancellation alone; a refused on does not touch it either.
  dc::SetValue(mic_, u"Enable_ENC_LFX", dc::Value::Int(1));
  ClearLog();
  aec->OnButtonClick(u"BtnEnableAEC");
  EXPECT_EQ(Log(), (Strings{"w Enable_AEC_LFX=0", "n Enable_AEC_LFX 1"}));
  dc::SetNameFailure(u"Enable_AEC_LFX", 0, 31);
  ClearLog();
  aec->OnButtonClick(u"BtnEnableAEC");
  EXPECT_EQ(Log(), (Strings{"w Enable_AEC_LFX=1", "n Enable_AEC_LFX 1"}));
  EXPECT_EQ(Power(u"BtnEnableAEC"), 0);
  dc::SetNameFailure(u"Enable_AEC_LFX", 0, 0);

  // Beam forming read as 2 shows on; the next click writes 0 and leaves ENC.
  dc::SetValue(mic_, u"Enable_MICARRAY_LFX", dc::Value::Int(2));
  auto* bf = Page<CMicInBeamFormingHandler>(u"MicInBeamForming");
  ASSERT_NE(bf, nullptr);
  EXPECT_EQ(bf->GetName(), u"MicInBeamForming");
  EXPECT_EQ(bf->GetState(), 2);
  EXPECT_EQ(Power(u"BtnEnableBeamForming"), 2);
  EXPECT_TRUE(Visible(u"Diagram_BEAMOn"));
  bf->OnButtonClick(u"x");
  EXPECT_EQ(Log(), (Strings{"w Enable_MICARRAY_LFX=0", "n Enable_MICARRAY_LFX 1"}));
  ClearLog();
  bf->OnButtonClick(u"x");
  EXPECT_EQ(Log(), (Strings{"w Enable_MICARRAY_LFX=1", "n Enable_MICARRAY_LFX 1", "w Enable_ENC_LFX=0",
                            "n Enable_ENC_LFX 1"}));
  EXPECT_EQ(bf->SetEnable(u"x", 1), 0);
}

// A refused beam-forming write used to leave the inverted state, so the next click
// wrote the same value again: the state now stays with the device.
TEST_F(MicPages, ARefusedBeamFormingWriteKeepsTheState) {
  auto* bf = Page<CMicInBeamFormingHandler>(u"MicInBeamForming");
  ASSERT_NE(bf, nullptr);
  dc::SetNameFailure(u"Enable_MICARRAY_LFX", 0, 31);
  EXPECT_EQ(bf->OnButtonClick(u"x"), 1);
  EXPECT_EQ(Log(), Strings{"w Enable_MICARRAY_LFX=1"});
  EXPECT_EQ(bf->GetState(), 0);
  dc::SetNameFailure(u"Enable_MICARRAY_LFX", 0, 0);
  ClearLog();
  bf->OnButtonClick(u"x");
  EXPECT_EQ(Log().front(), "w Enable_MICARRAY_LFX=1");
}

// The polls see a switch changed behind the page's back, and only that; beam
// forming's refresh shows off when its switch cannot be read, not the last state.
TEST_F(MicPages, EchoAndBeamFormingPollsAndAnUnreadableBeamFormingSwitchShowsOff) {
  const struct {
    const char* page;
    const char16_t* effect;
  } cases[] = {{"MicInAEC", u"Enable_AEC_LFX"}, {"MicInBeamForming", u"Enable_MICARRAY_LFX"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const std::u16string panel(c.page, c.page + std::strlen(c.page));
    CBaseHandler* page = panel == u"MicInAEC" ? static_cast<CBaseHandler*>(Page<CMicInAECHandler>(panel))
                                              : Page<CMicInBeamFormingHandler>(panel);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->PollState(), 0) << "the refresh cached the device's value";
    dc::SetValue(mic_, c.effect, dc::Value::Int(1));
    EXPECT_EQ(page->PollState(), 1);
    page->Refresh();
    EXPECT_EQ(page->PollState(), 0);
    dc::SetValue(mic_, c.effect, dc::Value::Int(0));
    EXPECT_EQ(page->PollState(), 1);
    page->Refresh();
  }
  auto* bf = Page<CMicInBeamFormingHandler>(u"MicInBeamForming");
  ASSERT_NE(bf, nullptr);
  dc::SetValue(mic_, u"Enable_MICARRAY_LFX", dc::Value::Int(1));
  bf->Refresh();
  ASSERT_EQ(bf->GetState(), 1);
  dc::SetNameFailure(u"Enable_MICARRAY_LFX", 31, 0);
  bf->Refresh();
  dc::SetNameFailure(u"Enable_MICARRAY_LFX", 0, 0);
  EXPECT_EQ(bf->GetState(), 0);
  EXPECT_EQ(Power(u"BtnEnableBeamForming"), 0);
  EXPECT_FALSE(Visible(u"Diagram_BEAMOn"));
  EXPECT_TRUE(Visible(u"Diagram_BEAMOff"));
}

TEST_F(MicPages, NoiseCancellationPushesItsFeatureAndLeavesTheOthers) {
  dc::SetValue(mic_, u"Enable_AEC_LFX", dc::Value::Int(1));
  dc::SetValue(mic_, u"Enable_MICARRAY_LFX", dc::Value::Int(1));
  auto* enc = Page<CMicInENCHandler>(u"MicInENC");
  ASSERT_NE(enc, nullptr);
  EXPECT_FALSE(Enabled(u"MicInENC_Logo_Image"));
  enc->OnButtonClick(u"BtnEnableENC");
  EXPECT_EQ(Log(), (Strings{"w Enable_ENC_LFX=1", "h HidLinkENCStatus", "n Enable_ENC_LFX 1"}));
  EXPECT_TRUE(Enabled(u"MicInENC_Logo_Image"));
  EXPECT_EQ(Device(mic_, u"Enable_AEC_LFX"), 1);
  EXPECT_EQ(Device(mic_, u"Enable_MICARRAY_LFX"), 1);
  // A refused write pushes nothing.
  dc::SetNameFailure(u"Enable_ENC_LFX", 0, 31);
  ClearLog();
  enc->OnButtonClick(u"BtnEnableENC");
  EXPECT_EQ(Log(), (Strings{"w Enable_ENC_LFX=0", "n Enable_ENC_LFX 1"}));
  dc::SetNameFailure(u"Enable_ENC_LFX", 0, 0);
  // PollState: the device changed behind the cache.
  EXPECT_EQ(enc->PollState(), 0);
  dc::SetValue(mic_, u"Enable_ENC_LFX", dc::Value::Int(0));
  EXPECT_EQ(enc->PollState(), 1);
}

TEST_F(MicPages, StartUpSeedsWriteOnlyWhatCannotBeRead) {
  const int mic = driver_->EndpointTypeFromPrefix(u"MicIn");
  dc::SetNameFailure(u"Enable_AEC_LFX", 31, 0);
  dc::SetNameFailure(u"Enable_NOISEREDUCTION_LFX", 31, 0);
  dc::SetNameFailure(u"Enable_MICECHO", 31, 0);
  ClearLog();
  CMicInAECHandler::SyncOnStartup(mic);
  CMicInENCHandler::SyncOnStartup(mic);
  CMicInBeamFormingHandler::SyncOnStartup(mic);
  CMicInNoiseReductionHandler::SyncOnStartup(mic);
  CMicInKaraokeHandler::SyncOnStartup(mic, 1, 1);
  EXPECT_EQ(Log(), (Strings{"w Enable_AEC_LFX=0", "w Enable_NOISEREDUCTION_LFX=0", "w NoiseReduction_Level=14",
                            "w Enable_MICECHO=0", "w MICECHO_Level=0"}));
  dc::SetNameFailure(u"Enable_NOISEREDUCTION_LFX", 0, 0);
  dc::SetNameFailure(u"Enable_MICECHO", 0, 0);
  // An unreadable echo cancellation shows off.
  dc::SetValue(mic_, u"Enable_AEC_LFX", dc::Value::Int(1));
  auto* aec = Page<CMicInAECHandler>(u"MicInAEC");
  ASSERT_NE(aec, nullptr);
  EXPECT_EQ(CMicInAECHandler::GetFlag(), 0);
  EXPECT_TRUE(Visible(u"Diagram_AECOff"));
  dc::SetNameFailure(u"Enable_AEC_LFX", 0, 0);
}

// ---- Boost --------------------------------------------------------------------------

class BoostPage : public MicPages {
 protected:
  // "BoostControl" answered by selector: the boost, maximum, minimum and step.
  void Range(float value, std::optional<float> max, std::optional<float> min, std::optional<float> step) {
    values_ = {value, max, min, step};
    dc::SetResponder(u"BoostControl", [this](const dc::PropertyRequest&, std::uint8_t* aux) -> std::optional<std::u16string> {
      // Before Vista: a plain integer, no selector.
      if (xpMode_) return std::u16string(1, char16_t(u'0' + xpValue_));
      INT32 selector = 0;
      std::memcpy(&selector, aux, 4);
      if (selector < 0 || selector > 3 || !values_[selector]) return std::nullopt;
      char text[32];
      std::snprintf(text, sizeof text, "%f", *values_[selector]);
      return std::u16string(text, text + std::strlen(text));
    });
  }
  void PrepareDevice() override {
    MicPages::PrepareDevice();
    dc::SetValue(mic_, u"BoostControl", dc::Value::Float(0));
  }
  // The float values written to "BoostControl" since the last look.
  std::vector<float> Written() {
    std::vector<float> out;
    for (const auto& r : dc::PropertyRequests())
      if (r.set && r.name == u"BoostControl" && r.value.size() >= 4) {
        float f;
        std::memcpy(&f, r.value.data(), 4);
        out.push_back(f);
      }
    dc::ClearCalls();
    return out;
  }
  std::u16string Text(const char16_t* name) { return Ctl<CxSkinCtrl>(name)->GetText(); }
  // The application object made again on a system of that version.
  void UseSystem(DWORD major, DWORD minor) {
    platform::win32::test::VersionInfo v;
    v.major = major;
    v.minor = minor;
    platform::win32::test::SetVersion(v);
    SetSkinShell(nullptr);
    app_.reset();
    app_ = MakePageShell(u"P:\\", u"P:\\Skin\\Lumetra\\", settings_.get());
    app_->SetDataFolder(u"M:\\");
    ASSERT_EQ(app_->LoadLanguage(u"en-US"), 1);
    SetSkinShell(app_.get());
    app_->SetMarkupController(controller_);
  }
  std::array<std::optional<float>, 4> values_;
  bool xpMode_ = false;
  int xpValue_ = 0;
};

TEST_F(BoostPage, TheRangeChoosesSliderOrCheckBox) {
  const struct {
    std::optional<float> max, min, step;
    bool checkBox;
    int maximum, minimum, shownStep;
  } cases[] = {
      {20.0f, 0.0f, 20.0f, true, 20, 0, 20},
      {30.0f, 0.0f, 10.0f, false, 30, 0, 10},
      // A step of 0 (or below) cannot divide the range: it counts as unread.
      {30.0f, 0.0f, 0.0f, false, 30, 0, 1},
      {30.0f, 0.0f, -5.0f, false, 30, 0, 1},
      // No range at all: 0 to 30 in steps of 1.
      {std::nullopt, std::nullopt, std::nullopt, false, 30, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maximum * 100 + c.shownStep);
    Range(10.0f, c.max, c.min, c.step);
    auto* b = Page<CMicInBoostHandler>(u"MicInBoost");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Visible(u"ShowCheckBox"), c.checkBox);
    EXPECT_EQ(Visible(u"ShowSlider"), !c.checkBox);
    EXPECT_EQ(b->GetMaximum(), c.maximum);
    EXPECT_EQ(b->GetMinimum(), c.minimum);
    EXPECT_EQ(b->GetStep(), c.shownStep);
    EXPECT_EQ(b->GetValue(), 10);
    if (!c.checkBox) {
      auto* slider = Ctl<CxSkinSlider>(u"Boost");
      EXPECT_EQ(slider->GetMaximum(), c.maximum);
      EXPECT_EQ(slider->GetSmallChange(), c.shownStep);
      EXPECT_FLOAT_EQ(slider->GetPos(), 10.0f);
      EXPECT_EQ(Ascii(Text(u"BoostLowValue")), "0");
      EXPECT_EQ(Ascii(Text(u"BoostHighValue")), std::to_string(c.maximum));
      EXPECT_EQ(Ascii(Ctl<CxSkinTextBox>(u"BoostValue")->GetText()), "10");
    } else {
      EXPECT_EQ(Power(u"BtnEnableBoost"), 1);
    }
  }
}

TEST_F(BoostPage, TheCheckBoxTogglesBetweenTheEnds) {
  Range(0.0f, 20.0f, 0.0f, 20.0f);
  auto* b = Page<CMicInBoostHandler>(u"MicInBoost");
  ASSERT_NE(b, nullptr);
  b->OnButtonClick(u"BtnEnableBoost");
  EXPECT_EQ(Written(), std::vector<float>{20.0f});
  Range(20.0f, 20.0f, 0.0f, 20.0f);
  b->OnButtonClick(u"BtnEnableBoost");
  EXPECT_EQ(Written(), std::vector<float>{0.0f});
  EXPECT_EQ(b->OnButtonClick(u"Other"), 1);
  EXPECT_TRUE(Written().empty());
}

TEST_F(BoostPage, SetBoostOnBothSystemsAndThePoll) {
  Range(0.0f, 30.0f, 0.0f, 10.0f);
  auto* b = Page<CMicInBoostHandler>(u"MicInBoost");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->OnSliderChanged(u"Boost", 12.7f, 0), 1);
  EXPECT_EQ(Written(), std::vector<float>{12.7f});
  EXPECT_EQ(Ascii(Ctl<CxSkinTextBox>(u"BoostValue")->GetText()), "12");
  EXPECT_EQ(b->OnSliderChanged(u"Other", 3.0f, 0), 0);

  // The poll: the cache holds what the last read with the cache flag saw (0.0).
  Range(0.0f, 30.0f, 0.0f, 10.0f);
  b->Refresh();
  // 0.03 as the device's float is 0.0299999993 and so still counts as no change.
  for (float device : {0.029f, -0.029f, 0.03f, 0.0301f, -0.0301f}) {
    Range(device, 30.0f, 0.0f, 10.0f);
    EXPECT_EQ(b->PollState(), std::fabs(device) < 0.03001f ? 0 : 1) << device;
  }

  // Before Vista: an integer, 1 written for 12.7, "12" shown; the check box always.
  UseSystem(5, 1);
  xpMode_ = true;
  ASSERT_FALSE(ThePanelShell()->IsVistaOrLater());
  dc::SetValue(mic_, u"BoostControl", dc::Value::Int(0));
  ClearLog();
  EXPECT_EQ(b->SetBoost(12.7f), 1);
  EXPECT_EQ(Log(), Strings{"w BoostControl=1"});
  EXPECT_EQ(Ascii(Ctl<CxSkinTextBox>(u"BoostValue")->GetText()), "12");
  b->Refresh();
  EXPECT_TRUE(Visible(u"ShowCheckBox"));
  // A stored 2 or more is reseeded at start-up; 1 is kept.
  const int mic = driver_->EndpointTypeFromPrefix(u"MicIn");
  for (INT32 stored : {1, 2, 3}) {
    xpValue_ = stored;
    ClearLog();
    CMicInBoostHandler::SyncOnStartup(mic);
    EXPECT_EQ(Log(), stored >= 2 ? Strings{"w BoostControl=0"} : Strings{}) << stored;
  }
  UseSystem(6, 2);
}

// A number within the range typed into the value box and entered sets the boost, and
// the box and the slider show what the driver then reads (the device took 20 for 25);
// a number past the range, junk, or leaving the box puts back the level held.
TEST_F(BoostPage, ATypedBoostWithinTheRangeIsSetAndAnythingElseIsPutBack) {
  Range(10.0f, 30.0f, 0.0f, 10.0f);
  auto* b = Page<CMicInBoostHandler>(u"MicInBoost");
  ASSERT_NE(b, nullptr);
  auto* box = Ctl<CxSkinTextBox>(u"BoostValue");
  Written();
  Range(20.0f, 30.0f, 0.0f, 10.0f);
  EXPECT_EQ(b->OnTextBoxEnter(u"BoostValue", u"25"), 1);
  EXPECT_EQ(Written(), std::vector<float>{25.0f});
  EXPECT_EQ(Ascii(box->GetText()), "20");
  EXPECT_FLOAT_EQ(Ctl<CxSkinSlider>(u"Boost")->GetPos(), 20.0f);
  for (const char16_t* typed : {u"31", u"-1", u"abc", u"", u"1 0", u"+", u"1234567", u"2.5"}) {
    box->SetText(typed, 0);
    EXPECT_EQ(b->OnTextBoxEnter(u"BoostValue", typed), 1);
    EXPECT_TRUE(Written().empty()) << Ascii(typed);
    EXPECT_EQ(Ascii(box->GetText()), "20") << Ascii(typed);
  }
  box->SetText(u"7", 0);
  EXPECT_EQ(b->OnTextBoxKillFocus(u"BoostValue", u"7"), 1);
  EXPECT_EQ(Ascii(box->GetText()), "20");
  EXPECT_TRUE(Written().empty());
  EXPECT_EQ(b->OnTextBoxEnter(u"Other", u"5"), 0);
}

TEST_F(BoostPage, AnEndpointWithoutBoostNeverPolls) {
  dc::SetNameFailure(u"BoostControl", 31, 0);
  driver_->RefreshEndpoints();
  auto* b = Page<CMicInBoostHandler>(u"MicInBoost");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->PollState(), 0);
  // The Vista seed writes 0.0 to an unreadable boost.
  CMicInBoostHandler::SyncOnStartup(driver_->EndpointTypeFromPrefix(u"MicIn"));
  EXPECT_EQ(Written(), std::vector<float>{0.0f});
  dc::SetNameFailure(u"BoostControl", 0, 0);
}

// ---- Noise reduction ----------------------------------------------------------------

TEST_F(MicPages, NoiseReductionWritesLevelsAndPushesAfterEachSuccess) {
  auto* nr = Page<CMicInNoiseReductionHandler>(u"MicInNoiseReduction");
  ASSERT_NE(nr, nullptr);
  // Off: slider, reset and logo disabled, the off diagram shown.
  EXPECT_FALSE(Enabled(u"SuppressionLevel"));
  EXPECT_FALSE(Enabled(u"BtnSLReset"));
  EXPECT_FALSE(Enabled(u"NR_Logo"));
  EXPECT_TRUE(Visible(u"Diagram_NROff"));
  EXPECT_EQ(nr->OnSliderChanged(u"SuppressionLevel", 9.6f, 0), 1);
  EXPECT_EQ(nr->OnSliderChanged(u"SuppressionLevel", 9.6f, 1), 1);
  EXPECT_EQ(Log(), (Strings{"w NoiseReduction_Level=9", "h HidLinkNoiseReductionStatus", "w NoiseReduction_Level=9",
                            "h HidLinkNoiseReductionStatus"}));
  EXPECT_FLOAT_EQ(nr->GetLevel(), 9.6f);
  ClearLog();
  EXPECT_EQ(nr->OnButtonClick(u"BtnSLReset"), 1);
  EXPECT_EQ(Log(), (Strings{"w NoiseReduction_Level=14", "h HidLinkNoiseReductionStatus"}));
  EXPECT_FLOAT_EQ(Ctl<CxSkinSlider>(u"SuppressionLevel")->GetPos(), 14.0f);
  // The switch: notice after a refused write too, the push only after a success.
  ClearLog();
  EXPECT_EQ(nr->OnButtonClick(u"BtnEnableNR"), 1);
  EXPECT_EQ(Log(), (Strings{"w Enable_NOISEREDUCTION_LFX=1", "h HidLinkNoiseReductionStatus",
                            "n Enable_NOISEREDUCTION_LFX 1"}));
  EXPECT_TRUE(Enabled(u"SuppressionLevel"));
  EXPECT_TRUE(Visible(u"Diagram_NROn"));
  dc::SetNameFailure(u"Enable_NOISEREDUCTION_LFX", 0, 31);
  ClearLog();
  EXPECT_EQ(nr->OnButtonClick(u"BtnEnableNR"), 0);
  EXPECT_EQ(Log(), (Strings{"w Enable_NOISEREDUCTION_LFX=0", "n Enable_NOISEREDUCTION_LFX 1"}));
  dc::SetNameFailure(u"Enable_NOISEREDUCTION_LFX", 0, 0);
  EXPECT_EQ(nr->OnButtonClick(u"Other"), 0);
}

// ---- Microphone effects -------------------------------------------------------------

TEST_F(MicPages, EchoOnWhileTheVoiceIsOnSwitchesTheVoiceOff) {
  Support(mic_, kSingingEcho | kMagicVoice);
  dc::SetValue(mic_, u"Enable_MAGICVOICE", dc::Value::Int(1));
  auto* k = Page<CMicInKaraokeHandler>(u"MicInKaraoke");
  ASSERT_NE(k, nullptr);
  EXPECT_TRUE(Visible(u"MagicVoice_Logo"));
  EXPECT_FALSE(Visible(u"MicEcho_Logo"));
  // The two logos share one place; what shows there is the voice's.
  const auto voiceLogo = ShownPixels(u"MagicVoice_Logo");
  ASSERT_EQ(voiceLogo.size(), 60u * 24u);
  EXPECT_FALSE(Uniform(voiceLogo));
  EXPECT_EQ(k->ToggleEcho(), 1);
  EXPECT_EQ(Log(), (Strings{"w Enable_MAGICVOICE=0", "w Enable_MICECHO=1", "n Enable_MAGICVOICE 1",
                            "n Enable_MICECHO 1"}));
  EXPECT_EQ(k->GetVoiceOn(), 0);
  EXPECT_FALSE(Enabled(u"BtnWoman"));
  EXPECT_TRUE(Visible(u"MicEcho_Logo"));
  EXPECT_TRUE(Enabled(u"MicEcho_Logo"));
  EXPECT_FALSE(Visible(u"MagicVoice_Logo"));
  // The echo's logo has taken its place on the screen.
  const auto echoLogo = ShownPixels(u"MicEcho_Logo");
  EXPECT_FALSE(Uniform(echoLogo));
  EXPECT_NE(echoLogo, voiceLogo);
  EXPECT_TRUE(Enabled(u"EchoLevel"));
  for (const char16_t* label : kEchoLevelNames) EXPECT_TRUE(Enabled(label)) << Ascii(label);
  // "BtnWoman" selects 3 and pushes 9; the echo slider truncates and notices on release.
  ClearLog();
  EXPECT_EQ(k->OnButtonClick(u"BtnWoman"), 1);
  EXPECT_EQ(k->OnSliderChanged(u"EchoLevel", 7.8f, 0), 1);
  EXPECT_EQ(k->OnSliderChanged(u"EchoLevel", 7.8f, 1), 1);
  EXPECT_EQ(Log(), (Strings{"w MagicVoice_Selection=3", "h HidLinkMagicVoiceStatus", "w MICECHO_Level=7",
                            "w MICECHO_Level=7", "n MICECHO_Level 0"}));
  EXPECT_FLOAT_EQ(k->GetEchoLevel(), 7.8f);
  // The reset: 0, no notice, no push.
  ClearLog();
  EXPECT_EQ(k->OnButtonClick(u"BtnMEReset"), 1);
  EXPECT_EQ(Log(), Strings{"w MICECHO_Level=0"});
  EXPECT_FLOAT_EQ(Ctl<CxSkinSlider>(u"EchoLevel")->GetPos(), 0.0f);
  // The voice on again switches the echo off, and its logo is back.
  EXPECT_EQ(k->ToggleMagicVoice(), 1);
  EXPECT_EQ(k->GetEchoOn(), 0);
  EXPECT_EQ(ShownPixels(u"MagicVoice_Logo"), voiceLogo);
}

// A refused switch-off used to show off while the effect stayed on: the state and
// the switch now keep what the device holds; the writes and notices are unchanged.
TEST_F(MicPages, ARefusedSwitchOffKeepsTheEffectShownOn) {
  Support(mic_, kSingingEcho | kMagicVoice);
  dc::SetValue(mic_, u"Enable_MICECHO", dc::Value::Int(1));
  auto* k = Page<CMicInKaraokeHandler>(u"MicInKaraoke");
  ASSERT_NE(k, nullptr);
  dc::SetNameFailure(u"Enable_MICECHO", 0, 31);
  EXPECT_EQ(k->ToggleEcho(), 0);
  EXPECT_EQ(Log(), (Strings{"w Enable_MICECHO=0", "n Enable_MAGICVOICE 1", "n Enable_MICECHO 1"}));
  EXPECT_EQ(k->GetEchoOn(), 1);
  EXPECT_EQ(Power(u"BtnEnableMircophoneEffects"), 1);
  dc::SetNameFailure(u"Enable_MICECHO", 0, 0);
  dc::SetValue(mic_, u"Enable_MAGICVOICE", dc::Value::Int(1));
  k->Refresh();
  dc::SetNameFailure(u"Enable_MAGICVOICE", 0, 31);
  ClearLog();
  EXPECT_EQ(k->ToggleMagicVoice(), 0);
  EXPECT_EQ(Log(), (Strings{"w Enable_MAGICVOICE=0", "n Enable_MAGICVOICE 1", "n Enable_MICECHO 1"}));
  EXPECT_EQ(k->GetVoiceOn(), 1);
  EXPECT_EQ(Power(u"BtnEnableMagicVoice"), 1);
  dc::SetNameFailure(u"Enable_MAGICVOICE", 0, 0);
}

TEST_F(MicPages, AVoiceOnlyEndpointMovesItsSectionUpKeepingItsOwnSize) {
  Support(mic_, kMagicVoice);
  auto* k = Page<CMicInKaraokeHandler>(u"MicInZorvMagicVoice");
  ASSERT_NE(k, nullptr);
  RECT echo{}, voice{};
  static_cast<CLayerWnd*>(Ctl<CxSkinCtrl>(u"CanvasMicEcho"))->GetRect(&echo);
  static_cast<CLayerWnd*>(Ctl<CxSkinCtrl>(u"CanvasMagicVoice"))->GetRect(&voice);
  EXPECT_FALSE(Visible(u"CanvasMicEcho"));
  EXPECT_TRUE(Visible(u"CanvasMagicVoice"));
  EXPECT_EQ(voice.top, echo.top);
  EXPECT_EQ(voice.left, 16);
  EXPECT_EQ(voice.right - voice.left, 368);
  EXPECT_EQ(voice.bottom - voice.top, 100);
  // The echo's properties are never polled.
  ClearLog();
  dc::ClearCalls();
  EXPECT_EQ(k->PollState(), 0);
  for (const auto& r : dc::PropertyRequests()) EXPECT_NE(Ascii(r.name), "Enable_MICECHO");
}

// The voice's end report used to reach the page after it was gone: closing it now
// stops the player with the listener detached.
TEST_F(MicPages, ClosingThePageWhileTheSampleLeavesNoListener) {
  SetOwner(1);
  Support(mic_, kSingingEcho | kMagicVoice);
  dc::SetValue(mic_, u"Enable_MAGICVOICE", dc::Value::Int(1));
  auto* k = Page<CMicInKaraokeHandler>(u"MicInKaraoke");
  ASSERT_NE(k, nullptr);
  // Nothing plays yet, so the sample starts without the stop's pause.
  EXPECT_EQ(k->ToggleMagicVoice(), 1);
  EXPECT_EQ(Log(), (Strings{"w Enable_MAGICVOICE=0", "h HidLinkMagicVoiceStatus", "n Enable_MAGICVOICE 1",
                            "n Enable_MICECHO 1"}));
  EXPECT_EQ(owner_->player_.GetListener(), k);
  EXPECT_EQ(owner_->player_.GetCurrentId(), kNormalVoiceSound);
  // Switching on plays nothing.
  ClearLog();
  k->ToggleMagicVoice();
  EXPECT_TRUE(dc::Calls("PlayTestSound").empty());
  ASSERT_EQ(owner_->player_.IsPlaying(), 1);
  // The stop runs on the worker with its pause on the virtual clock.
  RunWithClock([&] { k->OnClose(); });
  EXPECT_EQ(owner_->player_.GetListener(), nullptr);
  // The page waits five virtual seconds for the stop; when the moving clock outruns a
  // stop that a loaded machine has not scheduled yet, the page goes with the listener
  // detached and the stop still ends.
  EXPECT_TRUE(RunClockUntil([&] { return owner_->player_.IsPlaying() == 0; }));
}

// ---- AI noise reduction -------------------------------------------------------------

TEST_F(MicPages, AINoiseReductionNeedsTheProcessor) {
  // No owner's answer: greyed, the switch written 0 and disabled.
  auto* ai = Page<CMicInAINoiseReductionHandler>(u"MicInAINoiseReduction");
  ASSERT_NE(ai, nullptr);
  ai->Refresh();
  EXPECT_EQ(Log(), Strings{"w AI_NR_Enable=0"});
  EXPECT_TRUE(Visible(u"WarningContent"));
  EXPECT_FALSE(Enabled(u"BtnEnableNR"));
  SetOwner(0);
  ClearLog();
  ai->Refresh();
  EXPECT_EQ(Log(), Strings{"w AI_NR_Enable=0"});
  SetOwner(1);
  dc::SetValue(mic_, u"AI_NR_Level", dc::Value::Int(7));
  ClearLog();
  ai->Refresh();
  EXPECT_TRUE(Log().empty());
  EXPECT_FALSE(Visible(u"WarningContent"));
  // Refresh shows the level the device holds.
  EXPECT_FLOAT_EQ(Ctl<CxSkinSlider>(u"SuppressionLevel")->GetPos(), 7.0f);
  // The microphone pushes 14 whatever the write gave.
  dc::SetNameFailure(u"AI_NR_Enable", 0, 31);
  Ctl<CxSkinButton>(u"BtnEnableNR")->SetPowerState(1, 0);
  ClearLog();
  EXPECT_EQ(ai->OnButtonClick(u"BtnEnableNR"), 0);
  EXPECT_EQ(Log(), (Strings{"w AI_NR_Enable=1", "h HidLinkAINoiseReductionStatus", "n AI_NR_Enable 1"}));
  dc::SetNameFailure(u"AI_NR_Enable", 0, 0);
  ClearLog();
  EXPECT_EQ(ai->OnSliderChanged(u"SuppressionLevel", 5.9f, 0), 1);
  EXPECT_EQ(Log(), (Strings{"w AI_NR_Level=5", "h HidLinkAINoiseReductionStatus"}));
  EXPECT_FLOAT_EQ(ai->GetLevel(), 5.9f);
  ClearLog();
  EXPECT_EQ(ai->OnButtonClick(u"BtnSLReset"), 1);
  EXPECT_EQ(Log(), (Strings{"w AI_NR_Level=2", "h HidLinkAINoiseReductionStatus"}));
  EXPECT_FLOAT_EQ(Ctl<CxSkinSlider>(u"SuppressionLevel")->GetPos(), 2.0f);
}

TEST_F(MicPages, TheSpeakerPagesWriteThePlaybackPropertiesAndPushNothing) {
  SetOwner(1);
  for (const char16_t* panel : {u"SpeakerAINoiseReduction", u"HeadPhoneAINoiseReduction"}) {
    SCOPED_TRACE(Ascii(panel));
    auto* ai = Page<CSpeakerAINoiseReductionHandler>(panel);
    ASSERT_NE(ai, nullptr);
    EXPECT_EQ(ai->GetName(), u"SpeakerAINoiseReductionHandler");
    Ctl<CxSkinButton>(u"BtnEnableNR")->SetPowerState(1, 0);
    ai->OnButtonClick(u"BtnEnableNR");
    ai->OnSliderChanged(u"SuppressionLevel", 5.9f, 1);
    EXPECT_EQ(Log(), (Strings{"w AI_Playback_NR_Enable=1", "n AI_Playback_NR_Enable 1", "w AI_Playback_NR_Level=5"}));
  }
  EXPECT_EQ(Device(headphone_, u"AI_Playback_NR_Enable"), 1);
}

}  // namespace
