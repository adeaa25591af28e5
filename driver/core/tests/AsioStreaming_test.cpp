// ASIO streaming through the whole driver on the simulated headset, as the test
// bench's user-mode ASIO client drives it from a 64-bit and a 32-bit process: the
// shared blocks, the packet split seen in the pre-roll, render and capture through
// the rings, stop and start, the stop held while the device is not in D0 (completed
// at D0, on cancel, at cleanup and at removal), streaming across D3 and back, and a
// hostile client that forges the headers and sends random requests.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "AsioFixture.h"
#include "hostos/audio_engine.h"

namespace asio_test {
namespace {

namespace a = hostos::asio;
using Channel = hostos::AsioClient::Channel;

const std::vector<Channel> kAllChannels = {{false, 0}, {false, 1}, {true, 0}};
const std::vector<Channel> kOutputs = {{false, 0}, {false, 1}};

// A ramp that is never zero, the same on every channel: frame n carries 1 + n % 30000.
struct Ramp {
  ULONGLONG frame = 0;
  static short Value(ULONGLONG n) { return static_cast<short>(1 + n % 30000); }
  void Fill(void* out, ULONG frames, ULONG channels, ULONG sampleBytes) {
    ASSERT_EQ(sampleBytes, 2u);
    auto* s = static_cast<short*>(out);
    for (ULONG f = 0; f < frames; ++f, ++frame)
      for (ULONG c = 0; c < channels; ++c) *s++ = Value(frame);
  }
};

// The samples of channel 0 that reached the headset, from the first one sent.
std::vector<std::int32_t> Rendered(usbdevices::AudioDevice& model) {
  auto sink = model.Endpoint<usbdevices::IsoOutSink>(usbdevices::headset::kPlaybackEndpoint);
  if (!sink) return {};
  auto samples = sink->Samples(0);
  auto first = std::find_if(samples.begin(), samples.end(), [](std::int32_t v) { return v != 0; });
  return std::vector<std::int32_t>(first, samples.end());
}

// Whether `samples` begins with `frames` frames of the ramp (what the stop plays
// while the client no longer writes is not looked at).
::testing::AssertionResult IsRamp(const std::vector<std::int32_t>& samples, size_t frames) {
  if (samples.size() < frames) return ::testing::AssertionFailure() << "only " << samples.size() << " frames";
  for (size_t i = 0; i < frames; ++i) {
    if (samples[i] != Ramp::Value(i))
      return ::testing::AssertionFailure() << "frame " << i << " is " << samples[i] << ", not " << Ramp::Value(i);
  }
  return ::testing::AssertionSuccess();
}

// Whether `samples` from index `from` on hold at most one 40 ms ring of silence and
// then `frames` frames of the ramp from frame `first` on.
::testing::AssertionResult IsSilenceThenRamp(const std::vector<std::int32_t>& samples, size_t from, ULONGLONG first,
                                             size_t frames) {
  constexpr size_t kRingFrames = 1920;
  size_t at = from;
  while (at < samples.size() && samples[at] == 0) ++at;
  if (at - from > kRingFrames) return ::testing::AssertionFailure() << at - from << " frames of silence";
  if (samples.size() - at < frames)
    return ::testing::AssertionFailure() << "only " << samples.size() - at << " frames after the silence";
  for (size_t i = 0; i < frames; ++i) {
    if (samples[at + i] != Ramp::Value(first + i))
      return ::testing::AssertionFailure() << "frame " << at + i << " is " << samples[at + i] << ", not "
                                           << Ramp::Value(first + i);
  }
  return ::testing::AssertionSuccess();
}

// A generic UAC 2.0 capture engine reports word 6 as 18: bit 1, the ASIO permission,
// with another bit beside it. It is an ASIO engine, and the only one of the device.
TEST_F(AsioDevice, TheAsioPermissionIsABitOfTheCapabilityWord) {
  ASSERT_EQ(InstallModel(usbdevices::MakeUac2Device()), STATUS_SUCCESS);
  hostos::AsioClient& client = Client(false);
  ULONG engines = 0, outputs = 0, inputs = 0;
  ASSERT_EQ(client.GetChannels(&engines, &outputs, &inputs), STATUS_SUCCESS);
  EXPECT_EQ(engines, 1u);
  EXPECT_EQ(outputs, 0u);
  EXPECT_GT(inputs, 0u);
}

TEST_P(AsioWidth, BlocksAreFortyMillisecondRingsWithTheirChannelRangesAndSwitchSource) {
  ASSERT_EQ(Install(), STATUS_SUCCESS);
  auto& client = Client();
  ASSERT_EQ(client.CreateBuffers(kAllChannels, 480), STATUS_SUCCESS);
  ASSERT_EQ(client.blockCount(), 2u);
  EXPECT_EQ(io::Outstanding().userMappings, mappingsBefore_ + 2);
  auto render = client.ReadHeader(0);
  auto capture = client.ReadHeader(1);
  EXPECT_EQ(render.dataSize, 7680u);  // 48 kHz, 2 channels, 16-bit, 40 ms
  EXPECT_EQ(render.channels, 2u);
  EXPECT_EQ(render.direction, 0u);
  EXPECT_EQ(render.active, 1u);
  EXPECT_EQ(capture.dataSize, 3840u);
  EXPECT_EQ(capture.direction, 1u);
  EXPECT_EQ(capture.firstChannel, 0u);
  // With an active input, the input block signals the switches.
  EXPECT_EQ(capture.switchSource, 1u);
  EXPECT_EQ(render.switchSource, 0u);
  if (Is32()) {
    EXPECT_LT(client.blockAddress(0), 0x100000000ull);
  }
  ULONG inUse = 0;
  EXPECT_EQ(client.Control(a::kGetInUse, nullptr, 0, &inUse, 4).status, STATUS_SUCCESS);
  EXPECT_EQ(inUse, 1u);

  // A second open is not the owner: it can neither create nor dispose.
  auto& other = AsioDevice::Client(!Is32());
  EXPECT_EQ(other.CreateBuffers(kOutputs, 480), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(other.DisposeBuffers(), STATUS_INVALID_PARAMETER);
  a::ChannelInfo info{};
  ASSERT_EQ(other.GetChannelInfo(0, false, &info), STATUS_SUCCESS);
  EXPECT_EQ(info.isActive, 1u);

  // A second create by the owner is refused; its blocks stay as they are.
  EXPECT_EQ(client.CreateBuffers(kOutputs, 480), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(io::Outstanding().userMappings, mappingsBefore_ + 2);
  ASSERT_EQ(client.DisposeBuffers(), STATUS_SUCCESS);
  EXPECT_EQ(io::Outstanding().userMappings, mappingsBefore_);
  EXPECT_EQ(client.Control(a::kGetInUse, nullptr, 0, &inUse, 4).status, STATUS_SUCCESS);
  EXPECT_EQ(inUse, 0u);
  // Outputs only: the last active block is the switch source.
  ASSERT_EQ(other.CreateBuffers(kOutputs, 480), STATUS_SUCCESS);
  EXPECT_EQ(other.ReadHeader(0).switchSource, 1u);
  EXPECT_EQ(other.ReadHeader(1).active, 0u);
}

// A create whose output array is not one address per ASIO engine leaves no block,
// no mapping and no owner behind; so does one whose entries run past its input.
TEST_P(AsioWidth, AWrongCreateLeavesNothing) {
  ASSERT_EQ(Install(), STATUS_SUCCESS);
  auto& client = Client();
  const ULONG width = Is32() ? 4 : 8;
  ULONG record[5] = {0, 1, 480, 0, 0};
  for (ULONG out : {width, 3 * width, 2 * width + 1}) {
    SCOPED_TRACE(out);
    std::vector<UCHAR> buffer(64);
    std::memcpy(buffer.data(), record, sizeof(record));
    EXPECT_EQ(client.Control(a::kCreateBuffers, buffer.data(), sizeof(record), buffer.data(), out).status,
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(io::Outstanding().userMappings, mappingsBefore_);
  }
  // Two entries announced, one given.
  ULONG shortRecord[5] = {0, 2, 480, 0, 0};
  std::vector<UCHAR> buffer(64);
  std::memcpy(buffer.data(), shortRecord, sizeof(shortRecord));
  EXPECT_EQ(client.Control(a::kCreateBuffers, buffer.data(), sizeof(shortRecord), buffer.data(), 2 * width).status,
            STATUS_INVALID_PARAMETER);
  ULONG inUse = 1;
  EXPECT_EQ(client.Control(a::kGetInUse, nullptr, 0, &inUse, 4).status, STATUS_SUCCESS);
  EXPECT_EQ(inUse, 0u);
  EXPECT_EQ(io::Outstanding().userMappings, mappingsBefore_);
}

// The render pre-roll shows the split of the buffer into packets: p packets of m ms
// give (p - 1) packets queued, and one or two packets start one packet before the end.
TEST_P(AsioWidth, TheBufferLengthSetsThePacketsQueuedAtStart) {
  ASSERT_EQ(Install(), STATUS_SUCCESS);
  struct Split {
    ULONG frames;
    ULONG preRoll;
    ULONG start;
  };
  const ULONG packetBytesPerMs = 2 * 2 * 48;
  const Split splits[] = {
      {48 * 4, 3 * packetBytesPerMs, 0},                            // 4 ms: 3 of 1 ms
      {48 * 10, 4 * 2 * packetBytesPerMs, 0},                       // 10 ms: 4 of 2 ms
      {48 * 40, 4 * 5 * packetBytesPerMs, 0},                       // 40 ms: 4 of 5 ms
      {48, 2 * packetBytesPerMs, 7680 - packetBytesPerMs},          // 1 ms: 2 of 1 ms
  };
  auto& client = Client();
  for (const auto& s : splits) {
    SCOPED_TRACE(s.frames);
    ASSERT_EQ(client.CreateBuffers(kOutputs, s.frames), STATUS_SUCCESS);
    ASSERT_EQ(client.Start(), STATUS_SUCCESS);
    auto header = client.ReadHeader(0);
    EXPECT_EQ(header.preRoll, s.preRoll);
    EXPECT_EQ(header.startPosition, s.start);
    Run(20);
    NTSTATUS stop = STATUS_PENDING;
    Settle([&] { stop = client.Stop(); });
    EXPECT_EQ(stop, STATUS_SUCCESS);
    ASSERT_EQ(client.DisposeBuffers(), STATUS_SUCCESS);
  }
}

// A second of a ramp through the render block reaches the headset frame for frame;
// the capture block receives the headset's ramp in order; the buffer switches come
// from the input block, one per packet.
TEST_P(AsioWidth, RenderAndCaptureStreamThroughTheRings) {
  ASSERT_EQ(Install(), STATUS_SUCCESS);
  model_->Endpoint<usbdevices::IsoInSource>(usbdevices::headset::kCaptureEndpoint)->SetRamp();
  auto& client = Client();
  Ramp ramp;
  client.SetSource([&](void* out, ULONG frames, ULONG channels, ULONG bytes) { ramp.Fill(out, frames, channels, bytes); });
  std::vector<short> captured;
  client.SetSink([&](const void* in, ULONG frames, ULONG, ULONG) {
    auto* s = static_cast<const short*>(in);
    captured.insert(captured.end(), s, s + frames);
  });
  ASSERT_EQ(client.CreateBuffers(kAllChannels, 480), STATUS_SUCCESS);
  ASSERT_EQ(client.Start(), STATUS_SUCCESS);
  Run(1000);
  EXPECT_GE(client.switches(), 400u);  // 2 ms packets, serviced every 2 ms
  EXPECT_GE(client.ReadHeader(1).completions, 490u);
  NTSTATUS stop = STATUS_PENDING;
  Settle([&] { stop = client.Stop(); });
  EXPECT_EQ(stop, STATUS_SUCCESS);
  EXPECT_TRUE(IsRamp(Rendered(*model_), 48000 * 98 / 100));
  ASSERT_GE(captured.size(), 48000u * 9 / 10);
  for (size_t i = 1; i < captured.size(); ++i) ASSERT_EQ(short(captured[i - 1] + 1), captured[i]) << "frame " << i;

  // Stop zeroed the data; a new start begins at the reset positions.
  auto header = client.ReadHeader(0);
  std::vector<UCHAR> data(header.dataSize);
  client.process().Read(client.blockAddress(0) + 40, data.data(), data.size());
  EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](UCHAR b) { return b == 0; }));
  ASSERT_EQ(client.Start(), STATUS_SUCCESS);
  header = client.ReadHeader(0);
  EXPECT_EQ(header.completions, 0u);
  EXPECT_EQ(header.ringPosition, header.startPosition);
  EXPECT_EQ(client.Start(), STATUS_INVALID_PARAMETER);  // already holds its event
  Run(20);
  Settle([&] { stop = client.Stop(); });
  EXPECT_EQ(stop, STATUS_SUCCESS);
}

// Only the switch-source block signals the buffer switch: with the capture block as
// the source and every capture transfer failing (so it completes nothing), the render
// block's completions count on and no switch is signalled.
TEST_F(AsioDevice, OnlyTheSwitchSourceBlockSignalsTheBufferSwitch) {
  ASSERT_EQ(Install(), STATUS_SUCCESS);
  auto& client = Client(false);
  ASSERT_EQ(client.CreateBuffers(kAllChannels, 480), STATUS_SUCCESS);
  ASSERT_EQ(client.ReadHeader(1).switchSource, 1u);
  ASSERT_EQ(client.ReadHeader(0).switchSource, 0u);
  platform::usb::Fault fail;
  fail.match.function = URB_FUNCTION_ISOCH_TRANSFER;
  fail.match.endpoint = usbdevices::headset::kCaptureEndpoint;
  fail.count = -1;
  host_->InjectFault(fail);
  ASSERT_EQ(client.Start(), STATUS_SUCCESS);
  Run(200, 1);
  EXPECT_GE(client.ReadHeader(0).completions, 50u) << "the render block completes";
  EXPECT_EQ(client.ReadHeader(1).completions, 0u);
  EXPECT_EQ(client.switches(), 0u) << "a block that is not the switch source signalled";
  host_->ClearFaults();
  // Capture completes again: its switches come. The capture stream recovers on its
  // own thread (a pause, the zero-bandwidth setting, a restart two frames ahead), which
  // a loaded machine can hold up while the clock moves on, so that a restart comes
  // late and recovers once more: the clock moves until the switches come or 20 s pass.
  for (int ms = 0; ms < 20000 && (client.ReadHeader(1).completions == 0 || client.switches() == 0); ++ms) {
    Run(1, 1);
    std::this_thread::yield();
  }
  EXPECT_GT(client.ReadHeader(1).completions, 0u);
  EXPECT_GT(client.switches(), 0u);
  NTSTATUS stop = STATUS_PENDING;
  Settle([&] { stop = client.Stop(); });
  EXPECT_EQ(stop, STATUS_SUCCESS);
}

// A WaveRT render stream plays on the headset when an ASIO start on the same engine
// fails (the device refuses the ASIO format's alternate setting): the WaveRT stream
// gets its pipe back and goes on playing, its position moving and its data reaching
// the device, rather than staying "running" with nothing in flight.
TEST_F(AsioDevice, AFailedAsioStartGivesTheRunningWaveRTStreamItsPipeBack) {
  ASSERT_EQ(Install(), STATUS_SUCCESS);
  hostos::AudioEngine engine(hostos::PnpManager::Stack(pdo_).front());
  std::vector<UCHAR> format;
  ASSERT_EQ(engine.Intersect(u"HPOut00Wave", 0, 48000, 2, 16, &format), STATUS_SUCCESS);
  std::unique_ptr<hostos::Stream> render;
  ASSERT_EQ(engine.Open(u"HPOut00Wave", 0, format, {}, &render), STATUS_SUCCESS);
  Ramp ramp;
  render->SetSource([&](void* out, ULONG frames) { ramp.Fill(out, frames, 2, 2); });
  // Each millisecond's transfers are done before the next (a transfer sent late
  // fails, and its recovery would select a setting of its own).
  auto step = [&] {
    platform::clock::Advance(platform::clock::kMillisecond);
    host_->Quiesce();
  };
  auto playFor = [&](int ms) {
    for (int i = 1; i <= ms; ++i) {
      step();
      if (i % 5 == 0) render->Service();
    }
  };
  ASSERT_EQ(render->Run(), STATUS_SUCCESS);
  playFor(100);
  auto& client = Client(false);
  ASSERT_EQ(client.CreateBuffers(kOutputs, 480), STATUS_SUCCESS);
  // The ASIO open closes the WaveRT client's setting (the first selection), then
  // selects the ASIO format's: that one fails.
  platform::usb::Fault refuse;
  refuse.match.function = URB_FUNCTION_SELECT_INTERFACE;
  refuse.skip = 1;
  host_->InjectFault(refuse);
  host_->ClearUrbLog();
  const auto selections = [&] {
    const auto urbs = host_->Urbs();
    return std::count_if(urbs.begin(), urbs.end(), [](const platform::usb::UrbRecord& u) {
      return u.function == URB_FUNCTION_SELECT_INTERFACE;
    });
  };
  std::atomic<bool> done{false};
  NTSTATUS start = STATUS_PENDING;
  std::thread starter([&] {
    start = client.Start();
    done = true;
  });
  // The start needs the clock only while the WaveRT client's transfers in flight
  // complete (the ASIO open stops that client and waits for them). From the close's
  // selection on it waits for nothing on the clock, so the clock stays put until the
  // start returns, as a device's frame counter hardly moves while the driver selects
  // and sends: the pipe given back starts a few frames ahead of the bus. (Run on at
  // the pace of thread switches, the clock put those first transfers behind the bus,
  // and each restart of the recovery that followed on the engine's own thread, two
  // frames ahead of a clock running on the same way, came too late again.)
  for (int i = 0; i < 20000 && !done && selections() == 0; ++i) {
    step();
    std::this_thread::yield();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done && std::chrono::steady_clock::now() < deadline) platform::testing::LetOthersRun();
  EXPECT_TRUE(done) << "the start waited on the clock after the close's selection";
  // A start that does wait on the clock gets it until it returns, so that the test
  // fails on the expectation above rather than hang in the join.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!done && std::chrono::steady_clock::now() < giveUp) {
    step();
    std::this_thread::yield();
  }
  if (!done) {
    std::fprintf(stderr, "the start did not return within two minutes of the clock moving\n");
    std::abort();
  }
  starter.join();
  EXPECT_FALSE(NT_SUCCESS(start)) << std::hex << start;
  host_->ClearFaults();
  playFor(300);
  // The close's selection, the refused one and the given-back client's: the pipe given
  // back went on from its start, with no recovery selecting the settings again.
  EXPECT_EQ(selections(), 3);
  auto sink = model_->Endpoint<usbdevices::IsoOutSink>(usbdevices::headset::kPlaybackEndpoint);
  const size_t before = sink->Samples(0).size();
  const ULONGLONG played = render->bytesPlayed();
  // It plays on: 180 ms reach the device within two seconds.
  for (int i = 0; i < 20 && (render->bytesPlayed() - played < 4u * 48 * 180 ||
                             sink->Samples(0).size() - before < 48u * 180); ++i)
    playFor(100);
  EXPECT_GE(render->bytesPlayed() - played, 4u * 48 * 180) << "the position moves";
  EXPECT_GE(sink->Samples(0).size() - before, 48u * 180) << "transfers reach the device";
  NTSTATUS stop = STATUS_PENDING;
  Settle([&] { stop = render->Stop(); });
  EXPECT_EQ(stop, STATUS_SUCCESS);
  render.reset();
}

// D3 while streaming stops it; D0 starts it again from reset, silenced blocks, and
// the ramp goes on at the device where the client resumed it and keeps running.
TEST_P(AsioWidth, StreamingPausesInD3AndResumesAtD0) {
  ASSERT_EQ(Install(), STATUS_SUCCESS);
  auto& client = Client();
  Ramp ramp;
  client.SetSource([&](void* out, ULONG frames, ULONG channels, ULONG bytes) { ramp.Fill(out, frames, channels, bytes); });
  ASSERT_EQ(client.CreateBuffers(kOutputs, 480), STATUS_SUCCESS);
  ASSERT_EQ(client.Start(), STATUS_SUCCESS);
  Run(300);
  ASSERT_EQ(SetPower(PowerDeviceD3), STATUS_SUCCESS);
  const ULONG completions = client.ReadHeader(0).completions;
  const size_t played = Rendered(*model_).size();
  Run(200);
  EXPECT_EQ(client.ReadHeader(0).completions, completions);
  EXPECT_EQ(Rendered(*model_).size(), played);
  const ULONGLONG switches = client.switches();
  const ULONGLONG resumed = ramp.frame;
  // The way back to D0 waits for nothing on the clock, so the clock stays put while
  // it runs: the restart's start frames are then a few frames ahead, as on a device,
  // and not behind a clock that ran on at the pace of thread switches (a late start
  // sent the engine into its recovery on its own thread, which the run outpaced).
  ASSERT_EQ(pnp_.SetDevicePower(pdo_, PowerDeviceD0), STATUS_SUCCESS);
  // The blocks start over: the completion counter counts from 0 again.
  EXPECT_LT(client.ReadHeader(0).completions, completions);
  Run(1200);
  // Streaming keeps running: about one completion per 10 ms packet.
  EXPECT_GT(client.ReadHeader(0).completions, 100u);
  EXPECT_GE(client.switches(), switches);
  // From the resume on the device hears the restart's silent pre-roll, then the
  // ramp where the client took it up again, in order for a second and more.
  EXPECT_TRUE(IsSilenceThenRamp(Rendered(*model_), played, resumed, 48000));
  NTSTATUS stop = STATUS_PENDING;
  Settle([&] { stop = client.Stop(); });
  EXPECT_EQ(stop, STATUS_SUCCESS);
}

enum class HeldEnd { D0, Cancel, Cleanup, Removal };

class AsioHeldStop : public AsioDevice, public ::testing::WithParamInterface<HeldEnd> {};

// A stop while the device is away is held; a second one is refused meanwhile. It
// completes when the device is back in D0, when it is cancelled, when its file is
// cleaned up, or when the device goes.
TEST_P(AsioHeldStop, IsCompletedOnceAndOnlyOnce) {
  ASSERT_EQ(Install(), STATUS_SUCCESS);
  auto& client = Client(false);
  ASSERT_EQ(client.CreateBuffers(kOutputs, 480), STATUS_SUCCESS);
  ASSERT_EQ(client.Start(), STATUS_SUCCESS);
  Run(50);
  ASSERT_EQ(SetPower(PowerDeviceD3), STATUS_SUCCESS);
  auto held = client.StopAsync();
  EXPECT_FALSE(held->Done());
  auto second = client.process().DeviceIoControlAsync(client.handle(), a::kStop, nullptr, 0, nullptr, 0);
  ASSERT_TRUE(second->WaitFor(std::chrono::seconds(5)));
  EXPECT_EQ(second->Result().status, STATUS_INVALID_PARAMETER);
  EXPECT_FALSE(held->Done());
  NTSTATUS expected = STATUS_SUCCESS;
  switch (GetParam()) {
    case HeldEnd::D0:
      ASSERT_EQ(SetPower(PowerDeviceD0), STATUS_SUCCESS);
      break;
    case HeldEnd::Cancel:
      EXPECT_TRUE(held->Cancel());
      expected = STATUS_CANCELLED;
      break;
    case HeldEnd::Cleanup:
      Settle([&] { clients_.clear(); });
      expected = STATUS_CANCELLED;
      break;
    case HeldEnd::Removal:
      ASSERT_EQ(pnp_.SurpriseRemove(pdo_), STATUS_SUCCESS);
      expected = STATUS_DEVICE_REMOVED;
      break;
  }
  ASSERT_TRUE(held->WaitFor(std::chrono::seconds(5)));
  EXPECT_EQ(held->Result().status, expected);
  if (GetParam() == HeldEnd::Cancel) {
    // The device comes back with streaming resumed; the stop now runs at once.
    ASSERT_EQ(SetPower(PowerDeviceD0), STATUS_SUCCESS);
    NTSTATUS stop = STATUS_PENDING;
    Settle([&] { stop = client.Stop(); });
    EXPECT_EQ(stop, STATUS_SUCCESS);
  }
  if (GetParam() == HeldEnd::Removal) {
    Settle([&] { clients_.clear(); });
    host_->Unplug();
    EXPECT_EQ(pnp_.RemoveDevice(pdo_), STATUS_SUCCESS);
    pdo_ = nullptr;
  }
}

std::string EndName(const ::testing::TestParamInfo<HeldEnd>& info) {
  static const char* const kNames[] = {"AtD0", "OnCancel", "AtCleanup", "AtRemoval"};
  return kNames[static_cast<int>(info.param)];
}
INSTANTIATE_TEST_SUITE_P(Ends, AsioHeldStop,
                         ::testing::Values(HeldEnd::D0, HeldEnd::Cancel, HeldEnd::Cleanup, HeldEnd::Removal), EndName);

// The hostile client: it overwrites every header field with forged values between
// the driver's callbacks while a known pattern sits in the ring. What reaches the
// device is still the ring, in order, and the driver publishes its own positions
// again; nothing crashes and no verifier stop is raised.
TEST_P(AsioWidth, ForgedHeadersSteerNoCopy) {
  ASSERT_EQ(Install(), STATUS_SUCCESS);
  auto& client = Client();
  ASSERT_EQ(client.CreateBuffers(kOutputs, 480), STATUS_SUCCESS);
  const auto header = client.ReadHeader(0);
  const ULONG frames = header.dataSize / 4;
  std::vector<short> pattern(2 * frames);
  for (ULONG f = 0; f < frames; ++f) pattern[2 * f] = pattern[2 * f + 1] = static_cast<short>(1 + f);
  client.process().Write(client.blockAddress(0) + 40, pattern.data(), header.dataSize);
  ASSERT_EQ(client.Start(), STATUS_SUCCESS);
  // The start queued the pre-roll from the ring before the ring began again.
  const ULONG preRollFrames = client.ReadHeader(0).preRoll / 4;
  std::mt19937 random(GetParam() ? 32 : 64);
  const ULONG forged[] = {0xFFFFFFF0u, 0x7FFFFFFFu, header.dataSize, header.dataSize - 1, 0x10000u, 1u};
  for (int ms = 0; ms < 400; ++ms) {
    a::BlockHeader poison;
    ULONG* words = reinterpret_cast<ULONG*>(&poison);
    for (int w = 0; w < 10; ++w) words[w] = forged[random() % std::size(forged)];
    for (size_t b = 0; b < client.blockCount(); ++b) client.process().Write(client.blockAddress(b), &poison, 40);
    platform::clock::Advance(platform::clock::kMillisecond);
  }
  const auto published = client.ReadHeader(0);
  EXPECT_LT(published.ringPosition, header.dataSize);
  NTSTATUS stop = STATUS_PENDING;
  Settle([&] { stop = client.Stop(); });
  EXPECT_EQ(stop, STATUS_SUCCESS);
  auto sink = model_->Endpoint<usbdevices::IsoOutSink>(usbdevices::headset::kPlaybackEndpoint);
  ASSERT_NE(sink, nullptr);
  auto samples = sink->Samples(0);
  auto first = std::find_if(samples.begin(), samples.end(), [](std::int32_t v) { return v != 0; });
  ASSERT_GT(samples.end() - first, preRollFrames);
  first += preRollFrames;
  EXPECT_EQ(*first, 1);
  size_t checked = 0;
  for (auto it = first + 1; it != samples.end() && *it != 0; ++it, ++checked) {
    ASSERT_EQ(*it, static_cast<std::int32_t>(*(it - 1) % frames + 1)) << "frame " << (it - samples.begin());
  }
  EXPECT_GE(checked, 48u * 350);
}

// Random requests of every code with random sizes and contents from both widths, on
// a device with and without blocks: every one is answered and nothing is left.
TEST_F(AsioDevice, RandomRequestsFromBothWidthsAreAnsweredSafely) {
  ASSERT_EQ(Install(), STATUS_SUCCESS);
  auto& wide = Client(false);
  auto& narrow = Client(true);
  std::mt19937 random(26);
  std::vector<ULONG> codes;
  for (ULONG f = 0x800; f <= 0x816; ++f)
    for (ULONG access = 0; access < 4; ++access)
      if (f != 0x810) codes.push_back(a::Code(f, access));  // a start would stream: the fuzzer's
  codes.push_back(a::kSetIdleState);
  codes.push_back(0x2F0003);
  for (int i = 0; i < 3000; ++i) {
    auto& client = (random() & 1) ? wide : narrow;
    const ULONG code = codes[random() % codes.size()];
    const ULONG in = random() % 3 == 0 ? 0 : random() % 72;
    const ULONG out = random() % 3 == 0 ? 0 : random() % 72;
    std::vector<UCHAR> buffer(std::max(in, out) + 1);
    for (auto& b : buffer) b = static_cast<UCHAR>(random() % 4 == 0 ? random() : random() % 3);
    auto r = client.Control(code, in ? buffer.data() : nullptr, in, out ? buffer.data() : nullptr, out);
    EXPECT_LE(r.information, std::max<ULONG_PTR>(out, r.status == STATUS_BUFFER_OVERFLOW ? 64 : 0)) << std::hex << code;
    if (i % 500 == 0) {
      // Now and then real blocks, so that dispose, stop and create meet them.
      wide.CreateBuffers(kAllChannels, 480);
    }
  }
  EXPECT_TRUE(platform::StopsSeen().empty());
}

}  // namespace
}  // namespace asio_test
