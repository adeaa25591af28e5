// Render and capture engines under stress for one hour of virtual time: sixty
// one-minute rounds, each streaming for a stretch with injected transfer failures
// and late (out-of-order) completions, while a second thread starts and stops the
// capture engine and swaps its format; the rest of each minute the engines are
// closed and the clock jumps. The last round pulls the device mid-stream.
//
// Checked throughout: never more transfers in flight than the bound, the idle event
// never set while a transfer is in flight, no render frame repeated or reordered (a
// frame counter written by the reason-3 listener, read back at the device's sink),
// capture deliveries of whole frames that the device sent, nothing allocated while
// streaming, and the pool ledger empty after removal (the fixture).
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <cstring>
#include <random>
#include <thread>

#include "USBStreamCapture.h"
#include "USBStreamRender.h"
#include "UsbStreamFixture.h"
#include "km/testapi.h"

// Its own namespace, so that its helpers share a unity batch with other sources'.
namespace usbstream_stress_test {
namespace {

using namespace usb_stream_test;
using namespace usbdevices;
using platform::clock::kSecond;

constexpr ULONG kRenderUrbs = 4;
constexpr ULONG kCaptureUrbs = 3;
constexpr int kRounds = 60;
constexpr int kStreamMs = 400;

// The render engine's packet fill leaves the listener's frame numbers in place.
class NumberedRender : public CUSBStream10Render {
 public:
  using CUSBStream10Render::CUSBStream10Render;
  STDMETHODIMP_(NTSTATUS) FillPacket(PUCHAR, ULONG) override { return STATUS_SUCCESS; }
};

class USBStreamStressTest : public StreamFixture {
 protected:
  void TearDown() override {
    if (capture_) {
      StopWhileClockRuns(capture_);
      capture_->Close();
      unit_test::Drop(capture_);
      capture_ = nullptr;
    }
    StreamFixture::TearDown();
  }
  // Stop waits for the transfers in flight; the clock runs on meanwhile.
  void StopWhileClockRuns(CUSBStreamEngine* engine) {
    std::atomic<bool> done{false};
    std::thread stopper([&] {
      engine->Stop();
      done = true;
    });
    while (!done) platform::clock::Advance(kMillisecond);
    stopper.join();
  }
  CUSBStreamEngine* capture_ = nullptr;
};

TEST_F(USBStreamStressTest, OneHourOfRenderAndCaptureWithFaultsChurnAndRemoval) {
  Plug(FeedbackDevice(2, 196));
  ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
  EndpointOf<FeedbackSource>(0x81)->SetNominal(48000);
  EndpointOf<IsoInSource>(0x82)->SetRamp();
  auto* render = MakeEngine<NumberedRender>(STREAM_ENGINE_RENDER, 1, 0u);
  ASSERT_EQ(AddPcm(render, Pcm(2, 48000, 16, 3), 1), STATUS_SUCCESS);
  ASSERT_EQ(AddPcm(render, Pcm(2, 44100, 16, 3), 1), STATUS_SUCCESS);
  capture_ = unit_test::Create<CUSBStream10Capture>(2u, 0u);
  ASSERT_EQ(capture_->Init(STREAM_ENGINE_CAPTURE, static_cast<PUNKNOWN>(Hal()), 0), STATUS_SUCCESS);
  ASSERT_EQ(AddPcm(capture_, Pcm(2, 48000, 16, 3), 1), STATUS_SUCCESS);
  ASSERT_EQ(AddPcm(capture_, Pcm(2, 44100, 16, 3), 1), STATUS_SUCCESS);
  std::atomic<int> counts[2] = {0, 0};  // capture deliveries, deliveries of partial frames
  PVOID captureListener = ExRegisterCallback(
      capture_->CyclicControlCallback(),
      [](PVOID context, PVOID argument, PVOID) {
        auto* n = static_cast<PUSB_STREAM_NOTIFICATION>(argument);
        auto* counts = static_cast<std::atomic<int>*>(context);
        if (n->Reason == USB_STREAM_REASON_CAPTURE_DATA) {
          ++counts[0];
          if (n->Bytes % 4 != 0) ++counts[1];
        }
      },
      counts);

  // The render listener numbers every frame it is given.
  std::atomic<ULONG> frameCounter{1};
  onRenderBuffer_ = [&](PUCHAR data, ULONG bytes) {
    auto* frames = reinterpret_cast<ULONG*>(data);
    for (ULONG i = 0; i < bytes / 4; ++i) frames[i] = frameCounter++;
  };

  std::mt19937 random(2026);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const DWORD rate = round % 3 == 2 ? 44100 : 48000;
    USB_STREAM_CLIENT renderClient = Client(Pcm(2, rate, 16, 3), 1 + random() % 10, kRenderUrbs);
    ULONG frame = 0;
    ASSERT_EQ(render->Open(&renderClient, &frame), STATUS_SUCCESS);
    ASSERT_TRUE(NT_SUCCESS(render->Start(frame, TRUE)));

    // Faults of this round: a failed render transfer, a late (out-of-order) one.
    platform::usb::Fault fail;
    fail.match.endpoint = 0x01;
    fail.kind = platform::usb::FaultKind::kFail;
    fail.skip = static_cast<int>(random() % 8);
    // Recovery (on the cyclic-control thread, at passive level) reselects the
    // interface, which allocates: failures go into the odd rounds, and the even ones
    // run under the no-allocation guard.
    const bool removal = round == kRounds - 1;
    const bool faulted = round % 2 == 1 && !removal;
    if (faulted) Host().InjectFault(fail);
    platform::usb::Fault late;
    late.match.endpoint = 0x01;
    late.kind = platform::usb::FaultKind::kLate;
    late.delay = static_cast<platform::clock::Nanos>(1 + random() % 15) * kMillisecond;
    late.skip = static_cast<int>(random() % 8);
    Host().InjectFault(late);
    if (round % 4 == 1) Host().InjectPacketStatus(0x82, random() % 10, USBD_STATUS_ISO_TD_ERROR, 1);

    // Client churn: the capture engine opens for this round's geometry and format;
    // a second thread starts and stops it while the clock runs (Start and Stop only
    // send and wait, so the no-allocation guard holds around them). It starts as soon
    // as possible: an explicit frame read on this thread may already have passed on
    // the clock the main thread drives by the time the transfers reach the bus, and
    // the recovery from that would reselect the interface, which allocates.
    USB_STREAM_CLIENT captureClient =
        Client(Pcm(2, round % 2 ? 44100 : 48000, 16, 3), 1 + round % 5, kCaptureUrbs, STREAM_ENGINE_CAPTURE);
    ULONG captureFrame = 0;
    ASSERT_EQ(capture_->Open(&captureClient, &captureFrame), STATUS_SUCCESS);
    std::atomic<bool> churnDone{false};
    std::thread churn([&] {
      for (int i = 0; i < 2; ++i) {
        capture_->Start(0, FALSE);
        for (int wait = 0; wait < 200; ++wait) std::this_thread::yield();
        capture_->Stop();
      }
      churnDone = true;
    });
    {
      std::optional<km::test::NoAllocationScope> noAllocation;
      if (!faulted) noAllocation.emplace();
      for (int ms = 0; ms < kStreamMs || !churnDone; ++ms) {
        platform::clock::Advance(kMillisecond);
        Host().Quiesce();
        const size_t inFlight = Host().InFlight(0x01);
        ASSERT_LE(inFlight, kRenderUrbs);
        ASSERT_LE(Host().InFlight(0x81), kRenderUrbs) << "one feedback transfer per data transfer at most";
        if (inFlight > 0 && !removal) {
          ASSERT_FALSE(render->IsIdle()) << "idle while a transfer is in flight";
        }
        ASSERT_LE(Host().InFlight(0x82), 10u) << "capture bound";
        if (removal && ms == kStreamMs / 2) Host().Unplug();
      }
    }
    churn.join();
    Host().ClearFaults();
    // After the removal the capture engine's selection of setting 0 fails; it closes
    // all the same.
    const NTSTATUS closed = capture_->Close();
    if (!removal) {
      EXPECT_EQ(closed, STATUS_SUCCESS);
    }
    EXPECT_EQ(capture_->StreamState(), USB_STREAM_STATE_CLOSED);
    StopWhileClockRuns(render);
    EXPECT_TRUE(render->IsIdle());
    EXPECT_EQ(render->Close(), STATUS_SUCCESS);
    // The rest of the minute passes with the engines closed.
    platform::clock::Advance(60 * kSecond - kStreamMs * kMillisecond);
  }
  ExUnregisterCallback(captureListener);

  // Every frame number reached the device at most once and in order.
  const auto payload = EndpointOf<IsoOutSink>(0x01)->Payload();
  ULONG last = 0;
  size_t numbered = 0;
  for (size_t at = 0; at + 4 <= payload.size(); at += 4) {
    ULONG value = 0;
    std::memcpy(&value, &payload[at], 4);
    if (value == 0) continue;  // silence
    ASSERT_GT(value, last) << "frame repeated or reordered at byte " << at;
    last = value;
    ++numbered;
  }
  EXPECT_GT(numbered, 48u * kStreamMs * kRounds / 2);
  EXPECT_GT(counts[0].load(), kRounds);
  EXPECT_EQ(counts[1].load(), 0);
  EXPECT_TRUE(render->DeviceGone());
}

}  // namespace
}  // namespace usbstream_stress_test
