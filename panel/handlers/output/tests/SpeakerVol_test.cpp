// The multi-channel speaker volume page on the default skin over the scripted library
// with its coupled dB/scalar model (VolPageFixture.h).
#include "ChannelControlTables.h"
#include "SpeakerVolHandler.h"
#include "VolPageFixture.h"
#include "platform/gdi_test.h"

namespace vol_pages {
namespace {

class SpeakerVolPageTest : public VolPageFixture {
 protected:
  CSpeakerVolHandler* Load(int count) {
    if (count >= 0) dc::SetValue(speaker_, u"GetVolumeChannelCount", dc::Value::Int(count));
    auto* page = LoadPage<CSpeakerVolHandler>(u"SpeakerVol");
    if (page != nullptr) page->Refresh();
    return page;
  }
};

// The groups by channel count, from the markup's places (s: half the distance from
// the rear to the side group).
TEST_F(SpeakerVolPageTest, GroupsFollowTheChannelCount) {
  struct Case {
    int count;
    int front, rear, cw, side;  // left edge, or -1 hidden
  };
  auto* probe = Load(8);
  ASSERT_NE(probe, nullptr);
  const int f = RectOf(u"FrontChannels").left, r = RectOf(u"RearChannels").left, c = RectOf(u"CWChannels").left,
            sd = RectOf(u"SideChannels").left;
  const int s = (sd - r) / 2;
  ASSERT_EQ(probe->GetGroupSpacing(), s);
  const Case cases[] = {
      {1, int(f + s * 1.92), -1, -1, -1}, {2, f + (3 * s) / 2, -1, -1, -1}, {4, f + s, r + s, -1, -1},
      {6, f + s / 2, r + s / 2, c + s / 2, -1}, {8, f, r, c, sd},
  };
  for (const Case& k : cases) {
    auto* page = Load(k.count);
    ASSERT_NE(page, nullptr);
    const int want[4] = {k.front, k.rear, k.cw, k.side};
    const char16_t* groups[4] = {u"FrontChannels", u"RearChannels", u"CWChannels", u"SideChannels"};
    for (int g = 0; g < 4; ++g) {
      EXPECT_EQ(Visible(groups[g]), want[g] >= 0) << k.count << " " << A(groups[g]);
      if (want[g] >= 0) {
        EXPECT_EQ(RectOf(groups[g]).left, want[g]) << k.count << " " << A(groups[g]);
      }
    }
    // One channel hides the front pair's own controls.
    EXPECT_EQ(Visible(u"FrontLeft"), k.count != 1) << k.count;
    EXPECT_EQ(Visible(u"TXT_FRONT"), k.count != 1) << k.count;
  }
}

TEST_F(SpeakerVolPageTest, OddAndUnreadableCountsKeepTheOtherGroupsAndLaterCountsStartFromTheMarkup) {
  auto* page = Load(4);
  ASSERT_NE(page, nullptr);
  const RECT rear4 = RectOf(u"RearChannels");
  for (int count : {3, 5, 7, 0, 9, -3}) {
    dc::SetValue(speaker_, u"GetVolumeChannelCount", dc::Value::Int(count));
    page->Refresh();
    EXPECT_FALSE(Visible(u"CWChannels")) << count;
    EXPECT_EQ(RectOf(u"RearChannels").left, rear4.left) << count;
    EXPECT_TRUE(Visible(u"FrontChannels")) << count;
  }
  // Nine or a negative count never read past the eight rows: the poll and the update
  // stay within them.
  dc::SetValue(speaker_, u"GetVolumeChannelCount", dc::Value::Int(9));
  page->Refresh();
  EXPECT_EQ(page->GetChannelCount(), 9);
  EXPECT_EQ(page->PollState(), 0);
  dc::SetValue(speaker_, u"GetVolumeChannelCount", dc::Value::Failing(31));
  page->Refresh();
  EXPECT_EQ(page->GetChannelCount(), 9);
  dc::SetValue(speaker_, u"GetVolumeChannelCount", dc::Value::Int(8));
  page->Refresh();
  EXPECT_TRUE(Visible(u"SideChannels"));
}

TEST_F(SpeakerVolPageTest, RefreshShowsMasterChannelsMuteAndOutput) {
  SetLevel(speaker_, -1, -0.001f);
  SetLevel(speaker_, 0, -10);
  SetLevel(speaker_, 7, -30);
  dc::SetValue(speaker_, u"MuteControl", dc::Value::Int(1));
  dc::SetValue(speaker_, u"DeviceSpecificControl", dc::Value::Int(1));
  auto* page = Load(8);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(A(Text(u"MasterdB")), "0.00");
  EXPECT_FLOAT_EQ(Position(u"MasterVol"), 100 * (-0.001f + 40) / 40);
  EXPECT_EQ(A(Text(u"LFdB")), "-10.00");
  EXPECT_EQ(A(Text(u"RSdB")), "-30.00");
  EXPECT_EQ(Ctl<CxSkinButton>(u"BtnMute")->GetPowerState(), 1);
  EXPECT_EQ(Checked(u"BtnDeviceSpecificControlRCA"), 1);
  EXPECT_EQ(Checked(u"BtnDeviceSpecificControlHP"), 0);
  // A value other than 0 and 1 selects neither and keeps the selection.
  dc::SetValue(speaker_, u"DeviceSpecificControl", dc::Value::Int(2));
  page->Refresh();
  EXPECT_EQ(Checked(u"BtnDeviceSpecificControlRCA"), 1);
  EXPECT_EQ(Checked(u"BtnDeviceSpecificControlHP"), 0);
}

TEST_F(SpeakerVolPageTest, AChannelMoveRewritesTheMasterAndShowsIt) {
  SetScalar(speaker_, -1, 0.5f);
  auto* page = Load(8);
  ASSERT_NE(page, nullptr);
  page->SetBalance(u"RearBalance", 0);
  page->SetBalance(u"FrontBalance", 0);
  Clear();
  EXPECT_EQ(page->OnSliderChanged(u"RearLeft", 25, 1), 1);
  EXPECT_EQ(VolumeWrites(),
            (std::vector<std::string>{"VolumeScalarControl[4]=0.250", "VolumeScalarControl[-1]=0.500"}));
  EXPECT_EQ(A(Text(u"LBdB")), "-30.00");
  EXPECT_EQ(A(Text(u"MasterdB")), "-20.00");
  EXPECT_FLOAT_EQ(Position(u"MasterVol"), 50);
  EXPECT_EQ(Log().back(), "sync volume");
  // A slider whose name only begins with "MasterVol" is a channel slider.
  Clear();
  page->OnSliderChanged(u"MasterVolX", 10, 1);
  EXPECT_EQ(VolumeWrites(),
            (std::vector<std::string>{"VolumeScalarControl[0]=0.100", "VolumeScalarControl[-1]=0.500"}));
  // The master slider itself.
  Clear();
  page->OnSliderChanged(u"MasterVol", 75, 1);
  EXPECT_EQ(VolumeWrites(), (std::vector<std::string>{"VolumeScalarControl[-1]=0.750"}));
  EXPECT_EQ(A(Text(u"MasterdB")), "-10.00");
}

TEST_F(SpeakerVolPageTest, TypedMasterLevels) {
  SetLevel(speaker_, -1, -12);
  auto* page = Load(8);
  ASSERT_NE(page, nullptr);
  // "nan" compares false with both limits and "-inf" is below any: non-finite texts
  // are malformed, whatever their case, sign or payload.
  for (const char16_t* refused : {u"-", u"1.2.3", u"", u"abc", u"0.01", u"-41", u"3-5", u"-3-5", u"nan", u"NaN(0x1)", u"-inf",
                                  u"infinity", u"-1e39"}) {
    Clear();
    EXPECT_EQ(page->OnTextBoxEnter(u"MasterdB", refused), 0) << A(refused);
    EXPECT_TRUE(VolumeWrites().empty()) << A(refused);
    EXPECT_EQ(boxes_.size(), 1u) << A(refused);
    EXPECT_EQ(A(Text(u"MasterdB")), "-12.00") << A(refused);
  }
  Clear();
  EXPECT_EQ(page->OnTextBoxEnter(u"MasterdB", u"-6"), 1);
  EXPECT_FLOAT_EQ(Level(speaker_, -1), -6);
  EXPECT_FLOAT_EQ(Position(u"MasterVol"), 85);
  EXPECT_EQ(A(Text(u"MasterdB")), "-6.00");
  // A channel box through the base, then the master shown again.
  Clear();
  EXPECT_EQ(page->OnTextBoxEnter(u"LFdB", u"-10"), 1);
  EXPECT_FLOAT_EQ(Level(speaker_, 0), -10);
  EXPECT_EQ(Log().back(), "sync volume");
}

TEST_F(SpeakerVolPageTest, PollTolerances) {
  SetLevel(speaker_, -1, -10);
  SetScalar(speaker_, 3, 0.5f);
  auto* page = Load(8);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->PollState(), 0);
  SetLevel(speaker_, -1, -10.0005f);
  EXPECT_EQ(page->PollState(), 0);
  SetLevel(speaker_, -1, -10.001f);
  EXPECT_EQ(page->PollState(), 1);
  page->Refresh();
  SetScalar(speaker_, 3, 0.501f);
  EXPECT_EQ(page->PollState(), 0);
  SetScalar(speaker_, 3, 0.502f);
  EXPECT_EQ(page->PollState(), 1);
  page->Refresh();
  dc::SetValue(speaker_, u"DeviceSpecificControl", dc::Value::Int(1));
  EXPECT_EQ(page->PollState(), 1);
}

TEST_F(SpeakerVolPageTest, MuteAndOutputButtons) {
  auto* page = Load(8);
  ASSERT_NE(page, nullptr);
  Clear();
  page->OnButtonClick(u"BtnMute");
  EXPECT_EQ(Device(speaker_, u"MuteControl"), 1);
  page->OnButtonClick(u"BtnDeviceSpecificControlRCA");
  EXPECT_EQ(Device(speaker_, u"DeviceSpecificControl"), 1);
  EXPECT_EQ(Log(), (std::vector<std::string>{"w MuteControl=1", "sync mute", "w DeviceSpecificControl=1",
                                             "n DeviceSpecificControl 0"}));
  // A refused write selects the button of what the device still reports.
  dc::SetNameFailure(u"DeviceSpecificControl", 0, 31);
  Ctl<CxSkinRadioButton>(u"BtnDeviceSpecificControlHP")->Select(0);
  page->OnButtonClick(u"BtnDeviceSpecificControlHP");
  EXPECT_EQ(Checked(u"BtnDeviceSpecificControlRCA"), 1);
  // A device without the control refuses both directions: the clicked button goes
  // back to the headphone output that the unreadable value shows.
  dc::SetNameFailure(u"DeviceSpecificControl", 50, 50);
  page->Refresh();
  ASSERT_EQ(Checked(u"BtnDeviceSpecificControlHP"), 1);
  Ctl<CxSkinRadioButton>(u"BtnDeviceSpecificControlRCA")->Select(0);
  page->OnButtonClick(u"BtnDeviceSpecificControlRCA");
  EXPECT_EQ(Checked(u"BtnDeviceSpecificControlHP"), 1);
  EXPECT_EQ(Checked(u"BtnDeviceSpecificControlRCA"), 0);
  dc::SetNameFailure(u"DeviceSpecificControl", 0, 0);
}

TEST_F(SpeakerVolPageTest, WithoutSideChannelsTheSpacingIsHalfTheRearLeftNegated) {
  ASSERT_NE(LoadPage<CSpeakerVolHandler>(u"SpeakerVol"), nullptr);
  CxSkinCtrl* side = Ctl<CxSkinCtrl>(u"SideChannels");
  ASSERT_NE(side, nullptr);
  side->SetName(u"SideGone");
  // A handler of its own captures this panel at its first refresh.
  CSpeakerVolHandler page;
  page.SetPanel(page_);
  page.Refresh();
  EXPECT_EQ(page.GetGroupSpacing(), -RectOf(u"RearChannels").left / 2);
}

// A refresh reads each limit once for the clamps of all its rows, and the next
// refresh reads them again: a limit changed in between is the one it clamps to.
TEST_F(SpeakerVolPageTest, EachRefreshReadsTheLimitsOnceAndClampsToThoseTheDeviceHoldsThen) {
  SetLevel(speaker_, 0, -30);
  auto* page = Load(8);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(A(Text(u"LFdB")), "-30.00");
  auto limitReads = [] {
    int count[2] = {};
    for (const dc::PropertyRequest& r : dc::PropertyRequests()) {
      if (r.name == u"GetMinVol") ++count[0];
      if (r.name == u"GetMaxVol") ++count[1];
    }
    return std::vector<int>{count[0], count[1]};
  };
  dc::ClearCalls();
  dc::SetValue(speaker_, u"GetMinVol", dc::Value::Float(-20));
  page->Refresh();
  EXPECT_EQ(limitReads(), (std::vector<int>{1, 1}));
  EXPECT_EQ(A(Text(u"LFdB")), "-20.00");
  dc::ClearCalls();
  dc::SetValue(speaker_, u"GetMinVol", dc::Value::Float(-40));
  page->Refresh();
  EXPECT_EQ(limitReads(), (std::vector<int>{1, 1}));
  EXPECT_EQ(A(Text(u"LFdB")), "-30.00");
}

// A step of the main window's master slider (1125 with kRefreshFollowingMaster): the
// page's master slider shows what was just written, as the value cache holds it, the
// box the device's level in dB, and each channel the device's level and position (the
// driver moves them with the master); mute, channel count, output switch and limits
// are not read again. Before a whole refresh, or with a level the device does not
// give, the whole refresh runs instead.
TEST_F(SpeakerVolPageTest, AMasterStepShowsTheWrittenMasterAndTheChannelsAndReadsNothingElse) {
  SetScalar(speaker_, -1, 0.5f);
  SetLevel(speaker_, 0, -10);
  auto* page = Load(8);
  ASSERT_NE(page, nullptr);
  CSpeakerVolHandler unrefreshed;
  unrefreshed.SetPanel(page_);
  EXPECT_EQ(unrefreshed.RefreshFollowingMaster(), 0);
  ASSERT_EQ(A(Text(u"MasterdB")), "-20.00");
  const float written = 0.75f;
  const INT32 master = -1;
  ASSERT_EQ(driver_->SetProperty(u"VolumeScalarControl", &written, 2, 4, &master, 1, 4), 0);
  SetLevel(speaker_, 0, -30);  // as the driver moves a channel with the master
  Clear();
  dc::ClearCalls();
  EXPECT_EQ(page->RefreshFollowingMaster(), 1);
  std::vector<std::string> reads;
  for (const dc::PropertyRequest& r : dc::PropertyRequests()) reads.push_back(A(r.name));
  std::vector<std::string> want{"VolumeControl"};
  for (int row = 0; row < 8; ++row) want.insert(want.end(), {"VolumeControl", "VolumeScalarControl"});
  EXPECT_EQ(reads, want);
  EXPECT_FLOAT_EQ(Position(u"MasterVol"), 75);
  EXPECT_EQ(A(Text(u"MasterdB")), "-10.00");
  EXPECT_EQ(A(Text(u"LFdB")), "-30.00");
  EXPECT_FLOAT_EQ(Position(u"FrontLeft"), 25);
  // The level clamps to the limits the last whole refresh read.
  SetLevel(speaker_, -1, -45);
  EXPECT_EQ(page->RefreshFollowingMaster(), 1);
  EXPECT_EQ(A(Text(u"MasterdB")), "-40.00");
  // A level the device does not give: the whole refresh instead.
  MakeUnreadable(speaker_, -1);
  EXPECT_EQ(page->RefreshFollowingMaster(), 0);
}

// A master step that moves the master and all eight channels reaches the screen in
// one push of the window, and what it pushed is what a full repaint of the page shows.
// A step that changes nothing pushes nothing.
TEST_F(SpeakerVolPageTest, AMasterStepPushesTheWindowOnceWithEveryControlItChanged) {
  SetScalar(speaker_, -1, 0.5f);
  auto* page = Load(8);
  ASSERT_NE(page, nullptr);
  namespace gt = platform::win32::gdi::test;
  const gt::LayeredImage shown = Painted();
  const float written = 0.75f;
  const INT32 master = -1;
  ASSERT_EQ(driver_->SetProperty(u"VolumeScalarControl", &written, 2, 4, &master, 1, 4), 0);
  std::vector<std::string> boxes;
  for (INT32 channel = 0; channel < 8; ++channel) SetLevel(speaker_, channel, -30.0f + 2.0f * static_cast<float>(channel));
  SetLevel(speaker_, -1, -12);
  EXPECT_EQ(page->RefreshFollowingMaster(), 1);
  for (int row = 4; row < 12; ++row) boxes.push_back(A(Text(kChannelLevelTextTable[row].first)));
  // Rows front, rear, centre and woofer, side; the device's channels front, centre and
  // woofer, rear, side.
  EXPECT_EQ(boxes, (std::vector<std::string>{"-30.00", "-28.00", "-22.00", "-20.00", "-26.00", "-24.00", "-18.00",
                                             "-16.00"}));
  const gt::LayeredImage step = gt::LayeredImageOf(host_->GetSafeHwnd());
  EXPECT_EQ(step.pushes, shown.pushes + 1);
  EXPECT_NE(step.pixels, shown.pixels);
  const gt::LayeredImage whole = Painted();
  EXPECT_EQ(step.pixels, whole.pixels) << "the step's push lacks a control it changed";

  const int after = gt::LayeredImageOf(host_->GetSafeHwnd()).pushes;
  EXPECT_EQ(page->RefreshFollowingMaster(), 1);
  EXPECT_EQ(gt::LayeredImageOf(host_->GetSafeHwnd()).pushes, after);
}

}  // namespace
}  // namespace vol_pages
