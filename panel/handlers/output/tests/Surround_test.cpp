// The surround pages on their default-skin pages over the scripted configuration
// library: the expansion page's diagrams, warning, "GFSControl" rules and HID push;
// the headphone virtual surround's channel-copy memory, speaker test and refused
// choices; the Zorv headphone page's start-up defaults, target rule, unreadable values
// and speaker test; the Zorv speaker page's defaults, channel-count warning, target,
// angle rule and sliders; a refused switch keeping the flag the page had.
#include <gtest/gtest.h>

#include "SurroundMaxHandler.h"
#include "SurroundPageFixture.h"
#include "VirtualZorvSurroundHeadPhoneHandler.h"
#include "ZorvSurroundHeadPhoneHandler.h"
#include "ZorvSurroundSpeakersHandler.h"

namespace {

using namespace surround_pages;
using Strings = std::vector<std::string>;

// ---- Surround expansion -------------------------------------------------------------

class SurroundMaxPage : public SurroundFixture {};

// The page is loaded afresh for each count, so a diagram left from the last case cannot pass for
// the right one. Two channels share the eight-channel picture. Counts without a picture of their
// own (3, 7, unreadable) show none, while the page still counts as switched on.
TEST_F(SurroundMaxPage, TheDiagramFollowsTheChannelCountWhileChannelCopyIsOn) {
  struct Case {
    std::optional<int> channels;  // none: unreadable
    const char16_t* diagram;      // the one shown, or none
  };
  const std::vector<Case> cases = {{2, u"Diagram_SM_8"}, {4, u"Diagram_SM_4"}, {6, u"Diagram_SM_6"},
                                   {8, u"Diagram_SM_8"}, {3, nullptr},        {7, nullptr},
                                   {std::nullopt, nullptr}};
  dc::SetValue(speaker_, u"Enable_Channel_COPY_LFX", dc::Value::Int(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels ? std::to_string(*c.channels) : "unreadable");
    // Failing(31) makes the library's read fail, which stands for an unreadable channel count.
    dc::SetValue(speaker_, u"DevChannelNumControl", c.channels ? dc::Value::Int(*c.channels) : dc::Value::Failing(31));
    auto* page = Show<CSpeakerSurroundMaxHandler>(u"SpeakerSurroundMax");
    ASSERT_NE(page, nullptr);
    // All three pictures are compared with the expected one, so a second picture shown beside the
    // right one fails too. A null diagram expects all three hidden.
    for (const char16_t* d : {u"Diagram_SM_4", u"Diagram_SM_6", u"Diagram_SM_8"})
      EXPECT_EQ(Visible(d), c.diagram != nullptr && std::u16string(d) == c.diagram) << Ascii(d);
    // The "off" picture belongs to the switch and not to a missing diagram: with three channels
    // neither it nor a channel picture is shown.
    EXPECT_FALSE(Visible(u"Diagram_SM_Off"));
    EXPECT_EQ(Lit(u"BtnEnableSM"), 1);
    EXPECT_EQ(Enabled(u"SurroundMax_Logo_Image"), 1);
    EXPECT_EQ(CSurroundMaxHandler::SwitchState(), 1);
  }
  // Off: the "off" diagram alone, the logo disabled.
  dc::SetValue(speaker_, u"DevChannelNumControl", dc::Value::Int(8));
  // The count is set to eight, which shows Diagram_SM_8 while the effect is on, so its absence
  // below comes from the switch alone.
  dc::SetValue(speaker_, u"Enable_Channel_COPY_LFX", dc::Value::Int(0));
  ASSERT_NE(Show<CSpeakerSurroundMaxHandler>(u"SpeakerSurroundMax"), nullptr);
  EXPECT_FALSE(Visible(u"Diagram_SM_8"));
  EXPECT_TRUE(Visible(u"Diagram_SM_Off"));
  EXPECT_EQ(Enabled(u"SurroundMax_Logo_Image"), 0);
  EXPECT_EQ(Lit(u"BtnEnableSM"), 0);
}

// The content needs at least one of two effects: the endpoint's Enable_SS_LFX or the virtual
// surround's switch. The three cases are none, the first only and the second only, so each effect
// is shown to be enough by itself.
TEST_F(SurroundMaxPage, WithBothEffectsOffTheContentIsGreyedAndTheWarningShown) {
  struct Case {
    int room, virtualSurround;
    bool warned;
  };
  std::map<bool, uint32_t> looks;  // the channels button's centre, greyed and not
  for (const Case& c : {Case{0, 0, true}, Case{1, 0, false}, Case{0, 1, false}}) {
    SCOPED_TRACE(std::to_string(c.room) + "," + std::to_string(c.virtualSurround));
    dc::SetValue(speaker_, u"Enable_SS_LFX", dc::Value::Int(c.room));
    // The virtual surround has no named value per endpoint. The fixture's responder answers the
    // page's read from this map, where -1 is the switch.
    surround_[-1] = c.virtualSurround;
    auto* page = Show<CSpeakerSurroundMaxHandler>(u"SpeakerSurroundMax");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Visible(u"WarningContent"), c.warned);
    EXPECT_EQ(Ctl<CxSkinCtrl>(u"GreyMainContent")->IsEnabled(FALSE) != 0, !c.warned);
    // The greyed content draws its buttons' disabled look.
    auto* channels = Ctl<CxSkinCtrl>(u"ChannelsSetting");
    ASSERT_NE(channels, nullptr);
    EXPECT_EQ(channels->IsEnabled(TRUE) != 0, !c.warned);
    const uint32_t look = CentrePixel(u"ChannelsSetting");
    // Only the third case finds an earlier pixel with the same key: it is compared with the
    // second, as both are unwarned. Either effect must therefore give the same enabled look.
    if (looks.count(c.warned) != 0) {
      EXPECT_EQ(look, looks[c.warned]);
    }
    looks[c.warned] = look;
  }
  // CentrePixel answers 0 when it finds no control or image. Two failed lookups would be equal and
  // fail here, so the test cannot pass without real pixels.
  EXPECT_NE(looks[true], looks[false]) << "the greyed content draws its disabled look";
}

