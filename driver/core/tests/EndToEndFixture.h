// The fixture of the whole-driver tests: the plug-and-play manager loads DriverEntry
// and installs it on the PDO the USB host controller made for a simulated device; the
// tear-down unplugs, unloads and checks that nothing is left (pool, ports, KS objects,
// handles, tracing).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Adapter.h"
#include "TimePasses.h"
#include "hostos/audio_engine.h"
#include "hostos/pnp_manager.h"
#include "km/io_test.h"
#include "km/testapi.h"
#include "platform/testing.h"
#include "platform/usb/host_controller.h"
#include "portcls/test.h"
#include "usbdevices/endpoints.h"
#include "usbdevices/reference_devices.h"

namespace e2etest {

namespace io = km::io::test;
using usbdevices::Bytes;

// The maker's controllers carry their model text in this string descriptor.
constexpr UCHAR kModelStringIndex = 0x32;

inline std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

inline Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class EndToEndFixture : public ::testing::Test {
 protected:
  // Scratch names the test program's own system-root folder.
  explicit EndToEndFixture(const char* scratch) : root_(scratch) {}

  void SetUp() override {
    platform::ClearStopsSeen();
    io::ResetRegistry();
    io::ClearFaults();
    io::SetSystemRoot(root_.Path());
    pnp_.OnSurpriseRemoval(hostos::AudioEngine::DeviceRemoved);
    poolBefore_ = km::test::PoolBlocks();
  }
  void TearDown() override {
    if (pdo_ && host_ && host_->Connected()) Unplug();
    if (driver_) {
      EXPECT_EQ(pnp_.UnloadDriver(driver_), "");
    }
    host_.reset();
    model_.reset();
    EXPECT_TRUE(portcls::test::Subdevices().empty());
    EXPECT_TRUE(portcls::test::Connections().empty());
    EXPECT_EQ(portcls::test::LivePorts(), 0u);
    EXPECT_EQ(portcls::test::OpenKsObjects(), 0u);
    EXPECT_EQ(io::OpenKeyHandles(), 0u);
    EXPECT_EQ(io::OpenFileHandles(), 0u);
    EXPECT_FALSE(km::test::TracingStarted());
    EXPECT_EQ(km::test::PoolBlocks(), poolBefore_) << km::test::LeakReport();
  }

  // Plugs the model in, loads the driver and installs it on the device's PDO.
  NTSTATUS PlugAndInstall(std::unique_ptr<usbdevices::AudioDevice> model) {
    model_ = std::move(model);
    model_->SetString(kModelStringIndex, u"USB Audio Device");
    host_ = std::make_unique<platform::usb::HostController>();
    pdo_ = host_->Plug(model_.get());
    EXPECT_NE(pdo_, nullptr);
    NTSTATUS status = pnp_.LoadDriver(u"VAREN_A7_CREST", DriverEntry, &driver_);
    if (!NT_SUCCESS(status)) return status;
    return pnp_.Install(driver_, pdo_);
  }
  PDEVICE_OBJECT Fdo() { return hostos::PnpManager::Stack(pdo_).front(); }
  // Pulls the device out as a person does: the host controller loses it, then the
  // plug-and-play manager removes the stack.
  void Unplug() {
    std::string stop = platform::testing::StopRule([&] {
      host_->Unplug();
      EXPECT_EQ(pnp_.Unplug(pdo_), STATUS_SUCCESS);
    });
    EXPECT_EQ(stop, "");
  }
  // Unplugs the device and unloads the driver with nothing left, so that a case table
  // can plug the next device in the same test.
  void UnplugAndUnload() {
    Unplug();
    EXPECT_EQ(pnp_.UnloadDriver(driver_), "");
    driver_ = nullptr;
    host_.reset();
    model_.reset();
    pdo_ = nullptr;
  }
  static const hostos::FilterInfo* Find(const std::vector<hostos::FilterInfo>& filters, std::u16string_view name) {
    for (auto& f : filters)
      if (f.name == name) return &f;
    return nullptr;
  }
  static std::vector<std::u16string> Names(const std::vector<hostos::FilterInfo>& filters) {
    std::vector<std::u16string> names;
    for (auto& f : filters) names.push_back(f.name);
    std::sort(names.begin(), names.end());
    return names;
  }
  // Every wave filter's bridge pin leads to a pin of the topology filter.
  static void ExpectBridgesToTopology(const std::vector<hostos::FilterInfo>& filters) {
    auto topology = portcls::test::Subdevices();
    auto kess = std::find_if(topology.begin(), topology.end(), [](auto& s) { return s.name == u"Kessmoor"; });
    ASSERT_NE(kess, topology.end());
    for (auto& f : filters) {
      if (f.name == u"Kessmoor") continue;
      SCOPED_TRACE(Narrow(f.name));
      ASSERT_EQ(f.pins.size(), 2u);
      ASSERT_TRUE(f.pins[1].connectedTo.has_value());
      EXPECT_TRUE(std::find(kess->interfaces.begin(), kess->interfaces.end(), *f.pins[1].connectedTo) !=
                  kess->interfaces.end());
      EXPECT_EQ(f.pins[0].communication, KSPIN_COMMUNICATION_SINK);
      EXPECT_FALSE(f.pins[0].audioRanges.empty());
    }
  }

  platform::testing::ScratchFolder root_;
  hostos::PnpManager pnp_;
  std::unique_ptr<usbdevices::AudioDevice> model_;
  std::unique_ptr<platform::usb::HostController> host_;
  PDEVICE_OBJECT pdo_ = nullptr;
  PDRIVER_OBJECT driver_ = nullptr;
  size_t poolBefore_ = 0;
};

// A 1 kHz sine of interleaved 16-bit PCM, the same on every channel, that a test can
// regenerate sample for sample.
struct Sine {
  ULONG rate = 48000;
  USHORT channels = 2;
  ULONGLONG frame = 0;
  static short Sample(ULONGLONG n, ULONG rate) {
    return short(std::lrint(12000 * std::sin(2 * M_PI * 1000.0 * double(n % rate) / rate)));
  }
  void Fill(void* out, ULONG frames) {
    auto* s = static_cast<short*>(out);
    for (ULONG i = 0; i < frames; ++i, ++frame)
      for (USHORT c = 0; c < channels; ++c) *s++ = Sample(frame, rate);
  }
};

// Runs `streams` for `steps` wakes of 10 ms of virtual time each.
inline void RunFor(std::initializer_list<hostos::Stream*> streams, int steps) {
  for (int i = 0; i < steps; ++i) {
    platform::clock::Advance(10 * platform::clock::kMillisecond);
    for (auto* s : streams) s->Service();
  }
}

// Stops a stream as the audio engine does, on a thread of its own, while time goes on:
// the engine's stop waits for the transfers in flight, which complete frame by frame.
inline NTSTATUS StopWhileTimePasses(hostos::Stream& stream) {
  NTSTATUS status = STATUS_PENDING;
  WhileTimePasses([&] { status = stream.Stop(); });
  return status;
}

// A 997 Hz sine in any integer PCM layout (little-endian containers of block align /
// channels bytes, the valid bits at the top), each channel its own phase. 997 Hz fits
// no whole number of periods in any buffer or transfer, and the amplitude grows
// through each second, so data from the wrong place in the buffer differs.
struct AnySine {
  AnySine() = default;
  explicit AnySine(const WAVEFORMATEX& wave)
      : rate(wave.nSamplesPerSec), channels(wave.nChannels), container(USHORT(wave.nBlockAlign / wave.nChannels)) {}
  ULONG rate = 48000;
  USHORT channels = 2;
  USHORT container = 2;  // bytes per sample
  USHORT sounding = 0xFFFF;  // the channels from this one on are silent
  ULONGLONG frame = 0;
  void Fill(void* out, ULONG frames) {
    auto* p = static_cast<UCHAR*>(out);
    for (ULONG i = 0; i < frames; ++i, ++frame) {
      const double amplitude = 0.1 + 0.3 * double(frame % rate) / rate;
      for (USHORT c = 0; c < channels; ++c) {
        const double v = c < sounding ? amplitude * std::sin(2 * M_PI * 997.0 * double(frame) / rate + c) : 0.0;
        const LONG sample = LONG(std::lrint(v * 2147483647.0));
        for (USHORT b = 0; b < container; ++b) *p++ = UCHAR(ULONG(sample) >> (8 * (4 - container + b)));
      }
    }
  }
};

// The fade of 2 ms + 2 ms at 48 kHz.
constexpr int kFadeFrames = 96;

// out[From + i] of a fade over 2N frames from signal A (faded out over N frames) to
// signal B (faded in over the next N), within Tolerance of the samples' rounding.
inline bool MatchesFade(const std::vector<std::int32_t>& out, const std::vector<std::int32_t>& a,
                 const std::vector<std::int32_t>& b, size_t from, int tolerance = 2) {
  const int n = kFadeFrames;
  if (from + 2 * n > out.size() || from + 2 * n > a.size() || from + 2 * n > b.size()) return false;
  for (int i = 0; i < 2 * n; ++i) {
    const double expected = i < n ? a[from + i] * (1.0 - double(i) / (n - 1)) : b[from + i] * double(i - n) / (n - 1);
    if (std::abs(out[from + i] - expected) > tolerance) return false;
  }
  return true;
}

// out equals reference over [From, To), as far as both reach (streams stopped by the
// same script differ by a transfer or two in length).
inline bool EqualFrom(const std::vector<std::int32_t>& out, const std::vector<std::int32_t>& reference, size_t from,
               size_t to) {
  to = std::min({to, out.size(), reference.size()});
  for (size_t k = from; k < to; ++k)
    if (out[k] != reference[k]) return false;
  return true;
}

inline std::string Describe(const std::vector<hostos::Glitch>& glitches) {
  std::string text;
  for (auto& g : glitches)
    text += " kind " + std::to_string(g.kind) + " at " + std::to_string(g.when / platform::clock::kMillisecond) +
            " ms detail " + std::to_string(g.detail);
  return text;
}

// One case of the render content matrix: a client buffer of `bufferMs` in `periods`
// periods at a rate and sample size.
struct RenderCase {
  ULONG rate, bits, bufferMs, periods;
};
inline std::string Label(const RenderCase& c) {
  return std::to_string(c.rate) + " Hz, " + std::to_string(c.bits) + " bits, " + std::to_string(c.bufferMs) +
         " ms in " + std::to_string(c.periods) + " periods";
}

// Plays `ms` of a 997 Hz sine through a render filter in event mode as the case says,
// the client waking once a period (at most every 10 ms), stops, and checks that what
// reached `sink` is what the client wrote, sample for sample, without a glitch. Short
// on purpose: one strong comparison per case.
inline void ExpectRenderedExactly(hostos::AudioEngine& engine, std::u16string_view filter, ULONG channels,
                                  const RenderCase& c, usbdevices::IsoOutSink& sink, int ms = 300) {
  SCOPED_TRACE(Label(c));
  std::vector<UCHAR> format;
  ASSERT_EQ(engine.Intersect(filter, 0, c.rate, channels, c.bits, &format), STATUS_SUCCESS);
  const auto* asked = reinterpret_cast<const WAVEFORMATEX*>(format.data() + sizeof(KSDATAFORMAT));
  const hostos::StreamOptions options{hostos::StreamMode::Event, asked->nAvgBytesPerSec / 1000 * c.bufferMs,
                                      c.periods};
  std::unique_ptr<hostos::Stream> stream;
  ASSERT_EQ(engine.Open(filter, 0, format, options, &stream), STATUS_SUCCESS);
  AnySine sine(stream->format());
  stream->SetSource([&](void* out, ULONG frames) { sine.Fill(out, frames); });
  sink.Clear();
  ASSERT_EQ(stream->Run(), STATUS_SUCCESS);
  const platform::clock::Nanos step =
      std::min<platform::clock::Nanos>(10, c.bufferMs / c.periods) * platform::clock::kMillisecond;
  for (platform::clock::Nanos t = 0; t < ms * platform::clock::kMillisecond; t += step) {
    platform::clock::Advance(step);
    stream->Service();
  }
  EXPECT_EQ(StopWhileTimePasses(*stream), STATUS_SUCCESS);
  const hostos::ContentMatch m = stream->CheckContent(sink.Payload());
  EXPECT_TRUE(m.ok()) << m.Describe(stream->format().nBlockAlign);
  EXPECT_GE(m.compared, size_t(ms - 50) * stream->format().nAvgBytesPerSec / 1000) << "compared too little";
  EXPECT_TRUE(stream->glitches().empty()) << Describe(stream->glitches());
}

}  // namespace e2etest
