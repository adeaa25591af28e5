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
// 30,000 actions in all: 20,000 knob turns, the first 12,000 warm-up (each turn adds
// a few records to the USB stand-in's URB log, 65,536 at most, and to the simulated
// device's request log, 16,384 at most: the heap stops growing after 10,000 to 14,000
// turns), 5,000 flips and 5,000 drags (1,000 warm-up each). Then a stream plays: the
// setting page's centre speaker clicked, its test sound played and the engine's stream
// of the speakers playing on (silence) at their format, 192 kHz with eight 32-bit
// channels (6 MB of frames a second reach the simulated device), 20 seconds of
// warm-up (the device's stream records fill to their limits in 8) and 60 measured,
// sampled every second: the growth per second of streaming. --scale F multiplies
// every count and time (0.1 for a quick look), --every N samples every N actions
// (100). Other options (scripts/bench passes Google Benchmark's) are ignored.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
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
  if (w.size() < 10 || w[0] != "memory" || w[1] != "heap" || w[3] != "resident" || w[5] != "pool" || w[6] != "paged" ||
      w[8] != "nonpaged")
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
  long actions, warmup;  // warm-up included in the actions
  // Heap bytes per action after warm-up that count as no growth: the guard, 1.5 times
  // the largest slope measured once nothing grew (loaded machine), and never below 1 B,
  // the slope of a single 4 KB block over the 4,000 measured flips or drags: below
  // that the slope is the allocator's noise.
  double guard;
};

struct Result {
  double heap, resident, paged, nonPaged;  // bytes per action
  double heapLate;                         // heap per action over the later half of them
  double heapSpan;                         // heap growth over the measured actions
  long measured;
};

// The memory sampled over a run (x: the action's index or the second), and the
// slopes a run's Result gives of it.
struct Samples {
  std::vector<double> x, heap, resident, paged, nonPaged;
  Memory first, last;

  void Add(double at, const Memory& m) {
    if (x.empty()) first = m;
    last = m;
    x.push_back(at);
    heap.push_back(m.heap);
    resident.push_back(m.resident);
    paged.push_back(m.paged);
    nonPaged.push_back(m.nonPaged);
  }
  void Slopes(Result* r) const {
    r->heap = Slope(x, heap);
    r->resident = Slope(x, resident);
    r->paged = Slope(x, paged);
    r->nonPaged = Slope(x, nonPaged);
    const std::size_t half = x.size() / 2;
    r->heapLate = Slope(std::vector<double>(x.begin() + static_cast<long>(half), x.end()),
                        std::vector<double>(heap.begin() + static_cast<long>(half), heap.end()));
    r->heapSpan = last.heap - first.heap;
  }
};

bool Drive(PanelProcess& panel, const Kind& kind, long actions, long warmup, long every, Result* r) {
  Samples samples;
  for (long i = 0; i < actions; ++i) {
    if (i >= warmup && (i - warmup) % every == 0) {
      Memory m;
      if (!ReadMemory(panel, &m)) {
        std::fprintf(stderr, "soak_bench: the panel gave no memory figures\n");
        return false;
      }
      samples.Add(static_cast<double>(i), m);
    }
    const std::string line = kind.command(i);
    const std::string answer = panel.Ask(line);
    if (answer.rfind(kind.answer, 0) != 0) {
      std::fprintf(stderr, "soak_bench: '%s' answered '%s'\n", line.c_str(), answer.c_str());
      return false;
    }
  }
  samples.Slopes(r);
  r->measured = actions - warmup;
  return true;
}

// The stream: heap bytes per second of streaming after warm-up that count as no
// growth. The guard: 1.5 times the largest slope measured once nothing grew (46.5 B
// a second), and never below a single 4 KB block over the measured seconds (68.3 B
// over 60).
struct StreamRow {
  double warmup, seconds;  // of streaming
  double guard;            // B a second
};

// Starts the stream: the centre speaker's test sound on the setting page. The page
// takes a test click only half a second after the one before it (and after the
// panel's start), so the speaker is clicked again until the pool holds the stream's
// buffers (at least 64 KB more than before).
bool StartStream(PanelProcess& panel) {
  Memory before;
  if (panel.Ask("page SpeakerSetting") != "page SpeakerSetting" || !ReadMemory(panel, &before)) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (panel.Ask("click ImgCenter").rfind("ok", 0) != 0) return false;
    for (int poll = 0; poll < 10; ++poll) {
      Memory m;
      if (panel.Ask("wait idle") != "ok wait idle" || !ReadMemory(panel, &m)) return false;
      if (m.nonPaged >= before.nonPaged + 65536) return true;
    }
  }
  return false;
}

