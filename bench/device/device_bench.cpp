// What a balance drag costs per step: one SetPropertyOf round trip to the
// configuration library (locks, buffer copies, the value cache) against calling the
// library's PropertyControl directly with the same request, and one application-side
// set (the Backup set rebuilt and Profile.xml written) against writing the same
// file's bytes alone. Prints each CPU-time ratio against its goal.
#include <benchmark/benchmark.h>
#include <bench/times_reporter.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DriverInstance.h"
#include "devcfglink/devcfglink_test.h"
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
CDriverInstance* g_driver = nullptr;
HMODULE g_library = nullptr;
using PropertyControlFn = INT32 (*)(const DeviceKey*, LPCWSTR, void**, void**, INT32);
PropertyControlFn g_propertyControl = nullptr;
std::string g_profileBytes;

void SetUpDevice() {
  platform::win32::test::SetDriveRoot('P', VAREN_PANEL_PROGRAM_DIR);
  platform::win32::test::SetDriveRoot('D', VAREN_BENCH_DATA_DIR);
  SetDriverShell(&g_shell);
  for (int type : {1, 7}) {
    int ep = dc::AddEndpoint(0, {0, type, 0, 1});
    dc::SetValue(ep, u"GetDeviceID", dc::Value::Text(u"USB\\vid_12ab&pid_34cd"));
    dc::SetValue(ep, u"GetSupportFeature", dc::Value::Text(u"0,0,0,0,0,0,0"));
    dc::SetValue(ep, u"VolumeControl", dc::Value::Float(0));
  }
  g_driver = CreateDriverInstance();
  g_driver->RefreshEndpoints();
  dc::KeepCallLog(false);
  g_library = LoadLibraryW(u"P:\\Driver/x64/vista/DevCfgLink.dll");
  g_propertyControl = reinterpret_cast<PropertyControlFn>(GetProcAddress(g_library, "PropertyControl"));
  HANDLE f = CreateFileW(u"D:\\Profile.xml", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f != INVALID_HANDLE_VALUE) {
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) g_profileBytes.append(buf, got);
    CloseHandle(f);
  }
}

// Reference: the library's own work for the request the object sends.
void LibrarySetVolume(benchmark::State& state) {
  DeviceKey key = g_driver->Endpoint(0)->key;
  alignas(4) BYTE value[1024] = {}, aux[1024] = {};
  float level = 0;
  INT32 channel = -1;
  for (auto _ : state) {
    level = level > 0.5f ? 0.25f : 0.75f;
    std::memcpy(value, &level, 4);
    std::memcpy(aux, &channel, 4);
    void* v = value;
    void* a = aux;
    benchmark::DoNotOptimize(g_propertyControl(&key, u"VolumeControl", &v, &a, 1));
  }
}

void SetPropertyOfVolume(benchmark::State& state) {
  EndpointInfo* speaker = g_driver->Endpoint(0);
  float level = 0;
  INT32 channel = -1;
  for (auto _ : state) {
    level = level > 0.5f ? 0.25f : 0.75f;
    benchmark::DoNotOptimize(g_driver->SetPropertyOf(speaker, u"VolumeControl", &level, 2, 4, &channel, 1, 4));
  }
}

// Reference: writing the bytes of Profile.xml as they are, without building them.
void WriteProfileBytes(benchmark::State& state) {
  for (auto _ : state) {
    HANDLE f = CreateFileW(u"D:\\Profile.xml", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(f, g_profileBytes.data(), static_cast<DWORD>(g_profileBytes.size()), &written, nullptr);
    CloseHandle(f);
  }
}

void AppSideBalanceSet(benchmark::State& state) {
  EndpointInfo* headphone = g_driver->Endpoint(1);
  INT32 balance = 0;
  for (auto _ : state) {
    balance ^= 1;
    benchmark::DoNotOptimize(g_driver->SetPropertyOf(headphone, u"__Balance", &balance, 1, 4, nullptr, 0, 0));
  }
}

BENCHMARK(LibrarySetVolume);
BENCHMARK(SetPropertyOfVolume);
BENCHMARK(WriteProfileBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(AppSideBalanceSet)->Unit(benchmark::kMicrosecond);

class RatioReporter : public bench::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nProfile.xml: %zu bytes; CPU time against the reference measured in this run\n",
                g_profileBytes.size());
    // The object's locks, copies and cache update beside the library's own work.
    PrintRatio("SetPropertyOf", "SetPropertyOfVolume", "LibrarySetVolume", 2.0);
    // Building the tree and the text of the file beside writing its bytes (a guard at
    // most 1.5x the figure of a quiet run).
    PrintRatio("AppSideBalanceSet", "AppSideBalanceSet", "WriteProfileBytes", 1.5);
  }
};

}  // namespace

int main(int argc, char** argv) {
  bench::InitializeRepeated(&argc, &argv);
  SetUpDevice();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  g_driver->Release();
  FreeLibrary(g_library);
  SetDriverShell(nullptr);
  dc::Reset();
  return 0;
}
