// The effect pages on our driver and the pages' test device: a control of a
// default-skin page, through the handler, the driver-access object, the configuration
// library's driver backend and the driver, to what the device holds or what reaches
// its render endpoint.
#include <gtest/gtest.h>

#include "DriverPageFixture.h"
#include "AGCHandler.h"
#include "EQHandler.h"
#include "EqualizerBandNames.h"
#include "SpeakerHWEQHandler.h"

namespace {

using namespace effect_pages;

// The band centres the page's sliders are named for.
constexpr double kCentreHz[10] = {30, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 16000};

class EndToEnd : public DriverPageFixture {};

// The equaliser runs in the engine's processing stage of the render stream that the
// backend drives from "Enable_EQ_GFX" and the ten bands. Each band is measured alone
// at its centre: the bands are octave-wide peaking filters, so a full row at a centre
// also carries its neighbours' skirts.
TEST_F(EndToEnd, TheEqualiserPageShapesWhatReachesTheDeviceAndOffIsBitExact) {
  auto* eq = LoadPage<CEQHandler>(u"SpeakerEQ");
  ASSERT_NE(eq, nullptr);
  eq->Refresh();
  ASSERT_EQ(eq->GetEnableFlag(), 0);
  std::array<double, 10> flat{};
  for (int b = 0; b < 10; ++b) flat[b] = ToneLevel(kCentreHz[b]);

  ASSERT_EQ(eq->OnButtonClick(u"BtnEnableEQ"), 1);
  EXPECT_EQ(eq->GetEnableFlag(), 1);
  // "BtnRock" writes the row; the driver side reads it back.
  eq->OnButtonClick(u"BtnRock");
  EXPECT_EQ(eq->GetCurrentPreset(), 5);
  eq->Refresh();
  EXPECT_EQ(eq->GetCurrentPreset(), 5);
  for (int b = 0; b < 10; ++b) EXPECT_FLOAT_EQ(eq->GetBandValue(b), kEqPresetTable[5][b]) << "band " << b;

  for (int b = 0; b < 10; ++b) {
    SCOPED_TRACE("band " + std::to_string(b));
    eq->SelectPreset(11);  // all bands 0
    eq->OnSliderChanged(kEqBandControls[b].slider, kEqPresetTable[5][b], 1);
    EXPECT_NEAR(ToneLevel(kCentreHz[b]) - flat[b], kEqPresetTable[5][b], 0.5);
  }

  // Off: what reaches the device is the engine's tone, sample for sample.
  eq->SelectPreset(5);
  ASSERT_EQ(eq->OnButtonClick(u"BtnEnableEQ"), 1);
  EXPECT_EQ(eq->GetEnableFlag(), 0);
  EndpointInfo* speaker = OfType(1);
  ASSERT_NE(speaker, nullptr) << "no speaker endpoint";
  bench_->ClearSink();
  ASSERT_TRUE(bench_->StartEngineTone(speaker->key.id, 997, 2000));
  bench_->RunFor(300);
  const auto samples = bench_->SinkSamples(0);
  bench_->StopEngineStreams();
  ASSERT_GT(samples.size(), 4800u);
  const std::uint32_t rate = 48000;
  auto tone = [&](std::uint64_t frame) {
    return std::int32_t(std::int16_t(std::lrint(2000 * std::sin(2 * M_PI * 997 * double(frame % rate) / rate))));
  };
  // The stream's first frames may be silence before the data starts.
  size_t first = 0;
  while (first < samples.size() && samples[first] == 0) ++first;
  ASSERT_LT(first + 1000, samples.size());
  std::uint64_t offset = 0;
  bool found = false;
  for (std::uint64_t k = 0; k < rate && !found; ++k) {
    found = true;
    for (size_t i = 0; i < 16 && found; ++i) found = samples[first + i] == tone(k + i);
    if (found) offset = k;
  }
  ASSERT_TRUE(found) << "the sink does not carry the tone unchanged: " << samples[first] << " " << samples[first + 1]
                     << " " << samples[first + 2];
  size_t differ = 0;
  for (size_t i = first; i < samples.size(); ++i) differ += samples[i] != tone(offset + (i - first));
  EXPECT_EQ(differ, 0u);
}

// The tone page's sliders reach the render feature unit's bass and treble controls
// (UAC 2.0: 1/4 dB steps, one byte), and the gain-control page's switch the
// microphone's AGC control.
TEST_F(EndToEnd, ToneSlidersAndTheGainSwitchReachTheFeatureUnits) {
  using namespace usbdevices::pagedevice;
  constexpr std::uint8_t kBass = 3, kTreble = 5, kAgc = 7;
  auto* tone = LoadPage<CSpeakerHWEQHandler>(u"SpeakerHWEQ");
  ASSERT_NE(tone, nullptr);
  const struct {
    const char16_t* slider;
    float dB;
    std::uint8_t control;
    std::uint8_t cur;
  } rows[] = {{u"BassLevel", 6.0f, kBass, 0x18}, {u"TrebleLevel", 6.0f, kTreble, 0x18},
              {u"BassLevel", -3.0f, kBass, 0xF4}, {u"TrebleLevel", -12.0f, kTreble, 0xD0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(Ascii(row.slider) + " " + std::to_string(row.dB));
    ClearLog();
    EXPECT_EQ(tone->OnSliderChanged(row.slider, row.dB, 1), 1);
    EXPECT_EQ(bench_->ControlValue(kRenderFeatureUnit, row.control, 0), std::vector<std::uint8_t>{row.cur});
    EXPECT_EQ(Log().back(), "n " + std::string(row.control == kBass ? "HWEQBassControl" : "HWEQTrebleControl") + " 0");
  }
  tone->Refresh();
  EXPECT_FLOAT_EQ(tone->GetBassLevel(), -3.0f);
  EXPECT_FLOAT_EQ(tone->GetTrebleLevel(), -12.0f);
  EXPECT_EQ(tone->PollState(), 0);

  auto* agc = LoadPage<CAGCHandler>(u"MicInAGC");
  ASSERT_NE(agc, nullptr);
  ASSERT_EQ(Ascii(driver_->GetCurrentEndpointName()), "MicIn");
  EXPECT_EQ(agc->GetAgc(), 0);
  EXPECT_EQ(agc->OnButtonClick(u"BtnEnableAGC"), 1);
  EXPECT_EQ(bench_->ControlValue(kMicFeatureUnit, kAgc, 0), std::vector<std::uint8_t>{1});
  EXPECT_EQ(agc->OnButtonClick(u"BtnEnableAGC"), 1);
  EXPECT_EQ(bench_->ControlValue(kMicFeatureUnit, kAgc, 0), std::vector<std::uint8_t>{0});
  EXPECT_EQ(agc->OnSliderChanged(u"AGC", 1.0f, 1), 1);
  EXPECT_EQ(bench_->ControlValue(kMicFeatureUnit, kAgc, 0), std::vector<std::uint8_t>{1});
}

class EndToEndHid : public DriverPageFixture {
 protected:
  bool WantsHid() const override { return true; }
};

// "BtnRock" pushes the equaliser to the device's HID function: its feature report 1
// holds the switch and the bands + 20.
TEST_F(EndToEndHid, APresetReachesTheDevicesEqualiserReport) {
  auto* eq = LoadPage<CEQHandler>(u"SpeakerEQ");
  ASSERT_NE(eq, nullptr);
  eq->Refresh();
  ASSERT_EQ(eq->OnButtonClick(u"BtnEnableEQ"), 1);
  eq->OnButtonClick(u"BtnRock");
  std::vector<std::uint8_t> report{1, 1};
  for (int b = 0; b < 10; ++b) report.push_back(static_cast<std::uint8_t>(kEqPresetTable[5][b] + 20));
  report.resize(17, 0);
  EXPECT_EQ(bench_->HidFeatureReport(1), report);
  const std::vector<std::string> log = Log();
  EXPECT_EQ(log.back(), "h HidLinkEqualizerStatus");
  // A band moved by hand: one more push with the new band.
  eq->OnSliderChanged(u"Hz30", -20.0f, 1);
  report[2] = 0;
  EXPECT_EQ(bench_->HidFeatureReport(1), report);
  // With the HID function open beside it, the engine's render stream still starts on
  // the audio function and the tone reaches the device.
  EXPECT_GT(ToneLevel(1000), 40.0) << "a tone of peak 2000 is about 63 dB";
}

}  // namespace
