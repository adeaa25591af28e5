// A stream engine on a simulated device, driven on the virtual clock: the engine is
// made and initialised on the fixture's HAL, a listener records every notification
// record the engine sends on its cyclic-control callback object (reason-3 listeners
// may write the render buffer), and the teardown stops, closes and releases the
// engine before the device goes, so that the pool ledger is checked empty.
#pragma once

#include <ntddk.h>

#include <gtest/gtest.h>
#include <ksmedia.h>

#include <atomic>
#include <functional>
#include <thread>
#include <mutex>
#include <vector>

#include "AudioHal.h"
#include "ClockUnit.h"
#include "USBStreamEngine.h"
#include "UsbTestDev.h"
#include "platform/clock.h"
#include "usbdevices/descriptor_builder.h"
#include "usbdevices/endpoints.h"
#include "usbdevices/reference_devices.h"
#include "usbdevices/uac.h"

namespace usb_stream_test {

using platform::clock::kMillisecond;

inline WAVEFORMATEXTENSIBLE Pcm(WORD channels, DWORD rate, WORD bits, DWORD mask = 0) {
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

inline USB_STREAM_CLIENT Client(const WAVEFORMATEXTENSIBLE& format, ULONG frames = 10, ULONG urbs = 3,
                                ULONG type = STREAM_ENGINE_RENDER) {
  USB_STREAM_CLIENT c = {};
  c.Kind = USB_STREAM_CLIENT_WAVERT;
  c.FramesPerUrb = frames;
  c.UrbsInFlight = urbs;
  c.Format = format;
  c.EngineType = type;
  return c;
}

// One notification record as the listener saw it (data copied for reasons 3 and 4).
struct Record {
  ULONG reason;
  ULONG value0;
  ULONG value1;
  ULONG bytes;
  std::vector<UCHAR> data;
};

// A HAL that holds units (a clock for the UAC 2.0 engines) and whose idle state
// (IAudioHal slot 17) the test sets.
class StreamHal : public usb_test::TestUsbHal {
 public:
  StreamHal(PUNKNOWN outer, IUSBDev* device) : usb_test::TestUsbHal(outer, device) {
    m_UnitList = new (NonPagedPoolNx, TAG_HALB) CObjectList();
  }
  STDMETHODIMP_(ULONG) GetIdleState() override { return idle; }
  std::atomic<ULONG> idle{1};
};

class StreamFixture : public usb_test::UsbDeviceFixture {
 protected:
  // Engines made from now on are made on a StreamHal (released after them).
  StreamHal* UseStreamHal() {
    streamHal_ = unit_test::Create<StreamHal>(static_cast<IUSBDev*>(&Dev()));
    return streamHal_;
  }
  PUNKNOWN EngineHal() {
    return streamHal_ ? static_cast<PUNKNOWN>(static_cast<PAUDIOHAL>(streamHal_)) : static_cast<PUNKNOWN>(Hal());
  }
  template <class T, class... Extra>
  T* MakeEngine(ULONG type, ULONG number, Extra... extra) {
    T* engine = unit_test::Create<T>(number, extra...);
    EXPECT_NE(engine, nullptr);
    EXPECT_EQ(engine->Init(type, EngineHal(), 0), STATUS_SUCCESS);
    Listen(engine);
    return engine;
  }
  template <class T, class... Extra>
  T* MakeEngineWithContext(ULONG type, ULONG number, PVOID context, Extra... extra) {
    T* engine = unit_test::Create<T>(number, extra...);
    EXPECT_NE(engine, nullptr);
    EXPECT_EQ(engine->InitWithHal(type, EngineHal(), context), STATUS_SUCCESS);
    Listen(engine);
    return engine;
  }
  void Listen(CUSBStreamEngine* engine) {
    engine_ = engine;
    registration_ = ExRegisterCallback(engine->CyclicControlCallback(), &StreamFixture::OnRecord, this);
    EXPECT_NE(registration_, nullptr);
  }
  // Stops, closes and releases the engine (before the HAL it was made on).
  void ReleaseEngine() {
    if (!engine_) {
      unit_test::Drop(streamHal_);
      streamHal_ = nullptr;
      return;
    }
    StopEngine();
    engine_->Close();
    if (registration_) ExUnregisterCallback(registration_);
    registration_ = nullptr;
    unit_test::Drop(engine_);
    engine_ = nullptr;
    ClearRecords();
    unit_test::Drop(streamHal_);
    streamHal_ = nullptr;
  }
  void TearDown() override {
    ReleaseEngine();
    clock_ = nullptr;
    usb_test::UsbDeviceFixture::TearDown();
  }

  // Opens the engine for the client and starts it (explicit start frames from the
  // frame Open returns, or ASAP).
  void OpenAndStart(USB_STREAM_CLIENT* client, BOOLEAN explicitStart = TRUE, LONG lead = 0) {
    ULONG frame = 0;
    ASSERT_EQ(engine_->Open(client, &frame), STATUS_SUCCESS);
    // The last send's status: STATUS_PENDING from the bus driver is success.
    ASSERT_TRUE(NT_SUCCESS(engine_->Start(frame + lead, explicitStart)));
  }
  // Stop waits for the transfers in flight, which complete only as the bus frames
  // pass: the clock runs on while it waits.
  NTSTATUS StopEngine() {
    std::atomic<bool> done{false};
    NTSTATUS status = STATUS_SUCCESS;
    std::thread stopper([&] {
      status = engine_->Stop();
      done = true;
    });
    while (!done) platform::clock::Advance(kMillisecond);
    stopper.join();
    return status;
  }
  void RunMs(int ms) {
    for (int i = 0; i < ms; ++i) platform::clock::Advance(kMillisecond);
    Host().Quiesce();
  }

  std::vector<Record> Records(ULONG reason) {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Record> out;
    for (const Record& r : records_) {
      if (r.reason == reason) out.push_back(r);
    }
    return out;
  }
  void ClearRecords() {
    std::lock_guard<std::mutex> lock(mu_);
    records_.clear();
  }
  // Runs on every reason-3 record with the render buffer (at DISPATCH_LEVEL).
  std::function<void(PUCHAR, ULONG)> onRenderBuffer_;

  template <class T>
  std::shared_ptr<T> EndpointOf(std::uint8_t address) {
    return Model().Endpoint<T>(address);
  }

  // A clock unit with the entity's id on the HAL (the UAC 2.0 engines set its rate
  // when they open); the HAL holds it.
  NTSTATUS AddClock(ULONG id) {
    StreamHal* hal = streamHal_ ? streamHal_ : UseStreamHal();
    CClockUnit* unit = unit_test::Create<CClockUnit>(id);
    if (!unit) return STATUS_INSUFFICIENT_RESOURCES;
    const ULONG rates[] = {44100, 48000, 88200, 96000, 176400, 192000};
    unit->SetSampleRates(6, rates);
    NTSTATUS status = hal->AddUnit(static_cast<PAUDIOUNIT>(unit));
    clock_ = unit;
    unit_test::Drop(unit);
    return status;
  }
  static NTSTATUS AddPcm(CUSBStreamEngine* engine, const WAVEFORMATEXTENSIBLE& format, UCHAR alternate) {
    return engine->AddFormat(&format, alternate);
  }

  CUSBStreamEngine* engine_ = nullptr;
  PVOID registration_ = nullptr;
  CClockUnit* clock_ = nullptr;
  StreamHal* streamHal_ = nullptr;

 private:
  static VOID OnRecord(PVOID context, PVOID argument1, PVOID) {
    auto* self = static_cast<StreamFixture*>(context);
    auto* n = static_cast<PUSB_STREAM_NOTIFICATION>(argument1);
    Record r = {n->Reason, n->Values.Value0, n->Values.Value1, n->Bytes, {}};
    if (n->Reason == USB_STREAM_REASON_RENDER_BUFFER && self->onRenderBuffer_) {
      self->onRenderBuffer_(static_cast<PUCHAR>(n->Data), n->Bytes);
    }
    if (n->Reason == USB_STREAM_REASON_RENDER_BUFFER || n->Reason == USB_STREAM_REASON_CAPTURE_DATA) {
      r.data.assign(static_cast<PUCHAR>(n->Data), static_cast<PUCHAR>(n->Data) + n->Bytes);
    }
    std::lock_guard<std::mutex> lock(self->mu_);
    self->records_.push_back(std::move(r));
  }

  std::mutex mu_;
  std::vector<Record> records_;
};

// A full-speed UAC 1.0 device with one render interface (1): alternate setting 1 an
// asynchronous OUT endpoint 0x01 with explicit feedback on 0x81, for the given
// channels and rates; and one capture interface (2) with an IN endpoint 0x82, at
// `speed`.
inline std::unique_ptr<usbdevices::AudioDevice> FeedbackDevice(
    std::uint8_t channels = 2, std::uint16_t captureMaxPacket = 196,
    platform::usb::Speed speed = platform::usb::Speed::kFull) {
  using namespace usbdevices;
  ConfigBuilder cfg;
  cfg.Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
      .Uac1Header({1, 2})
      .Uac1InputTerminal(1, kTermUsbStreaming, channels, 0)
      .Uac1OutputTerminal(2, kTermSpeaker, 1)
      .Uac1InputTerminal(3, kTermMicrophone, 2, 0x3)
      .Uac1OutputTerminal(4, kTermUsbStreaming, 3)
      .Interface(1, 0, kClassAudio, kSubclassAudioStreaming, kProtocolUac1)
      .Interface(1, 1, kClassAudio, kSubclassAudioStreaming, kProtocolUac1)
      .Uac1AsGeneral(1, 1, 1)
      .Uac1FormatType(1, channels, 2, 16, {44100, 48000})
      .AudioEndpoint(0x01, kEpIsochronous | kEpAsync, static_cast<std::uint16_t>(50 * 2 * channels), 1, 0, 0x81)
      .Uac1IsoEndpointGeneral(0x01)
      .AudioEndpoint(0x81, kEpIsochronous | kEpFeedback, 3, 1, 1, 0)
      .Interface(2, 0, kClassAudio, kSubclassAudioStreaming, kProtocolUac1)
      .Interface(2, 1, kClassAudio, kSubclassAudioStreaming, kProtocolUac1)
      .Uac1AsGeneral(4, 1, 1)
      .Uac1FormatType(1, 2, 2, 16, {44100, 48000})
      .AudioEndpoint(0x82, kEpIsochronous | kEpAsync, captureMaxPacket, 1)
      .Uac1IsoEndpointGeneral(0x01);
  DeviceDescriptorSpec spec;
  spec.idVendor = 0x1209;
  spec.idProduct = 0x0003;
  return MakeFromDescriptors(speed, DeviceDescriptor(spec), {cfg.Build()});
}

}  // namespace usb_stream_test
