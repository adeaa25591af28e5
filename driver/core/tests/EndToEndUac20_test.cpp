// The whole driver on UAC 2.0 devices, as Windows runs it: the plug-and-play manager
// loads DriverEntry and starts the stack on the simulated device, the audio-engine
// client lists and streams what the driver registered; then the device is pulled out
// and the driver unloaded, with nothing left in the pool and no verifier stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <cmath>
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
#include "usbdevices/descriptor_builder.h"
#include "usbdevices/endpoints.h"
#include "usbdevices/reference_devices.h"
#include "usbdevices/uac.h"

namespace {

using e2etest::Bytes;
using e2etest::ReadFile;
using e2etest::Sine;
using e2etest::RunFor;
using e2etest::StopWhileTimePasses;
using e2etest::Describe;
namespace io = km::io::test;

class EndToEndUac20 : public e2etest::EndToEndFixture {
 protected:
  EndToEndUac20() : EndToEndFixture("e2e20") {}
};


// The reference device: the topology filter and a wave filter per engine (the
// speaker's render engine, the line input's capture engine), each bridged to it;
// its 8-channel render pin offers the clock's rates.
TEST_F(EndToEndUac20, TheReferenceDeviceShowsItsTopologyAndTwoWaveFilters) {
  ASSERT_EQ(PlugAndInstall(usbdevices::MakeUac2Device()), STATUS_SUCCESS);
  auto filters = hostos::AudioEngine(Fdo()).Enumerate();
  EXPECT_EQ(Names(filters), (std::vector<std::u16string>{u"Kessmoor", u"LineIn00Wave", u"SPKOut00Wave"}));
  ExpectBridgesToTopology(filters);
  const auto* render = Find(filters, u"SPKOut00Wave");
  ASSERT_NE(render, nullptr);
  EXPECT_EQ(render->pins[0].dataFlow, KSPIN_DATAFLOW_IN);
  ASSERT_FALSE(render->pins[0].audioRanges.empty());
  ULONG channels = 0, lowest = ~0u, highest = 0;
  for (const auto& range : render->pins[0].audioRanges) {
    channels = std::max<ULONG>(channels, range.MaximumChannels);
    lowest = std::min<ULONG>(lowest, range.MinimumSampleFrequency);
    highest = std::max<ULONG>(highest, range.MaximumSampleFrequency);
  }
  EXPECT_EQ(channels, 8u);
  EXPECT_EQ(lowest, 44100u);
  EXPECT_EQ(highest, 192000u);
  const auto* capture = Find(filters, u"LineIn00Wave");
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(capture->pins[0].dataFlow, KSPIN_DATAFLOW_OUT);
}

// Five virtual seconds of a 997 Hz sine on the eight channels of the reference
// device's render stream, with the device's clock at its nominal rate and 0.1 %
// fast or slow: the sink receives the signal sample for sample, the device takes
// what its feedback asks for, and at the nominal rate the position advances at
// exactly the sample rate.
TEST_F(EndToEndUac20, TheReferenceDeviceRendersBitExactAndFollowsItsFeedback) {
  for (double drift : {0.0, +0.001, -0.001}) {
    SCOPED_TRACE(drift);
    auto model = usbdevices::MakeUac2Device();
    auto feedback = model->Endpoint<usbdevices::FeedbackSource>(usbdevices::uac2device::kFeedbackEndpoint);
    ASSERT_NE(feedback, nullptr);
    feedback->SetRate(48000.0 * (1.0 + drift));
    ASSERT_EQ(PlugAndInstall(std::move(model)), STATUS_SUCCESS);
    hostos::AudioEngine engine(Fdo());
    auto filters = engine.Enumerate();
    const hostos::FilterInfo* render = nullptr;
    for (auto& f : filters)
      if (f.name != u"Kessmoor" && f.pins[0].dataFlow == KSPIN_DATAFLOW_IN) render = &f;
    ASSERT_NE(render, nullptr);
    const std::u16string name = render->name;
    std::vector<UCHAR> format;
    ASSERT_EQ(engine.Intersect(name, 0, 48000, 8, 16, &format), STATUS_SUCCESS);
    std::unique_ptr<hostos::Stream> stream;
    ASSERT_EQ(engine.Open(name, 0, format, {}, &stream), STATUS_SUCCESS);
    e2etest::AnySine sine(stream->format());
    stream->SetSource([&](void* out, ULONG frames) { sine.Fill(out, frames); });
    ASSERT_EQ(stream->Run(), STATUS_SUCCESS);
    RunFor({stream.get()}, 100);
    auto sink = model_->Endpoint<usbdevices::IsoOutSink>(usbdevices::uac2device::kRenderEndpoint);
    ASSERT_NE(sink, nullptr);
    const size_t framesBefore = sink->Samples(0).size();
    const platform::clock::Nanos start = platform::clock::Now();
    const ULONGLONG played = stream->bytesPlayed();
    RunFor({stream.get()}, 400);
    const double seconds = double(platform::clock::Now() - start) / platform::clock::kSecond;
    const double taken = double(sink->Samples(0).size() - framesBefore);
    EXPECT_NEAR(taken / seconds, 48000.0 * (1.0 + drift), 48000.0 * 0.0002) << "the device's own rate";
    if (drift == 0.0) {
      const ULONGLONG elapsed = ULONGLONG(platform::clock::Now() - start);
      EXPECT_EQ(stream->bytesPlayed() - played, elapsed * 48000 / platform::clock::kSecond * 16);
      EXPECT_TRUE(stream->glitches().empty()) << Describe(stream->glitches());
    }
    EXPECT_EQ(StopWhileTimePasses(*stream), STATUS_SUCCESS);
    ASSERT_GE(sink->Samples(0).size(), 48000u * 4);
    const hostos::ContentMatch m = stream->CheckContent(sink->Payload());
    EXPECT_TRUE(m.ok()) << m.Describe(16);
    EXPECT_GE(m.compared, 48000u * 16 * 4);
    stream.reset();
    UnplugAndUnload();
  }
}

// Ten virtual seconds of the line input's capture stream on both channels, at 48 kHz
// with 16 and with 24 bits, and at 44.1 kHz (the clock set to it, packets of 5 and 6
// frames), the device's source sending a ramp (each channel offset, so data from the
// wrong channel, frame or buffer lap differs): the client reads exactly the bytes the
// device sent, from the first on, the position advances at exactly the sample rate,
// and no glitch.
TEST_F(EndToEndUac20, TheReferenceDeviceCapturesTenSecondsBitExact) {
  struct Case {
    ULONG rate, bits;
  };
  for (const Case& c : {Case{48000, 16}, Case{48000, 24}, Case{44100, 24}}) {
    const ULONG rate = c.rate, bits = c.bits;
    SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(bits) + " bits");
    ASSERT_EQ(PlugAndInstall(usbdevices::MakeUac2Device()), STATUS_SUCCESS);
    hostos::AudioEngine engine(Fdo());
    std::vector<UCHAR> format;
    ASSERT_EQ(engine.Intersect(u"LineIn00Wave", 0, rate, 2, bits, &format), STATUS_SUCCESS);
    std::unique_ptr<hostos::Stream> capture;
    ASSERT_EQ(engine.Open(u"LineIn00Wave", 0, format, {}, &capture), STATUS_SUCCESS);
    const WAVEFORMATEX wave = capture->format();
    EXPECT_EQ(wave.nSamplesPerSec, rate);
    EXPECT_EQ(wave.nChannels, 2u);
    EXPECT_EQ(wave.wBitsPerSample, bits);
    EXPECT_EQ(wave.nBlockAlign, 2 * bits / 8) << "packed as the device's subslots are";
    auto source = model_->Endpoint<usbdevices::IsoInSource>(usbdevices::uac2device::kCaptureEndpoint);
    ASSERT_NE(source, nullptr);
    source->SetRamp();
    Bytes read;
    capture->SetSink([&](const void* in, ULONG frames) {
      auto* p = static_cast<const UCHAR*>(in);
      read.insert(read.end(), p, p + frames * wave.nBlockAlign);
    });
    ASSERT_EQ(capture->Run(), STATUS_SUCCESS);
    RunFor({capture.get()}, 100);
    const platform::clock::Nanos start = platform::clock::Now();
    const ULONGLONG played = capture->bytesPlayed();
    RunFor({capture.get()}, 900);
    const ULONGLONG elapsed = ULONGLONG(platform::clock::Now() - start);
    EXPECT_EQ(capture->bytesPlayed() - played, elapsed * rate / platform::clock::kSecond * wave.nBlockAlign);
    EXPECT_TRUE(capture->glitches().empty()) << Describe(capture->glitches());
    EXPECT_EQ(StopWhileTimePasses(*capture), STATUS_SUCCESS);
    const Bytes sent = source->Sent();
    const auto lengths = source->SentLengths();
    ASSERT_FALSE(lengths.empty());
    EXPECT_NEAR(double(sent.size()) / wave.nBlockAlign / double(lengths.size()), rate / 8000.0, 0.01)
        << "frames per microframe: the device runs at the stream's rate";
    ASSERT_GE(read.size(), 9ull * wave.nAvgBytesPerSec);
    ASSERT_LE(read.size(), sent.size());
    const hostos::ContentMatch m = capture->CheckContent(sent);
    EXPECT_TRUE(m.ok()) << m.Describe(wave.nBlockAlign);
    EXPECT_EQ(m.compared, read.size()) << "every byte read is compared";
    capture.reset();
    UnplugAndUnload();
  }
}

