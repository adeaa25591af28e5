// The control panel in a long run, as a person drives it: varen-panel on the simulated
// device (headless, its control lines on stdin, as scripts/run --panel --control runs
// it) takes device-knob turns, panel flips (the main window's side panel switched
// between profiles and status) and drags of the master volume slider, one kind after
// the other. Each kind first warms up (caches, the bounded logs of the simulated bus
// and device fill to their limits), then the heap in use, the resident set and the
// kernel stand-in's pool in use are read every few actions through the panel's
// "memory" command, and the growth per action is the least-squares slope of those
// samples. The goal is no growth: the heap (glibc's bytes in use, which do not move
// with page reuse as the resident set does) stands against its guard; the resident
// set and the pool are printed beside it.
//
// Options: --actions N (each kind's actions, warm-up included; 20,000 by default),
// --warmup N (5,000), --every N (samples, 250). Others (scripts/bench passes Google
// Benchmark's) are ignored.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "PanelProcess.h"

namespace {

namespace fs = std::filesystem;
using panel_journeys::PanelProcess;
using panel_journeys::Words;

struct Memory {
  double heap = 0, resident = 0, paged = 0, nonPaged = 0;
};

// "memory heap H resident R pool paged P nonpaged N blocks B"
bool ReadMemory(PanelProcess& panel, Memory* m) {
  const std::vector<std::string> w = Words(panel.Ask("memory"));
  if (w.size() < 10 || w[0] != "memory" || w[1] != "heap" || w[3] != "resident" || w[5] != "pool" ||
      w[6] != "paged" || w[8] != "nonpaged")
    return false;
  m->heap = std::strtod(w[2].c_str(), nullptr);
  m->resident = std::strtod(w[4].c_str(), nullptr);
  m->paged = std::strtod(w[7].c_str(), nullptr);
  m->nonPaged = std::strtod(w[9].c_str(), nullptr);
  return true;
}

// Least-squares slope of y over x.
double Slope(const std::vector<double>& x, const std::vector<double>& y) {
  const double n = static_cast<double>(x.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sx += x[i];
    sy += y[i];
    sxx += x[i] * x[i];
    sxy += x[i] * y[i];
  }
  const double d = n * sxx - sx * sx;
  return d > 0 ? (n * sxy - sx * sy) / d : 0;
}

struct Kind {
  const char* name;
  // The i-th action's command line and the answer it must start with.
  std::function<std::string(long i)> command;
  const char* answer;
  // Heap bytes per action after warm-up that count as no growth: the guard.
  double guard;
};

struct Result {
  double heap, resident, paged, nonPaged;  // bytes per action
  double heapSpan;                         // heap growth over the measured actions
  long measured;
};

bool Drive(PanelProcess& panel, const Kind& kind, long actions, long warmup, long every, Result* r) {
  std::vector<double> x, heap, resident, paged, nonPaged;
  Memory first, last;
  for (long i = 0; i < actions; ++i) {
    if (i >= warmup && (i - warmup) % every == 0) {
      Memory m;
      if (!ReadMemory(panel, &m)) {
        std::fprintf(stderr, "soak_bench: the panel gave no memory figures\n");
        return false;
      }
      if (x.empty()) first = m;
      last = m;
      x.push_back(static_cast<double>(i));
      heap.push_back(m.heap);
      resident.push_back(m.resident);
      paged.push_back(m.paged);
      nonPaged.push_back(m.nonPaged);
    }
    const std::string line = kind.command(i);
    const std::string answer = panel.Ask(line);
    if (answer.rfind(kind.answer, 0) != 0) {
      std::fprintf(stderr, "soak_bench: '%s' answered '%s'\n", line.c_str(), answer.c_str());
      return false;
    }
  }
  r->heap = Slope(x, heap);
  r->resident = Slope(x, resident);
  r->paged = Slope(x, paged);
  r->nonPaged = Slope(x, nonPaged);
  r->heapSpan = last.heap - first.heap;
  r->measured = actions - warmup;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long actions = 20000, warmup = 5000, every = 250;
  for (int i = 1; i < argc; ++i) {
    auto number = [&](long* to) {
      if (i + 1 < argc) *to = std::strtol(argv[++i], nullptr, 10);
    };
    if (std::strcmp(argv[i], "--actions") == 0) number(&actions);
    if (std::strcmp(argv[i], "--warmup") == 0) number(&warmup);
    if (std::strcmp(argv[i], "--every") == 0) number(&every);
  }
  if (actions <= warmup || warmup < 0 || every <= 0 || (actions - warmup) / every < 3) {
    std::fprintf(stderr, "soak_bench: --actions must exceed --warmup by at least three samples of --every\n");
    return 2;
  }

  const fs::path run = VAREN_SOAK_DIR;
  std::error_code ec;
  fs::remove_all(run, ec);
  fs::create_directories(run, ec);
  PanelProcess panel({"--out", run.string(), "--control"}, "", run / "stderr.txt");
  if (!panel.Started() || panel.Ask("wait idle") != "ok wait idle" || panel.Ask("dismiss").rfind("ok", 0) != 0) {
    std::fprintf(stderr, "soak_bench: the panel did not start (see %s)\n", (run / "stderr.txt").c_str());
    return 1;
  }

  const Kind kinds[] = {
      {"knob turn", [](long i) { return std::string(i % 2 ? "knob 0.25" : "knob 0.75"); }, "ok knob", 16},
      {"panel flip", [](long) { return std::string("click PanelSwitchButton"); }, "ok click", 16},
      {"slider drag", [](long i) { return std::string(i % 2 ? "drag SpeakerVol 0.25" : "drag SpeakerVol 0.75"); },
       "ok drag", 16},
  };
  std::printf("varen-panel headless on the simulated device; each kind: %ld actions, %ld of them warm-up,\n"
              "then a sample every %ld; growth per action is the slope of the samples (goal: none)\n\n",
              actions, warmup, every);
  std::printf("%-12s %14s %14s %14s %14s %16s\n", "action", "heap B/act", "resident B/act", "paged B/act",
              "nonpaged B/act", "heap measured");
  std::vector<std::pair<const Kind*, Result>> results;
  for (const Kind& kind : kinds) {
    Result r{};
    if (!Drive(panel, kind, actions, warmup, every, &r)) return 1;
    std::printf("%-12s %14.1f %14.1f %14.2f %14.2f %13.0f KB\n", kind.name, r.heap, r.resident, r.paged, r.nonPaged,
                r.heapSpan / 1024);
    std::fflush(stdout);
    results.emplace_back(&kind, r);
  }
  panel.Ask("quit");
  panel.CloseInput();
  const std::optional<int> status = panel.Exit();

  std::printf("\nHeap growth per action after warm-up against the goal of none\n");
  for (const auto& [kind, r] : results) {
    // The driver's pool stays flat too: any pool byte per action counts against it.
    const bool ok = r.heap <= kind->guard && r.paged <= 1 && r.nonPaged <= 1;
    std::printf("%-12s %8.1f B/action goal 0 (guard %.0f B, pool flat): %s\n", kind->name, r.heap, kind->guard,
                ok ? "met" : "NOT met");
  }
  if (!status || *status != 0) {
    std::fprintf(stderr, "soak_bench: the panel ended with status %d (see %s)\n", status ? *status : -1,
                 (run / "stderr.txt").c_str());
    return 1;
  }
  return 0;
}
