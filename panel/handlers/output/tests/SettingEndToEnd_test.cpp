// The speaker setting page on our driver and the pages' test device: a channel-count
// choice on the page, through the handler, the driver-access object, the
// configuration library's driver backend and the driver, to the device's render
// interface and the frames that reach it.
#include <gtest/gtest.h>

#include "DriverPageFixture.h"
#include "SettingHandler.h"
#include "SkinRadioButton.h"

namespace {

using namespace effect_pages;

constexpr std::uint8_t kSettingRenderInterface = 1;

class SettingEndToEnd : public DriverPageFixture {};

// "Channels6" makes the backend reopen the engine's running stream at six channels:
// the render interface runs its 6-channel, 16-bit alternate setting and the tone
// reaches all six channels at the sink; "Channels2" goes back.
TEST_F(SettingEndToEnd, SixChannelsReachTheDeviceRenderInterface) {
  EndpointInfo* speaker = OfType(1);
  ASSERT_NE(speaker, nullptr);
  const int id = speaker->key.id;
  ASSERT_TRUE(bench_->StartEngineTone(id, 997, 2000));
  bench_->RunFor(100);
  ASSERT_EQ(bench_->AlternateSetting(kSettingRenderInterface), 5);  // 2 channels, 16 bits
  auto* page = LoadPage<CSpeakerSettingHandler>(u"SpeakerSetting");
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->GetChannelCountField(), 2);
  auto* six = Ctl<CxSkinRadioButton>(u"Channels6");
  ASSERT_NE(six, nullptr);
  EXPECT_TRUE(six->IsVisible()) << "the device plays up to eight channels";

  ClearLog();
  EXPECT_EQ(page->OnButtonClick(u"Channels6"), 1);
  EXPECT_EQ(Log(), (std::vector<std::string>{"w DevChannelNumControl=6", "n DevChannelNumControl 1"}));
  EXPECT_EQ(bench_->AlternateSetting(kSettingRenderInterface), 3);  // 6 channels, 16 bits
  bench_->RunFor(100);
  bench_->ClearSink();
  bench_->RunFor(300);
  EXPECT_EQ(bench_->EngineStreamGlitches(id), 0u);
  for (std::uint16_t channel = 0; channel < 6; ++channel) {
    const auto samples = bench_->SinkSamples(channel);
    EXPECT_NEAR(double(samples.size()), 0.3 * 48000, 0.05 * 48000) << channel;
    std::int64_t peak = 0;
    for (auto v : samples) peak = std::max<std::int64_t>(peak, v < 0 ? -std::int64_t(v) : v);
    EXPECT_GT(peak, 1000) << channel;
  }
  EXPECT_TRUE(Ctl<CxSkinCtrl>(u"ImgCenter")->IsVisible());
  EXPECT_FALSE(Ctl<CxSkinCtrl>(u"ImgLS")->IsVisible());
  EXPECT_EQ(page->PollState(), 0);

  EXPECT_EQ(page->OnButtonClick(u"Channels2"), 1);
  EXPECT_EQ(bench_->AlternateSetting(kSettingRenderInterface), 5);
  bench_->StopEngineStreams();
}

}  // namespace
