// The whole driver as Windows runs it: the plug-and-play manager loads DriverEntry,
// builds the stack on the PDO the USB host controller made for a simulated device,
// starts it, and the audio-engine client lists what the driver registered through KS
// requests on its handles; then the device is pulled out and the driver unloaded,
// with nothing left in the pool and no verifier stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "Adapter.h"
#include "EndToEndFixture.h"
#include "descriptor_dumps.h"
#include "hostos/audio_engine.h"
#include "hostos/pnp_manager.h"
#include "km/io_test.h"
#include "km/testapi.h"
#include "platform/testing.h"
#include "platform/usb/host_controller.h"
#include "portcls/test.h"
#include "usbdevices/endpoints.h"
#include "usbdevices/reference_devices.h"

namespace {

using e2etest::Bytes;
using e2etest::Narrow;
using e2etest::ReadFile;
using e2etest::Sine;
using e2etest::RunFor;
using e2etest::StopWhileTimePasses;
using e2etest::Describe;
using e2etest::AnySine;
using e2etest::RenderCase;
namespace io = km::io::test;

class EndToEnd : public e2etest::EndToEndFixture {
 protected:
  EndToEnd() : EndToEndFixture("e2e") {}
};

TEST_F(EndToEnd, TheReferenceHeadsetShowsItsTopologyAndTwoWaveFilters) {
  ASSERT_EQ(PlugAndInstall(usbdevices::MakeUac1Headset()), STATUS_SUCCESS);
  auto filters = hostos::AudioEngine(Fdo()).Enumerate();
  EXPECT_EQ(Names(filters), (std::vector<std::u16string>{u"HPOut00Wave", u"Kessmoor", u"MicIn00Wave"}));
  ExpectBridgesToTopology(filters);
  const auto* render = Find(filters, u"HPOut00Wave");
  ASSERT_NE(render, nullptr);
  ASSERT_EQ(render->pins[0].audioRanges.size(), 1u);
  const auto& range = render->pins[0].audioRanges[0];
  EXPECT_EQ(range.MaximumChannels, 2u);
  EXPECT_EQ(range.MinimumSampleFrequency, 44100u);
  EXPECT_EQ(range.MaximumSampleFrequency, 48000u);
  EXPECT_EQ(render->pins[0].dataFlow, KSPIN_DATAFLOW_IN);
  const auto* capture = Find(filters, u"MicIn00Wave");
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(capture->pins[0].dataFlow, KSPIN_DATAFLOW_OUT);

  // The enumeration interface is on; the headset has no engine ASIO may drive.
  bool enumeration = false, asio = false;
  for (auto& i : io::ListInterfaces(GUID_KVEnumPrivateInterface)) enumeration |= i.pdo == pdo_ && i.enabled;
  for (auto& i : io::ListInterfaces(GUID_KVASIOPrivateInterface)) asio |= i.pdo == pdo_ && i.enabled;
  EXPECT_TRUE(enumeration);
  EXPECT_FALSE(asio);
}

// A start that fails on the real device object (port-class too old, the device object
// not allocated) is followed by the removal and leaves nothing registered.
TEST_F(EndToEnd, AFailedStartOfTheRealDeviceLeavesNothing) {
  struct Case {
    const char* label;
    void (*arrange)();
    NTSTATUS expected;
  } cases[] = {
      {"port-class 10", [] { portcls::test::SetPortClsVersion(10); }, STATUS_UNSUCCESSFUL},
      {"no pool for the device object", [] { km::test::FailTag(km::test::MakeTag("PcCr")); },
       STATUS_INSUFFICIENT_RESOURCES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.arrange();
    EXPECT_EQ(PlugAndInstall(usbdevices::MakeUac1Headset()), c.expected);
    portcls::test::SetPortClsVersion(13);
    km::test::ClearPoolFailures();
    EXPECT_TRUE(portcls::test::Subdevices().empty());
    EXPECT_EQ(hostos::PnpManager::Stack(pdo_).size(), 1u) << "the failed device was removed";
    host_->Unplug();
    EXPECT_EQ(pnp_.UnloadDriver(driver_), "");
    driver_ = nullptr;
  }
}

TEST_F(EndToEnd, AnOpenFilterHandleHoldsTheRemovalUntilItCloses) {
  ASSERT_EQ(PlugAndInstall(usbdevices::MakeUac1Headset()), STATUS_SUCCESS);
  portcls::test::Filter filter;
  ASSERT_EQ(portcls::test::Filter::Open(Fdo(), u"HPOut00Wave", &filter), STATUS_SUCCESS);
  std::string stop = platform::testing::StopRule([&] {
    host_->Unplug();
    EXPECT_EQ(pnp_.Unplug(pdo_), STATUS_PENDING);
    EXPECT_TRUE(pnp_.RemovalPending(pdo_));
    filter.Close();
    EXPECT_EQ(pnp_.FinishRemovals(), STATUS_SUCCESS);
  });
  EXPECT_EQ(stop, "");
}

TEST_F(EndToEnd, ReplugAfterRemovalStartsAgainWithTheSameNames) {
  ASSERT_EQ(PlugAndInstall(usbdevices::MakeUac1Headset()), STATUS_SUCCESS);
  Unplug();
  ASSERT_TRUE(portcls::test::Subdevices().empty());
  pdo_ = host_->Plug(model_.get());
  ASSERT_EQ(pnp_.Install(driver_, pdo_), STATUS_SUCCESS);
  EXPECT_EQ(Names(hostos::AudioEngine(Fdo()).Enumerate()),
            (std::vector<std::u16string>{u"HPOut00Wave", u"Kessmoor", u"MicIn00Wave"}));
}

// Ten virtual seconds of a 997 Hz sine through the headset's render stream (20 ms in
// two periods): what reaches the device's sink is the signal sample for sample, the position advances
// at exactly the sample rate once the pipe has settled, and no glitch.
TEST_F(EndToEnd, TheHeadsetRendersTenSecondsBitExact) {
  ASSERT_EQ(PlugAndInstall(usbdevices::MakeUac1Headset()), STATUS_SUCCESS);
  hostos::AudioEngine engine(Fdo());
  std::vector<UCHAR> format;
  ASSERT_EQ(engine.Intersect(u"HPOut00Wave", 0, 48000, 2, 16, &format), STATUS_SUCCESS);
  std::unique_ptr<hostos::Stream> render;
  ASSERT_EQ(engine.Open(u"HPOut00Wave", 0, format, {}, &render), STATUS_SUCCESS);
  AnySine sine(render->format());
  render->SetSource([&](void* out, ULONG frames) { sine.Fill(out, frames); });
  ASSERT_EQ(render->Run(), STATUS_SUCCESS);
  RunFor({render.get()}, 100);
  const platform::clock::Nanos start = platform::clock::Now();
  const ULONGLONG played = render->bytesPlayed();
  RunFor({render.get()}, 900);
  const ULONGLONG elapsed = ULONGLONG(platform::clock::Now() - start);
  EXPECT_EQ(render->bytesPlayed() - played, elapsed * 48000 / platform::clock::kSecond * 4);
  EXPECT_TRUE(render->glitches().empty()) << Describe(render->glitches());
  EXPECT_EQ(StopWhileTimePasses(*render), STATUS_SUCCESS);

  auto sink = model_->Endpoint<usbdevices::IsoOutSink>(usbdevices::headset::kPlaybackEndpoint);
  ASSERT_NE(sink, nullptr);
  ASSERT_GE(sink->Samples(0).size(), 48000u * 9);
  const hostos::ContentMatch m = render->CheckContent(sink->Payload());
  EXPECT_TRUE(m.ok()) << m.Describe(4);
  EXPECT_GE(m.compared, 48000u * 4 * 9);
}

// What reaches the headset is what the client wrote, sample for sample, for client
// buffers of 10, 20, 30 and 50 ms at both rates the headset runs (16 bits only).
TEST_F(EndToEnd, TheHeadsetPlaysExactlyWhatTheClientWroteForEveryBuffer) {
  ASSERT_EQ(PlugAndInstall(usbdevices::MakeUac1Headset()), STATUS_SUCCESS);
  hostos::AudioEngine engine(Fdo());
  auto sink = model_->Endpoint<usbdevices::IsoOutSink>(usbdevices::headset::kPlaybackEndpoint);
  ASSERT_NE(sink, nullptr);
  for (ULONG rate : {44100u, 48000u}) {
    for (const auto& [ms, periods] : {std::pair{10u, 2u}, {20u, 2u}, {30u, 2u}, {50u, 5u}}) {
      e2etest::ExpectRenderedExactly(engine, u"HPOut00Wave", 2, RenderCase{rate, 16, ms, periods}, *sink);
    }
  }
}

// Ten virtual seconds of the headset's capture stream: the device's ramp arrives in
// order and whole, the position advances at exactly the sample rate, and no glitch.
// The first period event comes only once the first transfers are in and counted
// (about 25 ms after the run); the audio engine must not take that start for a lap.
TEST_F(EndToEnd, TheHeadsetCapturesTenSecondsWithoutGlitch) {
  ASSERT_EQ(PlugAndInstall(usbdevices::MakeUac1Headset()), STATUS_SUCCESS);
  hostos::AudioEngine engine(Fdo());
  std::vector<UCHAR> format;
  ASSERT_EQ(engine.Intersect(u"MicIn00Wave", 0, 48000, 1, 16, &format), STATUS_SUCCESS);
  std::unique_ptr<hostos::Stream> capture;
  ASSERT_EQ(engine.Open(u"MicIn00Wave", 0, format, {}, &capture), STATUS_SUCCESS);
  auto source = model_->Endpoint<usbdevices::IsoInSource>(usbdevices::headset::kCaptureEndpoint);
  ASSERT_NE(source, nullptr);
  source->SetRamp();
  std::vector<short> captured;
  capture->SetSink([&](const void* in, ULONG frames) {
    auto* p = static_cast<const short*>(in);
    captured.insert(captured.end(), p, p + frames);
  });
  ASSERT_EQ(capture->Run(), STATUS_SUCCESS);
  RunFor({capture.get()}, 100);
  const platform::clock::Nanos start = platform::clock::Now();
  const ULONGLONG played = capture->bytesPlayed();
  RunFor({capture.get()}, 900);
  const ULONGLONG elapsed = ULONGLONG(platform::clock::Now() - start);
  EXPECT_EQ(capture->bytesPlayed() - played, elapsed * 48000 / platform::clock::kSecond * 2);
  EXPECT_TRUE(capture->glitches().empty()) << Describe(capture->glitches());
  EXPECT_EQ(StopWhileTimePasses(*capture), STATUS_SUCCESS);
  ASSERT_GE(captured.size(), 48000u * 9);
  EXPECT_EQ(captured[0], short(source->SampleAt(0, 0))) << "the first sample the device sent comes first";
  for (size_t i = 1; i < captured.size(); ++i) ASSERT_EQ(short(captured[i - 1] + 1), captured[i]) << "frame " << i;
}

// Pulled out mid-stream: the audio engine closes its streams when told, the removal
// follows, and the driver unloads with nothing left.
TEST_F(EndToEnd, UnplugMidStreamLeavesNothingBehind) {
  ASSERT_EQ(PlugAndInstall(usbdevices::MakeUac1Headset()), STATUS_SUCCESS);
  hostos::AudioEngine engine(Fdo());
  std::vector<UCHAR> format;
  ASSERT_EQ(engine.Intersect(u"HPOut00Wave", 0, 48000, 2, 16, &format), STATUS_SUCCESS);
  std::unique_ptr<hostos::Stream> render;
  ASSERT_EQ(engine.Open(u"HPOut00Wave", 0, format, {}, &render), STATUS_SUCCESS);
  Sine sine;
  render->SetSource([&](void* out, ULONG frames) { sine.Fill(out, frames); });
  ASSERT_EQ(render->Run(), STATUS_SUCCESS);
  RunFor({render.get()}, 50);
  Unplug();
  EXPECT_TRUE(render->closed());
  render.reset();
}

class EndToEndDumps : public EndToEnd, public ::testing::WithParamInterface<std::string> {};

// The filters each recorded device shows: the topology filter and one wave filter per
// engine, named from the engine's terminal type and direction.
std::vector<std::u16string> ExpectedFilters(const std::string& dump) {
  static const std::map<std::string, std::vector<std::u16string>> kFilters = {
      {"uac1-allenheath-xone43c-0x22f0-0x000f", {u"AuxIn00Wave", u"Kessmoor", u"SPKOut00Wave"}},
      {"uac1-fiio-digihug-0x1852-0x7022", {u"Kessmoor", u"SPDIFIn00Wave", u"SPDIFOut00Wave"}},
      // The line input reaches the capture interface through a mixer unit, which
      // shows as the path's input: a stereo-mix capture filter.
      {"uac1-hercules-dj-console-0x06f8-0xb000", {u"Kessmoor", u"SPKOut00Wave", u"StereoMixIn00Wave"}},
      {"uac1-logitech-g633-0x046d-0x0a5c", {u"Kessmoor", u"MicIn00Wave", u"SPKOut00Wave"}},
      {"uac1-razer-kraken-x-0x1532-0x0526", {u"Kessmoor", u"MicIn00Wave", u"SPKOut00Wave"}},
      {"uac1-sony-dualsense-0x054c-0x0ce6", {u"HeadSetIn00Wave", u"Kessmoor", u"SPKOut00Wave"}},
  };
  auto it = kFilters.find(dump);
  if (it == kFilters.end()) {
    ADD_FAILURE() << "a dump without an expected listing: " << dump;
    return {};
  }
  return it->second;
}

// Every UAC 1.0 device recorded from real hardware starts, shows one topology filter
// and a wave filter per engine whose bridge leads to it, and unplugs clean.
TEST_P(EndToEndDumps, EveryUac10DumpEnumeratesAndUnplugsClean) {
  SKIP_WITHOUT_DESCRIPTOR_DUMPS();
  const auto base = usbtest::DescriptorDumps() / GetParam();
  Bytes device = ReadFile(base.string() + ".dev.bin");
  Bytes config = ReadFile(base.string() + ".cfg.bin");
  ASSERT_FALSE(device.empty());
  ASSERT_FALSE(config.empty());
  std::string stop = platform::testing::StopRule([&] {
    ASSERT_EQ(PlugAndInstall(usbdevices::MakeFromDescriptors(platform::usb::Speed::kFull, device, {config})),
              STATUS_SUCCESS);
  });
  ASSERT_EQ(stop, "");
  auto filters = hostos::AudioEngine(Fdo()).Enumerate();
  ASSERT_GE(filters.size(), 2u);
  ASSERT_NE(Find(filters, u"Kessmoor"), nullptr);
  ExpectBridgesToTopology(filters);
  EXPECT_EQ(Names(filters), ExpectedFilters(GetParam()));
}

// How each recorded device is plugged in: the two with a device qualifier (and
// high-speed-only packet sizes or intervals) run at high speed, the others at full speed.
platform::usb::Speed DumpSpeed(const std::string& dump) {
  return dump.find("xone43c") != std::string::npos || dump.find("dualsense") != std::string::npos
             ? platform::usb::Speed::kHigh
             : platform::usb::Speed::kFull;
}

// The format a stream of a wave filter runs: every channel and the widest sample
// of the pin's first range, at 48 kHz where the range has it.
struct StreamFormat {
  ULONG rate = 0, channels = 0, bits = 0;
};
StreamFormat FormatOf(const hostos::PinInfo& pin) {
  const auto& r = pin.audioRanges.front();
  StreamFormat f;
  f.rate = r.MinimumSampleFrequency <= 48000 && 48000 <= r.MaximumSampleFrequency ? 48000 : r.MaximumSampleFrequency;
  f.channels = r.MaximumChannels;
  f.bits = r.MaximumBitsPerSample;
  return f;
}


// The simulated endpoints of a model that saw traffic: every OUT sink with payload,
// every IN source that sent something.
std::vector<std::shared_ptr<usbdevices::IsoOutSink>> SinksWithData(usbdevices::AudioDevice& model) {
  std::vector<std::shared_ptr<usbdevices::IsoOutSink>> found;
  for (UCHAR address = 1; address < 16; ++address) {
    auto sink = model.Endpoint<usbdevices::IsoOutSink>(address);
    if (sink && !sink->Payload().empty()) found.push_back(sink);
  }
  return found;
}
std::vector<std::shared_ptr<usbdevices::IsoInSource>> SourcesWithData(usbdevices::AudioDevice& model) {
  std::vector<std::shared_ptr<usbdevices::IsoInSource>> found;
  for (UCHAR address = 0x81; address < 0x90; ++address) {
    auto source = model.Endpoint<usbdevices::IsoInSource>(address);
    if (source && !source->Sent().empty()) found.push_back(source);
  }
  return found;
}
void ClearEndpoints(usbdevices::AudioDevice& model) {
  for (UCHAR address = 1; address < 16; ++address) {
    if (auto sink = model.Endpoint<usbdevices::IsoOutSink>(address)) sink->Clear();
    if (auto source = model.Endpoint<usbdevices::IsoInSource>(address | 0x80)) source->Clear();
  }
}
// Every UAC 1.0 device recorded from real hardware streams through the PnP manager,
// KS requests and the audio-engine client: each wave filter runs ten virtual seconds
// at its widest PCM format, render sending a 1 kHz sine that reaches the device's
// sink byte for byte, capture reading exactly what the device's source sent, the
// position at exactly the sample rate and no glitch; then all streams run at once
// and the device is pulled out mid-stream with nothing left behind.
TEST_P(EndToEndDumps, EveryUac10DumpStreamsTenSecondsEachWayAndUnplugsMidStream) {
  SKIP_WITHOUT_DESCRIPTOR_DUMPS();
  const auto base = usbtest::DescriptorDumps() / GetParam();
  Bytes device = ReadFile(base.string() + ".dev.bin");
  Bytes config = ReadFile(base.string() + ".cfg.bin");
  ASSERT_FALSE(device.empty());
  ASSERT_EQ(PlugAndInstall(usbdevices::MakeFromDescriptors(DumpSpeed(GetParam()), device, {config})), STATUS_SUCCESS);
  hostos::AudioEngine engine(Fdo());
  auto filters = engine.Enumerate();
  std::vector<std::u16string> waves;
  for (const auto& f : filters) {
    if (f.name == u"Kessmoor") continue;
    waves.push_back(f.name);
    SCOPED_TRACE(Narrow(f.name));
    ASSERT_FALSE(f.pins.empty());
    ASSERT_FALSE(f.pins[0].audioRanges.empty());
    const StreamFormat wanted = FormatOf(f.pins[0]);
    const bool capture = f.pins[0].dataFlow == KSPIN_DATAFLOW_OUT;
    std::vector<UCHAR> format;
    ASSERT_EQ(engine.Intersect(f.name, 0, wanted.rate, wanted.channels, wanted.bits, &format), STATUS_SUCCESS);
    // The audio engine's common buffer: 20 ms in two periods.
    const auto* asked = reinterpret_cast<const WAVEFORMATEX*>(format.data() + sizeof(KSDATAFORMAT));
    const hostos::StreamOptions options{hostos::StreamMode::Event, asked->nAvgBytesPerSec / 50, 2};
    std::unique_ptr<hostos::Stream> stream;
    ASSERT_EQ(engine.Open(f.name, 0, format, options, &stream), STATUS_SUCCESS);
    const WAVEFORMATEX wave = stream->format();
    SCOPED_TRACE(std::to_string(wave.nSamplesPerSec) + " Hz, " + std::to_string(wave.nChannels) + " channels, " +
                 std::to_string(wave.wBitsPerSample) + " bits");
    ClearEndpoints(*model_);
    AnySine sine(wave);
    Bytes read;
    if (capture) {
      stream->SetSink([&](const void* in, ULONG frames) {
        auto* p = static_cast<const UCHAR*>(in);
        read.insert(read.end(), p, p + frames * wave.nBlockAlign);
      });
    } else {
      stream->SetSource([&](void* out, ULONG frames) { sine.Fill(out, frames); });
    }
    ASSERT_EQ(stream->Run(), STATUS_SUCCESS);
    RunFor({stream.get()}, 100);
    const platform::clock::Nanos start = platform::clock::Now();
    const ULONGLONG played = stream->bytesPlayed();
    RunFor({stream.get()}, 900);
    const ULONGLONG elapsed = ULONGLONG(platform::clock::Now() - start);
    EXPECT_EQ(stream->bytesPlayed() - played, elapsed * wave.nSamplesPerSec / platform::clock::kSecond * wave.nBlockAlign);
    EXPECT_TRUE(stream->glitches().empty()) << Describe(stream->glitches());
    EXPECT_EQ(StopWhileTimePasses(*stream), STATUS_SUCCESS);
    const ULONGLONG nineSeconds = 9ull * wave.nAvgBytesPerSec;
    if (capture) {
      auto sources = SourcesWithData(*model_);
      ASSERT_EQ(sources.size(), 1u);
      const Bytes sent = sources[0]->Sent();
      ASSERT_GE(read.size(), nineSeconds);
      ASSERT_LE(read.size(), sent.size());
      const hostos::ContentMatch m = stream->CheckContent(sent);
      EXPECT_TRUE(m.ok()) << m.Describe(wave.nBlockAlign);
      EXPECT_EQ(m.compared, read.size()) << "every byte read is compared";
    } else {
      auto sinks = SinksWithData(*model_);
      ASSERT_EQ(sinks.size(), 1u);
      // What the device got past the last bytes the client wrote is the buffer played
      // on while the stop waited for the transfers in flight.
      const Bytes payload = sinks[0]->Payload();
      ASSERT_GE(payload.size(), nineSeconds);
      const hostos::ContentMatch m = stream->CheckContent(payload);
      EXPECT_TRUE(m.ok()) << m.Describe(wave.nBlockAlign);
      EXPECT_GE(m.compared, nineSeconds);
    }
  }
  EXPECT_EQ(waves.size() + 1, filters.size());

  // All of them at once, then pulled out.
  std::vector<std::unique_ptr<hostos::Stream>> streams;
  std::vector<AnySine> sines(filters.size());
  for (const auto& f : filters) {
    if (f.name == u"Kessmoor") continue;
    const StreamFormat wanted = FormatOf(f.pins[0]);
    std::vector<UCHAR> format;
    ASSERT_EQ(engine.Intersect(f.name, 0, wanted.rate, wanted.channels, wanted.bits, &format), STATUS_SUCCESS);
    std::unique_ptr<hostos::Stream> stream;
    ASSERT_EQ(engine.Open(f.name, 0, format, {}, &stream), STATUS_SUCCESS);
    AnySine& sine = sines[streams.size()];
    sine = AnySine(stream->format());
    if (f.pins[0].dataFlow == KSPIN_DATAFLOW_IN) stream->SetSource([&sine](void* out, ULONG frames) { sine.Fill(out, frames); });
    ASSERT_EQ(stream->Run(), STATUS_SUCCESS);
    streams.push_back(std::move(stream));
  }
  for (int i = 0; i < 50; ++i) {
    platform::clock::Advance(10 * platform::clock::kMillisecond);
    for (auto& s : streams) s->Service();
  }
  for (auto& s : streams) EXPECT_TRUE(s->glitches().empty()) << Describe(s->glitches());
  Unplug();
  for (auto& s : streams) EXPECT_TRUE(s->closed());
  streams.clear();
}

std::vector<std::string> Uac10Dumps() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(usbtest::DescriptorDumps(), error)) {
    std::string file = entry.path().filename().string();
    const std::string suffix = ".dev.bin";
    if (file.rfind("uac1-", 0) == 0 && file.size() > suffix.size() &&
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
      names.push_back(file.substr(0, file.size() - suffix.size()));
    }
  }
  std::sort(names.begin(), names.end());
  if (names.empty()) names.push_back("missing");
  return names;
}

INSTANTIATE_TEST_SUITE_P(Dumps, EndToEndDumps, ::testing::ValuesIn(Uac10Dumps()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name;
                           for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace
