// The stereo and capture volume pages on the default skin over the scripted library
// with its coupled dB/scalar model (VolPageFixture.h).
#include "CaptureVolHandlers.h"
#include "VolPageFixture.h"
#include "win32/wcrt.h"

namespace vol_pages {
namespace {

TEST(ChannelControlTablesTest, LookupsByNameAndChannel) {
  const ChannelControlNames right = CVolHandler::LookupChannelControls(u"RightChannel");
  EXPECT_EQ(A(right.partnerSlider), "LeftChannel");
  EXPECT_EQ(A(right.partnerText), "LdB");
  EXPECT_EQ(A(right.balance), "Balance");
  for (const char16_t* miss : {u"rightchannel", u"RightChannel ", u""}) {
    const ChannelControlNames none = CVolHandler::LookupChannelControls(miss);
    EXPECT_EQ(A(none.slider) + A(none.sliderText) + A(none.partnerSlider) + A(none.partnerText) + A(none.balance), "")
        << A(miss);
  }
  EXPECT_EQ(A(CVolHandler::LookupLevelText(u"RSdB").second), "SideRight");
  EXPECT_EQ(A(CVolHandler::LookupLevelText(u"rsdb").second), "");
  // Channel i of the multi-channel page is record i + 3.
  EXPECT_EQ(A(kChannelLevelTextTable[1 + 3].second), "FrontLeft");
  EXPECT_EQ(A(kChannelLevelTextTable[1 + 3].first), "LFdB");
  EXPECT_EQ(A(kChannelLevelTextTable[8 + 3].second), "SideRight");
  EXPECT_EQ(A(kChannelLevelTextTable[8 + 3].first), "RSdB");
  // Every record's partner names the record back.
  for (const ChannelControlNames& n : kChannelControlTable) {
    const ChannelControlNames p = CVolHandler::LookupChannelControls(n.partnerSlider);
    EXPECT_EQ(A(p.partnerSlider), A(n.slider));
    EXPECT_EQ(A(p.balance), A(n.balance));
  }
}

class StereoVolPageTest : public VolPageFixture {};

TEST_F(StereoVolPageTest, RefreshShowsLevelsMuteAndLinkAndFollowsTheMaster) {
  SetLevel(headphone_, 0, -10);
  SetLevel(headphone_, 1, -0.001f);
  dc::SetValue(headphone_, u"MuteControl", dc::Value::Int(1));
  auto* page = LoadPage<CHeadPhoneVolHandler>(u"HeadPhoneVol");
  ASSERT_NE(page, nullptr);
  page->SetBalance(u"Balance", 0);
  Clear();
  page->Refresh();
  EXPECT_EQ(A(Text(u"LdB")), "-10.00");
  EXPECT_EQ(A(Text(u"RdB")), "0.00");  // -0.001 formats as "-0.00"
  EXPECT_FLOAT_EQ(Position(u"LeftChannel"), 75);
  EXPECT_EQ(Checked(u"Mute"), 1);
  EXPECT_EQ(Checked(u"Balance"), 0);
  EXPECT_EQ(Log(), (std::vector<std::string>{"sync volume"}));
}

// Typed dB values: accepted ones are written and shown, the others refused with the
// range message (its placeholders filled) and the device's level put back.
TEST_F(StereoVolPageTest, TypedLevelsAreTakenOrRefused) {
  struct Case {
    const char16_t* text;
    bool taken;
    const char* shown;
  };
  const Case cases[] = {
      {u"-3.5", true, "-3.50"}, {u"0", true, "0.00"},    {u"-40", true, "-40.00"}, {u"0.01", false, "-20.00"},
      {u"-40.01", false, "-20.00"}, {u"3-5", false, "-20.00"}, {u"-", false, "-20.00"},  {u".", false, "-20.00"},
      // A '-' after the first place is malformed even behind a leading one.
      {u"-3-5", false, "-20.00"},
      {u"1.2.3", false, "-20.00"}, {u"", false, "-20.00"},   {u"abc", false, "-20.00"},
      // Non-finite texts are malformed (NaN would pass the range test).
      {u"nan", false, "-20.00"},   {u"-nan", false, "-20.00"}, {u"-INF", false, "-20.00"}, {u"-1e39", false, "-20.00"},
  };
  auto* page = LoadPage<CHeadPhoneVolHandler>(u"HeadPhoneVol");
  ASSERT_NE(page, nullptr);
  page->SetBalance(u"Balance", 0);
  for (const Case& c : cases) {
    SetLevel(headphone_, 0, -20);
    Clear();
    page->CVolHandler::OnTextCommitted(u"LdB", c.text);
    EXPECT_EQ(A(Text(u"LdB")), c.shown) << A(c.text);
    if (c.taken) {
      EXPECT_TRUE(boxes_.empty()) << A(c.text);
      ASSERT_EQ(VolumeWrites().size(), 1u) << A(c.text);
      EXPECT_NEAR(Level(headphone_, 0), wcstod(c.text, nullptr), 1e-4) << A(c.text);
    } else {
      EXPECT_TRUE(VolumeWrites().empty()) << A(c.text);
      ASSERT_EQ(boxes_.size(), 1u) << A(c.text);
      EXPECT_EQ(A(boxes_[0].text), "Enter a level from -40.00 dB to 0.00 dB.");
      EXPECT_EQ(A(boxes_[0].caption), "Message");
      EXPECT_EQ(boxes_[0].type, 16);
      EXPECT_FLOAT_EQ(Level(headphone_, 0), -20);
    }
  }
}

TEST_F(StereoVolPageTest, ACommittedLevelMovesItsSliderAndALinkedPartnerClampedToItsLimit) {
  auto* page = LoadPage<CHeadPhoneVolHandler>(u"HeadPhoneVol");
  ASSERT_NE(page, nullptr);
  SetLevel(headphone_, 0, -20);
  SetLevel(headphone_, 1, -5);
  page->SetBalance(u"Balance", 0);
  page->OnButtonClick(u"Balance");
  EXPECT_EQ(Checked(u"Balance"), 1);
  Clear();
  // The headphone page reports every commit as handled and re-reads the master.
  EXPECT_EQ(page->OnTextBoxEnter(u"LdB", u"-10"), 1);
  EXPECT_FLOAT_EQ(Level(headphone_, 0), -10);
  EXPECT_FLOAT_EQ(Level(headphone_, 1), 0);  // -5 + 10, held to the upper limit
  EXPECT_EQ(A(Text(u"LdB")), "-10.00");
  EXPECT_EQ(A(Text(u"RdB")), "0.00");
  EXPECT_FLOAT_EQ(Position(u"LeftChannel"), 75);
  EXPECT_FLOAT_EQ(Position(u"RightChannel"), 100);
  EXPECT_EQ(Log().back(), "sync volume");

  // Down: the partner held to the lower limit, not the upper.
  SetLevel(headphone_, 0, -10);
  SetLevel(headphone_, 1, -35);
  Clear();
  EXPECT_EQ(page->OnTextBoxEnter(u"LdB", u"-30"), 1);
  EXPECT_FLOAT_EQ(Level(headphone_, 0), -30);
  EXPECT_FLOAT_EQ(Level(headphone_, 1), -40);  // -35 - 20, held to the lower limit
  EXPECT_EQ(A(Text(u"RdB")), "-40.00");
  EXPECT_FLOAT_EQ(Position(u"RightChannel"), 0);
}

// A device of 2.5 dB steps: a typed level and a drag show the level each channel
// took, and a linked partner moves by the step the device took, not the one typed.
TEST_F(StereoVolPageTest, EachBoxAndSliderShowsTheLevelTheSteppedDeviceTook) {
  step_ = 2.5f;
  auto* page = LoadPage<CHeadPhoneVolHandler>(u"HeadPhoneVol");
  ASSERT_NE(page, nullptr);
  page->SetBalance(u"Balance", 1);
  SetLevel(headphone_, 0, -20);
  SetLevel(headphone_, 1, -25);
  EXPECT_EQ(page->OnTextBoxEnter(u"RdB", u"-7"), 1);
  EXPECT_FLOAT_EQ(Level(headphone_, 1), -7.5f);
  EXPECT_FLOAT_EQ(Level(headphone_, 0), -2.5f);  // -20 + 17.5
  EXPECT_EQ(A(Text(u"RdB")), "-7.50");
  EXPECT_EQ(A(Text(u"LdB")), "-2.50");
  EXPECT_NEAR(Position(u"RightChannel"), Scalar(headphone_, 1) * 100, 1e-3);
  EXPECT_NEAR(Position(u"LeftChannel"), Scalar(headphone_, 0) * 100, 1e-3);

  // A drag of the left to 0.41 (-23.6 dB) takes -22.5 dB; the partner follows by the
  // fraction dragged and lands on its own step.
  SetLevel(headphone_, 0, -20);
  SetLevel(headphone_, 1, -30);
  page->OnSliderChanged(u"LeftChannel", 41, 1);
  EXPECT_FLOAT_EQ(Level(headphone_, 0), -22.5f);
  EXPECT_EQ(A(Text(u"LdB")), "-22.50");
  EXPECT_EQ(A(Text(u"RdB")), A(CVolHandler::FormatDb(Level(headphone_, 1))));
  EXPECT_NEAR(Position(u"RightChannel"), Scalar(headphone_, 1) * 100, 1e-3);
}

TEST_F(StereoVolPageTest, LinkedSliderMovesTakeThePartnerAlongWithinZeroToOne) {
  auto* page = LoadPage<CHeadPhoneVolHandler>(u"HeadPhoneVol");
  ASSERT_NE(page, nullptr);
  page->SetBalance(u"Balance", 1);
  struct Case {
    float from, to, partner, partnerAfter;
  };
  for (const Case& c : {Case{40, 60, 90, 1.0f}, Case{40, 0, 30, 0.0f}, Case{50, 60, 30, 0.4f}}) {
    SetScalar(headphone_, 0, c.from / 100);
    SetScalar(headphone_, 1, c.partner / 100);
    Clear();
    page->OnSliderChanged(u"LeftChannel", c.to, 1);
    EXPECT_NEAR(Scalar(headphone_, 0), c.to / 100, 1e-5);
    EXPECT_NEAR(Scalar(headphone_, 1), c.partnerAfter, 1e-5);
    EXPECT_NEAR(Position(u"RightChannel"), c.partnerAfter * 100, 1e-3);
    EXPECT_EQ(A(Text(u"LdB")), A(CVolHandler::FormatDb(-40 + c.to * 0.4f)));
  }
  // Unlinked: the partner stays.
  page->OnButtonClick(u"Balance");
  SetScalar(headphone_, 1, 0.3f);
  page->OnSliderChanged(u"LeftChannel", 80, 1);
  EXPECT_NEAR(Scalar(headphone_, 1), 0.3f, 1e-5);
}

TEST_F(StereoVolPageTest, ASliderOutsideTheTableWritesItsChannelOnly) {
  auto* page = LoadPage<CHDMIVolHandler>(u"HDMIVol");
  ASSERT_NE(page, nullptr);
  Clear();
  // No control of that name: channel 0, no box, no partner; the HDMI page has no
  // master follow-up of its own beyond the base's.
  EXPECT_EQ(page->OnSliderChanged(u"Volume", 25, 1), 1);
  EXPECT_EQ(VolumeWrites(), (std::vector<std::string>{"VolumeScalarControl[0]=0.250"}));
}

TEST_F(StereoVolPageTest, MuteLinkAndListenButtons) {
  auto* page = LoadPage<CHeadsetVolHandler>(u"HeadsetVol");
  ASSERT_NE(page, nullptr);
  page->OnButtonClick(u"Mute");
  EXPECT_EQ(Device(headset_, u"MuteControl"), 1);
  page->OnButtonClick(u"Mute");
  EXPECT_EQ(Device(headset_, u"MuteControl"), 0);
  EXPECT_EQ(Log(), (std::vector<std::string>{"w MuteControl=1", "sync mute", "w MuteControl=0", "sync mute"}));
  // Names outside the lists write nothing.
  EXPECT_EQ(page->SetMute(u"mute", 1), 0);
  EXPECT_EQ(page->SetBalance(u"LeftChannel", 1), 0);
  // The link setting is the application's own: it never reaches the library.
  Clear();
  const int linked = page->IsBalanceLinked(u"Balance");
  page->OnButtonClick(u"Balance");
  EXPECT_EQ(page->IsBalanceLinked(u"Balance"), 1 - linked);
  EXPECT_EQ(Checked(u"Balance"), 1 - linked);
  EXPECT_TRUE(dc::PropertyRequests().empty());
}

TEST_F(StereoVolPageTest, PollSeesChangesMadeOutsideThePage) {
  auto* page = LoadPage<CHeadPhoneVolHandler>(u"HeadPhoneVol");
  ASSERT_NE(page, nullptr);
  SetScalar(headphone_, 0, 0.5f);
  SetScalar(headphone_, 1, 0.5f);
  page->Refresh();
  EXPECT_EQ(page->PollState(), 0);
  SetScalar(headphone_, 1, 0.501f);
  EXPECT_EQ(page->PollState(), 0);
  SetScalar(headphone_, 1, 0.502f);
  EXPECT_EQ(page->PollState(), 1);
  page->Refresh();
  EXPECT_EQ(page->PollState(), 0);
  dc::SetValue(headphone_, u"MuteControl", dc::Value::Int(1));
  EXPECT_EQ(page->PollState(), 1);
}

TEST_F(StereoVolPageTest, RangeErrorKeysByEndpoint) {
  struct Case {
    const char16_t* panel;
    int boxes;
  };
  // DesktopMic and SpeakerQuarter use the MicIn and Speaker keys; HeadPhone falls back
  // to "Headphone"; every page's key carries both placeholders.
  for (const Case& c : {Case{u"DesktopMicVol", 1}, Case{u"HeadPhoneVol", 1}, Case{u"SPDIFInVol", 1}}) {
    auto* page = LoadPage<CVolHandler>(c.panel);
    ASSERT_NE(page, nullptr);
    SetLimits(desktopMic_, -12, 6);
    page->ShowRangeError(u"LdB");
    ASSERT_EQ(int(boxes_.size()), c.boxes) << A(c.panel);
    if (std::u16string(c.panel) == u"DesktopMicVol") {
      EXPECT_EQ(A(boxes_[0].text), "Enter a level from -12.00 dB to 6.00 dB.");
    }
  }
  EXPECT_EQ(app_->GetString(u"ml_DesktopMicVol_VoldB_Range_Error"), u"");
  EXPECT_EQ(app_->GetString(u"ml_SpeakerQuarterVol_VoldB_Range_Error"), u"");
  EXPECT_EQ(app_->GetString(u"ml_HeadPhoneVol_VoldB_Range_Error"), u"");
}

class CaptureVolPageTest : public VolPageFixture {};

TEST_F(CaptureVolPageTest, WithoutAListenToPathTheGroupHidesAndTheMainGroupCentresOnce) {
  // The line input answers no "AAVolumeControl".
  MakeUnreadable(lineIn_, 0, true);
  auto* page = LoadPage<CLineInVolHandler>(u"LineInVol");
  ASSERT_NE(page, nullptr);
  // The markup: the main group at 0 .. 170, the listen-to group from 190; loading the
  // page refreshed it once already.
  settings_->m_lineInListen = 1;
  page->Refresh();
  EXPECT_FALSE(Visible(u"ListenChannels"));
  EXPECT_EQ(page->GetCentringOffset(), 95);
  EXPECT_EQ(page->GetMainGroupRect().left, 0);
  EXPECT_EQ(RectOf(u"MainChannels").left, 95);
  EXPECT_EQ(RectOf(u"MainChannels").right, 265);
  EXPECT_TRUE(Visible(u"ListenToDevice"));
  EXPECT_EQ(Checked(u"ListenToDevice"), 1);
  // Again: nothing moves.
  page->Refresh();
  EXPECT_EQ(page->WasListenToGroupToggled(), 0);
  EXPECT_EQ(RectOf(u"MainChannels").left, 95);
  // A later path puts the group back where the markup had it.
  std::lock_guard lock(modelLock_);
  unreadable_.clear();
}

TEST_F(CaptureVolPageTest, TheGroupComesBackWithAListenToPath) {
  MakeUnreadable(lineIn_, 0, true);
  auto* page = LoadPage<CLineInVolHandler>(u"LineInVol");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(RectOf(u"MainChannels").left, 95);
  {
    std::lock_guard lock(modelLock_);
    unreadable_.clear();
  }
  page->Refresh();
  EXPECT_EQ(page->WasListenToGroupToggled(), 1);
  EXPECT_TRUE(Visible(u"ListenChannels"));
  EXPECT_EQ(RectOf(u"MainChannels").left, 0);
}

TEST_F(CaptureVolPageTest, AListenToPathShowsItsLevelsAndHidesTheListenButton) {
  SetLevel(mic_, 0, -6, true);
  SetLevel(mic_, 1, -8, true);
  dc::SetValue(mic_, u"AAMuteControl", dc::Value::Int(1));
  auto* page = LoadPage<CMicrophoneVolHandler>(u"MicInVol");
  ASSERT_NE(page, nullptr);
  const RECT markup = RectOf(u"MainChannels");
  page->Refresh();
  EXPECT_TRUE(Visible(u"ListenChannels"));
  EXPECT_FALSE(Visible(u"ListenToDevice"));
  EXPECT_EQ(A(Text(u"AALdB")), "-6.00");
  EXPECT_EQ(A(Text(u"AARdB")), "-8.00");
  EXPECT_FLOAT_EQ(Position(u"AALeft"), 85);
  EXPECT_EQ(Checked(u"AAMute"), 1);
  EXPECT_EQ(RectOf(u"MainChannels").left, markup.left);
  // The listen-to boxes take the listen-to property.
  page->SetBalance(u"AABalance", 0);
  Clear();
  page->CVolHandler::OnTextCommitted(u"AARdB", u"-3");
  EXPECT_FLOAT_EQ(Level(mic_, 1, true), -3);
  EXPECT_EQ(VolumeWrites(), (std::vector<std::string>{"AAVolumeControl[1]=-3.000"}));
}

TEST_F(CaptureVolPageTest, EchoCancellationForcesTheLinkAndCopiesLeftToRight) {
  dc::SetValue(mic_, u"GetSupportFeature", dc::Value::Text(u"2048,0,0,0,0,0,0"));  // AEC
  driver_->RefreshEndpoints();
  dc::SetValue(mic_, u"Enable_AEC_LFX", dc::Value::Int(1));
  SetScalar(mic_, 0, 0.7f);
  SetScalar(mic_, 1, 0.2f);
  auto* page = LoadPage<CMicrophoneVolHandler>(u"MicInVol");
  ASSERT_NE(page, nullptr);
  page->Refresh();
  EXPECT_NEAR(Scalar(mic_, 1), 0.7f, 1e-5);
  EXPECT_EQ(Checked(u"Balance"), 1);
  EXPECT_FALSE(Ctl<CxSkinCtrl>(u"Balance")->IsEnabled(0));
  // Switched off: the button is the user's again, the link stays as set.
  dc::SetValue(mic_, u"Enable_AEC_LFX", dc::Value::Int(0));
  EXPECT_EQ(page->PollState(), 1);
  page->Refresh();
  EXPECT_TRUE(Ctl<CxSkinCtrl>(u"Balance")->IsEnabled(0));
  EXPECT_EQ(Checked(u"Balance"), 1);
  // An unreadable left level is not copied: the right keeps its level.
  dc::SetValue(mic_, u"Enable_AEC_LFX", dc::Value::Int(1));
  SetScalar(mic_, 1, 0.2f);
  MakeUnreadable(mic_, 0);
  Clear();
  page->ApplyVoiceProcessingBalance();
  EXPECT_NEAR(Scalar(mic_, 1), 0.2f, 1e-5);
  EXPECT_TRUE(VolumeWrites().empty());
}

// The other two voice-processing switches force the link as echo cancellation does,
// each only where its page is offered.
TEST_F(CaptureVolPageTest, BeamFormingAndNoiseReductionForceTheLinkAsWell) {
  const struct {
    const char* label;
    const char16_t* support;
    const char16_t* effect;
    bool forced;
  } cases[] = {
      {"beam forming", u"1024,0,0,0,0,0,0", u"Enable_MICARRAY_LFX", true},
      {"noise reduction", u"512,0,0,0,0,0,0", u"Enable_NOISEREDUCTION_LFX", true},
      {"beam forming on, its page not offered", u"512,0,0,0,0,0,0", u"Enable_MICARRAY_LFX", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    dc::SetValue(mic_, u"GetSupportFeature", dc::Value::Text(c.support));
    driver_->RefreshEndpoints();
    for (const char16_t* effect : {u"Enable_AEC_LFX", u"Enable_MICARRAY_LFX", u"Enable_NOISEREDUCTION_LFX"})
      dc::SetValue(mic_, effect, dc::Value::Int(0));
    dc::SetValue(mic_, c.effect, dc::Value::Int(1));
    SetScalar(mic_, 0, 0.7f);
    SetScalar(mic_, 1, 0.2f);
    auto* page = LoadPage<CMicrophoneVolHandler>(u"MicInVol");
    ASSERT_NE(page, nullptr);
    page->SetBalance(u"Balance", 0);
    page->Refresh();
    EXPECT_NEAR(Scalar(mic_, 1), c.forced ? 0.7f : 0.2f, 1e-5);
    EXPECT_EQ(Checked(u"Balance"), c.forced ? 1 : 0);
    EXPECT_EQ(Ctl<CxSkinCtrl>(u"Balance")->IsEnabled(0) != 0, !c.forced);
  }
}

TEST_F(CaptureVolPageTest, NoiseCancellationDisablesTheLinkWhateverTheSwitches) {
  dc::SetValue(mic_, u"GetSupportFeature", dc::Value::Text(u"4096,0,0,0,0,0,0"));  // ENC
  driver_->RefreshEndpoints();
  auto* page = LoadPage<CMicrophoneVolHandler>(u"MicInVol");
  ASSERT_NE(page, nullptr);
  page->Refresh();
  EXPECT_FALSE(Ctl<CxSkinCtrl>(u"Balance")->IsEnabled(0));
  EXPECT_EQ(page->IsBalanceLinked(u"Balance"), 1);
  EXPECT_EQ(Checked(u"Balance"), 1);
}

TEST_F(CaptureVolPageTest, TheDesktopMicrophoneAsksTheMicInFeaturesButReadsItsOwnSwitches) {
  dc::SetValue(mic_, u"GetSupportFeature", dc::Value::Text(u"2048,0,0,0,0,0,0"));  // AEC on MicIn only
  driver_->RefreshEndpoints();
  dc::SetValue(desktopMic_, u"Enable_AEC_LFX", dc::Value::Int(1));
  SetScalar(desktopMic_, 0, 0.6f);
  auto* page = LoadPage<CMicrophoneVolHandler>(u"DesktopMicVol");
  ASSERT_NE(page, nullptr);
  page->Refresh();
  EXPECT_NEAR(Scalar(desktopMic_, 1), 0.6f, 1e-5);
  EXPECT_EQ(Checked(u"Balance"), 1);
}

TEST_F(CaptureVolPageTest, AnUnreadableRightChannelGivesTheMonoLayout) {
  MakeUnreadable(mic_, 1);
  auto* page = LoadPage<CMicrophoneVolHandler>(u"MicInVol");
  ASSERT_NE(page, nullptr);
  page->Refresh();
  for (const char16_t* name : {u"RightChannel", u"RdB", u"Balance", u"LeftTB", u"RightTB", u"AARight", u"AARdB",
                               u"AABalance", u"AALeftTB", u"AARightTB"})
    EXPECT_FALSE(Visible(name)) << A(name);
  struct Place {
    const char16_t* name;
    int x, y;
  };
  for (const Place& p : {Place{u"LeftChannel", 90, 31}, Place{u"AALeft", 90, 31}, Place{u"LdB", 79, 251},
                         Place{u"AALdB", 79, 251}, Place{u"Mute", 95, 275}, Place{u"AAMute", 95, 275},
                         Place{u"dBTB", 139, 255}, Place{u"AAdBTB", 139, 255}}) {
    const RECT r = RectOf(p.name);
    EXPECT_EQ(r.left, p.x) << A(p.name);
    EXPECT_EQ(r.top, p.y) << A(p.name);
  }
  EXPECT_EQ(RectOf(u"LeftChannel").right - RectOf(u"LeftChannel").left, 16);
}

// The line input takes the one-channel layout as the microphone does; an input with
// no level at all shows none: its slider and box greyed, the box empty.
TEST_F(CaptureVolPageTest, TheLineInputOfOneChannelShowsOneAndOneWithoutALevelShowsNone) {
  MakeUnreadable(lineIn_, 1);
  auto* page = LoadPage<CLineInVolHandler>(u"LineInVol");
  ASSERT_NE(page, nullptr);
  page->Refresh();
  for (const char16_t* name : {u"RightChannel", u"RdB", u"Balance"}) EXPECT_FALSE(Visible(name)) << A(name);
  EXPECT_EQ(RectOf(u"LeftChannel").left, 90);
  EXPECT_TRUE(Ctl<CxSkinCtrl>(u"LeftChannel")->IsEnabled(0));
  EXPECT_EQ(A(Text(u"LdB")), "-20.00");

  MakeUnreadable(lineIn_, 0);
  page->Refresh();
  EXPECT_FALSE(Ctl<CxSkinCtrl>(u"LeftChannel")->IsEnabled(0));
  EXPECT_FALSE(Ctl<CxSkinCtrl>(u"LdB")->IsEnabled(0));
  EXPECT_EQ(A(Text(u"LdB")), "");
}

TEST_F(CaptureVolPageTest, ListenButtonSwitchesAndSavesAndATagOfNoInputOnlySaves) {
  auto* page = LoadPage<CMicrophoneVolHandler>(u"MicInVol");
  ASSERT_NE(page, nullptr);
  MakeUnreadable(mic_, 0, true);  // no listen-to path: the button shows
  page->Refresh();
  Clear();
  page->OnButtonClick(u"ListenToDevice");
  EXPECT_EQ(settings_->m_micInListen, 1);
  EXPECT_EQ(page->GetMicListenState(), 1);
  CSettings reread(u"M:\\");
  EXPECT_EQ(reread.m_micInListen, 1);
  // A Tag naming no input: unchecked, no state changes, the file still saved.
  Ctl<CxSkinCtrl>(u"ListenToDevice")->SetTag(u"Speaker");
  page->Refresh();
  EXPECT_EQ(Checked(u"ListenToDevice"), 0);
  ASSERT_EQ(reread.m_lineInListen, 0);
  settings_->m_lineInListen = 1;  // a change only a save makes visible in the file
  page->OnButtonClick(u"ListenToDevice");
  EXPECT_EQ(page->GetMicListenState(), 1);
  CSettings again(u"M:\\");
  EXPECT_EQ(again.m_lineInListen, 1);
}

class SpdifVolPageTest : public VolPageFixture {};

TEST_F(SpdifVolPageTest, AnOutputWithoutMasterScalarShowsTheFixedStateDisabled) {
  MakeUnreadable(spdif_, -1);
  SetLevel(spdif_, 0, -30);
  auto* page = LoadPage<CSPDIFOutVolHandler>(u"SPDIFOutVol");
  ASSERT_NE(page, nullptr);
  for (int round = 0; round < 2; ++round) {
    page->Refresh();
    EXPECT_EQ(A(Text(u"LdB")), "0.00");
    EXPECT_FLOAT_EQ(Position(u"LeftChannel"), 100);
    EXPECT_FLOAT_EQ(Position(u"RightChannel"), 100);
    for (const char16_t* name : {u"LeftChannel", u"RightChannel", u"Balance", u"LdB", u"RdB"})
      EXPECT_FALSE(Ctl<CxSkinCtrl>(name)->IsEnabled(0)) << A(name);
  }
  // Every click re-reads the main window's mute, also one the base ignores.
  Clear();
  EXPECT_EQ(page->OnButtonClick(u"Nothing"), 1);
  EXPECT_EQ(Log(), (std::vector<std::string>{"sync mute"}));
}

TEST_F(SpdifVolPageTest, AnOutputWithMasterScalarShowsItsLevels) {
  SetLevel(spdif_, 0, -30);
  auto* page = LoadPage<CSPDIFOutVolHandler>(u"SPDIFOutVol");
  ASSERT_NE(page, nullptr);
  page->Refresh();
  EXPECT_EQ(A(Text(u"LdB")), "-30.00");
  EXPECT_TRUE(Ctl<CxSkinCtrl>(u"LeftChannel")->IsEnabled(0));
}

TEST_F(SpdifVolPageTest, BeforeVistaTheInputIsFixedAndDisabledAndPositionsAreWholeSteps) {
  ASSERT_NO_FATAL_FAILURE(BecomePreVista());
  SetLevel(spdifIn_, 0, -30);
  auto* input = LoadPage<CSPDIFInVolHandler>(u"SPDIFInVol");
  ASSERT_NE(input, nullptr);
  input->Refresh();
  EXPECT_EQ(A(Text(u"LdB")), "0.00");
  EXPECT_FLOAT_EQ(Position(u"LeftChannel"), 100);
  for (const char16_t* name : {u"LeftChannel", u"RightChannel", u"Balance", u"LdB", u"RdB"})
    EXPECT_FALSE(Ctl<CxSkinCtrl>(name)->IsEnabled(0)) << A(name);
  // Other pages: floor(scalar x 100 + 0.1).
  SetScalar(headphone_, 0, 0.4789f);
  SetScalar(headphone_, 1, 0.4795f);
  auto* page = LoadPage<CHeadPhoneVolHandler>(u"HeadPhoneVol");
  ASSERT_NE(page, nullptr);
  page->Refresh();
  EXPECT_FLOAT_EQ(Position(u"LeftChannel"), 47);
  EXPECT_FLOAT_EQ(Position(u"RightChannel"), 48);
}

}  // namespace
}  // namespace vol_pages
