// A render engine for the tests of the engine base: its transfer slots follow the
// shape every engine's transfers take (build under the submission lock, render
// packet sizing, start frame with the resync countdown, completion with the error
// flag), built only from the base's helpers, so that the base's machinery is tested
// apart from any concrete engine's packet fill. It counts what it does; a test may
// replace recovery by a counter.
//
// The fixture plugs a full-speed device with one streaming interface whose
// alternate settings carry 2 x 16 bits (1) and 2 x 24 bits (2) at 44.1 and 48 kHz,
// and logs every notification record the engine sends.
#pragma once

#include <ksmedia.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "USBStreamRender.h"
#include "UsbTestDev.h"
#include "platform/clock.h"
#include "usbdevices/audio_device.h"
#include "usbdevices/descriptor_builder.h"
#include "usbdevices/uac.h"

namespace stream_test {

inline constexpr UCHAR kInterface = 1;
inline constexpr UCHAR kEndpoint = 0x01;

inline WAVEFORMATEXTENSIBLE Pcm(WORD channels, DWORD rate, WORD bits, DWORD mask = 0x3) {
  WAVEFORMATEXTENSIBLE f = {};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = channels;
  f.Format.nSamplesPerSec = rate;
  f.Format.wBitsPerSample = bits;
  f.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
  f.Format.cbSize = 22;
  f.Samples.wValidBitsPerSample = bits;
  f.dwChannelMask = mask;
  f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return f;
}

inline std::unique_ptr<usbdevices::AudioDevice> TwoSettingDevice() {
  using namespace usbdevices;
  ConfigBuilder cfg;
  cfg.Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
      .Uac1Header({kInterface})
      .Uac1InputTerminal(1, kTermUsbStreaming, 2, 0x3)
      .Uac1OutputTerminal(2, kTermSpeaker, 1)
      .Interface(kInterface, 0, kClassAudio, kSubclassAudioStreaming, kProtocolUac1);
  const struct {
    UCHAR alternate;
    UCHAR bytes;
  } settings[] = {{1, 2}, {2, 3}};
  for (const auto& s : settings) {
    cfg.Interface(kInterface, s.alternate, kClassAudio, kSubclassAudioStreaming, kProtocolUac1, 0)
        .Uac1AsGeneral(1, 1, 1)
        .Uac1FormatType(1, 2, s.bytes, static_cast<std::uint8_t>(s.bytes * 8), {44100, 48000})
        .AudioEndpoint(kEndpoint, 0x09, static_cast<USHORT>(2 * s.bytes * 49), 1)
        .Uac1IsoEndpointGeneral(0x01);
  }
  DeviceDescriptorSpec spec;
  spec.idVendor = 0x1209;
  spec.idProduct = 0x0002;
  auto device = std::make_unique<AudioDevice>(platform::usb::Speed::kFull, DeviceDescriptor(spec),
                                              std::vector<Bytes>{cfg.Build()});
  device->AddEndpoint(kEndpoint, std::make_shared<IsoOutSink>());
  return device;
}

class TestEngine : public CUSBStream10Render {
 public:
  TestEngine(PUNKNOWN outer, ULONG number, ULONG link) : CUSBStream10Render(outer, number, link) {}

  STDMETHODIMP_(NTSTATUS) SendStreamUrb() override {
    KIRQL irql;
    KeAcquireSpinLock(&m_SubmissionLock, &irql);
    PUSBDEV device = nullptr;
    NTSTATUS status = QueryDevice(&device);
    if (NT_SUCCESS(status) && device && CanBuildTransfer()) {
      PUSB_STREAM_TRANSFER context = AcquireContext();
      if (!context) {
        status = STATUS_BUFFER_TOO_SMALL;
      } else {
        FillIsochUrb(context, DataPipeHandle(), 0, m_PacketsPerMs * m_FramesPerUrb);
        context->ByteCount =
            SizeRenderPackets(context->Urb, rate, &accumulator, m_CurrentFormat.Format.nBlockAlign, m_DataBytes);
        ULONG frame = 0;
        device->GetCurrentFrameNumber(&frame);
        SetStartFrame(context->Urb, TRUE);
        {
          std::lock_guard<std::mutex> lock(mutex);
          sent.push_back({frame, context->Urb->UrbIsochronousTransfer.StartFrame, context->ByteCount});
        }
        status = SendTransferIrp(device, context, UrbCompletionRoutine);
      }
    }
    if (device) device->Release();
    KeReleaseSpinLock(&m_SubmissionLock, irql);
    return status;
  }

