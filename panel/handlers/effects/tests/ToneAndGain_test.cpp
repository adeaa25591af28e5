// The hardware bass-and-treble page and the microphone's gain control on their
// default-skin pages over the scripted configuration library.
#include <gtest/gtest.h>

#include "AGCHandler.h"
#include "PageFixture.h"
#include "SkinButton.h"
#include "SkinSlider.h"
#include "SpeakerHWEQHandler.h"

namespace {

using namespace effect_pages;

// Each test puts named values on a fake endpoint, loads a page whose name selects the handler and
// endpoint, and then calls the handler directly as the skin would. Results are read back from
// three places: the return value, the value now on the device, and the ordered log, where "w" is
// an attempted write and "n" a notice. Values must be seeded before the step that reads them,
// because the handlers keep a cached copy that the poll compares with the device.
class TonePage : public PageFixture {};

TEST_F(TonePage, TheDeviceLevelAgainstTheCacheWithinThreeHundredths) {
  dc::SetValue(speaker_, u"HWEQBassControl", dc::Value::Float(1.0f));
  dc::SetValue(speaker_, u"HWEQTrebleControl", dc::Value::Float(-2.0f));
  auto* tone = LoadPage<CSpeakerHWEQHandler>(u"SpeakerHWEQ");
  ASSERT_NE(tone, nullptr);
  EXPECT_EQ(tone->GetName(), u"SpeakerHWEQ");
  tone->Refresh();
  EXPECT_FLOAT_EQ(tone->GetBassLevel(), 1.0f);
  EXPECT_FLOAT_EQ(Ctl<CxSkinSlider>(u"BassLevel")->GetPos(), 1.0f);
  EXPECT_FLOAT_EQ(Ctl<CxSkinSlider>(u"TrebleLevel")->GetPos(), -2.0f);
  // With the device at 1.0, a cached 0.98 differs by 0.02 and counts as equal, while 0.96 and 1.04
  // differ by 0.04 and report a change in either direction.
  const struct {
    float cached;
    int moved;
  } cases[] = {{1.0f, 0}, {0.98f, 0}, {0.96f, 1}, {1.04f, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cached);
    // The cache takes a written value; the device is then put back behind its back.
    tone->SetBass(c.cached);
    // Without this write the device would still hold the value SetBass just sent, and no row could
    // show a difference.
    dc::SetValue(speaker_, u"HWEQBassControl", dc::Value::Float(1.0f));
    EXPECT_EQ(tone->PollState(), c.moved);
  }
}

TEST_F(TonePage, ASliderWritesItsLevelAndAFailedWriteGivesNoNotice) {
  // Only the headphone endpoint gets the controls, so the later check that the speaker has no bass
  // value shows that the page name chose the target.
  dc::SetValue(headphone_, u"HWEQBassControl", dc::Value::Float(0));
  dc::SetValue(headphone_, u"HWEQTrebleControl", dc::Value::Float(0));
  auto* tone = LoadPage<CSpeakerHWEQHandler>(u"HeadPhoneHWEQ");
  ASSERT_NE(tone, nullptr);
  EXPECT_EQ(tone->OnSliderChanged(u"BassLevel", 6.0f, 0), 1);
  EXPECT_FLOAT_EQ(dc::GetValue(headphone_, u"HWEQBassControl").value_or(dc::Value{}).f, 6.0f);
  EXPECT_FALSE(dc::GetValue(speaker_, u"HWEQBassControl").has_value());
  // The log prints a float as its raw 32-bit pattern: 1086324736 is 0x40C00000, which is 6.0f.
  EXPECT_EQ(Log(), (std::vector<std::string>{"w HWEQBassControl=1086324736", "n HWEQBassControl 0"}));
  ClearLog();
  dc::SetNameFailure(u"HWEQTrebleControl", 0, 31);
  // The return value says that the slider name was recognised, not that the write succeeded, so a
  // refused write still gives 1 and an unknown name gives 0.
  EXPECT_EQ(tone->OnSliderChanged(u"TrebleLevel", 3.0f, 0), 1);
  EXPECT_EQ(Log(), std::vector<std::string>{"w HWEQTrebleControl=1077936128"});  // refused: no notice
  EXPECT_EQ(tone->OnSliderChanged(u"Other", 3.0f, 0), 0);
}

class GainPage : public PageFixture {};

TEST_F(GainPage, TheSliderTruncatesAndAnUnreadableSwitchTogglesOn) {
  auto* agc = LoadPage<CAGCHandler>(u"MicInAGC");
  ASSERT_NE(agc, nullptr);
  EXPECT_EQ(agc->GetName(), u"AGCHandler");
  // The position is cut to an integer, not rounded: 0.99 writes 0 and 1.5 writes 1.
  const struct {
    float position;
    int written;
  } cases[] = {{0.5f, 0}, {1.0f, 1}, {0.99f, 0}, {1.5f, 1}, {0.0f, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    EXPECT_EQ(agc->OnSliderChanged(u"AGC", c.position, 0), 1);
    EXPECT_EQ(Device(mic_, u"AGCControl"), c.written);
  }
  EXPECT_EQ(agc->OnSliderChanged(u"Other", 1.0f, 0), 0);
  // Toggle: 1 - the read value; no notice.
  ClearLog();
  dc::SetValue(mic_, u"AGCControl", dc::Value::Int(1));
  EXPECT_EQ(agc->OnButtonClick(u"BtnEnableAGC"), 1);
  EXPECT_EQ(Device(mic_, u"AGCControl"), 0);
  // Reads now fail while writes still work. The failed read counts as 0, so the toggle writes 1 -
  // 0 = 1.
  dc::SetNameFailure(u"AGCControl", 31, 0);
  EXPECT_EQ(agc->OnButtonClick(u"BtnEnableAGC"), 1);
  dc::SetNameFailure(u"AGCControl", 0, 0);
  EXPECT_EQ(Device(mic_, u"AGCControl"), 1);
  for (const std::string& event : Log()) EXPECT_NE(event[0], 'n') << event;
  agc->Refresh();
  EXPECT_EQ(Ctl<CxSkinButton>(u"BtnEnableAGC")->GetPowerState(), 1);
}

// The poll compares the device with the cache only where the endpoint offers the
// control: the offer is found when the endpoints are listed (the control answers).
TEST_F(GainPage, ThePollAsksOnlyWhereTheControlIsOffered) {
  auto* agc = LoadPage<CAGCHandler>(u"MicInAGC");
  ASSERT_NE(agc, nullptr);
  ASSERT_EQ(driver_->IsFeatureSupported(u"AGC"), 0) << "the microphone had no AGC control when listed";
  dc::SetValue(mic_, u"AGCControl", dc::Value::Int(1));
  ClearLog();
  // Emptying the recorded requests leaves only those made by the poll, so the loop below can prove
  // that the control was not even asked for.
  dc::ClearCalls();
  EXPECT_EQ(agc->PollState(), 0);
  for (const dc::PropertyRequest& r : dc::PropertyRequests()) EXPECT_NE(Ascii(r.name), "AGCControl");

  driver_->RefreshEndpoints();  // lists it, caching its value
  agc = LoadPage<CAGCHandler>(u"MicInAGC");
  ASSERT_NE(agc, nullptr);
  ASSERT_NE(driver_->IsFeatureSupported(u"AGC"), 0);
  // The relisting cached 1 and the device still holds 1, so nothing has moved until the next line
  // changes the device alone.
  EXPECT_EQ(agc->PollState(), 0);
  dc::SetValue(mic_, u"AGCControl", dc::Value::Int(0));
  EXPECT_EQ(agc->PollState(), 1);
}

}  // namespace
