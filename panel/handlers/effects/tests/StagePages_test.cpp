// The speakers' Neo:PC page and the sound-stage pages on the default skin over the
// scripted configuration library: which content shows for a channel count, the
// writes and notices in wire order, which controls the driver's state enables, the
// fan and the stage shape that follow the sliders (the fan by pixels), the endpoint
// event of "ChannelsSetting", PollState and the start-up seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "DTSNeoPCHandler.h"
#include "DTSSSHandler.h"
#include "PageFixture.h"
#include "SkinButton.h"
#include "SkinRadioButton.h"
#include "SkinShape.h"
#include "SkinSlider.h"
#include "platform/gdi_test.h"

namespace {

using namespace effect_pages;
using Strings = std::vector<std::string>;

// The fan picture's colour (resources/skin/images.txt).
constexpr uint32_t kFanColour = 0xFF40A0E0;

// Shared ground of the two page fixtures below. Each of them loads its effect's values into the
// scripted device in PrepareDevice, shows a page through the real skin, and then compares Log()
// with the exact writes ("w name=value") and notices ("n name number"). Reads stay out of that
// log, so a test which cares about them asks Reads().
class StagePage : public PageFixture {
 protected:
  int On(const std::u16string& name) { return Ctl<CxSkinButton>(name)->GetPowerState(); }
  // The properties read since the log was cleared, in order.
  Strings Reads() {
    Strings out;
    // The request list holds reads and writes together; `set` marks the writes. A read that fails
    // is listed too, which the unreadable case of CheckChannelRule relies on.
    for (const dc::PropertyRequest& r : dc::PropertyRequests())
      if (!r.set) out.push_back(Ascii(r.name));
    return out;
  }
  // For each channel count of the speaker (0: unreadable), a Refresh with the page's
  // switch shown off and its slider at 0 before: the page shows both from the driver
  // (switch on, slider at `value`), the warning touches nothing and reads only the count.
  struct ChannelCase {
    int channels;
    bool page;
  };
  // The device must hold the switch on and a `value` other than 0. Otherwise a page that loaded
  // its controls would look the same as one that left them at the zeros put there before Refresh.
  void CheckChannelRule(IHandler* page, std::initializer_list<ChannelCase> cases, const std::u16string& power,
                        const std::u16string& slider, float value) {
    for (const ChannelCase& c : cases) {
      SCOPED_TRACE(c.channels);
      Ctl<CxSkinButton>(power)->SetPowerState(0, 0);
      Ctl<CxSkinSlider>(slider)->SetPos(0, 0);
      // The second argument is the code a read answers and the third the code a write answers,
      // with 0 for success. Setting it in each pass also lifts the failure left by a preceding
      // unreadable case.
      dc::SetNameFailure(u"DevChannelNumControl", c.channels == 0 ? 31 : 0, 0);
      if (c.channels != 0) dc::SetValue(speaker_, u"DevChannelNumControl", dc::Value::Int(c.channels));
      // Cleared after the set-up and right before Refresh, so that Reads() and Log() hold what
      // Refresh alone did.
      ClearLog();
      page->Refresh();
      EXPECT_EQ(Shown(u"MainContent"), c.page);
      EXPECT_EQ(Shown(u"WarningContent"), !c.page);
      EXPECT_EQ(On(power), c.page ? 1 : 0);
      EXPECT_FLOAT_EQ(Ctl<CxSkinSlider>(slider)->GetPos(), c.page ? value : 0.0f);
      if (!c.page) {
        // An exact list of one name: the warning is decided by a single read of the count, and no
        // effect value is fetched after it.
        EXPECT_EQ(Reads(), Strings{"DevChannelNumControl"});
      }
      // Refresh only carries the driver's state to the controls, so with either content it must
      // neither write nor send a notice.
      EXPECT_EQ(Log(), Strings{});
    }
    // A list that ends with an unreadable count would otherwise leave that read failing for the
    // rest of the test.
    dc::SetNameFailure(u"DevChannelNumControl", 0, 0);
  }
  // The pixel at (x, y) of the control, on the pushed image.
  uint32_t PixelAt(const std::u16string& control, int x, int y) {
    // x and y count from the control's own top left corner, while the painted image covers the
    // whole root. The control's rectangle in the root is therefore added before the row-by-row
    // index is formed. The point must lie inside the image.
    auto image = Painted();
    RECT r;
    Ctl<CxSkinCtrl>(control)->GetRectInRoot(&r);
    return image.pixels[size_t(r.top + y) * image.width + size_t(r.left + x)];
  }
};

// ---- Neo:PC ---------------------------------------------------------------------------

class NeoPcPage : public StagePage {
 protected:
  // Both endpoints get the same state, so the speaker page and the quarter page open alike. Four
  // channels bring up the page rather than the warning, mode 1 (music) enables the sliders, and
  // channel copy starts at 1 so that turning it off can be seen.
  void PrepareDevice() override {
    PageFixture::PrepareDevice();
    for (int ep : {speaker_, quarter_}) {
      dc::SetValue(ep, u"DevChannelNumControl", dc::Value::Int(4));
      dc::SetValue(ep, u"Enable_NEOPC_LFX", dc::Value::Int(1));
      dc::SetValue(ep, u"NEOPC_MODE", dc::Value::Int(1));
      dc::SetValue(ep, u"NEOPC_SLIDER_CENTERGAIN", dc::Value::Int(5));
      dc::SetValue(ep, u"NEOPC_SLIDER_DIMENSION", dc::Value::Int(7));
      dc::SetValue(ep, u"Enable_Channel_COPY_LFX", dc::Value::Int(1));
    }
  }
  CSpeakerDTSNeoPCHandler* Neo() { return ShowPage<CSpeakerDTSNeoPCHandler>(u"SpeakerDTSNeoPC"); }
};

TEST_F(NeoPcPage, MoreThanTwoChannelsShowThePageOtherwiseOnlyTheWarning) {
  CSpeakerDTSNeoPCHandler* neo = Neo();
  ASSERT_NE(neo, nullptr);
  EXPECT_EQ(Ascii(neo->GetName()), "SpeakerDTSNeoPC");
  // The counts alternate between warning and page, so the contents have to swap in both
  // directions. Two is the highest count tried that still warns, and an unreadable count is
  // treated like too few channels.
  CheckChannelRule(neo, {{2, false}, {4, true}, {0, false}, {8, true}}, u"BtnEnableDTSNeoPC", u"CenterGain", 5.0f);
}

TEST_F(NeoPcPage, SwitchingOnTurnsChannelCopyOffAndSwitchingOffLeavesIt) {
  dc::SetValue(speaker_, u"Enable_NEOPC_LFX", dc::Value::Int(0));
  CSpeakerDTSNeoPCHandler* neo = Neo();
  ASSERT_NE(neo, nullptr);
  EXPECT_EQ(neo->OnButtonClick(u"BtnEnableDTSNeoPC"), 1);
  // The order matters here: the effect is written first, then channel copy is written off and
  // announced, and the effect's own notice comes last, when both values are already in place.
  EXPECT_EQ(Log(), (Strings{"w Enable_NEOPC_LFX=1", "w Enable_Channel_COPY_LFX=0", "n Enable_Channel_COPY_LFX 1",
                            "n Enable_NEOPC_LFX 1"}));
  EXPECT_TRUE(Enabled(u"CenterGain"));
  // Channel copy was just turned off, so it is put back to 1. Only then can the check after the
  // switch-off tell "left alone" from "written to 0".
  dc::SetValue(speaker_, u"Enable_Channel_COPY_LFX", dc::Value::Int(1));
  ClearLog();
  EXPECT_EQ(neo->ToggleEnable(), 1);
  EXPECT_EQ(Log(), (Strings{"w Enable_NEOPC_LFX=0", "n Enable_NEOPC_LFX 1"}));
  EXPECT_EQ(Device(speaker_, u"Enable_Channel_COPY_LFX"), 1);
  EXPECT_FALSE(Enabled(u"CenterGain"));
  // A refused switch is not looked at: the notice goes, the page shows the driver's state.
  dc::SetNameFailure(u"Enable_NEOPC_LFX", 0, 31);
  ClearLog();
  EXPECT_EQ(neo->ToggleEnable(), 1);
  EXPECT_EQ(Log(), (Strings{"w Enable_NEOPC_LFX=1", "w Enable_Channel_COPY_LFX=0", "n Enable_Channel_COPY_LFX 1",
                            "n Enable_NEOPC_LFX 1"}));
  // Only the write fails; reads still give the 0 of the preceding switch-off. The slider stays
  // disabled because the page is updated from the driver and not from the value it asked for.
  EXPECT_FALSE(Enabled(u"CenterGain"));
}

TEST_F(NeoPcPage, TheSwitchAndTheModeDecideWhichControlsAreEnabled) {
  CSpeakerDTSNeoPCHandler* neo = Neo();
  ASSERT_NE(neo, nullptr);
  // The order of these names is the order of the digits in the `enabled` strings of the cases.
  // Adding or moving a name means changing each string at the same position.
  const std::u16string probes[] = {u"BtnEnableDTSNeoPC", u"NeoPC_Logo", u"BtnMusicMode", u"BtnMovieMode",
                                   u"CenterGain",        u"Dimension",  u"BtnReset",     u"Fan",
                                   u"Shape",             u"Circle",     u"Speaker_Head"};
  // The first digit is the switch, which stays usable in each case. The next three, the logo and
  // the two mode buttons, need the effect on. The last seven also need mode 1, so "on, movie"
  // gives 1111 followed by seven zeros, and mode 2 or an unreadable mode counts as not music.
  const struct {
    const char* label;
    int enable;  // -1: unreadable
    int mode;    // -1: unreadable
    std::string enabled;
  } cases[] = {
      {"on, music", 1, 1, "11111111111"},
      {"on, movie", 1, 0, "11110000000"},
      {"on, mode 2", 1, 2, "11110000000"},
      {"on, mode unreadable", 1, -1, "11110000000"},
      {"off", 0, 1, "10000000000"},
      {"switch unreadable", -1, 1, "10000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // An unreadable case makes the read fail and leaves the stored value of the case before it; a
    // readable one clears the failure before its value is set.
    dc::SetNameFailure(u"Enable_NEOPC_LFX", c.enable < 0 ? 31 : 0, 0);
    dc::SetNameFailure(u"NEOPC_MODE", c.mode < 0 ? 31 : 0, 0);
    if (c.enable >= 0) dc::SetValue(speaker_, u"Enable_NEOPC_LFX", dc::Value::Int(c.enable));
    if (c.mode >= 0) dc::SetValue(speaker_, u"NEOPC_MODE", dc::Value::Int(c.mode));
    neo->Refresh();
    std::string enabled;
    for (const auto& p : probes) enabled += Enabled(p) ? '1' : '0';
    EXPECT_EQ(enabled, c.enabled);
  }
  // The last case leaves the switch unreadable with 0 stored behind it. Both failures are lifted
  // and the switch is set on again, because the mode buttons below are tried on a working page.
  dc::SetNameFailure(u"Enable_NEOPC_LFX", 0, 0);
  dc::SetNameFailure(u"NEOPC_MODE", 0, 0);
  dc::SetValue(speaker_, u"Enable_NEOPC_LFX", dc::Value::Int(1));
  // The mode buttons write, tell the owner and update the page from the driver.
  ClearLog();
  EXPECT_EQ(neo->OnButtonClick(u"BtnMovieMode"), 1);
  EXPECT_EQ(Log(), (Strings{"w NEOPC_MODE=0", "n NEOPC_MODE 0"}));
  EXPECT_EQ(Ctl<CxSkinRadioButton>(u"BtnMovieMode")->GetCheck(), 1);
  EXPECT_FALSE(Enabled(u"BtnReset"));
  EXPECT_TRUE(Enabled(u"NeoPC_Logo"));
  ClearLog();
  EXPECT_EQ(neo->OnButtonClick(u"BtnMusicMode"), 1);
  EXPECT_EQ(Log(), (Strings{"w NEOPC_MODE=1", "n NEOPC_MODE 0"}));
  EXPECT_EQ(Ctl<CxSkinRadioButton>(u"BtnMusicMode")->GetCheck(), 1);
  EXPECT_TRUE(Enabled(u"BtnReset"));
}

TEST_F(NeoPcPage, ADragWritesEveryStepAndTellsTheOwnerOnRelease) {
  CSpeakerDTSNeoPCHandler* neo = Neo();
  ASSERT_NE(neo, nullptr);
  // Positions are cut to whole numbers, not rounded: 3.7 is written as 3 and 1.9 as 1. The second
  // number of a move is 1 on release, and only that move adds the notice. An unknown slider name
  // still answers 1 but writes nothing.
  const struct {
    const char16_t* slider;
    std::vector<std::pair<float, int>> moves;
    Strings log;
  } cases[] = {
      {u"CenterGain",
       {{3.7f, 0}, {6.2f, 0}, {8.0f, 1}},
       {"w NEOPC_SLIDER_CENTERGAIN=3", "w NEOPC_SLIDER_CENTERGAIN=6", "w NEOPC_SLIDER_CENTERGAIN=8",
        "n NEOPC_SLIDER_CENTERGAIN 0"}},
      {u"Dimension", {{1.9f, 0}, {2.0f, 1}}, {"w NEOPC_SLIDER_DIMENSION=1", "w NEOPC_SLIDER_DIMENSION=2",
                                              "n NEOPC_SLIDER_DIMENSION 0"}},
      {u"Other", {{4.0f, 1}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Ascii(c.slider));
    ClearLog();
    for (auto [position, final] : c.moves) EXPECT_EQ(neo->OnSliderChanged(c.slider, position, final), 1);
    EXPECT_EQ(Log(), c.log);
  }
  // A refused level answers 0 and tells nobody.
  dc::SetNameFailure(u"NEOPC_SLIDER_DIMENSION", 0, 31);
  ClearLog();
  EXPECT_EQ(neo->SetDimension(4, 1), 0);
  EXPECT_EQ(Log(), Strings{"w NEOPC_SLIDER_DIMENSION=4"});
  // The failure is bound to one property name, so the other level is still accepted and answers 1.
  EXPECT_EQ(neo->SetCenterGain(4, 0), 1);
}

TEST_F(NeoPcPage, TheFanNarrowsAsTheCentreGainGrowsAndTheShapeFollowsTheDimension) {
  CSpeakerDTSNeoPCHandler* neo = Neo();
  ASSERT_NE(neo, nullptr);
  auto* fan = Ctl<CxSkinCtrl>(u"Fan");
  // The angle is 90 less 8 for each step of gain: 0 gives 90, 5 gives 50 and 10 gives 10. The
  // middle value comes last, so the fan is also seen to widen again.
  const struct {
    int gain;
    int angle;
    bool wide;  // the fan reaches the picture's upper corners' side
  } cases[] = {{0, 90, true}, {10, 10, false}, {5, 50, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gain);
    dc::SetValue(speaker_, u"NEOPC_SLIDER_CENTERGAIN", dc::Value::Int(c.gain));
    neo->Refresh();
    EXPECT_EQ(fan->GetClipAngle(), c.angle);
    // The wedge opens upwards from the picture's bottom centre (60, 60).
    EXPECT_EQ(PixelAt(u"Fan", 60, 8), kFanColour);
    // This point lies 20 left of and 48 above the wedge's tip, about 22.6 degrees off the
    // vertical. Half of 90 or of 50 degrees (45 or 25) reaches it, half of 10 degrees (5) does
    // not.
    EXPECT_EQ(PixelAt(u"Fan", 40, 12) == kFanColour, c.wide);
    // The lit area shrinks roughly with the angle, so 10 degrees lights about a ninth of what 90
    // does. The two limits are set well apart, and edge pixels cannot decide the result.
    const int lit = Pixels(u"Fan", kFanColour);
    if (c.angle == 90) {
      EXPECT_GT(lit, 2500);
    }
    if (c.angle == 10) {
      EXPECT_LT(lit, 500);
    }
  }
  // Dimension 7 of 10: the highlight at 0.3.
  auto* shape = Ctl<CxSkinShape>(u"Shape");
  // Asserted and not just expected, since the lines below index the three stops.
  ASSERT_EQ(shape->GetStops().size(), 3u);
  EXPECT_NEAR(shape->GetStops()[0]->offset, 0.0, 1e-9);
  // The middle stop is the part of the range above the level: (10 - 7) / 10 = 0.3. After the move
  // to 2 further down it is (10 - 2) / 10 = 0.8.
  EXPECT_NEAR(shape->GetStops()[1]->offset, 0.3, 1e-9);
  EXPECT_NEAR(shape->GetStops()[2]->offset, 0.7, 1e-9);
  // A slider's move redraws its picture.
  Ctl<CxSkinSlider>(u"Dimension")->SetPos(2, 0);
  // The slider's own position was moved first, as a drag would do, and this call reports the move.
  // No Refresh follows, so the new offset has to come from this call.
  neo->OnSliderChanged(u"Dimension", 2.0f, 1);
  EXPECT_NEAR(shape->GetStops()[1]->offset, 0.8, 1e-9);
}

TEST_F(NeoPcPage, ASliderWithoutARangeLeavesItsPictureAsItIs) {
  CSpeakerDTSNeoPCHandler* neo = Neo();
  ASSERT_NE(neo, nullptr);
  auto* gain = Ctl<CxSkinSlider>(u"CenterGain");
  auto* dimension = Ctl<CxSkinSlider>(u"Dimension");
  ASSERT_EQ(Ctl<CxSkinCtrl>(u"Fan")->GetClipAngle(), 50);
  for (int max : {0, -4}) {
    SCOPED_TRACE(max);
    // The minimum is kept 10 below the maximum (-10 to 0, then -14 to -4) and is set first, so it
    // does not pass the maximum on the way. What is tested is a maximum that is not above zero.
    gain->SetMinimum(std::min(max, 0) - 10);
    gain->SetMaximum(max);
    dimension->SetMinimum(std::min(max, 0) - 10);
    dimension->SetMaximum(max);
    // Both ways to the pictures are tried, the direct call and the one through Refresh. The 50
    // degrees and the offset 0.3 are what the fixture's levels 5 and 7 drew before the range was
    // changed.
    neo->UpdateShapes(1);
    neo->Refresh();
    EXPECT_EQ(Ctl<CxSkinCtrl>(u"Fan")->GetClipAngle(), 50);
    EXPECT_NEAR(Ctl<CxSkinShape>(u"Shape")->GetStops()[1]->offset, 0.3, 1e-9);
  }
}

TEST_F(NeoPcPage, ResetWritesFiveAndSevenWithTwoNotices) {
  // The fixture already holds 5 and 7, the values a reset writes. Starting from 9 and 1 lets the
  // slider and fan checks at the end show that the page really moved.
  dc::SetValue(speaker_, u"NEOPC_SLIDER_CENTERGAIN", dc::Value::Int(9));
  dc::SetValue(speaker_, u"NEOPC_SLIDER_DIMENSION", dc::Value::Int(1));
  CSpeakerDTSNeoPCHandler* neo = Neo();
  ASSERT_NE(neo, nullptr);
  EXPECT_EQ(neo->OnButtonClick(u"BtnReset"), 1);
  EXPECT_EQ(Log(), (Strings{"w NEOPC_SLIDER_CENTERGAIN=5", "n NEOPC_SLIDER_CENTERGAIN 0", "w NEOPC_SLIDER_DIMENSION=7",
                            "n NEOPC_SLIDER_DIMENSION 0"}));
  EXPECT_FLOAT_EQ(Ctl<CxSkinSlider>(u"CenterGain")->GetPos(), 5.0f);
  EXPECT_FLOAT_EQ(Ctl<CxSkinSlider>(u"Dimension")->GetPos(), 7.0f);
  EXPECT_EQ(Ctl<CxSkinCtrl>(u"Fan")->GetClipAngle(), 50);
}

TEST_F(NeoPcPage, TheQuarterPagePostsTheSpeakerEndpointForTheSetting) {
  auto* neo = ShowPage<CSpeakerDTSNeoPCHandler>(u"SpeakerQuarterDTSNeoPC");
  ASSERT_NE(neo, nullptr);
  EXPECT_EQ(Ascii(neo->GetName()), "SpeakerDTSNeoPC");
  WPARAM type = 0;
  // Messages already waiting are taken out first. Otherwise the check after the click could pick
  // up an older one and pass without the click having posted anything.
  while (Posted(host_->GetSafeHwnd(), kEndpointEventMessage, &type)) {
  }
  EXPECT_EQ(neo->OnButtonClick(u"ChannelsSetting"), 1);
  ASSERT_TRUE(Posted(host_->GetSafeHwnd(), kEndpointEventMessage, &type));
  // The posted type is the speaker's number although this page belongs to the quarter endpoint;
  // the writes below show that its values still go to the quarter one.
  EXPECT_EQ(type, 1u);
  // The page itself writes to the quarter endpoint.
  neo->OnSliderChanged(u"CenterGain", 2.0f, 1);
  EXPECT_EQ(Device(quarter_, u"NEOPC_SLIDER_CENTERGAIN"), 2);
  EXPECT_EQ(Device(speaker_, u"NEOPC_SLIDER_CENTERGAIN"), 5);
}

// PollState compares the device with what the page last loaded, and answers 1 until a Refresh
// takes the new values over. A changed switch counts in itself; changed levels count only while
// the effect is on.
TEST_F(NeoPcPage, PollStateComparesTheLevelsOnlyWhileOn) {
  CSpeakerDTSNeoPCHandler* neo = Neo();
  ASSERT_NE(neo, nullptr);
  EXPECT_EQ(neo->PollState(), 0);
  dc::SetValue(speaker_, u"NEOPC_SLIDER_DIMENSION", dc::Value::Int(2));
  EXPECT_EQ(neo->PollState(), 1);
  neo->Refresh();
  EXPECT_EQ(neo->PollState(), 0);
  dc::SetValue(speaker_, u"Enable_NEOPC_LFX", dc::Value::Int(0));
  EXPECT_EQ(neo->PollState(), 1);
  neo->Refresh();
  dc::SetValue(speaker_, u"NEOPC_MODE", dc::Value::Int(0));
  dc::SetValue(speaker_, u"NEOPC_SLIDER_CENTERGAIN", dc::Value::Int(1));
  EXPECT_EQ(neo->PollState(), 0);  // off on the device and in the cache
}

TEST_F(NeoPcPage, TheStartUpSeedWritesOnlyWhenTheSwitchCannotBeRead) {
  // A readable switch means the endpoint has been set up, so nothing is written. Once that read
  // fails, the switch is written off, followed by the mode and the two levels, with no notices to
  // the owner.
  CSpeakerDTSNeoPCHandler::SyncOnStartup(1);
  EXPECT_EQ(Log(), Strings{});
  dc::SetNameFailure(u"Enable_NEOPC_LFX", 31, 0);
  CSpeakerDTSNeoPCHandler::SyncOnStartup(1);
  EXPECT_EQ(Log(), (Strings{"w Enable_NEOPC_LFX=0", "w NEOPC_MODE=0", "w NEOPC_SLIDER_CENTERGAIN=5",
                            "w NEOPC_SLIDER_DIMENSION=7"}));
}

// ---- Sound stage ------------------------------------------------------------------------

class SoundStagePage : public StagePage {
 protected:
  // Two channels is the one count that shows this page. Virtual surround and GFSControl start at 1
  // so that switching on has something to turn off, and the levels 30, 10 and 40 differ so that
  // swapped sliders would be noticed.
  void PrepareDevice() override {
    PageFixture::PrepareDevice();
    for (int ep : {speaker_, headphone_}) {
      dc::SetValue(ep, u"DevChannelNumControl", dc::Value::Int(2));
      dc::SetValue(ep, u"Enable_SURRSENS_LFX", dc::Value::Int(1));
      dc::SetValue(ep, u"Enable_SURRSENS_USEHP", dc::Value::Int(0));
      dc::SetValue(ep, u"SURRSENS_CONTENTTYPE", dc::Value::Int(0));
      dc::SetValue(ep, u"SURRSENS_EXPFACTOR", dc::Value::Int(30));
      dc::SetValue(ep, u"SURRSENS_SPEAKERANGLE", dc::Value::Int(10));
      dc::SetValue(ep, u"ENABLE_SURRSENS_DIALOGCLARITY", dc::Value::Int(1));
      dc::SetValue(ep, u"SURRSENS_DIALOGCLARITY_GAIN", dc::Value::Int(40));
      dc::SetValue(ep, u"SURRSENS_MIXLFE", dc::Value::Int(1));
      dc::SetValue(ep, u"Enable_TARNEL_HPSPK_LFX", dc::Value::Int(1));
      dc::SetValue(ep, u"GFSControl", dc::Value::Int(1));
    }
  }
  CDTSSSHandler* Stage() { return ShowPage<CDTSSSHandler>(u"SpeakerDTSSS"); }
};

TEST_F(SoundStagePage, OnlyTwoChannelsShowThePage) {
  CDTSSSHandler* ss = Stage();
  ASSERT_NE(ss, nullptr);
  EXPECT_EQ(Ascii(ss->GetName()), "SpeakerDTSSSHandler");
  // The list has to end with 2 channels, because the checks below read the controls of the page
  // that this last Refresh filled.
  CheckChannelRule(ss, {{6, false}, {2, true}, {0, false}, {4, false}, {2, true}}, u"EnableDTSSS",
                   u"SoundStageExpansionFactor", 30.0f);
  // Two channels: every control from its getter.
  EXPECT_EQ(On(u"DTSVoiceClarity"), 1);
  EXPECT_TRUE(Enabled(u"CanvasDTSVoiceClarityGain"));
  EXPECT_TRUE(Enabled(u"CanvasEnableDTSSS"));
  EXPECT_EQ(Ctl<CxSkinRadioButton>(u"ModeSpeaker")->GetCheck(), 1);
  EXPECT_EQ(Ctl<CxSkinRadioButton>(u"ContentTypeMovie")->GetCheck(), 1);
  EXPECT_FLOAT_EQ(Ctl<CxSkinSlider>(u"PhysicalSpeakerAngle")->GetPos(), 10.0f);
  EXPECT_FLOAT_EQ(Ctl<CxSkinSlider>(u"DTSVoiceClarityGain")->GetPos(), 40.0f);
}

TEST_F(SoundStagePage, SwitchingOnTurnsVirtualSurroundOffAndSwitchingOffDoesNot) {
  dc::SetValue(speaker_, u"Enable_SURRSENS_LFX", dc::Value::Int(0));
  CDTSSSHandler* ss = Stage();
  ASSERT_NE(ss, nullptr);
  EXPECT_FALSE(Enabled(u"CanvasEnableDTSSS"));
  EXPECT_EQ(ss->OnButtonClick(u"EnableDTSSS"), 1);
  // The effect is written first, then the two virtual surround values, and the notices follow once
  // the writes are done, the effect's own at the end.
  EXPECT_EQ(Log(), (Strings{"w Enable_SURRSENS_LFX=1", "w Enable_TARNEL_HPSPK_LFX=0", "w GFSControl=0",
                            "n Enable_TARNEL_HPSPK_LFX 1", "n Enable_SURRSENS_LFX 1"}));
  EXPECT_EQ(On(u"EnableDTSSS"), 1);
  EXPECT_TRUE(Enabled(u"CanvasEnableDTSSS"));
  ClearLog();
  // ToggleEnable answers the library's code here, 0 for success, while the Neo:PC page's
  // ToggleEnable answers 1. The button click above answers 1 for a name it handled.
  EXPECT_EQ(ss->ToggleEnable(), 0);
  EXPECT_EQ(Log(), (Strings{"w Enable_SURRSENS_LFX=0", "n Enable_SURRSENS_LFX 1"}));
  EXPECT_EQ(On(u"EnableDTSSS"), 0);
  EXPECT_FALSE(Enabled(u"CanvasEnableDTSSS"));
  // A refused switch answers the library's code and changes nothing else.
  dc::SetNameFailure(u"Enable_SURRSENS_LFX", 0, 31);
  ClearLog();
  EXPECT_EQ(ss->ToggleEnable(), 31);
  // Unlike on the Neo:PC page, the refused write ends the switch: virtual surround is not touched
  // and no notice goes out.
  EXPECT_EQ(Log(), Strings{"w Enable_SURRSENS_LFX=1"});
  EXPECT_EQ(On(u"EnableDTSSS"), 0);
}

TEST_F(SoundStagePage, HeadphoneModeShowsItsDiagramAndDisablesTheSpeakerCanvases) {
  CDTSSSHandler* ss = Stage();
  ASSERT_NE(ss, nullptr);
  const struct {
    const char16_t* button;
    Strings log;
    bool headphone;
  } cases[] = {
      {u"ModeHeadphone", {"w Enable_SURRSENS_USEHP=1", "n Enable_SURRSENS_USEHP 0"}, true},
      {u"ModeSpeaker", {"w Enable_SURRSENS_USEHP=0", "n Enable_SURRSENS_USEHP 0"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Ascii(c.button));
    ClearLog();
    EXPECT_EQ(ss->OnButtonClick(c.button), 1);
    EXPECT_EQ(Log(), c.log);
    EXPECT_EQ(Shown(u"DiagramHeadphone"), c.headphone);
    EXPECT_EQ(Shown(u"DiagramSpeaker"), !c.headphone);
    EXPECT_EQ(Enabled(u"CanvasExpanFactor"), !c.headphone);
    EXPECT_EQ(Enabled(u"CanvasSpeakerAngle"), !c.headphone);
    // IsControlEnabled has to agree with the canvases. Expansion depends on the speaker mode,
    // while the voice clarity gain is usable in both modes.
    EXPECT_EQ(ss->IsControlEnabled(u"CanvasExpanFactor"), c.headphone ? 0 : 1);
    EXPECT_EQ(ss->IsControlEnabled(u"DTSVoiceClarityGain"), 1);
  }
  // A refused write still tells the owner; the diagram shows the driver's mode.
  dc::SetNameFailure(u"Enable_SURRSENS_USEHP", 0, 31);
  ClearLog();
  EXPECT_EQ(ss->SetUseHeadphone(1), 31);
  EXPECT_EQ(Log(), (Strings{"w Enable_SURRSENS_USEHP=1", "n Enable_SURRSENS_USEHP 0"}));
  // The last case left speaker mode on the device, and the refused write did not change it, so the
  // speaker diagram stays.
  EXPECT_FALSE(Shown(u"DiagramHeadphone"));
}

TEST_F(SoundStagePage, ContentClarityLfeAndSlidersWriteWhatThePageShows) {
  CDTSSSHandler* ss = Stage();
  ASSERT_NE(ss, nullptr);
  // Another program's content type 2 is music.
  dc::SetValue(speaker_, u"SURRSENS_CONTENTTYPE", dc::Value::Int(2));
  ss->Refresh();
  EXPECT_EQ(Ctl<CxSkinRadioButton>(u"ContentTypeMusic")->GetCheck(), 1);
  EXPECT_EQ(Ctl<CxSkinRadioButton>(u"ContentTypeMovie")->GetCheck(), 0);
  // The cases run in this order on one page, and each leaves its state to the next. Slider
  // positions are cut to whole numbers (55.9 to 55, 7.5 to 7). The expansion case passes 0 as its
  // last argument and still expects a notice: these sliders announce each step, not only the
  // release.
  const struct {
    const char* label;
    std::function<int()> act;
    int answer;
    Strings log;
  } cases[] = {
      {"movie", [&] { return ss->OnButtonClick(u"ContentTypeMovie"); }, 1,
       {"w SURRSENS_CONTENTTYPE=0", "n SURRSENS_CONTENTTYPE 0"}},
      {"music", [&] { return ss->OnButtonClick(u"ContentTypeMusic"); }, 1,
       {"w SURRSENS_CONTENTTYPE=1", "n SURRSENS_CONTENTTYPE 0"}},
      {"clarity off (the check box flipped itself)",
       [&] {
         // The click handler takes the wanted state from the check box, so the box has to be
         // changed before the click is reported, as a real click would have done.
         Ctl<CxSkinButton>(u"DTSVoiceClarity")->SetPowerState(0, 0);
         return ss->OnButtonClick(u"DTSVoiceClarity");
       },
       1, {"w ENABLE_SURRSENS_DIALOGCLARITY=0", "n ENABLE_SURRSENS_DIALOGCLARITY 0"}},
      {"clarity 5 is on", [&] { return ss->SetDialogClarity(5); }, 0,
       {"w ENABLE_SURRSENS_DIALOGCLARITY=1", "n ENABLE_SURRSENS_DIALOGCLARITY 0"}},
      {"lfe off",
       [&] {
         Ctl<CxSkinButton>(u"MixLFEChanneltoOutput")->SetPowerState(0, 0);
         return ss->OnButtonClick(u"MixLFEChanneltoOutput");
       },
       1, {"w SURRSENS_MIXLFE=0", "n SURRSENS_MIXLFE 0"}},
      {"expansion", [&] { return ss->OnSliderChanged(u"SoundStageExpansionFactor", 55.9f, 0); }, 0,
       {"w SURRSENS_EXPFACTOR=55", "n SURRSENS_EXPFACTOR 0"}},
      {"angle", [&] { return ss->OnSliderChanged(u"PhysicalSpeakerAngle", 20.0f, 1); }, 0,
       {"w SURRSENS_SPEAKERANGLE=20", "n SURRSENS_SPEAKERANGLE 0"}},
      {"gain", [&] { return ss->OnSliderChanged(u"DTSVoiceClarityGain", 7.5f, 1); }, 0,
       {"w SURRSENS_DIALOGCLARITY_GAIN=7", "n SURRSENS_DIALOGCLARITY_GAIN 0"}},
      {"another slider", [&] { return ss->OnSliderChanged(u"Other", 7.5f, 1); }, 0, {}},
      {"another button", [&] { return ss->OnButtonClick(u"Other"); }, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ClearLog();
    // The action runs only here, after the log was cleared, so each expected log covers that one
    // action.
    EXPECT_EQ(c.act(), c.answer);
    EXPECT_EQ(Log(), c.log);
  }
  EXPECT_TRUE(Enabled(u"CanvasDTSVoiceClarityGain"));
  // Dialog clarity stops at a refused write: no notice, the canvas as it was.
  dc::SetNameFailure(u"ENABLE_SURRSENS_DIALOGCLARITY", 0, 31);
  ClearLog();
  EXPECT_EQ(ss->SetDialogClarity(0), 31);
  EXPECT_EQ(Log(), Strings{"w ENABLE_SURRSENS_DIALOGCLARITY=0"});
  // Clarity was on from the case that passed 5, which is stored as 1. The canvas stays enabled
  // because the method returns before it updates the page.
  EXPECT_TRUE(Enabled(u"CanvasDTSVoiceClarityGain"));
  // A failed read is 0: off, speakers, movie.
  dc::SetNameFailure(u"SURRSENS_CONTENTTYPE", 31, 0);
  // The music case left 1 on the device, so the 0 comes from the failed read and not from the
  // stored value.
  EXPECT_EQ(ss->GetContentType(), 0);
  ss->Refresh();
  EXPECT_EQ(Ctl<CxSkinRadioButton>(u"ContentTypeMovie")->GetCheck(), 1);
}

TEST_F(SoundStagePage, PollStateAnswersNothingWhileTheEffectIsOff) {
  dc::SetValue(speaker_, u"Enable_SURRSENS_LFX", dc::Value::Int(0));
  CDTSSSHandler* ss = Stage();
  ASSERT_NE(ss, nullptr);
  // The value 3 differs from what the fixture gave each of these three, so they would count as
  // changes if the effect were on.
  for (const char16_t* name : {u"SURRSENS_CONTENTTYPE", u"SURRSENS_EXPFACTOR", u"SURRSENS_MIXLFE"})
    dc::SetValue(speaker_, name, dc::Value::Int(3));
  EXPECT_EQ(ss->PollState(), 0);
  dc::SetValue(speaker_, u"Enable_SURRSENS_LFX", dc::Value::Int(1));
  // The switch now differs from the page's cached state, and the levels changed earlier are still
  // waiting; one Refresh settles them together.
  EXPECT_EQ(ss->PollState(), 1);
  ss->Refresh();
  EXPECT_EQ(ss->PollState(), 0);
  dc::SetValue(speaker_, u"Enable_SURRSENS_USEHP", dc::Value::Int(1));
  EXPECT_EQ(ss->PollState(), 1);
}

TEST_F(SoundStagePage, TheStartUpSeedGivesAngleFiveAndZeroElsewhere) {
  // The argument picks the endpoint, 7 being the headphone. As on the Neo:PC page, a readable
  // switch stops the seeding before any write.
  CDTSSSHandler::SyncOnStartup(7);
  EXPECT_EQ(Log(), Strings{});
  dc::SetNameFailure(u"Enable_SURRSENS_LFX", 31, 0);
  CDTSSSHandler::SyncOnStartup(7);
  EXPECT_EQ(Log(), (Strings{"w Enable_SURRSENS_LFX=0", "w Enable_SURRSENS_USEHP=0", "w SURRSENS_CONTENTTYPE=0",
                            "w SURRSENS_EXPFACTOR=0", "w ENABLE_SURRSENS_DIALOGCLARITY=0",
                            "w SURRSENS_DIALOGCLARITY_GAIN=0", "w SURRSENS_MIXLFE=0", "w SURRSENS_SPEAKERANGLE=5"}));
  EXPECT_EQ(Device(headphone_, u"SURRSENS_SPEAKERANGLE"), 5);
  // The speaker keeps the fixture's 10, which shows that the seed reached only the endpoint it was
  // called for.
  EXPECT_EQ(Device(speaker_, u"SURRSENS_SPEAKERANGLE"), 10);
}

TEST_F(SoundStagePage, TheHeadphonePagePostsItsOwnEndpointForTheSetting) {
  auto* ss = ShowPage<CHeadPhoneDTSSSHandler>(u"HeadPhoneDTSSS");
  ASSERT_NE(ss, nullptr);
  EXPECT_EQ(Ascii(ss->GetName()), "HeadPhoneDTSSSHandler");
  WPARAM type = 0;
  while (Posted(host_->GetSafeHwnd(), kEndpointEventMessage, &type)) {
  }
  EXPECT_EQ(ss->OnButtonClick(u"ChannelsSetting"), 1);
  ASSERT_TRUE(Posted(host_->GetSafeHwnd(), kEndpointEventMessage, &type));
  // The same number that SyncOnStartup takes for the headphone; the speaker's is 1.
  EXPECT_EQ(type, 7u);
}

}  // namespace
