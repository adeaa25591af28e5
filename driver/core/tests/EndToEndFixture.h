// The fixture of the whole-driver tests: the plug-and-play manager loads DriverEntry
// and installs it on the PDO the USB host controller made for a simulated device; the
// tear-down unplugs, unloads and checks that nothing is left (pool, ports, KS objects,
// handles, tracing).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Adapter.h"
#include "hostos/audio_engine.h"
#include "hostos/pnp_manager.h"
#include "km/io_test.h"
#include "km/testapi.h"
#include "platform/testing.h"
#include "platform/usb/host_controller.h"
#include "portcls/test.h"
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
  std::atomic<bool> done{false};
  NTSTATUS status = STATUS_PENDING;
  std::thread stopper([&] {
    status = stream.Stop();
    done = true;
  });
  for (int i = 0; i < 10000 && !done; ++i) platform::clock::Advance(platform::clock::kMillisecond);
  stopper.join();
  return status;
}

inline std::string Describe(const std::vector<hostos::Glitch>& glitches) {
  std::string text;
  for (auto& g : glitches)
    text += " kind " + std::to_string(g.kind) + " at " + std::to_string(g.when / platform::clock::kMillisecond) +
            " ms detail " + std::to_string(g.detail);
  return text;
}

}  // namespace e2etest
