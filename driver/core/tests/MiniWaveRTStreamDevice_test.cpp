// The WaveRT miniport and stream on the real USB stream engines: the device object
// starts on the simulated UAC 1.0 reference headset with the driver's own
// abstraction, a WaveRT render stream plays a 1 kHz sine from its cyclic buffer,
// and the device's sink and the stream's position are read on the virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "MiniWaveRTStream.h"
#include "MiniportWaveRT.h"
#include "UnitTestSupport.h"
#include "UsbDevFixture.h"
#include "WaveRTFakes.h"
#include "platform/clock.h"
#include "usbdevices/endpoints.h"
#include "usbdevices/reference_devices.h"

namespace usbdev_test {
namespace {

namespace clk = platform::clock;

class WaveRTOnDevice : public UsbDevFixture {
 protected:
  void TearDown() override {
    if (stream_) {
      Pause();
      stream_->SetState(KSSTATE_ACQUIRE);
      stream_->SetState(KSSTATE_STOP);
      if (mdl_) stream_->FreeAudioBuffer(mdl_, 0);
      stream_->Release();
      stream_ = nullptr;
    }
    if (miniport_) miniport_->Release();
    miniport_ = nullptr;
    unit_test::Drop(portStream_);
    unit_test::Drop(port_);
    portStream_ = nullptr;
    port_ = nullptr;
    if (dev_) dev_->Stop();
    UsbDevFixture::TearDown();
  }

  // Starts the headset through the device object and makes the WaveRT miniport of
  // its first engine of `type`.
  void StartHeadset(ULONG type) {
    auto model = usbdevices::MakeUac1Headset();
    model->SetString(0x32, u"USB Audio Device");
    Plug(std::move(model));
    ASSERT_EQ(Start(UsbHalCreatorTable()), STATUS_SUCCESS);
    ASSERT_EQ(Dev()->Start(), STATUS_SUCCESS);
    PAUDIOHAL hal = nullptr;
    ASSERT_EQ(unknown_->QueryInterface(IID_IAudioHal, reinterpret_cast<PVOID*>(&hal)), STATUS_SUCCESS);
    ULONG index = 0;
    for (; index < hal->GetStreamEngineCount(); ++index) {
      ASSERT_EQ(hal->GetStreamEngine(index, &engine_), STATUS_SUCCESS);
      if (engine_->GetEngineType() == type) break;
    }
    hal->Release();
    ASSERT_NE(engine_, nullptr);
    ASSERT_EQ(engine_->GetEngineType(), type);
    port_ = unit_test::Create<wavert_test::FakePort>();
    portStream_ = unit_test::Create<wavert_test::FakePortStream>();
    PUNKNOWN unknown = nullptr;
    ASSERT_EQ(CreateMiniportWaveRT(&unknown, CLSID_PortWaveRT, nullptr, NonPagedPoolNx, index), STATUS_SUCCESS);
    ASSERT_EQ(unknown->QueryInterface(IID_IMiniportWaveRT, reinterpret_cast<PVOID*>(&miniport_)), STATUS_SUCCESS);
    unknown->Release();
    ASSERT_EQ(miniport_->Init(unknown_, nullptr, port_), STATUS_SUCCESS);
  }

  // The engine's listed format with this rate, 2 channels and 16 bits.
  WAVEFORMATEXTENSIBLE EngineFormat(ULONG rate) {
    for (ULONG i = 0; i < engine_->GetNumOfSupportFormat(); ++i) {
      WAVEFORMATEXTENSIBLE f{};
      EXPECT_EQ(engine_->GetSupportFormat(i, &f), STATUS_SUCCESS);
      if (f.Format.nSamplesPerSec == rate && f.Format.nChannels == 2 && f.Format.wBitsPerSample == 16) return f;
    }
    ADD_FAILURE() << "the engine lists no 2-channel 16-bit format at " << rate;
    return {};
  }

  void NewStream(const WAVEFORMATEXTENSIBLE& format) {
    wavert_test::PinFormat pin = wavert_test::MakePinFormat(format);
    PMINIPORTWAVERTSTREAM stream = nullptr;
    ASSERT_EQ(
        miniport_->NewStream(&stream, portStream_, 0, engine_->GetEngineType() == STREAM_ENGINE_CAPTURE, pin.Header()),
        STATUS_SUCCESS);
    stream_ = static_cast<CMiniWaveRTStream*>(stream);
  }

