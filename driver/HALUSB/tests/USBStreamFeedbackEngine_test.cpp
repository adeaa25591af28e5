// The render engines' feedback path on simulated devices: the slots of a feedback
// transfer, the UAC 1.0 and UAC 2.0 averages the engines keep, a failed feedback
// transfer and a feedback send the bus refuses because the device is gone; and the
// limiter pass that runs over a filled transfer when the fill did not run it.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "USBStreamRender.h"
#include "USBStreamVariants.h"
#include "UnitTestSupport.h"
#include "UsbStreamFixture.h"

// Its own namespace, so that its helpers share a unity batch with other sources'.
namespace usbstream_feedback_engine_test {
namespace {

using namespace usb_stream_test;
using namespace usbdevices;
using platform::usb::Speed;
using usb_stream_test::Pcm;

// A UAC 1.0 render interface (by default at 48 kHz, 2 channels of 16 bits) with an
// asynchronous data endpoint 0x01 and the feedback endpoint 0x81 it names, of
// `feedbackBytes` and `feedbackInterval`.
std::unique_ptr<AudioDevice> FeedbackDeviceAt(Speed speed, std::uint8_t feedbackInterval, std::uint16_t feedbackBytes,
                                              std::uint8_t channels = 2, std::uint8_t bits = 16,
                                              std::uint32_t rate = 48000) {
  ConfigBuilder cfg;
  cfg.Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
      .Uac1Header({1})
      .Uac1InputTerminal(1, kTermUsbStreaming, channels, 0)
      .Uac1OutputTerminal(2, kTermSpeaker, 1)
      .Interface(1, 0, kClassAudio, kSubclassAudioStreaming, kProtocolUac1)
      .Interface(1, 1, kClassAudio, kSubclassAudioStreaming, kProtocolUac1)
      .Uac1AsGeneral(1, 1, 1)
      .Uac1FormatType(1, channels, static_cast<std::uint8_t>(bits / 8), bits, {rate})
      .AudioEndpoint(0x01, kEpIsochronous | kEpAsync, 200, 1, 0, 0x81)
      .Uac1IsoEndpointGeneral(0x01)
      .AudioEndpoint(0x81, kEpIsochronous, feedbackBytes, feedbackInterval, 1, 0);
  DeviceDescriptorSpec spec;
  spec.bcdUSB = 0x0200;
  spec.idVendor = 0x1209;
  spec.idProduct = 0x0004;
  return MakeFromDescriptors(speed, DeviceDescriptor(spec), {cfg.Build()});
}

// The reference UAC 2.0 device with its feedback endpoint served every microframe
// (eight packets a frame) instead of every frame.
std::unique_ptr<AudioDevice> Uac2DeviceWithFeedbackEveryMicroframe() {
  Bytes cfg = Uac2DeviceConfiguration();
  // Every endpoint descriptor of the feedback endpoint: bLength 7, type 5, the address.
  int patched = 0;
  for (std::size_t at = 0; at + 7 <= cfg.size(); at += cfg[at] ? cfg[at] : 1) {
    if (cfg[at] == 7 && cfg[at + 1] == 5 && cfg[at + 2] == uac2device::kFeedbackEndpoint) {
      cfg[at + 6] = 1;
      ++patched;
    }
  }
  EXPECT_GT(patched, 0);
  DeviceDescriptorSpec spec;
  spec.idVendor = uac2device::kVendorId;
  spec.idProduct = uac2device::kProductId;
  return MakeFromDescriptors(Speed::kHigh, DeviceDescriptor(spec), {cfg},
                             {44100, 48000, 88200, 96000, 176400, 192000});
}

class FeedbackEngineTest : public StreamFixture {
 protected:
  // The UAC 1.0 engine on `device`, streaming 48 kHz stereo in 10 ms transfers, with
  // `fault` (if any) set on the bus once the device is plugged.
  CUSBStream10Render* StartUac1(std::unique_ptr<AudioDevice> device, bool highSpeed,
                                const platform::usb::Fault* fault = nullptr) {
    Plug(std::move(device), highSpeed);
    if (fault) Host().InjectFault(*fault);
    EXPECT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
    auto* engine = MakeEngine<CUSBStream10Render>(STREAM_ENGINE_RENDER, 1, 0u);
    EXPECT_EQ(AddPcm(engine, Pcm(2, 48000, 16, 3), 1), STATUS_SUCCESS);
    client_ = Client(Pcm(2, 48000, 16, 3), 10, 3);
    Host().ClearUrbLog();
    OpenAndStart(&client_);
    return engine;
  }
  std::vector<platform::usb::UrbRecord> UrbsTo(std::uint8_t endpoint, USHORT function) {
    std::vector<platform::usb::UrbRecord> out;
    for (const auto& urb : Host().Urbs())
      if (urb.endpoint == endpoint && urb.function == function) out.push_back(urb);
    return out;
  }
  USB_STREAM_CLIENT client_{};
};

// 8 kHz mono of 8 bits at high speed: a 10 ms transfer's data buffer is 160 bytes,
// less than the 80 four-byte values of a feedback endpoint served every microframe.
// The feedback transfer is bounded by the data buffer it is read into.
TEST_F(FeedbackEngineTest, TheFeedbackPacketsFitTheDataBuffer) {
  Plug(FeedbackDeviceAt(Speed::kHigh, 1, 4, 1, 8, 8000), TRUE);
  ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
  auto* engine = MakeEngine<CUSBStream10Render>(STREAM_ENGINE_RENDER, 1, 0u);
  ASSERT_EQ(AddPcm(engine, Pcm(1, 8000, 8), 1), STATUS_SUCCESS);
  client_ = Client(Pcm(1, 8000, 8), 10, 3);
  Host().ClearUrbLog();
  OpenAndStart(&client_);
  RunMs(50);
  const ULONG room = engine->DataBufferBytes();
  EXPECT_LT(room, 80u * 4);
  const auto urbs = UrbsTo(0x81, URB_FUNCTION_ISOCH_TRANSFER);
  ASSERT_FALSE(urbs.empty());
  for (const auto& urb : urbs) {
    EXPECT_GT(urb.packets, 0u);
    EXPECT_LE(urb.packets * 4, room);
    EXPECT_LE(urb.transferLength, room);
  }
}

// 10.14 of 48,050 Hz: exactly m = 500 / 10 frames above the nominal. The UAC 1.0
// engine keeps the average as it is; only the UAC 2.0 engine steps it.
TEST_F(FeedbackEngineTest, AUac10AverageExactlyMOffIsKept) {
  auto* engine = StartUac1(FeedbackDeviceAt(Speed::kFull, 1, 3), false);
  EndpointOf<FeedbackSource>(0x81)->ScriptRaw(std::vector<std::uint32_t>(4000, 787252));
  RunMs(100);
  EXPECT_EQ(engine->Rate(), 48050);
}

// A full-speed feedback endpoint of 4 bytes sends 16.16 samples per frame: its slots
// are 4 bytes, or the bus fails every packet as too long for its slot.
TEST_F(FeedbackEngineTest, AFourByteFeedbackEndpointAtFullSpeedGetsFourByteSlots) {
  auto device = FeedbackDeviceAt(Speed::kFull, 1, 4);
  auto source = std::make_shared<FeedbackSource>(Speed::kHigh);  // 4-byte values
  source->SetDataPacketsPerMs(1);
  source->ScriptRaw(std::vector<std::uint32_t>(4000, 0x308000));  // 48.5 samples a frame
  device->AddEndpoint(0x81, source);
  auto* engine = StartUac1(std::move(device), false);
  RunMs(100);
  EXPECT_EQ(engine->Rate(), 48500);
  const auto urbs = UrbsTo(0x81, URB_FUNCTION_ISOCH_TRANSFER);
  ASSERT_GE(urbs.size(), 5u);
  for (const auto& urb : urbs) EXPECT_EQ(urb.transferLength, urb.packets * 4);
}

// Eight feedback packets a frame, 80 to a transfer of 10 frames: the UAC 2.0 step's m
// is 500 / 10 frames (50 Hz), not 500 / 80 packets. 393626 reads 48,050 Hz.
TEST_F(FeedbackEngineTest, TheUac20StepCountsFramesNotPackets) {
  Plug(Uac2DeviceWithFeedbackEveryMicroframe(), TRUE);
  ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
  ASSERT_EQ(AddClock(uac2device::kClockSource), STATUS_SUCCESS);
  EndpointOf<FeedbackSource>(uac2device::kFeedbackEndpoint)->ScriptRaw(std::vector<std::uint32_t>(40000, 393626));
  auto* engine = MakeEngine<CUSBStream20Render>(STREAM_ENGINE_RENDER, uac2device::kRenderInterface,
                                                ULONG{uac2device::kClockSource});
  ASSERT_EQ(AddPcm(engine, Pcm(8, 48000, 16), 1), STATUS_SUCCESS);
  client_ = Client(Pcm(8, 48000, 16), 10, 3);
  Host().ClearUrbLog();
  OpenAndStart(&client_);
  RunMs(60);
  const auto urbs = UrbsTo(uac2device::kFeedbackEndpoint, URB_FUNCTION_ISOCH_TRANSFER);
  ASSERT_FALSE(urbs.empty());
  EXPECT_EQ(urbs.front().packets, 80u);
  EXPECT_EQ(engine->Rate(), 48100);
}

// A feedback transfer the bus fails puts the engine into recovery, which selects
// the zero-bandwidth setting and the running one again and restarts the stream.
TEST_F(FeedbackEngineTest, AFailedFeedbackTransferStartsRecovery) {
  platform::usb::Fault fail;
  fail.match.endpoint = 0x81;
  fail.irpStatus = STATUS_UNSUCCESSFUL;
  fail.urbStatus = USBD_STATUS_ISOCH_REQUEST_FAILED;
  fail.skip = 2;
  fail.count = 1;
  StartUac1(FeedbackDeviceAt(Speed::kFull, 1, 3), false, &fail);
  const std::size_t selected = UrbsTo(0, URB_FUNCTION_SELECT_INTERFACE).size();
  // The recovery runs on the engine's own thread: the clock moves on until it has
  // selected the two settings.
  EXPECT_TRUE(unit_test::Eventually([&] {
    RunMs(1);
    return UrbsTo(0, URB_FUNCTION_SELECT_INTERFACE).size() >= selected + 2;
  })) << "the stream was recovered";
  // The restart follows the selections on the same thread.
  const std::size_t sent = UrbsTo(0x01, URB_FUNCTION_ISOCH_TRANSFER).size();
  EXPECT_TRUE(unit_test::Eventually([&] {
    RunMs(1);
    return UrbsTo(0x01, URB_FUNCTION_ISOCH_TRANSFER).size() > sent;
  })) << "and runs on";
}

// Values that alternate 50 Hz either side of 48,020 Hz (10.14: 787579 reads 48,070 Hz,
// 785941 reads 47,970 Hz) average to 48,020 over a transfer of ten: each packet has a
// slot of its own. Slots at one offset would hold the last packet's value in every
// one, and the rate would read one side.
TEST_F(FeedbackEngineTest, EachFeedbackPacketHasASlotOfItsOwn) {
  auto device = FeedbackDeviceAt(Speed::kFull, 1, 3);
  std::vector<std::uint32_t> values;
  for (int i = 0; i < 2000; ++i) values.insert(values.end(), {787579, 785941});
  auto* engine = StartUac1(std::move(device), false);
  EndpointOf<FeedbackSource>(0x81)->ScriptRaw(values);
  RunMs(100);
  const auto urbs = UrbsTo(0x81, URB_FUNCTION_ISOCH_TRANSFER);
  ASSERT_FALSE(urbs.empty());
  EXPECT_EQ(urbs.front().packets % 2, 0u) << "whole pairs in a transfer";
  EXPECT_EQ(engine->Rate(), 48020);
}

// A stream the recovery restarts sizes its packets as a new stream does: its rate
// accumulator starts again. At 48,130 Hz (10.14: 788562) the first ten packets are
// seven of 48 frames, one of 49 and two of 48, whatever the stream before the failed
// transfer had left in the accumulator.
TEST_F(FeedbackEngineTest, ARecoveredStreamSizesItsPacketsAsANewOne) {
  platform::usb::Fault fail;
  fail.match.endpoint = 0x81;
  fail.irpStatus = STATUS_UNSUCCESSFUL;
  fail.urbStatus = USBD_STATUS_ISOCH_REQUEST_FAILED;
  fail.skip = 4;
  fail.count = 1;
  auto* engine = StartUac1(FeedbackDeviceAt(Speed::kFull, 1, 3), false, &fail);
  EndpointOf<FeedbackSource>(0x81)->ScriptRaw(std::vector<std::uint32_t>(40000, 788562));
  auto sink = EndpointOf<IsoOutSink>(0x01);
  const std::size_t selected = UrbsTo(0, URB_FUNCTION_SELECT_INTERFACE).size();
  ASSERT_TRUE(unit_test::Eventually([&] {
    RunMs(1);
    return UrbsTo(0, URB_FUNCTION_SELECT_INTERFACE).size() >= selected + 2;
  })) << "the stream was recovered";
  EXPECT_EQ(engine->Rate(), 48130) << "the rate the restart sizes its packets for";
  // The restart's first transfers are sent before the clock moves on, and play a few
  // frames later: what the device gets from now on is the restarted stream's.
  ASSERT_TRUE(unit_test::Eventually([&] {
    const auto urbs = Host().Urbs();
    bool reselected = false, restarted = false;
    for (const auto& urb : urbs) {
      if (urb.endpoint == 0 && urb.function == URB_FUNCTION_SELECT_INTERFACE) {
        reselected = true;
        restarted = false;
      }
      if (reselected && urb.endpoint == 0x01 && urb.function == URB_FUNCTION_ISOCH_TRANSFER) restarted = true;
    }
    return restarted;
  })) << "the restart's first transfer";
  sink->Clear();
  RunMs(30);
  const auto lengths = sink->PacketLengths();
  ASSERT_GE(lengths.size(), 10u);
  const std::vector<std::uint32_t> fresh = {192, 192, 192, 192, 192, 192, 192, 196, 192, 192};
  EXPECT_EQ(std::vector<std::uint32_t>(lengths.begin(), lengths.begin() + 10), fresh);
}

// The bus refuses a feedback send because the device is gone: the engine sends no
// data transfer with it and builds no more, so the stream ends as the ones in flight
// complete.
TEST_F(FeedbackEngineTest, AFeedbackSendRefusedAsDeviceGoneStopsTheStream) {
  platform::usb::Fault gone;
  gone.match.endpoint = 0x81;
  gone.kind = platform::usb::FaultKind::kReject;
  gone.irpStatus = STATUS_NO_SUCH_DEVICE;
  gone.skip = 3;
  gone.count = -1;
  StartUac1(FeedbackDeviceAt(Speed::kFull, 1, 3), false, &gone);
  RunMs(100);
  const std::size_t sent = UrbsTo(0x01, URB_FUNCTION_ISOCH_TRANSFER).size();
  EXPECT_LE(sent, 6u) << "no data transfer after the refused feedback send";
  const auto urbs = Host().Urbs();
  const auto refused = std::find_if(urbs.begin(), urbs.end(), [](const platform::usb::UrbRecord& u) {
    return u.endpoint == 0x81 && u.irpStatus == STATUS_NO_SUCH_DEVICE;
  });
  ASSERT_NE(refused, urbs.end());
  EXPECT_TRUE(std::none_of(refused, urbs.end(), [](const platform::usb::UrbRecord& u) {
    return u.endpoint == 0x01 && u.function == URB_FUNCTION_ISOCH_TRANSFER;
  })) << "not even the one the refused send came with";
  RunMs(100);
  EXPECT_EQ(UrbsTo(0x01, URB_FUNCTION_ISOCH_TRANSFER).size(), sent);
  Host().ClearFaults();
}

// Writes a counting pattern instead of the streams' mix, so the limiter is not run
// inside the fill: sample (frame n, channel c) = n * 8 + c.
template <class Base>
class PatternEngine : public Base {
 public:
  using Base::Base;
  STDMETHODIMP_(NTSTATUS) FillPacket(PUCHAR Packet, ULONG Bytes) override {
    const ULONG channels = this->m_StreamFormat.Format.nChannels;
    auto* s = reinterpret_cast<USHORT*>(Packet);
    for (ULONG i = 0; i < Bytes / 2; ++i) s[i] = static_cast<USHORT>((next + i / channels) * 8 + i % channels);
    next += Bytes / 2 / channels;
    return STATUS_SUCCESS;
  }
  ULONG next = 0;
};

// Transfers of 20 ms hold 960 frames, more than one 512-frame chunk of the limiter
// pass after the fill. The limiter (gain 1, ceiling 1) delays the signal by 256
// frames and leaves a quiet pattern's values as they are: the device gets the pattern
// 256 frames late, frame for frame, across every chunk.
TEST_F(FeedbackEngineTest, TheLimiterPassAfterTheFillCoversEveryChunkOfALongTransfer) {
  Plug(FeedbackDevice(8));
  ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
  EndpointOf<FeedbackSource>(0x81)->ScriptRaw(std::vector<std::uint32_t>(4000, 0x0C0000));
  auto* engine = MakeEngine<PatternEngine<CUSBMapleRender>>(STREAM_ENGINE_RENDER, 1, 0u);
  const WAVEFORMATEXTENSIBLE format = Pcm(8, 48000, 16);
  ASSERT_EQ(engine->AddFormat(&format, 1), STATUS_SUCCESS);
  ASSERT_EQ(engine->AllocateBuffers(), STATUS_SUCCESS);
  ASSERT_TRUE(engine->LimiterReady());
  client_ = Client(format, 20, 3);
  OpenAndStart(&client_);
  RunMs(100);
  // The device's two channels (the engine compacts eight to two), channel 0.
  const auto payload = EndpointOf<IsoOutSink>(0x01)->Payload();
  std::vector<USHORT> left;
  for (std::size_t at = 0; at + 4 <= payload.size(); at += 4) left.push_back(USHORT(payload[at] | payload[at + 1] << 8));
  ASSERT_GE(left.size(), 960u * 3);
  for (std::size_t n = 256; n < 960 * 3; ++n) ASSERT_EQ(left[n], USHORT((n - 256) * 8)) << "frame " << n;
}

}  // namespace
}  // namespace usbstream_feedback_engine_test
