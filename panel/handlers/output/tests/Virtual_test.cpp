// The virtual speaker room on the default skin's pages over the scripted
// configuration library, whose level and distance queries answer by a linear model
// (distance 38 + 2 × level): the angle and radius conversions, the levels and
// positions a refresh shows, the rotation modes and their settings, the level steps
// at their ends, Reset, the room switch with channel copy, the turning room on the
// virtual clock writing to its own endpoint, the poll, closing against stopping, the
// start-up sync and the icons as drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <png.h>

#include "PageFixture.h"
#include "PanelVirtualSpeaker.h"
#include "BaseObj.h"
#include "SkinButton.h"
#include "SkinRadioButton.h"
#include "SkinSlider.h"
#include "SpeakerPositionNames.h"
#include "UIDialog.h"
#include "VirtualHandler.h"
#include "platform/gdi_test.h"

namespace {

using namespace effect_pages;
namespace gt = platform::win32::gdi::test;

class RoomPage : public PageFixture {
 protected:
  void SetUp() override {
    PageFixture::SetUp();
    for (int ep : {speaker_, headphone_}) {
      dc::SetValue(ep, u"GetSupportFeature", dc::Value::Text(u"129,0,0,0,0,0,0"));  // room and channel copy
      dc::SetValue(ep, u"Enable_SS_LFX", dc::Value::Int(1));
      dc::SetValue(ep, u"Enable_Channel_COPY_LFX", dc::Value::Int(0));
      dc::SetValue(ep, u"Enable_TARNEL_HPSPK_LFX", dc::Value::Int(0));
      dc::SetValue(ep, u"DevChannelNumControl", dc::Value::Int(2));
      for (int i = 0; i < kSpeakerPositionCount; ++i) {
        dc::SetValue(ep, kSpeakerAngleKeys[i], dc::Value::Int(kSpeakerFallbackDegrees[i]));
        dc::SetValue(ep, kSpeakerDistanceKeys[i], dc::Value::Int(30));
      }
    }
    for (const char16_t* name : {u"GetSpeakerShiftDistanceByDB", u"GetSpeakerShiftVolumeLevel"}) {
      const bool byLevel = name[15] == u'D';  // "...DistanceByDB"
      dc::SetResponder(name, [this, byLevel](const dc::PropertyRequest& r, std::uint8_t*) {
        INT32 record[2] = {0, 0};
        if (queriesFail_ || r.aux.size() < 8) return std::optional<std::u16string>();
        std::memcpy(record, r.aux.data(), 8);
        if (record[0] != 28) return std::optional<std::u16string>();
        const int answer = byLevel ? 38 + 2 * record[1] : (record[1] - 38) / 2;
        return std::optional<std::u16string>(Text(answer));
      });
    }
    driver_->RefreshEndpoints();
    std::copy(std::begin(kDefaults), std::end(kDefaults), gSpeakerDefaultAngles);
  }
  void TearDown() override {
    std::copy(std::begin(kDefaults), std::end(kDefaults), gSpeakerDefaultAngles);
    PageFixture::TearDown();
  }
  static std::u16string Text(int v) {
    std::u16string out;
    for (char c : std::to_string(v)) out += static_cast<char16_t>(c);
    return out;
  }
  CVirtualHandler* Load(const std::u16string& panel = u"SpeakerVirtual") {
    auto* page = LoadPage<CVirtualHandler>(panel);
    if (page != nullptr) page->Refresh();
    room_ = Ctl<CPanelVirtualSpeaker>(u"PanelVSRoom");
    EXPECT_NE(room_, nullptr);
    Pump();
    ClearLog();
    return page;
  }
  std::vector<std::string> Events() {
    std::vector<std::string> out = Log();
    ClearLog();
    return out;
  }
  // The app-side rotation settings as the page stores them.
  void SetSetting(const char16_t* name, INT32 value) { driver_->SetProperty(name, &value, 0, 4, nullptr, 0, 0); }
  INT32 Setting(const char16_t* name) {
    INT32 v = -1;
    void* out = &v;
    driver_->GetProperty(name, &out, 0, 4, nullptr, 0, 0, 0, 0);
    return v;
  }
  std::u16string LevelText(int i) {
    auto* c = Ctl<CxSkinCtrl>(kSpeakerLevelTexts[i]);
    return c != nullptr ? c->GetText() : u"?";
  }
  int Lit(const char16_t* name) {
    auto* b = Ctl<CxSkinButton>(name);
    return b != nullptr ? b->GetPowerState() : -1;
  }
  bool Checked(const char16_t* name) {
    auto* r = Ctl<CxSkinRadioButton>(name);
    return r != nullptr && r->GetCheck() != 0;
  }
  // One tick of the room's turning timer on the user-interface thread, the messages
  // it leads to handled; the repaint requests of the room (1126) among them counted
  // and taken out instead.
  int Tick() {
    clk::Advance(CPanelVirtualSpeaker::kRotationPeriodMs * clk::kMillisecond);
    int requests = 0;
    MSG m;
    for (int i = 0; i < 10000 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
      if (m.message == kRedrawOwnElementMessage) {
        requests += reinterpret_cast<CLayerWnd*>(m.wParam) == static_cast<CLayerWnd*>(room_);
        continue;
      }
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    return requests;
  }

  static constexpr float kDefaults[8] = {0.0f,       -0.7853975f, -2.3561925f, -1.570795f,
                                         0.7853975f, 2.3561925f,  1.570795f,   0.2617992f};
  CPanelVirtualSpeaker* room_ = nullptr;
  bool queriesFail_ = false;
};

TEST_F(RoomPage, AnglesAndRadiiConvertWithTheStoredConstants) {
  struct Case {
    float radians;
    int degrees;
  };
  for (const Case& c : {Case{-0.7853975f, -45}, Case{2.3561925f, 135}, Case{3.1416f, -180}, Case{4.0f, -131},
                        Case{-3.7f, -212}, Case{0.0f, 0}, Case{NAN, 0}})
    EXPECT_EQ(CVirtualHandler::DegreesFromRadians(c.radians), c.degrees) << c.radians;
  EXPECT_FLOAT_EQ(CVirtualHandler::RadiansFromDegrees(-45), -0.7875f);
  struct Radius {
    float radius;
    int distance;
  };
  for (const Radius& c : {Radius{0.2f, 19}, Radius{0.9f, 45}, Radius{1.0f, 50}, Radius{0.38f, 19}, Radius{0.6f, 30}})
    EXPECT_EQ(CVirtualHandler::DistanceFromRadius(c.radius), c.distance) << c.radius;
}

// Levels come from the library for each distance; an unreadable distance counts as
// 30 (radius 0.6); the icons stand at the device's angles.
TEST_F(RoomPage, RefreshShowsEachSpeakerAtItsAngleRadiusAndLevel) {
  dc::SetValue(speaker_, u"SS_LB_DIST", dc::Value::Failing(1168));
  dc::SetValue(speaker_, u"SS_RF_DIST", dc::Value::Int(46));
  dc::SetValue(speaker_, u"SS_RF_ANGLE", dc::Value::Int(60));
  dc::SetValue(speaker_, u"SS_LS_ANGLE", dc::Value::Failing(1168));
  CVirtualHandler* page = Load();
  ASSERT_NE(page, nullptr);
  EXPECT_FLOAT_EQ(room_->GetDistance(2), 0.6f);
  EXPECT_EQ(LevelText(2), u"-4");
  EXPECT_FLOAT_EQ(room_->GetDistance(4), 0.92f);
  EXPECT_EQ(LevelText(4), u"4");
  EXPECT_FLOAT_EQ(room_->GetAngle(4), 60 * 0.0175f);
  EXPECT_FLOAT_EQ(room_->GetAngle(3), -90 * 0.0175f) << "an unreadable angle falls back to the speaker's own";
  EXPECT_EQ(Lit(u"BtnEnableSpeakerVirtual"), 1);
  EXPECT_TRUE(Ctl<CxSkinCtrl>(u"ChannelCopy")->IsVisible());
  EXPECT_TRUE(Checked(u"Manual"));
  // The switch itself stays pressable with the room off; the rest follows it.
  dc::SetValue(speaker_, u"Enable_SS_LFX", dc::Value::Int(0));
  page->Refresh();
  EXPECT_EQ(page->IsControlEnabled(u"BtnEnableSpeakerVirtual"), 1);
  for (const char16_t* name : {u"Clockwise", u"Reset", u"LF_dB_Bar", u"VSS_Logo", u"PanelVSRoom"}) {
    EXPECT_EQ(page->IsControlEnabled(name), 0) << Ascii(name);
    EXPECT_FALSE(Ctl<CxSkinCtrl>(name)->IsEnabled(FALSE)) << Ascii(name);
  }
}

// A page shown again reads every speaker's distance and angle (the library tells of
// no change to them), but asks for the level of a distance only once: a speaker moved
// meanwhile by another program shows at its new level, the others without a query.
TEST_F(RoomPage, ARefreshAsksTheLevelOnlyOfDistancesItHasNotConvertedBefore) {
  CVirtualHandler* page = Load();
  ASSERT_NE(page, nullptr);
  auto reads = [](const char16_t* name) {
    int count = 0;
    for (const dc::PropertyRequest& r : dc::PropertyRequests()) count += r.name == name;
    return count;
  };
  dc::ClearCalls();
  page->Refresh();
  EXPECT_EQ(reads(u"GetSpeakerShiftVolumeLevel"), 0);
  EXPECT_EQ(reads(u"SS_RF_DIST"), 1);
  EXPECT_EQ(LevelText(4), u"-4");
  dc::SetValue(speaker_, u"SS_RF_DIST", dc::Value::Int(46));
  dc::ClearCalls();
  page->Refresh();
  EXPECT_EQ(reads(u"GetSpeakerShiftVolumeLevel"), 1);
  EXPECT_EQ(LevelText(4), u"4");
  EXPECT_FLOAT_EQ(room_->GetDistance(4), 0.92f);
  // An unanswered conversion is not kept: the next refresh asks again.
  queriesFail_ = true;
  dc::SetValue(speaker_, u"SS_RF_DIST", dc::Value::Int(50));
  page->Refresh();
  queriesFail_ = false;
  dc::ClearCalls();
  page->Refresh();
  EXPECT_EQ(reads(u"GetSpeakerShiftVolumeLevel"), 1);
  EXPECT_EQ(LevelText(4), u"6");
}

// The kept conversions are bounded: a speaker moved to a hundred distances one after
// another leaves the oldest of them forgotten (asked again) and the latest kept.
TEST_F(RoomPage, TheKeptLevelsOfDistancesStayBounded) {
  CVirtualHandler* page = Load();
  ASSERT_NE(page, nullptr);
  auto queries = [] {
    int count = 0;
    for (const dc::PropertyRequest& r : dc::PropertyRequests()) count += r.name == u"GetSpeakerShiftVolumeLevel";
    return count;
  };
  for (int d = 0; d < 100; ++d) {
    dc::SetValue(speaker_, u"SS_RF_DIST", dc::Value::Int(100 + d));
    page->Refresh();
  }
  dc::ClearCalls();
  dc::SetValue(speaker_, u"SS_RF_DIST", dc::Value::Int(199));
  page->Refresh();
  EXPECT_EQ(queries(), 0) << "the latest distance is kept";
  dc::SetValue(speaker_, u"SS_RF_DIST", dc::Value::Int(100));
  page->Refresh();
  EXPECT_EQ(queries(), 1) << "the oldest distance was forgotten";
  EXPECT_EQ(LevelText(4), u"31");
}

TEST_F(RoomPage, RotationButtonsSetThePanelAndTheFourSettings) {
  CVirtualHandler* page = Load();
  ASSERT_NE(page, nullptr);
  page->OnButtonClick(u"Clockwise");
  EXPECT_EQ(room_->GetMode(), 1);
  EXPECT_NE(room_->GetRotationTimer(), 0u);
  EXPECT_EQ(Setting(u"__Clockwise"), 1);
  EXPECT_EQ(Setting(u"__Manual"), 0);
  EXPECT_TRUE(Events().empty()) << "the settings are not reported";
  page->OnButtonClick(u"CounterClockwise");  // reverses
  EXPECT_EQ(room_->GetMode(), 2);
  EXPECT_EQ(Setting(u"__Clockwise"), 0);
  EXPECT_EQ(Setting(u"__CounterClockwise"), 1);
  page->OnButtonClick(u"CounterClockwise");  // the running direction again stops
  EXPECT_EQ(room_->GetMode(), 0);
  EXPECT_EQ(room_->GetRotationTimer(), 0u);
  EXPECT_TRUE(Checked(u"Manual"));
  EXPECT_EQ(Setting(u"__Manual"), 1);
  EXPECT_EQ(Setting(u"__CounterClockwise"), 0);
  page->OnButtonClick(u"WiseArround");
  EXPECT_EQ(room_->GetMode(), 3);

  // A refresh takes the mode from the settings: the later wins, turning needs the
  // room on, dragging the whole room does not.
  struct Case {
    int on, clockwise, counter, around, manual, mode;
  };
  for (const Case& c : {Case{1, 1, 0, 0, 0, 1}, Case{1, 1, 1, 0, 0, 2}, Case{1, 1, 1, 1, 0, 3}, Case{1, 1, 1, 1, 1, 0},
                        Case{0, 1, 0, 0, 0, 0}, Case{0, 0, 1, 0, 0, 0}, Case{0, 0, 0, 1, 0, 3}}) {
    dc::SetValue(speaker_, u"Enable_SS_LFX", dc::Value::Int(c.on));
    SetSetting(u"__Clockwise", c.clockwise);
    SetSetting(u"__CounterClockwise", c.counter);
    SetSetting(u"__WiseArround", c.around);
    SetSetting(u"__Manual", c.manual);
    page->Refresh();
    EXPECT_EQ(room_->GetMode(), c.mode) << c.on << c.clockwise << c.counter << c.around << c.manual;
  }
  // With the room off the radio buttons stay as they were.
  EXPECT_TRUE(Checked(u"Manual"));
}

TEST_F(RoomPage, LevelStepsStopAtTheirEndsAndWriteTheLibrarysDistance) {
  dc::SetValue(speaker_, u"SS_LF_DIST", dc::Value::Int(46));  // 4 dB
  dc::SetValue(speaker_, u"SS_LB_DIST", dc::Value::Int(12));  // -13 dB
  CVirtualHandler* page = Load();
  ASSERT_NE(page, nullptr);
  page->OnButtonClick(u"BtnAdddB");
  // 4 dB stays; -13 and -4 go one up. The notices follow the loop, which holds the
  // page's lock.
  std::vector<std::string> writes, notices;
  for (int i : {0, 2, 3, 4, 5, 6, 7}) {
    const std::string name = Ascii(kSpeakerDistanceKeys[i]);
    writes.push_back("w " + name + "=" + std::to_string(38 + 2 * ((i == 2 ? -13 : -4) + 1)));
    notices.push_back("n " + name + " 0");
  }
  std::vector<std::string> expected = writes;
  expected.insert(expected.end(), notices.begin(), notices.end());
  EXPECT_EQ(Events(), expected);
  EXPECT_EQ(LevelText(1), u"4");
  EXPECT_EQ(LevelText(0), u"-3");
  EXPECT_FLOAT_EQ(room_->GetDistance(0), 32 * 0.02f);

  dc::SetValue(speaker_, u"SS_LF_DIST", dc::Value::Int(12));
  dc::SetValue(speaker_, u"SS_LB_DIST", dc::Value::Int(12));
  page->OnButtonClick(u"BtnSubdB");
  for (const std::string& e : Events()) {
    EXPECT_EQ(e.find("SS_LF_DIST"), std::string::npos) << "at -13 dB the speaker stays";
    EXPECT_EQ(e.find("SS_LB_DIST"), std::string::npos);
  }
  EXPECT_EQ(LevelText(0), u"-4");

  // A query the library cannot answer leaves every speaker where it is.
  queriesFail_ = true;
  page->OnButtonClick(u"BtnAdddB");
  EXPECT_TRUE(Events().empty());
  EXPECT_FLOAT_EQ(room_->GetDistance(0), 0.6f);
  EXPECT_EQ(LevelText(0), u"-4");
}

// A speaker's bar dragged: its distance written (the library's for the level, to its
// 1 dB step), its text, bar and place showing the level the device then holds; a level
// the library cannot convert writes nothing and shows what the device still holds.
TEST_F(RoomPage, ADraggedLevelBarWritesItsSpeakersDistanceAndItsTextFollows) {
  dc::SetValue(speaker_, u"SS_LF_DIST", dc::Value::Int(30));  // -4 dB
  CVirtualHandler* page = Load();
  ASSERT_NE(page, nullptr);
  Events();
  auto* bar = Ctl<CxSkinSlider>(u"LF_dB_Bar");
  ASSERT_NE(bar, nullptr);
  page->OnSliderChanged(u"LF_dB_Bar", 2.4f, 1);
  EXPECT_EQ(Events(), (std::vector<std::string>{"w SS_LF_DIST=42", "n SS_LF_DIST 0"}));
  EXPECT_EQ(LevelText(1), u"2");
  EXPECT_FLOAT_EQ(bar->GetPos(), 2);
  EXPECT_FLOAT_EQ(room_->GetDistance(1), 42 * 0.02f);

  queriesFail_ = true;
  page->OnSliderChanged(u"LF_dB_Bar", -6, 1);
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(LevelText(1), u"2");
  EXPECT_FLOAT_EQ(bar->GetPos(), 2);
}

// Reset: the eight default angles and the distance of -4 dB, "-4" everywhere, the
// icons placed, manual selected; the default table keeps whole degrees from then on.
// Without the library's distance the angles still go and no distance is written.
TEST_F(RoomPage, ResetPutsEverySpeakerAtItsDefaultPlace) {
  dc::SetValue(speaker_, u"SS_C_DIST", dc::Value::Int(46));
  dc::SetValue(speaker_, u"SS_RB_ANGLE", dc::Value::Int(170));
  CVirtualHandler* page = Load();
  ASSERT_NE(page, nullptr);
  page->OnButtonClick(u"Clockwise");
  ClearLog();
  page->OnButtonClick(u"Reset");
  EXPECT_EQ(room_->GetMode(), 0);
  EXPECT_TRUE(Checked(u"Manual"));
  std::vector<std::string> expected;
  for (int i = 0; i < 8; ++i) {
    const std::string angle = Ascii(kSpeakerAngleKeys[i]), distance = Ascii(kSpeakerDistanceKeys[i]);
    expected.insert(expected.end(), {"w " + angle + "=" + std::to_string(kSpeakerFallbackDegrees[i]), "n " + angle + " 0",
                                     "w " + distance + "=30", "n " + distance + " 0"});
  }
  std::vector<std::string> events = Events();
  events.erase(std::remove_if(events.begin(), events.end(), [](const std::string& e) { return e.find("=") != std::string::npos && e.find("__") != std::string::npos; }),
               events.end());
  EXPECT_EQ(events, expected);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(LevelText(i), u"-4");
    EXPECT_FLOAT_EQ(room_->GetAngle(i), kSpeakerFallbackDegrees[i] * 0.0175f);
    EXPECT_FLOAT_EQ(room_->GetDistance(i), 0.6f);
    EXPECT_FLOAT_EQ(gSpeakerDefaultAngles[i], kSpeakerFallbackDegrees[i] * 0.0175f);
  }
  queriesFail_ = true;
  dc::SetValue(speaker_, u"SS_C_DIST", dc::Value::Int(46));
  page->OnButtonClick(u"Reset");
  for (const std::string& e : Events()) EXPECT_EQ(e.find("_DIST"), std::string::npos) << e;
  EXPECT_EQ(Device(speaker_, u"SS_C_DIST"), 46);
  EXPECT_FLOAT_EQ(room_->GetDistance(0), 0.6f);
}

TEST_F(RoomPage, SwitchingTheRoomOffTakesChannelCopyOnlyOnTwoChannelsWithoutTheVirtualiser) {
  struct Case {
    int channels, virtualiser;
    bool copyOff;
  };
  for (const Case& c : {Case{2, 0, true}, Case{6, 0, false}, Case{2, 1, false}}) {
    dc::SetValue(speaker_, u"Enable_SS_LFX", dc::Value::Int(1));
    dc::SetValue(speaker_, u"DevChannelNumControl", dc::Value::Int(c.channels));
    dc::SetValue(speaker_, u"Enable_TARNEL_HPSPK_LFX", dc::Value::Int(c.virtualiser));
    CVirtualHandler* page = Load();
    ASSERT_NE(page, nullptr);
    page->OnButtonClick(u"BtnEnableSpeakerVirtual");
    std::vector<std::string> expected{"w Enable_SS_LFX=0"};
    if (c.copyOff) expected.insert(expected.end(), {"w Enable_Channel_COPY_LFX=0", "n Enable_Channel_COPY_LFX 1"});
    expected.push_back("n Enable_SS_LFX 1");
    EXPECT_EQ(Events(), expected) << c.channels << " " << c.virtualiser;
    EXPECT_EQ(Lit(u"BtnEnableSpeakerVirtual"), 0);
    EXPECT_FALSE(Ctl<CxSkinCtrl>(u"Reset")->IsEnabled(FALSE));
    page->OnClose();
  }
}

TEST_F(RoomPage, ChannelCopyThatCannotBeReadIsSwitchedOnWithNeoPcOff) {
  CVirtualHandler* page = Load();
  ASSERT_NE(page, nullptr);
  dc::SetValue(speaker_, u"Enable_Channel_COPY_LFX", dc::Value::Failing(1168));
  page->OnButtonClick(u"ChannelCopy");
  EXPECT_EQ(Events(), (std::vector<std::string>{"w Enable_Channel_COPY_LFX=1", "w Enable_NEOPC_LFX=0",
                                                "n Enable_NEOPC_LFX 1"}))
      << "the refused write tells nothing, Neo:PC goes all the same";
}

// A dragged speaker: its angle and distance written, its level shown, the distance
// reported.
TEST_F(RoomPage, ADraggedSpeakerWritesItsAngleAndDistance) {
  CVirtualHandler* page = Load();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->OnSpeakerMoved(4, 0.7875f, 0.2f, 1), 1);
  EXPECT_EQ(Events(), (std::vector<std::string>{"w SS_RF_ANGLE=45", "w SS_RF_DIST=19", "n SS_RF_DIST 0"}));
  EXPECT_EQ(LevelText(4), u"-9");
  page->OnSpeakerMoved(1, -3.7f, 0.9f, 0);
  EXPECT_EQ(Events(), (std::vector<std::string>{"w SS_LF_ANGLE=-212", "w SS_LF_DIST=45", "n SS_LF_DIST 0"}));
}