// What reaches the reference device's eight channels is what the client wrote,
// sample for sample, for client buffers of 10, 20 (two periods), 30 and 50 ms, at
// every rate of its clock (44.1 to 192 kHz) and each of its sample sizes (16, 24 and
// 32 bits), as the table combines them.
TEST_F(EndToEndUac20, TheReferenceDevicePlaysExactlyWhatTheClientWroteForEveryBuffer) {
  ASSERT_EQ(PlugAndInstall(usbdevices::MakeUac2Device()), STATUS_SUCCESS);
  hostos::AudioEngine engine(Fdo());
  auto filters = engine.Enumerate();
  const hostos::FilterInfo* render = nullptr;
  for (auto& f : filters)
    if (f.name != u"Kessmoor" && f.pins[0].dataFlow == KSPIN_DATAFLOW_IN) render = &f;
  ASSERT_NE(render, nullptr);
  auto sink = model_->Endpoint<usbdevices::IsoOutSink>(usbdevices::uac2device::kRenderEndpoint);
  ASSERT_NE(sink, nullptr);
  const e2etest::RenderCase cases[] = {
      {44100, 16, 10, 2}, {48000, 24, 10, 2}, {44100, 24, 20, 2}, {48000, 32, 20, 2},
      {44100, 32, 30, 2}, {48000, 16, 30, 2}, {44100, 16, 50, 5}, {48000, 24, 50, 5},
      {48000, 16, 20, 2}, {88200, 16, 20, 2}, {96000, 24, 20, 2}, {176400, 32, 10, 2},
      {192000, 32, 20, 2}, {192000, 16, 10, 2},
  };
  for (const auto& c : cases) e2etest::ExpectRenderedExactly(engine, render->name, 8, c, *sink);
}