  void Run() {
    ASSERT_EQ(stream_->SetState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
    ASSERT_EQ(stream_->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    ASSERT_EQ(stream_->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  }
  // Leaving run waits for the transfers in flight, which complete on the frame
  // clock: the clock runs while the state changes on a thread of its own.
  void Pause() {
    std::atomic<bool> done{false};
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    {
      unit_test::SystemThread pause([&] {
        status = stream_->SetState(KSSTATE_PAUSE);
        done = true;
      });
      while (!done) clk::Advance(clk::kMillisecond);
    }
    EXPECT_EQ(status, STATUS_SUCCESS);
  }
  static void RunMs(int ms) {
    for (int i = 0; i < ms; ++i) clk::Advance(clk::kMillisecond);
  }

  PSTREAMENGINE engine_ = nullptr;  // borrowed from the hardware abstraction
  wavert_test::FakePort* port_ = nullptr;
  wavert_test::FakePortStream* portStream_ = nullptr;
  PMINIPORTWAVERT miniport_ = nullptr;
  CMiniWaveRTStream* stream_ = nullptr;
  PMDL mdl_ = nullptr;
};

class WaveRTRenderOnDevice : public WaveRTOnDevice, public ::testing::WithParamInterface<ULONG> {};

TEST_P(WaveRTRenderOnDevice, PlaysTheCyclicBufferAtExactlyTheSampleRate) {
  struct {
    ULONG rate;
  } c{GetParam()};
  {
    StartHeadset(STREAM_ENGINE_RENDER);
    const WAVEFORMATEXTENSIBLE format = EngineFormat(c.rate);
    NewStream(format);
    // A buffer of whole sine periods at 1 kHz (rate / 1000 frames each, 44.1 kHz:
    // 441 frames per 10 periods), filled once: the stream loops over it.
    const ULONG periodFrames = c.rate % 1000 == 0 ? c.rate / 1000 : c.rate / 100;
    ULONG actual = 0, offset = 0;
    MEMORY_CACHING_TYPE cache;
    ASSERT_EQ(stream_->AllocateAudioBuffer(periodFrames * 4 * 25, &mdl_, &actual, &offset, &cache), STATUS_SUCCESS);
    const ULONG frames = actual / 4;
    auto* samples = reinterpret_cast<SHORT*>(stream_->Buffer());
    std::vector<SHORT> signal(frames);
    for (ULONG i = 0; i < frames; ++i) {
      signal[i] = static_cast<SHORT>(std::lround(12000.0 * std::sin(2 * M_PI * 1000.0 * i / c.rate)));
      samples[2 * i] = signal[i];
      samples[2 * i + 1] = static_cast<SHORT>(-signal[i]);
    }
    Run();
    RunMs(200);
    const ULONGLONG early = stream_->TotalBytes();
    const ULONG position = stream_->Position();
    RunMs(1000);
    // One second of completed transfers moves the stream by exactly one second of
    // its bytes, and the position by the same amount around the buffer.
    EXPECT_EQ(stream_->TotalBytes() - early, format.Format.nAvgBytesPerSec);
    EXPECT_EQ(stream_->Position(), (position + format.Format.nAvgBytesPerSec) % actual);
    KSAUDIO_POSITION reported{};
    ASSERT_EQ(stream_->GetPosition(&reported), STATUS_SUCCESS);
    EXPECT_GE(reported.PlayOffset, 0u);

    // What reached the device is the buffer's signal, frame for frame, from the
    // first frame on, left and right.
    auto sink = Model().Endpoint<usbdevices::IsoOutSink>(usbdevices::headset::kPlaybackEndpoint);
    ASSERT_NE(sink, nullptr);
    const auto left = sink->Samples(0);
    const auto right = sink->Samples(1);
    ASSERT_GE(left.size(), size_t(c.rate));
    for (size_t i = 0; i < left.size(); ++i) {
      ASSERT_EQ(left[i], signal[i % frames]) << "frame " << i;
      ASSERT_EQ(right[i], -signal[i % frames]) << "frame " << i;
    }
    Pause();
    EXPECT_EQ(stream_->ClientRecord(), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, WaveRTRenderOnDevice, ::testing::Values(48000u, 44100u));

}  // namespace
}  // namespace usbdev_test
