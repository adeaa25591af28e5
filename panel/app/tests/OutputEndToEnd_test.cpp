// The sample-rate page and the test-sound player on our driver and the pages' test
// device: a choice on the page, through the handler, the driver-access object, the
// configuration library's driver backend and the driver, to the device's clock, its
// streaming interface and the engine's running stream; a test sound from the program
// folder to what reaches the device, and its end back through the library's notice
// as message 1134 to the player.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>

#include "DriverPageFixture.h"
#include "LumetraDlg.h"
#include "SamplingRateHandler.h"
#include "SettingHandler.h"
#include "SkinButton.h"
#include "SkinRadioButton.h"
#include "SoundPlayer.h"
#include "devcfglink/backend.h"
#include "hostos/wav_reader.h"

namespace {

using namespace effect_pages;

constexpr std::uint8_t kRenderInterface = 1;

class OutputEndToEnd : public DriverPageFixture {
 protected:
  void SetUp() override {
    DriverPageFixture::SetUp();
    speaker_ = OfType(1);
    ASSERT_NE(speaker_, nullptr);
  }
  bool Checked(const std::u16string& name) {
    auto* r = Ctl<CxSkinRadioButton>(name);
    return r != nullptr && r->GetCheck() != 0;
  }
  std::vector<int> VisibleRates() {
    std::vector<int> out;
    for (const auto& row : kSampleRateTable)
      if (auto* c = Ctl<CxSkinCtrl>(row.canvas); c && c->IsVisible()) out.push_back(row.rate);
    return out;
  }
  EndpointInfo* speaker_ = nullptr;
};

// The clock of the pages' device runs at 44.1 to 192 kHz: the page offers no more.
// "Hz96000" sets the clock and reopens the engine's stream at 96 kHz, which then runs
// without a glitch; "BitDepth24" selects the 24-bit alternate setting; a rate set
// behind the page's back is seen by the next poll and shown by the refresh after it.
TEST_F(OutputEndToEnd, ARateChoiceSetsTheClockAndReopensTheStream) {
  const int id = speaker_->key.id;
  ASSERT_TRUE(bench_->StartEngineTone(id, 997, 2000));
  bench_->RunFor(100);
  ASSERT_EQ(bench_->EngineStreamRate(id), 48000u);
  auto* page = LoadPage<CSamplingRateHandler>(u"SpeakerSamplingRate");
  ASSERT_NE(page, nullptr);
  page->Refresh();
  EXPECT_EQ(VisibleRates(), (std::vector<int>{44100, 48000, 88200, 96000, 176400, 192000}));
  EXPECT_TRUE(Checked(u"Hz48000"));
  EXPECT_TRUE(Checked(u"BitDepth16"));
  EXPECT_EQ(bench_->AlternateSetting(kRenderInterface), 5);  // 2 channels, 16 bits

  ClearLog();
  EXPECT_EQ(page->OnButtonClick(u"Hz96000"), 1);
  EXPECT_EQ(Log(), (std::vector<std::string>{"w DevSampleRateControl=96000", "n DevSampleRateControl 1",
                                             "n DevSampleRateControl 1", "n DTSInteractiveControl 1"}));
  EXPECT_EQ(bench_->ClockRate(), 96000u);
  EXPECT_EQ(bench_->EngineStreamRate(id), 96000u);
  EXPECT_TRUE(Checked(u"Hz96000"));
  EXPECT_TRUE(Ctl<CxSkinCtrl>(u"Diagram96000")->IsVisible());
  bench_->RunFor(100);
  bench_->ClearSink();
  bench_->RunFor(300);
  EXPECT_EQ(bench_->EngineStreamGlitches(id), 0u);
  const size_t frames = bench_->SinkSamples(0).size();
  EXPECT_NEAR(double(frames), 0.3 * 96000, 0.05 * 96000);

  EXPECT_EQ(page->OnButtonClick(u"BitDepth24"), 1);
  EXPECT_EQ(bench_->AlternateSetting(kRenderInterface), 6);  // 2 channels, 24 bits
  EXPECT_EQ(page->GetBitDepth(), 24);
  EXPECT_TRUE(Ctl<CxSkinCtrl>(u"Diagram24Bits")->IsVisible());
  bench_->RunFor(100);
  EXPECT_EQ(bench_->EngineStreamGlitches(id), 0u);
  EXPECT_EQ(page->PollState(), 0);

  // Another program sets 44.1 kHz through the library, which notices the change.
  std::uint8_t value[dc::kPropertyBufferBytes] = {};
  const std::int32_t rate = 44100;
  std::memcpy(value, &rate, 4);
  const dc::Key key{speaker_->key.id, speaker_->key.type, speaker_->key.flow, speaker_->key.state};
  ASSERT_EQ(bench_->backend()->Property(key, u"DevSampleRateControl", value, nullptr, true), 0);
  dc::Notify(0, 0);
  ASSERT_TRUE(dc::WaitDelivered());
  EXPECT_EQ(bench_->ClockRate(), 44100u);
  EXPECT_TRUE(Checked(u"Hz96000"));
  EXPECT_EQ(page->PollState(), 1);
  page->Refresh();
  EXPECT_TRUE(Checked(u"Hz44100"));
  EXPECT_FALSE(Checked(u"Hz96000"));
  EXPECT_EQ(page->PollState(), 0);
  bench_->StopEngineStreams();
}

// The main window as far as the test sound goes: the library's notices routed as the
// main dialog routes them, 1134 handed to the player.
CSoundPlayer* g_player = nullptr;
std::atomic<HWND> g_window{nullptr};

void RouteNotice(void*, void*, INT32 type, INT32 kind) {
  const DriverNoticePost post = RouteDriverNotice(type, kind, true);
  if (post.message != 0 && g_window.load() != nullptr) ::PostMessageW(g_window.load(), post.message, post.wParam, 0);
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kTestSoundEndedMessage) {
    if (g_player != nullptr) g_player->OnPlaybackEnded();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

class PlayerEndToEnd : public OutputEndToEnd, public ISoundPlayListener {
 protected:
  void SetUp() override {
    OutputEndToEnd::SetUp();
    if (HasFatalFailure()) return;
    // 7.1, so that every speaker position has its channel.
    const INT32 channels = 8;
    ASSERT_EQ(driver_->SetPropertyByType(1, u"DevChannelNumControl", &channels, 1, 2, nullptr, 0, 0), 0);
    driver_->SelectEndpointByPanel(u"SpeakerSetting");
    ASSERT_EQ(Ascii(driver_->GetCurrentEndpointName()), "Speaker");
    bench_->SetSoundResolver([](const std::u16string& path) {
      if (path.rfind(u"P:\\sound\\", 0) != 0) return std::string();
      std::string file = std::string(VAREN_PANEL_PROGRAM) + "/sound/";
      for (char16_t c : path.substr(9)) file += c == u'\\' ? '/' : static_cast<char>(c);
      return file;
    });
    WNDCLASSW wc{};
    wc.lpfnWndProc = MainWindowProc;
    wc.lpszClassName = u"OutputEndToEndMain";
    RegisterClassW(&wc);
    window_ = CreateWindowExW(0, u"OutputEndToEndMain", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    g_window = window_;
    player_ = std::make_unique<CSoundPlayer>();
    g_player = player_.get();
    player_->SetListener(this);
    driver_->RegisterCallback(&RouteNotice);
  }
  void TearDown() override {
    g_window = nullptr;
    if (bench_) bench_->StopEngineStreams();
    player_.reset();
    g_player = nullptr;
    if (window_ != nullptr) DestroyWindow(window_);
    OutputEndToEnd::TearDown();
  }
  void OnSoundStarted(int id) override { heard_.push_back("started " + std::to_string(id)); }
  void OnSoundEnded(int id) override { heard_.push_back("ended " + std::to_string(id)); }

  // Plays on until the listener has heard `count` reports (the streams serviced, the
  // library's notices delivered and the main window's messages taken).
  bool PlayUntilHeard(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int step = 0; heard_.size() < count && step < 1000; ++step) {
      if (std::chrono::steady_clock::now() > deadline) break;
      bench_->RunFor(10);
      dc::WaitDelivered();
      Pump();
    }
    return heard_.size() >= count;
  }
  static std::vector<std::int32_t> FileSamples(const char* file) {
    std::ifstream in(std::string(VAREN_PANEL_PROGRAM) + "/sound/" + file, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    hostos::WavSound wav;
    EXPECT_EQ(hostos::ReadWav(bytes, &wav), "");
    EXPECT_EQ(wav.rate, 48000u);
    return std::vector<std::int32_t>(wav.samples.begin(), wav.samples.end());
  }
  // Where the file's sound lies on the device's `channel`, sample for sample (-1: not
  // there). Its first and last 20 ms are left out: the bench's engine stream is
  // restarted for every test sound, and what a stream still held when it went never
  // reaches the device.
  long Find(const std::vector<std::int32_t>& sound, std::uint16_t channel) {
    constexpr size_t kEdge = 960;
    const std::vector<std::int32_t> sink = bench_->SinkSamples(channel);
    if (sound.size() < 4 * kEdge) return -1;
    const auto core = sound.begin() + kEdge, coreEnd = sound.end() - kEdge;
    const size_t length = size_t(coreEnd - core);
    for (size_t at = 0; at + length <= sink.size(); ++at) {
      if (sink[at] != *core || !std::equal(core, core + 32, sink.begin() + long(at))) continue;
      if (std::equal(core, coreEnd, sink.begin() + long(at))) return long(at) - long(kEdge);
    }
    return -1;
  }
  bool Silent(std::uint16_t channel) {
    for (std::int32_t v : bench_->SinkSamples(channel))
      if (v != 0) return false;
    return true;
  }

  HWND window_ = nullptr;
  std::unique_ptr<CSoundPlayer> player_;
  std::vector<std::string> heard_;
};

// Id 0 is "L-Front.wav" on the front-left channel, sample for sample, silence on the
// seven others; its end comes back as 1134 and the listener hears it.
TEST_F(PlayerEndToEnd, ASpeakerTestReachesItsChannelAndItsEndComesBack) {
  bench_->ClearSink();
  ASSERT_EQ(player_->PlaySound(0), 1);
  ASSERT_EQ(heard_, std::vector<std::string>{"started 0"});
  ASSERT_TRUE(PlayUntilHeard(2)) << "no end report";
  bench_->RunFor(50);
  EXPECT_EQ(heard_, (std::vector<std::string>{"started 0", "ended 0"}));
  EXPECT_EQ(player_->IsPlaying(), 0);
  EXPECT_GE(Find(FileSamples("L-Front.wav"), 0), 0);
  for (std::uint16_t c = 1; c < 8; ++c) EXPECT_TRUE(Silent(c)) << "channel " << c;
}

// A list plays its files in order, each on its speaker's channel, each started by
// the end report of the one before.
TEST_F(PlayerEndToEnd, AListPlaysItsFilesInOrder) {
  bench_->ClearSink();
  ASSERT_EQ(player_->PlayList({0, 4, 1}), 1);
  ASSERT_TRUE(PlayUntilHeard(6));
  bench_->RunFor(50);
  EXPECT_EQ(heard_, (std::vector<std::string>{"started 0", "ended 0", "started 4", "ended 4", "started 1", "ended 1"}));
  EXPECT_EQ(player_->IsPlaying(), 0);
  const long front = Find(FileSamples("L-Front.wav"), 0);
  const long centre = Find(FileSamples("Center.wav"), 2);
  const long right = Find(FileSamples("R-Front.wav"), 1);
  EXPECT_GE(front, 0);
  EXPECT_GT(centre, front);
  EXPECT_GT(right, centre);
}

// The speaker page at eight channels: "ImgRS" plays "R-Surround.wav" on channel 7
// alone, its picture lit while it plays and unlit at the end the library reports.
TEST_F(PlayerEndToEnd, ASpeakerPictureAtEightChannelsPlaysOnItsChannelOnly) {
  PageFixture::player_ = player_.get();
  auto* page = LoadPage<CSpeakerSettingHandler>(u"SpeakerSetting");
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->GetChannelCountField(), 8);
  auto* picture = Ctl<CxSkinButton>(u"ImgRS");
  ASSERT_NE(picture, nullptr);
  ASSERT_TRUE(picture->IsVisible());
  bench_->RunFor(600);  // past the test clicks' half second
  bench_->ClearSink();
  ASSERT_EQ(page->OnButtonClick(u"ImgRS"), 1);
  ASSERT_EQ(player_->IsPlaying(), 1);
  EXPECT_EQ(player_->GetCurrentId(), 7);
  EXPECT_EQ(picture->GetPowerState(), 1);
  bench_->RunFor(100);
  EXPECT_EQ(picture->GetPowerState(), 1) << "lit while it plays";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (player_->IsPlaying() && std::chrono::steady_clock::now() < deadline) {
    bench_->RunFor(10);
    dc::WaitDelivered();
    Pump();
  }
  ASSERT_EQ(player_->IsPlaying(), 0) << "no end report";
  bench_->RunFor(50);
  EXPECT_EQ(picture->GetPowerState(), 0);
  EXPECT_EQ(picture->IsClickArmed(), 1);
  EXPECT_GE(Find(FileSamples("R-Surround.wav"), 7), 0);
  for (std::uint16_t c = 0; c < 7; ++c) EXPECT_TRUE(Silent(c)) << "channel " << c;
  page->OnClose();
  PageFixture::player_ = nullptr;
}

}  // namespace