  STDMETHODIMP_(NTSTATUS) CompleteStreamUrb(PDEVICE_OBJECT, PIRP Irp, PVOID Context) override {
    auto* context = static_cast<PUSB_STREAM_TRANSFER>(Context);
    const NTSTATUS s = Irp->IoStatus.Status;
    ++completions;
    if (IsRunning()) {
      if (IsDeviceGoneStatus(s)) {
        SetDeviceGone();
        NotifyTransferCompleted(context->ByteCount, 0);
      }
      if (s == STATUS_CANCELLED) {
        RecycleContext(context);
      } else if (!NT_SUCCESS(s) || !USBD_SUCCESS(context->Urb->UrbHeader.Status)) {
        RecycleContext(context);
        ReportTransferFailure();
      } else {
        NotifyTransferCompleted(context->ByteCount, 0);
        RecycleContext(context);
        if (TakeResubmitTurn()) SendStreamUrb();
      }
    } else {
      NotifyTransferCompleted(context->ByteCount, 0);
      RecycleContext(context);
    }
    TransferFinished();
    return STATUS_MORE_PROCESSING_REQUIRED;
  }

  STDMETHODIMP_(NTSTATUS) Recover() override {
    ++recoveries;
    if (countRecoveryOnly) return STATUS_SUCCESS;
    if (recoverByPipeReset) return RecoverByPipeReset();
    return CUSBStream10Render::Recover();
  }

  STDMETHODIMP_(NTSTATUS) Open(PUSB_STREAM_CLIENT Client, PULONG FrameNumber) override {
    const NTSTATUS status = CUSBStream10Render::Open(Client, FrameNumber);
    if (NT_SUCCESS(status) && FrameNumber) opens.push_back(*FrameNumber);
    return status;
  }
  STDMETHODIMP_(NTSTATUS) Start(ULONG StartFrame, BOOLEAN ExplicitStart) override {
    starts.push_back(StartFrame);
    return CUSBStream10Render::Start(StartFrame, ExplicitStart);
  }

 protected:
  void OnOpened(const WAVEFORMATEX* Format) override {
    CUSBStream10Render::OnOpened(Format);
    rate = static_cast<LONG>(Format->nSamplesPerSec);
    accumulator = 0;
  }
  void OnRestarting() override {
    CUSBStream10Render::OnRestarting();
    accumulator = 0;
  }

 public:
  struct Sent {
    ULONG busFrame;
    ULONG startFrame;
    ULONG bytes;
  };
  std::vector<Sent> Transfers() {
    std::lock_guard<std::mutex> lock(mutex);
    return sent;
  }
  CKernelMutex& EngineMutex() { return m_EngineMutex; }
  BOOLEAN WakePending() { return KeReadStateEvent(&m_WakeEvent) != 0; }
  BOOLEAN ThreadExited() { return KeReadStateEvent(&m_ThreadExitedEvent) != 0; }
  using CUSBStreamEngine::SizeRenderPacketArray;

  LONG rate = 0;
  LONG accumulator = 0;
  std::atomic<int> completions{0};
  std::atomic<int> recoveries{0};
  bool countRecoveryOnly = false;
  bool recoverByPipeReset = false;
  std::vector<ULONG> opens;   // frame numbers Open returned
  std::vector<ULONG> starts;  // called on the test's thread or the engine's thread under the mutex

