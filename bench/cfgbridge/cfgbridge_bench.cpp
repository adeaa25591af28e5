// What one property read costs through the bridge: "MuteControl" read by the
// driver-access object through the configuration library and its driver backend
// (locks, buffer copies, the route, the KS request through port-class, the answer as
// text and back) against the same KS request sent directly on the topology filter,
// both on our driver and the UAC 2.0 reference device in this run. Prints the CPU-time
// ratio against its goal.
//
// Also, on the same chain, the library calls the main window's benchmark counts
// (mainwindow_bench, which models the library at 0.2 ms a call): the eighteen of a
// master-volume drag step (the master's scalar written, its level and each of the
// eight channels' level and scalar read) and the seventeen reads of a switch to the
// kept speaker-room page (each speaker's distance and angle, answered from the
// backend's store, and the room switch). Prints what each costs a call.
#include <benchmark/benchmark.h>
#include <bench/times_reporter.h>

#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DriverInstance.h"
#include "SpeakerPositionNames.h"
#include "devcfglink/devcfglink_test.h"
#include "hostos/driver_bench.h"
#include "platform/win32_test.h"

namespace {

namespace dc = testbench::devcfglink;

class BenchShell final : public IDriverShell {
 public:
  std::u16string ProgramFolder() override { return u"P:\\"; }
  std::u16string DataFolder() override { return u"D:\\"; }
  bool IsVistaOrLater() override { return true; }
  bool IsX64System() override { return true; }
  std::u16string GetSettingString(const std::u16string&) override { return u""; }
  void SetSettingString(const std::u16string&, const std::u16string&) override {}
  int GetSettingInt(const std::u16string&) override { return 0; }
};

BenchShell g_shell;
std::unique_ptr<hostos::DriverBench> g_bench;
CDriverInstance* g_driver = nullptr;
EndpointInfo* g_speaker = nullptr;

bool SetUp() {
  platform::win32::test::SetDriveRoot('P', VAREN_PANEL_PROGRAM_DIR);
  platform::win32::test::SetDriveRoot('D', VAREN_BENCH_DATA_DIR);
  SetDriverShell(&g_shell);
  dc::Reset();
  g_bench = std::make_unique<hostos::DriverBench>(VAREN_BENCH_SYSTEM_DIR);
  if (!g_bench->Started()) {
    std::fprintf(stderr, "cfgbridge_bench: %s\n", g_bench->Problem().c_str());
    return false;
  }
  dc::KeepCallLog(false);
  g_driver = CreateDriverInstance();
  g_driver->RefreshEndpoints();
  for (int i = 0; i < g_driver->GetEndpointCount(); ++i)
    if (g_driver->Endpoint(i)->key.type == 1) g_speaker = g_driver->Endpoint(i);
  if (g_speaker == nullptr) return false;
  // The room as a page leaves it: every distance and angle and the switch stored.
  for (const auto* keys : {kSpeakerDistanceKeys, kSpeakerAngleKeys}) {
    for (int i = 0; i < kSpeakerPositionCount; ++i) {
      const INT32 value = 30 + i;
      if (g_driver->SetPropertyOf(g_speaker, keys[i], &value, 0, 4, nullptr, 0, 0) != 0) return false;
    }
  }
  const INT32 on = 1;
  return g_driver->SetPropertyOf(g_speaker, u"Enable_SS_LFX", &on, 1, 4, nullptr, 0, 0) == 0;
}

// Reference: the KS request alone.
void DirectKsMuteGet(benchmark::State& state) {
  const unsigned node = g_bench->MuteNode(g_speaker->key.id);
  for (auto _ : state) benchmark::DoNotOptimize(g_bench->DirectMuteGet(node));
}

void BridgeMuteGet(benchmark::State& state) {
  INT32 muted = 0;
  for (auto _ : state) {
    void* out = &muted;
    benchmark::DoNotOptimize(g_driver->GetPropertyOf(g_speaker, u"MuteControl", &out, 0, 4, nullptr, 0, 0, 1, 0));
  }
}

// The library calls of one master-volume drag step, as the main window and the
// volume page make them.
void BridgeDragStepCalls(benchmark::State& state) {
  float position = 0.4f;
  for (auto _ : state) {
    position = position == 0.4f ? 0.6f : 0.4f;
    INT32 channel = -1;
    benchmark::DoNotOptimize(
        g_driver->SetPropertyOf(g_speaker, u"VolumeScalarControl", &position, 2, 4, &channel, 0, 4));
    float value = 0;
    void* out = &value;
    void* aux = &channel;
    benchmark::DoNotOptimize(g_driver->GetPropertyOf(g_speaker, u"VolumeControl", &out, 2, 4, &aux, 1, 4, 1, 0));
    for (INT32 c = 0; c < 8; ++c) {
      for (const char16_t* name : {u"VolumeControl", u"VolumeScalarControl"}) {
        channel = c;
        benchmark::DoNotOptimize(g_driver->GetPropertyOf(g_speaker, name, &out, 2, 4, &aux, 1, 4, 1, 0));
      }
    }
  }
}

// The reads of a switch to the kept speaker-room page.
void BridgeKeptRoomReads(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto* keys : {kSpeakerDistanceKeys, kSpeakerAngleKeys}) {
      for (int i = 0; i < kSpeakerPositionCount; ++i) {
        INT32 value = 0;
        void* out = &value;
        benchmark::DoNotOptimize(g_driver->GetPropertyOf(g_speaker, keys[i], &out, 0, 4, nullptr, 0, 0, 1, 0));
      }
    }
    INT32 on = 0;
    void* out = &on;
    benchmark::DoNotOptimize(g_driver->GetPropertyOf(g_speaker, u"Enable_SS_LFX", &out, 1, 4, nullptr, 0, 0, 1, 0));
  }
}

BENCHMARK(DirectKsMuteGet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BridgeMuteGet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BridgeDragStepCalls)->Unit(benchmark::kMicrosecond);
BENCHMARK(BridgeKeptRoomReads)->Unit(benchmark::kMicrosecond);

class RatioReporter : public bench::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nCPU time against the reference measured in this run\n");
    PrintRatio("one read through the bridge", "BridgeMuteGet", "DirectKsMuteGet", 2.0);
    // The main window's benchmark takes 200 us for each of these calls.
    const double drag = TimeOf("BridgeDragStepCalls"), room = TimeOf("BridgeKeptRoomReads");
    if (drag > 0) std::printf("a drag step's 18 library calls: %.1f us, %.2f us a call\n", drag, drag / 18);
    if (room > 0) std::printf("a kept room's 17 reads: %.1f us, %.2f us a call\n", room, room / 17);
  }
};

}  // namespace

int main(int argc, char** argv) {
  bench::InitializeRepeated(&argc, &argv);
  if (!SetUp()) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  g_driver->Release();
  g_driver = nullptr;
  g_bench.reset();
  SetDriverShell(nullptr);
  dc::Reset();
  return 0;
}
