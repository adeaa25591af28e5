// The driver fixture of the effect pages: the pages' test device plugged and our
// driver loaded on it by the plug-and-play manager (hostos::DriverBench), the
// configuration library's driver backend behind the library the driver-access object
// loads, and everything else as in the page fixture (the real handler factory, the
// default skin, CDriverInstance), and where a test asks for it the HID library open on
// the device's HID function. Controls are driven by name; the engine's render streams are serviced on the
// virtual clock.
#pragma once

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "PageFixture.h"
#include "hostos/driver_bench.h"
#include "usbdevices/page_device.h"

namespace effect_pages {

class DriverPageFixture : public PageFixture {
 protected:
  void PrepareDevice() override {
    scratch_.Write("system/.keep", "");
    if (auto model = BenchModel())
      bench_ = std::make_unique<hostos::DriverBench>(scratch_ / "system", std::move(model));
    else
      bench_ = std::make_unique<hostos::DriverBench>(scratch_ / "system", BenchDevice());
    ASSERT_TRUE(bench_->Started()) << bench_->Problem();
    if (!SupportFeature().empty()) bench_->SetSupportFeature(SupportFeature());
  }
  // The device plugged (the pages' test device unless a fixture picks another).
  virtual hostos::DriverBench::Device BenchDevice() const { return hostos::DriverBench::Device::Pages; }
  // Any other simulated device (a controller family's), plugged instead when not null.
  virtual std::unique_ptr<usbdevices::AudioDevice> BenchModel() const { return nullptr; }
  // The configuration library's "GetSupportFeature" for the device ("": none of the
  // maker effects), read when the driver-access object lists the endpoints.
  virtual std::u16string SupportFeature() const { return u""; }
  // The HID library on the device's HID interface (its backend is the bench's), for
  // the fixtures that ask for it; otherwise it stays closed and pushes do nothing.
  virtual bool WantsHid() const { return false; }
  void OpenHid() override {
    if (!WantsHid()) return;
    RunWithClock([&] { driver_->OpenHidDevice(reinterpret_cast<HWND>(1)); });
    ASSERT_TRUE(hl::IsOpen());
    hl::SetObserver([this](const std::string& entry) { Record("h " + entry); });
  }
  // The speakers' device format the tests compare samples at, where the pin offers
  // it: 2 channels, 48 kHz, 16 bits (a device's pin opens with its own default, at its
  // most).
  void DeviceReady() override {
    for (int i = 0; i < driver_->GetEndpointCount(); ++i) {
      EndpointInfo* e = driver_->Endpoint(i);
      if (e->key.type != 1) continue;
      std::uint32_t format[3] = {48000, 16, 2};
      driver_->SetPropertyOf(e, u"DevFormatControl", format, 4, sizeof format, nullptr, 0, 0);
    }
  }
  void ReleaseDevice() override {
    if (!bench_) return;
    bench_.reset();
  }

  // What the driver-access object reads from the device now, past its cache.
  INT32 Held(const char16_t* name) {
    INT32 v = -999;
    void* out = &v;
    EXPECT_EQ(driver_->GetProperty(name, &out, 1, 4, nullptr, 0, 0, 0, 0), 0) << Ascii(name);
    return v;
  }

  // The endpoint of `type` the driver-access object lists.
  EndpointInfo* OfType(int type) {
    for (int i = 0; i < driver_->GetEndpointCount(); ++i)
      if (driver_->Endpoint(i)->key.type == type) return driver_->Endpoint(i);
    return nullptr;
  }

  // The level (dB) at the device's first channel of the last half second of a tone
  // the engine plays on the speaker's stream.
  double ToneLevel(double hz) {
    EndpointInfo* speaker = OfType(1);
    if (speaker == nullptr) return -1000;
    EXPECT_TRUE(bench_->StartEngineTone(speaker->key.id, hz, 2000));
    bench_->RunFor(200);
    bench_->ClearSink();
    bench_->RunFor(500);
    auto samples = bench_->SinkSamples(0);
    bench_->StopEngineStreams();
    EXPECT_GT(samples.size(), 20000u);
    double sum = 0;
    for (auto v : samples) sum += double(v) * v;
    return 10 * std::log10(sum / std::max<std::size_t>(samples.size(), 1));
  }

  // Runs the bench's clock in 10 ms steps until `done` answers true, for at most five
  // seconds of it. The driver's own threads (the status thread that reports a change
  // made on the device) run on real time, so on a loaded machine the steps can outrun
  // them: after the five seconds it goes on stepping, yielding between steps, until `done`
  // or a minute of real time has passed. Answers whether `done` came true.
  template <class Done>
  bool RunUntil(Done done) {
    for (int waited = 0; waited < 5000; waited += 10) {
      bench_->RunFor(10);
      if (done()) return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();  // lets the driver's threads run before the next step
      bench_->RunFor(10);
      if (done()) return true;
    }
    return false;
  }

  std::unique_ptr<hostos::DriverBench> bench_;
};

}  // namespace effect_pages
