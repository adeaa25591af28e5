// The sample-rate and setting pages on our driver and the UAC 2.0 reference device
// (the default device of the program): the speakers start at the format their wave
// pin opens with, the page shows every rate of the device's clock and every sample
// size of its render alternate settings, and each choice, clicked on the page, reaches
// the device: a rate its clock, a sample size and a channel count the alternate
// setting its render interface runs, with the engine's stream reopened at it and the
// tone arriving on every channel of the frames the sink takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <cstdlib>
#include <vector>

#include "DriverPageFixture.h"
#include "SamplingRateHandler.h"
#include "SettingHandler.h"
#include "SkinRadioButton.h"
#include "usbdevices/reference_devices.h"

namespace {

using namespace effect_pages;

std::u16string Ascii16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

constexpr int kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
constexpr int kDepths[] = {16, 24, 32};

// The reference device's render alternate settings: 8, 6 and 2 channels, each at 16,
// 24 and 32 bits, from alternate 1.
std::uint8_t RenderAlternate(int channels, int bits) {
  const int layout = channels == 8 ? 0 : channels == 6 ? 1 : 2;
  return static_cast<std::uint8_t>(1 + 3 * layout + (bits - 16) / 8);
}

class ReferenceFormatsEndToEnd : public DriverPageFixture {
 protected:
  hostos::DriverBench::Device BenchDevice() const override { return hostos::DriverBench::Device::Reference; }
  // The speakers keep the format their pin starts with.
  void DeviceReady() override {}

  void SetUp() override {
    DriverPageFixture::SetUp();
    if (HasFatalFailure()) return;
    speaker_ = OfType(1);
    ASSERT_NE(speaker_, nullptr);
  }
  void TearDown() override {
    if (bench_) bench_->StopEngineStreams();
    DriverPageFixture::TearDown();
  }
  bool Checked(const std::u16string& name) {
    auto* r = Ctl<CxSkinRadioButton>(name);
    return r != nullptr && r->GetCheck() != 0;
  }
  bool Shown(const std::u16string& name) {
    auto* c = Ctl<CxSkinCtrl>(name);
    return c != nullptr && c->IsVisible();
  }
  std::vector<int> VisibleRates() {
    std::vector<int> out;
    for (const auto& row : kSampleRateTable)
      if (Shown(row.canvas)) out.push_back(row.rate);
    return out;
  }
  // A tenth of a second played after the change has settled: every channel the sink
  // takes carries the tone, and the sink took the frames of `rate`.
  void ExpectToneOnEveryChannel(std::uint16_t channels, std::uint32_t rate) {
    bench_->RunFor(50);
    bench_->ClearSink();
    bench_->RunFor(100);
    EXPECT_EQ(bench_->EngineStreamGlitches(speaker_->key.id), 0u);
    for (std::uint16_t c = 0; c < channels; ++c) {
      const auto samples = bench_->SinkSamples(c);
      EXPECT_NEAR(double(samples.size()), 0.1 * rate, 0.03 * rate) << "channel " << c;
      std::int64_t peak = 0;
      for (auto v : samples) peak = std::max<std::int64_t>(peak, std::llabs(v));
      EXPECT_GT(peak, 0) << "channel " << c;
    }
  }

