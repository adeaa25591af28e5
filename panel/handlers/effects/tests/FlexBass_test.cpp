// The speakers' bass-management page on the default skin's "apoSpeakerFlexBass.skn"
// over the scripted configuration library: the writes and notices, and which speaker
// pictures, lists and titles the page shows for each channel count (by pixels).
#include "FlexBassHandler.h"

#include <gtest/gtest.h>

#include "PageFixture.h"
#include "SkinButton.h"
#include "SkinComboBox.h"
#include "SkinSlider.h"
#include "platform/gdi_test.h"

namespace {

using namespace effect_pages;
using Strings = std::vector<std::string>;

// The pictures' colours (resources/skin/images.txt).
constexpr uint32_t kSmallColour = 0xFFDDE6F5, kLargeColour = 0xFF5FC0FF, kWooferColour = 0xFFFFC040;

class FlexBassPage : public PageFixture {
 protected:
  // The starting point of each test: switch on, two channels, every speaker small. The stored bass
  // level 12 stands for 0 on the slider, as the level is kept twelve up.
  void PrepareDevice() override {
    PageFixture::PrepareDevice();
    dc::SetValue(speaker_, u"Enable_BM_GFX", dc::Value::Int(1));
    dc::SetValue(speaker_, u"BM_Slider_Frequency", dc::Value::Int(120));
    dc::SetValue(speaker_, u"BM_Slider_BassLevel", dc::Value::Int(12));
    dc::SetValue(speaker_, u"BM_LargeSpeaker", dc::Value::Int(0));
    dc::SetValue(speaker_, u"DevChannelNumControl", dc::Value::Int(2));
  }
  // Refresh fills the page from the seeded values, and the log is cleared after it, so a test's
  // log holds just what the test itself causes. The result is null when the page does not load, so
  // callers assert on it first.
  CFlexBassHandler* Page() {
    auto* fb = LoadPage<CFlexBassHandler>(u"SpeakerFlexBass");
    if (fb) fb->Refresh();
    ClearLog();
    return fb;
  }
  // Per position: 'L' the large picture shows, 'S' the small one, '-' neither (by pixels).
  std::string Pictures() {
    std::string out;
    for (const FlexBassPosition& p : kFlexBassPositions) {
      const std::u16string small = p.picture;
      // More than 20 pixels of the picture's colour count as shown. If both pictures show, the
      // result is '?', which no expected string contains, so the overlap fails the test.
      const bool s = Pixels(small, kSmallColour) > 20, l = Pixels(small + u"_LARGE", kLargeColour) > 20;
      out += s && l ? '?' : l ? 'L' : s ? 'S' : '-';
    }
    return out;
  }
};

TEST_F(FlexBassPage, TheBassLevelIsStoredTwelveUpAndTheSliderShowsItBack) {
  CFlexBassHandler* fb = Page();
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(fb->GetName(), u"FlexBassHandler");
  // The position is cut toward zero before the 12 is added: -3.6 becomes -3 and 9 is stored, where
  // adding first would give 8.4 and store 8. The frequency is cut the same way, 150.9 to 150, but
  // has no offset.
  const struct {
    const char16_t* slider;
    float position;
    Strings log;
  } cases[] = {
      {u"BassLevel", -3.6f, {"w BM_Slider_BassLevel=9", "n BM_Slider_BassLevel 0"}},
      {u"BassLevel", 12.0f, {"w BM_Slider_BassLevel=24", "n BM_Slider_BassLevel 0"}},
      {u"CutFrequency", 150.9f, {"w BM_Slider_Frequency=150", "n BM_Slider_Frequency 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    ClearLog();
    EXPECT_EQ(fb->OnSliderChanged(c.slider, c.position, 0), 1);
    EXPECT_EQ(Log(), c.log);
  }
  EXPECT_EQ(fb->GetBassLevel(), 12);
  EXPECT_EQ(fb->GetFrequency(), 150);
  EXPECT_EQ(fb->OnSliderChanged(u"Other", 1.0f, 0), 0);
  // A driver value of 0 is the bottom of the slider.
  dc::SetValue(speaker_, u"BM_Slider_BassLevel", dc::Value::Int(0));
  fb->Refresh();
  EXPECT_EQ(fb->GetBassLevel(), -12);
  EXPECT_FLOAT_EQ(Ctl<CxSkinSlider>(u"BassLevel")->GetPos(), -12.0f);
  // Refused: the member stays.
  dc::SetNameFailure(u"BM_Slider_BassLevel", 0, 31);
  ClearLog();
  // 3 is tried as 15. The refused write returns 0 and sends no notice, so the log holds the "w"
  // line alone.
  EXPECT_EQ(fb->SetBassLevel(3), 0);
  EXPECT_EQ(Log(), Strings{"w BM_Slider_BassLevel=15"});
  EXPECT_EQ(fb->GetBassLevel(), -12);
}

TEST_F(FlexBassPage, APairChoiceWritesTheWholeMaskOncePerPosition) {
  // Eight channels, so that each position has a picture to check; with fewer, some would read '-'.
  dc::SetValue(speaker_, u"DevChannelNumControl", dc::Value::Int(8));
  CFlexBassHandler* fb = Page();
  ASSERT_NE(fb, nullptr);
  // The cases build on each other's mask. The front pair adds 1 and 2, the centre 4 (7), the sides
  // 512 and 1024 (519, 1543), the back 16 and 32 (1559, 1591); clearing the front takes off 1 and
  // then 2 (1590, 1588). Each position is its own write with its own notice, so a pair logs four
  // lines.
  const struct {
    const char16_t* combo;
    int item;
    Strings log;
  } cases[] = {
      {u"FrontLR", 1, {"w BM_LargeSpeaker=1", "n BM_LargeSpeaker 0", "w BM_LargeSpeaker=3", "n BM_LargeSpeaker 0"}},
      {u"CenterCombox", 2, {"w BM_LargeSpeaker=7", "n BM_LargeSpeaker 0"}},  // any other item is large
      {u"SideLR", 1, {"w BM_LargeSpeaker=519", "n BM_LargeSpeaker 0", "w BM_LargeSpeaker=1543", "n BM_LargeSpeaker 0"}},
      {u"BackLR", 1, {"w BM_LargeSpeaker=1559", "n BM_LargeSpeaker 0", "w BM_LargeSpeaker=1591", "n BM_LargeSpeaker 0"}},
      {u"FrontLR", 0, {"w BM_LargeSpeaker=1590", "n BM_LargeSpeaker 0", "w BM_LargeSpeaker=1588", "n BM_LargeSpeaker 0"}},
      {u"Other", 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Ascii(c.combo));
    ClearLog();
    fb->OnComboBoxSelect(c.combo, c.item);
    EXPECT_EQ(Log(), c.log);
  }
  // 0x634 is 1588, the last mask written. In the pictures the centre stands between front left and
  // front right, hence "SLS" at the start.
  EXPECT_EQ(fb->SpeakerMask(), 0x634);
  EXPECT_EQ(Pictures(), "SLSLLLL");
  // Positions run from 0 to 6, so the values just outside are turned down with 0.
  EXPECT_EQ(fb->SetLargeSpeaker(7, 1), 0);
  EXPECT_EQ(fb->SetLargeSpeaker(-1, 1), 0);
  // A refused write keeps the choice (and reports it); the next write carries it.
  dc::SetNameFailure(u"BM_LargeSpeaker", 0, 31);
  ClearLog();
  EXPECT_EQ(fb->SetFrontLarge(1), 0);
  // From 1588 the left speaker gives 1589. Its refusal does not stop the right one, whose mask
  // still carries the left bit: 1588 + 1 + 2 = 1591.
  EXPECT_EQ(Log(), (Strings{"w BM_LargeSpeaker=1589", "w BM_LargeSpeaker=1591"}));
  EXPECT_EQ(fb->GetLarge(0), 1);
  EXPECT_EQ(Pictures(), "SLSLLLL");  // the pictures did not follow the refused write
  dc::SetNameFailure(u"BM_LargeSpeaker", 0, 0);
  fb->Refresh();
  EXPECT_EQ(fb->GetLarge(0), 0);  // the driver's mask again
}

TEST_F(FlexBassPage, TheChannelCountDecidesWhichPositionsListsAndTitlesShow) {
  // Front left, centre and back right large.
  dc::SetValue(speaker_, u"BM_LargeSpeaker", dc::Value::Int(0x1 | 0x4 | 0x20));
  CFlexBassHandler* fb = Page();
  ASSERT_NE(fb, nullptr);
  // The order of the cases matters: the last one cannot read a count and so shows what the case
  // before it left, which is 3.
  const struct {
    int channels;  // 0: unreadable
    std::string pictures;
    bool back, center, side, woofer;
  } cases[] = {
      {2, "L-S----", false, false, false, false},
      {4, "L-S--SL", true, false, false, false},
      {6, "LLS--SL", true, true, false, true},
      {8, "LLSSSSL", true, true, true, true},
      {3, "LLSSSSL", false, false, false, false},  // a count the page does not know hides no picture
      {0, "LLSSSSL", false, false, false, false},  // unreadable: the count stays 3
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channels);
    if (c.channels != 0) {
      dc::SetNameFailure(u"DevChannelNumControl", 0, 0);
      dc::SetValue(speaker_, u"DevChannelNumControl", dc::Value::Int(c.channels));
    } else {
      // The first status fails reads and the second fails writes; here only the read fails, and
      // Refresh keeps the count it had.
      dc::SetNameFailure(u"DevChannelNumControl", 31, 0);
    }
    fb->Refresh();
    EXPECT_EQ(Pictures(), c.pictures);
    EXPECT_EQ(Shown(u"BackLR"), c.back);
    EXPECT_EQ(Shown(u"ComboxTitle_LbRb"), c.back);
    EXPECT_EQ(Shown(u"CenterCombox"), c.center);
    EXPECT_EQ(Shown(u"ComboxTitle_C"), c.center);
    EXPECT_EQ(Shown(u"SideLR"), c.side);
    EXPECT_EQ(Shown(u"ComboxTitle_LsRs"), c.side);
    EXPECT_EQ(Pixels(u"ImgWoofer", kWooferColour) > 20, c.woofer);
    // The selections follow the mask and not the channel count, so they are the same in each case,
    // even where the list is hidden. Front left alone is large, and the list of the pair shows 1.
    EXPECT_EQ(Ctl<CxSkinComboBox>(u"FrontLR")->GetCurSel(), 1);
    EXPECT_EQ(Ctl<CxSkinComboBox>(u"CenterCombox")->GetCurSel(), 1);
    EXPECT_EQ(Ctl<CxSkinComboBox>(u"SideLR")->GetCurSel(), 0);
  }
  EXPECT_EQ(fb->GetChannelCount(), 3);
  // Right after construction the count is 2.
  CFlexBassHandler fresh;
  // The constructor does not read the driver: the frequency is its own default 100, although the
  // device was seeded with 120.
  EXPECT_EQ(fresh.GetChannelCount(), 2);
  EXPECT_EQ(fresh.GetFrequency(), 100);
}

TEST_F(FlexBassPage, TheSwitchRefreshesThePageAndEnablesItsContent) {
  dc::SetValue(speaker_, u"Enable_BM_GFX", dc::Value::Int(0));
  CFlexBassHandler* fb = Page();
  ASSERT_NE(fb, nullptr);
  EXPECT_FALSE(static_cast<CLayerWnd*>(Ctl<CxSkinCtrl>(u"MainContent"))->IsEnabled(FALSE));
  // The click flips the switch from 0 to 1 and refreshes the page itself: the button and the
  // content below change without a Refresh from the test.
  EXPECT_EQ(fb->OnButtonClick(u"BtnEnableFlexBass"), 1);
  EXPECT_EQ(Log(), (Strings{"w Enable_BM_GFX=1", "n Enable_BM_GFX 1"}));
  EXPECT_EQ(Ctl<CxSkinButton>(u"BtnEnableFlexBass")->GetPowerState(), 1);
  EXPECT_TRUE(static_cast<CLayerWnd*>(Ctl<CxSkinCtrl>(u"MainContent"))->IsEnabled(FALSE));
  EXPECT_TRUE(static_cast<CLayerWnd*>(Ctl<CxSkinCtrl>(u"FB_Logo"))->IsEnabled(FALSE));
  dc::SetNameFailure(u"Enable_BM_GFX", 0, 31);
  ClearLog();
  // The click is still reported as handled with 1, though the write of 0 is refused; no notice
  // follows and the switch stays on.
  EXPECT_EQ(fb->OnButtonClick(u"BtnEnableFlexBass"), 1);
  EXPECT_EQ(Log(), Strings{"w Enable_BM_GFX=0"});
  EXPECT_EQ(fb->GetEnable(), 1);
}

TEST_F(FlexBassPage, PollStateSeesTheDefaultEndpointsChannelsEvenWhileOff) {
  dc::SetValue(speaker_, u"Enable_BM_GFX", dc::Value::Int(0));
  CFlexBassHandler* fb = Page();
  ASSERT_NE(fb, nullptr);
  dc::SetValue(speaker_, u"DefaultDeviceControl", dc::Value::Int(1));
  // The driver object keeps the default endpoint's name, so it has to look again after the
  // device's value has changed.
  driver_->RefreshDefaultEndpoints();
  ASSERT_EQ(Ascii(driver_->GetDefaultRenderName()), "Speaker");
  EXPECT_EQ(fb->PollState(), 0);
  dc::SetValue(speaker_, u"BM_Slider_BassLevel", dc::Value::Int(3));
  dc::SetValue(speaker_, u"BM_LargeSpeaker", dc::Value::Int(7));
  EXPECT_EQ(fb->PollState(), 0);  // off: levels and mask not compared
  dc::SetValue(speaker_, u"DevChannelNumControl", dc::Value::Int(6));
  // The channel count is compared even with the switch off, since it decides which positions the
  // page shows.
  EXPECT_EQ(fb->PollState(), 1);
  fb->Refresh();  // reads the count into the cache
  EXPECT_EQ(fb->PollState(), 0);
  dc::SetValue(speaker_, u"Enable_BM_GFX", dc::Value::Int(1));
  EXPECT_EQ(fb->PollState(), 1);
  // Takes in the level and the mask changed while the switch was off, so the next poll is quiet
  // and the one after it can only be reacting to the frequency.
  fb->Refresh();
  EXPECT_EQ(fb->PollState(), 0);
  dc::SetValue(speaker_, u"BM_Slider_Frequency", dc::Value::Int(80));
  EXPECT_EQ(fb->PollState(), 1);
}

TEST_F(FlexBassPage, TheStartUpSeedWritesOnlyWhenTheSwitchCannotBeRead) {
  // The switch can be read, so the values already stored are left alone.
  CFlexBassHandler::SyncOnStartup(1);
  EXPECT_EQ(Log(), Strings{});
  dc::SetNameFailure(u"Enable_BM_GFX", 31, 0);
  CFlexBassHandler::SyncOnStartup(1);
  // The defaults are switch off, 100 for the frequency, 12 for the level (0 on the slider) and no
  // large speaker. They are written in this order and, unlike changes made on the page, without
  // notices.
  EXPECT_EQ(Log(), (Strings{"w Enable_BM_GFX=0", "w BM_Slider_Frequency=100", "w BM_Slider_BassLevel=12",
                            "w BM_LargeSpeaker=0"}));
}

}  // namespace
