// The render engines on simulated devices and the frame clock: packet patterns as the
// device receives them, explicit feedback, the per-controller packet hook (limiter,
// two-channel compaction, the position rate of the records), the Olive fill gate,
// failed packets per completion kind, device removal and the Birch format sets and
// chip register.
#include "USBStreamRender.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "USBStreamVariants.h"
#include "UsbStreamFixture.h"
#include "km/testapi.h"

// Its own namespace, so that its helpers share a unity batch with other sources'.
namespace usbstream_render_test {
namespace {

using namespace usb_stream_test;
using usb_stream_test::Pcm;
using namespace usbdevices;

// Writes a counting pattern instead of the streams' mix, and counts the fills:
// sample (frame n of the stream, channel c) = n * 8 + c, as 16-bit values.
template <class Base>
class PatternEngine : public Base {
 public:
  using Base::Base;
  STDMETHODIMP_(NTSTATUS) FillPacket(PUCHAR Packet, ULONG Bytes) override {
    ++fills;
    lastFillBytes = Bytes;
    const ULONG channels = this->m_StreamFormat.Format.nChannels;
    auto* s = reinterpret_cast<USHORT*>(Packet);
    for (ULONG i = 0; i < Bytes / 2; ++i) s[i] = static_cast<USHORT>((next + i / channels) * 8 + i % channels);
    next += Bytes / 2 / channels;
    return STATUS_SUCCESS;
  }
  using Base::m_StreamFormat;
  int fills = 0;
  ULONG lastFillBytes = 0;
  ULONG next = 0;
};

class USBStreamRenderTest : public StreamFixture {
 protected:
  // Channel `channel` of 16-bit frames of `frameBytes` in the sink's payload (the
  // device's own format says how many channels its alternate setting has, not what
  // the engine reduced the stream to).
  std::vector<USHORT> SentSamples(std::uint8_t endpoint, ULONG frameBytes, ULONG channel) {
    const auto payload = EndpointOf<IsoOutSink>(endpoint)->Payload();
    std::vector<USHORT> out;
    for (size_t at = 0; at + frameBytes <= payload.size(); at += frameBytes) {
      out.push_back(static_cast<USHORT>(payload[at + 2 * channel] | payload[at + 2 * channel + 1] << 8));
    }
    return out;
  }
  std::vector<std::uint32_t> SinkFrames(std::uint8_t endpoint, ULONG blockAlign) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t bytes : EndpointOf<IsoOutSink>(endpoint)->PacketLengths()) out.push_back(bytes / blockAlign);
    return out;
  }
};

TEST_F(USBStreamRenderTest, PacketPatternsAsTheDeviceReceivesThem) {
  struct Case {
    const char* name;
    DWORD rate;
    std::vector<std::uint32_t> pattern;  // frames per packet, repeating
  };
  const Case cases[] = {
      {"44.1 kHz full speed", 44100, {44, 44, 44, 44, 44, 44, 44, 44, 44, 45}},
      {"48 kHz full speed", 48000, {48}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plug(MakeUac1Headset());
    ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
    auto* engine = MakeEngine<CUSBStream10Render>(STREAM_ENGINE_RENDER, headset::kPlaybackInterface, 0u);
    ASSERT_EQ(AddPcm(engine, Pcm(2, c.rate, 16, 3), 1), STATUS_SUCCESS);
    USB_STREAM_CLIENT client = Client(Pcm(2, c.rate, 16, 3), 10, 3);
    OpenAndStart(&client);
    RunMs(100);
    const auto frames = SinkFrames(headset::kPlaybackEndpoint, 4);
    ASSERT_GE(frames.size(), 60u);
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_EQ(frames[i], c.pattern[i % c.pattern.size()]) << "packet " << i;
    }
    // Explicit start frames advance by exactly one transfer.
    std::vector<ULONG> starts;
    for (const auto& u : Host().Urbs()) {
      if (u.function == URB_FUNCTION_ISOCH_TRANSFER && u.endpoint == headset::kPlaybackEndpoint) {
        starts.push_back(u.startFrame);
      }
    }
    ASSERT_GE(starts.size(), 4u);
    for (size_t i = 1; i < starts.size(); ++i) EXPECT_EQ(starts[i] - starts[i - 1], 10u);
    EXPECT_LE(Host().InFlight(headset::kPlaybackEndpoint), 3u);
    TearDown();
  }
}