// Switching channel copy on turns GFSControl off if it was on. Switching it off turns GFSControl
// on if the virtualiser is on. The HID push needs the whole change to succeed, so a refused write
// or an unreadable virtualiser drops it, while the notice is sent in every case.
TEST_F(SurroundMaxPage, TheToggleKeepsTheSoundFieldControlWithTheVirtualiserAndPushesOnlyOnSuccess) {
  struct Case {
    const char* label;
    int copy;                      // before the click
    std::optional<int> gfs;        // none: unreadable
    std::optional<int> virtualiser;
    bool copyRefused;
    Strings log;
  };
  // Each log is compared whole and in order: the channel copy write, the GFSControl write if there
  // is one, the push, then the notice. Writes() cuts a push down to its name, so the pushed value
  // is not checked here.
  const std::vector<Case> cases = {
      {"on while GFS is on", 0, 1, 0, false,
       {"w Enable_Channel_COPY_LFX=1", "w GFSControl=0", "h HidLinkZorvSurroundMaxStatus", "n Enable_Channel_COPY_LFX 1"}},
      {"on while GFS is off", 0, 0, 0, false,
       {"w Enable_Channel_COPY_LFX=1", "h HidLinkZorvSurroundMaxStatus", "n Enable_Channel_COPY_LFX 1"}},
      {"off while the virtualiser is on", 1, 0, 1, false,
       {"w Enable_Channel_COPY_LFX=0", "w GFSControl=1", "h HidLinkZorvSurroundMaxStatus", "n Enable_Channel_COPY_LFX 1"}},
      {"off while the virtualiser is off", 1, 1, 0, false,
       {"w Enable_Channel_COPY_LFX=0", "h HidLinkZorvSurroundMaxStatus", "n Enable_Channel_COPY_LFX 1"}},
      {"off with the virtualiser unreadable", 1, 1, std::nullopt, false,
       {"w Enable_Channel_COPY_LFX=0", "n Enable_Channel_COPY_LFX 1"}},
      {"a refused channel copy", 0, 1, 0, true, {"w Enable_Channel_COPY_LFX=1", "n Enable_Channel_COPY_LFX 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dc::SetValue(speaker_, u"Enable_Channel_COPY_LFX", dc::Value::Int(c.copy));
    dc::SetValue(speaker_, u"GFSControl", c.gfs ? dc::Value::Int(*c.gfs) : dc::Value::Failing(31));
    dc::SetValue(speaker_, u"Enable_TARNEL_HPSPK_LFX",
                 c.virtualiser ? dc::Value::Int(*c.virtualiser) : dc::Value::Failing(31));
    // An error of 5 refuses the write and 0 lets it through. The refused write still appears in
    // the log, because the log holds what was asked for, not what the device took.
    dc::SetNameFailure(u"Enable_Channel_COPY_LFX", 0, c.copyRefused ? 5 : 0);
    auto* page = Show<CSpeakerSurroundMaxHandler>(u"SpeakerSurroundMax");
    ASSERT_NE(page, nullptr);
    // The click answers 1 even when the write is refused, unlike the switches of the Zorv pages
    // below, which answer 0 then.
    EXPECT_EQ(Click(page, u"BtnEnableSM"), 1);
    EXPECT_EQ(Writes(), c.log);
    // The refresh after the click shows what the device holds.
    EXPECT_EQ(Lit(u"BtnEnableSM"), Device(speaker_, u"Enable_Channel_COPY_LFX"));
    dc::SetNameFailure(u"Enable_Channel_COPY_LFX", 0, 0);
  }
}

TEST_F(SurroundMaxPage, ChannelsSettingPostsTheCurrentEndpointAndChangesNothing) {
  auto* page = Show<CSpeakerSurroundMaxHandler>(u"SpeakerSurroundMax");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->OnButtonClick(u"ChannelsSetting"), 1);
  EXPECT_TRUE(Writes().empty());
  MSG m;
  // Both filter bounds name the same message and PM_REMOVE takes it off the queue, so other
  // messages waiting for the host window are neither matched nor removed.
  ASSERT_TRUE(PeekMessageW(&m, host_->GetSafeHwnd(), kCurrentEndpointEventMessage, kCurrentEndpointEventMessage, PM_REMOVE));
  EXPECT_EQ(m.wParam, 1u);
  // A device change outside the page shows in the poll.
  dc::SetValue(speaker_, u"Enable_SS_LFX", dc::Value::Int(1));
  // PollState compares the device with what the page last loaded. The room effect was 0 at Show
  // and is 1 now, so the poll reports a change.
  EXPECT_EQ(page->PollState(), 1);
}

// ---- Headphone virtual surround -----------------------------------------------------

class VirtualSurroundPage : public SurroundFixture {
 protected:
  // The base fixture gives every endpoint two channels; these tests start from eight, and the one
  // about six channels sets its own count. The remembered channel copy lives in driver_, so it
  // starts at 0 here. A fatal failure in the base only leaves that function, hence the check
  // before driver_ is used.
  void SetUp() override {
    SurroundFixture::SetUp();
    if (HasFatalFailure()) return;
    dc::SetValue(speaker_, u"DevChannelNumControl", dc::Value::Int(8));
    driver_->SetChannelCopy(u"Enable_Channel_COPY_LFX", 0);
  }
};

// Channel copy is carried over an off and on cycle by driver_: switching off stores the device's
// value and clears it, and switching on writes it back if it was 1. The test runs the cycle once
// with a stored 1 and once with a stored 0.
TEST_F(VirtualSurroundPage, SwitchingOffRemembersChannelCopyAndSwitchingOnRestoresIt) {
  surround_[-1] = 1;
  dc::SetValue(speaker_, u"Enable_Channel_COPY_LFX", dc::Value::Int(1));
  auto* page = Show<CSpeakerVirtualZorvSurroundHeadPhoneHandler>(u"SpeakerVirtualZorvSurroundHeadPhone");
  ASSERT_NE(page, nullptr);
  // The click asks for the opposite of this flag, so it must be 1 for the first click to mean
  // "off".
  ASSERT_EQ(page->GetEffectFlag(), 1);
  EXPECT_EQ(Click(page, u"BtnEnableZorvSurroundHeadPhone"), 1);
  EXPECT_EQ(Writes(), (Strings{"w EnableVirtualSurroundEffect=0", "w Enable_Channel_COPY_LFX=0",
                               "n Enable_Channel_COPY_LFX 1", "n EnableVirtualSurroundEffect 1",
                               "n VirtualSurroundMode 1", "n VirtualSurroundRoomSize 1",
                               "h HidLinkZorvSurroundHeadphoneStatus"}));
  // The device's channel copy is now 0, and this remembered 1 is the only trace of the earlier
  // state that the next click can restore.
  EXPECT_EQ(driver_->GetChannelCopy(u"Enable_Channel_COPY_LFX"), 1);
  EXPECT_EQ(page->IsControlVisible(u"SpeakerTestView"), 0);
  for (const char16_t* name : {u"RoomSizeL", u"BtnZorvMusic", u"Headphone_Logo", u"ImgLF"})
    EXPECT_EQ(page->IsControlEnabled(name), 0) << Ascii(name);
  // The switch has to stay usable while the rest is disabled, otherwise the page could not be
  // switched on again.
  EXPECT_EQ(page->IsControlEnabled(u"BtnEnableZorvSurroundHeadPhone"), 1);

  EXPECT_EQ(Click(page, u"BtnEnableZorvSurroundHeadPhone"), 1);
  EXPECT_EQ(Writes(), (Strings{"w EnableVirtualSurroundEffect=1", "w Enable_Channel_COPY_LFX=1",
                               "n Enable_Channel_COPY_LFX 1", "n EnableVirtualSurroundEffect 1",
                               "n VirtualSurroundMode 1", "n VirtualSurroundRoomSize 1",
                               "h HidLinkZorvSurroundHeadphoneStatus"}));
  // Off with channel copy off stores 0: switching on leaves channel copy alone.
  dc::SetValue(speaker_, u"Enable_Channel_COPY_LFX", dc::Value::Int(0));
  Click(page, u"BtnEnableZorvSurroundHeadPhone");
  EXPECT_EQ(driver_->GetChannelCopy(u"Enable_Channel_COPY_LFX"), 0);
  // The log of switching off is dropped, so the next comparison holds the entries of switching on
  // alone.
  Writes();
  Click(page, u"BtnEnableZorvSurroundHeadPhone");
  EXPECT_EQ(Writes(), (Strings{"w EnableVirtualSurroundEffect=1", "n EnableVirtualSurroundEffect 1",
                               "n VirtualSurroundMode 1", "n VirtualSurroundRoomSize 1",
                               "h HidLinkZorvSurroundHeadphoneStatus"}));
}

// The page changes its flag only after a successful write. Both clicks therefore ask for 0; had
// the flag flipped, the second would ask for 1. A refusal sends no notices, yet the HID push goes
// out each time.
TEST_F(VirtualSurroundPage, ARefusedSwitchKeepsTheFlagSoTheNextClickAsksAgainAndStillPushes) {
  surround_[-1] = 1;
  auto* page = Show<CSpeakerVirtualZorvSurroundHeadPhoneHandler>(u"SpeakerVirtualZorvSurroundHeadPhone");
  ASSERT_NE(page, nullptr);
  // A refusal takes two settings. The next line makes the library's write fail, but the request is
  // still logged, and the fixture builds its values from logged requests. Without this entry the
  // refused 0 would be taken over and read back as the device's value.
  surroundRefused_[-1] = 1;
  dc::SetNameFailure(u"VirtualSurroundEffectControl", 0, 5);
  EXPECT_EQ(Click(page, u"BtnEnableZorvSurroundHeadPhone"), 0);
  EXPECT_EQ(Writes(), (Strings{"w EnableVirtualSurroundEffect=0", "h HidLinkZorvSurroundHeadphoneStatus"}));
  EXPECT_EQ(page->GetEffectFlag(), 1);
  EXPECT_EQ(Click(page, u"BtnEnableZorvSurroundHeadPhone"), 0);
  EXPECT_EQ(Writes(), (Strings{"w EnableVirtualSurroundEffect=0", "h HidLinkZorvSurroundHeadphoneStatus"}));
}

// Greying does not stop the page from loading the device's state. Room size 2 selects RoomSizeS
// and mode 1 selects BtnZorvMovie, and the switch stays lit under the warning.
TEST_F(VirtualSurroundPage, SixChannelsGreyTheContentWhichStillShowsTheDevicesValues) {
  dc::SetValue(speaker_, u"DevChannelNumControl", dc::Value::Int(6));
  surround_[-1] = 1;
  surround_[0] = 2;
  surround_[1] = 1;
  auto* page = Show<CSpeakerVirtualZorvSurroundHeadPhoneHandler>(u"SpeakerVirtualZorvSurroundHeadPhone");
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(Visible(u"WarningContent"));
  EXPECT_EQ(Ctl<CxSkinCtrl>(u"GreyMainContent")->IsEnabled(FALSE), 0);
  EXPECT_EQ(Checked(u"RoomSizeS"), 1);
  EXPECT_EQ(Checked(u"BtnZorvMovie"), 1);
  EXPECT_EQ(Lit(u"BtnEnableZorvSurroundHeadPhone"), 1);
  EXPECT_TRUE(Visible(u"Headphone_Diagram_On"));
  EXPECT_FALSE(Visible(u"Headphone_Diagram_Off"));
}

// A radio button is already checked when its click is handled, so after a refused write the page
// must read the device again and move the selection back. Room size 0 is accepted first; the
// refused 2 then returns the selection from RoomSizeS to RoomSizeL.
TEST_F(VirtualSurroundPage, ARefusedChoiceSelectsTheDevicesValueAgain) {
  surround_[-1] = 1;
  surround_[0] = 1;
  auto* page = Show<CSpeakerVirtualZorvSurroundHeadPhoneHandler>(u"SpeakerVirtualZorvSurroundHeadPhone");
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(Checked(u"RoomSizeM"), 1);
  Ctl<CxSkinRadioButton>(u"RoomSizeL")->Select(0);  // as the click checks it
  EXPECT_EQ(Click(page, u"RoomSizeL"), 1);
  EXPECT_EQ(Writes(), (Strings{"w VirtualSurroundRoomSize=0", "n VirtualSurroundRoomSize 1"}));
  // The refusals are entered only after Writes() has taken over the accepted room size. Room size
  // and mode travel under one control name, so the single failure on the next line covers both.
  surroundRefused_[0] = surroundRefused_[1] = 1;
  dc::SetNameFailure(u"VirtualSurroundEffectControl", 0, 5);
  Ctl<CxSkinRadioButton>(u"RoomSizeS")->Select(0);
  EXPECT_EQ(Click(page, u"RoomSizeS"), 1);
  EXPECT_EQ(Writes(), Strings{"w VirtualSurroundRoomSize=2"});
  EXPECT_EQ(Checked(u"RoomSizeL"), 1);
  EXPECT_EQ(Checked(u"RoomSizeS"), 0);
  // The mode in the same way; its click answers 0.
  Ctl<CxSkinRadioButton>(u"BtnZorvMovie")->Select(0);
  EXPECT_EQ(Click(page, u"BtnZorvMovie"), 0);
  EXPECT_EQ(Checked(u"BtnZorvMusic"), 1);
}

// The test plays a list of eight sounds, and each EndSound() moves the player to the next. Three
// ends reach the fourth sound; the switch is then clicked off, and five more ends finish the list,
// 3 + 5 = 8.
TEST_F(VirtualSurroundPage, TheSpeakerTestPlaysInOrderLightingEachPictureAndSwitchingOffUnlightsIt) {
  surround_[-1] = 1;
  auto* page = Show<CSpeakerVirtualZorvSurroundHeadPhoneHandler>(u"SpeakerVirtualZorvSurroundHeadPhone");
  ASSERT_NE(page, nullptr);
  // The unlit pixel is kept as a reference: the lit picture must differ from it now and match it
  // again once the list is over.
  const uint32_t unlit = CentrePixel(u"ImgLF");
  EXPECT_EQ(Click(page, u"BtnSpeakerTest"), 1);
  EXPECT_EQ(Lit(u"BtnSpeakerTest"), 1);
  EXPECT_EQ(Lit(u"ImgLF"), 1);
  EXPECT_NE(CentrePixel(u"ImgLF"), unlit) << "the lit picture draws its own look";
  for (int i = 0; i < 3; ++i) EndSound();
  EXPECT_EQ(Lit(u"ImgLF"), 0);
  EXPECT_EQ(Lit(u"ImgRS"), 1);  // the fourth sound: side right
  // Switching off unlights the test and the pictures; the test plays on.
  Click(page, u"BtnEnableZorvSurroundHeadPhone");
  EXPECT_EQ(Lit(u"ImgRS"), 0);
  EXPECT_EQ(Lit(u"BtnSpeakerTest"), 0);
  EXPECT_EQ(player.IsPlaying(), 1);
  for (int i = 0; i < 5; ++i) EndSound();
  EXPECT_EQ(Played(), (Strings{"L-Front.wav", "Center.wav", "R-Front.wav", "R-Surround.wav", "R-BackSurround.wav",
                               "L-BackSurround.wav", "L-Surround.wav", "Subwoofer.wav"}));
  EXPECT_EQ(player.IsPlaying(), 0);
  EXPECT_EQ(CentrePixel(u"ImgLF"), unlit);
  dc::ClearCalls();
  // A picture plays its one sound outside list mode. The calls were cleared just before, so
  // Played() holds this sound alone, and the click works although the effect is now off.
  EXPECT_EQ(Click(page, u"ImgWoofer"), 1);
  EXPECT_EQ(Played(), Strings{"Subwoofer.wav"});
  EXPECT_EQ(player.IsListMode(), 0);
  EndSound();
  EXPECT_EQ(CVirtualZorvSurroundHeadPhoneHandler::SpeakerImageName(8), u"");
  EXPECT_EQ(CVirtualZorvSurroundHeadPhoneHandler::SpeakerPositionFromImage(u"imgwoofer"), 0);
}

// ---- Zorv headphone surround --------------------------------------------------------

class ZorvHeadPhonePage : public SurroundFixture {
 protected:
  // The speaker endpoint offers the speaker page of the virtualiser too.
  void OfferSpeakerPage() {
    dc::SetValue(speaker_, u"GetSupportFeature", dc::Value::Text(u"96,0,0,0,0,0,0"));
    // The features are set before this refresh, because driver_ has to read the endpoints again to
    // learn of the added page.
    driver_->RefreshEndpoints();
  }
};

// A readable switch means the endpoint already has settings, and start-up leaves them alone. Only
// a failed read brings the five defaults, with the target set to headphones
// (TARNEL_HPSPK_USEHP=1). The log shows neither notices nor a push.
TEST_F(ZorvHeadPhonePage, StartUpWritesTheDefaultsOnlyWhenTheSwitchIsUnreadable) {
  Writes();
  CZorvSurroundHeadPhoneHandler::SyncOnStartup(7);
  EXPECT_TRUE(Writes().empty());
  dc::SetValue(headphone_, u"Enable_TARNEL_HPSPK_LFX", dc::Value::Failing(31));
  CZorvSurroundHeadPhoneHandler::SyncOnStartup(7);
  EXPECT_EQ(Writes(), (Strings{"w Enable_TARNEL_HPSPK_LFX=0", "w TARNEL_HPSPK_USEHP=1", "w Enable_Channel_COPY_LFX=0",
                               "w TARNEL_HPSPK_ROOMSIZE=1", "w TARNEL_HPSPK_MODE=0"}));
}

// One device switch serves both the headphone and the speaker page, and TARNEL_HPSPK_USEHP says
// which is meant. Here the switch is on with the target at speakers. Without a speaker page the
// target is ignored and the flag is 1; with one, the headphone page shows itself off.
TEST_F(ZorvHeadPhonePage, TheSwitchShowsTheTargetOnlyWhereTheEndpointAlsoHasTheSpeakerPage) {
  dc::SetValue(speaker_, u"Enable_TARNEL_HPSPK_LFX", dc::Value::Int(1));
  dc::SetValue(speaker_, u"TARNEL_HPSPK_USEHP", dc::Value::Int(0));
  // The plain endpoint has to come first, since nothing in the loop takes the speaker page away
  // again once it is offered.
  for (bool speakerPage : {false, true}) {
    SCOPED_TRACE(speakerPage ? "with the speaker page" : "without it");
    if (speakerPage) OfferSpeakerPage();
    auto* page = Show<CSpeakerZorvSurroundHeadPhoneHandler>(u"SpeakerZorvSurroundHeadPhone");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetSwitchFlag(), speakerPage ? 0 : 1);
    EXPECT_EQ(Lit(u"BtnEnableZorvSurroundHeadPhone"), speakerPage ? 0 : 1);
    EXPECT_EQ(Visible(u"Headphone_Diagram_Off"), speakerPage);
    EXPECT_EQ(page->IsControlVisible(u"SpeakerTestView"), speakerPage ? 0 : 1);
    // The other controls follow the shared switch, on for speakers too.
    for (const char16_t* name : {u"RoomSizeM", u"BtnZorvMusic", u"ChannelCopy", u"RoomTitle"})
      EXPECT_EQ(Enabled(name), 1) << Ascii(name);
  }
}

