// The speaker setting page on our driver and the pages' test device: a channel-count
// choice on the page, through the handler, the driver-access object, the
// configuration library's driver backend and the driver, to the device's render
// interface and the frames that reach it; the output terminal chosen on the page to
// the device's terminal, the endpoint coming back as a headphone and the main
// dialog's arrival handling after it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DriverPageFixture.h"
#include "LumetraDlg.h"
#include "MainHandler.h"
#include "SettingHandler.h"
#include "SkinComboBox.h"
#include "SkinRadioButton.h"
#include "usbdevices/page_device.h"

namespace {

using namespace effect_pages;

constexpr std::uint8_t kSettingRenderInterface = 1;

class SettingEndToEnd : public DriverPageFixture {
 protected:
  // Runs `fn` here while another thread moves the clock whenever something waits on it.
  template <class Fn>
  void WhileTheClockRuns(Fn fn) {
    std::atomic<bool> done{false};
    std::thread clock([&] {
      while (!done) {
        if (clk::PendingTimers() > 0) clk::Advance(10 * clk::kMillisecond);
        else platform::testing::LetOthersRun();
      }
    });
    fn();
    done = true;
    clock.join();
  }
};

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

// "HeadPhone" in the output-terminal box: the page writes the headphone type, the
// driver sets its output-pin-type node and the device's terminal, and the flag is
// set; the endpoint list then has the headphone in the speaker's place, and the main
// dialog's arrival handling clears the flag and shows that endpoint's last page.
TEST_F(SettingEndToEnd, HeadPhoneAsTheOutputTerminalReturnsTheEndpointAsAHeadphone) {
  constexpr std::uint16_t kSpeakerType = 0x0301, kHeadphonesType = 0x0302;
  ASSERT_EQ(bench_->TerminalType(usbdevices::pagedevice::kSpeakerTerminal), kSpeakerType);
  OutputTerminalSwitchFlag().store(0);
  auto* page = LoadPage<CSpeakerSettingHandler>(u"SpeakerSetting");
  ASSERT_NE(page, nullptr);
  auto* box = Ctl<CxSkinComboBox>(u"OutputTerminalTypeControl");
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->GetCount(), 2) << "the terminal switches between speaker and headphones";
  EXPECT_EQ(box->GetItemName(box->GetCurSel()), u"Speaker");
  ASSERT_EQ(box->GetItemName(1), u"HeadPhone");

  ClearLog();
  EXPECT_EQ(page->OnComboBoxSelect(u"OutputTerminalTypeControl", 1), 1);
  EXPECT_EQ(Log(), std::vector<std::string>{"w OutputTerminalTypeControl=2"});
  EXPECT_EQ(bench_->TerminalType(usbdevices::pagedevice::kSpeakerTerminal), kHeadphonesType);
  EXPECT_EQ(OutputTerminalSwitchFlag().load(), 1);

  // The main dialog with its main window over this device. Its start and its
  // arrival handling wait on the clock, which another thread moves meanwhile.
  settings_->m_welcomeMsg = 0;
  auto dialog = std::make_unique<CLumetraDlg>();
  app_->SetMainWindow(dialog.get());
  CMainHandler* main = nullptr;
  WhileTheClockRuns([&] {
    ASSERT_TRUE(dialog->Create(102, nullptr));
    Pump();
    main = dynamic_cast<CMainHandler*>(dialog->GetHandler());
    ASSERT_NE(main, nullptr);
    dialog->OnDeviceArrival();
    Pump();
  });
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(OutputTerminalSwitchFlag().load(), 0);
  EndpointInfo* headphone = OfType(7);
  ASSERT_NE(headphone, nullptr);
  EXPECT_EQ(headphone->key.state, 1);
  EndpointInfo* speaker = OfType(1);
  if (speaker != nullptr) {
    EXPECT_NE(speaker->key.state, 1) << "the speaker's pin is unplugged now";
  }
  EXPECT_EQ(Ascii(driver_->GetPrimaryPlaybackName()), "HeadPhone");
  auto* shown = dynamic_cast<CxSkinCtrl*>(main->GetShownPanelElement());
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(Ascii(shown->GetName()), "HeadPhoneVol");
  WhileTheClockRuns([&] {
    dialog->DestroyWindow();
    Pump();
    dialog.reset();  // its HID link closes on the clock
  });
  app_->SetMainWindow(nullptr);
}

}  // namespace
