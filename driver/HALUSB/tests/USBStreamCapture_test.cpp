// The capture engines on simulated devices and the frame clock: empty packets become
// silence, partial frames wait in the ring (or are handed on by the UAC 2.0 engine),
// data crossing the ring end arrives contiguous and unchanged, and the URBs in flight
// cover at least 10 ms.
#include "USBStreamCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <thread>

#include "USBStreamVariants.h"
#include "UsbStreamFixture.h"
#include "km/testapi.h"

// Its own namespace, so that its helpers share a unity batch with other sources'.
namespace usbstream_capture_test {
namespace {

using namespace usb_stream_test;
using usb_stream_test::Pcm;
using namespace usbdevices;

constexpr std::uint8_t kCaptureInterface = 2;
constexpr std::uint8_t kCaptureEndpoint = 0x82;

enum class Kind { kUac10, kCedar, kLarch, kOlive };

class USBStreamCaptureTest : public StreamFixture {
 protected:
  CUSBStreamEngine* Make(Kind kind) {
    switch (kind) {
      case Kind::kUac10:
        return MakeEngine<CUSBStream10Capture>(STREAM_ENGINE_CAPTURE, kCaptureInterface, 0u);
      case Kind::kCedar:
        return MakeEngine<CUSBCedarCapture>(STREAM_ENGINE_CAPTURE, kCaptureInterface, 0u);
      case Kind::kLarch:
        return MakeEngine<CUSBLarchCapture>(STREAM_ENGINE_CAPTURE, kCaptureInterface, 0u);
      case Kind::kOlive:
        return MakeEngine<CUSBOliveCapture>(STREAM_ENGINE_CAPTURE, kCaptureInterface, 0u);
    }
    return nullptr;
  }
  // Plugs the device (capture packets of maxPacket bytes), makes and starts the
  // engine at 48 kHz 16-bit stereo with the source's packets scripted.
  CUSBStreamEngine* StartCapture(Kind kind, std::uint16_t maxPacket, std::vector<std::uint32_t> lengths,
                                 ULONG frames = 10, ULONG urbs = 2) {
    Plug(FeedbackDevice(2, maxPacket));
    EXPECT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
    auto source = EndpointOf<IsoInSource>(kCaptureEndpoint);
    source->SetRamp();
    if (!lengths.empty()) source->ScriptPacketLengths(std::move(lengths));
    CUSBStreamEngine* engine = Make(kind);
    EXPECT_EQ(AddPcm(engine, Pcm(2, 48000, 16, 3), 1), STATUS_SUCCESS);
    client_ = Client(Pcm(2, 48000, 16, 3), frames, urbs, STREAM_ENGINE_CAPTURE);
    OpenAndStart(&client_);
    return engine;
  }
  USB_STREAM_CLIENT client_ = {};
};

TEST_F(USBStreamCaptureTest, EmptyPacketBecomesSilenceOfOneSlotAtMost) {
  struct Case {
    const char* name;
    Kind kind;
    std::uint16_t maxPacket;
    ULONG delivered;  // the first transfer
    ULONG silent;
  };
  const Case cases[] = {
      {"UAC 1.0: 49 frames of silence", Kind::kUac10, 196, 1924, 196},
      {"UAC 1.0: cut to a 48-frame slot", Kind::kUac10, 192, 1920, 192},
      {"Cedar: a whole 52-frame slot", Kind::kCedar, 208, 1936, 208},
      {"Larch: a whole slot", Kind::kLarch, 208, 1936, 208},
      {"Olive: a whole slot", Kind::kOlive, 208, 1936, 208},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> lengths(10, 192);
    lengths[3] = 0;
    StartCapture(c.kind, c.maxPacket, lengths);
    RunMs(30);
    const auto data = Records(USB_STREAM_REASON_CAPTURE_DATA);
    ASSERT_FALSE(data.empty());
    ASSERT_EQ(data[0].bytes, c.delivered);
    EXPECT_TRUE(std::all_of(data[0].data.begin() + 3 * 192, data[0].data.begin() + 3 * 192 + c.silent,
                            [](UCHAR b) { return b == 0; }));
    // The reason-1 record follows with the same count twice.
    const auto completed = Records(USB_STREAM_REASON_TRANSFER_COMPLETED);
    ASSERT_FALSE(completed.empty());
    EXPECT_EQ(completed[0].value0, c.delivered);
    EXPECT_EQ(completed[0].bytes, c.delivered);
    TearDown();
  }
}

TEST_F(USBStreamCaptureTest, PartialFrameWaitsInTheRing) {
  for (Kind kind : {Kind::kUac10, Kind::kCedar}) {
    SCOPED_TRACE(static_cast<int>(kind));
    std::vector<std::uint32_t> lengths(20, 192);
    lengths[0] = 191;
    StartCapture(kind, 196, lengths);
    RunMs(40);
    const auto data = Records(USB_STREAM_REASON_CAPTURE_DATA);
    ASSERT_GE(data.size(), 2u);
    EXPECT_EQ(data[0].bytes, 1916u) << "1,919 bytes arrived, 3 of them a partial frame";
    EXPECT_EQ(data[1].bytes, 1920u) << "the 3 bytes and 1,917 of the next 1,920";
    TearDown();
  }
}

TEST_F(USBStreamCaptureTest, CapturedStreamArrivesWholeAcrossTheRingEnd) {
  // 10 ms transfers of 1,920 bytes in a 7,680-byte ring, with odd packets now and then
  // so that the ring end falls inside transfers: every byte the device sent arrives
  // once and in order.
  std::vector<std::uint32_t> lengths;
  for (int i = 0; i < 400; ++i) lengths.push_back(i % 7 == 3 ? 190 : (i % 7 == 4 ? 194 : 192));
  StartCapture(Kind::kUac10, 196, lengths);
  {
    km::test::NoAllocationScope noAllocation;
    RunMs(300);
  }
  std::vector<UCHAR> got;
  for (const Record& r : Records(USB_STREAM_REASON_CAPTURE_DATA)) {
    ASSERT_EQ(r.bytes % 4, 0u);
    got.insert(got.end(), r.data.begin(), r.data.end());
  }
  const auto sent = EndpointOf<IsoInSource>(kCaptureEndpoint)->Sent();
  ASSERT_GT(got.size(), 7680u * 5);
  ASSERT_LE(got.size(), sent.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.begin())) << "wrapped data delivered out of order";
  EXPECT_LT(sent.size() - got.size(), 4u * 1920) << "only what is still in flight or in the ring is missing";
}

TEST_F(USBStreamCaptureTest, UrbsInFlightCoverTenMilliseconds) {
  struct Case {
    ULONG frames, urbs, expected;
  };
  const Case cases[] = {{2, 2, 5}, {3, 2, 4}, {10, 1, 1}, {1, 20, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames, " << c.urbs << " URBs");
    StartCapture(Kind::kUac10, 196, {}, c.frames, c.urbs);
    EXPECT_EQ(client_.UrbsInFlight, c.expected) << "written back into the record";
    EXPECT_EQ(engine_->UrbsInFlight(), c.expected);
    RunMs(3);
    EXPECT_EQ(Host().InFlight(kCaptureEndpoint), c.expected);
    RunMs(30);
    EXPECT_LE(Host().InFlight(kCaptureEndpoint), c.expected);
    TearDown();
  }
}

// A high-speed capture endpoint of two transactions a microframe: wMaxPacketSize
// 0x0800 | 200 (bits 11 and 12 count the transactions after the first). A packet
// carries up to 400 bytes, so the engine's slots are 400 bytes: every 400-byte packet
// the device sends arrives (a 200-byte slot would overrun on each), and the data
// buffer holds eight such slots per millisecond.
TEST_F(USBStreamCaptureTest, AHighBandwidthEndpointsSlotsHoldEveryTransaction) {
  Plug(FeedbackDevice(2, 0x0800 | 200, platform::usb::Speed::kHigh), TRUE);
  ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
  auto source = EndpointOf<IsoInSource>(kCaptureEndpoint);
  source->SetRamp();
  source->ScriptPacketLengths({400}, true);
  CUSBStreamEngine* engine = Make(Kind::kUac10);
  ASSERT_EQ(AddPcm(engine, Pcm(2, 48000, 16, 3), 1), STATUS_SUCCESS);
  client_ = Client(Pcm(2, 48000, 16, 3), 1, 10, STREAM_ENGINE_CAPTURE);
  OpenAndStart(&client_);
  EXPECT_EQ(engine->DataBufferBytes(), 8u * 400);
  RunMs(20);
  const auto data = Records(USB_STREAM_REASON_CAPTURE_DATA);
  ASSERT_GE(data.size(), 5u);
  for (const Record& r : data) EXPECT_EQ(r.bytes, 8u * 400) << "every packet whole";
}

// A slot holds what the alternate setting's endpoint carries; where that endpoint
// cannot be read, the nominal packet and six frames to spare.
TEST_F(USBStreamCaptureTest, ASettingWithoutAReadableEndpointGetsSixFramesToSpare) {
  Plug(FeedbackDevice(2, 196));
  ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
  auto* engine = static_cast<CUSBStream10Capture*>(Make(Kind::kUac10));
  const WAVEFORMATEXTENSIBLE stereo = Pcm(2, 48000, 16, 3);
  EXPECT_EQ(engine->GetMaxSamplesPerPacket(1, &stereo.Format), 196u / 4);
  EXPECT_EQ(engine->GetMaxSamplesPerPacket(9, &stereo.Format), 48u + 6) << "no such setting";
}

TEST_F(USBStreamCaptureTest, FailedTransferIsDeliveredThenRecovered) {
  StartCapture(Kind::kUac10, 196, {});
  Host().InjectPacketStatus(kCaptureEndpoint, 2, USBD_STATUS_ISO_TD_ERROR, 1);
  RunMs(50);
  // Packet failures leave the URB's status alone: the transfer counts as done and the
  // stream runs on, the failed packet contributing nothing.
  const auto data = Records(USB_STREAM_REASON_CAPTURE_DATA);
  ASSERT_GE(data.size(), 3u);
  EXPECT_EQ(engine_->ErrorFlag(), USB_STREAM_ERROR_NONE);
  ULONG shortOnes = 0;
  for (const Record& r : data) shortOnes += r.bytes < 1920 ? 1 : 0;
  EXPECT_EQ(shortOnes, 1u);
}

TEST_F(USBStreamCaptureTest, RemovalEndsTheStreamWithNothingInFlight) {
  StartCapture(Kind::kCedar, 196, {});
  RunMs(30);
  Host().Unplug();
  RunMs(300);
  // The cyclic-control thread runs its recovery on its own, whenever it is scheduled:
  // the clock goes on, a millisecond at a time, until it has looked at the port or
  // ten seconds of real time have passed.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!engine_->DeviceGone() && std::chrono::steady_clock::now() < limit) {
    RunMs(1);
    std::this_thread::yield();
  }
  EXPECT_EQ(engine_->OutstandingTransfers(), 0);
  EXPECT_TRUE(engine_->IsIdle());
  EXPECT_TRUE(engine_->DeviceGone()) << "the thread's recovery found the port gone";
}

TEST_F(USBStreamCaptureTest, Uac20CaptureHandsOnPartialFrames) {
  Plug(MakeUac2Device(), TRUE);
  ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
  ASSERT_EQ(AddClock(uac2device::kClockSource), STATUS_SUCCESS);
  auto source = EndpointOf<IsoInSource>(uac2device::kCaptureEndpoint);
  std::vector<std::uint32_t> lengths(80, 24);  // 6 frames per microframe at 48 kHz
  lengths[5] = 23;
  source->ScriptPacketLengths(lengths);
  auto* engine = MakeEngine<CUSBStream20Capture>(STREAM_ENGINE_CAPTURE, uac2device::kCaptureInterface,
                                                 ULONG{uac2device::kClockSource});
  ASSERT_EQ(AddPcm(engine, Pcm(2, 48000, 16, 3), 1), STATUS_SUCCESS);
  USB_STREAM_CLIENT client = Client(Pcm(2, 48000, 16, 3), 10, 2, STREAM_ENGINE_CAPTURE);
  OpenAndStart(&client);
  EXPECT_EQ(engine->SendStartUrb(), STATUS_NOT_IMPLEMENTED);
  RunMs(30);
  const auto data = Records(USB_STREAM_REASON_CAPTURE_DATA);
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(data[0].bytes, 80u * 24 - 1) << "the transfer's bytes, whole frames or not";
}

}  // namespace
}  // namespace usbstream_capture_test