TEST_F(ZorvHeadPhonePage, UnreadableValuesAndNoCurrentEndpoint) {
  dc::SetValue(headphone_, u"TARNEL_HPSPK_ROOMSIZE", dc::Value::Failing(31));
  dc::SetValue(headphone_, u"Enable_TARNEL_HPSPK_LFX", dc::Value::Int(1));
  auto* page = Show<CHeadPhoneZorvSurroundHeadPhoneHandler>(u"HeadPhoneZorvSurroundHeadPhone");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(Checked(u"RoomSizeL"), 1);
  EXPECT_TRUE(Visible(u"BtnZorvMusic"));
  // The driver-access object loses every endpoint: every read fails.
  dc::ClearEndpoints();
  driver_->RefreshEndpoints();
  ASSERT_EQ(driver_->GetCurrentEndpointName(), u"");
  // Another button is selected on purpose, so RoomSizeL below proves that Refresh falls back to it
  // and does not merely leave the old selection.
  Ctl<CxSkinRadioButton>(u"RoomSizeS")->Select(0);
  Refresh(page);
  // After the refresh the page holds the results of failed reads, and failing again is no change,
  // so the poll stays quiet.
  EXPECT_EQ(page->PollState(), 0);
  EXPECT_EQ(page->GetSwitchFlag(), 0);
  EXPECT_EQ(page->GetChannelCopyFlag(), 0);
  EXPECT_EQ(Checked(u"RoomSizeL"), 1);
  for (const char16_t* name : {u"BtnZorvMusic", u"BtnZorvMusic_Text", u"BtnZorvMovie", u"BtnZorvMovie_Text"})
    EXPECT_FALSE(Visible(name)) << Ascii(name);
}

