// The transfer machinery of the USB stream engine on a simulated device and the
// frame clock: the pool bound, render packet sizing, start frames, the three kinds
// of completion, the idle event, the device-gone flag and content forwarding.
#include <gtest/gtest.h>
#include <portcls/test.h>

#include "USBStreamTestEngine.h"
#include "km/testapi.h"

namespace {

using namespace stream_test;

// Adds nothing to EngineFixture; it only gives the suite its own name. Tests that need an engine
// call PlugAndMake first, then OpenFor, Start and Run, and end with Stop before Close. Virtual
// time moves only when a test advances it, so StopEngine runs Stop on another thread while this
// one drives the clock. The sizing tests call a static function and need no device.
class USBStreamTransferTest : public EngineFixture {};

// Each transfer covers 10 ms. At 44.1 kHz full speed a packet takes 44 frames and leaves 100 of
// 1,000 over, so the tenth packet gets a 45th frame. At high speed 5 frames leave 4,100 of 8,000
// over: the second packet reaches 8,200, takes 6 and carries 200. Over 80 packets that is 400 + 41
// = 441 frames.
TEST_F(USBStreamTransferTest, PacketSizingFollowsTheRateAccumulatorAcrossTransfers) {
  struct Case {
    const char* name;
    ULONG ppm;
    LONG rate;
    std::vector<ULONG> firstTransfer;  // samples per packet, first packets
    ULONG samplesPerTransfer;
  } cases[] = {
      {"44.1 kHz full speed", 1, 44100, {44, 44, 44, 44, 44, 44, 44, 44, 44, 45}, 441},
      {"48 kHz full speed", 1, 48000, {48, 48, 48, 48, 48, 48, 48, 48, 48, 48}, 480},
      {"44.1 kHz high speed", 8, 44100, {5, 6, 5, 6, 5, 6, 5, 6}, 441},
      {"96 kHz high speed", 8, 96000, {12, 12, 12, 12}, 960},
  };
  for (const Case& c : cases) {
    const ULONG packets = c.ppm * 10;
    // The integer division drops the fraction (44,100 / 8,000 gives 5); the accumulator has to
    // make up for it.
    const ULONG base = static_cast<ULONG>(c.rate) / (c.ppm * 1000);
    std::vector<USBD_ISO_PACKET_DESCRIPTOR> iso(packets);
    // Declared outside the transfer loop so that the remainder carries from one transfer to the
    // next. In these cases it comes out even after 10 ms, which is why all three transfers expect
    // the same packets.
    LONG accumulator = 0;
    for (int transfer = 0; transfer < 3; ++transfer) {
      // The 4 is the bytes per frame. The capacity of 1 MiB is far above the largest transfer here
      // (960 x 4 = 3,840 bytes), so no packet is cut.
      const ULONG total =
          TestEngine::SizeRenderPacketArray(iso.data(), packets, c.ppm, base, c.rate, &accumulator, 4, 1u << 20);
      EXPECT_EQ(total, c.samplesPerTransfer * 4) << c.name << " transfer " << transfer;
      ULONG offset = 0;
      for (ULONG i = 0; i < packets; ++i) {
        // Packets lie back to back: each offset is the sum of the lengths before it.
        EXPECT_EQ(iso[i].Offset, offset) << c.name;
        offset += iso[i].Length;
        // The lists may be shorter than the transfer (4 of 80 packets at 96 kHz); the total checks
        // the rest.
        if (i < c.firstTransfer.size()) {
          EXPECT_EQ(iso[i].Length, c.firstTransfer[i] * 4) << c.name << " packet " << i;
        }
      }
    }
  }
}

TEST_F(USBStreamTransferTest, FeedbackAboveTheBufferIsCutToWholeFramesInsideIt) {
  // 45,100 Hz is inside the accepted window above 44.1 kHz: 451 frames per 10 ms
  // transfer, more than (44 + 1) x 10 frames; the buffer must hold it.
  PlugAndMake();
  const WAVEFORMATEXTENSIBLE f = Pcm(2, 44100, 16);
  USB_STREAM_CLIENT client = Client(f);
  ASSERT_EQ(OpenFor(&client), STATUS_SUCCESS);
  const ULONG capacity = engine_->DataBufferBytes();
  EXPECT_GE(capacity, 451u * 4) << "nominal + 1000 Hz fits";
  EXPECT_EQ(capacity, (45u + 1) * 10 * 4) << "one more frame per packet";
  std::vector<USBD_ISO_PACKET_DESCRIPTOR> iso(10);
  LONG accumulator = 0;
  // The base stays at the nominal 44 while the rate is 45,100, so 1,100 of 1,000 is left over per
  // packet: nine packets take 45 frames and the tenth, with 900 carried in, takes 46, which makes
  // 451.
  EXPECT_EQ(TestEngine::SizeRenderPacketArray(iso.data(), 10, 1, 44, 45100, &accumulator, 4, capacity), 451u * 4);
  // A rate no feedback would be accepted at still never writes past the buffer.
  accumulator = 0;
  // 96 frames in each of ten packets would be 3,840 bytes, more than twice the 1,840 of the
  // buffer.
  const ULONG total = TestEngine::SizeRenderPacketArray(iso.data(), 10, 1, 44, 96000, &accumulator, 4, capacity);
  EXPECT_LE(total, capacity);
  EXPECT_EQ(total % 4, 0u);
  EXPECT_LE(iso[9].Offset + iso[9].Length, capacity);
  EXPECT_EQ(engine_->Close(), STATUS_SUCCESS);
}

// 46,100 Hz in ten 1 ms packets wants 46 frames nine times and 47 in the last: 461
// frames of 4 bytes, 1,844 bytes. A buffer of exactly that takes them all; one frame
// less cuts the last packet by that frame, and a buffer that ends inside a frame cuts
// it to the whole frames before.
TEST_F(USBStreamTransferTest, APacketPastTheDataBufferIsCutToTheFramesThatFit) {
  struct Case {
    ULONG capacity, total, last;
  };
  // The last case ends exactly after nine packets (9 x 46 x 4 = 1,656 bytes), so the tenth has
  // length 0 but still gets its offset. 1,842 ends two bytes into a frame and gives the same
  // result as 1,840.
  const Case cases[] = {{1844, 1844, 188}, {1840, 1840, 184}, {1842, 1840, 184}, {1656, 1656, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    std::vector<USBD_ISO_PACKET_DESCRIPTOR> iso(10);
    LONG accumulator = 0;
    EXPECT_EQ(TestEngine::SizeRenderPacketArray(iso.data(), 10, 1, 44, 46100, &accumulator, 4, c.capacity), c.total);
    for (ULONG i = 0; i < 9; ++i) EXPECT_EQ(iso[i].Length, 46u * 4) << i;
    EXPECT_EQ(iso[9].Offset, 46u * 4 * 9);
    EXPECT_EQ(iso[9].Length, c.last);
  }
}

TEST_F(USBStreamTransferTest, NoMoreThanTheBoundIsInFlight) {
  PlugAndMake();
  const WAVEFORMATEXTENSIBLE f = Pcm(2, 44100, 16);
  USB_STREAM_CLIENT client = Client(f, 10, 3);
  ULONG frame = 0;
  ASSERT_EQ(OpenFor(&client, &frame), STATUS_SUCCESS);
  // Start sends up to the bound before it returns, and nothing can complete until the clock moves,
  // so the counts below are exact.
  ASSERT_EQ(engine_->Start(frame + 20, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(engine_->OutstandingTransfers(), 3);
  // All three contexts are taken, so AcquireContext returns null and the send fails without
  // changing the outstanding count.
  EXPECT_EQ(engine_->SendStreamUrb(), STATUS_BUFFER_TOO_SMALL) << "a fourth send before any completion";
  EXPECT_EQ(engine_->OutstandingTransfers(), 3);
  EXPECT_EQ(Host().InFlight(kEndpoint), 3u);
  EXPECT_FALSE(engine_->IsIdle());
  // The pipe stays at the bound as completions send one transfer each.
  for (int ms = 0; ms < 120; ++ms) {
    Run(1);
    EXPECT_LE(Host().InFlight(kEndpoint), 3u);
    // Checked in one direction only: a transfer in flight rules out idle, but an empty pipe is not
    // required to be idle at this point.
    if (Host().InFlight(kEndpoint) > 0) {
      EXPECT_FALSE(engine_->IsIdle()) << "idle while a transfer is in flight";
    }
  }
  auto sent = engine_->Transfers();
  ASSERT_GT(sent.size(), 6u);
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].bytes, 441u * 4) << i;
  EXPECT_EQ(StopEngine(), STATUS_SUCCESS);
  EXPECT_TRUE(engine_->IsIdle());
  EXPECT_EQ(engine_->OutstandingTransfers(), 0);
  EXPECT_EQ(Host().InFlight(kEndpoint), 0u);
  EXPECT_EQ(engine_->Close(), STATUS_SUCCESS);
}

TEST_F(USBStreamTransferTest, ExplicitStartFramesAdvanceByTheTransferAndResyncAheadOfTheBus) {
  PlugAndMake();
  const WAVEFORMATEXTENSIBLE f = Pcm(2, 48000, 16);
  USB_STREAM_CLIENT client = Client(f, 10, 3);
  ULONG frame = 0;
  ASSERT_EQ(OpenFor(&client, &frame), STATUS_SUCCESS);
  const ULONG bus = Host().CurrentFrame();
  // Three frames in the past, so the first transfer cannot keep the requested frame.
  ASSERT_EQ(engine_->Start(bus - 3, TRUE), STATUS_SUCCESS);
  Run(60);
  auto sent = engine_->Transfers();
  ASSERT_GE(sent.size(), 5u);
  EXPECT_EQ(sent[0].startFrame, bus + 10) << "moved ahead of the bus";
  // Ten packets of 1 ms each fill ten bus frames, so consecutive transfers leave neither gap nor
  // overlap.
  for (size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i].startFrame, sent[i - 1].startFrame + 10) << i;
  auto iso = Iso();
  ASSERT_GE(iso.size(), 3u);
  EXPECT_EQ(iso[0].startFrame, bus + 10) << "the frame the controller scheduled";
  EXPECT_EQ(iso[0].transferFlags & USBD_START_ISO_TRANSFER_ASAP, 0u);
  EXPECT_EQ(iso[0].packets, 10u);
  EXPECT_EQ(iso[0].transferLength, 480u * 4);
  ASSERT_EQ(StopEngine(), STATUS_SUCCESS);

  // Without the explicit flag every transfer asks for the next possible frame.
  Host().ClearUrbLog();
  // Start follows Stop without another Open; the engine stays open until Close below.
  ASSERT_EQ(engine_->Start(0, FALSE), STATUS_SUCCESS);
  Run(20);
  iso = Iso();
  // Without this check an empty log would let the loop below pass without testing anything.
  ASSERT_FALSE(iso.empty());
  for (const auto& r : iso) EXPECT_NE(r.transferFlags & USBD_START_ISO_TRANSFER_ASAP, 0u);
  ASSERT_EQ(StopEngine(), STATUS_SUCCESS);
  EXPECT_EQ(engine_->Close(), STATUS_SUCCESS);
}

TEST_F(USBStreamTransferTest, CancelledTransfersOnlyRecycle) {
  PlugAndMake();
  const WAVEFORMATEXTENSIBLE f = Pcm(2, 48000, 16);
  USB_STREAM_CLIENT client = Client(f, 10, 2);
  platform::usb::Fault cancel;
  cancel.match.endpoint = kEndpoint;
  cancel.irpStatus = STATUS_CANCELLED;
  cancel.urbStatus = USBD_STATUS_CANCELED;
  cancel.count = -1;
  // Injected before Start, because Start already sends the first transfers. The count of -1 keeps
  // the fault from being used up by the first of them.
  Host().InjectFault(cancel);
  ULONG frame = 0;
  ASSERT_EQ(OpenFor(&client, &frame), STATUS_SUCCESS);
  ASSERT_EQ(engine_->Start(frame + 20, TRUE), STATUS_SUCCESS);
  ASSERT_TRUE(RunUntil([&] { return engine_->completions.load() == 2; }, 100));
  // Three transfer lengths more, so that a wrongly sent transfer would have time to complete and
  // be counted.
  Run(30);
  EXPECT_EQ(engine_->completions.load(), 2);
  EXPECT_EQ(engine_->Transfers().size(), 2u) << "no new transfer after a cancel";
  // CompleteStreamUrb tests for STATUS_CANCELLED before it looks at failures, so a cancel never
  // reaches ReportTransferFailure: no error flag, no wake-up, no recovery.
  EXPECT_EQ(engine_->ErrorFlag(), USB_STREAM_ERROR_NONE);
  EXPECT_FALSE(engine_->WakePending());
  EXPECT_EQ(engine_->recoveries.load(), 0);
  EXPECT_TRUE(engine_->IsIdle()) << "the last completion sets the idle event";
  EXPECT_EQ(engine_->OutstandingTransfers(), 0);
  ASSERT_EQ(StopEngine(), STATUS_SUCCESS);
  EXPECT_EQ(engine_->Close(), STATUS_SUCCESS);
}

TEST_F(USBStreamTransferTest, FailedTransfersWakeTheThreadOnceAndSendNothing) {
  PlugAndMake();
  // Recover then only counts and returns success. The real recovery could restart the stream and
  // send transfers, which would upset the counts below.
  engine_->countRecoveryOnly = true;
  const WAVEFORMATEXTENSIBLE f = Pcm(2, 48000, 16);
  USB_STREAM_CLIENT client = Client(f, 10, 3);
  platform::usb::Fault fail;
  fail.match.endpoint = kEndpoint;
  fail.irpStatus = STATUS_UNSUCCESSFUL;
  fail.urbStatus = USBD_STATUS_ISOCH_REQUEST_FAILED;
  fail.count = -1;
  Host().InjectFault(fail);
  ULONG frame = 0;
  ASSERT_EQ(OpenFor(&client, &frame), STATUS_SUCCESS);
  ASSERT_EQ(engine_->Start(frame + 20, TRUE), STATUS_SUCCESS);
  // The thread is held at the mutex while all three fail, so that the wake event
  // shows how often it was set.
  engine_->EngineMutex().Lock();
  // The result is kept and checked with EXPECT: a fatal assertion would leave the test with the
  // mutex still locked and the engine's thread stuck behind it.
  const bool allFailed = RunUntil([&] { return engine_->completions.load() == 3; }, 100);
  EXPECT_TRUE(allFailed);
  EXPECT_EQ(engine_->ErrorFlag(), USB_STREAM_ERROR_RECOVER);
  EXPECT_EQ(engine_->Transfers().size(), 3u) << "a failed transfer is not retried";
  engine_->EngineMutex().Unlock();
  ASSERT_TRUE(unit_test::Eventually([&] { return engine_->recoveries.load() == 1; }));
  Run(20);
  EXPECT_EQ(engine_->recoveries.load(), 1);
  EXPECT_FALSE(engine_->WakePending()) << "one wake-up for three failures";
  EXPECT_TRUE(engine_->IsIdle());
  Host().ClearFaults();
  ASSERT_EQ(StopEngine(), STATUS_SUCCESS);
  EXPECT_EQ(engine_->Close(), STATUS_SUCCESS);
}

TEST_F(USBStreamTransferTest, AfterTheDeviceIsGoneNothingIsBuiltAndTheThreadEndsItself) {
  PlugAndMake();
  const WAVEFORMATEXTENSIBLE f = Pcm(2, 48000, 16);
  USB_STREAM_CLIENT client = Client(f, 10, 3);
  ULONG frame = 0;
  ASSERT_EQ(OpenFor(&client, &frame), STATUS_SUCCESS);
  ASSERT_EQ(engine_->Start(frame + 20, TRUE), STATUS_SUCCESS);
  Run(40);
  Host().Unplug();
  // Both conditions are needed: a single completion can set the gone flag while other transfers
  // are still outstanding.
  ASSERT_TRUE(RunUntil([&] { return engine_->DeviceGone() && engine_->IsIdle(); }, 200));
  const size_t built = engine_->Transfers().size();
  EXPECT_EQ(engine_->SendStreamUrb(), STATUS_SUCCESS) << "nothing built, the query's status";
  EXPECT_EQ(engine_->Transfers().size(), built);
  EXPECT_EQ(engine_->OutstandingTransfers(), 0);
  EXPECT_TRUE(RunUntil([&] { return engine_->ThreadExited() == TRUE; }, 500)) << "recovery found the port gone";
  EXPECT_EQ(engine_->recoveries.load(), 1);
  // Called directly rather than through StopEngine: nothing is in flight any more, so Stop needs
  // no moving clock.
  EXPECT_EQ(engine_->Stop(), STATUS_SUCCESS);
  EXPECT_EQ(engine_->Close(), STATUS_SUCCESS) << "a gone device's close succeeds";
}

TEST_F(USBStreamTransferTest, IdleAfterConstructionAndContentGoesToTheLowerDeviceWithTheDataPipe) {
  PlugAndMake();
  EXPECT_TRUE(engine_->IsIdle());
  EXPECT_EQ(engine_->OutstandingTransfers(), 0);
  auto* drm = unit_test::Query<IUsbStreamDrm>(engine_, IID_IUsbStreamDrm);
  ASSERT_NE(drm, nullptr);
  // Drops anything forwarded earlier, so that the count below covers this test's two calls alone.
  portcls::test::ClearForwardedContent();
  EXPECT_EQ(drm->SetContentId(7, nullptr), STATUS_SUCCESS);
  const WAVEFORMATEXTENSIBLE f = Pcm(2, 48000, 16);
  USB_STREAM_CLIENT client = Client(f);
  ASSERT_EQ(OpenFor(&client), STATUS_SUCCESS);
  EXPECT_EQ(drm->SetContentId(8, nullptr), STATUS_SUCCESS);
  auto forwards = portcls::test::ForwardedContent();
  // One forward for each SetContentId; opening the engine in between adds none.
  ASSERT_EQ(forwards.size(), 2u);
  EXPECT_EQ(forwards[0].contentId, 7u);
  EXPECT_EQ(forwards[0].forward.DeviceObject, Host().Pdo());
  EXPECT_EQ(forwards[0].forward.Context, nullptr) << "no interface selected yet";
  // Read only after OpenFor, since the pipe handle comes with the interface that opening selects.
  const USBD_PIPE_HANDLE pipe = engine_->InterfaceInformation()->Pipes[engine_->DataPipeIndex()].PipeHandle;
  EXPECT_EQ(forwards[1].forward.Context, static_cast<PVOID>(pipe));
  EXPECT_EQ(static_cast<PVOID>(forwards[1].forward.FileObject), static_cast<PVOID>(pipe));
  // Gives back the reference the query took, before the fixture drops the engine.
  drm->Release();
  EXPECT_EQ(engine_->Close(), STATUS_SUCCESS);
}

}  // namespace
