// What one step of the virtual speaker room's turn costs beyond the driver work it
// asks for: CPanelVirtualSpeaker::RotateStep on the default skin's speaker room page
// turning clockwise (seven speakers moved, then CVirtualHandler's eight angle writes
// to its own endpoint under its lock, eight owner notices and the repaint request
// posted; the repaint runs afterwards in the message loop, outside the timing)
// against the same eight writes made directly through CDriverInstance, with the
// configuration library working 0.2 ms (busy) for every call. Prints the CPU-time
// ratio against its goal.
#include <benchmark/benchmark.h>
#include <bench/panel_page.h>
#include <bench/times_reporter.h>

#include <cstdio>
#include <vector>

#include "PanelVirtualSpeaker.h"
#include "SpeakerPositionNames.h"
#include "VirtualHandler.h"

namespace {

namespace dc = testbench::devcfglink;

bench::PanelPage g_panel;
CDriverInstance* g_driver = nullptr;
CVirtualHandler* g_page = nullptr;
CPanelVirtualSpeaker* g_room = nullptr;

bool SetUpPage() {
  if (!g_panel.Start(VAREN_BENCH_DATA_DIR)) return false;
  // The speaker with the room on.
  const int speaker = dc::AddEndpoint(0, dc::Key{0, 1, 0, 1});
  dc::SetValue(speaker, u"GetDeviceID", dc::Value::Text(u"USB\\vid_12ab&pid_34cd\\usb\\1"));
  dc::SetValue(speaker, u"GetSupportFeature", dc::Value::Text(u"1,0,0,0,0,0,0"));
  dc::SetValue(speaker, u"Enable_SS_LFX", dc::Value::Int(1));
  for (int i = 0; i < kSpeakerPositionCount; ++i) {
    dc::SetValue(speaker, kSpeakerAngleKeys[i], dc::Value::Int(kSpeakerFallbackDegrees[i]));
    dc::SetValue(speaker, kSpeakerDistanceKeys[i], dc::Value::Int(30));
  }
  if (!g_panel.OpenDriver(u"SpeakerVirtual")) return false;
  g_driver = g_panel.Driver();
  g_page = dynamic_cast<CVirtualHandler*>(g_panel.LoadPage(u"SpeakerVirtual"));
  if (g_page == nullptr) return false;
  g_page->Refresh();
  g_page->OnButtonClick(u"Clockwise");
  for (std::vector<CLayerWnd*> todo{dynamic_cast<CLayerWnd*>(g_panel.Page())}; !todo.empty() && g_room == nullptr;) {
    CLayerWnd* at = todo.back();
    todo.pop_back();
    if (at == nullptr) continue;
    g_room = dynamic_cast<CPanelVirtualSpeaker*>(at);
    for (int i = 0; i < at->GetChildCount(); ++i) todo.push_back(at->GetChild(i));
  }
  if (g_room == nullptr || g_room->GetMode() != 1) return false;
  dc::KeepCallLog(false);
  dc::SetPropertyCost(200);
  return true;
}

void Pump() { bench::PanelPage::Pump(); }

// One step of the clockwise turn, as the room's timer makes it.
void RotationStep(benchmark::State& state) {
  for (auto _ : state) {
    g_room->RotateStep();
    // The repaint it asks for runs later in the message loop, outside the step.
    state.PauseTiming();
    Pump();
    state.ResumeTiming();
  }
}

// Reference: the eight angle writes to the speaker endpoint, asked for directly.
void EightAngleWrites(benchmark::State& state) {
  INT32 degrees = 0;
  for (auto _ : state) {
    degrees = (degrees + 2) % 360;
    for (int i = 0; i < kSpeakerPositionCount; ++i)
      benchmark::DoNotOptimize(g_driver->SetPropertyByType(1, kSpeakerAngleKeys[i], &degrees, 0, 4, nullptr, 0, 0));
  }
}

BENCHMARK(RotationStep)->Unit(benchmark::kMillisecond);
BENCHMARK(EightAngleWrites)->Unit(benchmark::kMillisecond);

class RatioReporter : public bench::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nThe library at 0.2 ms a call; CPU time against the reference measured in this run\n");
    PrintRatio("RotationStep", "RotationStep", "EightAngleWrites", 1.5);
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return bench::RunPageBenchmarks(argc, argv, "roompage_bench", SetUpPage, reporter, [] {
    g_page->OnButtonClick(u"Manual");
    g_panel.Stop();
  });
}