 private:
  std::mutex mutex;
  std::vector<Sent> sent;
};

// One record as a listener saw it.
struct Seen {
  PUSB_STREAM_CLIENT client;
  ULONG reason;
  ULONG value0;
  ULONG value1;
};

class RecordLog {
 public:
  static void Callback(PVOID context, PVOID argument1, PVOID) {
    auto* log = static_cast<RecordLog*>(context);
    auto* record = static_cast<PUSB_STREAM_NOTIFICATION>(argument1);
    std::lock_guard<std::mutex> lock(log->mutex_);
    log->seen_.push_back({record->Client, record->Reason, record->Values.Value0, record->Values.Value1});
  }
  std::vector<Seen> Of(ULONG reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Seen> out;
    for (const Seen& s : seen_) {
      if (s.reason == reason) out.push_back(s);
    }
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

class EngineFixture : public usb_test::UsbDeviceFixture {
 protected:
  void PlugAndMake() {
    Plug(TwoSettingDevice());
    ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
    engine_ = unit_test::Create<TestEngine>(ULONG{kInterface}, 0u);
    ASSERT_NE(engine_, nullptr);
    ASSERT_EQ(engine_->Init(STREAM_ENGINE_RENDER, static_cast<PUNKNOWN>(Hal()), 0), STATUS_SUCCESS);
    for (DWORD rate : {44100u, 48000u}) {
      const WAVEFORMATEXTENSIBLE f16 = Pcm(2, rate, 16);
      const WAVEFORMATEXTENSIBLE f24 = Pcm(2, rate, 24);
      ASSERT_EQ(engine_->AddFormat(&f16, 1), STATUS_SUCCESS);
      ASSERT_EQ(engine_->AddFormat(&f24, 2), STATUS_SUCCESS);
    }
  }
  void TearDown() override {
    if (engine_) {
      Host().ClearFaults();
      // A test that ended with transfers in flight: the pulled device completes them,
      // so that the engine's release does not wait for a clock nobody moves.
      if (engine_->StreamState() == USB_STREAM_STATE_RUNNING) Host().Unplug();
      unit_test::Drop(engine_);
      engine_ = nullptr;
    }
    usb_test::UsbDeviceFixture::TearDown();
  }
  // A client record as RegisterClient would keep it, for the state operations alone.
  static USB_STREAM_CLIENT Client(const WAVEFORMATEXTENSIBLE& format, ULONG frames = 10, ULONG urbs = 3) {
    USB_STREAM_CLIENT c = {};
    c.Kind = USB_STREAM_CLIENT_WAVERT;
    c.FramesPerUrb = frames;
    c.UrbsInFlight = urbs;
    c.Format = format;
    return c;
  }
  // Opens for the client and makes its format current, as OpenClient does.
  NTSTATUS OpenFor(USB_STREAM_CLIENT* client, ULONG* frame = nullptr) {
    ULONG f = 0;
    NTSTATUS status = engine_->Open(client, &f);
    if (NT_SUCCESS(status)) status = engine_->SetCurrentFormat(&client->Format);
    if (frame) *frame = f;
    return status;
  }
  // Moves the clock on in 1 ms steps, letting the controller finish each frame.
  void Run(ULONG ms) {
    for (ULONG i = 0; i < ms; ++i) {
      platform::clock::Advance(platform::clock::kMillisecond);
      Host().Quiesce();
    }
  }
  // Runs the clock until pred holds (at most `ms` milliseconds), giving the engine's
  // thread the processor for a few milliseconds of real time between steps. The
  // waits are short sleeps: a spin of yields held a processor all that time.
  template <class Pred>
  bool RunUntil(Pred pred, ULONG ms = 2000) {
    for (ULONG i = 0; i < ms; ++i) {
      const auto stepEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(4);
      while (!pred()) {
        if (std::chrono::steady_clock::now() >= stepEnd) break;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      if (pred()) return true;
      Run(1);
    }
    return pred();
  }
  // Runs fn on a system thread and the clock on this one until fn has returned
  // (Stop waits for transfers that only the clock completes). False when it does
  // not return within `ms` of virtual time.
  bool WhileClockRuns(std::function<void()> fn, ULONG ms = 1000) {
    std::atomic<bool> done{false};
    unit_test::SystemThread thread([&] {
      fn();
      done = true;
    });
    const bool returned = RunUntil([&] { return done.load(); }, ms);
    if (!returned) Host().Unplug();
    thread.Join();
    return returned;
  }
  NTSTATUS StopEngine() {
    NTSTATUS status = STATUS_PENDING;
    EXPECT_TRUE(WhileClockRuns([&] { status = engine_->Stop(); }));
    return status;
  }
  std::vector<platform::usb::UrbRecord> Iso() {
    std::vector<platform::usb::UrbRecord> out;
    for (const auto& r : Host().Urbs()) {
      if (r.function == URB_FUNCTION_ISOCH_TRANSFER) out.push_back(r);
    }
    return out;
  }
  std::vector<UCHAR> Selections() {
    std::vector<UCHAR> out;
    for (const auto& r : Model().Router().Log()) {
      if (r.setup.bRequest == 0x0B && r.setup.bmRequestType == 0x01) out.push_back(static_cast<UCHAR>(r.setup.wValue));
    }
    return out;
  }

  TestEngine* engine_ = nullptr;
};

}  // namespace stream_test
