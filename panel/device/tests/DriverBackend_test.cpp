// The driver-access object on the configuration library's driver backend: the panel's
// own calls, through the library it loads, reach our driver running on the simulated
// UAC 2.0 device, and the device shows what the panel asked.
#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DriverFixture.h"
#include "devcfglink/backend.h"
#include "hidcfglink/backend.h"
#include "hostos/driver_bench.h"
#include "hostos/processing_stage.h"
#include "usbdevices/birch_device.h"
#include "usbdevices/family_devices.h"
#include "usbdevices/reference_devices.h"
#include "platform/clock.h"

extern "C" INT32 HidLinkInit(HWND window, UINT16 vid, UINT16 pid);
extern "C" INT32 HidLinkSetLEDConfiguration(INT32 mode, INT32 size, INT32 period);
extern "C" INT32 HidLinkSetLEDColorArray(INT32 count, const UINT8* r, const UINT8* g, const UINT8* b, INT32 flag);
extern "C" INT32 HidLinkLEDSaveToFlash();
extern "C" INT32 HidLinkClose();
extern "C" INT32 HidLinkEqualizerStatus(UINT32 d, INT32* e, INT32* b1, INT32* b2, INT32* b3, INT32* b4, INT32* b5,
                                        INT32* b6, INT32* b7, INT32* b8, INT32* b9, INT32* b10);