TEST_F(USBStreamRenderTest, HighSpeed441AlternatesFiveAndSixFrames) {
  Plug(MakeUac2Device(), TRUE);
  ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
  ASSERT_EQ(AddClock(uac2device::kClockSource), STATUS_SUCCESS);
  auto* engine = MakeEngine<CUSBStream20Render>(STREAM_ENGINE_RENDER, uac2device::kRenderInterface,
                                                ULONG{uac2device::kClockSource});
  const WAVEFORMATEXTENSIBLE format = Pcm(8, 44100, 16);
  ASSERT_EQ(engine->AddFormat(&format, 1), STATUS_SUCCESS);
  USB_STREAM_CLIENT client = Client(format, 10, 3);
  OpenAndStart(&client);
  ASSERT_EQ(engine->PacketsPerMillisecond(), 8u);
  ULONG clockRate = 0;
  ASSERT_EQ(clock_->GetCurrentSampleRate(&clockRate), STATUS_SUCCESS);
  EXPECT_EQ(clockRate, 44100u) << "the clock took the rate on Open";
  RunMs(50);
  const auto frames = SinkFrames(uac2device::kRenderEndpoint, 16);
  ASSERT_GE(frames.size(), 240u);
  for (size_t i = 0; i < frames.size(); ++i) ASSERT_TRUE(frames[i] == 5 || frames[i] == 6) << i;
  for (size_t t = 0; t + 80 <= frames.size(); t += 80) {
    EXPECT_EQ(std::accumulate(frames.begin() + t, frames.begin() + t + 80, 0u), 441u) << "transfer " << t / 80;
  }
}

TEST_F(USBStreamRenderTest, FeedbackMovesTheRateInsideTheWindowOnly) {
  struct Case {
    const char* name;
    double deviceHz;
    LONG rate;                // the engine's rate afterwards (within 1 Hz)
    ULONG framesPerTransfer;  // once the rate holds
  };
  const Case cases[] = {
      {"45,100 Hz is taken and fits the buffer", 45100, 45100, 451},
      {"45,200 Hz is ignored", 45200, 44100, 441},
      {"43,600 Hz is taken", 43600, 43600, 436},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plug(FeedbackDevice());
    ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
    auto feedback = EndpointOf<FeedbackSource>(0x81);
    ASSERT_NE(feedback, nullptr);
    feedback->SetNominal(44100);
    feedback->SetRate(c.deviceHz);
    auto* engine = MakeEngine<CUSBStream10Render>(STREAM_ENGINE_RENDER, 1, 0u);
    ASSERT_EQ(AddPcm(engine, Pcm(2, 44100, 16, 3), 1), STATUS_SUCCESS);
    USB_STREAM_CLIENT client = Client(Pcm(2, 44100, 16, 3), 10, 3);
    OpenAndStart(&client);
    RunMs(200);
    EXPECT_NEAR(engine->Rate(), c.rate, 1);
    const auto sink = EndpointOf<IsoOutSink>(0x01)->PacketLengths();
    ASSERT_GE(sink.size(), 100u);
    // The last whole transfer of 10 packets.
    const size_t last = (sink.size() / 10 - 1) * 10;
    const ULONG frames = std::accumulate(sink.begin() + last, sink.begin() + last + 10, 0u) / 4;
    EXPECT_NEAR(frames, c.framesPerTransfer, 1);
    for (const Record& r : Records(USB_STREAM_REASON_RENDER_BUFFER)) ASSERT_LE(r.bytes, engine->DataBufferBytes());
    TearDown();
  }
}

