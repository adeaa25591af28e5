// The operating-system side with the loopback adapter: the PnP manager installs it
// on a root device, the audio engine enumerates, intersects and streams through its
// WaveRT pin, and removal leaves nothing behind.
#include <gtest/gtest.h>
#include <ntddk.h>

#include <cmath>

#include "hostos/audio_engine.h"
#include "hostos/content_check.h"
#include "hostos/pnp_manager.h"
#include "km/io_test.h"
#include "km/testapi.h"
#include "loopback/miniports.h"
#include "platform/clock.h"
#include "platform/stop.h"
#include "portcls/test.h"

namespace {

using platform::clock::kMillisecond;

// A stereo 16-bit sine whose samples a test can regenerate to compare.
struct Sine {
  // Phase carries over from one Fill to the next, so consecutive buffers join without a jump. Two
  // fresh objects yield the same sequence, because both start at 0 and add the same steps.
  double phase = 0;
  // Radians per frame for a 1000 Hz tone; at 48000 frames a second one period takes 48 frames.
  double step = 2 * M_PI * 1000.0 / loopback::kRate;
  short Next() {
    // The sample is taken before the phase moves, so the first one is 0. The peak of 12000 fits a
    // short.
    short v = short(std::lrint(12000 * std::sin(phase)));
    phase += step;
    return v;
  }
  // `out` must have room for 2 * frames shorts.
  void Fill(void* out, ULONG frames) {
    auto* s = static_cast<short*>(out);
    // The chained assignment calls Next once per frame and puts that value in both channels; a
    // call per channel would double the pitch.
    for (ULONG i = 0; i < frames; ++i) s[2 * i] = s[2 * i + 1] = Next();
  }
};

// Gives each test a loaded driver and a root device with nothing installed on it. Tests install
// for themselves, so they can first set the loopback switches that the device start depends on.
class HostOs : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ClearStopsSeen();
    loopback::ResetSeen();
    // Registered before any listener a test adds; the unplug test relies on the engine being told
    // first.
    pnp_.OnSurpriseRemoval(hostos::AudioEngine::DeviceRemoved);
    ASSERT_EQ(pnp_.LoadDriver(u"loopback", loopback::DriverEntry, &driver_), STATUS_SUCCESS);
  }
  // Takes down whatever the test left up, device before driver, and then checks for leftovers.
  // Streams local to the test body are already destroyed by now.
  void TearDown() override {
    if (installed_) {
      EXPECT_EQ(pnp_.Unplug(root_.pdo()), STATUS_SUCCESS);
    }
    // Null when loading failed or when the test has unloaded the driver itself.
    if (driver_) {
      EXPECT_EQ(pnp_.UnloadDriver(driver_), "");
    }
    EXPECT_TRUE(portcls::test::Subdevices().empty());
    EXPECT_TRUE(portcls::test::Connections().empty());
    EXPECT_EQ(portcls::test::LivePorts(), 0u);
    EXPECT_EQ(km::io::test::Outstanding().pageAllocations, 0);
    EXPECT_EQ(km::io::test::Outstanding().userMappings, 0);
    EXPECT_EQ(portcls::test::OpenKsObjects(), 0u);
  }
  void Install() {
    // A failed ASSERT leaves only this helper, not the calling test. The flag then stays false and
    // TearDown does not unplug a device that was never installed.
    ASSERT_EQ(pnp_.Install(driver_, root_.pdo()), STATUS_SUCCESS);
    installed_ = true;
  }
  // Negotiates 48 kHz stereo 16-bit on pin 0 of the Wave filter and opens it with the resulting
  // format. Failures here are not fatal, since ASSERT needs a void function, so callers must check
  // the result for null. The engine object is local; the stream is used after it is gone.
  std::unique_ptr<hostos::Stream> OpenRender(hostos::StreamMode mode) {
    hostos::AudioEngine engine;
    std::vector<UCHAR> format;
    EXPECT_EQ(engine.Intersect(u"Wave", 0, 48000, 2, 16, &format), STATUS_SUCCESS);
    std::unique_ptr<hostos::Stream> stream;
    hostos::StreamOptions options;
    options.mode = mode;
    EXPECT_EQ(engine.Open(u"Wave", 0, format, options, &stream), STATUS_SUCCESS);
    return stream;
  }
  // Runs the stream for `duration`, waking the engine every `step`.
  static void Play(hostos::Stream& s, platform::clock::Nanos duration, platform::clock::Nanos step) {
    for (platform::clock::Nanos t = 0; t < duration; t += step) {
      // Time moves before the engine is serviced, so each Service finds a full step to catch up
      // on. A duration that is not a multiple of the step is overshot: 25 ms in steps of 10 ms
      // plays 30 ms.
      platform::clock::Advance(step);
      s.Service();
    }
  }

  hostos::PnpManager pnp_;
  hostos::RootDevice root_;
  PDRIVER_OBJECT driver_ = nullptr;
  // True while TearDown still owes the device an Unplug; a test that removes the device itself
  // must clear it.
  bool installed_ = false;
};