// The memory sampled every `every` seconds of the stream after the warm-up; the
// slopes are per second.
bool DriveStream(PanelProcess& panel, const StreamRow& row, double every, Result* r) {
  using Seconds = std::chrono::duration<double>;
  const auto started = std::chrono::steady_clock::now();
  Samples samples;
  for (long k = 0;; ++k) {
    const double at = row.warmup + static_cast<double>(k) * every;
    if (at > row.warmup + row.seconds) break;
    std::this_thread::sleep_until(started +
                                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(Seconds(at)));
    Memory m;
    if (!ReadMemory(panel, &m)) {
      std::fprintf(stderr, "soak_bench: the panel gave no memory figures\n");
      return false;
    }
    samples.Add(Seconds(std::chrono::steady_clock::now() - started).count(), m);
  }
  samples.Slopes(r);
  r->measured = static_cast<long>(std::lround(samples.x.back() - samples.x.front()));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  double scale = 1;
  long every = 100;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--scale") == 0) scale = std::strtod(argv[++i], nullptr);
    if (std::strcmp(argv[i], "--every") == 0) every = std::strtol(argv[++i], nullptr, 10);
  }
  if (!(scale > 0) || every <= 0) {
    std::fprintf(stderr, "soak_bench: --scale and --every take positive numbers\n");
    return 2;
  }
  auto scaled = [&](long n) { return std::max(1L, static_cast<long>(n * scale)); };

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
      {"knob turn", [](long i) { return std::string(i % 2 ? "knob 0.25" : "knob 0.75"); }, "ok knob", scaled(20000),
       scaled(12000), 4.3},
      {"panel flip", [](long) { return std::string("click PanelSwitchButton"); }, "ok click", scaled(5000),
       scaled(1000), 1},
      {"slider drag", [](long i) { return std::string(i % 2 ? "drag SpeakerVol 0.25" : "drag SpeakerVol 0.75"); },
       "ok drag", scaled(5000), scaled(1000), 2.1},
  };
  for (const Kind& kind : kinds) {
    if ((kind.actions - kind.warmup) / every < 3) {
      std::fprintf(stderr, "soak_bench: too few actions after warm-up for three samples of --every\n");
      return 2;
    }
  }
  constexpr double kStreamEvery = 1;  // second
  const StreamRow stream{20 * scale, std::max(3 * kStreamEvery, 60 * scale), 69.7};
  std::printf(
      "varen-panel headless on the simulated device; after each kind's warm-up a sample every %ld\n"
      "actions; growth per action is the slope of the samples (goal: none)\n\n",
      every);
  std::printf("%-12s %8s %8s %11s %11s %11s %11s %11s %14s\n", "action", "actions", "warm-up", "heap B/act",
              "later half", "resident", "paged", "nonpaged", "heap measured");
  std::vector<std::pair<const Kind*, Result>> results;
  for (const Kind& kind : kinds) {
    Result r{};
    if (!Drive(panel, kind, kind.actions, kind.warmup, every, &r)) return 1;
    std::printf("%-12s %8ld %8ld %11.1f %11.1f %11.1f %11.2f %11.2f %11.0f KB\n", kind.name, kind.actions, kind.warmup,
                r.heap, r.heapLate, r.resident, r.paged, r.nonPaged, r.heapSpan / 1024);
    std::fflush(stdout);
    results.emplace_back(&kind, r);
  }
  std::printf("\n%-12s %8s %8s %11s %11s %11s %11s %11s %14s\n", "", "seconds", "warm-up", "heap B/s", "later half",
              "resident", "paged", "nonpaged", "heap measured");
  if (!StartStream(panel)) {
    std::fprintf(stderr, "soak_bench: no stream started from the setting page's centre speaker\n");
    return 1;
  }
  Result streamed{};
  if (!DriveStream(panel, stream, kStreamEvery, &streamed)) return 1;
  std::printf("%-12s %8ld %8.0f %11.1f %11.1f %11.1f %11.2f %11.2f %11.0f KB\n", "streaming", streamed.measured,
              stream.warmup, streamed.heap, streamed.heapLate, streamed.resident, streamed.paged, streamed.nonPaged,
              streamed.heapSpan / 1024);
  std::fflush(stdout);
  panel.Ask("quit");
  panel.CloseInput();
  const std::optional<int> status = panel.Exit();

  std::printf("\nHeap growth per action after warm-up against the goal of none\n");
  for (const auto& [kind, r] : results) {
    // The driver's pool stays flat too: any pool byte per action counts against it.
    const bool ok = r.heap <= kind->guard && r.paged <= 1 && r.nonPaged <= 1;
    std::printf("%-12s %8.1f B/action goal 0 (guard %.1f B, pool flat): %s\n", kind->name, r.heap, kind->guard,
                ok ? "met" : "NOT met");
  }
  {
    // Never below one 4 KB block over the measured seconds (the allocator's noise).
    const double guard = std::max(stream.guard, 4096.0 / std::max(1L, streamed.measured));
    const bool ok = streamed.heap <= guard && streamed.paged <= 1 && streamed.nonPaged <= 1;
    std::printf("%-12s %8.1f B/second goal 0 (guard %.1f B, pool flat): %s\n", "streaming", streamed.heap, guard,
                ok ? "met" : "NOT met");
  }
  if (!status || *status != 0) {
    std::fprintf(stderr, "soak_bench: the panel ended with status %d (see %s)\n", status ? *status : -1,
                 (run / "stderr.txt").c_str());
    return 1;
  }
  return 0;
}