// The turning room steps on the virtual clock on the user-interface thread: eight
// angles a step to its own endpoint while another endpoint becomes current, their
// notices in order after them, a repaint request while the page shows; hidden and
// kept, it turns on without asking for repaints. The poll ignores angles meanwhile
// and follows a distance.
TEST_F(RoomPage, ATurningRoomWritesToItsOwnEndpointStepByStep) {
  CVirtualHandler* page = Load();
  ASSERT_NE(page, nullptr);
  page->OnButtonClick(u"Clockwise");
  ASSERT_TRUE(driver_->SelectEndpointByPanel(u"HeadPhoneVol"));
  const float before = room_->GetAngle(1);
  ClearLog();
  EXPECT_EQ(Tick(), 1);
  EXPECT_FLOAT_EQ(room_->GetAngle(1), before + CPanelVirtualSpeaker::kRotationStep);
  std::vector<std::string> expected;
  for (int i = 0; i < 8; ++i)
    expected.push_back("w " + Ascii(kSpeakerAngleKeys[i]) + "=" +
                       std::to_string(CVirtualHandler::DegreesFromRadians(room_->GetAngle(i))));
  for (int i = 0; i < 8; ++i) expected.push_back("n " + Ascii(kSpeakerAngleKeys[i]) + " 0");
  EXPECT_EQ(Events(), expected);
  EXPECT_EQ(Device(speaker_, u"SS_LF_ANGLE"), CVirtualHandler::DegreesFromRadians(room_->GetAngle(1)));
  EXPECT_EQ(Device(headphone_, u"SS_LF_ANGLE"), -45) << "the current endpoint is not written";

  page_->SetVisible(FALSE, FALSE);
  EXPECT_EQ(Tick() + Tick(), 0);
  EXPECT_FLOAT_EQ(room_->GetAngle(1), before + 3 * CPanelVirtualSpeaker::kRotationStep);
  EXPECT_EQ(Events().size(), 32u);
  page_->SetVisible(TRUE, FALSE);

  ASSERT_TRUE(driver_->SelectEndpointByPanel(u"SpeakerVirtual"));
  EXPECT_EQ(page->PollState(), 0) << "angles of a turning room are not compared";
  dc::SetValue(speaker_, u"SS_RB_DIST", dc::Value::Int(40));
  EXPECT_EQ(page->PollState(), 1);
  EXPECT_FLOAT_EQ(room_->GetDistance(5), 0.8f);
  page->OnButtonClick(u"Manual");
  EXPECT_EQ(room_->GetRotationTimer(), 0u);
}