TEST_F(HostOs, InstallBuildsTheStackAndTheEngineSeesFiltersPinsAndNodes) {
  Install();
  auto stack = hostos::PnpManager::Stack(root_.pdo());
  ASSERT_EQ(stack.size(), 2u);
  // Entry 0 belongs to the loopback driver, so the list starts at the top of the stack.
  EXPECT_EQ(stack[0]->DriverObject, driver_);

  auto filters = hostos::AudioEngine().Enumerate();
  // Fatal, because the code below indexes the filters by position: topology first, then wave.
  ASSERT_EQ(filters.size(), 2u);
  const auto& topo = filters[0];
  EXPECT_EQ(topo.name, u"Topology");
  EXPECT_EQ(topo.pins.size(), 2u);
  ASSERT_EQ(topo.nodes.size(), 2u);
  EXPECT_TRUE(IsEqualGUID(topo.nodes[0], KSNODETYPE_VOLUME));
  EXPECT_EQ(topo.connections.size(), 3u);
  ASSERT_TRUE(topo.pins[1].category.has_value());
  EXPECT_TRUE(IsEqualGUID(*topo.pins[1].category, KSNODETYPE_SPEAKER));

  const auto& wave = filters[1];
  EXPECT_EQ(wave.name, u"Wave");
  ASSERT_EQ(wave.pins.size(), 2u);
  EXPECT_EQ(wave.pins[0].communication, KSPIN_COMMUNICATION_SINK);
  EXPECT_EQ(wave.pins[0].instances.PossibleCount, 1u);
  ASSERT_EQ(wave.pins[0].audioRanges.size(), 1u);
  EXPECT_EQ(wave.pins[0].audioRanges[0].MaximumSampleFrequency, 48000u);
  EXPECT_EQ(wave.pins[1].otherRanges, 1u);
  EXPECT_EQ(wave.pins[1].dataFlow, KSPIN_DATAFLOW_OUT);
  // The bridge pin leads to the topology filter's pin 0.
  ASSERT_TRUE(wave.pins[1].connectedTo.has_value());
  // Relies on the topology filter being the first registered subdevice, the same order as in the
  // enumeration above.
  EXPECT_EQ(*wave.pins[1].connectedTo, portcls::test::Subdevices()[0].interfaces[0]);
  EXPECT_EQ(wave.pins[1].connectedPin, 0u);
  EXPECT_FALSE(wave.pins[0].connectedTo.has_value());
}

