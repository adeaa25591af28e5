// The Zorv surround pages on our driver and the Rowan device, whose hardware
// abstraction carries the surround-headphone effect (the driver gives its headphone
// terminal the speaker type, so the panel sees a speaker endpoint and its pages): the
// headphone page, shown by the main window's handler as the endpoint's surround page
// when the device offers no speaker page, switches the driver's effect
// node through the configuration library's driver backend, and what reaches the
// device's render sink is wet, then bit-exact dry again after the off-fade; the room
// size and the mode are the node's parameters; the speaker page's switch (speaker
// target) leaves the node off; a page closed during its speaker test hears nothing
// more.
#include <gtest/gtest.h>

#include "DriverPageFixture.h"
#include "MainHandler.h"
#include "MainHandlerOnHost.h"
#include "SkinButton.h"
#include "SkinRadioButton.h"
#include "SoundPlayer.h"
#include "ZorvSurroundHeadPhoneHandler.h"
#include "ZorvSurroundSpeakersHandler.h"

namespace {

using namespace effect_pages;

// A switch reaches the sink within the transfers in flight (at most 100 ms), then
// fades over 2 × 96 frames.
constexpr size_t kSettled = 48000 / 10 + 2 * 96;

class SurroundEndToEnd : public DriverPageFixture {
 protected:
  hostos::DriverBench::Device BenchDevice() const override { return hostos::DriverBench::Device::Rowan; }
  // The Zorv headphone surround page.
  std::u16string SupportFeature() const override { return u"32,0,0,0,0,0,0"; }

  void SetUp() override {
    DriverPageFixture::SetUp();
    if (HasFatalFailure()) return;
    bench_->SetSoundResolver([](const std::u16string& path) {
      if (path.rfind(u"P:\\sound\\", 0) != 0) return std::string();
      std::string file = std::string(VAREN_PANEL_PROGRAM) + "/sound/";
      for (char16_t c : path.substr(9)) file += c == u'\\' ? '/' : static_cast<char>(c);
      return file;
    });
    main_ = app_test::PutMainHandlerOn(host_.get());
    for (int i = 0; i < driver_->GetEndpointCount(); ++i)
      if (driver_->Endpoint(i)->key.flow == 0) output_ = driver_->Endpoint(i);
    ASSERT_NE(output_, nullptr);
  }
  void TearDown() override {
    if (bench_) bench_->StopEngineStreams();
    DriverPageFixture::TearDown();
  }

  template <class Handler>
  Handler* Shown() {
    page_ = main_->GetShownPanelElement();
    auto* handler = dynamic_cast<Handler*>(main_->GetShownPanelHandler());
    if (handler != nullptr) RunWithClock([&] { handler->Refresh(); });
    return handler;
  }
  template <class Page>
  int Click(Page* page, const char16_t* name) {
    int result = 0;
    RunWithClock([&] { result = page->OnButtonClick(name); });
    return result;
  }

  // Three seconds of a 1 kHz tone on all eight channels of the endpoint's stream,
  // what reached the sink's first channel from its start; `at` runs at 1 s and 2 s.
  std::vector<std::int32_t> Render(const std::function<void(int second)>& at = {}) {
    bench_->ClearSink();
    EXPECT_TRUE(bench_->StartEngineTone(output_->key.id, 1000, 2000));
    for (int second = 0; second < 3; ++second) {
      if (second > 0 && at) at(second);
      bench_->RunFor(1000);
    }
    bench_->StopEngineStreams();
    return bench_->SinkSamples(0);
  }
  static size_t Differing(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b, size_t from,
                          size_t to) {
    size_t n = 0;
    for (size_t k = from; k < to && k < a.size() && k < b.size(); ++k) n += a[k] != b[k];
    return n;
  }