  EndpointInfo* speaker_ = nullptr;
};

// The pin's default format (eight channels at the highest rate and sample size) is the
// page's start; each rate button sets the clock and reopens the running stream at that
// rate; each sample size button selects the eight-channel alternate setting of that
// size, the stream reopened on it.
TEST_F(ReferenceFormatsEndToEnd, EveryRateAndSampleSizeReachesTheDevice) {
  EXPECT_EQ(Held(u"DevChannelNumControl"), 8);
  EXPECT_EQ(Held(u"DevSampleRateControl"), 192000);
  const int id = speaker_->key.id;
  ASSERT_TRUE(bench_->StartEngineTone(id, 997, 2000));
  bench_->RunFor(100);
  EXPECT_EQ(bench_->EngineStreamRate(id), 192000u);
  EXPECT_EQ(bench_->ClockRate(), 192000u);
  auto* page = LoadPage<CSamplingRateHandler>(u"SpeakerSamplingRate");
  ASSERT_NE(page, nullptr);
  page->Refresh();
  EXPECT_EQ(VisibleRates(), std::vector<int>(std::begin(kRates), std::end(kRates)));
  EXPECT_TRUE(Checked(u"Hz192000"));
  for (int bits : kDepths) EXPECT_TRUE(Shown(u"Canvas" + Ascii16(std::to_string(bits)))) << bits << " bits";
  const int startBits = page->GetBitDepth();
  EXPECT_EQ(startBits, 32);
  EXPECT_TRUE(Checked(u"BitDepth32"));
  EXPECT_EQ(bench_->AlternateSetting(usbdevices::uac2device::kRenderInterface), RenderAlternate(8, 32));

  for (int rate : kRates) {
    SCOPED_TRACE(rate);
    const std::u16string button = u"Hz" + Ascii16(std::to_string(rate));
    EXPECT_EQ(page->OnButtonClick(button), 1);
    EXPECT_EQ(bench_->ClockRate(), std::uint32_t(rate));
    EXPECT_EQ(bench_->EngineStreamRate(id), std::uint32_t(rate));
    EXPECT_TRUE(Checked(button));
    ExpectToneOnEveryChannel(8, rate);
  }
  for (int bits : kDepths) {
    SCOPED_TRACE(bits);
    const std::u16string button = u"BitDepth" + Ascii16(std::to_string(bits));
    EXPECT_EQ(page->OnButtonClick(button), 1);
    EXPECT_EQ(page->GetBitDepth(), bits);
    EXPECT_EQ(bench_->AlternateSetting(usbdevices::uac2device::kRenderInterface), RenderAlternate(8, bits));
    EXPECT_TRUE(Shown(u"Diagram" + Ascii16(std::to_string(bits)) + u"Bits"));
    ExpectToneOnEveryChannel(8, 192000);
  }
  EXPECT_EQ(page->PollState(), 0);
}

// "Channels6" on the setting page: the render interface runs the six-channel alternate
// setting of the stream's sample size and the sink takes six-channel frames, each
// channel carrying the tone; "Channels2" and "Channels8" likewise.
TEST_F(ReferenceFormatsEndToEnd, TheSettingPagesChannelCountsOpenTheirFramesAtTheSink) {
  const int id = speaker_->key.id;
  std::uint32_t format[3] = {48000, 24, 8};
  ASSERT_EQ(driver_->SetPropertyOf(speaker_, u"DevFormatControl", format, 4, sizeof format, nullptr, 0, 0), 0);
  ASSERT_TRUE(bench_->StartEngineTone(id, 997, 2000));
  bench_->RunFor(100);
  auto* page = LoadPage<CSpeakerSettingHandler>(u"SpeakerSetting");
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->GetChannelCountField(), 8);
  for (const char16_t* radio : {u"Channels2", u"Channels6", u"Channels8"}) EXPECT_TRUE(Shown(radio)) << Ascii(radio);

  for (int channels : {6, 2, 8}) {
    SCOPED_TRACE(channels);
    const std::u16string radio = u"Channels" + Ascii16(std::to_string(channels));
    EXPECT_EQ(page->OnButtonClick(radio), 1);
    EXPECT_EQ(Held(u"DevChannelNumControl"), channels);
    EXPECT_EQ(bench_->AlternateSetting(usbdevices::uac2device::kRenderInterface), RenderAlternate(channels, 24));
    ExpectToneOnEveryChannel(std::uint16_t(channels), 48000);
    EXPECT_TRUE(bench_->SinkSamples(std::uint16_t(channels)).empty()) << "the frames hold " << channels << " channels";
  }
  EXPECT_EQ(page->PollState(), 0);
}

}  // namespace