TEST_F(HostOs, IntersectionOffersOnlyWhatTheDeviceRuns) {
  Install();
  hostos::AudioEngine engine;
  std::vector<UCHAR> format;
  ASSERT_EQ(engine.Intersect(u"Wave", 0, 48000, 2, 16, &format), STATUS_SUCCESS);
  // The size is checked first because the cast below reads the buffer as this whole structure.
  ASSERT_EQ(format.size(), sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE));
  auto* f = reinterpret_cast<KSDATAFORMAT_WAVEFORMATEXTENSIBLE*>(format.data());
  EXPECT_EQ(f->WaveFormatExt.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
  EXPECT_EQ(f->WaveFormatExt.Format.nAvgBytesPerSec, loopback::kBytesPerSecond);
  // An unsupported rate and an unknown filter name must give different statuses, so a caller can
  // tell them apart.
  EXPECT_EQ(engine.Intersect(u"Wave", 0, 44100, 2, 16, &format), STATUS_NO_MATCH);
  EXPECT_EQ(engine.Intersect(u"Nowhere", 0, 48000, 2, 16, &format), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(HostOs, SineStreamsTenVirtualSecondsInEventModeWithoutGlitch) {
  Install();
  auto stream = OpenRender(hostos::StreamMode::Event);
  ASSERT_NE(stream, nullptr);
  Sine source;
  stream->SetSource([&](void* out, ULONG frames) { source.Fill(out, frames); });
  ASSERT_EQ(stream->Run(), STATUS_SUCCESS);
  // Read once the stream runs, so the expected byte count covers only the time played.
  platform::clock::Nanos start = platform::clock::Now();
  Play(*stream, 10000 * kMillisecond, 10 * kMillisecond);
  EXPECT_TRUE(stream->glitches().empty()) << stream->glitches().size() << " glitches, first kind "
                                          << (stream->glitches().empty() ? -1 : stream->glitches()[0].kind);
  // The position advanced with the clock: ten seconds of 48 kHz stereo 16-bit.
  ULONGLONG expected = ULONGLONG(platform::clock::Now() - start) * loopback::kBytesPerSecond / platform::clock::kSecond;
  // At 48000 frames of 4 bytes a second, ten seconds come to 1920000 bytes.
  EXPECT_EQ(stream->bytesPlayed(), expected);
  // 10000 ms in steps of 10 ms makes 1000 wakes, one for each Service call.
  EXPECT_EQ(stream->wakes(), 1000u);
  EXPECT_EQ(stream->Stop(), STATUS_SUCCESS);

  // What the device consumed is the sine, sample for sample, without a gap.
  const auto& played = loopback::Seen().played;
  // Must hold before the loop, which reads by index; 1920000 bytes are 960000 shorts.
  ASSERT_EQ(played.size(), expected / sizeof(short));
  Sine reference;
  // The reference gives one value per stereo frame, so the index moves two shorts at a time and i
  // / 2 is the frame number.
  for (std::size_t i = 0; i < played.size(); i += 2) {
    short v = reference.Next();
    ASSERT_EQ(played[i], v) << "at frame " << i / 2;
  }
}

TEST_F(HostOs, PacketModeCountsEveryPacketAndPollingModeKeepsUp) {
  Install();
  {
    // The block's end destroys this stream, which frees the pin for the polling stream below; the
    // wave pin allows one instance at a time.
    auto stream = OpenRender(hostos::StreamMode::Packet);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->Run(), STATUS_SUCCESS);
    Play(*stream, 1000 * kMillisecond, 10 * kMillisecond);
    EXPECT_TRUE(stream->glitches().empty());
    EXPECT_EQ(stream->wakes(), 100u);
  }
  {
    auto stream = OpenRender(hostos::StreamMode::Polling);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->Run(), STATUS_SUCCESS);
    // Polling has no event to wait for, so the engine is serviced every 5 ms, well inside the 20
    // ms buffer.
    Play(*stream, 1000 * kMillisecond, 5 * kMillisecond);
    EXPECT_TRUE(stream->glitches().empty());
    EXPECT_EQ(stream->bytesPlayed(), ULONGLONG(loopback::kBytesPerSecond));
  }
}

TEST_F(HostOs, CaptureReadsBehindThePositionWithoutLoss) {
  // Has to come after SetUp, which resets these switches, and before Install, which builds the
  // filters; it adds the third one, WaveIn.
  loopback::Seen().withCapture = true;
  Install();
  hostos::AudioEngine engine;
  auto filters = engine.Enumerate();
  ASSERT_EQ(filters.size(), 3u);
  EXPECT_EQ(filters[2].pins[0].dataFlow, KSPIN_DATAFLOW_OUT);
  std::vector<UCHAR> format;
  ASSERT_EQ(engine.Intersect(u"WaveIn", 0, 48000, 2, 16, &format), STATUS_SUCCESS);
  std::unique_ptr<hostos::Stream> stream;
  ASSERT_EQ(engine.Open(u"WaveIn", 0, format, {}, &stream), STATUS_SUCCESS);
  std::vector<short> got;
  stream->SetSink([&](const void* in, ULONG frames) {
    auto* s = static_cast<const short*>(in);
    // Frames are stereo, so each one adds two shorts.
    got.insert(got.end(), s, s + 2 * frames);
  });
  ASSERT_EQ(stream->Run(), STATUS_SUCCESS);
  Play(*stream, 1000 * kMillisecond, 10 * kMillisecond);
  EXPECT_TRUE(stream->glitches().empty());
  ASSERT_EQ(got.size(), std::size_t(loopback::Seen().captured));
  // The device records a counter, so a lost or repeated sample shows up at its index. The cast
  // wraps like the 16-bit samples do: index 32768 is expected as -32768 and index 65536 as 0.
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], short(i)) << "at sample " << i;
}