// Closing stops the turn and keeps the settings, so showing the page again turns
// it; the main window's stop stores manual.
TEST_F(RoomPage, ClosingStopsTheTurnButKeepsItsSettingUnlikeTheMainWindowsStop) {
  CVirtualHandler* page = Load();
  ASSERT_NE(page, nullptr);
  page->OnButtonClick(u"Clockwise");
  page->OnClose();
  EXPECT_EQ(room_->GetMode(), 0);
  EXPECT_EQ(room_->GetRotationTimer(), 0u);
  EXPECT_TRUE(Checked(u"Manual"));
  EXPECT_EQ(Setting(u"__Clockwise"), 1);
  page->Refresh();
  EXPECT_EQ(room_->GetMode(), 1);
  page->RefreshRoomPanel(1);
  EXPECT_EQ(room_->GetMode(), 0);
  EXPECT_EQ(Setting(u"__Clockwise"), 0);
  EXPECT_EQ(Setting(u"__Manual"), 1);
  page->Refresh();
  EXPECT_EQ(room_->GetMode(), 0);
  page->RefreshRoomPanel(1);  // not turning: nothing written
  EXPECT_TRUE(Events().empty());
}

TEST_F(RoomPage, StartUpWritesTheDefaultsOnlyWhenTheSwitchIsUnreadable) {
  ClearLog();
  CVirtualHandler::SyncOnStartup(1);
  EXPECT_TRUE(Events().empty());
  dc::SetValue(headphone_, u"Enable_SS_LFX", dc::Value::Failing(1168));
  ASSERT_TRUE(driver_->SelectEndpointByPanel(u"SpeakerVirtual"));
  CVirtualHandler::SyncOnStartup(7);
  std::vector<std::string> expected{"w Enable_SS_LFX=0"};
  for (int i = 0; i < 8; ++i) {
    expected.push_back("w " + Ascii(kSpeakerAngleKeys[i]) + "=" + std::to_string(kSpeakerFallbackDegrees[i]));
    expected.push_back("w " + Ascii(kSpeakerDistanceKeys[i]) + "=30");
  }
  EXPECT_EQ(Events(), expected);
  EXPECT_EQ(Device(headphone_, u"SS_RS_ANGLE"), 90);
  EXPECT_EQ(Device(speaker_, u"Enable_SS_LFX"), 1);
}

// The icons as drawn: each speaker's generated image where the room placed it, its
// disabled look while the room is off.
TEST_F(RoomPage, TheRoomDrawsItsSpeakersWhereItPlacedThem) {
  CVirtualHandler* page = Load();
  ASSERT_NE(page, nullptr);
  // An opaque pixel of a generated icon near its middle: its offset from the
  // centre and its colour.
  struct Probe {
    int dx = 0, dy = 0;
    uint32_t colour = 0;
  };
  auto probe = [](const char* file) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    const std::string path = std::string(VAREN_PANEL_PROGRAM) + "/Skin/Lumetra/VSRoom/" + file;
    Probe p;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return p;
    img.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> px(img.width * img.height);
    png_image_finish_read(&img, nullptr, px.data(), 0, nullptr);
    const int w = int(img.width), h = int(img.height);
    for (int r = 0; r < w / 2; ++r)
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
          if ((px[(h / 2 + dy) * w + w / 2 + dx] >> 24) == 0xFF) return Probe{dx, dy, px[(h / 2 + dy) * w + w / 2 + dx]};
    return p;
  };
  auto drawn = [&](int index, const Probe& p) {
    host_->Invalidate(TRUE);
    Pump();
    gt::LayeredImage image = gt::LayeredImageOf(host_->GetSafeHwnd());
    RECT r;
    room_->GetRectInRoot(&r);
    const POINT c = room_->GetSpeaker(index)->GetCenter();
    const int x = r.left + c.x + p.dx, y = r.top + c.y + p.dy;
    return image.valid && x >= 0 && y >= 0 && x < image.width && y < image.height ? image.pixels[y * image.width + x]
                                                                                 : 0u;
  };
  auto near = [](uint32_t a, uint32_t b) {
    for (int s = 0; s < 24; s += 8)
      if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > 12) return false;
    return true;
  };
  const Probe speaker = probe("Speaker.png"), woofer = probe("Woofer.png");
  ASSERT_NE(speaker.colour, 0u);
  ASSERT_FALSE(near(speaker.colour, woofer.colour));
  EXPECT_TRUE(near(drawn(1, speaker), speaker.colour)) << std::hex << drawn(1, speaker) << " " << speaker.colour;
  EXPECT_TRUE(near(drawn(7, woofer), woofer.colour)) << std::hex << drawn(7, woofer) << " " << woofer.colour;
  // Off, the room draws the grey, half-transparent disabled look there.
  page->OnButtonClick(u"BtnEnableSpeakerVirtual");
  const uint32_t off = drawn(1, speaker);
  EXPECT_FALSE(near(off, speaker.colour)) << std::hex << off;
  EXPECT_TRUE(near(off, (off & 0xFF) * 0x010101u)) << "grey: " << std::hex << off;
}

}  // namespace