// Pulled out while capturing: the audio engine closes the stream when told, the
// removal follows without a verifier stop, and the driver unloads with nothing left
// in the pool (checked as every test ends).
// A composite device whose MIDI function carries a UAC 1.0 audio-control header of its
// own ahead of the UAC 2.0 audio function: the driver sees its function only (the
// generic parent's split), so its hardware abstraction and filters come from the
// audio function's interfaces, as on the reference device alone.
TEST_F(EndToEndUac20, ACompositeDevicesMidiFunctionAheadOfTheAudioFunctionIsNotTheDriversToSee) {
  usbdevices::ConfigBuilder midi;
  midi.Interface(3, 0, usbdevices::kClassAudio, usbdevices::kSubclassAudioControl, 0)
      .Uac1Header({4})
      .Interface(4, 0, usbdevices::kClassAudio, 3, 0)
      .Endpoint(0x85, 2, 512, 0);
  usbdevices::Bytes config = midi.Build();
  const usbdevices::Bytes audio = usbdevices::Uac2DeviceConfiguration();
  config.insert(config.end(), audio.begin() + 9, audio.end());
  config[2] = static_cast<UCHAR>(config.size());
  config[3] = static_cast<UCHAR>(config.size() >> 8);
  config[4] = 5;
  usbdevices::DeviceDescriptorSpec spec;
  spec.idVendor = usbdevices::uac2device::kVendorId;
  spec.idProduct = usbdevices::uac2device::kProductId;
  ASSERT_EQ(PlugAndInstall(usbdevices::MakeFromDescriptors(platform::usb::Speed::kHigh,
                                                           usbdevices::DeviceDescriptor(spec), {config})),
            STATUS_SUCCESS);
  EXPECT_TRUE(host_->Composite());
  EXPECT_EQ(host_->FunctionInterfaces(), (std::vector<std::uint8_t>{0, 1, 2}));
  auto filters = hostos::AudioEngine(Fdo()).Enumerate();
  EXPECT_EQ(Names(filters), (std::vector<std::u16string>{u"Kessmoor", u"LineIn00Wave", u"SPKOut00Wave"}));
  ExpectBridgesToTopology(filters);
}