// Switching on also turns Enable_SURRSENS_LFX off and sets the target to headphones; switching off
// leaves the target as it is. Notices for the target and channel copy go out both ways, even when
// neither was written.
TEST_F(ZorvHeadPhonePage, TheSwitchSetsTheTargetAndARefusedWriteKeepsTheFlag) {
  auto* page = Show<CHeadPhoneZorvSurroundHeadPhoneHandler>(u"HeadPhoneZorvSurroundHeadPhone");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(Click(page, u"BtnEnableZorvSurroundHeadPhone"), 1);
  EXPECT_EQ(Writes(), (Strings{"w Enable_TARNEL_HPSPK_LFX=1", "w Enable_SURRSENS_LFX=0", "n Enable_SURRSENS_LFX 1",
                               "w GFSControl=1", "w TARNEL_HPSPK_USEHP=1", "n Enable_TARNEL_HPSPK_LFX 1",
                               "n TARNEL_HPSPK_USEHP 1", "n Enable_Channel_COPY_LFX 1",
                               "h HidLinkZorvSurroundHeadphoneStatus"}));
  EXPECT_EQ(Lit(u"BtnEnableZorvSurroundHeadPhone"), 1);
  dc::SetValue(headphone_, u"Enable_Channel_COPY_LFX", dc::Value::Int(1));
  dc::SetValue(headphone_, u"Enable_SS_LFX", dc::Value::Int(1));
  EXPECT_EQ(Click(page, u"BtnEnableZorvSurroundHeadPhone"), 1);
  EXPECT_EQ(Writes(), (Strings{"w Enable_TARNEL_HPSPK_LFX=0", "w GFSControl=0", "n Enable_TARNEL_HPSPK_LFX 1",
                               "n TARNEL_HPSPK_USEHP 1", "n Enable_Channel_COPY_LFX 1",
                               "h HidLinkZorvSurroundHeadphoneStatus"}))
      << "the virtual speaker room keeps channel copy";
  // The page is off at this point, so both refused clicks ask for 1. The push still follows a
  // refused switch, while the refused channel copy further down sends nothing.
  dc::SetNameFailure(u"Enable_TARNEL_HPSPK_LFX", 0, 5);
  for (int click = 0; click < 2; ++click) {
    EXPECT_EQ(Click(page, u"BtnEnableZorvSurroundHeadPhone"), 0);
    EXPECT_EQ(Writes(), (Strings{"w Enable_TARNEL_HPSPK_LFX=1", "h HidLinkZorvSurroundHeadphoneStatus"}));
  }
  dc::SetNameFailure(u"Enable_Channel_COPY_LFX", 0, 5);
  ASSERT_EQ(page->GetChannelCopyFlag(), 1);
  for (int click = 0; click < 2; ++click) {
    EXPECT_EQ(Click(page, u"ChannelCopy"), 0);
    EXPECT_EQ(Writes(), Strings{"w Enable_Channel_COPY_LFX=0"});
  }
}

