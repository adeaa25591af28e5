// The speaker volume page at the ends of its range: the master box's texts beside and
// beyond the limits, and the channel rows of a whole refresh and of a master step when
// the device reports levels outside the limits it names (−40 .. 0 dB here).
#include "ChannelControlTables.h"
#include "SpeakerVolHandler.h"
#include "VolPageFixture.h"

namespace vol_pages {
namespace {

class SpeakerVolLimits : public VolPageFixture {
 protected:
  CSpeakerVolHandler* Load() {
    dc::SetValue(speaker_, u"GetVolumeChannelCount", dc::Value::Int(8));
    auto* page = LoadPage<CSpeakerVolHandler>(u"SpeakerVol");
    if (page != nullptr) page->Refresh();
    return page;
  }
  // A step of the main window's master: the master written through the library, the
  // page then shown following it.
  int MasterStep(CSpeakerVolHandler* page, float scalar) {
    const INT32 master = -1;
    if (driver_->SetProperty(u"VolumeScalarControl", &scalar, 2, 4, &master, 1, 4) != 0) return -1;
    return page->RefreshFollowingMaster();
  }
};

// Within 0.05 dB of a limit the master box shows the device's level as it is (a level
// a hair beyond the limit reads as the limit's neighbour, not as the limit); further
// out it shows the limit. The same on a whole refresh and on a master step.
TEST_F(SpeakerVolLimits, TheMasterBoxKeepsALevelWithinItsEdgeToleranceAndClampsOneBeyond) {
  struct Case {
    float level;
    const char* shown;
  };
  const Case cases[] = {
      {-20.0f, "-20.00"},  {0.04f, "0.04"},      {-0.04f, "-0.04"},  {0.06f, "0.00"},   {3.0f, "0.00"},
      {-40.04f, "-40.04"}, {-39.96f, "-39.96"}, {-40.06f, "-40.00"}, {-55.0f, "-40.00"},
  };
  SetLevel(speaker_, -1, -20);
  auto* page = Load();
  ASSERT_NE(page, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    SetLevel(speaker_, -1, c.level);
    page->Refresh();
    EXPECT_EQ(A(Text(u"MasterdB")), c.shown) << "refresh";
    SetLevel(speaker_, -1, -20);
    page->Refresh();
    ASSERT_EQ(MasterStep(page, 0.5f), 1);
    SetLevel(speaker_, -1, c.level);  // the driver's level after the step
    ASSERT_EQ(page->RefreshFollowingMaster(), 1);
    EXPECT_EQ(A(Text(u"MasterdB")), c.shown) << "master step";
  }
}

// A channel that the device reports beyond a limit shows the limit in its row, after a
// whole refresh and after a master step alike; a channel inside them shows its level.
TEST_F(SpeakerVolLimits, ChannelRowsShowLevelsBeyondTheLimitsAsTheLimits) {
  auto* page = Load();
  ASSERT_NE(page, nullptr);
  // By device channel (each row's slider Tag names it); the speaker rows are rows 4 to
  // 11 of kChannelLevelTextTable.
  const float levels[8] = {3.0f, -45.0f, 0.01f, -40.01f, -12.5f, 0.0f, -40.0f, -100.0f};
  const char* shown[8] = {"0.00", "-40.00", "0.00", "-40.00", "-12.50", "0.00", "-40.00", "-40.00"};
  auto rows = [&] {
    std::vector<std::string> out(8);
    for (int row = 0; row < 8; ++row) {
      const ControlNamePair& pair = kChannelLevelTextTable[4 + row];
      auto* slider = Ctl<CxSkinCtrl>(pair.second);
      const int channel = slider != nullptr ? std::stoi(A(slider->GetTag())) : -1;
      if (channel >= 0 && channel < 8) out[channel] = A(Text(pair.first));
    }
    return out;
  };
  const std::vector<std::string> want(std::begin(shown), std::end(shown));
  for (int channel = 0; channel < 8; ++channel) SetLevel(speaker_, channel, levels[channel]);
  page->Refresh();
  EXPECT_EQ(rows(), want) << "refresh";

  for (int channel = 0; channel < 8; ++channel) SetLevel(speaker_, channel, -20);
  page->Refresh();
  ASSERT_EQ(MasterStep(page, 0.5f), 1);
  for (int channel = 0; channel < 8; ++channel) SetLevel(speaker_, channel, levels[channel]);
  ASSERT_EQ(page->RefreshFollowingMaster(), 1);
  EXPECT_EQ(rows(), want) << "master step";
}

}  // namespace
}  // namespace vol_pages
