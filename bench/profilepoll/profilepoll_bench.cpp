// What the profile panel's changed-property poll costs beyond its reads: while the
// profile panel is shown the main window's poll calls
// CPanelProfileHandler::FindChangedProperty, which reads every stored-and-compared
// property of every endpoint whose feature the device offers twice, from the device
// and from the property-value cache, and stops at the first difference. Here nothing
// differs, so it reads them all. Fifty user profiles are loaded, every endpoint of
// the property table's eleven is present and offers every feature. The reference
// makes the same reads (the same endpoints, names, encodings and sources, in the same
// order) directly through CDriverInstance. The configuration library works 0.2 ms
// (busy) for every call. Prints the CPU-time ratio against its goal.
#include <benchmark/benchmark.h>
#include <bench/times_reporter.h>

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DriverInstance.h"
#include "LumetraApp.h"
#include "PanelProfileHandler.h"
#include "ProfilePropertyTable.h"
#include "Settings.h"
#include "devcfglink/devcfglink_test.h"
#include "platform/clock.h"
#include "platform/win32_test.h"

namespace {

namespace dc = testbench::devcfglink;

class BenchShell final : public IDriverShell {
 public:
  std::u16string ProgramFolder() override { return u"L:\\"; }
  std::u16string DataFolder() override { return u"M:\\"; }
  bool IsVistaOrLater() override { return true; }
  bool IsX64System() override { return true; }
  std::u16string GetSettingString(const std::u16string&) override { return u""; }
  void SetSettingString(const std::u16string&, const std::u16string&) override {}
  int GetSettingInt(const std::u16string&) override { return 0; }
};

BenchShell g_shell;
std::unique_ptr<CSettings> g_settings;
std::unique_ptr<CLumetraApp> g_app;
CDriverInstance* g_driver = nullptr;
CPanelProfileHandler* g_panel = nullptr;

// One read of the poll: endpoint type, property name, value type and length.
struct Read {
  int type;
  const char16_t* name;
  int valueType;
  int size;
};
std::vector<Read> g_reads;

// The property table's endpoint types (one per mask bit) with their list flow.
constexpr struct {
  int type, flow;
} kEndpoints[] = {{1, 0}, {7, 0}, {4, 0}, {104, 1}, {2, 1}, {3, 1}, {8, 1}, {10, 1}, {11, 1}, {12, 0}, {13, 0}};

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool SetUp() {
  namespace t = platform::win32::test;
  const std::string scratch = VAREN_BENCH_DATA_DIR;
  std::filesystem::create_directories(scratch + "/program/Driver/x64/vista");
  std::filesystem::create_directories(scratch + "/program/profile/default");
  std::filesystem::create_directories(scratch + "/data/Profile/Speaker");
  std::error_code ec;
  std::filesystem::remove(scratch + "/program/Driver/x64/vista/DevCfgLink.dll", ec);
  std::filesystem::create_symlink(VAREN_DEVCFGLINK_PATH, scratch + "/program/Driver/x64/vista/DevCfgLink.dll");
  t::SetDriveRoot('L', scratch + "/program");
  t::SetDriveRoot('M', scratch + "/data");
  SetDriverShell(&g_shell);
  g_settings = std::make_unique<CSettings>(u"M:\\");
  g_app = std::make_unique<CLumetraApp>(u"L:\\", u"L:\\Skin\\Lumetra\\", g_settings.get());
  g_app->SetDataFolder(u"M:\\");

  // Fifty speaker profiles, each its equaliser and virtual-speaker settings.
  for (int i = 0; i < 50; ++i) {
    std::string sections = "<Profile Name=\"UserDefine\">\n  <Endpoint Name=\"Speakers\" DataFlow=\"Out\">\n";
    sections += "    <ApoEffect Name=\"SpeakerEQ\">\n      <Property Name=\"Enable_EQ_GFX\" Value=\"1\"/>\n";
    for (int band = 1; band <= 10; ++band)
      sections +=
          "      <Property Name=\"EQ_Slider" + std::to_string(band) + "\" Value=\"" + std::to_string(i % 7) + "\"/>\n";
    sections +=
        "    </ApoEffect>\n    <ApoEffect Name=\"SpeakerVirtual\">\n"
        "      <Property Name=\"Enable_SS_LFX\" Value=\"1\"/>\n    </ApoEffect>\n  </Endpoint>\n</Profile>\n";
    const std::string base = scratch + "/data/Profile/Speaker/P" + std::to_string(i);
    WriteFile(base + ".profile", sections);
    WriteFile(base + ".skn", "<RadioButton Name=\"P\" GroupName=\"Profile\" Width=\"150\" Height=\"22\"/>\n");
  }

  // Every endpoint with every feature: the support words all ones, and a value for
  // every stored property so that each read reaches the library and succeeds.
  for (const auto& e : kEndpoints) {
    const int ep = dc::AddEndpoint(e.flow, dc::Key{0, e.type == 104 ? 4 : e.type, e.flow, 1});
    dc::SetValue(ep, u"GetDeviceID", dc::Value::Text(u"USB\\vid_12ab&pid_34cd\\usb\\1"));
    dc::SetValue(ep, u"GetSupportFeature", dc::Value::Text(u"-1,0,0,0,-1,0,-1"));
    dc::SetValue(ep, u"DefaultDeviceControl", dc::Value::Int(e.type == 1 ? 1 : 0));
    dc::SetValue(ep, u"IsSupportDTSInteractive", dc::Value::Int(1));
    dc::SetValue(ep, u"IsSupportZorvSurround71", dc::Value::Int(1));
    dc::SetValue(ep, u"IsSupportFormat", dc::Value::Int(1));
    for (const ProfilePropertyInfo& row : kProfilePropertyTable) {
      if ((row.flags & kPropertyFlagStored) == 0) continue;
      dc::SetValue(ep, row.name, row.kind == kPropertyKindFloat ? dc::Value::Float(1.5f) : dc::Value::Int(1));
    }
  }
  g_driver = CreateDriverInstance();
  if (g_driver == nullptr) return false;
  g_driver->RefreshEndpoints();
  if (g_driver->GetDefaultRenderName() != u"Speaker") return false;

  // The panel's handler without a panel: the enumeration loads the fifty records and
  // its read-ahead fills the cache the poll compares with.
  g_panel = new CPanelProfileHandler();
  g_panel->EnumerateProfiles(nullptr, RECT{0, 0, 150, 22});
  if (g_panel->GetProfiles().size() != 50) {
    std::fprintf(stderr, "profilepoll_bench: %zu profiles loaded\n", g_panel->GetProfiles().size());
    return false;
  }
  // The reads the poll makes, as it chooses them (the feature checks stay out of the
  // reference's timed loop).
  for (const ProfilePropertyInfo& row : kProfilePropertyTable) {
    if ((row.flags & kPropertyFlagStored) == 0) continue;
    for (INT32 bit : kProfileMaskVisitOrder) {
      if ((row.deviceMask & bit) == 0) continue;
      const int type = MaskToEndpointType(bit);
      const std::u16string feature = g_driver->EndpointNameFromType(type) + row.group;
      if (!g_driver->IsFeatureSupported(feature.c_str())) continue;
      const int valueType = row.kind == kPropertyKindShort ? 1 : row.kind == kPropertyKindFloat ? 2 : 0;
      g_reads.push_back({type, row.name, valueType, row.kind == kPropertyKindShort ? 2 : 0});
    }
  }
  dc::ClearCalls();
  std::u16string key;
  if (g_panel->FindChangedProperty(key) != 0) {
    std::fprintf(stderr, "profilepoll_bench: the poll sees a change after the read-ahead\n");
    return false;
  }
  const std::size_t asked = dc::PropertyRequests().size();
  std::size_t failed = 0;
  for (const dc::PropertyRequest& r : dc::PropertyRequests()) failed += r.set ? 1 : 0;
  std::fprintf(stderr, "profilepoll_bench: %zu reads through the library for %zu device reads (%zu writes)\n", asked,
               g_reads.size(), failed);
  if (g_reads.size() < 100 || asked < g_reads.size()) return false;
  dc::KeepCallLog(false);
  dc::SetPropertyCost(200);
  return true;
}

void FindChangedProperty(benchmark::State& state) {
  std::u16string key;
  for (auto _ : state) benchmark::DoNotOptimize(g_panel->FindChangedProperty(key));
}

// Reference: the same reads, device then cache for each, asked for directly.
void TheSameReads(benchmark::State& state) {
  for (auto _ : state) {
    for (const Read& r : g_reads) {
      for (int fromCache : {0, 1}) {
        INT32 value = 0;
        void* out = &value;
        benchmark::DoNotOptimize(
            g_driver->GetPropertyByType(r.type, r.name, &out, r.valueType, r.size, nullptr, 0, 0, 0, fromCache));
      }
    }
  }
}

BENCHMARK(FindChangedProperty)->Unit(benchmark::kMillisecond);
BENCHMARK(TheSameReads)->Unit(benchmark::kMillisecond);

class RatioReporter : public bench::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nThe library at 0.2 ms a call; CPU time against the reference measured in this run\n");
    PrintRatio("FindChangedProperty", "FindChangedProperty", "TheSameReads", 1.3);
  }
};

}  // namespace

int main(int argc, char** argv) {
  platform::clock::UseRealTime();
  bench::InitializeRepeated(&argc, &argv);
  if (!SetUp()) {
    std::fprintf(stderr, "profilepoll_bench: the profile panel could not be set up\n");
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  dc::SetPropertyCost(0);
  g_panel->Release();
  g_driver->Release();
  SetDriverShell(nullptr);
  g_app.reset();
  g_settings.reset();
  dc::Reset();
  return 0;
}