TEST_F(ZorvHeadPhonePage, ASecondTestClickStopsTheListWithThePause) {
  // The headset's panel is served by the headphone handler, which reports its own name whatever
  // panel it is loaded on.
  auto* headphone = Show<CHeadPhoneZorvSurroundHeadPhoneHandler>(u"HeadsetZorvSurroundHeadphone");
  ASSERT_NE(headphone, nullptr);
  EXPECT_EQ(Ascii(headphone->GetName()), "HeadPhoneZorvSurroundHeadPhoneHandler");
  EXPECT_EQ(Click(headphone, u"BtnSpeakerTest"), 1);
  EXPECT_EQ(player.IsPlaying(), 1);
  const auto before = clk::Now();
  EXPECT_EQ(Click(headphone, u"BtnSpeakerTest"), 1);
  EXPECT_EQ(player.IsPlaying(), 0);
  // The pause is measured on the test's clock, which Click runs the handler under: stopping the
  // list takes at least 100 ms.
  EXPECT_GE(clk::Now() - before, 100 * clk::kMillisecond);
  EXPECT_EQ(Lit(u"BtnSpeakerTest"), 0);
  EXPECT_EQ(Lit(u"ImgLF"), 0);
  // A picture clicked while it plays does not start it again.
  Click(headphone, u"ImgRB");
  // The first click's sound is cleared from the record, so anything Played() returns comes from
  // the second click.
  dc::ClearCalls();
  Click(headphone, u"ImgRB");
  EXPECT_TRUE(Played().empty());
  // Closing the page detaches it before the player stops.
  headphone->OnClose();
  EXPECT_EQ(player.GetListener(), nullptr);
  EXPECT_EQ(player.IsPlaying(), 0);
}

