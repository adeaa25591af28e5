// What choosing a built-in equaliser preset costs beyond the driver work it asks
// for: CEQHandler::SelectPreset on the default skin's speaker page (ten band writes,
// ten owner notices, one HID push, the sliders moved and the page invalidated, which
// repaints the layered page at once) against
// the same ten writes and the same push made directly through CDriverInstance, with
// the configuration library working 0.2 ms (busy) for every call. Prints the CPU-time
// ratio against its goal.
#include <benchmark/benchmark.h>
#include <bench/panel_page.h>
#include <bench/times_reporter.h>

#include <cstdio>
#include <vector>

#include "EQHandler.h"
#include "EqualizerBandNames.h"

namespace {

namespace dc = testbench::devcfglink;
namespace hl = testbench::hidcfglink;

bench::PanelPage g_panel;
CDriverInstance* g_driver = nullptr;
CEQHandler* g_page = nullptr;

bool SetUpPage() {
  if (!g_panel.Start(VAREN_BENCH_DATA_DIR)) return false;
  // A speaker and a microphone: the HID link opens only with playback and input.
  const int speaker = dc::AddEndpoint(0, dc::Key{0, 1, 0, 1});
  const int mic = dc::AddEndpoint(1, dc::Key{0, 2, 1, 1});
  for (int ep : {speaker, mic}) {
    dc::SetValue(ep, u"GetDeviceID", dc::Value::Text(u"USB\\vid_12ab&pid_34cd\\usb\\1"));
    dc::SetValue(ep, u"GetSupportFeature", dc::Value::Text(u"0,0,0,0,0,0,0"));
  }
  dc::SetValue(speaker, u"Enable_EQ_GFX", dc::Value::Int(1));
  for (const EqBandControl& band : kEqBandControls) dc::SetValue(speaker, band.property, dc::Value::Int(0));
  if (!g_panel.OpenDriver(u"SpeakerEQ")) return false;
  g_driver = g_panel.Driver();
  hl::SetSupport(std::vector<INT32>(14, 1));
  hl::SetLedSupport(0, -1);
  g_driver->OpenHidDevice(reinterpret_cast<HWND>(1));
  g_page = dynamic_cast<CEQHandler*>(g_panel.LoadPage(u"SpeakerEQ"));
  if (g_page == nullptr || !hl::IsOpen()) return false;
  g_page->Refresh();
  dc::KeepCallLog(false);
  dc::SetPropertyCost(200);
  return true;
}

void Pump() { bench::PanelPage::Pump(); }

// Two presets in turn, so every band changes each time.
void SelectPreset(benchmark::State& state) {
  unsigned preset = 5;
  for (auto _ : state) {
    preset = preset == 5 ? 1 : 5;
    g_page->SelectPreset(preset);
    // What the operation posted is handled outside it.
    state.PauseTiming();
    Pump();
    state.ResumeTiming();
  }
}

// Reference: the same driver work, asked for directly.
void TenWritesAndOnePush(benchmark::State& state) {
  unsigned preset = 5;
  for (auto _ : state) {
    preset = preset == 5 ? 1 : 5;
    for (int b = 0; b < kEqBandCount; ++b) {
      INT32 v = static_cast<INT32>(kEqPresetTable[preset][b]);
      benchmark::DoNotOptimize(g_driver->SetProperty(kEqBandControls[b].property.c_str(), &v, 0, 4, nullptr, 0, 0));
    }
    g_driver->SyncHidFeature(1, 1);
  }
}

BENCHMARK(SelectPreset)->Unit(benchmark::kMillisecond);
BENCHMARK(TenWritesAndOnePush)->Unit(benchmark::kMillisecond);

class RatioReporter : public bench::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nThe library at 0.2 ms a call; CPU time against the reference measured in this run\n");
    PrintRatio("SelectPreset", "SelectPreset", "TenWritesAndOnePush", 1.3);
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return bench::RunPageBenchmarks(argc, argv, "effectpages_bench", SetUpPage, reporter, [] { g_panel.Stop(); });
}