  CMainHandler* main_ = nullptr;
  EndpointInfo* output_ = nullptr;
};

TEST_F(SurroundEndToEnd, TheHeadphonePageSwitchesTheDriversEffectAndItsParameters) {
  const int type = output_->key.type;
  ASSERT_EQ(type, 1) << "the Rowan device's terminal has the speaker type";
  ASSERT_EQ(bench_->SurroundEnable(output_->key.id), 0);
  // The engine plays eight channels, which the driver folds to the device's two.
  INT32 eight = 8;
  ASSERT_EQ(driver_->SetProperty(u"DevChannelNumControl", &eight, 1, 4, nullptr, 0, 0), 0);

  main_->ShowEndpointSurroundPanel(type);
  EXPECT_EQ(Ascii(main_->GetContentPanelName()), "SpeakerZorvSurroundHeadPhone");
  auto* page = Shown<CSpeakerZorvSurroundHeadPhoneHandler>();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(Ctl<CxSkinButton>(u"BtnEnableZorvSurroundHeadPhone")->GetPowerState(), 0);

  const std::vector<std::int32_t> dry = Render();
  ASSERT_GE(dry.size(), 48000u * 29 / 10);
  EXPECT_EQ(Click(page, u"BtnEnableZorvSurroundHeadPhone"), 1);
  EXPECT_EQ(bench_->SurroundEnable(output_->key.id), 1);
  EXPECT_EQ(Ctl<CxSkinButton>(u"BtnEnableZorvSurroundHeadPhone")->GetPowerState(), 1);
  const std::vector<std::int32_t> wet = Render();
  EXPECT_GT(Differing(dry, wet, 1000, 48000 * 2), 48000u) << "wet differs from dry";

  // Switched off at 2 s while the stream plays: wet before, bit-exact dry after the fade.
  // The click's driver calls complete on the clock, which the stream's packets share,
  // so the stream plays on while the click is on its way (longer on a loaded machine):
  // the fade is counted from what had reached the sink when the click returned.
  size_t switchedAt = 0;
  const std::vector<std::int32_t> both = Render([&](int second) {
    if (second != 2) return;
    Click(page, u"BtnEnableZorvSurroundHeadPhone");
    switchedAt = bench_->SinkSamples(0).size();
  });
  EXPECT_EQ(bench_->SurroundEnable(output_->key.id), 0);
  ASSERT_GE(both.size(), 48000u * 29 / 10);
  EXPECT_EQ(Differing(both, wet, 1000, 48000 * 2), 0u) << "wet until the switch";
  size_t lastWet = 0;
  for (size_t k = 0; k < both.size() && k < dry.size(); ++k)
    if (both[k] != dry[k]) lastWet = k;
  EXPECT_GE(lastWet, 48000u * 2) << "wet until the switch";
  EXPECT_LT(lastWet, switchedAt + kSettled) << "bit-exact dry after the off-fade";
  EXPECT_GT(both.size() - lastWet, 48000u / 2) << "half a second of dry";

  EXPECT_EQ(Click(page, u"RoomSizeS"), 1);
  EXPECT_EQ(Click(page, u"BtnZorvMovie"), 0);
  EXPECT_EQ(bench_->SurroundParams(output_->key.id), (std::vector<long>{2, 1}));
  RunWithClock([&] { page->Refresh(); });
  EXPECT_EQ(Ctl<CxSkinRadioButton>(u"RoomSizeS")->GetCheck(), 1);
  EXPECT_EQ(Ctl<CxSkinRadioButton>(u"BtnZorvMovie")->GetCheck(), 1);
}

// Both Zorv surround pages offered: the endpoint's surround page is the speaker page.
class BothSurroundPagesEndToEnd : public SurroundEndToEnd {
 protected:
  std::u16string SupportFeature() const override { return u"96,0,0,0,0,0,0"; }
};

TEST_F(BothSurroundPagesEndToEnd, TheSpeakerPagesSwitchLeavesTheHeadphoneEffectOff) {
  main_->ShowEndpointSurroundPanel(output_->key.type);
  EXPECT_EQ(Ascii(main_->GetContentPanelName()), "SpeakerZorvSurroundSpeakers");
  auto* page = Shown<CSpeakerZorvSurroundSpeakersHandler>();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(Click(page, u"BtnEnableZorvSurroundSpeakers"), 1);
  EXPECT_EQ(page->GetSwitchFlag(), 1);
  EXPECT_EQ(bench_->SurroundEnable(output_->key.id), 0) << "the target is the speakers";
  // The headphone page shows the virtualiser off for headphones; its switch takes it over.
  main_->ShowContentPanel(u"SpeakerZorvSurroundHeadPhone", 0);
  auto* headphone = Shown<CSpeakerZorvSurroundHeadPhoneHandler>();
  ASSERT_NE(headphone, nullptr);
  EXPECT_EQ(headphone->GetSwitchFlag(), 0);
  EXPECT_EQ(Click(headphone, u"BtnEnableZorvSurroundHeadPhone"), 1);
  EXPECT_EQ(bench_->SurroundEnable(output_->key.id), 1);
}

TEST_F(SurroundEndToEnd, APageClosedDuringItsSpeakerTestHearsNothingMore) {
  INT32 eight = 8;  // every speaker position has its channel
  ASSERT_EQ(driver_->SetPropertyByType(1, u"DevChannelNumControl", &eight, 1, 2, nullptr, 0, 0), 0);
  main_->ShowContentPanel(u"SpeakerZorvSurroundHeadPhone", 0);
  auto* page = Shown<CSpeakerZorvSurroundHeadPhoneHandler>();
  ASSERT_NE(page, nullptr);
  CSoundPlayer* player = main_->GetTestSoundPlayer();
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(Click(page, u"BtnSpeakerTest"), 1);
  ASSERT_EQ(player->IsPlaying(), 1);
  EXPECT_EQ(player->GetListener(), static_cast<ISoundPlayListener*>(page));
  bench_->RunFor(100);
  // Another page: the shown one is closed (its test stopped) and destroyed.
  RunWithClock([&] { main_->ShowContentPanel(u"SpeakerVol", 0); });
  EXPECT_EQ(player->GetListener(), nullptr);
  EXPECT_EQ(player->IsPlaying(), 0);
  // A late end report reaches no page.
  RunWithClock([&] { player->OnPlaybackEnded(); });
  EXPECT_EQ(player->GetListener(), nullptr);
}

}  // namespace