// ---- Zorv speaker surround ----------------------------------------------------------

class ZorvSpeakersPage : public SurroundFixture {};

// As on the headphone page, only a failed read of the switch brings defaults. Here the target is
// speakers (0) and the angle index takes the place of the room size. TARNEL_HPSPK_SFX is not among
// the writes, so the expansion keeps its value.
TEST_F(ZorvSpeakersPage, StartUpWritesZerosWithoutTheExpansionOnlyWhenTheSwitchIsUnreadable) {
  Writes();
  CZorvSurroundSpeakersHandler::SyncOnStartup(1);
  EXPECT_TRUE(Writes().empty());
  dc::SetValue(speaker_, u"Enable_TARNEL_HPSPK_LFX", dc::Value::Failing(31));
  CZorvSurroundSpeakersHandler::SyncOnStartup(1);
  EXPECT_EQ(Writes(), (Strings{"w Enable_TARNEL_HPSPK_LFX=0", "w TARNEL_HPSPK_USEHP=0", "w Enable_Channel_COPY_LFX=0",
                               "w TARNEL_HPSPK_SPKANGLE=0", "w TARNEL_HPSPK_MODE=0"}));
}

// Two separate conditions are set at once: six channels grey the content and show the warning, and
// the headphone target makes the page show itself off though the device's switch is 1. Correcting
// both brings the page on without touching that switch.
TEST_F(ZorvSpeakersPage, OnlyTwoChannelsShowTheContentAndTheHeadphoneTargetShowsThePageOff) {
  dc::SetValue(speaker_, u"DevChannelNumControl", dc::Value::Int(6));
  dc::SetValue(speaker_, u"Enable_TARNEL_HPSPK_LFX", dc::Value::Int(1));
  dc::SetValue(speaker_, u"TARNEL_HPSPK_USEHP", dc::Value::Int(1));
  auto* page = Show<CSpeakerZorvSurroundSpeakersHandler>(u"SpeakerZorvSurroundSpeakers");
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(Visible(u"WarningContent"));
  EXPECT_EQ(Ctl<CxSkinCtrl>(u"GreyMainContent")->IsEnabled(FALSE), 0);
  EXPECT_EQ(page->GetSwitchFlag(), 0);
  EXPECT_EQ(Lit(u"BtnEnableZorvSurroundSpeakers"), 0);
  EXPECT_TRUE(Visible(u"Speaker_Diagram_Off"));
  for (const char16_t* name : kZorvSurroundSpeakerControls) EXPECT_EQ(Enabled(name), 0) << Ascii(name);
  for (const char16_t* name : {u"SFExpansion", u"SPKAngle", u"ChannelCopy", u"BtnZorvMusic", u"BtnZorvMovie_Text"})
    EXPECT_EQ(Enabled(name), 0) << Ascii(name);
  EXPECT_EQ(Enabled(u"BtnEnableZorvSurroundSpeakers"), 1);
  dc::SetValue(speaker_, u"DevChannelNumControl", dc::Value::Int(2));
  dc::SetValue(speaker_, u"TARNEL_HPSPK_USEHP", dc::Value::Int(0));
  // The poll only reports the change; the page shows it after Refresh, and the last poll then
  // finds nothing new.
  EXPECT_EQ(page->PollState(), 1);
  Refresh(page);
  EXPECT_FALSE(Visible(u"WarningContent"));
  EXPECT_EQ(page->GetSwitchFlag(), 1);
  EXPECT_TRUE(Visible(u"Speaker_Diagram_On"));
  for (const char16_t* name : kZorvSurroundSpeakerControls) EXPECT_EQ(Enabled(name), 1) << Ascii(name);
  EXPECT_EQ(page->PollState(), 0);
}

