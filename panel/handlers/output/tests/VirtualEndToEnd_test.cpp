// The virtual speaker room on our driver and the pages' test device: no controller
// the driver serves has a speaker-room unit, so what the page writes lands in the
// configuration library's per-endpoint store of the driver backend, which also
// answers the level-distance queries; the page reads it all back from there.
#include <gtest/gtest.h>

#include "DriverPageFixture.h"
#include "PanelVirtualSpeaker.h"
#include "SpeakerPositionNames.h"
#include "VirtualHandler.h"
#include "devcfglink/backend.h"

namespace {

using namespace effect_pages;

class VirtualEndToEnd : public DriverPageFixture {
 protected:
  std::u16string SupportFeature() const override { return u"129,0,0,0,0,0,0"; }  // room and channel copy
  // A value of the speaker endpoint as the backend keeps it.
  int Stored(const char16_t* name) {
    EndpointInfo* speaker = OfType(1);
    if (speaker == nullptr) return -999;
    const dc::Key key{speaker->key.id, speaker->key.type, speaker->key.flow, speaker->key.state};
    std::uint8_t value[dc::kPropertyBufferBytes] = {};
    if (bench_->backend()->Property(key, name, value, nullptr, false) != 0) return -999;
    std::string text;
    for (size_t i = 0; i + 1 < sizeof value && value[i] != 0; i += 2) text += static_cast<char>(value[i]);
    return std::stoi(text);
  }
};

// The switch, Reset (the default angles and the distance of -4 dB), a level step and
// a clockwise turn on the virtual clock all reach the store; a refresh shows them.
TEST_F(VirtualEndToEnd, TheRoomsWritesLandInTheBackendsStore) {
  auto* page = LoadPage<CVirtualHandler>(u"SpeakerVirtual");
  ASSERT_NE(page, nullptr);
  page->Refresh();
  auto* room = Ctl<CPanelVirtualSpeaker>(u"PanelVSRoom");
  ASSERT_NE(room, nullptr);
  ASSERT_EQ(Stored(u"Enable_SS_LFX"), -999) << "never set: absent, the switch shows off";
  page->OnButtonClick(u"BtnEnableSpeakerVirtual");
  EXPECT_EQ(Stored(u"Enable_SS_LFX"), 1);
  page->OnButtonClick(u"Reset");
  for (int i = 0; i < kSpeakerPositionCount; ++i) {
    EXPECT_EQ(Stored(kSpeakerAngleKeys[i]), kSpeakerFallbackDegrees[i]) << i;
    EXPECT_EQ(Stored(kSpeakerDistanceKeys[i]), 30) << i;  // -4 dB
  }
  page->OnButtonClick(u"BtnAdddB");
  EXPECT_EQ(Stored(u"SS_RB_DIST"), 32);
  page->Refresh();
  EXPECT_EQ(Ctl<CxSkinCtrl>(u"RB_dB")->GetText(), u"-3");
  EXPECT_FLOAT_EQ(room->GetDistance(5), 0.64f);

  page->OnButtonClick(u"Clockwise");
  for (int step = 0; step < 4; ++step) {
    clk::Advance(CPanelVirtualSpeaker::kRotationPeriodMs * clk::kMillisecond);
    Pump();
  }
  EXPECT_EQ(Stored(u"SS_LF_ANGLE"), CVirtualHandler::DegreesFromRadians(room->GetAngle(1)));
  EXPECT_NE(Stored(u"SS_LF_ANGLE"), -45) << "the room turned";
  EXPECT_EQ(Stored(u"SS_LFE_ANGLE"), 15) << "the subwoofer does not turn";
  page->OnButtonClick(u"Manual");
}

}  // namespace