// A UAC 1.0 render interface with an asynchronous data endpoint and the feedback
// endpoint its bSynchAddress names, at a bus speed and with the endpoints' intervals
// and the feedback endpoint's packet size (3: a synch endpoint's 10.14 values at
// either speed; 4: 16.16 values at high speed).
std::unique_ptr<usbdevices::AudioDevice> FeedbackDeviceAt(platform::usb::Speed speed, std::uint8_t dataInterval,
                                                           std::uint8_t feedbackInterval, std::uint16_t feedbackBytes) {
  ConfigBuilder cfg;
  cfg.Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
      .Uac1Header({1})
      .Uac1InputTerminal(1, kTermUsbStreaming, 2, 0)
      .Uac1OutputTerminal(2, kTermSpeaker, 1)
      .Interface(1, 0, kClassAudio, kSubclassAudioStreaming, kProtocolUac1)
      .Interface(1, 1, kClassAudio, kSubclassAudioStreaming, kProtocolUac1)
      .Uac1AsGeneral(1, 1, 1)
      .Uac1FormatType(1, 2, 2, 16, {48000})
      .AudioEndpoint(0x01, kEpIsochronous | kEpAsync, 200, dataInterval, 0, 0x81)
      .Uac1IsoEndpointGeneral(0x01)
      .AudioEndpoint(0x81, kEpIsochronous, feedbackBytes, feedbackInterval, 1, 0);
  DeviceDescriptorSpec spec;
  spec.bcdUSB = 0x0200;
  spec.idVendor = 0x1209;
  spec.idProduct = 0x0004;
  return MakeFromDescriptors(speed, DeviceDescriptor(spec), {cfg.Build()});
}