// Angles count in whole steps of 5 degrees from 5, held to indexes 0 to 4: 9.9 gives 0, 10 gives
// 1, 24 gives 3. Index 4 stands for 30 degrees and not 25, so 25 and 30 both write 4 and both read
// back as 30.
TEST_F(ZorvSpeakersPage, TheAngleRuleHoldsSliderPositionsToTheDevicesFiveIndexes) {
  struct Case {
    float degrees;
    int index;
  };
  for (const Case& c : {Case{3, 0}, Case{5, 0}, Case{9.9f, 0}, Case{10, 1}, Case{24, 3}, Case{25, 4}, Case{30, 4},
                        Case{34, 4}, Case{40, 4}, Case{-7, 0}}) {
    SCOPED_TRACE(c.degrees);
    EXPECT_EQ(CZorvSurroundSpeakersHandler::AngleIndex(c.degrees), c.index);
  }
  for (int index : {0, 1, 2, 3})
    EXPECT_FLOAT_EQ(CZorvSurroundSpeakersHandler::AngleDegrees(index), 5.0f * (index + 1));
  EXPECT_FLOAT_EQ(CZorvSurroundSpeakersHandler::AngleDegrees(4), 30.0f);

  dc::SetValue(speaker_, u"Enable_TARNEL_HPSPK_LFX", dc::Value::Int(1));
  dc::SetValue(speaker_, u"TARNEL_HPSPK_USEHP", dc::Value::Int(0));
  dc::SetValue(speaker_, u"TARNEL_HPSPK_SPKANGLE", dc::Value::Int(4));
  auto* page = Show<CSpeakerZorvSurroundSpeakersHandler>(u"SpeakerZorvSurroundSpeakers");
  ASSERT_NE(page, nullptr);
  EXPECT_FLOAT_EQ(Slider(u"SPKAngle"), 30.0f);
  Ctl<CxSkinSlider>(u"SPKAngle")->SetPos(25, 0);
  // The device gets index 4, but the page and the slider keep the user's 25 degrees. Only the
  // Refresh below reads the index back and moves the slider to 30.
  EXPECT_EQ(page->OnSliderChanged(u"SPKAngle", 25.0f, 1), 1);
  EXPECT_EQ(Writes(), (Strings{"w TARNEL_HPSPK_SPKANGLE=4", "n TARNEL_HPSPK_SPKANGLE 0"}));
  EXPECT_FLOAT_EQ(page->GetSpeakerAngle(), 25.0f);
  EXPECT_FLOAT_EQ(Slider(u"SPKAngle"), 25.0f) << "the slider stays where the user put it";
  Refresh(page);
  EXPECT_FLOAT_EQ(Slider(u"SPKAngle"), 30.0f);
  for (float outside : {3.0f, 40.0f}) {
    page->OnSliderChanged(u"SPKAngle", outside, 1);
    EXPECT_EQ(Writes(), (Strings{"w TARNEL_HPSPK_SPKANGLE=" + std::to_string(outside < 5 ? 0 : 4),
                                 "n TARNEL_HPSPK_SPKANGLE 0"}));
  }
  // The device takes whole numbers and the fraction is cut, not rounded: 7.9 is written as 7,
  // while the page keeps 7.9.
  EXPECT_EQ(page->OnSliderChanged(u"SFExpansion", 7.9f, 1), 1);
  EXPECT_EQ(Writes(), (Strings{"w TARNEL_HPSPK_SFX=7", "n TARNEL_HPSPK_SFX 0"}));
  EXPECT_FLOAT_EQ(page->GetSoundFieldExpansion(), 7.9f);
  // A refused slider write answers 0, sends no notice and leaves the page's value at 7.9, so the
  // page never holds a 60 the device did not take.
  dc::SetNameFailure(u"TARNEL_HPSPK_SFX", 0, 5);
  EXPECT_EQ(page->OnSliderChanged(u"SFExpansion", 60.0f, 1), 0);
  EXPECT_EQ(Writes(), Strings{"w TARNEL_HPSPK_SFX=60"});
  EXPECT_FLOAT_EQ(page->GetSoundFieldExpansion(), 7.9f);
  EXPECT_EQ(page->OnSliderChanged(u"Other", 1.0f, 1), 0);
  EXPECT_EQ(page->OnButtonClick(u"BtnSomethingElse"), 0);
  EXPECT_TRUE(Writes().empty());
}