TEST_F(EndToEndUac20, UnplugMidCaptureLeavesNothingBehind) {
  ASSERT_EQ(PlugAndInstall(usbdevices::MakeUac2Device()), STATUS_SUCCESS);
  hostos::AudioEngine engine(Fdo());
  std::vector<UCHAR> format;
  ASSERT_EQ(engine.Intersect(u"LineIn00Wave", 0, 48000, 2, 24, &format), STATUS_SUCCESS);
  std::unique_ptr<hostos::Stream> capture;
  ASSERT_EQ(engine.Open(u"LineIn00Wave", 0, format, {}, &capture), STATUS_SUCCESS);
  size_t frames = 0;
  capture->SetSink([&](const void*, ULONG n) { frames += n; });
  ASSERT_EQ(capture->Run(), STATUS_SUCCESS);
  RunFor({capture.get()}, 50);
  EXPECT_GT(frames, 0u);
  EXPECT_TRUE(capture->glitches().empty()) << Describe(capture->glitches());
  Unplug();
  EXPECT_TRUE(capture->closed());
  capture.reset();
}

class EndToEndUac20Dumps : public EndToEndUac20, public ::testing::WithParamInterface<std::string> {};

// Every UAC 2.0 device recorded from real hardware either starts, showing one
// topology filter and a wave filter per engine whose bridge leads to it, or fails its
// start and is removed with nothing registered; both unplug clean.
TEST_P(EndToEndUac20Dumps, EveryUac20DumpStartsOrFailsClean) {
  SKIP_WITHOUT_DESCRIPTOR_DUMPS();
  const auto base = usbtest::DescriptorDumps() / GetParam();
  Bytes device = ReadFile(base.string() + ".dev.bin");
  Bytes config = ReadFile(base.string() + ".cfg.bin");
  ASSERT_FALSE(device.empty());
  ASSERT_FALSE(config.empty());
  // None of them starts: four clock their terminals through a clock selector, which
  // this driver does not build (not supported); the mixer has a feature unit without a
  // master mute, which the UAC 2.0 feature unit requires (a configuration error, not
  // a lack of memory).
  static const std::map<std::string, NTSTATUS> kStarts = {
      {"uac2-arturia-af16rig-0x1c75-0xaf20", STATUS_NOT_SUPPORTED},
      {"uac2-behringer-umc202hd-0x1397-0x0507", STATUS_NOT_SUPPORTED},
      {"uac2-behringer-wing-0x1397-0x050b", STATUS_DEVICE_CONFIGURATION_ERROR},
      {"uac2-focusrite-scarlett-2i2-2nd-gen-0x1235-0x8202", STATUS_NOT_SUPPORTED},
      {"uac2-topping-d50s-0x152a-0x8750", STATUS_NOT_SUPPORTED},
  };
  auto expected = kStarts.find(GetParam());
  NTSTATUS status = STATUS_PENDING;
  std::string stop = platform::testing::StopRule([&] {
    status = PlugAndInstall(usbdevices::MakeFromDescriptors(platform::usb::Speed::kHigh, device, {config}));
  });
  ASSERT_EQ(stop, "");
  if (expected == kStarts.end()) {
    ADD_FAILURE() << "a dump without an expected start: " << GetParam() << " started with " << std::hex << status;
  } else {
    EXPECT_EQ(status, expected->second);
  }
  if (NT_SUCCESS(status)) {
    auto filters = hostos::AudioEngine(Fdo()).Enumerate();
    ASSERT_GE(filters.size(), 2u);
    ASSERT_NE(Find(filters, u"Kessmoor"), nullptr);
    ExpectBridgesToTopology(filters);
  } else {
    EXPECT_TRUE(portcls::test::Subdevices().empty());
    EXPECT_EQ(hostos::PnpManager::Stack(pdo_).size(), 1u) << "the failed device was removed";
    bool traced = false;
    for (const auto& record : km::test::TraceRecords()) traced |= record.function.find("ProbHW") != std::string::npos;
    EXPECT_TRUE(traced) << "the probe's failure is traced";
  }
}

std::vector<std::string> Uac20Dumps() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(usbtest::DescriptorDumps(), error)) {
    std::string file = entry.path().filename().string();
    const std::string suffix = ".dev.bin";
    if (file.rfind("uac2-", 0) == 0 && file.size() > suffix.size() &&
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
      names.push_back(file.substr(0, file.size() - suffix.size()));
    }
  }
  std::sort(names.begin(), names.end());
  if (names.empty()) names.push_back("missing");
  return names;
}

INSTANTIATE_TEST_SUITE_P(Dumps, EndToEndUac20Dumps, ::testing::ValuesIn(Uac20Dumps()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name;
                           for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace
