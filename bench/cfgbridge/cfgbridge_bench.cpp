// What one property read costs through the bridge: "MuteControl" read by the
// driver-access object through the configuration library and its driver backend
// (locks, buffer copies, the route, the KS request through port-class, the answer as
// text and back) against the same KS request sent directly on the topology filter,
// both on our driver and the UAC 2.0 reference device in this run. Prints the CPU-time
// ratio against its goal.
#include <benchmark/benchmark.h>
#include <bench/times_reporter.h>

#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DriverInstance.h"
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
  return g_speaker != nullptr;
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

BENCHMARK(DirectKsMuteGet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BridgeMuteGet)->Unit(benchmark::kMicrosecond);

class RatioReporter : public bench::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nCPU time against the reference measured in this run\n");
    PrintRatio("one read through the bridge", "BridgeMuteGet", "DirectKsMuteGet", 2.0);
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