// A failed angle read counts as index 0, which the angle rule shows as 5 degrees; a failed
// expansion read shows 0.
TEST_F(ZorvSpeakersPage, UnreadableAngleAndExpansionShowTheirLowestValues) {
  dc::SetValue(speaker_, u"TARNEL_HPSPK_SPKANGLE", dc::Value::Failing(31));
  dc::SetValue(speaker_, u"TARNEL_HPSPK_SFX", dc::Value::Failing(31));
  auto* page = Show<CSpeakerZorvSurroundSpeakersHandler>(u"SpeakerZorvSurroundSpeakers");
  ASSERT_NE(page, nullptr);
  EXPECT_FLOAT_EQ(page->GetSpeakerAngle(), 5.0f);
  EXPECT_FLOAT_EQ(page->GetSoundFieldExpansion(), 0.0f);
  EXPECT_FLOAT_EQ(Slider(u"SPKAngle"), 5.0f);
}

// The fixture starts with the headphone target, so the first click has to move it to speakers as
// well as switch on. The writes otherwise match the headphone page's, but no HID push follows,
// neither on success nor after a refusal.
TEST_F(ZorvSpeakersPage, TheSwitchTargetsSpeakersWithoutAPushAndARefusedWriteKeepsTheFlag) {
  auto* page = Show<CSpeakerZorvSurroundSpeakersHandler>(u"SpeakerZorvSurroundSpeakers");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(Click(page, u"BtnEnableZorvSurroundSpeakers"), 1);
  EXPECT_EQ(Writes(), (Strings{"w Enable_TARNEL_HPSPK_LFX=1", "w Enable_SURRSENS_LFX=0", "n Enable_SURRSENS_LFX 1",
                               "w GFSControl=1", "w TARNEL_HPSPK_USEHP=0", "n Enable_TARNEL_HPSPK_LFX 1",
                               "n TARNEL_HPSPK_USEHP 1", "n Enable_Channel_COPY_LFX 1"}));
  EXPECT_EQ(page->GetSwitchFlag(), 1);
  dc::SetNameFailure(u"Enable_TARNEL_HPSPK_LFX", 0, 5);
  for (int click = 0; click < 2; ++click) {
    EXPECT_EQ(Click(page, u"BtnEnableZorvSurroundSpeakers"), 0);
    EXPECT_EQ(Writes(), Strings{"w Enable_TARNEL_HPSPK_LFX=0"});
  }
  // Only the virtualiser's switch is refused, so channel copy still goes through on the same page.
  EXPECT_EQ(Click(page, u"ChannelCopy"), 1);
  EXPECT_EQ(Writes(), (Strings{"w Enable_Channel_COPY_LFX=1", "n Enable_Channel_COPY_LFX 1"}));
  // The speaker test answers 0 here although it starts playing, where the headphone pages answer
  // 1. Closing the page must stop the sound.
  EXPECT_EQ(Click(page, u"BtnSpeakerTest"), 0);
  EXPECT_EQ(player.IsPlaying(), 1);
  page->OnClose();
  EXPECT_EQ(player.IsPlaying(), 0);
}

}  // namespace