TEST_F(HostOs, AnEngineThatWakesTooRarelyRecordsUnderruns) {
  Install();
  auto stream = OpenRender(hostos::StreamMode::Polling);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(stream->Run(), STATUS_SUCCESS);
  // A 20 ms buffer serviced every 30 ms: the device plays data never written.
  Play(*stream, 300 * kMillisecond, 30 * kMillisecond);
  bool underrun = false;
  // Other kinds of glitch may be recorded too; a single underrun is enough.
  for (auto& g : stream->glitches()) underrun |= g.kind == hostos::Glitch::Underrun;
  EXPECT_TRUE(underrun);
}

TEST_F(HostOs, PowerDownAndUpReachesTheAdapter) {
  Install();
  EXPECT_EQ(pnp_.SetDevicePower(root_.pdo(), PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_EQ(pnp_.SetDevicePower(root_.pdo(), PowerDeviceD0), STATUS_SUCCESS);
  std::vector<DEVICE_POWER_STATE> expected = {PowerDeviceD3, PowerDeviceD0};
  // Compares the whole list, so an extra or reordered power change fails as well.
  EXPECT_EQ(loopback::Seen().power, expected);
}

// Windows' order: the surprise removal first, the engine closes its handles when told,
// and only then the removal itself; the pool is back to where it was.
TEST_F(HostOs, UnplugWhileStreamingFollowsTheWindowsOrderAndLeavesNoPool) {
  // Counted before the device exists, so all that Install and the stream allocate comes on top of
  // it.
  const std::size_t blocksBefore = km::test::PoolBlocks();
  Install();
  auto stream = OpenRender(hostos::StreamMode::Event);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(stream->Run(), STATUS_SUCCESS);
  Play(*stream, 100 * kMillisecond, 10 * kMillisecond);
  // Saved now, because the listener below compares it with what is attached at the time of the
  // notice.
  PDEVICE_OBJECT fdo = root_.pdo()->AttachedDevice;
  std::vector<std::string> order;
  pnp_.OnSurpriseRemoval([&](PDEVICE_OBJECT) {
    // The engine was told before this listener: its pin is closed, the device still there.
    order.push_back(stream->closed() ? "engine closed its handles" : "stream still open");
    order.push_back(root_.pdo()->AttachedDevice == fdo ? "device still attached" : "device gone");
  });
  EXPECT_EQ(pnp_.Unplug(root_.pdo()), STATUS_SUCCESS);
  // The device is gone, so TearDown must not unplug it again.
  installed_ = false;
  std::vector<std::string> expected = {"engine closed its handles", "device still attached"};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(loopback::Seen().streams.load(), 0u);
  EXPECT_EQ(loopback::Seen().states.back(), KSSTATE_STOP);
  EXPECT_EQ(root_.pdo()->AttachedDevice, nullptr);
  // The stream object outlives its device and must answer with an error instead of reaching for
  // the closed pin.
  EXPECT_EQ(stream->SetState(KSSTATE_RUN), STATUS_DEVICE_REMOVED);
  stream.reset();  // the engine's closed stream goes harmlessly
  // Unloaded here and not in TearDown, because the pool can only be compared once the driver has
  // let go of its memory.
  EXPECT_EQ(pnp_.UnloadDriver(driver_), "");
  driver_ = nullptr;
  EXPECT_EQ(km::test::PoolBlocks(), blocksBefore) << km::test::Describe(km::test::Hold());
}

TEST_F(HostOs, RemovalWaitsForAHandleAnotherProcessKeepsOpen) {
  Install();
  auto stream = OpenRender(hostos::StreamMode::Event);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(stream->Run(), STATUS_SUCCESS);
  // A second client that does not listen for removals keeps the topology filter open.
  auto other = std::make_shared<km::io::test::Process>("other");
  portcls::test::Filter topo;
  ASSERT_EQ(portcls::test::Filter::Open(nullptr, u"Topology", &topo, other), STATUS_SUCCESS);
  // The engine closes its stream when told, so the other process's topology handle is what holds
  // the removal up.
  EXPECT_EQ(pnp_.Unplug(root_.pdo()), STATUS_PENDING);
  EXPECT_TRUE(pnp_.RemovalPending(root_.pdo()));
  EXPECT_TRUE(stream->closed());
  EXPECT_NE(root_.pdo()->AttachedDevice, nullptr);  // no REMOVE_DEVICE yet
  // Asking again changes nothing while the handle is open; the removal completes only after Close.
  EXPECT_EQ(pnp_.FinishRemovals(), STATUS_PENDING);
  topo.Close();
  EXPECT_EQ(pnp_.FinishRemovals(), STATUS_SUCCESS);
  installed_ = false;
  EXPECT_EQ(root_.pdo()->AttachedDevice, nullptr);
}

TEST_F(HostOs, AFailedStartRemovesTheDeviceAgain) {
  loopback::Seen().refuseStart = true;
  // Calls the manager directly, as the fixture's Install expects success. The installed flag stays
  // false, so TearDown skips the unplug.
  EXPECT_EQ(pnp_.Install(driver_, root_.pdo()), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(root_.pdo()->AttachedDevice, nullptr);
  EXPECT_TRUE(portcls::test::Subdevices().empty());
}

// The content check: one alignment at the start (silence before the stream), then
// byte for byte. Frames of 4 bytes; frame n holds the bytes 4n..4n+3, 0 is silence;
// the sent stream is frames 1 to 40.
std::vector<UCHAR> Frames(const std::vector<int>& numbers) {
  // Frame 1 becomes the bytes 4, 5, 6, 7 and frame 40 becomes 160 to 163. Numbers must stay below
  // 64, or the bytes wrap and frames are no longer distinct.
  std::vector<UCHAR> bytes;
  for (int n : numbers)
    for (int b = 0; b < 4; ++b) bytes.push_back(n ? UCHAR(n * 4 + b) : UCHAR(0));
  return bytes;
}
// Both ends are included; the result is empty when `from` is above `to`.
std::vector<int> Span(int from, int to) {
  std::vector<int> v;
  for (int n = from; n <= to; ++n) v.push_back(n);
  return v;
}
std::vector<int> Join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ContentCheck, FindsSplicesRepeatsAndShiftsAfterTheStartUpSilence) {
  struct Case {
    const char* label;
    std::vector<int> got;
    bool ok;
    // The offset is the leading silence in the received data. The difference counts matching
    // frames from there, so three silent frames before the full stream give 3 and 40, not 43. A
    // stream cut short after 25 frames still passes, with 25.
    size_t offsetFrames, differenceFrame;
  } const cases[] = {
      {"identical", Span(1, 40), true, 0, 40},
      {"silence, then the stream", Join({0, 0, 0}, Span(1, 40)), true, 3, 40},
      {"only silence", {0, 0, 0}, false, 3, 0},
      {"a splice back to frame 11 after frame 20", Join(Span(1, 20), Span(11, 40)), false, 0, 20},
      {"a repeated frame", Join(Span(1, 20), Span(20, 40)), false, 0, 20},
      {"a dropped frame", Join(Span(1, 20), Span(22, 40)), false, 0, 20},
      {"the stream cut short", Span(1, 25), true, 0, 25},
      {"something before the stream", Join({7}, Span(1, 40)), false, 0, 0},
  };
  const std::vector<UCHAR> sent = Frames(Span(1, 40));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto m = hostos::CompareContent(Frames(c.got), sent, 4);
    EXPECT_EQ(m.ok(), c.ok) << m.Describe(4);
    EXPECT_EQ(m.offset, c.offsetFrames * 4);
    // The comparison reports bytes, and the division gives the frame. In the splice case byte 80
    // holds 44 instead of 84, which is frame index 20.
    EXPECT_EQ(m.difference / 4, c.differenceFrame);
  }
  // One byte late after the silence: no frame lines up.
  std::vector<UCHAR> shifted = Frames({0});
  // Five zeros now precede the stream, so the frame at byte 4 reads 0, 4, 5, 6 and not frame 1's
  // 4, 5, 6, 7.
  shifted.push_back(0);
  for (UCHAR b : sent) shifted.push_back(b);
  EXPECT_FALSE(hostos::CompareContent(shifted, sent, 4).ok());
}

// A device that carries the first channels of a wider stream: the first bytes of each
// whole frame, in order; a trailing part frame is not one.
TEST(ContentCheck, FirstChannelsKeepTheFrontOfEveryWholeFrame) {
  // 18 bytes are two whole frames of 8 with 2 left over, or exactly three frames of 6, so the
  // calls below cover both cases.
  const std::vector<UCHAR> wide = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  EXPECT_EQ(hostos::FirstChannelsOf(wide, 8, 4), (std::vector<UCHAR>{1, 2, 3, 4, 9, 10, 11, 12}));
  EXPECT_EQ(hostos::FirstChannelsOf(wide, 6, 6), wide);
  EXPECT_TRUE(hostos::FirstChannelsOf(wide, 4, 8).empty()) << "more kept than a frame holds";
  // A frame size of 0 gives an empty result; there is no whole frame to count.
  EXPECT_TRUE(hostos::FirstChannelsOf(wide, 0, 0).empty());
}

}  // namespace