namespace device_test {
namespace {

constexpr std::uint8_t kMute = 1, kVolume = 2;
constexpr std::int32_t kNotFound = 1168, kNotSupported = 50;

std::mutex g_mu;
std::vector<std::pair<int, int>> g_notices;
void OnNotice(void*, void*, INT32 type, INT32 kind) {
  std::lock_guard lk(g_mu);
  g_notices.emplace_back(type, kind);
}
std::vector<std::pair<int, int>> Notices() {
  std::lock_guard lk(g_mu);
  return g_notices;
}

class DriverBackendTest : public DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    {
      std::lock_guard lk(g_mu);
      g_notices.clear();
    }
    scratch_.Write("system/.keep", "");
    bench_ = MakeBench(scratch_ / "system");
    ASSERT_TRUE(bench_->Started()) << bench_->Problem();
    MakeAndRefresh();
    ASSERT_EQ(driver_->RegisterCallback(OnNotice), 0);
  }
  void TearDown() override {
    if (driver_ != nullptr) driver_->Release();
    driver_ = nullptr;
    if (bench_) {
      bench_.reset();
    }
    DriverFixture::TearDown();
  }
  virtual hostos::DriverBench::Device Device() const { return hostos::DriverBench::Device::Reference; }
  virtual std::unique_ptr<hostos::DriverBench> MakeBench(const std::string& systemRoot) {
    return std::make_unique<hostos::DriverBench>(systemRoot, Device());
  }
  EndpointInfo* OfType(int type) {
    for (int i = 0; i < driver_->GetEndpointCount(); ++i)
      if (driver_->Endpoint(i)->key.type == type) return driver_->Endpoint(i);
    return nullptr;
  }
  int SetFloat(EndpointInfo* e, const char16_t* name, float v, INT32 channel) {
    return driver_->SetPropertyOf(e, name, &v, 2, 4, &channel, 0, 4);
  }
  int GetFloat(EndpointInfo* e, const char16_t* name, float* v, INT32 channel) {
    void* out = v;
    void* aux = &channel;
    return driver_->GetPropertyOf(e, name, &out, 2, 4, &aux, 0, 4, 1, 0);
  }
  static std::int16_t Level(const std::vector<std::uint8_t>& cur) {
    return cur.size() >= 2 ? std::int16_t(cur[0] | (cur[1] << 8)) : 0;
  }
  // Runs `fn` on a thread of its own, moving the virtual clock until it returns (its
  // sleeps follow the clock). The clock moves no faster than real time, so that a slow
  // thread does not see seconds pass and the driver's idle timer suspend the device.
  template <class Fn>
  void RunWithClock(Fn fn) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      fn();
      done = true;
    });
    while (!done) {
      platform::clock::Advance(platform::clock::kMillisecond);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    t.join();
  }
  // Waits for `n` notices, moving the virtual clock (the device's interrupt transfers
  // run on it), with a deadline in real time.
  bool WaitNotices(std::size_t n) {
    for (int i = 0; i < 5000; ++i) {
      if (Notices().size() >= n) return true;
      bench_->RunFor(10);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  std::unique_ptr<hostos::DriverBench> bench_;
};

// The endpoints are the topology's connector pins, typed by their category; the
// device id carries the device's own vendor and product ids.
TEST_F(DriverBackendTest, EndpointsComeFromTheTopologysConnectorPins) {
  ASSERT_EQ(driver_->GetEndpointCount(), 2);
  EndpointInfo* speaker = OfType(1);
  EndpointInfo* lineIn = OfType(3);
  ASSERT_NE(speaker, nullptr);
  ASSERT_NE(lineIn, nullptr);
  EXPECT_EQ(speaker->key.flow, 0);
  EXPECT_EQ(lineIn->key.flow, 1);
  EXPECT_EQ(speaker->key.state, 1);
  EXPECT_EQ(speaker->deviceId.substr(0, 22), u"usb\\vid_1209&pid_a702\\");
}

// One row per route: what the panel writes, the KS request it becomes, and what the
// device then holds.
TEST_F(DriverBackendTest, RouteTableReachesTheDevice) {
  EndpointInfo* speaker = OfType(1);
  ASSERT_NE(speaker, nullptr);
  // Volume scalar 0.37 on channel 1: that channel's level, linear in dB over the
  // node's range, and the other channels untouched.
  const auto before2 = bench_->ControlValue(hostos::DriverBench::kRenderFeatureUnit, kVolume, 3);
  ASSERT_EQ(SetFloat(speaker, u"VolumeScalarControl", 0.37f, 1), 0);
  const std::int16_t level = Level(bench_->ControlValue(hostos::DriverBench::kRenderFeatureUnit, kVolume, 2));
  float back = -1;
  ASSERT_EQ(GetFloat(speaker, u"VolumeScalarControl", &back, 1), 0);
  EXPECT_NEAR(back, 0.37f, 0.01f);
  float dB = 0;
  ASSERT_EQ(GetFloat(speaker, u"VolumeControl", &dB, 1), 0);
  EXPECT_NEAR(dB, level / 256.0, 1.0 / 256) << "the device's SET_CUR of channel 1 is the level read back";
  EXPECT_EQ(bench_->ControlValue(hostos::DriverBench::kRenderFeatureUnit, kVolume, 3), before2);
  // A channel the node does not have.
  EXPECT_EQ(SetFloat(speaker, u"VolumeScalarControl", 0.5f, 8), 87);
  // Mute: the master channel's SET_CUR.
  ASSERT_EQ(SetInt(speaker, u"MuteControl", 1), 0);
  EXPECT_EQ(bench_->ControlValue(hostos::DriverBench::kRenderFeatureUnit, kMute, 0), (std::vector<std::uint8_t>{1}));
  INT32 muted = 0;
  ASSERT_EQ(GetInt(speaker, u"MuteControl", &muted), 0);
  EXPECT_EQ(muted, 1);
  // A name nobody routes is refused as the library refuses it.
  INT32 v = 0;
  EXPECT_EQ(GetInt(speaker, u"NoSuchControl", &v), kNotFound);
  EXPECT_EQ(SetInt(speaker, u"NoSuchControl", 1), kNotFound);
}

// The reference device's speaker feature unit has bass and treble on its master
// channel: the speakers offer the hardware tone page (both tone controls read), and a
// set reaches the unit as its 1/4 dB CUR, the read-back the level set. The line in has
// no tone controls and no such page.
TEST_F(DriverBackendTest, TheSpeakersToneControlsOfferTheirPageAndReachTheDevice) {
  EndpointInfo* speaker = OfType(1);
  EndpointInfo* lineIn = OfType(3);
  ASSERT_NE(speaker, nullptr);
  ASSERT_NE(lineIn, nullptr);
  EXPECT_EQ(speaker->hwEq, 1);
  EXPECT_EQ(lineIn->hwEq, 0);
  constexpr std::uint8_t kBass = 3, kTreble = 5;
  const struct {
    const char16_t* name;
    float dB;
    std::uint8_t control;
    std::vector<std::uint8_t> cur;
  } rows[] = {{u"HWEQBassControl", 6.0f, kBass, {0x18}},
              {u"HWEQTrebleControl", -3.5f, kTreble, {0xF2}},
              {u"HWEQBassControl", -12.0f, kBass, {0xD0}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.dB);
    ASSERT_EQ(SetFloat(speaker, row.name, row.dB, 0), 0);
    EXPECT_EQ(bench_->ControlValue(hostos::DriverBench::kRenderFeatureUnit, row.control, 0), row.cur);
    float back = 0;
    ASSERT_EQ(GetFloat(speaker, row.name, &back, 0), 0);
    EXPECT_FLOAT_EQ(back, row.dB);
  }
}

// "IsSupportFormat" intersects the endpoint's wave pin: the reference device offers
// 2, 6 and 8 channels at 44.1 to 192 kHz, 16, 24 and 32 bits.
TEST_F(DriverBackendTest, SupportedFormatsAreThePinsIntersection) {
  EndpointInfo* speaker = OfType(1);
  ASSERT_NE(speaker, nullptr);
  struct Case {
    FormatQuery query;
    INT32 playable;
  } cases[] = {
      {{8, 16, 48000}, 1}, {{8, 24, 96000}, 1}, {{6, 16, 44100}, 1}, {{2, 24, 96000}, 1},
      {{8, 16, 192000}, 1}, {{8, 32, 48000}, 1}, {{2, 32, 176400}, 1}, {{6, 24, 88200}, 1},
      {{8, 16, 22050}, 0}, {{3, 16, 48000}, 0}, {{8, 20, 48000}, 0}, {{2, 16, 384000}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query.sampleRate);
    INT32 playable = -1;
    void* out = &playable;
    FormatQuery q = c.query;
    void* aux = &q;
    ASSERT_EQ(driver_->GetPropertyOf(speaker, u"IsSupportFormat", &out, 1, 4, &aux, 4, sizeof q, 0, 0), 0);
    EXPECT_EQ(playable, c.playable);
  }
}

// The device format starts as the wave pin's default (what a stream that asks for any
// format opens with: 8 channels, 192 kHz, 32 bits on the reference device). 48 kHz sets
// the clock and reopens the engine's stream at 48 kHz; a rate the pin does not offer
// fails and changes nothing.
TEST_F(DriverBackendTest, DeviceRateReopensTheEnginesStream) {
  EndpointInfo* speaker = OfType(1);
  ASSERT_NE(speaker, nullptr);
  INT32 rate = 0, bits = 0, channels = 0;
  ASSERT_EQ(GetInt(speaker, u"DevSampleRateControl", &rate), 0);
  ASSERT_EQ(GetInt(speaker, u"DevBitDepthControl", &bits), 0);
  ASSERT_EQ(GetInt(speaker, u"DevChannelNumControl", &channels), 0);
  EXPECT_EQ(rate, 192000);
  EXPECT_EQ(bits, 32);
  EXPECT_EQ(channels, 8);
  ASSERT_TRUE(bench_->StartEngineStream(speaker->key.id));
  bench_->RunFor(50);
  EXPECT_EQ(bench_->EngineStreamRate(speaker->key.id), 192000u);
  EXPECT_EQ(bench_->ClockRate(), 192000u);
  ASSERT_EQ(SetInt(speaker, u"DevSampleRateControl", 48000), 0);
  bench_->RunFor(50);
  EXPECT_EQ(bench_->EngineStreamRate(speaker->key.id), 48000u);
  EXPECT_EQ(bench_->ClockRate(), 48000u);
  EXPECT_EQ(SetInt(speaker, u"DevSampleRateControl", 22050), kNotSupported);
  ASSERT_EQ(GetInt(speaker, u"DevSampleRateControl", &rate), 0);
  EXPECT_EQ(rate, 48000);
  EXPECT_EQ(bench_->EngineStreamRate(speaker->key.id), 48000u);
  EXPECT_EQ(bench_->ClockRate(), 48000u);
  // The line input opens at its own pin's default.
  EndpointInfo* lineIn = OfType(3);
  ASSERT_NE(lineIn, nullptr);
  ASSERT_EQ(GetInt(lineIn, u"DevChannelNumControl", &channels), 0);
  EXPECT_EQ(channels, 2);
}

// The equaliser runs in the engine's processing stage on the render stream: a band
// at +12 dB at 1 kHz raises a 1 kHz tone at the device by 12 dB and leaves 100 Hz, in
// a 16-bit and in a 24-bit stream.
TEST_F(DriverBackendTest, EqualiserBandShapesWhatReachesTheDevice) {
  EndpointInfo* speaker = OfType(1);
  ASSERT_NE(speaker, nullptr);
  ASSERT_EQ(SetInt(speaker, u"DevChannelNumControl", 8), 0);
  ASSERT_EQ(SetInt(speaker, u"DevSampleRateControl", 48000), 0);
  ASSERT_EQ(SetInt(speaker, u"EQ_Slider6", 12), 0);
  INT32 band = 0;
  ASSERT_EQ(GetInt(speaker, u"EQ_Slider6", &band), 0);
  EXPECT_EQ(band, 12);
  // The level (dB) of the last half second of a tone at the device's first channel.
  auto level = [&](double hz, bool on) {
    EXPECT_EQ(SetInt(speaker, u"Enable_EQ_GFX", on ? 1 : 0), 0);
    EXPECT_TRUE(bench_->StartEngineTone(speaker->key.id, hz, 2000));
    bench_->RunFor(200);
    bench_->ClearSink();
    bench_->RunFor(500);
    auto samples = bench_->SinkSamples(0);
    bench_->StopEngineStreams();
    EXPECT_GT(samples.size(), 20000u);
    double sum = 0;
    for (auto v : samples) sum += double(v) * v;
    return 10 * std::log10(sum / std::max<std::size_t>(samples.size(), 1));
  };
  for (INT32 bits : {16, 24}) {
    SCOPED_TRACE(bits);
    ASSERT_EQ(SetInt(speaker, u"DevBitDepthControl", bits), 0);
    EXPECT_NEAR(level(1000, true) - level(1000, false), 12.0, 0.5);
    EXPECT_NEAR(level(100, true) - level(100, false), 0.0, 0.5);
  }
}

// The stage itself on every sample format it takes: a 1 kHz sine raised 12 dB by the
// 1 kHz band alike in 16-, 24- and 32-bit PCM and in floats; 8-bit passes unchanged.
TEST(ProcessingStage, EqualiserActsOnEverySampleFormat) {
  constexpr std::uint32_t kRate = 48000, kFrames = 9600, kChannels = 2;
  std::array<int, hostos::ProcessingStage::kBands> bands{};
  bands[5] = 12;
  struct Format {
    std::uint32_t bits;
    bool isFloat;
  } formats[] = {{16, false}, {24, false}, {32, false}, {32, true}};
  // The last half of the processed left channel's level against the input's, in dB.
  for (const Format& f : formats) {
    SCOPED_TRACE(std::to_string(f.bits) + (f.isFloat ? " float" : " PCM"));
    const std::uint32_t bytes = f.bits / 8;
    std::vector<std::uint8_t> buffer(std::size_t(kFrames) * kChannels * bytes);
    std::vector<double> input(kFrames);
    for (std::uint32_t n = 0; n < kFrames; ++n) {
      input[n] = 0.1 * std::sin(2 * M_PI * 1000.0 * n / kRate);
      for (std::uint32_t c = 0; c < kChannels; ++c) {
        std::uint8_t* p = &buffer[(std::size_t(n) * kChannels + c) * bytes];
        if (f.isFloat) {
          const float v = float(input[n]);
          std::memcpy(p, &v, 4);
        } else {
          const auto v = std::int64_t(std::lrint(input[n] * double(std::int64_t(1) << (f.bits - 1))));
          for (std::uint32_t b = 0; b < bytes; ++b) p[b] = std::uint8_t(std::uint64_t(v) >> (8 * b));
        }
      }
    }
    hostos::ProcessingStage stage;
    stage.SetEqualizer(true, bands);
    stage.Process(buffer.data(), kFrames, kRate, kChannels, f.bits, f.isFloat);
    double in = 0, out = 0;
    for (std::uint32_t n = kFrames / 2; n < kFrames; ++n) {
      const std::uint8_t* p = &buffer[std::size_t(n) * kChannels * bytes];
      double v;
      if (f.isFloat) {
        float x;
        std::memcpy(&x, p, 4);
        v = x;
      } else {
        std::uint64_t raw = 0;
        for (std::uint32_t b = 0; b < bytes; ++b) raw |= std::uint64_t(p[b]) << (8 * b);
        const std::int64_t shifted = std::int64_t(raw << (64 - f.bits)) >> (64 - f.bits);
        v = double(shifted) / double(std::int64_t(1) << (f.bits - 1));
      }
      in += input[n] * input[n];
      out += v * v;
    }
    EXPECT_NEAR(10 * std::log10(out / in), 12.0, 0.5);
  }
  std::vector<std::uint8_t> eight(kFrames * kChannels, 0x90);
  hostos::ProcessingStage stage;
  stage.SetEqualizer(true, bands);
  stage.Process(eight.data(), kFrames, kRate, kChannels, 8);
  EXPECT_EQ(eight, std::vector<std::uint8_t>(kFrames * kChannels, 0x90));
}

// A 16-bit mono RIFF/WAVE file of a sine.
std::string SineWav(double hz, std::uint32_t rate, std::uint32_t frames, double amplitude) {
  std::string data;
  for (std::uint32_t n = 0; n < frames; ++n) {
    const auto v = std::int16_t(std::lrint(amplitude * std::sin(2 * M_PI * hz * n / rate)));
    data.push_back(char(v & 0xFF));
    data.push_back(char((v >> 8) & 0xFF));
  }
  auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto le16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  std::string fmt = le16(1) + le16(1) + le32(rate) + le32(rate * 2) + le16(2) + le16(16);
  return "RIFF" + le32(std::uint32_t(4 + 8 + fmt.size() + 8 + data.size())) + "WAVE" + "fmt " +
         le32(std::uint32_t(fmt.size())) + fmt + "data" + le32(std::uint32_t(data.size())) + data;
}

// A test sound plays on its channel of the device's stream (at the stream's sample
// size), silence on the others, and ends with one type-8 notice; a stopped one gives
// its notice too.
TEST_F(DriverBackendTest, TestSoundPlaysOnItsChannelThenNotices) {
  EndpointInfo* speaker = OfType(1);
  ASSERT_NE(speaker, nullptr);
  ASSERT_EQ(SetInt(speaker, u"DevChannelNumControl", 8), 0);
  driver_->RefreshEndpoints();
  ASSERT_NE(driver_->CurrentEndpoint(), nullptr);
  ASSERT_EQ(driver_->CurrentEndpoint()->key.type, 1);
  scratch_.Write("sounds/tone.wav", SineWav(1000, 48000, 4800, 8000));  // 100 ms
  const std::string file = scratch_ / "sounds/tone.wav";
  bench_->SetSoundResolver([file](const std::u16string& path) {
    return path == u"C:\\Sounds\\tone.wav" ? file : std::string();
  });
  bench_->ClearSink();
  // Position 3 is back right: mask 0x20, the sixth channel of the 7.1 layout.
  ASSERT_EQ(driver_->PlayTestSound(u"C:\\Sounds\\tone.wav", 3), 1);
  ASSERT_TRUE(WaitNotices(1));
  bench_->RunFor(50);
  auto peak = [&](std::uint16_t channel) {
    std::int32_t p = 0;
    for (auto v : bench_->SinkSamples(channel)) p = std::max(p, std::abs(v));
    return p;
  };
  // The stream runs at the pin's default, 32 bits: the file's 16-bit samples widened.
  EXPECT_NEAR(peak(5), 8000.0 * 65536, 2.0 * 65536);
  for (std::uint16_t c : {0, 1, 2, 3, 4, 6, 7}) EXPECT_EQ(peak(c), 0) << "channel " << c;
  EXPECT_THAT(Notices(), ::testing::ElementsAre(std::pair{8, 0}));
  // A long sound stopped early still notices once; an unknown file fails.
  scratch_.Write("sounds/tone.wav", SineWav(1000, 48000, 48000 * 5, 8000));
  ASSERT_EQ(driver_->PlayTestSound(u"C:\\Sounds\\tone.wav", 0), 1);
  bench_->RunFor(50);
  EXPECT_EQ(Notices().size(), 1u);
  ASSERT_EQ(driver_->StopTestSound(), 1);
  ASSERT_TRUE(WaitNotices(2));
  ASSERT_TRUE(dc::WaitDelivered());
  EXPECT_EQ(Notices().size(), 2u);
  EXPECT_EQ(driver_->PlayTestSound(u"C:\\Sounds\\missing.wav", 0), 0);
  bench_->StopEngineStreams();
}

// A change made on the device reaches the panel as one volume notice; unplug and
// replug as a removal and an arrival.
TEST_F(DriverBackendTest, DeviceSideChangesAndPlugsAreNoticed) {
  // The speakers' volume: its own notice, then the system's endpoint-volume notice,
  // which is what moves the main window's master slider.
  bench_->ChangeFromDevice(hostos::DriverBench::kRenderFeatureUnit, kVolume, 1, {0x00, 0xF6});
  ASSERT_TRUE(WaitNotices(2));
  ASSERT_TRUE(dc::WaitDelivered());
  EXPECT_THAT(Notices(), ::testing::ElementsAre(std::pair{12, 0}, std::pair{0, 0}));
  ASSERT_TRUE(bench_->Unplug());
  ASSERT_TRUE(WaitNotices(3));
  // A second pull of a device that is out, and a plug of one that is in, answer false
  // and change nothing: the next pull is the removal of the one device again.
  EXPECT_FALSE(bench_->Unplug());
  ASSERT_TRUE(bench_->Replug());
  ASSERT_TRUE(WaitNotices(4));
  EXPECT_FALSE(bench_->Replug());
  ASSERT_TRUE(bench_->Unplug());
  ASSERT_TRUE(WaitNotices(5));
  EXPECT_EQ(Notices()[2], (std::pair{3, 2}));
  EXPECT_EQ(Notices()[3], (std::pair{3, 1}));
  EXPECT_EQ(Notices()[4], (std::pair{3, 2}));
  EXPECT_EQ(Notices().size(), 5u);
  ASSERT_TRUE(bench_->Replug());
}

// The pages' test device: tone, AGC, the input gain pad, the switchable terminal and
// its render alternates, each row through the driver-access object and the KS request
// to what the device holds.
class DriverBackendPages : public DriverBackendTest {
 protected:
  hostos::DriverBench::Device Device() const override { return hostos::DriverBench::Device::Pages; }
  int SetBoost(EndpointInfo* e, INT32 selector, float value) {
    return driver_->SetPropertyOf(e, u"BoostControl", &value, 2, 4, &selector, 0, 4);
  }
  static constexpr std::uint8_t kBass = 3, kTreble = 5, kAgc = 7;
};

TEST_F(DriverBackendPages, ToneAgcAndGainPadReachTheirControls) {
  EndpointInfo* speaker = OfType(1);
  EndpointInfo* mic = OfType(2);
  ASSERT_NE(speaker, nullptr);
  ASSERT_NE(mic, nullptr);
  const std::uint8_t render = 2, capture = 5;  // the device's feature units
  struct Row {
    const char* label;
    EndpointInfo* endpoint;
    const char16_t* name;
    float value;
    std::uint8_t unit, control;
    std::vector<std::uint8_t> cur;
  } rows[] = {
      {"bass +6 dB", speaker, u"HWEQBassControl", 6.0f, render, kBass, {0x18}},
      {"treble -3 dB", speaker, u"HWEQTrebleControl", -3.0f, render, kTreble, {0xF4}},
      {"gain pad +4 dB", mic, u"BoostControl", 4.0f, capture, kVolume, {0x00, 0x04}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    INT32 selector = 0;
    float value = row.value;
    ASSERT_EQ(driver_->SetPropertyOf(row.endpoint, row.name, &value, 2, 4, &selector, 0, 4), 0);
    EXPECT_EQ(bench_->ControlValue(row.unit, row.control, 0), row.cur);
    float back = 0;
    void* out = &back;
    void* aux = &selector;
    ASSERT_EQ(driver_->GetPropertyOf(row.endpoint, row.name, &out, 2, 4, &aux, 0, 4, 1, 0), 0);
    EXPECT_FLOAT_EQ(back, row.value);
  }
  // AGC is a switch on both feature units.
  for (EndpointInfo* e : {speaker, mic}) ASSERT_EQ(SetInt(e, u"AGCControl", 1), 0);
  EXPECT_EQ(bench_->ControlValue(render, kAgc, 0), (std::vector<std::uint8_t>{1}));
  EXPECT_EQ(bench_->ControlValue(capture, kAgc, 0), (std::vector<std::uint8_t>{1}));
  // The boost page's range: selectors 1, 2 and 3 read the gain pad's maximum, minimum
  // and step as its basic support gives them; they cannot be written.
  float bounds[4] = {};
  for (INT32 selector = 1; selector <= 3; ++selector) {
    void* out = &bounds[selector];
    void* aux = &selector;
    ASSERT_EQ(driver_->GetPropertyOf(mic, u"BoostControl", &out, 2, 4, &aux, 0, 4, 0, 0), 0) << selector;
  }
  EXPECT_GT(bounds[1], bounds[2]);
  EXPECT_GT(bounds[3], 0.0f);
  EXPECT_LE(bounds[2], 4.0f);
  EXPECT_GE(bounds[1], 4.0f);
  EXPECT_EQ(SetBoost(mic, 1, 1.0f), 87);
  EXPECT_EQ(bench_->ControlValue(capture, kVolume, 0), (std::vector<std::uint8_t>{0x00, 0x04}));
  // The speaker has no gain pad; a selector out of range is refused.
  EXPECT_EQ(SetBoost(speaker, 0, 1.0f), kNotSupported);
  EXPECT_EQ(SetBoost(mic, 4, 1.0f), 87);
}

// Channel -1 is the endpoint's master volume. The pages rewrite the master scalar they
// have just read after every channel move, so the master must be the loudest channel
// and a write of it must shift every channel by one step: writing back what was read
// keeps each channel, and a master move keeps the balance until a channel meets a limit.
TEST_F(DriverBackendPages, TheMasterIsTheLoudestChannelAndMovesKeepTheBalance) {
  EndpointInfo* speaker = OfType(1);
  ASSERT_NE(speaker, nullptr);
  const std::uint8_t render = 2;
  auto deviceLevel = [&](int channel) {  // 1/256 dB, KS channel c is the unit's c + 1
    return int(Level(bench_->ControlValue(render, kVolume, std::uint8_t(channel + 1))));
  };
  float lower = 0, upper = 0;
  {
    void* out = &lower;
    ASSERT_EQ(driver_->GetPropertyOf(speaker, u"GetMinVol", &out, 2, 4, nullptr, 0, 0, 0, 0), 0);
    out = &upper;
    ASSERT_EQ(driver_->GetPropertyOf(speaker, u"GetMaxVol", &out, 2, 4, nullptr, 0, 0, 0, 0), 0);
  }
  ASSERT_LE(lower, -30.0f);
  ASSERT_GE(upper, 0.0f);
  const float levels[] = {-20, -12, -30, -25, -20, -20, -18, -16};
  for (int c = 0; c < 8; ++c) ASSERT_EQ(SetFloat(speaker, u"VolumeControl", levels[c], c), 0) << c;
  std::vector<int> before;
  for (int c = 0; c < 8; ++c) before.push_back(deviceLevel(c));

  float master = 0, scalar = 0;
  ASSERT_EQ(GetFloat(speaker, u"VolumeControl", &master, -1), 0);
  EXPECT_FLOAT_EQ(master, -12.0f);
  ASSERT_EQ(GetFloat(speaker, u"VolumeScalarControl", &scalar, -1), 0);
  EXPECT_NEAR(scalar, (-12.0f - lower) / (upper - lower), 1e-4);
  // Written back as read, in either form: every channel keeps its level.
  ASSERT_EQ(SetFloat(speaker, u"VolumeScalarControl", scalar, -1), 0);
  ASSERT_EQ(SetFloat(speaker, u"VolumeControl", master, -1), 0);
  for (int c = 0; c < 8; ++c) EXPECT_EQ(deviceLevel(c), before[c]) << "channel " << c;
  // Down 6 dB: each channel 6 dB lower, the loudest now at -18.
  ASSERT_EQ(SetFloat(speaker, u"VolumeControl", -18.0f, -1), 0);
  for (int c = 0; c < 8; ++c) EXPECT_EQ(deviceLevel(c), before[c] - 6 * 256) << "channel " << c;
  ASSERT_EQ(GetFloat(speaker, u"VolumeControl", &master, -1), 0);
  EXPECT_FLOAT_EQ(master, -18.0f);
  // To the top: the loudest reaches the maximum, the others keep their distance to it.
  ASSERT_EQ(SetFloat(speaker, u"VolumeScalarControl", 1.0f, -1), 0);
  const int top = int(std::lround(upper * 256));
  for (int c = 0; c < 8; ++c) EXPECT_EQ(deviceLevel(c), top - (before[1] - before[c])) << "channel " << c;
  // To the bottom: every channel held at the minimum.
  ASSERT_EQ(SetFloat(speaker, u"VolumeScalarControl", 0.0f, -1), 0);
  for (int c = 0; c < 8; ++c) EXPECT_EQ(deviceLevel(c), int(std::lround(lower * 256))) << "channel " << c;
  ASSERT_EQ(GetFloat(speaker, u"VolumeScalarControl", &scalar, -1), 0);
  EXPECT_FLOAT_EQ(scalar, 0.0f);
  // Channels below -1 do not exist.
  EXPECT_EQ(SetFloat(speaker, u"VolumeControl", -10.0f, -2), 87);
}

// The terminal switched to headphones from the panel: the device's terminal takes the
// headphone type, and the next snapshot shows the headphone endpoint plugged and the
// speaker's unplugged, the headphone endpoint answering its type.
TEST_F(DriverBackendPages, TerminalSwitchShowsTheHeadphoneEndpoint) {
  EndpointInfo* speaker = OfType(1);
  ASSERT_NE(speaker, nullptr);
  ASSERT_NE(OfType(7), nullptr);
  EXPECT_EQ(OfType(7)->key.state, 8);
  ASSERT_EQ(SetInt(speaker, u"OutputTerminalTypeControl", 2), 0);
  EXPECT_EQ(bench_->TerminalType(3), 0x0302);
  driver_->RefreshEndpoints();
  ASSERT_NE(OfType(7), nullptr);
  ASSERT_NE(OfType(1), nullptr);
  EXPECT_EQ(OfType(7)->key.state, 1);
  EXPECT_EQ(OfType(1)->key.state, 8);
  INT32 code = 0;
  ASSERT_EQ(GetInt(OfType(7), u"OutputTerminalTypeControl", &code), 0);
  EXPECT_EQ(code, 2);
}

// Device-side changes of the microphone's gain pad and of AGC reach the panel as the
// notices of its "Boost" (5) and "AGC" (14) pages, one each.
TEST_F(DriverBackendPages, GainPadAndAgcChangesNoticeTheirPages) {
  const std::uint8_t render = 2, capture = 5;
  bench_->ChangeFromDevice(capture, kVolume, 0, {0x00, 0x06});
  ASSERT_TRUE(WaitNotices(1));
  bench_->ChangeFromDevice(render, kAgc, 0, {0x01});
  ASSERT_TRUE(WaitNotices(2));
  ASSERT_TRUE(dc::WaitDelivered());
  EXPECT_THAT(Notices(), ::testing::ElementsAre(std::pair{5, 0}, std::pair{14, 0}));
}

// The terminal's two pins: the speaker's plugged, the headphones' unplugged, and the
// current type read through the output-pin-type node.
TEST_F(DriverBackendPages, SwitchableTerminalShowsOnePinPlugged) {
  EndpointInfo* speaker = OfType(1);
  ASSERT_NE(speaker, nullptr);
  ASSERT_NE(OfType(7), nullptr);
  EXPECT_EQ(speaker->key.state, 1);
  EXPECT_EQ(OfType(7)->key.state, 8);
  INT32 code = 0;
  ASSERT_EQ(GetInt(speaker, u"OutputTerminalTypeControl", &code), 0);
  EXPECT_EQ(code, 1);
}

// A window of the test thread that keeps what the HID library posts to it.
HWND HidWindow() {
  static ATOM cls = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"VarenHidBackendTest";
    return RegisterClassExW(&wc);
  }();
  EXPECT_NE(cls, 0);
  return CreateWindowExW(0, u"VarenHidBackendTest", u"hid", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

// The HID library on the device's HID interface: a push reaches the HID function's
// report, a read back returns what the device holds, and the button's press reaches
// the window as 5120; only the plugged device's ids open it, and an unplugged device
// fails the push.
TEST_F(DriverBackendPages, HidPushReadBackAndButtonTravelAsReports) {
  EndpointInfo* speaker = OfType(1);
  ASSERT_NE(speaker, nullptr);
  HWND window = HidWindow();
  ASSERT_NE(window, nullptr);
  hl::SetWindowPoster([](void* w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    return PostMessageW(static_cast<HWND>(w), m, wp, lp) != 0;
  });
  EXPECT_EQ(HidLinkInit(window, 0x1209, 0xA746), 0) << "another product";
  EXPECT_FALSE(hl::IsOpen());
  RunWithClock([&] { driver_->OpenHidDevice(window); });
  ASSERT_TRUE(hl::IsOpen());
  // Opening pushed every feature the device declares; the support record says so.
  EXPECT_EQ(hl::Calls("HidLinkEqualizerStatus").size(), 1u);
  ASSERT_EQ(SetInt(speaker, u"Enable_EQ_GFX", 1), 0);
  ASSERT_EQ(SetInt(speaker, u"EQ_Slider1", 5), 0);
  ASSERT_EQ(SetInt(speaker, u"EQ_Slider10", -7), 0);
  driver_->SyncHidFeature(1, 1);
  std::vector<std::uint8_t> pushed{1, 1, 25, 20, 20, 20, 20, 20, 20, 20, 20, 13};
  pushed.resize(17, 0);
  EXPECT_EQ(bench_->HidFeatureReport(1), pushed);
  // The device changes its report; a read back brings it into the driver's properties.
  std::vector<std::uint8_t> changed{1, 0, 32, 20, 20, 20, 20, 20, 20, 20, 20, 8};
  changed.resize(17, 0);
  bench_->SetHidFeatureReport(1, changed);
  driver_->SyncHidFeature(1, 0);
  INT32 v = -1;
  ASSERT_EQ(GetInt(speaker, u"Enable_EQ_GFX", &v), 0);
  EXPECT_EQ(v, 0);
  ASSERT_EQ(GetInt(speaker, u"EQ_Slider1", &v), 0);
  EXPECT_EQ(v, 12);
  ASSERT_EQ(GetInt(speaker, u"EQ_Slider10", &v), 0);
  EXPECT_EQ(v, -12);
  // The button: one 5120 to the window, with the report id and the pressed byte.
  bench_->PressHidButton();
  MSG m{};
  bool posted = false;
  // The report is posted from the transport's reading thread in real time: look until
  // it is there, with a real-time deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!posted && std::chrono::steady_clock::now() < deadline) {
    posted = PeekMessageW(&m, window, hl::kButtonMessage, hl::kButtonMessage, PM_REMOVE) != 0;
    if (!posted) std::this_thread::yield();
  }
  ASSERT_TRUE(posted);
  EXPECT_EQ(m.wParam, WPARAM{15});
  EXPECT_EQ(m.lParam, LPARAM{1});
  // The LED entries are output reports of their own.
  ASSERT_NE(HidLinkSetLEDConfiguration(2, 16, 300), 0);
  EXPECT_EQ(bench_->HidOutputReport(17), (std::vector<std::uint8_t>{17, 2, 16, 0x2C, 0x01}));
  const UINT8 red[2] = {0xFF, 0x10}, green[2] = {0x20, 0x30}, blue[2] = {0x40, 0x50};
  ASSERT_NE(HidLinkSetLEDColorArray(2, red, green, blue, 1), 0);
  std::vector<std::uint8_t> colours(387, 0);
  colours[0] = 18;
  colours[1] = 2;
  colours[2] = 1;
  for (int i = 0; i < 2; ++i) {
    colours[3 + i] = red[i];
    colours[3 + 128 + i] = green[i];
    colours[3 + 256 + i] = blue[i];
  }
  EXPECT_EQ(bench_->HidOutputReport(18), colours);
  ASSERT_NE(HidLinkLEDSaveToFlash(), 0);
  EXPECT_EQ(bench_->HidOutputReport(20), (std::vector<std::uint8_t>{20, 1}));
  // Gone from the bus: a push fails and the library closes cleanly.
  bench_->Unplug();
  INT32 on = 1, band = 20;
  auto push = [&] {
    return HidLinkEqualizerStatus(1, &on, &band, &band, &band, &band, &band, &band, &band, &band, &band, &band);
  };
  EXPECT_EQ(push(), 0);
  // Back on the bus, the old opening stays gone until the library opens it again.
  ASSERT_TRUE(bench_->Replug());
  EXPECT_EQ(push(), 0);
  ASSERT_NE(HidLinkInit(window, 0x1209, 0xA745), 0);
  EXPECT_NE(push(), 0);
  RunWithClock([&] { driver_->CloseHidDevice(); });
  EXPECT_FALSE(hl::IsOpen());
  DestroyWindow(window);
}

// The reference device carries the maker's HID function: the library opens it, and
// an equaliser push reaches its report.
TEST_F(DriverBackendTest, HidLibraryOpensTheReferenceDevicesFunction) {
  HWND window = HidWindow();
  ASSERT_NE(HidLinkInit(window, 0x1209, 0xA702), 0);
  EXPECT_TRUE(hl::IsOpen());
  INT32 on = 1, band = 23;
  ASSERT_NE(HidLinkEqualizerStatus(1, &on, &band, &band, &band, &band, &band, &band, &band, &band, &band, &band), 0);
  std::vector<std::uint8_t> pushed{1, 1, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23};
  pushed.resize(17, 0);
  EXPECT_EQ(bench_->HidFeatureReport(1), pushed);
  HidLinkClose();
  DestroyWindow(window);
}

// What the device declares and the driver carries: the maker effects of each flow,
// the controller's model text, the driver's version resource and the device's
// bcdDevice; the headphone amplifier no unit serves is refused as not supported.
TEST_F(DriverBackendTest, IdentityAnswersComeFromTheDeviceAndTheDriver) {
  EndpointInfo* speaker = OfType(1);
  EndpointInfo* lineIn = OfType(3);
  ASSERT_NE(speaker, nullptr);
  ASSERT_NE(lineIn, nullptr);
  auto text = [&](EndpointInfo* e, const char16_t* name) {
    char16_t out[256] = {};
    void* value = out;
    EXPECT_EQ(driver_->GetPropertyOf(e, name, &value, 3, 512, nullptr, 0, 0, 0, 0), 0);
    return std::u16string(out);
  };
  // The seventh word's 2: the driver offers its ASIO interface on the device.
  EXPECT_EQ(text(speaker, u"GetSupportFeature"), u"71065839,0,0,0,192,0,2");
  EXPECT_EQ(text(lineIn, u"GetSupportFeature"), u"0,0,0,0,0,0,0") << "the line input has no maker effects";
  EXPECT_EQ(text(speaker, u"GetAudioCodecName"), u"USB Audio Device");
  EXPECT_EQ(text(speaker, u"GetDriverVer"), u"1.0.0.1");
  EXPECT_EQ(text(speaker, u"GetFirmwareVer"), u"1.00");
  INT32 v = 0;
  EXPECT_EQ(GetInt(speaker, u"HPAmplifierControl", &v), kNotSupported);
  EXPECT_EQ(driver_->IsFeatureSupported(u"SpeakerEQ"), 0x4);
  EXPECT_EQ(driver_->IsFeatureSupported(u"LineInAEC"), 0);
}

// A maker effect's value never set reads as absent (the library's failure for a value
// it does not hold), so a page's start-up writes its own default; once set it is kept.
// The AI noise reduction's names are kept like the others.
TEST_F(DriverBackendTest, UnsetEffectValuesAreAbsentUntilSet) {
  EndpointInfo* speaker = OfType(1);
  ASSERT_NE(speaker, nullptr);
  for (const char16_t* name : {u"KEYSHIFT_LEVEL", u"AI_NR_Enable", u"AI_NR_Level", u"AI_Playback_NR_Enable",
                               u"AI_Playback_NR_Level", u"Enable_EQ_GFX"}) {
    SCOPED_TRACE(std::string(name, name + std::char_traits<char16_t>::length(name)));
    INT32 v = -1;
    EXPECT_EQ(GetInt(speaker, name, &v), kNotFound);
    ASSERT_EQ(SetInt(speaker, name, 0), 0);
    ASSERT_EQ(GetInt(speaker, name, &v), 0);
    EXPECT_EQ(v, 0);
    ASSERT_EQ(SetInt(speaker, name, 3), 0);
    ASSERT_EQ(GetInt(speaker, name, &v), 0);
    EXPECT_EQ(v, 3);
  }
}

// Jack presence: a device that comes with nothing in the speaker's jack shows the
// speaker unplugged, and plugged again when it comes back with the jack in use.
TEST_F(DriverBackendPages, AnEmptyJackUnplugsItsEndpoint) {
  const std::uint8_t speakerTerminal = 3;
  ASSERT_NE(OfType(1), nullptr);
  EXPECT_EQ(OfType(1)->key.state, 1);
  auto replugWith = [&](std::uint32_t mask, std::size_t notices) {
    bench_->Unplug();
    bench_->SetJackConnectedMask(speakerTerminal, mask);
    EXPECT_TRUE(bench_->Replug());
    EXPECT_TRUE(WaitNotices(notices));
    driver_->RefreshEndpoints();
    return OfType(1) ? OfType(1)->key.state : -1;
  };
  EXPECT_EQ(replugWith(0, 2), 8);
  EXPECT_EQ(replugWith(0x3, 4), 1);
  ASSERT_NE(OfType(2), nullptr);
  EXPECT_EQ(OfType(2)->key.state, 1) << "the microphone has no jack description";
}

// Jack presence while the panel reads: the device empties and fills the speaker's jack
// while it runs, and another thread takes device lists (each a KS jack request on every
// endpoint) without pause; each change shows in the lists that follow. The driver's
// status thread refreshes the terminal's records while those requests read them (the
// ThreadSanitizer build runs this case).
TEST_F(DriverBackendPages, AJackChangedWhileTheListsAreReadShowsInTheEndpoint) {
  const std::uint8_t speakerTerminal = 3;
  ASSERT_NE(OfType(1), nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> seen{-1};
  std::atomic<int> lists{0};
  std::thread reader([&] {
    while (!stop) {
      driver_->RefreshEndpoints();
      seen = OfType(1) ? OfType(1)->key.state : -1;
      ++lists;
    }
  });
  // Waits, moving the clock, until a list taken after now shows `state` (30 s of real
  // time at most, for a loaded machine).
  auto showsWithin = [&](int state) {
    const int from = lists;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (lists > from + 1 && seen == state) return true;
      bench_->RunFor(2);
      std::this_thread::yield();
    }
    return lists > from + 1 && seen == state;
  };
  for (int round = 0; round < 8; ++round) {
    const bool empty = round % 2 == 0;
    bench_->SetJackConnectedMask(speakerTerminal, empty ? 0 : 0x3);
    EXPECT_TRUE(showsWithin(empty ? 8 : 1)) << "round " << round;
  }
  stop = true;
  reader.join();
}

// "DevFormatControl" sets rate, bits and channels at once: the clock, the engine's
// stream at the new format; a combination the pin does not offer fails and changes
// nothing, and a read gives the three words back.
TEST_F(DriverBackendPages, DeviceFormatSetsTheThreeTogether) {
  EndpointInfo* speaker = OfType(1);
  ASSERT_NE(speaker, nullptr);
  ASSERT_TRUE(bench_->StartEngineStream(speaker->key.id));
  bench_->RunFor(50);
  std::uint32_t format[3] = {96000, 24, 6};
  ASSERT_EQ(driver_->SetPropertyOf(speaker, u"DevFormatControl", format, 4, sizeof format, nullptr, 0, 0), 0);
  bench_->RunFor(50);
  EXPECT_EQ(bench_->ClockRate(), 96000u);
  EXPECT_EQ(bench_->EngineStreamRate(speaker->key.id), 96000u);
  std::uint32_t unoffered[3] = {48000, 24, 4};
  EXPECT_EQ(driver_->SetPropertyOf(speaker, u"DevFormatControl", unoffered, 4, sizeof unoffered, nullptr, 0, 0),
            kNotSupported);
  std::uint32_t back[3] = {};
  void* out = back;
  ASSERT_EQ(driver_->GetPropertyOf(speaker, u"DevFormatControl", &out, 4, sizeof back, nullptr, 0, 0, 0, 0), 0);
  EXPECT_EQ(back[0], 96000u);
  EXPECT_EQ(back[1], 24u);
  EXPECT_EQ(back[2], 6u);
  INT32 channels = 0;
  ASSERT_EQ(GetInt(speaker, u"DevChannelNumControl", &channels), 0);
  EXPECT_EQ(channels, 6);
  bench_->StopEngineStreams();
}

// "DefaultDeviceControl" per role: a flow's first endpoint is every role's default
// until the panel chooses; writing 1 with a role moves that role only, without a role
// every role; one default-change notice (3, 64) per change, none when nothing changed.
TEST_F(DriverBackendPages, DefaultDevicePerRole) {
  EndpointInfo* speaker = OfType(1);
  EndpointInfo* headphones = OfType(7);
  ASSERT_NE(speaker, nullptr);
  ASSERT_NE(headphones, nullptr);
  auto isDefault = [&](EndpointInfo* e, INT32 role) {
    INT32 v = -1;
    void* out = &v;
    void* aux = &role;
    EXPECT_EQ(driver_->GetPropertyOf(e, u"DefaultDeviceControl", &out, 1, 4, &aux, 1, 4, 0, 0), 0);
    return v;
  };
  auto makeDefault = [&](EndpointInfo* e, INT32* role) {
    INT32 one = 1;
    return driver_->SetPropertyOf(e, u"DefaultDeviceControl", &one, 1, 4, role, 1, role ? 4 : 0);
  };
  EXPECT_EQ(isDefault(speaker, 0), 1);
  EXPECT_EQ(isDefault(speaker, 2), 1);
  EXPECT_EQ(isDefault(headphones, 0), 0);
  INT32 communications = 2;
  ASSERT_EQ(makeDefault(headphones, &communications), 0);
  EXPECT_EQ(isDefault(headphones, 2), 1);
  EXPECT_EQ(isDefault(speaker, 2), 0);
  EXPECT_EQ(isDefault(speaker, 0), 1) << "the console role stays";
  ASSERT_TRUE(WaitNotices(1));
  ASSERT_EQ(makeDefault(headphones, &communications), 0);  // no change, no notice
  ASSERT_EQ(makeDefault(headphones, nullptr), 0);          // every role
  EXPECT_EQ(isDefault(headphones, 0), 1);
  EXPECT_EQ(isDefault(speaker, 0), 0);
  ASSERT_TRUE(WaitNotices(2));
  ASSERT_TRUE(dc::WaitDelivered());
  EXPECT_THAT(Notices(), ::testing::ElementsAre(std::pair{3, 64}, std::pair{3, 64}));
  INT32 multimedia = 1;
  EXPECT_EQ(makeDefault(speaker, &multimedia), 87) << "roles are 0 and 2";
}

TEST_F(DriverBackendPages, RenderAlternatesAreThePinsFormats) {
  EndpointInfo* speaker = OfType(1);
  ASSERT_NE(speaker, nullptr);
  struct Case {
    FormatQuery query;
    INT32 playable;
  } cases[] = {
      {{2, 16, 48000}, 1}, {{2, 24, 192000}, 1}, {{6, 16, 44100}, 1}, {{6, 24, 96000}, 1},
      {{8, 24, 48000}, 1}, {{4, 16, 48000}, 0}, {{8, 32, 48000}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.query.channels) + " ch " + std::to_string(c.query.bitsPerSample) + " bit");
    INT32 playable = -1;
    void* out = &playable;
    FormatQuery q = c.query;
    void* aux = &q;
    ASSERT_EQ(driver_->GetPropertyOf(speaker, u"IsSupportFormat", &out, 1, 4, &aux, 4, sizeof q, 0, 0), 0);
    EXPECT_EQ(playable, c.playable);
  }
}

// A device whose 24-bit formats sit in 4-byte subslots, the common UAC 2.0 layout: its
// pin answers 24 bits as 24 valid bits in a 32-bit container, which is the format asked
// for (comparing the container refused every 24-bit format).
class DriverBackendWideSubslots : public DriverBackendTest {
 protected:
  std::unique_ptr<hostos::DriverBench> MakeBench(const std::string& systemRoot) override {
    return std::make_unique<hostos::DriverBench>(systemRoot, usbdevices::MakeUac2DeviceWideSubslots());
  }
};

TEST_F(DriverBackendWideSubslots, TwentyFourBitsInFourByteSubslotsAreOffered) {
  EndpointInfo* speaker = OfType(1);
  ASSERT_NE(speaker, nullptr);
  struct Case {
    FormatQuery query;
    INT32 playable;
  } cases[] = {{{8, 24, 96000}, 1}, {{2, 24, 48000}, 1}, {{8, 32, 48000}, 1}, {{2, 16, 44100}, 1},
               {{2, 20, 48000}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.query.bitsPerSample << " bits, " << c.query.channels << " channels");
    INT32 playable = -1;
    void* out = &playable;
    FormatQuery q = c.query;
    void* aux = &q;
    ASSERT_EQ(driver_->GetPropertyOf(speaker, u"IsSupportFormat", &out, 1, 4, &aux, 4, sizeof q, 0, 0), 0);
    EXPECT_EQ(playable, c.playable);
  }
  ASSERT_EQ(SetInt(speaker, u"DevSampleRateControl", 48000), 0);
  ASSERT_EQ(SetInt(speaker, u"DevBitDepthControl", 24), 0);
  INT32 bits = 0;
  ASSERT_EQ(GetInt(speaker, u"DevBitDepthControl", &bits), 0);
  EXPECT_EQ(bits, 24);
  ASSERT_TRUE(bench_->StartEngineStream(speaker->key.id));
  bench_->RunFor(50);
  EXPECT_EQ(bench_->EngineStreamRate(speaker->key.id), 48000u);
}

// The Alder controller's device: its headphones' path has the driver's virtual-speaker
// unit and its surround-headphone effect unit, which the room page's and the
// headphone virtual surround page's names reach.
class DriverBackendAlder : public DriverBackendTest {
 protected:
  std::unique_ptr<hostos::DriverBench> MakeBench(const std::string& systemRoot) override {
    return std::make_unique<hostos::DriverBench>(systemRoot, usbdevices::MakeFamilyDevice("alder"));
  }
  // The peak of the device's first channel over the last 300 ms of a 1 kHz tone.
  std::int32_t TonePeak(EndpointInfo* e) {
    EXPECT_TRUE(bench_->StartEngineTone(e->key.id, 1000, 8000));
    bench_->RunFor(200);
    bench_->ClearSink();
    bench_->RunFor(300);
    std::int32_t peak = 0;
    for (auto v : bench_->SinkSamples(0)) peak = std::max(peak, std::abs(v));
    bench_->StopEngineStreams();
    return peak;
  }
};

TEST_F(DriverBackendAlder, TheRoomReachesTheDriversVirtualSpeakerUnit) {
  EndpointInfo* headphones = OfType(7);
  ASSERT_NE(headphones, nullptr);
  // A format the headphones' pin offers (the backend's 48 kHz, 16 bits, 2 channels need
  // not be one).
  bool offered = false;
  for (std::uint32_t bits : {16u, 24u})
    for (std::uint32_t rate : {48000u, 44100u, 96000u})
      for (std::uint32_t channels : {2u, 1u, 8u, 6u}) {
        std::uint32_t format[3] = {rate, bits, channels};
        if (!offered)
          offered = driver_->SetPropertyOf(headphones, u"DevFormatControl", format, 4, sizeof format, nullptr, 0, 0) == 0;
      }
  ASSERT_TRUE(offered);
  // The unit's switch and a speaker's distance, read back from the unit.
  INT32 v = -1;
  ASSERT_EQ(GetInt(headphones, u"SS_LF_DIST", &v), 0) << "the unit holds its own defaults";
  EXPECT_EQ(v, 30);
  ASSERT_EQ(SetInt(headphones, u"SS_LF_DIST", 44), 0);
  ASSERT_EQ(GetInt(headphones, u"SS_LF_DIST", &v), 0);
  EXPECT_EQ(v, 44);
  const std::int32_t dry = TonePeak(headphones);
  ASSERT_EQ(SetInt(headphones, u"Enable_SS_LFX", 1), 0);
  ASSERT_EQ(GetInt(headphones, u"Enable_SS_LFX", &v), 0);
  EXPECT_EQ(v, 1);
  const std::int32_t room = TonePeak(headphones);
  EXPECT_GT(dry, 1000);
  EXPECT_GT(std::abs(room - dry), dry / 20) << "the unit's wet path differs from the dry one";
}

// The headphones' virtualiser switches the path's effect (the Alder's unit switches the
// device's own effect control). A switch the device refuses is answered as refused and
// is not kept: the value reads back as it was, and the unit stays off.
class DriverBackendAlderRefusing : public DriverBackendAlder {
 protected:
  std::unique_ptr<hostos::DriverBench> MakeBench(const std::string& systemRoot) override {
    auto device = usbdevices::MakeFamilyDevice("alder");
    device_ = device.get();
    return std::make_unique<hostos::DriverBench>(systemRoot, std::move(device));
  }
  usbdevices::AudioDevice* device_ = nullptr;  // the bench's
};

TEST_F(DriverBackendAlderRefusing, ARefusedEffectSwitchIsNotKept) {
  EndpointInfo* headphones = OfType(7);
  ASSERT_NE(headphones, nullptr);
  ASSERT_EQ(SetInt(headphones, u"TARNEL_HPSPK_USEHP", 1), 0);
  ASSERT_EQ(SetInt(headphones, u"Enable_TARNEL_HPSPK_LFX", 0), 0);
  ASSERT_EQ(bench_->EffectSwitches(headphones->key.id), std::vector<int>{0});
  device_->Router().Fail(usbdevices::RequestMatch(0x21, 0x01));
  device_->Router().Fail(usbdevices::RequestMatch(0x41, 0x01));
  EXPECT_NE(SetInt(headphones, u"Enable_TARNEL_HPSPK_LFX", 1), 0);
  device_->Router().ClearFaults();
  INT32 v = -1;
  ASSERT_EQ(GetInt(headphones, u"Enable_TARNEL_HPSPK_LFX", &v), 0);
  EXPECT_EQ(v, 0) << "the refused value is not kept";
  EXPECT_EQ(bench_->EffectSwitches(headphones->key.id), std::vector<int>{0});
  ASSERT_EQ(SetInt(headphones, u"Enable_TARNEL_HPSPK_LFX", 1), 0);
  ASSERT_EQ(GetInt(headphones, u"Enable_TARNEL_HPSPK_LFX", &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(bench_->EffectSwitches(headphones->key.id), std::vector<int>{1});
}

// The Larch A class renders two channels: a format the pin answers only with fewer
// channels (eight asked, two given) is not the device's. Asked for eight, the
// backend refuses ("6 channels" shown chosen while the device plays two would be a
// refusal shown as success), and the engine's stream fills frames of the format it
// opened with: a tone reaches the device whole (frames of the asked eight channels
// written into a two-channel buffer overran the heap).
class DriverBackendLarchA : public DriverBackendAlder {
 protected:
  std::unique_ptr<hostos::DriverBench> MakeBench(const std::string& systemRoot) override {
    return std::make_unique<hostos::DriverBench>(systemRoot, usbdevices::MakeFamilyDevice("larch-a"));
  }
};

TEST_F(DriverBackendLarchA, AFormatThePinGivesWithFewerChannelsIsNotOffered) {
  EndpointInfo* headphones = OfType(7);
  ASSERT_NE(headphones, nullptr);
  struct Case {
    FormatQuery query;
    INT32 playable;
  } cases[] = {{{2, 16, 48000}, 1}, {{8, 16, 48000}, 0}, {{6, 16, 48000}, 0}, {{2, 16, 96000}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.query.channels << " channels at " << c.query.sampleRate);
    INT32 playable = -1;
    void* out = &playable;
    FormatQuery q = c.query;
    void* aux = &q;
    ASSERT_EQ(driver_->GetPropertyOf(headphones, u"IsSupportFormat", &out, 1, 4, &aux, 4, sizeof q, 0, 0), 0);
    EXPECT_EQ(playable, c.playable);
  }
  EXPECT_EQ(SetInt(headphones, u"DevChannelNumControl", 8), kNotSupported);
  INT32 channels = 0;
  ASSERT_EQ(GetInt(headphones, u"DevChannelNumControl", &channels), 0);
  EXPECT_EQ(channels, 2) << "the refused count changes nothing";
  const std::int32_t peak = TonePeak(headphones);
  EXPECT_NEAR(peak, 8000, 8000 * 0.03) << "the tone reaches the device";
}

// An endpoint the library offers plays or records through a stream: its own format is
// one its stream takes. On the Birch controller the listen-to mixer joins the inputs to
// the outputs, so a walk from a connector also meets the other connectors; the stream
// is the one past the bridge pin. A connector whose path reaches no stream (the line
// input of 1E7D:3750, whose recording unit the product drops; on a recorded DJ console
// the line input whose path the driver ends at the mixer, beside the mixer's own pin
// of the same type) is unplugged, and listed after those that reach one, so that the
// type's first endpoint is one that records.
struct ConnectorCase {
  const char* device;
  // (type, state) in the library's order, state 8 for an empty jack or no stream; the
  // first `streams` reach a stream, the others none.
  std::vector<std::pair<INT32, INT32>> endpoints;
  std::size_t streams;
};
void PrintTo(const ConnectorCase& c, std::ostream* os) { *os << c.device; }

class DriverBackendConnectors : public DriverBackendTest, public testing::WithParamInterface<ConnectorCase> {
 protected:
  std::unique_ptr<hostos::DriverBench> MakeBench(const std::string& systemRoot) override {
    const usbdevices::BirchTableDevice* row = usbdevices::FindBirchTableDevice(GetParam().device);
    EXPECT_NE(row, nullptr) << GetParam().device;
    if (row == nullptr) return nullptr;
    // The controller's start waits for the chip on the clock: it is moved meanwhile.
    std::unique_ptr<hostos::DriverBench> bench;
    RunWithClock([&] {
      bench =
          std::make_unique<hostos::DriverBench>(systemRoot, usbdevices::MakeBirchDevice(row->vendorId, row->productId));
    });
    return bench;
  }
};

TEST_P(DriverBackendConnectors, EachEndpointOfferedReachesAStreamThatTakesItsFormat) {
  std::vector<std::pair<INT32, INT32>> endpoints;
  for (int i = 0; i < driver_->GetEndpointCount(); ++i) {
    EndpointInfo* e = driver_->Endpoint(i);
    endpoints.emplace_back(e->key.type, e->key.state);
    if (static_cast<std::size_t>(i) >= GetParam().streams) continue;
    SCOPED_TRACE(testing::Message() << "endpoint of type " << e->key.type);
    INT32 rate = 0, bits = 0, channels = 0;
    ASSERT_EQ(GetInt(e, u"DevSampleRateControl", &rate), 0);
    ASSERT_EQ(GetInt(e, u"DevBitDepthControl", &bits), 0);
    ASSERT_EQ(GetInt(e, u"DevChannelNumControl", &channels), 0);
    FormatQuery q{static_cast<UINT16>(channels), static_cast<UINT16>(bits), static_cast<UINT32>(rate)};
    INT32 playable = -1;
    void* out = &playable;
    void* aux = &q;
    ASSERT_EQ(driver_->GetPropertyOf(e, u"IsSupportFormat", &out, 1, 4, &aux, 4, sizeof q, 0, 0), 0);
    EXPECT_EQ(playable, 1) << channels << " channels, " << bits << " bits, " << rate << " Hz";
  }
  EXPECT_EQ(endpoints, GetParam().endpoints);
}

INSTANTIATE_TEST_SUITE_P(
    BirchRows, DriverBackendConnectors,
    testing::Values(ConnectorCase{"birch-default", {{1, 1}, {7, 8}, {4, 8}, {2, 8}, {3, 8}, {104, 1}}, 6},
                    ConnectorCase{"birch-1e7d-3750", {{1, 1}, {2, 1}, {3, 8}}, 2}),
    [](const testing::TestParamInfo<ConnectorCase>& info) {
      std::string name = info.param.device;
      for (char& c : name)
        if (c == '-') c = '_';
      return name;
    });

// The Rowan controller's surround-headphone effect unit: the headphone virtual
// surround page's names, as the panel sends them ("VirtualSurroundEffectControl" with
// its sub-command aux), switch it and set its room size.
class DriverBackendRowan : public DriverBackendAlder {
 protected:
  std::unique_ptr<hostos::DriverBench> MakeBench(const std::string& systemRoot) override {
    return std::make_unique<hostos::DriverBench>(systemRoot, hostos::DriverBench::Device::Rowan);
  }
};

TEST_F(DriverBackendRowan, TheVirtualSurroundReachesTheDriversEffectUnit) {
  EndpointInfo* output = nullptr;
  for (int i = 0; i < driver_->GetEndpointCount(); ++i)
    if (driver_->Endpoint(i)->key.flow == 0 && bench_->SurroundEnable(driver_->Endpoint(i)->key.id) >= 0)
      output = driver_->Endpoint(i);
  ASSERT_NE(output, nullptr) << "an output with the effect node";
  auto surround = [&](INT32 parameter, INT32* value, bool set) {
    INT32 aux[3] = {4, parameter, 0};
    if (set) return driver_->SetPropertyOf(output, u"VirtualSurroundEffectControl", value, 1, 4, aux, 4, 12);
    void* out = value;
    void* a = aux;
    return driver_->GetPropertyOf(output, u"VirtualSurroundEffectControl", &out, 1, 4, &a, 4, 12, 0, 0);
  };
  INT32 on = 1, size = 2, back = -1;
  ASSERT_EQ(surround(-1, &on, true), 0);
  EXPECT_EQ(bench_->SurroundEnable(output->key.id), 1);
  ASSERT_EQ(surround(-1, &back, false), 0);
  EXPECT_EQ(back, 1);
  ASSERT_EQ(surround(0, &size, true), 0);
  ASSERT_EQ(bench_->SurroundParams(output->key.id).size(), 2u);
  EXPECT_EQ(bench_->SurroundParams(output->key.id)[0], 2);
  // The room size reaches every surround-headphone unit on the path, not the first.
  const auto every = bench_->EverySurroundParams(output->key.id);
  ASSERT_EQ(every.size(), 2u) << "the Rowan path's switch unit and headphone unit";
  for (const auto& params : every) {
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0], 2);
  }
  ASSERT_EQ(surround(0, &back, false), 0);
  EXPECT_EQ(back, 2);
  // The effect has two parameters (0 and 1) and its switch (-1): no other is read.
  for (INT32 parameter : {2, -2}) EXPECT_EQ(surround(parameter, &back, false), 87) << parameter;
  INT32 off = 0;
  ASSERT_EQ(surround(-1, &off, true), 0);
  EXPECT_EQ(bench_->SurroundEnable(output->key.id), 0);
  // The effect's identifier, as text.
  char16_t text[64] = {};
  void* out = text;
  INT32 query[3] = {1, -1, 0};
  void* aux = query;
  ASSERT_EQ(driver_->GetPropertyOf(output, u"VirtualSurroundEffectControl", &out, 3, 128, &aux, 4, 12, 0, 0), 0);
  EXPECT_EQ(std::u16string(text), u"{C7600B33-1AA6-4383-918D-30D848BBAD3E}");
}

// The reference device has no driver effect unit: the virtual surround is refused as
// not supported (its page stays greyed), the room's names are kept values.
TEST_F(DriverBackendTest, WithoutEffectUnitsTheVirtualSurroundIsNotSupported) {
  EndpointInfo* speaker = OfType(1);
  ASSERT_NE(speaker, nullptr);
  INT32 aux[3] = {4, -1, 0}, on = 1;
  EXPECT_EQ(driver_->SetPropertyOf(speaker, u"VirtualSurroundEffectControl", &on, 1, 4, aux, 4, 12), kNotSupported);
  INT32 v = -1;
  EXPECT_EQ(GetInt(speaker, u"SS_LF_DIST", &v), kNotFound);
  ASSERT_EQ(SetInt(speaker, u"SS_LF_DIST", 40), 0);
  ASSERT_EQ(GetInt(speaker, u"SS_LF_DIST", &v), 0);
  EXPECT_EQ(v, 40);
}

}  // namespace
}  // namespace device_test