// Feedback transfers span the data transfer's frames in whole service intervals of
// the feedback pipe, in packet counts the bus takes (a high-speed pipe of bInterval 1
// takes only whole frames of 8 packets), and each value is read in the width the
// device sent: every transfer completes and the rate follows a device 500 Hz fast.
TEST_F(USBStreamRenderTest, FeedbackTransfersFitTheBusAndReadBothWidths) {
  using platform::usb::Speed;
  struct Case {
    const char* name;
    Speed speed;
    std::uint8_t dataInterval, feedbackInterval;
    std::uint16_t feedbackBytes;
    std::uint32_t raw;  // 48,500 Hz in the device's format
    ULONG packets;      // per feedback transfer of 10 frames
  };
  const Case cases[] = {
      {"full speed, every frame", Speed::kFull, 1, 1, 3, 0x0C2000, 10},
      {"full speed, every 2 frames", Speed::kFull, 1, 2, 3, 0x0C2000, 5},
      {"full speed, every 4 frames", Speed::kFull, 1, 3, 3, 0x0C2000, 2},
      {"full speed, every 8 frames", Speed::kFull, 1, 4, 3, 0x0C2000, 1},
      {"high speed, every microframe", Speed::kHigh, 1, 1, 4, 0x061000, 80},
      {"high speed, every 2 microframes", Speed::kHigh, 1, 2, 4, 0x061000, 40},
      {"high speed, every 4 microframes", Speed::kHigh, 1, 3, 4, 0x061000, 20},
      {"high speed, every frame", Speed::kHigh, 1, 4, 4, 0x061000, 10},
      {"high speed, a 3-byte synch endpoint every microframe", Speed::kHigh, 1, 1, 3, 0x0C2000, 80},
      {"high speed, data every frame, synch every microframe", Speed::kHigh, 4, 1, 3, 0x0C2000, 80},
      {"high speed, 16.16 per frame of a data pipe of bInterval 4", Speed::kHigh, 4, 4, 4, 0x308000, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plug(FeedbackDeviceAt(c.speed, c.dataInterval, c.feedbackInterval, c.feedbackBytes), c.speed == Speed::kHigh);
    ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
    auto feedback = EndpointOf<FeedbackSource>(0x81);
    ASSERT_NE(feedback, nullptr);
    feedback->SetNominal(48000);
    feedback->ScriptRaw(std::vector<std::uint32_t>(20000, c.raw));
    auto* engine = MakeEngine<CUSBStream10Render>(STREAM_ENGINE_RENDER, 1, 0u);
    ASSERT_EQ(AddPcm(engine, Pcm(2, 48000, 16, 3), 1), STATUS_SUCCESS);
    USB_STREAM_CLIENT client = Client(Pcm(2, 48000, 16, 3), 10, 3);
    Host().ClearUrbLog();
    OpenAndStart(&client);
    RunMs(200);
    EXPECT_EQ(engine->Rate(), 48500);
    std::size_t sent = 0;
    for (const auto& urb : Host().Urbs()) {
      if (urb.endpoint != 0x81 || urb.function != URB_FUNCTION_ISOCH_TRANSFER) continue;
      ++sent;
      EXPECT_EQ(urb.packets, c.packets);
      if (urb.irpStatus != STATUS_PENDING) {
        EXPECT_EQ(urb.irpStatus, STATUS_SUCCESS);
        EXPECT_EQ(urb.urbStatus, USBD_STATUS_SUCCESS);
      }
    }
    EXPECT_GE(sent, 10u);
    TearDown();
  }
}

TEST_F(USBStreamRenderTest, CorrectedFeedbackGivesTheExactRate) {
  Plug(FeedbackDevice());
  ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
  auto feedback = EndpointOf<FeedbackSource>(0x81);
  feedback->SetNominal(44100);
  feedback->ScriptRaw(std::vector<std::uint32_t>(2000, 0x0B0640));
  auto* engine = MakeEngine<CUSBStream10Render>(STREAM_ENGINE_RENDER, 1, 0u);
  ASSERT_EQ(AddPcm(engine, Pcm(2, 44100, 16, 3), 1), STATUS_SUCCESS);
  USB_STREAM_CLIENT client = Client(Pcm(2, 44100, 16, 3), 10, 3);
  OpenAndStart(&client);
  RunMs(60);
  EXPECT_EQ(engine->Rate(), 44100);
}

TEST_F(USBStreamRenderTest, Uac20FeedbackStepsAnAverageExactlyMOff) {
  struct Case {
    std::uint32_t raw;  // 16.16 per microframe
    LONG rate;
  };
  // 393626 reads 48,050 Hz (m = 50 at 10 frames per transfer): 48,100; 393618 reads
  // 48,049: kept.
  const Case cases[] = {{393626, 48100}, {393618, 48049}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    Plug(MakeUac2Device(), TRUE);
    ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
    ASSERT_EQ(AddClock(uac2device::kClockSource), STATUS_SUCCESS);
    EndpointOf<FeedbackSource>(uac2device::kFeedbackEndpoint)->ScriptRaw(std::vector<std::uint32_t>(4000, c.raw));
    auto* engine = MakeEngine<CUSBStream20Render>(STREAM_ENGINE_RENDER, uac2device::kRenderInterface,
                                                  ULONG{uac2device::kClockSource});
    ASSERT_EQ(AddPcm(engine, Pcm(8, 48000, 16), 1), STATUS_SUCCESS);
    USB_STREAM_CLIENT client = Client(Pcm(8, 48000, 16), 10, 3);
    OpenAndStart(&client);
    RunMs(60);
    EXPECT_EQ(engine->Rate(), c.rate);
    TearDown();
  }
}

TEST_F(USBStreamRenderTest, PerControllerEightChannelsFillSixteenAndSendFourBytesPerFrame) {
  Plug(FeedbackDevice(8));
  ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
  // The device's clock is exactly 44.1 kHz (after the correction of its value).
  EndpointOf<FeedbackSource>(0x81)->ScriptRaw(std::vector<std::uint32_t>(4000, 0x0B0640));
  auto* engine = MakeEngine<PatternEngine<CUSBMapleRender>>(STREAM_ENGINE_RENDER, 1, 0u);
  const WAVEFORMATEXTENSIBLE format = Pcm(8, 44100, 16);
  ASSERT_EQ(engine->AddFormat(&format, 1), STATUS_SUCCESS);
  ASSERT_EQ(engine->AllocateBuffers(), STATUS_SUCCESS);
  ASSERT_TRUE(engine->LimiterReady());
  USB_STREAM_CLIENT client = Client(format, 10, 3);
  OpenAndStart(&client);
  {
    km::test::NoAllocationScope noAllocation;
    RunMs(1000);
  }
  EXPECT_EQ(engine->lastFillBytes, 441u * 16);
  // The device got the first two channels of every frame, in order.
  // Two channels of every frame went on the bus (their values are the limiter's).
  const auto sink = EndpointOf<IsoOutSink>(0x01);
  ASSERT_GE(sink->Payload().size(), 441u * 4 * 90);
  for (std::uint32_t bytes : sink->PacketLengths()) ASSERT_TRUE(bytes == 44 * 4 || bytes == 45 * 4) << bytes;
  // The records report the stream's bytes: the WaveRT position runs at rate x
  // nBlockAlign, not a quarter of it.
  const auto completed = Records(USB_STREAM_REASON_TRANSFER_COMPLETED);
  ASSERT_GE(completed.size(), 90u);
  ULONGLONG reported = 0;
  for (const Record& r : completed) {
    EXPECT_EQ(r.value0, 441u * 16);
    reported += r.value0;
  }
  EXPECT_EQ(reported, completed.size() * 441ull * 16);
  EXPECT_NEAR(static_cast<double>(reported), 44100.0 * 16, 441.0 * 16 * 4) << "one second of completions";
}

TEST_F(USBStreamRenderTest, OddAndSingleChannelFormatsAreNotCompacted) {
  for (USHORT channels : {1, 3}) {
    SCOPED_TRACE(channels);
    Plug(FeedbackDevice(static_cast<std::uint8_t>(channels)));
    ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
    auto* engine = MakeEngine<PatternEngine<CUSBAlderRender>>(STREAM_ENGINE_RENDER, 1, 0u);
    const WAVEFORMATEXTENSIBLE format = Pcm(channels, 48000, 16);
    ASSERT_EQ(engine->AddFormat(&format, 1), STATUS_SUCCESS);
    USB_STREAM_CLIENT client = Client(format, 10, 3);
    OpenAndStart(&client);
    RunMs(50);
    EXPECT_EQ(engine->CompactionDivisorInUse(), 1u);
    for (std::uint32_t bytes : EndpointOf<IsoOutSink>(0x01)->PacketLengths()) ASSERT_EQ(bytes, 48u * 2 * channels);
    for (const Record& r : Records(USB_STREAM_REASON_TRANSFER_COMPLETED)) ASSERT_EQ(r.value0, 480u * 2 * channels);
    TearDown();
  }
}

TEST_F(USBStreamRenderTest, LimiterWhoseBuffersFailedIsNotRun) {
  Plug(FeedbackDevice(8));
  ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
  auto* engine = MakeEngine<PatternEngine<CUSBAlderRender>>(STREAM_ENGINE_RENDER, 1, 0u);
  const WAVEFORMATEXTENSIBLE format = Pcm(8, 48000, 16);
  ASSERT_EQ(engine->AddFormat(&format, 1), STATUS_SUCCESS);
  ASSERT_EQ(engine->AllocateBuffers(), STATUS_SUCCESS);
  engine->Limiter()->FreeBuffers();  // as when Allocate failed in Init
  ASSERT_FALSE(engine->LimiterReady());
  USB_STREAM_CLIENT client = Client(format, 10, 3);
  OpenAndStart(&client);
  RunMs(50);
  const auto left = SentSamples(0x01, 4, 0);
  ASSERT_GE(left.size(), 480u * 4);
  for (size_t n = 0; n < left.size(); ++n) ASSERT_EQ(left[n], static_cast<USHORT>(n * 8)) << n;
}

// A client that writes its samples on the render-buffer record, as the WaveRT stream
// does: 0x5A in every byte.
void WriteOnRenderRecord(PVOID, PVOID argument, PVOID) {
  auto* record = static_cast<PUSB_STREAM_NOTIFICATION>(argument);
  if (record->Reason == USB_STREAM_REASON_RENDER_BUFFER) std::memset(record->Data, 0x5A, record->Bytes);
}

// While the hardware abstraction answers 0 the Olive engine sends silence, over what
// the clients wrote on the record too; once it answers 1 the packets carry the fill.
TEST_F(USBStreamRenderTest, OliveSendsSilenceWhileTheHalIsIdle) {
  for (ULONG idle : {0u, 1u}) {
    SCOPED_TRACE(idle);
    Plug(FeedbackDevice(2));
    ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
    UseStreamHal()->idle = idle;
    auto* engine = MakeEngine<PatternEngine<CUSBOliveRender>>(STREAM_ENGINE_RENDER, 1, 0u);
    PVOID writer = ExRegisterCallback(engine->CyclicControlCallback(), WriteOnRenderRecord, nullptr);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(AddPcm(engine, Pcm(2, 48000, 16, 3), 1), STATUS_SUCCESS);
    USB_STREAM_CLIENT client = Client(Pcm(2, 48000, 16, 3), 10, 3);
    OpenAndStart(&client);
    RunMs(100);
    StopEngine();
    ExUnregisterCallback(writer);
    const auto payload = EndpointOf<IsoOutSink>(0x01)->Payload();
    // The start transfers (three of 10 ms) carry what the client wrote, as on every
    // engine; the gate is on the transfers after them.
    const size_t start = 3 * 4 * 480;
    ASSERT_GT(payload.size(), start + 4 * 480);
    const bool silent = std::all_of(payload.begin() + start, payload.end(), [](std::uint8_t b) { return b == 0; });
    EXPECT_EQ(silent, idle == 0);
    EXPECT_EQ(engine->fills == 0, idle == 0);
    TearDown();
  }
}

// A failed transfer is reported once, with the failure flagged, by every completion
// kind: a second record would run the WaveRT position a transfer past what the
// device consumed and count an ASIO completion twice.
TEST_F(USBStreamRenderTest, FailedPacketPerCompletionKind) {
  struct Case {
    const char* name;
    int kind;  // 0 UAC 1.0, 1 per controller
    size_t recordsForFailed;
  };
  const Case cases[] = {{"UAC 1.0: one record", 0, 1}, {"per controller: one record", 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plug(FeedbackDevice(2));
    ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
    CUSBStreamEngine* engine =
        c.kind == 0 ? static_cast<CUSBStreamEngine*>(MakeEngine<CUSBStream10Render>(STREAM_ENGINE_RENDER, 1, 0u))
                    : MakeEngine<CUSBAlderRender>(STREAM_ENGINE_RENDER, 1, 0u);
    ASSERT_EQ(AddPcm(engine, Pcm(2, 48000, 16, 3), 1), STATUS_SUCCESS);
    USB_STREAM_CLIENT client = Client(Pcm(2, 48000, 16, 3), 10, 1);
    ULONG frame = 0;
    ASSERT_EQ(engine->Open(&client, &frame), STATUS_SUCCESS);
    Host().InjectPacketStatus(0x01, 4, USBD_STATUS_ISO_TD_ERROR, 1);
    ASSERT_TRUE(NT_SUCCESS(engine->Start(frame, TRUE)));
    // The first transfer starts 10 frames ahead of the bus and fails; the thread's
    // recovery pauses 100 ms before anything else is sent.
    RunMs(25);
    const auto records = Records(USB_STREAM_REASON_TRANSFER_COMPLETED);
    ASSERT_EQ(records.size(), c.recordsForFailed);
    EXPECT_EQ(records[0].value1, ULONG(USB_STREAM_TRANSFER_FAILED)) << "the failure is flagged";
    EXPECT_EQ(engine->OutstandingTransfers(), 0);
    TearDown();
  }
}

TEST_F(USBStreamRenderTest, RemovalSetsTheDeviceGoneAndStopsBuilding) {
  Plug(FeedbackDevice(2));
  ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
  auto* engine = MakeEngine<CUSBStream10Render>(STREAM_ENGINE_RENDER, 1, 0u);
  ASSERT_EQ(AddPcm(engine, Pcm(2, 48000, 16, 3), 1), STATUS_SUCCESS);
  USB_STREAM_CLIENT client = Client(Pcm(2, 48000, 16, 3), 10, 3);
  OpenAndStart(&client);
  RunMs(30);
  Host().Unplug();
  RunMs(30);
  EXPECT_TRUE(engine->DeviceGone());
  EXPECT_EQ(engine->OutstandingTransfers(), 0);
  EXPECT_TRUE(engine->IsIdle());
  const size_t sent = Host().Urbs().size();
  EXPECT_EQ(engine->SendStreamUrb(), STATUS_SUCCESS);
  EXPECT_EQ(Host().Urbs().size(), sent) << "nothing built after the device went";
}

TEST_F(USBStreamRenderTest, PerControllerFormatWithoutHeadphoneChannelsTakesTheDescriptors) {
  struct Case {
    USHORT terminal;
    UCHAR descriptor;
    NTSTATUS status;
    USHORT channels;
  };
  const Case cases[] = {
      {0, 8, STATUS_SUCCESS, 8},
      {2, 8, STATUS_SUCCESS, 2},
      {0, 0, STATUS_INVALID_PARAMETER, 0},
      {0, 9, STATUS_INVALID_PARAMETER, 0},
  };
  for (const Case& c : cases) {
    WAVEFORMATEXTENSIBLE f = {};
    EXPECT_EQ(MakeControllerFormat(c.terminal, c.descriptor, 44100, 16, &f), c.status);
    if (!NT_SUCCESS(c.status)) continue;
    EXPECT_EQ(f.Format.nChannels, c.channels);
    EXPECT_EQ(f.Format.nBlockAlign, c.channels * 2u) << "never 0";
    EXPECT_EQ(f.Format.nAvgBytesPerSec, 44100u * c.channels * 2);
  }
}

TEST_F(USBStreamRenderTest, StartTransfersNeedARunningEngineAndAFreeContext) {
  Plug(FeedbackDevice(2));
  ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
  auto* engine = MakeEngine<PatternEngine<CUSBStream10Render>>(STREAM_ENGINE_RENDER, 1, 0u);
  ASSERT_EQ(AddPcm(engine, Pcm(2, 48000, 16, 3), 1), STATUS_SUCCESS);
  USB_STREAM_CLIENT client = Client(Pcm(2, 48000, 16, 3), 10, 2);
  ULONG frame = 0;
  ASSERT_EQ(engine->Open(&client, &frame), STATUS_SUCCESS);
  EXPECT_EQ(engine->SendStartUrb(), STATUS_SUCCESS) << "not running: nothing built";
  ASSERT_TRUE(NT_SUCCESS(engine->Start(frame, TRUE)));
  // The pipe is full: the start transfers find no context.
  EXPECT_EQ(engine->SendStartUrb(), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(engine->fills, 2) << "Start's transfers were filled";
}

// At 44,130 Hz (feedback) each 10 ms transfer leaves a part of a frame in the rate
// accumulator. A stream opened again at 44.1 kHz starts from nothing: its first
// transfer is nine packets of 44 frames and one of 45, as the first stream's was.
TEST_F(USBStreamRenderTest, TheRateAccumulatorStartsAgainWithEachStream) {
  Plug(FeedbackDevice(2));
  ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
  auto feedback = EndpointOf<FeedbackSource>(0x81);
  auto sink = EndpointOf<IsoOutSink>(0x01);
  auto* engine = MakeEngine<CUSBStream10Render>(STREAM_ENGINE_RENDER, 1, 0u);
  ASSERT_EQ(AddPcm(engine, Pcm(2, 44100, 16, 3), 1), STATUS_SUCCESS);
  const std::vector<std::uint32_t> first = {176, 176, 176, 176, 176, 176, 176, 176, 176, 180};
  for (int stream = 0; stream < 2; ++stream) {
    SCOPED_TRACE(stream);
    feedback->SetNominal(44100);
    sink->Clear();
    USB_STREAM_CLIENT client = Client(Pcm(2, 44100, 16, 3), 10, 3);
    OpenAndStart(&client);
    // The device's clock moves to 44,130 Hz once the stream runs.
    RunMs(5);
    feedback->SetRate(44130);
    RunMs(133);
    const auto lengths = sink->PacketLengths();
    ASSERT_GE(lengths.size(), 10u);
    EXPECT_EQ(std::vector<std::uint32_t>(lengths.begin(), lengths.begin() + 10), first);
    EXPECT_EQ(engine->Rate(), 44130);
    ASSERT_EQ(StopEngine(), STATUS_SUCCESS);
    ASSERT_EQ(engine->Close(), STATUS_SUCCESS);
  }
}

// ---- Birch ------------------------------------------------------------------------------------

class FakeBirchChip : public IBirchChipAccess {
 public:
  NTSTATUS WriteChipRegister(ULONG Register, USHORT Value, USHORT Mask) override {
    writes.push_back({Register, Mask, Value});
    return STATUS_SUCCESS;
  }
  struct Write {
    ULONG reg;
    USHORT mask;
    USHORT value;
    bool operator==(const Write&) const = default;
  };
  std::vector<Write> writes;
};

class BirchEngine : public CUSBBirchRender {
 public:
  using CUSBBirchRender::CUSBBirchRender;
  STDMETHODIMP_(ULONG) GetTerminalType() override { return jack; }
  ULONG jack = 0;
};

TEST_F(USBStreamRenderTest, BirchFormatSetsFollowTheJackState) {
  const GUID ac3 = {0x00000092, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  struct Case {
    ULONG jack;
    ULONG ac3;
    ULONG pcm96;
    ULONG total;
  };
  // Starting set: PCM 44.1 and 48 kHz, AC-3 48 kHz, PCM 96 kHz.
  const Case cases[] = {{0, 1, 1, 4}, {1, 0, 0, 2}, {2, 0, 1, 3}, {3, 3, 1, 6}, {7, 1, 1, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jack);
    Plug(MakeUac1Headset());
    auto* engine = MakeEngine<BirchEngine>(STREAM_ENGINE_RENDER, headset::kPlaybackInterface, 0u);
    WAVEFORMATEXTENSIBLE ac3Format = Pcm(2, 48000, 16);
    ac3Format.Format.cbSize = 0;
    ac3Format.SubFormat = ac3;
    ASSERT_EQ(AddPcm(engine, Pcm(2, 44100, 16, 3), 1), STATUS_SUCCESS);
    ASSERT_EQ(AddPcm(engine, Pcm(2, 48000, 16, 3), 1), STATUS_SUCCESS);
    ASSERT_EQ(engine->AddFormat(&ac3Format, 2), STATUS_SUCCESS);
    ASSERT_EQ(AddPcm(engine, Pcm(2, 96000, 16, 3), 5), STATUS_SUCCESS);
    engine->jack = c.jack;
    ASSERT_EQ(engine->SetName(u"Speaker"), STATUS_SUCCESS);
    ULONG ac3Count = 0, pcm96 = 0;
    const ULONG n = engine->GetNumOfSupportFormat();
    for (ULONG i = 0; i < n; ++i) {
      WAVEFORMATEXTENSIBLE f = {};
      ASSERT_EQ(engine->GetSupportFormat(i, &f), STATUS_SUCCESS);
      if (CStreamEngine::FormatCodeOf(f) == 0x0092) ++ac3Count;
      if (CStreamEngine::FormatCodeOf(f) == WAVE_FORMAT_PCM && f.Format.nSamplesPerSec == 96000) ++pcm96;
    }
    EXPECT_EQ(ac3Count, c.ac3);
    EXPECT_EQ(pcm96, c.pcm96);
    EXPECT_EQ(n, c.total);
    EXPECT_EQ(engine->AlternateSettingCount(), c.total) << "the table follows the format lists";
    UCHAR alternate = 0;
    const WAVEFORMATEXTENSIBLE pcm96Format = Pcm(2, 96000, 16, 3);
    EXPECT_EQ(NT_SUCCESS(engine->FindAlternateSetting(&pcm96Format.Format, sizeof(pcm96Format), &alternate)),
              c.pcm96 > 0);
    TearDown();
  }
}

TEST_F(USBStreamRenderTest, BirchOpenWritesTheChipRegister) {
  struct Case {
    DWORD rate;
    std::vector<FakeBirchChip::Write> writes;
  };
  const Case cases[] = {
      {48000, {{0, 0x7000, 0x2000}, {0, 0x0002, 0}}},
      {44100, {{0, 0x7000, 0x0000}, {0, 0x0002, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    Plug(MakeUac1Headset());
    ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
    FakeBirchChip chip;
    auto* engine = MakeEngineWithContext<BirchEngine>(STREAM_ENGINE_RENDER, headset::kPlaybackInterface,
                                                      static_cast<IBirchChipAccess*>(&chip), 0u);
    ASSERT_EQ(AddPcm(engine, Pcm(2, c.rate, 16, 3), 1), STATUS_SUCCESS);
    USB_STREAM_CLIENT client = Client(Pcm(2, c.rate, 16, 3), 10, 3);
    ULONG frame = 0;
    ASSERT_EQ(engine->Open(&client, &frame), STATUS_SUCCESS);
    EXPECT_EQ(chip.writes, c.writes);
    TearDown();
  }
}

}  // namespace
}  // namespace usbstream_render_test
